// Numeric editing: hand-worked fields, then the fast editors against the slow
// reference model on pseudo-random values.
//
// Expected texts come from the exact binary values: 2.675f is
// 2.6749999523..., 0.45f is 0.4499999880..., 0.01f is 0.0099999997764...,
// 123456.789f is 123456.7890625, 1e99 is 9.99999999999999967e98.
#include "edit/numedit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/numedit_reference.h"

namespace voralex::edit {
namespace {

// The double holds a value of either precision without loss, so p alone tells the editors how many
// significant digits count: 7 for single, 16 for double.
struct Value {
  double v;
  Precision p;
};
// Widening float to double is exact. The same v can therefore be tried under both limits: 0.1f at
// ten decimals gives .1000000000 through sp, but .1000000015 when cast and passed to dp.
Value sp(float f) { return {static_cast<double>(f), Precision::kSingle}; }
Value dp(double d) { return {d, Precision::kDouble}; }

// The expected text is the whole field, leading blanks included, so its length equals w.
struct Case {
  Value value;
  int w;
  int d;
  std::string expected;
};

// %a shows the exact bits and %.17g is enough to tell any two doubles apart, so a failing value
// can be rebuilt from the message.
std::string describe(const Value& value, int w, int d) {
  char text[96];
  std::snprintf(text, sizeof text, "%a (%.17g) %s w=%d d=%d", value.v, value.v,
                value.p == Precision::kSingle ? "single" : "double", w, d);
  return text;
}

// The editors append to their output, so each wrapper starts from an empty string and returns just
// the one field.
std::string fast_fixed(const Value& x, int w, int d) {
  std::string out;
  edit_fixed(out, x.v, w, d, x.p);
  return out;
}
std::string fast_exponent(const Value& x, int w, int d) {
  std::string out;
  edit_exponent(out, x.v, w, d, x.p);
  return out;
}
std::string fast_integer(std::int64_t v, int w) {
  std::string out;
  edit_integer(out, v, w);
  return out;
}

constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
const float kFloatDenormMin = std::numeric_limits<float>::denorm_min();

// Every table is run through the editors and through the reference model, so
// the model that the random comparison trusts is itself pinned to these cases.
void check_fixed(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the "reference" prefix on the
    // second check shows which side was wrong.
    EXPECT_EQ(fast_fixed(c.value, c.w, c.d), c.expected) << describe(c.value, c.w, c.d);
    EXPECT_EQ(reference::fixed(c.value.v, c.w, c.d, c.value.p), c.expected)
        << "reference " << describe(c.value, c.w, c.d);
  }
}
void check_exponent(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(fast_exponent(c.value, c.w, c.d), c.expected) << describe(c.value, c.w, c.d);
    EXPECT_EQ(reference::exponent_form(c.value.v, c.w, c.d, c.value.p), c.expected)
        << "reference " << describe(c.value, c.w, c.d);
  }
}

// A zero before the point appears only when there would otherwise be no digit at all: 0.3 with d=0
// gives "0.", while 0.123 with d=3 gives ".123". The minus sign follows the rounded digits, not
// the input, so -0.0004 at three decimals prints .000 and -0.0006 prints -.001.
TEST(NumEditFixed, PointZeroAndSign) {
  check_fixed({
      {sp(0.123f), 5, 3, " .123"},
      {sp(1.0f), 5, 3, "1.000"},
      {sp(0.9996f), 5, 3, "1.000"},
      {sp(0.0f), 5, 3, " .000"},
      {sp(-0.0004f), 5, 3, " .000"},
      {dp(-0.0004), 5, 3, " .000"},
      {dp(-0.0), 5, 3, " .000"},
      {dp(-0.0), 2, 0, "0."},
      {dp(0.0), 2, 0, "0."},
      {sp(0.3f), 3, 0, " 0."},
      {sp(-0.3f), 3, 0, " 0."},
      {dp(-0.0006), 6, 3, " -.001"},
      {dp(-0.123), 5, 3, "-.123"},
      {dp(0.123), 4, 3, ".123"},
      {dp(1.5), 4, 2, "1.50"},
      {dp(9.4), 2, 0, "9."},
      {dp(1e22), 24, 0, "10000000000000000000000."},
  });
}

