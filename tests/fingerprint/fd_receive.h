// Receiving end of a descriptor passed over a local socket with one byte, as
// the extension service hands its report channel to each client.
#pragma once

#include <string.h>
#include <sys/socket.h>

#include "../support/fen_test_waits.h"

// The passed descriptor, or -1 when the message carried none or did not come
// within the socket's receive time limit (SO_RCVTIMEO), when it has one. A
// signal does not end the wait: it goes on with the time that is left.
// With MSG_PEEK in flags, the message stays unread and the descriptor
// received is a copy.
inline int receivePassedFd(int sock, int flags = 0) {
  char byte;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (fen_test::recvmsgWithinLimit(sock, &msg, flags) != 1) return -1;
  const cmsghdr *cm = CMSG_FIRSTHDR(&msg);
  if (cm == nullptr || cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  memcpy(&fd, CMSG_DATA(cm), sizeof fd);
  return fd;
}
