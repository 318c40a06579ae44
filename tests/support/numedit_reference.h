// A slow, plain model of numeric editing to check edit/numedit.cpp against:
// integer(), fixed() and exponent_form() return the text that edit_integer,
// edit_fixed and edit_exponent append, for the same arguments.
//
// It takes the value apart bit by bit, builds its exact decimal expansion with
// schoolbook arithmetic on a big number, rounds by cutting the digits at a
// power of ten and looking at the first digit cut off, and writes the field
// with string operations.  Nothing here is shared with the editors but the
// rules.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include "edit/numedit.h"

namespace voralex::edit::reference {

// A non-negative whole number in base 10^9, least significant limb first.
class BigNumber {
 public:
  explicit BigNumber(std::uint64_t value) {
    do {
      push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    } while (value != 0);
  }

  // *this *= base^count, in steps whose factor fits 32 bits.
  void multiply_by_power(std::uint32_t base, int count) {
    while (count > 0) {
      std::uint64_t factor = 1;
      while (count > 0 && factor * base <= kMaxFactor) {
        factor *= base;
        --count;
      }
      multiply(factor);
    }
  }

  std::string decimal() const {
    std::string text(size_ * 9, '0');
    auto digit = text.rbegin();
    for (std::uint32_t limb : used()) {
      for (int i = 0; i < 9; ++i, limb /= 10) *digit++ = static_cast<char>('0' + limb % 10);
    }
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
  }

 private:
  static constexpr std::uint64_t kBase = 1'000'000'000;
  static constexpr std::uint64_t kMaxFactor = 1ULL << 32;
  static constexpr std::size_t kMostLimbs = 90;  // 2^53 * 5^1074 has 767 digits

  void multiply(std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : used()) {
      const std::uint64_t product = limb * factor + carry;  // < 10^9 * 2^32 + 2^32
      limb = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry != 0) {
      push_back(static_cast<std::uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }

  std::span<std::uint32_t> used() { return {limbs_.data(), size_}; }
  std::span<const std::uint32_t> used() const { return {limbs_.data(), size_}; }
  void push_back(std::uint32_t limb) { limbs_.at(size_++) = limb; }

  std::array<std::uint32_t, kMostLimbs> limbs_{};
  std::size_t size_ = 0;
};

// A finite value as sign and exact decimal: |value| == digits * 10^-scale;
// digits has no leading zero ("0" for zero).  finite is false for NaN and
// infinities, which have no digits.
struct Exact {
  bool finite = false;
  bool negative = false;
  std::string digits;
  int scale = 0;
  bool zero() const { return digits == "0"; }
  // The decimal exponent E with 10^(E-1) <= |value| < 10^E.
  int exponent() const { return static_cast<int>(digits.size()) - scale; }
};

inline Exact exact(double value) {
  if (!std::isfinite(value)) return {};
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent2 = -1074;  // denormals and zero
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent2 = biased - 1075;
  }
  BigNumber n(mantissa);
  if (exponent2 >= 0) {
    n.multiply_by_power(2, exponent2);
    return {true, negative, n.decimal(), 0};
  }
  // mantissa / 2^k == mantissa * 5^k / 10^k
  n.multiply_by_power(5, -exponent2);
  return {true, negative, n.decimal(), -exponent2};
}

// round(|value| / 10^unit), halves away from zero, as a decimal string
// without leading zeros ("" for zero).
inline std::string round_to_unit(const Exact& x, int unit) {
  const auto n = static_cast<int>(x.digits.size());
  const int shift = x.scale + unit;  // |value| / 10^unit == digits * 10^-shift
  if (shift <= 0) return x.zero() ? "" : x.digits + std::string(static_cast<std::size_t>(-shift), '0');
  // The quotient is the first n - shift digits (none when that is negative),
  // the remainder the others, with leading zeros when n < shift.
  const int kept = n - shift;
  std::string q = kept > 0 ? x.digits.substr(0, static_cast<std::size_t>(kept)) : "";
  const char first_dropped = kept >= 0 ? x.digits[static_cast<std::size_t>(kept)] : '0';
  if (first_dropped >= '5') {
    auto i = q.size();
    while (i > 0 && q[i - 1] == '9') q[--i] = '0';
    if (i == 0) q.insert(0, "1"); else ++q[i - 1];
  }
  q.erase(0, std::min(q.find_first_not_of('0'), q.size()));
  return q;
}

// text right-aligned in w columns, or w asterisks if it is longer.
inline std::string fit(std::string text, int w) {
  if (w <= 0) return "";
  const auto width = static_cast<std::size_t>(w);
  if (text.size() > width) return std::string(width, '*');
  text.insert(0, width - text.size(), ' ');
  return text;
}

inline std::string stars(int w) { return w <= 0 ? "" : std::string(static_cast<std::size_t>(w), '*'); }

inline std::string integer(std::int64_t value, int w) {
  std::string text;  // least significant digit first, then turned round
  for (std::int64_t v = value; v != 0; v /= 10) {
    const auto last = static_cast<int>(v % 10);  // negative for a negative v
    text.push_back(static_cast<char>('0' + (last < 0 ? -last : last)));
  }
  if (text.empty()) text = "0";
  if (value < 0) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return fit(std::move(text), w);
}

inline std::string fixed(const Exact& x, int w, int d, Precision p) {
  if (!x.finite || d < 0) return stars(w);
  std::string scaled;  // the rounded |value| * 10^d
  if (!x.zero()) {
    const int unit = std::max(-d, x.exponent() - significant_digits(p));
    scaled = round_to_unit(x, unit);
    if (!scaled.empty()) scaled.append(static_cast<std::size_t>(unit + d), '0');
  }
  // Enough leading zeros that the last d digits are the decimals.
  const auto decimals = static_cast<std::size_t>(d);
  if (scaled.size() < decimals) scaled.insert(0, decimals - scaled.size(), '0');
  const bool rounds_to_zero = scaled.find_first_not_of('0') == std::string::npos;
  scaled.insert(scaled.size() - decimals, 1, '.');
  if (scaled.front() == '.' && d == 0) scaled.insert(0, 1, '0');
  if (x.negative && !rounds_to_zero) scaled.insert(0, 1, '-');
  return fit(std::move(scaled), w);
}

inline std::string exponent_form(const Exact& x, int w, int d, Precision p) {
  if (!x.finite || d <= 0) return stars(w);
  std::string mantissa;  // the digits after the point
  int e = 0;
  if (!x.zero()) {
    e = x.exponent();
    const int kept = std::min(d, significant_digits(p));
    mantissa = round_to_unit(x, e - kept);  // kept digits, or 10^kept after a carry
    if (static_cast<int>(mantissa.size()) > kept) {
      ++e;
      mantissa.pop_back();
    }
  }
  std::string text = x.negative && !x.zero() ? "-." : ".";
  text += mantissa;
  text.append(static_cast<std::size_t>(d) - mantissa.size(), '0');
  // "E+dd" up to 99, "+ddd" beyond.
  const int size = std::abs(e);
  if (size <= 99) text.push_back('E');
  text.push_back(e < 0 ? '-' : '+');
  if (size > 99) text.push_back(static_cast<char>('0' + size / 100));
  text.push_back(static_cast<char>('0' + size / 10 % 10));
  text.push_back(static_cast<char>('0' + size % 10));
  return fit(std::move(text), w);
}

inline std::string fixed(double value, int w, int d, Precision p) { return fixed(exact(value), w, d, p); }

inline std::string exponent_form(double value, int w, int d, Precision p) {
  return exponent_form(exact(value), w, d, p);
}

}  // namespace voralex::edit::reference
