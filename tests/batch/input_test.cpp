// voralex-batch as a whole process on input that never ends, arrives line by
// line, or is too wide for the memory it may have; and the messages about a
// header that does not name the columns.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run.h"

namespace voralex::batch {
namespace {

using testing::Files;
using testing::read_file;

std::string sample_table() { return read_file(std::string(VORALEX_EXAMPLES) + "/sample-rates.dat"); }

// Runs `script` with /bin/sh in a test folder holding `files`, voralex-batch as "$0".
testing::Run shell(const std::string& script, Files files) {
  testing::RunSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script, VORALEX_BATCH_BINARY};
  spec.files = std::move(files);
  return testing::run(spec);
}

// A header or a row without an end is refused once it passes 1 MiB, not
// when its input ends (an endless device, a stream without line ends).
TEST(EndlessInput, AHeaderIsRefusedAsSoonAsItPassesTheLimit) {
  const Files files = {{"t.dat", sample_table()}};
  const std::pair<const char*, const char*> cases[] = {
      {"timeout 60 \"$0\" -q t.dat /dev/zero", "/dev/zero: line 1: the header is longer than 1 MiB"},
      {"yes age,rr,years, | tr -d '\\n' | timeout 60 \"$0\" -q t.dat -",
       "standard input: line 1: the header is longer than 1 MiB"},
  };
  for (const auto& [script, message] : cases) {
    const auto r = shell(script, files);
    EXPECT_EQ(r.status, 4) << script;
    EXPECT_EQ(r.err, std::string("voralex-batch: ") + message + "\n") << script;
    EXPECT_EQ(r.out, "") << script;
  }
}

// A row is rejected as soon as it passes the limit: its output row is
// written while the rest of it is still coming (the rest comes only once
// the output holds it, or after a minute, so that a fault fails the test
// rather than hanging it), and the rows after it are computed as before.
TEST(EndlessInput, ARowIsRejectedAsSoonAsItPassesTheLimit) {
  for (const char* jobs : {"1", "4"}) {
    const auto r = shell(std::string("exec 3>&1; { echo id,age,rr,years; echo a,50,2,10; "
                                     "yes 50 | head -c 2000000 | tr -d '\\n'; n=0; "
                                     "while ! grep -qs 'longer than 1 MiB' out.csv && [ $n -lt 6000 ]; do "
                                     "sleep 0.01; n=$((n + 1)); done; cat out.csv >&3; echo == >&3; "
                                     "echo; echo b,50,2,10; } | \"$0\" -q -j ") +
                             jobs + " t.dat - > out.csv; echo $?; cat out.csv",
                         {{"t.dat", sample_table()}});
    const std::string head = "id,age,rr,years,age_reached,probability,error\na,50,2,10,60,0.018050406,\n"
                             ",,,,,,the row is longer than 1 MiB\n";
    EXPECT_EQ(r.out, head + "==\n3\n" + head + "b,50,2,10,60,0.018050406,\n") << "-j " << jobs;
  }
}

// Reads the terminal until `text` has been shown `times` times, or for at
// most 30 seconds; what was shown.
std::string read_until(int master, const std::string& text, int times) {
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto count = [&] {
    int n = 0;
    for (std::size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
    return n;
  };
  while (count() < times && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  return shown;
}

// Rows typed on a terminal with "-" are answered as each line is complete,
// not when the input ends, on one thread or several.
TEST(Terminal, TypedRowsAreAnsweredLineByLine) {
  std::string dir = (std::filesystem::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/t.dat", std::ios::binary) << sample_table();
  for (const char* jobs : {"1", "4"}) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(VORALEX_BATCH_BINARY, VORALEX_BATCH_BINARY, "-j", jobs, "t.dat", "-", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string answer = "50,2,10,60,0.018050406,";
    const auto type = [&](const std::string& line) {
      EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    type("age,rr,years\n50,2,10\n");
    EXPECT_NE(read_until(master, answer, 1).find(answer), std::string::npos) << "-j " << jobs;
    type("50,2,10\n");
    EXPECT_NE(read_until(master, answer, 1).find(answer), std::string::npos) << "-j " << jobs << ", second row";
    type("\x04");  // the end of the typed input
    read_until(master, "\n", 1000);
    ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "-j " << jobs;
  }
  std::filesystem::remove_all(dir);
}

// Rows of 1 MiB under a limit on the address space: a run that succeeds on
// one thread succeeds on 64 with the same bytes (the rows in flight are
// bounded, not a few per thread, and threads that would leave no room for
// them are not started); below what one row needs, the run ends with the row
// that could not be had, not with an exception's name.
TEST(Threads, WideRowsUnderAMemoryLimitGiveTheSameBytesOnAnyNumberOfThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limits leave";
#else
  std::string csv = "age,rr,years,note\n";
  for (int i = 0; i < 8; ++i) {  // (appended: GCC 12 warns falsely about operator+ on long strings)
    csv.append(std::to_string(20 + i)).append(",2,10,").append(1000000, 'x').append("\n");
  }
  const Files files = {{"t.dat", sample_table()}, {"p.csv", csv}};
  const auto limited = [&](int kib, const char* jobs) {
    return shell("ulimit -s 8192 && ulimit -v " + std::to_string(kib) + " && exec \"$0\" -q -j " + jobs +
                     " t.dat p.csv",
                 files);
  };
  for (const int kib : {40000, 100000, 250000}) {
    const auto one = limited(kib, "1");
    ASSERT_EQ(one.status, 0) << kib << " KiB: " << one.err;
    const auto many = limited(kib, "64");
    EXPECT_EQ(many.status, 0) << kib << " KiB: " << many.err;
    EXPECT_TRUE(many.out == one.out) << kib << " KiB";  // (not shown: megabytes)
  }
  // From the least limit the program starts under (its --version is an
  // exception inside CLI11: the run-time can throw then) to one it completes
  // under.
  int least = 4000;
  while (least < 60000 &&
         shell("ulimit -v " + std::to_string(least) + " && exec \"$0\" --version", {}).status != 0) {
    least += 500;
  }
  int named = 0;
  for (int kib = least; kib <= least + 26000; kib += 2000) {
    for (const char* jobs : {"1", "8"}) {
      const auto r = limited(kib, jobs);
      if (r.status == 127 || r.status == 0) continue;  // not started, or completed
      EXPECT_EQ(r.status, 1) << kib << " KiB, -j " << jobs << ": " << r.err;
      const bool row = r.err.starts_with("voralex-batch: p.csv: line ") && r.err.ends_with(": out of memory\n");
      EXPECT_TRUE(row || r.err == "voralex-batch: out of memory\n") << kib << " KiB, -j " << jobs << ": " << r.err;
      named += row ? 1 : 0;
    }
  }
  EXPECT_GT(named, 0) << "no limit ran out of memory at a row";
#endif
}

// Short rows each followed by a wide one: when memory runs out at a row,
// it is a wide row (a short one needs none of its own), and every row
// before it is in the output.
TEST(Threads, MemoryRunsOutAtAWideRowWithTheRowsBeforeItWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limits leave";
#else
  std::string csv = "age,rr,years,note\n";
  for (int i = 0; i < 8; ++i) {
    csv.append(std::to_string(30 + i)).append(",2,10,short\n");
    csv.append(std::to_string(20 + i)).append(",2,10,").append(900000, 'x').append("\n");
  }
  const Files files = {{"t.dat", sample_table()}, {"p.csv", csv}};
  int named = 0;
  for (int kib = 16000; kib <= 40000; kib += 1000) {
    const auto r = shell("ulimit -s 8192 && ulimit -v " + std::to_string(kib) + " && exec \"$0\" -q -j 1 t.dat p.csv",
                         files);
    const std::string prefix = "voralex-batch: p.csv: line ";
    if (r.status != 1 || !r.err.starts_with(prefix)) continue;
    const long line = std::stol(r.err.substr(prefix.size()));
    ++named;
    EXPECT_EQ(line % 2, 1) << kib << " KiB: " << r.err;  // the wide rows are the odd lines
    const auto rows = std::count(r.out.begin(), r.out.end(), '\n');
    EXPECT_EQ(rows, line - 1) << kib << " KiB: " << r.err;  // the header and every row before
  }
  EXPECT_GT(named, 0);
#endif
}

}  // namespace
}  // namespace voralex::batch
