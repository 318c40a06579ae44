// The program's routines: text utilities, the response interpreter, the rate
// interpolation, the relative-risk functions, the absolute-risk calculation
// and the adaptive integrator.  Each .cpp of the same name says how.
#pragma once

#include <array>
#include <limits>
#include <span>
#include <string_view>

#include "base/function_ref.h"
#include "base/text.h"
#include "voralex.h"

namespace voralex {

// ---- Text utilities --------------------------------------------------------

/// DST(i) := SRC(i) with a..z made upper case, for i up to the shorter length;
/// DST's positions beyond SRC's length become blanks.  SRC and DST may be the
/// same field.  Codes outside a..z, those above 127 included, are unchanged.
void UPCASE(std::string_view SRC, TextRef DST);

/// Position of the last character whose code is above the blank's (32), 0 if
/// none: trailing blanks, tabs and other control codes do not count.
int STRLEN(std::string_view TEXT);

/// ROOT := the part of NAME before its first "." ("." itself when NAME begins
/// with one, the whole of NAME when it holds none); LEN := STRLEN(ROOT), or 1
/// for the root ".".  Leading blanks of NAME stay in ROOT and count in LEN.
void ROOTNM(std::string_view NAME, TextRef ROOT, int& LEN);

// ---- Response interpreter --------------------------------------------------

inline constexpr int kEntryLength = 20;  // characters of an entry cut from a line

/// Cuts the next entry off TEXT into ENTRY.  Leading blanks (only blanks) are
/// skipped; the entry runs to the first blank or comma, and that one separator
/// goes with it.  Returns 0 when an entry was cut, 1 when TEXT is blank or the
/// entry is longer than ENTRY (TEXT then stays shifted to the entry's start).
int GETENT(TextRef TEXT, TextRef ENTRY);

/// Reads N numbers from LINE into VAL(1..N).  Returns 0 when all N were read,
/// 1 when the line ran out of entries or an entry is too long or not a valid
/// number (the values read before it are stored), 2 when the line,
/// upper-cased and blank-filled, is "EXIT" or "EX".  An entry holding a "."
/// is a real read from its first 12 characters, any other an integer read
/// from its first 9; either is stored correctly rounded to single precision.
/// LINE is upper-cased and consumed in place.  Writes nothing, never stops.
int INTERPRE(TextRef LINE, std::span<float> VAL, int N);

// ---- Rate interpolation ----------------------------------------------------

/// Rate per person per year at real age X: the value of row j stands at the
/// node MIDAGE + (j - 1) * IWIDTH, neighbouring nodes are joined by straight
/// lines, and the result is scaled by 0.00001.  Reads rows i and i + 1 only,
/// where i = trunc((X - MIDAGE) / IWIDTH) + 1 must lie in [1, 199]: X not
/// below the first interval's start.  IWIDTH >= 1.
float INTRP2(float X, const RateRows& TABLE, int IWIDTH, int MIDAGE);

/// The same at whole age IAGE, with the row and the offset past its node in
/// integer arithmetic.  At a whole age it agrees with INTRP2 up to rounding.
float INTERP(int IAGE, const RateRows& TABLE, int IWIDTH, int MIDAGE);

/// Trapezoid area (B + A) * H * 0.5, in that order, rounded to single
/// precision.
float INTEG(float A, float B, float H);

// ---- Relative-risk functions -----------------------------------------------

/// Relative risk in effect at age X for a patient whose start age is X0:
/// ISEL 1, R at every age; 2, the excess R - 1 wearing off along a logistic
/// curve (half of it left 12.5 years after X0; R itself when R <= 1); 3, R
/// times (X / X0) to the power 3.5.  Any other ISEL stops the program with
/// "Bad function selection in RRISK".
float RRISK(float R, float X, float X0, int ISEL);

// ---- Absolute-risk calculation ---------------------------------------------

/// The integrand of the absolute-risk integral at age X:
/// RRISK(X) * rate(X) * exp(-H(X)), H the cumulative hazard from IAGE0, or
/// 0.0 where H exceeds 87.  Reads the tables that CALPAS built for the current
/// patient in the model block; IAGE0 <= X < 105.
double IGRAND(double& X);

/// IGRAND for the current patient, with what its calls share worked out once.
/// Made after the model block holds the patient's tables (HAZ, CUMHAZ, IAGE0,
/// RELRSK, IRRSEL), it keeps the hazard lines of the whole ages IAGE0 to
/// last_age in this thread's working storage, and then gives IGRAND(X) bit
/// for bit for IAGE0 <= X < last_age + 1, raising the same floating-point
/// faults (a repeated abscissa repeats no arithmetic: its value was computed,
/// and its faults raised, at the first).  Valid on the thread that made it,
/// until the next one is made there or the tables change.
class PatientIntegrand {
 public:
  explicit PatientIntegrand(int last_age);
  double operator()(double& X) const;
  /// f[q] = IGRAND(x[q]) for the four new points of a stretch, right end
  /// first.
  void stretch_values(const std::array<double, 4>& x, std::array<double, 4>& f) const;

 private:
  float rr_at(float xs) const;

