// Lines read from a file descriptor or, for the library and for tests, from
// bytes in memory.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "io/descriptor.h"

namespace voralex::io {

// One line as read: its first characters, its length and how it ended.
struct LineInfo {
  std::size_t length = 0;   // characters of the line, its line end not counted
  bool ctrl_z = false;      // CtrlZ::kKeyboard: its last character is Ctrl-Z
};

/// What a Ctrl-Z (character code 26) means to an input buffer.
enum class CtrlZ {
  /// A data file: a Ctrl-Z ends the input, wherever it stands.  The
  /// characters before it on its line are a line as if a line feed stood in
  /// its place (a carriage return just before it is dropped); when none
  /// precede it there is no line at all.  Nothing after it is read.
  kEndsInput,
  /// The keyboard: an ordinary character.  A line whose last character is a
  /// Ctrl-Z is flagged in LineInfo::ctrl_z, and the reader takes that whole
  /// line as the end of input.
  kKeyboard,
};

/// Lines read from a file descriptor or from bytes in memory.
///
/// A line is the bytes up to a line feed; a carriage return just before the
/// line feed is dropped, and a last line without a line feed is still a
/// line.  A Ctrl-Z follows the rule given when the buffer is attached
/// (CtrlZ::kEndsInput unless told otherwise).  A descriptor in non-blocking
/// mode is waited on (poll) when no input is there yet; its mode is never
/// changed, since other processes may share the open file description.
///
///   "40 44 1 2 3\x1a"          -> "40 44 1 2 3", then the end
///   "40 44 1 2 3\r\n\x1a\r\n"  -> "40 44 1 2 3", then the end
///   "a\n\x1ab\n"               -> "a", then the end ("b" is never read)
class InBuffer {
 public:
  void attach_fd(int fd, CtrlZ rule = CtrlZ::kEndsInput) noexcept;
  /// `bytes` must outlive the reading.
  void attach_memory(std::string_view bytes, CtrlZ rule = CtrlZ::kEndsInput) noexcept;
  void close() noexcept;
  /// Reads at most `bytes` from a descriptor: once they are all read (none of
  /// them a Ctrl-Z that ends the input) and more are asked for, whether any
  /// follow or not, read_line() gives kError with errno EFBIG and
  /// over_limit() is true.  Bytes in memory have no limit.
  void limit(std::size_t bytes) noexcept { limit_ = bytes; }
  [[nodiscard]] std::size_t limit_bytes() const noexcept { return limit_; }
  [[nodiscard]] bool over_limit() const noexcept { return over_limit_; }

  enum class Result { kLine, kEnd, kError };

  /// Reads the next line into dest, which the caller has blank-filled: its
  /// first dest_size characters (the rest is skipped; a dropped carriage
  /// return is blanked again), its length and ending to info.  kEnd when the
  /// input has ended (by a CtrlZ::kEndsInput Ctrl-Z too); kError leaves errno
  /// set.
  Result read_line(char* dest, std::size_t dest_size, LineInfo& info) noexcept;

 private:
  bool fill() noexcept;  // false at the end of input or on an error (error_ set)

  int fd_ = -1;
  bool memory_attached_ = false;
  CtrlZ rule_ = CtrlZ::kEndsInput;
  std::string_view memory_;
  std::array<char, kBufferSize> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
  std::size_t limit_ = static_cast<std::size_t>(-1);
  std::size_t taken_ = 0;  // bytes read from the descriptor
  bool over_limit_ = false;
};

}  // namespace voralex::io
