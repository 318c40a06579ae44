// Exact decimal conversions in integer arithmetic: a small unsigned big
// number, the exact decimal expansion of a double, correctly rounded reading
// into single precision, and the shortest decimal of a float in 64-bit
// arithmetic.  Nothing here raises a floating-point exception.
#include "base/floatconv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "base/decimal.h"

namespace voralex::portable {
namespace {

// An unsigned whole number of up to kWords 32-bit words, least significant
// first.  Large enough for every value the conversions below form: 10^846
// shifted by 29 bits (reading), 2^1126 (a double's fraction).
class Big {
 public:
  static constexpr std::size_t kWords = 100;

  explicit Big(std::uint64_t v = 0) noexcept {
    w_[0] = static_cast<std::uint32_t>(v);
    w_[1] = static_cast<std::uint32_t>(v >> 32U);
    n_ = w_[1] != 0 ? 2 : (w_[0] != 0 ? 1 : 0);
  }

  [[nodiscard]] bool is_zero() const noexcept { return n_ == 0; }

  [[nodiscard]] int bit_length() const noexcept {
    if (n_ == 0) return 0;
    return static_cast<int>(32 * (n_ - 1) + std::bit_width(w_[n_ - 1]));
  }

  // this = this * m + add
  void mul_add(std::uint32_t m, std::uint32_t add = 0) noexcept {
    std::uint64_t carry = add;
    for (std::size_t i = 0; i < n_; ++i) {
      const std::uint64_t t = std::uint64_t{w_[i]} * m + carry;
      w_[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32U;
    }
    if (carry != 0 && n_ < kWords) w_[n_++] = static_cast<std::uint32_t>(carry);
  }

  void mul_pow10(long k) noexcept {
    constexpr std::uint32_t kBillion = 1000000000;
    for (; k >= 9; k -= 9) mul_add(kBillion);
    std::uint32_t rest = 1;
    for (; k > 0; --k) rest *= 10;
    if (rest != 1) mul_add(rest);
  }

  void shift_left(int bits) noexcept {
    if (n_ == 0 || bits <= 0) return;
    const auto words = static_cast<std::size_t>(bits / 32);
    const auto b = static_cast<unsigned>(bits % 32);
    std::size_t top = std::min(kWords, n_ + words + 1);
    for (std::size_t i = top; i-- > 0;) {
      std::uint32_t v = 0;
      if (i >= words) {
        const std::size_t from = i - words;
        if (from < n_) v = w_[from] << b;
        if (b != 0 && from >= 1 && from - 1 < n_) v |= w_[from - 1] >> (32U - b);
      }
      w_[i] = v;
    }
    n_ = top;
    trim();
  }

  void add(const Big& other) noexcept {
    std::uint64_t carry = 0;
    const std::size_t n = std::max(n_, other.n_);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t t = std::uint64_t{i < n_ ? w_[i] : 0U} + (i < other.n_ ? other.w_[i] : 0U) + carry;
      w_[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32U;
    }
    n_ = n;
    if (carry != 0 && n_ < kWords) w_[n_++] = static_cast<std::uint32_t>(carry);
  }

  // this -= other, for other <= this.
  void subtract(const Big& other) noexcept {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      std::int64_t t = std::int64_t{w_[i]} - (i < other.n_ ? std::int64_t{other.w_[i]} : 0) - borrow;
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += std::int64_t{1} << 32U;
      w_[i] = static_cast<std::uint32_t>(t);
    }
    trim();
  }

  // this /= d; returns the remainder.
  std::uint32_t divide_small(std::uint32_t d) noexcept {
    std::uint64_t rem = 0;
    for (std::size_t i = n_; i-- > 0;) {
      const std::uint64_t cur = (rem << 32U) | w_[i];
      w_[i] = static_cast<std::uint32_t>(cur / d);
      rem = cur % d;
    }
    trim();
    return static_cast<std::uint32_t>(rem);
  }

