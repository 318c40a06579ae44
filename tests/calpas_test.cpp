// CALPAS and IGRAND: the absolute risk against closed forms, the result
// record on the screen and in the log, and the floating-point faults;
// absolute_risk against the recorded identity fixture, its yearly curve, its
// stop at a fault, and threads side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fpflags.h"
#include "calculator/calculator.h"
#include "calculator/loader.h"
#include "recio/streams.h"
#include "support/testing.h"
#include "model/routines.h"

namespace voralex {
namespace {

namespace rt = recio::testing;

constexpr int kLog = 36;

// The rate table of the test under way.
RateData rates;

// A table of 200 rows of width 5 from age 0 (nodes at 2, 7, 12, ...), every
// row filled as the loader's extrapolation would leave it.
void fill_table(float outcome, float competing, int width = 5, int start = 0) {
  RateData& m = rates;
  m.IWIDTH = width;
  m.MIDAGE = start + (width - 1) / 2;
  m.OUTRAT.fill(outcome);
  m.CMPRAT.fill(competing);
}

// Rates linear in age: outcome 100 + 20 x and competing 50 + 10 x per
// 100,000, at every node, so the interpolated rates are exactly linear.
constexpr double kOut0 = 100.0, kOut1 = 20.0, kCmp0 = 50.0, kCmp1 = 10.0;
void fill_linear_table() {
  RateData& m = rates;
  m.IWIDTH = 5;
  m.MIDAGE = 2;
  for (int j = 1; j <= kTableRows; ++j) {
    const double node = m.MIDAGE + (j - 1) * m.IWIDTH;
    m.OUTRAT(j) = static_cast<float>(kOut0 + kOut1 * node);
    m.CMPRAT(j) = static_cast<float>(kCmp0 + kCmp1 * node);
  }
}
double lin_out(double x) { return (kOut0 + kOut1 * x) * 1e-5; }
double lin_cmp(double x) { return (kCmp0 + kCmp1 * x) * 1e-5; }
// The cumulative hazard from a0 to x for relative risk rr.
double lin_cumhaz(double rr, double a0, double x) {
  const auto H = [rr](double t) {
    return (rr * (kOut0 * t + kOut1 * t * t / 2) + kCmp0 * t + kCmp1 * t * t / 2) * 1e-5;
  };
  return H(x) - H(a0);
}
// The probability from a0 over n years, by a fine Simpson rule.
double lin_probability(double rr, double a0, double n) {
  constexpr int kSteps = 20000;
  const double h = n / kSteps;
  double sum = 0.0;
  for (int i = 0; i <= kSteps; ++i) {
    const double x = a0 + i * h;
    const double w = (i == 0 || i == kSteps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += w * rr * lin_out(x) * std::exp(-lin_cumhaz(rr, a0, x));
  }
  return sum * h / 3.0;
}

// The result record as the log holds it: an empty line, then the line.
std::string log_record(int reached, double probability) {
  char age[8];
  char prob[16];
  std::snprintf(age, sizeof age, "%3d", reached);
  std::snprintf(prob, sizeof prob, "%5.3f", probability);
  std::string p = prob;
  if (p.size() == 5 && p[0] == '0') p[0] = ' ';  // no digit before the point below 1
  return "\r\n Probability that patient will suffer outcome by age " + std::string(age) + " = " +
         p + "\r\n";
}

class CalpasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::reset();
    rt::capture_file(kLog);
  }
  void TearDown() override { rt::reset(); }