// A tie exists only if the stored binary value is exactly halfway. 0.125 is, so two decimals give
// .13; 2.675 is stored slightly low in both precisions and gives 2.67.
TEST(NumEditFixed, RoundsHalvesAwayFromZeroOnTheExactValue) {
  check_fixed({
      {sp(123.25f), 8, 1, "   123.3"},
      {sp(2.675f), 4, 2, "2.67"},
      {dp(2.675), 4, 2, "2.67"},
      {sp(0.125f), 5, 2, "  .13"},
      {sp(0.375f), 4, 2, " .38"},
      {sp(2.5f), 2, 0, "3."},
      {sp(-2.5f), 3, 0, "-3."},
      {sp(0.5f), 2, 0, "1."},
      {dp(-0.5), 4, 0, " -1."},
      {dp(-0.0005), 5, 3, "-.001"},  // 0.000500000000000000010...
      // One rounding only: 0.1499999999999999944 does not become .15 first.
      {dp(0.15), 4, 1, "  .1"},
      {sp(0.15f), 4, 1, "  .2"},
      // 0.4499999881 would round to .4500000 at its 7th digit and then to .5.
      {sp(0.45f), 4, 1, "  .4"},
  });
}

// Rounding happens at the coarser of d decimals and the digit limit, and later positions are
// filled with zeros. 8388607.5f spends its seven digits before the point, so the .5 rounds the
// integer up to 8388608 and the decimal is 0; as a double it keeps the .5.
TEST(NumEditFixed, SignificantDigitLimit) {
  check_fixed({
      {sp(123456.789f), 12, 3, "  123456.800"},
      {dp(123456.7890625), 12, 3, "  123456.789"},
      {sp(16777217.0f), 10, 1, "16777220.0"},  // stored as 16777216
      {dp(16777217.0), 10, 1, "16777217.0"},
      {sp(8388607.5f), 10, 1, " 8388608.0"},
      {dp(8388607.5), 10, 1, " 8388607.5"},
      {sp(0.1f), 12, 10, " .1000000000"},
      {dp(static_cast<double>(0.1f)), 12, 10, " .1000000015"},
      {sp(0.01f), 12, 10, " .0100000000"},  // seven 9s, then 7: carries
      {dp(static_cast<double>(0.01f)), 12, 10, " .0099999998"},
      {sp(0.99999994f), 10, 8, " .99999990"},
      {sp(0x1p60f), 25, 1, "    1152922000000000000.0"},
      {dp(0x1p60), 25, 1, "    1152921504606847000.0"},
      {dp(1.0 / 3.0), 20, 18, " .333333333333333300"},
      {dp(0.7), 20, 18, " .700000000000000000"},  // 0.69999999999999995559
      {dp(0.1), 20, 18, " .100000000000000000"},
      {sp(FLT_MAX), 40, 0, "340282300000000000000000000000000000000."},
  });
}

// The digit limit counts from the first nonzero digit, not from the point. The single case has 44
// zeros, seven digits, then four zeros of fill to reach 55 decimals.
TEST(NumEditFixed, Denormals) {
  check_fixed({
      {dp(kDenormMin), 10, 3, "      .000"},
      {dp(-kDenormMin), 10, 3, "      .000"},
      // 2^-1074 = 4.9406564584|... e-324; 2^-149 = 1.401298464... e-45.
      {dp(kDenormMin), 332, 330, " ." + std::string(323, '0') + "4940656"},
      {sp(kFloatDenormMin), 60, 55, "    ." + std::string(44, '0') + "1401298" + "0000"},
  });
}

TEST(NumEditFixed, TooWideGivesAsterisks) {
  check_fixed({
      {sp(12.5f), 5, 3, "*****"},
      {dp(-1.5), 4, 2, "****"},
      {dp(9.9996), 5, 3, "*****"},  // carries to 10.000
      {dp(9.9994), 5, 3, "9.999"},
      {dp(9.5), 2, 0, "**"},
      {dp(0.5), 3, 3, "***"},
      {dp(0.5), 4, 3, ".500"},
      {sp(0.4f), 1, 0, "*"},
      {dp(-0.123), 4, 3, "****"},
      {dp(1e22), 23, 0, std::string(23, '*')},
      {sp(FLT_MAX), 39, 0, std::string(39, '*')},
      {dp(DBL_MAX), 20, 2, std::string(20, '*')},
      {dp(-DBL_MAX), 313, 2, "-1797693134862316" + std::string(309 - 16, '0') + ".00"},
      {dp(-DBL_MAX), 312, 2, std::string(312, '*')},
      {dp(1.0), 5, -1, "*****"},
  });
}