  // The bits from `bits` up shifted down (this >> bits), and this & (2^bits - 1).
  [[nodiscard]] std::uint32_t bits_above(int bits) const noexcept {
    const auto word = static_cast<std::size_t>(bits / 32);
    const auto b = static_cast<unsigned>(bits % 32);
    std::uint64_t v = 0;
    if (word < n_) v = w_[word];
    if (word + 1 < n_) v |= std::uint64_t{w_[word + 1]} << 32U;
    return static_cast<std::uint32_t>(v >> b);
  }
  void keep_below(int bits) noexcept {
    const auto word = static_cast<std::size_t>(bits / 32);
    const auto b = static_cast<unsigned>(bits % 32);
    if (word >= n_) return;
    w_[word] &= b == 0 ? 0U : (std::uint32_t{0xFFFFFFFFU} >> (32U - b));
    n_ = word + 1;
    trim();
  }

  friend int compare(const Big& a, const Big& b) noexcept {
    if (a.n_ != b.n_) return a.n_ < b.n_ ? -1 : 1;
    for (std::size_t i = a.n_; i-- > 0;) {
      if (a.w_[i] != b.w_[i]) return a.w_[i] < b.w_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void trim() noexcept {
    while (n_ > 0 && w_[n_ - 1] == 0) --n_;
  }
  std::array<std::uint32_t, kWords> w_{};
  std::size_t n_ = 0;
};

// Significant digits kept when reading; any beyond only count as not zero.
// A midpoint between two floats has far fewer significant digits, so the
// digits dropped cannot change the rounding beyond what "not zero" tells.
constexpr std::size_t kKeptDigits = 800;
// A text of 10^39 or more overflows single precision; one below 10^-46
// (under half the smallest subnormal) is zero.
constexpr long kOverflowMagnitude = 40;
constexpr long kZeroMagnitude = -46;
constexpr int kFloatDigits = std::numeric_limits<float>::digits;  // 24
constexpr int kLeastExponent = -149;  // of the smallest subnormal float
constexpr int kQuotientBits = 27;     // the quotient holds 27 or 28 bits

}  // namespace

void expand_exactly(double magnitude, ExactDecimal& d) noexcept {
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, std::numeric_limits<double>::digits));
  const int e2 = exponent - std::numeric_limits<double>::digits;
  // The integer part.
  Big whole;
  Big frac;
  int frac_bits = 0;
  if (e2 >= 0) {
    whole = Big(mantissa);
    whole.shift_left(e2);
  } else {
    frac_bits = -e2;
    whole = Big(frac_bits >= 64 ? 0 : mantissa >> static_cast<unsigned>(frac_bits));
    frac = Big(mantissa);
    frac.keep_below(frac_bits);
  }
  // Integer digits, last first.
  std::array<char, 320> rev{};
  int n = 0;
  do {
    std::uint32_t chunk = whole.divide_small(1000000000);
    for (int k = 0; k < 9; ++k) {
      rev[static_cast<std::size_t>(n++)] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  } while (!whole.is_zero());
  while (n > 1 && rev[static_cast<std::size_t>(n - 1)] == '0') --n;
  d.digits[0] = '0';
  for (int i = 0; i < n; ++i) {
    d.digits[static_cast<std::size_t>(i) + 1] = rev[static_cast<std::size_t>(n - 1 - i)];
  }
  d.point = 1 + n;
  d.length = d.point;
  while (!frac.is_zero()) {
    frac.mul_add(10);
    d.digits[static_cast<std::size_t>(d.length++)] = static_cast<char>('0' + frac.bits_above(frac_bits));
    frac.keep_below(frac_bits);
  }
}

namespace {

// Whether every digit from i on is '0'.
bool zeros_from(const ExactDecimal& d, int i) noexcept {
  for (; i < d.length; ++i) {
    if (d.digits[static_cast<std::size_t>(i)] != '0') return false;
  }
  return true;
}

// Adds one unit at digit `last` of `text` (whose digit 0 is a spare '0').
void add_unit(char* text, int last) noexcept {
  int i = last;
  while (text[i] == '9') text[i--] = '0';
  ++text[i];
}

// Writes the digits text[0, length) with the point after `point` digits,
// without the leading zeros of the integer part (one kept), the point only
// when decimals follow.
std::to_chars_result write_fixed(char* first, char* last, bool minus, const char* text, int point, int length) {
  int lead = 0;
  while (lead < point - 1 && text[lead] == '0') ++lead;
  const std::size_t size = (minus ? 1U : 0U) + static_cast<std::size_t>(point - lead) +
                           (length > point ? static_cast<std::size_t>(1 + length - point) : 0U);
  if (static_cast<std::size_t>(last - first) < size) return {last, std::errc::value_too_large};
  char* out = first;
  if (minus) *out++ = '-';
  out = std::copy(text + lead, text + point, out);
  if (length > point) {
    *out++ = '.';
    out = std::copy(text + point, text + length, out);
  }
  return {out, std::errc{}};
}

// ---- the shortest digits of a float, in 64-bit arithmetic -----------------
//
// The interval of the reals that read back as the float is scaled by a power
// of 10 through 64-bit approximations of 5^i and 5^-i, exact enough for
// every float that the digits come out as the exact bignum method gives them
// (the method of Ulf Adams, 2018); the tables are made at compile time.

__extension__ typedef unsigned __int128 Wide;

constexpr int kPow5InvBits = 59;
constexpr int kPow5Bits = 61;
constexpr int kPow5InvCount = 31;
constexpr int kPow5Count = 47;

constexpr int bit_length(Wide v) {
  int n = 0;
  for (; v != 0; v >>= 1U) ++n;
  return n;
}

constexpr Wide pow5(int i) {
  Wide p = 1;
  for (int k = 0; k < i; ++k) p *= 5;
  return p;
}

// floor(2^(bits(5^i) - 1 + 59) / 5^i) + 1, by long division.
constexpr std::uint64_t pow5_inv(int i) {
  const Wide p = pow5(i);
  const int j = bit_length(p) - 1 + kPow5InvBits;
  Wide rest = 0;
  std::uint64_t q = 0;
  for (int b = j; b >= 0; --b) {
    rest = rest * 2 + (b == j ? 1 : 0);
    if (rest >= p) {
      rest -= p;
      if (b < 64) q |= std::uint64_t{1} << static_cast<unsigned>(b);
    }
  }
  return q + 1;
}

// The top 61 bits of 5^i.
constexpr std::uint64_t pow5_top(int i) {
  const Wide p = pow5(i);
  const int shift = bit_length(p) - kPow5Bits;
  return static_cast<std::uint64_t>(shift >= 0 ? p >> static_cast<unsigned>(shift) : p << static_cast<unsigned>(-shift));
}

template <int N, std::uint64_t (*F)(int)>
constexpr std::array<std::uint64_t, N> table() {
  std::array<std::uint64_t, N> t{};
  for (int i = 0; i < N; ++i) t[static_cast<std::size_t>(i)] = F(i);
  return t;
}
constexpr auto kPow5Inv = table<kPow5InvCount, pow5_inv>();
constexpr auto kPow5 = table<kPow5Count, pow5_top>();

// ceil(log2(5^e)), 1 for e = 0; floor(log10(2^e)); floor(log10(5^e)).
constexpr int pow5_bits(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 1217359U) >> 19U) + 1; }
constexpr int log10_pow2(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 78913U) >> 18U); }
constexpr int log10_pow5(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 732923U) >> 20U); }

