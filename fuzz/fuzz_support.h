// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace voralex::fuzz {

// The bytes of one fuzz input.
inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An input made of a data file and typed answers: the file is everything
// before the first NUL byte, the answers everything after it (none when the
// input holds no NUL).
struct FileAndAnswers {
  std::string_view file;
  std::string_view answers;
};

inline FileAndAnswers split_file_and_answers(std::string_view input) {
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return {input, {}};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

// A broken invariant is a finding: say which, and abort so that libFuzzer
// keeps the input.
inline void require(bool holds, const char* invariant, std::string_view detail = {}) {
  if (holds) return;
  static_cast<void>(std::fprintf(stderr, "\ninvariant broken: %s\n%.*s\n", invariant, static_cast<int>(detail.size()),
                                 detail.data()));
  std::abort();
}

}  // namespace voralex::fuzz
