// fen_RingBuffer_X: the ring family of the motion modules.
//
// A ring is the arena that owns its storage, the storage, the index of the
// newest element `head` and the capacity. Index arithmetic is modulo the
// capacity with a non-negative result; each owner decides whether `head`
// moves forward (sensor samples) or backward (frames, so that k frames back
// is head + k). The operations are inline; a ring is used by one thread at a
// time, or read only.
#pragma once

#include "core/fen_env.h"

template <typename T>
struct fen_RingBuffer {
  fen_Env *p_env;
  T *p_data;       // NULL until init
  fen_Int32 head;  // index of the newest element
  fen_Int32 num;   // capacity
};

// Binds the ring to env without storage.
template <typename T>
inline void fen_RingBuffer_construct(fen_RingBuffer<T> *r, fen_Env *env) {
  r->p_env = env;
  r->p_data = nullptr;
  r->head = 0;
  r->num = 0;
}

// Frees the storage (if any) and leaves the ring without storage. The arena's
// result; the pointer is kept when the free fails.
template <typename T>
inline fen_Result fen_RingBuffer_destruct(fen_RingBuffer<T> *r) {
  if (r->p_data == nullptr) return FEN_OK;
  const fen_Result ret = fen_free(r->p_env, r->p_data);
  if (!FEN_IS_ERROR(ret)) {
    r->p_data = nullptr;
    r->num = 0;
    r->head = 0;
  }
  return ret;
}

// (Re)creates storage for n copies of *p_value, head 0. FEN_ERROR_PARAM for
// n < 1 or a size beyond 32 bits; FEN_ERROR_MALLOC when the arena has no
// block (the ring is then without storage); a failed free of the old storage.
template <typename T>
inline fen_Result fen_RingBuffer_init(fen_RingBuffer<T> *r, fen_Int32 n, const T *p_value) {
  if (n < 1 || (fen_Uint64)n * sizeof(T) > 0x7FFFFFFFu) return FEN_ERROR_PARAM;
  fen_Result ret = fen_RingBuffer_destruct(r);
  if (FEN_IS_ERROR(ret)) return ret;
  T *p = (T *)fen_malloc(r->p_env, (fen_Uint32)(n * sizeof(T)));
  if (p == nullptr) return FEN_ERROR_MALLOC;
  for (fen_Int32 i = 0; i < n; i++) p[i] = *p_value;
  r->p_data = p;
  r->num = n;
  r->head = 0;
  return FEN_OK;
}

// The slot index head + i, reduced to [0, num).
template <typename T>
inline fen_Int32 fen_RingBuffer_index(const fen_RingBuffer<T> *r, fen_Int64 i) {
  const fen_Int64 k = ((fen_Int64)r->head + i) % r->num;
  return (fen_Int32)(k < 0 ? k + r->num : k);
}

// Slot k itself, reduced to [0, num).
template <typename T>
inline fen_Int32 fen_RingBuffer_wrap(const fen_RingBuffer<T> *r, fen_Int64 k) {
  const fen_Int64 m = k % r->num;
  return (fen_Int32)(m < 0 ? m + r->num : m);
}

// The element i places from head (negative i: older for a forward ring).
template <typename T>
inline T *fen_RingBuffer_at(const fen_RingBuffer<T> *r, fen_Int64 i) {
  return r->p_data + fen_RingBuffer_index(r, i);
}

// Moves head by one place forward or backward.
template <typename T>
inline void fen_RingBuffer_next(fen_RingBuffer<T> *r) {
  r->head = fen_RingBuffer_index(r, 1);
}
template <typename T>
inline void fen_RingBuffer_prev(fen_RingBuffer<T> *r) {
  r->head = fen_RingBuffer_index(r, -1);
}
