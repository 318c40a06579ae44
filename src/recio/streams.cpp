// Numbered streams: the stream table, the screen's carriage control, file
// records, line reading, opening and creating files, and the stream that is
// connected on its first use.
#include "recio/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "recio/filename.h"
#include "recio/state.h"
#include "recio/stop.h"

namespace voralex::recio {

namespace detail {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Ends the current line, feeds the form, then overwrites column one with a blank and returns to
// it, so the record's text starts at the left edge.
constexpr std::string_view kFormFeedMove = "\r\n\f\r \r";
constexpr std::size_t kConsoleLineLimit = 130;  // typed characters, line end not counted
constexpr std::size_t kFileNameAnswer = 260;    // characters read for a first-use file name
constexpr std::string_view kKeyboardName = "(standard input)";
constexpr std::string_view kScreenName = "(standard output)";

bool is_char_device(int fd) noexcept {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

// errno must still be the one left by the failed write; it is saved first because building the
// message may change it.
[[noreturn]] void write_failed(const Unit& u) {
  const int err = errno;
  std::string msg = "Writing to " + u.name + " failed: " + std::strerror(err) + ".";
  runtime_error(err, "write", u.name, msg);
}

void put(Unit& u, std::string_view bytes) {
  if (!u.out->write(bytes)) write_failed(u);
}

// The line end of a screen record is deferred: the next record writes it before its own text.
// Records " A" and " B" give "A", then "\r\nB", and the screen stays on B's line with pending set.
void screen_record(Unit& u, std::string_view record, bool no_advance) {
  ScreenState& sc = state().screen;
  // After a prompt the first character is not taken as carriage control: the whole record is
  // written, a leading blank included.
  if (sc.prompt_open) {
    // The record continues the prompt's line; an empty one writes nothing.
    sc.prompt_open = false;
    put(u, record);
  } else {
    const char cc = record.empty() ? ' ' : record.front();
    switch (cc) {
      case '0':
        // With a line pending, the first line end finishes it and the second leaves an empty line;
        // with none pending, one line end is enough for that.
        put(u, sc.pending ? "\r\n\r\n" : kLineEnd);
        break;
      case '1':
        put(u, kFormFeedMove);
        break;
      case '+':
        // Returns to the start of the same line without a line feed, so the record overprints the
        // pending line.
        put(u, "\r");
        break;
      default:
        if (sc.pending) put(u, kLineEnd);
        break;
    }
    // The first character is dropped even when it is no known control character, so a record must
    // not begin with text that matters.
    if (!record.empty()) put(u, record.substr(1));
  }
  sc.pending = true;
  if (no_advance) sc.prompt_open = true;
}

// File records have no carriage control and get their line end at once; without it, the next
// record continues the same line.
void file_record(Unit& u, std::string_view record, bool no_advance) {
  put(u, record);
  if (!no_advance) put(u, kLineEnd);
}

// Connects a stream that is written before it was opened: to the next
// command-line argument, else to a name asked for at the keyboard.
void connect_first_use(Unit& u) {
  State& s = state();
  std::string name;
  // Each argument is used up by one stream, in the order of first writes; a blank one is used up
  // too and leads to the question below.
  if (s.next_arg < s.args.size()) name = std::string(trim_blanks(s.args[s.next_arg++], kBlanksOnly));
  while (name.empty()) {
    if (s.screen.pending) put_stdout(kLineEnd);
    put_stdout("File name missing or blank - please enter file name\r\nUNIT ");
    put_stdout(std::to_string(u.number));
    put_stdout("? ");
    // The question bypasses screen_record(), so the screen state is set by hand. An open prompt
    // keeps read_line() from writing a line end between the question and the answer.
    s.screen.pending = true;
    s.screen.prompt_open = true;
    Text<kFileNameAnswer> answer;
    if (read_line(kKeyboard, answer) == ReadStatus::kEnd) {
      runtime_error(kEndOfInput, "read", kKeyboardName,
                    "Input ended while the program was asking for a file name.");
    }
    name = std::string(trim_blanks(answer.view(), kBlanksOnly));
  }
  // "CON" in any case means the screen. The stream shares the buffer and the screen state of
  // standard output, so its records keep their order with other screen output.
  if (equal_ignoring_case(name, "CON")) {
    u.kind = Kind::kScreen;
    u.name = std::string(kScreenName);
    u.out = &s.stdout_buf;
    return;
  }
  // open() would stop at a NUL and create a file under the shortened name, so such a name is
  // refused with EINVAL without trying.
  const bool bad_name = name.find('\0') != std::string::npos;
  const int fd = bad_name ? -1 : ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = bad_name ? EINVAL : errno;
    runtime_error(err, "open", name,
                  "The file " + name + " cannot be opened for writing: " + std::strerror(err) + ".");
  }
  // The slot becomes a file only once the open has succeeded; runtime_error() flushes and closes
  // every slot of this kind.
  u.kind = Kind::kFile;
  u.name = name;
  u.out->attach_fd(fd);
}

}  // namespace

State& state() noexcept {
  static State s;
  return s;
}

// A slot that is reserved but not connected, or closed again, counts as not found, even though it
// still holds its number.
Unit* find_unit(int number) noexcept {
  for (Unit& u : state().units) {
    if (u.kind != Kind::kNone && u.number == number) return &u;
  }
  return nullptr;
}

Unit& unit(int number) noexcept {
  State& s = state();
  if (Unit* u = find_unit(number)) return *u;
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    Unit& u = s.units[i];
    // Kind kNone with number 0 marks a slot not yet taken. Each slot has its own file buffer, at
    // the same index.
    if (u.kind == Kind::kNone && u.number == 0) {
      u.number = number;
      u.out = &s.file_bufs[i];
      return u;
    }
    // A closed stream keeps its number in the slot, so reopening it gets the same slot back
    // instead of using up another.
    if (u.kind == Kind::kNone && u.number == number) return u;
  }
  // More streams than the program ever uses: reuse the last slot.
  Unit& u = s.units.back();
  u.number = number;
  u.out = &s.file_bufs.back();
  return u;
}

