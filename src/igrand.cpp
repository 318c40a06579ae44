// IGRAND: the integrand of the absolute-risk integral.
#include <cmath>

#include "base/trunc.h"
#include "routines.h"

namespace voralex {

namespace {
// Beyond this cumulative hazard the integrand counts as 0.
constexpr double kNegligibleBeyond = 87.0;
}  // namespace

// RR(X) * rate(X) * exp(-H(X)) at age X, from the tables that CALPAS built for
// the current patient: the outcome rate at the exact age, the cumulative
// hazard from the whole years before X plus one trapezoid for the part of the
// current year.
double IGRAND(double& X) {
  const auto& M = VORALEX;
  const float xs = static_cast<float>(X);
  const float lambda = INTRP2(xs, M.OUTRAT, M.IWIDTH, M.MIDAGE);

  const int k = cut_to_int(X - static_cast<double>(M.IAGE0));
  const int j = cut_to_int(X);
  const double haz_j = static_cast<double>(M.HAZ(j));
  const float slope = static_cast<float>(static_cast<double>(M.HAZ(j + 1)) - haz_j);
  const double s = static_cast<double>(slope);
  const double whole = static_cast<double>(j);
  const float hx = static_cast<float>(X * s - whole * s + haz_j);
  const float frac = static_cast<float>(X - whole);

  const double sum =
      static_cast<double>(INTEG(M.HAZ(j), hx, frac)) + static_cast<double>(M.CUMHAZ(k));
  if (sum > kNegligibleBeyond) return 0.0;
  const float hcum = static_cast<float>(sum);

  const float rr = RRISK(M.RELRSK, xs, static_cast<float>(M.IAGE0), M.IRRSEL);
  return std::exp(-static_cast<double>(hcum)) * static_cast<double>(rr) *
         static_cast<double>(lambda);
}

}  // namespace voralex
