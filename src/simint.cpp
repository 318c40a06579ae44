// SIMINT: adaptive Simpson integration of a double-precision function of one
// variable over a finite interval.
//
//   double SIMINT(FUNC, XLOW, XUPP, EPS, RNDOFF, KSTEP, NPTS, NFAIL, HMAX, HMIN)
//
// The contract, the outputs and the accuracy are on the declaration in
// routines.h; what follows is how.
//
// The working table holds the panel under test at LCEN - 2 .. LCEN + 2 and,
// above it up to index 121, the pending right halves, three points each,
// neighbours sharing their ends.  Halving moves down the table by two,
// acceptance up by two; a stretch is done when LCEN reaches 121.
//
// Floating-point faults
//   When the sum of the magnitudes of a stretch's five values is not finite
//   (FUNC gave an infinity or a NaN, or the sum overflowed single precision),
//   the floating-point faults raised so far are checked at once
//   (recio::check_fp_faults): an invalid operation, a division by zero or an
//   overflow ends in the run-time error report there, instead of a step floor
//   of zero sending the halving down to the bottom of the stack for every
//   panel.  SIMINT does not clear the fault flags; its caller does, and
//   checks them again when it is done.
//
// Not re-entrant: the working storage is static, so FUNC must not call
// SIMINT.  Nothing is allocated during a call.
#include "routines.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/indexed.h"
#include "recio/record.h"
#include "recio/stop.h"
#include "recio/streams.h"