void emit_record(int number, std::string_view record, bool no_advance) {
  Unit& u = unit(number);
  if (u.kind == Kind::kNone) connect_first_use(u);
  switch (u.kind) {
    case Kind::kScreen:
      screen_record(u, record, no_advance);
      break;
    case Kind::kFile:
      file_record(u, record, no_advance);
      break;
    // connect_first_use() returns only with a screen or a file, so in practice this report is for
    // a stream opened for input.
    case Kind::kNone:
    case Kind::kInput:
      runtime_error(EBADF, "write", u.name, "Stream " + std::to_string(number) + " is not open for writing.");
  }
}

namespace {

[[noreturn]] void stdout_failed() {
  const int err = errno;
  runtime_error(err, "write", kScreenName,
                std::string("Writing to standard output failed: ") + std::strerror(err) + ".");
}

}  // namespace

void put_stdout(std::string_view bytes) {
  if (!state().stdout_buf.write(bytes)) stdout_failed();
}

void flush_stdout() {
  if (!state().stdout_buf.flush()) stdout_failed();
}

bool close_all(std::string* failed_name) noexcept {
  State& s = state();
  bool ok = true;
  for (Unit& u : s.units) {
    if (u.kind == Kind::kFile) {
      // close() stands first in the condition so that the remaining files are still closed after a
      // failure; only the first failing name is kept.
      if (!u.out->close() && ok) {
        ok = false;
        if (failed_name != nullptr) *failed_name = u.name;
      }
    } else if (u.kind == Kind::kInput && u.number != kKeyboard) {
      u.in.close();
    }
    // The keyboard and the screen stay connected. The screen's buffer is not written out here;
    // stop() does that itself afterwards.
    if (u.number != kKeyboard && u.number != kScreen) u.kind = Kind::kNone;
  }
  return ok;
}

}  // namespace detail

using detail::Kind;
using detail::state;

