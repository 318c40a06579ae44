// Scanning decimal text: the pieces below every reader of numbers.
//
// The calculator's entries, voralex-batch's fields and the exact conversion
// each keep their own grammar (which signs, which exponent letters, what a
// bare point means); the digits, the point and the exponent's value are
// scanned here, the same way for all of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace voralex {

/// Whether `c` is one of the digits 0 to 9, whatever the locale.
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

/// An exponent's digits are summed only up to this bound: far beyond any
/// exponent that can change a single-precision value, so that no string of
/// digits overflows the sum.
inline constexpr long kExponentCap = 100000;

/// Takes the run of digits at the front of `text` off it and returns it
/// (empty when `text` does not begin with a digit).
constexpr std::string_view take_digits(std::string_view& text) noexcept {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  const std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

/// The value of the digits `digits`, at most kExponentCap.
constexpr long capped_value(std::string_view digits) noexcept {
  long value = 0;
  for (const char c : digits) value = std::min(value * 10 + (c - '0'), kExponentCap);
  return value;
}

/// The digits of a decimal number on either side of its point.
struct Mantissa {
  std::string_view whole;     ///< the digits before the point (maybe none)
  std::string_view fraction;  ///< the digits after it (none without a point)
  bool point = false;         ///< whether a point was taken

  /// Whether the mantissa holds no digit at all ("", ".").
  [[nodiscard]] constexpr bool empty() const noexcept { return whole.empty() && fraction.empty(); }
};

/// Takes digits [. digits] off the front of `text`: the digits, then a
/// point and the digits after it when a point follows.  Either run of
/// digits may be empty; the caller's grammar says which it needs.
constexpr Mantissa take_mantissa(std::string_view& text) noexcept {
  Mantissa m;
  m.whole = take_digits(text);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    m.point = true;
    m.fraction = take_digits(text);
  }
  return m;
}

}  // namespace voralex
