// The library's public calls on arbitrary patients and tables.  The first 17
// bytes of an input are a patient: a byte of choices, then age, relative
// risk, years and prevalence as four 32-bit floats (any bits: NaN,
// infinities, denormals, negative zero), and the rest is a data file (when
// it does not load, a small fixed table stands in).  Choice bit 0 gives the
// patient a prevalence; bit 1 maps age and years into the table's range so
// that most patients get computed; bits 2-3 pick the caller's rounding mode,
// bit 4 raises every floating-point flag before the calls.  Checks that
// - a patient is refused for a reason its values show, and computed only
//   when every value lies where the contract says;
// - a result is finite, in [0, 1] as the result line shows it, and reached at age plus years cut;
// - compute and compute_curve agree bit for bit, the curve holding a value
//   for each whole year and ending at the probability;
// - the caller's floating-point flags and rounding mode are left alone and
//   change no result bit.
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/trunc.h"
#include "fuzz_support.h"
#include "voralex/model.h"

namespace {

// A probability is within [0, 1] up to the integration's error: the
// calculator's result line, three decimals, shows it as 0.000 to 1.000.
constexpr float kShownAsZero = 0.0005F;

namespace model = voralex::model;
using PatientError = model::PatientError::Kind;
using voralex::fuzz::require;

constexpr std::size_t kPatientBytes = 17;
constexpr std::string_view kStandIn =
    "! stand-in\n"
    "20 24 121.5 0.0 0.3\n"
    "25 29 118.9 0.2 0.5\n"
    "30 34 151.7 0.7 1.4\n"
    "35 39 218.1 1.7 3.4\n";

float float_at(const std::uint8_t* p) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, p, sizeof bits);
  return std::bit_cast<float>(bits);
}

