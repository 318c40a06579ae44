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
      case ModelStatus::kBadSelection:
      case ModelStatus::kRoundOff: return end.year;
    }
    return end.year;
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
/// (the key itself is kept with the curve), so that the sets of a large
/// store stay in the processor's cache and a lookup reads one line more
/// beside the curve's: where the set's curves lie.  A set's curves share
/// room for kWays curves of kEntriesAWay entries: each takes the entries it
/// holds and no more (a curve of a patient followed 10 years takes about a
/// tenth of one of 100), so a set keeps fewer curves than kWays only when
/// they are long, the oldest giving way first.  Beside it, the tags of the last
/// kMetOnce keys met once and not kept.  Threads wait for one another only
/// on the same set.  The memory is reserved at once and used as curves
/// come; a store of 4 MiB or more asks Linux for huge pages, which spare a
/// lookup the page-table walks of a store larger than the processor's TLB
/// reaches (its memory is then touched 2 MiB at a time).
class CurveStore {
 public:
  static constexpr std::size_t kWays = 14;     // the tags of a set and its lock fill one cache line
  static constexpr std::size_t kMetOnce = 16;  // the tags of keys met once fill one more
  static constexpr std::size_t kEntriesAWay = 48;  // a set's room, in entries, by its ways

  /// Slots for at least `curves` curves, in sets of kWays and at least 64
  /// sets: fewer than kWays more than asked once `curves` needs more than 64
  /// sets.  Their room holds as many curves of kEntriesAWay entries or
  /// fewer; of more, fewer (about half as many of kLargestAge).
  explicit CurveStore(std::size_t curves);

  [[nodiscard]] std::size_t capacity() const noexcept { return sets_ * kWays; }
  /// The set where `key` has its place: keys of one set compete for its
  /// kWays slots and its kMetOnce notes.
  [[nodiscard]] std::size_t set_of(std::uint64_t key) const noexcept { return place_of(key).set; }

  /// Where a key has its place: its set, and the tag of the key kept there.
  struct Place {
    std::size_t set;
    std::uint32_t tag;
  };
  /// The set and tag of `key`: the same for the same key in this store.
  [[nodiscard]] Place place_of(std::uint64_t key) const noexcept;

  /// What find() met for a key.
  enum class Found {
    kCurve,    // a curve covering the years asked: `read` was called
    kShorter,  // a curve of fewer years (kept_years), which `read` was called with: a longer one takes its place
    kRoom,     // no curve, and room for one that pushes out none, or the key was met once before
    kFirstMet  // no curve, and no room without pushing one out: the key is noted as met, a curve not kept
  };

  /// When the curve kept for `key` (at `at`, its place_of) covers `need`
  /// years, calls `read` with its head and its values (while no thread can
  /// change them) and returns kCurve; a curve kept for fewer years is read
  /// too, and kShorter returned.  Otherwise says whether a curve
  /// computed for the key is worth keeping: a full set takes in only a key
  /// met before (so that rows that never repeat do not push out the curves
  /// of those that do, nor pay for writing curves nobody reads).  `way` is
  /// where prefetch_slot() saw the key's tag, looked at first (any value:
  /// a hint).
  Found find(std::uint64_t key, Place at, std::size_t way, int need,
             FunctionRef<void(const CurveHead&, const float*)> read, int& kept_years);
  Found find(std::uint64_t key, int need, FunctionRef<void(const CurveHead&, const float*)> read,
             int& kept_years) {
    return find(key, place_of(key), kWays, need, read, kept_years);
  }

  /// Start fetching the lines find(key, at, …, need, …) will read:
  /// prefetch_set the set's line; prefetch_slot, once the set's line is at
  /// hand, the slot's first line and the line of the value after `need`
  /// years (or, when the key has no slot in a full set, the line of its
  /// keys met once), and returns the way of the slot, or kWays.  Hints:
  /// they change nothing, and cost only what they fetch.  Called for the
  /// later keys of a batch while an earlier one is found, so that their
  /// fetches overlap.
  void prefetch_set(Place at) const noexcept;
  std::size_t prefetch_slot(Place at, int need) const noexcept;

