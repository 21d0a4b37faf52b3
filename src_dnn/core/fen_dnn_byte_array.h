// fen_dnn_ByteArray: the engine's growable byte buffer (stream buffers,
// tensor data blocks, binary libraries), owning its data or borrowing a
// caller's block, which is never freed and never grows. Also the text
// encodings between bytes and text: Base64 (RFC 4648 section 4 alphabet),
// percent encoding, UTF-8/16/32 conversions and the byte-order swap.
#pragma once

#include "fen_dnn_string.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_ByteArray {
  uint8_t *data;                       // NULL when nothing is allocated or borrowed
  int32_t owns;                        // 1: allocated here (or nothing yet); 0: borrowed
  int64_t length;
  int64_t capacity;
  fen_dnn_Env *env;
} fen_dnn_ByteArray;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_ByteArray(fen_dnn_ByteArray *self, fen_dnn_Env *env);
// Frees owned data and empties; a given block is borrowed with the given
// capacity (negative: 0); without block a positive capacity is allocated
// (FEN_DNN_ERROR_MALLOC, reported).
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_init(fen_dnn_ByteArray *self, int64_t capacity, void *block);
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_cleanup(fen_dnn_ByteArray *self);
// Borrows n bytes of block as the content.
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_borrow(fen_dnn_ByteArray *self, void *block, int64_t n);
// Length n (negative: 0). Growing past the capacity reallocates owned data
// (capacity doubles, at least n; FEN_DNN_ERROR_MALLOC reported) and gives
// FEN_DNN_ERROR_STATE for borrowed data. New bytes are not initialised.
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_resize(fen_dnn_ByteArray *self, int64_t n);
// Inserts n bytes at position (clamped to 0..length); the source may lie
// inside the array. n <= 0: nothing. FEN_DNN_ERROR_PARAM for NULL bytes.
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_insert(fen_dnn_ByteArray *self, int64_t position, const void *bytes,
                                                   int64_t n);
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_appendUint8(fen_dnn_ByteArray *self, uint8_t value);
// Writes n bytes at position (both clamped to 0 or more), growing the
// length to position + n when shorter. The gap between the old length and
// position is filled with zero bytes, so stale bytes never reach output.
// FEN_DNN_ERROR_PARAM for NULL bytes with n > 0.
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_overwrite(fen_dnn_ByteArray *self, int64_t position, const void *bytes,
                                                      int64_t n);
// Removes bytes from..to-1 (from clamped to 0..length, to to from..length). 0.
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_remove(fen_dnn_ByteArray *self, int64_t from, int64_t to);
// Appends the bytes of the Base64 text. Decoding stops without error where
// the text stops being Base64; CR and LF between groups are skipped.
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_appendBase64Dec(fen_dnn_ByteArray *self, const char *text);
// Appends, then removes the old bytes (also after a failed append).
FEN_DNN_API fen_dnn_Result fen_dnn_ByteArray_setBase64Dec(fen_dnn_ByteArray *self, const char *text);

// Appends text with bytes below 0x20, above 0x7E and those of set (NULL:
// space, '"', '%', '#', '<', '>', '`', '{', '}') as "%XX".
FEN_DNN_API fen_dnn_Result fen_dnn_String_appendPercentEnc(fen_dnn_String *self, const char *text, const char *set);
// Appends text with every "%" followed by two hex digits decoded.
FEN_DNN_API fen_dnn_Result fen_dnn_String_appendPercentDec(fen_dnn_String *self, const char *text);
FEN_DNN_API fen_dnn_Result fen_dnn_String_setPercentEnc(fen_dnn_String *self, const char *text, const char *set);
FEN_DNN_API fen_dnn_Result fen_dnn_String_setPercentDec(fen_dnn_String *self, const char *text);
// Appends the Base64 of n bytes; with wrap, CR LF after every 76 characters.
FEN_DNN_API fen_dnn_Result fen_dnn_String_appendBase64Enc(fen_dnn_String *self, const void *bytes, int64_t n,
                                                         fen_dnn_Bool wrap);
FEN_DNN_API fen_dnn_Result fen_dnn_String_setBase64Enc(fen_dnn_String *self, const void *bytes, int64_t n,
                                                      fen_dnn_Bool wrap);

// One code point from UTF-8: the bytes it takes (1 to 6), 0 for a
// continuation byte, 0xFE or 0xFF (nothing written). Continuation bytes
// are not checked.
FEN_DNN_API int32_t fen_dnn_utf32From8(uint32_t *out, const uint8_t *bytes);
// Bytes of the UTF-8 form (out NULL: only measures); 0 for the top bit set.
FEN_DNN_API int32_t fen_dnn_utf8From32(uint8_t *out, uint32_t c);
// One code point from UTF-16: 2 for a lead surrogate, else 1.
FEN_DNN_API int32_t fen_dnn_utf32From16(uint32_t *out, const uint16_t *units);
// 1 or 2 units; 0 (nothing written) above 0x10FFFF, which has no UTF-16 form.
FEN_DNN_API int32_t fen_dnn_utf16From32(uint16_t *out, uint32_t c);
// Reverses each element's bytes for sizes 2, 4, 8; size 1 nothing; 0, also
// for no elements; FEN_DNN_ERROR_PARAM for any other size.
FEN_DNN_API fen_dnn_Result fen_dnn_swapEndian(void *data, int32_t element_size, int64_t count);

FEN_DNN_EXTERN_C_END
