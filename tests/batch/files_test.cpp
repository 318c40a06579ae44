// voralex-batch's files as a whole process: what -o and --plot replace and
// write through, when that is decided, what a signal or a failure leaves
// behind, and a table read from a named pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output.h"
#include "run.h"
#include "signals.h"

namespace voralex::batch {
namespace {

using testing::Files;
using testing::read_file;
using testing::shell;

const std::string kRows = "age,rr,years\n50,2,10\n";
const std::string kOutput = "age,rr,years,age_reached,probability,error\n50,2,10,60,0.018050406,\n";
// Rows without end on standard input, for a run that must stop before the
// first row: one that went on would be ended by the timeout (status 124).
const std::string kEndlessRows = "{ echo age,rr,years; yes 50,2,10; } | timeout 60 ";

Files table_and_rows() {
  return {{"t.dat", read_file(std::string(VORALEX_EXAMPLES) + "/sample-rates.dat")}, {"p.csv", kRows}};
}
Files with(Files files, const std::string& name, const std::string& bytes) {
  files[name] = bytes;
  return files;
}

// The names of the files left under a temporary name (".NAME.XXXXXX").
std::vector<std::string> temporaries(const Files& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    if (std::filesystem::path(name).filename().string().starts_with('.')) names.push_back(name);
  }
  return names;
}

// Standard output is compared with the plot as -o is: a plot renamed over
// the file that standard output goes to left only the picture there.  Into
// a pipe, the rows and then the picture go through.
TEST(Clash, StandardOutputIsNotThePlotsFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"$0\" t.dat p.csv --plot out.csv > out.csv", ""},
      {"\"$0\" t.dat p.csv --plot ./out.csv >> out.csv", "old\n"},
      {"\"$0\" t.dat p.csv --plot /dev/stdout >> out.csv", "old\n"},
  };
  for (const auto& [script, left] : cases) {
    const auto r = shell(script, with(table_and_rows(), "out.csv", "old\n"));
    EXPECT_EQ(r.status, 4) << script;
    EXPECT_EQ(r.err, "voralex-batch: standard output is the plot's file\n") << script;
    EXPECT_EQ(r.files, with(table_and_rows(), "out.csv", left)) << script;
  }
  const auto piped = shell("{ \"$0\" t.dat p.csv --plot /dev/stdout; echo $? > status; } | cat > both", table_and_rows());
  EXPECT_EQ(piped.files.at("status"), "0\n") << piped.err;
  EXPECT_TRUE(piped.files.at("both").starts_with(kOutput + "<?xml")) << piped.files.at("both").substr(0, 200);
  EXPECT_TRUE(piped.files.at("both").ends_with("</svg>\n"));
}

// A name of a descriptor that is open already is written through it: an
// append stays an append, and the file behind it is not replaced (it used
// to be, by the rename, with what it held lost).
TEST(Descriptors, ANameOfAnOpenDescriptorIsWrittenThroughIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/stdout", ">> app.csv"}, {"/dev/fd/1", ">> app.csv"}, {"/proc/self/fd/1", ">> app.csv"},
      {"/dev/stderr", "2>> app.csv"}, {"/dev/fd/3", "3>> app.csv"}, {"link", ">> app.csv"},
  };
  for (const auto& [name, redirect] : cases) {
    const auto r = shell(std::string("ln -s /dev/stdout link && i=$(stat -c %i app.csv) && \"$0\" -o ") + name +
                             " t.dat p.csv " + redirect + " && test \"$(stat -c %i app.csv)\" = \"$i\" && rm link",
                         with(table_and_rows(), "app.csv", "kept\n"));
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.files, with(table_and_rows(), "app.csv", "kept\n" + kOutput)) << name;
  }
  // A FIFO is written through, not replaced by a file (a reader left
  // without a writer by a replaced FIFO is ended by the timeout).
  const auto fifo = shell("mkfifo out.csv && { timeout 60 cat out.csv > got.csv & } && \"$0\" -q -o out.csv t.dat p.csv && wait "
                          "&& test -p out.csv && rm out.csv",
                          table_and_rows());
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(fifo.files, with(table_and_rows(), "got.csv", kOutput));
  const auto plot = shell("\"$0\" -o out.csv --plot /dev/fd/3 t.dat p.csv 3>> app.svg",
                          with(table_and_rows(), "app.svg", "kept\n"));
  EXPECT_EQ(plot.status, 0) << plot.err;
  EXPECT_TRUE(plot.files.at("app.svg").starts_with("kept\n<?xml"));
  EXPECT_EQ(plot.files.at("out.csv"), kOutput);

  // A descriptor not open for writing is refused before the run; the file
  // behind it stays as it is.
  for (const char* script : {"\"$0\" -o /dev/fd/7 t.dat p.csv", "\"$0\" -o /dev/fd/7 t.dat p.csv 7< ro.txt"}) {
    const auto r = shell(script, with(table_and_rows(), "ro.txt", "mine\n"));
    EXPECT_EQ(r.status, 1) << script;
    EXPECT_EQ(r.err, "voralex-batch: /dev/fd/7: Bad file descriptor\n") << script;
    EXPECT_EQ(r.files, with(table_and_rows(), "ro.txt", "mine\n")) << script;
  }
}

