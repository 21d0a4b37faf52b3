// AES-256 counter-mode stream views and the AES wrapper.
//
// fen_dnn_IStreamCrypto deciphers the bytes of another input stream and
// fen_dnn_OStreamCrypto enciphers what is written into another output
// stream; both are full buffered random-access streams whose positions are
// the positions in the underlying stream. The keystream of the 16 bytes at
// positions 16 i .. 16 i + 15 is AES-256 of the counter block of i: i as 16
// little-endian bytes (bytes 8..15 zero) XOR fen_dnn_cryptoCounterMask.
// The position is absolute in the underlying stream, so the same bytes at
// another offset give other ciphertext.
#pragma once

#include "fen_dnn_platform.h"
#include "fen_dnn_stream.h"

FEN_DNN_EXTERN_C_BEGIN

// The fixed counter mask, shared by every reader and writer of stored files.
FEN_DNN_API extern const uint8_t fen_dnn_cryptoCounterMask[16];

typedef struct fen_dnn_Aes {
  fen_dnn_CB_Aes *cb;
  void *obj;
  int32_t key_size_code;               // 0, 1, 2: 128-, 192-, 256-bit
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Aes;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Aes(fen_dnn_Aes *self, fen_dnn_Env *env);
// Fetches CB_Aes and creates its object; FEN_DNN_ERROR_MALLOC when either
// cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_Aes_init(fen_dnn_Aes *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Aes_cleanup(fen_dnn_Aes *self);
// Initialises when needed, then the table's setKey.
FEN_DNN_API fen_dnn_Result fen_dnn_Aes_setKey(fen_dnn_Aes *self, const void *key, int32_t key_size_code);

typedef struct fen_dnn_IStreamCrypto {
  fen_dnn_IStream base;
  fen_dnn_IStream *from;               // borrowed; NULL while no section is open
  fen_dnn_Aes aes;
  uint8_t *keystream;                  // 16-aligned, capacity + 16 bytes
  uint8_t *data;                       // 16-aligned, capacity + 16 bytes
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_IStreamCrypto;

typedef struct fen_dnn_OStreamCrypto {
  fen_dnn_OStream base;
  fen_dnn_OStream *to;                 // borrowed; NULL while no section is open
  fen_dnn_Aes aes;
  uint8_t *keystream;
  uint8_t *data;
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_OStreamCrypto;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_IStreamCrypto(fen_dnn_IStreamCrypto *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamCrypto_init(fen_dnn_IStreamCrypto *self);
// Ends a previous section, then deciphers from's bytes from its current
// read position with the 32-byte key; FEN_DNN_ERROR_PARAM for NULL from.
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamCrypto_begin(fen_dnn_IStreamCrypto *self, fen_dnn_IStream *from,
                                                      const uint8_t key[32]);
// Leaves from positioned at the view's read position and detaches.
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamCrypto_end(fen_dnn_IStreamCrypto *self);
// Detaches without moving from.
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamCrypto_clear(fen_dnn_IStreamCrypto *self);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamCrypto_cleanup(fen_dnn_IStreamCrypto *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_OStreamCrypto(fen_dnn_OStreamCrypto *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamCrypto_init(fen_dnn_OStreamCrypto *self);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamCrypto_begin(fen_dnn_OStreamCrypto *self, fen_dnn_OStream *to,
                                                      const uint8_t key[32]);
// Flushes the view and leaves to positioned right after the enciphered bytes.
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamCrypto_end(fen_dnn_OStreamCrypto *self);
// Detaches, discarding unflushed bytes, without moving to.
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamCrypto_clear(fen_dnn_OStreamCrypto *self);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamCrypto_cleanup(fen_dnn_OStreamCrypto *self);

FEN_DNN_EXTERN_C_END
