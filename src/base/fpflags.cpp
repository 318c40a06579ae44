#include "base/fpflags.h"

#include <cfenv>

namespace voralex {

void clear_fp_faults() noexcept { std::feclearexcept(FE_ALL_EXCEPT); }

FpFault raised_fp_fault() noexcept {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised == 0) return FpFault::kNone;
  if ((raised & FE_INVALID) != 0) return FpFault::kInvalidOperation;
  if ((raised & FE_DIVBYZERO) != 0) return FpFault::kDivisionByZero;
  return FpFault::kOverflow;
}

}  // namespace voralex