constexpr bool multiple_of_pow5(std::uint32_t v, int p) {
  int count = 0;
  for (; v != 0 && v % 5 == 0; v /= 5) ++count;
  return count >= p;
}
constexpr bool multiple_of_pow2(std::uint32_t v, int p) { return (v & ((1U << static_cast<unsigned>(p)) - 1U)) == 0; }

// m * factor >> shift for a shift of 32 or more, as a 32-bit value.
constexpr std::uint32_t mul_shift(std::uint32_t m, std::uint64_t factor, int shift) {
  if constexpr (sizeof(std::size_t) >= sizeof(std::uint64_t)) {
    // One widening product where the registers are 64 bits wide.
    const auto above32 = static_cast<std::uint64_t>((Wide{m} * factor) >> 32U);
    return static_cast<std::uint32_t>(above32 >> static_cast<unsigned>(shift - 32));
  } else {
    const std::uint64_t low = std::uint64_t{m} * static_cast<std::uint32_t>(factor);
    const std::uint64_t high = std::uint64_t{m} * (factor >> 32U);
    return static_cast<std::uint32_t>(((low >> 32U) + high) >> static_cast<unsigned>(shift - 32));
  }
}

struct Shortest {
  std::uint32_t digits = 0;
  int exponent = 0;  // the value is digits times 10^exponent
};

