#include "recio/filename.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.h"

namespace voralex::recio {

namespace {

bool exists(const std::string& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular(const std::string& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path, struct stat& st) noexcept {
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_nul(std::string_view s) noexcept { return s.find('\0') != std::string_view::npos; }

// One component of a name in both spellings.
struct Component {
  std::string_view held;
  std::string_view typed;
};

// The typed spelling when it can stand beside the held one.
FileName usable(FileName name) noexcept {
  if (name.typed.size() != name.held.size()) name.typed = name.held;
  return name;
}

// The components of `name` (empty ones dropped: "a//b" is "a/b").
std::vector<Component> components(FileName name, std::size_t begin) {
  std::vector<Component> comps;
  std::size_t i = begin;
  while (i < name.held.size()) {
    const std::size_t slash = std::min(name.held.find('/', i), name.held.size());
    if (slash > i) comps.push_back({name.held.substr(i, slash - i), name.typed.substr(i, slash - i)});
    i = slash + 1;
  }
  return comps;
}

// The entries of `dir` that may stand for `c`: its typed spelling, its held
// spelling, then the other entries equal to it ignoring ASCII case in byte
// order; each once, and only those that exist.
std::vector<std::string> candidates(const std::string& dir, Component c) {
  std::vector<std::string> first;
  for (const std::string_view spelling : {c.typed, c.held}) {
    if (std::find(first.begin(), first.end(), spelling) == first.end() &&
        exists(path_in(dir, spelling))) {
      first.emplace_back(spelling);
    }
  }
  std::vector<std::string> others;
  if (c.held != "." && c.held != "..") {
    const std::string where = dir.empty() ? std::string(".") : dir;
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(where.c_str()), &::closedir);
    if (d) {
      while (const dirent* e = ::readdir(d.get())) {
        const std::string_view n(e->d_name);
        if (equal_ignoring_case(n, c.held) && std::find(first.begin(), first.end(), n) == first.end()) {
          others.emplace_back(n);
        }
      }
    }
    std::sort(others.begin(), others.end());
  }
  first.insert(first.end(), others.begin(), others.end());
  return first;
}

// A search for the components of a name below a folder, giving up a folder
// candidate for the next when the rest of the name is not found below it.
// The folders in which the rest was not found are remembered by their
// identity, so that folders reached along several paths (links to one
// another, say) are not searched again.
class Search {
 public:
  enum class Last { kAnyFile, kFolder };

  Search(std::vector<Component> comps, Last last) : comps_(std::move(comps)), last_(last) {}

  std::optional<std::string> below(const std::string& dir, std::size_t i) {
    if (i == comps_.size()) return dir;
    const bool last = i + 1 == comps_.size();
    std::optional<std::string> folder_found;  // a folder at the last component
    for (const std::string& entry : candidates(dir, comps_[i])) {
      const std::string path = path_in(dir, entry);
      struct stat st {};
      const bool folder = is_folder(path, st);
      if (last && last_ == Last::kAnyFile) {
        if (!folder) return path;
        if (!folder_found) folder_found = path;
        continue;
      }
      if (!folder) continue;
      const auto key = std::make_tuple(st.st_dev, st.st_ino, i + 1);
      if (failed_.count(key) != 0) continue;
      if (auto found = below(path, i + 1)) return found;
      failed_.insert(key);
    }
    return folder_found;
  }

 private:
  std::vector<Component> comps_;
  Last last_;
  std::set<std::tuple<dev_t, ino_t, std::size_t>> failed_;
};

// Resolves `name` from its first component: from the root for a name that
// begins with "/", else from the working folder.
std::optional<std::string> search(FileName name, Search::Last last) {
  const bool absolute = !name.held.empty() && name.held.front() == '/';
  Search s(components(name, absolute ? 1 : 0), last);
  return s.below(absolute ? std::string("/") : std::string(), 0);
}

}  // namespace

std::string path_in(const std::string& dir, std::string_view entry) {
  if (dir.empty()) return std::string(entry);
  if (dir.back() == '/') return dir + std::string(entry);
  return dir + "/" + std::string(entry);
}

std::size_t folder_end(std::string_view name) noexcept {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::optional<std::string> resolve_existing(FileName name) {
  name = usable(name);
  if (name.held.empty() || has_nul(name.held) || has_nul(name.typed)) return std::nullopt;
  for (const std::string_view spelling : {name.typed, name.held}) {
    const std::string path(spelling);
    if (is_regular(path)) return path;
  }
  return search(name, Search::Last::kAnyFile);
}

std::optional<std::string> resolve_folder(FileName name) {
  name = usable(name);
  if (has_nul(name.held) || has_nul(name.typed)) return std::nullopt;
  return search(name, Search::Last::kFolder);
}

}  // namespace voralex::recio
