// Socket helpers of the extension service: a local stream socket with a
// cancel pipe. Writing one byte into the pipe wakes every wait on the
// socket, which is how another thread stops a blocked transfer without
// closing the descriptor under it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "fp_export.h"

struct extension_socket {
  int fd;       // the socket, -1 when absent
  int pipe_rd;  // read end of the cancel pipe, -1 when absent
  int pipe_wr;  // write end of the cancel pipe, -1 when absent
};

// What poll_extension_socket answers besides the asked events.
inline constexpr int kExtSocketHangup = 16;
inline constexpr int kExtSocketCancelled = -4;
// What the timed transfers answer when their time ran out (-ETIMEDOUT).
inline constexpr int kExtSocketTimedOut = -110;

extern "C" {
// Non-blocking listening socket bound at path (at most 107 characters; the
// old file is unlinked first), backlog 1, with its cancel pipe. Null on any
// failure, with nothing left open.
FP_EXPORT extension_socket *extension_socket_create(const char *path);
// Accepts one connection (a blocking socket) with its own cancel pipe; null
// on failure.
FP_EXPORT extension_socket *extension_socket_accept(extension_socket *listener);
// Wraps fd (made non-blocking) with a cancel pipe; null on failure (fd is
// left open then).
FP_EXPORT extension_socket *extension_socket_from_sockfd(int fd);
// Wakes the waits on s: 0, or the negative errno.
FP_EXPORT int extension_socket_cancel(extension_socket *s);
// Waits without limit for events (1 readable, 4 writable) on the socket or
// for the cancel pipe. events when the socket reports one of them; 16 for
// anything else the socket reports (hang-up, error); -4 when cancelled (one
// byte consumed); the negative errno when the wait fails.
FP_EXPORT int poll_extension_socket(extension_socket *s, short events);
// Reads exactly len bytes: 0 when complete, 1 when the peer closed the
// connection, the wait's result (16, -4) or the negative errno otherwise.
FP_EXPORT int extension_socket_get(extension_socket *s, void *buf, size_t len);
// Writes exactly len bytes: 0 when complete, 1 when a write returns 0, the
// wait's result or the negative errno otherwise. Never raises SIGPIPE.
FP_EXPORT int extension_socket_put(extension_socket *s, const void *buf, size_t len);
// The word len, then the len bytes when len is not 0: the first non-zero
// result.
FP_EXPORT int extension_socket_write_byte_array(extension_socket *s, const void *data, int len);
// Sends one data byte with fd as an SCM_RIGHTS control message: 0, or the
// negative errno.
FP_EXPORT int extension_socket_send_fd(extension_socket *s, int fd);
// Closes whatever descriptors s holds and frees it; nothing for null.
FP_EXPORT void remove_extension_socket(extension_socket *s);
}

// As extension_socket_get and extension_socket_put, but the whole transfer
// ends within timeout_ms (0: only what can move at once; negative: no
// limit): kExtSocketTimedOut when the time ran out first. A peer can then
// hold the caller no longer than that.
int extension_socket_get_timed(extension_socket *s, void *buf, size_t len, int timeout_ms);
int extension_socket_put_timed(extension_socket *s, const void *buf, size_t len, int timeout_ms);
// As extension_socket_put_timed, until the monotonic time *deadline_ms
// (extension_socket_now_ms), which another thread may move: a cancel makes
// the write look at it again instead of ending it.
int extension_socket_put_until(extension_socket *s, const void *buf, size_t len,
                               const std::atomic<int64_t> *deadline_ms);
int64_t extension_socket_now_ms();
// Wraps a connection accepted on the raw descriptor fd, left as it is, with
// its cancel pipe: the record extension_socket_accept gives. Null on
// failure (fd is left open then).
extension_socket *extension_socket_adopt(int fd);
// Consumes whatever bytes wait in the cancel pipe (a cancel that came after
// the wait it was meant for had ended).
void extension_socket_clear_cancel(extension_socket *s);
