// Where the header of a patients file names the columns a patient needs,
// and why a header that names them wrongly is refused.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "voralex/model.h"

namespace voralex::model {
namespace {

// The names of a header as a message shows them: each quoted, the long ones
// cut, and only the first few.
std::string names_found(const std::vector<std::string_view>& names) {
  constexpr std::size_t kNamesShown = 8;
  constexpr std::size_t kNameBytesShown = 40;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += '"';
    text.append(names[i].substr(0, kNameBytesShown));
    if (names[i].size() > kNameBytesShown) text += "...";
    text += '"';
  }
  if (names.size() > kNamesShown) text += ", ...";
  return text;
}

// The likely cause of a header that lacks a required column, in
// parentheses, or nothing: the encoding, a second byte-order mark, another
// separator than the comma, a lone CR, blanks around a name.  `lacks` tells
// a name that a missing column would have.
template <typename Lacks>
std::string header_guess(const std::vector<std::string_view>& names, const Lacks& lacks) {
  const std::string_view first = names.empty() ? std::string_view{} : names.front();
  // Whether a name holds a byte (std::any_of: the WebAssembly build's
  // library has no std::ranges::any_of).
  const auto any_holds = [&](char byte) {
    return std::any_of(names.begin(), names.end(),
                       [byte](std::string_view n) { return n.find(byte) != std::string_view::npos; });
  };
  const bool nul = any_holds('\0');
  if (nul || first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF")) {
    return " (the file seems to be UTF-16: it must be UTF-8)";
  }
  if (first.starts_with("\xEF\xBB\xBF")) return " (the file begins with a second byte-order mark)";
  for (const auto& [separator, said] : {std::pair{';', "\";\""}, std::pair{'\t', "tabs"}}) {
    for (const std::string_view name : names) {
      std::size_t from = 0;
      for (std::size_t to = 0; to <= name.size(); ++to) {
        if (to < name.size() && name[to] != separator) continue;
        if (to < name.size() || from > 0) {
          if (lacks(trim_blanks(name.substr(from, to - from), kBlanksAndTabs))) {
            return std::string(" (the fields seem to be separated by ") + said + ", not by commas)";
          }
        }
        from = to + 1;
      }
    }
  }
  if (any_holds('\r')) {
    return " (its line holds a CR without an LF after it: lines end in LF or CR LF)";
  }
  for (const std::string_view name : names) {
    const std::string_view bare = trim_blanks(name, kBlanksAndTabs);
    if (bare.size() != name.size() && lacks(bare)) return " (\"" + std::string(name) + "\" has blanks around the name)";
  }
  return {};
}

constexpr std::size_t kRequired = 3;  // age, rr and years
constexpr auto index(PatientColumn c) noexcept { return static_cast<std::size_t>(c); }

// The refusal of a header that lacks some of the required columns, with its
// likely cause and the names it has; empty when it has them all.
std::string lacking_columns(const std::vector<std::string_view>& names, const ColumnMatch& match) {
  const std::vector<std::string_view> missing = match.lacking();
  if (missing.empty()) return {};
  std::string why = missing.size() > 1 ? "the header lacks the columns " : "the header lacks the column ";
  for (std::size_t k = 0; k < missing.size(); ++k) {
    if (k > 0) why += ", ";
    why += missing[k];
  }
  const auto lacks = [&](std::string_view name) {
    return std::any_of(missing.begin(), missing.end(), [name](std::string_view w) { return equal_ignoring_case(name, w); });
  };
  return why + header_guess(names, lacks) + "; it names " + names_found(names);
}

// The column named again first, as the names are read (by its second name's
// position), or none.
std::optional<std::size_t> first_named_again(const ColumnMatch& match) {
  std::optional<std::size_t> column;
  for (std::size_t k = 0; k < match.again.size(); ++k) {
    if (match.again[k] && (!column || *match.again[k] < *match.again[*column])) column = k;
  }
  return column;
}

// Whether `name` is one of `output`'s names.
bool names_output(std::string_view name, const std::vector<ResultColumn>& output, std::string_view numbering) {
  return (!numbering.empty() && equal_ignoring_case(name, numbering)) ||
         std::any_of(output.begin(), output.end(), [name](const ResultColumn& c) { return equal_ignoring_case(name, c.name); });
}

}  // namespace

std::vector<std::string_view> ColumnMatch::lacking() const {
  std::vector<std::string_view> missing;
  for (std::size_t k = 0; k < kRequired; ++k) {
    if (!first[k]) missing.push_back(kPatientColumnNames[k]);
  }
  return missing;
}

ColumnMatch match_patient_columns(const std::vector<std::string_view>& names, bool per_year, std::string_view numbering) {
  ColumnMatch m;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t k = 0; k < kPatientColumnNames.size(); ++k) {
      if (!equal_ignoring_case(names[i], kPatientColumnNames[k])) continue;
      if (!m.first[k]) {
        m.first[k] = i;
      } else if (k != index(PatientColumn::kId) && !m.again[k]) {
        m.again[k] = i;
      }
    }
  }
  // With confidence limits, the results have the limits' columns too.
  const bool limits = m.at(PatientColumn::kRrLower) || m.at(PatientColumn::kRrUpper);
  const std::vector<ResultColumn> output = result_columns(per_year, limits);
  if (m.at(PatientColumn::kId)) numbering = {};
  const auto clash = std::find_if(names.begin(), names.end(),
                                  [&](std::string_view name) { return names_output(name, output, numbering); });
  if (clash != names.end()) m.output_named = static_cast<std::size_t>(clash - names.begin());
  return m;
}

std::string find_patient_columns(const std::vector<std::string_view>& names, bool per_year, PatientColumns& columns) {
  columns = PatientColumns{};
  columns.count = names.size();
  const ColumnMatch m = match_patient_columns(names, per_year);
  // The first name refused as the names are read: a results' column, or a
  // column named again.
  const std::optional<std::size_t> again = first_named_again(m);
  if (m.output_named && (!again || *m.output_named < *m.again[*again])) {
    return "the header names the column \"" + std::string(names[*m.output_named]) + "\", which the output adds";
  }
  if (again) return "the header names the column " + std::string(kPatientColumnNames[*again]) + " twice";
  if (std::string why = lacking_columns(names, m); !why.empty()) return why;
  const auto& lower = m.at(PatientColumn::kRrLower);
  if (lower.has_value() != m.at(PatientColumn::kRrUpper).has_value()) {
    return lower ? "the header names the column rr_lower without rr_upper"
                 : "the header names the column rr_upper without rr_lower";
  }
  columns.age = *m.at(PatientColumn::kAge);
  columns.rr = *m.at(PatientColumn::kRr);
  columns.years = *m.at(PatientColumn::kYears);
  columns.prevalence = m.at(PatientColumn::kPrevalence);
  columns.id = m.at(PatientColumn::kId);
  columns.rr_lower = lower;
  columns.rr_upper = m.at(PatientColumn::kRrUpper);
  return {};
}

}  // namespace voralex::model
