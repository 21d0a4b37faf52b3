#include "fen_env.h"

#include <string.h>
#include <time.h>

#include "fen_build_config.h"
#include "fen_libc.h"

extern "C" {

fen_Result fen_construct_Env(fen_Env *env, void *heap_beg, fen_Uint32 heap_size) {
  if (env == nullptr) return FEN_ERROR_PARAM;
  FEN_ZERO_OBJECT(env);
  fen_Result ret = fen_construct_Heap2(&env->heap, heap_beg, heap_size);
  if (ret != FEN_OK) return ret;
#if FEN_BUILD_ENV_REGISTRY
  fen_EnvRegistry *reg = &env->registry;
  for (int i = 0; i < FEN_ENV_DICT_CAPACITY; ++i)
    reg->dictents[i].left = i + 1 < FEN_ENV_DICT_CAPACITY ? &reg->dictents[i + 1] : nullptr;
  reg->free_dictents = &reg->dictents[0];
  reg->dict_root = nullptr;
#endif
  return FEN_OK;
}

fen_Result fen_destruct_Env(fen_Env *env) {
  if (env == nullptr) return FEN_ERROR_PARAM;
  return fen_destruct_Heap2(&env->heap);
}

void fen_swap_Env(fen_Env *a, fen_Env *b) {
  if (a == nullptr || b == nullptr || a == b) return;
  fen_Env tmp;
  FEN_COPY_RECORD(&tmp, a);
  FEN_COPY_RECORD(a, b);
  FEN_COPY_RECORD(b, &tmp);
}

fen_Int64 fen_Env_getTick(fen_Env *) {
  timespec t{};
  if (clock_gettime(CLOCK_MONOTONIC_RAW, &t) != 0) return 0;
  return (fen_Int64)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void *fen_Env_malloc(fen_Env *env, fen_Uint32 size) {
  return fen_Heap2_malloc(env != nullptr ? &env->heap : nullptr, size);
}

fen_Result fen_Env_free(fen_Env *env, void *ptr) { return fen_Heap2_free(env != nullptr ? &env->heap : nullptr, ptr); }

void *fen_malloc(fen_Env *env, fen_Uint32 size) { return fen_Env_malloc(env, size); }

fen_Result fen_free(fen_Env *env, void *ptr) { return fen_Env_free(env, ptr); }

}  // extern "C"

#if FEN_BUILD_ENV_REGISTRY
// The registry: an AVL tree over the 16 entries, ordered by the signed hash
// and then by the key bytes. Each entry's parent word carries its balance
// (height of the right subtree minus the left one) in its two low bits.
namespace {

using Entry = fen_EnvDictent;

fen_Int32 hashKey(const char *key) {
  fen_Uint32 h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) h = (h * 33u) ^ *p;
  return (fen_Int32)h;
}

int compare(fen_Int32 hash, const char *key, const Entry *e) {
  if (hash != e->hash) return hash < e->hash ? -1 : 1;
  return strcmp(key, e->key);  // unsigned byte order
}

Entry *parentOf(const Entry *e) { return reinterpret_cast<Entry *>(e->parent & ~(fen_UintPtr)3); }

int balanceOf(const Entry *e) {
  fen_UintPtr bits = e->parent & 3;
  return bits == 3 ? -1 : (int)bits;
}

void setParent(Entry *e, Entry *p) { e->parent = reinterpret_cast<fen_UintPtr>(p) | (e->parent & 3); }

void setBalance(Entry *e, int b) { e->parent = (e->parent & ~(fen_UintPtr)3) | ((fen_UintPtr)b & 3); }

// Puts `to` where `from` hangs below `parent` (or at the root).
void replaceChild(fen_Env *env, Entry *parent, Entry *from, Entry *to) {
  if (parent == nullptr)
    env->registry.dict_root = to;
  else if (parent->left == from)
    parent->left = to;
  else
    parent->right = to;
  if (to != nullptr) setParent(to, parent);
}

// Rotations return the new subtree root; balances are set by the caller.
Entry *rotateLeft(fen_Env *env, Entry *x) {
  Entry *y = x->right;
  Entry *p = parentOf(x);
  x->right = y->left;
  if (y->left) setParent(y->left, x);
  y->left = x;
  replaceChild(env, p, x, y);
  setParent(x, y);
  return y;
}

Entry *rotateRight(fen_Env *env, Entry *x) {
  Entry *y = x->left;
  Entry *p = parentOf(x);
  x->left = y->right;
  if (y->right) setParent(y->right, x);
  y->right = x;
  replaceChild(env, p, x, y);
  setParent(x, y);
  return y;
}

// Restores balance at p, which reached +-2 (held as +-1 in its field: the
// sign says which side is two levels deeper). Returns the new subtree root and
// whether the subtree's height is now one less than before the imbalance.
Entry *rebalance(fen_Env *env, Entry *p, bool *shrunk) {
  int b = balanceOf(p);
  int dir = b > 0 ? 1 : -1;
  Entry *c = dir > 0 ? p->right : p->left;
  int cb = balanceOf(c);
  if (cb == -dir) {  // double rotation
    Entry *w = dir > 0 ? c->left : c->right;
    int wb = balanceOf(w);
    if (dir > 0) {
      rotateRight(env, c);
      rotateLeft(env, p);
    } else {
      rotateLeft(env, c);
      rotateRight(env, p);
    }
    setBalance(p, wb == dir ? -dir : 0);
    setBalance(c, wb == -dir ? dir : 0);
    setBalance(w, 0);
    *shrunk = true;
    return w;
  }
  Entry *top = dir > 0 ? rotateLeft(env, p) : rotateRight(env, p);
  if (cb == 0) {  // only after a deletion
    setBalance(p, dir);
    setBalance(c, -dir);
    *shrunk = false;
  } else {
    setBalance(p, 0);
    setBalance(c, 0);
    *shrunk = true;
  }
  return top;
}

void insertFixup(fen_Env *env, Entry *n) {
  for (Entry *p = parentOf(n); p != nullptr; n = p, p = parentOf(p)) {
    int b = balanceOf(p) + (n == p->left ? -1 : 1);
    if (b == 0) {
      setBalance(p, 0);
      return;
    }
    if (b == 1 || b == -1) {
      setBalance(p, b);
      continue;
    }
    // The two-bit field cannot hold +-2: keep the sign and rotate at once.
    setBalance(p, b > 0 ? 1 : -1);
    bool shrunk;
    rebalance(env, p, &shrunk);
    return;
  }
}

// The subtree on side `left_side` of p lost one level of height.
void eraseFixup(fen_Env *env, Entry *p, bool left_side) {
  while (p != nullptr) {
    Entry *parent = parentOf(p);
    bool p_is_left = parent != nullptr && parent->left == p;
    int b = balanceOf(p) + (left_side ? 1 : -1);
    if (b == 1 || b == -1) {
      setBalance(p, b);
      return;
    }
    if (b == 0) {
      setBalance(p, 0);
    } else {
      setBalance(p, b > 0 ? 1 : -1);
      bool shrunk;
      rebalance(env, p, &shrunk);
      if (!shrunk) return;
    }
    p = parent;
    left_side = p_is_left;
  }
}

Entry *find(fen_Env *env, const char *key) {
  fen_Int32 h = hashKey(key);
  for (Entry *e = env->registry.dict_root; e != nullptr;) {
    int c = compare(h, key, e);
    if (c == 0) return e;
    e = c < 0 ? e->left : e->right;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void *fen_Env_get(fen_Env *env, const char *key, void *default_value) {
  if (env == nullptr || key == nullptr) return default_value;
  Entry *e = find(env, key);
  return e != nullptr ? e->value : default_value;
}

fen_Result fen_Env_set(fen_Env *env, const char *key, void *value) {
  if (env == nullptr || key == nullptr) return FEN_ERROR_PARAM;
  fen_Int32 h = hashKey(key);
  Entry *parent = nullptr;
  bool left = false;
  for (Entry *e = env->registry.dict_root; e != nullptr;) {
    int c = compare(h, key, e);
    if (c == 0) {
      e->value = value;  // the first key pointer stays
      return FEN_OK;
    }
    parent = e;
    left = c < 0;
    e = left ? e->left : e->right;
  }
  Entry *n = env->registry.free_dictents;
  if (n == nullptr) return FEN_ERROR_STATE;
  env->registry.free_dictents = n->left;
  n->left = n->right = nullptr;
  n->parent = 0;
  n->hash = h;
  n->key = key;
  n->value = value;
  setParent(n, parent);
  if (parent == nullptr)
    env->registry.dict_root = n;
  else if (left)
    parent->left = n;
  else
    parent->right = n;
  insertFixup(env, n);
  return FEN_OK;
}

fen_Result fen_Env_unset(fen_Env *env, const char *key) {
  if (env == nullptr || key == nullptr) return FEN_ERROR_PARAM;
  Entry *x = find(env, key);
  if (x == nullptr) return FEN_OK;
  Entry *p = parentOf(x);
  if (x->left != nullptr && x->right != nullptr) {
    Entry *y = x->right;
    while (y->left != nullptr) y = y->left;
    Entry *fix;
    bool fix_left;
    if (y == x->right) {
      fix = y;
      fix_left = false;
    } else {
      Entry *yp = parentOf(y);
      yp->left = y->right;
      if (y->right) setParent(y->right, yp);
      y->right = x->right;
      setParent(x->right, y);
      fix = yp;
      fix_left = true;
    }
    y->left = x->left;
    setParent(x->left, y);
    replaceChild(env, p, x, y);
    setBalance(y, balanceOf(x));
    eraseFixup(env, fix, fix_left);
  } else {
    Entry *c = x->left != nullptr ? x->left : x->right;
    bool was_left = p != nullptr && p->left == x;
    replaceChild(env, p, x, c);
    if (p != nullptr) eraseFixup(env, p, was_left);
  }
  x->right = nullptr;
  x->parent = 0;
  x->left = env->registry.free_dictents;
  env->registry.free_dictents = x;
  return FEN_OK;
}

}  // extern "C"
#endif
