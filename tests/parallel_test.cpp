// The library's worker threads: every chunk computed once, on a worker of its
// own thread, handed back in the caller's order; failures and stops seen by
// the caller, and threads that cannot start done without.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "voralex/model.h"

namespace voralex {
namespace {

using model::WorkerPool;

// A worker that notes every chunk it computes, in storage of its own.
class Noting final : public WorkerPool::Worker {
 public:
  Noting(std::vector<int>& out, std::atomic<int>& workers) : out_(out) { ++workers; }
  void compute(std::size_t chunk) override {
    ++computed_;
    out_[chunk] = static_cast<int>(chunk) * 3 + 1;
    if (chunk == kThrowing) throw std::runtime_error("chunk 7");
  }
  static constexpr std::size_t kThrowing = 7;

 private:
  std::vector<int>& out_;
  int computed_ = 0;  // a data race here, were a worker shared between threads
};

// Slots reused in a ring, as voralex-batch reuses its chunks: each is waited
// for in the order handed out, then handed out again.
TEST(WorkerPoolThreads, ChunksComeBackInTheCallersOrder) {
  for (const unsigned threads : {1U, 3U, 8U}) {
    std::vector<int> slots(6, 0);
    std::atomic<int> workers = 0;
    WorkerPool pool(threads, [&] { return std::make_unique<Noting>(slots, workers); });
    ASSERT_EQ(pool.size(), threads);
    EXPECT_EQ(workers.load(), static_cast<int>(threads));
    for (int round = 0; round < 50; ++round) {
      for (std::size_t s = 0; s < slots.size(); ++s) pool.submit(s);
      for (std::size_t s = 0; s < slots.size(); ++s) {
        pool.wait(s);
        EXPECT_EQ(slots[s], static_cast<int>(s) * 3 + 1) << threads << " threads, slot " << s;
        slots[s] = 0;
      }
    }
  }
}

TEST(WorkerPoolThreads, WaitThrowsWhatTheChunkThrew) {
  std::vector<int> out(10, 0);
  std::atomic<int> workers = 0;
  WorkerPool pool(2, [&] { return std::make_unique<Noting>(out, workers); });
  for (std::size_t c = 0; c < out.size(); ++c) pool.submit(c);
  for (std::size_t c = 0; c < out.size(); ++c) {
    if (c == Noting::kThrowing) {
      EXPECT_THROW(pool.wait(c), std::runtime_error);
    } else {
      EXPECT_NO_THROW(pool.wait(c));
    }
  }
  pool.submit(Noting::kThrowing - 1);  // the pool goes on after a failure
  EXPECT_NO_THROW(pool.wait(Noting::kThrowing - 1));
}

// No room, or a worker that cannot be made: the threads that started do the
// work, and none is as good as any: the caller computes on its own thread.
TEST(WorkerPoolThreads, StartsOnlyTheThreadsThatCanBeMade) {
  std::vector<int> out(4, 0);
  std::atomic<int> workers = 0;
  std::atomic<int> asked = 0;
  const auto make = [&]() -> std::unique_ptr<WorkerPool::Worker> {
    if (asked++ == 2) throw std::bad_alloc();
    return std::make_unique<Noting>(out, workers);
  };
  EXPECT_EQ(WorkerPool(6, make).size(), 2U);
  int room = 1;
  EXPECT_EQ(WorkerPool(6, make, [&] { return room-- > 0; }).size(), 1U);

  WorkerPool none(0, make);
  EXPECT_EQ(none.size(), 0U);
  Noting here(out, workers);
  EXPECT_FALSE(none.compute_one_here(here));
  none.submit(2);
  EXPECT_TRUE(none.compute_one_here(here));
  none.wait(2);
  EXPECT_EQ(out[2], 7);
}

TEST(ForEachChunkThreads, EveryChunkOnceOnAnyNumberOfThreads) {
  for (const unsigned threads : {0U, 1U, 2U, 15U}) {
    for (const std::size_t chunks : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      std::vector<std::atomic<int>> seen(chunks);
      EXPECT_TRUE(model::for_each_chunk(chunks, threads, [&](std::size_t c) { ++seen[c]; }));
      for (std::size_t c = 0; c < chunks; ++c) ASSERT_EQ(seen[c].load(), 1) << threads << " threads, chunk " << c;
    }
  }
}

// The stop is asked on the caller's thread; once it says true, the chunks
// not yet begun are dropped.  Each worker holds its first chunk until the
// stop has been asked (or a generous while, so that a fault fails the test
// rather than hanging it), so that only those chunks begin before it.
TEST(ForEachChunkThreads, StopsWhenTheCallerSays) {
  constexpr std::size_t kChunks = 1000;
  constexpr unsigned kThreads = 4;
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable asked;
  bool stop_asked = false;
  bool asked_elsewhere = false;
  std::size_t begun_before_stop = 0;
  std::atomic<std::size_t> computed = 0;
  const auto work = [&](std::size_t) {
    std::unique_lock lock(mutex);
    if (!stop_asked) ++begun_before_stop;
    asked.wait_for(lock, std::chrono::seconds(60), [&] { return stop_asked; });
    ++computed;
  };
  const auto stop = [&] {
    std::lock_guard lock(mutex);
    asked_elsewhere = asked_elsewhere || std::this_thread::get_id() != caller;
    stop_asked = true;
    asked.notify_all();
    return true;
  };
  EXPECT_FALSE(model::for_each_chunk(kChunks, kThreads, work, stop, std::chrono::milliseconds(0)));
  EXPECT_FALSE(asked_elsewhere);
  EXPECT_LT(begun_before_stop, kThreads);  // one on each worker at most, none on the caller's thread
  const std::size_t after_return = computed.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(computed.load(), after_return);  // every thread is joined

  // A stop that never comes asks on: every chunk is done.
  std::atomic<int> polls = 0;
  computed = 0;
  EXPECT_TRUE(model::for_each_chunk(
      kChunks, kThreads, [&](std::size_t) { ++computed; }, [&] { return ++polls < 0; }, std::chrono::milliseconds(0)));
  EXPECT_EQ(computed.load(), kChunks);
  EXPECT_GT(polls.load(), 0);
}

TEST(ForEachChunkThreads, AChunkThatThrowsStopsTheCall) {
  std::atomic<std::size_t> computed = 0;
  const auto work = [&](std::size_t c) {
    if (c == 3) throw std::length_error("chunk 3");
    ++computed;
  };
  EXPECT_THROW(model::for_each_chunk(100000, 1, work), std::length_error);
  EXPECT_EQ(computed.load(), 3U);  // alone, the caller computes in order and stops at the throw
  EXPECT_THROW(model::for_each_chunk(100000, 4, work), std::length_error);
}

}  // namespace
}  // namespace voralex
