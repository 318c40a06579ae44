// Rate interpolation (INTRP2, INTERP), the trapezoid step (INTEG) and the
// saturating cut to a whole number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "base/trunc.h"
#include "model/routines.h"

namespace voralex {
namespace {

constexpr int kMid = 22;
constexpr int kWidth = 5;

// Rows 100, 200, 400 per 100,000 at the nodes 22, 27 and 32; the rows after
// them hold 0.0, as unfilled rows do.
RateRows three_rows() {
  RateRows t;
  t(1) = 100.0F;
  t(2) = 200.0F;
  t(3) = 400.0F;
  return t;
}

struct RealAgeCase {
  float age;
  float rate;  // per person per year
  friend std::ostream& operator<<(std::ostream& os, const RealAgeCase& c) {
    return os << "age " << c.age;
  }
};

class Intrp2Test : public ::testing::TestWithParam<RealAgeCase> {};

TEST_P(Intrp2Test, ReadsTheLineBetweenNodes) {
  const RateRows t = three_rows();
  EXPECT_FLOAT_EQ(INTRP2(GetParam().age, t, kWidth, kMid), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, Intrp2Test,
    ::testing::Values(RealAgeCase{22.0F, 0.001F}, RealAgeCase{27.0F, 0.002F},
                      RealAgeCase{32.0F, 0.004F},
                      // midpoints between nodes
                      RealAgeCase{24.5F, 0.0015F}, RealAgeCase{29.5F, 0.003F},
                      // below MIDAGE: the line through rows 1 and 2, extended
                      // (the quotient -0.4 is cut to 0, not floored to -1)
                      RealAgeCase{20.0F, 0.0006F}, RealAgeCase{18.0F, 0.0002F},
                      // past the last filled row the line falls toward 0
                      RealAgeCase{34.5F, 0.002F}, RealAgeCase{37.0F, 0.0F},
                      RealAgeCase{39.5F, 0.0F}));

struct WholeAgeCase {
  int age;
  float rate;
  friend std::ostream& operator<<(std::ostream& os, const WholeAgeCase& c) {
    return os << "age " << c.age;
  }
};

class InterpTest : public ::testing::TestWithParam<WholeAgeCase> {};

TEST_P(InterpTest, ReadsTheLineBetweenNodes) {
  const RateRows t = three_rows();
  EXPECT_FLOAT_EQ(INTERP(GetParam().age, t, kWidth, kMid), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, InterpTest,
    ::testing::Values(WholeAgeCase{22, 0.001F}, WholeAgeCase{27, 0.002F},
                      WholeAgeCase{32, 0.004F}, WholeAgeCase{25, 0.0016F},
                      WholeAgeCase{29, 0.0028F},
                      // (20 - 22) / 5 is 0 in integer division: row 1, d = -2
                      WholeAgeCase{20, 0.0006F}, WholeAgeCase{18, 0.0002F},
                      WholeAgeCase{34, 0.0024F}, WholeAgeCase{37, 0.0F}));

TEST(InterpolationTest, WholeAndRealAgesAgree) {
  RateRows t;
  for (int j = 1; j <= 20; ++j) t(j) = 37.5F * static_cast<float>(j * j) + 11.0F;
  for (const int width : {1, 2, 5, 10}) {
    const int mid = 40 + (width - 1) / 2;
    for (int age = 40; age <= mid + 18 * width; ++age) {
      EXPECT_FLOAT_EQ(INTERP(age, t, width, mid), INTRP2(static_cast<float>(age), t, width, mid))
          << "width " << width << " age " << age;
    }
  }
}

TEST(InterpolationTest, ReadsOnlyTheTwoRowsAroundTheAge) {
  RateRows t;
  t.fill(std::numeric_limits<float>::max());
  t(2) = 200.0F;
  t(3) = 400.0F;
  EXPECT_FLOAT_EQ(INTRP2(29.5F, t, kWidth, kMid), 0.003F);
  EXPECT_FLOAT_EQ(INTERP(30, t, kWidth, kMid), 0.0032F);
  // On a node the next row contributes nothing, however large it is.
  EXPECT_FLOAT_EQ(INTRP2(27.0F, t, kWidth, kMid), 0.002F);
  EXPECT_FLOAT_EQ(INTERP(27, t, kWidth, kMid), 0.002F);
}

TEST(IntegTest, TrapezoidArea) {
  EXPECT_EQ(INTEG(2.0F, 4.0F, 1.0F), 3.0F);
  EXPECT_EQ(INTEG(2.0F, 4.0F, 0.5F), 1.5F);
  EXPECT_EQ(INTEG(-2.0F, 4.0F, 0.25F), 0.25F);
  // The sum is formed in double, so two large values do not overflow on the
  // way to a result that fits.
  EXPECT_EQ(INTEG(3.0e38F, 3.0e38F, 1.0F), 3.0e38F);
}

TEST(CutToIntTest, CutsTowardZeroAndSaturates) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const struct {
    double value;
    int whole;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.9, 0},
      {-0.9, 0},
      {56.3, 56},
      {-12.7, -12},
      {2147483647.0, kMax},
      {2147483647.9, kMax},
      {2147483648.0, kMax},
      {1.0e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
      {-2147483648.0, kMin},
      {-2147483648.9, kMin},
      {-2147483649.0, kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_int(c.value), c.whole) << c.value;
}

}  // namespace
}  // namespace voralex
