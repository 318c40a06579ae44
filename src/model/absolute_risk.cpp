// absolute_risk: one patient's absolute risk of the outcome, with competing
// events, in two steps: the patient's tables, then the yearly integrals.
#include <algorithm>
#include <cmath>

#include "base/fpcheck.h"
#include "base/fpflags.h"
#include "base/text.h"
#include "base/trunc.h"
#include "model/routines.h"

namespace voralex {

float corrected_risk(float RR, std::string_view ANSWER, float PREV) {
  if (!text_equal(ANSWER, "Y")) return RR;
  return prevalence_corrected_risk(RR, PREV);
}

float prevalence_corrected_risk(float RR, float PREV) {
  // The prevalence correction: the percentage times the single-precision
  // constant 0.01 is stored as a single-precision fraction, and the
  // corrected risk RR / ((RR - 1) * FPREV + 1) is rounded to single
  // precision.  A zero denominator (RR 0 at 100 percent) is a fault.
  const float FPREV = static_cast<float>(static_cast<double>(PREV) * static_cast<double>(0.01F));
  const double rr = static_cast<double>(RR);
  const double divisor = (rr - 1.0) * static_cast<double>(FPREV) + 1.0;
  const float corrected = static_cast<float>(rr / divisor);
  note_fp_quotient_fault(corrected, rr, divisor);  // no flags: WebAssembly
  return corrected;
}

// The probability is the integral from a0 to a0 + n of RR(x) rate(x) exp(-H(x)),
// H the integral of the total hazard from a0; the hazard runs on straight lines
// between whole ages.  The caller guarantees the first interval's start <=
// AGE <= 100 and AGE + YEARS <= 100, so every table entry read lies in
// [IAGE0, 105].
ModelStatus prepare_patient(float AGE, float RR, std::string_view ANSWER, float PREV,
                            const RateData& table, PatientTables& patient, const AgeRates* rates) {
  // Rates per person per year at each whole age (index = age), as the loop
  // below fills them.
  AgeTable OUTAGE{kLeftUnset};
  AgeTable CMPAGE{kLeftUnset};

  patient.RELRSK = corrected_risk(RR, ANSWER, PREV);
  patient.IAGE0 = cut_to_int(static_cast<double>(AGE));
  patient.IRRSEL = 1;

  const float start_age = static_cast<float>(patient.IAGE0);
  // Selection 1 is the relative risk itself at every age.
  const bool constant_rr = patient.IRRSEL == 1;
  for (int a = patient.IAGE0; a <= kMaxAge; ++a) {
    if (rates != nullptr && a >= rates->first) {
      OUTAGE(a) = rates->outcome(a);
      CMPAGE(a) = rates->competing(a);
    } else {
      OUTAGE(a) = INTERP(a, table.OUTRAT, table.IWIDTH, table.MIDAGE);
      CMPAGE(a) = INTERP(a, table.CMPRAT, table.IWIDTH, table.MIDAGE);
    }
    const Checked<float> rr = constant_rr ? Checked<float>{patient.RELRSK}
                                          : RRISK(patient.RELRSK, static_cast<float>(a), start_age, patient.IRRSEL);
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

std::optional<AgeRates> age_rates(const RateData& table, int first) {
  AgeRates rates;
  rates.first = std::max(first, 0);
  // A rate not finite is left to INTERP itself (WebAssembly records no
  // fault of it here).
  bool finite = true;
  clear_fp_faults();
  for (int a = rates.first; a <= kMaxAge; ++a) {
    rates.outcome(a) = INTERP(a, table.OUTRAT, table.IWIDTH, table.MIDAGE);
    rates.competing(a) = INTERP(a, table.CMPRAT, table.IWIDTH, table.MIDAGE);
    finite = finite && std::isfinite(rates.outcome(a)) && std::isfinite(rates.competing(a));
  }
  const bool faulted = raised_fp_faults() != 0;
  clear_fp_faults();
  if (faulted || !finite) return std::nullopt;
  return rates;
}

namespace {

struct YearsIntegrated {
  float PROB;
  CurveEnd end;
};

// The yearly integrals: each whole year from `from` to NY, the first
// starting at start_age + from, integrated by SIMINT, summed into PROB (from
// curve[from - 1] when `from` > 0); curve[y] receives PROB after year y + 1,
// for y below curve.size().  The integration stops at the first year whose
// integral is not finite while a fault is raised: one of the flags, or of
// `earlier` (faults the caller cleared from the flags).  With `years`, the
// faults are read after each year.  The one loop of yearly_risk and
// yearly_curve.
YearsIntegrated integrate_years(int from, int NY, std::span<float> curve, const PatientIntegrand& integrand,
                                float start_age, FpFaultSet earlier, FaultOnsets* years) {
  // The running sum of the yearly integrals.
  float PROB = from > 0 ? curve[static_cast<std::size_t>(from - 1)] : 0.0F;
  // The age at which the year being integrated begins (whole ages, exact).
  float AGEYR = static_cast<float>(static_cast<double>(start_age) + from);
  SimintWorkspace work;
  int NPTS = 0;  // integrator outputs, not read here
  int NFAIL = 0;
  float HMAX = 0.0F;
  float HMIN = 0.0F;
  for (int y = from; y < NY; ++y) {
    double XLOW = static_cast<double>(AGEYR);  // bounds of the year
    double XUPP = static_cast<double>(AGEYR) + 1.0;
    const Checked<double> year = SIMINT(integrand, XLOW, XUPP, kYearEps, kYearRndoff, kYearKstep,
                                        NPTS, NFAIL, HMAX, HMIN, work);
    if (year.status == ModelStatus::kRoundOff) {
      if (years != nullptr) years->note(y, raised_fp_faults());
      return {PROB, {y, year.status}};
    }
    // The running sum is rounded to single precision after every year.
    const float before = PROB;
    PROB = static_cast<float>(static_cast<double>(before) + year.value);
    note_fp_fault(PROB, before, year.value);  // no flags: WebAssembly
    if (static_cast<std::size_t>(y) < curve.size()) curve[static_cast<std::size_t>(y)] = PROB;
    if (years != nullptr) years->note(y, raised_fp_faults());
    if (!std::isfinite(year.value) && (earlier | raised_fp_faults()) != 0) {
      return {PROB, {y, ModelStatus::kFault}};
    }
    AGEYR = static_cast<float>(XUPP);
  }
  return {PROB, {NY}};
}

}  // namespace

Checked<float> yearly_risk(float YEARS, std::span<float> curve, const RateData& table,
                           const PatientTables& patient) {
  const int ny = cut_to_int(static_cast<double>(YEARS));
  if (ny <= 0) return {0.0F};
  const PatientIntegrand integrand(patient.IAGE0 + ny, table, patient);
  const YearsIntegrated years =
      integrate_years(0, ny, curve, integrand, static_cast<float>(patient.IAGE0), 0, nullptr);
  return {years.PROB, years.end.status};
}

// yearly_risk's loop, with the faults of the hazard lines and of the years
// read apart.  Faults are rare, and clearing and reading the flags costs
// time: the lines and the years are first computed with the flags read once
// after each, without clearing them in between, and only a part that raised
// a fault not raised before is computed again (the same arithmetic) with the
// flags read step by step.  A fault that prepare_patient raised is charged
// to every patient anyway: where the lines or the years raise it again does
// not matter.
CurveEnd yearly_curve(int NY, std::span<float> curve, const RateData& table,
                      const PatientTables& patient, CurveFaults& faults, int from) {
  faults.lines = {};
  faults.years = {};
  if (NY <= 0) return {0};
  const int last_age = patient.IAGE0 + NY;
  const float start_age = static_cast<float>(patient.IAGE0);
  const auto added = [&faults](FpFaultSet raised) {
    return static_cast<FpFaultSet>(raised & ~faults.prepared);
  };
  const PatientIntegrand integrand(last_age, table, patient);
  const bool lines_faulted = added(raised_fp_faults()) != 0;
  if (lines_faulted) {
    clear_fp_faults();
    const PatientIntegrand noted(last_age, table, patient, &faults.lines);
    clear_fp_faults();  // the years' faults apart from the lines'
  }
  const FpFaultSet before = static_cast<FpFaultSet>(faults.prepared | faults.lines.by(NY));
  // The stop tests `before` with the flags, which hold prepare_patient's
  // faults here, or none after the lines' were cleared: the same test.
  const CurveEnd end = integrate_years(from, NY, curve, integrand, start_age, before, nullptr).end;
  if (added(raised_fp_faults()) == 0) return end;
  clear_fp_faults();
  const PatientIntegrand again(last_age, table, patient);
  clear_fp_faults();
  return integrate_years(from, NY, curve, again, start_age, before, &faults.years).end;
}

YearlyShare yearly_share(int ny, std::span<const float> curve, CurveEnd end,
                         const CurveFaults& faults) {
  YearlyShare share;
  share.faults = faults.prepared;
  if (ny <= 0) return share;  // yearly_risk makes no hazard lines
  const FpFaultSet lines = static_cast<FpFaultSet>(faults.prepared | faults.lines.by(ny));
  if (end.status == ModelStatus::kDone || ny <= end.year) {
    // Every year of the patient's was integrated, and none stopped the curve.
    share.prob = curve[static_cast<std::size_t>(ny - 1)];
    share.entries = ny;
    share.faults = static_cast<FpFaultSet>(lines | faults.years.by(ny - 1));
    return share;
  }
  // The curve stopped within the patient's years.
  share.faults = static_cast<FpFaultSet>(lines | faults.years.by(end.year));
  if (end.status == ModelStatus::kRoundOff) {
    share.entries = end.year;
    share.prob = end.year > 0 ? curve[static_cast<std::size_t>(end.year - 1)] : 0.0F;
    return share;
  }
  // A year not finite stops yearly_risk only when a fault has been raised.
  share.alone = share.faults == 0;
  share.entries = end.year + 1;
  share.prob = curve[static_cast<std::size_t>(end.year)];
  return share;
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
