// fen_RandomNumber: the MT19937 Mersenne Twister with the library's own
// seeding. Not thread-safe: every draw advances the state.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_RandomNumber {
  fen_Int32 w, n, m, r;   // 32, 624 (state words), 397, 31
  fen_Uint32 upper_mask;  // 0x80000000
  fen_Uint32 lower_mask;  // 0x7FFFFFFF
  fen_Int32 u, l, s, t;   // tempering shifts 11, 18, 7, 15
  fen_Uint32 a, b, c;     // 0x9908B0DF, 0x9D2C5680, 0xEFC60000
  fen_Int32 index;        // next state word to twist
  fen_Uint32 *state;      // n words from the arena; NULL before init
  fen_Env *env;
} fen_RandomNumber;

// Arena bytes init takes at its peak: the state and the seeding table, with
// the arena's per-block overhead.
FEN_API fen_Int32 fen_RandomNumber_getBufferSize(void);

// Fixes the parameters, no state. FEN_OK; FEN_ERROR_PARAM for a NULL self.
FEN_API fen_Result fen_construct_RandomNumber(fen_RandomNumber *self, fen_Env *env);
// Releases the state. FEN_OK; FEN_ERROR_PARAM for a NULL self.
FEN_API fen_Result fen_destruct_RandomNumber(fen_RandomNumber *self);

// (Re)seeds; every seed, 0 included, is valid. FEN_OK; FEN_ERROR_MALLOC when
// the arena is short (the generator is then left without a state);
// FEN_ERROR_PARAM for a NULL self.
FEN_API fen_Result fen_RandomNumber_init(fen_RandomNumber *self, fen_Uint32 seed);

// Next 32-bit output of the generator; 0 (and no draw) without a state.
FEN_API fen_Uint32 fen_RandomNumber_get(fen_RandomNumber *self);

// Uniform integer in [min, max). For max <= min: one raw output as it stands.
FEN_API fen_Int32 fen_RandomNumber_nextInt32(fen_RandomNumber *self, fen_Int32 min, fen_Int32 max);

// Floats from 24 bits of one output: [0, 1] and [0, 1).
FEN_API fen_Float32 fen_RandomNumber_nextFloat32(fen_RandomNumber *self);
FEN_API fen_Float32 fen_RandomNumber_nextFloat32ex(fen_RandomNumber *self);

// Doubles from 53 bits of two outputs: [0, 1] and [0, 1).
FEN_API double fen_RandomNumber_nextFloat64(fen_RandomNumber *self);
FEN_API double fen_RandomNumber_nextFloat64ex(fen_RandomNumber *self);

FEN_EXTERN_C_END