// The shortest digits of the positive finite float with these bits: the
// fewest that read back as it, the nearest of them, ties to the even digit.
// NOLINTNEXTLINE(readability-function-size): the method's steps (the interval, its scaling, the digits taken off, the rounding) in the order of its derivation, each marked
Shortest shortest_digits(std::uint32_t bits) noexcept {
  const std::uint32_t fraction = bits & 0x7FFFFFU;
  const auto biased = static_cast<int>(bits >> 23U);
  const int e2 = (biased == 0 ? 1 : biased) - 127 - 23 - 2;
  const std::uint32_t m2 = biased == 0 ? fraction : fraction | 0x800000U;
  const bool accept_bounds = (m2 & 1U) == 0;
  const std::uint32_t mv = 4 * m2;
  const std::uint32_t mp = 4 * m2 + 2;
  const std::uint32_t mm_shift = fraction != 0 || biased <= 1 ? 1 : 0;
  const std::uint32_t mm = 4 * m2 - 1 - mm_shift;
  std::uint32_t vr = 0;
  std::uint32_t vp = 0;
  std::uint32_t vm = 0;
  int e10 = 0;
  bool vm_zeros = false;  // the digits removed from vm are all zeros
  bool vr_zeros = false;
  std::uint32_t last_removed = 0;
  if (e2 >= 0) {
    const int q = log10_pow2(e2);
    e10 = q;
    const int k = kPow5InvBits + pow5_bits(q) - 1;
    const int i = -e2 + q + k;
    const std::uint64_t factor = kPow5Inv[static_cast<std::size_t>(q)];
    vr = mul_shift(mv, factor, i);
    vp = mul_shift(mp, factor, i);
    vm = mul_shift(mm, factor, i);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      const int l = kPow5InvBits + pow5_bits(q - 1) - 1;
      last_removed = mul_shift(mv, kPow5Inv[static_cast<std::size_t>(q) - 1], -e2 + q - 1 + l) % 10;
    }
    if (q <= 9) {
      if (mv % 5 == 0) vr_zeros = multiple_of_pow5(mv, q);
      else if (accept_bounds) vm_zeros = multiple_of_pow5(mm, q);
      else vp -= multiple_of_pow5(mp, q) ? 1 : 0;
    }
  } else {
    const int q = log10_pow5(-e2);
    e10 = q + e2;
    const int i = -e2 - q;
    const int k = pow5_bits(i) - kPow5Bits;
    int j = q - k;
    const std::uint64_t factor = kPow5[static_cast<std::size_t>(i)];
    vr = mul_shift(mv, factor, j);
    vp = mul_shift(mp, factor, j);
    vm = mul_shift(mm, factor, j);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      j = q - 1 - (pow5_bits(i + 1) - kPow5Bits);
      last_removed = mul_shift(mv, kPow5[static_cast<std::size_t>(i) + 1], j) % 10;
    }
    if (q <= 1) {
      vr_zeros = true;
      if (accept_bounds) vm_zeros = mm_shift == 1;
      else --vp;
    } else if (q < 31) {
      vr_zeros = multiple_of_pow2(mv, q - 1);
    }
  }
  int removed = 0;
  std::uint32_t output = 0;
  if (vm_zeros || vr_zeros) {
    while (vp / 10 > vm / 10) {
      vm_zeros = vm_zeros && vm % 10 == 0;
      vr_zeros = vr_zeros && last_removed == 0;
      last_removed = vr % 10;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    if (vm_zeros) {
      while (vm % 10 == 0) {
        vr_zeros = vr_zeros && last_removed == 0;
        last_removed = vr % 10;
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
      }
    }
    if (vr_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;  // a tie: the even digit
    output = vr + (((vr == vm && (!accept_bounds || !vm_zeros)) || last_removed >= 5) ? 1 : 0);
  } else {
    // Two digits at a time while both can go, then one.
    while (vp / 100 > vm / 100) {
      last_removed = (vr / 10) % 10;
      vr /= 100;
      vp /= 100;
      vm /= 100;
      removed += 2;
    }
    while (vp / 10 > vm / 10) {
      last_removed = vr % 10;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    output = vr + ((vr == vm || last_removed >= 5) ? 1 : 0);
  }
  return {output, e10 + removed};
}

// The decimal digits of 0 <= v < 10^9 at out[0, n), n its number of digits
// (one for 0), two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

constexpr std::array<std::uint32_t, 10> kPow10 = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                                  1000000000};

// The number of decimal digits of v (one for 0): from the bits, 1233 / 4096
// a little above log10(2).
constexpr int digit_count(std::uint32_t v) {
  const int t = (static_cast<int>(std::bit_width(v | 1U)) * 1233) >> 12U;
  return t + 1 - ((v | 1U) < kPow10[static_cast<std::size_t>(t)] ? 1 : 0);
}

void put_digits(char* out, std::uint32_t v, int n) noexcept {
  const auto pair = [](char* at, std::uint32_t two) { std::copy_n(kDigitPairs.data() + std::size_t{2} * two, 2, at); };
  char* at = out + n;
  // Four at a time, each four split by a product: x / 100 is x * 5243 >> 19
  // for x below 10^4.
  while (v >= 10000) {
    const std::uint32_t four = v % 10000;
    v /= 10000;
    const std::uint32_t high = (four * 5243U) >> 19U;
    at -= 4;
    pair(at, high);
    pair(at + 2, four - 100 * high);
  }
  if (v >= 100) {
    const std::uint32_t high = (v * 5243U) >> 19U;
    at -= 2;
    pair(at, v - 100 * high);
    v = high;
  }
  if (v >= 10) {
    pair(at - 2, v);
  } else {
    *--at = static_cast<char>('0' + v);
  }
}

// The 8 decimal digits of v < 10^8, leading zeros included, as the
// characters of a little-endian word: two halves of four digits in lanes of
// 32 bits, each split into two pairs in lanes of 16, each pair into two
// digits in lanes of 8, every lane at once.  Each quotient is a product and
// a shift (x * 10486 >> 20 is x / 100 below 10^4, x * 103 >> 10 is x / 10
// below 100), and no lane's product reaches the bits kept of the next.
constexpr std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t high = v / 10000;
  const std::uint64_t fours = high | ((v - high * 10000) << 32U);
  const std::uint64_t hundreds = ((fours * 10486U) >> 20U) & 0x0000007F0000007FULL;
  const std::uint64_t pairs = hundreds | ((fours - hundreds * 100) << 16U);
  const std::uint64_t tens = ((pairs * 103U) >> 10U) & 0x000F000F000F000FULL;
  const std::uint64_t digits = tens | ((pairs - tens * 10) << 8U);
  return digits | 0x3030303030303030ULL;
}

