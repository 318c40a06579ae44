// Faults injected into whole-process runs: a log that cannot be written, a
// data file that cannot be read, standard output closed or a broken pipe, and
// a session ended by a signal while it waits for an answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "session.h"
#include "transcript.h"

namespace voralex::testing {
namespace {

constexpr std::string_view kReport = "\r\nrun-time error ";
constexpr const char* kOnePatient = "\nn\n50\n2\n10\n";

// The run ended in the run-time error report.
void expect_report(const SessionResult& r) {
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.err.starts_with(kReport)) << r.err;
  EXPECT_EQ(r.out.find("Finished."), std::string::npos);
}

TEST(Faults, LogWriteBeyondFileSizeLimitIsReported) {
  SessionSpec spec;
  spec.console = Console::kConsole;  // the screen is not a file: only the log meets the limit
  spec.files["INFILE"] = sample_table();
  spec.input = std::string(kOnePatient) + "exit\n";
  spec.file_size_limit = 1024;
  const auto r = run_session(spec);
  expect_report(r);
  EXPECT_NE(r.err.find("INFILE.LOG"), std::string::npos) << r.err;
  ASSERT_TRUE(r.files.count("INFILE.LOG"));
  EXPECT_LE(r.files.at("INFILE.LOG").size(), 1024U);
}

// Under a file-size limit of 40 blocks (as "ulimit -f 40" sets it), a long
// session reaches the limit in the log: the write fails and is reported; the
// signal of the limit, at its default in the child as a shell leaves it, must
// not end the program.
class FileSizeLimit : public ::testing::TestWithParam<Console> {};

TEST_P(FileSizeLimit, LongSessionEndsInTheReport) {
  SessionSpec spec;
  spec.console = GetParam();
  spec.files["INFILE"] = sample_table();
  spec.input = "\nn\n";
  for (int i = 0; i < 150; ++i) spec.input += "50\n2\n10\n";
  spec.input += "exit\n";
  spec.file_size_limit = 40 * 512;
  const auto r = run_session(spec);
  expect_report(r);
  // The log, larger than the screen, meets the limit first.
  EXPECT_EQ(r.err, "\r\nrun-time error 27 write INFILE.LOG\r\nWriting to INFILE.LOG failed: File too large.\r\n");
  EXPECT_LE(r.files.at("INFILE.LOG").size(), 40U * 512U);
}

INSTANTIATE_TEST_SUITE_P(Faults, FileSizeLimit, ::testing::Values(Console::kRedirected, Console::kConsole),
                         [](const auto& info) { return console_name(info.param); });

// The stop text cannot be written out: the screen is redirected to a file,
// and the file-size limit lies a few bytes short of the whole session's
// screen, so that the failing write is the stop's own.  The report follows,
// exit status 1, whether the stop was "Finished." or "[Aborted]"; the screen
// holds every byte up to the limit, and the log (closed before) is whole.
struct StopWriteCase {
  const char* name;
  std::string table;
  std::string input;
  int status_without_limit;
};

void PrintTo(const StopWriteCase& c, std::ostream* os) { *os << c.name; }

class StopTextWrite : public ::testing::TestWithParam<StopWriteCase> {};

TEST_P(StopTextWrite, FailureIsReported) {
  const StopWriteCase& c = GetParam();
  SessionSpec spec;
  spec.files["INFILE"] = c.table;
  spec.input = c.input;
  const auto whole = run_session(spec);
  ASSERT_EQ(whole.status, c.status_without_limit) << whole.err;
  ASSERT_GT(whole.out.size(), whole.files.at("INFILE.LOG").size() + 8);

  spec.file_size_limit = static_cast<long long>(whole.out.size()) - 8;
  const auto r = run_session(spec);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, whole.out.substr(0, whole.out.size() - 8));
  EXPECT_EQ(r.err,
            "\r\nrun-time error 27 write (standard output)\r\n"
            "Writing to standard output failed: File too large.\r\n");
  EXPECT_EQ(r.files.at("INFILE.LOG"), whole.files.at("INFILE.LOG"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StopTextWrite,
    ::testing::Values(StopWriteCase{"Finished", sample_table(), std::string(kOnePatient) + "exit\n", 0},
                      StopWriteCase{"Aborted", "40 44 1.0 1.0 1.0\n46 50 1.0 1.0 1.0\n", "\nn\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard input and output in non-blocking mode: the program waits for
// input, and for room in the output, instead of failing with EAGAIN; the
// session is the same as on ordinary descriptors.
class NonBlocking : public ::testing::TestWithParam<Console> {};

TEST_P(NonBlocking, SameSessionAsBlocking) {
  SessionSpec spec;
  spec.console = GetParam();
  spec.files["INFILE"] = sample_table();
  spec.input = "\nn\n";
  for (int i = 0; i < 40; ++i) spec.input += std::to_string(40 + i % 20) + "\n2\n10\n";
  spec.input += "exit\n";
  const auto blocking = run_session(spec);
  ASSERT_EQ(blocking.status, 0) << blocking.err;
  ASSERT_GT(blocking.out.size(), 8192U);  // more than the output pipe holds, and than one buffer

  spec.nonblocking = true;
  const auto r = run_session(spec);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, blocking.out);
  EXPECT_EQ(r.files, blocking.files);
}

INSTANTIATE_TEST_SUITE_P(Faults, NonBlocking, ::testing::Values(Console::kRedirected, Console::kConsole),
                         [](const auto& info) { return console_name(info.param); });

// A data file that exists but cannot be opened for reading.
struct Unopenable {
  const char* name;
  std::function<void(const std::string& dir)> make;
  bool needs_permissions = false;  // root reads any file whatever its mode
};

void PrintTo(const Unopenable& c, std::ostream* os) { *os << c.name; }

class UnreadableDataFile : public ::testing::TestWithParam<Unopenable> {};

TEST_P(UnreadableDataFile, IsReportedAndCreatesNoLog) {
  if (GetParam().needs_permissions && ::geteuid() == 0) GTEST_SKIP() << "root may read a file of mode 000";
  SessionSpec spec;
  spec.input = "\nn\n";
  spec.prepare = GetParam().make;
  const auto r = run_session(spec);
  expect_report(r);
  EXPECT_NE(r.err.find("INFILE"), std::string::npos) << r.err;
  EXPECT_EQ(r.files.count("INFILE.LOG"), 0U);
  EXPECT_EQ(r.out.find("Do you want to correct"), std::string::npos);
}

void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableDataFile,
    ::testing::Values(
        Unopenable{"Directory", [](const std::string& dir) { ASSERT_EQ(::mkdir((dir + "/INFILE").c_str(), 0755), 0); }},
        Unopenable{"SymlinkLoop",
                   [](const std::string& dir) { ASSERT_EQ(::symlink("INFILE", (dir + "/INFILE").c_str()), 0); }},
        Unopenable{"Socket", [](const std::string& dir) { make_socket(dir + "/INFILE"); }},
        Unopenable{"ModeZero",
                   [](const std::string& dir) {
                     const int fd = ::open((dir + "/INFILE").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
                     ASSERT_GE(fd, 0);
                     ::close(fd);
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

class BrokenStdout : public ::testing::TestWithParam<Stdout> {};

TEST_P(BrokenStdout, FailedScreenWriteIsReportedWithoutHanging) {
  SessionSpec spec;
  spec.files["INFILE"] = sample_table();
  spec.input = std::string(kOnePatient) + "exit\n";
  spec.stdout_to = GetParam();
  const auto r = run_session(spec);
  expect_report(r);
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenStdout, ::testing::Values(Stdout::kClosed, Stdout::kBrokenPipe),
                         [](const auto& info) {
                           return info.param == Stdout::kClosed ? std::string("Closed") : std::string("BrokenPipe");
                         });

// A session killed while it waits for an answer leaves a log that holds every
// record written before: the log of the same answers ended by "exit", since
// the closing path writes nothing to the log.
struct Interruption {
  const char* name;
  int signal;
  std::string input;       // the answers given before the signal
  std::string waits_after;  // screen text after which the program waits
  std::string prompt;       // the prompt at which it waits
  int status_on_exit = 0;   // of the same answers ended by "exit"
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class SignalWhileWaiting : public ::testing::TestWithParam<Interruption> {};

TEST_P(SignalWhileWaiting, LogHoldsEveryRecordWrittenBefore) {
  const Interruption& c = GetParam();
  SessionSpec finished;
  finished.files["INFILE"] = sample_table();
  finished.input = c.input + "exit\n";
  const auto expected = run_session(finished);
  ASSERT_EQ(expected.status, c.status_on_exit) << expected.err;
  ASSERT_TRUE(expected.files.count("INFILE.LOG"));

  SessionSpec spec;
  spec.console = Console::kConsole;
  spec.files["INFILE"] = sample_table();
  spec.input = c.input;
  spec.end_input = false;
  spec.signal = c.signal;
  spec.signal_after = c.waits_after;
  spec.signal_at = c.prompt;
  const auto r = run_session(spec);
  EXPECT_EQ(r.signal, c.signal) << "status " << r.status << "\n" << r.out << r.err;
  ASSERT_TRUE(r.files.count("INFILE.LOG"));
  EXPECT_EQ(r.files.at("INFILE.LOG"), expected.files.at("INFILE.LOG"));
}

constexpr const char* kResultLine = "Probability that patient will suffer outcome by age";
constexpr const char* kPrevalencePrompt = "(y=yes, n=no, h=help):  ";

INSTANTIATE_TEST_SUITE_P(
    Faults, SignalWhileWaiting,
    ::testing::Values(Interruption{"IntAfterPatient", SIGINT, kOnePatient, kResultLine, kAgePrompt},
                      Interruption{"TermAfterPatient", SIGTERM, kOnePatient, kResultLine, kAgePrompt},
                      Interruption{"TermInMidPatient", SIGTERM, std::string(kOnePatient) + "60\n3\n",
                                   kResultLine, "to be estimated:  "},
                      // "exit" at the prevalence question brings the help text; the
                      // input then ends there: "[Aborted]".
                      Interruption{"IntAtPrevalence", SIGINT, "\n", "input data file:  ", kPrevalencePrompt, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voralex::testing
