#include <string.h>

#include "fen_dnn_hash.h"
#include "fen_dnn_hash_test_hooks.h"

// The engine's fixed SipHash key. Hashes stored in profile files are found
// again only under this key: it must never change.
const uint8_t fen_dnn_siphashKey[16] = {'F', 'e', 'n', 'n', 'i', 'c', 'D', 'n',
                                        'n', 'S', 'i', 'p', 'K', 'e', 'y', '1'};

namespace {

uint64_t load64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t fen_dnn_siphash64Keyed(const uint8_t key[16], const void *bytes, int32_t length) {
  const uint8_t *p = (const uint8_t *)bytes;
  int32_t n = length > 0 ? length : 0;
  uint64_t k0 = load64(key), k1 = load64(key + 8);
  SipState s = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
                k1 ^ 0x7465646279746573ull};
  int32_t left = n;
  for (; left >= 8; left -= 8, p += 8) s.compress(load64(p));
  uint8_t last[8] = {0};
  memcpy(last, p, (size_t)left);
  last[7] = (uint8_t)n;
  s.compress(load64(last));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t fen_dnn_siphash64(const void *bytes, int32_t length) {
  return fen_dnn_siphash64Keyed(fen_dnn_siphashKey, bytes, length);
}

uint64_t fen_dnn_siphashInt64(const void *bytes, int32_t length) { return fen_dnn_siphash64(bytes, length); }
