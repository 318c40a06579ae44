/*
 * Small writes gather in a fixed array that goes to write_all when the next would not fit; a
 * memory sink bypasses it, and with nothing attached bytes are dropped yet reported as written.
 */
#include "io/out_buffer.h"

#include <unistd.h>

#include <algorithm>

namespace voralex::io {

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
    // The array is empty by now, so order holds; a piece larger than all of it goes straight out.
    if (bytes.size() > buf_.size()) return write_all(fd_, bytes);
  }
  std::copy(bytes.begin(), bytes.end(), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
  len_ += bytes.size();
  return true;
}

bool OutBuffer::flush() noexcept {
  if (fd_ < 0 || len_ == 0) return true;
  const std::size_t n = len_;
  len_ = 0;  // what failed to reach the file is not written twice
  return write_all(fd_, std::string_view(buf_.data(), n));
}

bool OutBuffer::close() noexcept {
  bool ok = flush();
  // Descriptors 0 to 2 are flushed but left open.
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

}  // namespace voralex::io
