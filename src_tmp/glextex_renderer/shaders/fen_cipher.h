// fen_Cipher: the library's own 64-bit block cipher, used to keep the GPU
// renderer's shader texts enciphered inside the library.
//
// A 16-round Feistel network over two 32-bit halves with the round function
// and the subkey and table layout of Blowfish, but with the initial subkeys
// and tables generated from the key, and a key schedule that starts from a
// generated block (fen_cipher_core.h).
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_Cipher {
  fen_Uint32 rounds;     // n = 16
  fen_Uint32 *subkeys;   // P[0] ... P[n + 1], from the arena; NULL until init
  fen_Uint32 *tables;    // T0 to T3, 256 words each, from the arena; NULL until init
  fen_Env *env;
} fen_Cipher;

// Clears the object, rounds 16, env set. FEN_OK; FEN_ERROR_PARAM for NULL self.
FEN_API fen_Result fen_construct_Cipher(fen_Cipher *self, fen_Env *env);

// Frees the subkeys and the tables when present, clearing each pointer whose
// free succeeds. FEN_OK, or the OR of the failed frees; FEN_ERROR_PARAM for
// NULL self.
FEN_API fen_Result fen_destruct_Cipher(fen_Cipher *self);

// The same as fen_destruct_Cipher.
FEN_API fen_Result fen_Cipher_memClear(fen_Cipher *self);

// Keys the cipher with `length` bytes of key (from scratch: old arrays are
// freed first). FEN_OK; FEN_ERROR_MALLOC when an array cannot be allocated;
// FEN_ERROR_PARAM for NULL self, a NULL key, or a length outside 4 to 16.
// On failure the cipher holds no arrays and is not keyed.
FEN_API fen_Result fen_Cipher_init(fen_Cipher *self, fen_Uint32 length, const fen_Uint8 *key);

// Forward transformation of the block (L, R) in place. FEN_OK;
// FEN_ERROR_PARAM for NULL arguments; FEN_ERROR_STATE for a cipher that is
// not keyed (block unchanged).
FEN_API fen_Result fen_Cipher_encipher(fen_Cipher *self, fen_Uint32 *left, fen_Uint32 *right);

// Inverse transformation; undoes fen_Cipher_encipher under the same key.
// Results as fen_Cipher_encipher.
FEN_API fen_Result fen_Cipher_decipher(fen_Cipher *self, fen_Uint32 *left, fen_Uint32 *right);

FEN_EXTERN_C_END
