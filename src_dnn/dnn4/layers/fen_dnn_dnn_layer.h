// What the layer types share. A layer type is a record of six operations
// (fen_dnn_DnnLayerCB: create, destroy, getDefaultParams, init, cleanup,
// optimizeWeight) installed under its type name; its object is a plain
// structure from the Env heap whose first field is the owning layer (NULL
// before init) and whose last is the Env. init runs at every parse on the
// effective parameters (the layer's own normalised against the default
// text), declares the outputs, the forced input dtypes, the in-place offers,
// the operation count and the output bounds, and returns the OR of what it
// called; cleanup returns the object to what create made of it. The
// contract in full is in docs/dnn-core.md ("Layer types").
//
// Here: the unregistered null type, and helpers for the checks every init
// makes. The shared null slots are declared with the layer in
// fen_dnn_dnn_net.h and defined with the null type.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "fen_dnn_check.h"
#include "fen_dnn_dnn_net.h"

FEN_DNN_EXTERN_C_BEGIN

// The null type: a layer and its Env, nothing else. Exported, not
// registered.
typedef struct fen_dnn_DnnLayerNull {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerNull;
// NULL after the failed check "NULL == self" / "return NULL" without memory.
FEN_DNN_API void *fen_dnn_create_DnnLayerNull(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerNull(fen_dnn_Env *env, void *object);
// Stores the layer; FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerNull_init(void *object, fen_dnn_DnnLayer *layer);
// Forgets the layer; FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerNull_cleanup(void *object);

FEN_DNN_EXTERN_C_END

namespace fen_dnn_layers {

// What every create does: a zero-filled object of type T from the Env heap
// with its env field set; without memory NULL after the failed check
// (cond_text, "NULL == self" unless a type words it otherwise) / "return
// NULL", reported from source (the calling file's FEN_DNN_LOG_SOURCE).
template <class T>
T *createObject(fen_dnn_Env *env, const char *source, const char *cond_text = "NULL == self") {
  T *self = (T *)fen_dnn_Env_malloc(env, (int64_t)sizeof(T));
  if (!self) {
    fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, NULL, source, __LINE__);
    fen_dnn_Env_endLog(env, "'%s' causes '%s'.\n", cond_text, "return NULL");
    return NULL;
  }
  memset(self, 0, sizeof *self);
  self->env = env;
  return self;
}

// What every cleanup of an object that create only zero-fills does: back
// to zero, the Env kept.
template <class T>
void resetObject(T *self) {
  fen_dnn_Env *env = self->env;
  memset(self, 0, sizeof *self);
  self->env = env;
}

// What every destroy does: the type's cleanup, then the object goes back to
// the Env heap. FEN_DNN_OK (also for NULL).
inline fen_dnn_Result destroyObject(fen_dnn_Env *env, void *object, fen_dnn_Result (*cleanup)(void *)) {
  if (object) {
    cleanup(object);
    fen_dnn_Env_free(env, object);
  }
  return FEN_DNN_OK;
}

// One Error record reported from source: for a file that serves several
// types, each naming its own source.
__attribute__((format(printf, 3, 4))) inline void logFrom(fen_dnn_Env *env, const char *source, const char *format, ...) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, NULL, source, __LINE__);
  va_list args;
  va_start(args, format);
  fen_dnn_Env_vendLog(env, format, args);
  va_end(args);
}

// A real truncated toward zero into int32, saturating at its limits (NaN
// gives 0): a parameter out of range is never undefined behaviour.
inline int32_t truncateToInt32(double v) { return fen_dnn_truncateToInt32(v); }

// The product of operation-count factors (none negative), saturated at
// INT64_MAX: a layer's count never overflows, however large its windows.
inline int64_t opsOf(std::initializer_list<int64_t> factors) {
  int64_t p = 1;
  for (int64_t f : factors) {
    if (__builtin_mul_overflow(p, f, &p)) return INT64_MAX;
  }
  return p;
}

// The names messages print: "" for an anonymous layer.
inline const char *nameOf(const fen_dnn_DnnLayer *layer) {
  return layer && !layer->anonymous && layer->name ? layer->name : "";
}
inline const char *fullNameOf(const fen_dnn_DnnLayer *layer) {
  return layer && !layer->anonymous && layer->full_name ? layer->full_name : "";
}
inline const char *typeOf(const fen_dnn_DnnLayer *layer) { return layer && layer->type ? layer->type : ""; }

// The extent a * b, or -1 (which an output refuses) when it does not fit
// 32 bits.
inline int32_t extentOf(int64_t a, int64_t b = 1) {
  int64_t p;
  if (__builtin_mul_overflow(a, b, &p) || p > INT32_MAX || p < INT32_MIN) return -1;
  return (int32_t)p;
}

// A real extent (rounded by the caller), or -1 (which an output refuses)
// when it is NaN or does not fit 32 bits.
inline int32_t extentOfReal(double v) { return v >= -2147483648.0 && v < 2147483648.0 ? (int32_t)v : -1; }

// The outputs the graph gives the layer: those declared so far, and every
// output a consumer reads. A type with one output refuses a layer whose
// consumers read a second one.
int32_t usedOutputNum(const fen_dnn_DnnLayer *layer);

}  // namespace fen_dnn_layers
