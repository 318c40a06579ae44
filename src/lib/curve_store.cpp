#include "lib/curve_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>
#include <type_traits>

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

CurveStore::CurveStore(std::size_t curves)
    : sets_(std::bit_ceil(std::max<std::size_t>((curves + kWays - 1) / kWays, 64))),
      set_bits_(static_cast<unsigned>(std::countr_zero(sets_))),
      set_(std::make_unique<Set[]>(sets_)),
      slots_(std::make_unique_for_overwrite<Slot[]>(sets_ * kWays)) {}

// The key times the golden ratio: its top bits choose the set (neighbouring
// ages and risks spread over all of them), its low bits make the tag.
CurveStore::Place CurveStore::place_of(std::uint64_t key) const noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint32_t kFilled = 0x80000000U;
  const std::uint64_t h = key * kMultiplier;
  return {static_cast<std::size_t>(h >> (64U - set_bits_)), static_cast<std::uint32_t>(h) | kFilled};
}

std::size_t CurveStore::way_of(const Set& set, Place at, std::uint64_t key) const noexcept {
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set.tags[w] == at.tag && slots_[at.set * kWays + w].key == key) return w;
  }
  return kWays;
}

bool CurveStore::find(std::uint64_t key, int need, FunctionRef<void(const CurveHead&, const float*)> read,
                      int& kept_years) {
  kept_years = 0;
  const Place at = place_of(key);
  Set& set = set_[at.set];
  const Locked lock(set);
  const std::size_t w = way_of(set, at, key);
  if (w == kWays) return false;
  const Slot& slot = slots_[at.set * kWays + w];
  CurveHead head;
  std::memcpy(&head, slot.head.data(), sizeof(CurveHead));
  if (!head.covers(need)) {
    kept_years = head.years;
    return false;
  }
  read(head, slot.curve.data());
  return true;
}

void CurveStore::keep(std::uint64_t key, const SharedCurve& curve) {
  const Place at = place_of(key);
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
    set.next = static_cast<std::uint32_t>((w + 1) % kWays);
  }
  set.tags[w] = at.tag;
  Slot& slot = slots_[at.set * kWays + w];
  slot.key = key;
  std::memcpy(slot.head.data(), &curve.head, sizeof(CurveHead));
  std::copy_n(curve.curve.begin(), static_cast<std::size_t>(curve.head.written()), slot.curve.begin());
}

}  // namespace voralex::model::detail
