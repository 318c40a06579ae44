// The rate table loader on arbitrary data files, in process: the data file is
// fed to stream 22 from memory, the log (stream 36) and the screen are
// captured, and a stop or a run-time error report arrives as an exception.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/testing.h"
#include "loader.h"
#include "base/text.h"
#include "routines.h"

namespace {

namespace testing = voralex::recio::testing;
using voralex::fuzz::require;

constexpr std::string_view kAborted = "\r\n[Aborted]\r\n";
constexpr std::string_view kReport = "\r\nrun-time error ";
constexpr std::string_view kCrLf = "\r\n";

bool finite_rows(const voralex::RateRows& rows, int last) {
  for (int k = 1; k <= last; ++k) {
    if (!std::isfinite(rows(k))) return false;
  }
  return true;
}

// A loaded table satisfies what the risk model relies on.
void check_table(const voralex::RateTable& t, const voralex::ModelBlock& m) {
  require(t.NROWS >= 1, "a loaded table has rows");
  require(m.IWIDTH >= 1, "a loaded table has a positive width");
  require(m.IWIDTH == t.IEND(1) - t.ISTART(1) + 1, "the width is the first row's");
  require(m.MIDAGE == t.ISTART(1) + (m.IWIDTH - 1) / 2, "the midpoint age is the first row's");
  for (int i = 1; i <= t.NROWS; ++i) {
    require(t.IEND(i) - t.ISTART(i) + 1 == m.IWIDTH, "every row has the first row's width");
    if (i > 1) require(t.ISTART(i) == t.IEND(i - 1) + 1, "rows are contiguous");
  }
  require(t.NEXTRA >= 0, "the extrapolation count is not negative");
  const int used = t.NROWS + (t.NEXTRA > 0 ? t.NEXTRA + 1 : 0);
  require(used <= voralex::kTableRows, "the table holds its rows");
  require(finite_rows(m.OUTRAT, used) && finite_rows(m.CMPRAT, used), "rates in use are finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file = voralex::fuzz::bytes(data, size);
  testing::reset();
  testing::feed_file(voralex::kDataUnit, file);
  testing::capture_file(voralex::kLogUnit);
  voralex::VORALEX = voralex::ModelBlock{};
  voralex::RateTable table{};
  voralex::Text<78> LINE;
  std::array<float, 5> VAL{};

  try {
    voralex::load_rate_table(table, LINE, VAL);
  } catch (const testing::ProgramExit& e) {
    if (e.status == 2) {
      require(testing::captured_stdout().find(kAborted) != std::string::npos, "a faulty file ends in [Aborted]",
              testing::captured_stdout());
      require(testing::captured_stderr().empty(), "an abort writes no report");
    } else {
      // Only arithmetic can fail on a file in memory: values that overflow.
      require(e.status == 1, "a report exits with status 1");
      require(testing::captured_stderr().starts_with(std::string(kReport) + "120"),
              "only a floating-point fault is reported", testing::captured_stderr());
    }
    return 0;
  }
  check_table(table, voralex::VORALEX);
  require(testing::captured_stderr().empty(), "a loaded table writes no report");
  // Every line of the file is echoed to the log, 78 characters each, before
  // the listing of added rows.
  const std::string& log = testing::captured(voralex::kLogUnit);
  require(log.size() >= 80 && log.substr(78, 2) == kCrLf, "the log starts with an echoed line", log);
  return 0;
}
