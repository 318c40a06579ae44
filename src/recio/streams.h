// Numbered streams: the keyboard, the screen, files, and the stream that is
// connected on its first use.
#pragma once

#include <string_view>

#include "base/text.h"

namespace voralex::recio {

inline constexpr int kKeyboard = 5;
inline constexpr int kScreen = 6;
inline constexpr int kRoundoffUnit = 9;

// Connects streams 5 and 6 and remembers the command-line arguments that name
// a stream on its first use.  Called once, first thing in main.
void init(int argc, char** argv);

enum class ReadStatus { kDone, kEnd };

// Reads one line from stream `unit` into `dest`: its first dest.size()
// characters, blank-filled; the rest of a longer line is skipped.  kEnd at the
// end of input (no more lines, or a line whose last character is Ctrl-Z).
[[nodiscard]] ReadStatus read_line(int unit, TextRef dest);

// Opens stream `unit` on an existing file; the run-time error report when it
// cannot be opened (missing, a directory, not readable).
void open_existing(int unit, std::string_view name);

// Creates stream `unit` on a new file, exclusively; the run-time error report
// when a file of that name exists or it cannot be created.
void create_new(int unit, std::string_view name);

// Closes stream `unit`, writing out its buffered records and keeping its file.
void close(int unit);

// Writes out every buffered record (screen and files).
void flush_all();

}  // namespace voralex::recio
