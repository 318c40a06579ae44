#include "output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "progress.h"
#include "signals.h"

namespace voralex::batch {
namespace {

std::string reason(int error) { return std::strerror(error); }

// The links followed from a name before it counts as a loop, as the kernel
// counts them.
constexpr int kMaxLinks = 40;
// A name near the longest a folder allows leaves no room for the temporary
// name's additions: only its start is kept there.
constexpr std::size_t kTemporaryBaseBytes = 200;
constexpr std::size_t kTemporaryNameBytes = kTemporaryBaseBytes + 16;
// Names tried for a temporary before giving up, as mkstemp does.
constexpr int kTemporaryAttempts = 100;

// The temporary files being written, removed when a signal ends the run: an
// interrupted run leaves nothing behind under a temporary name.  A slot is
// filled with the ending signals held, so that the handler sees it whole.
constexpr std::size_t kTemporaries = 2;  // the output and the plot
struct Temporary {
  int folder;
  char name[kTemporaryNameBytes];
  volatile std::sig_atomic_t in_use;
};
Temporary temporaries[kTemporaries];

extern "C" void clean_up_and_die(int signal_number) {
  for (Temporary& t : temporaries) {
    if (t.in_use != 0) ::unlinkat(t.folder, t.name, 0);
  }
  clear_progress_line_for_signal();
  static_cast<void>(std::signal(signal_number, SIG_DFL));
  static_cast<void>(std::raise(signal_number));
}

std::string folder_part(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The descriptor that a name stands for when its folder is this process's
// table of descriptors (/dev/fd, /proc/self/fd and the names they lead to).
std::optional<int> descriptor_named(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string_view number = std::string_view(name).substr(slash + 1);
  constexpr std::size_t kMaxDigits = 9;
  if (number.empty() || number.size() > kMaxDigits ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  char* real = ::realpath(slash == 0 ? "/" : name.substr(0, slash).c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  const std::string folder = real;
  std::free(real);
  const std::string process = "/proc/" + std::to_string(::getpid());
  if (folder != process + "/fd" && folder != process + "/task/" + std::to_string(::gettid()) + "/fd") {
    return std::nullopt;
  }
  return std::stoi(std::string(number));
}

std::string random_letters(int attempt) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kLength = 6;
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32U) ^ static_cast<std::uint64_t>(attempt);
  }
  std::string letters;
  for (int i = 0; i < kLength; ++i) {
    letters += kLetters[bits % kLetters.size()];
    bits /= kLetters.size();
  }
  return letters;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);  // read without a change: set straight back
  ::umask(mask);
  return 0666 & ~mask;  // as a shell's redirection gives, not mkstemp's 0600
}

}  // namespace

void on_ending_signals_clean_up() {
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = clean_up_and_die;
    act.sa_mask = ending_signals();
    static_cast<void>(::sigaction(sig, &act, nullptr));
  }
}

NewFile::NewFile(std::string path) : path_(std::move(path)) {
  // Follows the name through symbolic links to the file it leads to.
  std::string name = path_;
  for (int links = 0;; ++links) {
    if (const std::optional<int> fd = descriptor_named(name)) {
      const int flags = ::fcntl(*fd, F_GETFL);
      if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        error_ = EBADF;  // as a write through it would say
      } else if (fd_ = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0); fd_ < 0) {
        error_ = errno;
      }
      return;
    }
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) error_ = errno;
      break;  // a new file, when its folder is there (open_folder tells when not)
    }
    if (!S_ISLNK(st.st_mode)) {
      existing_ = st;
      break;
    }
    if (links == kMaxLinks) {
      error_ = ELOOP;
      return;
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
    if (n < 0) {
      error_ = errno;
      return;
    }
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) {
      name = std::move(target);
    } else {
      std::string resolved = folder_part(name);
      resolved += target;
      name = std::move(resolved);
    }
  }
  const std::string folder = folder_part(name);
  base_ = name.substr(folder.size());
  target_ = name;
  folder_name_ = folder.empty() ? std::string(".") : folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
}

NewFile::~NewFile() { discard(); }

std::string NewFile::folder_shown() const {
  if (folder_name_ != ".") return folder_name_;
  char* here = ::getcwd(nullptr, 0);
  if (here == nullptr) return folder_name_;
  std::string shown = here;
  std::free(here);  // NOLINT(cppcoreguidelines-no-malloc): from getcwd
  return shown;
}