// Runs `script` as root in a folder that every user may reach, with the
// program copied there as ./vb (the build tree may be out of their reach)
// and $AS running a command as user and group 65534 without other groups.
testing::Run with_another_user(const std::string& script, Files files) {
  return shell("chmod 755 . && cp \"$0\" vb && AS='setpriv --reuid=65534 --regid=65534 --clear-groups' && " + script,
               std::move(files));
}
// Why the runs as another user cannot be made here, empty when they can.
std::string no_other_user() {
  if (::geteuid() != 0) return "needs root, to make the files of another user";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    return "setpriv (Debian package util-linux) is missing: the runs as another user are skipped";
  }
  const std::string temp = std::filesystem::temp_directory_path().string();
  if (std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" + temp + "'").c_str()) != 0) {
    return "user 65534 cannot reach the folder for temporary files, " + temp;
  }
  return {};
}

// Whether -o may replace its file is decided before the first row (it was
// found out at the rename, after every row): a file that may not be written,
// or not replaced keeping its group, is refused; the message names the
// folder when it is the folder, and says when a redirection would work.
TEST(Replacing, RefusedBeforeTheFirstRow) {
  if (const std::string why = no_other_user(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* setup;
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"mkdir s && chmod 1777 s && echo old > s/o.csv && chmod 666 s/o.csv", "s/o.csv",
       "s/o.csv: another user's file in the sticky folder s cannot be replaced; to write into the file itself: > "
       "s/o.csv"},
      {"mkdir d && echo old > d/o.csv && chmod 666 d/o.csv", "d/o.csv",
       "d: Permission denied (the folder of d/o.csv, where its replacement is made); to write into the file itself: "
       "> d/o.csv"},
      {"mkdir d", "d/o.csv", "d: Permission denied (the folder of d/o.csv)"},
      {"mkdir w && chmod 777 w && echo old > w/o.csv && chmod 444 w/o.csv && chown 65534 w/o.csv", "w/o.csv",
       "w/o.csv: Permission denied"},
      {"mkdir w && chmod 777 w && echo old > w/o.csv && chown 65534:0 w/o.csv", "w/o.csv",
       "w/o.csv: its group cannot be given to the replacement (Operation not permitted); to write into the file "
       "itself: > w/o.csv"},
  };
  for (const Case& c : cases) {
    const auto r = with_another_user(std::string(c.setup) + " && " + kEndlessRows + "$AS ./vb -q -o " + c.name +
                                         " t.dat; echo $?",
                                     table_and_rows());
    EXPECT_EQ(r.out, "1\n") << c.name;
    EXPECT_EQ(r.err, std::string("voralex-batch: ") + c.message + "\n");
    if (r.files.count(c.name) != 0) {
      EXPECT_EQ(r.files.at(c.name), "old\n") << c.name;
    }
    EXPECT_EQ(temporaries(r.files), std::vector<std::string>{}) << c.name;
  }
  // A name without a folder: the message names the folder where it lies.
  const auto here = with_another_user("chmod 1777 . && echo old > o.csv && chmod 666 o.csv && pwd -P > where && " +
                                          kEndlessRows + "$AS ./vb -q -o o.csv t.dat",
                                      table_and_rows());
  const std::string where = here.files.at("where").substr(0, here.files.at("where").size() - 1);
  EXPECT_EQ(here.err, "voralex-batch: o.csv: another user's file in the sticky folder " + where +
                          " cannot be replaced; to write into the file itself: > o.csv\n");
}

