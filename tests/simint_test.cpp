// SIMINT: partitions, the order of the integrand's calls, the outputs, the
// fall-back at the step floor and at the deepest panel, the round-off stop,
// and accuracy against closed forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/fpflags.h"
#include "calculator/calculator.h"
#include "recio/stop.h"
#include "death_child.h"
#include "recio/record.h"
#include "recio/streams.h"
#include "support/testing.h"
#include "model/routines.h"

namespace voralex {
namespace {

using testing::start_with_stdout_in;

// An integrand that records where it is called.
struct Recorder {
  explicit Recorder(std::function<double(double)> fn) : f(std::move(fn)) {}
  std::function<double(double)> f;
  std::vector<double> at;
  std::vector<const double*> where;
  double operator()(double& x) {
    at.push_back(x);
    where.push_back(&x);
    return f(x);
  }
};

struct Outputs {
  int npts = -7;
  int nfail = -7;
  float hmax = -7.0F;
  float hmin = -7.0F;
};

// SIMINT with a workspace of its own, the flags cleared first.
Checked<double> simint(Recorder& rec, double& lo, double& hi, Outputs& o, float eps = 0.005F,
                       int kstep = 2, float rndoff = 1.0E-16F) {
  clear_fp_faults();
  SimintWorkspace work;
  return SIMINT(rec, lo, hi, eps, rndoff, kstep, o.npts, o.nfail, o.hmax, o.hmin, work);
}

// Its value, where no round-off case is expected.
double integrate(Recorder& rec, double& lo, double& hi, Outputs& o, float eps = 0.005F,
                 int kstep = 2, float rndoff = 1.0E-16F) {
  const Checked<double> r = simint(rec, lo, hi, o, eps, kstep, rndoff);
  EXPECT_NE(r.status, ModelStatus::kRoundOff);
  return r.value;
}

double cubic(double x) { return ((x - 2.0) * x + 3.0) * x + 1.0; }
double cubic_integral(double a, double b) {
  const auto F = [](double x) { return ((x / 4.0 - 2.0 / 3.0) * x + 1.5) * x * x + x; };
  return F(b) - F(a);
}

TEST(SimintTest, EqualBoundsGiveZeroWithoutCalls) {
  Recorder rec{cubic};
  Outputs o;
  double lo = 3.0;
  double hi = 3.0;
  EXPECT_EQ(integrate(rec, lo, hi, o), 0.0);
  EXPECT_TRUE(rec.at.empty());
  EXPECT_EQ(o.npts, -7);
  EXPECT_EQ(o.nfail, -7);
  EXPECT_EQ(o.hmax, -7.0F);
  EXPECT_EQ(o.hmin, -7.0F);
  EXPECT_EQ(lo, 3.0);
  EXPECT_EQ(hi, 3.0);
}

TEST(SimintTest, ReversedBoundsNegateAndAreRestored) {
  double lo = 1.0;
  double hi = 0.0;
  std::vector<double> lo_during, hi_during;
  Recorder rec{[&](double x) {
    lo_during.push_back(lo);
    hi_during.push_back(hi);
    return std::exp(x);
  }};
  Outputs o;
  const double r = integrate(rec, lo, hi, o);
  EXPECT_NEAR(r, -(std::numbers::e - 1.0), 1e-6);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 0.0);
  // During the call the caller's variables hold each other's values, and the
  // first call receives the lower-bound variable itself.
  ASSERT_FALSE(rec.at.empty());
  EXPECT_EQ(rec.where.front(), &lo);
  EXPECT_EQ(rec.at.front(), 0.0);
  EXPECT_TRUE(std::all_of(lo_during.begin(), lo_during.end(), [](double v) { return v == 0.0; }));
  EXPECT_TRUE(std::all_of(hi_during.begin(), hi_during.end(), [](double v) { return v == 1.0; }));
  // Later calls pass the working table, not the caller's variables.
  EXPECT_TRUE(std::none_of(rec.where.begin() + 1, rec.where.end(),
                           [&](const double* p) { return p == &lo || p == &hi; }));
}

// The partition and the exact order of the integrand's calls.
struct PartitionCase {
  const char* name;
  double (*f)(double);
  double lo;
  double hi;
  std::vector<double> calls;
  float hmax;
  float hmin;
  double integral;
  friend std::ostream& operator<<(std::ostream& os, const PartitionCase& c) { return os << c.name; }
};

class PartitionTest : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(PartitionTest, CallsAndOutputs) {
  const PartitionCase& c = GetParam();
  Recorder rec{c.f};
  Outputs o;
  double lo = c.lo;
  double hi = c.hi;
  const double r = integrate(rec, lo, hi, o);
  ASSERT_EQ(rec.at.size(), c.calls.size());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    EXPECT_DOUBLE_EQ(rec.at[i], c.calls[i]) << "call " << i;
  }
  EXPECT_EQ(o.npts, static_cast<int>(c.calls.size()));
  EXPECT_EQ(o.nfail, 0);
  EXPECT_EQ(o.hmax, c.hmax);
  EXPECT_EQ(o.hmin, c.hmin);
  EXPECT_NEAR(r, c.integral, 1e-13 * std::max(1.0, std::abs(c.integral)));
}

