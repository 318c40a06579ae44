// The library's public calls over the routines: tables loaded into values
// that any thread may share, and patients checked before they are computed.
//
// The routines work from the model block of the thread that calls them, so
// a thread copies a table's rate members into its own block before its
// first patient on that table, and again only when the table changes.
#include "voralex/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/fpflags.h"
#include "lib/default_fp.h"
#include "base/trunc.h"
#include "ratetable.h"
#include "recio/buffer.h"
#include "routines.h"

namespace voralex::model {

struct RateTable::Impl {
  std::uint64_t id = 0;       // tells tables apart, even one at a freed one's address
  ::voralex::RateTable rows;  // the rows as read, with their counts
  ModelBlock rates;           // its rate members: OUTRAT, CMPRAT, MIDAGE, IWIDTH
};

struct Access {
  static RateTable make(std::shared_ptr<const RateTable::Impl> impl) {
    return RateTable(std::move(impl));
  }
  static const RateTable::Impl& impl(const RateTable& t) { return *t.impl_; }
};

int RateTable::first_age() const noexcept { return impl_->rows.ISTART(1); }
int RateTable::width() const noexcept { return impl_->rates.IWIDTH; }
int RateTable::data_rows() const noexcept { return impl_->rows.NROWS; }
int RateTable::added_rows() const noexcept {
  return impl_->rows.NEXTRA > 0 ? impl_->rows.NEXTRA + 1 : 0;
}

namespace {

using Kind = TableError::Kind;
using FaultKind = TableFault::Kind;

std::atomic<std::uint64_t> next_table_id{1};

// The most bytes load_table reads: a table of 200 rows with a comment line
// before each is a few dozen kilobytes.
constexpr std::size_t kLargestFile = std::size_t{16} << 20U;

// Half the last place of the result line's three decimals.
constexpr float kShownAsZero = 0.0005F;

// The parts end to end.  (Built by appending: GCC 12 warns falsely about
// operator+ chains of strings in optimised builds.)
std::string join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view p : parts) s.append(p);
  return s;
}

TableError table_error(Kind kind, int line, std::string message) {
  TableError e;
  e.kind = kind;
  e.line = line;
  e.message = line > 0 ? join({"line ", std::to_string(line), ": ", message}) : std::move(message);
  return e;
}

// Text of the file as a message quotes it: printable ASCII as it stands,
// a tab as \t and any other byte as \xNN, so that a message is one line of
// plain text whatever the file held.
std::string shown(std::string_view s) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    }
  }
  return out;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return shown(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// An exponent is read only in a number with a decimal point: "1E5" is not
// a number, "1.E5" is.  The note for an entry that is one with the point.
std::string exponent_note(std::string_view entry) {
  const std::string_view e = entry.substr(0, entry.find(' '));
  const std::size_t letter = e.find_first_of("ED");
  const bool digit_before = letter != std::string_view::npos && letter > 0 && e[letter - 1] >= '0' &&
                            e[letter - 1] <= '9';
  const bool printable = std::ranges::all_of(e, [](char c) { return c > ' ' && c <= '~'; });
  if (!digit_before || !printable || e.find('.') != std::string_view::npos) return {};
  const std::string with_point = join({e.substr(0, letter), ".", e.substr(letter)});
  Text<kDataLineLength> line(with_point);
  std::array<float, 1> value{};
  if (INTERPRE(line, value, 1) != 0) return {};
  return join({" (a number with an exponent needs a decimal point: ", with_point, ")"});
}

// What is wrong with a data row that INTERPRE did not read five numbers from.
std::string row_diagnosis(const TableFault& f) {
  const std::string_view text = f.text.view();
  if (f.result == 2) return join({"\"", trimmed(text), "\" is not a row of numbers"});
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    return "a blank line is not a row of numbers (a comment line begins with \"!\")";
  }
  // The numbers read before the first that failed.
  std::array<float, kValuesPerRow> values{};
  int read = 0;
  while (read < kValuesPerRow) {
    Text<kDataLineLength> copy(text);
    if (INTERPRE(copy, values, read + 1) != 0) break;
    ++read;
  }
  // The entry after them: missing, too long, or not a number.
  Text<kDataLineLength> rest(text);
  UPCASE(rest, rest);
  Text<kEntryLength> entry;
  std::string why;
  for (int k = 0; k <= read; ++k) {
    if (GETENT(rest, entry) != 0) {
      why = rest == "" ? join({std::to_string(read), read == 1 ? " number" : " numbers", " where 5 are needed"})
                       : "an entry longer than 20 characters";
      break;
    }
    if (k == read) why = join({"\"", trimmed(entry.view()), "\" is not a number", exponent_note(entry.view())});
  }
  if (text.find('\t') != std::string_view::npos) why += " (a tab does not separate numbers)";
  return why;
}

