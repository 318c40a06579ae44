// absolute_risk: one patient's absolute risk of the outcome, with competing
// events, in two steps: the patient's tables, then the yearly integrals.
#include <cmath>

#include "base/fpcheck.h"
#include "base/fpflags.h"
#include "base/text.h"
#include "base/trunc.h"
#include "model/routines.h"

namespace voralex {

// The probability is the integral from a0 to a0 + n of RR(x) rate(x) exp(-H(x)),
// H the integral of the total hazard from a0; the hazard runs on straight lines
// between whole ages.  The caller guarantees the first interval's start <=
// AGE <= 100 and AGE + YEARS <= 100, so every table entry read lies in
// [IAGE0, 105].
ModelStatus prepare_patient(float AGE, float RR, std::string_view ANSWER, float PREV,
                            const RateData& table, PatientTables& patient) {
  // Rates per person per year at each whole age (index = age), as the loop
  // below fills them.
  AgeTable OUTAGE{kLeftUnset};
  AgeTable CMPAGE{kLeftUnset};

  patient.RELRSK = RR;
  if (text_equal(ANSWER, "Y")) {
    // The prevalence correction: the percentage times the single-precision
    // constant 0.01 is stored as a single-precision fraction, and the
    // corrected risk RR / ((RR - 1) * FPREV + 1) is rounded to single
    // precision.  A zero denominator (RR 0 at 100 percent) is a fault.
    const float FPREV = static_cast<float>(static_cast<double>(PREV) * static_cast<double>(0.01F));
    const double rr = static_cast<double>(RR);
    const double divisor = (rr - 1.0) * static_cast<double>(FPREV) + 1.0;
    patient.RELRSK = static_cast<float>(rr / divisor);
    note_fp_quotient_fault(patient.RELRSK, rr, divisor);  // no flags: WebAssembly
  }
  patient.IAGE0 = cut_to_int(static_cast<double>(AGE));
  patient.IRRSEL = 1;

  const float start_age = static_cast<float>(patient.IAGE0);
  for (int a = patient.IAGE0; a <= kMaxAge; ++a) {
    OUTAGE(a) = INTERP(a, table.OUTRAT, table.IWIDTH, table.MIDAGE);
    CMPAGE(a) = INTERP(a, table.CMPRAT, table.IWIDTH, table.MIDAGE);
    const Checked<float> rr =
        RRISK(patient.RELRSK, static_cast<float>(a), start_age, patient.IRRSEL);
    if (rr.status != ModelStatus::kDone) return rr.status;
    // The total hazard at a whole age is stored in single precision.
    patient.HAZ(a) = static_cast<float>(static_cast<double>(rr.value) *
                                            static_cast<double>(OUTAGE(a)) +
                                        static_cast<double>(CMPAGE(a)));
    note_fp_fault(patient.HAZ(a), rr.value, OUTAGE(a), CMPAGE(a));  // no flags: WebAssembly
  }

  // The cumulative hazard at whole years, a single-precision running sum of
  // single-precision trapezoids.
  patient.CUMHAZ(0) = 0.0F;
  for (int k = 1; k <= kMaxAge - patient.IAGE0; ++k) {
    const float step =
        INTEG(patient.HAZ(patient.IAGE0 + k - 1), patient.HAZ(patient.IAGE0 + k), 1.0F);
    patient.CUMHAZ(k) = static_cast<float>(static_cast<double>(patient.CUMHAZ(k - 1)) +
                                           static_cast<double>(step));
    note_fp_fault(patient.CUMHAZ(k), patient.CUMHAZ(k - 1), step);  // no flags: WebAssembly
  }
  return ModelStatus::kDone;
}

Checked<float> yearly_risk(float YEARS, std::span<float> curve, const RateData& table,
                           const PatientTables& patient) {
  float PROB = 0.0F;  // running sum of the yearly integrals
  // The age at which the year being integrated begins.
  float AGEYR = static_cast<float>(patient.IAGE0);
  const int ny = cut_to_int(static_cast<double>(YEARS));
  if (ny <= 0) return {PROB};
  const PatientIntegrand integrand(patient.IAGE0 + ny, table, patient);
  SimintWorkspace work;
  int NPTS = 0;  // integrator outputs, not read here
  int NFAIL = 0;
  float HMAX = 0.0F;
  float HMIN = 0.0F;
  for (int y = 0; y < ny; ++y) {
    double XLOW = static_cast<double>(AGEYR);  // bounds of the year
    double XUPP = static_cast<double>(AGEYR) + 1.0;
    const Checked<double> year = SIMINT(integrand, XLOW, XUPP, kYearEps, kYearRndoff, kYearKstep,
                                        NPTS, NFAIL, HMAX, HMIN, work);
    if (year.status == ModelStatus::kRoundOff) return {PROB, year.status};
    // The running sum is rounded to single precision after every year.
    const float before = PROB;
    PROB = static_cast<float>(static_cast<double>(before) + year.value);
    note_fp_fault(PROB, before, year.value);  // no flags: WebAssembly
    if (static_cast<std::size_t>(y) < curve.size()) curve[static_cast<std::size_t>(y)] = PROB;
    if (!std::isfinite(year.value) && raised_fp_fault() != FpFault::kNone) {
      return {PROB, ModelStatus::kFault};
    }
    AGEYR = static_cast<float>(XUPP);
  }
  return {PROB};
}

Checked<float> absolute_risk(float AGE, float RR, float YEARS, std::string_view ANSWER, float PREV,
                             std::span<float> curve, const RateData& table) {
  PatientTables patient;
  if (const ModelStatus status = prepare_patient(AGE, RR, ANSWER, PREV, table, patient);
      status != ModelStatus::kDone) {
    return {0.0F, status};
  }
  return yearly_risk(YEARS, curve, table, patient);
}

}  // namespace voralex
