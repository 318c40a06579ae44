#include "number.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "base/decimal.h"
#include "base/floatconv.h"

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

// The field without the blanks and tabs around it (as trim_blanks with
// kBlanksAndTabs), a byte at a time: a field has few.
std::string_view trim(std::string_view field) noexcept {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!field.empty() && blank(field.front())) field.remove_prefix(1);
  while (!field.empty() && blank(field.back())) field.remove_suffix(1);
  return field;
}

// The most digits, and the most decimals, of a plain text (the common field,
// read without from_chars): its digits fit 64 bits, and the quotient of
// plain_value never takes more than 64 bits for them.
constexpr std::size_t kPlainDigits = 19;
constexpr std::size_t kPlainDecimals = 10;
constexpr std::array<std::uint64_t, kPlainDecimals + 1> kPow10 = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000};
constexpr std::array<float, kPlainDecimals + 1> kPow10Float = {1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F,
                                                               1e6F, 1e7F, 1e8F, 1e9F, 1e10F};

// The digits of a plain decimal text and its decimals.
struct PlainDecimal {
  std::uint64_t digits = 0;
  std::size_t decimals = 0;
  bool negative = false;
};

// Adds the run of digits at `p` to `digits` (wrapping past 64 bits, for a
// run too long to be read so); returns its end.
const char* add_digits(const char* p, const char* end, std::uint64_t& digits) noexcept {
  for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
    digits = digits * 10 + static_cast<unsigned char>(*p - '0');
  }
  return p;
}

// The common field, [+-]digits[.digits] or [+-].digits with at most
// kPlainDigits digits and kPlainDecimals decimals, in one pass; nothing for
// any other text.
std::optional<PlainDecimal> take_plain(std::string_view text) noexcept {
  PlainDecimal d;
  const char* p = text.data();
  const char* const end = p + text.size();
  d.negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* const whole = p;
  p = add_digits(p, end, d.digits);
  std::size_t count = static_cast<std::size_t>(p - whole);
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    p = add_digits(p, end, d.digits);
    d.decimals = static_cast<std::size_t>(p - fraction);
    count += d.decimals;
  }
  if (p != end || count == 0 || count > kPlainDigits || d.decimals > kPlainDecimals) return std::nullopt;
  return d;
}

// The value of a plain decimal rounded in integer arithmetic, correctly (to
// nearest, ties to even) as from_chars rounds it.
float plain_value(const PlainDecimal& d) noexcept {
  // Digits up to 2^24 are a float as they stand, and so is 10^decimals up
  // to 10^10 (5^10 < 2^24): their quotient is one division, which rounds
  // correctly (the program never changes the rounding mode) and raises only
  // the inexact flag, which no one reads.  A whole number (an age, years)
  // needs none.
  constexpr std::uint64_t kExactWhole = std::uint64_t{1} << static_cast<unsigned>(std::numeric_limits<float>::digits);
  if (d.digits <= kExactWhole) {
    const auto digits = static_cast<float>(d.digits);  // exact
    const float value = d.decimals == 0 ? digits : digits / kPow10Float[d.decimals];
    return d.negative ? -value : value;
  }
  // digits / 10^decimals as a quotient q of 26 or 27 bits times 2^-shift,
  // and whether a remainder is left.
  std::uint64_t num = d.digits;
  std::uint64_t den = kPow10[d.decimals];
  constexpr int kQuotientBits = 26;
  const int shift = kQuotientBits - (static_cast<int>(std::bit_width(num)) - static_cast<int>(std::bit_width(den)));
  if (shift >= 0) {
    num <<= static_cast<unsigned>(shift);
  } else {
    den <<= static_cast<unsigned>(-shift);
  }
  const std::uint64_t q = num / den;
  const bool sticky = num % den != 0;
  // q rounded to the 24 bits of a float: 2 or 3 bits dropped.
  constexpr int kFloatDigits = std::numeric_limits<float>::digits;
  const int drop = (q >> static_cast<unsigned>(kQuotientBits)) != 0 ? kQuotientBits + 1 - kFloatDigits
                                                                    : kQuotientBits - kFloatDigits;
  std::uint64_t mantissa = q >> static_cast<unsigned>(drop);
  const std::uint64_t rest = q & ((std::uint64_t{1} << static_cast<unsigned>(drop)) - 1);
  const std::uint64_t half = std::uint64_t{1} << static_cast<unsigned>(drop - 1);
  if (rest > half || (rest == half && (sticky || (mantissa & 1U) != 0))) ++mantissa;
  int exponent = drop - shift;  // the value is mantissa times 2^exponent
  if (mantissa == std::uint64_t{1} << static_cast<unsigned>(kFloatDigits)) {
    mantissa >>= 1U;
    ++exponent;
  }
  // A normal float (the value lies between 10^-10 and 10^19): its biased
  // exponent and the mantissa's 23 bits below the leading one.
  constexpr int kBias = 127;
  const auto biased = static_cast<std::uint32_t>(exponent + (kFloatDigits - 1) + kBias);
  const std::uint32_t sign = d.negative ? 0x80000000U : 0U;
  return std::bit_cast<float>(sign | (biased << 23U) | (static_cast<std::uint32_t>(mantissa) & 0x7FFFFFU));
}

}  // namespace

Number read_number(std::string_view field) noexcept {
  const std::string_view text = trim(field);
  if (text.empty()) return {NumberStatus::kEmpty, 0.0F};
  if (const std::optional<PlainDecimal> plain = take_plain(text)) return {NumberStatus::kOk, plain_value(*plain)};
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
