// fen_dnn_String: the engine's growable NUL-terminated text; it owns its
// buffer (from the Env heap) or borrows one the caller supplies, which is
// never freed and never grows. fen_dnn_Texts: an array of owned C strings.
// fen_dnn_DType: the dtype enumeration of the whole engine and its names.
//
// Readers treat a NULL buffer as the empty text and take the length from
// the length word (word >> 1), never from strlen.
#pragma once

#include <stdarg.h>

#include "fen_dnn_array.h"
#include "fen_dnn_factory.h"

FEN_DNN_EXTERN_C_BEGIN

struct fen_dnn_String {
  char *buffer;                        // NUL-terminated at the length; NULL before anything is held
  uint32_t length_owns;                // length << 1 | 1 when the String owns buffer
  int32_t capacity;                    // bytes of buffer including the NUL
  fen_dnn_Env *env;
};

#define fen_dnn_String_getLength(s) ((int32_t)((s)->length_owns >> 1))
#define fen_dnn_String_getText(s) ((s)->buffer ? (const char *)(s)->buffer : "")

FEN_DNN_API fen_dnn_Result fen_dnn_construct_String(fen_dnn_String *self, fen_dnn_Env *env);
// Frees an owned buffer and empties; capacity <= 0: nothing more; a given
// buffer is borrowed (its bytes untouched); NULL allocates.
FEN_DNN_API fen_dnn_Result fen_dnn_String_init(fen_dnn_String *self, int32_t capacity, char *buffer);
FEN_DNN_API fen_dnn_Result fen_dnn_String_cleanup(fen_dnn_String *self);
// Capacity of at least n bytes; FEN_DNN_ERROR_STATE for a borrowed buffer
// that is too small, FEN_DNN_ERROR_MALLOC when the heap is exhausted.
FEN_DNN_API fen_dnn_Result fen_dnn_String_alloc(fen_dnn_String *self, int32_t n);
FEN_DNN_API fen_dnn_Result fen_dnn_String_swap(fen_dnn_String *a, fen_dnn_String *b);
// 1 when text (with its NUL) overlaps the buffer, else 0 (also for NULL).
FEN_DNN_API fen_dnn_Bool fen_dnn_String_owns(const fen_dnn_String *self, const char *text);
// 1 when the n bytes from bytes overlap the buffer, else 0 (also for NULL
// or n <= 0); reads none of them.
FEN_DNN_API fen_dnn_Bool fen_dnn_String_ownsBytes(const fen_dnn_String *self, const void *bytes, int64_t n);
// A heap copy of text when it overlaps the buffer (the caller frees it), else NULL.
FEN_DNN_API char *fen_dnn_String_dupIfOwns(const fen_dnn_String *self, const char *text);

// Inserts the first n bytes of text (n < 0 or beyond its NUL: all; NULL:
// empty) at position clamped to 0..length; with n >= 0 no byte past the
// first n is read, so text need not be terminated; text may lie inside the
// String. Any
// storage failure: FEN_DNN_ERROR_MALLOC, String unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_String_insert(fen_dnn_String *self, int32_t position, const char *text, int32_t n);
// One character; NUL inserts nothing.
FEN_DNN_API fen_dnn_Result fen_dnn_String_insertChar(fen_dnn_String *self, int32_t position, char c);
// Appends the first n bytes of text, then removes the old text in front
// (also after a failed append, which leaves the String empty).
FEN_DNN_API fen_dnn_Result fen_dnn_String_setN(fen_dnn_String *self, const char *text, int32_t n);
// Removes bytes from..to-1 (from clamped to 0..length, to to from..length).
FEN_DNN_API fen_dnn_Result fen_dnn_String_erase(fen_dnn_String *self, int32_t from, int32_t to);
// Removes trailing, then leading bytes of the set (NULL: " \t\r\n\f\v").
FEN_DNN_API fen_dnn_Result fen_dnn_String_strip(fen_dnn_String *self, const char *characters);
// Replace the String's text with text upper-cased, lower-cased, or with its
// first byte upper-cased; text may lie inside the String; NULL is empty.
FEN_DNN_API fen_dnn_Result fen_dnn_String_toUpper(fen_dnn_String *self, const char *text);
FEN_DNN_API fen_dnn_Result fen_dnn_String_toLower(fen_dnn_String *self, const char *text);
FEN_DNN_API fen_dnn_Result fen_dnn_String_capitalize(fen_dnn_String *self, const char *text);