// Copies n bytes, 0 <= n <= 16, as two copies of a fixed size that overlap.
void copy_few(char* to, const char* from, int n) noexcept {
  const auto two = [&](std::size_t size) {
    std::memcpy(to, from, size);
    std::memcpy(to + n - static_cast<std::ptrdiff_t>(size), from + n - static_cast<std::ptrdiff_t>(size), size);
  };
  if (n >= 8) {
    two(8);
  } else if (n >= 4) {
    two(4);
  } else if (n >= 2) {
    two(2);
  } else if (n == 1) {
    *to = *from;
  }
}

// The most decimals of a value below 1 written from one word of digits.
constexpr int kWordDecimals = 16;
// The most digits of a float's shortest decimal.
constexpr int kMostDigits = 9;

// "0." and the -e decimals of a value below 1 whose digits fit them, up to
// kWordDecimals of them: the decimals are the last -e characters of 16, the
// zeros before the digits included, made in words.
std::to_chars_result write_below_one(char* first, char* last, bool minus, const Shortest& d) noexcept {
  const int decimals = -d.exponent;
  if (last - first < (minus ? 1 : 0) + 2 + decimals) return {last, std::errc::value_too_large};
  constexpr std::uint32_t kWordDigits = 100000000;  // 10^8
  std::array<char, kWordDecimals> text;  // NOLINT(cppcoreguidelines-pro-type-member-init): written before it is read
  const std::uint64_t zeros = 0x3030303030303030ULL;
  const std::uint64_t low = eight_digits(d.digits % kWordDigits);
  std::memcpy(text.data(), &zeros, sizeof zeros);
  std::memcpy(text.data() + 8, &low, sizeof low);
  text[7] = static_cast<char>('0' + d.digits / kWordDigits);  // a ninth digit, or a zero
  char* out = first;
  if (minus) *out++ = '-';
  *out++ = '0';
  *out++ = '.';
  copy_few(out, text.data() + kWordDecimals - decimals, decimals);
  return {out + decimals, std::errc{}};
}

