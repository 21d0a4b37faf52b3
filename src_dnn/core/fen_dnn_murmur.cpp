#include <string.h>

#include "fen_dnn_hash.h"
#include "fen_dnn_hash_test_hooks.h"

namespace {

constexpr uint32_t kM = 0x5bd1e995u;
constexpr int kR = 24;

uint32_t load32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t mixWord(uint32_t k) {
  k *= kM;
  k ^= k >> kR;
  return k * kM;
}

void mix(uint32_t &h, uint32_t k) { h = (h * kM) ^ mixWord(k); }

// 1 to 3 trailing bytes as one little-endian word.
uint32_t tailWord(const uint8_t *p, int32_t n) {
  uint32_t t = 0;
  switch (n) {
    case 3:
      t ^= (uint32_t)p[2] << 16;
      [[fallthrough]];
    case 2:
      t ^= (uint32_t)p[1] << 8;
      [[fallthrough]];
    case 1:
      t ^= p[0];
  }
  return t;
}

}  // namespace

uint64_t fen_dnn_hash64Seeded(uint64_t seed, const void *bytes, int32_t length) {
  const uint8_t *p = (const uint8_t *)bytes;
  int32_t n = length > 0 ? length : 0;
  uint32_t h1 = (uint32_t)seed ^ (uint32_t)n;
  uint32_t h2 = (uint32_t)(seed >> 32);
  for (; n >= 8; n -= 8, p += 8) {
    mix(h1, load32(p));
    mix(h2, load32(p + 4));
  }
  if (n >= 4) {
    mix(h1, load32(p));
    n -= 4;
    p += 4;
  }
  if (n > 0) {
    h2 ^= tailWord(p, n);
    h2 *= kM;
  }
  h1 ^= h2 >> 18;
  h1 *= kM;
  h2 ^= h1 >> 22;
  h2 *= kM;
  h1 ^= h2 >> 17;
  h1 *= kM;
  h2 ^= h1 >> 19;
  h2 *= kM;
  return (uint64_t)h1 << 32 | h2;
}

uint32_t fen_dnn_hash32Seeded(uint32_t seed, const void *bytes, int32_t length) {
  const uint8_t *p = (const uint8_t *)bytes;
  int32_t n = length > 0 ? length : 0;
  uint32_t h = seed;
  for (; n >= 4; n -= 4, p += 4) mix(h, load32(p));
  mix(h, tailWord(p, n));
  mix(h, (uint32_t)(length > 0 ? length : 0));
  h ^= h >> 13;
  h *= kM;
  h ^= h >> 15;
  return h;
}

uint64_t fen_dnn_hash64(const void *bytes, int32_t length) {
  return fen_dnn_hash64Seeded(FEN_DNN_MURMUR_SEED, bytes, length);
}

uint32_t fen_dnn_hash32(const void *bytes, int32_t length) {
  return fen_dnn_hash32Seeded(FEN_DNN_MURMUR_SEED, bytes, length);
}
