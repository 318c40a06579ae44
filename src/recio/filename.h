// File names on a file system that tells upper from lower case.
//
// The program upper-cases every file name it is given, yet the user typed a
// spelling of their own, and the folder may hold several spellings of one
// name.  A name is therefore held twice: as the program holds it (upper-cased)
// and as it was typed.  The two have the same length and their "/" in the
// same places.  The typed spelling always wins: "rates.dat" typed, with both
// "rates.dat" and "Rates.dat" in the folder, finds "rates.dat".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voralex::recio {

/// A file name in its two spellings.  `typed` is used only when it has the
/// length of `held` (the same name before upper-casing); otherwise (a name
/// the program chose itself) `held` stands for both.
struct FileName {
  std::string_view held;   // as the program holds it, upper-cased
  std::string_view typed;  // as typed
};

/// The path of the existing file named `name`: the first of
///   1. the typed spelling, if it is a regular file;
///   2. the held spelling, if it is a regular file;
///   3. a path matching the name component by component ignoring ASCII case.
///      At each component the candidates are the typed spelling, the held
///      spelling, then the other entries equal to them ignoring case, in byte
///      order; a folder candidate below which the rest of the name is not
///      found is given up for the next.  At the last component any kind of
///      file is found (a FIFO, a device), but a folder only when no other
///      kind matches.  "." and ".." are taken as they stand.
/// Nothing when no path matches, or the name is empty or holds a NUL.
std::optional<std::string> resolve_existing(FileName name);

/// The path of the existing folder named `name` ("" for a name of no
/// components, "/" for the root), its components found as in
/// resolve_existing(), each one a folder; nothing when there is none.
std::optional<std::string> resolve_folder(FileName name);

/// `entry` in the folder `dir` ("" the working folder): "dir/entry", with no
/// second "/" when `dir` ends in one.
std::string path_in(const std::string& dir, std::string_view entry);

/// The position just after the last "/" of `name` (0 when it has none): the
/// end of its folder part, the start of its last component.
std::size_t folder_end(std::string_view name) noexcept;

}  // namespace voralex::recio
