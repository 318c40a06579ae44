// IGRAND: the integrand of the absolute-risk integral.
#include <cmath>

#include "base/fpcheck.h"
#include "base/trunc.h"
#include "model/routines.h"

namespace voralex {

namespace {

// Beyond this cumulative hazard the integrand counts as 0.  The comparison is
// made on the double-precision sum, before it is rounded to single precision
// for the exponential: a sum just above 87 that would round down to 87.0F
// still counts as 0.
constexpr double kNegligibleBeyond = 87.0;

// The hazard line from whole age j (the year k after IAGE0) to j + 1.
HazardStep hazard_step(const PatientTables& patient, int j, int k) {
  const double haz_j = static_cast<double>(patient.HAZ(j));
  // The slope is stored in single precision, as the hazard values are.
  const float slope = static_cast<float>(static_cast<double>(patient.HAZ(j + 1)) - haz_j);
  note_fp_fault(slope, patient.HAZ(j + 1), haz_j);  // no flags: WebAssembly
  const double s = static_cast<double>(slope);
  return {haz_j, s, static_cast<double>(j) * s, static_cast<double>(patient.CUMHAZ(k))};
}

// The cumulative hazard from IAGE0 to X, before it is rounded: CUMHAZ at the
// whole age j below X plus one trapezoid for the part of the year.  The
// hazard at X is X * slope - j * slope + HAZ(j), in that order; it, the
// fraction of the year and the trapezoid are each rounded to single
// precision.
double cumulative_hazard(double X, int j, const HazardStep& s) {
  const float hx = static_cast<float>(X * s.slope - s.whole_slope + s.haz);
  note_fp_fault(hx, X, s.slope, s.whole_slope, s.haz);  // no flags: WebAssembly
  const float frac = static_cast<float>(X - static_cast<double>(j));
  const double sum = static_cast<double>(INTEG(static_cast<float>(s.haz), hx, frac)) + s.cum;
  note_fp_fault(sum, s.cum);  // no flags: WebAssembly (INTEG noted its own)
  return sum;
}

// exp(-H) * RR * rate, in that order, from the cumulative hazard rounded to
// single precision.
double integrand_value(float hcum, float rr, float lambda) {
  const double value = std::exp(-static_cast<double>(hcum)) * static_cast<double>(rr) *
                       static_cast<double>(lambda);
  // (An infinite hcum is the rounding's overflow, or an earlier fault's.)
  note_fp_fault(value, rr, lambda);  // no flags: WebAssembly
  return value;
}

}  // namespace

// RR(X) * rate(X) * exp(-H(X)) at age X, from the patient's tables: the outcome rate at the exact age, the cumulative
// hazard from the whole years before X plus one trapezoid for the part of the
// current year.  The relative risk is asked for only where the value is not
// negligible.
// prepare_patient has checked IRRSEL: RRISK's status is kDone here.
double IGRAND(double& X, const RateData& table, const PatientTables& patient) {
  const float xs = static_cast<float>(X);
  const float lambda = INTRP2(xs, table.OUTRAT, table.IWIDTH, table.MIDAGE);
  const int k = cut_to_int(X - static_cast<double>(patient.IAGE0));
  const int j = cut_to_int(X);
  const double sum = cumulative_hazard(X, j, hazard_step(patient, j, k));
  // 87 is compared with the sum in double; the exponential takes the sum
  // rounded to single precision.
  if (sum > kNegligibleBeyond) return 0.0;
  const float hcum = static_cast<float>(sum);
  const float rr =
      RRISK(patient.RELRSK, xs, static_cast<float>(patient.IAGE0), patient.IRRSEL).value;
  return integrand_value(hcum, rr, lambda);
}

// What does not change between the calls is read once here: the hazard line
// of each whole age the integration can reach, and the relative risk itself
// when it is the same at every age (selection 1).
PatientIntegrand::PatientIntegrand(int last_age, const RateData& table,
                                   const PatientTables& patient)
    : outrat_(table.OUTRAT),
      start_age_(static_cast<float>(patient.IAGE0)),
      relrsk_(patient.RELRSK),
      selection_(patient.IRRSEL),
      width_(table.IWIDTH),
      midage_(table.MIDAGE),
      constant_rr_(patient.IRRSEL == 1) {
  for (int j = patient.IAGE0; j <= last_age && j < kTableRows; ++j) {
    steps_(j) = hazard_step(patient, j, j - patient.IAGE0);
  }
}

// The relative risk at age xs, as IGRAND asks RRISK for it.
float PatientIntegrand::rr_at(float xs) const {
  return constant_rr_ ? relrsk_ : RRISK(relrsk_, xs, start_age_, selection_).value;
}

// IGRAND's arithmetic, with the hazard line looked up.  For IAGE0 <= X,
// X - IAGE0 is exact, so cutting it gives j - IAGE0, the CUMHAZ entry IGRAND
// reads; X lies below 2^31, so the cut is a plain conversion.
double PatientIntegrand::operator()(double& X) const {
  // The first point of a year is the last stretch's right end of the year
  // before: the same abscissa gives the same value.
  if (X == memo_x_) return memo_value_;
  const float xs = static_cast<float>(X);
  const float lambda = INTRP2(xs, outrat_, width_, midage_);
  const int j = static_cast<int>(X);
  const double sum = cumulative_hazard(X, j, steps_(j));
  // As IGRAND: compared before, rounded to single precision after.
  if (sum > kNegligibleBeyond) return 0.0;
  return integrand_value(static_cast<float>(sum), rr_at(xs), lambda);
}

// The four new values of a stretch, each as operator() gives it.  The four
// are independent, so their arithmetic is laid out side by side, and the
// exponentials come after it; the value at the stretch's right end is kept
// for the next year's first point.
void PatientIntegrand::stretch_values(const std::array<double, 4>& x,
                                      std::array<double, 4>& f) const {
  std::array<float, 4> xs{};
  std::array<float, 4> lambda{};
  std::array<double, 4> sum{};
  for (std::size_t q = 0; q < 4; ++q) {
    xs[q] = static_cast<float>(x[q]);
    lambda[q] = INTRP2(xs[q], outrat_, width_, midage_);
    const int j = static_cast<int>(x[q]);
    sum[q] = cumulative_hazard(x[q], j, steps_(j));
  }
  for (std::size_t q = 0; q < 4; ++q) {
    f[q] = sum[q] > kNegligibleBeyond
               ? 0.0
               : integrand_value(static_cast<float>(sum[q]), rr_at(xs[q]), lambda[q]);
  }
  memo_x_ = x[0];
  memo_value_ = f[0];
}

}  // namespace voralex