  float start_age_;  // real(IAGE0), for RRISK
  float relrsk_;
  int selection_;
  int width_;
  int midage_;
  bool constant_rr_;  // RRISK gives relrsk_ at every age
  // The last stretch's right end and its value.
  mutable double memo_x_ = std::numeric_limits<double>::quiet_NaN();
  mutable double memo_value_ = 0.0;
};

/// One patient's absolute risk of the outcome within YEARS, with competing
/// events, computed by absolute_risk (below): RR corrected for the prevalence
/// PREV (percent) when ANSWER is "Y", the per-age hazard tables of the model
/// block, each whole year from the whole age integrated by SIMINT.  Then
/// writes an empty record and the result record ("Probability that patient
/// will suffer outcome by age", the age reached, the probability as F5.3) to
/// the screen and then to stream LOGUN.  The caller keeps the first
/// interval's start <= AGE <= 100 and AGE + YEARS <= 100.  A floating-point
/// fault ends in the run-time error report before any record is written.
void CALPAS(float AGE, float RR, float YEARS, int LOGUN, std::string_view ANSWER, float PREV);

/// CALPAS's calculation without its records, for the calculator and the
/// library alike: the prevalence correction, the model block's per-patient
/// members (RELRSK, IAGE0, IRRSEL, HAZ, CUMHAZ) and the yearly integrals.
/// Returns PROB, the probability.  When `curve` is not empty, curve[y]
/// receives PROB after year y + 1, for y below both the number of whole years
/// and curve.size().  The model block's rate members must hold the table on
/// the calling thread; every other value it uses is this thread's own, so
/// threads may compute patients side by side.  The caller keeps the first
/// interval's start <= AGE <= 100 and AGE + YEARS <= 100.
///
/// Floating-point faults are the caller's: it clears the flags before and
/// asks after (base/fpflags.h).  The integration stops at the first year
/// whose integral is not finite while a fault is raised (PROB, and that
/// year's curve entry, are then NaN; later entries are left alone), so the
/// fault asked for is the first one the arithmetic met.  Writes nothing,
/// never stops: over one-year intervals with its accuracy SIMINT's round-off
/// stop cannot occur, and IRRSEL is 1.
float absolute_risk(float AGE, float RR, float YEARS, std::string_view ANSWER, float PREV,
                    std::span<float> curve = {});

// ---- Adaptive integrator ---------------------------------------------------

using Integrand = FunctionRef<double(double&)>;

/// Integral of FUNC from XLOW to XUPP, to the absolute error EPS.
///
/// The interval is walked from its lower end A in stretches of four equal
/// steps; the first stretch has the base step 2^-KSTEP, halved until the
/// stretch fits in [A, B].  Each panel of five equally spaced points x0..x4
/// (step h) is estimated by composite Simpson and its error by the fourth
/// difference DIFF = (f0 - 4 f1 + 6 f2 - 4 f3 + f4) h / 45; a panel with
/// |DIFF| within its share of the budget is accepted as Simpson - DIFF
/// (Boole's rule).  A failing panel is halved, its left half tested first
/// while its right half waits on a stack of 121 points, down to 58 levels
/// below a stretch, or to a step floor that scales with EPS over the size of
/// the integrand, or until the stretch has 4096 accepted panels; a panel that
/// still fails there is accepted by the trapezoid rule and counted in NFAIL.
///
/// FUNC is called first with the caller's lower-bound variable itself (the
/// smaller bound), then with entries of the working table; no abscissa is
/// evaluated twice.  While XLOW > XUPP the caller's two variables hold each
/// other's values; they are exchanged back before a normal return, and the
/// result is minus the integral from XUPP to XLOW.
///
/// Outputs, set only when the bounds differ: NPTS, the points of the final
/// partition, 1 + 4 * accepted panels (at most INT_MAX); NFAIL, the panels
/// accepted by the trapezoid fall-back; HMAX, the largest step of an accepted
/// panel; HMIN, the smallest, or 2^-KSTEP if smaller.  Equal bounds return 0.0
/// without calling FUNC and leave the outputs alone.
///
/// Accuracy: the budget EPS - (B - A) RNDOFF is halved and shared between the
/// panels in proportion to their width, so when NFAIL is 0 the estimated
/// errors of the accepted panels add up to at most half that budget, and the
/// estimated error of the result, round-off included, lies below EPS.  The
/// estimate is the usual one for Simpson's rule: reliable for integrands
/// smooth on the scale of the base step, not a bound.  Polynomials up to
/// degree 3 are integrated exactly (to rounding) at the base step.  When
/// NFAIL > 0 the fall-back panels carry no error bound.
///
/// When EPS <= (B - A) * RNDOFF no approximation with that error can be
/// given: the round-off message goes to stream 9 and the program takes the
/// plain stop (bounds left exchanged).  When the values of a stretch are not
/// finite and a floating-point fault has been raised (raised_fp_fault() in
/// base/fpflags.h), SIMINT returns a NaN at once, with the bounds exchanged
/// back; the caller reports the fault.  SIMINT neither clears nor tests the
/// flags otherwise.
///
/// Not re-entrant within a thread (its working storage is one copy per
/// thread): FUNC must not call SIMINT.  Nothing is allocated during a call.
double SIMINT(Integrand FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF, int KSTEP,
              int& NPTS, int& NFAIL, float& HMAX, float& HMIN);

/// The same over the risk model's integrand, which the integration loop then
/// calls directly; a stretch's four new values come from one
/// stretch_values() call instead of four calls, with the same values.
double SIMINT(const PatientIntegrand& FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF,
              int KSTEP, int& NPTS, int& NFAIL, float& HMAX, float& HMIN);

}  // namespace voralex