double quartic2(double x) { return 2.0 * x * x * x * x; }
double quartic10(double x) { return 10.0 * x * x * x * x; }

INSTANTIATE_TEST_SUITE_P(
    Simint, PartitionTest,
    ::testing::Values(
        // One year, as the risk calculation integrates it: one stretch of 0.25.
        PartitionCase{"OneYear", cubic, 50.0, 51.0, {50, 51, 50.75, 50.5, 50.25}, 0.25F, 0.25F,
                      cubic_integral(50, 51)},
        // The base step is raised once to fit; HMIN falls from 0.25 to 0.125.
        PartitionCase{"HalfYear", cubic, 0.0, 0.5, {0, 0.5, 0.375, 0.25, 0.125}, 0.125F, 0.125F,
                      cubic_integral(0, 0.5)},
        // The remainder 0.5 becomes a final stretch ending at B.
        PartitionCase{"OneAndAHalf",
                      cubic,
                      0.0,
                      1.5,
                      {0, 1, 0.75, 0.5, 0.25, 1.5, 1.375, 1.25, 1.125},
                      0.25F,
                      0.125F,
                      cubic_integral(0, 1.5)},
        // The last panel was well within its allowance: final stretch of 0.075.
        PartitionCase{"FinalStretchToB",
                      cubic,
                      0.0,
                      1.3,
                      {0, 1, 0.75, 0.5, 0.25, 1.3, 1.225, 1.15, 1.075},
                      0.25F,
                      0.075F,
                      cubic_integral(0, 1.3)},
        // Within its allowance but not within a quarter of it: the base step
        // is raised to 2^-4, [1, 1.25], then the remaining 0.05 ends at B.
        PartitionCase{"BaseStepRaised",
                      quartic2,
                      0.0,
                      1.3,
                      {0, 1, 0.75, 0.5, 0.25, 1.25, 1.1875, 1.125, 1.0625, 1.3, 1.2875, 1.275,
                       1.2625},
                      0.25F,
                      0.0125F,
                      0.4 * std::pow(1.3, 5)},
        // The stretch fails once: its left half gets two new midpoints, left
        // first; then the pending right half gets its two.
        PartitionCase{"OneHalving",
                      quartic10,
                      0.0,
                      1.0,
                      {0, 1, 0.75, 0.5, 0.25, 0.125, 0.375, 0.625, 0.875},
                      0.125F,
                      0.125F,
                      2.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The test that lets the last stretch end exactly at the upper bound: on an
// oscillating integrand over [0, 2.7] with a tight EPS and KSTEP 1, it
// decides where the final stretches fall, and so the count of points and the
// smallest step (129 points and 0.015625 if its factor 4 were 2).
TEST(SimintTest, EndOfIntervalTestOnAnOscillatingIntegrand) {
  Recorder rec{[](double x) { return std::sin(5.0 * x); }};
  Outputs o;
  double lo = 0.0;
  double hi = 2.7;
  const double r = integrate(rec, lo, hi, o, 1e-5F, 1);
  EXPECT_EQ(o.npts, 137);
  EXPECT_EQ(o.hmin, 0.003125F);
  EXPECT_EQ(o.nfail, 0);
  EXPECT_NEAR(r, (1.0 - std::cos(13.5)) / 5.0, 1e-5);
}

// Whatever the partition, every abscissa is evaluated once, and the calls
// are exactly the points of the partition.
TEST(SimintTest, NoPointEvaluatedTwice) {
  for (const double width : {1.0, 0.7, 3.3, 20.0}) {
    Recorder rec{[](double x) { return 1.0 / (1e-3 + (x - 0.3) * (x - 0.3)); }};
    Outputs o;
    double lo = 0.0;
    double hi = width;
    integrate(rec, lo, hi, o, 0.005F, 0);
    std::vector<double> sorted = rec.at;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << width;
    EXPECT_EQ(o.npts, static_cast<int>(rec.at.size())) << width;
    EXPECT_EQ(sorted.front(), 0.0);
    EXPECT_EQ(sorted.back(), width);
    EXPECT_GT(o.npts, 60) << width;  // the peak needed many halvings
  }
}

// The working storage is the caller's: an integrand may integrate in turn.
// The inner integral of x * y over y in [0, 1] is x / 2, so the double
// integral over the unit square is 1/4, as with the inner one worked out.
TEST(SimintTest, IntegrandMayCallSimint) {
  const auto inner = [](double& x) {
    double lo = 0.0;
    double hi = 1.0;
    int npts = 0;
    int nfail = 0;
    float hmax = 0.0F;
    float hmin = 0.0F;
    SimintWorkspace work;
    const auto f = [&x](double& y) { return x * y; };
    return SIMINT(f, lo, hi, 0.005F, 1.0E-16F, 2, npts, nfail, hmax, hmin, work).value;
  };
  Recorder nested{[&inner](double x) { return inner(x); }};
  Recorder flat{[](double x) { return x / 2.0; }};
  Outputs o1;
  Outputs o2;
  double lo1 = 0.0;
  double hi1 = 1.0;
  double lo2 = 0.0;
  double hi2 = 1.0;
  const double twice = integrate(nested, lo1, hi1, o1);
  EXPECT_EQ(twice, integrate(flat, lo2, hi2, o2));
  EXPECT_NEAR(twice, 0.25, 1e-12);
  EXPECT_EQ(nested.at, flat.at);
}

// A jump just after x = 0 makes every panel that holds it fail: it is halved,
// left half first, until the step floor or the bottom of the stack stops it,
// and the panel there is taken by the trapezoid rule.
struct FallBackCase {
  double jump;
  int halvings;
  friend std::ostream& operator<<(std::ostream& os, const FallBackCase& c) {
    return os << "jump " << c.jump;
  }
};

class FallBackTest : public ::testing::TestWithParam<FallBackCase> {};

TEST_P(FallBackTest, FailingPanelIsHalvedThenTakenByTrapezoid) {
  const double k = GetParam().jump;
  const int n = GetParam().halvings;
  Recorder rec{[k](double x) { return x > 0.0 ? k : 0.0; }};
  Outputs o;
  double lo = 0.0;
  double hi = 1.0;
  const double r = integrate(rec, lo, hi, o);
  EXPECT_EQ(o.nfail, 1);
  EXPECT_EQ(o.npts, 1 + 4 * (n + 1));
  EXPECT_EQ(static_cast<int>(rec.at.size()), o.npts);
  EXPECT_EQ(o.hmin, std::ldexp(0.25F, -n));
  EXPECT_EQ(o.hmax, 0.125F);
  // The trapezoid misses half a step of the jump.
  EXPECT_NEAR(r, k * (1.0 - std::ldexp(0.5, -n - 2)), k * 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Simint, FallBackTest,
    ::testing::Values(
        // FABSUM 4: the floor 0.005 / 9 stops halving at 2^-11.
        FallBackCase{1.0, 9},
        // A huge integrand makes the floor negligible: the deepest panel
        // (indices 1 to 5) is reached, 58 halvings below the stretch.
        FallBackCase{1.0e20, 58}));

// Accuracy against closed forms: the error stays within EPS.
struct AccuracyCase {
  const char* name;
  double (*f)(double);
  double lo;
  double hi;
  float eps;
  int kstep;
  double exact;
  friend std::ostream& operator<<(std::ostream& os, const AccuracyCase& c) { return os << c.name; }
};

class AccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(AccuracyTest, WithinTheRequestedError) {
  const AccuracyCase& c = GetParam();
  Recorder rec{c.f};
  Outputs o;
  double lo = c.lo;
  double hi = c.hi;
  const double r = integrate(rec, lo, hi, o, c.eps, c.kstep);
  EXPECT_NEAR(r, c.exact, static_cast<double>(c.eps));
  EXPECT_EQ(o.nfail, 0);
}

double expo(double x) { return std::exp(x); }
double peak(double x) { return 1.0 / (1e-4 + (x - 0.3) * (x - 0.3)); }
double gauss(double x) { return std::exp(-200.0 * (x - 0.61) * (x - 0.61)); }
double wave(double x) { return std::cos(x); }
double decay(double x) { return std::exp(-x); }

INSTANTIATE_TEST_SUITE_P(
    Simint, AccuracyTest,
    ::testing::Values(
        AccuracyCase{"Exp", expo, 0.0, 1.0, 0.005F, 2, std::numbers::e - 1.0},
        AccuracyCase{"ExpTight", expo, 0.0, 1.0, 1e-10F, 2, std::numbers::e - 1.0},
        AccuracyCase{"Peak", peak, 0.0, 1.0, 0.005F, 2,
                     100.0 * (std::atan(70.0) + std::atan(30.0))},
        AccuracyCase{"Gauss", gauss, 0.0, 1.0, 1e-6F, 2,
                     std::sqrt(std::numbers::pi / 200.0) / 2.0 *
                         (std::erf(std::sqrt(200.0) * 0.39) + std::erf(std::sqrt(200.0) * 0.61))},
        AccuracyCase{"Cosine", wave, 0.0, 3.0 * std::numbers::pi, 1e-8F, 0, 0.0},
        AccuracyCase{"LongDecay", decay, 0.0, 20.0, 1e-7F, 0, 1.0 - std::exp(-20.0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The round-off guard: EPS not above (B - A) * RNDOFF writes the message to
// stream 9 and takes the plain stop, before the integrand is called.
class RoundoffTest : public ::testing::Test {
 protected:
  void TearDown() override { recio::testing::reset(); }
};

TEST_F(RoundoffTest, MessageAndPlainStop) {
  const struct {
    double lo;
    double hi;
    float eps;
    float rndoff;
    const char* field;
  } cases[] = {
      {0.0, 1.0, 1e-20F, 1e-16F, "   .1000E-19"},
      {3.0, 3.0, 0.0F, 1e-16F, "   .0000E+00"},  // the guard comes before the equality test
      {2.0, 0.0, 0.5F, 0.25F, "   .5000E+00"},  // EPS equal to (B - A) * RNDOFF
      {0.0, 1.0, -0.5F, 0.0F, "  -.5000E+00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    recio::testing::reset();
    recio::testing::capture_file(recio::kRoundoffUnit);
    Recorder rec{cubic};
    Outputs o;
    double lo = c.lo;
    double hi = c.hi;
    const Checked<double> r = simint(rec, lo, hi, o, c.eps, 2, c.rndoff);
    EXPECT_EQ(r.status, ModelStatus::kRoundOff);
    EXPECT_EQ(recio::testing::captured(recio::kRoundoffUnit), "");
    // The calculator's stop for it.
    try {
      stop_on_status(r.status, c.eps);
      ADD_FAILURE() << "no stop";
    } catch (const recio::testing::ProgramExit& e) {
      EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(recio::testing::captured(recio::kRoundoffUnit),
              std::string("0   THE ROUND OFF ERROR PER TERM IS TOO LARGE TO ALLOW AN INTEGRAL "
                          "APPROXIMATION WITH TOTAL ERROR LESS THAN ") +
                  c.field + "\r\n");
    EXPECT_EQ(recio::testing::captured_stdout(), "Stop - Program terminated.\r\n");
    EXPECT_TRUE(rec.at.empty());
    EXPECT_EQ(o.npts, -7);
    // Bounds exchanged for the call stay exchanged.
    EXPECT_EQ(lo, std::min(c.lo, c.hi));
    EXPECT_EQ(hi, std::max(c.lo, c.hi));
  }
}


void roundoff_on_unit_interval() {
  Recorder rec{cubic};
  Outputs o;
  double lo = 0.0;
  double hi = 1.0;
  stop_on_status(simint(rec, lo, hi, o, 1e-17F).status, 1e-17F);
}

// An integrand that overflows makes SIMINT return a NaN as soon as the
// stretch is set up, instead of halving every panel to the bottom, with the
// fault left raised for its caller and the bounds exchanged back.  Values
// that are not finite while no fault is raised are integrated on.
TEST_F(RoundoffTest, OverflowingIntegrandReturnsNanAtOnce) {
  const struct {
    const char* name;
    double (*f)(double);
    double lo;
    double hi;
  } cases[] = {
      {"integrand overflows", [](double x) { return std::exp(1000.0 * x); }, 0.0, 1.0},
      // finite values whose sum overflows single precision
      {"magnitudes overflow", [](double x) { return 1.0e30 * std::exp(50.0 * x); }, 0.0, 1.0},
      {"reversed bounds", [](double x) { return std::exp(1000.0 * x); }, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recio::testing::reset();
    Recorder rec{c.f};
    Outputs o;
    double lo = c.lo;
    double hi = c.hi;
    const Checked<double> r = simint(rec, lo, hi, o);
    EXPECT_TRUE(std::isnan(r.value));
    EXPECT_EQ(r.status, ModelStatus::kFault);
    EXPECT_EQ(raised_fp_fault(), FpFault::kOverflow);
    EXPECT_EQ(rec.at.size(), 5U);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
    EXPECT_EQ(recio::testing::captured_stderr(), "");
    clear_fp_faults();
  }
  Recorder rec{[](double) { return std::numeric_limits<double>::infinity(); }};
  Outputs o;
  double lo = 0.0;
  double hi = 1.0;
  integrate(rec, lo, hi, o);
  EXPECT_GT(rec.at.size(), 5U);
  clear_fp_faults();
}

// The first command-line argument "con", in lower case, names the console:
// stream 9 is a screen stream.  Its record begins with the carriage-control
// character "0" while a screen line is pending: the pending line ends, one
// blank line follows, then the message; then the plain stop.
TEST(SimintDeathTest, RoundoffMessageToTheConsoleAfterAPendingLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string out = ::testing::TempDir() + "simint_roundoff_con.txt";
  std::remove(out.c_str());
  const auto child = [&out] {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    char name[] = "voralex";
    char arg[] = "con";
    char* argv[] = {name, arg, nullptr};
    recio::init(2, argv);
    recio::write(recio::kScreen, {" Pending line"});
    roundoff_on_unit_interval();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  std::ifstream in(out, std::ios::binary);
  const std::string screen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(screen,
            "Pending line\r\n\r\n   THE ROUND OFF ERROR PER TERM IS TOO LARGE TO ALLOW AN INTEGRAL "
            "APPROXIMATION WITH TOTAL ERROR LESS THAN    .1000E-16\r\nStop - Program terminated.\r\n\r\n");
  std::remove(out.c_str());
}

// As a whole process with no command-line argument: stream 9 asks for its
// file name at the keyboard, the message lands in that file, exit status 0.
TEST(SimintDeathTest, RoundoffStopNamesStreamNineAtTheKeyboard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = ::testing::TempDir();
  const std::string out = dir + "simint_roundoff_stdout.txt";
  const std::string file = dir + "simint_roundoff_unit9.txt";
  std::remove(out.c_str());
  std::remove(file.c_str());
  EXPECT_EXIT(
      {
        start_with_stdout_in(out);
        recio::testing::set_keyboard("   \n  " + file + "  \n", false);
        roundoff_on_unit_interval();
      },
      ::testing::ExitedWithCode(0), "");
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  EXPECT_EQ(slurp(file),
            "0   THE ROUND OFF ERROR PER TERM IS TOO LARGE TO ALLOW AN INTEGRAL APPROXIMATION "
            "WITH TOTAL ERROR LESS THAN    .1000E-16\r\n");
  const std::string screen = slurp(out);
  EXPECT_NE(screen.find("File name missing or blank - please enter file name\r\nUNIT 9? "),
            std::string::npos)
      << screen;
  // The prompt line is still pending at the stop: the stop text stands on a
  // line of its own and is followed by an empty line.
  EXPECT_TRUE(screen.ends_with("UNIT 9? \r\nStop - Program terminated.\r\n\r\n")) << screen;
  std::remove(out.c_str());
  std::remove(file.c_str());
}

}  // namespace
}  // namespace voralex
