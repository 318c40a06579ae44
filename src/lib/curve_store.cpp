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
// one, 6.5 MiB, holds two of 2 MiB): its lookups then walk few page tables.
// A smaller one (a call's of a few hundred patients) would pay for zeroing
// whole huge pages it never fills, and keeps to small pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20U;
constexpr std::size_t kHugePagesFrom = 2 * kHugePage;
#endif

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void CurveStore::FreeRoom::operator()(std::byte* room) const noexcept {
#if defined(__linux__)
  if (mapped != 0) {
    ::munmap(room, mapped);
    return;
  }
#endif
  std::free(room);  // NOLINT(cppcoreguidelines-no-malloc): from std::aligned_alloc
}

namespace {

// The sets of a store of at least `curves` curves, at least 64; a size whose
// room no address space holds (or whose sets a 32-bit half of a key's hash
// cannot choose among) is refused.
std::size_t sets_for(std::size_t curves, std::size_t set_bytes) {
  constexpr std::size_t kFewestSets = 64;
  constexpr std::uint64_t kMostChosen = std::uint64_t{1} << 32U;
  const std::size_t needed = std::max(curves / CurveStore::kWays + (curves % CurveStore::kWays != 0 ? 1 : 0),
                                      kFewestSets);
  const std::uint64_t most =
      std::min<std::uint64_t>(std::numeric_limits<std::size_t>::max() / set_bytes, kMostChosen);
  if (needed > most) throw std::length_error("a curve cache of " + std::to_string(curves) + " curves is too large");
  return needed;
}

}  // namespace

CurveStore::CurveStore(std::size_t curves)
    : sets_(sets_for(curves, kSetUnits * kUnit)),
      set_(std::make_unique<Set[]>(sets_)),
      met_once_(std::make_unique<MetOnce[]>(sets_)),
      places_(std::make_unique<Places[]>(sets_)) {
  // A slot's bytes are written before they are read.
  const std::size_t wanted = sets_ * kSetUnits * kUnit;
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
    room_ = std::unique_ptr<std::byte[], FreeRoom>(static_cast<std::byte*>(mapped), FreeRoom{wanted});
    return;
  }
#endif
  void* memory = std::aligned_alloc(64, round_up(wanted, 64));  // NOLINT(cppcoreguidelines-no-malloc)
  if (memory == nullptr) throw std::bad_alloc();
  room_.reset(static_cast<std::byte*>(memory));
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

std::byte* CurveStore::slot(std::size_t s, std::size_t way) const noexcept {
  return &room_[(s * kSetUnits + places_[s].begin[way].load(std::memory_order_relaxed)) * kUnit];
}

std::uint64_t CurveStore::key_in(std::size_t s, std::size_t way) const noexcept {
  std::uint64_t key = 0;
  std::memcpy(&key, slot(s, way), sizeof key);
  return key;
}

std::size_t CurveStore::way_of(const Set& set, Place at, std::uint64_t key) const noexcept {
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set.tags[w].load(std::memory_order_relaxed) == at.tag && key_in(at.set, w) == key) return w;
  }
  return kWays;
}

std::size_t CurveStore::free_units(std::size_t s, std::size_t except, std::size_t units) noexcept {
  Places& places = places_[s];
  if (places.top + units <= kSetUnits) return places.top;
  const Set& set = set_[s];
  std::array<std::pair<std::size_t, std::size_t>, kWays> taken{};  // first unit, one past the last
  std::size_t n = 0;
  for (std::size_t w = 0; w < kWays; ++w) {
    if (w == except || set.tags[w].load(std::memory_order_relaxed) == 0) continue;
    const std::size_t begin = places.begin[w].load(std::memory_order_relaxed);
    taken[n++] = {begin, begin + places.units[w]};
  }
  std::sort(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(n));
  std::size_t at = 0;
  std::size_t found = kSetUnits;
  for (std::size_t k = 0; k < n; ++k) {
    if (found == kSetUnits && taken[k].first >= at + units) found = at;
    at = std::max(at, taken[k].second);
  }
  places.top = static_cast<std::uint16_t>(at);  // the end of the last kept
  if (found == kSetUnits && at + units <= kSetUnits) found = at;
  return found;
}