// Writes d.digits times 10^d.exponent in fixed notation, as write_fixed
// writes its digits: no leading zero but the one before the point of a
// value below 1, the point only when decimals follow.
std::to_chars_result write_digits_fixed(char* first, char* last, bool minus, const Shortest& d) noexcept {
  const int e = d.exponent;
  // A value below 1: its digits all after the point.
  if constexpr (std::endian::native == std::endian::little) {
    if (e < 0 && -e <= kWordDecimals && (-e > kMostDigits || d.digits < kPow10[static_cast<std::size_t>(-e)])) {
      return write_below_one(first, last, minus, d);
    }
  }
  const int n = digit_count(d.digits);
  const std::ptrdiff_t room = last - first - (minus ? 1 : 0);
  char* out = first;
  if (e < 0 && n <= -e) {
    // "0." and -e - n zeros before the digits: a value below 1.
    if (room < 2 - e) return {last, std::errc::value_too_large};
    if (minus) *out++ = '-';
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -e - n, '0');
    put_digits(out, d.digits, n);
    return {out + n, std::errc{}};
  }
  if (e >= 0) {
    // The digits and e zeros.
    if (room < n + e) return {last, std::errc::value_too_large};
    if (minus) *out++ = '-';
    put_digits(out, d.digits, n);
    return {std::fill_n(out + n, e, '0'), std::errc{}};
  }
  // The point inside the digits.
  if (room < n + 1) return {last, std::errc::value_too_large};
  if (minus) *out++ = '-';
  const int whole = n + e;
  put_digits(out + 1, d.digits, n);  // then the whole digits moved before the point
  std::copy_n(out + 1, whole, out);
  out[whole] = '.';
  return {out + n + 1, std::errc{}};
}

}  // namespace

