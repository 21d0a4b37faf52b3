// Stand-in of the platform's reference-counted base: an object deletes
// itself when its last strong reference goes.
#pragma once

#include <atomic>
#include <stdint.h>

#include <utils/StrongPointer.h>

namespace android {

class RefBase {
 public:
  void incStrong(const void *id) const { strong_.fetch_add(1, std::memory_order_relaxed); (void)id; }
  void decStrong(const void *id) const {
    (void)id;
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t getStrongCount() const { return strong_.load(std::memory_order_relaxed); }

 protected:
  RefBase() = default;
  virtual ~RefBase() = default;

 private:
  RefBase(const RefBase &) = delete;
  RefBase &operator=(const RefBase &) = delete;
  mutable std::atomic<int32_t> strong_{0};
};

}  // namespace android
