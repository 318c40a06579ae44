// The differential test's WebAssembly side: the same cases through the
// page's model, called from node.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <string>

#include "cases.h"

namespace {
std::string answers;
}

extern "C" {
EMSCRIPTEN_KEEPALIVE char* vx_alloc(int size) { return static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1)); }
EMSCRIPTEN_KEEPALIVE void vx_free(char* p) { std::free(p); }
EMSCRIPTEN_KEEPALIVE int vx_cases(const char* input, int size) {
  answers = voralex::webtest::run_cases({input, static_cast<std::size_t>(size)});
  return static_cast<int>(answers.size());
}
EMSCRIPTEN_KEEPALIVE const char* vx_answers() { return answers.data(); }
}
