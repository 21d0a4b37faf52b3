#include "fen_random.h"

#include "fen_check.h"

namespace {

constexpr fen_Uint32 kStateWords = 624;
constexpr fen_Uint32 kSeedTableWords = 4096;

// x (2x + 3) + 1 permutes the 32-bit values; the seeding walks its orbit.
inline fen_Uint32 seedStep(fen_Uint32 h) { return h * (2u * h + 3u) + 1u; }

void setParameters(fen_RandomNumber *self) {
  self->w = 32;
  self->n = (fen_Int32)kStateWords;
  self->m = 397;
  self->r = 31;
  self->upper_mask = 0x80000000u;
  self->lower_mask = 0x7FFFFFFFu;
  self->u = 11;
  self->l = 18;
  self->s = 7;
  self->t = 15;
  self->a = 0x9908B0DFu;
  self->b = 0x9D2C5680u;
  self->c = 0xEFC60000u;
}

void releaseState(fen_RandomNumber *self) {
  if (self->state != nullptr) fen_free(self->env, self->state);
  self->state = nullptr;
}

// 53 random bits from two draws, the first draw in the high bits.
fen_Uint64 draw53(fen_RandomNumber *self) {
  fen_Uint64 p = fen_RandomNumber_get(self);
  fen_Uint64 q = fen_RandomNumber_get(self);
  return (p << 21) | (q >> 11);
}

}  // namespace

extern "C" {

fen_Int32 fen_RandomNumber_getBufferSize(void) {
  return (fen_Int32)(fen_Heap2_getBlockSize(kStateWords * 4) + fen_Heap2_getBlockSize(kSeedTableWords * 4));
}

fen_Result fen_construct_RandomNumber(fen_RandomNumber *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  setParameters(self);
  self->index = 0;
  self->state = nullptr;
  self->env = env;
  return FEN_OK;
}

fen_Result fen_destruct_RandomNumber(fen_RandomNumber *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  releaseState(self);
  return FEN_OK;
}

fen_Result fen_RandomNumber_init(fen_RandomNumber *self, fen_Uint32 seed) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Uint32 *table = nullptr;
  fen_Uint32 h = seed;

  releaseState(self);
  setParameters(self);
  self->index = 0;
  FEN_CHECK_VALUE(ret, (self->state = (fen_Uint32 *)fen_malloc(self->env, kStateWords * 4)) != nullptr,
                  FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret, (table = (fen_Uint32 *)fen_malloc(self->env, kSeedTableWords * 4)) != nullptr,
                  FEN_ERROR_MALLOC, exit);

  for (fen_Uint32 i = 0; i < kSeedTableWords; ++i) {
    fen_Uint32 k = seedStep(h);
    table[i] = (h >> 16) | (k & 0xFFFF0000u);
    h = seedStep(k);
  }
  for (fen_Uint32 i = 0; i < kStateWords; ++i) {
    self->state[i] = table[h >> 20];
    h = seedStep(h);
  }

exit:
  if (table != nullptr) ret |= fen_free(self->env, table);
  if (FEN_IS_ERROR(ret)) releaseState(self);
  return ret;
}

fen_Uint32 fen_RandomNumber_get(fen_RandomNumber *self) {
  if (self == nullptr || self->state == nullptr) return 0;
  fen_Uint32 *st = self->state;
  fen_Uint32 n = (fen_Uint32)self->n;
  fen_Uint32 i = (fen_Uint32)self->index;
  fen_Uint32 y = (st[i] & self->upper_mask) | (st[(i + 1) % n] & self->lower_mask);
  fen_Uint32 x = (y >> 1) ^ ((y & 1u) != 0 ? self->a : 0u) ^ st[(i + (fen_Uint32)self->m) % n];
  st[i] = x;
  self->index = (fen_Int32)((i + 1) % n);
  x ^= x >> self->u;
  x ^= (x << self->s) & self->b;
  x ^= (x << self->t) & self->c;
  x ^= x >> self->l;
  return x;
}

fen_Int32 fen_RandomNumber_nextInt32(fen_RandomNumber *self, fen_Int32 min, fen_Int32 max) {
  fen_Uint32 v = fen_RandomNumber_get(self);
  fen_Int32 range = (fen_Int32)((fen_Uint32)max - (fen_Uint32)min);
  if (range > 0) {
    fen_Uint32 urange = (fen_Uint32)range;
    v >>= 1;
    fen_Uint32 r;
    if ((urange & (urange - 1)) == 0) {
      r = (fen_Uint32)(((fen_Uint64)v * urange) >> 31);
    } else {
      r = v % urange;
      // Redraw from the incomplete last block of the 31-bit range, which
      // would favour the small remainders.
      while ((fen_Int32)(v - r + urange - 1u) < 0) {
        v = fen_RandomNumber_get(self) >> 1;
        r = v % urange;
      }
    }
    return (fen_Int32)((fen_Uint32)min + r);
  }
  if (min < max) {
    while ((fen_Int32)v < min || (fen_Int32)v >= max) v = fen_RandomNumber_get(self);
  }
  return (fen_Int32)v;
}

fen_Float32 fen_RandomNumber_nextFloat32(fen_RandomNumber *self) {
  return (fen_Float32)(fen_RandomNumber_get(self) >> 8) / 16777215.0f;
}

fen_Float32 fen_RandomNumber_nextFloat32ex(fen_RandomNumber *self) {
  return (fen_Float32)(fen_RandomNumber_get(self) >> 8) * (1.0f / 16777216.0f);
}

double fen_RandomNumber_nextFloat64(fen_RandomNumber *self) { return (double)draw53(self) / 9007199254740991.0; }

double fen_RandomNumber_nextFloat64ex(fen_RandomNumber *self) {
  return (double)draw53(self) * (1.0 / 9007199254740992.0);
}

}  // extern "C"
