// Decimal text to and from floating point, exactly.
//
// The program reads numbers into single precision correctly rounded, edits
// the exact decimal expansion of a stored value, and writes a probability as
// the shortest decimal that reads back as the same float.  Where the
// standard library has floating-point std::from_chars and std::to_chars
// (libstdc++), the reading and the fixed text are those; the shortest
// decimal is always floatconv.cpp's, which is quicker.  A standard library
// without them (libc++ of the WebAssembly build) gets the exact code of
// floatconv.cpp, which is compiled everywhere, so that the tests hold it
// against the standard library's on the same inputs.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>

namespace voralex {

/// The exact decimal digits of a finite non-negative double, without the
/// point: digits[0] a '0' that leaves room for a carry, then the integer
/// digits (at least one) up to `point`, then every decimal to the last
/// non-zero one, up to `length`.
struct ExactDecimal {
  std::array<char, 1 + 310 + 1126> digits;
  int length = 0;
  int point = 0;  ///< digits before the point, the leading '0' included

  /// Digit i, '0' past the expansion.
  [[nodiscard]] char digit(int i) const noexcept {
    return i < length ? digits[static_cast<std::size_t>(i)] : '0';
  }
};

/// Fills `d` with the exact decimal expansion of `magnitude` (finite, not
/// negative): the one the conversions and the numeric editing both start
/// from.  The standard library's fixed text where it has one, else
/// portable::expand_exactly.
void expand_exactly(double magnitude, ExactDecimal& d) noexcept;

namespace portable {

/// As expand_exactly, in integer arithmetic alone.
void expand_exactly(double magnitude, ExactDecimal& d) noexcept;

/// As std::from_chars(first, last, value, std::chars_format::general) for
/// decimal text: [-]digits[.digits][(e|E)[+-]digits] (or [-].digits...),
/// correctly rounded to nearest, ties to even, subnormals included.  A
/// non-zero text that rounds to zero or beyond the largest float gives
/// result_out_of_range and leaves `value` as it was; no match gives
/// invalid_argument.  Any number of digits.
std::from_chars_result from_chars(const char* first, const char* last, float& value) noexcept;

/// As std::to_chars(first, last, value, std::chars_format::fixed, precision)
/// for a finite value: "-" for a negative one, the integer digits, and with
/// a precision above 0 the point and that many decimals, correctly rounded
/// (ties to even) from the exact binary value.
std::to_chars_result to_chars_fixed(char* first, char* last, double value, int precision) noexcept;

/// As std::to_chars(first, last, value, std::chars_format::fixed): the
/// fewest characters that read back as the same value, the nearest to it
/// among those, ties to the even digit ("inf", "nan" with their signs).
std::to_chars_result to_chars_shortest_fixed(char* first, char* last, float value) noexcept;

}  // namespace portable

// The calls the program makes: the standard library's where it has them.
#if defined(__cpp_lib_to_chars)
inline std::from_chars_result float_from_chars(const char* first, const char* last, float& value) noexcept {
  return std::from_chars(first, last, value, std::chars_format::general);
}
inline std::to_chars_result to_chars_fixed(char* first, char* last, double value, int precision) noexcept {
  return std::to_chars(first, last, value, std::chars_format::fixed, precision);
}
#else
inline std::from_chars_result float_from_chars(const char* first, const char* last, float& value) noexcept {
  return portable::from_chars(first, last, value);
}
inline std::to_chars_result to_chars_fixed(char* first, char* last, double value, int precision) noexcept {
  return portable::to_chars_fixed(first, last, value, precision);
}
#endif
// The shortest decimal is the exact code's everywhere: byte for byte the
// standard library's (every float checked), in fewer steps.
inline std::to_chars_result to_chars_shortest_fixed(char* first, char* last, float value) noexcept {
  return portable::to_chars_shortest_fixed(first, last, value);
}

}  // namespace voralex
