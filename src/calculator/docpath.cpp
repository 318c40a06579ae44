#include "calculator/docpath.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "voralex_config.h"

namespace voralex {
namespace {

namespace fs = std::filesystem;

// Whether `path` lies in the folder `folder` (both absolute and normal).
bool lies_in(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end() || (std::next(end) == folder.end() && end->empty());  // a trailing "/" too
}

}  // namespace

std::string documentation_path() {
  std::error_code ec;
  // The kernel's link names the executable with every symbolic link resolved;
  // a program moved or copied after it was installed still finds its prefix.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) {
    const fs::path readme = (exe.parent_path() / fs::path(config::kDocFromBin)).lexically_normal();
    if (fs::is_regular_file(readme, ec)) return readme.string();
    // A program run from the tree it was built in names the README of the
    // sources it was built from: the install path does not exist yet.
    const fs::path tree = fs::weakly_canonical(fs::path(config::kBuildTree), ec);
    if (!ec && lies_in(exe, tree) && fs::is_regular_file(fs::path(config::kSourceReadme), ec)) {
      return std::string(config::kSourceReadme);
    }
  }
  return std::string(config::kDocPath);
}

}  // namespace voralex
