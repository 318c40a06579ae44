// The many-patient call against the one-patient calls: the same results,
// curves and errors, bit for bit, whatever patients share a curve, on
// tables whose faults come late in the follow-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session.h"
#include "voralex/model.h"

namespace voralex {
namespace {

using PatientError = model::PatientError::Kind;

model::RateTable table_of(const std::string& bytes) {
  auto loaded = model::parse_table(bytes);
  EXPECT_TRUE(loaded) << loaded.error.message;
  return *loaded.table;
}

// The tables: the sample, and two whose competing rate falls below zero
// late, so that the cumulative hazard turns negative and the integrand
// grows without bound: a patient is computed, then out of range, then a
// fault, the further its years reach past the fall (at 70 or at 85).
std::vector<model::RateTable> tables() {
  return {table_of(testing::sample_table()),
          table_of("20 29 2000 1000 300\n30 39 2500 1000 400\n40 49 3000 1000 500\n"
                   "50 59 3000 1000 600\n60 69 1000 9000 700\n70 79 0 900000 800\n"),
          table_of("40 44 900 400 200\n45 49 1000 400 300\n50 54 1100 400 400\n55 59 1200 400 500\n"
                   "60 64 1300 400 600\n65 69 1400 400 700\n70 74 1500 400 800\n75 79 1600 400 900\n"
                   "80 84 1700 400 1000\n85 89 0 2000000 1100\n")};
}

// A cohort: a few whole ages (a few of them with a fraction), relative risks
// from three categorical factors, a few follow-ups and prevalences; and the
// values at the edges: a relative risk of 0 or a denormal at 100 percent
// (a fault in the correction), no years, a fraction of a year.
std::vector<model::Patient> cohort(std::mt19937& rng, int first_age, std::size_t n) {
  const std::vector<float> a = {1.0F, 1.4F, 2.1F};
  const std::vector<float> b = {0.8F, 1.0F, 1.25F, 3.0F};
  const std::vector<float> c = {0.5F, 1.0F, 1.1F, 1.7F, 9.0F};
  const std::vector<float> follow_ups = {0.0F, 0.5F, 1.0F, 5.0F, 10.0F, 10.7F, 20.0F, 40.0F};
  const std::vector<std::optional<float>> prevalences = {{}, {}, {}, 0.0F, 10.0F, 35.5F, 100.0F};
  std::vector<model::Patient> out;
  for (std::size_t i = 0; i < n; ++i) {
    model::Patient p;
    p.age = static_cast<float>(first_age + static_cast<int>(rng() % 12U) * 5);
    if (rng() % 8U == 0) p.age += 0.25F;
    p.relative_risk = a[rng() % a.size()] * b[rng() % b.size()] * c[rng() % c.size()];
    if (rng() % 50U == 0) p.relative_risk = rng() % 2U == 0 ? 0.0F : std::numeric_limits<float>::denorm_min();
    const unsigned pick = rng() % (follow_ups.size() + 2);
    // Follow-ups as given, to age 90, or to age 100; past 100 is refused.
    p.years = pick < follow_ups.size() ? follow_ups[pick] : (pick == follow_ups.size() ? 90.0F : 100.0F) - p.age;
    p.prevalence = prevalences[rng() % prevalences.size()];
    if (p.relative_risk <= std::numeric_limits<float>::min() && rng() % 2U == 0) p.prevalence = 100.0F;
    out.push_back(p);
  }
  return out;
}

// Random rows, next to no two alike: real ages and years, some refused.
std::vector<model::Patient> random_rows(std::mt19937& rng, int first_age, std::size_t n) {
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  std::vector<model::Patient> out;
  for (std::size_t i = 0; i < n; ++i) {
    model::Patient p;
    p.age = static_cast<float>(first_age - 1) + unit(rng) * static_cast<float>(102 - first_age);
    p.years = unit(rng) * (101.0F - p.age);
    p.relative_risk = unit(rng) * 12.0F - 0.5F;
    if (rng() % 3U == 0) p.prevalence = unit(rng) * 102.0F - 1.0F;
    out.push_back(p);
  }
  return out;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// How the patients came out.
struct Tally {
  int computed = 0;
  int out_of_range = 0;
  int faults = 0;

  void add(PatientError kind) {
    switch (kind) {
      case PatientError::kNone: ++computed; break;
      case PatientError::kProbabilityOutOfRange: ++out_of_range; break;
      case PatientError::kInvalidOperation:
      case PatientError::kDivisionByZero:
      case PatientError::kOverflow: ++faults; break;
      case PatientError::kNotFinite:
      case PatientError::kAgeAbove999:
      case PatientError::kRelativeRiskAbove999:
      case PatientError::kYearsAbove999:
      case PatientError::kAgeBelowTable:
      case PatientError::kAgeAbove100:
      case PatientError::kAgePlusYearsAbove100:
      case PatientError::kPrevalenceOutOfRange:
      case PatientError::kNegativeRelativeRisk:
      case PatientError::kNegativeYears:
      case PatientError::kLimitAlone:
      case PatientError::kLimitsOutOfOrder: break;
    }
  }
};

// Computes `patients` through the many-patient call in pieces of random
// sizes (with curves and without), and compares each with the one-patient
// calls; tells how they came out.
Tally expect_as_alone(model::CurveCache& cache, std::span<const model::Patient> patients, std::mt19937 rng) {
  Tally n;
  std::vector<model::Result> results(patients.size());
  std::vector<model::Result> plain(patients.size());
  std::vector<std::vector<float>> curves(patients.size(), std::vector<float>(3, -1.0F));
  for (std::size_t at = 0; at < patients.size();) {
    const std::size_t k = std::min<std::size_t>(patients.size() - at, 1 + rng() % 600U);
    model::compute_patients(cache, patients.subspan(at, k), std::span(results).subspan(at, k),
                            std::span(curves).subspan(at, k));
    model::compute_patients(cache, patients.subspan(at, k), std::span(plain).subspan(at, k));
    at += k;
  }
  for (std::size_t i = 0; i < patients.size(); ++i) {
    const model::Patient& p = patients[i];
    std::vector<float> curve;
    const model::Result alone = model::compute_curve(cache.table(), p, curve);
    n.add(alone.error.kind);
    const auto where = [&] {
      return "patient " + std::to_string(i) + ": " + std::to_string(p.age) + " " + std::to_string(p.relative_risk) +
             " " + std::to_string(p.years) + " " + (p.prevalence ? std::to_string(*p.prevalence) : "-");
    };
    EXPECT_EQ(results[i].error.kind, alone.error.kind) << where();
    EXPECT_EQ(results[i].error.message, alone.error.message) << where();
    EXPECT_EQ(results[i].age_reached, alone.age_reached) << where();
    EXPECT_EQ(bits(results[i].probability), bits(alone.probability)) << where();
    EXPECT_EQ(curves[i].size(), curve.size()) << where();
    for (std::size_t y = 0; y < std::min(curve.size(), curves[i].size()); ++y) {
      EXPECT_EQ(bits(curves[i][y]), bits(curve[y])) << where() << " year " << y;
    }
    const model::Result once = model::compute(cache.table(), p);
    EXPECT_EQ(plain[i].error.kind, once.error.kind) << where();
    EXPECT_EQ(plain[i].age_reached, once.age_reached) << where();
    EXPECT_EQ(bits(plain[i].probability), bits(once.probability)) << where();
    if (::testing::Test::HasFailure()) break;  // the first patient that differs tells enough
  }
  return n;
}

// Cohorts with many repeats and random rows with none, on each table, with
// a cache that holds them all and with the smallest, which keeps giving
// curves way.
TEST(SharedCurves, GiveWhatEachPatientGetsAlone) {
  std::mt19937 rng(20261224);
  const std::vector<model::RateTable> all = tables();
  for (std::size_t k = 0; k < all.size(); ++k) {
    const model::RateTable& t = all[k];
    SCOPED_TRACE("table " + std::to_string(k));
    // Few on the late tables: a year past the fall is halved to SIMINT's floor.
    const std::vector<model::Patient> many = cohort(rng, t.first_age(), k == 0 ? 1000 : 160);
    const std::vector<model::Patient> none = random_rows(rng, t.first_age(), k == 0 ? 300 : 40);
    Tally n;
    for (const std::size_t size : {model::CurveCache::kDefaultCurves, std::size_t{1}}) {
      model::CurveCache cache(t, size);
      n = expect_as_alone(cache, many, rng);
      static_cast<void>(expect_as_alone(cache, none, rng));
    }
    // The cohort reaches every kind of result: computed, and on the late
    // tables out of range and faults.
    EXPECT_GT(n.computed, 50);
    if (k > 0) {
      EXPECT_GT(n.out_of_range, 5);
      EXPECT_GT(n.faults, 5);
    }
  }
}

// The correction's faults, and the hazard lines' that only a patient with a
// year of follow-up meets: a denormal relative risk at 100 percent is a
// division by zero; its hazard lines then subtract infinities.
TEST(SharedCurves, ChargeTheHazardLinesOnlyToPatientsWithYears) {
  const model::RateTable t = table_of(testing::sample_table());
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::vector<model::Patient> patients = {
      {50, tiny, 0.5F, 100.0F}, {50, tiny, 3, 100.0F}, {50, 0, 0, 100.0F}, {50, 0, 3, 100.0F}, {50, tiny, 3, {}}};
  model::CurveCache cache(t);
  std::vector<model::Result> results(patients.size());
  model::compute_patients(cache, patients, results);
  EXPECT_EQ(results[0].error.kind, PatientError::kDivisionByZero);
  EXPECT_EQ(results[1].error.kind, PatientError::kInvalidOperation);
  EXPECT_EQ(results[2].error.kind, PatientError::kInvalidOperation);
  EXPECT_EQ(results[3].error.kind, PatientError::kInvalidOperation);
  EXPECT_EQ(results[4].error.kind, PatientError::kNone);
  for (std::size_t i = 0; i < patients.size(); ++i) {
    EXPECT_EQ(results[i].error.kind, model::compute(t, patients[i]).error.kind) << i;
  }
}

// The running sum overflows single precision in year 39 while each year's
// integral stays finite: only a follow-up past it meets the fault.
model::RateTable overflowing_table() {
  std::string rows = "20 24 0 1840000 100000\n";
  for (int a = 25; a <= 95; a += 5) rows += std::to_string(a) + " " + std::to_string(a + 4) + " 0 100000 100000\n";
  return table_of(rows);
}

// Patients of one curve whose tables tell them apart only in what the
// curve holds beyond the shorter one's years or in the cut of the age, and
// keys that a small store's tags alone cannot tell apart.
TEST(SharedCurves, EachPatientGetsItsOwnYearsAgeAndKey) {
  const model::RateTable late = overflowing_table();
  const model::RateTable sample = table_of(testing::sample_table());
  struct Case {
    const model::RateTable* table;
    std::vector<model::Patient> patients;  // given together, in one call each
    std::vector<PatientError> errors;
    std::vector<float> probabilities;      // of those computed
  };
  const Case cases[] = {
      {&late, {{20, 1, 30, {}}, {20, 1, 50, {}}},
       {PatientError::kProbabilityOutOfRange, PatientError::kOverflow}, {}},
      {&sample, {{50.75F, 2, 10, {}}, {51, 2, 10, {}}},
       {PatientError::kNone, PatientError::kNone}, {0.018050406F, 0.020229837F}},
  };
  for (const Case& c : cases) {
    model::CurveCache cache(*c.table);
    std::vector<model::Result> results(c.patients.size());
    model::compute_patients(cache, c.patients, results);
    std::size_t computed = 0;
    for (std::size_t i = 0; i < c.patients.size(); ++i) {
      EXPECT_EQ(results[i].error.kind, c.errors[i]) << i << ": " << results[i].error.message;
      EXPECT_EQ(results[i].error.kind, model::compute(*c.table, c.patients[i]).error.kind) << i;
      if (c.errors[i] == PatientError::kNone) {
        EXPECT_EQ(results[i].probability, c.probabilities[computed++]) << i;
      }
    }
  }

  // Whole ages 20 and 22 at the same risk share a tag and, in the smallest
  // store, a set: the second is not given the first's curve.
  model::CurveCache small(sample, 1);
  const std::pair<model::Patient, float> one_by_one[] = {{{20, 2, 10, {}}, 9.58697492e-5F},
                                                         {{22, 2, 10, {}}, 1.33936832e-4F}};
  for (const auto& [patient, probability] : one_by_one) {
    std::vector<model::Result> result(1);
    model::compute_patients(small, std::span(&patient, 1), result);
    EXPECT_EQ(result[0].probability, probability) << patient.age;
  }
}

// A kept curve too short for a later patient is grown from its last year
// when its years raised no fault, and computed again from the first when
// they did: past the overflow, the sum stays infinite without raising it
// again.  One call a patient, each curve kept for the next.
TEST(SharedCurves, AKeptCurveGrowsOnlyFromYearsWithoutFaults) {
  const model::RateTable t = overflowing_table();
  model::CurveCache cache(t);
  const std::pair<float, PatientError> follow_ups[] = {
      {30, PatientError::kProbabilityOutOfRange}, {50, PatientError::kOverflow}, {80, PatientError::kOverflow},
      {45, PatientError::kOverflow}, {35, PatientError::kProbabilityOutOfRange}};
  for (const auto& [years, error] : follow_ups) {
    const model::Patient patient{20, 1, years, {}};
    std::vector<model::Result> result(1);
    std::vector<std::vector<float>> curve(1);
    model::compute_patients(cache, std::span(&patient, 1), result, curve);
    EXPECT_EQ(result[0].error.kind, error) << years << ": " << result[0].error.message;
    EXPECT_EQ(result[0].error.kind, model::compute(t, patient).error.kind) << years;
  }
}

// A span of another size than the patients' is the caller's mistake, told
// before anything is written, never a silent shortfall.
TEST(SharedCurves, RefuseSpansOfAnotherSize) {
  const model::RateTable t = table_of(testing::sample_table());
  model::CurveCache cache(t);
  const std::vector<model::Patient> patients(3, model::Patient{50, 2, 10, {}});
  struct Case {
    std::size_t results, curves, lower, upper;
  };
  for (const Case c : {Case{2, 0, 0, 0}, Case{4, 0, 0, 0}, Case{3, 2, 0, 0}, Case{3, 3, 4, 0}, Case{3, 0, 0, 1}}) {
    std::vector<model::Result> results(c.results);
    for (model::Result& r : results) r.age_reached = -1;
    std::vector<std::vector<float>> curves(c.curves), lower(c.lower), upper(c.upper);
    EXPECT_THROW(model::compute_patients(cache, patients, results, curves, lower, upper), std::invalid_argument)
        << c.results << " " << c.curves << " " << c.lower << " " << c.upper;
    for (const model::Result& r : results) EXPECT_EQ(r.age_reached, -1);
  }
  std::vector<model::Result> results(3);
  std::vector<std::vector<float>> curves(3);
  model::compute_patients(cache, patients, results, curves);
  EXPECT_EQ(results[2].age_reached, 60);
  EXPECT_EQ(curves[2].size(), 10U);
}

// Threads sharing one cache, each on its own rows of one cohort, give what
// one thread gives alone.
TEST(SharedCurvesThreads, ShareOneCache) {
  const model::RateTable t = table_of(testing::sample_table());
  std::mt19937 rng(7);
  const std::vector<model::Patient> many = cohort(rng, t.first_age(), 800);
  model::CurveCache cache(t, 1024);
  constexpr std::size_t kThreads = 4;
  std::vector<std::thread> workers;
  const std::size_t share = many.size() / kThreads;
  for (std::size_t w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      const std::span<const model::Patient> mine = std::span(many).subspan(w * share, share);
      static_cast<void>(expect_as_alone(cache, mine, std::mt19937(static_cast<unsigned>(w))));
    });
  }
  for (std::thread& th : workers) th.join();
}

}  // namespace
}  // namespace voralex
