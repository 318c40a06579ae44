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

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
#include <memory>
#include <type_traits>
namespace std {
// Arrays only: the one form the library uses.
template <class T>
  requires is_unbounded_array_v<T>
unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);  // default-initialized, as the standard's
}
}  // namespace std
#endif
