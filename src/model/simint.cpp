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
//   and a floating-point fault has been raised, SIMINT returns a NaN at once
//   (status kFault), instead of a step floor of zero sending the halving down to the bottom of
//   the stack for every panel.  Its caller stops there and reports the fault,
//   which is then the first one the arithmetic met.  SIMINT does not clear
//   the fault flags, and raises none of its own beyond what its arithmetic on
//   the values of FUNC raises.
//
// Speed.  One routine body serves both integrands, the general one behind a
// FunctionRef and the risk model's, which the compiler can then inline into
// the loop, and which gives a stretch's four new values in one call.
// Nothing here may change a result bit: the powers of two are built exactly,
// a division by a width of exactly 1 (every year of a patient) is left out
// because it is exact, and the step floor, read only when a panel fails, is
// worked out when one first does wherever that cannot change the fault
// flags.
//
// The working storage is the caller's workspace, W below.  Nothing is
// allocated during a call.
#include "model/routines.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/fpcheck.h"
#include "base/fpflags.h"
#include "base/indexed.h"

namespace voralex {

namespace {

constexpr int kTop = kSimintStack;  // right end of every stretch; the stack's top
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

// 2^-KPOW, exact: built from its exponent bits wherever it is a normal
// double, else by ldexp (a base step below 2^-1022 is reached only on a
// vanishing interval).
double base_step(const SimintWorkspace& W) {
  constexpr int kLeast = -1023;  // 2^1023, the largest power of two
  constexpr int kMost = 1022;    // 2^-1022, the smallest normal one
  if (W.KPOW >= kLeast && W.KPOW <= kMost) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 - W.KPOW) << 52);
  }
  return std::ldexp(1.0, -W.KPOW);
}

// x / width.  Over a width of exactly 1 the quotient is x itself, bit for
// bit, so the division is left out there.
double per_width(double x, double width) { return width == 1.0 ? x : x / width; }

// Makes the panel centred at LCEN from the three points at LCEN, LCEN + 1 and
// LCEN + 2 (its left end, middle and right end), filling in the midpoints at
// distance STEP from the middle: left midpoint first.
template <class F>
void split(const F& FUNC, SimintWorkspace& W) {
  W.XPT(W.LCEN - 2) = W.XPT(W.LCEN);
  W.FVAL(W.LCEN - 2) = W.FVAL(W.LCEN);
  W.XPT(W.LCEN) = W.XPT(W.LCEN + 1);
  W.FVAL(W.LCEN) = W.FVAL(W.LCEN + 1);
  W.XPT(W.LCEN - 1) = W.XPT(W.LCEN) - W.STEP;
  W.XPT(W.LCEN + 1) = W.XPT(W.LCEN) + W.STEP;
  W.FVAL(W.LCEN - 1) = FUNC(W.XPT(W.LCEN - 1));
  W.FVAL(W.LCEN + 1) = FUNC(W.XPT(W.LCEN + 1));
}

// The step floor of the stretch: the step at which the rounding of values of
// the size of FABSUM uses up the allowance EPS.  The factor 2 is single
// precision.
float step_floor(float EPS, double width, const SimintWorkspace& W) {
  return static_cast<float>(
      static_cast<double>(EPS) /
      (width * (static_cast<double>(W.FABSUM) * static_cast<double>(2.0F)) + 1.0));
}

