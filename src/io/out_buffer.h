// Buffered output to a file descriptor or, for tests, to a string in memory.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "io/descriptor.h"

namespace voralex::io {

class OutBuffer {
 public:
  void attach_fd(int fd) noexcept;
  void attach_memory(std::string* sink) noexcept;

  // Appends bytes; returns false (errno set) when a write to the file fails.
  // A descriptor in non-blocking mode is waited on (poll) when it cannot take
  // the bytes yet; its mode is never changed.
  bool write(std::string_view bytes) noexcept;
  // Writes out what is buffered; false (errno set) on failure.
  bool flush() noexcept;
  // Writes out, closes the descriptor and detaches; false on failure.
  bool close() noexcept;
  // Drops what is buffered and detaches, without writing.
  void discard() noexcept;

 private:
  int fd_ = -1;
  std::string* memory_ = nullptr;
  std::array<char, kBufferSize> buf_{};
  std::size_t len_ = 0;
};

}  // namespace voralex::io
