// CALPAS and IGRAND: the absolute risk against closed forms, the result
// record on the screen and in the log, and the floating-point faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "recio/streams.h"
#include "support/testing.h"
#include "routines.h"

namespace voralex {
namespace {

namespace rt = recio::testing;

constexpr int kLog = 36;

// A table of 200 rows of width 5 from age 0 (nodes at 2, 7, 12, ...), every
// row filled as the loader's extrapolation would leave it.
void fill_table(float outcome, float competing, int width = 5, int start = 0) {
  ModelBlock& m = VORALEX;
  m.IWIDTH = width;
  m.MIDAGE = start + (width - 1) / 2;
  m.OUTRAT.fill(outcome);
  m.CMPRAT.fill(competing);
}

// Rates linear in age: outcome 100 + 20 x and competing 50 + 10 x per
// 100,000, at every node, so the interpolated rates are exactly linear.
constexpr double kOut0 = 100.0, kOut1 = 20.0, kCmp0 = 50.0, kCmp1 = 10.0;
void fill_linear_table() {
  ModelBlock& m = VORALEX;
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
  CALPAS(c.age, c.rr, c.years, kLog, c.answer, c.prev);
  EXPECT_EQ(log(), log_record(c.reached, closed_form(c))) << "closed form " << closed_form(c);
  EXPECT_FLOAT_EQ(VORALEX.RELRSK, static_cast<float>(c.rr_used));
  EXPECT_EQ(VORALEX.IAGE0, static_cast<int>(c.age));
  EXPECT_EQ(VORALEX.IRRSEL, 1);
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
  CALPAS(50.0F, 2.0F, 10.0F, kLog, "N", 0.0F);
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
  CALPAS(50.0F, 2.0F, -900.0F, kLog, "N", 0.0F);
  EXPECT_EQ(log(), overflow);
  // Far beyond the integer range: the cut saturates.
  CALPAS(50.0F, 2.0F, -3.0e38F, kLog, "N", 0.0F);
  EXPECT_EQ(log(), overflow + overflow);
}

// Linear rates: the hazard tables, the integrand and the probability against
// the exact cumulative hazard and a fine reference integral.
TEST_F(CalpasTest, LinearRatesTablesAndIntegrand) {
  fill_linear_table();
  const double rr = 2.0;
  CALPAS(45.7F, 2.0F, 10.6F, kLog, "N", 0.0F);
  const ModelBlock& m = VORALEX;
  ASSERT_EQ(m.IAGE0, 45);
  for (int a = 45; a <= kMaxAge; ++a) {
    EXPECT_NEAR(m.HAZ(a), rr * lin_out(a) + lin_cmp(a), 1e-6 * m.HAZ(a)) << a;
    EXPECT_NEAR(m.CUMHAZ(a - 45), lin_cumhaz(rr, 45, a), 1e-5 * lin_cumhaz(rr, 45, a) + 1e-9)
        << a;
  }
  for (double x = 45.0; x <= 56.0; x += 0.0625) {
    double arg = x;
    const double exact = rr * lin_out(x) * std::exp(-lin_cumhaz(rr, 45.0, x));
    EXPECT_NEAR(IGRAND(arg), exact, 2e-6 * exact) << x;
    EXPECT_EQ(arg, x);
  }
  // 10 whole years from the whole age 45; the age reached is the whole part
  // of 45.7 + 10.6.
  EXPECT_EQ(log(), log_record(56, lin_probability(rr, 45.0, 10.0)))
      << lin_probability(rr, 45.0, 10.0);
}

TEST_F(CalpasTest, NegligibleBeyondCumulativeHazard87) {
  fill_table(1.0e7F, 0);  // 100 per person per year: 87 is reached after 0.87 years
  CALPAS(50.0F, 1.0F, 3.0F, kLog, "N", 0.0F);
  double x = 51.5;
  EXPECT_EQ(IGRAND(x), 0.0);
  x = 50.8;
  EXPECT_GT(IGRAND(x), 0.0);
  EXPECT_EQ(log(), log_record(53, 1.0));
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
  } cases[] = {
      {"zero denominator of the correction", 0.0F, "Y", 100.0F, 1000.0F},
      {"overflowing exponential", -500.0F, "N", 0.0F, 100000.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fill_table(c.outcome, 0.0F);
    try {
      CALPAS(50.0F, c.rr, 10.0F, kLog, c.answer, c.prev);
      ADD_FAILURE() << "no report";
    } catch (const rt::ProgramExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(rt::captured_stderr().find("\r\nrun-time error "), 0U) << rt::captured_stderr();
    EXPECT_EQ(rt::captured(recio::kScreen), "");
    EXPECT_EQ(log(), "");
  }
}

}  // namespace
}  // namespace voralex
