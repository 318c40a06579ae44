#include "calculator/docpath.h"

#include <filesystem>
#include <system_error>

#include "voralex_config.h"

namespace voralex {

std::string documentation_path() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The kernel's link names the executable with every symbolic link resolved;
  // a program moved or copied after it was installed still finds its prefix.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) {
    const fs::path readme = (exe.parent_path() / fs::path(config::kDocFromBin)).lexically_normal();
    if (fs::is_regular_file(readme, ec)) return readme.string();
  }
  return std::string(config::kDocPath);
}

}  // namespace voralex
