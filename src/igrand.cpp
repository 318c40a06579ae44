// IGRAND: the integrand of the absolute-risk integral.
#include <cmath>

#include "base/trunc.h"
#include "routines.h"

namespace voralex {

namespace {

// Beyond this cumulative hazard the integrand counts as 0.  The comparison is
// made on the double-precision sum, before it is rounded to single precision
// for the exponential: a sum just above 87 that would round down to 87.0F
// still counts as 0.
constexpr double kNegligibleBeyond = 87.0;

// The hazard line from whole age j to j + 1 and the cumulative hazard at j,
// as IGRAND reads them: HAZ(j); the slope HAZ(j + 1) - HAZ(j), rounded to
// single precision; j times that slope; CUMHAZ(j - IAGE0).
struct HazardStep {
  double haz;
  double slope;
  double whole_slope;
  double cum;
};

HazardStep hazard_step(const ModelBlock& M, int j, int k) {
  const double haz_j = static_cast<double>(M.HAZ(j));
  // The slope is stored in single precision, as the hazard values are.
  const float slope = static_cast<float>(static_cast<double>(M.HAZ(j + 1)) - haz_j);
  const double s = static_cast<double>(slope);
  return {haz_j, s, static_cast<double>(j) * s, static_cast<double>(M.CUMHAZ(k))};
}

// The cumulative hazard from IAGE0 to X, before it is rounded: CUMHAZ at the
// whole age j below X plus one trapezoid for the part of the year.  The
// hazard at X is X * slope - j * slope + HAZ(j), in that order; it, the
// fraction of the year and the trapezoid are each rounded to single
// precision.
double cumulative_hazard(double X, int j, const HazardStep& s) {
  const float hx = static_cast<float>(X * s.slope - s.whole_slope + s.haz);
  const float frac = static_cast<float>(X - static_cast<double>(j));
  return static_cast<double>(INTEG(static_cast<float>(s.haz), hx, frac)) + s.cum;
}

// exp(-H) * RR * rate, in that order, from the cumulative hazard rounded to
// single precision.
double integrand_value(float hcum, float rr, float lambda) {
  return std::exp(-static_cast<double>(hcum)) * static_cast<double>(rr) *
         static_cast<double>(lambda);
}

// The hazard lines of the current patient, by whole age; see
// PatientIntegrand.  One copy per thread.
constinit thread_local IndexedArray<HazardStep, 0, kTableRows> STEPS;

}  // namespace

// RR(X) * rate(X) * exp(-H(X)) at age X, from the tables that CALPAS built for
// the current patient: the outcome rate at the exact age, the cumulative
// hazard from the whole years before X plus one trapezoid for the part of the
// current year.  The relative risk is asked for only where the value is not
// negligible.
double IGRAND(double& X) {
  const auto& M = VORALEX;
  const float xs = static_cast<float>(X);
  const float lambda = INTRP2(xs, M.OUTRAT, M.IWIDTH, M.MIDAGE);
  const int k = cut_to_int(X - static_cast<double>(M.IAGE0));
  const int j = cut_to_int(X);
  const double sum = cumulative_hazard(X, j, hazard_step(M, j, k));
  // 87 is compared with the sum in double; the exponential takes the sum
  // rounded to single precision.
  if (sum > kNegligibleBeyond) return 0.0;
  const float hcum = static_cast<float>(sum);
  const float rr = RRISK(M.RELRSK, xs, static_cast<float>(M.IAGE0), M.IRRSEL);
  return integrand_value(hcum, rr, lambda);
}

// What does not change between the calls is read once here: the hazard line
// of each whole age the integration can reach, and the relative risk itself
// when it is the same at every age (selection 1).
PatientIntegrand::PatientIntegrand(int last_age)
    : start_age_(static_cast<float>(VORALEX.IAGE0)),
      relrsk_(VORALEX.RELRSK),
      selection_(VORALEX.IRRSEL),
      width_(VORALEX.IWIDTH),
      midage_(VORALEX.MIDAGE),
      constant_rr_(VORALEX.IRRSEL == 1) {
  const auto& M = VORALEX;
  for (int j = M.IAGE0; j <= last_age && j < kTableRows; ++j) {
    STEPS(j) = hazard_step(M, j, j - M.IAGE0);
  }
}

// The relative risk at age xs, as IGRAND asks RRISK for it.
float PatientIntegrand::rr_at(float xs) const {
  return constant_rr_ ? relrsk_ : RRISK(relrsk_, xs, start_age_, selection_);
}

// IGRAND's arithmetic, with the hazard line looked up.  For IAGE0 <= X,
// X - IAGE0 is exact, so cutting it gives j - IAGE0, the CUMHAZ entry IGRAND
// reads; X lies below 2^31, so the cut is a plain conversion.
double PatientIntegrand::operator()(double& X) const {
  // The first point of a year is the last stretch's right end of the year
  // before: the same abscissa gives the same value.
  if (X == memo_x_) return memo_value_;
  const float xs = static_cast<float>(X);
  const float lambda = INTRP2(xs, VORALEX.OUTRAT, width_, midage_);
  const int j = static_cast<int>(X);
  const double sum = cumulative_hazard(X, j, STEPS(j));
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
    lambda[q] = INTRP2(xs[q], VORALEX.OUTRAT, width_, midage_);
    const int j = static_cast<int>(x[q]);
    sum[q] = cumulative_hazard(x[q], j, STEPS(j));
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
