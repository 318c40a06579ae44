// The words of a refused data file.
#include "lib/table_errors.h"

#include <algorithm>
#include <array>

#include "base/escape.h"
#include "base/text.h"
#include "model/routines.h"

namespace voralex::model::detail {

// Built by appending: GCC 12 warns falsely about operator+ chains of strings
// in optimised builds.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view p : parts) s.append(p);
  return s;
}

TableError table_error(TableError::Kind kind, int line, std::string message) {
  TableError e;
  e.kind = kind;
  e.line = line;
  e.message = line > 0 ? join({"line ", std::to_string(line), ": ", message}) : std::move(message);
  return e;
}

TableError too_large_file() {
  return table_error(TableError::Kind::kOpen, 0, "cannot be read: more than 16 MiB, far more than a data file holds");
}

namespace {

using Kind = TableError::Kind;
using FaultKind = TableFault::Kind;

// Text of the file as a message quotes it: printable ASCII as it stands,
// a tab as \t and any other byte as \xNN, so that a message is one line of
// plain text whatever the file held.
std::string shown(std::string_view s) { return escape_bytes(s, kPrintableAscii); }

std::string trimmed(std::string_view s) { return shown(trim_blanks(s, kBlanksOnly)); }

// "its first 12 characters, 0.0000123456": the part of a cut entry read.
std::string part_read(std::string_view entry) {
  const std::size_t width = entry_width(entry);
  return join({"its first ", std::to_string(width), " characters, ", shown(entry.substr(0, width))});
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
      why = rest == "" ? join({std::to_string(read), read == 1 ? " number" : " numbers", " where ",
                               std::to_string(kValuesPerRow), " are needed"})
                       : join({"an entry longer than ", std::to_string(kEntryLength), " characters"});
      break;
    }
    if (k == read) {
      const std::string_view e = trim_blanks(entry.view(), kBlanksOnly);
      why = join({"\"", shown(e), "\" is not a number", exponent_note(entry.view())});
      if (entry_cut(e)) why += join({" (a number is read from ", part_read(e), ")"});
    }
  }
  if (text.find('\t') != std::string_view::npos) why += " (a tab does not separate numbers)";
  return why;
}

std::string interval(const TableRows& t, int row) {
  return join({std::to_string(t.ISTART(row)), "-", std::to_string(t.IEND(row))});
}

}  // namespace

TableWarning describe_cut(const CutValue& cut) {
  return {cut.line, join({"line ", std::to_string(cut.line), ": ", shown(cut.written), " is read as ",
                          part_read(cut.written)})};
}

TableError describe_fault(const TableFault& f, const TableRows& t) {
  switch (f.kind) {
    case FaultKind::kNone:
      break;
    case FaultKind::kRow:
      return table_error(Kind::kRow, f.line, row_diagnosis(f));
    case FaultKind::kTooManyRows:
      return table_error(Kind::kTooManyRows, f.line, join({"more than ", std::to_string(kTableRows), " rows"}));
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
      return table_error(Kind::kUnusable, 0,
                         join({"one data row, where the extrapolation to age ", std::to_string(kMaxAge), " needs two"}));
    case FaultKind::kTooManyAdded:
      return table_error(Kind::kTooManyRows, 0,
                         join({"more than ", std::to_string(kTableRows), " rows with those added by the extrapolation"}));
    case FaultKind::kExtrapolationOverflow:
      return table_error(Kind::kOverflow, 0, "the extrapolation overflows single precision");
  }
  return {};
}

}  // namespace voralex::model::detail

namespace voralex::model {

std::string_view kind_name(TableError::Kind kind) noexcept {
  using Kind = TableError::Kind;
  switch (kind) {
    case Kind::kNone: break;
    case Kind::kOpen: return "open";
    case Kind::kRow: return "row";
    case Kind::kWidth: return "width";
    case Kind::kContiguity: return "contiguity";
    case Kind::kNoRows: return "empty";
    case Kind::kTooManyRows: return "size";
    case Kind::kUnusable: return "unusable";
    case Kind::kOverflow: return "overflow";
  }
  return {};
}

}  // namespace voralex::model
