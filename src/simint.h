// Adaptive Simpson integration of a double-precision function of one variable.
#pragma once

#include "function_ref.h"

namespace voralex {

using Integrand = FunctionRef<double(double&)>;

// Integral of FUNC from XLOW to XUPP to the absolute error EPS; see simint.cpp
// for the contract, the outputs and the accuracy.
double SIMINT(Integrand FUNC, double& XLOW, double& XUPP, float EPS, float RNDOFF, int KSTEP,
              int& NPTS, int& NFAIL, float& HMAX, float& HMIN);

}  // namespace voralex
