// Numeric editing.  Fixed-point and exponent fields start from the exact
// decimal expansion of the stored binary value, so rounding is decided by the
// first dropped digit alone: 5 or more rounds away from zero.
#include "edit/numedit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/floatconv.h"

namespace voralex::edit {
namespace {

// Length of Ew.d apart from the sign: the point, d digits, four for the exponent.
constexpr int kExponentOverhead = 1 + 4;

// Powers of ten that a double holds exactly, for the cheap width test.
constexpr std::array<double, 23> kExactPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

void fill_asterisks(std::string& out, int w) {
  out.append(static_cast<std::size_t>(w), '*');
}

// The exact expansion of a value (expand_exactly), rounded in place to
// the digits a field shows.
struct Expansion : ExactDecimal {
  // Index of the first non-zero digit, or length when the value is zero.
  int first_significant() const noexcept {
    const auto* begin = digits.data();
    return static_cast<int>(std::find_if(begin, begin + length, [](char c) { return c != '0'; }) - begin);
  }

  // Keeps digits[0, last] rounded half away from zero on the digit after
  // last; the digits after last are to be read as zeros from now on.  Returns
  // false when the result is zero.
  bool round_at(int last) noexcept {
    if (digit(last + 1) >= '5') {
      int i = last;
      while (digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
      ++digits[static_cast<std::size_t>(i)];
    }
    length = std::min(length, last + 1);
    return first_significant() < length;
  }
};

void append_padded(std::string& out, int w, int length) {
  out.append(static_cast<std::size_t>(w - length), ' ');
}

}  // namespace

void edit_integer(std::string& out, std::int64_t value, int w) {
  if (w <= 0) return;
  // The magnitude in unsigned arithmetic, where -INT64_MIN is well defined.
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const int count = static_cast<int>(end - digits.data());
  const int length = count + (value < 0 ? 1 : 0);
  if (ec != std::errc{} || length > w) return fill_asterisks(out, w);
  append_padded(out, w, length);
  if (value < 0) out.push_back('-');
  out.append(digits.data(), end);
}

void edit_fixed(std::string& out, double value, int w, int d, Precision p) {
  if (w <= 0) return;
  // The shortest field is the point and its d decimals.
  if (!std::isfinite(value) || d < 0 || d + 1 > w) return fill_asterisks(out, w);
  const double magnitude = std::fabs(value);
  // w integer digits and a point cannot fit in w columns.
  if (static_cast<std::size_t>(w - 1) < kExactPowersOfTen.size() &&
      magnitude >= kExactPowersOfTen[static_cast<std::size_t>(w - 1)])
    return fill_asterisks(out, w);

  Expansion e;
  expand_exactly(magnitude, e);
  const int point = e.point;
  const int significant = e.first_significant();
  // The d-th decimal, or the last digit the precision carries if it comes first.
  const int last = std::min(point + d - 1, significant + significant_digits(p) - 1);
  const bool nonzero = e.round_at(last);

  const int lead = std::min(e.first_significant(), point);  // first integer digit written
  const bool lone_zero = lead == point && d == 0;
  const bool minus = nonzero && std::signbit(value);
  const int length = (minus ? 1 : 0) + (point - lead) + (lone_zero ? 1 : 0) + 1 + d;
  if (length > w) return fill_asterisks(out, w);

  append_padded(out, w, length);
  if (minus) out.push_back('-');
  for (int i = lead; i < point; ++i) out.push_back(e.digit(i));
  if (lone_zero) out.push_back('0');
  out.push_back('.');
  for (int i = point; i < point + d; ++i) out.push_back(e.digit(i));
}

void edit_exponent(std::string& out, double value, int w, int d, Precision p) {
  if (w <= 0) return;
  if (!std::isfinite(value) || d <= 0 || d + kExponentOverhead > w) return fill_asterisks(out, w);

  Expansion e;
  expand_exactly(std::fabs(value), e);
  int significant = e.first_significant();
  int exponent = 0;
  const bool nonzero = significant < e.length;
  if (nonzero) {
    e.round_at(significant + std::min(d, significant_digits(p)) - 1);
    // A carry out of the first digit moves it one place left: .9999|6 -> .1000E+01.
    significant = e.first_significant();
    exponent = e.point - significant;
  }

  const bool minus = nonzero && std::signbit(value);
  const int length = (minus ? 1 : 0) + d + kExponentOverhead;
  if (length > w) return fill_asterisks(out, w);

  append_padded(out, w, length);
  if (minus) out.push_back('-');
  out.push_back('.');
  for (int i = 0; i < d; ++i) out.push_back(nonzero ? e.digit(significant + i) : '0');
  // |exponent| <= 324 for any double.
  const int size = std::abs(exponent);
  if (size <= 99) out.push_back('E');
  out.push_back(exponent < 0 ? '-' : '+');
  if (size > 99) out.push_back(static_cast<char>('0' + size / 100));
  out.push_back(static_cast<char>('0' + size / 10 % 10));
  out.push_back(static_cast<char>('0' + size % 10));
}

}  // namespace voralex::edit
