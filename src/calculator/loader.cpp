// The calculator's rate table loader.
#include "calculator/loader.h"

#include <string_view>

#include "calculator/calculator.h"
#include "recio/record.h"
#include "recio/stop.h"
#include "recio/streams.h"

namespace voralex {

namespace {

using recio::Blanks;
using recio::Break;
using recio::Fw;
using recio::Iw;
using recio::Tab;

constexpr std::string_view kDataError = " Input file data error.  Please check input file format.";

// The screen's message for a faulty file, then the stop.
[[noreturn]] void abort_load(const TableFault& f) {
  using Kind = TableFault::Kind;
  // Each case only chooses the message, and a case that breaks goes on to the shared stop below.
  // With no default, a compiler that checks switches can point out a newly added kind.
  switch (f.kind) {
    case Kind::kRateOverflow:
    case Kind::kExtrapolationOverflow:
      recio::report_fp_fault(f.fp);
      break;
    case Kind::kWidth:
      // With first_width 5, row 3 and width 4 this says intervals must be 5 years and interval 3
      // is 4.
      recio::write(recio::kScreen,
                   {Break{}, " Age intervals must be ", Iw{f.first_width, 3},
                    " years (based on first age interval).", Break{}, " Length of interval ",
                    Iw{f.row, 3}, " is ", Iw{f.width, 3}, "."});
      break;
    case Kind::kContiguity:
      recio::write(recio::kScreen,
                   {Break{}, " The start of each interval must be one plus the end of the previous interval."});
      break;
    case Kind::kNone:
    case Kind::kRow:
    case Kind::kTooManyRows:
    case Kind::kAgeRange:
    case Kind::kNoRows:
    case Kind::kNegativeStart:
    case Kind::kEmptyWidth:
    case Kind::kBeyond32Bits:
    case Kind::kOneRow:
    case Kind::kTooManyAdded:
      recio::write(recio::kScreen, {kDataError});
      break;
  }
  recio::stop_aborted();
}

// The ages come from the caller, which has already tested them, while r indexes both the table's
// input rates and the computed OUTRAT.
void list_row(int unit, ListedAges at, const TableRows& table, const RateData& rates, int r) {
  recio::write(unit, {Blanks{4}, Iw{at.S, 3}, Blanks{5}, Iw{at.E, 3}, Blanks{10}, Fw{table.RATE3(r), 8, 1},
                      Blanks{10}, Fw{table.RATE4(r), 8, 1}, Blanks{10},
                      Fw{rates.OUTRAT(r), 8, 1}});
}

}  // namespace

void load_rate_table(TableRows& table, TextRef LINE, std::span<float> VAL, RateData& rates) {
  // Any status other than kDone ends the reading.
  const auto next_line = [](TextRef line) {
    return recio::read_line(kDataUnit, line) == recio::ReadStatus::kDone;
  };
  const auto echo = [](std::string_view line) {
    recio::write(kLogUnit, {line});
    recio::write(recio::kScreen, {" ", line});
  };
  const TableFault fault = read_rate_table(next_line, echo, table, rates, LINE, VAL);
  // Closed before the fault is looked at, because abort_load does not return.
  recio::close(kDataUnit);
  if (fault) abort_load(fault);
  if (table.NEXTRA <= 0) return;

  for (const int unit : {kLogUnit, recio::kScreen}) {
    recio::write(unit, {Tab{5}, Break{}, " ------Extrapolated values follow--------------------", Break{}});
  }
  // The bound takes in row NROWS + NEXTRA + 1: with NROWS 10 and NEXTRA 3, r runs from 11 to 14.
  for (int r = table.NROWS + 1; r <= table.NROWS + table.NEXTRA + 1; ++r) {
    const ListedAges at = listed_ages(rates, r);
    // A row ending past kLargestAge is left out of the listing only; its rates stay in the table.
    if (at.E > kLargestAge) continue;
    list_row(kLogUnit, at, table, rates, r);
    list_row(recio::kScreen, at, table, rates, r);
  }
}

}  // namespace voralex
