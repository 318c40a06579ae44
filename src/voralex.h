// The shared model block.
//
// The model block is one record per thread, zero when the thread starts.  The
// rate table's reading (read_rate_table) writes its rate members (OUTRAT,
// CMPRAT, MIDAGE, IWIDTH); absolute_risk (under CALPAS) writes the
// per-patient members at every call; IGRAND and PatientIntegrand read it, and
// hand its members to INTRP2, INTERP and RRISK, which take them as arguments.
// A thread that computes patients must first have the rate members of its own
// block filled: the calculator's one thread has them from the loader, the
// library copies them into each thread that computes.  Constant-initialised,
// so that an access is a plain offset from the thread's block, with no guard.
#pragma once

#include <cstdint>

#include "base/indexed.h"

namespace voralex {

inline constexpr int kTableRows = 200;  // rows of the rate table, added rows included
// The rate table is extended to reach this age, and the per-age tables of a
// patient run up to it.
inline constexpr int kMaxAge = 105;
// The largest age a patient may have or reach; extrapolated rows are listed
// up to it.
inline constexpr int kLargestAge = 100;
// The largest answer that is a reasonable number (age, relative risk, years),
// and the largest percent prevalence.
inline constexpr float kLargestAnswer = 999.0F;
inline constexpr float kLargestPrevalence = 100.0F;

// Stream numbers of the main program's files; the record layer numbers its own
// streams (keyboard, screen, the round-off message's file).
inline constexpr int kDataUnit = 22;  // the data file
inline constexpr int kLogUnit = 36;   // the log file

using RateRows = IndexedArray<float, 1, kTableRows>;  // one value per interval row
// The per-age tables start at age 0, not 1, so that a table starting at age 0
// lets a patient younger than 1 (whole age 0) be computed like any other.
using AgeTable = IndexedArray<float, 0, kTableRows>;  // one value per whole age
using YearTable = IndexedArray<float, 0, kTableRows>; // one value per whole year after IAGE0

struct ModelBlock {
  RateRows OUTRAT;  // outcome rate per interval row, per 100,000 per year
  RateRows CMPRAT;  // competing rate per interval row (column 3 minus column 4)
  int MIDAGE = 0;   // midpoint age of the first interval
  int IWIDTH = 0;   // width of every interval, in years
  AgeTable HAZ;     // total hazard per person per year at each whole age
  YearTable CUMHAZ; // cumulative hazard from IAGE0 to IAGE0 + k
  int IAGE0 = 0;    // the patient's whole age
  float RELRSK = 0.0F;  // the relative risk in use, corrected for prevalence when asked
  int IRRSEL = 0;       // selection of the relative-risk function
};

inline constinit thread_local ModelBlock VORALEX{};

/// The library's table whose rate members the model block holds, by its
/// number; 0 when anything else wrote them (the calculator's loader, a test).
inline thread_local constinit std::uint64_t installed_table = 0;

}  // namespace voralex
