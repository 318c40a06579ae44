// The shared model block and the program's routines.
//
// The model block is one static record, zero when the process starts.  The
// rate table loader writes its rate members once; CALPAS writes the
// per-patient members at every call; INTRP2, INTERP, RRISK and IGRAND read it.
#pragma once

#include <span>
#include <string_view>

#include "indexed.h"
#include "text.h"

namespace voralex {

inline constexpr int kTableRows = 200;  // rows of the rate table, added rows included
inline constexpr int kMaxAge = 105;     // the per-age tables run up to this age
inline constexpr int kLogUnit = 36;     // stream number of the log file

using RateRows = IndexedArray<float, 1, kTableRows>;  // one value per interval row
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

inline ModelBlock VORALEX{};

// ---- Text utilities --------------------------------------------------------

// DST(i) := SRC(i) with a..z made upper case, for i up to the shorter length;
// DST's positions beyond SRC's length become blanks.  SRC and DST may be the
// same field.
void UPCASE(std::string_view SRC, TextRef DST);

// Position of the last character whose code is above the blank's, 0 if none.
int STRLEN(std::string_view TEXT);

// ROOT := the part of NAME before its first "." ("." itself when NAME begins
// with one, the whole of NAME when it holds none); LEN := its trimmed length.
void ROOTNM(std::string_view NAME, TextRef ROOT, int& LEN);

// ---- Response interpreter --------------------------------------------------

inline constexpr int kEntryLength = 20;

// Cuts the next entry (up to a blank or comma) off TEXT into ENTRY: 0 done,
// 1 when TEXT is blank or the entry is longer than ENTRY.
int GETENT(TextRef TEXT, TextRef ENTRY);

// Reads N numbers from LINE into VAL(1..N): 0 read, 1 not all read, 2 the line
// is "EXIT" or "EX".  LINE is upper-cased and consumed in place.
int INTERPRE(TextRef LINE, std::span<float> VAL, int N);

// ---- Risk model ------------------------------------------------------------

// Rate per person per year at real age X (midpoints joined by straight lines).
float INTRP2(float X, const RateRows& TABLE, int IWIDTH, int MIDAGE);
// The same at whole age IAGE, with integer arithmetic for the position.
float INTERP(int IAGE, const RateRows& TABLE, int IWIDTH, int MIDAGE);
// Trapezoid area (B + A) * H * 0.5.
float INTEG(float A, float B, float H);
// Relative risk in effect at age X for a patient who started at X0.
float RRISK(float R, float X, float X0, int ISEL);

// The integrand of the absolute-risk integral at age X, from the model block.
double IGRAND(double& X);

// Computes one patient's absolute risk and writes the result record to the
// screen and then to stream LOGUN.
void CALPAS(float AGE, float RR, float YEARS, int LOGUN, std::string_view ANSWER, float PREV);

}  // namespace voralex
