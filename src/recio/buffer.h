// Buffered byte streams under every kind of output and input: a file
// descriptor or, for tests, a string in memory.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace voralex::recio::detail {

inline constexpr std::size_t kBufferSize = 8192;

class OutBuffer {
 public:
  void attach_fd(int fd) noexcept;
  void attach_memory(std::string* sink) noexcept;

  // Appends bytes; returns false (errno set) when a write to the file fails.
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

// One line as read: its first characters, its length and how it ended.
struct LineInfo {
  std::size_t length = 0;   // characters of the line, its line end not counted
  bool ctrl_z = false;      // its last character is Ctrl-Z
};

class InBuffer {
 public:
  void attach_fd(int fd) noexcept;
  void attach_memory(std::string_view bytes) noexcept;
  void close() noexcept;

  enum class Result { kLine, kEnd, kError };

  // Reads the next line: its first dest_size characters go to dest (the rest
  // is skipped), a carriage return before the line feed is dropped.  A last
  // line without a line feed is still a line.  kError leaves errno set.
  Result read_line(char* dest, std::size_t dest_size, LineInfo& info) noexcept;

 private:
  bool fill() noexcept;  // false at the end of input or on an error (error_ set)

  int fd_ = -1;
  bool memory_attached_ = false;
  std::string_view memory_;
  std::array<char, kBufferSize> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

}  // namespace voralex::recio::detail
