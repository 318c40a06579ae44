// What the library uses of C++20 that emscripten 3.1.6's libc++ lacks,
// included before every file of the WebAssembly build only.
#pragma once

#include <algorithm>
#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#if !defined(__cpp_lib_ranges)
namespace std::ranges {
template <class Range, class Pred>
constexpr bool all_of(const Range& r, Pred p) {
  return std::all_of(std::begin(r), std::end(r), p);
}
}  // namespace std::ranges
#endif
