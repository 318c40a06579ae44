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
/// environment saved and loaded.
class DefaultFloatingPoint {
 public:
  DefaultFloatingPoint() noexcept {
#if defined(__x86_64__)
    csr_ = _mm_getcsr();
    std::uint16_t control = 0;
    std::uint16_t status = 0;
    asm volatile("fnstcw %0" : "=m"(control)::"memory");
    asm volatile("fnstsw %0" : "=m"(status)::"memory");
    // The SSE flags may stand (they are written back at the end); anything
    // else that is not the default, x87 flags included, takes the whole way.
    fast_ = (csr_ & ~kSseFlags) == kDefaultCsr && control == kDefaultX87Control && (status & kX87Flags) == 0;
    if (fast_) {
      if (csr_ != kDefaultCsr) _mm_setcsr(kDefaultCsr);  // the caller's flags are not the call's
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
      std::uint16_t status = 0;
      asm volatile("fnstsw %0" : "=m"(status)::"memory");
      if ((status & kX87Flags) != 0) asm volatile("fnclex" ::: "memory");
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
  bool fast_ = false;
#endif
  std::fenv_t callers_{};
};

}  // namespace voralex::model::detail
