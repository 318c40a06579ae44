// Fixed-length, blank-filled texts.
//
// Every text of the program is a field of a fixed number of bytes (codes 0 to
// 255) whose unused positions hold blanks.  Positions are numbered from 1.
// The rules, used throughout:
//   - assignment: the destination receives the source from its first position
//     on; a shorter source is blank-filled, a longer one cut; the source may
//     overlap the destination (it is copied out first);
//   - equality: texts of different lengths compare as if the shorter were
//     blank-filled to the longer's length;
//   - search: the position of the first occurrence, 0 when there is none.
//
// `Text<N>` owns a field of N bytes.  `TextRef` is a mutable view of a whole
// field or of a substring of one; routines that take "a text of any length"
// take a `TextRef` (to change it) or a `std::string_view` (to read it).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace voralex {

inline constexpr char kBlank = ' ';

// A lower-case letter a to z made upper case; every other code unchanged.
constexpr char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Equality of two texts of the same length, ignoring ASCII case.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

// The characters that trim_blanks takes off: the record layer's file names
// lose blanks only, the fields of a CSV row blanks and tabs.
inline constexpr std::string_view kBlanksOnly = " ";
inline constexpr std::string_view kBlanksAndTabs = " \t";

// `s` without the characters of `blanks` around it.
constexpr std::string_view trim_blanks(std::string_view s, std::string_view blanks) noexcept {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) + 1 - first);
}

// Equality of two texts by the blank-fill rule.
constexpr bool text_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.substr(0, b.size()) != b) return false;
  return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(b.size()), a.end(),
                     [](char c) { return c == kBlank; });
}

// Position (from 1) of the first occurrence of `needle` in `hay`, 0 if none.
constexpr std::size_t text_index(std::string_view hay, std::string_view needle) noexcept {
  const auto p = hay.find(needle);
  return p == std::string_view::npos ? 0 : p + 1;
}

// A mutable view of a fixed-length field, or of a substring of one.
class TextRef {
 public:
  constexpr TextRef(char* data, std::size_t size) noexcept : data_(data), size_(size) {}

  constexpr std::size_t size() const noexcept { return size_; }
  constexpr char* data() noexcept { return data_; }
  constexpr std::string_view view() const noexcept { return {data_, size_}; }
  constexpr operator std::string_view() const noexcept { return view(); }

  // Position i, counted from 1.
  constexpr char& operator()(std::size_t i) noexcept { return data_[i - 1]; }
  constexpr char operator()(std::size_t i) const noexcept { return data_[i - 1]; }

  // The substring from position `first` to `last`, both inclusive (empty when
  // last < first).
  constexpr TextRef sub(std::size_t first, std::size_t last) noexcept {
    return {data_ + (first - 1), last >= first ? last - first + 1 : 0};
  }

  // Assignment by the blank-fill rule; `src` may lie inside this field.
  constexpr void assign(std::string_view src) noexcept {
    const std::size_t n = std::min(src.size(), size_);
    // copy_n is undefined for a source after an overlapping destination, a
    // forward element-by-element copy is what a left shift needs.
    for (std::size_t i = 0; i < n; ++i) data_[i] = src[i];
    std::fill(data_ + n, data_ + size_, kBlank);
  }
  constexpr void fill_blank() noexcept { std::fill(data_, data_ + size_, kBlank); }

 private:
  char* data_;
  std::size_t size_;
};

// A field of N bytes, blank-filled from the start.
template <std::size_t N>
class Text {
 public:
  constexpr Text() noexcept { chars_.fill(kBlank); }
  constexpr explicit Text(std::string_view s) noexcept : Text() { ref().assign(s); }

  constexpr Text& operator=(std::string_view s) noexcept {
    ref().assign(s);
    return *this;
  }

  static constexpr std::size_t size() noexcept { return N; }
  constexpr std::string_view view() const noexcept { return {chars_.data(), N}; }
  constexpr operator std::string_view() const noexcept { return view(); }
  constexpr TextRef ref() noexcept { return {chars_.data(), N}; }
  constexpr operator TextRef() noexcept { return ref(); }

  constexpr char& operator()(std::size_t i) noexcept { return chars_[i - 1]; }
  constexpr char operator()(std::size_t i) const noexcept { return chars_[i - 1]; }
  constexpr TextRef sub(std::size_t first, std::size_t last) noexcept {
    return ref().sub(first, last);
  }
  constexpr std::string_view sub(std::size_t first, std::size_t last) const noexcept {
    return last >= first ? view().substr(first - 1, last - first + 1) : std::string_view{};
  }

  friend constexpr bool operator==(const Text& a, std::string_view b) noexcept {
    return text_equal(a.view(), b);
  }

 private:
  std::array<char, N> chars_{};
};

}  // namespace voralex
