// The page's calls into the model, as plain C functions over bytes: the
// rate table, one patient typed into the form, and a cohort CSV in chunks of
// rows written exactly as voralex-batch writes them.
//
// Texts go in as (pointer, length) into memory the page allocated with
// vx_alloc; every answer is left in one buffer that vx_out / vx_out_size
// show, a JSON object for the form and the summaries, CSV bytes for rows.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "batch/interface.h"
#include "voralex/model.h"

namespace {

namespace model = voralex::model;
namespace batch = voralex::batch;

std::string out;
std::optional<model::RateTable> table;
// The curves the cohort's rows share, on `table`: made when first needed.
std::optional<model::CurveCache> curves;

model::CurveCache& table_curves() {
  if (!curves) curves.emplace(*table);
  return *curves;
}
model::TableError table_error;

std::string_view view(const char* p, int n) { return {p, static_cast<std::size_t>(n < 0 ? 0 : n)}; }

void append_json_string(std::string& s, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  s += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      // A control byte becomes a \u escape; the bytes of UTF-8 pass as
      // they are, for the page decodes the answer as UTF-8.
      s += "\\u00";
      s += kHex[byte >> 4U];
      s += kHex[byte & 0xFU];
    } else {
      s += c;
    }
  }
  s += '"';
}

void append_shortest(std::string& s, float v) {
  std::array<char, 64> text{};
  const auto r = voralex::to_chars_shortest_fixed(text.data(), text.data() + text.size(), v);
  s.append(text.data(), r.ptr);
}

// `,"name":[v,..]`, each value at its shortest.
void append_values(std::string& s, std::string_view name, const std::vector<float>& values) {
  s += ",\"";
  s += name;
  s += "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ',';
    append_shortest(s, values[i]);
  }
  s += ']';
}

// The result line's value: F5.3 without its leading blanks.
std::string f53(float probability) {
  std::string field;
  voralex::edit::edit_fixed(field, static_cast<double>(probability), 5, 3, voralex::edit::Precision::kSingle);
  return field.substr(std::min(field.find_first_not_of(' '), field.size()));
}

// The most comment lines of a table the page is given.
constexpr std::size_t kCommentsShown = 60;

// The comment lines of a data file (those that begin with "!"), before its
// Ctrl-Z, without the "!" and one blank after it, as JSON strings up to
// kCommentsShown; then the count of them all: `...],"comment_lines":N`.
void append_comments(std::string& s, std::string_view file) {
  file = file.substr(0, std::min(file.find('\x1a'), file.size()));
  std::size_t count = 0;
  while (!file.empty()) {
    const std::size_t nl = std::min(file.find('\n'), file.size());
    std::string_view line = file.substr(0, nl);
    file.remove_prefix(std::min(nl + 1, file.size()));
    if (line.empty() || line.front() != '!') continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line.remove_prefix(1);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (count++ < kCommentsShown) {
      if (count > 1) s += ',';
      append_json_string(s, line);
    }
  }
  s += "],\"comment_lines\":" + std::to_string(count);
}

// ---- the cohort ----------------------------------------------------------

}  // namespace

// Up to `size` bytes of the file a worker reads into `dest`: 0 at its end.
// The worker's script hands them over, a slice of the patients file at a
// time, and waits for each (a read it cannot make throws to the script).
EM_JS(int, vx_read_file, (char* dest, int size), { return Module["readFile"](dest, size); });

namespace {

// The file the worker reads, as the model's record reader takes bytes.
class FileSource final : public batch::ByteSource {
 public:
  long read(char* buffer, std::size_t size) override {
    return vx_read_file(buffer, static_cast<int>(std::min(size, kLargestRead)));
  }

