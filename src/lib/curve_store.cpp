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

// The top bits of the key times the golden ratio: neighbouring ages and risks
// spread over all the sets.
std::size_t CurveStore::set_of(std::uint64_t key) const noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>((key * kMultiplier) >> (64U - set_bits_));
}

bool CurveStore::find(std::uint64_t key, int need, FunctionRef<void(const CurveHead&, const float*)> read,
                      int& kept_years) {
  kept_years = 0;
  const std::size_t s = set_of(key);
  Set& set = set_[s];
  const Locked lock(set);
  for (std::size_t w = 0; w < kWays; ++w) {
    if (set.keys[w] != key) continue;
    const Slot& slot = slots_[s * kWays + w];
    CurveHead head;
    std::memcpy(&head, slot.head.data(), sizeof(CurveHead));
    if (!head.covers(need)) {
      kept_years = head.years;
      return false;
    }
    read(head, slot.curve.data());
    return true;
  }
  return false;
}

void CurveStore::keep(std::uint64_t key, const SharedCurve& curve) {
  const std::size_t s = set_of(key);
  Set& set = set_[s];
  const Locked lock(set);
  std::size_t way = set.next;
  const auto same = std::find(set.keys.begin(), set.keys.end(), key);
  if (same != set.keys.end()) {
    way = static_cast<std::size_t>(same - set.keys.begin());
    // Another thread may have kept a longer one meanwhile.
    CurveHead kept;
    std::memcpy(&kept, slots_[s * kWays + way].head.data(), sizeof(CurveHead));
    if (kept.covers(curve.head.years)) return;
  } else {
    set.next = static_cast<std::uint32_t>((way + 1) % kWays);
  }
  set.keys[way] = key;
  Slot& slot = slots_[s * kWays + way];
  std::memcpy(slot.head.data(), &curve.head, sizeof(CurveHead));
  std::copy_n(curve.curve.begin(), static_cast<std::size_t>(curve.head.written()), slot.curve.begin());
}

}  // namespace voralex::model::detail
