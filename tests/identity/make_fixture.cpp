// Writes the identity fixture of one rate table: generated patients, each
// with the probability that CALPAS computes for it, to full precision.
//
//   make_fixture TABLE.dat SEED > TABLE.csv
//
// Built inside a copy of the calculator's source tree as it stood before the
// risk model became a library (make-fixture.sh does this), and linked with
// that tree's routines: the rate table is read by its loader, every number
// text by its INTERPRE, and every probability is CALPAS's own PROB, read
// through an accessor that make-fixture.sh adds to the copy of calpas.cpp.
//
// Every patient is one the calculator's dialogue accepts (the first
// interval's start <= age <= 100, age + years <= 100, values <= 999,
// prevalence 0..100) and has a relative risk >= 0 and years >= 0.  Every
// number is a decimal text of at most 12 characters with a "." that matches
// [+-]?(digits[.digits]|.digits), so that the calculator and a strict CSV
// reader read the same single-precision value; the generator checks that
// INTERPRE and strtof agree on each.  A patient whose calculation raises a
// floating-point fault (relative risk 0 with prevalence 100) is left out.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recio/streams.h"
#include "recio/testing.h"
#include "table.h"
#include "text.h"
#include "model/risk_model.h"

namespace voralex {
float& calpas_prob_for_fixture();  // added to the copy of calpas.cpp
}

namespace {

using namespace voralex;
namespace rt = recio::testing;

constexpr int kPatientsPerTable = 200;
constexpr std::size_t kMaxText = 12;

std::mt19937_64 rng;

double uniform() { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }
int pick(int n) { return static_cast<int>(uniform() * n); }  // 0 .. n - 1

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "make_fixture: %s\n", why.c_str());
  std::exit(1);
}

// The value of a number text as the calculator's dialogue reads it.
float calculator_value(const std::string& text) {
  Text<78> line(text);
  std::array<float, 5> val{};
  if (INTERPRE(line, val, 1) != 0) fail("INTERPRE refuses " + text);
  const float strict = std::strtof(text.c_str(), nullptr);
  if (std::bit_cast<std::uint32_t>(strict) != std::bit_cast<std::uint32_t>(val[0])) {
    fail("INTERPRE and strtof differ on " + text);
  }
  return val[0];
}

bool well_formed(const std::string& t) {
  if (t.empty() || t.size() > kMaxText || t.find('.') == std::string::npos) return false;
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  const std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const bool int_digits = i > int_start;
  if (i >= t.size() || t[i] != '.') return false;
  ++i;
  const std::size_t frac_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i == t.size() && i > frac_start && (int_digits || frac_start == int_start + 1);
}

// A decimal text near `value` with `decimals` decimals (at least 1), in one
// of the styles a user or a spreadsheet writes: plain, without the leading
// zero, with leading zeros, with a plus sign.  Fewer decimals when too long.
std::string text_of(double value, int decimals) {
  decimals = std::max(decimals, 1);
  std::string t;
  for (;;) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    t = buf;
    if (t.size() <= kMaxText || decimals == 1) break;
    --decimals;
  }
  switch (pick(10)) {
    case 0:
      if (t.rfind("0.", 0) == 0) t.erase(0, 1);  // ".25"
      break;
    case 1:
      if (t.size() < kMaxText) t.insert(0, "0");  // "045.5"
      break;
    case 2:
      if (t.size() < kMaxText) t.insert(0, "+");
      break;
    case 3:
      while (t.size() < kMaxText && pick(2) == 0) t += '0';  // trailing zeros
      break;
    default:
      break;
  }
  if (!well_formed(t)) fail("badly formed text " + t);
  return t;
}

std::string random_text(double lo, double hi) { return text_of(lo + (hi - lo) * uniform(), 1 + pick(7)); }

struct Patient {
  std::string age, rr, years, prevalence;  // prevalence empty: not corrected
};

std::string random_rr() {
  switch (pick(8)) {
    case 0:
      return text_of(std::exp(std::log(1e-9) + (std::log(999.0) - std::log(1e-9)) * uniform()),
                     10);
    case 1:
      return text_of(1.0 + pick(20), 1);
    case 2:
      return text_of(900.0 + 99.0 * uniform(), 1 + pick(8));
    case 3:
      return random_text(0.0, 1.0);
    default:
      return random_text(0.0, 10.0);
  }
}

std::string random_prevalence() {
  switch (pick(8)) {
    case 0:
    case 1:
    case 2:
    case 3:
      return "";
    case 4:
      return text_of(static_cast<double>(pick(101)), 1);
    default:
      return random_text(0.0, 100.0);
  }
}

