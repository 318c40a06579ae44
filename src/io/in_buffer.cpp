#include "io/in_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace voralex::io {

namespace {

constexpr char kCtrlZ = 26;

}  // namespace

void InBuffer::attach_fd(int fd, CtrlZ rule) noexcept {
  fd_ = fd;
  rule_ = rule;
  memory_attached_ = false;
  pos_ = len_ = 0;
  eof_ = error_ = false;
  taken_ = 0;
  over_limit_ = false;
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
  // Descriptors 0 to 2, the standard streams, stay open.
  if (fd_ > 2) ::close(fd_);
  fd_ = -1;
  memory_attached_ = false;
  pos_ = len_ = 0;
}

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
  if (taken_ > limit_) {
    error_ = over_limit_ = true;
    errno = EFBIG;
    return false;
  }
  // One byte beyond the limit at most, so that a file that ends at the limit
  // is told from one that goes on.
  const std::size_t left = limit_ - taken_;
  const long k = read_some(fd_, buf_.data(), left < buf_.size() ? left + 1 : buf_.size());
  if (k > 0) {
    len_ = static_cast<std::size_t>(k);
    taken_ += len_;
    return true;
  }
  if (k == 0) {
    eof_ = true;
  } else {
    error_ = true;
  }
  return false;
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
      // An error drops the partial line, though `dest` may already hold some of it.
      if (error_) return Result::kError;
      if (!got_any) return Result::kEnd;
      break;  // a last line without a line feed
    }
    const char* begin = buf_.data() + pos_;
    const char* end = buf_.data() + len_;
    const char* stop = std::find_if(begin, end, line_stop);
    const auto chunk = static_cast<std::size_t>(stop - begin);
    // Bytes past dest_size are counted but not stored, so the length can exceed dest_size.
    if (n < dest_size) {
      const std::size_t take = std::min(chunk, dest_size - n);
      std::copy_n(begin, take, dest + n);
    }
    // An empty chunk leaves both as they were: a CR that ended the previous fill is still known
    // when the LF opens the next.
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
      // Emptying the buffer sends the next call to fill(), where eof_ gives the end.
      pos_ = len_ = 0;
      memory_ = {};
      if (n == 0) return Result::kEnd;
    } else if (stop != end) {
      ++pos_;  // the line feed
    }
    got_any = true;
    if (stop != end) {
      // For "40\r\n" n goes from 3 to 2 and dest[2] is blanked. `last` steps back so that a Ctrl-Z
      // before the CR is still flagged below.
      if (n > 0 && last == '\r') {
        --n;
        if (n < dest_size) dest[n] = ' ';
        last = before_last;
      }
      break;
    }
  }
  info.length = n;
  info.ctrl_z = !ctrl_z_ends && n > 0 && last == kCtrlZ;
  return Result::kLine;
}

}  // namespace voralex::io
