// The rate table as the main program holds it, and its loader.
#pragma once

#include <span>

#include "routines.h"

namespace voralex {

struct RateTable {
  IndexedArray<int, 1, kTableRows> ISTART;  // start age of each data row
  IndexedArray<int, 1, kTableRows> IEND;    // end age of each data row, inclusive
  RateRows RATE3;                           // data column 3
  RateRows RATE4;                           // data column 4
  int NROWS = 0;                            // data rows read
  int NEXTRA = 0;                           // extrapolation count (rows added: NEXTRA + 1)
};

// Reads the data file on stream 22 to its end, echoing every line to the log
// (stream 36) and the screen; checks that the intervals are of one width and
// contiguous; extends the table beyond age 105 and lists the added rows; fills
// OUTRAT, CMPRAT, MIDAGE and IWIDTH of the model block.  A faulty file stops
// the program with "[Aborted]".  LINE and VAL are the main program's.
void load_rate_table(RateTable& table, TextRef LINE, std::span<float> VAL);

}  // namespace voralex
