#include "rows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/floatconv.h"
#include "number.h"

namespace voralex::batch {
namespace {

constexpr std::array<std::string_view, 3> kProbabilityColumns = {"age_reached", "probability", "error"};
constexpr std::array<std::string_view, 4> kCurveColumns = {"year", "year_end_age",
                                                           "cumulative_probability", "error"};

bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void append_int(std::string& out, long value) {
  std::array<char, 24> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), end);
}

// The shortest fixed-notation decimal that reads back as the same single-
// precision value.
void append_probability(std::string& out, float value) {
  std::array<char, 64> text{};  // a probability has at most a few dozen digits
  const auto [end, ec] = to_chars_shortest_fixed(text.data(), text.data() + text.size(), value);
  out.append(text.data(), end);
}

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
  const bool nul = std::ranges::any_of(names, [](std::string_view n) { return n.find('\0') != std::string_view::npos; });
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
          if (lacks(trim_blanks(name.substr(from, to - from)))) {
            return std::string(" (the fields seem to be separated by ") + said + ", not by commas)";
          }
        }
        from = to + 1;
      }
    }
  }
  if (std::ranges::any_of(names, [](std::string_view n) { return n.find('\r') != std::string_view::npos; })) {
    return " (its line holds a CR without an LF after it: lines end in LF or CR LF)";
  }
  for (const std::string_view name : names) {
    const std::string_view bare = trim_blanks(name);
    if (bare.size() != name.size() && lacks(bare)) return " (\"" + std::string(name) + "\" has blanks around the name)";
  }
  return {};
}

}  // namespace

std::string find_columns(const std::vector<std::string_view>& names, Mode mode, Columns& columns) {
  columns = Columns{};
  columns.count = names.size();
  struct Wanted {
    std::string_view name;
    std::optional<std::size_t> at;
  };
  std::array<Wanted, 5> wanted = {{{"age", {}}, {"rr", {}}, {"years", {}}, {"prevalence", {}}, {"id", {}}}};
  const auto added = mode == Mode::kCurve ? std::vector<std::string_view>(kCurveColumns.begin(), kCurveColumns.end())
                                          : std::vector<std::string_view>(kProbabilityColumns.begin(),
                                                                          kProbabilityColumns.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const std::string_view out : added) {
      if (same_name(names[i], out)) {
        return "the header names the column \"" + std::string(names[i]) + "\", which the output adds";
      }
    }
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      Wanted& w = wanted[k];
      if (!same_name(names[i], w.name)) continue;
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
    std::string why = "the header lacks the column" +
                      std::string(missing.find(',') != std::string::npos ? "s " : " ") + missing;
    const auto lacks = [&](std::string_view name) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (!wanted[k].at && same_name(name, wanted[k].name)) return true;
      }
      return false;
    };
    return why + header_guess(names, lacks) + "; it names " + names_found(names);
  }
  columns.age = *wanted[0].at;
  columns.rr = *wanted[1].at;
  columns.years = *wanted[2].at;
  columns.prevalence = wanted[3].at;
  columns.id = wanted[4].at;
  return {};
}

