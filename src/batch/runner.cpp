#include "runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "io/descriptor.h"
#include "signals.h"

namespace voralex::batch {

bool Output::write(std::string_view bytes) {
  if (error_ == 0 && !io::write_all(fd_, bytes)) error_ = errno;
  return error_ == 0;
}

bool Output::broken_pipe() const noexcept { return error_ == EPIPE; }

namespace {

// The progress line's clearing, also written by a signal handler.
constexpr std::string_view kClearLine = "\r\x1b[K";
// Whether a progress line stands on standard error.
std::atomic<bool> progress_shown = false;
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// A chunk's size: enough rows that a worker spends milliseconds on it, few
// enough that all chunks in flight stay within a few MiB.  With the curve a
// patient writes up to 100 rows, so a chunk holds fewer patients.
constexpr std::size_t kRowsPerChunk = 256;
constexpr std::size_t kCurveRowsPerChunk = 32;
constexpr std::size_t kChunkInputBytes = std::size_t{64} << 10;

struct Span {
  std::size_t begin;
  std::size_t size;
  RecordInfo info;
};

struct Chunk {
  std::string input;
  std::vector<Span> records;
  std::string output;
  long rejected = 0;
  std::vector<long> rejected_lines;
  std::vector<PlotCurve> curves;
  std::vector<std::size_t> curve_ids;  // with the plot's ids: which one each curve is
  std::size_t curves_used = 0;
  bool done = false;

