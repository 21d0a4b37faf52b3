// Basic types and result codes of the imaging base library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define FEN_EXTERN_C_BEGIN extern "C" {
#define FEN_EXTERN_C_END }
#else
#define FEN_EXTERN_C_BEGIN
#define FEN_EXTERN_C_END
#endif

// Marks a function or object that a library exports. Everything else is hidden.
#define FEN_API __attribute__((visibility("default")))

typedef int8_t fen_Int8;
typedef uint8_t fen_Uint8;
typedef int16_t fen_Int16;
typedef uint16_t fen_Uint16;
typedef int32_t fen_Int32;
typedef uint32_t fen_Uint32;
typedef int64_t fen_Int64;
typedef uint64_t fen_Uint64;
typedef float fen_Float32;
typedef intptr_t fen_IntPtr;
typedef uintptr_t fen_UintPtr;

// Result of every fallible operation. Bit 31 marks an error; results are
// OR-ed along a call chain, so a caller tests the top bit, never equality.
typedef fen_Uint32 fen_Result;

#define FEN_TRUE 1
#define FEN_FALSE 0

#define FEN_OK 0x00000000u
#define FEN_ERROR 0x80000000u
#define FEN_ERROR_PARAM 0x80000001u
#define FEN_ERROR_STATE 0x80000002u
#define FEN_ERROR_MALLOC 0x80000004u
#define FEN_ERROR_IO 0x80000008u
#define FEN_ERROR_UNSUPPORTED 0x80000010u
#define FEN_ERROR_NOTFOUND 0x80000020u
#define FEN_ERROR_TIMEOUT 0x80000080u
#define FEN_ERROR_SYSCALL 0xC0000000u
// Statuses, not errors: an event or job that has not finished yet, and a
// task that was cancelled.
#define FEN_STATUS_UNFINISHED 0x00010000u
#define FEN_STATUS_CANCELLED 0x00020000u

#define FEN_IS_ERROR(r) (((fen_Result)(r) & FEN_ERROR) != 0)

// Rectangle with exclusive right and bottom.
typedef struct fen_RectInt32 {
  fen_Int32 left;
  fen_Int32 top;
  fen_Int32 right;
  fen_Int32 bottom;
} fen_RectInt32;