  /// Keeps `curve` for `key`, in place of a shorter one, in a free slot or
  /// in place of the oldest of its set; when the set's room is short, the
  /// oldest curves after it give way until the curve's entries fit.
  void keep(std::uint64_t key, Place at, const SharedCurve& curve);
  void keep(std::uint64_t key, const SharedCurve& curve) { keep(key, place_of(key), curve); }

 private:
  struct alignas(64) Set {
    std::atomic<std::uint32_t> lock{0};
    std::uint16_t next = 0;       // the way a new key takes: the oldest
    std::uint16_t next_once = 0;  // the entry of met_once a new key takes
    // 0: empty (a tag always has its top bit set).  Written under the lock,
    // read under it and, by prefetch_slot(), without it.
    std::array<std::atomic<std::uint32_t>, kWays> tags{};
  };
  static_assert(sizeof(Set) == 64);
  // The keys of a set met once and not kept, read and written under its lock.
  struct alignas(64) MetOnce {
    std::array<std::uint32_t, kMetOnce> tags{};  // 0: empty
  };
  static_assert(sizeof(MetOnce) == 64);
  // Where the curves of a set lie in its room, in units: a slot's first
  // unit and its count, and a unit from which on the room is free.  The
  // first units are read by prefetch_slot() without the lock; everything
  // else under it.
  struct alignas(64) Places {
    std::array<std::atomic<std::uint16_t>, kWays> begin{};
    std::array<std::uint16_t, kWays> units{};
    std::uint16_t top = 0;  // no kept curve reaches past it
  };
  static_assert(sizeof(Places) == 64);
  // A slot's curve lies in its set's room as the key, the head, then the
  // entries written, in units of 8 bytes; the memory is written only as
  // curves come.
  static constexpr std::size_t kUnit = 8;
  static constexpr std::size_t kHeadUnits = (sizeof(std::uint64_t) + sizeof(CurveHead) + kUnit - 1) / kUnit;
  static constexpr std::size_t kValuesAt = kHeadUnits * kUnit;  // the first entry's byte in a slot
  static constexpr std::size_t kSetUnits = kWays * (kHeadUnits + kEntriesAWay * sizeof(float) / kUnit);
  static_assert(kSetUnits <= 0xFFFF);
  [[nodiscard]] static constexpr std::size_t units_for(int entries) noexcept {
    return kHeadUnits + (static_cast<std::size_t>(entries) * sizeof(float) + kUnit - 1) / kUnit;
  }

  class Locked;
  // The bytes of slot `way` of set `s`.
  [[nodiscard]] std::byte* slot(std::size_t s, std::size_t way) const noexcept;
  [[nodiscard]] std::uint64_t key_in(std::size_t s, std::size_t way) const noexcept;
  // The way of `key` in its set, or kWays.
  [[nodiscard]] std::size_t way_of(const Set& set, Place at, std::uint64_t key) const noexcept;
  // The first unit of a stretch of `units` units of set `s` that no kept
  // curve takes but the slot `except`'s, or kSetUnits when there is none:
  // above the set's top when there is room there, else the lowest (the
  // top then brought down to the end of the last curve kept but `except`).
  [[nodiscard]] std::size_t free_units(std::size_t s, std::size_t except, std::size_t units) noexcept;

  struct FreeRoom {
    std::size_t mapped;  // the bytes mapped for the room, or 0 (value-initialized): from std::aligned_alloc
    void operator()(std::byte* room) const noexcept;
  };

  std::size_t sets_;
  std::unique_ptr<Set[]> set_;
  std::unique_ptr<MetOnce[]> met_once_;
  std::unique_ptr<Places[]> places_;
  std::unique_ptr<std::byte[], FreeRoom> room_;
};

}  // namespace voralex::model::detail
