// The risk model's tables: the rate table the model computes from, and the
// tables prepared for one patient.  Both are plain values that the caller
// owns and hands to the routines; nothing here is shared between threads
// unless the caller shares it (a table is only read once it is filled).
#pragma once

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

// The checks of a patient, each once: the calculator's dialogue asks them
// between its questions, the library's calls in the same order.

/// An answer (age, relative risk, years) no reasonable number exceeds.
[[nodiscard]] constexpr bool above_largest_answer(float answer) noexcept { return answer > kLargestAnswer; }
/// An age below the table's first age.
[[nodiscard]] constexpr bool age_below_table(float age, int first_age) noexcept {
  return static_cast<double>(age) < static_cast<double>(first_age);
}
/// An age above the largest.
[[nodiscard]] constexpr bool age_above_largest(float age) noexcept {
  return static_cast<double>(age) > static_cast<double>(kLargestAge);
}
/// An age that the years take past the largest: the sum in double, not
/// rounded to single precision before the comparison.
[[nodiscard]] constexpr bool years_pass_largest_age(float age, float years) noexcept {
  return static_cast<double>(age) + static_cast<double>(years) > static_cast<double>(kLargestAge);
}
/// A percent prevalence outside 0 to 100.
[[nodiscard]] constexpr bool prevalence_out_of_range(float prevalence) noexcept {
  return prevalence > kLargestPrevalence || prevalence < 0.0F;
}

using RateRows = IndexedArray<float, 1, kTableRows>;  // one value per interval row
// The per-age tables start at age 0, not 1, so that a table starting at age 0
// lets a patient younger than 1 (whole age 0) be computed like any other.
using AgeTable = IndexedArray<float, 0, kTableRows>;  // one value per whole age
using YearTable = IndexedArray<float, 0, kTableRows>; // one value per whole year after IAGE0

/// The rate table as the model reads it: filled by read_rate_table
/// (rate_table.h), then only read.
struct RateData {
  RateRows OUTRAT;  // outcome rate per interval row, per 100,000 per year
  RateRows CMPRAT;  // competing rate per interval row (column 3 minus column 4)
  int MIDAGE = 0;   // midpoint age of the first interval
  int IWIDTH = 0;   // width of every interval, in years
};

/// One patient's tables, prepared by prepare_patient (routines.h) from a
/// rate table and read by the integrand.
struct PatientTables {
  AgeTable HAZ;     // total hazard per person per year at each whole age
  YearTable CUMHAZ; // cumulative hazard from IAGE0 to IAGE0 + k
  int IAGE0 = 0;    // the patient's whole age
  float RELRSK = 0.0F;  // the relative risk in use, corrected for prevalence when asked
  int IRRSEL = 0;       // selection of the relative-risk function
};

/// What a routine of the model tells its caller instead of stopping.
enum class ModelStatus {
  kDone,
  kBadSelection,  // RRISK: a selection of the relative-risk function other than 1, 2, 3
  kRoundOff,      // SIMINT: EPS not above (B - A) * RNDOFF, no approximation possible
  kFault,         // SIMINT: values not finite after a floating-point fault; the result is NaN
};

}  // namespace voralex
