// CALPAS: one patient's absolute risk of the outcome, with competing events,
// and absolute_risk, its calculation without the records.
#include <cmath>

#include "base/fpflags.h"
#include "base/text.h"
#include "base/trunc.h"
#include "recio/record.h"
#include "recio/stop.h"
#include "recio/streams.h"
#include "routines.h"

namespace voralex {

namespace {

// Working storage of the calculation, one copy per thread.
// Rates per person per year at each whole age (index = age).
constinit thread_local AgeTable OUTAGE;
constinit thread_local AgeTable CMPAGE;

constinit thread_local float FPREV = 0.0F;  // prevalence of the risk factor as a fraction
constinit thread_local float PROB = 0.0F;   // running sum of the yearly integrals
constinit thread_local float AGEYR = 0.0F;  // the age at which the year being integrated begins
constinit thread_local double XLOW = 0.0;   // bounds of that year
constinit thread_local double XUPP = 0.0;
constinit thread_local int NPTS = 0;  // integrator outputs, not read here
constinit thread_local int NFAIL = 0;
constinit thread_local float HMAX = 0.0F;
constinit thread_local float HMIN = 0.0F;

}  // namespace

// The probability is the integral from a0 to a0 + n of RR(x) rate(x) exp(-H(x)),
// H the integral of the total hazard from a0; the hazard runs on straight lines
// between whole ages.  The caller guarantees the first interval's start <=
// AGE <= 100 and AGE + YEARS <= 100, so every table entry read lies in
// [IAGE0, 105].
float absolute_risk(float AGE, float RR, float YEARS, std::string_view ANSWER, float PREV,
                    std::span<float> curve) {
  auto& M = VORALEX;

  M.RELRSK = RR;
  if (text_equal(ANSWER, "Y")) {
    // The prevalence correction: the percentage times the single-precision
    // constant 0.01 is stored as a single-precision fraction, and the
    // corrected risk RR / ((RR - 1) * FPREV + 1) is rounded to single
    // precision.  A zero denominator (RR 0 at 100 percent) is a fault.
    FPREV = static_cast<float>(static_cast<double>(PREV) * static_cast<double>(0.01F));
    const double rr = static_cast<double>(RR);
    M.RELRSK = static_cast<float>(rr / ((rr - 1.0) * static_cast<double>(FPREV) + 1.0));
  }
  M.IAGE0 = cut_to_int(static_cast<double>(AGE));
  M.IRRSEL = 1;

  const float start_age = static_cast<float>(M.IAGE0);
  for (int a = M.IAGE0; a <= kMaxAge; ++a) {
    OUTAGE(a) = INTERP(a, M.OUTRAT, M.IWIDTH, M.MIDAGE);
    CMPAGE(a) = INTERP(a, M.CMPRAT, M.IWIDTH, M.MIDAGE);
    const float rr = RRISK(M.RELRSK, static_cast<float>(a), start_age, M.IRRSEL);
    // The total hazard at a whole age is stored in single precision.
    M.HAZ(a) = static_cast<float>(static_cast<double>(rr) * static_cast<double>(OUTAGE(a)) +
                                  static_cast<double>(CMPAGE(a)));
  }

  // The cumulative hazard at whole years, a single-precision running sum of
  // single-precision trapezoids.
  M.CUMHAZ(0) = 0.0F;
  for (int k = 1; k <= kMaxAge - M.IAGE0; ++k) {
    const float step = INTEG(M.HAZ(M.IAGE0 + k - 1), M.HAZ(M.IAGE0 + k), 1.0F);
    M.CUMHAZ(k) =
        static_cast<float>(static_cast<double>(M.CUMHAZ(k - 1)) + static_cast<double>(step));
  }

  PROB = 0.0F;
  AGEYR = start_age;
  const int ny = cut_to_int(static_cast<double>(YEARS));
  if (ny <= 0) return PROB;
  const PatientIntegrand integrand(M.IAGE0 + ny);
  for (int y = 0; y < ny; ++y) {
    XLOW = static_cast<double>(AGEYR);
    XUPP = static_cast<double>(AGEYR) + 1.0;
    // EPS, RNDOFF and KSTEP are given afresh at every call, EPS and RNDOFF as
    // single-precision constants.
    const double year =
        SIMINT(integrand, XLOW, XUPP, 0.005F, 1.0E-16F, 2, NPTS, NFAIL, HMAX, HMIN);
    // The running sum is rounded to single precision after every year.
    PROB = static_cast<float>(static_cast<double>(PROB) + year);
    if (static_cast<std::size_t>(y) < curve.size()) curve[static_cast<std::size_t>(y)] = PROB;
    if (!std::isfinite(year) && raised_fp_fault() != FpFault::kNone) break;
    AGEYR = static_cast<float>(XUPP);
  }
  return PROB;
}

void CALPAS(float AGE, float RR, float YEARS, int LOGUN, std::string_view ANSWER, float PREV) {
  clear_fp_faults();
  const float probability = absolute_risk(AGE, RR, YEARS, ANSWER, PREV);
  // A fault in the arithmetic ends the run before any part of the result.
  recio::check_fp_faults();

  const int reached = cut_to_int(static_cast<double>(AGE) + static_cast<double>(YEARS));
  for (const int unit : {recio::kScreen, LOGUN}) {
    recio::write(unit, {recio::Break{}, " Probability that patient will suffer outcome by age ",
                        recio::Iw{reached, 3}, " = ", recio::Fw{probability, 5, 3}});
  }
}

}  // namespace voralex
