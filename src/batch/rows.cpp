#include "rows.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/floatconv.h"
#include "number.h"

namespace voralex::batch {
namespace {

// 24 characters hold a 64-bit long with its sign (20 at most), so the conversion cannot run out of
// room.
void append_int(std::string& out, long value) {
  std::array<char, 24> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), end);
}

// The most characters of one result value: a whole number, or the shortest
// fixed-notation decimal of a float (at most 48 below 1, 40 above).
constexpr std::ptrdiff_t kValueChars = 64;
// The text of a row's results: every value, a comma before each but the
// first, and the line's end.
constexpr std::size_t kValuesChars = model::kResultColumns.size() * (kValueChars + 1) + 1;

char* put_int(char* at, long value) { return std::to_chars(at, at + kValueChars, value).ptr; }

// The shortest fixed-notation decimal that reads back as the same single-
// precision value.
char* put_probability(char* at, float value) { return to_chars_shortest_fixed(at, at + kValueChars, value).ptr; }

// Puts a computed row's values (model::hand_value): a field left empty (a
// row without limits in a file with them, the error) puts nothing.
struct Put {
  char*& at;
  void probability(float p) const { at = put_probability(at, p); }
  void whole(long n) const { at = put_int(at, n); }
  void text(std::string_view /*computed: no error*/) const {}
  void absent(model::ValueKind /*an empty field*/) const {}
};

// Whether the fields of `record` are written back as its bytes: it holds
// nothing that append_field quotes (no comma inside a field, as it was cut
// at its commas).
bool written_as_read(std::string_view record, const FieldsResult& split) {
  return !split.quoted && record.find('\r') == std::string_view::npos &&
         record.find('\n') == std::string_view::npos;
}

// The plot's curve of a computed row: labelled with its id, or else with
// its line; from its whole age, with its yearly values and those at the
// limits (none without them).
void fill_curve(PlotCurve& curve, std::string_view id, long line, int whole_age, const std::vector<float>& cumulative,
                const std::vector<float>& lower, const std::vector<float>& upper) {
  curve.label.clear();
  if (!id.empty()) {
    curve.label.assign(id);
  } else {
    curve.label = "line ";
    append_int(curve.label, line);
  }
  curve.start_age = whole_age;
  curve.cumulative.assign(cumulative.begin(), cumulative.end());
  curve.lower.assign(lower.begin(), lower.end());
  curve.upper.assign(upper.begin(), upper.end());
}

// Why a record split into `fields` (as `split` says) is not a row of
// `count` fields, into `why`, which stays empty when it is one.
void fields_fault(const FieldsResult& split, std::span<const std::string_view> fields, std::size_t count,
                  std::string& why) {
  switch (split.status) {
    case FieldsStatus::kOk: break;
    case FieldsStatus::kOpenQuote: why = "a quote is left open"; break;
    case FieldsStatus::kStrayQuote:
      why = "field ";
      append_int(why, static_cast<long>(split.field + 1));
      why += " holds a quote but does not begin with one";
      break;
    case FieldsStatus::kTextAfterQuote:
      why = "field ";
      append_int(why, static_cast<long>(split.field + 1));
      why += " has text after its closing quote";
      break;
  }
  if (why.empty() && fields.size() != count) {
    append_int(why, static_cast<long>(fields.size()));
    why += fields.size() == 1 ? " field where the header has " : " fields where the header has ";
    append_int(why, static_cast<long>(count));
    for (const std::string_view field : fields) {
      if (field.find('\r') != std::string_view::npos) {
        why += " (a CR without an LF after it: lines end in LF or CR LF)";
        break;
      }
    }
  }
}

