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

/// A set of faults: bit (1 << (k - 1)) for each kind k other than kNone.
using FpFaultSet = unsigned char;

/// Forgets the faults raised so far on this thread (the flags of inexact
/// results and of underflow may stay as they are: no fault is told by them).
void clear_fp_faults() noexcept;

/// The fault raised on this thread since the last clear_fp_faults(): an
/// invalid operation before a division by zero before an overflow, when
/// several were raised.  Leaves the flags as they are.
[[nodiscard]] FpFault raised_fp_fault() noexcept;

/// All the faults raised on this thread since the last clear_fp_faults(), as
/// a set.  Leaves the flags as they are.
[[nodiscard]] FpFaultSet raised_fp_faults() noexcept;

/// The fault of a set that raised_fp_fault() would tell: an invalid
/// operation before a division by zero before an overflow.
[[nodiscard]] FpFault first_fp_fault(FpFaultSet faults) noexcept;

/// Raises `fault` as the arithmetic would have.  Only the WebAssembly build,
/// which has no flags, needs it (its checks are in fpcheck.h); elsewhere the
/// hardware has raised the fault already and the call does nothing.
void record_fp_fault(FpFault fault) noexcept;

}  // namespace voralex
