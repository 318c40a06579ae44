// INTEG: the trapezoid area of one step of a piecewise-linear function.
#include "base/fpcheck.h"
#include "model/routines.h"

namespace voralex {

// (B + A) * H * 0.5 in double, in that order, rounded to single precision.
float INTEG(float A, float B, float H) {
  const auto area = static_cast<float>((static_cast<double>(B) + static_cast<double>(A)) *
                                       static_cast<double>(H) * 0.5);
  note_fp_fault(area, A, B, H);  // no flags: WebAssembly
  return area;
}

}  // namespace voralex
