// The risk model's routines: the text utilities of the response interpreter,
// the interpreter, the rate interpolation, the relative-risk functions, the
// absolute-risk calculation and the adaptive integrator.  Each .cpp of the
// same name says how.  They work on the tables and the working storage their
// callers hand them (risk_model.h), write nothing and never stop: a case that
// has no result comes back as a ModelStatus.
#pragma once

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "base/fpflags.h"
#include "base/function_ref.h"
#include "base/indexed.h"
#include "base/text.h"
#include "model/risk_model.h"

namespace voralex {

/// A routine's value with its status.  The value holds a result only when
/// the status is kDone; see each routine for what it holds otherwise.
template <class T>
struct [[nodiscard]] Checked {
  T value{};
  ModelStatus status = ModelStatus::kDone;
};

// ---- Text utilities --------------------------------------------------------

/// DST(i) := SRC(i) with a..z made upper case, for i up to the shorter length;
/// DST's positions beyond SRC's length become blanks.  SRC and DST may be the
/// same field.  Codes outside a..z, those above 127 included, are unchanged.
void UPCASE(std::string_view SRC, TextRef DST);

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

/// The characters INTERPRE reads an entry from: its first 12 for a real
/// (an entry holding a "."), its first 9 for an integer.
[[nodiscard]] std::size_t entry_width(std::string_view ENTRY) noexcept;

/// Whether INTERPRE reads ENTRY cut: a character other than a blank or a
/// tab stands beyond entry_width(ENTRY), and the value read is that of the
/// characters before it alone (0.000012345678 is read as 0.0000123456).
[[nodiscard]] bool entry_cut(std::string_view ENTRY) noexcept;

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
/// times (X / X0) to the power 3.5.  Any other ISEL gives the status
/// kBadSelection (value 0), which the calculator turns into its stop "Bad
/// function selection in RRISK".
Checked<float> RRISK(float R, float X, float X0, int ISEL);

// ---- Absolute-risk calculation ---------------------------------------------

/// The integrand of the absolute-risk integral at age X:
/// RRISK(X) * rate(X) * exp(-H(X)), H the cumulative hazard from IAGE0, or
/// 0.0 where H exceeds 87.  Reads the rates of `table` and the tables that
/// prepare_patient made from it in `patient`; IAGE0 <= X < 105.
double IGRAND(double& X, const RateData& table, const PatientTables& patient);

/// The hazard line from whole age j to j + 1 and the cumulative hazard at j,
/// as IGRAND reads them: HAZ(j); the slope HAZ(j + 1) - HAZ(j), rounded to
/// single precision; j times that slope; CUMHAZ(j - IAGE0).
struct HazardStep {
  double haz;
  double slope;
  double whole_slope;
  double cum;
};

/// When each floating-point fault first appears along a run of steps (the
/// hazard lines of a patient, or its years): the faults are sticky, so the
/// faults raised by the end of step i are those whose onset is i or earlier.
struct FaultOnsets {
  static constexpr unsigned char kNever = 255;  // above every step: ages and years are below 255
  std::array<unsigned char, 3> at{kNever, kNever, kNever};  // by fault kind, kInvalidOperation first

  /// Notes the faults raised by the end of step i.
  void note(int i, FpFaultSet raised) {
    for (std::size_t f = 0; f < at.size(); ++f) {
      if ((raised & (1U << f)) != 0 && at[f] == kNever) at[f] = static_cast<unsigned char>(i);
    }
  }
  /// The faults raised by the end of step i.
  [[nodiscard]] FpFaultSet by(int i) const {
    if (at == FaultOnsets{}.at) return 0;  // the common case: no fault at all
    FpFaultSet raised = 0;
    for (std::size_t f = 0; f < at.size(); ++f) {
      if (at[f] != kNever && at[f] <= i) raised = static_cast<FpFaultSet>(raised | (1U << f));
    }
    return raised;
  }
};

/// IGRAND for one prepared patient, with what its calls share worked out
/// once: it keeps the hazard lines of the whole ages IAGE0 to last_age, and
/// then gives IGRAND(X, table, patient) bit for bit for IAGE0 <= X <
/// last_age + 1, raising the same floating-point faults (a repeated abscissa
/// repeats no arithmetic: its value was computed, and its faults raised, at
/// the first).  Refers to `table` (its outcome rates) for as long as it
/// lives; `patient` is read by the constructor alone.  One object per
/// thread: it remembers its last value.  With `lines`, the constructor notes
/// in it the faults raised by the end of the line of each age IAGE0 + k, as
/// step k (the caller clears the flags before).
class PatientIntegrand {
 public:
  PatientIntegrand(int last_age, const RateData& table, const PatientTables& patient,
                   FaultOnsets* lines = nullptr);
  double operator()(double& X) const;
  /// f[q] = IGRAND(x[q]) for the four new points of a stretch, right end
  /// first.
  void stretch_values(const std::array<double, 4>& x, std::array<double, 4>& f) const;

 private:
  float rr_at(float xs) const;

