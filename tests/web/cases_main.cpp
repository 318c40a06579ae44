// The differential test's native side: the cases on standard input, the
// answers on standard output.
#include <iostream>
#include <iterator>
#include <string>

#include "cases.h"

int main() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::cout << voralex::webtest::run_cases(input);
  return std::cout.good() ? 0 : 1;
}