std::string interval(const ::voralex::RateTable& t, int row) {
  return join({std::to_string(t.ISTART(row)), "-", std::to_string(t.IEND(row))});
}

TableError describe_fault(const TableFault& f, const ::voralex::RateTable& t) {
  switch (f.kind) {
    case FaultKind::kNone:
      break;
    case FaultKind::kRow:
      return table_error(Kind::kRow, f.line, row_diagnosis(f));
    case FaultKind::kTooManyRows:
      return table_error(Kind::kTooManyRows, f.line, "more than 200 rows");
    case FaultKind::kAgeRange:
      return table_error(Kind::kUnusable, f.line, "an age beyond the range of 32-bit whole numbers");
    case FaultKind::kRateOverflow:
      return table_error(Kind::kOverflow, f.line, "column 3 minus column 4 overflows single precision");
    case FaultKind::kWidth: {
      return table_error(Kind::kWidth, f.line,
                         join({"the interval ", interval(t, f.row), " is ", std::to_string(f.width),
                               " years wide where the first is ", std::to_string(f.first_width)}));
    }
    case FaultKind::kContiguity:
      return table_error(Kind::kContiguity, f.line,
                         join({"the interval ", interval(t, f.row), " does not follow ", interval(t, f.row - 1)}));
    case FaultKind::kNoRows:
      return table_error(Kind::kNoRows, 0, "no data rows");
    case FaultKind::kNegativeStart:
      return table_error(Kind::kUnusable, f.line, "the first interval starts below age 0");
    case FaultKind::kEmptyWidth:
      return table_error(Kind::kUnusable, f.line, "the first interval ends before it starts");
    case FaultKind::kBeyond32Bits:
      return table_error(Kind::kUnusable, 0, "ages beyond the range of 32-bit whole numbers");
    case FaultKind::kOneRow:
      return table_error(Kind::kUnusable, 0, "one data row, where the extrapolation to age 105 needs two");
    case FaultKind::kTooManyAdded:
      return table_error(Kind::kTooManyRows, 0, "more than 200 rows with those added by the extrapolation");
    case FaultKind::kExtrapolationOverflow:
      return table_error(Kind::kOverflow, 0, "the extrapolation overflows single precision");
  }
  return {};
}

// Reads a whole table from the bytes of a data file.
TableResult read_table(std::string_view bytes) {
  recio::detail::InBuffer in;
  in.attach_memory(bytes);
  auto impl = std::make_shared<RateTable::Impl>();
  Text<kDataLineLength> LINE;
  std::array<float, kValuesPerRow> VAL{};
  const auto next_line = [&in](TextRef line) {
    line.fill_blank();
    recio::detail::LineInfo info;
    // Bytes in memory cannot fail to be read; a Ctrl-Z ends a data file.
    return in.read_line(line.data(), line.size(), info) == recio::detail::InBuffer::Result::kLine;
  };
  const auto no_echo = [](std::string_view) {};

  const TableFault fault = read_rate_table(next_line, no_echo, impl->rows, impl->rates, LINE, VAL);

  TableResult result;
  if (fault) {
    result.error = describe_fault(fault, impl->rows);
    return result;
  }
  impl->id = next_table_id.fetch_add(1, std::memory_order_relaxed);
  result.table = Access::make(std::move(impl));
  return result;
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The table's rate members into this thread's model block.
void install(const RateTable::Impl& t) {
  if (installed_table == t.id) return;
  ModelBlock& m = VORALEX;
  m.OUTRAT = t.rates.OUTRAT;
  m.CMPRAT = t.rates.CMPRAT;
  m.MIDAGE = t.rates.MIDAGE;
  m.IWIDTH = t.rates.IWIDTH;
  installed_table = t.id;
}

PatientError check(const RateTable::Impl& t, const Patient& p) {
  const bool finite = std::isfinite(p.age) && std::isfinite(p.relative_risk) && std::isfinite(p.years) &&
                      (!p.prevalence || std::isfinite(*p.prevalence));
  if (!finite) return PatientError::kNotFinite;
  // The calculator's checks, in its order and with its comparisons.
  if (p.age > kLargestAnswer) return PatientError::kAgeAbove999;
  if (p.relative_risk > kLargestAnswer) return PatientError::kRelativeRiskAbove999;
  if (p.years > kLargestAnswer) return PatientError::kYearsAbove999;
  const double age = static_cast<double>(p.age);
  if (age < static_cast<double>(t.rows.ISTART(1))) return PatientError::kAgeBelowTable;
  if (age > static_cast<double>(kLargestAge)) return PatientError::kAgeAbove100;
  // The sum in double, not rounded to single precision before the comparison.
  if (age + static_cast<double>(p.years) > static_cast<double>(kLargestAge)) {
    return PatientError::kAgePlusYearsAbove100;
  }
  if (p.prevalence && (*p.prevalence > kLargestPrevalence || *p.prevalence < 0.0F)) {
    return PatientError::kPrevalenceOutOfRange;
  }
  // Values the calculator passes on to a meaningless result.
  if (p.relative_risk < 0.0F) return PatientError::kNegativeRelativeRisk;
  if (p.years < 0.0F) return PatientError::kNegativeYears;
  return PatientError::kNone;
}

PatientError error_of(FpFault fault) {
  switch (fault) {
    case FpFault::kNone:
      return PatientError::kNone;
    case FpFault::kInvalidOperation:
      return PatientError::kInvalidOperation;
    case FpFault::kDivisionByZero:
      return PatientError::kDivisionByZero;
    case FpFault::kOverflow:
      break;
  }
  return PatientError::kOverflow;
}

// One patient; `curve`, when given, is sized to the whole years and filled.
Result calculate(const RateTable& table, const Patient& p, std::vector<float>* curve) {
  const RateTable::Impl& t = Access::impl(table);
  Result r;
  r.error = check(t, p);
  if (r.error != PatientError::kNone) return r;
  install(t);
  if (curve != nullptr) {
    curve->resize(static_cast<std::size_t>(std::max(0, cut_to_int(static_cast<double>(p.years)))));
  }

  clear_fp_faults();
  const float prob = absolute_risk(p.age, p.relative_risk, p.years, p.prevalence ? "Y" : "N",
                                   p.prevalence.value_or(0.0F),
                                   curve != nullptr ? std::span<float>(*curve) : std::span<float>());
  r.error = error_of(raised_fp_fault());
  if (r.error != PatientError::kNone) return r;
  // Negative rates in the table (given, or made by the extrapolation) can
  // drive the sum anywhere without a floating-point fault; such a number is
  // no probability.  The integration's own error may pass 1 by a little
  // (1.0001 at a relative risk of 999 on high rates), which the calculator's
  // result line shows as 1.000: only a result it would show outside 0.000
  // to 1.000 is refused.
  if (!(prob > -kShownAsZero && prob < 1.0F + kShownAsZero)) {
    r.error = PatientError::kProbabilityOutOfRange;
    return r;
  }

  r.probability = prob;
  r.age_reached = cut_to_int(static_cast<double>(p.age) + static_cast<double>(p.years));
  return r;
}

}  // namespace