  static const std::string& log() { return rt::captured(kLog); }
};

// Constant rates: P = lr / (lr + m) * (1 - exp(-(lr + m) n)), lr the outcome
// hazard times the relative risk in use, m the competing hazard.
struct ClosedFormCase {
  const char* name;
  float age;
  float rr;
  float years;
  const char* answer;
  float prev;
  float outcome;    // per 100,000 per year
  float competing;  // per 100,000 per year
  double rr_used;
  int reached;
  friend std::ostream& operator<<(std::ostream& os, const ClosedFormCase& c) {
    return os << c.name;
  }
};

double closed_form(const ClosedFormCase& c) {
  const double lr = c.rr_used * c.outcome * 1e-5;
  const double m = c.competing * 1e-5;
  const int n = static_cast<int>(c.years);
  if (n <= 0 || lr == 0.0) return 0.0;
  return lr / (lr + m) * (1.0 - std::exp(-(lr + m) * n));
}

class CalpasClosedFormTest : public CalpasTest,
                             public ::testing::WithParamInterface<ClosedFormCase> {};

TEST_P(CalpasClosedFormTest, ReportsTheClosedForm) {
  const ClosedFormCase& c = GetParam();
  fill_table(c.outcome, c.competing);
  CALPAS(c.age, c.rr, c.years, kLog, c.answer, c.prev, rates);
  EXPECT_EQ(log(), log_record(c.reached, closed_form(c))) << "closed form " << closed_form(c);
  PatientTables patient;
  ASSERT_EQ(prepare_patient(c.age, c.rr, c.answer, c.prev, rates, patient), ModelStatus::kDone);
  EXPECT_FLOAT_EQ(patient.RELRSK, static_cast<float>(c.rr_used));
  EXPECT_EQ(patient.IAGE0, static_cast<int>(c.age));
  EXPECT_EQ(patient.IRRSEL, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Calpas, CalpasClosedFormTest,
    ::testing::Values(
        // 1 - exp(-0.1) and 1 - exp(-0.2)
        ClosedFormCase{"Rr1", 50, 1, 10, "N", 0, 1000, 0, 1, 60},
        ClosedFormCase{"Rr2", 50, 2, 10, "N", 0, 1000, 0, 2, 60},
        ClosedFormCase{"Competing", 30, 1, 40, "N", 0, 1000, 500, 1, 70},
        ClosedFormCase{"CompetingRr2", 20, 2, 80, "N", 0, 300, 700, 2, 100},
        // RR 3 at 50 percent prevalence is used as 1.5; "N" ignores PREV.
        ClosedFormCase{"Prevalence50", 50, 3, 10, "Y", 50, 1000, 0, 1.5, 60},
        ClosedFormCase{"Prevalence0", 50, 3, 10, "Y", 0, 1000, 0, 3, 60},
        ClosedFormCase{"Prevalence100", 50, 3, 10, "Y", 100, 1000, 0, 1, 60},
        ClosedFormCase{"NoCorrection", 50, 3, 10, "N", 50, 1000, 0, 3, 60},
        // Fewer than one whole year: nothing is integrated.
        ClosedFormCase{"Years0", 50, 2, 0, "N", 0, 1000, 0, 2, 50},
        ClosedFormCase{"Years09", 50, 2, 0.9F, "N", 0, 1000, 0, 2, 50},
        ClosedFormCase{"YearsNegative", 50, 2, -5, "N", 0, 1000, 0, 2, 45},
        ClosedFormCase{"Rr0", 50, 0, 10, "N", 0, 1000, 300, 0, 60},
        // A whole age of 0 is computed like any other.
        ClosedFormCase{"AgeZero", 0.5F, 1, 10, "N", 0, 1000, 0, 1, 10},
        // Up to the oldest age reached.
        ClosedFormCase{"ToAge100", 90, 2, 10, "N", 0, 1000, 500, 2, 100},
        ClosedFormCase{"Age100", 100, 2, 0, "N", 0, 1000, 500, 2, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalpasTest, ResultRecordOnScreenAndLog) {
  fill_table(1000, 0);
  CALPAS(50.0F, 2.0F, 10.0F, kLog, "N", 0.0F, rates);
  // The empty record, then the line; on the screen its first character is
  // the carriage control and the line end stays pending.
  EXPECT_EQ(rt::captured(recio::kScreen),
            "\r\nProbability that patient will suffer outcome by age  60 =  .181");
  EXPECT_EQ(log(), "\r\n Probability that patient will suffer outcome by age  60 =  .181\r\n");
}

TEST_F(CalpasTest, AgeReachedFieldOverflows) {
  fill_table(1000, 0);
  const std::string overflow =
      "\r\n Probability that patient will suffer outcome by age *** =  .000\r\n";
  CALPAS(50.0F, 2.0F, -900.0F, kLog, "N", 0.0F, rates);
  EXPECT_EQ(log(), overflow);
  // Far beyond the integer range: the cut saturates.
  CALPAS(50.0F, 2.0F, -3.0e38F, kLog, "N", 0.0F, rates);
  EXPECT_EQ(log(), overflow + overflow);
}

// Linear rates: the hazard tables, the integrand and the probability against
// the exact cumulative hazard and a fine reference integral.
TEST_F(CalpasTest, LinearRatesTablesAndIntegrand) {
  fill_linear_table();
  const double rr = 2.0;
  CALPAS(45.7F, 2.0F, 10.6F, kLog, "N", 0.0F, rates);
  PatientTables m;
  ASSERT_EQ(prepare_patient(45.7F, 2.0F, "N", 0.0F, rates, m), ModelStatus::kDone);
  ASSERT_EQ(m.IAGE0, 45);
  for (int a = 45; a <= kMaxAge; ++a) {
    EXPECT_NEAR(m.HAZ(a), rr * lin_out(a) + lin_cmp(a), 1e-6 * m.HAZ(a)) << a;
    EXPECT_NEAR(m.CUMHAZ(a - 45), lin_cumhaz(rr, 45, a), 1e-5 * lin_cumhaz(rr, 45, a) + 1e-9)
        << a;
  }
  for (double x = 45.0; x <= 56.0; x += 0.0625) {
    double arg = x;
    const double exact = rr * lin_out(x) * std::exp(-lin_cumhaz(rr, 45.0, x));
    EXPECT_NEAR(IGRAND(arg, rates, m), exact, 2e-6 * exact) << x;
    EXPECT_EQ(arg, x);
  }
  // 10 whole years from the whole age 45; the age reached is the whole part
  // of 45.7 + 10.6.
  EXPECT_EQ(log(), log_record(56, lin_probability(rr, 45.0, 10.0)))
      << lin_probability(rr, 45.0, 10.0);
}

// The rates at whole ages worked out once for a table give prepare_patient
// INTERP's tables bit for bit, with the same faults; a table with a rate
// that is not finite has none, and is left to INTERP.
TEST_F(CalpasTest, RatesAtWholeAgesAreInterpsOwn) {
  struct Case {
    const char* name;
    void (*fill)();
    int first;  // the first interval's start
  };
  const Case cases[] = {
      {"linear rates", [] { fill_linear_table(); }, 0},
      {"width 1 from 20", [] { fill_table(1234.5F, 678.9F, 1, 20); }, 20},
      {"width 10 from 40", [] { fill_table(0.3F, 2.0e4F, 10, 40); }, 40},
      {"steep constant rates", [] { fill_table(5.0e4F, 2.0e4F); }, 0},
  };
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (const Case& c : cases) {
    c.fill();
    const std::optional<AgeRates> at_ages = age_rates(rates, c.first);
    ASSERT_TRUE(at_ages) << c.name;
    for (const float age : {static_cast<float>(c.first), c.first + 0.5F, 61.0F, 99.75F}) {
      for (const float rr : {0.0F, 1.0F, 3.7F, 999.0F}) {
        PatientTables plain;
        PatientTables read;
        clear_fp_faults();
        ASSERT_EQ(prepare_patient(age, rr, "Y", 35.0F, rates, plain), ModelStatus::kDone);
        const FpFaultSet plain_faults = raised_fp_faults();
        clear_fp_faults();
        ASSERT_EQ(prepare_patient(age, rr, "Y", 35.0F, rates, read, &*at_ages), ModelStatus::kDone);
        EXPECT_EQ(raised_fp_faults(), plain_faults) << c.name << " " << age << " " << rr;
        for (int a = plain.IAGE0; a <= kMaxAge; ++a) {
          ASSERT_EQ(bits(read.HAZ(a)), bits(plain.HAZ(a))) << c.name << " " << age << " " << rr << " age " << a;
          ASSERT_EQ(bits(read.CUMHAZ(a - plain.IAGE0)), bits(plain.CUMHAZ(a - plain.IAGE0))) << c.name << " " << a;
        }
      }
    }
  }
  fill_table(1000.0F, 500.0F);
  rates.OUTRAT(12) = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(age_rates(rates, 0));
}

TEST_F(CalpasTest, NegligibleBeyondCumulativeHazard87) {
  fill_table(1.0e7F, 0);  // 100 per person per year: 87 is reached after 0.87 years
  CALPAS(50.0F, 1.0F, 3.0F, kLog, "N", 0.0F, rates);
  PatientTables patient;
  ASSERT_EQ(prepare_patient(50.0F, 1.0F, "N", 0.0F, rates, patient), ModelStatus::kDone);
  double x = 51.5;
  EXPECT_EQ(IGRAND(x, rates, patient), 0.0);
  x = 50.8;
  EXPECT_GT(IGRAND(x, rates, patient), 0.0);
  EXPECT_EQ(log(), log_record(53, 1.0));
}

// The per-patient integrand gives IGRAND's value bit for bit wherever the
// integration can ask for one: at every abscissa SIMINT visits over each
// year (its halvings included, recorded through the general entry point),
// on a fine grid of each year and between its points, one by one and four
// at a time; on linear rates, on rates whose cumulative hazard passes 87
// within the first year, and with a relative risk that varies nothing but
// the outcome hazard's size.
TEST_F(CalpasTest, PatientIntegrandIsIgrandBitForBit) {
  struct Case {
    const char* name;
    void (*fill)();
    float age;
    float rr;
    float years;
  };
  const Case cases[] = {
      {"linear rates, 20 for 80 years", [] { fill_linear_table(); }, 20.0F, 1.8F, 80.0F},
      {"linear rates, 45.7 for 10.6 years", [] { fill_linear_table(); }, 45.7F, 2.0F, 10.6F},
      {"linear rates, a tiny relative risk", [] { fill_linear_table(); }, 60.0F, 1e-30F, 5.0F},
      {"hazard past 87 in the first year", [] { fill_table(1.0e7F, 0); }, 50.0F, 1.0F, 3.0F},
      {"steep constant rates", [] { fill_table(5.0e4F, 2.0e4F); }, 30.0F, 3.0F, 40.0F},
  };
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const Case& c : cases) {
    c.fill();
    clear_fp_faults();
    PatientTables m;
    ASSERT_EQ(prepare_patient(c.age, c.rr, "N", 0.0F, rates, m), ModelStatus::kDone) << c.name;
    const int years = static_cast<int>(c.years);
    const PatientIntegrand integrand(m.IAGE0 + years, rates, m);
    SimintWorkspace work;
    std::vector<double> at;  // SIMINT's abscissas, through IGRAND
    for (int y = 0; y < years; ++y) {
      double lo = m.IAGE0 + y;
      double hi = lo + 1.0;
      auto recorded = [&](double& x) {
        at.push_back(x);
        return IGRAND(x, rates, m);
      };
      int npts = 0;
      int nfail = 0;
      float hmax = 0.0F;
      float hmin = 0.0F;
      static_cast<void>(SIMINT(recorded, lo, hi, kYearEps, kYearRndoff, kYearKstep, npts, nfail, hmax, hmin, work));
      constexpr int kGrid = 2048;
      for (int k = 0; k < kGrid; ++k) {
        at.push_back(m.IAGE0 + y + static_cast<double>(k) / kGrid);
        at.push_back(m.IAGE0 + y + (k + 0.37) / kGrid);
      }
      at.push_back(std::nextafter(static_cast<double>(m.IAGE0 + y + 1), 0.0));
    }
    std::size_t differ = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
      double x = at[i];
      double y = at[i];
      const double expected = IGRAND(x, rates, m);
      if (bits(integrand(y)) != bits(expected) && differ++ < 5) {
        ADD_FAILURE() << c.name << ": at " << std::hexfloat << at[i] << ", " << integrand(y) << " where IGRAND gives "
                      << expected;
      }
    }
    for (std::size_t i = 0; i + 4 <= at.size(); i += 4) {
      const std::array<double, 4> x = {at[i], at[i + 1], at[i + 2], at[i + 3]};
      std::array<double, 4> f{};
      integrand.stretch_values(x, f);
      for (std::size_t q = 0; q < 4; ++q) {
        double xq = x[q];
        const double expected = IGRAND(xq, rates, m);
        if (bits(f[q]) != bits(expected) && differ++ < 10) {
          ADD_FAILURE() << c.name << ": four at a time, at " << std::hexfloat << x[q] << ", " << f[q]
                        << " where IGRAND gives " << expected;
        }
      }
    }
    EXPECT_EQ(differ, 0U) << c.name << ", of " << at.size() << " abscissas";
    EXPECT_GT(at.size(), static_cast<std::size_t>(years) * 4096) << c.name;
    EXPECT_FALSE(raised_fp_fault() != FpFault::kNone) << c.name;
  }
}

// A fault in the calculation ends in the run-time error report before any part
// of the result is written.
TEST_F(CalpasTest, FloatingPointFaultsStopBeforeTheRecord) {
  const struct {
    const char* name;
    float rr;
    const char* answer;
    float prev;
    float outcome;
    const char* report;
  } cases[] = {
      {"zero denominator of the correction", 0.0F, "Y", 100.0F, 1000.0F,
       "\r\nrun-time error 1207 floating-point invalid operation"},
      // The exponential overflows in the first year.
      {"overflowing exponential", -500.0F, "N", 0.0F, 100000.0F,
       "\r\nrun-time error 1209 floating-point overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fill_table(c.outcome, 0.0F);
    try {
      CALPAS(50.0F, c.rr, 10.0F, kLog, c.answer, c.prev, rates);
      ADD_FAILURE() << "no report";
    } catch (const rt::ProgramExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(rt::captured_stderr().find(c.report), 0U) << rt::captured_stderr();
    EXPECT_EQ(rt::captured(recio::kScreen), "");
    EXPECT_EQ(log(), "");
  }
}

// ---- absolute_risk --------------------------------------------------------

// A patient of the identity fixture: the answers as typed, and the bits of
// the probability that CALPAS computed for them before it became
// absolute_risk and the records.
struct FixturePatient {
  std::string id;
  float age = 0.0F;
  float rr = 0.0F;
  float years = 0.0F;
  bool corrected = false;
  float prevalence = 0.0F;
  std::uint32_t bits = 0;
};

std::vector<std::string> split_csv_line(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

// The fixture's numbers are plain decimals that read as the same float with
// strtof as with the calculator's reading.
std::vector<FixturePatient> read_fixture(const std::string& name) {
  const auto path =
      std::filesystem::path(VORALEX_FIXTURES).parent_path() / "identity" / (name + ".csv");
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "id,age,rr,years,prevalence,probability,bits");
  std::vector<FixturePatient> out;
  while (std::getline(in, line)) {
    const auto f = split_csv_line(line);
    if (f.size() != 7) {
      ADD_FAILURE() << "bad fixture line " << line;
      continue;
    }
    FixturePatient p;
    p.id = f[0];
    p.age = std::strtof(f[1].c_str(), nullptr);
    p.rr = std::strtof(f[2].c_str(), nullptr);
    p.years = std::strtof(f[3].c_str(), nullptr);
    p.corrected = !f[4].empty();
    p.prevalence = p.corrected ? std::strtof(f[4].c_str(), nullptr) : 0.0F;
    p.bits = static_cast<std::uint32_t>(std::strtoul(f[6].c_str(), nullptr, 16));
    out.push_back(p);
  }
  return out;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads a data file with the calculator's loader, its echo captured.
void load_data_file(const std::filesystem::path& path) {
  rt::reset();
  rt::feed_file(kDataUnit, slurp(path));
  rt::capture_file(kLog);
  static TableRows table;
  static Text<78> line;
  std::array<float, 5> val{};
  table = TableRows{};
  rates = RateData{};
  load_rate_table(table, line, val, rates);
  rt::reset();
}

struct FixtureTable {
  const char* name;   // the fixture's CSV
  const char* where;  // the data file
};
constexpr FixtureTable kFixtureTables[] = {
    {"sample-rates", VORALEX_EXAMPLES "/sample-rates.dat"},
    {"five-year", VORALEX_FIXTURES "/five-year.dat"},
    {"ten-year", VORALEX_FIXTURES "/ten-year.dat"},
    {"width-one", VORALEX_FIXTURES "/width-one.dat"},
    {"dialogue-flat", VORALEX_FIXTURES "/dialogue-flat.dat"},
};
// Test names and failures show the fixture's name, not its bytes.
void PrintTo(const FixtureTable& t, std::ostream* os) { *os << t.name; }

float risk_of(const FixturePatient& p, std::span<float> curve = {}) {
  return absolute_risk(p.age, p.rr, p.years, p.corrected ? "Y" : "N", p.prevalence, curve, rates)
      .value;
}

std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

class IdentityTest : public ::testing::TestWithParam<FixtureTable> {};

// Every fixture patient, bit for bit, without a fault; the curve's last
// value is the probability, and the curve never falls.
TEST_P(IdentityTest, EveryPatientBitForBit) {
  load_data_file(GetParam().where);
  const auto patients = read_fixture(GetParam().name);
  ASSERT_GE(patients.size(), 200U);
  std::vector<float> curve;
  for (const FixturePatient& p : patients) {
    clear_fp_faults();
    const float prob = risk_of(p);
    EXPECT_EQ(bits_of(prob), p.bits) << "patient " << p.id << ": " << prob;
    EXPECT_EQ(raised_fp_fault(), FpFault::kNone) << "patient " << p.id;

    const int years = static_cast<int>(p.years);
    curve.assign(static_cast<std::size_t>(years) + 1, -1.0F);
    const float again = risk_of(p, curve);
    EXPECT_EQ(bits_of(again), p.bits) << "patient " << p.id;
    if (years > 0) {
      EXPECT_EQ(bits_of(curve[static_cast<std::size_t>(years) - 1]), p.bits) << "patient " << p.id;
      EXPECT_TRUE(std::is_sorted(curve.begin(), curve.end() - 1)) << "patient " << p.id;
    }
    EXPECT_EQ(curve.back(), -1.0F) << "patient " << p.id << ": written past the last year";
  }
}

INSTANTIATE_TEST_SUITE_P(Calpas, IdentityTest, ::testing::ValuesIn(kFixtureTables),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// A curve shorter than the years gets the first years only; CALPAS reports
// the same probability as absolute_risk, edited.
TEST_F(CalpasTest, CurveAndTheReportedProbability) {
  fill_linear_table();
  std::array<float, 10> whole{};
  const float prob = absolute_risk(45.7F, 2.0F, 10.6F, "N", 0.0F, whole, rates).value;
  std::array<float, 4> first{-1.0F, -1.0F, -1.0F, -1.0F};
  EXPECT_EQ(
      bits_of(absolute_risk(45.7F, 2.0F, 10.6F, "N", 0.0F, std::span(first).first(3), rates).value),
      bits_of(prob));
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 3, whole.begin()));
  EXPECT_EQ(first[3], -1.0F);
  EXPECT_EQ(bits_of(whole[9]), bits_of(prob));
  CALPAS(45.7F, 2.0F, 10.6F, kLog, "N", 0.0F, rates);
  EXPECT_EQ(log(), log_record(56, prob));
}

// At a fault absolute_risk stops integrating: the year that met it and PROB
// are NaN, later years are left alone, the fault raised is the one met, and
// the status says so.
TEST_F(CalpasTest, AbsoluteRiskStopsAtTheFirstFault) {
  fill_table(100000.0F, 0.0F);
  std::array<float, 10> curve{};
  curve.fill(-1.0F);
  clear_fp_faults();
  const Checked<float> risk = absolute_risk(50.0F, -500.0F, 10.0F, "N", 0.0F, curve, rates);
  EXPECT_TRUE(std::isnan(risk.value));
  EXPECT_EQ(risk.status, ModelStatus::kFault);
  EXPECT_EQ(raised_fp_fault(), FpFault::kOverflow);
  const auto first_nan = std::find_if(curve.begin(), curve.end(), [](float v) { return std::isnan(v); });
  ASSERT_NE(first_nan, curve.end());
  EXPECT_TRUE(std::all_of(first_nan + 1, curve.end(), [](float v) { return v == -1.0F; }));
  EXPECT_EQ(rt::captured(recio::kScreen), "");
  EXPECT_EQ(rt::captured_stderr(), "");

  clear_fp_faults();
  EXPECT_TRUE(std::isnan(absolute_risk(50.0F, 0.0F, 10.0F, "Y", 100.0F, {}, rates).value));
  EXPECT_EQ(raised_fp_fault(), FpFault::kInvalidOperation);
  clear_fp_faults();
}

// Threads computing different patients on the same table at once get the
// bits of one thread: the table is shared, everything else is the thread's
// own.
TEST(AbsoluteRiskThreadsTest, SideBySideAsAlone) {
  load_data_file(VORALEX_EXAMPLES "/sample-rates.dat");
  const auto patients = read_fixture("sample-rates");
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::array<std::vector<std::string>, kThreads> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at another patient, so that at any moment the
      // threads compute different ones.
      const std::size_t n = patients.size();
      for (std::size_t i = 0; i < kRounds * n; ++i) {
        const FixturePatient& p = patients[(i + static_cast<std::size_t>(t) * n / kThreads) % n];
        clear_fp_faults();
        const float prob = risk_of(p);
        if (bits_of(prob) != p.bits || raised_fp_fault() != FpFault::kNone) {
          wrong[static_cast<std::size_t>(t)].push_back(p.id);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(wrong[static_cast<std::size_t>(t)].empty())
        << "thread " << t << ", first wrong patient " << wrong[static_cast<std::size_t>(t)].front();
  }
}

}  // namespace
}  // namespace voralex
