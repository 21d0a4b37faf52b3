// The memory and string calls whose provider is a build setting
// (FEN_BUILD_CUSTOM_LIBC in src_tmp/config/<build>/fen_build_config.h):
// zero-filling of objects on construction, copies of records and strings,
// and format-name comparisons. libfennic_virore serves them from its own
// helpers (fen_custom_*, src/virore/fen_custom.h), the other libraries from
// the C library. Shared modules are compiled once for every build, so these
// calls bind at link time to the build's configuration unit
// (src_tmp/config/fen_build_config.cpp). Bulk pixel and buffer work calls the
// C library directly.
//
// Callers pass valid pointers and lengths of 0 and more; a comparison's sign
// is its result (the custom helpers give exactly -1, 0 or 1, bytes compared
// unsigned either way), and neither search is asked for the terminator.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

void fen_libc_memset(void *dst, fen_Int32 value, fen_Int32 len);
void *fen_libc_memcpy(void *dst, const void *src, fen_Int32 len);
fen_Int32 fen_libc_memcmp(const void *a, const void *b, fen_Int32 len);
fen_Int32 fen_libc_strlen(const char *s);
fen_Int32 fen_libc_strcmp(const char *a, const char *b);
// Folds 'A'..'Z' only.
fen_Int32 fen_libc_stricmp(const char *a, const char *b);
char *fen_libc_strcpy(char *dst, const char *src);
char *fen_libc_strchr(const char *s, fen_Int32 c);
char *fen_libc_strrchr(const char *s, fen_Int32 c);

FEN_EXTERN_C_END

// Zero-fills the object p points to (construction, destruction).
#define FEN_ZERO_OBJECT(p) fen_libc_memset((p), 0, (fen_Int32)sizeof(*(p)))
// Zero-fills n bytes of records at p.
#define FEN_ZERO_BYTES(p, n) fen_libc_memset((p), 0, (fen_Int32)(n))
// Copies the object src points to over the one dst points to (same type).
#define FEN_COPY_RECORD(dst, src) fen_libc_memcpy((dst), (src), (fen_Int32)sizeof(*(dst)))
// Copies n bytes of records (a fixed array, a run of records).
#define FEN_COPY_BYTES(dst, src, n) fen_libc_memcpy((dst), (src), (fen_Int32)(n))
