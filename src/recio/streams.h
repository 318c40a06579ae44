// Numbered streams: the keyboard, the screen, files, and the stream that is
// connected on its first use.
#pragma once

#include <cstddef>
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
// end of input: no more lines; at the keyboard a line whose last character is
// Ctrl-Z, dropped whole; in a file a Ctrl-Z anywhere, after the line that
// holds the characters before it (io::CtrlZ).
[[nodiscard]] ReadStatus read_line(int unit, TextRef dest);

// Opens stream `unit` on an existing file, found as recio/filename.h tells
// from the name as the program holds it (`name`, upper-cased) and as it was
// typed (`typed`, the same name before upper-casing, or empty); leading and
// trailing blanks are no part of either.  The run-time error report, naming
// the file by `name`, when it cannot be opened (missing, a directory, not
// readable).
void open_existing(int unit, std::string_view name, std::string_view typed = {});

// Stream `unit`, open for reading a file, reads no more than `bytes` of it:
// read_line() gives the run-time error report once the file passes them, so
// that an endless file (a device such as /dev/zero) is not read forever.
void limit_reading(int unit, std::size_t bytes);

// Creates stream `unit` on a new file, exclusively, its last component
// exactly as `name` holds it.  When the folder part of `name` is that of the
// name last given to open_existing(), the file goes into the folder where
// that file was found; otherwise its folder is found as recio/filename.h
// tells, with the typed spelling of the opened file's name where the two
// names agree.  The run-time error report when a file of that name exists or
// it cannot be created.
void create_new(int unit, std::string_view name);

// Closes stream `unit`, writing out its buffered records and keeping its file.
void close(int unit);

// Writes out every buffered record (screen and files).
void flush_all();

}  // namespace voralex::recio
