// The library's own memory and string functions. The imaging base and the
// face corrector of libfennic_virore use them in place of the C library's:
// bytes compare unsigned, a NULL string reads as empty (strlen 0, strchr
// NULL), the terminator is never matched by strchr/strrchr, and lengths are
// i32 (a length of 0 or below does nothing).
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Copies len bytes; returns dst. Byte by byte (fen_8bit_memcpy) when either
// address is not 4-byte aligned, else 32-bit words (eight per step from 32
// bytes on) and the tail bytes. Regions must not overlap. Nothing is copied
// for a NULL address or len <= 0.
FEN_API void *fen_custom_memcpy(void *dst, const void *src, fen_Int32 len);
// Fills len bytes with the low byte of value: bytes up to 4-byte alignment,
// then words (eight per step from 32 bytes on), then the tail. Returns dst;
// nothing is written for NULL or len <= 0.
FEN_API void *fen_custom_memset(void *dst, fen_Int32 value, fen_Int32 len);
// -1 / 1 at the first byte where a's is smaller / larger (unsigned); 0 when
// len bytes are equal, for len <= 0, or when a and b are the same address.
// A NULL side compares below a non-NULL one.
FEN_API fen_Int32 fen_custom_memcmp(const void *a, const void *b, fen_Int32 len);
// Bytes before the terminator; 0 for NULL.
FEN_API fen_Int32 fen_custom_strlen(const char *s);
// -1 / 1 at the first differing byte (unsigned), 0 when both end together.
// NULL reads as the empty text.
FEN_API fen_Int32 fen_custom_strcmp(const char *a, const char *b);
// fen_custom_strcmp after folding 'A'..'Z' to 'a'..'z' (no other letters).
FEN_API fen_Int32 fen_custom_stricmp(const char *a, const char *b);
// Copies src up to and including its terminator; returns dst. Nothing is
// copied when either is NULL.
FEN_API char *fen_custom_strcpy(char *dst, const char *src);
// The first (last) byte equal to (char)c before the terminator; NULL when
// there is none, for a NULL or empty s, and for c == 0.
FEN_API char *fen_custom_strchr(const char *s, fen_Int32 c);
FEN_API char *fen_custom_strrchr(const char *s, fen_Int32 c);

FEN_EXTERN_C_END
