// Cutting a real to a whole number, and the range of a whole number.
#pragma once

#include <cstdint>
#include <limits>

namespace voralex {

inline constexpr double kPastIntTop = 2147483648.0;      // 2^31, the first value above INT_MAX
inline constexpr double kPastIntBottom = -2147483649.0;  // the first whole value below INT_MIN

/// Whether X cut toward zero lies in the int range (false for NaN).
constexpr bool cuts_to_int(double x) noexcept { return x > kPastIntBottom && x < kPastIntTop; }

/// Whether a 64-bit whole number lies in the int range.
constexpr bool fits_int(std::int64_t v) noexcept {
  return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

/// X cut toward zero to an int.  A value beyond the int range gives the end of
/// that range it lies past, and NaN gives 0, so that a field written from the
/// result shows its overflow asterisks instead of the conversion misbehaving.
constexpr int cut_to_int(double x) noexcept {
  if (x != x) return 0;  // NaN; a quiet test, no fault raised
  if (x >= kPastIntTop) return std::numeric_limits<int>::max();
  if (x <= kPastIntBottom) return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

}  // namespace voralex
