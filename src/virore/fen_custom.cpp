// The library's own memory and string functions.
#include "fen_custom.h"

#include <string.h>

#include "fen_bits.h"

namespace {

// Word access to aligned memory that may hold any type.
typedef fen_Uint32 __attribute__((may_alias)) Word;

bool aligned4(const void *p) { return ((fen_UintPtr)p & 3u) == 0; }

fen_Int32 sign(fen_Uint8 a, fen_Uint8 b) { return a < b ? -1 : 1; }

fen_Uint8 fold(char c) { return (fen_Uint8)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

template <fen_Uint8 (*Map)(char)>
fen_Int32 compare(const char *a, const char *b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    fen_Uint8 x = Map(*a), y = Map(*b);
    if (x != y) return sign(x, y);
    if (x == 0) return 0;
  }
}

fen_Uint8 same(char c) { return (fen_Uint8)c; }

}  // namespace

void *fen_custom_memcpy(void *dst, const void *src, fen_Int32 len) {
  if (dst == nullptr || src == nullptr || len <= 0) return dst;
  if (!aligned4(dst) || !aligned4(src)) {
    fen_8bit_memcpy(dst, src, (fen_Uint32)len);
    return dst;
  }
  Word *d = static_cast<Word *>(dst);
  const Word *s = static_cast<const Word *>(src);
  fen_Int32 words = len >> 2;
  for (; words >= 8; words -= 8, d += 8, s += 8) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
    d[4] = s[4], d[5] = s[5], d[6] = s[6], d[7] = s[7];
  }
  for (; words > 0; --words) *d++ = *s++;
  fen_Uint8 *db = reinterpret_cast<fen_Uint8 *>(d);
  const fen_Uint8 *sb = reinterpret_cast<const fen_Uint8 *>(s);
  for (fen_Int32 k = 0; k < (len & 3); ++k) db[k] = sb[k];
  return dst;
}

void *fen_custom_memset(void *dst, fen_Int32 value, fen_Int32 len) {
  if (dst == nullptr || len <= 0) return dst;
  fen_Uint8 byte = (fen_Uint8)value;
  fen_Uint8 *p = static_cast<fen_Uint8 *>(dst);
  for (; len > 0 && !aligned4(p); --len) *p++ = byte;
  Word *w = reinterpret_cast<Word *>(p);
  Word word = 0x01010101u * byte;
  fen_Int32 words = len >> 2;
  for (; words >= 8; words -= 8, w += 8) w[0] = w[1] = w[2] = w[3] = w[4] = w[5] = w[6] = w[7] = word;
  for (; words > 0; --words) *w++ = word;
  memset(w, byte, (size_t)(len & 3));
  return dst;
}

fen_Int32 fen_custom_memcmp(const void *a, const void *b, fen_Int32 len) {
  if (len <= 0 || a == b) return 0;
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  const fen_Uint8 *x = static_cast<const fen_Uint8 *>(a), *y = static_cast<const fen_Uint8 *>(b);
  for (fen_Int32 k = 0; k < len; ++k)
    if (x[k] != y[k]) return sign(x[k], y[k]);
  return 0;
}

fen_Int32 fen_custom_strlen(const char *s) {
  fen_Int32 n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

fen_Int32 fen_custom_strcmp(const char *a, const char *b) { return compare<same>(a, b); }

fen_Int32 fen_custom_stricmp(const char *a, const char *b) { return compare<fold>(a, b); }

char *fen_custom_strcpy(char *dst, const char *src) {
  if (dst == nullptr || src == nullptr) return dst;
  char *d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

char *fen_custom_strchr(const char *s, fen_Int32 c) {
  if (s == nullptr || (char)c == 0) return nullptr;
  for (; *s != 0; ++s)
    if (*s == (char)c) return const_cast<char *>(s);
  return nullptr;
}

char *fen_custom_strrchr(const char *s, fen_Int32 c) {
  if (s == nullptr || (char)c == 0) return nullptr;
  const char *last = nullptr;
  for (; *s != 0; ++s)
    if (*s == (char)c) last = s;
  return const_cast<char *>(last);
}
