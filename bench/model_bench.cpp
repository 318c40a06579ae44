// The risk model's cost: one whole patient (CALPAS: tables, yearly integrals,
// result record), the same without the records (absolute_risk, on one and on
// four threads side by side), one patient through the library's public call,
// and one year's integral (SIMINT over IGRAND).
// Screen and log are captured in memory so that the records cost no I/O.
#include <benchmark/benchmark.h>

#include <array>

#include "calculator/calculator.h"
#include "model/routines.h"
#include "support/testing.h"
#include "voralex/model.h"

namespace voralex {
namespace {

constexpr int kLog = 36;
constexpr int kResetEvery = 4096;  // captured records are dropped this often

// A realistic table: 5-year rows from 20-24 to 80-84 (competing and outcome
// rates per 100,000 per year), extended on straight lines past age 105.
RateData load_table() {
  constexpr std::array<float, 13> kCompeting = {121.5F,  118.7F,  151.0F,  216.4F, 314.3F,
                                                467.1F,  613.0F,  913.7F,  1389.1F, 2248.8F,
                                                3442.7F, 5322.1F, 8846.8F};
  constexpr std::array<float, 13> kOutcome = {0.3F,   0.5F,   1.4F,   3.4F,   10.5F,
                                              28.1F,  61.9F,  110.5F, 197.5F, 321.0F,
                                              433.1F, 529.9F, 572.4F};
  RateData m;
  m.IWIDTH = 5;
  m.MIDAGE = 22;
  for (int j = 1; j <= 13; ++j) {
    m.CMPRAT(j) = kCompeting[static_cast<std::size_t>(j - 1)];
    m.OUTRAT(j) = kOutcome[static_cast<std::size_t>(j - 1)];
  }
  for (int j = 14; j <= 19; ++j) {
    m.CMPRAT(j) = 2.0F * m.CMPRAT(j - 1) - m.CMPRAT(j - 2);
    m.OUTRAT(j) = 2.0F * m.OUTRAT(j - 1) - m.OUTRAT(j - 2);
  }
  return m;
}

void capture() {
  recio::testing::reset();
  recio::testing::capture_file(kLog);
}

// One patient: age, relative risk 1.8, years; no prevalence correction.
void BM_Calpas(benchmark::State& state) {
  const RateData table = load_table();
  capture();
  const float age = static_cast<float>(state.range(0));
  const float years = static_cast<float>(state.range(1));
  int n = 0;
  for (auto _ : state) {
    CALPAS(age, 1.8F, years, kLog, "N", 0.0F, table);
    if (++n % kResetEvery == 0) {
      state.PauseTiming();
      capture();
      state.ResumeTiming();
    }
  }
  state.SetLabel("age " + std::to_string(state.range(0)) + ", " +
                 std::to_string(state.range(1)) + " years");
}
BENCHMARK(BM_Calpas)->Args({20, 80})->Args({50, 10});

// One patient without the records, as the library computes it; the threads
// share one table.
void BM_AbsoluteRisk(benchmark::State& state) {
  static const RateData table = load_table();
  const float age = static_cast<float>(state.range(0));
  const float years = static_cast<float>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(absolute_risk(age, 1.8F, years, "N", 0.0F, {}, table));
  }
}
BENCHMARK(BM_AbsoluteRisk)->Args({20, 80})->Threads(1)->Threads(4)->UseRealTime();

// The patient of BM_Calpas/50/10 through the library's public call, with
// its checks and the floating-point environment it runs under, on the same
// rows given as a data file.
void BM_Compute(benchmark::State& state) {
  const model::TableResult loaded = model::parse_table(
      "20 24 121.5 0 0.3\n25 29 118.7 0 0.5\n30 34 151.0 0 1.4\n35 39 216.4 0 3.4\n"
      "40 44 314.3 0 10.5\n45 49 467.1 0 28.1\n50 54 613.0 0 61.9\n55 59 913.7 0 110.5\n"
      "60 64 1389.1 0 197.5\n65 69 2248.8 0 321.0\n70 74 3442.7 0 433.1\n75 79 5322.1 0 529.9\n"
      "80 84 8846.8 0 572.4\n");
  if (!loaded) {
    state.SkipWithError(loaded.error.message.c_str());
    return;
  }
  const model::Patient patient{.age = static_cast<float>(state.range(0)), .relative_risk = 1.8F,
                               .years = static_cast<float>(state.range(1)), .prevalence = {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(model::compute(*loaded.table, patient));
  }
}
BENCHMARK(BM_Compute)->Args({50, 10});

// One year of one patient's integral through the general entry point (the
// integrand behind a FunctionRef).
void BM_SimintOneYear(benchmark::State& state) {
  const RateData table = load_table();
  PatientTables patient;  // the tables IGRAND reads
  if (prepare_patient(50.0F, 1.8F, "N", 0.0F, table, patient) != ModelStatus::kDone) {
    state.SkipWithError("no patient");
    return;
  }
  const auto integrand = [&](double& x) { return IGRAND(x, table, patient); };
  SimintWorkspace work;
  int npts = 0;
  int nfail = 0;
  float hmax = 0.0F;
  float hmin = 0.0F;
  for (auto _ : state) {
    double lo = 55.0;
    double hi = 56.0;
    benchmark::DoNotOptimize(
        SIMINT(integrand, lo, hi, 0.005F, 1.0E-16F, 2, npts, nfail, hmax, hmin, work));
  }
  state.counters["points"] = npts;
}
BENCHMARK(BM_SimintOneYear);

}  // namespace
}  // namespace voralex
