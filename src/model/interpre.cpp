#include <algorithm>
#include <array>
#include <cfenv>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/decimal.h"
#include "base/floatconv.h"
#include "model/routines.h"

namespace voralex {

namespace {

constexpr std::size_t kIntegerWidth = 9;  // an integer is read from ENTRY(1:9)
constexpr std::size_t kRealWidth = 12;    // a real from ENTRY(1:12)
constexpr int kImpliedDecimals = 6;       // when those 12 characters hold no "."

constexpr int kDefaultBase = 16;  // "#" with no base in front
constexpr int kMinBase = 2;
constexpr int kMaxBase = 36;
constexpr std::int64_t kIntMax = 2147483647;  // 32-bit signed range
constexpr std::int64_t kIntMinMagnitude = kIntMax + 1;

// The largest single-precision value, written out exactly, is
// 0.34028234663852885981170418348451692544 times 10 to the 39.
constexpr std::string_view kFltMaxDigits = "34028234663852885981170418348451692544";
constexpr int kFltMaxExponent = 39;
// Below 10 to the -45 a value is under half the smallest subnormal (about
// 1.4e-45) and rounds to zero; anything from here down is zero for certain.
constexpr int kSurelyZeroExponent = -60;
bool is_sign(char c) { return c == '+' || c == '-'; }

// A field with its blanks and tabs taken out.
template <std::size_t N>
struct Compacted {
  std::array<char, N> chars{};
  std::size_t size = 0;

  explicit Compacted(std::string_view field) {
    for (const char c : field.substr(0, N)) {
      if (c != kBlank && c != '\t') chars[size++] = c;
    }
  }
  std::string_view view() const { return {chars.data(), size}; }
};

// Digits 0 to 9 and A to Z, or -1 for any other character.
int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// An integer field: [sign] digits, or [sign] [base] "#" digits.
std::optional<std::int64_t> read_integer(std::string_view field) {
  const Compacted<kIntegerWidth> compact(field);
  std::string_view s = compact.view();

  bool negative = false;
  if (!s.empty() && is_sign(s.front())) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }

  const std::size_t hash = s.find('#');
  if (hash == std::string_view::npos) {
    // Nine decimal digits stay far inside the 32-bit range.
    std::int64_t value = 0;
    for (const char c : s) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
  }

  int base = kDefaultBase;
  if (hash > 0) {
    base = 0;
    for (const char c : s.substr(0, hash)) {
      if (!is_digit(c)) return std::nullopt;
      base = base * 10 + (c - '0');  // at most eight digits
    }
    if (base < kMinBase || base > kMaxBase) return std::nullopt;
  }

