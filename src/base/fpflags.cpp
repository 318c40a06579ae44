#include "base/fpflags.h"

#include <cfenv>
#include <initializer_list>

namespace voralex {

namespace {

constexpr FpFaultSet bit(FpFault fault) {
  return static_cast<FpFaultSet>(1U << (static_cast<unsigned>(fault) - 1U));
}

}  // namespace

#if defined(__wasm__)
// WebAssembly has no floating-point status flags: the faults are those the
// checks of this build record (fpcheck.h).
namespace {
constinit thread_local FpFaultSet recorded_faults = 0;
}  // namespace

void clear_fp_faults() noexcept { recorded_faults = 0; }

FpFault raised_fp_fault() noexcept { return first_fp_fault(recorded_faults); }

FpFaultSet raised_fp_faults() noexcept { return recorded_faults; }

void record_fp_fault(FpFault fault) noexcept {
  recorded_faults = static_cast<FpFaultSet>(recorded_faults | bit(fault));
}
#else
// Clearing the flags goes through the whole x87 environment, reading them
// does not: flags are cleared only when a fault stands among them (inexact
// and underflow, which no one reads, may stay raised).
void clear_fp_faults() noexcept {
  if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0) std::feclearexcept(FE_ALL_EXCEPT);
}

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

void record_fp_fault(FpFault /*fault*/) noexcept {}  // the hardware records them
#endif

FpFault first_fp_fault(FpFaultSet faults) noexcept {
  for (const FpFault fault : {FpFault::kInvalidOperation, FpFault::kDivisionByZero, FpFault::kOverflow}) {
    if ((faults & bit(fault)) != 0) return fault;
  }
  return FpFault::kNone;
}

}  // namespace voralex
