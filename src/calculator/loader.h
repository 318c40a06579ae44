// The calculator's rate table loader: the table read with its echo, its
// messages and its listing.
#pragma once

#include <span>

#include "base/text.h"
#include "model/rate_table.h"
#include "model/risk_model.h"

namespace voralex {

/// Reads the data file on stream 22 to its end, echoing every line to the log
/// (stream 36) and then to the screen before it is interpreted; checks and
/// extends the table (read_rate_table) and lists the added rows on the log and
/// the screen; fills `table` and the rates `rates` (OUTRAT, CMPRAT, MIDAGE,
/// IWIDTH).  A faulty file gets its message on the screen alone and stops
/// the program with "[Aborted]"; a value that overflows single precision ends
/// in the run-time error report.  LINE and VAL are the main program's.
void load_rate_table(TableRows& table, TextRef LINE, std::span<float> VAL, RateData& rates);

}  // namespace voralex
