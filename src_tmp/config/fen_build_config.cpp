// The one unit that turns a build's configuration header into the constants
// that shared modules read at run time.
#include <string.h>
#include <strings.h>
#include <time.h>

#include "fen_build.h"
#include "fen_build_config.h"
#include "fen_libc.h"
#if FEN_BUILD_CUSTOM_LIBC
#include "fen_custom.h"
#endif

extern "C" {
const fen_Int32 fen_build_checkReports = FEN_BUILD_CHECK_REPORTS;
const fen_Int32 fen_build_waitClock = FEN_BUILD_WAIT_CLOCK;
const char fen_build_name[] = FEN_BUILD_NAME;
}

// The provider of the base's object, record and string calls (fen_libc.h).
extern "C" {
#if FEN_BUILD_CUSTOM_LIBC
void fen_libc_memset(void *dst, fen_Int32 value, fen_Int32 len) { fen_custom_memset(dst, value, len); }
void *fen_libc_memcpy(void *dst, const void *src, fen_Int32 len) { return fen_custom_memcpy(dst, src, len); }
fen_Int32 fen_libc_memcmp(const void *a, const void *b, fen_Int32 len) { return fen_custom_memcmp(a, b, len); }
fen_Int32 fen_libc_strlen(const char *s) { return fen_custom_strlen(s); }
fen_Int32 fen_libc_strcmp(const char *a, const char *b) { return fen_custom_strcmp(a, b); }
fen_Int32 fen_libc_stricmp(const char *a, const char *b) { return fen_custom_stricmp(a, b); }
char *fen_libc_strcpy(char *dst, const char *src) { return fen_custom_strcpy(dst, src); }
char *fen_libc_strchr(const char *s, fen_Int32 c) { return fen_custom_strchr(s, c); }
char *fen_libc_strrchr(const char *s, fen_Int32 c) { return fen_custom_strrchr(s, c); }
#else
void fen_libc_memset(void *dst, fen_Int32 value, fen_Int32 len) { memset(dst, value, (size_t)len); }
void *fen_libc_memcpy(void *dst, const void *src, fen_Int32 len) { return memcpy(dst, src, (size_t)len); }
fen_Int32 fen_libc_memcmp(const void *a, const void *b, fen_Int32 len) { return memcmp(a, b, (size_t)len); }
fen_Int32 fen_libc_strlen(const char *s) { return (fen_Int32)strlen(s); }
fen_Int32 fen_libc_strcmp(const char *a, const char *b) { return strcmp(a, b); }
fen_Int32 fen_libc_stricmp(const char *a, const char *b) { return strcasecmp(a, b); }
char *fen_libc_strcpy(char *dst, const char *src) { return strcpy(dst, src); }
char *fen_libc_strchr(const char *s, fen_Int32 c) { return const_cast<char *>(strchr(s, c)); }
char *fen_libc_strrchr(const char *s, fen_Int32 c) { return const_cast<char *>(strrchr(s, c)); }
#endif
}