 private:
  static constexpr std::size_t kLargestRead = std::size_t{1} << 30;
};

// The bytes the reader asks the worker's script for at a time: what each worker
// holds of the file besides what its script has read ahead.
constexpr std::size_t kReadBuffer = std::size_t{1} << 18;

struct Record {
  std::size_t begin;
  std::size_t size;
  batch::RecordInfo info;
};

// A cohort read from the worker's file a few rows at a time: its header,
// then its records, computed as they are read and then forgotten.
struct Cohort {
  FileSource source;
  batch::RecordReader reader{source, kReadBuffer};
  std::vector<std::string> names_storage;
  std::vector<std::string_view> names;
  batch::Columns columns;
  batch::Mode mode = batch::Mode::kProbability;
  long header_lines = 0;
  std::string records;  // the records of one call, end to end
  std::vector<Record> spans;
  std::optional<batch::RowWriter> writer;  // on the table's curves, made with the first rows
  int rejected = 0;       // of the last call's rows
  bool cut_off = false;   // the last record read was cut off: too long, or its quote still open at the end
  bool ended = false;     // every record has been read
};
std::optional<Cohort> cohort;

// Reads up to `count` more records of the open cohort into its spans: false
// when none was left.
bool read_records(Cohort& c, std::size_t count) {
  c.records.clear();
  c.spans.clear();
  batch::RecordInfo info;
  while (!c.ended && c.spans.size() < count) {
    const std::size_t begin = c.records.size();
    if (!c.reader.next(c.records, info)) {
      c.ended = true;
      break;
    }
    c.spans.push_back({begin, c.records.size() - begin, info});
    c.cut_off = info.too_long || info.open_quote;
  }
  return !c.spans.empty();
}

// Computes the records read into out, as voralex-batch writes them, a block
// at a time; the lines of the rejected rows and of the rows whose limits do
// not bracket their probability are appended to `rejected` and `unordered`,
// comma-separated.  The number rejected.
int write_rows(Cohort& c, std::string& rejected, std::string& unordered) {
  if (!c.writer) c.writer.emplace(c.columns, table_curves(), c.mode);
  batch::RowWriter& writer = *c.writer;
  int n_rejected = 0;
  std::array<batch::BlockRecord, batch::RowWriter::kBlockRows> block;
  for (std::size_t begin = 0; begin < c.spans.size();) {
    const std::size_t size = std::min(block.size(), c.spans.size() - begin);
    for (std::size_t k = 0; k < size; ++k) {
      const Record& r = c.spans[begin + k];
      block[k] = {std::string_view(c.records).substr(r.begin, r.size), r.info};
    }
    writer.read(std::span(block).first(size), false, {}, {});
    for (std::size_t k = 0; k < size; ++k) {
      const batch::RowOutcome row = writer.emit(k, out, nullptr, {}, {});
      if (!row.computed) {
        ++n_rejected;
        if (!rejected.empty()) rejected += ',';
        rejected += std::to_string(block[k].info.line);
      }
      if (row.limits_unordered) {
        if (!unordered.empty()) unordered += ',';
        unordered += std::to_string(block[k].info.line);
      }
    }
    begin += size;
  }
  return n_rejected;
}

// Where a part of a cohort file begins: a byte offset at the start of a
// record, and the physical lines before it.
struct Cut {
  unsigned long long offset;
  long lines;
};

// The cutting of a cohort file into parts, a step at a time: the header
// first, then records until each part's share of the bytes is passed.
struct Splitter {
  unsigned long long size;  // of the file, which the worker's script hands over
  FileSource source;
  batch::RecordReader reader{source, kReadBuffer};
  std::size_t parts;
  unsigned long long header_end = 0;
  long header_lines = 0;
  std::vector<Cut> cuts;
  std::string record;
  bool started = false;

  Splitter(unsigned long long file_size, int n) : size(file_size), parts(static_cast<std::size_t>(n < 1 ? 1 : n)) {}

  // The byte at or after which part k begins.
  [[nodiscard]] unsigned long long target(std::size_t k) const {
    return header_end + (size - header_end) * k / parts;
  }

