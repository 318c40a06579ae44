// The banner's documentation path: an installed program names the README of
// the prefix it was installed under, found from where the executable lies; a
// program in its build tree names the source tree's README (the transcripts
// show it); any other program with no installed README beside it names the
// configured path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "session.h"
#include "transcript.h"
#include "voralex_config.h"

namespace voralex::testing {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Standard output of `program` started in `dir` with no input at all: the
// banner, the data-file prompt and the stop that ends start-up.
std::string output_without_input(const fs::path& program, const fs::path& dir) {
  const std::string command = "cd " + quoted(dir) + " && exec " + quoted(program) + " </dev/null 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  static_cast<void>(::pclose(pipe));
  return out;
}

// The screen up to the data-file prompt when the banner names `readme`.
std::string screen_naming(const std::string& readme) {
  return crlf({"", "This program estimates absolute risks from relative risks and",
               "age-specific morbidity and mortality data.  See " + readme, banner_line3(), ""}) +
         kDataPrompt;
}

class InstalledBanner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "voralex-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = fs::canonical(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // Installs the program's component of this build tree under `prefix`.
  static void install(const fs::path& prefix) {
    const std::string command = quoted(VORALEX_CMAKE_COMMAND) + " --install " + quoted(VORALEX_BUILD_DIR) +
                                " --component voralex --prefix " + quoted(prefix) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  fs::path tmp_;
};

TEST_F(InstalledBanner, NamesTheReadmeUnderItsPrefix) {
  const fs::path prefix = tmp_ / "prefix with blank";
  install(prefix);
  const fs::path readme = prefix / "share" / "doc" / "voralex" / "README.md";
  ASSERT_TRUE(fs::is_regular_file(readme));
  // A symbolic link to the installed program, elsewhere, finds the same README.
  fs::create_directories(tmp_ / "elsewhere" / "bin");
  fs::create_symlink(prefix / "bin" / "voralex", tmp_ / "elsewhere" / "bin" / "voralex");

  const std::string expected = screen_naming(readme.string());
  for (const fs::path& program : {prefix / "bin" / "voralex", tmp_ / "elsewhere" / "bin" / "voralex"}) {
    const std::string out = output_without_input(program, tmp_);
    EXPECT_EQ(out.substr(0, expected.size()), expected) << program;
  }
}

TEST_F(InstalledBanner, WithoutAnInstalledReadmeNamesTheConfiguredPath) {
  const fs::path prefix = tmp_ / "prefix";
  install(prefix);
  // The README removed after the install; then the program copied alone.
  fs::remove(prefix / "share" / "doc" / "voralex" / "README.md");
  fs::create_directories(tmp_ / "alone" / "bin");
  fs::copy_file(prefix / "bin" / "voralex", tmp_ / "alone" / "bin" / "voralex");

  const std::string expected = screen_naming(std::string(config::kDocPath));
  for (const fs::path& program : {prefix / "bin" / "voralex", tmp_ / "alone" / "bin" / "voralex"}) {
    const std::string out = output_without_input(program, tmp_);
    EXPECT_EQ(out.substr(0, expected.size()), expected) << program;
  }
}

}  // namespace
}  // namespace voralex::testing
