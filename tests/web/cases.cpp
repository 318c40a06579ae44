/*
 * Runs a script of test cases, one per line, and answers each non-empty line in text. A line is
 * split at blanks; the first letter picks the operation, and the other words carry bytes or float
 * bits in hex, so no decimal conversion can alter an input. A table parsed by a T line stays in
 * force for the P and p lines after it, until the next T line. Float results go back as bits, as
 * decimal text or as both.
 */
#include "cases.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/floatconv.h"
#include "number.h"
#include "model/rate_table.h"
#include "edit/numedit.h"
#include "model/routines.h"
#include "voralex/model.h"

namespace voralex::webtest {
namespace {

// Two lower-case digits make one byte: "4a" gives 4 * 16 + 10 = 74, the letter J. An odd digit at
// the end is dropped.
std::string from_hex(std::string_view hex) {
  std::string s;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return s;
}

// Leading zeros are kept, so the word always has eight digits: 1.0F gives 3f800000.
std::string hex_bits(float v) {
  std::array<char, 16> t{};
  std::snprintf(t.data(), t.size(), "%08x", static_cast<unsigned>(std::bit_cast<std::uint32_t>(v)));
  return t.data();
}

// The reverse of hex_bits(). An empty word gives 0.0F; beyond eight digits the first ones are
// shifted out.
float from_bits(std::string_view hex) {
  std::uint32_t bits = 0;
  for (const char c : hex) bits = bits * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return std::bit_cast<float>(bits);
}

std::string shown(float v) {
  std::string f;
  edit::edit_fixed(f, static_cast<double>(v), 5, 3, edit::Precision::kSingle);
  std::replace(f.begin(), f.end(), ' ', '_');  // one word: " .178" as "_.178"
  std::array<char, 64> t{};
  const auto r = to_chars_shortest_fixed(t.data(), t.data() + t.size(), v);
  return f + " " + std::string(t.data(), r.ptr);
}

}  // namespace

std::string run_cases(std::string_view input) {
  std::string out;
  std::optional<model::RateTable> table;
  std::vector<std::string_view> words;
  while (!input.empty()) {
    const std::size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    // The last line needs no newline: when none is found, all the remaining input is taken and
    // removed.
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    words.clear();
    while (!line.empty()) {
      const std::size_t sp = line.find(' ');
      // Two blanks in a row give an empty word, which counts towards the five that P and p need; a
      // single blank at the end adds none.
      words.push_back(line.substr(0, sp));
      line.remove_prefix(sp == std::string_view::npos ? line.size() : sp + 1);
    }
    if (words.empty()) continue;
    const char kind = words[0][0];
    const std::string_view arg = words.size() > 1 ? words[1] : std::string_view{};
    if (kind == 'T') {
      const model::TableResult r = model::parse_table(from_hex(arg));
      if (r) {
        table = *r.table;
        out += "T ok " + std::to_string(table->first_age()) + " " + std::to_string(table->width()) + " " +
               std::to_string(table->data_rows()) + " " + std::to_string(table->added_rows()) + "\n";
      } else {
        // A failed parse also drops the earlier table, so later P lines answer no-table instead of
        // using rows from a previous case.
        table.reset();
        out += "T err " + std::to_string(static_cast<int>(r.error.kind)) + " " + std::to_string(r.error.line) + " " +
               r.error.message + "\n";
      }
    } else if (kind == 'P' && words.size() == 5) {
      if (!table) {
        out += "P no-table\n";
        continue;
      }
      model::Patient p{from_bits(words[1]), from_bits(words[2]), from_bits(words[3]), {}};
      // A lone "-" leaves the prevalence unset, which differs from giving zero as 00000000.
      if (words[4] != "-") p.prevalence = from_bits(words[4]);
      const model::Result r = model::compute(*table, p);
      out += "P " + std::to_string(static_cast<int>(r.error.kind)) + " " + std::to_string(r.age_reached) + " " +
             hex_bits(r.probability) + " " + shown(r.probability) + "\n";
    } else if (kind == 'p' && words.size() == 5 && table) {
      // The computation alone, for the benchmark.
      model::Patient p{from_bits(words[1]), from_bits(words[2]), from_bits(words[3]), {}};
      if (words[4] != "-") p.prevalence = from_bits(words[4]);
      const model::Result r = model::compute(*table, p);
      out += hex_bits(r.probability);
      out += '\n';
    } else if (kind == 'S') {
      // The shortest decimal alone, for the benchmark.
      std::array<char, 64> t{};
      out.append(t.data(), to_chars_shortest_fixed(t.data(), t.data() + t.size(), from_bits(arg)).ptr);
      out += '\n';
    } else if (kind == 'E') {
      // The C library's exponential of a float widened, as the integrand takes it.
      std::array<char, 24> t{};
      // Sixteen digits show every bit of the double, which rounding to a float would hide: for
      // 00000000 the answer is 3ff0000000000000, or 1.0.
      std::snprintf(t.data(), t.size(), "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(std::exp(static_cast<double>(from_bits(arg))))));
      out += "E ";
      out += t.data();
      out += '\n';
    } else if (kind == 'N') {
      const batch::Number n = batch::read_number(from_hex(arg));
      out += "N " + std::to_string(static_cast<int>(n.status)) + " " + hex_bits(n.value) + "\n";
    } else if (kind == 'I') {
      Text<kDataLineLength> text(from_hex(arg));
      std::array<float, 1> value{};
      const int status = INTERPRE(text, value, 1);
      // On a nonzero status the bits of 0.0F are written, so the answer does not depend on what
      // INTERPRE left in value.
      out += "I " + std::to_string(status) + " " + hex_bits(status == 0 ? value[0] : 0.0F) + "\n";
    } else if (kind == 'F') {
      out += "F " + shown(from_bits(arg)) + "\n";
    } else {
      // Also reached by a P or p line without exactly five words, and by a p line when there is no
      // table.
      out += "? " + std::string(words[0]) + "\n";
    }
  }
  return out;
}

}  // namespace voralex::webtest
