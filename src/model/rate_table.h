// The rate table: reading a data file, its checks and its extrapolation, for
// the calculator's loader and the library alike.  Nothing here writes or
// stops; a fault comes back with what a message about it needs.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fpflags.h"
#include "base/function_ref.h"
#include "base/text.h"
#include "model/risk_model.h"

namespace voralex {

inline constexpr int kDataLineLength = 78;  // characters of a data line read
inline constexpr int kValuesPerRow = 5;
/// The most bytes of a data file read: a table of 200 rows with a comment
/// line before each is a few dozen kilobytes.
inline constexpr std::size_t kLargestDataFile = std::size_t{16} << 20U;

/// A value of a data row that INTERPRE read cut (entry_cut in routines.h).
struct CutValue {
  int line = 0;         // physical line of its row (first line 1)
  std::string written;  // the entry as the file holds it
};

/// The rows of a data file as read, with their counts: what the listing of
/// the added rows and the messages about a row need beside the rates.
struct TableRows {
  IndexedArray<int, 1, kTableRows> ISTART;  // start age of each data row
  IndexedArray<int, 1, kTableRows> IEND;    // end age of each data row, inclusive
  RateRows RATE3;                           // data column 3
  RateRows RATE4;                           // data column 4
  int NROWS = 0;                            // data rows read
  int NEXTRA = 0;                           // extrapolation count (rows added: NEXTRA + 1)
  std::vector<CutValue> cut;                // the values of stored rows read cut, in file order
};

/// Why a data file does not make a table.
struct TableFault {
  enum class Kind {
    kNone,
    kRow,               // INTERPRE did not read five numbers from a data row
    kTooManyRows,       // more data rows than the table holds
    kAgeRange,          // a row's start or end age beyond the 32-bit range
    kRateOverflow,      // column 3 minus column 4 overflows single precision
    kWidth,             // a row not as wide as the first
    kContiguity,        // a row that does not start one after the previous end
    kNoRows,            // no data row at all
    kNegativeStart,     // the first interval starts below age 0
    kEmptyWidth,        // the first interval ends before it starts
    kBeyond32Bits,      // the width, the midpoint age or the last row's age beyond 32 bits
    kOneRow,            // a single data row, and the extrapolation needs two
    kTooManyAdded,      // the data rows and the added rows exceed the table
    kExtrapolationOverflow,  // an added value overflows single precision
  };
  Kind kind = Kind::kNone;
  int line = 0;  // physical line of the row at fault (first line 1), 0 for the table as a whole
  int row = 0;   // its row number (from 1), 0 for the table as a whole
  FpFault fp = FpFault::kNone;              // kRateOverflow, kExtrapolationOverflow
  Text<kDataLineLength> text;               // kRow: the line as read
  int result = 0;                           // kRow: what INTERPRE returned
  long long width = 0;                      // kWidth: that row's width
  long long first_width = 0;                // kWidth: the first row's, which every row must have
  explicit operator bool() const noexcept { return kind != Kind::kNone; }
};

/// Fills LINE with the next line of the data file; false at its end.
using DataLineReader = FunctionRef<bool(TextRef LINE)>;
/// Sees each line as read, before it is interpreted.
using DataLineEcho = FunctionRef<void(std::string_view LINE)>;

/// Reads the data file to its end through `next_line` (each call one
/// physical line), hands every line to `echo`, skips comment lines (a "!" in
/// the first position), reads every other line as a data row of five numbers
/// with INTERPRE, checks that the rows are of one width and contiguous, and
/// extends the table by straight lines so that it reaches age 105.  Fills
/// `table` and the rates `m` (OUTRAT, CMPRAT, MIDAGE, IWIDTH), and notes in
/// table.cut each of the five values of a stored row that is read cut.
///
/// Faults come back in the order they are met: while reading, a row that is
/// not five numbers, the 201st row, an age beyond 32 bits, an overflowing
/// competing rate; then the width of every row, then contiguity; then a
/// table the model cannot work from; then an overflowing added value.  The
/// floating-point flags are cleared and tested around each stored row and
/// each added value, so a fault is the first one its arithmetic raised.
/// LINE and VAL are the caller's working fields (78 characters, 5 values).
[[nodiscard]] TableFault read_rate_table(DataLineReader next_line, DataLineEcho echo,
                                         TableRows& table, RateData& m, TextRef LINE,
                                         std::span<float> VAL);

/// Age S and end E of added row r as the listing shows them: for an odd
/// width the row's start and the next row's start, for an even width one
/// less than the start and the end.
struct ListedAges {
  long long S;
  long long E;
};
[[nodiscard]] ListedAges listed_ages(const RateData& m, int r) noexcept;

}  // namespace voralex
