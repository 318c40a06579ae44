// INTRP2: a rate table read at a real age.
#include "model/routines.h"

namespace voralex {

// The value of row j stands at the node MIDAGE + (j - 1) * IWIDTH; between two
// nodes the value runs on a straight line.  The result is per person per year.
// Rows i and i + 1 must lie in the table (X not below the first interval's
// start, and below the node of row 200).
float INTRP2(float X, const RateRows& TABLE, int IWIDTH, int MIDAGE) {
  const double q = (static_cast<double>(X) - MIDAGE) / IWIDTH;
  // Toward zero: just below MIDAGE still gives row 1.  Within the rows the
  // quotient lies far inside the int range, so the cut is a plain conversion.
  const int i = static_cast<int>(q) + 1;
  const double d = static_cast<double>(X) - MIDAGE - static_cast<double>(i - 1) * IWIDTH;
  const double lo = static_cast<double>(TABLE(i));
  // The difference of the rows times d, then divided by the width, then added
  // to row i: this order, kept.
  const double v = lo + d * (static_cast<double>(TABLE(i + 1)) - lo) / IWIDTH;
  // Per 100,000 to per person: the factor is the single-precision constant
  // 0.00001F widened to double (not 1e-5), and the product is rounded to
  // single precision.  Either change moves results.
  return static_cast<float>(v * static_cast<double>(0.00001F));
}

}  // namespace voralex
