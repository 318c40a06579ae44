// INTERPRE on arbitrary lines.  The first byte chooses N (1 to 5), the rest is
// the line, cut or blank-filled to 78 characters.  Each of the line and VAL
// lives in a heap block of exactly its size, so a write past either end is an
// AddressSanitizer finding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "base/text.h"
#include "model/routines.h"

namespace {

constexpr std::size_t kLineLength = 78;
constexpr int kMaxValues = 5;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using voralex::fuzz::require;
  if (size == 0) return 0;
  const int n = 1 + data[0] % kMaxValues;
  const std::string_view typed = voralex::fuzz::bytes(data + 1, size - 1);

  const auto line = std::make_unique<char[]>(kLineLength);
  voralex::TextRef LINE(line.get(), kLineLength);
  LINE.assign(typed);
  std::string upper(LINE.view());
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; });
  const bool is_exit = voralex::text_equal(upper, "EXIT") || voralex::text_equal(upper, "EX");

  // NaN marks a value that INTERPRE has not stored.
  const auto values = std::make_unique<float[]>(static_cast<std::size_t>(n));
  const std::span<float> VAL(values.get(), static_cast<std::size_t>(n));
  std::fill(VAL.begin(), VAL.end(), std::numeric_limits<float>::quiet_NaN());

  const int result = voralex::INTERPRE(LINE, VAL, n);

  require(result >= 0 && result <= 2, "result is 0, 1 or 2");
  require((result == 2) == is_exit, "result 2 exactly for EXIT and EX", upper);
  require(std::none_of(LINE.view().begin(), LINE.view().end(), is_lower), "the line is upper-cased",
          LINE.view());
  // Stored values are finite and come first; with result 0 all N are stored.
  const auto stored = std::find_if(VAL.begin(), VAL.end(), [](float v) { return std::isnan(v); });
  require(std::all_of(VAL.begin(), stored, [](float v) { return std::isfinite(v); }),
          "stored values are finite", upper);
  require(std::all_of(stored, VAL.end(), [](float v) { return std::isnan(v); }),
          "values are stored in order", upper);
  if (result == 0) require(stored == VAL.end(), "result 0 stores N values", upper);
  if (result == 2) require(stored == VAL.begin(), "EXIT stores no value", upper);
  return 0;
}
