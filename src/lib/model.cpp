// The library's public calls over the routines: tables loaded into values
// that any thread may share, and patients checked before they are computed.
// A patient is computed from the shared table itself, with the patient's
// tables and the integrator's storage on the calling thread's stack.
#include "voralex/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/fpflags.h"
#include "base/trunc.h"
#include "io/descriptor.h"
#include "io/in_buffer.h"
#include "lib/default_fp.h"
#include "lib/table_errors.h"
#include "model/rate_table.h"
#include "model/routines.h"

namespace voralex::model {

namespace detail {

// What a RateTable shares between its copies.
struct TableData {
  TableRows rows;  // the rows as read, with their counts
  RateData rates;  // what the model computes from: OUTRAT, CMPRAT, MIDAGE, IWIDTH
};

}  // namespace detail

struct RateTable::Impl : detail::TableData {};

int RateTable::first_age() const noexcept { return impl_->rows.ISTART(1); }
int RateTable::width() const noexcept { return impl_->rates.IWIDTH; }
int RateTable::data_rows() const noexcept { return impl_->rows.NROWS; }
int RateTable::added_rows() const noexcept {
  return impl_->rows.NEXTRA > 0 ? impl_->rows.NEXTRA + 1 : 0;
}

namespace {

using Kind = TableError::Kind;
using ErrorKind = PatientError::Kind;
using detail::describe_fault;
using detail::join;
using detail::table_error;

// The most bytes load_table reads: a table of 200 rows with a comment line
// before each is a few dozen kilobytes.
constexpr std::size_t kLargestFile = std::size_t{16} << 20U;

// Half the last place of the result line's three decimals.
constexpr float kShownAsZero = 0.0005F;

// Reads a whole table from the bytes of a data file into `data`.
TableError read_table(std::string_view bytes, detail::TableData& data) {
  io::InBuffer in;
  in.attach_memory(bytes);
  Text<kDataLineLength> LINE;
  std::array<float, kValuesPerRow> VAL{};
  const auto next_line = [&in](TextRef line) {
    line.fill_blank();
    io::LineInfo info;
    // Bytes in memory cannot fail to be read; a Ctrl-Z ends a data file.
    return in.read_line(line.data(), line.size(), info) == io::InBuffer::Result::kLine;
  };
  const auto no_echo = [](std::string_view) {};

  const TableFault fault = read_rate_table(next_line, no_echo, data.rows, data.rates, LINE, VAL);
  if (fault) return describe_fault(fault, data.rows);
  return {};
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

ErrorKind check(const detail::TableData& t, const Patient& p) {
  const bool finite = std::isfinite(p.age) && std::isfinite(p.relative_risk) && std::isfinite(p.years) &&
                      (!p.prevalence || std::isfinite(*p.prevalence));
  if (!finite) return ErrorKind::kNotFinite;
  // The calculator's checks, in its order and with its comparisons.
  if (p.age > kLargestAnswer) return ErrorKind::kAgeAbove999;
  if (p.relative_risk > kLargestAnswer) return ErrorKind::kRelativeRiskAbove999;
  if (p.years > kLargestAnswer) return ErrorKind::kYearsAbove999;
  const double age = static_cast<double>(p.age);
  if (age < static_cast<double>(t.rows.ISTART(1))) return ErrorKind::kAgeBelowTable;
  if (age > static_cast<double>(kLargestAge)) return ErrorKind::kAgeAbove100;
  // The sum in double, not rounded to single precision before the comparison.
  if (age + static_cast<double>(p.years) > static_cast<double>(kLargestAge)) {
    return ErrorKind::kAgePlusYearsAbove100;
  }
  if (p.prevalence && (*p.prevalence > kLargestPrevalence || *p.prevalence < 0.0F)) {
    return ErrorKind::kPrevalenceOutOfRange;
  }
  // Values the calculator passes on to a meaningless result.
  if (p.relative_risk < 0.0F) return ErrorKind::kNegativeRelativeRisk;
  if (p.years < 0.0F) return ErrorKind::kNegativeYears;
  return ErrorKind::kNone;
}

ErrorKind error_of(FpFault fault) {
  switch (fault) {
    case FpFault::kNone:
      return ErrorKind::kNone;
    case FpFault::kInvalidOperation:
      return ErrorKind::kInvalidOperation;
    case FpFault::kDivisionByZero:
      return ErrorKind::kDivisionByZero;
    case FpFault::kOverflow:
      break;
  }
  return ErrorKind::kOverflow;
}

// The words of each kind of error.
std::string_view words(ErrorKind error) noexcept {
  switch (error) {
    case ErrorKind::kNone:
      return {};
    case ErrorKind::kNotFinite:
      return "a value is not a finite number";
    case ErrorKind::kAgeAbove999:
      return "age is above 999";
    case ErrorKind::kRelativeRiskAbove999:
      return "rr is above 999";
    case ErrorKind::kYearsAbove999:
      return "years is above 999";
    case ErrorKind::kAgeBelowTable:
      return "age is below the first age of the table";
    case ErrorKind::kAgeAbove100:
      return "age is above 100";
    case ErrorKind::kAgePlusYearsAbove100:
      return "age plus years is above 100";
    case ErrorKind::kPrevalenceOutOfRange:
      return "prevalence is outside 0 to 100";
    case ErrorKind::kNegativeRelativeRisk:
      return "rr is negative";
    case ErrorKind::kNegativeYears:
      return "years is negative";
    case ErrorKind::kInvalidOperation:
      return "floating-point invalid operation in the calculation (such as 0/0)";
    case ErrorKind::kDivisionByZero:
      return "floating-point division by zero in the calculation";
    case ErrorKind::kOverflow:
      return "floating-point overflow in the calculation";
    case ErrorKind::kProbabilityOutOfRange:
      return "the table's rates give a result outside 0 to 1";
  }
  return "unknown error";
}

PatientError error(ErrorKind kind) noexcept { return {kind, words(kind)}; }

// One patient; `curve`, when given, is sized to the whole years and filled.
Result calculate(const detail::TableData& t, const Patient& p, std::vector<float>* curve) {
  Result r;
  r.error = error(check(t, p));
  if (r.error) return r;
  if (curve != nullptr) {
    curve->resize(static_cast<std::size_t>(std::max(0, cut_to_int(static_cast<double>(p.years)))));
  }

  clear_fp_faults();
  // The status is kDone or kFault here (IRRSEL is 1, and one-year intervals
  // leave no round-off case); a fault is the flags' to tell.
  const float prob =
      absolute_risk(p.age, p.relative_risk, p.years, p.prevalence ? "Y" : "N",
                    p.prevalence.value_or(0.0F),
                    curve != nullptr ? std::span<float>(*curve) : std::span<float>(), t.rates)
          .value;
  r.error = error(error_of(raised_fp_fault()));
  if (r.error) return r;
  // Negative rates in the table (given, or made by the extrapolation) can
  // drive the sum anywhere without a floating-point fault; such a number is
  // no probability.  The integration's own error may pass 1 by a little
  // (1.0001 at a relative risk of 999 on high rates), which the calculator's
  // result line shows as 1.000: only a result it would show outside 0.000
  // to 1.000 is refused.
  if (!(prob > -kShownAsZero && prob < 1.0F + kShownAsZero)) {
    r.error = error(ErrorKind::kProbabilityOutOfRange);
    return r;
  }

  r.probability = prob;
  r.age_reached = cut_to_int(static_cast<double>(p.age) + static_cast<double>(p.years));
  return r;
}

}  // namespace

TableResult parse_table(std::string_view bytes) {
  const detail::DefaultFloatingPoint fp;
  auto impl = std::make_shared<RateTable::Impl>();
  TableResult result;
  result.error = read_table(bytes, *impl);
  if (result.error.kind != Kind::kNone) return result;
  result.table = RateTable(std::move(impl));
  return result;
}

TableResult load_table(const std::filesystem::path& path) {
  TableResult result;
  const auto refuse = [&result](std::string_view why, int err) {
    result.error = table_error(Kind::kOpen, 0, join({why, std::strerror(err)}));
    return std::move(result);
  };
  if (path.native().find('\0') != std::string::npos) return refuse("cannot be opened: ", EINVAL);
  // Opened without waiting: a FIFO that no program writes to would hold the
  // open forever.  The reads then wait as usual, for the writers the FIFO has.
  Descriptor d;
  d.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (d.fd < 0) return refuse("cannot be opened: ", errno);
  struct stat st {};
  if (::fstat(d.fd, &st) == 0 && S_ISDIR(st.st_mode)) return refuse("cannot be opened: ", EISDIR);
  if (const int flags = ::fcntl(d.fd, F_GETFL); flags >= 0) ::fcntl(d.fd, F_SETFL, flags & ~O_NONBLOCK);

  // The bytes up to a Ctrl-Z, which ends a data file, or to the end; within
  // a bound, so that an endless device such as /dev/zero cannot keep the
  // call reading.
  std::string bytes;
  std::array<char, 8192> chunk{};
  for (;;) {
    const long k = io::read_some(d.fd, chunk.data(), chunk.size());
    if (k < 0) return refuse("cannot be read: ", errno);
    if (k == 0) break;
    const std::string_view got(chunk.data(), static_cast<std::size_t>(k));
    const std::size_t ctrl_z = got.find('\x1a');
    bytes.append(got.substr(0, ctrl_z == std::string_view::npos ? got.size() : ctrl_z + 1));
    if (ctrl_z != std::string_view::npos) break;
    if (bytes.size() > kLargestFile) {
      result.error = table_error(Kind::kOpen, 0, "cannot be read: more than 16 MiB, far more than a data file holds");
      return result;
    }
  }
  return parse_table(bytes);
}

Result compute(const RateTable& table, const Patient& patient) noexcept {
  const detail::DefaultFloatingPoint fp;
  return calculate(*table.impl_, patient, nullptr);
}

Result compute_curve(const RateTable& table, const Patient& patient, std::vector<float>& cumulative) {
  const detail::DefaultFloatingPoint fp;
  cumulative.clear();
  const Result r = calculate(*table.impl_, patient, &cumulative);
  if (r.error) cumulative.clear();
  return r;
}

}  // namespace voralex::model
