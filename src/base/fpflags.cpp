#include "base/fpflags.h"

#include <cfenv>

namespace voralex {

#if defined(__wasm__)
// WebAssembly has no floating-point status flags: the faults are those the
// checks of this build record (fpcheck.h).
namespace {
constinit thread_local unsigned recorded_faults = 0;
constexpr unsigned bit_of(FpFault f) noexcept { return 1U << static_cast<unsigned>(f); }
}  // namespace

void clear_fp_faults() noexcept { recorded_faults = 0; }

FpFault raised_fp_fault() noexcept {
  for (const FpFault f : {FpFault::kInvalidOperation, FpFault::kDivisionByZero, FpFault::kOverflow}) {
    if ((recorded_faults & bit_of(f)) != 0) return f;
  }
  return FpFault::kNone;
}

void record_fp_fault(FpFault fault) noexcept { recorded_faults |= bit_of(fault); }
#else
void clear_fp_faults() noexcept { std::feclearexcept(FE_ALL_EXCEPT); }

FpFault raised_fp_fault() noexcept {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised == 0) return FpFault::kNone;
  if ((raised & FE_INVALID) != 0) return FpFault::kInvalidOperation;
  if ((raised & FE_DIVBYZERO) != 0) return FpFault::kDivisionByZero;
  return FpFault::kOverflow;
}

void record_fp_fault(FpFault /*fault*/) noexcept {}  // the hardware records them
#endif

}  // namespace voralex
