// The service's ends of untrusted connections that ended with bytes still
// unread by their peer, the report channel's descriptor among them. The
// kernel counts a descriptor passed to a peer against the service until the
// peer reads it or closes its socket; past the service's descriptor limit
// every descriptor send fails (ETOOMANYREFS). Keeping the service's end
// shows when the peer has read or gone: nothing the service wrote is left
// unread (SIOCOUTQ 0; a peer that closes its socket drops what it had not
// read). A hang-up is no sign of that: a peer that shuts its socket down
// both ways still holds what it has not read. The door refuses a user id
// that holds too many.
//
// A trusted client that finds no descriptor free takes these: release()
// closes them all, and one whose peer had not read stays counted against
// its uid, without a descriptor, as long as the service runs: what its peer
// holds stays in flight until it reads, and nothing can look at it any
// more.
//
// Not thread-safe: the service keeps it under its own lock. Nothing here
// waits on a peer: each look is one ioctl, and a connection kept is shut
// down and drained of what its peer had sent without waiting.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

class fpExtHeldChannels {
 public:
  fpExtHeldChannels() = default;
  // Closes whatever is held.
  ~fpExtHeldChannels();
  fpExtHeldChannels(const fpExtHeldChannels &) = delete;
  fpExtHeldChannels &operator=(const fpExtHeldChannels &) = delete;

  // True when bytes the service wrote on the connection fd are still
  // unread: fd is shut down both ways (the peer reads what is left, then
  // the end) and held for uid, and closed here later. False when the peer
  // has read everything or gone: the caller closes fd.
  bool keep(int fd, uid_t uid);
  // How many connections uid holds. When that is at least limit, those of
  // uid whose peer has read or gone are closed first: a uid that reads its
  // channels is counted as it is now, at a few looks per call.
  size_t held_by(uid_t uid, size_t limit);
  // How many connections all uids hold. When that is at least limit, every
  // one whose peer has read or gone is closed first, at most once every
  // sweep_ms (now_ms, monotonic): a door that refuses many clients looks at
  // the whole list a few times a second only.
  size_t held(size_t limit, int64_t now_ms, int sweep_ms);
  // Closes every connection held: those whose peer had not read stay
  // counted (see above). How many descriptors were closed.
  size_t release();
  // Closes whatever is held, and forgets what was released.
  void close_all();

 private:
  struct Entry {
    int fd;  // -1: released while its peer had not read
    uid_t uid;
  };
  // Closes the entries (of uid, or all for every_uid) whose peer has read
  // or gone; released ones stay.
  void sweep(bool every_uid, uid_t uid);

  std::vector<Entry> entries_;
  int64_t swept_at_ = -1;  // when the whole list was last looked at, or never
};