void append_header(std::string& out, const std::vector<std::string_view>& names, Mode mode) {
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

RowWriter::RowWriter(const Columns& columns, model::CurveCache& curves, Mode mode)
    : columns_(columns), curves_(curves), mode_(mode) {
  fields_.reserve(columns.count + 1);
  cumulative_.reserve(128);
}

void RowWriter::release_storage() noexcept {
  std::vector<std::string_view>().swap(fields_);
  std::string().swap(scratch_);
  std::string().swap(prefix_);
  std::string().swap(why_);
}

void RowWriter::append_fields(std::string& out) const {
  // The header's number of fields: missing ones empty, extra ones dropped.
  for (std::size_t i = 0; i < columns_.count; ++i) {
    if (i < fields_.size()) append_field(out, fields_[i]);
    out.push_back(',');
  }
}

void RowWriter::reject(std::string& out, std::string_view why) {
  append_fields(out);
  out.append(mode_ == Mode::kCurve ? ",,," : ",,");
  append_field(out, why);
  out.push_back('\n');
}

RowOutcome RowWriter::write(std::string_view record, const RecordInfo& info, std::string& out, PlotCurve* curve,
                           std::span<const std::string> ids, const std::bitset<kMaxPlotCurves>& taken) {
  RowOutcome outcome;
  if (info.too_long) {
    fields_.clear();
    reject(out, "the row is longer than 1 MiB");
    return outcome;
  }
  const FieldsResult split = split_fields(record, fields_, scratch_);
  why_.clear();
  switch (split.status) {
    case FieldsStatus::kOk: break;
    case FieldsStatus::kOpenQuote: why_ = "a quote is left open"; break;
    case FieldsStatus::kStrayQuote:
      why_ = "field ";
      append_int(why_, static_cast<long>(split.field + 1));
      why_ += " holds a quote but does not begin with one";
      break;
    case FieldsStatus::kTextAfterQuote:
      why_ = "field ";
      append_int(why_, static_cast<long>(split.field + 1));
      why_ += " has text after its closing quote";
      break;
  }
  if (why_.empty() && fields_.size() != columns_.count) {
    append_int(why_, static_cast<long>(fields_.size()));
    why_ += fields_.size() == 1 ? " field where the header has " : " fields where the header has ";
    append_int(why_, static_cast<long>(columns_.count));
    for (const std::string_view field : fields_) {
      if (field.find('\r') != std::string_view::npos) {
        why_ += " (a CR without an LF after it: lines end in LF or CR LF)";
        break;
      }
    }
  }
  if (!why_.empty()) {
    reject(out, why_);
    return outcome;
  }

  // The numbers, in the order the calculator asks for them.
  model::Patient patient;
  struct Column {
    std::size_t at;
    std::string_view name;
    float* value;
  };
  const std::array<Column, 3> required = {{{columns_.age, "age", &patient.age},
                                           {columns_.rr, "rr", &patient.relative_risk},
                                           {columns_.years, "years", &patient.years}}};
  for (const Column& c : required) {
    const Number n = read_number(fields_[c.at]);
    if (n.status != NumberStatus::kOk) {
      why_.append(c.name).append(number_fault(n.status));
      reject(out, why_);
      return outcome;
    }
    *c.value = n.value;
  }
  // A prevalence of nothing but blanks is as empty as an empty one.
  if (const Number n = columns_.prevalence ? read_number(fields_[*columns_.prevalence]) : Number{};
      n.status != NumberStatus::kEmpty) {
    if (n.status != NumberStatus::kOk) {
      why_.append("prevalence").append(number_fault(n.status));
      reject(out, why_);
      return outcome;
    }
    patient.prevalence = n.value;
  }

  // The plot's curve: chosen by id, or any computed row's.
  const std::string_view id = columns_.id ? fields_[*columns_.id] : std::string_view();
  if (curve != nullptr && !ids.empty()) {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end() || !columns_.id || taken.test(static_cast<std::size_t>(at - ids.begin()))) {
      curve = nullptr;
    } else {
      outcome.id = static_cast<std::size_t>(at - ids.begin());
    }
  }
  const bool want_curve = mode_ == Mode::kCurve || curve != nullptr;
  // The model works on the shared table and this thread's stack, and shares
  // curves through the run's cache: workers compute side by side.
  model::Result result;
  model::compute_patients(curves_, {&patient, 1}, {&result, 1},
                          want_curve ? std::span(&cumulative_, 1) : std::span<std::vector<float>>());
  if (result.error) {
    reject(out, result.error.message);
    return outcome;
  }

  // The patient's whole age; the age range has been checked, so the cut is safe.
  const int whole_age = static_cast<int>(patient.age);
  if (mode_ == Mode::kCurve) {
    prefix_.clear();
    append_fields(prefix_);
    if (cumulative_.empty()) {
      out.append(prefix_);
      out.append("0,");
      append_int(out, whole_age);
      out.append(",0,\n");
    }
    for (std::size_t y = 0; y < cumulative_.size(); ++y) {
      out.append(prefix_);
      append_int(out, static_cast<long>(y + 1));
      out.push_back(',');
      append_int(out, whole_age + static_cast<long>(y + 1));
      out.push_back(',');
      append_probability(out, cumulative_[y]);
      out.append(",\n");
    }
  } else {
    append_fields(out);
    append_int(out, result.age_reached);
    out.push_back(',');
    append_probability(out, result.probability);
    out.append(",\n");
  }

  outcome.computed = true;
  if (curve != nullptr) {
    curve->label.clear();
    if (!id.empty()) {
      curve->label.assign(id);
    } else {
      curve->label = "line ";
      append_int(curve->label, info.line);
    }
    curve->start_age = whole_age;
    curve->cumulative.assign(cumulative_.begin(), cumulative_.end());
    outcome.curve = true;
  }
  return outcome;
}

}  // namespace voralex::batch