std::string NewFile::create() {
  if (error_ != 0) return path_ + ": " + reason(error_);
  if (fd_ >= 0) return {};  // an open descriptor
  if (existing_ && S_ISDIR(existing_->st_mode)) return path_ + ": is a folder";
  if (existing_ && !S_ISREG(existing_->st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return fd_ >= 0 ? std::string() : path_ + ": " + reason(errno);
  }
  if (base_.empty()) return path_ + ": names a folder";
  if (std::string fault = open_folder(); !fault.empty()) return fault;
  if (std::string fault = check_replacing(); !fault.empty()) return fault;
  mode_ = existing_ ? existing_->st_mode & 07777 : new_file_mode();
  if (!make_temporary()) {
    const int error = errno;
    if (error == EACCES && !existing_) return folder_shown() + ": " + reason(error) + " (the folder of " + path_ + ")";
    return path_ + ": " + reason(error);
  }
  // The replacement keeps the file's group (and, made by root, its owner).
  struct stat made {};
  const bool root = ::geteuid() == 0;
  if (existing_ && ::fstat(fd_, &made) == 0 &&
      (made.st_gid != existing_->st_gid || (root && made.st_uid != existing_->st_uid))) {
    if (::fchown(fd_, root ? existing_->st_uid : static_cast<uid_t>(-1), existing_->st_gid) != 0) {
      const int error = errno;
      discard();
      return path_ + ": its group cannot be given to the replacement (" + reason(error) +
             "); to write into the file itself: > " + path_;
    }
  }
  return {};
}

std::string NewFile::open_folder() {
  folder_ = ::open(folder_name_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ >= 0) return {};
  const int error = errno;
  // A folder that is not there is the cause, not the name that led to it.
  const bool followed = target_ != path_;
  if (error == EACCES || (followed && (error == ENOENT || error == ENOTDIR))) {
    return folder_shown() + ": " + reason(error) + " (the folder of " + path_ + ")";
  }
  return path_ + ": " + reason(error);
}

// A file replaced must be one that could be written, in a folder where it
// may be replaced: else the rename would fail after every row was computed,
// or quietly replace a file its owner meant to keep.  Where only the folder
// stands in the way, writing into the file itself would work.
std::string NewFile::check_replacing() const {
  if (!existing_) return {};
  if (::faccessat(folder_, base_.c_str(), W_OK, AT_EACCESS) != 0) return path_ + ": " + reason(errno);
  const std::string redirect = "; to write into the file itself: > " + path_;
  if (::faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return folder_shown() + ": " + reason(errno) + " (the folder of " + path_ + ", where its replacement is made)" +
           redirect;
  }
  struct stat folder {};
  const uid_t user = ::geteuid();
  if (::fstatat(folder_, ".", &folder, 0) == 0 && (folder.st_mode & S_ISVTX) != 0 && user != 0 &&
      user != existing_->st_uid && user != folder.st_uid) {
    return path_ + ": another user's file in the sticky folder " + folder_shown() + " cannot be replaced" + redirect;
  }
  return {};
}

bool NewFile::make_temporary() {
  const std::string stem = "." + base_.substr(0, kTemporaryBaseBytes) + ".";
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = stem + random_letters(attempt);
    // Held from before the file exists until its name is in a slot: a signal
    // between the two would leave it behind.
    const EndingSignalsHeld held;
    const int fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    fd_ = fd;
    temporary_ = std::move(name);
    for (std::size_t i = 0; i < kTemporaries; ++i) {
      Temporary& t = temporaries[i];
      if (t.in_use != 0) continue;
      t.folder = folder_;
      std::memcpy(t.name, temporary_.c_str(), temporary_.size() + 1);
      t.in_use = 1;
      slot_ = static_cast<int>(i);
      break;
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

bool NewFile::finish() {
  // The mode only now, so that nobody else opens the file while it is written.
  if (!temporary_.empty() && ::fchmod(fd_, mode_) != 0) return false;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

bool NewFile::rename_over() {
  if (temporary_.empty()) return true;  // written directly
  if (::renameat(folder_, temporary_.c_str(), folder_, base_.c_str()) != 0) return false;
  temporary_.clear();
  release();
  return true;
}

void NewFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  release();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

void NewFile::release() noexcept {
  if (slot_ >= 0) temporaries[static_cast<std::size_t>(slot_)].in_use = 0;
  slot_ = -1;
}

std::string put_in_place(NewFile* first, NewFile* second) {
  for (NewFile* f : {first, second}) {
    if (f != nullptr && !f->finish()) return f->path() + ": " + reason(errno);
  }
  const EndingSignalsHeld held;
  const bool replaces_first = first != nullptr && !first->temporary_.empty();
  if (first != nullptr && !first->rename_over()) return first->path() + ": " + reason(errno);
  if (second != nullptr && !second->rename_over()) {
    std::string fault = second->path() + ": " + reason(errno);
    if (replaces_first) {
      fault += "; " + first->path() + " was replaced, " + second->path() + " was not";
    }
    return fault;
  }
  // Both files are in place: the run is complete, and an ending signal that
  // came during the renames (held until now) or comes later no longer ends
  // it.  Ignored while it is still held, a pending one is discarded.
  for (const int sig : kEndingSignals) static_cast<void>(std::signal(sig, SIG_IGN));
  return {};
}

}  // namespace voralex::batch
