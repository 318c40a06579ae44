// Where the header of a patients file names the columns a patient needs,
// and why a header that names them wrongly is refused.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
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

// A column the header is searched for, and where it was found.
struct Wanted {
  std::string_view name;
  std::optional<std::size_t> at;
};

// The refusal of a header that lacks some of the columns `needed` (age, rr
// and years), with its likely cause and the names it has; empty when it
// has them all.
std::string lacking_columns(const std::vector<std::string_view>& names, std::span<const Wanted> needed) {
  std::string missing;
  for (const Wanted& w : needed) {
    if (w.at) continue;
    if (!missing.empty()) missing += ", ";
    missing += w.name;
  }
  if (missing.empty()) return {};
  std::string why = "the header lacks the column" +
                    std::string(missing.find(',') != std::string::npos ? "s " : " ") + missing;
  const auto lacks = [&](std::string_view name) {
    return std::any_of(needed.begin(), needed.end(),
                       [name](const Wanted& w) { return !w.at && equal_ignoring_case(name, w.name); });
  };
  return why + header_guess(names, lacks) + "; it names " + names_found(names);
}

}  // namespace

std::string find_patient_columns(const std::vector<std::string_view>& names, bool per_year, PatientColumns& columns) {
  columns = PatientColumns{};
  columns.count = names.size();
  std::array<Wanted, 7> wanted = {{{"age", {}},
                                   {"rr", {}},
                                   {"years", {}},
                                   {"prevalence", {}},
                                   {"id", {}},
                                   {"rr_lower", {}},
                                   {"rr_upper", {}}}};
  // With confidence limits, the results have the limits' columns too.
  const bool limits = std::any_of(names.begin(), names.end(), [](std::string_view n) {
    return equal_ignoring_case(n, "rr_lower") || equal_ignoring_case(n, "rr_upper");
  });
  const std::vector<ResultColumn> added = result_columns(per_year, limits);
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const ResultColumn& out : added) {
      if (equal_ignoring_case(names[i], out.name)) {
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
  if (std::string why = lacking_columns(names, std::span(wanted).first(3)); !why.empty()) return why;
  columns.age = *wanted[0].at;
  columns.rr = *wanted[1].at;
  columns.years = *wanted[2].at;
  if (wanted[5].at.has_value() != wanted[6].at.has_value()) {
    return wanted[5].at ? "the header names the column rr_lower without rr_upper"
                        : "the header names the column rr_upper without rr_lower";
  }
  columns.prevalence = wanted[3].at;
  columns.id = wanted[4].at;
  columns.rr_lower = wanted[5].at;
  columns.rr_upper = wanted[6].at;
  return {};
}

}  // namespace voralex::model
