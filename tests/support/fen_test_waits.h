// Waits of the tests' peers (clients, stand-in daemons, child processes)
// that a signal does not end. A handler installed without SA_RESTART (a
// fuzzer's timer, a profiler's) makes a blocking call fail with EINTR; each
// of these goes on with the time that is left, so a time limit still holds.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>

namespace fen_test {

inline int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The call again while it fails with EINTR: for calls without a time limit
// of their own (accept, connect, send, waitpid, a read that a wait said
// would not block). Returns what the last call returned.
template <typename Call>
auto retryOnSignal(Call call) -> decltype(call()) {
  for (;;) {
    const auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

// poll until an event or timeout_ms after the call (negative: no limit).
inline int pollFor(pollfd *fds, nfds_t n, int timeout_ms) {
  const int64_t end = monotonicMs() + std::max(timeout_ms, 0);
  for (int left = timeout_ms;; left = static_cast<int>(std::max<int64_t>(0, end - monotonicMs()))) {
    const int r = poll(fds, n, left);
    if (r >= 0 || errno != EINTR) return r;
    if (timeout_ms < 0) left = -1;
  }
}

// Sleeps the whole ms.
inline void sleepFor(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The socket's receive time limit (SO_RCVTIMEO) in ms, -1 for none.
inline int receiveLimitMs(int fd) {
  timeval t{};
  socklen_t len = sizeof t;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, &len) != 0) return -1;
  const int64_t ms = static_cast<int64_t>(t.tv_sec) * 1000 + (t.tv_usec + 999) / 1000;
  return ms <= 0 ? -1 : static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
}

// recvmsg within the socket's receive time limit, counted from the call: a
// signal does not start it again. -1 with EAGAIN when it ran out.
inline ssize_t recvmsgWithinLimit(int fd, msghdr *msg, int flags) {
  const int limit = (flags & MSG_DONTWAIT) != 0 ? -1 : receiveLimitMs(fd);
  if (limit < 0) return retryOnSignal([&] { return recvmsg(fd, msg, flags); });
  const int64_t end = monotonicMs() + limit;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = pollFor(&p, 1, static_cast<int>(std::max<int64_t>(0, end - monotonicMs())));
    if (n == 0) errno = EAGAIN;
    if (n <= 0) return -1;
    const ssize_t r = recvmsg(fd, msg, flags | MSG_DONTWAIT);
    if (r >= 0 || (errno != EAGAIN && errno != EINTR)) return r;
  }
}

// recv as recvmsgWithinLimit.
inline ssize_t recvWithinLimit(int fd, void *buf, size_t n, int flags) {
  iovec iov{buf, n};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  return recvmsgWithinLimit(fd, &msg, flags);
}

}  // namespace fen_test
