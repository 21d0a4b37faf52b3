#include <string.h>

#include "fen_dnn_env.h"
#include "fen_dnn_hash.h"

// Round constants of FIPS 180-4.
extern const uint32_t fen_dnn_sha256_k[64];
const uint32_t fen_dnn_sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

const uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(fen_dnn_Sha256 *s) {
  uint32_t w[64];
  memcpy(w, s->words, 16 * sizeof(uint32_t));
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = s->state[0], b = s->state[1], c = s->state[2], d = s->state[3];
  uint32_t e = s->state[4], f = s->state[5], g = s->state[6], h = s->state[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + fen_dnn_sha256_k[t] + w[t];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s->state[0] += a;
  s->state[1] += b;
  s->state[2] += c;
  s->state[3] += d;
  s->state[4] += e;
  s->state[5] += f;
  s->state[6] += g;
  s->state[7] += h;
  // The next block's bytes are ORed into its words.
  memset(s->words, 0, 16 * sizeof(uint32_t));
  s->block_bytes = 0;
}

void putByte(fen_dnn_Sha256 *s, uint8_t b) {
  s->words[s->block_bytes >> 2] |= (uint32_t)b << (24 - 8 * (s->block_bytes & 3));
  if (++s->block_bytes == 64) compress(s);
}

fen_dnn_Result freeBuffers(fen_dnn_Sha256 *s) {
  fen_dnn_Result ret = fen_dnn_Env_free(s->env, s->state) | fen_dnn_Env_free(s->env, s->words);
  s->state = nullptr;
  s->words = nullptr;
  s->block_bytes = 0;
  s->bit_count = 0;
  s->initialised = 0;
  return s->env ? ret : FEN_DNN_OK;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_Sha256(fen_dnn_Sha256 *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Sha256_init(fen_dnn_Sha256 *self) {
  if (self->state || self->words) freeBuffers(self);
  self->block_bytes = 0;
  self->bit_count = 0;
  self->state = (uint32_t *)fen_dnn_Env_malloc(self->env, 8 * sizeof(uint32_t));
  self->words = (uint32_t *)fen_dnn_Env_malloc(self->env, 64 * sizeof(uint32_t));
  if (!self->state || !self->words) {
    freeBuffers(self);
    return FEN_DNN_ERROR_MALLOC;
  }
  self->initialised = 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Sha256_cleanup(fen_dnn_Sha256 *self) {
  if (self->state || self->words) return freeBuffers(self);
  self->initialised = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Sha256_start(fen_dnn_Sha256 *self) {
  if (!self->initialised) {
    fen_dnn_Result ret = fen_dnn_Sha256_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  memcpy(self->state, kInitialHash, sizeof(kInitialHash));
  memset(self->words, 0, 64 * sizeof(uint32_t));
  self->block_bytes = 0;
  self->bit_count = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Sha256_add(fen_dnn_Sha256 *self, const void *bytes, uint32_t length) {
  const uint8_t *p = (const uint8_t *)bytes;
  uint32_t n = length;
  while (n > 0 && (self->block_bytes & 3) != 0) {
    putByte(self, *p++);
    --n;
  }
  if (n >= 4) {
    uint32_t *w = self->words;
    int32_t at = self->block_bytes >> 2;
    for (; n >= 4; n -= 4, p += 4) {
      w[at++] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
      if (at == 16) {
        compress(self);
        at = 0;
      }
    }
    self->block_bytes = at << 2;
  }
  while (n-- > 0) putByte(self, *p++);
  // Counted in 64 bits: one add of 512 MiB or more still counts every bit.
  self->bit_count += (uint64_t)length * 8u;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Sha256_finish(fen_dnn_Sha256 *self, uint8_t out[32]) {
  uint64_t bits = self->bit_count;
  putByte(self, 0x80);
  self->block_bytes = (self->block_bytes + 3) & ~3;
  if (self->block_bytes > 56) compress(self);
  self->words[14] = (uint32_t)(bits >> 32);
  self->words[15] = (uint32_t)bits;
  compress(self);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = (uint8_t)(self->state[i] >> (24 - 8 * j));
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Sha256_hash(fen_dnn_Sha256 *self, uint8_t out[32], const void *bytes, uint32_t length) {
  fen_dnn_Result ret = fen_dnn_Sha256_start(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  return fen_dnn_Sha256_add(self, bytes, length) | fen_dnn_Sha256_finish(self, out);
}
