// Floating-point faults, found by testing the IEEE exception flags.
//
// A computation clears the flags, runs, and asks which fault it raised.  The
// flags belong to the thread, so computations on different threads do not see
// each other's faults.  Underflow and inexact results are not faults.
#pragma once

namespace voralex {

enum class FpFault : unsigned char {
  kNone,
  kInvalidOperation,  // an operation without a defined result (0/0, inf - inf)
  kDivisionByZero,
  kOverflow,          // a result too large for its format
};

/// Forgets the floating-point exceptions raised so far on this thread.
void clear_fp_faults() noexcept;

/// The fault raised on this thread since the last clear_fp_faults(): an
/// invalid operation before a division by zero before an overflow, when
/// several were raised.  Leaves the flags as they are.
[[nodiscard]] FpFault raised_fp_fault() noexcept;

/// Raises `fault` as the arithmetic would have.  Only the WebAssembly build,
/// which has no flags, needs it (its checks are in fpcheck.h); elsewhere the
/// hardware has raised the fault already and the call does nothing.
void record_fp_fault(FpFault fault) noexcept;

}  // namespace voralex
