// Floating-point faults without flags.
//
// WebAssembly has no floating-point status flags.  In its build the model
// raises its faults itself: each statement whose arithmetic can fault (a
// rounding to single precision, an exponential, a sum of values that may be
// infinite, a quotient whose divisor may be 0) hands its result and operands
// to note_fp_fault, which records what the hardware would have raised: an
// invalid operation for a NaN made from numbers, an overflow for an
// infinity made from finite numbers, a division by zero for a finite
// non-zero number divided by 0.  Every NaN and infinity of the model comes
// from such a statement (or is the integrator's answer after a fault), so
// one met later was recorded where it was made; and the invalid operation
// that outranks the other faults is recorded wherever it arises, so the
// fault reported is the one the hardware's flags give.
//
// Everywhere else the calls are empty inline functions of values already
// computed: they compile to nothing, and the flags are read as before.
#pragma once

#include <cmath>

#include "base/fpflags.h"

namespace voralex {

#if defined(__wasm__)
inline constexpr bool kNoFpFlags = true;
#else
inline constexpr bool kNoFpFlags = false;
#endif

/// `result` of arithmetic on `operands` (WebAssembly only; see above).
template <class... Operands>
inline void note_fp_fault(double result, Operands... operands) noexcept {
  if constexpr (kNoFpFlags) {
    if (std::isnan(result)) {
      // A quiet NaN among the operands passes without a fault.
      if ((!std::isnan(static_cast<double>(operands)) && ...)) record_fp_fault(FpFault::kInvalidOperation);
    } else if (std::isinf(result) && (std::isfinite(static_cast<double>(operands)) && ...)) {
      record_fp_fault(FpFault::kOverflow);
    }
  } else {
    static_cast<void>(result);
    (static_cast<void>(operands), ...);
  }
}

/// `result` of a quotient `dividend` / `divisor`, rounded where it is stored.
inline void note_fp_quotient_fault(double result, double dividend, double divisor) noexcept {
  if constexpr (kNoFpFlags) {
    if (divisor == 0.0 && dividend != 0.0 && std::isfinite(dividend)) {
      record_fp_fault(FpFault::kDivisionByZero);
      return;
    }
  }
  note_fp_fault(result, dividend, divisor);
}

}  // namespace voralex
