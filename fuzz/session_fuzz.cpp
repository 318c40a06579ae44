// The whole program on an arbitrary data file and arbitrary typed answers, in
// process.  The main program is compiled into this target under another name
// (see CMakeLists.txt) and runs unchanged on real descriptors: a private
// working folder holds the data file as INFILE, standard input reads the
// answers from a memory file, standard output goes to /dev/null, standard
// error to a memory file read back after the run (sanitizer reports go to
// libFuzzer's own standard error all the while).  The
// data-file name is always INFILE (an empty first answer), and stream 9 is
// named on the command line, so that nothing the fuzzer types can name a file
// outside the folder.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "support/testing.h"
#include "model/routines.h"

int voralex_main(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
namespace testing = voralex::recio::testing;
using voralex::fuzz::require;

constexpr const char* kDataFile = "INFILE";
constexpr const char* kLogFile = "INFILE.LOG";
constexpr const char* kRoundoffFile = "ROUNDOFF.TXT";
constexpr std::string_view kLogHeader = "\r\nVORALEX program log file.\r\n";
constexpr std::string_view kReport = "\r\nrun-time error ";
// Answers past this many lines are dropped: a patient whose integrand explodes
// takes a tenth of a second here, and an input is to stay well within the
// time limit for one run.
constexpr int kMaxAnswerLines = 64;

std::string_view first_lines(std::string_view s, int lines) {
  std::size_t end = 0;
  for (int i = 0; i < lines && end < s.size(); ++i) {
    const std::size_t lf = s.find('\n', end);
    end = lf == std::string_view::npos ? s.size() : lf + 1;
  }
  return s.substr(0, end);
}

std::string folder;
int outside = -1;  // the working directory libFuzzer runs in
int real_stderr = -1;  // libFuzzer's standard error, kept while the program's is a memory file

void remove_folder() {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::string read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard input reads `bytes` from their start.
void feed_stdin(std::string_view bytes) {
  const int fd = ::memfd_create("answers", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create works");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    require(k > 0, "the answers are written");
    done += static_cast<std::size_t>(k);
  }
  ::lseek(fd, 0, SEEK_SET);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
}

// Standard error becomes a fresh memory file; returns it.
int capture_stderr() {
  const int fd = ::memfd_create("stderr", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create works");
  require(::dup2(fd, STDERR_FILENO) == STDERR_FILENO, "standard error is redirected");
  return fd;
}

// Standard error is libFuzzer's again; returns what the program wrote to it.
std::string release_stderr(int fd) {
  require(::dup2(real_stderr, STDERR_FILENO) == STDERR_FILENO, "standard error is restored");
  std::string bytes;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t k; (k = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(k));
  ::close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "voralex-fuzz-XXXXXX").string();
  require(::mkdtemp(tmpl.data()) != nullptr, "a working folder is made");
  folder = tmpl;
  require(std::atexit(remove_folder) == 0, "the folder is removed at exit");
  outside = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  require(outside >= 0, "the working directory opens");
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  require(null >= 0, "/dev/null opens");
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  real_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  require(real_stderr >= 0, "standard error is duplicated");
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(real_stderr)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [file, answers] = voralex::fuzz::split_file_and_answers(voralex::fuzz::bytes(data, size));
  // The program runs in its folder; libFuzzer's own paths are relative to
  // where it was started.
  require(::chdir(folder.c_str()) == 0, "the working folder is entered");
  {
    std::ofstream out(kDataFile, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  ::unlink(kLogFile);
  ::unlink(kRoundoffFile);
  feed_stdin("\n" + std::string(first_lines(answers, kMaxAnswerLines)));

  testing::reset();
  std::string arg0 = "voralex";
  std::string arg1 = kRoundoffFile;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int status = -1;
  const int err_file = capture_stderr();
  try {
    voralex_main(2, argv);
  } catch (const testing::ProgramExit& e) {
    status = e.status;
  }

  const std::string err = release_stderr(err_file);
  require(status == 0 || status == 1 || status == 2, "the program ends by a stop, a report or [Aborted]");
  if (status != 1) require(err.empty(), "a stop writes no report", err);
  if (status == 1) require(err.starts_with(kReport), "status 1 comes with a report", err);
  const std::string log = read_file(kLogFile);
  require(log.starts_with(kLogHeader), "the log starts with its header", log.substr(0, 80));
  require(::fchdir(outside) == 0, "the working directory is entered again");
  return 0;
}
