// Reading a number of a patient's row into single precision.
#pragma once

#include <string_view>

namespace voralex::batch {

enum class NumberStatus {
  kOk,
  kEmpty,      // the field holds nothing
  kMalformed,  // not of the form [+-]?(digits[.digits]|.digits)([eE][+-]?digits)?
  kTooLarge,   // its magnitude rounds beyond the largest single-precision value
};

struct Number {
  NumberStatus status = NumberStatus::kEmpty;
  float value = 0.0F;
};

/// Reads `text` as [+-]?(digits[.digits]|.digits)([eE][+-]?digits)?, with no
/// blanks, and rounds it correctly to the nearest single-precision value.  A
/// magnitude too small for single precision gives the nearest value (zero of
/// the text's sign at the extreme), one too large gives kTooLarge.
[[nodiscard]] Number read_number(std::string_view text) noexcept;

/// What follows a column's name in the error column of a row whose field
/// `text` read as `status` (not kOk): " is empty", " is not a number", ...
[[nodiscard]] std::string_view number_fault(NumberStatus status, std::string_view text) noexcept;

}  // namespace voralex::batch
