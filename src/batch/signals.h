// The signals that end a run, and holding them back while a step must not
// be cut in two.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <array>

namespace voralex::batch {

/// The signals after which a run removes its temporary files and clears its
/// progress line before it ends as the signal asks.
inline constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// The ending signals as a set.
inline sigset_t ending_signals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

/// Holds the ending signals back from this thread while it lives; one that
/// arrives meanwhile is handled when it ends.  A thread started meanwhile
/// keeps them held for good.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() noexcept {
    const sigset_t set = ending_signals();
    static_cast<void>(::pthread_sigmask(SIG_BLOCK, &set, &old_));
  }
  ~EndingSignalsHeld() { static_cast<void>(::pthread_sigmask(SIG_SETMASK, &old_, nullptr)); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

}  // namespace voralex::batch
