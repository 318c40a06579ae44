// Reading, computing and writing the rows in bounded chunks on worker threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv.h"
#include "messages.h"
#include "plot.h"
#include "rows.h"
#include "voralex/model.h"

namespace voralex::batch {

/// Writes to a file descriptor, all of it or a fault.
class Output {
 public:
  explicit Output(int fd) noexcept : fd_(fd) {}
  /// False once a write has failed; broken_pipe() tells a closed pipe.
  bool write(std::string_view bytes);
  [[nodiscard]] bool failed() const noexcept { return error_ != 0; }
  [[nodiscard]] bool broken_pipe() const noexcept;
  [[nodiscard]] int error_number() const noexcept { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

struct RunOptions {
  Mode mode = Mode::kProbability;
  unsigned threads = 1;
  bool plot = false;      // keep the curves of the first computed patients, or of these:
  std::vector<std::string> plot_ids;  // at most kMaxPlotCurves distinct ids, each its first computed row
  bool progress = false;  // a progress line on standard error
  // The progress line shows once the run has lasted `progress_first`, then
  // at most once every `progress_every`.
  std::chrono::milliseconds progress_first{1000};
  std::chrono::milliseconds progress_every{250};
  // The bytes the input holds from where the rows are read on, when it is
  // a regular file: the progress line shows the share read and the time
  // left.  0 when unknown: it shows the rows done.
  unsigned long long input_bytes = 0;
};

struct RunResult {
  long rows = 0;
  long rejected = 0;
  std::vector<long> first_rejected_lines;  // at most kRejectedLinesShown
  long unordered = 0;                      // computed rows whose limits do not bracket the probability
  std::vector<long> first_unordered_lines;  // at most kRejectedLinesShown
  std::vector<PlotCurve> curves;           // at most kMaxPlotCurves, in input order or that of the ids
  std::vector<bool> plot_ids_found;        // for each of the plot's ids: whether a computed row has it
  bool read_failed = false;
  bool write_failed = false;
  long out_of_memory_line = 0;  // the line of the row whose memory could not be had; 0 when none
};


/// Reads the records after the header from `reader`, computes each on
/// `table` and writes the output rows to `out` in input order.  The bytes
/// written do not depend on the number of threads, and the input bytes in
/// memory at once are bounded whatever their number.  A row whose input is
/// complete while no more is there to be read (a line typed on a terminal)
/// is computed and written without waiting for the next.  Stops at the first
/// read or write failure, or at a row whose memory cannot be had.  The worker
/// threads take none of the ending signals (signals.h): their handler runs on
/// the calling thread.
RunResult run_rows(RecordReader& reader, const Columns& columns, const model::RateTable& table, Output& out,
                   const RunOptions& options);

}  // namespace voralex::batch
