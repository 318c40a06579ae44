// For death tests whose child must stop as the program does.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "recio/streams.h"

namespace voralex::testing {

// In a death test's child: standard output into `path`, the streams connected
// as at the program's start, with no command-line argument.
inline void start_with_stdout_in(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  char name[] = "voralex";
  char* argv[] = {name, nullptr};
  recio::init(1, argv);
}

}  // namespace voralex::testing
