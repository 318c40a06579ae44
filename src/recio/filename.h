// File names on a file system that tells upper from lower case.
//
// The program upper-cases every file name it is given.  A name finds its file
// thus: if the path exists as given it is used; otherwise it is resolved one
// component at a time against the directory reached so far, taking the exact
// name if it exists, else the first, in byte order, of the entries equal to it
// ignoring ASCII case.  So "RATES.DAT" finds "rates.dat" and "DATA/RATES.DAT"
// finds "data/rates.dat".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voralex::recio {

// The path of an existing file or directory named `name`, or nothing when a
// component matches no entry.
std::optional<std::string> resolve_existing(std::string_view name);

// The path at which to create `name`: its directory components resolved as
// above, its last component exactly as given.
std::optional<std::string> resolve_for_create(std::string_view name);

}  // namespace voralex::recio
