// Reading a number of a patient's row into single precision.
#pragma once

#include <string_view>

namespace voralex::batch {

enum class NumberStatus {
  kOk,
  kEmpty,      // the field holds nothing but blanks and tabs
  kMalformed,  // not of the form [+-]?(digits[.digits]|.digits)([eE][+-]?digits)?
  kTooLarge,   // its magnitude rounds beyond the largest single-precision value
};

struct Number {
  NumberStatus status = NumberStatus::kEmpty;
  float value = 0.0F;
};

/// Reads `field`, without the blanks and tabs around it, as
/// [+-]?(digits[.digits]|.digits)([eE][+-]?digits)? (no blank inside), and
/// rounds its exact decimal value correctly to the nearest single-precision
/// value, whatever the number of digits and however far the exponent.  A
/// magnitude too small for single precision gives the nearest value (a
/// subnormal, or zero of the text's sign), one too large gives kTooLarge.
[[nodiscard]] Number read_number(std::string_view field) noexcept;

/// What follows a column's name in the error column of a row whose field
/// read as `status` (not kOk): " is empty", " is not a number", ...
[[nodiscard]] std::string_view number_fault(NumberStatus status) noexcept;

}  // namespace voralex::batch
