// RRISK: the relative-risk functions and the bad selection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "death_child.h"
#include "calculator/calculator.h"
#include "recio/streams.h"
#include "model/routines.h"

namespace voralex {
namespace {

using testing::start_with_stdout_in;

TEST(RriskTest, SelectionOneIsConstant) {
  for (const float r : {2.0F, 1.0F, 0.5F, 0.0F, -3.0F}) {
    for (const float x : {20.0F, 50.0F, 99.5F}) EXPECT_EQ(RRISK(r, x, 50.0F, 1).value, r);
  }
}

// 1 + (R - 1) E / (E + 1) with E = (99 - 100 / R)^(5/3 - 2T/15).
double wear_off(double r, double t) {
  const double e = std::pow(99.0 - 100.0 / r, 5.0 / 3.0 - 2.0 * t / 15.0);
  return 1.0 + (r - 1.0) * e / (e + 1.0);
}

struct Case {
  float r;
  float x;
  float x0;
  double expected;
  friend std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << "R " << c.r << " X " << c.x << " X0 " << c.x0;
  }
};

class WearOffTest : public ::testing::TestWithParam<Case> {};

TEST_P(WearOffTest, FollowsTheLogisticCurve) {
  const Case& c = GetParam();
  EXPECT_NEAR(RRISK(c.r, c.x, c.x0, 2).value, c.expected, 2e-6 * c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    YearsSinceStart, WearOffTest,
    ::testing::Values(
        // T = 0: E = 49^(5/3), about 656.1
        Case{2.0F, 50.0F, 50.0F, wear_off(2, 0)}, Case{2.0F, 30.0F, 30.0F, 1.99848},
        // T = 12.5: halfway between 1 and R
        Case{2.0F, 62.5F, 50.0F, 1.5}, Case{4.0F, 42.5F, 30.0F, 2.5},
        // T = 25: the exponent is -a
        Case{2.0F, 75.0F, 50.0F, wear_off(2, 25)}, Case{3.0F, 41.0F, 30.0F, wear_off(3, 11)},
        // R not above 1 is returned unchanged at every age
        Case{0.5F, 50.0F, 50.0F, 0.5}, Case{0.5F, 80.0F, 50.0F, 0.5},
        Case{1.0F, 62.5F, 50.0F, 1.0}));

TEST(RriskTest, WearOffFallsTowardOne) {
  float last = RRISK(5.0F, 40.0F, 40.0F, 2).value;
  for (int t = 1; t <= 30; ++t) {
    const float now = RRISK(5.0F, 40.0F + static_cast<float>(t), 40.0F, 2).value;
    EXPECT_LT(now, last) << t;
    EXPECT_GT(now, 1.0F) << t;
    last = now;
  }
  EXPECT_NEAR(RRISK(5.0F, 100.0F, 40.0F, 2).value, 1.0F, 1e-6);
}

class AgeRatioTest : public ::testing::TestWithParam<Case> {};

TEST_P(AgeRatioTest, IsRTimesTheRatioToThePower3Point5) {
  const Case& c = GetParam();
  EXPECT_NEAR(RRISK(c.r, c.x, c.x0, 3).value, c.expected, 1e-6 * c.expected);
}

INSTANTIATE_TEST_SUITE_P(AgeRatio, AgeRatioTest,
                         ::testing::Values(Case{2.0F, 60.0F, 50.0F, 2.0 * std::pow(1.2, 3.5)},
                                           Case{2.0F, 50.0F, 50.0F, 2.0},
                                           Case{1.5F, 40.0F, 50.0F, 1.5 * std::pow(0.8, 3.5)}));

// A selection other than 1, 2 or 3 is refused with its status, which the
// calculator turns into its stop (status 0) with the stop text on standard
// output.  The child runs the test afresh, so its stop is a real one.

class BadSelectionDeathTest : public ::testing::TestWithParam<int> {};

TEST_P(BadSelectionDeathTest, StopsWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string out =
      ::testing::TempDir() + "rrisk_stop_" + std::to_string(GetParam() + 10) + ".txt";
  std::remove(out.c_str());
  EXPECT_EXIT(
      {
        start_with_stdout_in(out);
        const Checked<float> rr = RRISK(2.0F, 60.0F, 50.0F, GetParam());
        if (rr.status == ModelStatus::kBadSelection) stop_on_status(rr.status, 0.0F);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(out, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, "Bad function selection in RRISK\r\n");
  std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Selections, BadSelectionDeathTest, ::testing::Values(0, 4, -1));

}  // namespace
}  // namespace voralex