// Appends printf-formatted text. A borrowed buffer takes what fits and the
// result is 0.
FEN_DNN_API fen_dnn_Result fen_dnn_String_vappendf(fen_dnn_String *self, const char *format, va_list args);
FEN_DNN_API fen_dnn_Result fen_dnn_String_appendf(fen_dnn_String *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Appends, then removes the old text in front (arguments may point into it).
FEN_DNN_API fen_dnn_Result fen_dnn_String_vsprintf(fen_dnn_String *self, const char *format, va_list args);
FEN_DNN_API fen_dnn_Result fen_dnn_String_sprintf(fen_dnn_String *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Formats into a String created in scope and returns its text ("" when it
// cannot be made); the text lives until the scope is cleared.
FEN_DNN_API const char *fen_dnn_String__sprintfAndGet(fen_dnn_Scope *scope, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// fen_dnn_Texts has the layout of fen_dnn_Array; its items are owned texts.
typedef fen_dnn_Array fen_dnn_Texts;

#define fen_dnn_Texts_getNum(t) ((t)->length)

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Texts(fen_dnn_Texts *self, fen_dnn_Env *env);
// Both free every text and the slot block.
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_init(fen_dnn_Texts *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_cleanup(fen_dnn_Texts *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_clear(fen_dnn_Texts *self);
// Stores a copy of the first n bytes of text at index (clamped).
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_insertN(fen_dnn_Texts *self, const char *text, int32_t n, int32_t index);
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_pushBackf(fen_dnn_Texts *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_erase(fen_dnn_Texts *self, int32_t index);
// FEN_DNN_ERROR_PARAM (reported) for an index out of range;
// FEN_DNN_ERROR_MALLOC keeps the old text.
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_set(fen_dnn_Texts *self, int32_t i_index, const char *text);
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_copy(fen_dnn_Texts *dst, const fen_dnn_Texts *src);
FEN_DNN_API int32_t fen_dnn_Texts_find(const fen_dnn_Texts *self, const char *text);
// Index of the text sharing the longest common run of bytes with text, or
// -1 (no text scores above 0, or a tie when ties are not allowed).
FEN_DNN_API int32_t fen_dnn_Texts_findBestMatch(const fen_dnn_Texts *self, const char *text, fen_dnn_Bool allow_ties);
// Erases the String, then appends the texts with separator between them.
FEN_DNN_API fen_dnn_Result fen_dnn_Texts_join(const fen_dnn_Texts *self, fen_dnn_String *out, const char *separator);
FEN_DNN_API int32_t fen_dnn_Texts_calcLenMax(const fen_dnn_Texts *self);
FEN_DNN_API int32_t fen_dnn_Texts__cmp(const void *a, const void *b);

typedef enum fen_dnn_DType {
  FEN_DNN_DTYPE_NONE = 0,
  FEN_DNN_DTYPE_UINT8 = 0x1,
  FEN_DNN_DTYPE_UINT16 = 0x2,
  FEN_DNN_DTYPE_UINT32 = 0x4,
  FEN_DNN_DTYPE_UINT64 = 0x8,
  FEN_DNN_DTYPE_INT8 = 0x101,
  FEN_DNN_DTYPE_INT16 = 0x102,
  FEN_DNN_DTYPE_INT32 = 0x104,
  FEN_DNN_DTYPE_INT64 = 0x108,
  FEN_DNN_DTYPE_FLOAT16 = 0x1102,
  FEN_DNN_DTYPE_FLOAT32 = 0x1104,
  FEN_DNN_DTYPE_FLOAT64 = 0x1108,
  FEN_DNN_DTYPE_QUINT8 = 0x3001,
  FEN_DNN_DTYPE_QUINT32 = 0x3004,
  FEN_DNN_DTYPE_QINT8 = 0x3101,
  FEN_DNN_DTYPE_QINT32 = 0x3104,
  FEN_DNN_DTYPE_CHAR = 0x10001,
  FEN_DNN_DTYPE_BOOL = 0x10004,
  FEN_DNN_DTYPE_GENERIC = 0x11104,
} fen_dnn_DType;

// The dtype's name; "none" for any other value.
FEN_DNN_API const char *fen_dnn_DTypeToText(int32_t dtype);
// The dtype named text (case ignored); FEN_DNN_DTYPE_NONE otherwise.
FEN_DNN_API fen_dnn_DType fen_dnn_TextToDType(const char *text);
FEN_DNN_API fen_dnn_Bool fen_dnn_DType_isValid(int32_t value);

FEN_DNN_EXTERN_C_END

// Stream input into a String (the streams and enciphering views are in
// fen_dnn_stream.h and fen_dnn_crypto_stream.h).
FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_IStream fen_dnn_IStream;

// Reads n bytes (negative: to the end of the stream) from the stream's
// current position into the String at position (clamped); capacity for
// length + n + 1 bytes (at least 8) or FEN_DNN_ERROR_MALLOC; fewer bytes
// read than asked: FEN_DNN_ERROR_IO.
FEN_DNN_API fen_dnn_Result fen_dnn_String_insertRead(fen_dnn_String *self, int32_t position, fen_dnn_IStream *stream,
                                                    int32_t n);
// The same from byte offset of a file; the open's result when it cannot
// be opened, FEN_DNN_ERROR when the offset cannot be reached.
FEN_DNN_API fen_dnn_Result fen_dnn_String_insertLoad(fen_dnn_String *self, int32_t position, const char *path,
                                                    int64_t offset, int32_t n);
// Deciphers with the SHA-256 of the key text's first key_length bytes as
// the AES-256 key (no key: insertRead).
FEN_DNN_API fen_dnn_Result fen_dnn_String_insertReadCrypto(fen_dnn_String *self, int32_t position,
                                                          fen_dnn_IStream *stream, int32_t n, const char *key,
                                                          int32_t key_length);
FEN_DNN_API fen_dnn_Result fen_dnn_String_insertDecrypt(fen_dnn_String *self, int32_t position, const void *bytes,
                                                       int32_t n, const char *key, int32_t key_length);

FEN_DNN_EXTERN_C_END