namespace {

// The digits kept[0, count) times 10^e10 as num / den, scaled by 2^s to a
// quotient q of kQuotientBits or one more bits, and whether a remainder is left.
struct Quotient {
  std::uint32_t q = 0;
  int s = 0;
  bool rest = false;
};

// In 64-bit arithmetic, where the digits and the power of ten fit: most
// texts, whose few digits come with a small power of ten.
std::optional<Quotient> small_quotient(const char* kept, std::size_t count, long e10) noexcept {
  constexpr std::size_t kDigits64 = 19;  // every number of 19 digits fits 64 bits
  constexpr long kPow10Den = 10;         // 10^10 below 2^34: the scaled numerator fits
  if (count > kDigits64 || e10 < -kPow10Den || e10 > static_cast<long>(kDigits64)) return std::nullopt;
  std::uint64_t num = 0;
  for (std::size_t i = 0; i < count; ++i) num = num * 10 + static_cast<std::uint64_t>(kept[i] - '0');
  std::uint64_t den = 1;
  for (long i = 0; i < e10; ++i) {
    if (num > std::numeric_limits<std::uint64_t>::max() / 10) return std::nullopt;
    num *= 10;
  }
  for (long i = 0; i < -e10; ++i) den *= 10;
  const auto num_bits = static_cast<int>(std::bit_width(num));
  const int s = kQuotientBits - (num_bits - static_cast<int>(std::bit_width(den)));
  if (s >= 0) {
    if (num_bits + s > 64) return std::nullopt;
    num <<= static_cast<unsigned>(s);
  } else {
    den <<= static_cast<unsigned>(-s);
  }
  return Quotient{static_cast<std::uint32_t>(num / den), s, num % den != 0};
}

// In big numbers, for any digits and power of ten.
Quotient big_quotient(const char* kept, std::size_t count, long e10) noexcept {
  Big num;
  for (std::size_t i = 0; i < count; ++i) num.mul_add(10, static_cast<std::uint32_t>(kept[i] - '0'));
  Big den(1);
  if (e10 >= 0) num.mul_pow10(e10);
  else den.mul_pow10(-e10);
  const int s = kQuotientBits - (num.bit_length() - den.bit_length());
  if (s >= 0) num.shift_left(s);
  else den.shift_left(-s);
  den.shift_left(kQuotientBits);
  std::uint32_t q = 0;
  for (int b = kQuotientBits; b >= 0; --b) {
    if (compare(num, den) >= 0) {
      num.subtract(den);
      q |= std::uint32_t{1} << static_cast<unsigned>(b);
    }
    if (b > 0) num.shift_left(1);
  }
  return {q, s, !num.is_zero()};
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): the steps of one correctly rounded reading (the text, the digits kept, the fast path, the quotient, the rounding) in their order, each marked
std::from_chars_result from_chars(const char* first, const char* last, float& value) noexcept {
  std::string_view text(first, static_cast<std::size_t>(last - first));
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const Mantissa mantissa = take_mantissa(text);
  if (mantissa.empty()) return {first, std::errc::invalid_argument};
  long exponent = 0;
  if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
    // An exponent without digits is not part of the number.
    std::string_view tail = text.substr(1);
    const bool exp_negative = !tail.empty() && tail.front() == '-';
    if (!tail.empty() && (tail.front() == '+' || tail.front() == '-')) tail.remove_prefix(1);
    const std::string_view digits = take_digits(tail);
    if (!digits.empty()) {
      exponent = exp_negative ? -capped_value(digits) : capped_value(digits);
      text = tail;
    }
  }
  const char* const p = text.data();
  const std::from_chars_result matched{p, std::errc{}};

  // The significant digits, leading zeros left out, and the power of ten of
  // the last one kept.
  std::array<char, kKeptDigits> kept;  // only the first `count` are read; not cleared, for its size
  std::size_t count = 0;
  bool dropped_nonzero = false;
  long dropped = 0;
  const auto take = [&](char c) {
    if (count == 0 && c == '0') return;
    if (count < kKeptDigits) {
      kept[count++] = c;
    } else {
      ++dropped;
      dropped_nonzero = dropped_nonzero || c != '0';
    }
  };
  std::for_each(mantissa.whole.begin(), mantissa.whole.end(), take);
  std::for_each(mantissa.fraction.begin(), mantissa.fraction.end(), take);
  if (count == 0) {
    value = negative ? -0.0F : 0.0F;
    return matched;
  }
  const long e10 = exponent - static_cast<long>(mantissa.fraction.size()) + dropped;
  const long magnitude = static_cast<long>(count) + e10;  // the value lies below 10^magnitude
  if (magnitude >= kOverflowMagnitude || magnitude <= kZeroMagnitude) return {p, std::errc::result_out_of_range};

  const std::optional<Quotient> small = small_quotient(kept.data(), count, e10);
  const Quotient quotient = small ? *small : big_quotient(kept.data(), count, e10);
  const std::uint32_t q = quotient.q;
  const int s = quotient.s;
  const bool sticky = quotient.rest || dropped_nonzero;