// Fills in the stretch from XPT(117) to XPT(121) with step STEP and sets its
// error allowance; the panel under test is the whole stretch.  False when the
// sum of magnitudes is not finite and a floating-point fault has been raised.
template <class F>
bool set_up_stretch(const F& FUNC, double width, float EPS, SimintWorkspace& W) {
  // A stretch's allowance: (STEP / width) * 4 * TOLNET, in this order and
  // rounded to single precision.  A resumed half forms its own in another
  // order (below); the two can differ in the last bit and are kept apart.
  W.ERRLIM = static_cast<float>(per_width(W.STEP, width) * 4.0 * static_cast<double>(W.TOLNET));
  const double x0 = W.XPT(kStretchLeft);
  W.XPT(120) = x0 + 3.0 * W.STEP;
  W.XPT(119) = x0 + 2.0 * W.STEP;
  W.XPT(118) = x0 + W.STEP;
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
    FUNC.stretch_values({W.XPT(121), W.XPT(120), W.XPT(119), W.XPT(118)}, f);
    f4 = f[0];
    f3 = f[1];
    f2 = f[2];
    f1 = f[3];
  } else {
    f4 = FUNC(W.XPT(121));
    f3 = FUNC(W.XPT(120));
    f2 = FUNC(W.XPT(119));
    f1 = FUNC(W.XPT(118));
  }
  W.FVAL(121) = f4;
  W.FVAL(120) = f3;
  W.FVAL(119) = f2;
  W.FVAL(118) = f1;
  // Summed from the left, as the panel's points lie.
  const double absum = 0.0 + std::abs(W.FVAL(kStretchLeft)) + std::abs(f1) + std::abs(f2) +
                       std::abs(f3) + std::abs(f4);
  W.FABSUM = static_cast<float>(absum);  // stored in single precision; may overflow to inf
  note_fp_fault(W.FABSUM, W.FVAL(kStretchLeft), f1, f2, f3, f4);  // no flags: WebAssembly
  W.HFLOOR_SET = false;
  if (!W.FLOOR_WHEN_NEEDED) {
    W.HFLOOR = step_floor(EPS, width, W);
    W.HFLOOR_SET = true;
  }
  W.LCEN = kStretchCentre;
  // Values that are not finite after a fault would give a step floor of 0
  // and halve every panel to the bottom of the stack: the caller is told
  // at once instead.  Without a fault they are integrated on.
  return std::isfinite(W.FABSUM) || raised_fp_fault() == FpFault::kNone;
}