  // Reads up to `records` records: true when the cuts are all found.
  bool step(std::size_t records) {
    batch::RecordInfo info;
    if (!started) {
      started = true;
      if (!reader.next(record, info)) return true;  // no header: one part, refused as a whole
      header_end = reader.position();
      header_lines = reader.lines();
    }
    for (std::size_t i = 0; i < records; ++i) {
      if (cuts.size() + 1 >= parts) return true;
      record.clear();
      if (!reader.next(record, info)) return true;
      // Only after a whole record: a record too long is left part read.
      if (info.too_long || info.open_quote) continue;
      if (reader.position() >= target(cuts.size() + 1) && reader.position() < size) {
        cuts.push_back({reader.position(), reader.lines()});
      }
    }
    return false;
  }
};
std::optional<Splitter> splitter;

// The plot of a few patients of the open cohort, a step of rows at a time,
// each row read, looked at and forgotten.
struct Plot {
  Cohort& c;
  batch::RowWriter writer;
  std::vector<std::string> labels;
  std::size_t drawn = 0;
  std::size_t rejected_count = 0;
  std::string curves = "[";
  std::string rejected = "[";
  std::string row;
  std::string scratch;
  std::vector<std::string_view> fields;

  Plot(Cohort& cohort, model::CurveCache& cache)
      : c(cohort), writer(cohort.columns, cache, batch::Mode::kProbability) {}

  [[nodiscard]] bool asked(std::string_view label, std::string_view line) const {
    return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return l == label || l == line; });
  }

  // Goes through up to `rows` rows: true while there is more to do.
  bool step(std::size_t rows) {
    if (drawn >= batch::kMaxPlotCurves || !read_records(c, rows)) return false;
    for (const Record& r : c.spans) {
      if (drawn < batch::kMaxPlotCurves) one(std::string_view(c.records).substr(r.begin, r.size), r);
    }
    return !c.ended && drawn < batch::kMaxPlotCurves;
  }

  void one(std::string_view record, const Record& r) {
    batch::PlotCurve curve;
    row.clear();
    const std::string line = "line " + std::to_string(r.info.line);
    if (writer.write(record, r.info, row, &curve).computed) {
      if (!asked(curve.label, line)) return;
      if (drawn++ > 0) curves += ',';
      curves += "{\"label\":";
      append_json_string(curves, curve.label);
      curves += ",\"line\":" + std::to_string(r.info.line) + ",\"start_age\":" + std::to_string(curve.start_age);
      append_values(curves, "cumulative", curve.cumulative);
      append_values(curves, "lower", curve.lower);
      append_values(curves, "upper", curve.upper);
      curves += '}';
      return;
    }
    // A rejected row: its id (or line) as the plot would label it, and the
    // reason, the last field of its output.
    (void)batch::split_fields(record, fields, scratch);
    std::string label = c.columns.id && *c.columns.id < fields.size() ? std::string(fields[*c.columns.id]) : "";
    if (label.empty()) label = line;
    if (!asked(label, line) || rejected_count >= batch::kMaxPlotCurves) return;
    while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
    (void)batch::split_fields(row, fields, scratch);
    if (rejected_count++ > 0) rejected += ',';
    rejected += "{\"label\":";
    append_json_string(rejected, label);
    rejected += ",\"line\":" + std::to_string(r.info.line) + ",\"message\":";
    append_json_string(rejected, fields.empty() ? std::string_view() : fields.back());
    rejected += '}';
  }
};
std::optional<Plot> plot;

// ---- one patient ---------------------------------------------------------

// The form's texts of one patient, as the page typed them.
struct PatientTexts {
  std::string_view age;
  std::string_view rr;
  std::string_view years;
  std::string_view prevalence;
  std::string_view rr_lower;
  std::string_view rr_upper;
};

// Why the form's patient is not computed: the field it belongs to, and in
// words.
struct Refusal {
  std::string_view field;
  std::string message;
};

// Leaves a refusal in out as {"field":F,"message":M}; 0, the call's answer
// to a refused patient.
int refuse(std::string_view field, std::string_view message) {
  out = "{\"field\":";
  append_json_string(out, field);
  out += ",\"message\":";
  append_json_string(out, message);
  out += "}";
  return 0;
}

// The refusal of a field's number that voralex-batch would not read: the
// field's name, then the fault.
Refusal number_refusal(std::string_view field, batch::NumberStatus status) {
  return {field, std::string(field) + std::string(batch::number_fault(status))};
}

