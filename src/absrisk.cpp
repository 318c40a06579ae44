// absolute_risk: CALPAS's calculation without its records.
#include <cmath>

#include "base/fpflags.h"
#include "base/text.h"
#include "base/trunc.h"
#include "routines.h"

namespace voralex {

namespace {

// Rates per person per year at each whole age (index = age).
AgeTable OUTAGE;
AgeTable CMPAGE;

}  // namespace

// Leaves its working values in the shared VORALEX record and the file's two tables, so calls
// overwrite each other's state. The hazards are filled before the yearly integration starts.
float absolute_risk(float AGE, float RR, float YEARS, std::string_view ANSWER, float PREV,
                    std::span<float> curve) {
  auto& M = VORALEX;
  M.RELRSK = RR;
  if (text_equal(ANSWER, "Y")) {
    const float FPREV = static_cast<float>(static_cast<double>(PREV) * static_cast<double>(0.01F));
    const double rr = static_cast<double>(RR);
    // Rescales RR by the prevalence, given in percent: RR 2 with PREV 50 gives 2 / (1 * 0.5 + 1) =
    // 1.333.
    M.RELRSK = static_cast<float>(rr / ((rr - 1.0) * static_cast<double>(FPREV) + 1.0));
  }
  M.IAGE0 = cut_to_int(static_cast<double>(AGE));
  M.IRRSEL = 1;

  const float start_age = static_cast<float>(M.IAGE0);
  // Entries below IAGE0 are not rewritten here.
  for (int a = M.IAGE0; a <= kMaxAge; ++a) {
    OUTAGE(a) = INTERP(a, M.OUTRAT, M.IWIDTH, M.MIDAGE);
    CMPAGE(a) = INTERP(a, M.CMPRAT, M.IWIDTH, M.MIDAGE);
    const float rr = RRISK(M.RELRSK, static_cast<float>(a), start_age, M.IRRSEL);
    // The relative risk multiplies only the OUTAGE rate; the CMPAGE rate is added unscaled.
    M.HAZ(a) = static_cast<float>(static_cast<double>(rr) * static_cast<double>(OUTAGE(a)) +
                                  static_cast<double>(CMPAGE(a)));
  }

  // CUMHAZ is indexed by years since IAGE0, not by age.
  M.CUMHAZ(0) = 0.0F;
  for (int k = 1; k <= kMaxAge - M.IAGE0; ++k) {
    const float step = INTEG(M.HAZ(M.IAGE0 + k - 1), M.HAZ(M.IAGE0 + k), 1.0F);
    M.CUMHAZ(k) =
        static_cast<float>(static_cast<double>(M.CUMHAZ(k - 1)) + static_cast<double>(step));
  }

  float PROB = 0.0F;
  float AGEYR = start_age;
  int NPTS = 0;
  int NFAIL = 0;
  float HMAX = 0.0F;
  float HMIN = 0.0F;
  const int ny = cut_to_int(static_cast<double>(YEARS));
  for (int y = 0; y < ny; ++y) {
    double XLOW = static_cast<double>(AGEYR);
    double XUPP = static_cast<double>(AGEYR) + 1.0;
    const double year = SIMINT(IGRAND, XLOW, XUPP, 0.005F, 1.0E-16F, 2, NPTS, NFAIL, HMAX, HMIN);
    PROB = static_cast<float>(static_cast<double>(PROB) + year);
    AGEYR = static_cast<float>(XUPP);
    // Stores the running total, not the year's share; a shorter curve drops the later years.
    if (static_cast<std::size_t>(y) < curve.size()) curve[static_cast<std::size_t>(y)] = PROB;
    // A non-finite year ends the loop only if a fault was also raised; PROB already includes it.
    if (!std::isfinite(year) && raised_fp_fault() != FpFault::kNone) break;
  }
  return PROB;
}

}  // namespace voralex
