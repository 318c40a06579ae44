// Runs a built program (the calculator unless told another) as a whole
// process on prepared files and typed answers, and collects what it wrote:
// standard output, standard error, the files left in its working folder and
// its exit status.  The one process runner of the tests: voralex-batch's
// tests reach it through tests/batch/run.h.
//
// Two ways to run it:
//   kRedirected  standard input from a file, standard output to a file;
//   kConsole     standard input and output on a pseudo-terminal with echo
//                and output processing off, so the screen holds exactly the
//                bytes the program writes.  End of input is Ctrl-D.
//
// With VORALEX_WRAPPER set in the environment (for example "valgrind -q
// --error-exitcode=99"), the program runs under that command, split at
// blanks, unless the session's SessionSpec says it is not to (a shell, say).
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace voralex::testing {

enum class Console { kRedirected, kConsole };

// What standard output is connected to, for kRedirected runs.
enum class Stdout {
  kFile,        // a file, read back into SessionResult::out
  kClosed,      // no descriptor 1 at all
  kBrokenPipe,  // a pipe whose reading end is already closed
};

struct SessionSpec {
  std::string input;                          // the typed answers
  Console console = Console::kRedirected;
  std::map<std::string, std::string> files;   // name (may hold "dir/") -> contents
  std::vector<std::string> args;              // command-line arguments
  bool end_input = true;                      // kConsole: send Ctrl-D after the input
  int timeout_seconds = 20;                   // a run still going then is killed; 0: no limit
  std::string program;                        // the program to run; the calculator when empty
  bool wrapped = true;                        // under VORALEX_WRAPPER, when it is set

  // Faults to inject; none by default.
  std::function<void(const std::string& dir)> prepare;  // called once the files are written
  long long file_size_limit = -1;             // RLIMIT_FSIZE for the program (SIGXFSZ at its default)
  Stdout stdout_to = Stdout::kFile;           // kRedirected only
  // Standard input and output in non-blocking mode, the input typed a line at
  // a time with a pause before each, so that the program finds no input
  // waiting.  kRedirected: both are pipes (standard output one of the
  // smallest capacity, read only once all input is typed, so that the
  // program's writes fill it); kConsole: the terminal's open file
  // description, which input and output share.
  bool nonblocking = false;
  // kConsole: send `signal` once the output holds `signal_after` and, after
  // it, ends with `signal_at` (the program then waits at that prompt).
  int signal = 0;
  std::string signal_after;
  std::string signal_at;
};

struct SessionResult {
  std::string out;                            // standard output
  std::string err;                            // standard error
  int status = -1;                            // exit status, or -1
  int signal = 0;                             // the signal that ended it, or 0
  bool timed_out = false;                     // killed after timeout_seconds (status and signal say so too)
  std::map<std::string, std::string> files;   // every file in the folder afterwards
  std::string dir;                            // the working folder's name; the folder itself is
                                              // removed before run_session() returns
};

SessionResult run_session(const SessionSpec& spec);

// The two console states as test names and messages show them.
inline std::string console_name(Console c) { return c == Console::kConsole ? "Console" : "Redirected"; }

// Readable names of the parameters in test output.
inline void PrintTo(Console c, std::ostream* os) { *os << console_name(c); }
inline void PrintTo(Stdout s, std::ostream* os) {
  *os << (s == Stdout::kFile ? "File" : s == Stdout::kClosed ? "Closed" : "BrokenPipe");
}

// Reads a file of the test fixtures (tests/fixtures/NAME).
std::string fixture(const std::string& name);
// Reads the bundled sample table.
std::string sample_table();

// The banner as the program writes it on the screen and the three screen
// lines' texts, for building expected transcripts.
std::string banner_line2();
std::string banner_line3();

// Joins lines with CR LF after each.
std::string crlf(const std::vector<std::string>& lines);

}  // namespace voralex::testing