// The patient of the form's texts, read as voralex-batch reads a row's
// fields, or the refusal of the first field it cannot read.  The prevalence
// is read only when `corrected`, and then it must be there.
std::variant<model::Patient, Refusal> read_patient(const PatientTexts& texts, bool corrected) {
  struct Field {
    std::string_view name;
    std::string_view text;
  };
  const std::array<Field, 4> fields{
      {{"age", texts.age}, {"rr", texts.rr}, {"years", texts.years}, {"prevalence", texts.prevalence}}};
  std::array<float, 4> values{};
  for (std::size_t i = 0; i < (corrected ? 4U : 3U); ++i) {
    const batch::Number n = batch::read_number(fields[i].text);
    if (n.status != batch::NumberStatus::kOk) return number_refusal(fields[i].name, n.status);
    values[i] = n.value;
  }
  model::Patient p{values[0], values[1], values[2], {}};
  if (corrected) p.prevalence = values[3];
  // As in voralex-batch, an end of nothing but blanks is no end.
  const std::array<Field, 2> limits{{{"rr_lower", texts.rr_lower}, {"rr_upper", texts.rr_upper}}};
  for (std::size_t k = 0; k < limits.size(); ++k) {
    const batch::Number n = batch::read_number(limits[k].text);
    if (n.status == batch::NumberStatus::kEmpty) continue;
    if (n.status != batch::NumberStatus::kOk) return number_refusal(limits[k].name, n.status);
    (k == 0 ? p.rr_lower : p.rr_upper) = n.value;
  }
  return p;
}

// The field a fault of computing `p` belongs to: an end of the interval, or
// the value the fault is about ("result" for a fault of the calculation);
// none when `r` was computed.
std::optional<std::string_view> refusal_field(const model::Result& r, const model::Patient& p) {
  using F = model::PatientError::Field;
  using L = model::PatientError::Limit;
  switch (r.error.limit) {
    case L::kNone: break;
    case L::kLower: return "rr_lower";
    case L::kUpper: return "rr_upper";
  }
  switch (model::PatientError::field_of(r.error.kind)) {
    case F::kNone: break;
    case F::kAge: return "age";
    case F::kRelativeRisk: return "rr";
    case F::kYears: return "years";
    case F::kPrevalence: return "prevalence";
    case F::kLimits: return p.rr_lower ? "rr_lower" : "rr_upper";
    case F::kResult: return "result";
  }
  return std::nullopt;
}

// The yearly curves of a computed patient, by the probability and at each
// end of the interval.
struct Curves {
  std::vector<float> curve;
  std::vector<float> lower;
  std::vector<float> upper;
};

// Leaves the computed patient in out: the result, its yearly curve and,
// when the interval was given, the probability and curve at each end.
void write_result(const model::Result& r, const model::Patient& p, const Curves& c) {
  out = "{\"f53\":";
  append_json_string(out, f53(r.probability));
  out += ",\"age_reached\":" + std::to_string(r.age_reached) + ",\"start_age\":" +
         std::to_string(static_cast<int>(p.age)) + ",\"whole_years\":" + std::to_string(c.curve.size()) + ",\"age\":\"";
  append_shortest(out, p.age);
  out += "\",\"years\":\"";
  append_shortest(out, p.years);
  out += "\",\"probability\":\"";
  append_shortest(out, r.probability);
  out += '"';
  append_values(out, "curve", c.curve);
  if (r.probability_lower && r.probability_upper) {
    for (const auto& [name, value] : {std::pair{"lower", *r.probability_lower}, std::pair{"upper", *r.probability_upper}}) {
      out += ",\"";
      out += name;
      out += "_f53\":";
      append_json_string(out, f53(value));
      out += ",\"";
      out += name;
      out += "\":\"";
      append_shortest(out, value);
      out += '"';
    }
    out += r.limits_unordered ? ",\"unordered\":true" : ",\"unordered\":false";
    append_values(out, "curve_lower", c.lower);
    append_values(out, "curve_upper", c.upper);
  }
  out += '}';
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE char* vx_alloc(int size) { return static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1)); }
EMSCRIPTEN_KEEPALIVE void vx_free(char* p) { std::free(p); }
EMSCRIPTEN_KEEPALIVE const char* vx_out() { return out.data(); }
EMSCRIPTEN_KEEPALIVE int vx_out_size() { return static_cast<int>(out.size()); }

