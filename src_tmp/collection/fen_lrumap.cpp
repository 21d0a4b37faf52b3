#include "fen_lrumap.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

namespace {

static_assert(sizeof(fen_LruMapNode) == 16, "a slot takes 24 bytes");

inline fen_LruMapNode *nodesOf(const fen_LruMap *self) {
  return reinterpret_cast<fen_LruMapNode *>(self->keys + self->capacity + 1);
}

// Inserts slot s into the ring directly after slot after.
void insertAfter(fen_LruMapNode *nodes, fen_Int32 s, fen_Int32 after) {
  fen_Uint16 n = nodes[after].next;
  nodes[s].prev = (fen_Uint16)after;
  nodes[s].next = n;
  nodes[n].prev = (fen_Uint16)s;
  nodes[after].next = (fen_Uint16)s;
}

void unlinkSlot(fen_LruMapNode *nodes, fen_Int32 s) {
  nodes[nodes[s].prev].next = nodes[s].next;
  nodes[nodes[s].next].prev = nodes[s].prev;
}

// Moves the entry of slot from (key and node) into slot to and points its
// ring neighbours (and the head, when it moves) at the new index.
void moveSlot(fen_LruMap *self, fen_LruMapNode *nodes, fen_Int32 from, fen_Int32 to) {
  if (self->head == from) self->head = to;
  self->keys[to] = self->keys[from];
  nodes[to] = nodes[from];
  nodes[nodes[to].prev].next = (fen_Uint16)to;
  nodes[nodes[to].next].prev = (fen_Uint16)to;
}

// Moves the entry of slot v, about to take key, to the slot that keeps the
// keys sorted; returns that slot. Key 0 moves an emptied slot to the end of
// the empty run at the low end.
fen_Int32 placeFor(fen_LruMap *self, fen_LruMapNode *nodes, fen_Int32 v, fen_Uint64 key) {
  fen_Uint64 *keys = self->keys;
  fen_Int32 spare = self->capacity;
  fen_Uint64 old = keys[v];
  fen_Int32 m = v;
  if (key < old && v > 0 && keys[v - 1] > key) {
    moveSlot(self, nodes, v, spare);
    while (m > 0 && keys[m - 1] > key) {
      moveSlot(self, nodes, m - 1, m);
      --m;
    }
    moveSlot(self, nodes, spare, m);
  } else if (key > old && v + 1 < self->capacity && keys[v + 1] <= key) {
    moveSlot(self, nodes, v, spare);
    while (m + 1 < self->capacity && keys[m + 1] <= key) {
      moveSlot(self, nodes, m + 1, m);
      ++m;
    }
    moveSlot(self, nodes, spare, m);
  }
  return m;
}

// Binary search over the live slots; -1 on a miss.
fen_Int32 find(const fen_LruMap *self, fen_Uint64 key) {
  fen_Int32 lo = -1, hi = self->capacity;
  for (;;) {
    fen_Int32 mid = (lo + hi) >> 1;
    if (lo >= mid) return -1;
    if (self->keys[mid] < key) {
      lo = mid;
    } else if (self->keys[mid] > key) {
      hi = mid;
    } else {
      return mid;
    }
  }
}

// Callback failures are any non-zero result; only errors are reported.
void reportCallback(int line, const char *func, const char *expr, fen_Result r) {
  if (FEN_IS_ERROR(r)) fen_check_reportFailed(__FILE__, line, func, expr, r, "L_exit");
}

}  // namespace

extern "C" {

fen_Uint32 fen_LruMap_getBufferSize(fen_Int32 capacity) {
  if (capacity < 1 || capacity > 65535) return 0;
  return fen_Heap2_getBlockSize(24u + 24u * (fen_Uint32)capacity);
}

fen_Result fen_construct_LruMap(fen_LruMap *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  self->env = env;
  return FEN_OK;
}

fen_Result fen_LruMap_init(fen_LruMap *self, fen_Int32 capacity, fen_LruMapCreateFunc create,
                           fen_LruMapDestroyFunc destroy, void *callback_arg) {
  fen_Result ret = FEN_OK;
  fen_Uint32 alloc_size;
  fen_LruMapNode *nodes;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, 1 <= capacity, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, create && destroy, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, capacity < 65536, FEN_ERROR_UNSUPPORTED, L_exit);
  // A map that is initialised again gives its entries back first.
  if (self->keys != nullptr) {
    fen_Result r = fen_LruMap_recycle(self);
    if (r != FEN_OK) return r;
  }
  alloc_size = (fen_Uint32)(capacity + 1) * 24u;
  self->keys = static_cast<fen_Uint64 *>(fen_malloc(self->env, alloc_size));
  if (self->keys == nullptr) {
    fen_check_reportFalse(__FILE__, __LINE__, __func__, "self->keys = fen_malloc(self->env, alloc_size)", "L_exit");
    ret |= FEN_ERROR_MALLOC;
    goto L_exit;
  }
  memset(self->keys, 0, alloc_size);
  self->capacity = capacity;
  nodes = nodesOf(self);
  for (fen_Int32 i = 1; i < capacity; ++i) insertAfter(nodes, i, i - 1);
  self->head = capacity - 1;
  self->callbacks->create = create;
  self->callbacks->destroy = destroy;
  self->callbacks->callback_arg = callback_arg;
  return FEN_OK;
L_exit:
  return ret | fen_LruMap_recycle(self);
}

