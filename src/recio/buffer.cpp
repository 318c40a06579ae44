#include "recio/buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace voralex::recio::detail {

namespace {

constexpr char kCtrlZ = 26;

bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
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

void InBuffer::attach_fd(int fd) noexcept {
  fd_ = fd;
  memory_attached_ = false;
  pos_ = len_ = 0;
  eof_ = error_ = false;
}

void InBuffer::attach_memory(std::string_view bytes) noexcept {
  fd_ = -1;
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
    error_ = true;
    return false;
  }
}

InBuffer::Result InBuffer::read_line(char* dest, std::size_t dest_size, LineInfo& info) noexcept {
  std::size_t n = 0;  // bytes of the line seen so far, line feed excluded
  char last = 0;
  char before_last = 0;
  bool got_any = false;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (error_) return Result::kError;
      if (!got_any) return Result::kEnd;
      break;  // a last line without a line feed
    }
    got_any = true;
    const char* begin = buf_.data() + pos_;
    const char* end = buf_.data() + len_;
    const char* lf = std::find(begin, end, '\n');
    const auto chunk = static_cast<std::size_t>(lf - begin);
    if (n < dest_size) {
      const std::size_t take = std::min(chunk, dest_size - n);
      std::copy_n(begin, take, dest + n);
    }
    if (chunk >= 2) {
      before_last = lf[-2];
      last = lf[-1];
    } else if (chunk == 1) {
      before_last = last;
      last = lf[-1];
    }
    n += chunk;
    pos_ += chunk;
    if (lf != end) {
      ++pos_;  // the line feed
      if (n > 0 && last == '\r') {
        --n;
        if (n < dest_size) dest[n] = ' ';
        last = before_last;
      }
      break;
    }
  }
  info.length = n;
  info.ctrl_z = n > 0 && last == kCtrlZ;
  return Result::kLine;
}

}  // namespace voralex::recio::detail
