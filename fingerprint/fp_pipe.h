// Non-blocking pipes through which one thread wakes another's poll or epoll
// wait with single bytes (the driver's cancel pipe, the screen monitor's
// notification and exit pipes).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

// Makes the pipe with both ends non-blocking: true; false with both ends -1.
inline bool fp_pipe_open(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  fds[0] = fds[1] = -1;
  return false;
}

// Writes one byte into the write end fd: the write's result, 1 also when
// the pipe is full (bytes already wait for the reader), -1 when fd is
// negative or the write fails.
inline ssize_t fp_pipe_signal(int fd, char byte) {
  if (fd < 0) return -1;
  const ssize_t n = write(fd, &byte, 1);
  return n < 0 && errno == EAGAIN ? 1 : n;
}
