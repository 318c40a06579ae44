// RRISK: the relative risk in effect at an age.
#include <cmath>

#include "model/routines.h"

namespace voralex {

namespace {

// Selection 2: the excess risk R - 1 wears off along a logistic curve in the
// years T since the start age; half of it is left at T = 12.5.
float logistic_wear_off(float R, float X, float X0) {
  if (!(R > 1.0F)) return R;
  // The years since the start age are stored in single precision.
  const float T = static_cast<float>(static_cast<double>(X) - static_cast<double>(X0));
  const double L = std::log(99.0 - 100.0 / static_cast<double>(R));
  // 5/3 and -2/15 as the single-precision constants 1.6666666F and
  // -0.13333334F widened to double, not as double quotients.
  const double a = static_cast<double>(1.6666666F) * L;
  const double b = static_cast<double>(-0.13333334F) * L;
  const double E = std::exp(a + b * static_cast<double>(T));
  // (R - 1) * E first, then / (E + 1), then + 1; rounded to single precision.
  return static_cast<float>(1.0 + (static_cast<double>(R) - 1.0) * E / (E + 1.0));
}

// Selection 3: R times the age ratio X / X0 to the power 3.5.
float age_ratio_power(float R, float X, float X0) {
  const double ratio = static_cast<double>(X) / static_cast<double>(X0);
  // The ratio to the real power 3.5 (not a square root times a cube).
  return static_cast<float>(static_cast<double>(R) * std::pow(ratio, 3.5));
}

}  // namespace

Checked<float> RRISK(float R, float X, float X0, int ISEL) {
  switch (ISEL) {
    case 1:
      return {R};
    case 2:
      return {logistic_wear_off(R, X, X0)};
    case 3:
      return {age_ratio_power(R, X, X0)};
    default:
      return {0.0F, ModelStatus::kBadSelection};
  }
}

}  // namespace voralex
