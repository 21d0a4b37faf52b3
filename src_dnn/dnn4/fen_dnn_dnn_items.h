// Typed access to the engine's pointer arrays and owned texts, shared by
// the graph's own sources (networks, the planner, model files, recipes).
#pragma once

#include <string.h>

#include "fen_dnn_array.h"
#include "fen_dnn_env.h"

namespace fen_dnn_items {

template <typename T>
inline T *itemAt(const fen_dnn_Array &a, int32_t i) {
  return (T *)a.items[i];
}

// Position of item in a, or -1.
inline int32_t indexOf(const fen_dnn_Array &a, const void *item) {
  for (int32_t i = 0; i < a.length; ++i) {
    if (a.items[i] == item) return i;
  }
  return -1;
}

inline fen_dnn_Result push(fen_dnn_Array *a, void *item) { return fen_dnn_Array_insert(a, item, a->length); }

// A copy of text from the Env heap, or NULL.
inline char *dupText(fen_dnn_Env *env, const char *text) {
  size_t n = strlen(text);
  char *p = (char *)fen_dnn_Env_malloc(env, (int64_t)n + 1);
  if (p) memcpy(p, text, n + 1);
  return p;
}

}  // namespace fen_dnn_items
