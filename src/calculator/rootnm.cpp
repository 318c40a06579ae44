#include "calculator/calculator.h"

namespace voralex {

void ROOTNM(std::string_view NAME, TextRef ROOT, int& LEN) {
  const std::size_t p = text_index(NAME, ".");
  if (p == 1) {
    // A name that begins with "." keeps that "." as its root.
    ROOT.assign(NAME.substr(0, 1));
    LEN = 1;
    return;
  }
  ROOT.assign(p > 1 ? NAME.substr(0, p - 1) : NAME);
  LEN = STRLEN(ROOT);
}

}  // namespace voralex
