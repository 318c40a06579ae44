// The number reader of voralex-batch against glibc's strtof, which rounds
// the exact decimal value correctly at any length, on the texts both accept.
// The input is the text up to its first NUL byte; after the NUL, one byte
// chooses a place in the text and three more a count of zeros put there (up
// to 2^20), so that short inputs reach long mantissas and the digit
// positions that cancel far exponents.  Checks that
// - a number read is strtof's value of the same text, bit for bit (the sign
//   of a zero and subnormals included);
// - a number refused as too large is one strtof takes to an infinity;
// - an empty field holds nothing but blanks and tabs.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "number.h"

namespace {

using namespace voralex::batch;

std::string text_of(std::string_view input) {
  const std::size_t nul = input.find('\0');
  std::string text(input.substr(0, nul));
  if (nul == std::string_view::npos || input.size() < nul + 5) return text;
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(input[nul + i])); };
  const std::size_t at = text.empty() ? 0 : byte(1) % (text.size() + 1);
  // Up to 65535 zeros, or with the top bit of the first count byte up to
  // 2^20 (a row's limit): few inputs are slow to read.
  const std::size_t low = byte(3) << 8U | byte(4);
  const std::size_t zeros = (byte(2) & 0x80U) != 0 ? (byte(2) & 0x0FU) << 16U | low : low;
  text.insert(at, zeros, '0');
  return text;
}

std::string shown(const std::string& text) {
  return text.size() <= 120 ? text : text.substr(0, 60) + "..." + text.substr(text.size() - 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = text_of(voralex::fuzz::bytes(data, size));
  const Number n = read_number(text);
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
  const std::string bare = text.substr(first, last - first);
  if (n.status == NumberStatus::kEmpty) {
    voralex::fuzz::require(bare.empty(), "an empty field holds only blanks and tabs", shown(text));
    return 0;
  }
  if (n.status == NumberStatus::kMalformed) return 0;  // strtof takes more: hex, inf, "5.", other spaces

  errno = 0;
  char* end = nullptr;
  const float expected = std::strtof(bare.c_str(), &end);
  voralex::fuzz::require(end == bare.c_str() + bare.size(), "strtof takes the whole of a number read", shown(text));
  if (n.status == NumberStatus::kTooLarge) {
    voralex::fuzz::require(std::isinf(expected) && errno == ERANGE, "too large for strtof too", shown(text));
    return 0;
  }
  std::uint32_t got_bits = 0;
  std::uint32_t expected_bits = 0;
  std::memcpy(&got_bits, &n.value, sizeof got_bits);
  std::memcpy(&expected_bits, &expected, sizeof expected_bits);
  voralex::fuzz::require(got_bits == expected_bits, "the value strtof reads, bit for bit", shown(text));
  return 0;
}
