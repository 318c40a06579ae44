// The stream table and the screen state, shared by the record layer's files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "io/in_buffer.h"
#include "io/out_buffer.h"

namespace voralex::recio::detail {

// The state of a screen: a line written whose line end is deferred, and a
// prompt line left open.
struct ScreenState {
  bool pending = false;
  bool prompt_open = false;
};

enum class Kind { kNone, kScreen, kFile, kInput };

struct Unit {
  int number = 0;
  Kind kind = Kind::kNone;
  std::string name;          // the file name as the program holds it (for reports)
  io::OutBuffer* out = nullptr;  // kScreen, kFile
  io::InBuffer in;               // kInput
  bool console = false;      // kInput: standard input is a character device
};

inline constexpr std::size_t kMaxUnits = 8;

struct State {
  std::array<Unit, kMaxUnits> units{};
  io::OutBuffer stdout_buf;                       // the screen and the stop texts
  std::array<io::OutBuffer, kMaxUnits> file_bufs; // one per unit slot
  ScreenState screen;
  bool shared_console = false;
  std::vector<std::string> args;  // command-line arguments left for first-use connections
  std::size_t next_arg = 0;
  // The file last opened by open_existing(): its name as held and as typed,
  // and the path at which it was found (for the log created beside it).
  std::string opened_held;
  std::string opened_typed;
  std::string opened_path;
  io::OutBuffer stderr_buf;             // the run-time error report
  // Called with the exit status before the process ends; a hook that does not
  // return (it throws, or ends the process itself) takes the end over.  None
  // in the program: the process ends at once.
  void (*exit_hook)(int status) = nullptr;
  bool stopping = false;            // a stop or report is under way
};

State& state() noexcept;

// The slot of stream `number`, created when it has none yet.
Unit& unit(int number) noexcept;
// The slot of stream `number`, or nullptr.
Unit* find_unit(int number) noexcept;

// Writes one finished record to stream `number` (connecting it on first use).
void emit_record(int number, std::string_view record, bool no_advance);

// Writes bytes to standard output through the screen's buffer; a failed
// write is a run-time error report.
void put_stdout(std::string_view bytes);
// Writes out the screen's buffer; a failed write is a run-time error report.
void flush_stdout();

// Flushes and closes every output stream; false if one failed (errno set).
bool close_all(std::string* failed_name) noexcept;

// Ends the process with `status` (after the exit hook, if one is set).
[[noreturn]] void finish(int status);

}  // namespace voralex::recio::detail
