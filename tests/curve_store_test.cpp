// The store of shared curves: what a full store takes in and what it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "lib/curve_store.h"

namespace voralex::model::detail {
namespace {

using Found = CurveStore::Found;

std::uint64_t key_of(int i) { return curve_key(20 + i % 80, static_cast<float>(i), 0); }

SharedCurve curve_of(int years, float value) {
  SharedCurve c{};
  c.head.years = years;
  c.head.end = {years, ModelStatus::kDone};
  c.curve.fill(value);
  return c;
}

// A curve whose every entry tells its key and year apart.
SharedCurve numbered_curve(int years, int id) {
  SharedCurve c = curve_of(years, 0.0F);
  for (int y = 0; y < kLargestAge; ++y) c.curve[static_cast<std::size_t>(y)] = static_cast<float>(id * 1000 + y);
  return c;
}

// The keys of the store's first set, `count` of them.
std::vector<std::uint64_t> keys_of_one_set(const CurveStore& store, std::size_t count) {
  std::vector<std::uint64_t> same_set;
  for (int i = 0; same_set.size() < count; ++i) {
    if (store.set_of(key_of(i)) == store.set_of(key_of(0))) same_set.push_back(key_of(i));
  }
  return same_set;
}

// What find() says of a key, with the value after `need` years when found.
Found look(CurveStore& store, std::uint64_t key, int need, float& value, int& kept_years) {
  value = -1.0F;
  return store.find(
      key, need,
      [&](const CurveHead& head, const float* values) {
        if (head.covers(need)) value = values[need - 1];
      },
      kept_years);
}

// Rows that never repeat fill the store once and then leave it alone: a key
// met once in a full set is noted, not kept; met again, it is kept in place
// of the oldest curve of its set.
TEST(CurveStore, AFullStoreTakesInOnlyKeysMetTwice) {
  CurveStore store(1);  // the smallest: 64 sets of 14
  std::vector<int> kept;
  std::vector<int> met_once;
  float value = 0.0F;
  int kept_years = 0;
  for (int i = 0; i < 4000; ++i) {
    const Found found = look(store, key_of(i), 10, value, kept_years);
    ASSERT_NE(found, Found::kCurve) << i;
    if (found == Found::kRoom) {
      store.keep(key_of(i), curve_of(10, static_cast<float>(i)));
      kept.push_back(i);
    } else {
      met_once.push_back(i);
    }
  }
  EXPECT_EQ(kept.size(), store.capacity());
  for (const int i : kept) {
    ASSERT_EQ(look(store, key_of(i), 10, value, kept_years), Found::kCurve) << i;
    EXPECT_EQ(value, static_cast<float>(i));
  }

  // The last key met once comes again: there is room for it now.
  const int again = met_once.back();
  ASSERT_EQ(look(store, key_of(again), 10, value, kept_years), Found::kRoom);
  store.keep(key_of(again), curve_of(10, 0.5F));
  ASSERT_EQ(look(store, key_of(again), 10, value, kept_years), Found::kCurve);
  EXPECT_EQ(value, 0.5F);
  int still_kept = 0;
  for (const int i : kept) still_kept += look(store, key_of(i), 10, value, kept_years) == Found::kCurve ? 1 : 0;
  EXPECT_EQ(still_kept, static_cast<int>(kept.size()) - 1);  // the oldest of its set gave way
}

// The room asked for is had, or refused where it cannot be: no size wraps
// round to a small store.
TEST(CurveStore, HoldsAtLeastTheCurvesAskedOrRefusesThem) {
  for (const std::size_t curves : {std::size_t{0}, std::size_t{1}, std::size_t{896}, std::size_t{897},
                                   std::size_t{28672}}) {
    const CurveStore store(curves);
    EXPECT_GE(store.capacity(), std::max<std::size_t>(curves, 896)) << curves;
    EXPECT_LT(store.capacity(), std::max<std::size_t>(2 * curves, 896) + CurveStore::kWays) << curves;
  }
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
  for (const std::size_t curves : {kMost, kMost - 12, kMost - CurveStore::kWays, kMost / 2}) {
    EXPECT_THROW(CurveStore{curves}, std::length_error) << curves;
  }
}

// A curve too short for the years asked is told apart, and a longer one
// takes its place; a shorter one never replaces a longer.
TEST(CurveStore, ALongerCurveTakesThePlaceOfAShorter) {
  CurveStore store(1);
  float value = 0.0F;
  int kept_years = 0;
  store.keep(key_of(1), curve_of(5, 0.25F));
  EXPECT_EQ(look(store, key_of(1), 5, value, kept_years), Found::kCurve);
  EXPECT_EQ(look(store, key_of(1), 6, value, kept_years), Found::kShorter);
  EXPECT_EQ(kept_years, 5);
  store.keep(key_of(1), curve_of(20, 0.75F));
  store.keep(key_of(1), curve_of(8, 0.125F));
  ASSERT_EQ(look(store, key_of(1), 20, value, kept_years), Found::kCurve);
  EXPECT_EQ(value, 0.75F);
}

// Within one set: a curve met again takes the place of the oldest kept, and
// the notes of keys met once go round, so that a second key met once does
// not wipe out the first.
TEST(CurveStore, ASetGivesWayInTheOrderItFilled) {
  CurveStore store(1);
  const std::vector<std::uint64_t> same_set = keys_of_one_set(store, CurveStore::kWays + 4);
  float value = 0.0F;
  int kept_years = 0;
  for (std::size_t k = 0; k < CurveStore::kWays; ++k) {
    ASSERT_EQ(look(store, same_set[k], 10, value, kept_years), Found::kRoom) << k;
    store.keep(same_set[k], curve_of(10, static_cast<float>(k)));
  }
  const std::uint64_t a = same_set[CurveStore::kWays];
  const std::uint64_t b = same_set[CurveStore::kWays + 1];
  for (const std::uint64_t twice : {a, b}) {
    ASSERT_EQ(look(store, twice, 10, value, kept_years), Found::kFirstMet);
    ASSERT_EQ(look(store, twice, 10, value, kept_years), Found::kRoom);
    store.keep(twice, curve_of(10, 0.5F));
  }
  for (std::size_t k = 0; k < CurveStore::kWays; ++k) {
    EXPECT_EQ(look(store, same_set[k], 10, value, kept_years), k < 2 ? Found::kFirstMet : Found::kCurve) << k;
  }
  const std::uint64_t c = same_set[CurveStore::kWays + 2];
  const std::uint64_t d = same_set[CurveStore::kWays + 3];
  EXPECT_EQ(look(store, c, 10, value, kept_years), Found::kFirstMet);
  EXPECT_EQ(look(store, d, 10, value, kept_years), Found::kFirstMet);
  EXPECT_EQ(look(store, c, 10, value, kept_years), Found::kRoom);
}

// A set's curves share its room, each taking its own entries: short ones
// fill every way, long ones fewer, the oldest giving way to a new one, and
// what is found is always the whole curve kept for that key.
TEST(CurveStore, ASetsCurvesShareItsRoom) {
  CurveStore store(1);
  const std::vector<std::uint64_t> keys = keys_of_one_set(store, 3 * CurveStore::kWays);
  float value = 0.0F;
  int kept_years = 0;
  const auto kept = [&](std::size_t k) { return look(store, keys[k], 1, value, kept_years) == Found::kCurve; };
  for (std::size_t k = 0; k < CurveStore::kWays; ++k) store.keep(keys[k], numbered_curve(5, static_cast<int>(k)));
  for (std::size_t k = 0; k < CurveStore::kWays; ++k) EXPECT_TRUE(kept(k)) << k;

  // Curves of 100 years: the room holds kWays * kEntriesAWay entries and
  // their heads.
  for (std::size_t k = CurveStore::kWays; k < 2 * CurveStore::kWays; ++k) {
    store.keep(keys[k], numbered_curve(kLargestAge, static_cast<int>(k)));
  }
  std::size_t long_kept = 0;
  for (std::size_t k = 0; k < 2 * CurveStore::kWays; ++k) {
    if (!kept(k)) continue;
    ASSERT_GE(k, CurveStore::kWays) << "a short curve outlived the long ones kept after it";
    ++long_kept;
  }
  EXPECT_GE(long_kept, CurveStore::kWays * CurveStore::kEntriesAWay / kLargestAge);
  EXPECT_LT(long_kept, CurveStore::kWays);
  EXPECT_TRUE(kept(2 * CurveStore::kWays - 1));  // the newest is there
}

// Curves of every length kept, lengthened and pushed out in one set, in
// any order: whatever find() reads is the last curve kept for its key, all
// of its entries.
TEST(CurveStore, FindsWhatWasKeptWhateverTheLengths) {
  CurveStore store(1);
  const std::vector<std::uint64_t> keys = keys_of_one_set(store, 3 * CurveStore::kWays);
  std::map<std::uint64_t, std::pair<int, int>> last;  // key: years, id
  std::mt19937 random(20270101);
  for (int id = 0; id < 20000; ++id) {
    const std::uint64_t key = keys[random() % keys.size()];
    const int years = 1 + static_cast<int>(random() % kLargestAge);
    int kept_years = 0;
    bool same = true;
    const auto check = [&](const CurveHead& head, const float* values) {
      const auto [was_years, was_id] = last.at(key);
      same = head.years == was_years &&
             std::equal(values, values + head.written(), numbered_curve(was_years, was_id).curve.begin());
    };
    const Found found = store.find(key, years, check, kept_years);
    ASSERT_TRUE(same) << "key " << key << " after " << id << " curves";
    if (found == Found::kCurve || (found == Found::kFirstMet && random() % 2 == 0)) continue;
    store.keep(key, numbered_curve(years, id));  // a new key, or longer than the one kept
    last[key] = {years, id};
  }
}

}  // namespace
}  // namespace voralex::model::detail
