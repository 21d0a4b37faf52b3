#define FP_LOG_UNIT ""
#include "fp_extension_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <time.h>

#include <initializer_list>

#include "fp_log.h"
#include "fp_pipe.h"

namespace {

constexpr size_t kMaxPathLength = 107;

extension_socket *new_socket(int fd) {
  auto *s = static_cast<extension_socket *>(malloc(sizeof(extension_socket)));
  if (s == nullptr) return nullptr;
  s->fd = fd;
  int fds[2];
  if (!fp_pipe_open(fds)) {
    free(s);
    return nullptr;
  }
  s->pipe_rd = fds[0];
  s->pipe_wr = fds[1];
  return s;
}

bool set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

uint32_t first_word(const void *buf, size_t len) {
  uint32_t w = 0;
  memcpy(&w, buf, len < sizeof w ? len : sizeof w);
  return w;
}

}  // namespace

extension_socket *extension_socket_create(const char *path) {
  if (path == nullptr || strlen(path) > kMaxPathLength) {
    FP_LOGE(" extension_socket socket path too long");
    errno = EOVERFLOW;
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    FP_LOGE(" extension_socket failed to create socket fd\n");
    return nullptr;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, strlen(path) + 1);
  unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    FP_LOGE(" extension_socket bind socket error %d", -errno);
    close(fd);
    return nullptr;
  }
  if (listen(fd, 1) != 0) {
    FP_LOGE(" extension_socket listen failed\n");
    close(fd);
    return nullptr;
  }
  extension_socket *s = set_non_blocking(fd) ? new_socket(fd) : nullptr;
  if (s == nullptr) close(fd);
  return s;
}

extension_socket *extension_socket_adopt(int fd) { return fd >= 0 ? new_socket(fd) : nullptr; }

extension_socket *extension_socket_accept(extension_socket *listener) {
  const int fd = listener != nullptr ? accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  extension_socket *s = extension_socket_adopt(fd);
  if (s == nullptr) {
    FP_LOGE(" extension_socket accept error\n");
    if (fd >= 0) close(fd);
  }
  return s;
}

extension_socket *extension_socket_from_sockfd(int fd) {
  if (fd < 0 || !set_non_blocking(fd)) return nullptr;
  return new_socket(fd);
}

int extension_socket_cancel(extension_socket *s) {
  if (s == nullptr) return -EINVAL;
  return fp_pipe_signal(s->pipe_wr, 1) == 1 ? 0 : -errno;
}

int64_t extension_socket_now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

namespace {

int64_t now_ms() { return extension_socket_now_ms(); }

// The poll time-out left until deadline (a negative deadline: no limit).
int left_ms(int64_t deadline) {
  if (deadline < 0) return -1;
  const int64_t left = deadline - now_ms();
  return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// poll_extension_socket with a deadline: kExtSocketTimedOut when it passed.
int poll_until(extension_socket *s, short events, int64_t deadline) {
  pollfd fds[2] = {{s->fd, events, 0}, {s->pipe_rd, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, left_ms(deadline));
    if (n == 0) return kExtSocketTimedOut;
    if (n > 0) break;
    if (errno != EINTR) return -errno;
  }
  if ((fds[0].revents & events) != 0) return events;
  if (fds[0].revents != 0) return kExtSocketHangup;
  char byte;
  if (read(s->pipe_rd, &byte, 1) < 0 && errno != EAGAIN) return -errno;
  return kExtSocketCancelled;
}

// Moves exactly len bytes in one direction, waiting before each step (until
// deadline, or *shared when given: a cancel then only makes it read that
// again) and retrying on EAGAIN: 0 when complete, 1 when the peer closed
// (reading) or a write moved nothing, the wait's result or the negative
// errno.
int transfer(extension_socket *s, uint8_t *p, size_t len, bool write, int64_t deadline,
             const std::atomic<int64_t> *shared = nullptr) {
  const short event = write ? POLLOUT : POLLIN;
  size_t done = 0;
  int r = 0;
  while (done < len) {
    r = poll_until(s, event, shared != nullptr ? shared->load() : deadline);
    if (r == kExtSocketCancelled && shared != nullptr) continue;
    if (r != event) break;
    const ssize_t n = write ? send(s->fd, p + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                            : recv(s->fd, p + done, len - done, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      r = n == 0 ? 1 : -errno;
      break;
    }
    done += static_cast<size_t>(n);
    r = 0;
  }
  if (done == len) {
    if (len > 0) {
      if (write)
        FP_LOGD(" extension_socket socket_write %zu ,first_int: 0x%x \n", len, first_word(p, len));
      else
        FP_LOGD(" extension_socket socket_read %zu, first_int:0x%x", len, first_word(p, len));
    }
    return 0;
  }
  if (write)
    FP_LOGD(" extension_socket socket_write error %d", r);
  else
    FP_LOGD(" extension_socket socket_read error %d", r);
  return r;
}

int64_t deadline_after(int timeout_ms) { return timeout_ms < 0 ? -1 : now_ms() + timeout_ms; }

}  // namespace

int poll_extension_socket(extension_socket *s, short events) { return poll_until(s, events, -1); }

int extension_socket_get(extension_socket *s, void *buf, size_t len) {
  return extension_socket_get_timed(s, buf, len, -1);
}

int extension_socket_put(extension_socket *s, const void *buf, size_t len) {
  return extension_socket_put_timed(s, buf, len, -1);
}

int extension_socket_get_timed(extension_socket *s, void *buf, size_t len, int timeout_ms) {
  return transfer(s, static_cast<uint8_t *>(buf), len, false, deadline_after(timeout_ms));
}

// The bytes are only read from: the shared loop takes them as writable.
int extension_socket_put_timed(extension_socket *s, const void *buf, size_t len, int timeout_ms) {
  return transfer(s, static_cast<uint8_t *>(const_cast<void *>(buf)), len, true, deadline_after(timeout_ms));
}

int extension_socket_put_until(extension_socket *s, const void *buf, size_t len,
                               const std::atomic<int64_t> *deadline_ms) {
  return transfer(s, static_cast<uint8_t *>(const_cast<void *>(buf)), len, true, -1, deadline_ms);
}

void extension_socket_clear_cancel(extension_socket *s) {
  char bytes[16];
  while (s != nullptr && read(s->pipe_rd, bytes, sizeof bytes) > 0) {
  }
}

int extension_socket_write_byte_array(extension_socket *s, const void *data, int len) {
  const int r = extension_socket_put(s, &len, sizeof len);
  if (r != 0 || len <= 0) return r;
  return extension_socket_put(s, data, static_cast<size_t>(len));
}

int extension_socket_send_fd(extension_socket *s, int fd) {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr *cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(cm), &fd, sizeof fd);
  for (;;) {
    if (sendmsg(s->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) return 0;
    if (errno != EINTR) return -errno;
  }
}

void remove_extension_socket(extension_socket *s) {
  if (s == nullptr) return;
  for (int fd : {s->fd, s->pipe_rd, s->pipe_wr})
    if (fd != -1) close(fd);
  free(s);
}
