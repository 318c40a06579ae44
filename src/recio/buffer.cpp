/*
 * Moves bytes between a file descriptor or an in-memory string and a fixed buffer, with whole
 * lines as the unit on the input side. Output gathers in the buffer until the next piece does not
 * fit or a flush is asked for; a memory sink gets its bytes at once. Input is refilled one buffer
 * at a time, and the line reader joins pieces that straddle refills. Reads and writes interrupted
 * by a signal are repeated, and a descriptor that is not ready is waited for. Attaching resets the
 * positions without flushing, so pending output must be flushed before a stream is attached anew.
 */
#include "recio/buffer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace voralex::recio::detail {

namespace {

constexpr char kCtrlZ = 26;

// Waits until `fd` is ready for `events`, for a descriptor in non-blocking
// mode; false (errno set) if the wait itself fails.
bool wait_for(int fd, short events) noexcept {
  pollfd p{fd, events, 0};
  for (;;) {
    // No time limit. An error or hang-up on the descriptor also ends the wait, and the repeated
    // read or write then reports it.
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool would_block(int err) noexcept { return err == EAGAIN || err == EWOULDBLOCK; }

bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno) && wait_for(fd, POLLOUT)) continue;
      return false;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace

void OutBuffer::attach_fd(int fd) noexcept {
  fd_ = fd;
  memory_ = nullptr;
  len_ = 0;
}

void OutBuffer::attach_memory(std::string* sink) noexcept {
  fd_ = -1;
  memory_ = sink;
  len_ = 0;
}

bool OutBuffer::write(std::string_view bytes) noexcept {
  if (memory_ != nullptr) {
    memory_->append(bytes);
    return true;
  }
  if (fd_ < 0) return true;
  // With 8000 bytes held, 300 more would make 8300, over 8192: the 8000 go out first, which keeps
  // the order, and the 300 start the buffer afresh. A piece larger than the whole buffer is
  // written directly.
  if (len_ + bytes.size() > buf_.size()) {
    if (!flush()) return false;
    if (bytes.size() > buf_.size()) return write_all(fd_, bytes.data(), bytes.size());
  }
  std::copy(bytes.begin(), bytes.end(), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
  len_ += bytes.size();
  return true;
}

bool OutBuffer::flush() noexcept {
  if (fd_ < 0 || len_ == 0) return true;
  const std::size_t n = len_;
  len_ = 0;  // what failed to reach the file is not written twice
  return write_all(fd_, buf_.data(), n);
}

bool OutBuffer::close() noexcept {
  bool ok = flush();
  // Descriptors 0 to 2, the standard streams, are detached but left open.
  if (fd_ > 2) {
    if (::close(fd_) != 0 && ok) ok = false;
  }
  fd_ = -1;
  memory_ = nullptr;
  return ok;
}

void OutBuffer::discard() noexcept {
  len_ = 0;
  fd_ = -1;
  memory_ = nullptr;
}

void InBuffer::attach_fd(int fd, CtrlZ rule) noexcept {
  fd_ = fd;
  rule_ = rule;
  memory_attached_ = false;
  pos_ = len_ = 0;
  eof_ = error_ = false;
}

void InBuffer::attach_memory(std::string_view bytes, CtrlZ rule) noexcept {
  fd_ = -1;
  rule_ = rule;
  memory_attached_ = true;
  memory_ = bytes;
  pos_ = len_ = 0;
  eof_ = error_ = false;
}

void InBuffer::close() noexcept {
  if (fd_ > 2) ::close(fd_);
  fd_ = -1;
  memory_attached_ = false;
  pos_ = len_ = 0;
}

// Overwrites the buffer, so it may be called only once everything in it has been consumed. End and
// error stick until the next attach.
bool InBuffer::fill() noexcept {
  if (eof_ || error_) return false;
  pos_ = 0;
  len_ = 0;
  if (memory_attached_) {
    const std::size_t n = std::min(memory_.size(), buf_.size());
    if (n == 0) {
      eof_ = true;
      return false;
    }
    std::copy_n(memory_.begin(), n, buf_.begin());
    memory_.remove_prefix(n);
    len_ = n;
    return true;
  }
  if (fd_ < 0) {
    eof_ = true;
    return false;
  }
  for (;;) {
    const ssize_t k = ::read(fd_, buf_.data(), buf_.size());
    if (k > 0) {
      len_ = static_cast<std::size_t>(k);
      return true;
    }
    if (k == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (would_block(errno) && wait_for(fd_, POLLIN)) continue;
    error_ = true;
    return false;
  }
}

InBuffer::Result InBuffer::read_line(char* dest, std::size_t dest_size, LineInfo& info) noexcept {
  const bool ctrl_z_ends = rule_ == CtrlZ::kEndsInput;
  const auto line_stop = [ctrl_z_ends](char c) { return c == '\n' || (ctrl_z_ends && c == kCtrlZ); };
  std::size_t n = 0;  // bytes of the line seen so far, its end excluded
  char last = 0;
  char before_last = 0;
  bool got_any = false;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (error_) return Result::kError;
      if (!got_any) return Result::kEnd;
      break;  // a last line without a line feed
    }
    const char* begin = buf_.data() + pos_;
    const char* end = buf_.data() + len_;
    const char* stop = std::find_if(begin, end, line_stop);
    const auto chunk = static_cast<std::size_t>(stop - begin);
    if (n < dest_size) {
      const std::size_t take = std::min(chunk, dest_size - n);
      std::copy_n(begin, take, dest + n);
    }
    // The last two characters are kept apart from dest, which may be too short to hold them, and
    // survive a refill: if "AB\r" ends one buffer and "\n" starts the next, the empty chunk leaves
    // last at '\r' and the length becomes 2.
    if (chunk >= 2) {
      before_last = stop[-2];
      last = stop[-1];
    } else if (chunk == 1) {
      before_last = last;
      last = stop[-1];
    }
    n += chunk;
    pos_ += chunk;
    if (stop != end && *stop == kCtrlZ) {
      // A data file ends here: nothing after the Ctrl-Z is read, and it
      // makes no line of its own.
      eof_ = true;
      pos_ = len_ = 0;
      memory_ = {};
      if (n == 0) return Result::kEnd;
    } else if (stop != end) {
      ++pos_;  // the line feed
    }
    got_any = true;
    if (stop != end) {
      if (n > 0 && last == '\r') {
        --n;
        if (n < dest_size) dest[n] = ' ';
        // Lets the Ctrl-Z test below see the character before the carriage return.
        last = before_last;
      }
      break;
    }
  }
  // The full length, even where dest took only the first dest_size characters.
  info.length = n;
  info.ctrl_z = !ctrl_z_ends && n > 0 && last == kCtrlZ;
  return Result::kLine;
}

}  // namespace voralex::recio::detail
