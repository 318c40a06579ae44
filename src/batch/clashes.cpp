#include "clashes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace voralex::batch {
namespace {

// Whether two names, or a name and an open descriptor, are the same file.
bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The path a name stands for, through symbolic links and "." and "..",
// whether the file exists or not (then its folder is resolved).
std::string resolved(const std::string& path) {
  const auto real = [](const std::string& p) -> std::optional<std::string> {
    char* r = ::realpath(p.c_str(), nullptr);
    if (r == nullptr) return std::nullopt;
    std::string s = r;
    std::free(r);
    return s;
  };
  if (auto r = real(path)) return *r;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (auto r = real(folder)) return *r + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
  return path;
}

}  // namespace

std::string files_clash(const RunFiles& files) {
  std::vector<struct stat> inputs;
  if (auto st = stat_of(files.table)) inputs.push_back(*st);
  if (files.from_stdin) {
    struct stat st {};
    if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode)) inputs.push_back(st);
  } else if (auto st2 = stat_of(files.patients)) {
    inputs.push_back(*st2);
  }
  for (const std::string* out : {&files.output, &files.plot}) {
    if (out->empty()) continue;
    bool clash = *out == files.table || (!files.from_stdin && *out == files.patients);
    if (auto st = stat_of(*out)) {
      for (const struct stat& in : inputs) clash = clash || same_file(*st, in);
    }
    if (clash) return *out + ": an output must not name an input";
  }
  if (!files.output.empty() && !files.plot.empty() && resolved(files.output) == resolved(files.plot)) {
    return files.plot + ": the output and the plot must be different files";
  }
  // Standard output appended to an input would be read back as rows, and
  // a plot renamed over it would take the rows' place.
  struct stat st {};
  if (files.output.empty() && ::fstat(1, &st) == 0 && S_ISREG(st.st_mode)) {
    for (const struct stat& in : inputs) {
      if (same_file(st, in)) return "standard output is an input file";
    }
    if (!files.plot.empty()) {
      if (auto plot = stat_of(files.plot); plot && same_file(st, *plot)) return "standard output is the plot's file";
    }
  }
  return {};
}

bool same_terminal(int a, int b) noexcept {
  struct stat sa {};
  struct stat sb {};
  return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

}  // namespace voralex::batch