// A replaced file keeps its mode and its group (the replacement used to get
// the group of whoever ran the program), and under root its owner too; root
// may replace a file of mode 0444, as it may write into it.
TEST(Replacing, AReplacedFileKeepsItsModeAndGroup) {
  if (const std::string why = no_other_user(); !why.empty()) GTEST_SKIP() << why;
  const std::pair<const char*, const char*> cases[] = {
      {"mkdir w && chmod 777 w && echo old > w/o.csv && chown 65534:100 w/o.csv && chmod 640 w/o.csv && "
       "setpriv --reuid=65534 --regid=65534 --groups=100 ./vb -o w/o.csv t.dat p.csv",
       "640 65534 100\n"},
      {"mkdir w && echo old > w/o.csv && chown 65534:100 w/o.csv && chmod 604 w/o.csv && ./vb -o w/o.csv t.dat p.csv",
       "604 65534 100\n"},
      {"mkdir w && echo old > w/o.csv && chmod 444 w/o.csv && ./vb -o w/o.csv t.dat p.csv", "444 0 0\n"},
  };
  for (const auto& [script, owner] : cases) {
    const auto r = with_another_user(std::string(script) + " && stat -c '%a %u %g' w/o.csv", table_and_rows());
    EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
    EXPECT_EQ(r.out, owner) << script;
    EXPECT_EQ(r.files.at("w/o.csv"), kOutput) << script;
  }
}

// A symbolic link is followed to the file it names, which is made when it
// does not exist (the link used to become a plain file); a loop of links is
// refused before the run.
TEST(Links, AreFollowedToTheFileTheyName) {
  const std::pair<const char*, const char*> followed[] = {
      {"ln -s target.csv link", "target.csv"},
      {"mkdir sub && ln -s sub/target.csv link", "sub/target.csv"},
      {"mkdir sub && ln -s ../target.csv sub/l && ln -s sub/l link", "target.csv"},
      {"ln -s l2 link && ln -s target.csv l2", "target.csv"},
  };
  for (const auto& [setup, target] : followed) {
    const auto r = shell(std::string(setup) + " && \"$0\" -o link t.dat p.csv && test -L link && rm -f link l2 sub/l",
                         table_and_rows());
    EXPECT_EQ(r.status, 0) << setup << ": " << r.err;
    EXPECT_EQ(r.files, with(table_and_rows(), target, kOutput)) << setup;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"ln -s link link", "link: Too many levels of symbolic links"},
      {"ln -s other link && ln -s link other", "link: Too many levels of symbolic links"},
      {"ln -s none/target.csv link", "none: No such file or directory (the folder of link)"},
      {"touch f && ln -s f/target.csv link", "f: Not a directory (the folder of link)"},
  };
  for (const auto& [setup, message] : refused) {
    // The links go before the folder's files are read: a loop cannot be.
    const auto r = shell(std::string(setup) + " && " + kEndlessRows +
                             "\"$0\" -q -o link t.dat; echo $?; test -L link && echo link; rm -f link other",
                         table_and_rows());
    EXPECT_EQ(r.out, "1\nlink\n") << setup;
    EXPECT_EQ(r.err, std::string("voralex-batch: ") + message + "\n") << setup;
  }
}

// A new file gets the mode that a shell's redirection would give it, not
// the temporary's 0600; so does the plot.
TEST(Output, ANewFileGetsTheModeThatTheUmaskLeaves) {
  const std::pair<const char*, const char*> cases[] = {
      {"022", "644\n644\n"}, {"077", "600\n600\n"}, {"002", "664\n664\n"}, {"027", "640\n640\n"}};
  for (const auto& [mask, modes] : cases) {
    const auto r = shell(std::string("umask ") + mask + " && \"$0\" -o new.csv --plot new.svg t.dat p.csv && stat -c %a new.csv new.svg",
                         table_and_rows());
    EXPECT_EQ(r.status, 0) << mask << ": " << r.err;
    EXPECT_EQ(r.out, modes) << mask;
  }
}

