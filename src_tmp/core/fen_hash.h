// MurmurHash3 hashes (x86 32-bit and x86 128-bit). Blocks are read as
// little-endian words from any alignment, so results agree on every host.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// MurmurHash3_x86_32 of len bytes with *hash as the seed; the hash replaces
// *hash. FEN_OK; FEN_ERROR_PARAM for a NULL hash, or NULL data with len > 0.
FEN_API fen_Result fen_fasthash32(fen_Uint32 *hash, const void *data, fen_Uint32 len);

// MurmurHash3_x86_128 of len bytes whose four lanes start from hash[0] to
// hash[3] (all four equal to one seed give the published hash); the four
// result words replace hash[0] to hash[3]. FEN_OK; FEN_ERROR_PARAM as above.
FEN_API fen_Result fen_fasthash128(fen_Uint32 hash[4], const void *data, fen_Uint32 len);

FEN_EXTERN_C_END
