#include "fen_scope.h"

#include "fen_check.h"

namespace {

constexpr fen_UintPtr kKindMask = 3;
enum Kind : fen_UintPtr { kPlain = 0, kObject = 1, kArray = 2 };

// Header words below an entry's link word L: L[-1] the destructor (kinds 1
// and 2), L[-2] nmemb and size (kind 2).
struct ArrayHeader {
  fen_Int32 nmemb;
  fen_Int32 size;
};

inline fen_UintPtr *linkAt(fen_UintPtr address) { return reinterpret_cast<fen_UintPtr *>(address); }
inline fen_Uint8 *payloadOf(fen_UintPtr *link) { return reinterpret_cast<fen_Uint8 *>(link + 1); }
inline fen_ScopeDestructFunc &destructorOf(fen_UintPtr *link) {
  return *reinterpret_cast<fen_ScopeDestructFunc *>(link - 1);
}
inline ArrayHeader *arrayHeaderOf(fen_UintPtr *link) { return reinterpret_cast<ArrayHeader *>(link - 2); }
inline fen_UintPtr padOf(fen_UintPtr kind) { return 8 * (kind + 1); }
inline void *blockOf(fen_UintPtr *link, fen_UintPtr kind) { return payloadOf(link) - padOf(kind); }

void lock(fen_Scope *self) {
  for (;;) {
    fen_Uint32 expected = 0;
    if (__atomic_load_n(&self->lock, __ATOMIC_RELAXED) == 0 &&
        __atomic_compare_exchange_n(&self->lock, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
  }
}
void unlock(fen_Scope *self) { __atomic_store_n(&self->lock, 0u, __ATOMIC_RELEASE); }

void linkInFront(fen_Scope *self, fen_UintPtr *link, fen_UintPtr kind) {
  lock(self);
  *link = self->entries | kind;
  self->entries = reinterpret_cast<fen_UintPtr>(link);
  unlock(self);
}

fen_Result leaveHookTrampoline(void *payload) {
  auto *record = static_cast<fen_ScopeLeaveHook *>(payload);
  return record->hook(record->arg);
}

// Runs the entry's destructors and releases its block.
fen_Result destroyEntry(fen_Scope *self, fen_UintPtr *link, fen_UintPtr kind) {
  fen_Result ret = FEN_OK;
  fen_Uint8 *payload = payloadOf(link);
  switch (kind) {
    case kArray: {
      ArrayHeader *h = arrayHeaderOf(link);
      fen_ScopeDestructFunc destruct = destructorOf(link);
      for (fen_Int32 i = 0; i < h->nmemb; ++i) ret |= destruct(payload + (size_t)i * (size_t)h->size);
      break;
    }
    case kObject:
      ret |= destructorOf(link)(payload);
      break;
    case kPlain:
      break;
    default:
      // Cannot occur in an intact list; the block is not trusted enough to free.
      return FEN_ERROR_STATE;
  }
  return ret | fen_free(self->env, blockOf(link, kind));
}

}  // namespace

extern "C" {

void *fen_Scope_create_helper_(fen_Scope *self, fen_ScopeConstructFunc construct, fen_ScopeDestructFunc destruct,
                               fen_Int32 nmemb, fen_Int32 size) {
  if (self == nullptr || nmemb < 0 || size < 1) return nullptr;
  fen_UintPtr kind = destruct == nullptr || nmemb == 0 ? kPlain : (nmemb == 1 ? kObject : kArray);
  fen_Uint64 bytes = padOf(kind) + (fen_Uint64)nmemb * (fen_Uint64)size;
  if (bytes > 0xFFFFFFF0u) return nullptr;
  auto *block = static_cast<fen_Uint8 *>(fen_malloc(self->env, (fen_Uint32)bytes));
  if (block == nullptr) return nullptr;
  fen_UintPtr *link = reinterpret_cast<fen_UintPtr *>(block + padOf(kind) - 8);
  fen_Uint8 *payload = payloadOf(link);
  if (construct != nullptr) {
    for (fen_Int32 i = 0; i < nmemb; ++i) {
      if (construct(payload + (size_t)i * (size_t)size, self->env) == FEN_OK) continue;
      // Nothing of a failed creation stays behind.
      if (destruct != nullptr)
        for (fen_Int32 j = 0; j < i; ++j) destruct(payload + (size_t)j * (size_t)size);
      fen_free(self->env, block);
      return nullptr;
    }
  }
  if (kind != kPlain) destructorOf(link) = destruct;
  if (kind == kArray) *arrayHeaderOf(link) = ArrayHeader{nmemb, size};
  linkInFront(self, link, kind);
  return payload;
}

fen_ScopeLeaveHook *fen_Scope_addLeaveHook_helper_(fen_Scope *self, fen_ScopeLeaveHookFunc hook, void *arg) {
  if (self == nullptr || hook == nullptr) return nullptr;
  auto *block = static_cast<fen_Uint8 *>(fen_malloc(self->env, 32));
  if (block == nullptr) return nullptr;
  fen_UintPtr *link = reinterpret_cast<fen_UintPtr *>(block + 8);
  destructorOf(link) = leaveHookTrampoline;
  auto *record = reinterpret_cast<fen_ScopeLeaveHook *>(payloadOf(link));
  record->hook = hook;
  record->arg = arg;
  linkInFront(self, link, kObject);
  return record;
}

fen_Result fen_Scope_destroy(fen_Scope *self, void *ptr) {
  fen_Result ret = FEN_OK;
  bool found = false;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  lock(self);
  // slot is the word that links to the entry under consideration: the
  // scope's head or the previous entry's link word (whose kind bits stay).
  fen_UintPtr *slot = &self->entries;
  while ((*slot & ~kKindMask) != 0) {
    fen_UintPtr *link = linkAt(*slot & ~kKindMask);
    fen_UintPtr kind = *link & kKindMask;
    if (ptr == nullptr || payloadOf(link) == ptr) {
      *slot = (*slot & kKindMask) | (*link & ~kKindMask);
      ret |= destroyEntry(self, link, kind);
      found = true;
    } else {
      slot = link;
    }
  }
  unlock(self);
  if (ptr != nullptr && !found) ret |= FEN_ERROR_NOTFOUND;
  return ret;
}

}  // extern "C"
