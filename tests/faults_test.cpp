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
#include <string>

#include "session.h"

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

// A data file that exists but cannot be opened for reading.
struct Unopenable {
  const char* name;
  std::function<void(const std::string& dir)> make;
  bool needs_permissions = false;  // root reads any file whatever its mode
};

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
constexpr const char* kAgePrompt = "Enter patient's age:  ";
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