  // q * 2^-s rounded to a float: 24 bits, or fewer down to 2^-149.
  const auto qbits = static_cast<int>(std::bit_width(q));
  const int drop = std::max(qbits - kFloatDigits, s + kLeastExponent);
  if (drop > qbits) return {p, std::errc::result_out_of_range};  // under half the smallest subnormal
  std::uint64_t mant = q >> static_cast<unsigned>(drop);
  const std::uint64_t rest = q & ((std::uint64_t{1} << static_cast<unsigned>(drop)) - 1);
  const std::uint64_t half = std::uint64_t{1} << static_cast<unsigned>(drop - 1);
  if (rest > half || (rest == half && (sticky || (mant & 1U) != 0))) ++mant;
  if (mant == 0) return {p, std::errc::result_out_of_range};
  // Exact in double; at 2^128 or above the float overflows.
  const double result = std::ldexp(static_cast<double>(mant), drop - s);
  if (result >= 0x1p128) return {p, std::errc::result_out_of_range};
  const auto f = static_cast<float>(result);  // exact
  value = negative ? -f : f;
  return matched;
}

std::to_chars_result to_chars_fixed(char* first, char* last, double value, int precision) noexcept {
  const bool minus = std::signbit(value);
  ExactDecimal d;
  portable::expand_exactly(std::fabs(value), d);
  precision = std::max(precision, 0);
  const int end = d.point + precision;  // one past the last digit written
  // Round half to even on the exact digits.
  const char next = d.digit(end);
  const bool up = next > '5' || (next == '5' && (!zeros_from(d, end + 1) || (d.digit(end - 1) - '0') % 2 != 0));
  // The text up to `end`, zeros past the expansion.
  static thread_local std::array<char, sizeof(ExactDecimal::digits) + 1100> text;
  const int length = std::min(end, static_cast<int>(text.size()));
  for (int i = 0; i < length; ++i) text[static_cast<std::size_t>(i)] = d.digit(i);
  if (up) add_unit(text.data(), length - 1);
  return write_fixed(first, last, minus, text.data(), d.point, length);
}

std::to_chars_result to_chars_shortest_fixed(char* first, char* last, float value) noexcept {
  const bool minus = std::signbit(value);
  if (!std::isfinite(value)) {  // as the standard library writes them
    const std::string_view text = std::isnan(value) ? (minus ? "-nan" : "nan") : (minus ? "-inf" : "inf");
    if (static_cast<std::size_t>(last - first) < text.size()) return {last, std::errc::value_too_large};
    return {std::copy(text.begin(), text.end(), first), std::errc{}};
  }
  const float magnitude = std::fabs(value);
  // A whole number of 2^24 or more: every fixed text of it has as many
  // digits as the exact value, which is the nearest.
  constexpr float kWholeFrom = 16777216.0F;
  if (magnitude >= kWholeFrom) {
    ExactDecimal d;
    portable::expand_exactly(static_cast<double>(magnitude), d);
    return write_fixed(first, last, minus, d.digits.data(), d.point, d.point);
  }
  const Shortest d = magnitude == 0.0F ? Shortest{} : shortest_digits(std::bit_cast<std::uint32_t>(magnitude));
  return write_digits_fixed(first, last, minus, d);
}

}  // namespace voralex::portable

namespace voralex {

void expand_exactly(double magnitude, ExactDecimal& d) noexcept {
#if defined(__cpp_lib_to_chars)
  // The standard library's fixed text with as many decimals as the value
  // has (its decimals end at the mantissa's last set bit), the point taken
  // out, after the leading '0'.
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, std::numeric_limits<double>::digits));
  const int exponent2 = exponent - std::numeric_limits<double>::digits;
  const int decimals = mantissa == 0 ? 0 : std::max(0, -(exponent2 + std::countr_zero(mantissa)));
  char* const first = d.digits.data() + 1;
  const auto [last, ec] = std::to_chars(first, d.digits.data() + d.digits.size(), magnitude,
                                        std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return portable::expand_exactly(magnitude, d);  // the digits always have room
  d.digits[0] = '0';
  char* const point = std::find(first, last, '.');
  d.point = static_cast<int>(point - d.digits.data());
  char* const end = point == last ? last : std::copy(point + 1, last, point);
  d.length = static_cast<int>(end - d.digits.data());
#else
  portable::expand_exactly(magnitude, d);
#endif
}

}  // namespace voralex
