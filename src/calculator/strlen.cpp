#include "calculator/calculator.h"

namespace voralex {

int STRLEN(std::string_view TEXT) {
  // Blanks, tabs and the other control codes at the end do not count.
  constexpr unsigned char kLastInsignificant = static_cast<unsigned char>(kBlank);
  for (std::size_t i = TEXT.size(); i >= 1; --i) {
    if (static_cast<unsigned char>(TEXT[i - 1]) > kLastInsignificant) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace voralex
