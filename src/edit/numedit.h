// Numeric editing: integers, fixed-point and exponent fields in w columns.
//
// A value is rounded once, halves away from zero, on the exact decimal
// expansion of its stored binary value: at the d-th decimal, or at the last
// significant digit that its precision carries (7 for a single-precision value,
// 16 for a double) if that comes first; positions past that digit are written
// as 0.  A field that cannot hold the result is filled with "*".
#pragma once

#include <cstdint>
#include <string>

namespace voralex::edit {

enum class Precision { kSingle, kDouble };

inline constexpr int significant_digits(Precision p) noexcept {
  return p == Precision::kSingle ? 7 : 16;
}

// Iw: decimal digits, "-" before a negative value, right-aligned.
void edit_integer(std::string& out, std::int64_t value, int w);

// Fw.d: «.123» for 0.123 with 3 decimals, «0.» for 0.3 with none, no minus
// sign on a value that rounds to zero.
void edit_fixed(std::string& out, double value, int w, int d, Precision p);

// Ew.d: «.5000E-02» for 0.005 with 4 decimals; an exponent beyond +-99 is
// written as its sign and three digits, without the "E".
void edit_exponent(std::string& out, double value, int w, int d, Precision p);

}  // namespace voralex::edit
