#include "fen_dnn_factory.h"

#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

namespace {

constexpr int64_t kChunkHeader = (int64_t)sizeof(fen_dnn_FactoryChunk);
static_assert(kChunkHeader == 16, "chunk header is {end, next}");

uint8_t *objectsOf(fen_dnn_FactoryChunk *chunk) { return (uint8_t *)chunk + kChunkHeader; }

void pushFree(fen_dnn_Factory *self, void *object) {
  memcpy(object, &self->free_list, sizeof(void *));
  self->free_list = object;
}

void *popFree(fen_dnn_Factory *self) {
  void *object = self->free_list;
  memcpy(&self->free_list, object, sizeof(void *));
  return object;
}

// The in-use flags of a chunk's objects, one bit each, lie behind its
// objects, so that a release can tell a live object from a free one.
uint8_t *inUseBits(fen_dnn_FactoryChunk *chunk) { return chunk->end; }

int64_t chunkBytes(int64_t n, int64_t size) { return kChunkHeader + n * size + (n + 7) / 8; }

// Adds a chunk of n objects, threaded onto the free list in address order so
// that the chunk's last object is handed out first.
bool addChunk(fen_dnn_Factory *self, int32_t n) {
  int64_t size = self->element_size;
  fen_dnn_FactoryChunk *chunk = (fen_dnn_FactoryChunk *)fen_dnn_Env_mallocp(self->env, chunkBytes(n, size));
  if (!chunk) return false;
  chunk->end = objectsOf(chunk) + n * size;
  chunk->next = self->chunks;
  self->chunks = chunk;
  memset(inUseBits(chunk), 0, (size_t)(n + 7) / 8);
  for (int32_t i = 0; i < n; ++i) pushFree(self, objectsOf(chunk) + i * size);
  self->capacity += n;
  return true;
}

// Where an object lies: its chunk and index, or false for an address that is
// not the start of one of the pool's objects.
bool slotOf(const fen_dnn_Factory *self, const void *object, fen_dnn_FactoryChunk **chunk, int64_t *index) {
  const uint8_t *a = (const uint8_t *)object;
  if (self->element_size <= 0) return false;
  for (fen_dnn_FactoryChunk *c = self->chunks; c; c = c->next) {
    if (a < objectsOf(c) || a >= c->end) continue;
    int64_t offset = a - objectsOf(c);
    if (offset % self->element_size != 0) return false;
    *chunk = c;
    *index = offset / self->element_size;
    return true;
  }
  return false;
}

bool isInUse(fen_dnn_FactoryChunk *chunk, int64_t i) { return (inUseBits(chunk)[i >> 3] >> (i & 7)) & 1; }

void markInUse(fen_dnn_FactoryChunk *chunk, int64_t i, bool in_use) {
  uint8_t bit = (uint8_t)(1u << (i & 7));
  inUseBits(chunk)[i >> 3] = (uint8_t)(in_use ? inUseBits(chunk)[i >> 3] | bit : inUseBits(chunk)[i >> 3] & ~bit);
}

// Whether object is an object of the pool that is handed out.
bool isLive(const fen_dnn_Factory *self, const void *object, fen_dnn_FactoryChunk **chunk, int64_t *index) {
  return slotOf(self, object, chunk, index) && isInUse(*chunk, *index);
}

// A quarter of the capacity rounded down to a power of two, at least 16.
int32_t growthCount(int32_t capacity) {
  int32_t quarter = capacity < 8 ? 1 : capacity / 4;
  int32_t c = 1;
  while (c * 2 <= quarter) c *= 2;
  return c < 16 ? 16 : c;
}

void *take(fen_dnn_Factory *self) {
  if (self->element_size <= 0) return nullptr;
  if (!self->free_list && !addChunk(self, growthCount(self->capacity))) return nullptr;
  void *object = popFree(self);
  fen_dnn_FactoryChunk *chunk = nullptr;
  int64_t index = 0;
  slotOf(self, object, &chunk, &index);
  markInUse(chunk, index, true);
  self->in_use += 1;
  return object;
}

fen_dnn_Result freeChunks(fen_dnn_Factory *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  while (self->chunks) {
    fen_dnn_FactoryChunk *next = self->chunks->next;
    ret |= fen_dnn_Env_freep(self->env, self->chunks);
    self->chunks = next;
  }
  self->in_use = 0;
  self->capacity = 0;
  self->free_list = nullptr;
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_Factory(fen_dnn_Factory *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Factory_init(fen_dnn_Factory *self, int32_t n) {
  fen_dnn_Result ret = self->in_use == 0 ? freeChunks(self) : FEN_DNN_ERROR_STATE;
  if (n > 0 && self->element_size > 0 && !addChunk(self, n)) ret |= FEN_DNN_ERROR_MALLOC;
  return ret;
}

fen_dnn_Result fen_dnn_Factory_cleanup(fen_dnn_Factory *self) {
  if (self->in_use != 0) return FEN_DNN_ERROR_STATE;
  return freeChunks(self);
}

void *fen_dnn_Factory_create(fen_dnn_Factory *self) {
  void *object = take(self);
  if (!object) return nullptr;
  if (self->construct) {
    self->construct(object, self->env);
  } else {
    memset(object, 0, (size_t)self->element_size);
  }
  return object;
}

void *fen_dnn_Factory_alloc(fen_dnn_Factory *self) { return take(self); }

fen_dnn_Result fen_dnn_Factory_destroy(fen_dnn_Factory *self, void *object) {
  fen_dnn_FactoryChunk *chunk = nullptr;
  int64_t index = 0;
  if (!object) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(self->env, !isLive(self, object, &chunk, &index), FEN_DNN_ERROR_PARAM);
  if (self->destruct) self->destruct(object);
  return fen_dnn_Factory_free(self, object);
}

fen_dnn_Result fen_dnn_Factory_free(fen_dnn_Factory *self, void *object) {
  fen_dnn_FactoryChunk *chunk = nullptr;
  int64_t index = 0;
  if (!object) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(self->env, !isLive(self, object, &chunk, &index), FEN_DNN_ERROR_PARAM);
  markInUse(chunk, index, false);
  pushFree(self, object);
  self->in_use -= 1;
  return FEN_DNN_OK;
}

fen_dnn_Bool fen_dnn_Factory_owns(const fen_dnn_Factory *self, const void *address) {
  const uint8_t *a = (const uint8_t *)address;
  for (fen_dnn_FactoryChunk *c = self->chunks; c; c = c->next) {
    if (a >= objectsOf(c) && a < c->end) return FEN_DNN_TRUE;
  }
  return FEN_DNN_FALSE;
}

fen_dnn_Factory *fen_dnn_Factory_getBase(fen_dnn_Factory *self) { return self; }
