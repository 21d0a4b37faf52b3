// Rings of the stabiliser and of the motion modules: a fixed array of
// elements from the arena, addressed relative to a head that advances (or,
// for rings kept newest first, retreats) by one slot per frame or sample.
//
// Element i relative to the head is slot (head + i) mod size for any i (the
// result is always a slot of the array), so element 0 is the slot being
// filled, element -k the one k frames older. Advancing moves the head to the
// next slot. A ring owns its array and releases it to the arena.
#pragma once

#include "fen_env.h"

// The record of a ring of Type: the arena, the array, head and size.
#define FEN_RING_BUFFER_DEFINE(Name, Type) \
  typedef struct Name {                    \
    fen_Env *p_env;                        \
    Type *p_data;                          \
    fen_Int32 head;                        \
    fen_Int32 size;                        \
  } Name;

// Rings of plain values, shared by their users.
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Int32, fen_Int32)
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Int64, fen_Int64)

#ifdef __cplusplus
namespace fen_ring {

// Binds an empty ring to the arena.
template <typename Ring>
void construct(Ring *ring, fen_Env *p_env) {
  ring->p_env = p_env;
  ring->p_data = nullptr;
  ring->head = 0;
  ring->size = 0;
}

// Returns the array to the arena. The ring is emptied only when the arena
// took the array back; its result is returned.
template <typename Ring>
fen_Result release(Ring *ring) {
  if (ring->p_data == nullptr) return FEN_OK;
  const fen_Result ret = fen_free(ring->p_env, ring->p_data);
  if (!FEN_IS_ERROR(ret)) {
    ring->p_data = nullptr;
    ring->size = 0;
    ring->head = 0;
  }
  return ret;
}

// Releases the old array and allocates `size` fresh elements (contents
// undefined), head 0. FEN_ERROR_PARAM for a size below 1 or beyond 32 bits
// of bytes; FEN_ERROR_MALLOC when the arena has no room (the ring is then
// empty); the release's error otherwise.
template <typename Ring>
fen_Result allocate(Ring *ring, fen_Int64 size) {
  const fen_Int64 bytes = size * (fen_Int64)sizeof(*ring->p_data);
  if (size < 1 || size > 0x7FFFFFFF || bytes > 0xFFFFFFFFll) return FEN_ERROR_PARAM;
  const fen_Result ret = release(ring);
  if (FEN_IS_ERROR(ret)) return ret;
  ring->p_data = static_cast<decltype(ring->p_data)>(fen_malloc(ring->p_env, (fen_Uint32)bytes));
  if (ring->p_data == nullptr) return FEN_ERROR_MALLOC;
  ring->size = (fen_Int32)size;
  ring->head = 0;
  return FEN_OK;
}

// allocate, then every element a copy of `value`.
template <typename Ring, typename T>
fen_Result initWithCopy(Ring *ring, fen_Int64 size, const T &value) {
  const fen_Result ret = allocate(ring, size);
  if (FEN_IS_ERROR(ret)) return ret;
  for (fen_Int32 i = 0; i < ring->size; ++i) ring->p_data[i] = value;
  return FEN_OK;
}

// Slot index of element i relative to the head.
template <typename Ring>
fen_Int32 slot(const Ring *ring, fen_Int32 i) {
  fen_Int32 k = (fen_Int32)(((fen_Int64)ring->head + i) % ring->size);
  return k < 0 ? k + ring->size : k;
}

template <typename Ring>
auto *at(const Ring *ring, fen_Int32 i) {
  return &ring->p_data[slot(ring, i)];
}

template <typename Ring>
void advance(Ring *ring) {
  ring->head = ring->head + 1 < ring->size ? ring->head + 1 : 0;
}

// Moves the head one slot back, so that element k is the one written k
// steps ago.
template <typename Ring>
void retreat(Ring *ring) {
  ring->head = ring->head > 0 ? ring->head - 1 : ring->size - 1;
}

}  // namespace fen_ring
#endif
