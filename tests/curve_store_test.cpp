// The store of shared curves: what a full store takes in and what it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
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
  std::vector<std::uint64_t> same_set;
  for (int i = 0; same_set.size() < CurveStore::kWays + 4; ++i) {
    if (store.set_of(key_of(i)) == store.set_of(key_of(0))) same_set.push_back(key_of(i));
  }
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

}  // namespace
}  // namespace voralex::model::detail
