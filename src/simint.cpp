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
//   (FUNC gave an infinity or a NaN, or the sum overflowed single precision)
//   and a floating-point fault has been raised, SIMINT returns a NaN at once,
//   instead of a step floor of zero sending the halving down to the bottom of
//   the stack for every panel.  Its caller stops there and reports the fault,
//   which is then the first one the arithmetic met.  SIMINT does not clear
//   the fault flags, and raises none of its own beyond what its arithmetic on
//   the values of FUNC raises.
//
// Speed.  One routine body serves both integrands, the general one behind a
// FunctionRef and the risk model's, which the compiler can then inline into
// the loop.  Nothing here may change a result bit: the powers of two are
// built exactly, a division by a width of exactly 1 (every year of a
// patient) is skipped because it is exact, and the step floor, read only
// when a panel fails, is worked out when one first does.
//
// Not re-entrant within a thread: the working storage is one copy per thread,
// so FUNC must not call SIMINT.  Nothing is allocated during a call.
#include "routines.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/fpflags.h"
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

// Working storage, one copy per thread.
constinit thread_local IndexedArray<double, 1, kTop> XPT;   // abscissae of the panel stack
constinit thread_local IndexedArray<double, 1, kTop> FVAL;  // FUNC at the matching abscissae
constinit thread_local double SGN = 1.0;    // -1.0 when the bounds were exchanged
constinit thread_local float TOLNET = 0.0F; // half of the error budget left after round-off
constinit thread_local int KPOW = 0;        // the base step is 2^-KPOW; only ever increased
constinit thread_local double STEP = 0.0;   // step of the panel under test
constinit thread_local int LCEN = 0;        // index of the middle point of the panel under test
constinit thread_local float ERRLIM = 0.0F; // error allowed for the panel under test
constinit thread_local float FABSUM = 0.0F; // sum of |FUNC| over a stretch's first panel
constinit thread_local float HFLOOR = 0.0F; // step at or below which a failing panel is not halved
constinit thread_local bool HFLOOR_SET = false;  // HFLOOR worked out for this stretch
// HFLOOR may wait until a panel fails: its arithmetic cannot raise a fault.
constinit thread_local bool FLOOR_WHEN_NEEDED = false;
constinit thread_local double DIFF = 0.0;   // signed error estimate of the last panel tested

// 2^-KPOW, exact: built from its exponent bits wherever it is a normal
// double, else by ldexp (a base step below 2^-1022 is reached only on a
// vanishing interval).
double base_step() {
  constexpr int kLeast = -1023;  // 2^1023, the largest power of two
  constexpr int kMost = 1022;    // 2^-1022, the smallest normal one
  if (KPOW >= kLeast && KPOW <= kMost) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 - KPOW) << 52);
  }
  return std::ldexp(1.0, -KPOW);
}

// x / width.  Over a width of exactly 1 the quotient is x itself, bit for
// bit, so the division is left out there.
double per_width(double x, double width) { return width == 1.0 ? x : x / width; }

[[noreturn]] void roundoff_stop(float EPS) {
  recio::write(recio::kRoundoffUnit,
               {"0   THE ROUND OFF ERROR PER TERM IS TOO ", "LARGE TO ALLOW AN INTEGRAL APPROXIMATION",
                " WITH TOTAL ERROR LESS THAN ", recio::Ew{EPS, 12, 4}});
  recio::stop_plain();
}

// Makes the panel centred at LCEN from the three points at LCEN, LCEN + 1 and
// LCEN + 2 (its left end, middle and right end), filling in the midpoints at
// distance STEP from the middle: left midpoint first.
template <class F>
void split(const F& FUNC) {
  XPT(LCEN - 2) = XPT(LCEN);
  FVAL(LCEN - 2) = FVAL(LCEN);
  XPT(LCEN) = XPT(LCEN + 1);
  FVAL(LCEN) = FVAL(LCEN + 1);
  XPT(LCEN - 1) = XPT(LCEN) - STEP;
  XPT(LCEN + 1) = XPT(LCEN) + STEP;
  FVAL(LCEN - 1) = FUNC(XPT(LCEN - 1));
  FVAL(LCEN + 1) = FUNC(XPT(LCEN + 1));
}

// The step floor of the stretch: the step at which the rounding of values of
// the size of FABSUM uses up the allowance EPS.  The factor 2 is single
// precision.
float step_floor(float EPS, double width) {
  return static_cast<float>(
      static_cast<double>(EPS) /
      (width * (static_cast<double>(FABSUM) * static_cast<double>(2.0F)) + 1.0));
}