void init(int argc, char** argv) {
  detail::State& s = state();
  // A closed pipe and a write beyond the file-size limit are failed writes
  // (EPIPE, EFBIG), reported like any other, instead of signals that end the
  // process with a record cut short and no word why.  This cannot fail for
  // SIGPIPE or SIGXFSZ.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  const bool in_console = detail::is_char_device(STDIN_FILENO);
  // Only when both ends are character devices is typed input taken to appear on the screen, which
  // is what read_line() relies on to track the line position.
  s.shared_console = in_console && detail::is_char_device(STDOUT_FILENO);
  s.stdout_buf.attach_fd(STDOUT_FILENO);
  s.stderr_buf.attach_fd(STDERR_FILENO);
  detail::Unit& kb = detail::unit(kKeyboard);
  kb.kind = Kind::kInput;
  kb.name = std::string(detail::kKeyboardName);
  kb.in.attach_fd(STDIN_FILENO, io::CtrlZ::kKeyboard);
  kb.console = in_console;
  detail::Unit& screen = detail::unit(kScreen);
  screen.kind = Kind::kScreen;
  screen.name = std::string(detail::kScreenName);
  screen.out = &s.stdout_buf;
  // Skips the program name: argc 3 keeps argv[1] and argv[2], while argc 0 or 1 gives an empty
  // range.
  s.args.assign(argv + std::min(argc, 1), argv + std::max(argc, 0));
  s.next_arg = 0;
}

void flush_all() {
  detail::State& s = state();
  // Files first: once a prompt shows, everything written before it is in its
  // file, even if the program is killed while it waits for the answer.
  for (detail::Unit& u : s.units) {
    if (u.kind == Kind::kFile && !u.out->flush()) detail::write_failed(u);
  }
  detail::flush_stdout();
}

ReadStatus read_line(int number, TextRef dest) {
  detail::Unit* u = detail::find_unit(number);
  if (u == nullptr || u->kind != Kind::kInput) {
    runtime_error(EBADF, "read", u != nullptr ? std::string_view(u->name) : std::string_view{},
                  "Stream " + std::to_string(number) + " is not open for reading.");
  }
  const bool keyboard = number == kKeyboard;
  if (keyboard) {
    if (state().shared_console) {
      detail::ScreenState& sc = state().screen;
      // A finished line gets its deferred line end before the user types; an open prompt does not,
      // so the answer stands beside it.
      if (sc.pending && !sc.prompt_open) detail::put_stdout(detail::kLineEnd);
      sc.prompt_open = false;
    }
    flush_all();
  }
  // The read stores only the characters of the line, so blanking first pads a short line: "AB"
  // read into five columns leaves three blanks after it.
  dest.fill_blank();
  io::LineInfo info;
  const auto r = u->in.read_line(dest.data(), dest.size(), info);
  // Tested before the general error, because passing the limit is no system failure that errno
  // would describe. The shift by 20 turns bytes into whole MiB: 67108864 gives 64.
  if (r == io::InBuffer::Result::kError && u->in.over_limit()) {
    runtime_error(kFileTooLarge, "read", u->name,
                  u->name + " holds more than " + std::to_string(u->in.limit_bytes() >> 20U) +
                      " MiB, far more than a data file holds.");
  }
  if (r == io::InBuffer::Result::kError) {
    const int err = errno;
    runtime_error(err, "read", u->name,
                  "Reading from " + u->name + " failed: " + std::strerror(err) + ".");
  }
  // A line flagged with Ctrl-Z counts as the end of input, and whatever it put into dest is
  // blanked again.
  if (r == io::InBuffer::Result::kEnd || info.ctrl_z) {
    dest.fill_blank();
    return ReadStatus::kEnd;
  }
  // The length is that of the whole line, even where dest took less of it. Redirected input is not
  // held to this limit; its excess is cut off.
  if (u->console && info.length > detail::kConsoleLineLimit) {
    runtime_error(kRecordTooLong, "read", u->name,
                  "A line typed at the console may hold at most 130 characters.");
  }
  // The Enter that ended the answer has already moved the screen to a new line. At the end of
  // input this is not reached, so a pending line still gets its line end later.
  if (keyboard && state().shared_console) state().screen.pending = false;
  return ReadStatus::kDone;
}

// Does nothing unless the stream is already open for input, so the call must follow the opening.
void limit_reading(int number, std::size_t bytes) {
  detail::Unit* u = detail::find_unit(number);
  if (u != nullptr && u->kind == Kind::kInput) u->in.limit(bytes);
}

