#include "fp_extension_held.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// True while bytes written on the connection fd wait unread in its peer;
// false also when the look fails (the descriptor is of no use then).
bool unread(int fd) {
  int queued = 0;
  return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

}  // namespace

fpExtHeldChannels::~fpExtHeldChannels() { close_all(); }

bool fpExtHeldChannels::keep(int fd, uid_t uid) {
  if (fd < 0 || !unread(fd)) return false;
  // To the peer the connection has ended as if closed: it reads what is
  // left, then the end, and can send nothing more. What it had sent is
  // dropped.
  shutdown(fd, SHUT_RDWR);
  char bytes[4096];
  while (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
  entries_.push_back({fd, uid});
  return true;
}

size_t fpExtHeldChannels::held_by(uid_t uid, size_t limit) {
  auto count = [&] {
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.uid == uid; }));
  };
  const size_t n = count();
  if (n < limit) return n;
  sweep(false, uid);
  return count();
}

size_t fpExtHeldChannels::held(size_t limit, int64_t now_ms, int sweep_ms) {
  if (entries_.size() >= limit && (swept_at_ < 0 || now_ms - swept_at_ >= sweep_ms)) {
    swept_at_ = now_ms;
    sweep(true, 0);
  }
  return entries_.size();
}

size_t fpExtHeldChannels::release() {
  const size_t before = entries_.size();
  sweep(true, 0);
  size_t closed = before - entries_.size();
  for (Entry &e : entries_) {
    if (e.fd < 0) continue;
    close(e.fd);
    e.fd = -1;
    ++closed;
  }
  return closed;
}

void fpExtHeldChannels::close_all() {
  for (const Entry &e : entries_)
    if (e.fd >= 0) close(e.fd);
  entries_.clear();
}

void fpExtHeldChannels::sweep(bool every_uid, uid_t uid) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry &e) {
                                  if ((!every_uid && e.uid != uid) || e.fd < 0 || unread(e.fd)) return false;
                                  close(e.fd);
                                  return true;
                                }),
                 entries_.end());
}
