// Reading, checking and extending the rate table.
//
// The table is indexed by row from 1.  Rows are stored as they are read; the
// checks run once the file is read, all widths before any contiguity; the
// added rows continue the straight line through the two rows before each.
#include "model/rate_table.h"

#include <cstdint>

#include "base/fpcheck.h"
#include "base/trunc.h"
#include "model/routines.h"

namespace voralex {

namespace {

// The straight line through the two values before row k, in double; the
// caller rounds it to single precision where it is stored.
double continue_line(const RateRows& t, int k) {
  const double last = static_cast<double>(t(k - 1));
  return last + (last - static_cast<double>(t(k - 2)));
}

TableFault fault_at(TableFault::Kind kind, int line, int row) {
  TableFault f;
  f.kind = kind;
  f.line = line;
  f.row = row;
  return f;
}

TableFault table_fault(TableFault::Kind kind) { return fault_at(kind, 0, 0); }

// Notes the values of a data row, as read, that INTERPRE reads cut.
void note_cut_values(std::string_view row, int line, std::vector<CutValue>& cut) {
  Text<kDataLineLength> rest(row);
  Text<kEntryLength> entry;
  for (int k = 0; k < kValuesPerRow && GETENT(rest, entry) == 0; ++k) {
    if (entry_cut(entry.view())) cut.push_back({line, std::string(trim_blanks(entry.view(), kBlanksOnly))});
  }
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): the data file's checks in the order its rows meet them, each marked
TableFault read_rate_table(DataLineReader next_line, DataLineEcho echo, TableRows& table,
                           RateData& m, TextRef LINE, std::span<float> VAL) {
  // The physical line of each row, for the faults found after reading.
  IndexedArray<int, 1, kTableRows> line_of;
  table.cut.clear();
  int line = 0;
  int j = 1;
  while (next_line(LINE)) {
    ++line;
    echo(LINE.view());
    if (LINE(1) == '!') continue;
    Text<kDataLineLength> as_read(LINE.view());
    if (const int result = INTERPRE(LINE, VAL, kValuesPerRow); result != 0) {
      TableFault f = fault_at(TableFault::Kind::kRow, line, j);
      f.text = as_read.view();
      f.result = result;
      return f;
    }
    if (j > kTableRows) return fault_at(TableFault::Kind::kTooManyRows, line, j);
    // A whole age is a value cut toward zero; one beyond the 32-bit range
    // makes no row, so that no age arithmetic below can overflow.
    const double start = static_cast<double>(VAL[0]);
    const double end = static_cast<double>(VAL[1]);
    if (!cuts_to_int(start) || !cuts_to_int(end)) return fault_at(TableFault::Kind::kAgeRange, line, j);
    table.ISTART(j) = cut_to_int(start);
    table.IEND(j) = cut_to_int(end);
    table.RATE3(j) = VAL[2];
    table.RATE4(j) = VAL[3];
    m.OUTRAT(j) = VAL[4];
    clear_fp_faults();
    // The competing rate, rounded to single precision where it is stored.
    m.CMPRAT(j) = static_cast<float>(static_cast<double>(VAL[2]) - static_cast<double>(VAL[3]));
    note_fp_fault(m.CMPRAT(j), VAL[2], VAL[3]);  // no flags: WebAssembly
    if (const FpFault fp = raised_fp_fault(); fp != FpFault::kNone) {
      clear_fp_faults();
      TableFault f = fault_at(TableFault::Kind::kRateOverflow, line, j);
      f.fp = fp;
      return f;
    }
    line_of(j) = line;
    note_cut_values(as_read.view(), line, table.cut);
    ++j;
  }
  table.NROWS = j - 1;
  const int nrows = table.NROWS;

  // Derived from the first row; 64-bit so that no age can overflow them.
  const std::int64_t width = std::int64_t{table.IEND(1)} - table.ISTART(1) + 1;
  const std::int64_t midage = table.ISTART(1) + (width - 1) / 2;

  for (int i = 1; i <= nrows; ++i) {
    const std::int64_t w = std::int64_t{table.IEND(i)} - table.ISTART(i) + 1;
    if (w != width) {
      TableFault f = fault_at(TableFault::Kind::kWidth, line_of(i), i);
      f.width = w;
      f.first_width = width;
      return f;
    }
  }
  for (int i = 1; i < nrows; ++i) {
    if (std::int64_t{table.ISTART(i + 1)} != std::int64_t{table.IEND(i)} + 1) {
      return fault_at(TableFault::Kind::kContiguity, line_of(i + 1), i + 1);
    }
  }

  // Tables the risk model cannot work from: it reads the table from age 0
  // up, divides by the width, and needs two rows to extend a line.
  if (nrows == 0) return table_fault(TableFault::Kind::kNoRows);
  if (table.ISTART(1) < 0) return fault_at(TableFault::Kind::kNegativeStart, line_of(1), 1);
  if (width < 1) return fault_at(TableFault::Kind::kEmptyWidth, line_of(1), 1);
  const std::int64_t extra_start = midage + (nrows - 1) * width - width / 2;
  if (!fits_int(width) || !fits_int(midage) || !fits_int(extra_start)) {
    return table_fault(TableFault::Kind::kBeyond32Bits);
  }
  const std::int64_t nextra = (kMaxAge - extra_start) / width;
  if (nextra > 0 && nrows < 2) return table_fault(TableFault::Kind::kOneRow);
  if (nextra > 0 && nrows + nextra + 1 > kTableRows) return table_fault(TableFault::Kind::kTooManyAdded);

  m.IWIDTH = static_cast<int>(width);
  m.MIDAGE = static_cast<int>(midage);
  table.NEXTRA = nextra > 0 ? static_cast<int>(nextra) : 0;
  if (nextra <= 0) return {};

  const int first = nrows + 1;
  const int last = nrows + table.NEXTRA + 1;
  // Each added value is tested as it is stored, so that the fault found is
  // the first one: a value that overflows single precision, not the invalid
  // operation its infinity would cause in the next row.  The order of filling
  // (all of column 3, all of column 5, then column 4 with the competing rate
  // row by row) is the order of the faults.
  FpFault fp = FpFault::kNone;
  const auto store = [&fp](float& to, double value) {
    to = static_cast<float>(value);
    note_fp_fault(to, value);  // no flags: WebAssembly
    fp = raised_fp_fault();
    return fp == FpFault::kNone;
  };
  const auto overflow = [&fp] {
    clear_fp_faults();
    TableFault f = table_fault(TableFault::Kind::kExtrapolationOverflow);
    f.fp = fp;
    return f;
  };
  clear_fp_faults();
  for (int k = first; k <= last; ++k) {
    if (!store(table.RATE3(k), continue_line(table.RATE3, k))) return overflow();
  }
  for (int k = first; k <= last; ++k) {
    if (!store(m.OUTRAT(k), continue_line(m.OUTRAT, k))) return overflow();
  }
  for (int k = first; k <= last; ++k) {
    const double rate4 = continue_line(table.RATE4, k);
    if (!store(table.RATE4(k), rate4)) return overflow();
    // The competing rate from the new column 4 before its rounding.
    if (!store(m.CMPRAT(k), static_cast<double>(table.RATE3(k)) - rate4)) return overflow();
  }
  return {};
}

ListedAges listed_ages(const RateData& m, int r) noexcept {
  const std::int64_t width = m.IWIDTH;
  const std::int64_t S = m.MIDAGE + (r - 1) * width - width / 2;
  return {S, S + width};
}

}  // namespace voralex
