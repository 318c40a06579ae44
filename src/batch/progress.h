// The progress line of a run on standard error, and its clearing by a
// signal handler.
#pragma once

#include <chrono>

namespace voralex::batch {

/// The share of the input done and the time left, or the rows done, on one
/// line of standard error that each update writes over; cleared when it goes.
class Progress {
 public:
  /// Shown only when `on`; `total_bytes` the input's size from the rows on
  /// (0 when unknown: the rows done are shown instead); the first line after
  /// `first`, then at most every `every`.
  Progress(bool on, unsigned long long total_bytes, std::chrono::milliseconds first,
           std::chrono::milliseconds every);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// `rows` written so far; `bytes_done` the place in the input after the
  /// last row written.
  void update(long rows, unsigned long long bytes_done);

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  unsigned long long total_bytes_;
  bool shown_ = false;
  std::chrono::milliseconds first_;
  std::chrono::milliseconds every_;
  Clock::time_point start_;
  Clock::time_point last_;
};

/// Clears the progress line from standard error when one is shown: for a
/// signal handler that ends the run, so async-signal-safe.
void clear_progress_line_for_signal() noexcept;

}  // namespace voralex::batch
