// The floating-point environment of a public call: the default one for the
// call, the caller's own again afterwards.
#pragma once

#include <cfenv>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace voralex::model::detail {

/// For its lifetime, the default floating-point environment: every trap
/// masked, rounding to nearest, no flush to zero and no denormals read as
/// zero, no flag raised.  At its end the caller's environment comes back
/// exactly as it was (flags, rounding mode, trap mask, flush to zero and
/// denormals as zero), whatever the call raised on the way.
///
/// A caller already in the default environment (the common case) pays for
/// reading the control registers and writing them back, not for a whole
/// environment saved and loaded (only x87 flags that the caller had raised
/// and the call cleared go back through the x87 environment).
class DefaultFloatingPoint {
 public:
  DefaultFloatingPoint() noexcept {
#if defined(__x86_64__)
    csr_ = _mm_getcsr();
    std::uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control)::"memory");
    // The flags may stand (they are written back at the end); anything else
    // that is not the default takes the whole way.
    fast_ = (csr_ & ~kSseFlags) == kDefaultCsr && control == kDefaultX87Control;
    if (fast_) {
      if (csr_ != kDefaultCsr) _mm_setcsr(kDefaultCsr);  // the caller's flags are not the call's
      x87_flags_ = static_cast<std::uint16_t>(x87_status() & kX87Flags);
      if (x87_flags_ != 0) asm volatile("fnclex" ::: "memory");
      return;
    }
#endif
    std::fegetenv(&callers_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFloatingPoint() {
#if defined(__x86_64__)
    if (fast_) {
      _mm_setcsr(csr_);
      if ((x87_status() & kX87Flags) != x87_flags_) restore_x87_flags();
      return;
    }
#endif
    std::fesetenv(&callers_);
  }
  DefaultFloatingPoint(const DefaultFloatingPoint&) = delete;
  DefaultFloatingPoint& operator=(const DefaultFloatingPoint&) = delete;

 private:
#if defined(__x86_64__)
  // MXCSR: every exception masked, round to nearest, neither FTZ nor DAZ.
  static constexpr unsigned kDefaultCsr = 0x1F80U;
  static constexpr unsigned kSseFlags = 0x3FU;
  // The x87 control word: every exception masked, extended precision,
  // round to nearest; and the exception flags of its status word.
  static constexpr std::uint16_t kDefaultX87Control = 0x037FU;
  static constexpr std::uint16_t kX87Flags = 0x3FU;
  unsigned csr_ = 0;
  std::uint16_t x87_flags_ = 0;  // the caller's x87 exception flags
  bool fast_ = false;

  static std::uint16_t x87_status() noexcept {
    std::uint16_t status = 0;
    asm volatile("fnstsw %0" : "=m"(status)::"memory");
    return status;
  }
  // The x87 flags as the caller had them: none is cleared quickly, others
  // go back through the x87 environment (its status word is its third
  // 16-bit field).
  void restore_x87_flags() const noexcept {
    if (x87_flags_ == 0) {
      asm volatile("fnclex" ::: "memory");
      return;
    }
    std::uint16_t env[14] = {};
    asm volatile("fnstenv %0" : "=m"(env)::"memory");
    env[2] = static_cast<std::uint16_t>((env[2] & ~kX87Flags) | x87_flags_);
    asm volatile("fldenv %0" ::"m"(env) : "memory");
  }
#endif
  std::fenv_t callers_{};
};

}  // namespace voralex::model::detail