// The mantissa lies in [.1, 1), so a carry moves the exponent: .99996 at four digits becomes
// .1000E+01. A field needs d + 5 columns, plus one for a minus sign. Zero takes exponent +00.
TEST(NumEditExponent, Fields) {
  check_exponent({
      {sp(0.005f), 12, 4, "   .5000E-02"},
      {dp(0.005), 12, 4, "   .5000E-02"},
      {dp(-0.005), 12, 4, "  -.5000E-02"},
      {sp(0.99996f), 10, 4, " .1000E+01"},
      {dp(0.99996), 10, 4, " .1000E+01"},
      {dp(1.0), 10, 4, " .1000E+01"},
      {dp(0.0), 10, 4, " .0000E+00"},
      {dp(-0.0), 10, 4, " .0000E+00"},
      {dp(0.125), 8, 2, " .13E+00"},
      {dp(2.5), 6, 1, ".3E+01"},
      {sp(123456.789f), 14, 9, ".123456800E+06"},
      {sp(0.1f), 16, 10, " .1000000000E+00"},
      {dp(static_cast<double>(0.1f)), 16, 10, " .1000000015E+00"},
      {sp(0.01f), 14, 8, " .10000000E-01"},
      {dp(1.0 / 3.0), 24, 18, " .333333333333333300E+00"},
  });
}

// A three-digit exponent drops the E and keeps its sign, so the exponent part is still four
// columns. The switch depends on the exponent after normalizing and rounding: 1e-100 is .1 times
// 10 to the -99 and keeps its E.
TEST(NumEditExponent, ThreeDigitExponentsAndExtremes) {
  check_exponent({
      {dp(1e-100), 12, 5, "  .10000E-99"},
      {dp(1e-101), 12, 5, "  .10000-100"},
      {dp(-1e-101), 12, 5, " -.10000-100"},
      {dp(1e99), 12, 5, "  .10000+100"},  // .99999|99... carries into 100
      {dp(1e100), 12, 5, "  .10000+101"},
      {dp(DBL_MAX), 12, 5, "  .17977+309"},
      {sp(FLT_MAX), 12, 5, "  .34028E+39"},
      {dp(kDenormMin), 12, 5, "  .49407-323"},
      {dp(DBL_MIN - kDenormMin), 12, 5, "  .22251-307"},
      {sp(kFloatDenormMin), 12, 5, "  .14013E-44"},
  });
}

TEST(NumEditExponent, TooWideGivesAsterisks) {
  check_exponent({
      {dp(0.005), 8, 4, "********"},
      {dp(-0.005), 9, 4, "*********"},
      {dp(DBL_MAX), 9, 5, "*********"},
      {dp(1.0), 8, 0, "********"},  // no mantissa digit to write
  });
}

// The minimum int64 is included because its magnitude does not fit in an int64, so plain negation
// would overflow. It needs 20 columns, sign included.
TEST(NumEditInteger, Fields) {
  const struct {
    std::int64_t value;
    int w;
    std::string expected;
  } cases[] = {
      {-5, 3, " -5"},
      {1000, 3, "***"},
      {-100, 3, "***"},
      {999, 3, "999"},
      {-99, 3, "-99"},
      {0, 1, "0"},
      {7, 5, "    7"},
      {std::numeric_limits<std::int64_t>::min(), 20, "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::min(), 19, std::string(19, '*')},
      {std::numeric_limits<std::int64_t>::max(), 19, "9223372036854775807"},
      {12, 0, ""},
      {12, -4, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fast_integer(c.value, c.w), c.expected) << c.value << " w=" << c.w;
    EXPECT_EQ(reference::integer(c.value, c.w), c.expected) << "reference " << c.value << " w=" << c.w;
  }
}

// Earlier text must survive each call, and the two calls with w of 0 and -1 must add nothing, not
// even asterisks.
TEST(NumEdit, AppendsAndWritesNothingForNoColumns) {
  std::string out = "ab";
  edit_fixed(out, 0.5, 4, 1, Precision::kDouble);
  edit_exponent(out, 0.5, 8, 2, Precision::kDouble);
  edit_integer(out, 3, 2);
  edit_fixed(out, 0.5, 0, 1, Precision::kDouble);
  edit_exponent(out, 0.5, -1, 2, Precision::kDouble);
  EXPECT_EQ(out, "ab  .5 .50E+00 3");
}

// The width check wins over the non-finite check: with w=0 the result is empty.
TEST(NumEdit, NonFiniteGivesAsterisks) {
  for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    for (const auto p : {Precision::kSingle, Precision::kDouble}) {
      EXPECT_EQ(fast_fixed({v, p}, 6, 2), "******");
      EXPECT_EQ(fast_exponent({v, p}, 12, 4), "************");
      EXPECT_EQ(fast_fixed({v, p}, 0, 2), "");
    }
  }
}

