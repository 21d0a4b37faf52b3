// Default CB_Aes table: FIPS-197 key expansion, cipher and equivalent
// inverse cipher. The blocks go through the AArch64 cryptography extension
// where the processor has it, else through the portable byte-oriented
// form (the x86 build). Also the fen_dnn_Aes wrapper.
#include <string.h>

#if defined(__aarch64__)
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "fen_dnn_crypto_stream.h"
#include "fen_dnn_env.h"
#include "fen_dnn_platform.h"

const uint8_t fen_dnn_aesp_esbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

namespace {

struct AesP {
  uint8_t enc[15][16];
  uint8_t dec[15][16];
  int32_t key_size_code;
  fen_dnn_Env *env;
};

uint8_t xtime(uint8_t x) { return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

uint8_t mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

const uint8_t *inverseSbox() {
  static uint8_t table[256];
  static bool ready = [] {
    for (int i = 0; i < 256; ++i) table[fen_dnn_aesp_esbox[i]] = (uint8_t)i;
    return true;
  }();
  (void)ready;
  return table;
}

int roundsOf(int32_t code) { return 10 + 2 * code; }

void mixColumn(uint8_t *c, bool inverse) {
  uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
  if (!inverse) {
    c[0] = (uint8_t)(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
    c[1] = (uint8_t)(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
    c[2] = (uint8_t)(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
    c[3] = (uint8_t)((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
  } else {
    c[0] = (uint8_t)(mul(a0, 14) ^ mul(a1, 11) ^ mul(a2, 13) ^ mul(a3, 9));
    c[1] = (uint8_t)(mul(a0, 9) ^ mul(a1, 14) ^ mul(a2, 11) ^ mul(a3, 13));
    c[2] = (uint8_t)(mul(a0, 13) ^ mul(a1, 9) ^ mul(a2, 14) ^ mul(a3, 11));
    c[3] = (uint8_t)(mul(a0, 11) ^ mul(a1, 13) ^ mul(a2, 9) ^ mul(a3, 14));
  }
}

void addRoundKey(uint8_t *s, const uint8_t *k) {
  for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

// The state is column-major as FIPS-197 lays out the input bytes: byte
// 4c + r is row r of column c. Shifting row r left by r (or right, inverse).
void shiftRows(uint8_t *s, bool inverse) {
  uint8_t t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      t[4 * c + r] = s[4 * from + r];
    }
  }
  memcpy(s, t, 16);
}

// The cipher, or the equivalent inverse cipher with the decryption
// schedule (whose round keys already went through InvMixColumns): the
// same round structure with the inverse steps.
void cipherBlock(const AesP *a, uint8_t *s, bool inverse) {
  int rounds = roundsOf(a->key_size_code);
  const uint8_t(*keys)[16] = inverse ? a->dec : a->enc;
  const uint8_t *sbox = inverse ? inverseSbox() : fen_dnn_aesp_esbox;
  addRoundKey(s, keys[0]);
  for (int round = 1; round <= rounds; ++round) {
    for (int i = 0; i < 16; ++i) s[i] = sbox[s[i]];
    shiftRows(s, inverse);
    if (round != rounds) {
      for (int c = 0; c < 4; ++c) mixColumn(s + 4 * c, inverse);
    }
    addRoundKey(s, keys[round]);
  }
}

void expandKey(AesP *a, const uint8_t *key, int32_t code) {
  int nk = 4 + 2 * code;
  int rounds = roundsOf(code);
  int words = 4 * (rounds + 1);
  uint8_t w[60][4];
  memcpy(w, key, (size_t)nk * 4);
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint8_t t[4];
    memcpy(t, w[i - 1], 4);
    if (i % nk == 0) {
      uint8_t first = t[0];
      t[0] = (uint8_t)(fen_dnn_aesp_esbox[t[1]] ^ rcon);
      t[1] = fen_dnn_aesp_esbox[t[2]];
      t[2] = fen_dnn_aesp_esbox[t[3]];
      t[3] = fen_dnn_aesp_esbox[first];
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (int j = 0; j < 4; ++j) t[j] = fen_dnn_aesp_esbox[t[j]];
    }
    for (int j = 0; j < 4; ++j) w[i][j] = (uint8_t)(w[i - nk][j] ^ t[j]);
  }
  memset(a->enc, 0, sizeof(a->enc));
  memset(a->dec, 0, sizeof(a->dec));
  for (int round = 0; round <= rounds; ++round) memcpy(a->enc[round], w[4 * round], 16);
  for (int round = 0; round <= rounds; ++round) {
    memcpy(a->dec[round], a->enc[rounds - round], 16);
    if (round != 0 && round != rounds) {
      for (int c = 0; c < 4; ++c) mixColumn(a->dec[round] + 4 * c, true);
    }
  }
}

#if defined(__aarch64__)
// The cryptography extension: AESE/AESD do AddRoundKey, SubBytes and
// ShiftRows (or their inverses), AESMC/AESIMC the column mix. The
// decryption schedule is the one of the equivalent inverse cipher, which
// is the order these instructions expect.
bool hasAesInstructions() {
  static const bool available = (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
  return available;
}

// The instructions are written out: clang's intrinsics exist only when the
// whole file targets the extension, which would let its use spread to code
// that runs without the check above.
#define FEN_DNN_AES_OP(op, s, k) __asm__(".arch_extension aes\n\t" op " %0.16b, %1.16b" : "+w"(s) : "w"(k))
#define FEN_DNN_AES_MIX(op, s) __asm__(".arch_extension aes\n\t" op " %0.16b, %0.16b" : "+w"(s))

void cryptoBlocks(const AesP *a, uint8_t *dst, const uint8_t *src, int32_t count, int rounds, bool inverse) {
  const uint8_t(*keys)[16] = inverse ? a->dec : a->enc;
  for (int32_t i = 0; i + 16 <= count; i += 16) {
    uint8x16_t s = vld1q_u8(src + i);
    for (int round = 0; round < rounds; ++round) {
      const uint8x16_t k = vld1q_u8(keys[round]);
      if (inverse) {
        FEN_DNN_AES_OP("aesd", s, k);
        if (round + 1 < rounds) FEN_DNN_AES_MIX("aesimc", s);
      } else {
        FEN_DNN_AES_OP("aese", s, k);
        if (round + 1 < rounds) FEN_DNN_AES_MIX("aesmc", s);
      }
    }
    vst1q_u8(dst + i, veorq_u8(s, vld1q_u8(keys[rounds])));
  }
}
#undef FEN_DNN_AES_OP
#undef FEN_DNN_AES_MIX
#endif

template <bool kEncrypt, int kCode>
fen_dnn_Result blocks(void *aes, void *out, const void *in, int32_t count) {
  AesP *a = (AesP *)aes;
  uint8_t *dst = (uint8_t *)out;
  const uint8_t *src = (const uint8_t *)in;
#if defined(__aarch64__)
  if (hasAesInstructions()) {
    cryptoBlocks(a, dst, src, count, roundsOf(kCode), !kEncrypt);
    return FEN_DNN_OK;
  }
#endif
  AesP keyed = *a;
  keyed.key_size_code = kCode;
  for (int32_t i = 0; i + 16 <= count; i += 16) {
    uint8_t s[16];
    memcpy(s, src + i, 16);
    cipherBlock(&keyed, s, !kEncrypt);
    memcpy(dst + i, s, 16);
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_AesP(fen_dnn_Env *env) {
  AesP *a = (AesP *)fen_dnn_Env_malloc(env, sizeof(AesP));
  if (!a) return nullptr;
  memset(a, 0, sizeof(*a));
  a->env = env;
  static const uint8_t kZeroKey[16] = {};
  expandKey(a, kZeroKey, 0);
  return a;
}

fen_dnn_Result fen_dnn_destroy_AesP(fen_dnn_Env *env, void *aes) {
  if (aes) memset(aes, 0, sizeof(AesP));  // no key schedule left behind in the heap
  return fen_dnn_Env_free(env, aes);
}

fen_dnn_Result fen_dnn_AesP_setKey(void *aes, const void *key, int32_t key_size_code) {
  if (!aes || !key || key_size_code < 0 || key_size_code > 2) return FEN_DNN_ERROR_PARAM;
  AesP *a = (AesP *)aes;
  a->key_size_code = key_size_code;
  expandKey(a, (const uint8_t *)key, key_size_code);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_AesP_encrypt128(void *aes, void *out, const void *in, int32_t count) {
  return blocks<true, 0>(aes, out, in, count);
}
fen_dnn_Result fen_dnn_AesP_encrypt192(void *aes, void *out, const void *in, int32_t count) {
  return blocks<true, 1>(aes, out, in, count);
}
fen_dnn_Result fen_dnn_AesP_encrypt256(void *aes, void *out, const void *in, int32_t count) {
  return blocks<true, 2>(aes, out, in, count);
}
fen_dnn_Result fen_dnn_AesP_decrypt128(void *aes, void *out, const void *in, int32_t count) {
  return blocks<false, 0>(aes, out, in, count);
}
fen_dnn_Result fen_dnn_AesP_decrypt192(void *aes, void *out, const void *in, int32_t count) {
  return blocks<false, 1>(aes, out, in, count);
}
fen_dnn_Result fen_dnn_AesP_decrypt256(void *aes, void *out, const void *in, int32_t count) {
  return blocks<false, 2>(aes, out, in, count);
}

void *fen_dnn_installCB_Aes(fen_dnn_Env *env) {
  fen_dnn_CB_Aes *table = (fen_dnn_CB_Aes *)fen_dnn_Env_allocAndInsert(env, "CB_Aes", (int32_t)sizeof(fen_dnn_CB_Aes), 1);
  if (!table) return nullptr;
  *table = fen_dnn_CB_Aes{fen_dnn_create_AesP,
                          fen_dnn_destroy_AesP,
                          fen_dnn_AesP_setKey,
                          {fen_dnn_AesP_encrypt128, fen_dnn_AesP_encrypt192, fen_dnn_AesP_encrypt256},
                          {fen_dnn_AesP_decrypt128, fen_dnn_AesP_decrypt192, fen_dnn_AesP_decrypt256}};
  return table;
}

// The wrapper.

fen_dnn_Result fen_dnn_construct_Aes(fen_dnn_Aes *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Aes_init(fen_dnn_Aes *self) {
  fen_dnn_Result ret = fen_dnn_Aes_cleanup(self);
  self->key_size_code = 0;
  self->cb = (fen_dnn_CB_Aes *)fen_dnn_Env_installAndGetCB(self->env, "CB_Aes", fen_dnn_installCB_Aes);
  if (!self->cb) return ret | FEN_DNN_ERROR_MALLOC;
  self->obj = self->cb->create(self->env);
  if (!self->obj) return ret | FEN_DNN_ERROR_MALLOC;
  self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Aes_cleanup(fen_dnn_Aes *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->obj && self->cb) ret = self->cb->destroy(self->env, self->obj);
  self->obj = nullptr;
  self->initialised = 0;
  return ret;
}

fen_dnn_Result fen_dnn_Aes_setKey(fen_dnn_Aes *self, const void *key, int32_t key_size_code) {
  if (!self->initialised) {
    fen_dnn_Result ret = fen_dnn_Aes_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  self->key_size_code = key_size_code;
  return self->cb->setKey(self->obj, key, key_size_code);
}