// Fills in the stretch from XPT(117) to XPT(121) with step STEP and sets its
// error allowance; the panel under test is the whole stretch.  False when the
// sum of magnitudes is not finite and a floating-point fault has been raised.
template <class F>
bool set_up_stretch(const F& FUNC, double width, float EPS) {
  ERRLIM = static_cast<float>(per_width(STEP, width) * 4.0 * static_cast<double>(TOLNET));
  const double x0 = XPT(kStretchLeft);
  XPT(120) = x0 + 3.0 * STEP;
  XPT(119) = x0 + 2.0 * STEP;
  XPT(118) = x0 + STEP;
  double f4 = 0.0;
  double f3 = 0.0;
  double f2 = 0.0;
  double f1 = 0.0;
  if constexpr (requires(const std::array<double, 4>& x, std::array<double, 4>& f) {
                  FUNC.stretch_values(x, f);
                }) {
    // An integrand that gives a stretch's four values at once, as the calls
    // below would.
    std::array<double, 4> f{};
    FUNC.stretch_values({XPT(121), XPT(120), XPT(119), XPT(118)}, f);
    f4 = f[0];
    f3 = f[1];
    f2 = f[2];
    f1 = f[3];
  } else {
    f4 = FUNC(XPT(121));
    f3 = FUNC(XPT(120));
    f2 = FUNC(XPT(119));
    f1 = FUNC(XPT(118));
  }
  FVAL(121) = f4;
  FVAL(120) = f3;
  FVAL(119) = f2;
  FVAL(118) = f1;
  // Summed from the left, as the panel's points lie.
  const double absum = 0.0 + std::abs(FVAL(kStretchLeft)) + std::abs(f1) + std::abs(f2) +
                       std::abs(f3) + std::abs(f4);
  FABSUM = static_cast<float>(absum);
  HFLOOR_SET = false;
  if (!FLOOR_WHEN_NEEDED) {
    HFLOOR = step_floor(EPS, width);
    HFLOOR_SET = true;
  }
  LCEN = kStretchCentre;
  return std::isfinite(FABSUM) || raised_fp_fault() == FpFault::kNone;
}

template <class F>
double integrate(const F& FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF, int KSTEP,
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
  // Over a width up to 1 and with a finite EPS the step floor neither
  // overflows nor divides infinity by infinity, whatever FABSUM holds, so
  // working it out late leaves the fault flags as they would be.
  FLOOR_WHEN_NEEDED = width <= 1.0 && std::isfinite(EPS);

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
    if (!set_up_stretch(FUNC, width, EPS)) {
      if (SGN < 0.0) std::swap(XLOW, XUPP);
      return std::numeric_limits<double>::quiet_NaN();
    }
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
      } else {
        if (!HFLOOR_SET) {
          HFLOOR = step_floor(EPS, width);
          HFLOOR_SET = true;
        }
        if (static_cast<double>(HFLOOR) < STEP && LCEN >= kLowestHalvable &&
            stretch_panels < kMaxStretchPanels) {
          STEP = STEP * 0.5;
          LCEN -= 2;
          // The halved allowance is rounded to single precision again.
          ERRLIM = static_cast<float>(static_cast<double>(ERRLIM) * static_cast<double>(0.5F));
          split(FUNC);
          continue;
        }
        TOTAL += h * (0.5 * f0 + 0.5 * f4 + f1 + f2 + f3);
        ++NFAIL;
      }

      LCEN += 2;
      if (static_cast<double>(HMAX) < STEP) HMAX = static_cast<float>(STEP);
      if (static_cast<double>(HMIN) > STEP) HMIN = static_cast<float>(STEP);
      ++stretch_panels;
      if (NPTS <= kMaxPoints - 4) NPTS += 4;
      if (LCEN >= kTop) break;
      // Resume the pending half whose left end is at LCEN.  Its allowance is
      // formed in another order than a stretch's, step times budget times 4
      // over the width, and is kept so.
      STEP = (XPT(LCEN + 1) - XPT(LCEN)) * 0.5;
      ERRLIM = static_cast<float>(per_width(STEP * static_cast<double>(TOLNET) * 4.0, width));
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

}  // namespace

double SIMINT(Integrand FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF, int KSTEP,
              int& NPTS, int& NFAIL, float& HMAX, float& HMIN) {
  return integrate(FUNC, XLOW, XUPP, EPS, RNDOFF, KSTEP, NPTS, NFAIL, HMAX, HMIN);
}

double SIMINT(const PatientIntegrand& FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF,
              int KSTEP, int& NPTS, int& NFAIL, float& HMAX, float& HMIN) {
  return integrate(FUNC, XLOW, XUPP, EPS, RNDOFF, KSTEP, NPTS, NFAIL, HMAX, HMIN);
}

}  // namespace voralex