// The output and the plot are replaced together: both are written, then
// both renamed, so that a plot that cannot be written leaves the old output
// as it was (it used to be replaced already); when the plot's own rename
// fails, the message says which file was replaced.
TEST(Output, TheOutputAndThePlotAreReplacedTogether) {
  const Files old = with(with(table_and_rows(), "out.csv", "old rows\n"), "c.svg", "old picture\n");
  // 1 KiB holds the rows, not the picture.
  const auto full = shell("ulimit -f 2; \"$0\" -q -o out.csv --plot c.svg t.dat p.csv", old);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "voralex-batch: c.svg: File too large\n");
  EXPECT_EQ(full.files, old);

  // The plot's name taken by a folder while the rows are read.
  const auto second = shell(
      "rm p.csv && mkfifo p.csv || exit; { timeout 60 \"$0\" -q -o out.csv --plot c.svg t.dat p.csv; echo $? > status; } & "
      "{ echo age,rr,years; echo 50,2,10; n=0; "
      "while ! ls -a | grep -q '^\\.c\\.svg\\.' && [ $n -lt 3000 ]; do sleep 0.01; n=$((n + 1)); done; "
      "rm c.svg && mkdir c.svg; } > p.csv; wait",
      old);
  EXPECT_EQ(second.files.at("status"), "1\n");
  EXPECT_EQ(second.err, "voralex-batch: c.svg: Is a directory; out.csv was replaced, c.svg was not\n");
  EXPECT_EQ(second.files.at("out.csv"), kOutput);
  EXPECT_EQ(temporaries(second.files), std::vector<std::string>{});
}

// A signal that came just as a temporary was made (its file there, its name
// not yet held for the clean-up) left it behind.  The test and the program
// share one CPU, so that the event of the file's creation wakes the test
// before the program's call returns, and the signal is waiting for it then.
TEST(Output, ASignalAsTheTemporaryIsMadeLeavesNothing) {
  std::string dir = (std::filesystem::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const auto& [name, bytes] : table_and_rows()) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  cpu_set_t old_cpus;
  ASSERT_EQ(::sched_getaffinity(0, sizeof old_cpus, &old_cpus), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &old_cpus)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(events, 0);
  ASSERT_GE(::inotify_add_watch(events, dir.c_str(), IN_CREATE), 0);

  constexpr int kRuns = 100;
  int left_behind = 0;
  int killed = 0;
  for (int run = 0; run < kRuns; ++run) {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (::read(events, buffer.data(), buffer.size()) > 0) {}  // what the last run left
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(VORALEX_BATCH_BINARY, VORALEX_BATCH_BINARY, "-q", "-o", "out.csv", "t.dat", "p.csv",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool made = false;
    constexpr int kWaitMs = 20000;
    for (pollfd ready{.fd = events, .events = POLLIN, .revents = 0}; !made && ::poll(&ready, 1, kWaitMs) > 0;) {
      const ssize_t n = ::read(events, buffer.data(), buffer.size());
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->len > 0 && std::string(event->name).starts_with(".out.csv.")) made = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    killed += WIFSIGNALED(status) ? 1 : 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".out.csv.")) ++left_behind;
      if (name.starts_with(".out.csv.") || name == "out.csv") std::filesystem::remove(entry.path());
    }
  }
  ::close(events);
  ::sched_setaffinity(0, sizeof old_cpus, &old_cpus);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(left_behind, 0) << "of " << kRuns << " runs";
  EXPECT_GT(killed, 0);  // the signal came while the program ran
}

