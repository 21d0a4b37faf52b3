// Basic types, result codes and the object convention of the DNN engine.
//
// Result codes are 32-bit and unsigned; bit 31 marks an error. Codes are
// OR-ed along a call chain, so a caller tests bit 31, never equality.
//
// Object convention: fen_dnn_construct_X(self, env) puts an object into a
// defined empty state and never fails for lack of memory; fen_dnn_X_init
// acquires resources (and first releases what the object holds);
// fen_dnn_X_cleanup returns it to the constructed state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define FEN_DNN_EXTERN_C_BEGIN extern "C" {
#define FEN_DNN_EXTERN_C_END }
#else
#define FEN_DNN_EXTERN_C_BEGIN
#define FEN_DNN_EXTERN_C_END
#endif

// Exported from libfennic_virore; everything else stays hidden.
#define FEN_DNN_API __attribute__((visibility("default")))

typedef uint32_t fen_dnn_Result;

#define FEN_DNN_OK 0x00000000u
#define FEN_DNN_ERROR 0x80000000u
#define FEN_DNN_ERROR_UNSUPPORTED 0x84000000u
#define FEN_DNN_ERROR_IO 0x88000000u
#define FEN_DNN_ERROR_MALLOC 0x90000000u
#define FEN_DNN_ERROR_STATE 0xA0000000u
#define FEN_DNN_ERROR_PARAM 0xC0000000u

#define FEN_DNN_IS_ERROR(r) ((((fen_dnn_Result)(r)) & FEN_DNN_ERROR) != 0)

// Booleans of the engine are 32-bit integers.
typedef int32_t fen_dnn_Bool;
#define FEN_DNN_FALSE 0
#define FEN_DNN_TRUE 1

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Env fen_dnn_Env;

// Constructor and cleanup of one element, as the array and scope operations
// take them. Typed constructors are adapted with fen_dnn_constructFn and
// fen_dnn_cleanupFn below.
typedef fen_dnn_Result (*fen_dnn_ConstructFn)(void *self, fen_dnn_Env *env);
typedef fen_dnn_Result (*fen_dnn_CleanupFn)(void *self);

FEN_DNN_EXTERN_C_END

#ifdef __cplusplus
// Adapters from a typed constructor or cleanup to the untyped slot, so that
// no function is ever called through a pointer of another type. Each
// instantiation has one address in the library, so an adapter can also be
// compared to find the objects of one kind.
template <class T, fen_dnn_Result (*F)(T *, fen_dnn_Env *)>
fen_dnn_Result fen_dnn_constructThunk(void *self, fen_dnn_Env *env) {
  return F(static_cast<T *>(self), env);
}
template <class T, fen_dnn_Result (*F)(T *)>
fen_dnn_Result fen_dnn_cleanupThunk(void *self) {
  return F(static_cast<T *>(self));
}
#define fen_dnn_constructFn(X) (&fen_dnn_constructThunk<fen_dnn_##X, fen_dnn_construct_##X>)
#define fen_dnn_cleanupFn(X) (&fen_dnn_cleanupThunk<fen_dnn_##X, fen_dnn_##X##_cleanup>)
#endif
