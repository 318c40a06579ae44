// Reading and writing a file descriptor: the one loop that retries an
// interrupted call, waits (poll) on a descriptor in non-blocking mode that is
// not ready yet, and carries on after a short write.  A descriptor's mode is
// never changed, since other processes may share its open file description.
#pragma once

#include <cstddef>
#include <string_view>

namespace voralex::io {

inline constexpr std::size_t kBufferSize = 8192;  // bytes of a stream's buffer

/// Waits until `fd` is ready for `events` (POLLIN, POLLOUT); false (errno
/// set) when the wait itself fails.
[[nodiscard]] bool wait_ready(int fd, short events) noexcept;

/// Reads up to `size` bytes: the count read, 0 at the end of the input, -1
/// (errno set) on an error.
[[nodiscard]] long read_some(int fd, char* buffer, std::size_t size) noexcept;

/// Writes all of `bytes`; false (errno set) when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace voralex::io
