// Cutting a real to a whole number.
#pragma once

#include <limits>

namespace voralex {

// X cut toward zero to an int.  A value beyond the int range gives the end of
// that range it lies past, and NaN gives 0, so that a field written from the
// result shows its overflow asterisks instead of the conversion misbehaving.
constexpr int cut_to_int(double x) noexcept {
  constexpr double kPastTop = 2147483648.0;      // 2^31, the first value above INT_MAX
  constexpr double kPastBottom = -2147483649.0;  // the first whole value below INT_MIN
  if (x != x) return 0;                          // NaN; a quiet test, no fault raised
  if (x >= kPastTop) return std::numeric_limits<int>::max();
  if (x <= kPastBottom) return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

}  // namespace voralex