// A value from any bits, in [lo, hi]: the low 24 bits as a fraction.
float mapped(float raw, float lo, float hi) {
  const auto fraction = static_cast<float>(std::bit_cast<std::uint32_t>(raw) & 0xFFFFFFU) / 16777216.0F;
  return lo + fraction * (hi - lo);
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_result(const model::Result& a, const model::Result& b) {
  return a.error.kind == b.error.kind && a.error.message == b.error.message && a.age_reached == b.age_reached && same_bits(a.probability, b.probability);
}

// The reason a refused patient was refused lies in its values.
bool reason_holds(PatientError e, const model::Patient& p, int first_age) {
  const double age = p.age;
  switch (e) {
    case PatientError::kNotFinite:
      return !std::isfinite(p.age) || !std::isfinite(p.relative_risk) || !std::isfinite(p.years) ||
             (p.prevalence && !std::isfinite(*p.prevalence));
    case PatientError::kAgeAbove999:
      return p.age > 999.0F;
    case PatientError::kRelativeRiskAbove999:
      return p.relative_risk > 999.0F;
    case PatientError::kYearsAbove999:
      return p.years > 999.0F;
    case PatientError::kAgeBelowTable:
      return age < first_age;
    case PatientError::kAgeAbove100:
      return age > 100.0;
    case PatientError::kAgePlusYearsAbove100:
      return age + static_cast<double>(p.years) > 100.0;
    case PatientError::kPrevalenceOutOfRange:
      return p.prevalence && !(*p.prevalence >= 0.0F && *p.prevalence <= 100.0F);
    case PatientError::kNegativeRelativeRisk:
      return p.relative_risk < 0.0F;
    case PatientError::kNegativeYears:
      return p.years < 0.0F;
    case PatientError::kLimitAlone:
      return p.rr_lower.has_value() != p.rr_upper.has_value();
    case PatientError::kLimitsOutOfOrder:
      return p.rr_lower && p.rr_upper && !(*p.rr_lower <= p.relative_risk && p.relative_risk <= *p.rr_upper);
    case PatientError::kInvalidOperation:
    case PatientError::kDivisionByZero:
    case PatientError::kOverflow:
    case PatientError::kProbabilityOutOfRange:
      return true;  // met in the calculation
    case PatientError::kNone:
      break;
  }
  return false;
}

// Every value lies where the contract lets a patient be computed.
bool computable(const model::Patient& p, int first_age) {
  const double age = p.age;
  return std::isfinite(p.age) && std::isfinite(p.relative_risk) && std::isfinite(p.years) && age >= first_age &&
         age <= 100.0 && age + static_cast<double>(p.years) <= 100.0 && p.relative_risk >= 0.0F &&
         p.relative_risk <= 999.0F && p.years >= 0.0F &&
         (!p.prevalence || (*p.prevalence >= 0.0F && *p.prevalence <= 100.0F));
}

constexpr int kRounding[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[kPatientBytes] = {};
  std::memcpy(head, data, std::min(size, kPatientBytes));
  const std::string_view file =
      size > kPatientBytes ? voralex::fuzz::bytes(data + kPatientBytes, size - kPatientBytes) : std::string_view{};
  const std::uint8_t choice = head[0];

  // The calls run in the caller's floating-point environment, which they
  // must leave as it was.
  const int rounding = kRounding[(choice >> 2U) & 3U];
  const bool raised = (choice & 16U) != 0;
  const auto enter_callers = [&] {
    std::feclearexcept(FE_ALL_EXCEPT);
    if (raised) std::feraiseexcept(FE_ALL_EXCEPT);
    std::fesetround(rounding);
  };
  const auto leave_callers = [&] {
    require(std::fegetround() == rounding, "the caller's rounding mode is left alone");
    require(std::fetestexcept(FE_ALL_EXCEPT) == (raised ? FE_ALL_EXCEPT : 0), "the caller's flags are left alone");
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);
  };
  enter_callers();
  model::TableResult loaded = model::parse_table(file);
  leave_callers();
  if (!loaded) loaded = model::parse_table(kStandIn);
  require(static_cast<bool>(loaded), "the stand-in table loads");
  const model::RateTable& t = *loaded.table;
  const int first_age = t.first_age();

  model::Patient p;
  p.age = float_at(head + 1);
  p.relative_risk = float_at(head + 5);
  p.years = float_at(head + 9);
  if ((choice & 1U) != 0) p.prevalence = float_at(head + 13);
  if ((choice & 2U) != 0 && first_age <= 100) {
    p.age = mapped(p.age, static_cast<float>(first_age), 100.0F);
    p.years = mapped(p.years, 0.0F, 100.0F - p.age);
  }

  enter_callers();
  const model::Result r = model::compute(t, p);
  std::vector<float> curve{0.5F};
  const model::Result rc = model::compute_curve(t, p, curve);
  leave_callers();
  require(same_result(r, model::compute(t, p)), "the caller's rounding and flags change no result");
  require(same_result(r, rc), "compute and compute_curve agree");

  if (r.error.kind != PatientError::kNone) {
    require(!r.error.message.empty(), "an error is described");
    require(reason_holds(r.error.kind, p, first_age), "a refusal's reason lies in the values",
            r.error.message);
    require(r.probability == 0.0F && r.age_reached == 0 && curve.empty(), "an error has no result");
    const bool calculation = r.error.kind == PatientError::kInvalidOperation || r.error.kind == PatientError::kDivisionByZero ||
                             r.error.kind == PatientError::kOverflow || r.error.kind == PatientError::kProbabilityOutOfRange;
    require(!calculation || computable(p, first_age), "only a valid patient meets a fault of the calculation");
    return 0;
  }
  require(computable(p, first_age), "a computed patient's values are valid");
  require(std::isfinite(r.probability) && r.probability > -kShownAsZero && r.probability < 1.0F + kShownAsZero,
          "a probability lies in [0, 1] as the result line shows it", std::to_string(r.probability));
  require(r.age_reached == voralex::cut_to_int(static_cast<double>(p.age) + static_cast<double>(p.years)),
          "the age reached is age plus years cut");
  require(curve.size() == static_cast<std::size_t>(voralex::cut_to_int(static_cast<double>(p.years))),
          "the curve has a value for each whole year");
  require(curve.empty() ? r.probability == 0.0F : same_bits(curve.back(), r.probability),
          "the curve ends at the probability");
  return 0;
}
