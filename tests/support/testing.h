// Hooks for tests that run routines in-process: capture what a stream
// writes, choose the console state, and turn a stop into an exception.
#pragma once

#include <string>
#include <string_view>

namespace voralex::recio::testing {

// Thrown instead of ending the process while exits are trapped.
struct ProgramExit {
  int status;
};

// Resets every stream: none open, nothing pending, the separate console state,
// exits trapped, nothing captured.
void reset();

// What stream `unit` has written since reset() (screen bytes for stream 6,
// file bytes for a file stream connected with capture_file()).
const std::string& captured(int unit);

// Connects stream `unit` as a file stream that writes into memory.
void capture_file(int unit);

// Standard output (stop texts) and standard error (run-time error reports).
const std::string& captured_stdout();
const std::string& captured_stderr();

// Feeds the keyboard from `input` instead of standard input.
void set_keyboard(std::string_view input, bool console);

// Connects stream `unit` as an input file that reads `bytes` (copied).
void feed_file(int unit, std::string_view bytes);

}  // namespace voralex::recio::testing