/// The most bytes of a data file the page need read: those before its
/// Ctrl-Z, if any, and one more.
EMSCRIPTEN_KEEPALIVE int vx_table_max_bytes() { return static_cast<int>(voralex::kLargestDataFile) + 1; }

/// Reads a data file, refused as voralex-batch refuses it when more than
/// kLargestDataFile bytes come before its Ctrl-Z: 1 when the table is kept
/// (out: its counts, and the messages of its values read cut in
/// "warnings"), 0 when refused (its error in out as
/// {"kind":K,"line":L,"message":M}).
EMSCRIPTEN_KEEPALIVE int vx_table(const char* bytes, int size) {
  const std::string_view file = view(bytes, size);
  model::TableResult r;
  if (std::min(file.find('\x1a'), file.size()) > voralex::kLargestDataFile) r.error = model::detail::too_large_file();
  else r = model::parse_table(file);
  out.clear();
  plot.reset();    // it computes on the table before
  cohort.reset();  // its rows would be computed on the table before
  curves.reset();  // they belong to the table before
  if (!r) {
    table.reset();
    table_error = r.error;
    out = "{\"kind\":" + std::to_string(static_cast<int>(r.error.kind)) + ",\"line\":" + std::to_string(r.error.line) +
          ",\"message\":";
    append_json_string(out, r.error.message);
    out += "}";
    return 0;
  }
  table = *r.table;
  out = "{\"first_age\":" + std::to_string(table->first_age()) + ",\"width\":" + std::to_string(table->width()) +
        ",\"data_rows\":" + std::to_string(table->data_rows()) + ",\"added_rows\":" +
        std::to_string(table->added_rows()) + ",\"warnings\":[";
  for (const model::TableWarning& w : table->warnings()) {
    if (out.back() != '[') out += ",";
    append_json_string(out, w.message);
  }
  out += "],\"comments\":[";
  append_comments(out, file);
  out += "}";
  return 1;
}

/// One patient from the form's texts, read and refused as voralex-batch
/// reads and refuses a row's fields; the prevalence is read only when
/// `correction` is not 0, and then it must be there (where the user chose the
/// correction, blanks are no prevalence).
/// out: {"field":F,"message":M} on a refusal (F the field it belongs to,
/// "result" for a fault of the calculation), else the result with its
/// yearly curve.  The ends of the relative risk's confidence interval, both
/// blank or both given, add the probability and the curve at each end
/// ("lower", "upper", their F5.3 and curves, and "unordered" when they do
/// not bracket the probability); a refusal at an end, or of the interval
/// itself, belongs to the field rr_lower or rr_upper.
EMSCRIPTEN_KEEPALIVE int vx_patient(const char* age, int age_size, const char* rr, int rr_size, const char* years,
                                    int years_size, const char* prevalence, int prevalence_size, const char* rr_lower,
                                    int rr_lower_size, const char* rr_upper, int rr_upper_size, int correction) {
  out.clear();
  if (!table) return refuse("table", "no rate table");
  const PatientTexts texts{view(age, age_size),           view(rr, rr_size),
                           view(years, years_size),       view(prevalence, prevalence_size),
                           view(rr_lower, rr_lower_size), view(rr_upper, rr_upper_size)};
  const std::variant<model::Patient, Refusal> read = read_patient(texts, correction != 0);
  if (const Refusal* refusal = std::get_if<Refusal>(&read)) return refuse(refusal->field, refusal->message);
  const model::Patient& p = std::get<model::Patient>(read);
  Curves c;
  const model::Result r = model::compute_curve(*table, p, c.curve, c.lower, c.upper);
  if (const std::optional<std::string_view> field = refusal_field(r, p)) return refuse(*field, r.error.message);
  write_result(r, p, c);
  return 1;
}

