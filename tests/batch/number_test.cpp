// Reading the numbers of a patient's row.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "number.h"

namespace voralex::batch {
namespace {

struct Case {
  const char* text;
  NumberStatus status;
  float value;
};

TEST(ReadNumber, GrammarAndValues) {
  const Case cases[] = {
      {"45", NumberStatus::kOk, 45.0F},
      {"+45", NumberStatus::kOk, 45.0F},
      {"-0.5", NumberStatus::kOk, -0.5F},
      {".5", NumberStatus::kOk, 0.5F},
      {"-.5", NumberStatus::kOk, -0.5F},
      {"45.70", NumberStatus::kOk, 45.7F},
      {"1e3", NumberStatus::kOk, 1000.0F},
      {"1.5E-2", NumberStatus::kOk, 0.015F},
      {"2.5e+1", NumberStatus::kOk, 25.0F},
      {"007", NumberStatus::kOk, 7.0F},
      {"3.4028235e38", NumberStatus::kOk, 3.4028235e38F},
      {"", NumberStatus::kEmpty, 0.0F},
      {"5.", NumberStatus::kMalformed, 0.0F},
      {".", NumberStatus::kMalformed, 0.0F},
      {"+", NumberStatus::kMalformed, 0.0F},
      {"-", NumberStatus::kMalformed, 0.0F},
      {"1o", NumberStatus::kMalformed, 0.0F},
      {" 45", NumberStatus::kMalformed, 0.0F},
      {"45 ", NumberStatus::kMalformed, 0.0F},
      {"1,5", NumberStatus::kMalformed, 0.0F},
      {"1e", NumberStatus::kMalformed, 0.0F},
      {"1e+", NumberStatus::kMalformed, 0.0F},
      {"e5", NumberStatus::kMalformed, 0.0F},
      {"1.5D2", NumberStatus::kMalformed, 0.0F},
      {"inf", NumberStatus::kMalformed, 0.0F},
      {"-infinity", NumberStatus::kMalformed, 0.0F},
      {"nan", NumberStatus::kMalformed, 0.0F},
      {"0x1p3", NumberStatus::kMalformed, 0.0F},
      {"++1", NumberStatus::kMalformed, 0.0F},
      {"1.2.3", NumberStatus::kMalformed, 0.0F},
      {"3.4028236e38", NumberStatus::kTooLarge, 0.0F},
      {"-1e39", NumberStatus::kTooLarge, 0.0F},
      {"1e999999999999999999", NumberStatus::kTooLarge, 0.0F},
  };
  for (const Case& c : cases) {
    const Number n = read_number(c.text);
    EXPECT_EQ(n.status, c.status) << '"' << c.text << '"';
    if (c.status == NumberStatus::kOk) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(n.value), std::bit_cast<std::uint32_t>(c.value)) << c.text;
    }
  }
}

TEST(ReadNumber, TinyMagnitudesRoundToTheNearestValueNotToAFault) {
  EXPECT_EQ(read_number("1.4e-45").value, std::bit_cast<float>(std::uint32_t{1}));  // the least subnormal
  for (const char* zero : {"1e-50", "0.00000000000000000000000000000000000000000000001", "1e-99999999999"}) {
    const Number n = read_number(zero);
    EXPECT_EQ(n.status, NumberStatus::kOk) << zero;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(n.value), 0U) << zero;
  }
  const Number negative = read_number("-1e-50");
  EXPECT_EQ(negative.status, NumberStatus::kOk);
  EXPECT_TRUE(std::signbit(negative.value));
  EXPECT_EQ(read_number("0e999999").status, NumberStatus::kOk);
}

// Correct rounding: the decimal halfway between two single-precision values
// goes to the even one, and a digit beyond it decides.
TEST(ReadNumber, RoundsCorrectlyAtHalfway) {
  // 16777217 = 2^24 + 1 lies halfway between 16777216 and 16777218.
  EXPECT_EQ(read_number("16777217").value, 16777216.0F);
  EXPECT_EQ(read_number("16777217.000000000001").value, 16777218.0F);
  EXPECT_EQ(read_number("16777219").value, 16777220.0F);
  // Rounding through double first would get this one wrong.
  EXPECT_EQ(read_number("1.00000005960464477539062500001").value, std::nextafter(1.0F, 2.0F));
}

}  // namespace
}  // namespace voralex::batch
