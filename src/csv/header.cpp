/*
 * Matches the names of an input header, ignoring case, against the columns a patient needs, and
 * writes the output header that repeats those names. find_columns() reports a refusal as text;
 * age, rr and years are set only when that text is empty, so a caller must check it before using
 * them.
 */
#include "csv/header.h"

#include <array>

#include "base/text.h"
#include "csv/csv.h"

namespace voralex::batch {
namespace {

// These two lists repeat the literals in append_header(): change them together, or a clash with an
// output column goes unnoticed.
constexpr std::array<std::string_view, 3> kProbabilityColumns = {"age_reached", "probability", "error"};
constexpr std::array<std::string_view, 4> kCurveColumns = {"year", "year_end_age",
                                                           "cumulative_probability", "error"};

}  // namespace

std::string find_columns(const std::vector<std::string_view>& names, Mode mode, Columns& columns) {
  columns = Columns{};
  columns.count = names.size();
  struct Wanted {
    std::string_view name;
    std::optional<std::size_t> at;
  };
  // The order matters: entries 0 to 2 are the required columns, 4 is the id, and the code below
  // picks them by index.
  std::array<Wanted, 5> wanted = {{{"age", {}}, {"rr", {}}, {"years", {}}, {"prevalence", {}}, {"id", {}}}};
  const auto added = mode == Mode::kCurve ? std::vector<std::string_view>(kCurveColumns.begin(), kCurveColumns.end())
                                          : std::vector<std::string_view>(kProbabilityColumns.begin(),
                                                                          kProbabilityColumns.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const std::string_view out : added) {
      if (equal_ignoring_case(names[i], out)) {
        return "the header names the column \"" + std::string(names[i]) + "\", which the output adds";
      }
    }
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      Wanted& w = wanted[k];
      if (!equal_ignoring_case(names[i], w.name)) continue;
      constexpr std::size_t kId = 4;  // only labels the plot: the first one does
      if (w.at && k != kId) return "the header names the column " + std::string(w.name) + " twice";
      if (!w.at) w.at = i;
    }
  }
  std::string missing;
  for (std::size_t k = 0; k < 3; ++k) {
    if (wanted[k].at) continue;
    if (!missing.empty()) missing += ", ";
    missing += wanted[k].name;
  }
  if (!missing.empty()) {
    // No wanted name holds a comma, so one in the list means at least two are missing: "rr, years"
    // gives "columns rr, years".
    std::string why = "the header lacks the column" +
                      std::string(missing.find(',') != std::string::npos ? "s " : " ") + missing;
    // What a name that was meant for a missing column looks like.
    for (const std::string_view name : names) {
      if (name.find('\r') != std::string_view::npos) {
        return why + " (its line holds a CR without an LF after it: lines end in LF or CR LF)";
      }
    }
    // Names are matched untrimmed, so " rr" does not count as rr; trimming it here only explains
    // why rr is missing.
    for (const std::string_view name : names) {
      const std::string_view bare = trim_blanks(name, kBlanksAndTabs);
      if (bare.size() == name.size()) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        if (!wanted[k].at && equal_ignoring_case(bare, wanted[k].name)) {
          return why + " (\"" + std::string(name) + "\" has blanks around the name)";
        }
      }
    }
    return why;
  }
  // With nothing missing, the first three hold a value and may be dereferenced; prevalence and id
  // may stay empty.
  columns.age = *wanted[0].at;
  columns.rr = *wanted[1].at;
  columns.years = *wanted[2].at;
  columns.prevalence = wanted[3].at;
  columns.id = wanted[4].at;
  return {};
}

void append_header(std::string& out, const std::vector<std::string_view>& names, Mode mode) {
  // Each name brings its own comma, so the added columns start without one.
  for (const std::string_view name : names) {
    append_field(out, name);
    out.push_back(',');
  }
  if (mode == Mode::kCurve) {
    out.append("year,year_end_age,cumulative_probability,error\n");
  } else {
    out.append("age_reached,probability,error\n");
  }
}

}  // namespace voralex::batch
