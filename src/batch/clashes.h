// Whether the files of a run clash: an output that would overwrite an input,
// two outputs that are one file, a progress line that would share a terminal
// with the rows.
#pragma once

#include <string>

namespace voralex::batch {

/// The files a run names, as given (an empty name is no such file).
struct RunFiles {
  const std::string& table;
  const std::string& patients;  // "-" (standard input) when `from_stdin`
  bool from_stdin;
  const std::string& output;  // empty: standard output
  const std::string& plot;    // empty: no plot
};

/// Why the run may not go on: an output (or standard output) that is an
/// input, an output and a plot that are the same file, standard output that
/// is the plot's file.  A message without the program's name; empty when
/// the files are apart.  Names are compared as given and by the file they
/// lead to (device and inode, or the resolved path of one not made yet).
[[nodiscard]] std::string files_clash(const RunFiles& files);

/// Whether two descriptors are the same terminal.
[[nodiscard]] bool same_terminal(int a, int b) noexcept;

}  // namespace voralex::batch
