#include "runner.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "io/descriptor.h"
#include "progress.h"
#include "signals.h"

namespace voralex::batch {

bool Output::write(std::string_view bytes) {
  if (error_ == 0 && !io::write_all(fd_, bytes)) error_ = errno;
  return error_ == 0;
}

bool Output::broken_pipe() const noexcept { return error_ == EPIPE; }

namespace {

// A chunk's size: the library's rows a chunk (model::patients_per_chunk), and
// few enough bytes that all chunks in flight stay within a few MiB.
constexpr std::size_t kChunkInputBytes = std::size_t{64} << 10;
// The input bytes of all chunks in flight, whatever the number of threads: a
// new chunk is read only below it, so that rows of up to 1 MiB are a few in
// memory at a time, not a few per thread.
constexpr std::size_t kInputBytesInFlight = std::size_t{2} << 20;
// Storage kept from one chunk or row to the next; more is given back, so
// that one long row does not keep its memory in every chunk and thread.
constexpr std::size_t kKeptBytes = std::size_t{256} << 10;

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
  long unordered = 0;  // computed rows whose limits do not bracket the probability
  std::vector<long> unordered_lines;
  std::vector<PlotCurve> curves;
  std::vector<std::size_t> curve_ids;  // with the plot's ids: which one each curve is
  std::size_t curves_used = 0;
  bool ends_long = false;        // its last record is too long: the rest of it comes next
  long out_of_memory_line = 0;   // the row at which memory ran out; nothing after it counts
  unsigned long long end_position = 0;  // the place in the input after its last record

