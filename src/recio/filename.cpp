#include "recio/filename.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace voralex::recio {

namespace {

bool exists(const std::string& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, std::string_view entry) {
  if (dir.empty()) return std::string(entry);
  if (dir.back() == '/') return dir + std::string(entry);
  return dir + "/" + std::string(entry);
}

// The entry of `dir` to use for `component`, or nothing.
std::optional<std::string> match_component(const std::string& dir, std::string_view component) {
  const std::string exact = join(dir, component);
  if (exists(exact)) return std::string(component);
  if (component == "." || component == "..") return std::nullopt;
  const std::string where = dir.empty() ? std::string(".") : dir;
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(where.c_str()), &::closedir);
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view n(e->d_name);
    if (equal_ignoring_case(n, component) && (!best || n < *best)) best = std::string(n);
  }
  return best;
}

// Resolves the components of `name` before position `stop` (a component
// boundary); the result ends with "/" unless it is empty.
std::optional<std::string> resolve_prefix(std::string_view name, std::size_t stop) {
  std::string path;
  std::size_t i = 0;
  if (!name.empty() && name.front() == '/') {
    path = "/";
    i = 1;
  }
  while (i < stop) {
    const std::size_t slash = std::min(name.find('/', i), stop);
    const std::string_view comp = name.substr(i, slash - i);
    if (!comp.empty()) {
      const auto m = match_component(path, comp);
      if (!m) return std::nullopt;
      path = join(path, *m) + "/";
    }
    i = slash + 1;
  }
  return path;
}

bool has_nul(std::string_view s) noexcept { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::string> resolve_existing(std::string_view name) {
  if (name.empty() || has_nul(name)) return std::nullopt;
  const std::string as_given(name);
  if (exists(as_given)) return as_given;
  std::string_view rest = name;
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  const std::size_t slash = rest.rfind('/');
  const std::size_t last_begin = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dir = resolve_prefix(rest, last_begin == 0 ? 0 : last_begin - 1);
  if (!dir) return std::nullopt;
  const std::string dir_path = last_begin == 0 ? std::string() : *dir;
  const auto m = match_component(dir_path, rest.substr(last_begin));
  if (!m) return std::nullopt;
  return dir_path + *m;
}

std::optional<std::string> resolve_for_create(std::string_view name) {
  if (name.empty() || has_nul(name)) return std::nullopt;
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  const auto dir = resolve_prefix(name, slash);
  if (!dir) return std::nullopt;
  const std::string_view last = name.substr(slash + 1);
  std::string path = dir->empty() ? std::string("/") : *dir;  // only "/" precedes
  path.append(last);
  return path;
}

}  // namespace voralex::recio
