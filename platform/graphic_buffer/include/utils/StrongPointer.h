// Stand-in of the platform's strong pointer: holds one strong reference
// (incStrong / decStrong) on a reference-counted object.
#pragma once

#include <cstddef>
#include <utility>

namespace android {

template <typename T>
class sp {
 public:
  sp() = default;
  sp(std::nullptr_t) {}
  sp(T *other) : ptr_(other) { if (ptr_) ptr_->incStrong(this); }
  sp(const sp &other) : sp(other.ptr_) {}
  sp(sp &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  sp(const sp<U> &other) : sp(other.get()) {}
  ~sp() { if (ptr_) ptr_->decStrong(this); }

  // The new object gains its reference before the old one loses its own.
  sp &operator=(T *other) {
    if (other) other->incStrong(this);
    T *old = std::exchange(ptr_, other);
    if (old) old->decStrong(this);
    return *this;
  }
  sp &operator=(const sp &other) { return *this = other.ptr_; }
  sp &operator=(sp &&other) noexcept {
    if (this != &other) {
      T *old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
      if (old) old->decStrong(this);
    }
    return *this;
  }
  sp &operator=(std::nullptr_t) { clear(); return *this; }

  void clear() {
    T *old = std::exchange(ptr_, nullptr);
    if (old) old->decStrong(this);
  }
  T *get() const { return ptr_; }
  T &operator*() const { return *ptr_; }
  T *operator->() const { return ptr_; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return ptr_ != nullptr; }
  template <typename U>
  bool operator==(const sp<U> &other) const { return ptr_ == other.get(); }

 private:
  T *ptr_ = nullptr;
};

}  // namespace android