  void clear() noexcept {
    if (input.capacity() > kKeptBytes) std::string().swap(input);
    if (output.capacity() > kKeptBytes) std::string().swap(output);
    input.clear();
    records.clear();
    output.clear();
    rejected = 0;
    rejected_lines.clear();
    unordered = 0;
    unordered_lines.clear();
    curves_used = 0;
    ends_long = false;
    out_of_memory_line = 0;
  }
};

// Fills a chunk from the reader with up to `rows` records and about `bytes`
// bytes; false when there was nothing left.  A chunk ends early where the
// source has nothing more yet (rows typed one by one are computed as they
// come), and after a too-long record, whose rest may take long to skip.
bool fill(Chunk& chunk, RecordReader& reader, std::size_t rows, std::size_t bytes) {
  RecordInfo info;
  try {
    while (chunk.records.size() < rows && chunk.input.size() < bytes) {
      if (!chunk.records.empty() && !reader.ready()) break;
      const std::size_t begin = chunk.input.size();
      if (!reader.next(chunk.input, info)) break;
      chunk.records.push_back({begin, chunk.input.size() - begin, info});
      if (info.too_long) {
        chunk.ends_long = true;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    chunk.out_of_memory_line = info.line;
    return true;
  }
  chunk.end_position = reader.position();
  return !chunk.records.empty();
}

// Writes the chunk's row i, row i - first of the writer's block, and counts
// what it came to.  False when memory ran out: the chunk then ends before
// the row, none of which is kept.
bool emit_row(Chunk& chunk, RowWriter& writer, std::size_t i, std::size_t first, bool want_curves,
              std::span<const std::string> ids, std::bitset<kMaxPlotCurves>& taken) {
  const Span& r = chunk.records[i];
  const std::size_t output_before = chunk.output.size();
  try {
    PlotCurve* curve = nullptr;
    if (want_curves && chunk.curves_used < kMaxPlotCurves) {
      if (chunk.curves.size() <= chunk.curves_used) {
        chunk.curves.emplace_back();
        chunk.curve_ids.push_back(0);
      }
      curve = &chunk.curves[chunk.curves_used];
    }
    const RowOutcome outcome = writer.emit(i - first, chunk.output, curve, ids, taken);
    if (outcome.curve) {
      chunk.curve_ids[chunk.curves_used] = outcome.id;
      if (!ids.empty()) taken.set(outcome.id);
      ++chunk.curves_used;
    }
    if (!outcome.computed) {
      ++chunk.rejected;
      if (chunk.rejected_lines.size() < kRejectedLinesShown) chunk.rejected_lines.push_back(r.info.line);
    }
    if (outcome.limits_unordered) {
      ++chunk.unordered;
      if (chunk.unordered_lines.size() < kRejectedLinesShown) chunk.unordered_lines.push_back(r.info.line);
    }
  } catch (const std::bad_alloc&) {
    chunk.output.resize(output_before);  // no half row
    writer.release_storage();
    chunk.out_of_memory_line = r.info.line;
    chunk.records.resize(i);
    return false;
  }
  return true;
}

// Computes a chunk's rows, a block at a time.  With the plot's `ids`, the
// chunk keeps the curve of the first row of each id in it; else of its first
// rows.
void compute(Chunk& chunk, RowWriter& writer, bool want_curves, std::span<const std::string> ids) {
  std::bitset<kMaxPlotCurves> taken;
  std::array<BlockRecord, RowWriter::kBlockRows> block;
  // Records before this one are read one at a time: the block they were in
  // ran out of memory, and the record that did is the one to name.
  std::size_t alone_until = 0;
  for (std::size_t begin = 0; begin < chunk.records.size();) {
    // A block ends after a long record, whose storage is given back after it.
    std::size_t end = begin;
    bool long_record = false;
    const std::size_t most = begin < alone_until ? 1 : block.size();
    while (end < chunk.records.size() && end - begin < most && !long_record) {
      const Span& r = chunk.records[end];
      block[end - begin] = {std::string_view(chunk.input.data() + r.begin, r.size), r.info};
      long_record = r.size > kKeptBytes;
      ++end;
    }
    try {
      writer.read(std::span(block).first(end - begin), want_curves && chunk.curves_used < kMaxPlotCurves, ids,
                  taken);
    } catch (const std::bad_alloc&) {
      writer.release_storage();
      if (end - begin > 1) {
        alone_until = end;
        continue;
      }
      chunk.out_of_memory_line = chunk.records[begin].info.line;
      chunk.records.resize(begin);
      return;
    }
    for (std::size_t i = begin; i < end; ++i) {
      if (!emit_row(chunk, writer, i, begin, want_curves, ids, taken)) return;
    }
    if (long_record) writer.release_storage();
    begin = end;
  }
}

// What the rows in flight need at most beside the threads: the input bytes
// in flight and one long row more, their output, and the working storage of
// the threads that compute the long ones.
constexpr std::size_t kRowsInFlightBytes = std::size_t{32} << 20;
// The address space a thread's malloc arena takes on glibc.
constexpr std::size_t kThreadArenaBytes = std::size_t{64} << 20;

// Whether the address space still has room for one more thread (its stack
// and its malloc arena) with the rows in flight beside it: under a limit on
// it (ulimit -v), threads that start but leave no room for the rows would
// fail a run that fewer threads complete.  Only address space is asked for,
// and given back at once: no memory is committed.
bool room_for_a_thread() noexcept {
  std::size_t stack = std::size_t{8} << 20;
  if (pthread_attr_t attr; ::pthread_attr_init(&attr) == 0) {
    static_cast<void>(::pthread_attr_getstacksize(&attr, &stack));  // the default for new threads
    static_cast<void>(::pthread_attr_destroy(&attr));
  }
  const std::size_t need = stack + kThreadArenaBytes + kRowsInFlightBytes;
  void* const probe = ::mmap(nullptr, need, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  static_cast<void>(::munmap(probe, need));
  return true;
}

// With limits, three relative risks a row: room for three times the curves.
constexpr std::size_t kRisksWithLimits = 3;

// A worker of the pool: computes the chunks it is given with a writer of its
// own.
class ChunkWorker final : public model::WorkerPool::Worker {
 public:
  ChunkWorker(const Columns& columns, model::CurveCache& curves, Mode mode,
              const std::vector<std::unique_ptr<Chunk>>& chunks, const std::atomic<bool>& wanted,
              std::span<const std::string> ids)
      : writer_(columns, curves, mode), chunks_(chunks), wanted_(wanted), ids_(ids) {}
  void compute(std::size_t chunk) override {
    batch::compute(*chunks_[chunk], writer_, wanted_.load(std::memory_order_relaxed), ids_);
  }

 private:
  RowWriter writer_;
  const std::vector<std::unique_ptr<Chunk>>& chunks_;
  const std::atomic<bool>& wanted_;
  std::span<const std::string> ids_;
};

// The chunks that circulate between the main thread and the workers.
struct Circulation {
  std::vector<std::size_t> free_chunks;
  std::deque<std::size_t> in_flight;  // in input order
  std::size_t bytes_in_flight = 0;
  bool input_done = false;
  bool drain = false;  // a too-long record was read: what is in flight is written before its rest is skipped
};

// One run over the rows, on this thread or on a pool of workers: what the
// finished chunks give to the run, in input order, and its end.
class RowsRun {
 public:
  RowsRun(RecordReader& reader, const Columns& columns, const model::RateTable& table, Output& out,
          const RunOptions& options)
      : reader_(reader),
        columns_(columns),
        out_(out),
        options_(options),
        rows_per_chunk_(model::patients_per_chunk(options.mode == Mode::kCurve)),
        progress_(options.progress, options.input_bytes, options.progress_first, options.progress_every),
        want_curves_(options.plot),
        ids_(options.plot_ids),
        by_id_(ids_.size()),
        curves_(table, columns.with_limits() ? kRisksWithLimits * model::CurveCache::kDefaultCurves
                                             : model::CurveCache::kDefaultCurves) {}

  /// All on this thread.
  RunResult here();
  /// The main thread reads and writes; up to `workers` threads compute.
  /// On this thread alone when none can start.
  RunResult on_workers(unsigned workers);

 private:
  void take(Chunk& chunk);
  void take_curves(const Chunk& chunk);
  [[nodiscard]] bool stopped() const noexcept { return result_.write_failed || result_.out_of_memory_line != 0; }
  RunResult finish();
  void circulate(model::WorkerPool& pool, std::vector<std::unique_ptr<Chunk>>& chunks,
                 std::atomic<bool>& curves_wanted);
  void read_ahead(Circulation& c, const std::vector<std::unique_ptr<Chunk>>& chunks, model::WorkerPool& pool);

  RecordReader& reader_;
  const Columns& columns_;
  Output& out_;
  const RunOptions& options_;
  const std::size_t rows_per_chunk_;
  RunResult result_;
  Progress progress_;
  bool want_curves_;  // until the first computed patients' curves, or those of the ids, are in
  const std::span<const std::string> ids_;
  std::vector<std::optional<PlotCurve>> by_id_;
  std::size_t ids_found_ = 0;
  // The curves that rows with the same patient share, across all chunks.
  model::CurveCache curves_;
};

// What a finished chunk gives to the run, in input order.
void RowsRun::take(Chunk& chunk) {
  result_.rows += static_cast<long>(chunk.records.size());
  result_.rejected += chunk.rejected;
  for (const long line : chunk.rejected_lines) {
    if (result_.first_rejected_lines.size() < kRejectedLinesShown) result_.first_rejected_lines.push_back(line);
  }
  result_.unordered += chunk.unordered;
  for (const long line : chunk.unordered_lines) {
    if (result_.first_unordered_lines.size() < kRejectedLinesShown) result_.first_unordered_lines.push_back(line);
  }
  take_curves(chunk);
  if (!out_.write(chunk.output)) result_.write_failed = true;
  if (chunk.out_of_memory_line != 0) result_.out_of_memory_line = chunk.out_of_memory_line;
  progress_.update(result_.rows, chunk.end_position);
}

// The chunk's curves for the plot: the first computed patients', or the
// first row's of each id.
void RowsRun::take_curves(const Chunk& chunk) {
  if (ids_.empty()) {
    for (std::size_t i = 0; i < chunk.curves_used && result_.curves.size() < kMaxPlotCurves; ++i) {
      result_.curves.push_back(chunk.curves[i]);
    }
    if (result_.curves.size() >= kMaxPlotCurves) want_curves_ = false;
    return;
  }
  for (std::size_t i = 0; i < chunk.curves_used; ++i) {
    std::optional<PlotCurve>& slot = by_id_[chunk.curve_ids[i]];
    if (slot) continue;  // an earlier row has this id
    slot = chunk.curves[i];
    ++ids_found_;
  }
  if (ids_found_ == ids_.size()) want_curves_ = false;
}

// The end of the run: the curves chosen by id, in the order of the ids.
RunResult RowsRun::finish() {
  result_.read_failed = reader_.failed();
  if (!ids_.empty()) {
    result_.plot_ids_found.assign(ids_.size(), false);
    for (std::size_t k = 0; k < ids_.size(); ++k) {
      if (!by_id_[k]) continue;
      result_.plot_ids_found[k] = true;
      result_.curves.push_back(std::move(*by_id_[k]));
    }
  }
  return result_;
}

RunResult RowsRun::here() {
  RowWriter writer(columns_, curves_, options_.mode);
  Chunk chunk;
  while (!stopped() && fill(chunk, reader_, rows_per_chunk_, kChunkInputBytes)) {
    compute(chunk, writer, want_curves_, ids_);
    take(chunk);
    chunk.clear();
  }
  return finish();
}

RunResult RowsRun::on_workers(unsigned workers) {
  // Written by the main thread between chunks and read by workers as they
  // start one: a chunk computed after the curves are complete needs none.
  std::atomic<bool> curves_wanted = want_curves_;
  // Declared before the pool, so that no chunk goes while a worker may still
  // hold it: on every way out, the pool is closed and joined first.
  std::vector<std::unique_ptr<Chunk>> chunks;
  std::optional<model::WorkerPool> pool;
  {
    // The workers are born with the ending signals held, and keep them so;
    // the rows in flight come before one more thread.
    const EndingSignalsHeld held;
    pool.emplace(
        workers,
        [&]() -> std::unique_ptr<model::WorkerPool::Worker> {
          return std::make_unique<ChunkWorker>(columns_, curves_, options_.mode, chunks, curves_wanted, ids_);
        },
        room_for_a_thread);
  }
  if (pool->size() == 0) return here();
  circulate(*pool, chunks, curves_wanted);
  pool->close();  // chunks still being computed finish before the chunks go
  return finish();
}

// A fixed number of chunks circulates, and their input bytes are bounded,
// so memory does not grow with the rows nor with the width of the rows
// times the threads.
void RowsRun::circulate(model::WorkerPool& pool, std::vector<std::unique_ptr<Chunk>>& chunks,
                        std::atomic<bool>& curves_wanted) {
  Circulation c;
  for (std::size_t i = 0; i < 2 * pool.size() + 2; ++i) {
    chunks.push_back(std::make_unique<Chunk>());
    c.free_chunks.push_back(i);
  }
  while (!stopped()) {
    read_ahead(c, chunks, pool);
    if (c.in_flight.empty()) break;
    const std::size_t slot = c.in_flight.front();
    pool.wait(slot);
    Chunk& next = *chunks[slot];
    c.in_flight.pop_front();
    c.bytes_in_flight -= next.input.size();
    take(next);
    curves_wanted.store(want_curves_, std::memory_order_relaxed);
    next.clear();
    c.free_chunks.push_back(slot);
  }
}

// Reads chunks and gives them to the workers.  Reads ahead only while the
// source has bytes for it: what is in flight is written first when it has
// none (rows typed one by one).
void RowsRun::read_ahead(Circulation& c, const std::vector<std::unique_ptr<Chunk>>& chunks,
                         model::WorkerPool& pool) {
  while (!c.input_done && !c.free_chunks.empty() && c.bytes_in_flight < kInputBytesInFlight &&
         (c.in_flight.empty() || (!c.drain && reader_.ready()))) {
    const std::size_t slot = c.free_chunks.back();
    Chunk& chunk = *chunks[slot];
    if (!fill(chunk, reader_, rows_per_chunk_, std::min(kChunkInputBytes, kInputBytesInFlight - c.bytes_in_flight))) {
      c.input_done = true;
      return;
    }
    if (chunk.out_of_memory_line != 0) c.input_done = true;  // nothing after that row is read
    c.drain = chunk.ends_long;
    c.free_chunks.pop_back();
    c.in_flight.push_back(slot);
    c.bytes_in_flight += chunk.input.size();
    pool.submit(slot);
  }
}

}  // namespace

RunResult run_rows(RecordReader& reader, const Columns& columns, const model::RateTable& table, Output& out,
                   const RunOptions& options) {
  RowsRun run(reader, columns, table, out, options);
  if (options.threads <= 1) return run.here();
  return run.on_workers(options.threads);
}

}  // namespace voralex::batch
