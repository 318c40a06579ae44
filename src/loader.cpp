// The rate table loader.
#include <cstdint>
#include <limits>
#include <string_view>

#include "recio/record.h"
#include "recio/stop.h"
#include "recio/streams.h"
#include "loader.h"
#include "base/trunc.h"

namespace voralex {

namespace {

using recio::Blanks;
using recio::Break;
using recio::Fw;
using recio::Iw;
using recio::Tab;

constexpr int kValuesPerRow = 5;
constexpr std::string_view kDataError = " Input file data error.  Please check input file format.";

[[noreturn]] void data_error() {
  recio::write(recio::kScreen, {kDataError});
  recio::stop("[Aborted]", recio::kExitAborted);  // a faulty file: not a success
}

bool fits_int32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// A whole age from a value read: cut toward zero; one beyond the 32-bit range
// does not make a row.
int age_of(float value) {
  const double v = static_cast<double>(value);
  if (!(v > -2147483649.0 && v < 2147483648.0)) data_error();
  return cut_to_int(v);
}

// The straight line through the two values before row k, in double, rounded
// to single precision by the caller.
double continue_line(const RateRows& t, int k) {
  const double last = static_cast<double>(t(k - 1));
  return last + (last - static_cast<double>(t(k - 2)));
}

void list_row(int unit, std::int64_t S, std::int64_t E, const RateTable& table, int r) {
  recio::write(unit, {Blanks{4}, Iw{S, 3}, Blanks{5}, Iw{E, 3}, Blanks{10}, Fw{table.RATE3(r), 8, 1},
                      Blanks{10}, Fw{table.RATE4(r), 8, 1}, Blanks{10},
                      Fw{VORALEX.OUTRAT(r), 8, 1}});
}

}  // namespace

void load_rate_table(RateTable& table, TextRef LINE, std::span<float> VAL) {
  ModelBlock& m = VORALEX;
  int j = 1;
  while (recio::read_line(kDataUnit, LINE) == recio::ReadStatus::kDone) {
    recio::write(kLogUnit, {LINE.view()});
    recio::write(recio::kScreen, {" ", LINE.view()});
    if (LINE(1) == '!') continue;
    if (INTERPRE(LINE, VAL, kValuesPerRow) != 0) data_error();
    if (j > kTableRows) data_error();
    table.ISTART(j) = age_of(VAL[0]);
    table.IEND(j) = age_of(VAL[1]);
    table.RATE3(j) = VAL[2];
    table.RATE4(j) = VAL[3];
    m.OUTRAT(j) = VAL[4];
    clear_fp_faults();
    m.CMPRAT(j) = static_cast<float>(static_cast<double>(VAL[2]) - static_cast<double>(VAL[3]));
    recio::check_fp_faults();
    ++j;
  }
  recio::close(kDataUnit);
  table.NROWS = j - 1;
  const int nrows = table.NROWS;

  // Derived from the first row; 64-bit so that no age can overflow them.
  const std::int64_t width = std::int64_t{table.IEND(1)} - table.ISTART(1) + 1;
  const std::int64_t midage = table.ISTART(1) + (width - 1) / 2;

  for (int i = 1; i <= nrows; ++i) {
    const std::int64_t w = std::int64_t{table.IEND(i)} - table.ISTART(i) + 1;
    if (w != width) {
      recio::write(recio::kScreen,
                   {Break{}, " Age intervals must be ", Iw{width, 3},
                    " years (based on first age interval).", Break{}, " Length of interval ",
                    Iw{i, 3}, " is ", Iw{w, 3}, "."});
      recio::stop("[Aborted]", recio::kExitAborted);  // a faulty file: not a success
    }
  }
  for (int i = 1; i < nrows; ++i) {
    if (std::int64_t{table.ISTART(i + 1)} != std::int64_t{table.IEND(i)} + 1) {
      recio::write(recio::kScreen,
                   {Break{}, " The start of each interval must be one plus the end of the previous interval."});
      recio::stop("[Aborted]", recio::kExitAborted);  // a faulty file: not a success
    }
  }

  // Tables the risk model cannot work from.
  if (nrows == 0 || table.ISTART(1) < 0 || width < 1) data_error();
  const std::int64_t extra_start = midage + (nrows - 1) * width - width / 2;
  if (!fits_int32(width) || !fits_int32(midage) || !fits_int32(extra_start)) data_error();
  const std::int64_t nextra = (kMaxAge - extra_start) / width;
  if (nextra > 0 && (nrows < 2 || nrows + nextra + 1 > kTableRows)) data_error();

  m.IWIDTH = static_cast<int>(width);
  m.MIDAGE = static_cast<int>(midage);
  table.NEXTRA = nextra > 0 ? static_cast<int>(nextra) : 0;
  if (nextra <= 0) return;

  const int first = nrows + 1;
  const int last = nrows + table.NEXTRA + 1;
  // Each added value is checked as it is stored, so that the first fault is
  // the one reported: a value that overflows single precision, not the
  // invalid operation that its infinity would cause in the next row.
  const auto store = [](float& to, double value) {
    to = static_cast<float>(value);
    recio::check_fp_faults();
  };
  clear_fp_faults();
  for (int k = first; k <= last; ++k) store(table.RATE3(k), continue_line(table.RATE3, k));
  for (int k = first; k <= last; ++k) store(m.OUTRAT(k), continue_line(m.OUTRAT, k));
  for (int k = first; k <= last; ++k) {
    const double rate4 = continue_line(table.RATE4, k);
    store(table.RATE4(k), rate4);
    store(m.CMPRAT(k), static_cast<double>(table.RATE3(k)) - rate4);
  }

  for (const int unit : {kLogUnit, recio::kScreen}) {
    recio::write(unit, {Tab{5}, Break{}, " ------Extrapolated values follow--------------------", Break{}});
  }
  for (int r = first; r <= last; ++r) {
    const std::int64_t S = midage + (r - 1) * width - width / 2;
    const std::int64_t E = S + width;
    if (E > kLargestAge) continue;
    list_row(kLogUnit, S, E, table, r);
    list_row(recio::kScreen, S, E, table, r);
  }
}

}  // namespace voralex