  const std::string_view digits = s.substr(hash + 1);
  if (digits.empty()) return std::nullopt;
  const std::int64_t limit = negative ? kIntMinMagnitude : kIntMax;
  std::int64_t value = 0;
  for (const char c : digits) {
    const int d = digit_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * base + d;
    if (value > limit) return std::nullopt;
  }
  return negative ? -value : value;
}

// Whether the decimal value 0.`significant` times 10 to `exponent` (with no
// leading zero in `significant`) exceeds the largest single-precision value.
bool exceeds_flt_max(std::string_view significant, int exponent) {
  if (exponent != kFltMaxExponent) return exponent > kFltMaxExponent;
  // Same magnitude: the first digit that differs decides, FLT_MAX's digits
  // being followed by zeros.
  for (std::size_t i = 0; i < significant.size(); ++i) {
    const char max_digit = i < kFltMaxDigits.size() ? kFltMaxDigits[i] : '0';
    if (significant[i] != max_digit) return significant[i] > max_digit;
  }
  return false;
}

// A real field: [sign] digits [. digits] [exponent], the exponent being "E" or
// "D" with an optional sign, or a bare sign, followed by digits.
// NOLINTNEXTLINE(readability-function-size): a real field's grammar read in one pass, part after part, then its one rounding
std::optional<float> read_real(std::string_view field) {
  field = field.substr(0, kRealWidth);
  const int implied = text_index(field, ".") == 0 ? kImpliedDecimals : 0;
  const Compacted<kRealWidth> compact(field);
  std::string_view s = compact.view();
  if (s.empty()) return 0.0F;

  bool negative = false;
  bool zero_put_in = false;  // a "0" goes before a leading "." or after a sign
  if (is_sign(s.front())) {
    negative = s.front() == '-';
    s.remove_prefix(1);
    zero_put_in = true;
  } else if (s.front() == '.') {
    zero_put_in = true;
  }

  const Mantissa mantissa = take_mantissa(s);
  const std::string_view whole = mantissa.whole;
  const std::string_view fraction = mantissa.fraction;
  if (whole.empty() && !zero_put_in) return std::nullopt;

  int exponent = 0;
  if (!s.empty()) {
    if (s.front() == 'E' || s.front() == 'D') s.remove_prefix(1);
    else if (!is_sign(s.front())) return std::nullopt;
    bool exponent_negative = false;
    if (!s.empty() && is_sign(s.front())) {
      exponent_negative = s.front() == '-';
      s.remove_prefix(1);
    }
    const std::string_view digits = take_digits(s);
    if (digits.empty() || !s.empty()) return std::nullopt;
    exponent = static_cast<int>(capped_value(digits));  // at most kExponentCap
    if (exponent_negative) exponent = -exponent;
  }
  exponent -= implied;

  // The value is 0.(significant digits) times 10 to `magnitude`.
  std::array<char, kRealWidth> all{};
  std::size_t count = 0;
  for (const char c : whole) all[count++] = c;
  for (const char c : fraction) all[count++] = c;
  std::string_view significant(all.data(), count);
  significant.remove_prefix(std::min(significant.find_first_not_of('0'), significant.size()));
  const float signed_zero = negative ? -0.0F : 0.0F;
  if (significant.empty()) return signed_zero;
  const int magnitude =
      static_cast<int>(significant.size()) + exponent - static_cast<int>(fraction.size());
  if (exceeds_flt_max(significant, magnitude)) return std::nullopt;
  if (magnitude < kSurelyZeroExponent) return signed_zero;

  // Rounded once, to the nearest float, from a clean decimal text.
  std::array<char, 48> text{};
  char* out = text.data();
  char* const end = text.data() + text.size();
  if (negative) *out++ = '-';
  if (whole.empty()) *out++ = '0';
  out = std::copy(whole.begin(), whole.end(), out);
  *out++ = '.';
  out = std::copy(fraction.begin(), fraction.end(), out);
  *out++ = 'e';
  out = std::to_chars(out, end, exponent).ptr;

  float value = 0.0F;
  std::fexcept_t flags{};
  std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
  const auto [ptr, ec] = float_from_chars(text.data(), out, value);
  std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return std::nullopt;
    return signed_zero;
  }
  if (ec != std::errc{} || ptr != out) return std::nullopt;
  return value;
}

}  // namespace

std::size_t entry_width(std::string_view ENTRY) noexcept {
  return ENTRY.find('.') != std::string_view::npos ? kRealWidth : kIntegerWidth;
}

bool entry_cut(std::string_view ENTRY) noexcept {
  const std::size_t width = entry_width(ENTRY);
  return ENTRY.size() > width && ENTRY.find_first_not_of(" \t", width) != std::string_view::npos;
}

int INTERPRE(TextRef LINE, std::span<float> VAL, int N) {
  UPCASE(LINE, LINE);
  if (text_equal(LINE, "EXIT") || text_equal(LINE, "EX")) return 2;

  Text<kEntryLength> entry;
  for (int k = 1;; ++k) {
    if (GETENT(LINE, entry) != 0) return 1;
    float& slot = VAL[static_cast<std::size_t>(k - 1)];
    if (text_index(entry, ".") != 0) {
      const std::optional<float> real = read_real(entry);
      if (!real) return 1;
      slot = *real;
    } else {
      const std::optional<std::int64_t> integer = read_integer(entry);
      if (!integer) return 1;
      slot = static_cast<float>(*integer);
    }
    if (k == N) return 0;
  }
}

}  // namespace voralex