void CurveStore::prefetch_set(Place at) const noexcept {
  __builtin_prefetch(&set_[at.set]);
  __builtin_prefetch(&places_[at.set]);
}

std::size_t CurveStore::prefetch_slot(Place at, int need) const noexcept {
  const Set& set = set_[at.set];
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set.tags[w].load(std::memory_order_relaxed) != at.tag) continue;
    const std::byte* bytes = slot(at.set, w);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + kValuesAt + sizeof(float) * static_cast<std::size_t>(std::clamp(need - 1, 0, kLargestAge - 1)));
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
  const bool seen = way < kWays && set.tags[way].load(std::memory_order_relaxed) == at.tag && key_in(at.set, way) == key;
  const std::size_t w = seen ? way : way_of(set, at, key);
  if (w == kWays) {
    // Room while the ways are taken in order for the first time, or later
    // where the oldest has given way already and a curve of `need` entries
    // would fit without pushing out another.
    if (set.tags[set.next].load(std::memory_order_relaxed) == 0 &&
        free_units(at.set, kWays, units_for(need)) != kSetUnits) {
      return Found::kRoom;
    }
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
  const std::byte* bytes = slot(at.set, w);
  CurveHead head;
  std::memcpy(&head, bytes + sizeof(std::uint64_t), sizeof(CurveHead));
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the entries keep() wrote there
  read(head, std::launder(reinterpret_cast<const float*>(bytes + kValuesAt)));
  if (!head.covers(need)) {
    kept_years = head.years;
    return Found::kShorter;
  }
  return Found::kCurve;
}

void CurveStore::keep(std::uint64_t key, Place at, const SharedCurve& curve) {
  Set& set = set_[at.set];
  Places& places = places_[at.set];
  const Locked lock(set);
  const int entries = curve.head.written();
  const std::size_t units = units_for(entries);
  std::size_t w = way_of(set, at, key);
  bool kept_there = true;  // the slot's units are its own: no curve has taken them since
  if (w != kWays) {
    // Another thread may have kept a longer one meanwhile.
    CurveHead kept;
    std::memcpy(&kept, slot(at.set, w) + sizeof(std::uint64_t), sizeof(CurveHead));
    if (kept.covers(curve.head.years)) return;
  } else {
    w = set.next;
    set.next = static_cast<std::uint16_t>((w + 1) % kWays);
    kept_there = set.tags[w].load(std::memory_order_relaxed) != 0;
  }
  set.tags[w].store(0, std::memory_order_relaxed);
  if (!kept_there || places.units[w] < units) {
    // Room elsewhere in the set, the oldest curves giving way until there
    // is: with every other slot empty, the set's room holds any curve.
    std::size_t begin = free_units(at.set, w, units);
    for (std::size_t k = set.next; begin == kSetUnits; k = (k + 1) % kWays) {
      if (k == w) continue;
      set.tags[k].store(0, std::memory_order_relaxed);
      begin = free_units(at.set, w, units);
    }
    places.begin[w].store(static_cast<std::uint16_t>(begin), std::memory_order_relaxed);
    places.units[w] = static_cast<std::uint16_t>(units);
    places.top = static_cast<std::uint16_t>(std::max<std::size_t>(places.top, begin + units));
  }
  std::byte* bytes = slot(at.set, w);
  std::memcpy(bytes, &key, sizeof key);
  std::memcpy(bytes + sizeof key, &curve.head, sizeof(CurveHead));
  std::memcpy(bytes + kValuesAt, curve.curve.data(), static_cast<std::size_t>(entries) * sizeof(float));
  set.tags[w].store(at.tag, std::memory_order_relaxed);
}

}  // namespace voralex::model::detail
