// What voralex-batch's whole-process tests share: the sample table and the
// fixtures, a run on the sample table, the lines of an output.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

namespace voralex::batch {

inline std::string sample_table() {
  return testing::read_file(std::string(VORALEX_EXAMPLES) + "/sample-rates.dat");
}
inline std::string fixture(const std::string& name) {
  return testing::read_file(std::string(VORALEX_FIXTURES) + "/" + name);
}

// Runs on the sample table with `csv` as the patients file.
inline testing::Run batch_on(const std::string& csv, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = std::move(extra);
  args.insert(args.end(), {"table.dat", "patients.csv"});
  return testing::run_batch(args, {{"table.dat", sample_table()}, {"patients.csv", csv}});
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    lines.push_back(text.substr(from, lf - from));
    from = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

}  // namespace voralex::batch
