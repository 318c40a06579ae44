// The yearly curves that patients with the same tables share, kept in a
// bounded store that any number of threads use at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/function_ref.h"
#include "model/risk_model.h"
#include "model/routines.h"

namespace voralex::model::detail {

/// What a shared curve is besides its values.
struct CurveHead {
  int years = 0;  // the NY the curve was computed for
  CurveEnd end;
  CurveFaults faults;

  /// The entries of the curve that hold values.
  [[nodiscard]] int written() const noexcept {
    switch (end.status) {
      case ModelStatus::kDone: return years;
      case ModelStatus::kFault: return end.year + 1;
      default: return end.year;
    }
  }
  /// Whether every patient of at most `ny` years can be given its share.
  [[nodiscard]] bool covers(int ny) const noexcept {
    return end.status != ModelStatus::kDone || years >= ny;
  }
};

/// One curve: yearly_curve's results for the tables of one key.
struct SharedCurve {
  CurveHead head;
  std::array<float, kLargestAge> curve;  // the first head.written() entries hold values
};

/// The key of a patient's tables: the whole age, the bits of the corrected
/// relative risk and the faults the correction raised.
[[nodiscard]] std::uint64_t curve_key(int whole_age, float relative_risk, FpFaultSet correction) noexcept;

/// A bounded store of curves, set-associative: a key has its place among the
/// kWays slots of one set, where a new curve takes the place of the oldest.
/// A set is one cache line: its lock and a 32-bit tag of each slot's key
/// (the key itself is in the slot), so that the sets of a large store stay
/// in the processor's cache and a lookup reads one line more: the slot's.
/// Threads wait for one another only on the same set.  The values' memory is
/// reserved at once and used as slots fill.
class CurveStore {
 public:
  static constexpr std::size_t kWays = 14;  // the tags of a set and its lock fill one cache line

  /// Room for at least `curves` curves (sets of kWays, their number rounded
  /// up to a power of two, at least 64).
  explicit CurveStore(std::size_t curves);

  [[nodiscard]] std::size_t capacity() const noexcept { return sets_ * kWays; }

  /// When the curve kept for `key` covers `need` years, calls `read` with
  /// its head and its values (while no thread can change them) and returns
  /// true.  Otherwise returns false, with `kept_years` the years of a
  /// shorter curve kept for the key (0 when none).
  bool find(std::uint64_t key, int need, FunctionRef<void(const CurveHead&, const float*)> read,
            int& kept_years);

  /// Keeps `curve` for `key`, in place of a shorter one or of the oldest
  /// of its set.
  void keep(std::uint64_t key, const SharedCurve& curve);

 private:
  struct alignas(64) Set {
    std::atomic<std::uint32_t> lock{0};
    std::uint32_t next = 0;  // the way a new key takes: the oldest
    std::array<std::uint32_t, kWays> tags{};  // 0: empty (a tag always has its top bit set)
  };
  static_assert(sizeof(Set) == 64);
  // A slot, trivially constructible: the memory is reserved for all slots
  // and written only as they fill.  The head comes first, in the cache line
  // of the first years.
  struct Slot {
    std::uint64_t key;
    alignas(CurveHead) std::array<std::byte, sizeof(CurveHead)> head;
    std::array<float, kLargestAge> curve;
  };

  class Locked;
  struct Place {
    std::size_t set;
    std::uint32_t tag;
  };
  [[nodiscard]] Place place_of(std::uint64_t key) const noexcept;
  // The way of `key` in its set, or kWays.
  [[nodiscard]] std::size_t way_of(const Set& set, Place at, std::uint64_t key) const noexcept;

  std::size_t sets_;
  unsigned set_bits_;
  std::unique_ptr<Set[]> set_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace voralex::model::detail
