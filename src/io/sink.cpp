// The writing half of a descriptor.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "io/descriptor.h"

namespace voralex::io {

// One write may take only part: of 10 bytes with 4 taken, p moves on 4 and 6 remain. On false,
// some bytes may already be out.
bool write_all(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT)) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace voralex::io