// A value drawn to reach every kind of field: any bit pattern, short decimals
// near rounding boundaries, exact binary halves, and powers of ten.
Value draw(std::mt19937_64& rng) {
  // One draw supplies three choices: bit 0 the precision, bit 1 the sign, and bits 2 to 4 the kind
  // of value.
  const auto bits = rng();
  const bool single = (bits & 1) != 0;
  const double sign = (bits & 2) != 0 ? -1.0 : 1.0;
  const auto pick = [&](std::uint64_t n) { return rng() % n; };
  double v = 0.0;
  switch (bits >> 2 & 7) {
    case 0:
    case 1:
      // Raw patterns include NaN, infinities and denormals. They return early because their own
      // sign bit already varies.
      if (single) return sp(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
      return dp(std::bit_cast<double>(rng()));
    case 2:
    case 3:
    case 4: {
      constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
      // Quotients such as 2675 / 1e3 = 2.675 look like decimal ties but are mostly stored slightly
      // to one side.
      v = static_cast<double>(pick(10'000'000)) / kPowers[pick(std::size(kPowers))];
      break;
    }
    case 5:
      // An odd integer over 2^k has exactly k decimals, the last a 5, so d = k - 1 can hit a true
      // tie, as 5/2 does at d=0. The numerator stays below 2^21, so a float holds it exactly too.
      v = std::ldexp(static_cast<double>(2 * pick(1 << 20) + 1), -static_cast<int>(1 + pick(24)));
      break;
    case 6:
      // The cast to int comes before the subtraction because pick returns an unsigned type, which
      // would wrap below zero. Exponents run from -30 to 30.
      v = std::pow(10.0, static_cast<double>(static_cast<int>(pick(61)) - 30));
      // One step to either side of a power of ten tests the choice of exponent and the carry from
      // a run of nines.
      v = std::nextafter(v, pick(2) == 0 ? 0.0 : HUGE_VAL);
      break;
    default:
      v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(pick(200)) - 150);
      break;
  }
  v *= sign;
  if (single) return sp(static_cast<float>(v));  // every draw above is within float range or rounds to inf
  return dp(v);
}

TEST(NumEditReference, AgreesOnPseudoRandomValues) {
  constexpr int kDraws = 200'000;
  constexpr int kMaxWidth = 20;
  constexpr int kMaxDecimals = 10;
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937_64 rng(0x5eed'2024);
  for (int i = 0; i < kDraws; ++i) {
    const Value x = draw(rng);
    const int w = 1 + static_cast<int>(rng() % kMaxWidth);
    const int d = static_cast<int>(rng() % (kMaxDecimals + 1));
    // The exact expansion is computed once and shared by both reference forms.
    const auto exact = reference::exact(x.v);
    // ASSERT stops at the first mismatch instead of reporting up to 200,000 of them.
    ASSERT_EQ(fast_fixed(x, w, d), reference::fixed(exact, w, d, x.p)) << "fixed " << describe(x, w, d);
    ASSERT_EQ(fast_exponent(x, w, d), reference::exponent_form(exact, w, d, x.p)) << "exponent " << describe(x, w, d);
    // The arithmetic shift by 0 to 63 varies the number of digits and keeps the sign; a shift of
    // 63 leaves 0 or -1.
    const auto n = static_cast<std::int64_t>(rng()) >> (rng() % 64);
    ASSERT_EQ(fast_integer(n, w), reference::integer(n, w)) << n << " w=" << w;
  }
}

}  // namespace
}  // namespace voralex::edit
