// The reading half of a descriptor: the source that every reader of the
// programs and the library goes through.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "io/descriptor.h"

namespace voralex::io {

bool wait_ready(int fd, short events) noexcept {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

long read_some(int fd, char* buffer, std::size_t size) noexcept {
  for (;;) {
    const ssize_t k = ::read(fd, buffer, size);
    if (k >= 0) return static_cast<long>(k);
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN)) continue;
    return -1;
  }
}

}  // namespace voralex::io
