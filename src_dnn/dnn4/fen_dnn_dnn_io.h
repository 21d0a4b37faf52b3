// Network files: fen_dnn_Dnn_write stores a network's nets, layers,
// connections, routine requests and weights as a "dnn" box file
// (docs/dnn-model-format.md); fen_dnn_Dnn_read builds the network again.
//
// A secret file (written with secret set) is enciphered, and the network
// read from it keeps its nets out of its net list: they are chained,
// compiled and run as usual, but fen_dnn_Dnn::nets stays empty and
// fen_dnn_Dnn_findNet finds nothing.
//
// Lazily read weights get their shape and memory at once and their bytes
// on first use (fen_dnn_Tensor_loadLazy, which the layers and routines call
// before they read a weight). The network then reads from the stream it
// was given: the caller keeps that stream, and what it reads from, open
// until the network is cleaned up.
#pragma once

#include "fen_dnn_dnn_net.h"
#include "fen_dnn_stream.h"

FEN_DNN_EXTERN_C_BEGIN

// Reads a "dnn" box file at the stream's read position into an empty
// network (no nets yet). password (password_length bytes, NULL or 0 for
// none) deciphers a secret file; lazy 1 defers the weights' bytes.
// FEN_DNN_ERROR_IO for a damaged or truncated file, a wrong or missing
// password and contents that do not make a network (a connection to a
// missing layer or output, a weight whose bytes do not fit its shape);
// FEN_DNN_ERROR_UNSUPPORTED for a layer type this engine lacks;
// FEN_DNN_ERROR_STATE for a network that has nets; FEN_DNN_ERROR_PARAM for
// NULL arguments or a negative length; FEN_DNN_ERROR_MALLOC. On failure
// the network is left empty.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_read(fen_dnn_Dnn *self, fen_dnn_IStream *stream, const char *password,
                                           int32_t password_length, int32_t lazy);

// Writes the network as a "dnn" box file at the stream's write position:
// every net in insertion order with its layers (name, type, parameters,
// routine request, connections, pipes and weights, lazily stored ones
// loaded first). A weight's storable layouts (a non-empty layout text and
// the set's storable flag: those a compiled network made, and kept ones)
// are stored in place of its data. secret enciphers it under a fresh nonce and the optional
// password. A secret network is only written secret (else
// FEN_DNN_ERROR_STATE), so its nets never reach a plain file.
// FEN_DNN_ERROR_PARAM for NULL arguments, a password on a plain file or a
// negative length; the stream's failure; FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_write(fen_dnn_Dnn *self, fen_dnn_OStream *stream, fen_dnn_Bool secret,
                                            const char *password, int32_t password_length);

// Releases the reader that lazily stored weights load from (NULL: nothing).
// fen_dnn_Dnn_cleanup calls it after the weights are gone.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnWeightStore_destroy(fen_dnn_DnnWeightStore *store);

FEN_DNN_EXTERN_C_END