// An output whose absolute name is near the longest a path may be is
// written on every run: the temporary is named within its folder (it was
// named by the whole path once the file existed, which was too long).
TEST(Output, ANameNearTheLongestPathIsWrittenEveryTime) {
  // Folders of 100 bytes down to where a name of 50 to 150 bytes makes an
  // absolute name of 4093 bytes: PATH_MAX less 3, with its NUL.
  const auto r = shell(
      "top=$(pwd) && d=$(printf '%0100d' 0) && while [ $(( 4092 - ${#PWD} - 101 )) -ge 50 ]; do mkdir $d && cd $d; done && "
      "name=$(printf \"%0$(( 4092 - ${#PWD} - 4 ))d\" 0).csv && "
      "\"$0\" -o $name \"$top/t.dat\" \"$top/p.csv\" && \"$0\" -o $name \"$top/t.dat\" \"$top/p.csv\" && "
      "echo $(( ${#PWD} + 1 + ${#name} )) && cat $name",
      table_and_rows());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4093\n" + kOutput);
}

// A failed write to the output ends the run at once, however much input is
// left, on one thread or many.
TEST(Output, AFailedWriteEndsTheRunAtOnce) {
  for (const char* jobs : {"1", "2"}) {
    const auto r = shell(std::string("{ ( echo age,rr,years; yes 50,2,10 ) | timeout 60 \"$0\" -q -j ") + jobs +
                             " t.dat; echo $? > status; } | head -c 60 > /dev/null",
                         table_and_rows());
    EXPECT_EQ(r.files.at("status"), "1\n") << "-j " << jobs;
    EXPECT_EQ(r.err, "") << "-j " << jobs;
  }
}

// A signal that comes while the finished run's files are renamed into place
// does not end it: both files are replaced, and the run ends with its own
// status.  The signal is made pending before the renames, with the ending
// signals held as they are during them.
TEST(OutputDeathTest, ASignalDuringTheRenamesLeavesTheRunComplete) {
  std::string dir = (std::filesystem::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const int sig : {SIGTERM, SIGHUP}) {
    for (const char* name : {"/out.csv", "/plot.svg"}) std::ofstream(dir + name) << "old\n";
    EXPECT_EXIT(
        {
          on_ending_signals_clean_up();
          NewFile out(dir + "/out.csv");
          NewFile plot(dir + "/plot.svg");
          if (!out.create().empty() || !plot.create().empty()) ::_exit(3);
          for (const NewFile* f : {&out, &plot}) {
            if (::write(f->fd(), "new\n", 4) != 4) ::_exit(3);
          }
          const sigset_t held = ending_signals();
          ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
          ::raise(sig);
          const bool placed = put_in_place(&out, &plot).empty();
          ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
          ::_exit(placed ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "")
        << sig;
    EXPECT_EQ(read_file(dir + "/out.csv"), "new\n");
    EXPECT_EQ(read_file(dir + "/plot.svg"), "new\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
  }
  std::filesystem::remove_all(dir);
}

// A table named by a FIFO is read from the writers it has when it is
// opened, to the end of what they write; with none, it is read as empty.
TEST(Table, ANamedPipeIsReadFromTheWritersItHasWhenOpened) {
  std::string dir = (std::filesystem::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fifo = dir + "/t.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir + "/p.csv", std::ios::binary) << kRows;
  const auto run_on_fifo = [&](bool writer) {
    // The test is the writer, holding the table's bytes in the pipe until the
    // program has read them all.
    const int w = writer ? ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    const std::string table = table_and_rows().at("t.dat");
    if (writer) {
      EXPECT_EQ(::write(w, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    }
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execl(VORALEX_BATCH_BINARY, VORALEX_BATCH_BINARY, "t.fifo", "p.csv", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    if (writer) {
      constexpr int kWaitMs = 20000;
      int unread = 1;
      for (int ms = 0; ms < kWaitMs && ::ioctl(w, FIONREAD, &unread) == 0 && unread > 0; ++ms) ::usleep(1000);
      ::close(w);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::pair{shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  };
  const auto [written, status] = run_on_fifo(true);
  const auto [none, none_status] = run_on_fifo(false);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(written, kOutput);
  EXPECT_EQ(none_status, 2);
  EXPECT_EQ(none, "voralex-batch: t.fifo: no data rows\n");
}

}  // namespace
}  // namespace voralex::batch
