// The exact conversions of base/floatconv.cpp, which the WebAssembly build
// uses, against the standard library's floating-point from_chars and
// to_chars on the same inputs: the fuzz corpora of the number readers and
// editor, random texts and values, and mantissas of hundreds of digits.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/floatconv.h"

namespace voralex {
namespace {

// Both readers on `text`: the same status, the same length read and, when
// read, the same bits.  Returns a description of the first difference.
std::string read_difference(const std::string& text) {
  const char* const b = text.data();
  const char* const e = b + text.size();
  float mine = 7.0F;
  float theirs = 7.0F;
  const auto m = portable::from_chars(b, e, mine);
  const auto t = std::from_chars(b, e, theirs, std::chars_format::general);
  if (m.ec == t.ec && m.ptr == t.ptr && std::bit_cast<std::uint32_t>(mine) == std::bit_cast<std::uint32_t>(theirs)) {
    return {};
  }
  std::ostringstream why;
  why << "\"" << text.substr(0, 120) << (text.size() > 120 ? "..." : "") << "\": portable " << static_cast<int>(m.ec)
      << "/" << (m.ptr - b) << "/" << std::hexfloat << mine << ", standard " << static_cast<int>(t.ec) << "/"
      << (t.ptr - b) << "/" << theirs;
  return why.str();
}

std::string shortest_difference(float v) {
  std::array<char, 128> a{};
  std::array<char, 128> c{};
  const auto m = portable::to_chars_shortest_fixed(a.data(), a.data() + a.size(), v);
  const auto t = std::to_chars(c.data(), c.data() + c.size(), v, std::chars_format::fixed);
  const std::string mine(a.data(), m.ptr);
  const std::string theirs(c.data(), t.ptr);
  if (mine == theirs) return {};
  std::ostringstream why;
  why << std::hexfloat << v << ": portable " << mine << ", standard " << theirs;
  return why.str();
}

std::string fixed_difference(double v, int precision) {
  static std::vector<char> a(2200);
  static std::vector<char> c(2200);
  const auto m = portable::to_chars_fixed(a.data(), a.data() + a.size(), v, precision);
  const auto t = std::to_chars(c.data(), c.data() + c.size(), v, std::chars_format::fixed, precision);
  const std::string mine(a.data(), m.ptr);
  const std::string theirs(c.data(), t.ptr);
  if (mine == theirs) return {};
  std::ostringstream why;
  why << std::hexfloat << v << " with " << std::dec << precision << " decimals: portable " << mine.substr(0, 80)
      << ", standard " << theirs.substr(0, 80);
  return why.str();
}

// Decimals of the exact expansion of |v|, as numeric editing asks for them.
int exact_decimals(double v) {
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(v), &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  return mantissa == 0 ? 0 : std::max(0, -(exponent - 53 + std::countr_zero(mantissa)));
}

TEST(FloatConv, ReadsLikeTheStandardLibraryOnTheFuzzCorpora) {
  const std::filesystem::path corpora = VORALEX_FUZZ_CORPORA;
  long compared = 0;
  for (const char* name : {"interpre_fuzz", "csv_fuzz", "loader_fuzz", "model_fuzz"}) {
    for (const auto& entry : std::filesystem::directory_iterator(corpora / name)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Every suffix, cut after 48 bytes: each number of the file from each
      // of its characters on.
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::string text = bytes.substr(i, 48);
        ASSERT_EQ(read_difference(text), "") << entry.path();
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(FloatConv, ReadsLikeTheStandardLibraryOnRandomAndLongTexts) {
  std::mt19937_64 random(19);
  const auto digits = [&random](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  // Texts of random shape.
  for (int i = 0; i < 50000; ++i) {
    std::string t = random() % 4 == 0 ? "-" : "";
    t += digits(random() % 12);
    if (random() % 2 == 0) t += "." + digits(random() % 14);
    if (random() % 2 == 0) {
      t += random() % 2 == 0 ? "e" : "E";
      if (random() % 2 == 0) t += random() % 2 == 0 ? "-" : "+";
      t += std::to_string(random() % 60);
    }
    ASSERT_EQ(read_difference(t), "");
  }
  // The neighbourhood of every kind of float: its shortest text, and the
  // exact midpoints to its neighbours, cut, extended with zeros or with a
  // last 1 after hundreds of digits.
  for (int i = 0; i < 5000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random()) & 0x7FFFFFFFU;
    const float v = std::bit_cast<float>(bits);
    if (!std::isfinite(v)) continue;
    const float up = std::nextafter(v, std::numeric_limits<float>::infinity());
    const double mid = (static_cast<double>(v) + static_cast<double>(up)) / 2;  // exact in double
    std::array<char, 1200> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), mid, std::chars_format::fixed, exact_decimals(mid));
    const std::string exact(buf.data(), r.ptr);
    for (const std::string& t : {exact, exact + std::string(300, '0'), exact + std::string(700, '0') + "1",
                                 exact.substr(0, exact.size() - 1), exact + "e-3", "0.000" + exact.substr(exact.find('.') + 1)}) {
      ASSERT_EQ(read_difference(t), "");
    }
  }
  // Long mantissas: a thousand digits before and after the point, and the
  // boundaries of the range.
  for (const std::string& t : std::vector<std::string>{digits(1000), "0." + digits(1000), digits(500) + "." + digits(600) + "e-520", "1" + std::string(900, '0') + "e-880",
        "3.4028235677973366e38", "3.40282356779733661637539395458142568448e38", "3.4028235677973367e38",
        "7.0064923216240853546186479164495807e-46", "7.0064923216240853546186479164495806e-46",
        "7.0064923216240853546186479164495808e-46", "1.4012984643248170709237295832899161e-45",
        "1.1754942807573642917e-38", "0." + std::string(45, '0') + "1", "1e40", "1e-50", "0e99999999", "-0",
        "00000000000000000000000000001.5", ".5", "5.", "-.5e1", "1e", "1e+", "e5", ".", "-", "+1"}) {
    ASSERT_EQ(read_difference(t), "");
  }
}

TEST(FloatConv, ShortestLikeTheStandardLibrary) {
  std::mt19937_64 random(20);
  for (int i = 0; i < 200000; ++i) {
    ASSERT_EQ(shortest_difference(std::bit_cast<float>(static_cast<std::uint32_t>(random()))), "");
  }
  // Probabilities, where the batch writes them: a slice of every float in [0, 1].
  for (std::uint32_t bits = 0; bits <= 0x3F800000U; bits += 9973) {
    ASSERT_EQ(shortest_difference(std::bit_cast<float>(bits)), "");
  }
  // Every power of two, where the gap below is half the gap above, and its
  // neighbours; the ends of the subnormals.
  for (std::uint32_t biased = 0; biased < 255; ++biased) {
    for (const std::uint32_t bits : {biased << 23U, (biased << 23U) + 1, (biased << 23U) | 0x7FFFFFU}) {
      ASSERT_EQ(shortest_difference(std::bit_cast<float>(bits)), "");
    }
  }
  // Around each power of ten from 1 down to 1e-20, both signs: values below
  // 1 with each number of decimals, the zeros after the point and the
  // digits (up to nine) written in words up to 16 decimals, digit by digit
  // beyond.
  for (float power = 1.0F; power > 1e-20F; power /= 10.0F) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(power);
    for (std::uint32_t b = bits - 2000; b <= bits + 2000; ++b) {
      ASSERT_EQ(shortest_difference(std::bit_cast<float>(b)), "");
      ASSERT_EQ(shortest_difference(-std::bit_cast<float>(b)), "");
    }
  }
  for (const float v : {0.0F, -0.0F, 1.0F, 0.1F, 0.17783396F, 16777216.0F, 16777215.0F, 1e10F, 3.4028235e38F,
                        1e-45F, 1.17549435e-38F, 9.999999e-5F, 0.3F, 2.5F, 1234567.5F}) {
    ASSERT_EQ(shortest_difference(v), "");
  }
  // Into a buffer too small by one character, or just large enough.
  for (const float v : {0.0F, -0.0F, 0.017783396F, -0.5F, 120.0F, 1234567.5F, 1e-45F, 16777216.0F, 1.2345679e-9F,
                        -1.2345679e-9F, 1.1e-16F}) {
    std::array<char, 128> c{};
    const auto whole = std::to_chars(c.data(), c.data() + c.size(), v, std::chars_format::fixed);
    const auto size = whole.ptr - c.data();
    for (const auto room : {size - 1, size}) {
      std::array<char, 128> a{};
      const auto m = portable::to_chars_shortest_fixed(a.data(), a.data() + room, v);
      const auto t = std::to_chars(c.data(), c.data() + room, v, std::chars_format::fixed);
      EXPECT_EQ(m.ec, t.ec) << v << " in " << room;
      EXPECT_EQ(m.ptr - a.data(), t.ptr - c.data()) << v << " in " << room;
    }
  }
}

TEST(FloatConv, FixedLikeTheStandardLibrary) {
  std::mt19937_64 random(21);
  for (int i = 0; i < 15000; ++i) {
    const double v = std::bit_cast<double>(random());
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(fixed_difference(v, exact_decimals(v)), "");
    ASSERT_EQ(fixed_difference(v, static_cast<int>(random() % 30)), "");
  }
  // Values as numeric editing meets them: floats widened, and halves.
  for (int i = 0; i < 15000; ++i) {
    const double v = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(fixed_difference(v, exact_decimals(v)), "");
    ASSERT_EQ(fixed_difference(v, 3), "");
  }
  for (const double v : {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.0625, 9.5, 99.95, 1e300, 5e-324, 0.1785}) {
    for (const int precision : {0, 1, 2, 3, 4}) ASSERT_EQ(fixed_difference(v, precision), "");
  }
}

// The one exact expansion, worked out in integer arithmetic and from the
// standard library's fixed text: the same digits, point and length.
TEST(FloatConv, ExpansionLikeTheStandardLibrary) {
  const auto same = [](double v) {
    ExactDecimal mine;
    ExactDecimal theirs;
    portable::expand_exactly(v, mine);
    expand_exactly(v, theirs);
    const std::string_view m(mine.digits.data(), static_cast<std::size_t>(mine.length));
    const std::string_view t(theirs.digits.data(), static_cast<std::size_t>(theirs.length));
    return m == t && mine.point == theirs.point;
  };
  std::mt19937_64 random(22);
  for (int i = 0; i < 15000; ++i) {
    const double v = std::fabs(std::bit_cast<double>(random()));
    if (std::isfinite(v)) {
      ASSERT_TRUE(same(v)) << std::hexfloat << v;
    }
    const double f = std::fabs(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random()))));
    if (std::isfinite(f)) {
      ASSERT_TRUE(same(f)) << std::hexfloat << f;
    }
  }
  for (const double v : {0.0, 0.5, 1.0, 0.1, 9.5, 99.95, 0x1p53, 0x1p53 + 2.0, 1e300,
                         std::numeric_limits<double>::max(), 5e-324, std::numeric_limits<double>::min()}) {
    ASSERT_TRUE(same(v)) << std::hexfloat << v;
  }
}

}  // namespace
}  // namespace voralex
