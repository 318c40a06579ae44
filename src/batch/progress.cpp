#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace voralex::batch {
namespace {

// The progress line's clearing, also written by a signal handler.
constexpr std::string_view kClearLine = "\r\x1b[K";
// Whether a progress line stands on standard error.
std::atomic<bool> progress_shown = false;
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// "12 s", "3 min 05 s", "1 h 07 min".
std::string duration_text(double seconds) {
  const long s = seconds < 0 ? 0 : std::lround(seconds);  // far below the long's range
  std::array<char, 48> text{};
  if (s < 60) {
    static_cast<void>(std::snprintf(text.data(), text.size(), "%ld s", s));
  } else if (s < 3600) {
    static_cast<void>(std::snprintf(text.data(), text.size(), "%ld min %02ld s", s / 60, s % 60));
  } else {
    static_cast<void>(std::snprintf(text.data(), text.size(), "%ld h %02ld min", s / 3600, s / 60 % 60));
  }
  return text.data();
}

}  // namespace

Progress::Progress(bool on, unsigned long long total_bytes, std::chrono::milliseconds first,
                   std::chrono::milliseconds every)
    : on_(on), total_bytes_(total_bytes), first_(first), every_(every), start_(Clock::now()), last_(start_) {}

Progress::~Progress() {
  if (shown_) static_cast<void>(std::fputs(kClearLine.data(), stderr));
  progress_shown = false;
}

void Progress::update(long rows, unsigned long long bytes_done) {
  if (!on_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < first_ || (shown_ && now - last_ < every_)) return;
  last_ = now;
  progress_shown = true;  // before it shows, so that a signal meanwhile clears it
  if (total_bytes_ > 0 && bytes_done > 0) {
    const double share =
        std::min(1.0, static_cast<double>(bytes_done) / static_cast<double>(total_bytes_));
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::string left = duration_text(seconds * (1.0 - share) / share);
    static_cast<void>(std::fprintf(stderr, "\r\x1b[K%d%% done, %s left",
                                   static_cast<int>(share * 100.0),  // cut: 100% only at the end
                                   left.c_str()));
  } else {
    static_cast<void>(std::fprintf(stderr, "\r\x1b[K%ld rows done", rows));
  }
  shown_ = true;
}

void clear_progress_line_for_signal() noexcept {
  if (progress_shown) static_cast<void>(::write(2, kClearLine.data(), kClearLine.size()));
}

}  // namespace voralex::batch