/// Where the header of a cohort CSV ends, from the first `size` bytes of
/// the file (`whole` not 0 when they are all of it): the byte after the
/// header's line end, or -1 when more of the file is needed to tell.  A
/// header longer than a record may be is refused however it ends; blank
/// lines before the header are no record, however many they are.
EMSCRIPTEN_KEEPALIVE double vx_header_end(const char* bytes, int size, int whole) {
  batch::MemorySource source(view(bytes, size));
  batch::RecordReader reader(source);
  std::string header;
  batch::RecordInfo info;
  const bool read = reader.next(header, info);  // no header at all: the end is the file's
  const unsigned long long end = reader.position();
  const bool known = whole != 0 || (read && (end < static_cast<unsigned long long>(size) || info.too_long));
  return known ? static_cast<double>(end) : -1.0;
}

/// Opens a cohort: its header read and checked as voralex-batch does, from
/// the bytes the worker's script hands over (vx_read_file).  1 with the
/// output's header in out; 0 with voralex-batch's complaint about the header
/// in out.  A part of a file is its header, then some of its records:
/// every record's line is then its line in the bytes handed over.
EMSCRIPTEN_KEEPALIVE int vx_cohort_open(int curve_mode) {
  plot.reset();  // it reads the cohort before
  cohort.reset();
  Cohort& c = cohort.emplace();
  c.mode = curve_mode != 0 ? batch::Mode::kCurve : batch::Mode::kProbability;
  out.clear();
  std::string header;
  batch::RecordInfo header_info;
  std::string scratch;
  std::vector<std::string_view> names;
  const bool read = c.reader.next(header, header_info);
  if (std::string fault = batch::header_refusal(read, header, header_info, c.mode, names, scratch, c.columns);
      !fault.empty()) {
    out = std::move(fault);
    return 0;
  }
  c.names_storage.assign(names.begin(), names.end());
  for (const std::string& n : c.names_storage) c.names.emplace_back(n);
  batch::append_header(out, c.names, c.mode, c.columns);
  c.header_lines = c.reader.lines();
  return 1;
}

/// Cuts a cohort CSV of `size` bytes into `parts` parts of about the same
/// size at the starts of records, so that each worker reads only its own;
/// the file's bytes are those the worker's script hands over (vx_read_file).
EMSCRIPTEN_KEEPALIVE int vx_split_begin(double size, int parts) {
  splitter.reset();
  splitter.emplace(static_cast<unsigned long long>(size), parts);
  return 1;
}

/// Reads up to `records` more records of the file being cut: 1 while there
/// are more, 0 at the end, with the cuts in out, a line each: the header's
/// end "H L" (its byte offset and the lines up to it), then each cut "B L"
/// (where a part begins, the lines before it).  vx_split_done shows how far
/// it has read.
EMSCRIPTEN_KEEPALIVE int vx_split_step(int records) {
  out.clear();
  if (!splitter) return 0;
  Splitter& s = *splitter;
  if (!s.step(static_cast<std::size_t>(records < 1 ? 1 : records))) return 1;
  out = std::to_string(s.header_end) + ' ' + std::to_string(s.header_lines) + '\n';
  for (const Cut& c : s.cuts) out += std::to_string(c.offset) + ' ' + std::to_string(c.lines) + '\n';
  splitter.reset();
  return 0;
}

/// The bytes of the file the cutting has read.
EMSCRIPTEN_KEEPALIVE double vx_split_done() {
  return splitter ? static_cast<double>(splitter->reader.position()) : 0.0;
}

/// voralex-batch's closing words about `rejected` of `rows` rows, the
/// first of whose lines `lines` holds, comma-separated; in out.  With
/// `unordered` not 0, its warning about rows whose limits do not bracket
/// their probability instead.
EMSCRIPTEN_KEEPALIVE void vx_rejected_summary(int rejected, int rows, const char* lines, int size, int unordered) {
  std::vector<long> first;
  std::string_view rest = view(lines, size);
  while (!rest.empty() && first.size() < batch::kRejectedLinesShown) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    long line = 0;
    static_cast<void>(std::from_chars(rest.data(), rest.data() + comma, line));  // the page's own digits
    first.push_back(line);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  out = unordered != 0 ? batch::unordered_rows_summary(rejected, rows, first)
                      : batch::rejected_rows_summary(rejected, rows, first);
}

