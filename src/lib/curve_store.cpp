#include "lib/curve_store.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace voralex::model::detail {

static_assert(std::is_trivially_copyable_v<CurveHead>);

std::uint64_t curve_key(int whole_age, float relative_risk, FpFaultSet correction) noexcept {
  constexpr std::uint64_t kFilled = std::uint64_t{1} << 63U;
  return kFilled | (std::uint64_t{correction} << 40U) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(whole_age) & 0xFFU) << 32U) |
         std::bit_cast<std::uint32_t>(relative_risk);
}

// A set's lock, held for a few copies: a thread that finds it taken yields
// until it is free.
class CurveStore::Locked {
 public:
  explicit Locked(Set& set) : set_(set) {
    while (set_.lock.exchange(1, std::memory_order_acquire) != 0) {
      while (set_.lock.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
    }
  }
  ~Locked() { set_.lock.store(0, std::memory_order_release); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Set& set_;
};

namespace {

#if defined(__linux__)
// A store this large asks Linux for huge pages (voralex-batch's run-wide
// one, 12 MiB, holds five of 2 MiB): its lookups then walk few page tables.  A
// smaller one (a call's of a few hundred patients) would pay for zeroing
// whole huge pages it never fills, and keeps to small pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20U;
constexpr std::size_t kHugePagesFrom = 4 * kHugePage;
#endif

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void CurveStore::FreeSlots::operator()(Slot* slots) const noexcept {
#if defined(__linux__)
  if (mapped != 0) {
    ::munmap(slots, mapped);
    return;
  }
#endif
  std::free(slots);  // NOLINT(cppcoreguidelines-no-malloc): from std::aligned_alloc
}

namespace {

// The sets of a store of at least `curves` curves, at least 64; a size whose
// slots no address space holds (or whose sets a 32-bit half of a key's hash
// cannot choose among) is refused.
std::size_t sets_for(std::size_t curves, std::size_t slot_bytes) {
  constexpr std::size_t kFewestSets = 64;
  constexpr std::uint64_t kMostChosen = std::uint64_t{1} << 32U;
  const std::size_t needed = std::max(curves / CurveStore::kWays + (curves % CurveStore::kWays != 0 ? 1 : 0),
                                      kFewestSets);
  const std::uint64_t most = std::min<std::uint64_t>(
      std::numeric_limits<std::size_t>::max() / (CurveStore::kWays * slot_bytes), kMostChosen);
  if (needed > most) throw std::length_error("a curve cache of " + std::to_string(curves) + " curves is too large");
  return needed;
}

}  // namespace

CurveStore::CurveStore(std::size_t curves)
    : sets_(sets_for(curves, sizeof(Slot))),
      set_(std::make_unique<Set[]>(sets_)),
      met_once_(std::make_unique<MetOnce[]>(sets_)) {
  // Slot is trivially constructible: the allocation makes the array, and a
  // slot is written before it is read.
  const std::size_t wanted = sets_ * kWays * sizeof(Slot);
#if defined(__linux__)
  if (wanted >= kHugePagesFrom) {
    // A mapping of its own, which the kernel backs by huge pages wherever
    // one fits inside it (all of it but its ends).  Not aligned to a huge
    // page by mapping more: under a limit of address space, that would cost
    // a run 2 MiB more than it uses.
    void* mapped = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Advice: refused (huge pages turned off), the memory is in small pages.
    ::madvise(mapped, wanted, MADV_HUGEPAGE);
    slots_ = std::unique_ptr<Slot[], FreeSlots>(static_cast<Slot*>(mapped), FreeSlots{wanted});
    return;
  }
#endif
  void* memory = std::aligned_alloc(64, round_up(wanted, 64));  // NOLINT(cppcoreguidelines-no-malloc)
  if (memory == nullptr) throw std::bad_alloc();
  slots_.reset(static_cast<Slot*>(memory));
}

// The key times the golden ratio: its top half, scaled to the number of
// sets, chooses the set (neighbouring ages and risks spread over all of
// them), its low half makes the tag.
CurveStore::Place CurveStore::place_of(std::uint64_t key) const noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint32_t kFilled = 0x80000000U;
  const std::uint64_t h = key * kMultiplier;
  return {static_cast<std::size_t>(((h >> 32U) * sets_) >> 32U), static_cast<std::uint32_t>(h) | kFilled};
}

std::size_t CurveStore::way_of(const Set& set, Place at, std::uint64_t key) const noexcept {
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set.tags[w].load(std::memory_order_relaxed) == at.tag && slots_[at.set * kWays + w].key == key) return w;
  }
  return kWays;
}

