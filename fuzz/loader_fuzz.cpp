// The rate table loader on arbitrary data files, in process, twice: the
// calculator's loader (the data file fed to stream 22 from memory, the log
// and the screen captured, a stop or a run-time error report arriving as an
// exception) and the library's parse_table on the same bytes.  The two must
// agree: both load or both refuse; a loaded table has the same rows, width
// and added rows; a refusal is of the kind the calculator's message tells.
// On a loaded table a few patients are computed through the library and
// checked, bit for bit, against the calculation on the calculator's rates.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/fpflags.h"
#include "base/text.h"
#include "base/trunc.h"
#include "fuzz_support.h"
#include "calculator/calculator.h"
#include "calculator/loader.h"
#include "model/routines.h"
#include "support/testing.h"
#include "voralex/model.h"

namespace {

// A probability is within [0, 1] up to the integration's error: the
// calculator's result line, three decimals, shows it as 0.000 to 1.000.
constexpr float kShownAsZero = 0.0005F;

namespace testing = voralex::recio::testing;
namespace model = voralex::model;
using voralex::fuzz::require;
using Kind = model::TableError::Kind;
using PatientError = model::PatientError::Kind;

constexpr std::string_view kAborted = "\r\n[Aborted]\r\n";
constexpr std::string_view kReport = "\r\nrun-time error ";
constexpr std::string_view kCrLf = "\r\n";
// The screen's messages, after their carriage-control blank.
constexpr std::string_view kDataError = "Input file data error.  Please check input file format.";
constexpr std::string_view kWidthMessage = "Length of interval ";
constexpr std::string_view kContiguityMessage = "The start of each interval must be one plus the end";

bool finite_rows(const voralex::RateRows& rows, int last) {
  for (int k = 1; k <= last; ++k) {
    if (!std::isfinite(rows(k))) return false;
  }
  return true;
}

int rows_in_use(const voralex::TableRows& t) { return t.NROWS + (t.NEXTRA > 0 ? t.NEXTRA + 1 : 0); }

// A loaded table satisfies what the risk model relies on.
void check_table(const voralex::TableRows& t, const voralex::RateData& m) {
  require(t.NROWS >= 1, "a loaded table has rows");
  require(m.IWIDTH >= 1, "a loaded table has a positive width");
  require(m.IWIDTH == t.IEND(1) - t.ISTART(1) + 1, "the width is the first row's");
  require(m.MIDAGE == t.ISTART(1) + (m.IWIDTH - 1) / 2, "the midpoint age is the first row's");
  for (int i = 1; i <= t.NROWS; ++i) {
    require(t.IEND(i) - t.ISTART(i) + 1 == m.IWIDTH, "every row has the first row's width");
    if (i > 1) require(t.ISTART(i) == t.IEND(i - 1) + 1, "rows are contiguous");
  }
  require(t.NEXTRA >= 0, "the extrapolation count is not negative");
  const int used = rows_in_use(t);
  require(used <= voralex::kTableRows, "the table holds its rows");
  require(finite_rows(m.OUTRAT, used) && finite_rows(m.CMPRAT, used), "rates in use are finite");
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// The calculator's verdict on a data file.
enum class Verdict { kLoaded, kDataError, kWidth, kContiguity, kFpReport };

Verdict run_calculator(std::string_view file, voralex::TableRows& table, voralex::RateData& rates) {
  testing::reset();
  testing::feed_file(voralex::kDataUnit, file);
  testing::capture_file(voralex::kLogUnit);
  rates = voralex::RateData{};
  voralex::Text<voralex::kDataLineLength> LINE;
  std::array<float, voralex::kValuesPerRow> VAL{};
  try {
    voralex::load_rate_table(table, LINE, VAL, rates);
  } catch (const testing::ProgramExit& e) {
    const std::string& out = testing::captured_stdout();
    if (e.status == 2) {
      require(out.find(kAborted) != std::string::npos, "a faulty file ends in [Aborted]", out);
      require(testing::captured_stderr().empty(), "an abort writes no report");
      // The message is the line before "[Aborted]" (the echoed lines before
      // it may hold any text).
      const std::string_view before = std::string_view(out).substr(0, out.rfind(kAborted));
      const std::size_t crlf = before.rfind(kCrLf);
      const std::string_view message = crlf == std::string_view::npos ? before : before.substr(crlf + kCrLf.size());
      if (message.starts_with(kWidthMessage)) return Verdict::kWidth;
      if (message.starts_with(kContiguityMessage)) return Verdict::kContiguity;
      require(message == kDataError, "an abort names its fault", out);
      return Verdict::kDataError;
    }
    // Only arithmetic can fail on a file in memory: values that overflow.
    require(e.status == 1, "a report exits with status 1");
    require(testing::captured_stderr().starts_with(std::string(kReport) + "120"),
            "only a floating-point fault is reported", testing::captured_stderr());
    return Verdict::kFpReport;
  }
  check_table(table, rates);
  require(testing::captured_stderr().empty(), "a loaded table writes no report");
  // Every line of the file is echoed to the log, 78 characters each, before
  // the listing of added rows.
  const std::string& log = testing::captured(voralex::kLogUnit);
  require(log.size() >= 80 && log.substr(78, 2) == kCrLf, "the log starts with an echoed line", log);
  return Verdict::kLoaded;
}

Verdict verdict_of(Kind kind) {
  switch (kind) {
    case Kind::kWidth:
      return Verdict::kWidth;
    case Kind::kContiguity:
      return Verdict::kContiguity;
    case Kind::kOverflow:
      return Verdict::kFpReport;
    case Kind::kRow:
    case Kind::kNoRows:
    case Kind::kTooManyRows:
    case Kind::kUnusable:
      return Verdict::kDataError;
    case Kind::kNone:
    case Kind::kOpen:
      break;
  }
  require(false, "a table in memory is refused for what it holds");
  return Verdict::kLoaded;
}

void check_refusal(std::string_view file, const model::TableError& e, Verdict calculator) {
  require(verdict_of(e.kind) == calculator, "the library's refusal is the calculator's", e.message);
  require(!e.message.empty(), "a refusal says why");
  const auto lines = static_cast<int>(std::count(file.begin(), file.end(), '\n')) + 1;
  require(e.line >= 0 && e.line <= lines, "a refusal's line is a line of the file", e.message);
  const std::string prefix = "line " + std::to_string(e.line) + ": ";
  require((e.line > 0) == e.message.starts_with(prefix), "a refusal with a line begins with it", e.message);
  require(std::ranges::all_of(e.message, [](char c) { return c >= ' ' && c <= '~'; }),
          "a refusal's message is printable text", e.message);
}

// Errors of a patient that passed the checks: what the calculation met.
bool is_fault(PatientError e) {
  return e == PatientError::kInvalidOperation || e == PatientError::kDivisionByZero ||
         e == PatientError::kOverflow || e == PatientError::kProbabilityOutOfRange;
}

PatientError fault_error(voralex::FpFault f) {
  switch (f) {
    case voralex::FpFault::kNone:
      break;
    case voralex::FpFault::kInvalidOperation:
      return PatientError::kInvalidOperation;
    case voralex::FpFault::kDivisionByZero:
      return PatientError::kDivisionByZero;
    case voralex::FpFault::kOverflow:
      return PatientError::kOverflow;
  }
  return PatientError::kNone;
}

// A few patients on the table, from its first age up: the library's result
// is the calculator's calculation on the calculator's rates.
void check_patients(const model::RateTable& t, const voralex::RateData& calculator) {
  const float first = static_cast<float>(t.first_age());
  const float middle = (first + 100.0F) / 2.0F;
  const std::array<model::Patient, 7> patients{{
      {first, 1.0F, 0.0F, {}},
      {first, 2.0F, std::min(10.0F, 100.0F - first), {}},
      {first + 0.5F, 999.0F, 99.5F - first, {}},
      {middle, 0.0F, 100.0F - middle, 100.0F},
      {middle, 1.5F, std::min(5.3F, 100.0F - middle), 50.0F},
      {100.0F, 1.0F, 0.0F, 0.0F},
      {first - 0.5F, 1.0F, 1.0F, {}},
  }};
  for (const model::Patient& p : patients) {
    const model::Result r = model::compute(t, p);
    if (r.error.kind == PatientError::kNone) {
      require(std::isfinite(r.probability), "a probability is finite");
      require(r.probability > -kShownAsZero && r.probability < 1.0F + kShownAsZero, "a probability lies in [0, 1] as the result line shows it",
              std::to_string(r.probability));
      require(r.age_reached == voralex::cut_to_int(static_cast<double>(p.age) + static_cast<double>(p.years)),
              "the age reached is age plus years cut");
    } else {
      require(r.probability == 0.0F && r.age_reached == 0, "an error has no result");
      if (!is_fault(r.error.kind)) continue;
    }
    // The patient passed the checks: the calculation is the calculator's.
    require(t.width() == calculator.IWIDTH, "the library's width is the calculator's");
    voralex::clear_fp_faults();
    const float prob = voralex::absolute_risk(p.age, p.relative_risk, p.years, p.prevalence ? "Y" : "N",
                                              p.prevalence.value_or(0.0F), {}, calculator)
                           .value;
    const PatientError fault = fault_error(voralex::raised_fp_fault());
    voralex::clear_fp_faults();
    if (r.error.kind == PatientError::kProbabilityOutOfRange) {
      require(fault == PatientError::kNone && !(prob > -kShownAsZero && prob < 1.0F + kShownAsZero),
              "a result outside 0 to 1 is the calculator's", std::to_string(prob));
      continue;
    }
    require(fault == (is_fault(r.error.kind) ? r.error.kind : PatientError::kNone), "the fault is the calculator's");
    if (r.error.kind == PatientError::kNone) {
      require(same_bits(prob, r.probability), "the probability is the calculator's bit for bit");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file = voralex::fuzz::bytes(data, size);
  voralex::TableRows table{};
  voralex::RateData calculator_rates{};
  const Verdict calculator = run_calculator(file, table, calculator_rates);

  const model::TableResult loaded = model::parse_table(file);
  if (calculator != Verdict::kLoaded) {
    require(!loaded, "the library refuses what the calculator refuses");
    check_refusal(file, loaded.error, calculator);
    return 0;
  }
  require(static_cast<bool>(loaded), "the library loads what the calculator loads", loaded.error.message);
  require(loaded.error.kind == Kind::kNone && loaded.error.message.empty(), "a loaded table has no error");
  const model::RateTable& t = *loaded.table;
  require(t.first_age() == table.ISTART(1), "the first age is the calculator's");
  require(t.width() == calculator_rates.IWIDTH, "the width is the calculator's");
  require(t.data_rows() == table.NROWS, "the data rows are the calculator's");
  require(t.added_rows() == rows_in_use(table) - table.NROWS, "the added rows are the calculator's");
  check_patients(t, calculator_rates);
  return 0;
}