// A patient the dialogue accepts: age range, age + years, the 999 limits,
// the prevalence range; and rr >= 0, years >= 0.
bool accepted(const Patient& p, int first_age) {
  const float age = calculator_value(p.age);
  const float rr = calculator_value(p.rr);
  const float years = calculator_value(p.years);
  if (!(age <= 999.0F && rr <= 999.0F && years <= 999.0F)) return false;
  if (age < static_cast<float>(first_age) || age > 100.0F) return false;
  if (static_cast<double>(age) + static_cast<double>(years) > 100.0) return false;
  if (rr < 0.0F || years < 0.0F) return false;
  if (!p.prevalence.empty()) {
    const float prev = calculator_value(p.prevalence);
    if (prev < 0.0F || prev > 100.0F) return false;
  }
  return true;
}

std::vector<Patient> patients_for(int first_age) {
  const double a0 = first_age;
  std::vector<Patient> out = {
      {text_of(a0, 1), "1.0", "10.0", ""},
      {text_of(a0, 1), "2.0", text_of(100.0 - a0, 1), ""},
      {text_of(a0, 1), "999.0", text_of(100.0 - a0, 2), "0.0"},
      {"100.0", "3.0", "0.0", ""},
      {"100.0", "3.0", "0.0", "50.0"},
      {"99.5", "2.5", "0.5", ""},
      {"99.0", "2.5", "1.0", ""},
      {"98.999", "1.0", "1.001", "100.0"},
      {"45.7", "2.0", "10.6", ""},
      {"45.7", "2.0", "10.6", "25.0"},
      {"50.0", "0.0", "10.0", ""},
      {"50.0", "0.0", "10.0", "0.0"},
      {"50.0", "0.0", "10.0", "99.99"},
      {"50.0", "1.0", "10.0", "100.0"},
      {"50.0", "3.0", "10.0", "50.0"},
      {"50.0", "3.0", "10.0", "100.0"},
      {"50.0", "0.0000000001", "20.0", ""},
      {"50.0", ".000001", "20.0", "0.5"},
      {"50.0", "1.00", "0.0", ""},
      {"50.0", "998.9999", "50.0", ""},
      {"50.0", "999.0", "50.0", "100.0"},
      {"60.25", "1.5", "0.9", ""},
      {"60.25", "1.5", "0.99999", "10.0"},
      {"30.5", "1.0", "69.5", ""},
      {"30.5", "12.0", "69.5", "37.5"},
      {".5", "1.0", "99.5", ""},
      {"0.0", "2.0", "100.0", ""},
      {"0.999999", "1.0", "99.0", "1.0"},
      {"0.0", "0.0", "0.0", ""},
  };
  std::vector<Patient> kept;
  for (const Patient& p : out) {
    if (accepted(p, first_age)) kept.push_back(p);
  }
  while (kept.size() < kPatientsPerTable) {
    Patient p;
    p.age = random_text(a0, 100.0);
    if (pick(12) == 0) p.age = text_of(a0 + pick(static_cast<int>(101 - a0)), 1);
    const double age = calculator_value(p.age);
    switch (pick(10)) {
      case 0:
        p.years = text_of(100.0 - std::floor(age), 1);  // often just past the limit: redrawn
        break;
      case 1:
        p.years = random_text(0.0, 1.0);
        break;
      case 2:
        p.years = text_of(static_cast<double>(pick(static_cast<int>(100.0 - age) + 1)), 1);
        break;
      default:
        p.years = random_text(0.0, 100.0 - age);
        break;
    }
    p.rr = random_rr();
    p.prevalence = random_prevalence();
    if (accepted(p, first_age)) kept.push_back(p);
  }
  return kept;
}

std::string shortest_fixed(float x) {
  char buf[128];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: make_fixture TABLE.dat SEED");
  rng.seed(std::strtoull(argv[2], nullptr, 10));
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  rt::reset();
  rt::feed_file(kDataUnit, bytes);
  rt::capture_file(36);
  RateTable table;
  Text<78> line;
  std::array<float, 5> val{};
  load_rate_table(table, line, val);
  const int first_age = table.ISTART(1);

  std::printf("id,age,rr,years,prevalence,probability,bits\n");
  int id = 0;
  int left_out = 0;
  for (const Patient& p : patients_for(first_age)) {
    const bool corrected = !p.prevalence.empty();
    const float prev = corrected ? calculator_value(p.prevalence) : 0.0F;
    rt::reset();
    rt::capture_file(36);
    try {
      CALPAS(calculator_value(p.age), calculator_value(p.rr), calculator_value(p.years), 36,
             corrected ? "Y" : "N", prev);
    } catch (const rt::ProgramExit&) {
      ++left_out;  // a floating-point fault: not a patient of this fixture
      continue;
    }
    const float prob = calpas_prob_for_fixture();
    std::printf("%d,%s,%s,%s,%s,%s,%08x\n", ++id, p.age.c_str(), p.rr.c_str(), p.years.c_str(),
                p.prevalence.c_str(), shortest_fixed(prob).c_str(),
                static_cast<unsigned>(std::bit_cast<std::uint32_t>(prob)));
  }
  std::fprintf(stderr, "%s: %d patients, %d left out for a floating-point fault\n", argv[1], id,
               left_out);
  return 0;
}
