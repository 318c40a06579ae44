#include <algorithm>

#include "model/routines.h"

namespace voralex {

void UPCASE(std::string_view SRC, TextRef DST) {
  const std::size_t n = std::min(SRC.size(), DST.size());
  // Position by position, so that SRC may be DST itself.
  for (std::size_t i = 1; i <= n; ++i) {
    DST(i) = ascii_upper(SRC[i - 1]);
  }
  if (DST.size() > n) DST.sub(n + 1, DST.size()).fill_blank();
}

}  // namespace voralex
