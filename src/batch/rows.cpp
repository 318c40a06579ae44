#include "rows.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/floatconv.h"
#include "number.h"

namespace voralex::batch {
namespace {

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

}  // namespace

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
