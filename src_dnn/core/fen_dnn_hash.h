// Hash functions of the DNN engine; each is a published algorithm.
//
// - fen_dnn_Sha256: SHA-256 (FIPS 180-4) as an incremental hasher.
// - fen_dnn_Xxh64: XXH64 through the CB_Xxh64 callback table.
// - fen_dnn_hash64: MurmurHash64B, seed 0x12345678 (the registry keys).
// - fen_dnn_hash32: MurmurHash2A, seed 0x12345678.
// - fen_dnn_siphash64: SipHash-2-4 under the engine's fixed key (text keys
//   of dictionaries, stored profile hashes: the key must never change).
#pragma once

#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

#define FEN_DNN_MURMUR_SEED 0x12345678u

typedef struct fen_dnn_Sha256 {
  uint32_t *state;                     // H0..H7 (allocated by init)
  uint32_t *words;                     // 64 words: the block, then the schedule
  int32_t block_bytes;                 // 0..63
  uint64_t bit_count;
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Sha256;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Sha256(fen_dnn_Sha256 *self, fen_dnn_Env *env);
// Allocates the buffers; FEN_DNN_ERROR_MALLOC when either cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_Sha256_init(fen_dnn_Sha256 *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Sha256_cleanup(fen_dnn_Sha256 *self);
// Initialises when needed (its failure returned), then starts a message.
FEN_DNN_API fen_dnn_Result fen_dnn_Sha256_start(fen_dnn_Sha256 *self);
// Adds bytes to a started message (any length up to 2^32 - 1 per call). 0.
FEN_DNN_API fen_dnn_Result fen_dnn_Sha256_add(fen_dnn_Sha256 *self, const void *bytes, uint32_t length);
// Pads and writes the 32-byte digest; a new message needs start. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_Sha256_finish(fen_dnn_Sha256 *self, uint8_t out[32]);
// One-shot digest; an initialisation failure is returned, nothing hashed.
FEN_DNN_API fen_dnn_Result fen_dnn_Sha256_hash(fen_dnn_Sha256 *self, uint8_t out[32], const void *bytes,
                                               uint32_t length);

// Slots of the CB_Xxh64 table, in order.
typedef void *(*fen_dnn_Xxh64CreateFn)(fen_dnn_Env *env);
typedef fen_dnn_Result (*fen_dnn_Xxh64DestroyFn)(fen_dnn_Env *env, void *state);
typedef fen_dnn_Result (*fen_dnn_Xxh64StartFn)(void *state, uint64_t seed);
typedef fen_dnn_Result (*fen_dnn_Xxh64AddFn)(void *state, const void *bytes, uint64_t count);
typedef fen_dnn_Result (*fen_dnn_Xxh64FinishFn)(void *state, uint8_t out[8]);
typedef struct fen_dnn_CB_Xxh64 {
  fen_dnn_Xxh64CreateFn create;
  fen_dnn_Xxh64DestroyFn destroy;
  fen_dnn_Xxh64StartFn start;
  fen_dnn_Xxh64AddFn add;
  fen_dnn_Xxh64FinishFn finish;
} fen_dnn_CB_Xxh64;

// Default CB_Xxh64: the published streaming XXH64. The installer registers
// the table under "CB_Xxh64"; NULL (reported) when it cannot be allocated.
FEN_DNN_API void *fen_dnn_installCB_Xxh64(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_create_Xxh64P(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_Xxh64P(fen_dnn_Env *env, void *state);
FEN_DNN_API fen_dnn_Result fen_dnn_Xxh64P_start(void *state, uint64_t seed);
FEN_DNN_API fen_dnn_Result fen_dnn_Xxh64P_add(void *state, const void *bytes, uint64_t count);
// Digest of everything added since start, least significant byte first;
// the state is unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_Xxh64P_finish(void *state, uint8_t out[8]);

typedef struct fen_dnn_Xxh64 {
  fen_dnn_CB_Xxh64 *cb;
  void *cb_obj;                        // the table's XXH64 state
  fen_dnn_Env *env;
} fen_dnn_Xxh64;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Xxh64(fen_dnn_Xxh64 *self, fen_dnn_Env *env);
// Destroys a previous state, fetches CB_Xxh64 and creates a state;
// FEN_DNN_ERROR_MALLOC (reported) when either cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_Xxh64_init(fen_dnn_Xxh64 *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Xxh64_cleanup(fen_dnn_Xxh64 *self);

FEN_DNN_API uint64_t fen_dnn_hash64(const void *bytes, int32_t length);
FEN_DNN_API uint32_t fen_dnn_hash32(const void *bytes, int32_t length);
FEN_DNN_API uint64_t fen_dnn_siphash64(const void *bytes, int32_t length);
FEN_DNN_API uint64_t fen_dnn_siphashInt64(const void *bytes, int32_t length);

FEN_DNN_EXTERN_C_END