// The patient of a row's `fields`, its numbers read in the order the
// calculator asks for them; false, with the first faulty value and its
// fault appended to `why`, when one is not a number it takes.
bool read_patient(std::span<const std::string_view> fields, const Columns& columns, model::Patient& patient,
                  std::string& why) {
  struct Column {
    std::size_t at;
    std::string_view name;
    float* value;
  };
  const std::array<Column, 3> required = {{{columns.age, "age", &patient.age},
                                           {columns.rr, "rr", &patient.relative_risk},
                                           {columns.years, "years", &patient.years}}};
  for (const Column& c : required) {
    const Number n = read_number(fields[c.at]);
    if (n.status != NumberStatus::kOk) {
      why.append(c.name).append(number_fault(n.status));
      return false;
    }
    *c.value = n.value;
  }
  // A prevalence of nothing but blanks is as empty as an empty one, and so
  // is a limit (both empty: no limits; one alone the model refuses).
  const std::array<std::pair<std::optional<std::size_t>, std::string_view>, 3> optional = {
      {{columns.prevalence, "prevalence"}, {columns.rr_lower, "rr_lower"}, {columns.rr_upper, "rr_upper"}}};
  const std::array<std::optional<float>*, 3> into = {&patient.prevalence, &patient.rr_lower, &patient.rr_upper};
  for (std::size_t k = 0; k < optional.size(); ++k) {
    const auto& [at, name] = optional[k];
    const Number n = at ? read_number(fields[*at]) : Number{};
    if (n.status == NumberStatus::kEmpty) continue;
    if (n.status != NumberStatus::kOk) {
      why.append(name).append(number_fault(n.status));
      return false;
    }
    *into[k] = n.value;
  }
  return true;
}

}  // namespace

void append_header(std::string& out, const std::vector<std::string_view>& names, Mode mode, const Columns& columns) {
  for (const std::string_view name : names) {
    append_field(out, name);
    out.push_back(',');
  }
  const std::vector<model::ResultColumn> added = model::result_columns(mode == Mode::kCurve, columns.with_limits());
  for (std::size_t i = 0; i < added.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(added[i].name);
  }
  out.push_back('\n');
}

RowWriter::RowWriter(const Columns& columns, model::CurveCache& curves, Mode mode)
    : columns_(columns), curves_(curves), mode_(mode) {
  for (const model::ResultColumn& c : model::result_columns(mode == Mode::kCurve, columns.with_limits())) {
    values_.push_back(c.value);
  }
  fields_.reserve(columns.count + 1);
  pending_.reserve(kBlockRows);
  patients_.reserve(kBlockRows);
  results_.reserve(kBlockRows);
  for (auto* curves : {&cumulative_, &lower_, &upper_}) {
    if (curves != &cumulative_ && !columns.with_limits()) continue;
    curves->resize(kBlockRows);
    for (std::vector<float>& c : *curves) c.reserve(128);
  }
}

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
// Rows read but not yet emitted lose their text, so this belongs after the last emit() of a block.
void RowWriter::release_storage() noexcept {
  std::vector<std::string_view>().swap(fields_);
  std::string().swap(scratch_);
  std::string().swap(why_);
  std::string().swap(text_);
}

void RowWriter::append_fields(std::string& out) const {
  if (plain_record_) {
    out.append(*plain_record_);
    out.push_back(',');
    return;
  }
  // The header's number of fields: missing ones empty, extra ones dropped.
  for (std::size_t i = 0; i < columns_.count; ++i) {
    if (i < fields_.size()) append_field(out, fields_[i]);
    out.push_back(',');
  }
}

void RowWriter::append_error(std::string& out, std::string_view why) const {
  // Every result empty but the error, the last column.
  out.append(values_.size() - 1, ',');
  append_field(out, why);
  out.push_back('\n');
}

void RowWriter::append_values(std::string& out, const model::Result& result, const model::CurvePoint& point) const {
  std::array<char, kValuesChars> text;  // only the characters put are read; not cleared, for its size
  char* at = text.data();
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) *at++ = ',';
    model::hand_value(values_[i], result, point, Put{at});
  }
  *at++ = '\n';
  out.append(text.data(), at);
}

void RowWriter::reject(std::string& out, std::string_view why) const {
  append_fields(out);
  append_error(out, why);
}

RowOutcome RowWriter::write(std::string_view record, const RecordInfo& info, std::string& out, PlotCurve* curve,
                           std::span<const std::string> ids, const std::bitset<kMaxPlotCurves>& taken) {
  const BlockRecord one{record, info};
  read({&one, 1}, curve != nullptr, ids, taken);
  return emit(0, out, curve, ids, taken);
}

void RowWriter::read(std::span<const BlockRecord> records, bool plot, std::span<const std::string> ids,
                     const std::bitset<kMaxPlotCurves>& taken) {
  text_.clear();
  pending_.clear();
  patients_.clear();
  bool curves_wanted = mode_ == Mode::kCurve;
  for (const BlockRecord& r : records.first(std::min(records.size(), kBlockRows))) {
    if (read_one(r, plot, ids, taken)) curves_wanted = true;
  }
  results_.resize(patients_.size());
  block_curves_ = curves_wanted;
  // The model works on the shared table and this thread's stack, and shares
  // curves through the run's cache: workers compute side by side.
  const auto wanted = [&](std::vector<std::vector<float>>& c) {
    return curves_wanted && !c.empty() ? std::span(c).first(patients_.size()) : std::span<std::vector<float>>();
  };
  model::compute_patients(curves_, patients_, results_, wanted(cumulative_), wanted(lower_), wanted(upper_));
}