/// Reads and computes up to `rows` more rows of the open cohort, fewer once
/// their output passes `bytes`; out holds their output bytes and then,
/// after a NUL, the lines of the rejected ones, comma-separated, and after
/// another NUL those of the rows whose limits do not bracket their
/// probability.  Returns the rows read, 0 at the end; vx_cohort_rejected
/// gives how many of them were rejected.
EMSCRIPTEN_KEEPALIVE int vx_cohort_rows(int rows, int bytes) {
  out.clear();
  if (!cohort || !table) return 0;
  Cohort& c = *cohort;
  std::string rejected;
  std::string unordered;
  c.rejected = 0;
  int read = 0;
  const auto enough = static_cast<std::size_t>(bytes < 1 ? 1 : bytes);
  // A block at a time, as voralex-batch computes them.
  while (read < rows && out.size() < enough &&
         read_records(c, std::min(static_cast<std::size_t>(rows - read), batch::RowWriter::kBlockRows))) {
    c.rejected += write_rows(c, rejected, unordered);
    read += static_cast<int>(c.spans.size());
  }
  out += '\0';
  out += rejected;
  out += '\0';
  out += unordered;
  return read;
}

/// The rows of the last vx_cohort_rows that were rejected.
EMSCRIPTEN_KEEPALIVE int vx_cohort_rejected() { return cohort ? cohort->rejected : 0; }

/// The bytes of the open cohort read so far, its header's with them.
EMSCRIPTEN_KEEPALIVE double vx_cohort_read() { return cohort ? static_cast<double>(cohort->reader.position()) : 0.0; }

/// The physical lines read after the header of the open cohort.
EMSCRIPTEN_KEEPALIVE int vx_cohort_lines() {
  return cohort ? static_cast<int>(cohort->reader.lines() - cohort->header_lines) : 0;
}

/// 1 when the records read so far end where a record ends: the last one was
/// neither cut short for its length nor left with its quote open, so the
/// next byte of the file begins a record.
EMSCRIPTEN_KEEPALIVE int vx_cohort_whole() { return cohort && !cohort->cut_off ? 1 : 0; }

/// Begins the plot of the open cohort: the curves of the computed patients
/// whose ids or "line N" labels are among `wanted` (one a line), at most
/// batch::kMaxPlotCurves, and the rows asked for that were rejected, with
/// their reasons.  vx_plot_step goes through the rows; vx_plot_end gives
/// out: {"curves":[{"label":L,"line":N,"start_age":A,"cumulative":[..],
/// "lower":[..],"upper":[..]}..],"rejected":[{"label":L,"line":N,"message":M}..]}
/// (N the row's line in the file).
EMSCRIPTEN_KEEPALIVE void vx_plot_begin(const char* wanted, int size) {
  plot.reset();
  if (!cohort || !table) return;
  Plot& p = plot.emplace(*cohort, table_curves());
  std::string_view w = view(wanted, size);
  while (!w.empty()) {
    const std::size_t nl = w.find('\n');
    const std::string_view one = w.substr(0, nl);
    if (!one.empty()) p.labels.emplace_back(one);
    w.remove_prefix(nl == std::string_view::npos ? w.size() : nl + 1);
  }
}

/// Goes through up to `rows` more rows of the plot: 1 while rows are left
/// and fewer than batch::kMaxPlotCurves curves found.
EMSCRIPTEN_KEEPALIVE int vx_plot_step(int rows) {
  if (!plot) return 0;
  return plot->step(static_cast<std::size_t>(rows < 1 ? 1 : rows)) ? 1 : 0;
}

/// The bytes of the file the plot has gone through.
EMSCRIPTEN_KEEPALIVE double vx_plot_done() { return vx_cohort_read(); }

/// The plot's answer in out (see vx_plot_begin); the number of curves.
EMSCRIPTEN_KEEPALIVE int vx_plot_end() {
  out.clear();
  if (!plot) return 0;
  out = "{\"curves\":" + plot->curves + "],\"rejected\":" + plot->rejected + "]}";
  const int drawn = static_cast<int>(plot->drawn);
  plot.reset();
  return drawn;
}

}  // extern "C"
