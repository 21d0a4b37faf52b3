// Test hooks of the hashes: the keyed and seeded forms behind the fixed
// key and seeds, so published vectors can be checked.
#pragma once

#include "fen_dnn_hash.h"

FEN_DNN_EXTERN_C_BEGIN

// The engine's fixed SipHash key, bytes in the order SipHash reads them.
extern const uint8_t fen_dnn_siphashKey[16];

uint64_t fen_dnn_siphash64Keyed(const uint8_t key[16], const void *bytes, int32_t length);
uint64_t fen_dnn_hash64Seeded(uint64_t seed, const void *bytes, int32_t length);
uint32_t fen_dnn_hash32Seeded(uint32_t seed, const void *bytes, int32_t length);

FEN_DNN_EXTERN_C_END