template <class F>
// NOLINTNEXTLINE(readability-function-size): the integration's steps in the order of SIMINT's contract, each marked; split, they would hide that order
Checked<double> integrate(const F& FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF,
                          int KSTEP, int& NPTS, int& NFAIL, float& HMAX, float& HMIN,
                          SimintWorkspace& W) {
  W.SGN = 1.0;
  if (XUPP < XLOW) {
    std::swap(XLOW, XUPP);
    W.SGN = -1.0;
  }
  const double A = XLOW;
  const double B = XUPP;
  const double width = B - A;

  const double R = width * static_cast<double>(RNDOFF);
  if (!(static_cast<double>(EPS) > R)) return {0.0, ModelStatus::kRoundOff};

  double TOTAL = 0.0;
  if (B == A) return {TOTAL};

  W.TOLNET = static_cast<float>(0.5 * (static_cast<double>(EPS) - R));
  // Over a width up to 1 and with a finite EPS the step floor neither
  // overflows nor divides infinity by infinity, whatever FABSUM holds, so
  // working it out late leaves the fault flags as they would be.
  W.FLOOR_WHEN_NEEDED = width <= 1.0 && std::isfinite(EPS);

  W.KPOW = KSTEP;
  W.XPT(kStretchLeft) = A;
  W.FVAL(kStretchLeft) = FUNC(XLOW);
  NPTS = 1;
  NFAIL = 0;
  HMAX = 0.0F;
  HMIN = static_cast<float>(base_step(W));

  while (A + 4.0 * base_step(W) > B) ++W.KPOW;

  bool at_base_step = true;  // the next stretch starts with step 2^-KPOW
  for (;;) {
    if (at_base_step) {
      W.STEP = base_step(W);
      W.XPT(kTop) = W.XPT(kStretchLeft) + 4.0 * W.STEP;
    }
    if (!set_up_stretch(FUNC, width, EPS, W)) {
      if (W.SGN < 0.0) std::swap(XLOW, XUPP);
      return {std::numeric_limits<double>::quiet_NaN(), ModelStatus::kFault};
    }
    int stretch_panels = 0;  // panels of this stretch accepted so far

    // Panels of the stretch, left to right, until the stack is empty.
    for (;;) {
      const double f0 = W.FVAL(W.LCEN - 2);
      const double f1 = W.FVAL(W.LCEN - 1);
      const double f2 = W.FVAL(W.LCEN);
      const double f3 = W.FVAL(W.LCEN + 1);
      const double f4 = W.FVAL(W.LCEN + 2);
      const double h = W.STEP;
      const double T = f1 + f3;
      W.DIFF = (6.0 * f2 - 4.0 * T + f4 + f0) * (h * kOneOver45);
      note_fp_fault(W.DIFF, f0, f1, f2, f3, f4);  // no flags: WebAssembly
      if (std::abs(W.DIFF) <= static_cast<double>(W.ERRLIM)) {
        TOTAL += (2.0 * (2.0 * T + f2) + f4 + f0) * (h * kOneThird) - W.DIFF;
        note_fp_fault(TOTAL, f0, f1, f2, f3, f4);  // no flags: WebAssembly
      } else {
        if (!W.HFLOOR_SET) {
          W.HFLOOR = step_floor(EPS, width, W);
          W.HFLOOR_SET = true;
        }
        if (static_cast<double>(W.HFLOOR) < W.STEP && W.LCEN >= kLowestHalvable &&
            stretch_panels < kMaxStretchPanels) {
          W.STEP = W.STEP * 0.5;
          W.LCEN -= 2;
          // The allowance is halved by the single-precision constant 0.5F and
          // rounded to single precision again.
          W.ERRLIM = static_cast<float>(static_cast<double>(W.ERRLIM) * static_cast<double>(0.5F));
          split(FUNC, W);
          continue;
        }
        TOTAL += h * (0.5 * f0 + 0.5 * f4 + f1 + f2 + f3);
        note_fp_fault(TOTAL, f0, f1, f2, f3, f4);  // no flags: WebAssembly
        ++NFAIL;
      }

      W.LCEN += 2;
      if (static_cast<double>(HMAX) < W.STEP) HMAX = static_cast<float>(W.STEP);
      if (static_cast<double>(HMIN) > W.STEP) HMIN = static_cast<float>(W.STEP);
      ++stretch_panels;
      if (NPTS <= kMaxPoints - 4) NPTS += 4;
      if (W.LCEN >= kTop) break;
      // Resume the pending half whose left end is at LCEN.  Its allowance is
      // STEP * TOLNET * 4 / width, in this order: not a stretch's order.
      W.STEP = (W.XPT(W.LCEN + 1) - W.XPT(W.LCEN)) * 0.5;
      W.ERRLIM = static_cast<float>(per_width(W.STEP * static_cast<double>(W.TOLNET) * 4.0, width));
      split(FUNC, W);
    }

    if (W.XPT(kTop) == B) {
      if (W.SGN < 0.0) {
        std::swap(XLOW, XUPP);
        TOTAL = TOTAL * W.SGN;
      }
      return {TOTAL};
    }

    // Next stretch, from the right end of this one.
    W.XPT(kStretchLeft) = W.XPT(kTop);
    W.FVAL(kStretchLeft) = W.FVAL(kTop);
    const double x0 = W.XPT(kStretchLeft);
    if (x0 + 4.0 * base_step(W) <= B) {
      at_base_step = true;
    } else if (4.0 * std::abs(W.DIFF) <= static_cast<double>(W.ERRLIM)) {
      // The last panel was well within its allowance: end exactly at B.
      W.XPT(kTop) = B;
      W.STEP = (B - x0) * 0.25;
      at_base_step = false;
    } else {
      do {
        ++W.KPOW;
      } while (x0 + 4.0 * base_step(W) > B);
      at_base_step = true;
    }
  }
}

}  // namespace

Checked<double> SIMINT(Integrand FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF,
                       int KSTEP, int& NPTS, int& NFAIL, float& HMAX, float& HMIN,
                       SimintWorkspace& work) {
  return integrate(FUNC, XLOW, XUPP, EPS, RNDOFF, KSTEP, NPTS, NFAIL, HMAX, HMIN, work);
}

Checked<double> SIMINT(const PatientIntegrand& FUNC, double& XLOW, double& XUPP, float EPS,
                       float RNDOFF, int KSTEP, int& NPTS, int& NFAIL, float& HMAX, float& HMIN,
                       SimintWorkspace& work) {
  return integrate(FUNC, XLOW, XUPP, EPS, RNDOFF, KSTEP, NPTS, NFAIL, HMAX, HMIN, work);
}

}  // namespace voralex
