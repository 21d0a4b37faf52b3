// fen_Scope: allocations made for one task, each with an optional
// per-element destructor, and leave hooks; one fen_Scope_destroy releases
// them all, the most recent first.
//
// The scope is a plain record its owner fills in (environment, lock 0, no
// entries). Each entry is one arena block: a header, whose last word links
// to the next entry's link word and carries the entry's kind in its two low
// bits, then the payload:
//   kind 0, plain:              link, payload (header 8 bytes)
//   kind 1, one destructed object: destructor, link, payload (16 bytes)
//   kind 2, destructed array:   nmemb, size, destructor, link, elements (24 bytes)
// The entry list is guarded by a spin lock; destructors and hooks run under
// it and must not call back into the same scope.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef fen_Result (*fen_ScopeConstructFunc)(void *element, fen_Env *env);
typedef fen_Result (*fen_ScopeDestructFunc)(void *element);
typedef fen_Result (*fen_ScopeLeaveHookFunc)(void *arg);

typedef struct fen_Scope {
  fen_Env *env;
  fen_Uint32 lock;       // 0 free, 1 held
  fen_UintPtr entries;   // the most recent entry's link word, 0 when none
} fen_Scope;

// The payload of a leave hook's entry.
typedef struct fen_ScopeLeaveHook {
  fen_ScopeLeaveHookFunc hook;
  void *arg;
} fen_ScopeLeaveHook;

// Allocates and records nmemb elements of size bytes and returns the first
// one; NULL unless 0 <= nmemb and 1 <= size, when the arena is full, or when
// construct fails. construct (may be NULL) is called as construct(element,
// env) on each element in order; on its first non-zero result the elements
// already constructed are destructed (when destruct is given), the block is
// released and nothing is recorded. destruct (may be NULL) runs on each
// element when the entry is destroyed; with nmemb 0 it is never called.
FEN_API void *fen_Scope_create_helper_(fen_Scope *self, fen_ScopeConstructFunc construct,
                                       fen_ScopeDestructFunc destruct, fen_Int32 nmemb, fen_Int32 size);

// Records a hook that is called as hook(arg) when its entry is destroyed.
// The hook record, or NULL when the arena is full or hook is NULL.
FEN_API fen_ScopeLeaveHook *fen_Scope_addLeaveHook_helper_(fen_Scope *self, fen_ScopeLeaveHookFunc hook, void *arg);

// Destroys the entry whose payload is ptr, or every entry when ptr is NULL,
// the most recent first: destructors and hooks run, blocks are released.
// The OR of their results; FEN_ERROR_NOTFOUND when ptr matches no entry
// (nothing changes); FEN_ERROR_STATE for a damaged entry (left unreleased).
FEN_API fen_Result fen_Scope_destroy(fen_Scope *self, void *ptr);

FEN_EXTERN_C_END