  const RateRows& outrat_;  // the table's outcome rates, for INTRP2
  float start_age_;  // real(IAGE0), for RRISK
  float relrsk_;
  int selection_;
  int width_;
  int midage_;
  bool constant_rr_;  // RRISK gives relrsk_ at every age
  // The hazard lines by whole age; only IAGE0 to last_age are set.
  IndexedArray<HazardStep, 0, kTableRows> steps_{kLeftUnset};
  // The last stretch's right end and its value.
  mutable double memo_x_ = std::numeric_limits<double>::quiet_NaN();
  mutable double memo_value_ = 0.0;
};

/// The accuracy of each year's integral: SIMINT's EPS, RNDOFF and KSTEP.
inline constexpr float kYearEps = 0.005F;
inline constexpr float kYearRndoff = 1.0E-16F;
inline constexpr int kYearKstep = 2;

/// The relative risk RR corrected for the prevalence PREV (percent) when
/// ANSWER is "Y", else RR itself: RR / ((RR - 1) * FPREV + 1), FPREV the
/// fraction PREV * 0.01 in single precision.  A zero denominator (RR 0 at 100
/// percent) is a floating-point fault, the caller's to ask for.
float corrected_risk(float RR, std::string_view ANSWER, float PREV);

/// corrected_risk for the answer "Y": the correction itself, for a caller
/// that knows a prevalence is given.
float prevalence_corrected_risk(float RR, float PREV);

/// A patient's tables from `table`: RELRSK, the relative risk RR corrected
/// for the prevalence PREV (percent) when ANSWER is "Y"; IAGE0, the whole
/// age; IRRSEL 1; the total hazard HAZ at each whole age from IAGE0 to 105
/// (INTERP and RRISK); the cumulative hazard CUMHAZ at each whole year
/// (INTEG).  The caller keeps the first interval's start <= AGE <= 100.
/// kBadSelection when RRISK refuses IRRSEL (then the tables are incomplete).
/// Floating-point faults are the caller's, as for absolute_risk.  With
/// `rates`, the table's rates at whole ages are read from it instead of
/// INTERP's arithmetic: the same values, and no fault (see AgeRates).
struct AgeRates;
ModelStatus prepare_patient(float AGE, float RR, std::string_view ANSWER, float PREV,
                            const RateData& table, PatientTables& patient, const AgeRates* rates = nullptr);

/// A table's outcome and competing rates at each whole age from `first` to
/// 105, as INTERP gives them to prepare_patient: worked out once for the
/// patients of a table.  Made by age_rates only when INTERP raises no
/// floating-point fault at any of those ages and every rate is finite (then
/// prepare_patient, reading them, raises none of INTERP's either).
struct AgeRates {
  int first = 0;
  AgeTable outcome{kLeftUnset};
  AgeTable competing{kLeftUnset};
};
/// The rates of `table` at the whole ages from `first` (the first
/// interval's start) to 105, or nothing when INTERP raises a fault at one
/// of them or gives a rate that is not finite.  Clears the flags before and
/// after.
std::optional<AgeRates> age_rates(const RateData& table, int first);

/// The yearly integrals of a prepared patient: each whole year of YEARS from
/// the whole age IAGE0, integrated by SIMINT, summed into PROB, the value
/// returned.  When `curve` is not empty, curve[y] receives PROB after year
/// y + 1, for y below both the number of whole years and curve.size().  The
/// caller keeps IAGE0 + YEARS <= 100 (beyond the ages of the patient's
/// tables the integrand is not defined).
///
/// The integration stops at the first year whose integral is not finite
/// while a floating-point fault is raised (PROB, and that year's curve
/// entry, are then NaN; later entries are left alone; the status is
/// kFault), so the fault the caller asks for is the first one the arithmetic
/// met.  Over one-year intervals with kYearEps SIMINT's round-off case
/// cannot occur; it would come back as kRoundOff.  Works on its own stack
/// alone: threads may compute patients side by side on one table.
Checked<float> yearly_risk(float YEARS, std::span<float> curve, const RateData& table,
                           const PatientTables& patient);

/// The floating-point faults of a yearly curve, part by part: those of
/// prepare_patient, of the hazard lines up to each age, of the years up to
/// each year.
struct CurveFaults {
  FpFaultSet prepared = 0;  // raised by prepare_patient, the prevalence correction included
  FaultOnsets lines;        // step k: the hazard lines of the ages IAGE0 to IAGE0 + k
  FaultOnsets years;        // step y: the integrals of the years 0 to y
};

/// Where the integration of a yearly curve ended.
struct CurveEnd {
  int year = 0;  // the year it stopped at (kFault, kRoundOff), or the years computed (kDone)
  ModelStatus status = ModelStatus::kDone;
};

/// yearly_risk over NY whole years, done once for all the patients with the
/// same tables and any number of whole years up to NY: curve[y] receives
/// PROB after year y + 1 (curve holds at least NY entries), and `faults` the
/// faults of each part apart, so that each patient is charged those of its
/// own years alone (yearly_share).  The caller clears the flags before
/// prepare_patient and stores what it raised in faults.prepared; the flags
/// are cleared here and hold only the years' faults afterwards.  The
/// arithmetic and the stop are those of yearly_risk for NY years, bit for
/// bit.
///
/// With `from` > 0 the curve is grown from one of `from` years: curve[0] to
/// curve[from - 1] hold what yearly_curve(from, …) wrote for the same
/// tables, whose end was kDone and whose years noted no fault
/// (faults.years.by(from - 1) == 0 after it); only the years from `from` on
/// are integrated, and the curve and its end come out as yearly_curve(NY, …)
/// from year 0 gives them, with faults that give every patient the same
/// yearly_share (a year's arithmetic does not depend on the years before it
/// but through the running sum, and those years raised no fault that
/// prepare_patient had not).  0 <= from <= NY.
CurveEnd yearly_curve(int NY, std::span<float> curve, const RateData& table,
                      const PatientTables& patient, CurveFaults& faults, int from = 0);

/// What yearly_risk gives a patient of `ny` whole years, 0 <= ny <= the NY
/// of a yearly_curve that ended at `end`: PROB; the entries of the curve it
/// writes (curve[0] to curve[entries - 1], the same values as the shared
/// curve's); the faults raised from prepare_patient on.  `alone` is true
/// when the shared curve cannot tell (a year whose integral is not finite
/// without any fault raised for this patient: yearly_risk would go on where
/// the curve stopped); the patient is then computed alone.
struct YearlyShare {
  float prob = 0.0F;
  int entries = 0;
  FpFaultSet faults = 0;
  bool alone = false;
};
YearlyShare yearly_share(int ny, std::span<const float> curve, CurveEnd end,
                         const CurveFaults& faults);

/// One patient's absolute risk of the outcome within YEARS, with competing
/// events: prepare_patient, then yearly_risk, on the stack.  The status is
/// the first that is not kDone.  The caller keeps the first interval's
/// start <= AGE <= 100 and AGE + YEARS <= 100.
///
/// Floating-point faults are the caller's: it clears the flags before and
/// asks after (base/fpflags.h).
Checked<float> absolute_risk(float AGE, float RR, float YEARS, std::string_view ANSWER, float PREV,
                             std::span<float> curve, const RateData& table);

// ---- Adaptive integrator ---------------------------------------------------

using Integrand = FunctionRef<double(double&)>;

inline constexpr int kSimintStack = 121;  // points of SIMINT's panel stack

/// SIMINT's working storage: the panel stack (XPT, FVAL, each entry written
/// before it is read) and the state of the stretch under way.  Owned by
/// SIMINT's caller; its contents mean nothing between calls.
struct SimintWorkspace {
  IndexedArray<double, 1, kSimintStack> XPT{kLeftUnset};   // abscissae of the panel stack
  IndexedArray<double, 1, kSimintStack> FVAL{kLeftUnset};  // FUNC at the matching abscissae
  double SGN = 1.0;    // -1.0 when the bounds were exchanged
  float TOLNET = 0.0F; // half of the error budget left after round-off
  int KPOW = 0;        // the base step is 2^-KPOW; only ever increased
  double STEP = 0.0;   // step of the panel under test
  int LCEN = 0;        // index of the middle point of the panel under test
  float ERRLIM = 0.0F; // error allowed for the panel under test
  float FABSUM = 0.0F; // sum of |FUNC| over a stretch's first panel
  float HFLOOR = 0.0F; // step at or below which a failing panel is not halved
  bool HFLOOR_SET = false;  // HFLOOR worked out for this stretch
  // HFLOOR may wait until a panel fails: its arithmetic cannot raise a fault.
  bool FLOOR_WHEN_NEEDED = false;
  double DIFF = 0.0;   // signed error estimate of the last panel tested
};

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
/// given: the status is kRoundOff (value 0, bounds left exchanged, the
/// outputs alone), which the calculator turns into its round-off message and
/// plain stop.  When the values of a stretch are not finite and a
/// floating-point fault has been raised (raised_fp_fault() in
/// base/fpflags.h), SIMINT returns a NaN at once with the status kFault, the
/// bounds exchanged back; the caller reports the fault.  SIMINT neither
/// clears nor tests the flags otherwise.
///
/// `work` is the working storage of the call (the panel stack and the
/// stretch's state), the caller's, on its stack: one workspace serves one
/// call at a time, and FUNC may call SIMINT with a workspace of its own.
/// Nothing is allocated during a call.
Checked<double> SIMINT(Integrand FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF,
                       int KSTEP, int& NPTS, int& NFAIL, float& HMAX, float& HMIN,
                       SimintWorkspace& work);

/// The same over the risk model's integrand, which the integration loop then
/// calls directly; a stretch's four new values come from one
/// stretch_values() call instead of four calls, with the same values.
Checked<double> SIMINT(const PatientIntegrand& FUNC, double& XLOW, double& XUPP, float EPS,
                       float RNDOFF, int KSTEP, int& NPTS, int& NFAIL, float& HMAX, float& HMIN,
                       SimintWorkspace& work);

}  // namespace voralex
