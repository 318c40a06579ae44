/*
 * Runs a program as a child process in a fresh temporary directory and gathers what it left
 * behind: its output, its exit status or signal, and its files. run_session lays out the
 * directory, forks, and ties the child's standard streams to files, pipes or a pseudo-terminal,
 * after which exec_program replaces the child. The parent meanwhile types input and reads output
 * in collect or collect_pipes, up to a deadline. The standard error file and the directory are
 * read once the child has been reaped, then deleted. Small helpers at the end build expected text
 * for comparison.
 */
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "voralex_config.h"

namespace voralex::testing {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a session whose output never went to
// its file simply shows no output.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << data;
}

std::string make_dir() {
  // mkdtemp overwrites the six X's in place, so it needs this writable string, which then holds
  // the real path.
  std::string tmpl = (fs::temp_directory_path() / "voralex-session-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The words of VORALEX_WRAPPER, the command the program runs under.
std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char* w = std::getenv("VORALEX_WRAPPER");
  // Words split at white space alone; quotes are not understood. An unset variable gives no words,
  // and the program then runs directly.
  std::istringstream in(w != nullptr ? w : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs in the forked child and never returns. Failures leave through _exit, which skips the exit
// handlers and stream buffers copied from the parent, each with its own status: 126 for the
// directory, 124 for the limit, 127 for the exec.
[[noreturn]] void exec_program(const SessionSpec& spec, const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  std::vector<std::string> args = spec.wrapped ? wrapper() : std::vector<std::string>{};
  args.push_back(spec.program.empty() ? std::string(VORALEX_BINARY) : spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // As a shell starts a program: the signals at their defaults, so that only
  // the program's own handling of them shows.
  static_cast<void>(::signal(SIGPIPE, SIG_DFL));
  static_cast<void>(::signal(SIGXFSZ, SIG_DFL));
  // A negative limit means none, while 0 is a real limit. It also covers standard output and
  // standard error where these are regular files.
  if (spec.file_size_limit >= 0) {
    const auto limit = static_cast<rlim_t>(spec.file_size_limit);
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(124);
  }
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// The pause before each typed line of a non-blocking session.
constexpr std::chrono::milliseconds kLinePause{10};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the output has reached the point at which the session sends its signal.
bool signal_due(const SessionSpec& spec, const std::string& out) {
  // Signal 0 stands for no signal. Otherwise signal_at must end the output and lie wholly after
  // the first signal_after: with "AB" and "B", the output "AB" is too short (2 < 3), but "ABxB" is
  // due (4 >= 3).
  if (spec.signal == 0) return false;
  const auto after = out.find(spec.signal_after);
  if (after == std::string::npos) return false;
  return out.size() - after >= spec.signal_after.size() + spec.signal_at.size() &&
         ends_with(out, spec.signal_at);
}

// The moment a run still going is killed: never, for a timeout of 0.
std::chrono::steady_clock::time_point deadline_of(const SessionSpec& spec) {
  using clock = std::chrono::steady_clock;
  return spec.timeout_seconds > 0 ? clock::now() + std::chrono::seconds(spec.timeout_seconds) : clock::time_point::max();
}

// Serves the terminal session, and with master -1 a redirected one, where there is nothing to type
// or read and only the child's end is awaited. r.out stays empty during such a wait, so signal_due
// sees no output.
void collect(SessionResult& r, pid_t pid, const SessionSpec& spec, int master) {
  using clock = std::chrono::steady_clock;
  const auto deadline = deadline_of(spec);
  std::string pending = master >= 0 ? spec.input : std::string();
  // The terminal's end-of-file character. It reads as end of input only at the start of a line;
  // after an unfinished line it just hands that line over.
  if (master >= 0 && spec.end_input) pending += '\x04';
  bool master_open = master >= 0;
  bool signalled = false;
  int wstatus = 0;
  bool exited = false;
  auto next_line = clock::now() + (spec.nonblocking ? kLinePause : clock::duration{});
  // Both conditions are needed: output may still sit in the terminal after the child has exited,
  // and the terminal may close before the child is reaped.
  while (master_open || !exited) {
    if (clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    // Sent once at most, and not after the child is reaped, when its pid may belong to another
    // process.
    if (!signalled && !exited && signal_due(spec, r.out)) {
      ::kill(pid, spec.signal);
      signalled = true;
    }
    if (!exited) {
      const pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) exited = true;
    }
    if (!master_open) {
      if (!exited) ::usleep(2000);
      continue;
    }
    // POLLOUT is asked for only while input remains; a writable terminal would otherwise make each
    // poll return at once and the loop spin.
    pollfd p{master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    const int n = ::poll(&p, 1, 20);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    // Reading comes before the hang-up test because both can be reported together, and the last
    // output must be drained first.
    if ((p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t k = ::read(master, buf, sizeof buf);
      if (k > 0) {
        r.out.append(buf, static_cast<std::size_t>(k));
      } else if (k < 0 && errno == EIO) {
        master_open = false;  // the last holder of the terminal has gone
      } else if (k == 0) {
        master_open = false;
      }
    } else if ((p.revents & (POLLHUP | POLLERR)) != 0) {
      master_open = false;
    }
    if (master_open && (p.revents & POLLOUT) != 0 && !pending.empty() && clock::now() >= next_line) {
      // One line at a time, so that the terminal's line buffer never fills.
      std::size_t len = pending.find_first_of("\n\x04");
      // The terminator goes with its line: "a\nb\n" gives length 2, then 2 again. A short write
      // leaves the rest pending.
      len = len == std::string::npos ? pending.size() : len + 1;
      const ssize_t k = ::write(master, pending.data(), len);
      if (k > 0) pending.erase(0, static_cast<std::size_t>(k));
      if (spec.nonblocking) next_line = clock::now() + kLinePause;
    }
  }
  if (!exited) {
    ::waitpid(pid, &wstatus, 0);
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
}

// A redirected session on non-blocking pipes: types the input a line at a
// time, then reads standard output to its end.
void collect_pipes(SessionResult& r, pid_t pid, const SessionSpec& spec, int in_w, int out_r) {
  using clock = std::chrono::steady_clock;
  const auto deadline = deadline_of(spec);
  std::string pending = spec.input;
  // Output is not read while typing, so a program that writes enough fills its small pipe and
  // finds its non-blocking writes refused.
  while (!pending.empty() && clock::now() < deadline) {
    std::this_thread::sleep_for(kLinePause);
    std::size_t len = pending.find('\n');
    len = len == std::string::npos ? pending.size() : len + 1;
    // This end is still blocking, as O_NONBLOCK was set on the child's ends only. With the program
    // gone the write fails, provided SIGPIPE is ignored.
    const ssize_t k = ::write(in_w, pending.data(), len);
    if (k <= 0) break;  // the program has gone
    pending.erase(0, static_cast<std::size_t>(k));
  }
  ::close(in_w);
  for (;;) {
    pollfd p{out_r, POLLIN, 0};
    const int n = ::poll(&p, 1, 20);
    if (clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    if (n <= 0) continue;
    char buf[4096];
    // A hang-up also wakes the poll; the read then returns 0 once the pipe is empty, which ends
    // the loop.
    const ssize_t k = ::read(out_r, buf, sizeof buf);
    if (k > 0) {
      r.out.append(buf, static_cast<std::size_t>(k));
    } else if (k == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out_r);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
}

// For the child only, since a failure exits the process, with status 123.
void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) ::_exit(123);
}

}  // namespace

SessionResult run_session(const SessionSpec& spec) {
  SessionResult r;
  r.dir = make_dir();
  for (const auto& [name, data] : spec.files) write_file(fs::path(r.dir) / name, data);
  // The three stream files lie beside the directory, not in it, so they do not turn up among the
  // program's files.
  const std::string in_path = r.dir + "/../" + fs::path(r.dir).filename().string() + ".in";
  const std::string out_path = r.dir + ".out";
  const std::string err_path = r.dir + ".err";
  write_file(in_path, spec.input);

  // Runs after the files and the input are written and before the fork, so the program sees
  // whatever it changes.
  if (spec.prepare) spec.prepare(r.dir);

  if (spec.console == Console::kRedirected && spec.nonblocking) {
    int in[2];
    int out[2];
    // Close-on-exec drops the child's original descriptors, while the copies dup2 makes on 0 to 2
    // survive. If the program kept its own copy of in[1], it would never see its input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The smallest pipe there is, so that a few patients fill it.
    static_cast<void>(::fcntl(out[1], F_SETPIPE_SZ, 4096));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) ::_exit(125);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      set_nonblocking(0);
      set_nonblocking(1);
      exec_program(spec, r.dir);
    }
    ::close(in[0]);
    ::close(out[1]);
    // This lasts beyond the session, and an ignored signal stays ignored across an exec, so later
    // children depend on exec_program restoring the default.
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));  // the harness itself, if the program has gone
    collect_pipes(r, pid, spec, in[1], out[0]);
  } else if (spec.console == Console::kRedirected) {
    // A broken pipe: the reading end is closed before the program exists.
    int broken[2] = {-1, -1};
    if (spec.stdout_to == Stdout::kBrokenPipe) {
      if (::pipe2(broken, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      ::close(broken[0]);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open(in_path.c_str(), O_RDONLY);
      const int out = spec.stdout_to == Stdout::kBrokenPipe
                          ? broken[1]
                          : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) ::_exit(125);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (spec.stdout_to == Stdout::kClosed) ::close(1);
      exec_program(spec, r.dir);
    }
    if (broken[1] >= 0) ::close(broken[1]);
    collect(r, pid, spec, -1);
    r.out = read_file(out_path);
  } else {
    // Holds back the typing until the child's terminal is set up; input typed sooner could be
    // echoed into the output.
    int sync[2];
    if (::pipe2(sync, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
      ::close(sync[0]);
      termios t{};
      ::tcgetattr(0, &t);
      // Without echo and output processing, r.out holds only what the program wrote, with its line
      // ends unchanged.
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK);
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(0, TCSANOW, &t);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) ::_exit(125);
      ::dup2(err, 2);
      ::close(err);
      if (spec.nonblocking) set_nonblocking(0);  // standard output too: one open file description
      exec_program(spec, r.dir);  // the exec closes sync[1]: the terminal is set
    }
    ::close(sync[1]);
    char c;
    // Nothing is ever written: the read returns 0 when the last copy of sync[1] closes, by the
    // exec or by the child's early exit.
    while (::read(sync[0], &c, 1) > 0) {
    }
    ::close(sync[0]);
    collect(r, pid, spec, master);
    ::close(master);
  }
  r.err = read_file(err_path);
  for (const auto& e : fs::recursive_directory_iterator(r.dir)) {
    std::error_code not_regular;  // a broken or looping symbolic link, for one
    // Keys are relative to the directory, such as "sub/a.txt". A link to a regular file counts,
    // with its target's contents.
    if (e.is_regular_file(not_regular)) r.files[fs::relative(e.path(), r.dir).string()] = read_file(e.path());
  }
  // Errors in clearing up are ignored, so they cannot fail a finished session.
  std::error_code ec;
  fs::remove(in_path, ec);
  fs::remove(out_path, ec);
  fs::remove(err_path, ec);
  fs::remove_all(r.dir, ec);
  return r;
}

std::string fixture(const std::string& name) {
  const fs::path p = fs::path(VORALEX_FIXTURES) / name;
  // Checked here because read_file would turn a mistyped name into empty text.
  if (!fs::exists(p)) throw std::runtime_error("no fixture " + p.string());
  return read_file(p);
}

std::string sample_table() { return read_file(fs::path(VORALEX_EXAMPLES) / "sample-rates.dat"); }

// The programs under test run in their build tree: the banner names the
// source tree's README.
std::string banner_line2() {
  return "age-specific morbidity and mortality data.  See " + std::string(config::kSourceReadme);
}
std::string banner_line3() {
  return "on the " + std::string(config::kDocHost) + " server for documentation on using this program.";
}

// Every line gets its ending, the last included: "a" and "b" give "a\r\nb\r\n", and no lines give
// an empty string.
std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace voralex::testing
