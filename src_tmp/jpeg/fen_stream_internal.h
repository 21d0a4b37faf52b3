// Helpers the JPEG codec's streams and text helpers share: arena copies of
// names and the caller's callback table with its handle cells.
#pragma once

#include <string.h>

#include "fen_env.h"

namespace fen_jpeg_io {

// An operation-table entry: the function of kFn's class taking the object as
// void *.
template <auto kFn, typename Self, typename... A>
auto op(void *self, A... a) {
  return kFn(static_cast<Self *>(self), a...);
}

// The callback table of env; NULL without an environment.
inline fennic_PressjetCallbacks *callbacksOf(fen_Env *env) { return env != nullptr ? &env->callbacks : nullptr; }

// An arena copy of text; NULL when it cannot be had.
inline char *copyText(fen_Env *env, const char *text) {
  const size_t n = strlen(text) + 1;
  if (env == nullptr || n > UINT32_MAX) return nullptr;
  char *p = static_cast<char *>(fen_Env_malloc(env, fen_Uint32(n)));
  if (p != nullptr) memcpy(p, text, n);
  return p;
}

// Frees *p (when set) and clears it; the arena's result.
template <typename T>
fen_Result freeBlock(fen_Env *env, T **p) {
  if (*p == nullptr) return FEN_OK;
  const fen_Result r = fen_Env_free(env, const_cast<void *>(static_cast<const void *>(*p)));
  *p = nullptr;
  return r;
}

// A handle cell from slot 1; NULL when the slot is empty or refuses.
inline void *createHandle(fen_Env *env) {
  fennic_PressjetCallbacks *cb = callbacksOf(env);
  return cb != nullptr && cb->create != nullptr ? cb->create(cb->context) : nullptr;
}

// Hands a cell back to slot 2 (when both are there) and clears it.
inline void freeHandle(fen_Env *env, void **handle) {
  fennic_PressjetCallbacks *cb = callbacksOf(env);
  if (*handle != nullptr && cb != nullptr && cb->free != nullptr) cb->free(cb->context, *handle);
  *handle = nullptr;
}

// Closes the caller's file through slot 4 when it is set.
inline void closeFile(fen_Env *env, void *handle) {
  fennic_PressjetCallbacks *cb = callbacksOf(env);
  if (cb != nullptr && cb->close != nullptr) cb->close(cb->context, handle);
}

// Seeks the caller's file through slot 7; false when the slot is empty or
// the seek fails.
inline bool seekFile(fen_Env *env, void *handle, fen_Int32 offset) {
  fennic_PressjetCallbacks *cb = callbacksOf(env);
  return cb != nullptr && cb->seek != nullptr && cb->seek(cb->context, handle, offset) == 0;
}

// Brings a file stream's caller file to offset, tracking where it stands
// in s->file_position (-1 unknown after a failed seek); false on failure.
template <typename S>
bool seekTracked(S *s, fen_Int32 offset) {
  if (s->file_position == offset) return true;
  const bool ok = seekFile(s->env, s->handle, offset);
  s->file_position = ok ? offset : -1;
  return ok;
}

// Reads through slot 5; the count the callback reports, or -1 when the slot
// is empty or the count lies outside 0..count (a callback that claims more
// than it was asked for is not believed).
inline fen_Int32 readFile(fen_Env *env, void *handle, void *buffer, fen_Int32 count) {
  fennic_PressjetCallbacks *cb = callbacksOf(env);
  if (cb == nullptr || cb->read == nullptr) return -1;
  const fen_Int32 got = cb->read(cb->context, buffer, count, handle);
  return got >= 0 && got <= count ? got : -1;
}

// Writes through slot 6; true when the callback took every byte.
inline bool writeFile(fen_Env *env, void *handle, const void *data, fen_Int32 count) {
  fennic_PressjetCallbacks *cb = callbacksOf(env);
  return cb != nullptr && cb->write != nullptr && cb->write(cb->context, data, count, handle) == count;
}

}  // namespace fen_jpeg_io
