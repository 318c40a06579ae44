// Reading the numbers of a patient's row.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <vector>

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
      {"5.", NumberStatus::kOk, 5.0F},
      {"-50.", NumberStatus::kOk, -50.0F},
      {"1.E1", NumberStatus::kOk, 10.0F},
      {"10.e-1", NumberStatus::kOk, 1.0F},
      {".", NumberStatus::kMalformed, 0.0F},
      {"-.", NumberStatus::kMalformed, 0.0F},
      {".e1", NumberStatus::kMalformed, 0.0F},
      {"+", NumberStatus::kMalformed, 0.0F},
      {"-", NumberStatus::kMalformed, 0.0F},
      {"1o", NumberStatus::kMalformed, 0.0F},
      {" 45", NumberStatus::kOk, 45.0F},
      {"45 ", NumberStatus::kOk, 45.0F},
      {"\t -2.5e1 \t", NumberStatus::kOk, -25.0F},
      {" \t ", NumberStatus::kEmpty, 0.0F},
      {"4 5", NumberStatus::kMalformed, 0.0F},
      {"- 5", NumberStatus::kMalformed, 0.0F},
      {"5 e3", NumberStatus::kMalformed, 0.0F},
      {"\n45", NumberStatus::kMalformed, 0.0F},
      {"45\r", NumberStatus::kMalformed, 0.0F},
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

// Long texts whose digit position and written exponent nearly cancel, around
// and far beyond the bound at which the exponent's digits stop being added
// up, against glibc's strtof, which rounds correctly at any length.
TEST(ReadNumber, LongMantissasAndFarExponentsAsStrtofReadsThem) {
  const auto zeros = [](std::size_t n) { return std::string(n, '0'); };
  std::vector<std::string> texts = {
      "0." + zeros(100001) + "5e1000000",   // 5e899998: too large
      "5" + zeros(100001) + "e-1000000",    // 5e-899999: zero
      "-5" + zeros(100001) + "e-1000000",
      "0." + zeros(999999) + "1e1000000",   // exactly 1
      "1" + zeros(999999) + "e-999999",     // exactly 1
      "1" + zeros(999999) + "e-999961",     // 1e38
      "1" + zeros(999999) + "e-999960",     // 1e39: too large
      "0." + zeros(999999) + "14e999955",   // 1.4e-45: the least subnormal
      "0." + zeros(999999) + "7e999955",    // 7e-46: zero, just below half of it
      "0." + zeros(999999) + "70000000000001e999955",  // just above: the least subnormal
      // Halfway between the largest value and 2^128 rounds to even, beyond it.
      "340282356779733661637539395458142568448",
      "340282356779733661637539395458142568447." + std::string(300000, '9'),  // the largest value
      "1.00000005960464477539062500" + zeros(500000) + "1",  // one digit past halfway decides
      "1.00000005960464477539062500" + zeros(500000),
      "00000" + zeros(400000) + "1.5",
      "1.17549435082228750796873653722224568e-38" + zeros(200000),  // the least normal
  };
  for (const long long exponent : {99999LL, 100000LL, 100001LL, 100002LL, 1000000000000000LL, 99999999999999999LL}) {
    const std::string e = std::to_string(exponent);
    if (exponent < 200000) {  // the digit position brings the value back to 2
      texts.push_back("0." + zeros(static_cast<std::size_t>(exponent) - 1) + "2e" + e);
      texts.push_back("2" + zeros(static_cast<std::size_t>(exponent)) + "e-" + e);
    }
    texts.push_back("2.5e" + e);
    texts.push_back("2.5e-" + e);
    texts.push_back("0." + zeros(150000) + "2e" + e);
    texts.push_back("2" + zeros(150000) + "e-" + e);
  }
  for (const std::string& text : texts) {
    const Number n = read_number(text);
    errno = 0;
    char* end = nullptr;
    const float expected = std::strtof(text.c_str(), &end);
    ASSERT_EQ(end, text.c_str() + text.size());
    const std::string shown = text.size() > 60 ? text.substr(0, 30) + "..." + text.substr(text.size() - 20) : text;
    if (std::isinf(expected)) {
      EXPECT_EQ(n.status, NumberStatus::kTooLarge) << shown;
    } else {
      EXPECT_EQ(n.status, NumberStatus::kOk) << shown;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(n.value), std::bit_cast<std::uint32_t>(expected)) << shown;
    }
  }
}

// The common fields (a sign, up to 22 digits, a point and up to 13 decimals,
// blanks around), which are read in a pass of their own, the halfway points
// between floats that such a text can write, and digits that fit a float
// with up to 10 decimals: bit for bit as the standard library reads them.
TEST(ReadNumber, PlainDecimalsAsTheStandardLibraryReadsThem) {
  std::mt19937_64 random(27);
  const auto digits = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 300000; ++i) {
    std::string t = digits(random() % 23);
    if (random() % 4 != 0) t += "." + digits(random() % 14);
    texts.push_back(t);
  }
  // Halfway between two floats of 2^14 to 2^40, whose halves need at most
  // 10 decimals, and just above.
  for (float f = 16384.0F; f < 1.1e12F; f *= 1.0001F) {
    const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2 * f))) / 2;
    std::array<char, 64> text{};
    const int n = std::snprintf(text.data(), text.size(), "%.10f", mid);
    std::string t(text.data(), static_cast<std::size_t>(n));
    while (t.back() == '0') t.pop_back();
    texts.push_back(t);
    texts.push_back(t + "1");
  }
  // Digits up to 2^24 with 0 to 10 decimals, read as one division: a slice.
  for (std::uint32_t d = 0; d <= (1U << 24U); d += 9973) {
    for (std::size_t decimals = 0; decimals <= 10; ++decimals) {
      std::string t = std::to_string(d);
      if (t.size() <= decimals) t.insert(0, decimals + 1 - t.size(), '0');
      if (decimals > 0) t.insert(t.size() - decimals, ".");
      texts.push_back(t);
    }
  }
  for (const std::string& t : texts) {
    for (const char* const sign : {"", "-"}) {
      const std::string text = std::string(sign) + t;
      float expected = 0.0F;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
      if (ec != std::errc() || end != text.data() + text.size()) continue;  // "" or "."
      const Number n = read_number(" " + text + "\t");
      ASSERT_EQ(n.status, NumberStatus::kOk) << text;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(n.value), std::bit_cast<std::uint32_t>(expected)) << text;
    }
  }
}

}  // namespace
}  // namespace voralex::batch