void CurveStore::prefetch_set(Place at) const noexcept { __builtin_prefetch(&set_[at.set]); }

std::size_t CurveStore::prefetch_slot(Place at, int need) const noexcept {
  const Set& set = set_[at.set];
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set.tags[w].load(std::memory_order_relaxed) != at.tag) continue;
    const Slot& slot = slots_[at.set * kWays + w];
    __builtin_prefetch(&slot);
    __builtin_prefetch(&slot.curve[static_cast<std::size_t>(std::clamp(need - 1, 0, kLargestAge - 1))]);
    return w;
  }
  if (set.tags[kWays - 1].load(std::memory_order_relaxed) != 0) __builtin_prefetch(&met_once_[at.set]);
  return kWays;
}

CurveStore::Found CurveStore::find(std::uint64_t key, Place at, std::size_t way, int need,
                                   FunctionRef<void(const CurveHead&, const float*)> read,
                                   int& kept_years) {
  kept_years = 0;
  Set& set = set_[at.set];
  const Locked lock(set);
  const bool seen = way < kWays && set.tags[way].load(std::memory_order_relaxed) == at.tag &&
                    slots_[at.set * kWays + way].key == key;
  const std::size_t w = seen ? way : way_of(set, at, key);
  if (w == kWays) {
    // The ways fill in order and are never emptied: the last is the last free.
    if (set.tags[kWays - 1].load(std::memory_order_relaxed) == 0) return Found::kRoom;
    // A full set: a key met a second time is kept, one met first is noted.
    // (A tag met once that is another key's lets that key in one sighting
    // early: the choice of what to keep, never a value, depends on tags.)
    auto& once = met_once_[at.set].tags;
    if (const auto met = std::find(once.begin(), once.end(), at.tag); met != once.end()) {
      *met = 0;
      return Found::kRoom;
    }
    once[set.next_once] = at.tag;
    set.next_once = static_cast<std::uint16_t>((set.next_once + 1U) % kMetOnce);
    return Found::kFirstMet;
  }
  const Slot& slot = slots_[at.set * kWays + w];
  CurveHead head;
  std::memcpy(&head, slot.head.data(), sizeof(CurveHead));
  read(head, slot.curve.data());
  if (!head.covers(need)) {
    kept_years = head.years;
    return Found::kShorter;
  }
  return Found::kCurve;
}

void CurveStore::keep(std::uint64_t key, Place at, const SharedCurve& curve) {
  Set& set = set_[at.set];
  const Locked lock(set);
  std::size_t w = way_of(set, at, key);
  if (w != kWays) {
    // Another thread may have kept a longer one meanwhile.
    CurveHead kept;
    std::memcpy(&kept, slots_[at.set * kWays + w].head.data(), sizeof(CurveHead));
    if (kept.covers(curve.head.years)) return;
  } else {
    w = set.next;
    set.next = static_cast<std::uint16_t>((w + 1) % kWays);
  }
  set.tags[w].store(at.tag, std::memory_order_relaxed);
  Slot& slot = slots_[at.set * kWays + w];
  slot.key = key;
  std::memcpy(slot.head.data(), &curve.head, sizeof(CurveHead));
  std::copy_n(curve.curve.begin(), static_cast<std::size_t>(curve.head.written()), slot.curve.begin());
}

}  // namespace voralex::model::detail
