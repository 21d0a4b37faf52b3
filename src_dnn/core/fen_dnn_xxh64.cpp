#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_hash.h"

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// The platform XXH64 state of the default table.
struct Xxh64P {
  uint64_t total;
  uint64_t acc[4];
  uint8_t stripe[32];
  uint32_t held;
};

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t load64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint32_t load32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

uint64_t round(uint64_t acc, uint64_t input) { return rotl(acc + input * kPrime2, 31) * kPrime1; }

uint64_t mergeRound(uint64_t acc, uint64_t val) { return (acc ^ round(0, val)) * kPrime1 + kPrime4; }

void consumeStripe(Xxh64P *s, const uint8_t *p) {
  for (int i = 0; i < 4; ++i) s->acc[i] = round(s->acc[i], load64(p + 8 * i));
}

fen_dnn_CB_Xxh64 *tableOf(void *p) { return (fen_dnn_CB_Xxh64 *)p; }

}  // namespace

void *fen_dnn_create_Xxh64P(fen_dnn_Env *env) {
  Xxh64P *s = (Xxh64P *)fen_dnn_Env_malloc(env, sizeof(Xxh64P));
  if (s) memset(s, 0, sizeof(*s));
  return s;
}

fen_dnn_Result fen_dnn_destroy_Xxh64P(fen_dnn_Env *env, void *state) { return fen_dnn_Env_free(env, state); }

fen_dnn_Result fen_dnn_Xxh64P_start(void *state, uint64_t seed) {
  Xxh64P *s = (Xxh64P *)state;
  memset(s, 0, sizeof(*s));
  s->acc[0] = seed + kPrime1 + kPrime2;
  s->acc[1] = seed + kPrime2;
  s->acc[2] = seed;
  s->acc[3] = seed - kPrime1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Xxh64P_add(void *state, const void *bytes, uint64_t count) {
  Xxh64P *s = (Xxh64P *)state;
  const uint8_t *p = (const uint8_t *)bytes;
  s->total += count;
  if (s->held + count < 32) {
    memcpy(s->stripe + s->held, p, (size_t)count);
    s->held += (uint32_t)count;
    return FEN_DNN_OK;
  }
  if (s->held) {
    uint32_t fill = 32 - s->held;
    memcpy(s->stripe + s->held, p, fill);
    consumeStripe(s, s->stripe);
    p += fill;
    count -= fill;
    s->held = 0;
  }
  for (; count >= 32; count -= 32, p += 32) consumeStripe(s, p);
  memcpy(s->stripe, p, (size_t)count);
  s->held = (uint32_t)count;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Xxh64P_finish(void *state, uint8_t out[8]) {
  const Xxh64P *s = (const Xxh64P *)state;
  uint64_t h;
  if (s->total >= 32) {
    h = rotl(s->acc[0], 1) + rotl(s->acc[1], 7) + rotl(s->acc[2], 12) + rotl(s->acc[3], 18);
    for (int i = 0; i < 4; ++i) h = mergeRound(h, s->acc[i]);
  } else {
    // acc[2] still holds the seed.
    h = s->acc[2] + kPrime5;
  }
  h += s->total;
  const uint8_t *p = s->stripe;
  uint32_t n = s->held;
  for (; n >= 8; n -= 8, p += 8) h = rotl(h ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
  if (n >= 4) {
    h = rotl(h ^ ((uint64_t)load32(p) * kPrime1), 23) * kPrime2 + kPrime3;
    n -= 4;
    p += 4;
  }
  for (; n > 0; --n, ++p) h = rotl(h ^ ((uint64_t)*p * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  for (int i = 0; i < 8; ++i) out[i] = (uint8_t)(h >> (8 * i));
  return FEN_DNN_OK;
}

void *fen_dnn_installCB_Xxh64(fen_dnn_Env *env) {
  fen_dnn_CB_Xxh64 *cb = tableOf(fen_dnn_Env_allocAndInsert(env, "CB_Xxh64", (int32_t)sizeof(fen_dnn_CB_Xxh64), 1));
  FEN_DNN_CHECK_RETURN(env, NULL == cb, NULL);
  cb->create = fen_dnn_create_Xxh64P;
  cb->destroy = fen_dnn_destroy_Xxh64P;
  cb->start = fen_dnn_Xxh64P_start;
  cb->add = fen_dnn_Xxh64P_add;
  cb->finish = fen_dnn_Xxh64P_finish;
  return cb;
}

fen_dnn_Result fen_dnn_construct_Xxh64(fen_dnn_Xxh64 *self, fen_dnn_Env *env) {
  self->cb = nullptr;
  self->cb_obj = nullptr;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Xxh64_init(fen_dnn_Xxh64 *self) {
  fen_dnn_Result ret = fen_dnn_Xxh64_cleanup(self);
  self->cb = tableOf(fen_dnn_Env_installAndGetCB(self->env, "CB_Xxh64", fen_dnn_installCB_Xxh64));
  if (!self->cb) self->cb = tableOf(fen_dnn_installCB_Xxh64(self->env));
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->cb, FEN_DNN_ERROR_MALLOC);
  self->cb_obj = self->cb->create(self->env);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->cb_obj, FEN_DNN_ERROR_MALLOC);
  return ret;
}

fen_dnn_Result fen_dnn_Xxh64_cleanup(fen_dnn_Xxh64 *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->cb && self->cb_obj) ret = self->cb->destroy(self->env, self->cb_obj);
  self->cb_obj = nullptr;
  return ret;
}