void *fen_LruMap_get(fen_LruMap *self, fen_Uint64 key) {
  fen_Result ret = FEN_OK;
  fen_LruMapNode *nodes;
  fen_Int32 s, v, m;
  fen_Uint64 *keys;
  void *value = nullptr;
  fen_Result r;
  if (self == nullptr || self->keys == nullptr) return nullptr;
  FEN_CHECK_COND(ret, key, FEN_ERROR_PARAM, L_exit);
  keys = self->keys;
  nodes = nodesOf(self);
  s = find(self, key);
  if (s >= 0) {
    if (s != self->head) {
      unlinkSlot(nodes, s);
      insertAfter(nodes, s, self->head);
      self->head = s;
    }
    return nodes[s].value;
  }
  v = nodes[self->head].next;
  if (keys[v] != 0) {
    r = self->callbacks->destroy(self->callbacks->callback_arg, keys[v], nodes[v].value);
    if (r != 0) {
      reportCallback(__LINE__, __func__,
                     "self->callbacks->destroy(self->callbacks->callback_arg, keys[index], nodes[index]->value)", r);
      return nullptr;
    }
  }
  r = self->callbacks->create(self->callbacks->callback_arg, key, &value);
  if (r != 0) {
    reportCallback(__LINE__, __func__, "self->callbacks->create(self->callbacks->callback_arg, key, &value)", r);
    if (value != nullptr) self->callbacks->destroy(self->callbacks->callback_arg, key, value);
    // The victim's value is gone: its slot becomes an empty one, kept in
    // order among the empty slots and still the next to be reused.
    if (keys[v] != 0) {
      m = placeFor(self, nodes, v, 0);
      keys[m] = 0;
      nodes[m].value = nullptr;
    }
    return nullptr;
  }
  m = placeFor(self, nodes, v, key);
  self->head = m;
  keys[m] = key;
  nodes[m].value = value;
  return value;
L_exit:
  return nullptr;
}

fen_Result fen_LruMap_recycle(fen_LruMap *self) {
  fen_Result ret = FEN_OK;
  fen_LruMapNode *nodes;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->keys == nullptr) return FEN_OK;
  nodes = nodesOf(self);
  for (fen_Int32 index = 0; index < self->capacity; ++index) {
    if (self->keys[index] == 0) continue;
    fen_Result r = self->callbacks->destroy(self->callbacks->callback_arg, self->keys[index], nodes[index].value);
    if (r != 0) {
      if (FEN_IS_ERROR(r))
        fen_check_reportFailed(__FILE__, __LINE__, __func__,
                               "self->callbacks->destroy(self->callbacks->callback_arg, self->keys[index], "
                               "nodes[index]->value)",
                               r, "L_exit");
      return r;
    }
    self->keys[index] = 0;
    nodes[index].value = nullptr;
  }
  FEN_CHECK(ret, fen_free(self->env, self->keys), L_exit);
  self->keys = nullptr;
  self->capacity = 0;
  self->head = 0;
L_exit:
  return ret;
}

fen_Result fen_destruct_LruMap(fen_LruMap *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  // Any non-zero result of a destroy callback is a failure, statuses too.
  fen_Result ret = fen_LruMap_recycle(self);
  if (ret != FEN_OK) {
    fen_check_reportFailed(__FILE__, __LINE__, __func__, "fen_LruMap_recycle(self)", ret, "L_exit");
    return ret;
  }
  FEN_ZERO_OBJECT(self);
  return FEN_OK;
}

}  // extern "C"
