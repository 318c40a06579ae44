// The library's own cost of a patient: model::compute in a tight loop on one
// thread over the patients of a CSV file (id,age,rr,years, as the benchmark
// scripts write it), the best of RUNS passes.
//
//   voralex_compute_loop TABLE PATIENTS.csv [RUNS]
//
// Prints the patients, the best pass's seconds and nanoseconds a patient,
// and a checksum of the probabilities (so that the loop is not optimised
// away, and to compare with other runs on the same patients).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "voralex/model.h"

namespace {

float field_value(std::string_view field) {
  float value = 0.0F;
  std::from_chars(field.data(), field.data() + field.size(), value);
  return value;
}

std::vector<voralex::model::Patient> read_patients(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header: id,age,rr,years
  std::vector<voralex::model::Patient> patients;
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
      fields.push_back(rest.substr(0, comma));
    }
    fields.push_back(rest);
    if (fields.size() < 4) continue;
    patients.push_back({field_value(fields[1]), field_value(fields[2]), field_value(fields[3]), {}});
  }
  return patients;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: voralex_compute_loop TABLE PATIENTS.csv [RUNS]\n");
    return 2;
  }
  const auto loaded = voralex::model::load_table(argv[1]);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error.message.c_str());
    return 2;
  }
  const std::vector<voralex::model::Patient> patients = read_patients(argv[2]);
  const int runs = argc > 3 ? std::stoi(argv[3]) : 3;
  double best = 1e300;
  double checksum = 0.0;
  for (int r = 0; r < runs; ++r) {
    double sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : patients) sum += static_cast<double>(voralex::model::compute(*loaded.table, p).probability);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
    checksum = sum;
  }
  std::printf("%zu patients, best of %d: %.3f s, %.1f ns a patient, checksum %.9g\n", patients.size(), runs,
              best, best * 1e9 / static_cast<double>(patients.size()), checksum);
  return 0;
}
