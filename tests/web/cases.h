// The differential test's cases, run by the same code natively and in
// WebAssembly: one case a line in, one answer a line out.
//
//   T <hex bytes of a data file>     -> T ok <first age> <width> <rows> <added> | T err <kind> <line> <message>
//   P <age> <rr> <years> <prev|->    -> P <error> <age reached> <bits> <F5.3> <shortest>   (floats as hex bits)
//   N <hex bytes of a field>         -> N <status> <bits>       (voralex-batch's reading)
//   I <hex bytes of a line>          -> I <status> <bits>       (INTERPRE, one number)
//   F <float bits>                   -> F <F5.3> <shortest>
//   E <float bits>                   -> E <bits of exp of it as a double>
// (the F5.3 field with its blanks as "_").  For the benchmark, "p" as P
// answers the bits alone and "S <float bits>" the shortest decimal alone.
// A patient is computed on the last table read.
#pragma once

#include <string>
#include <string_view>

namespace voralex::webtest {

std::string run_cases(std::string_view input);

}  // namespace voralex::webtest
