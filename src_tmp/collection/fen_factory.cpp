#include "fen_factory.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

namespace {

struct ChunkHeader {
  fen_Uint8 *first;
  ChunkHeader *next;
};
static_assert(sizeof(ChunkHeader) == 16, "objects start 16 bytes into a chunk");

inline void *&linkOf(void *object) { return *static_cast<void **>(object); }

// Allocates a chunk of n objects and pushes them onto the free list in
// address order, so the chunk's last object is handed out first.
fen_Result addChunk(fen_Factory *self, fen_Int64 n) {
  fen_Result ret = FEN_OK;
  fen_Uint64 bytes = (fen_Uint64)n * (fen_Uint64)self->object_size + sizeof(ChunkHeader);
  ChunkHeader *chunk = nullptr;
  FEN_CHECK_COND(ret, self->total + n <= 0x7FFFFFFF && bytes <= 0xFFFFFFFFu, FEN_ERROR_MALLOC, L_exit);
  FEN_CHECK_VALUE(ret, (chunk = static_cast<ChunkHeader *>(fen_malloc(self->env, (fen_Uint32)bytes))) != nullptr,
                  FEN_ERROR_MALLOC, L_exit);
  chunk->first = reinterpret_cast<fen_Uint8 *>(chunk + 1);
  chunk->next = static_cast<ChunkHeader *>(self->chunks);
  self->chunks = chunk;
  self->total += (fen_Int32)n;
  for (fen_Int64 i = 0; i < n; ++i) {
    void *object = chunk->first + i * self->object_size;
    linkOf(object) = self->free_list;
    self->free_list = object;
  }
L_exit:
  return ret;
}

fen_Result freeChunks(fen_Factory *self) {
  fen_Result ret = FEN_OK;
  for (ChunkHeader *c = static_cast<ChunkHeader *>(self->chunks); c != nullptr;) {
    ChunkHeader *next = c->next;
    ret |= fen_free(self->env, c);
    c = next;
  }
  self->chunks = nullptr;
  self->free_list = nullptr;
  self->in_use = self->total = 0;
  return ret;
}

// Whether object is the start of an object of one of the pool's chunks. The
// chunk sizes follow from the growth rule: walking the chunks from the
// newest, each growth chunk holds half the total it reached once that exceeds
// 16, else 8; the oldest holds what remains.
bool isObjectOf(const fen_Factory *self, const void *object) {
  const fen_Uint8 *p = static_cast<const fen_Uint8 *>(object);
  fen_Int64 total = self->total;
  for (const ChunkHeader *c = static_cast<const ChunkHeader *>(self->chunks); c != nullptr; c = c->next) {
    fen_Int64 n;
    if (c->next == nullptr) {
      n = total;  // the oldest: the preallocation or the first growth
    } else {
      n = total > 16 ? total / 2 : 8;
    }
    if (p >= c->first && p < c->first + n * self->object_size)
      return (fen_UintPtr)(p - c->first) % (fen_UintPtr)self->object_size == 0;
    total -= n;
  }
  return false;
}

// Gives the container's hold on its pool back; an owned pool goes when no
// container refers to it any more.
fen_Result release(fen_Container *self) {
  fen_Result ret = FEN_OK;
  fen_Factory *pool = self->pool;
  if (pool == nullptr) return FEN_OK;
  self->pool = nullptr;
  pool->ref_count -= 1;
  if (self->owned) pool->orphaned = 1;
  self->owned = 0;
  if (pool->orphaned && pool->ref_count == 0) {
    fen_Env *env = pool->env;
    ret |= fen_destruct_Factory(pool);
    ret |= fen_free(env, pool);
  }
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_Factory(fen_Factory *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  self->env = env;
  return FEN_OK;
}

fen_Result fen_Factory_init(fen_Factory *self, fen_Int32 growable, fen_Int32 object_size, fen_Int32 count) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, self->in_use == 0, FEN_ERROR_STATE, L_exit);
  FEN_CHECK_COND(ret, 0 < object_size && object_size <= 0x7FFFFFF0 && 0 <= count, FEN_ERROR_PARAM, L_exit);
  ret |= freeChunks(self);
  self->growable = growable;
  self->object_size = (object_size + 7) & ~7;
  if (count != 0) FEN_CHECK(ret, addChunk(self, count), L_exit);
L_exit:
  return ret;
}

void *fen_Factory_alloc(fen_Factory *self) {
  if (self == nullptr) return nullptr;
  if (self->free_list == nullptr) {
    if (!self->growable || self->object_size <= 0) return nullptr;
    fen_Int64 n = self->total <= 8 ? 8 : self->total;
    if (FEN_IS_ERROR(addChunk(self, n))) return nullptr;
  }
  void *object = self->free_list;
  self->free_list = linkOf(object);
  self->in_use += 1;
  return object;
}

fen_Result fen_Factory_free(fen_Factory *self, void *object) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (object == nullptr) return FEN_OK;
  FEN_CHECK_COND(ret, isObjectOf(self, object), FEN_ERROR_PARAM, L_exit);
  linkOf(object) = self->free_list;
  self->free_list = object;
  self->in_use -= 1;
L_exit:
  return ret;
}

fen_Result fen_destruct_Factory(fen_Factory *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, self->ref_count == 0, FEN_ERROR_STATE, L_exit);
  ret |= freeChunks(self);
  FEN_ZERO_OBJECT(self);
L_exit:
  return ret;
}

fen_Result fen_construct_Container(fen_Container *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  self->env = env;
  return FEN_OK;
}

fen_Result fen_Container_init(fen_Container *self, fen_Int32 growable, fen_Int32 object_size, fen_Int32 count) {
  fen_Result ret = FEN_OK;
  fen_Factory *pool = nullptr;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  ret |= release(self);
  if (growable == 0 && (object_size == 0 || count == 0)) return ret;
  FEN_CHECK_VALUE(ret, (pool = static_cast<fen_Factory *>(fen_malloc(self->env, sizeof(fen_Factory)))) != nullptr,
                  FEN_ERROR_MALLOC, L_exit);
  ret |= fen_construct_Factory(pool, self->env);
  pool->ref_count = 1;
  self->pool = pool;
  self->owned = 1;
  FEN_CHECK(ret, fen_Factory_init(pool, growable, object_size, count), L_exit);
L_exit:
  return ret;
}

fen_Result fen_Container_setFactory(fen_Container *self, fen_Factory *pool) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = release(self);
  if (pool != nullptr) {
    pool->ref_count += 1;
    self->pool = pool;
  }
  return ret;
}

fen_Result fen_Container_recycle(fen_Container *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return release(self);
}

fen_Result fen_destruct_Container(fen_Container *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = release(self);
  FEN_ZERO_OBJECT(self);
  return ret;
}

}  // extern "C"
