// The daemon instance of one host (the HAL module, the JNI library), shared
// by that host's entry points on any thread.
//
// An entry point holds the instance for the length of its call, so an
// instance that is ended meanwhile is destroyed when the last call using it
// returns: never under a call, and whoever ends it does not wait for a call
// blocked on a finger. The TA session is one per process, so a new instance
// may only start once every ended one is gone (await_ended).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

class fpDameonImpl;

class fpInstanceSlot {
 public:
  using Hold = std::shared_ptr<fpDameonImpl>;

  // mirror (the host's exported pointer) follows the current instance.
  explicit fpInstanceSlot(fpDameonImpl *&mirror) : mirror_(mirror) {}
  fpInstanceSlot(const fpInstanceSlot &) = delete;
  fpInstanceSlot &operator=(const fpInstanceSlot &) = delete;

  // The current instance (null when there is none), held by the caller.
  Hold hold() const;
  // Held by whoever creates or ends instances, and by an open (which may end
  // one), so that those steps come one at a time.
  std::mutex &lifetime() { return lifetime_; }
  // Makes fresh (owned from now on; null for none) the current instance and
  // returns the one it replaces, which its last holder destroys. A
  // destruction that falls to the daemon's own worker thread is handed to a
  // thread of its own, since the worker cannot join itself.
  Hold exchange(fpDameonImpl *fresh);
  // Waits at most wait_ms until every instance ended here is destroyed:
  // true when they are.
  bool await_ended(int wait_ms);

 private:
  void destroy(fpDameonImpl *daemon);

  mutable std::mutex mutex_;
  std::condition_variable gone_;
  std::mutex lifetime_;
  Hold current_;
  int alive_ = 0;  // instances made current and not yet destroyed
  fpDameonImpl *&mirror_;
};