  void clear() {
    input.clear();
    records.clear();
    output.clear();
    rejected = 0;
    rejected_lines.clear();
    curves_used = 0;
    done = false;
  }
};

// Fills a chunk from the reader; false when there was nothing left.
bool fill(Chunk& chunk, RecordReader& reader, std::size_t rows) {
  RecordInfo info;
  while (chunk.records.size() < rows && chunk.input.size() < kChunkInputBytes) {
    const std::size_t begin = chunk.input.size();
    if (!reader.next(chunk.input, info)) break;
    chunk.records.push_back({begin, chunk.input.size() - begin, info});
  }
  return !chunk.records.empty();
}

// Computes a chunk's rows.  With the plot's `ids`, the chunk keeps the
// curve of the first row of each id in it; else of its first rows.
void compute(Chunk& chunk, RowWriter& writer, bool want_curves, std::span<const std::string> ids) {
  std::bitset<kMaxPlotCurves> taken;
  for (const Span& r : chunk.records) {
    PlotCurve* curve = nullptr;
    if (want_curves && chunk.curves_used < kMaxPlotCurves) {
      if (chunk.curves.size() <= chunk.curves_used) {
        chunk.curves.emplace_back();
        chunk.curve_ids.push_back(0);
      }
      curve = &chunk.curves[chunk.curves_used];
    }
    const std::string_view record(chunk.input.data() + r.begin, r.size);
    const RowOutcome outcome = writer.write(record, r.info, chunk.output, curve, ids, taken);
    if (outcome.curve) {
      chunk.curve_ids[chunk.curves_used] = outcome.id;
      if (!ids.empty()) taken.set(outcome.id);
      ++chunk.curves_used;
    }
    if (!outcome.computed) {
      ++chunk.rejected;
      if (chunk.rejected_lines.size() < kRejectedLinesShown) chunk.rejected_lines.push_back(r.info.line);
    }
  }
}

class Progress {
 public:
  explicit Progress(bool on) : on_(on), start_(Clock::now()), last_(start_) {}
  ~Progress() {
    if (shown_) static_cast<void>(std::fputs(kClearLine.data(), stderr));
    progress_shown = false;
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(long rows) {
    if (!on_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    progress_shown = true;  // before it shows, so that a signal meanwhile clears it
    static_cast<void>(
        std::fprintf(stderr, "\r\x1b[K%ld rows, %.0f rows/s", rows, static_cast<double>(rows) / seconds));
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace

void clear_progress_line_for_signal() noexcept {
  if (progress_shown) static_cast<void>(::write(2, kClearLine.data(), kClearLine.size()));
}

RunResult run_rows(RecordReader& reader, const Columns& columns, const model::RateTable& table, Output& out,
                   const RunOptions& options) {
  RunResult result;
  const std::size_t rows_per_chunk = options.mode == Mode::kCurve ? kCurveRowsPerChunk : kRowsPerChunk;
  const unsigned workers = options.threads > 1 ? options.threads : 0;
  Progress progress(options.progress);
  bool want_curves = options.plot;  // until the first computed patients' curves, or those of the ids, are in
  const std::span<const std::string> ids = options.plot_ids;
  std::vector<std::optional<PlotCurve>> by_id(ids.size());
  std::size_t ids_found = 0;

  // What a finished chunk gives to the run, in input order.
  auto take = [&](Chunk& chunk) {
    result.rows += static_cast<long>(chunk.records.size());
    result.rejected += chunk.rejected;
    for (const long line : chunk.rejected_lines) {
      if (result.first_rejected_lines.size() < kRejectedLinesShown) result.first_rejected_lines.push_back(line);
    }
    if (ids.empty()) {
      for (std::size_t i = 0; i < chunk.curves_used && result.curves.size() < kMaxPlotCurves; ++i) {
        result.curves.push_back(chunk.curves[i]);
      }
      if (result.curves.size() >= kMaxPlotCurves) want_curves = false;
    } else {
      for (std::size_t i = 0; i < chunk.curves_used; ++i) {
        std::optional<PlotCurve>& slot = by_id[chunk.curve_ids[i]];
        if (slot) continue;  // an earlier row has this id
        slot = chunk.curves[i];
        ++ids_found;
      }
      if (ids_found == ids.size()) want_curves = false;
    }
    if (!out.write(chunk.output)) result.write_failed = true;
    progress.update(result.rows);
  };

  // The end of the run: the curves chosen by id, in the order of the ids.
  auto finish = [&] {
    result.read_failed = reader.failed();
    if (!ids.empty()) {
      result.plot_ids_found.assign(ids.size(), false);
      for (std::size_t k = 0; k < ids.size(); ++k) {
        if (!by_id[k]) continue;
        result.plot_ids_found[k] = true;
        result.curves.push_back(std::move(*by_id[k]));
      }
    }
    return result;
  };

  // All on this thread.
  auto run_here = [&] {
    RowWriter writer(columns, table, options.mode);
    Chunk chunk;
    while (!result.write_failed && fill(chunk, reader, rows_per_chunk)) {
      compute(chunk, writer, want_curves, ids);
      take(chunk);
      chunk.clear();
    }
    return finish();
  };
  if (workers == 0) return run_here();

  // The main thread reads and writes; the workers compute.  A fixed number
  // of chunks circulates, so memory does not grow with the rows.
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable chunk_done;
  std::deque<Chunk*> queue;
  bool closing = false;
  // Written by the main thread between chunks and read by workers as they
  // start one: a chunk computed after the curves are complete needs none.
  std::atomic<bool> curves_wanted = want_curves;

  // Declared before the pool, so that no chunk goes while a worker may still
  // hold it: on every way out, the pool is closed and joined first.
  std::vector<std::unique_ptr<Chunk>> chunks;
  std::vector<Chunk*> free_chunks;
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  auto close_pool = [&]() noexcept {
    {
      std::lock_guard lock(mutex);
      closing = true;
      queue.clear();  // after a failure nothing more is computed
    }
    work_ready.notify_all();
    for (std::jthread& t : pool) {
      if (t.joinable()) t.join();
    }
  };
  struct PoolCloser {
    decltype(close_pool)& close;
    ~PoolCloser() { close(); }
  } closer{close_pool};
  // The workers are born with the ending signals held, and keep them so.
  std::optional<EndingSignalsHeld> held(std::in_place);
  for (unsigned w = 0; w < workers; ++w) {
    try {
      pool.emplace_back([&] {
        RowWriter writer(columns, table, options.mode);
        for (;;) {
          Chunk* chunk = nullptr;
          {
            std::unique_lock lock(mutex);
            work_ready.wait(lock, [&] { return closing || !queue.empty(); });
            if (queue.empty()) return;
            chunk = queue.front();
            queue.pop_front();
          }
          compute(*chunk, writer, curves_wanted.load(std::memory_order_relaxed), ids);
          {
            std::lock_guard lock(mutex);
            chunk->done = true;
          }
          chunk_done.notify_one();
        }
      });
    } catch (const std::system_error&) {
      // No more threads to be had (a limit on threads or on memory): the
      // workers that started do the work, and the bytes are the same.
      break;
    }
  }
  held.reset();
  if (pool.empty()) return run_here();

  for (std::size_t i = 0; i < 2 * pool.size() + 2; ++i) {
    chunks.push_back(std::make_unique<Chunk>());
    free_chunks.push_back(chunks.back().get());
  }
  std::deque<Chunk*> in_flight;  // in input order
  bool input_done = false;
  while (!result.write_failed) {
    while (!input_done && !free_chunks.empty()) {
      Chunk* chunk = free_chunks.back();
      if (!fill(*chunk, reader, rows_per_chunk)) {
        input_done = true;
        break;
      }
      free_chunks.pop_back();
      in_flight.push_back(chunk);
      {
        std::lock_guard lock(mutex);
        queue.push_back(chunk);
      }
      work_ready.notify_one();
    }
    if (in_flight.empty()) break;
    Chunk* next = in_flight.front();
    {
      std::unique_lock lock(mutex);
      chunk_done.wait(lock, [&] { return next->done; });
    }
    in_flight.pop_front();
    take(*next);
    curves_wanted.store(want_curves, std::memory_order_relaxed);
    next->clear();
    free_chunks.push_back(next);
  }
  close_pool();  // chunks still being computed finish before the chunks go
  return finish();
}

}  // namespace voralex::batch
