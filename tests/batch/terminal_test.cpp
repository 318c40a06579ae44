// voralex-batch as a whole process on a terminal: what it asks for without
// a patients file, its progress line and a signal clearing it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "program.h"
#include "run.h"

namespace voralex::batch {
namespace {

using testing::Files;
using testing::read_file;
using testing::run_batch;
using testing::shell;

// The name of the variable that sets the progress line's delays.
constexpr std::string_view kProgressDelays = "VORALEX_BATCH_PROGRESS_DELAYS";

// Starts voralex-batch in `dir` with a pseudo-terminal for standard input,
// output and error, its progress line's delays set to `delays` ("FIRST,EVERY"
// in milliseconds) when given; the process and the terminal's master side.
std::pair<pid_t, int> start_on_terminal(const std::string& dir, std::vector<std::string> args,
                                        const char* delays = nullptr) {
  args.insert(args.begin(), VORALEX_BATCH_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Made before the fork: the child only calls exec.
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kProgressDelays) + "=")) variables.emplace_back(*e);
  }
  if (delays != nullptr) variables.push_back(std::string(kProgressDelays) + "=" + delays);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return {pid, master};
}

// Runs voralex-batch as start_on_terminal does; returns what the terminal
// showed and the exit status.
std::pair<std::string, int> on_terminal(const std::string& dir, std::vector<std::string> args,
                                        const char* delays = nullptr) {
  const auto [pid, master] = start_on_terminal(dir, std::move(args), delays);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string folder_with(const Files& files) {
  std::string dir = (std::filesystem::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return {};
  for (const auto& [name, bytes] : files) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  return dir;
}

// With no patients file and a terminal for standard input the program does
// not wait silently for rows typed by hand: it says what it needs.
TEST(Terminal, NoPatientsFileAndATerminalIsAUsageError) {
  const std::string dir = folder_with({{"t.dat", sample_table()}});
  ASSERT_FALSE(dir.empty());
  const auto [shown, status] = on_terminal(dir, {"t.dat"});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(shown, "voralex-batch: no patients file named, and standard input is a terminal: name a CSV file, "
                   "give it on standard input, or give - to type the rows\r\n");
}

// A run shows its progress on a terminal and clears it, but not with
// --quiet, and not when the rows go to the same terminal (the line would
// stand inside a row on the screen).  From a pipe it shows the rows done,
// from a regular file the share read and the time left.  The line's delays
// are set, so that no run has to last: a line after every block of rows,
// one line only, or none before the run ends.
TEST(Terminal, TheProgressLineStaysOutOfTheRows) {
  const std::string dir = folder_with({{"t.dat", sample_table()}});
  ASSERT_FALSE(dir.empty());
  const std::string fifo = dir + "/p.csv";
  const auto count = [](const std::string& shown, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
    return n;
  };
  // 3000 rows through a named pipe, whose size is not known.
  auto through_pipe = [&](std::vector<std::string> args, const char* delays) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      out << "age,rr,years\n";
      for (int i = 0; i < 3000; ++i) out << "50,2,10\n";
    });
    args.insert(args.end(), {"-j", "1", "t.dat", "p.csv"});
    auto shown = on_terminal(dir, args, delays);
    writer.join();
    ::unlink(fifo.c_str());
    return shown;
  };
  const std::string clear = "\r\x1b[K";
  const auto [to_file, status] = through_pipe({"-o", "out.csv"}, "0,0");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(to_file.starts_with(clear)) << to_file.substr(0, 80);
  EXPECT_GT(count(to_file, " rows done"), 1U) << to_file.substr(0, 80);
  EXPECT_EQ(to_file.find("% done"), std::string::npos) << to_file.substr(0, 80);
  EXPECT_TRUE(to_file.ends_with("3000 rows done" + clear)) << to_file.substr(to_file.size() - std::min<std::size_t>(to_file.size(), 40));
  const auto [once, once_status] = through_pipe({"-o", "out.csv"}, "0,86400000");
  EXPECT_EQ(once_status, 0);
  EXPECT_TRUE(once.starts_with(clear) && once.ends_with(" rows done" + clear)) << once;
  EXPECT_EQ(count(once, clear), 2U) << once;
  const auto [late, late_status] = through_pipe({"-o", "out.csv"}, "86400000,0");
  EXPECT_EQ(late_status, 0);
  EXPECT_EQ(late, "");
  const auto [quiet, quiet_status] = through_pipe({"-q", "-o", "out.csv"}, "0,0");
  EXPECT_EQ(quiet_status, 0);
  EXPECT_EQ(quiet, "");
  const auto [to_terminal, terminal_status] = through_pipe({}, "0,0");
  EXPECT_EQ(terminal_status, 0);
  EXPECT_EQ(to_terminal.find("rows done"), std::string::npos);
  EXPECT_NE(to_terminal.find("50,2,10,60,0.018050406,\r\n"), std::string::npos);

  // A regular file of 2000 rows: the share done at each block of rows, and
  // all of it at the end.
  {
    std::ofstream out(dir + "/r.csv", std::ios::binary);
    out << "age,rr,years\n";
    for (int i = 0; i < 2000; ++i) out << "50,2,10\n";
  }
  const auto [by_share, share_status] = on_terminal(dir, {"-j", "1", "-o", "out.csv", "t.dat", "r.csv"}, "0,0");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(share_status, 0);
  // "\r\x1b[K12% done, 0 s left": the share cut to a whole percent.
  EXPECT_TRUE(by_share.starts_with(clear)) << by_share.substr(0, 80);
  const std::size_t done = by_share.find("% done, ");
  ASSERT_NE(done, std::string::npos) << by_share.substr(0, 80);
  const int share = std::stoi(by_share.substr(clear.size(), done - clear.size()));
  EXPECT_GT(share, 0);
  EXPECT_LT(share, 100);
  EXPECT_NE(by_share.find(" s left", done), std::string::npos) << by_share.substr(0, 80);
  EXPECT_EQ(by_share.find("rows"), std::string::npos) << by_share.substr(0, 80);
  EXPECT_TRUE(by_share.ends_with(clear + "100% done, 0 s left" + clear)) << by_share.substr(by_share.size() - 40);
}

