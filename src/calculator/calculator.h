// The calculator's own routines around the model: the file-name routines of
// the dialogue, CALPAS with its result records, and the stops that the
// model's statuses become; the stream numbers of the main program's files.
#pragma once

#include <string_view>

#include "base/text.h"
#include "model/risk_model.h"

namespace voralex {

// Stream numbers of the main program's files; the record layer numbers its own
// streams (keyboard, screen, the round-off message's file).
inline constexpr int kDataUnit = 22;  // the data file
inline constexpr int kLogUnit = 36;   // the log file

/// Position of the last character whose code is above the blank's (32), 0 if
/// none: trailing blanks, tabs and other control codes do not count.
int STRLEN(std::string_view TEXT);

/// ROOT := the part of NAME before its first "." ("." itself when NAME begins
/// with one, the whole of NAME when it holds none); LEN := STRLEN(ROOT), or 1
/// for the root ".".  Leading blanks of NAME stay in ROOT and count in LEN.
void ROOTNM(std::string_view NAME, TextRef ROOT, int& LEN);

/// One patient's absolute risk on `table` (absolute_risk in
/// model/routines.h), then an empty record and the result record
/// ("Probability that patient will suffer outcome by age", the age reached,
/// the probability as F5.3) to the screen and then to stream LOGUN.  The
/// caller keeps the first interval's start <= AGE <= 100 and AGE + YEARS <=
/// 100.  A status of the model ends in its stop (stop_on_status); a
/// floating-point fault ends in the run-time error report; either before
/// any record is written.
void CALPAS(float AGE, float RR, float YEARS, int LOGUN, std::string_view ANSWER, float PREV,
            const RateData& table);

/// The calculator's stop for a model status other than kDone and kFault:
/// kBadSelection stops with "Bad function selection in RRISK"; kRoundOff
/// writes the round-off message with EPS to stream 9 and takes the plain
/// stop.  Returns for kDone and kFault (a fault is reported by the
/// floating-point check that follows).
void stop_on_status(ModelStatus status, float EPS);

}  // namespace voralex
