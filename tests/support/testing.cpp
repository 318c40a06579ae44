/*
 * Connects the program's stream state to strings held in one static record, so that a test can
 * read what routines write and supply what they read. reset() empties that record, replaces the
 * units and wires up the screen, the keyboard and the exit hook; capture_file(), feed_file() and
 * set_keyboard() then rewire single units. Output streams are handed pointers into the record, so
 * its strings must outlive the attachment.
 */
#include "support/testing.h"

#include <map>

#include "recio/state.h"
#include "recio/streams.h"

namespace voralex::recio::testing {

namespace {

struct Captures {
  std::string stdout_bytes;
  std::string stderr_bytes;
  // A map leaves its strings in place as more units are added, so the pointers given to
  // attach_memory() hold until reset() clears it.
  std::map<int, std::string> files;
  std::map<int, std::string> inputs;
  std::string keyboard;
};

Captures& captures() {
  static Captures c;
  return c;
}

[[noreturn]] void throw_exit(int status) { throw ProgramExit{status}; }

}  // namespace

void reset() {
  detail::State& s = detail::state();
  // The old units go before files is cleared below, because their output may still point at
  // strings in it.
  for (detail::Unit& u : s.units) {
    if (u.out != nullptr) u.out->discard();
    u.in.close();
    u = detail::Unit{};
  }
  Captures& c = captures();
  c.stdout_bytes.clear();
  c.stderr_bytes.clear();
  c.files.clear();
  c.inputs.clear();
  c.keyboard.clear();
  s.screen = {};
  s.shared_console = false;
  s.args.clear();
  s.next_arg = 0;
  s.opened_held.clear();
  s.opened_typed.clear();
  s.opened_path.clear();
  s.exit_hook = &throw_exit;
  s.stopping = false;
  s.stderr_buf.attach_memory(&c.stderr_bytes);
  s.stdout_buf.attach_memory(&c.stdout_bytes);
  detail::Unit& kb = detail::unit(kKeyboard);
  kb.kind = detail::Kind::kInput;
  kb.name = "(standard input)";
  kb.in.attach_memory({}, io::CtrlZ::kKeyboard);
  detail::Unit& screen = detail::unit(kScreen);
  screen.kind = detail::Kind::kScreen;
  screen.name = "(standard output)";
  screen.out = &s.stdout_buf;
}

const std::string& captured(int unit) {
  Captures& c = captures();
  if (unit == kScreen) return c.stdout_bytes;
  // A unit that was not captured gets a new, empty entry here, so the answer is an empty string.
  return c.files[unit];
}

void capture_file(int unit) {
  detail::Unit& u = detail::unit(unit);
  u.kind = detail::Kind::kFile;
  u.name = "(memory " + std::to_string(unit) + ")";
  u.out->attach_memory(&captures().files[unit]);
}

const std::string& captured_stdout() { return captures().stdout_bytes; }
const std::string& captured_stderr() { return captures().stderr_bytes; }

void set_keyboard(std::string_view input, bool console) {
  detail::State& s = detail::state();
  Captures& c = captures();
  c.keyboard.assign(input);
  detail::Unit& kb = detail::unit(kKeyboard);
  kb.in.attach_memory(c.keyboard, io::CtrlZ::kKeyboard);
  kb.console = console;
  s.shared_console = console;
}

void feed_file(int unit, std::string_view bytes) {
  std::string& stored = captures().inputs[unit];
  stored.assign(bytes);
  detail::Unit& u = detail::unit(unit);
  u.kind = detail::Kind::kInput;
  u.name = "(memory " + std::to_string(unit) + ")";
  u.in.attach_memory(stored, io::CtrlZ::kEndsInput);
  u.console = false;
}

}  // namespace voralex::recio::testing