void open_existing(int number, std::string_view name, std::string_view typed) {
  const std::string shown(trim_blanks(name, kBlanksOnly));
  std::string typed_trimmed(trim_blanks(typed, kBlanksOnly));
  // Both spellings must have equal length, since create_path() cuts the typed one at positions
  // found in the held one.
  if (typed_trimmed.size() != shown.size()) typed_trimmed = shown;
  const auto path = resolve_existing({shown, typed_trimmed});
  int fd = -1;
  int err = ENOENT;
  if (path) {
    fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    err = errno;
    struct stat st {};
    // A folder can be opened for reading without an error, and resolve_existing() may return one
    // when nothing else matches, so it is turned away here.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      err = EISDIR;
    }
  }
  if (fd < 0) {
    std::string msg;
    if (err == ENOENT) {
      msg = "The file " + shown + " does not exist.";
    } else if (err == EISDIR) {
      msg = shown + " is a directory, not a data file.";
    } else {
      msg = "The file " + shown + " cannot be opened: " + std::strerror(err) + ".";
    }
    runtime_error(err, "open", shown, msg);
  }
  // Recorded only after a successful open, so create_path() never follows a file that could not be
  // read.
  detail::State& s = state();
  s.opened_held = shown;
  s.opened_typed = typed_trimmed;
  s.opened_path = *path;
  detail::Unit& u = detail::unit(number);
  u.kind = Kind::kInput;
  u.name = shown;
  u.in.attach_fd(fd, io::CtrlZ::kEndsInput);  // a data file
  u.console = false;
}

namespace detail {

namespace {

// The path at which to create `name`: see create_new().
std::optional<std::string> create_path(std::string_view name) {
  const State& s = state();
  const std::size_t end = folder_end(name);
  const std::string_view folder = name.substr(0, end);
  const std::string_view last = name.substr(end);
  // The same folder as the opened file's means the folder where that file was really found. With
  // "DATA/RATES.DAT" found at "data/rates.dat", "DATA/RATES.LOG" is created as "data/RATES.LOG".
  if (!s.opened_path.empty() && folder == std::string_view(s.opened_held).substr(0, folder_end(s.opened_held))) {
    return s.opened_path.substr(0, folder_end(s.opened_path)) + std::string(last);
  }
  // The folder part spelled as typed where it is the start of the opened
  // file's name (a "." in a folder name cut the log's root short).
  std::string_view typed = folder;
  if (std::string_view(s.opened_held).starts_with(folder)) {
    typed = std::string_view(s.opened_typed).substr(0, folder.size());
  }
  const auto dir = resolve_folder({folder, typed});
  if (!dir) return std::nullopt;
  return path_in(*dir, last);
}

}  // namespace

}  // namespace detail

void create_new(int number, std::string_view name) {
  const std::string shown(trim_blanks(name, kBlanksOnly));
  const auto path = shown.find('\0') == std::string::npos ? detail::create_path(shown) : std::nullopt;
  int fd = -1;
  int err = ENOENT;
  if (path) {
    // O_EXCL makes the check for an existing file and the creation one step, unlike the first-use
    // connection, which empties an existing file.
    fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    err = errno;
  }
  if (fd < 0) {
    std::string msg;
    if (err == EEXIST) {
      msg = "The file " + shown + " exists already; a log is never overwritten.";
    } else {
      msg = "The file " + shown + " cannot be created: " + std::strerror(err) + ".";
    }
    runtime_error(err, "create", shown, msg);
  }
  detail::Unit& u = detail::unit(number);
  u.kind = Kind::kFile;
  u.name = shown;
  u.out->attach_fd(fd);
}

void close(int number) {
  detail::Unit* u = detail::find_unit(number);
  if (u == nullptr) return;
  if (u->kind == Kind::kFile) {
    if (!u->out->close()) detail::write_failed(*u);
  } else if (u->kind == Kind::kInput) {
    u->in.close();
  }
  // The slot keeps its number; a later write to the stream connects it anew, as on first use.
  u->kind = Kind::kNone;
}

}  // namespace voralex::recio
