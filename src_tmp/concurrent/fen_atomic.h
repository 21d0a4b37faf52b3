// Acquire loads and release stores of the fields that the concurrency
// modules share between threads outside their locks. Internal.
#pragma once

namespace fen_concurrent {

template <typename T>
inline T ld(const T *p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

template <typename T>
inline void st(T *p, T v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

}  // namespace fen_concurrent