// A run ended by a signal clears its progress line before it goes, as one
// that ends by itself does, and leaves no temporary file.
TEST(Terminal, ASignalClearsTheProgressLineFirst) {
  const std::string dir = folder_with({{"t.dat", sample_table()}});
  ASSERT_FALSE(dir.empty());
  const std::string fifo = dir + "/p.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> killed = false;
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << "age,rr,years\n";
    for (int i = 0; i < 1000; ++i) out << "50,2,10\n";
    out.flush();
    // The rows end only when the program was killed (or, should it never
    // show its progress, after two minutes, so that the test ends).
    for (int waited = 0; !killed && waited < 12000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // One progress line, at the first block of rows, and none after it.
  const auto [pid, master] = start_on_terminal(dir, {"-j", "1", "-o", "out.csv", "t.dat", "p.csv"}, "0,86400000");
  const std::string clear = "\r\x1b[K";
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(n));
    if (!killed && shown.ends_with(" rows done")) {  // the line written whole
      ::kill(pid, SIGTERM);
      killed = true;
    }
  }
  ::close(master);
  killed = true;
  int status = 0;
  ::waitpid(pid, &status, 0);
  writer.join();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The line, then its clearing.
  EXPECT_TRUE(shown.starts_with(clear) && shown.ends_with(" rows done" + clear)) << shown;
  EXPECT_EQ(shown.find(clear, clear.size()), shown.size() - clear.size()) << shown;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"p.csv", "t.dat"}));
}

}  // namespace
}  // namespace voralex::batch
