// The worker threads of every front end: a pool that computes the chunks
// handed to it, and the parallel call over chunks built on it.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "voralex/model.h"

namespace voralex::model {

unsigned available_cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return std::min(static_cast<unsigned>(n), kMostThreads);
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(std::min<long>(n, kMostThreads)) : 1U;
}

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable chunk_done;
  std::condition_variable thread_started;
  std::deque<std::size_t> queue;
  std::vector<std::uint8_t> done;       // by chunk, while it is handed out
  std::vector<std::exception_ptr> thrown;  // by chunk: what its computation threw
  std::size_t started = 0;              // threads that tried to make their worker
  bool worker_failed = false;           // the last of them could not
  bool closing = false;

  // Takes the next chunk handed out, or none once closing.
  bool next(std::unique_lock<std::mutex>& lock, std::size_t& chunk, bool wait) {
    if (wait) work_ready.wait(lock, [&] { return closing || !queue.empty(); });
    if (queue.empty()) return false;
    chunk = queue.front();
    queue.pop_front();
    return true;
  }

  void compute(Worker& worker, std::size_t chunk) {
    std::exception_ptr error;
    try {
      worker.compute(chunk);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      done[chunk] = 1;
      thrown[chunk] = std::move(error);
    }
    chunk_done.notify_one();  // only the pool's owner waits
  }

  void run(const MakeWorker& make) {
    std::unique_ptr<Worker> worker;
    try {
      worker = make();
    } catch (...) {
      // Told below: the thread ends, as one that could not start.
    }
    {
      std::lock_guard lock(mutex);
      ++started;
      worker_failed = worker == nullptr;
    }
    thread_started.notify_one();
    if (!worker) return;
    for (;;) {
      std::size_t chunk = 0;
      {
        std::unique_lock lock(mutex);
        if (!next(lock, chunk, true)) return;
      }
      compute(*worker, chunk);
    }
  }
};

struct WorkerPool::Threads {
  std::vector<std::jthread> running;
};

WorkerPool::WorkerPool(unsigned threads, MakeWorker make, const std::function<bool()>& room_for_another)
    : state_(std::make_shared<State>()), threads_(std::make_unique<Threads>()) {
  std::vector<std::jthread>& started = threads_->running;
  started.reserve(std::min(threads, kMostThreads));
  for (unsigned w = 0; w < threads && w < kMostThreads; ++w) {
    if (room_for_another && !room_for_another()) break;
    try {
      started.emplace_back([state = state_, &make] { state->run(make); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those that started do the work
    } catch (const std::bad_alloc&) {
      break;  // the same, found while making the thread's state
    }
    // Its worker is made (and its memory taken) before the next thread is
    // asked for; `make` is not used after the constructor.
    bool failed = false;
    {
      std::unique_lock lock(state_->mutex);
      state_->thread_started.wait(lock, [&] { return state_->started == started.size(); });
      failed = state_->worker_failed;
    }
    if (failed) {
      started.back().join();
      started.pop_back();
      break;
    }
  }
}

WorkerPool::~WorkerPool() { close(); }

std::size_t WorkerPool::size() const noexcept { return threads_->running.size(); }

void WorkerPool::submit(std::size_t chunk) {
  {
    std::lock_guard lock(state_->mutex);
    if (chunk >= state_->done.size()) {
      state_->done.resize(chunk + 1);
      state_->thrown.resize(chunk + 1);
    }
    state_->done[chunk] = 0;
    state_->thrown[chunk] = nullptr;
    state_->queue.push_back(chunk);
  }
  state_->work_ready.notify_one();
}

void WorkerPool::wait(std::size_t chunk) {
  std::exception_ptr error;
  {
    std::unique_lock lock(state_->mutex);
    state_->chunk_done.wait(lock, [&] { return state_->done[chunk] != 0; });
    error = std::exchange(state_->thrown[chunk], nullptr);
  }
  if (error) std::rethrow_exception(error);
}

bool WorkerPool::compute_one_here(Worker& worker) {
  std::size_t chunk = 0;
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->next(lock, chunk, false)) return false;
  }
  state_->compute(worker, chunk);
  return true;
}

void WorkerPool::close() noexcept {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->queue.clear();
  }
  state_->work_ready.notify_all();
  for (std::jthread& t : threads_->running) {
    if (t.joinable()) t.join();
  }
  threads_->running.clear();
}

namespace {

// A chunk of a parallel call: skipped once the call stops; the first
// exception kept, and the call stopped.
class ChunkWorker final : public WorkerPool::Worker {
 public:
  struct Shared {
    explicit Shared(const std::function<void(std::size_t)>& w) noexcept : work(w) {}
    const std::function<void(std::size_t)>& work;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::exception_ptr first_error;
  };
  explicit ChunkWorker(Shared& shared) noexcept : shared_(shared) {}
  void compute(std::size_t chunk) override {
    if (shared_.stopped.load(std::memory_order_relaxed)) return;
    try {
      shared_.work(chunk);
    } catch (...) {
      std::lock_guard lock(shared_.mutex);
      if (!shared_.first_error) shared_.first_error = std::current_exception();
      shared_.stopped.store(true, std::memory_order_relaxed);
    }
  }

 private:
  Shared& shared_;
};

}  // namespace

bool for_each_chunk(std::size_t chunks, unsigned threads, const std::function<void(std::size_t)>& work,
                    const std::function<bool()>& stop, std::chrono::milliseconds poll_every) {
  ChunkWorker::Shared shared(work);
  const std::size_t used = std::min<std::size_t>(std::max(threads, 1U), chunks);
  bool stopped_by_caller = false;
  {
    WorkerPool pool(used > 1 ? static_cast<unsigned>(used - 1) : 0U,
                    [&shared] { return std::make_unique<ChunkWorker>(shared); });
    for (std::size_t c = 0; c < chunks; ++c) pool.submit(c);
    ChunkWorker here(shared);
    auto last_poll = std::chrono::steady_clock::now();
    while (!shared.stopped.load(std::memory_order_relaxed)) {
      if (stop) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_poll >= poll_every) {
          last_poll = now;
          if (stop()) {
            stopped_by_caller = true;
            shared.stopped.store(true, std::memory_order_relaxed);
            break;
          }
        }
      }
      if (!pool.compute_one_here(here)) break;
    }
  }  // the threads are joined here
  if (stopped_by_caller) return false;
  if (shared.first_error) std::rethrow_exception(shared.first_error);
  return true;
}

}  // namespace voralex::model
