#include "base/fpflags.h"

#include <cfenv>
#include <initializer_list>

namespace voralex {

void clear_fp_faults() noexcept { std::feclearexcept(FE_ALL_EXCEPT); }

namespace {

constexpr FpFaultSet bit(FpFault fault) {
  return static_cast<FpFaultSet>(1U << (static_cast<unsigned>(fault) - 1U));
}

}  // namespace

FpFault raised_fp_fault() noexcept {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised == 0) return FpFault::kNone;
  if ((raised & FE_INVALID) != 0) return FpFault::kInvalidOperation;
  if ((raised & FE_DIVBYZERO) != 0) return FpFault::kDivisionByZero;
  return FpFault::kOverflow;
}

FpFaultSet raised_fp_faults() noexcept {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  FpFaultSet set = 0;
  if ((raised & FE_INVALID) != 0) set |= bit(FpFault::kInvalidOperation);
  if ((raised & FE_DIVBYZERO) != 0) set |= bit(FpFault::kDivisionByZero);
  if ((raised & FE_OVERFLOW) != 0) set |= bit(FpFault::kOverflow);
  return set;
}

FpFault first_fp_fault(FpFaultSet faults) noexcept {
  for (const FpFault fault : {FpFault::kInvalidOperation, FpFault::kDivisionByZero, FpFault::kOverflow}) {
    if ((faults & bit(fault)) != 0) return fault;
  }
  return FpFault::kNone;
}

}  // namespace voralex