bool RowWriter::read_one(const BlockRecord& record, bool plot, std::span<const std::string> ids,
                         const std::bitset<kMaxPlotCurves>& taken) {
  Pending& row = pending_.emplace_back();
  row.line = record.info.line;
  plain_record_.reset();
  row.text = text_.size();
  const auto rejected = [&](std::string_view why) {
    reject(text_, why);
    row.text_size = text_.size() - row.text;
    return false;
  };
  if (record.info.too_long) {
    fields_.clear();
    return rejected("the row is longer than 1 MiB");
  }
  const FieldsResult split = split_fields(record.bytes, fields_, scratch_);
  why_.clear();
  fields_fault(split, fields_, columns_.count, why_);
  if (!why_.empty()) return rejected(why_);
  if (written_as_read(record.bytes, split)) plain_record_ = record.bytes;
  model::Patient patient;
  if (!read_patient(fields_, columns_, patient, why_)) return rejected(why_);

  append_fields(text_);
  row.text_size = text_.size() - row.text;
  row.patient = patients_.size();
  patients_.push_back(patient);

  // Whether the row may give the plot its curve: chosen by id, or any
  // computed row.
  if (!plot) return false;
  const std::string_view id = columns_.id ? fields_[*columns_.id] : std::string_view();
  if (!ids.empty()) {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end() || !columns_.id) return false;
    row.id = static_cast<std::size_t>(at - ids.begin());
    if (taken.test(row.id)) return false;
  }
  row.label = text_.size();
  row.label_size = id.size();
  text_.append(id);
  return true;
}

RowOutcome RowWriter::emit(std::size_t i, std::string& out, PlotCurve* curve, std::span<const std::string> ids,
                           const std::bitset<kMaxPlotCurves>& taken) {
  RowOutcome outcome;
  const Pending& row = pending_[i];
  const std::string_view text = std::string_view(text_).substr(row.text, row.text_size);
  // A rejected row's output is its text; a refused patient's, its fields and its reason.
  if (row.patient == kRejected || results_[row.patient].error) {
    out.append(text);
    if (row.patient != kRejected) append_error(out, results_[row.patient].error.message);
    return outcome;
  }
  const model::Result& result = results_[row.patient];
  if (curve != nullptr && (!block_curves_ || (!ids.empty() && (row.id == kNoId || taken.test(row.id))))) {
    curve = nullptr;
  }
  if (curve != nullptr && !ids.empty()) outcome.id = row.id;

  // The patient's whole age; the age range has been checked, so the cut is safe.
  const int whole_age = static_cast<int>(patients_[row.patient].age);
  const std::vector<float>& cumulative = cumulative_[row.patient];
  // The curves at the ends, when the row has limits.
  static const std::vector<float> kNone;
  const bool limits = result.probability_lower.has_value() && block_curves_;
  const std::vector<float>& lower = limits ? lower_[row.patient] : kNone;
  const std::vector<float>& upper = limits ? upper_[row.patient] : kNone;
  model::CurvePoint point{.year_end_age = whole_age};
  if (mode_ == Mode::kCurve) {
    if (cumulative.empty()) {  // no whole year: year 0, at the whole age
      if (result.probability_lower) point.lower = point.upper = 0.0F;
      out.append(text);
      append_values(out, result, point);
    }
    for (std::size_t y = 0; y < cumulative.size(); ++y) {
      point.year = static_cast<long>(y + 1);
      point.year_end_age = whole_age + point.year;
      point.cumulative = cumulative[y];
      if (limits) {
        point.lower = lower[y];
        point.upper = upper[y];
      }
      out.append(text);
      append_values(out, result, point);
    }
  } else {
    out.append(text);
    append_values(out, result, point);
  }

  outcome.computed = true;
  outcome.limits_unordered = result.limits_unordered;
  if (curve != nullptr) {
    const std::string_view id =
        row.label_size != 0 ? std::string_view(text_).substr(row.label, row.label_size) : std::string_view{};
    fill_curve(*curve, id, row.line, whole_age, cumulative, lower, upper);
    outcome.curve = true;
  }
  return outcome;
}

}  // namespace voralex::batch
