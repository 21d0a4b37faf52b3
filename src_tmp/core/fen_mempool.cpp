#include "fen_mempool.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

namespace {

constexpr fen_Int32 kMaxCount = 262144;
constexpr fen_Int32 kEmpty = -1;
constexpr fen_Uint32 kCounterMask = 0xFFFu;

inline fen_Int32 indexOf(fen_Int32 head) { return head >> 12; }
inline fen_Int32 packHead(fen_Int32 index, fen_Int32 old_head) {
  return (fen_Int32)(((fen_Uint32)index << 12) | (((fen_Uint32)old_head + 1u) & kCounterMask));
}

// Bytes of the element block, 0 when the arguments are out of range or the
// block would not fit 32 bits.
fen_Uint32 blockBytes(fen_Int32 elem_size, fen_Int32 count) {
  if (elem_size <= 0 || count < 1 || count > kMaxCount) return 0;
  fen_Uint64 bytes = (fen_Uint64)(elem_size < 4 ? 4 : elem_size) * (fen_Uint64)count;
  return bytes <= 0xFFFFFFF0u ? (fen_Uint32)bytes : 0;
}

inline fen_Int32 *linkOf(void *element) { return static_cast<fen_Int32 *>(element); }

}  // namespace

extern "C" {

fen_Uint32 fen_MemPool_getBufferSize(fen_Int32 elem_size, fen_Int32 count) {
  fen_Uint32 bytes = blockBytes(elem_size, count);
  fen_Uint32 block = bytes != 0 ? fen_Heap2_getBlockSize(bytes) : 0;
  return block != 0 ? block : 0xFFFFFFFFu;
}

fen_Result fen_construct_MemPool(fen_MemPool *pool, fen_Env *env) {
  FEN_REQUIRE(pool != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(pool);
  pool->env = env;
  pool->head = packHead(kEmpty, -1);
  return FEN_OK;
}

fen_Result fen_MemPool_init(fen_MemPool *pool, fen_Int32 elem_size, fen_Int32 count) {
  fen_Result ret = FEN_OK;
  fen_Uint32 bytes;
  FEN_REQUIRE(pool != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, (bytes = blockBytes(elem_size, count)) != 0, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK(ret, fen_MemPool_recycle(pool), L_exit);
  if (elem_size < 4) elem_size = 4;
  FEN_CHECK_VALUE(ret, (pool->buffer = fen_malloc(pool->env, bytes)) != nullptr, FEN_ERROR_MALLOC, L_exit);
  pool->head = packHead(kEmpty, -1);
  pool->elem_size = elem_size;
  pool->elem_size_inv = 0xFFFFFFFFu / (fen_Uint32)elem_size;
  pool->count = count;
  // Pushed from the last down, so that element 0 is popped first.
  for (fen_Int32 i = count - 1; i >= 0; --i)
    ret |= fen_MemPool_push(pool, static_cast<fen_Uint8 *>(pool->buffer) + (size_t)i * (size_t)elem_size);
L_exit:
  return ret;
}

fen_Result fen_MemPool_push(fen_MemPool *pool, void *element) {
  fen_Result ret = FEN_OK;
  fen_UintPtr offset;
  fen_Int32 index, head;
  FEN_REQUIRE(pool != nullptr && element != nullptr, FEN_ERROR_PARAM);
  offset = reinterpret_cast<fen_UintPtr>(element) - reinterpret_cast<fen_UintPtr>(pool->buffer);
  FEN_CHECK_COND(ret,
                 pool->buffer != nullptr && element >= pool->buffer &&
                     offset < (fen_UintPtr)pool->count * (fen_UintPtr)pool->elem_size &&
                     offset % (fen_UintPtr)pool->elem_size == 0,
                 FEN_ERROR_PARAM, L_exit);
  index = (fen_Int32)(((fen_Uint64)offset * pool->elem_size_inv + 0xFFFFFFFFu) >> 32);
  head = __atomic_load_n(&pool->head, __ATOMIC_RELAXED);
  do {
    __atomic_store_n(linkOf(element), indexOf(head), __ATOMIC_RELAXED);
  } while (!__atomic_compare_exchange_n(&pool->head, &head, packHead(index, head), true, __ATOMIC_RELEASE,
                                        __ATOMIC_RELAXED));
L_exit:
  return ret;
}

void *fen_MemPool_pop(fen_MemPool *pool) {
  if (pool == nullptr || pool->buffer == nullptr) return nullptr;
  fen_Int32 head = __atomic_load_n(&pool->head, __ATOMIC_ACQUIRE);
  for (;;) {
    fen_Int32 index = indexOf(head);
    if (index == kEmpty) return nullptr;
    fen_Uint8 *element = static_cast<fen_Uint8 *>(pool->buffer) + (size_t)index * (size_t)pool->elem_size;
    // Another thread may own the element already; then the exchange fails
    // and the link read here is not used.
    fen_Int32 link = __atomic_load_n(linkOf(element), __ATOMIC_RELAXED);
    if (__atomic_compare_exchange_n(&pool->head, &head, packHead(link, head), true, __ATOMIC_ACQUIRE,
                                    __ATOMIC_ACQUIRE))
      return element;
  }
}

fen_Result fen_MemPool_recycle(fen_MemPool *pool) {
  FEN_REQUIRE(pool != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_free(pool->env, pool->buffer);
  pool->buffer = nullptr;
  pool->count = 0;
  pool->head = packHead(kEmpty, -1);
  return ret;
}

fen_Result fen_destruct_MemPool(fen_MemPool *pool) {
  FEN_REQUIRE(pool != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_MemPool_recycle(pool);
  FEN_ZERO_OBJECT(pool);
  pool->head = packHead(kEmpty, -1);
  return ret;
}

}  // extern "C"