namespace voralex {

namespace {

constexpr int kTop = 121;        // right end of every stretch; the stack's top
constexpr int kStretchLeft = 117;
constexpr int kStretchCentre = 119;
constexpr int kLowestHalvable = 5;  // a panel centred below this is the deepest
// Panels one stretch may be halved into.  An integral of the program needs a
// handful; an integrand so large that its own rounding noise exceeds every
// panel's allowance (exp of a large negative cumulative hazard, say) would
// otherwise be halved to the stack's depth everywhere, 2^58 panels.  Past
// this many, a failing panel is accepted as one at the step floor is.
constexpr int kMaxStretchPanels = 4096;
constexpr int kMaxPoints = std::numeric_limits<int>::max();  // NPTS stops growing here
constexpr double kOneOver45 = 1.0 / 45;
constexpr double kOneThird = 1.0 / 3;

// Working storage.
IndexedArray<double, 1, kTop> XPT;   // abscissae of the panel stack
IndexedArray<double, 1, kTop> FVAL;  // FUNC at the matching abscissae
double SGN = 1.0;    // -1.0 when the bounds were exchanged
float TOLNET = 0.0F; // half of the error budget left after round-off
int KPOW = 0;        // the base step is 2^-KPOW; only ever increased
double STEP = 0.0;   // step of the panel under test
int LCEN = 0;        // index of the middle point of the panel under test
float ERRLIM = 0.0F; // error allowed for the panel under test
float FABSUM = 0.0F; // sum of |FUNC| over a stretch's first panel
float HFLOOR = 0.0F; // step at or below which a failing panel is not halved
double DIFF = 0.0;   // signed error estimate of the last panel tested

double base_step() { return std::ldexp(1.0, -KPOW); }

[[noreturn]] void roundoff_stop(float EPS) {
  recio::write(recio::kRoundoffUnit,
               {"0   THE ROUND OFF ERROR PER TERM IS TOO ", "LARGE TO ALLOW AN INTEGRAL APPROXIMATION",
                " WITH TOTAL ERROR LESS THAN ", recio::Ew{EPS, 12, 4}});
  recio::stop_plain();
}

// Makes the panel centred at LCEN from the three points at LCEN, LCEN + 1 and
// LCEN + 2 (its left end, middle and right end), filling in the midpoints at
// distance STEP from the middle: left midpoint first.
void split(const Integrand& FUNC) {
  XPT(LCEN - 2) = XPT(LCEN);
  FVAL(LCEN - 2) = FVAL(LCEN);
  XPT(LCEN) = XPT(LCEN + 1);
  FVAL(LCEN) = FVAL(LCEN + 1);
  XPT(LCEN - 1) = XPT(LCEN) - STEP;
  XPT(LCEN + 1) = XPT(LCEN) + STEP;
  FVAL(LCEN - 1) = FUNC(XPT(LCEN - 1));
  FVAL(LCEN + 1) = FUNC(XPT(LCEN + 1));
}

// Fills in the stretch from XPT(117) to XPT(121) with step STEP and sets its
// error allowance and step floor; the panel under test is the whole stretch.
// A sum of magnitudes that is not finite ends the run here if a
// floating-point fault has been raised.
void set_up_stretch(const Integrand& FUNC, double width, float EPS) {
  ERRLIM = static_cast<float>((STEP / width) * 4.0 * static_cast<double>(TOLNET));
  const double x0 = XPT(kStretchLeft);
  XPT(120) = x0 + 3.0 * STEP;
  XPT(119) = x0 + 2.0 * STEP;
  XPT(118) = x0 + STEP;
  for (int i = kTop; i > kStretchLeft; --i) FVAL(i) = FUNC(XPT(i));
  double absum = 0.0;
  for (int i = kStretchLeft; i <= kTop; ++i) absum += std::abs(FVAL(i));
  FABSUM = static_cast<float>(absum);
  if (!std::isfinite(FABSUM)) recio::check_fp_faults();
  HFLOOR = static_cast<float>(
      static_cast<double>(EPS) /
      (width * (static_cast<double>(FABSUM) * static_cast<double>(2.0F)) + 1.0));
  LCEN = kStretchCentre;
}

}  // namespace

double SIMINT(Integrand FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF, int KSTEP,
              int& NPTS, int& NFAIL, float& HMAX, float& HMIN) {
  SGN = 1.0;
  if (XUPP < XLOW) {
    std::swap(XLOW, XUPP);
    SGN = -1.0;
  }
  const double A = XLOW;
  const double B = XUPP;
  const double width = B - A;

  const double R = width * static_cast<double>(RNDOFF);
  if (!(static_cast<double>(EPS) > R)) roundoff_stop(EPS);

  double TOTAL = 0.0;
  if (B == A) return TOTAL;

  TOLNET = static_cast<float>(0.5 * (static_cast<double>(EPS) - R));

  KPOW = KSTEP;
  XPT(kStretchLeft) = A;
  FVAL(kStretchLeft) = FUNC(XLOW);
  NPTS = 1;
  NFAIL = 0;
  HMAX = 0.0F;
  HMIN = static_cast<float>(base_step());

  while (A + 4.0 * base_step() > B) ++KPOW;

  bool at_base_step = true;  // the next stretch starts with step 2^-KPOW
  for (;;) {
    if (at_base_step) {
      STEP = base_step();
      XPT(kTop) = XPT(kStretchLeft) + 4.0 * STEP;
    }
    set_up_stretch(FUNC, width, EPS);
    int stretch_panels = 0;  // panels of this stretch accepted so far

    // Panels of the stretch, left to right, until the stack is empty.
    for (;;) {
      const double f0 = FVAL(LCEN - 2);
      const double f1 = FVAL(LCEN - 1);
      const double f2 = FVAL(LCEN);
      const double f3 = FVAL(LCEN + 1);
      const double f4 = FVAL(LCEN + 2);
      const double h = STEP;
      const double T = f1 + f3;
      DIFF = (6.0 * f2 - 4.0 * T + f4 + f0) * (h * kOneOver45);
      if (std::abs(DIFF) <= static_cast<double>(ERRLIM)) {
        TOTAL += (2.0 * (2.0 * T + f2) + f4 + f0) * (h * kOneThird) - DIFF;
      } else if (static_cast<double>(HFLOOR) < STEP && LCEN >= kLowestHalvable &&
                 stretch_panels < kMaxStretchPanels) {
        STEP = STEP * 0.5;
        LCEN -= 2;
        ERRLIM = static_cast<float>(static_cast<double>(ERRLIM) * static_cast<double>(0.5F));
        split(FUNC);
        continue;
      } else {
        TOTAL += h * (0.5 * f0 + 0.5 * f4 + f1 + f2 + f3);
        ++NFAIL;
      }

      LCEN += 2;
      if (static_cast<double>(HMAX) < STEP) HMAX = static_cast<float>(STEP);
      if (static_cast<double>(HMIN) > STEP) HMIN = static_cast<float>(STEP);
      ++stretch_panels;
      if (NPTS <= kMaxPoints - 4) NPTS += 4;
      if (LCEN >= kTop) break;
      // Resume the pending half whose left end is at LCEN.
      STEP = (XPT(LCEN + 1) - XPT(LCEN)) * 0.5;
      ERRLIM = static_cast<float>(STEP * static_cast<double>(TOLNET) * 4.0 / width);
      split(FUNC);
    }

    if (XPT(kTop) == B) {
      if (SGN < 0.0) {
        std::swap(XLOW, XUPP);
        TOTAL = TOTAL * SGN;
      }
      return TOTAL;
    }

    // Next stretch, from the right end of this one.
    XPT(kStretchLeft) = XPT(kTop);
    FVAL(kStretchLeft) = FVAL(kTop);
    const double x0 = XPT(kStretchLeft);
    if (x0 + 4.0 * base_step() <= B) {
      at_base_step = true;
    } else if (4.0 * std::abs(DIFF) <= static_cast<double>(ERRLIM)) {
      // The last panel was well within its allowance: end exactly at B.
      XPT(kTop) = B;
      STEP = (B - x0) * 0.25;
      at_base_step = false;
    } else {
      do {
        ++KPOW;
      } while (x0 + 4.0 * base_step() > B);
      at_base_step = true;
    }
  }
}

}  // namespace voralex