TableResult parse_table(std::string_view bytes) {
  const detail::DefaultFloatingPoint fp;
  return read_table(bytes);
}

TableResult load_table(const std::string& path) {
  TableResult result;
  const auto refuse = [&result](std::string_view why, int err) {
    result.error = table_error(Kind::kOpen, 0, join({why, std::strerror(err)}));
    return std::move(result);
  };
  if (path.find('\0') != std::string::npos) return refuse("cannot be opened: ", EINVAL);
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
    const ssize_t k = ::read(d.fd, chunk.data(), chunk.size());
    if (k < 0 && errno == EINTR) continue;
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

std::string_view describe(PatientError error) noexcept {
  switch (error) {
    case PatientError::kNone:
      return {};
    case PatientError::kNotFinite:
      return "a value is not a finite number";
    case PatientError::kAgeAbove999:
      return "age is above 999";
    case PatientError::kRelativeRiskAbove999:
      return "rr is above 999";
    case PatientError::kYearsAbove999:
      return "years is above 999";
    case PatientError::kAgeBelowTable:
      return "age is below the first age of the table";
    case PatientError::kAgeAbove100:
      return "age is above 100";
    case PatientError::kAgePlusYearsAbove100:
      return "age plus years is above 100";
    case PatientError::kPrevalenceOutOfRange:
      return "prevalence is outside 0 to 100";
    case PatientError::kNegativeRelativeRisk:
      return "rr is negative";
    case PatientError::kNegativeYears:
      return "years is negative";
    case PatientError::kInvalidOperation:
      return "floating-point invalid operation in the calculation (such as 0/0)";
    case PatientError::kDivisionByZero:
      return "floating-point division by zero in the calculation";
    case PatientError::kOverflow:
      return "floating-point overflow in the calculation";
    case PatientError::kProbabilityOutOfRange:
      return "the table's rates give a result outside 0 to 1";
  }
  return "unknown error";
}

Result compute(const RateTable& table, const Patient& patient) noexcept {
  const detail::DefaultFloatingPoint fp;
  return calculate(table, patient, nullptr);
}

Result compute_curve(const RateTable& table, const Patient& patient, std::vector<float>& cumulative) {
  const detail::DefaultFloatingPoint fp;
  cumulative.clear();
  const Result r = calculate(table, patient, &cumulative);
  if (r.error != PatientError::kNone) cumulative.clear();
  return r;
}

}  // namespace voralex::model
