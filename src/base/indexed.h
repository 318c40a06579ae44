// Arrays indexed from a lower bound other than 0, as the rate table (rows from
// 1) and the per-age tables (ages from 0) are.
#pragma once

#include <array>
#include <cstddef>

namespace voralex {

/// Tag of the constructor that leaves the elements unset, for working storage
/// that is always written before it is read.
struct LeftUnset {
  explicit LeftUnset() = default;
};
inline constexpr LeftUnset kLeftUnset{};

template <class T, int Lo, int Hi>
class IndexedArray {
  static_assert(Hi >= Lo);

 public:
  /// Every element value-initialised (zero).
  constexpr IndexedArray() noexcept : data_{} {}
  /// The elements left unset: the caller writes each before reading it.
  constexpr explicit IndexedArray(LeftUnset /*unset*/) noexcept {}

  // With _GLIBCXX_ASSERTIONS (the test build) an index outside [Lo, Hi] aborts.
  constexpr T& operator()(int i) noexcept { return data_[static_cast<std::size_t>(i - Lo)]; }
  constexpr const T& operator()(int i) const noexcept {
    return data_[static_cast<std::size_t>(i - Lo)];
  }
  constexpr void fill(const T& v) noexcept { data_.fill(v); }

 private:
  std::array<T, static_cast<std::size_t>(Hi - Lo + 1)> data_;
};

}  // namespace voralex
