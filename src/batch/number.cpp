#include "number.h"

#include <charconv>
#include <system_error>

#include "base/decimal.h"
#include "base/floatconv.h"
#include "base/text.h"

namespace voralex::batch {
namespace {

// An exponent's digits are added up only to this bound, far beyond single
// precision's range and beyond the digit position of any text that fits in
// memory, so that the sum of the two keeps its sign.
constexpr long long kFarExponent = 1'000'000'000'000'000LL;

// The decimal exponent of the first non-zero digit of a text that matched
// the grammar: used only to tell an underflow from an overflow.  The digit's
// position is added to the written exponent before anything is bounded.
long long leading_exponent(std::string_view mantissa, std::string_view exponent) noexcept {
  long long written = 0;
  bool negative = false;
  std::size_t i = 0;
  if (i < exponent.size() && (exponent[i] == '+' || exponent[i] == '-')) negative = exponent[i++] == '-';
  for (; i < exponent.size(); ++i) {
    if (written < kFarExponent) written = written * 10 + (exponent[i] - '0');
  }
  if (negative) written = -written;
  const std::size_t point = mantissa.find('.');
  const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
  for (std::size_t k = 0; k < mantissa.size(); ++k) {
    if (mantissa[k] == '.' || mantissa[k] == '0') continue;
    const long long position = k < int_digits ? static_cast<long long>(int_digits - k - 1)
                                              : -static_cast<long long>(k - int_digits);
    return written + position;
  }
  return -kFarExponent;  // all zeros: no magnitude at all
}

}  // namespace

Number read_number(std::string_view field) noexcept {
  const std::string_view text = trim_blanks(field, kBlanksAndTabs);
  if (text.empty()) return {NumberStatus::kEmpty, 0.0F};
  const bool negative = text[0] == '-';
  std::string_view rest = text;
  if (text[0] == '+' || text[0] == '-') rest.remove_prefix(1);
  const char* const mantissa_begin = rest.data();
  // "5." is a number, as spreadsheets write it; "." is not.
  if (take_mantissa(rest).empty()) return {NumberStatus::kMalformed, 0.0F};
  const std::string_view mantissa(mantissa_begin, static_cast<std::size_t>(rest.data() - mantissa_begin));
  std::string_view exponent;
  if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
    rest.remove_prefix(1);
    exponent = rest;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    if (take_digits(rest).empty()) return {NumberStatus::kMalformed, 0.0F};
  }
  if (!rest.empty()) return {NumberStatus::kMalformed, 0.0F};

  // The grammar is a subset of what from_chars accepts, apart from the "+"
  // it does not take: skip it.  from_chars rounds the exact decimal value
  // correctly, whatever the number of digits.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  float value = 0.0F;
  const auto [ptr, ec] = float_from_chars(first, text.data() + text.size(), value);
  if (ec == std::errc() && ptr == text.data() + text.size()) return {NumberStatus::kOk, value};
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses a value that rounds to zero or to an infinity.
    if (leading_exponent(mantissa, exponent) < 0) return {NumberStatus::kOk, negative ? -0.0F : 0.0F};
    return {NumberStatus::kTooLarge, 0.0F};
  }
  return {NumberStatus::kMalformed, 0.0F};
}

std::string_view number_fault(NumberStatus status) noexcept {
  switch (status) {
    case NumberStatus::kEmpty: return " is empty";
    case NumberStatus::kMalformed: return " is not a number";
    case NumberStatus::kTooLarge: return " is beyond single precision";
    case NumberStatus::kOk: break;
  }
  return "";
}

}  // namespace voralex::batch
