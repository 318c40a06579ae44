// The probability at the ends of a relative risk's interval: bit for bit the
// same patient computed at each end, through every call and whatever
// patients share a curve; in order wherever the table's rates are not
// negative; refused with the reason and the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "voralex/model.h"

namespace voralex {
namespace {

using Kind = model::PatientError::Kind;
using Limit = model::PatientError::Limit;

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

model::RateTable table_of(const std::string& bytes) {
  auto loaded = model::parse_table(bytes);
  EXPECT_TRUE(loaded) << loaded.error.message << "\n" << bytes;
  return *loaded.table;
}

struct Table {
  std::string name;
  model::RateTable table;
  bool non_negative;  // every rate the patients' ages read is 0 or more, and none reaches a few per year
  std::size_t patients = 400;  // fewer where a year past a fall is halved to the integrator's floor
};

// A table of rows from `first` in steps of `width` up to about `last`: the
// outcome and competing rates from their first values, times `growth` a row
// up to `cap` (and the competing rate split between columns 3 and 4).
std::string rows(std::mt19937& rng, int first, int width, int last, float outcome, float competing,
                 float growth, float cap = std::numeric_limits<float>::max()) {
  std::string out;
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  for (int age = first; age <= last || age - first < 2 * width; age += width) {
    const float col4 = competing * unit(rng);
    std::array<char, 96> line{};
    std::snprintf(line.data(), line.size(), "%d %d %.1f %.1f %.1f\n", age, age + width - 1,
                  static_cast<double>(competing + col4), static_cast<double>(col4), static_cast<double>(outcome));
    out += line.data();
    outcome = std::min(cap, outcome * growth);
    competing = std::min(cap, competing * growth);
  }
  return out;
}

// The sample, the fixtures, random tables whose rates grow with age (so
// that neither the straight lines between the rows nor those beyond them
// fall below zero), and tables with negative rates: given, or made by the
// extrapolation of a falling rate, or a competing rate that falls below zero
// late (a patient computed, then out of range, then a fault, the further
// its years reach past the fall).
std::vector<Table> tables(std::mt19937& rng) {
  std::vector<Table> all;
  all.push_back({"sample", table_of(testing::sample_table()), true});
  for (const char* name : {"dialogue-flat.dat", "ends-104.dat", "five-year.dat", "ten-year.dat", "width-one.dat"}) {
    all.push_back({name, table_of(testing::fixture(name)), true});
  }
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  for (int k = 0; k < 6; ++k) {
    const int width = std::array{1, 2, 5, 10}[rng() % 4U];
    const int first = static_cast<int>(rng() % 50U);
    const int last = first + static_cast<int>(rng() % static_cast<unsigned>(115 - first));
    const float outcome = k == 0 ? 0.0F : unit(rng) * unit(rng) * 3000.0F;
    all.push_back({"growing " + std::to_string(k),
                   table_of(rows(rng, first, width, last, outcome, unit(rng) * 2000.0F, 1.0F + 0.4F * unit(rng),
                                 20000.0F)),
                   true});
  }
  // Rates of several per person and year: a year's integrand falls too
  // steeply for the integrator's tolerance, and the probability need not
  // grow with the relative risk.
  all.push_back({"rates of several a year", table_of(rows(rng, 40, 5, 85, 3000.0F, 2000.0F, 1.6F)), false});
  // Its outcome rate falls below zero after 60: the probability first
  // grows with the relative risk, then falls.
  all.push_back({"outcome falling past 60",
                 table_of("40 44 1135 0 235\n45 49 1235 0 250\n50 54 1335 0 136\n55 59 1435 0 165\n60 64 1535 0 91\n"),
                 false, 50});
  all.push_back({"competing below zero at 70",
                 table_of("20 29 2000 1000 300\n30 39 2500 1000 400\n40 49 3000 1000 500\n"
                          "50 59 3000 1000 600\n60 69 1000 9000 700\n70 79 0 900000 800\n"),
                 false, 12});
  all.push_back({"competing below zero at 85",
                 table_of("40 44 900 400 200\n45 49 1000 400 300\n50 54 1100 400 400\n55 59 1200 400 500\n"
                          "60 64 1300 400 600\n65 69 1400 400 700\n70 74 1500 400 800\n75 79 1600 400 900\n"
                          "80 84 1700 400 1000\n85 89 0 2000000 1100\n"),
                 false, 12});
  for (int k = 0; k < 3; ++k) {
    // Growing rates, then a last row that falls: the extrapolation goes
    // below zero.
    const int first = 20 + static_cast<int>(rng() % 30U);
    std::string bytes = rows(rng, first, 5, first + 25, 50.0F + unit(rng) * 300.0F, 500.0F + unit(rng) * 2000.0F, 1.2F);
    bytes += std::to_string(first + 30) + " " + std::to_string(first + 34) + " " +
             std::to_string(200 + static_cast<int>(rng() % 800U)) + " 0 " + std::to_string(static_cast<int>(rng() % 40U)) +
             "\n";
    all.push_back({"falling last row " + std::to_string(k), table_of(bytes), false, 50});
  }
  return all;
}

// Patients with intervals: real ages and years, relative risks mostly of
// everyday size and a few up to the 999 limit, intervals from none at all
// (both ends the point) to a factor of 4 each way, a few ends at 0 or past
// 999, prevalences or none.
std::vector<model::Patient> patients(std::mt19937& rng, int first_age, std::size_t n) {
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  const std::array<float, 7> factors = {1.0F, 1.01F, 1.05F, 1.25F, 1.6F, 2.0F, 4.0F};
  std::vector<model::Patient> out;
  for (std::size_t i = 0; i < n; ++i) {
    model::Patient p;
    p.age = static_cast<float>(first_age) + unit(rng) * static_cast<float>(100 - first_age);
    if (rng() % 4U == 0) p.age = std::floor(p.age);
    p.years = rng() % 8U == 0 ? 100.0F - p.age : std::floor(unit(rng) * (101.0F - p.age));
    const unsigned size = rng() % 10U;
    p.relative_risk = size < 7 ? unit(rng) * 6.0F : size < 9 ? unit(rng) * 100.0F : unit(rng) * 999.0F;
    const float f = factors[rng() % factors.size()];
    p.rr_lower = rng() % 20U == 0 ? 0.0F : p.relative_risk / f;
    p.rr_upper = p.relative_risk * f;
    if (rng() % 3U == 0) p.prevalence = std::floor(unit(rng) * 101.0F);
    out.push_back(p);
  }
  return out;
}

std::string describe(const model::Patient& p) {
  std::array<char, 160> text{};
  std::snprintf(text.data(), text.size(), "age %.9g years %.9g rr %.9g (%.9g to %.9g) prevalence %s",
                static_cast<double>(p.age), static_cast<double>(p.years), static_cast<double>(p.relative_risk),
                static_cast<double>(p.rr_lower.value_or(-1.0F)), static_cast<double>(p.rr_upper.value_or(-1.0F)),
                p.prevalence ? std::to_string(*p.prevalence).c_str() : "none");
  return text.data();
}

model::Patient at(const model::Patient& p, float rr) {
  model::Patient end = p;
  end.relative_risk = rr;
  end.rr_lower.reset();
  end.rr_upper.reset();
  return end;
}

void expect_same(const model::Result& got, const model::Result& want, const std::string& where) {
  EXPECT_EQ(got.error.kind, want.error.kind) << where;
  EXPECT_EQ(got.error.limit, want.error.limit) << where;
  EXPECT_EQ(got.error.message, want.error.message) << where;
  EXPECT_EQ(got.age_reached, want.age_reached) << where;
  EXPECT_EQ(bits(got.probability), bits(want.probability)) << where;
  EXPECT_EQ(got.probability_lower.has_value(), want.probability_lower.has_value()) << where;
  EXPECT_EQ(got.probability_upper.has_value(), want.probability_upper.has_value()) << where;
  EXPECT_EQ(bits(got.probability_lower.value_or(-1.0F)), bits(want.probability_lower.value_or(-1.0F))) << where;
  EXPECT_EQ(bits(got.probability_upper.value_or(-1.0F)), bits(want.probability_upper.value_or(-1.0F))) << where;
  EXPECT_EQ(got.limits_unordered, want.limits_unordered) << where;
}

void expect_same(const std::vector<float>& got, const std::vector<float>& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t y = 0; y < got.size(); ++y) EXPECT_EQ(bits(got[y]), bits(want[y])) << where << " year " << y;
}

// What the one-patient calls give a patient with limits, against the same
// patient without them and at each end.  Returns the result.
model::Result expect_the_ends(const model::RateTable& t, const model::Patient& p, const std::string& where) {
  std::vector<float> curve;
  std::vector<float> lower;
  std::vector<float> upper;
  const model::Result r = model::compute_curve(t, p, curve, lower, upper);
  expect_same(model::compute(t, p), r, where);
  std::vector<float> plain_curve;
  expect_same(model::compute_curve(t, p, plain_curve), r, where);
  expect_same(plain_curve, curve, where);

  std::vector<float> point_curve;
  const model::Result point = model::compute_curve(t, at(p, p.relative_risk), point_curve);
  std::vector<float> lower_curve;
  const model::Result at_lower = model::compute_curve(t, at(p, *p.rr_lower), lower_curve);
  std::vector<float> upper_curve;
  const model::Result at_upper = model::compute_curve(t, at(p, *p.rr_upper), upper_curve);
  if (point.error || at_lower.error || at_upper.error) {
    const auto [refused, limit] = point.error      ? std::pair{&point, Limit::kNone}
                                  : at_lower.error ? std::pair{&at_lower, Limit::kLower}
                                                   : std::pair{&at_upper, Limit::kUpper};
    EXPECT_EQ(r.error.kind, refused->error.kind) << where;
    EXPECT_EQ(r.error.limit, limit) << where;
    if (limit != Limit::kNone) {
      EXPECT_NE(r.error.message.find(limit == Limit::kLower ? "rr_lower" : "rr_upper"), std::string_view::npos)
          << where << ": " << r.error.message;
    }
    EXPECT_FALSE(r.probability_lower || r.probability_upper) << where;
    EXPECT_TRUE(curve.empty() && lower.empty() && upper.empty()) << where;
    return r;
  }
  EXPECT_FALSE(r.error) << where << ": " << r.error.message;
  EXPECT_EQ(bits(r.probability), bits(point.probability)) << where;
  EXPECT_EQ(bits(r.probability_lower.value_or(-1.0F)), bits(at_lower.probability)) << where;
  EXPECT_EQ(bits(r.probability_upper.value_or(-1.0F)), bits(at_upper.probability)) << where;
  EXPECT_EQ(r.limits_unordered,
            !(at_lower.probability <= point.probability && point.probability <= at_upper.probability))
      << where;
  expect_same(curve, point_curve, where);
  expect_same(lower, lower_curve, where);
  expect_same(upper, upper_curve, where);
  return r;
}

// The many-patient call in pieces of random sizes, with all curves, with
// the point's alone and with none, against the one-patient call.
void expect_as_alone(model::CurveCache& cache, std::span<const model::Patient> patients, std::mt19937& rng,
                     const std::string& where) {
  const std::size_t n = patients.size();
  std::vector<model::Result> with_curves(n);
  std::vector<model::Result> point_curves(n);
  std::vector<model::Result> no_curves(n);
  std::vector<std::vector<float>> curves(n, std::vector<float>(3, -1.0F));
  std::vector<std::vector<float>> lower(n, std::vector<float>(3, -1.0F));
  std::vector<std::vector<float>> upper(n, std::vector<float>(3, -1.0F));
  std::vector<std::vector<float>> alone_curves(n);
  for (std::size_t at = 0; at < n;) {
    const std::size_t k = std::min<std::size_t>(n - at, 1 + rng() % 300U);
    const auto part = [&](auto& v) { return std::span(v).subspan(at, k); };
    model::compute_patients(cache, patients.subspan(at, k), part(with_curves), part(curves), part(lower), part(upper));
    model::compute_patients(cache, patients.subspan(at, k), part(point_curves), part(alone_curves));
    model::compute_patients(cache, patients.subspan(at, k), part(no_curves));
    at += k;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string who = where + ", patient " + std::to_string(i) + ": " + describe(patients[i]);
    std::vector<float> curve;
    std::vector<float> at_lower;
    std::vector<float> at_upper;
    const model::Result alone = model::compute_curve(cache.table(), patients[i], curve, at_lower, at_upper);
    expect_same(with_curves[i], alone, who);
    expect_same(point_curves[i], alone, who);
    expect_same(no_curves[i], alone, who);
    expect_same(curves[i], curve, who);
    expect_same(alone_curves[i], curve, who);
    expect_same(lower[i], at_lower, who);
    expect_same(upper[i], at_upper, who);
    if (::testing::Test::HasFailure()) return;  // the first patient that differs tells enough
  }
}

TEST(Limits, AreThePatientAtEachEnd) {
  std::mt19937 rng(20261231);
  int computed = 0;
  int refused_at_an_end = 0;
  std::vector<std::string> reversals;
  for (const Table& t : tables(rng)) {
    SCOPED_TRACE(t.name);
    const std::vector<model::Patient> many = patients(rng, t.table.first_age(), t.patients);
    for (std::size_t i = 0; i < many.size(); ++i) {
      const model::Patient& p = many[i];
      const std::string where = t.name + ", " + describe(p);
      const model::Result r = expect_the_ends(t.table, p, where);
      if (r.error.limit != Limit::kNone) ++refused_at_an_end;
      if (r.error) continue;
      ++computed;
      if (!r.limits_unordered) continue;
      const double by = std::max(static_cast<double>(*r.probability_lower) - static_cast<double>(r.probability),
                                 static_cast<double>(r.probability) - static_cast<double>(*r.probability_upper));
      std::array<char, 96> got{};
      std::snprintf(got.data(), got.size(), ": %.9g, %.9g to %.9g (by %.2g)", static_cast<double>(r.probability),
                    static_cast<double>(*r.probability_lower), static_cast<double>(*r.probability_upper), by);
      reversals.push_back(where + got.data());
      // The probability grows with the relative risk up to the rounding of
      // the running sum to single precision, once a year.
      if (t.non_negative && *p.rr_upper <= 100.0F) {
        EXPECT_LE(by, std::floor(static_cast<double>(p.years)) * std::numeric_limits<float>::epsilon()) << reversals.back();
      }
      if (::testing::Test::HasFailure()) return;
    }
    // Twice: the second time the curves come from the cache; and through a
    // cache of one set, which keeps giving curves way.
    for (const std::size_t size : {model::CurveCache::kDefaultCurves, std::size_t{1}}) {
      model::CurveCache cache(t.table, size);
      expect_as_alone(cache, many, rng, t.name);
      expect_as_alone(cache, many, rng, t.name);
    }
  }
  // Every kind of result is met: limits, ends refused, ends not in order on
  // the tables with negative rates.
  EXPECT_GT(computed, 500);
  EXPECT_GT(refused_at_an_end, 20);
  EXPECT_FALSE(reversals.empty());
  std::cout << reversals.size() << " patients whose limits do not bracket the probability:\n";
  for (const std::string& line : reversals) std::cout << "  " << line << "\n";
}

// A table whose outcome rate falls below zero after 60: the limits are
// reported as computed, not sorted, and flagged.
TEST(Limits, NotInOrderAreReportedAsComputed) {
  const model::RateTable t =
      table_of("40 44 1135 0 235\n45 49 1235 0 250\n50 54 1335 0 136\n55 59 1435 0 165\n60 64 1535 0 91\n");
  const model::Result r = model::compute(t, {45, 1.0F, 50, {}, 0.8F, 1.4F});
  ASSERT_FALSE(r.error) << r.error.message;
  EXPECT_GT(*r.probability_lower, r.probability);
  EXPECT_LT(*r.probability_upper, r.probability);
  EXPECT_TRUE(r.limits_unordered);
  const model::Result in_order = model::compute(t, {45, 1.0F, 50, {}, 0.6F, 1.0F});
  ASSERT_FALSE(in_order.error) << in_order.error.message;
  EXPECT_FALSE(in_order.limits_unordered);
  EXPECT_EQ(bits(*in_order.probability_upper), bits(in_order.probability));
}

// Refusals: the interval's own, in the library's words, after the patient's
// checks; an end that its calculation refuses, with the reason and the end.
TEST(Limits, RefusedWithTheReasonAndTheEnd) {
  const model::RateTable sample = table_of(testing::sample_table());
  const model::RateTable late = table_of(
      "40 44 900 400 200\n45 49 1000 400 300\n50 54 1100 400 400\n55 59 1200 400 500\n"
      "60 64 1300 400 600\n65 69 1400 400 700\n70 74 1500 400 800\n75 79 1600 400 900\n"
      "80 84 1700 400 1000\n85 89 0 2000000 1100\n");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    const model::RateTable* table;
    model::Patient patient;
    Kind kind;
    Limit limit;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {&sample, {50, 2, 10, {}, 2.5F, 3}, Kind::kLimitsOutOfOrder, Limit::kNone, "rr_lower <= rr <= rr_upper does not hold"},
      {&sample, {50, 2, 10, {}, 1, 1.5F}, Kind::kLimitsOutOfOrder, Limit::kNone, "rr_lower <= rr <= rr_upper does not hold"},
      {&sample, {50, 2, 10, {}, 3, 1}, Kind::kLimitsOutOfOrder, Limit::kNone, "rr_lower <= rr <= rr_upper does not hold"},
      {&sample, {50, 2, 10, {}, 1, {}}, Kind::kLimitAlone, Limit::kNone, "only one of rr_lower and rr_upper is given"},
      {&sample, {50, 2, 10, {}, {}, 3}, Kind::kLimitAlone, Limit::kNone, "only one of rr_lower and rr_upper is given"},
      {&sample, {50, 2, 10, {}, nan, 3}, Kind::kNotFinite, Limit::kNone, "a value is not a finite number"},
      {&sample, {50, 2, 10, {}, 1, inf}, Kind::kNotFinite, Limit::kNone, "a value is not a finite number"},
      // The patient's own checks come first.
      {&sample, {101, 2, 10, {}, 3, 1}, Kind::kAgeAbove100, Limit::kNone, "age is above 100"},
      {&sample, {50, -1, 10, {}, -2, 1}, Kind::kNegativeRelativeRisk, Limit::kNone, "rr is negative"},
      // An end refused.
      {&sample, {50, 2, 10, {}, -0.5F, 3}, Kind::kNegativeRelativeRisk, Limit::kLower, "rr_lower is negative"},
      {&sample, {50, 2, 10, {}, 1, 1000}, Kind::kRelativeRiskAbove999, Limit::kUpper, "rr_upper is above 999"},
      {&sample, {50, 2, 10, 100.0F, 0, 3}, Kind::kInvalidOperation, Limit::kLower,
       "at rr_lower, floating-point invalid operation in the calculation (such as 0/0)"},
      {&sample, {50, 2, 0.5F, 100.0F, tiny, 3}, Kind::kDivisionByZero, Limit::kLower,
       "at rr_lower, floating-point division by zero in the calculation"},
      {&late, {80, 50, 3, {}, 10, 100}, Kind::kProbabilityOutOfRange, Limit::kUpper,
       "at rr_upper, the table's rates give a result outside 0 to 1"},
      // The lower end is refused first.
      {&sample, {50, 2, 10, {}, -0.5F, 1000}, Kind::kNegativeRelativeRisk, Limit::kLower, "rr_lower is negative"},
  };
  for (const Case& c : cases) {
    const std::string where = describe(c.patient);
    model::CurveCache cache(*c.table);
    std::vector<model::Result> many(1);
    model::compute_patients(cache, {&c.patient, 1}, many);
    for (const model::Result& r : {model::compute(*c.table, c.patient), many[0]}) {
      EXPECT_EQ(r.error.kind, c.kind) << where;
      EXPECT_EQ(r.error.limit, c.limit) << where;
      EXPECT_EQ(r.error.message, c.message) << where;
      EXPECT_EQ(r.probability, 0.0F) << where;
      EXPECT_FALSE(r.probability_lower || r.probability_upper) << where;
    }
  }
  // Without the interval, none of these patients is refused for it.
  const model::Result plain = model::compute(sample, {50, 2, 10, {}});
  EXPECT_FALSE(plain.error);
  EXPECT_FALSE(plain.probability_lower || plain.probability_upper || plain.limits_unordered);
}

// Threads sharing one cache, each on its own patients with limits, give
// what the one-patient call gives.
TEST(LimitsThreads, ShareOneCache) {
  const model::RateTable t = table_of(testing::sample_table());
  std::mt19937 rng(3);
  const std::vector<model::Patient> many = patients(rng, t.first_age(), 800);
  model::CurveCache cache(t, 1024);
  constexpr std::size_t kThreads = 4;
  std::vector<std::thread> workers;
  const std::size_t share = many.size() / kThreads;
  for (std::size_t w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 mine(static_cast<unsigned>(w));
      expect_as_alone(cache, std::span(many).subspan(w * share, share), mine, "thread " + std::to_string(w));
    });
  }
  for (std::thread& th : workers) th.join();
}

}  // namespace
}  // namespace voralex
