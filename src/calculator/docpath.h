// Where the running program's documentation lies, for the banner.
#pragma once

#include <string>

namespace voralex {

/// The README of the running program: the file `config::kDocFromBin` from the
/// directory of the executable (resolved through /proc/self/exe, so a symbolic
/// link to the program finds the installation it points at) when that file
/// exists; else, for a program that lies in the build tree it was built in,
/// the source tree's `config::kSourceReadme`; otherwise the configured
/// `config::kDocPath`.  Never fails.
std::string documentation_path();

}  // namespace voralex
