// INTERP: a rate table read at a whole age.
#include "model/routines.h"

namespace voralex {

// As INTRP2, with the row and the offset past its node in integer arithmetic.
float INTERP(int IAGE, const RateRows& TABLE, int IWIDTH, int MIDAGE) {
  const int i = (IAGE - MIDAGE) / IWIDTH + 1;  // the quotient cut toward zero
  const int d = IAGE - MIDAGE - (i - 1) * IWIDTH;
  const double lo = static_cast<double>(TABLE(i));
  // The difference of the rows times d, then divided by the width, then added
  // to row i: this order, kept.
  const double v = lo + (static_cast<double>(TABLE(i + 1)) - lo) * d / IWIDTH;
  // The single-precision constant 0.00001F widened to double, as in INTRP2,
  // and the rate rounded to single precision.
  return static_cast<float>(v * static_cast<double>(0.00001F));
}

}  // namespace voralex
