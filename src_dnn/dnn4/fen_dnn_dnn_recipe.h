// Recipes: the routine each layer of a network should run and that
// routine's tuning values (for example "ops_in_task", "tile_size"), as
// measured for one kind of processor. A recipe is stored as a "recipe" box
// file (docs/dnn-model-format.md) and applied with fen_dnn_Dnn_tune.
#pragma once

#include "fen_dnn_dnn_net.h"
#include "fen_dnn_stream.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_DnnRecipeEntry {
  char *layer;                         // the layer's full name ("net.layer")
  char *routine;                       // a routine descriptor text
  fen_dnn_Params params;               // the routine's tuning values
} fen_dnn_DnnRecipeEntry;

typedef struct fen_dnn_DnnRecipe {
  fen_dnn_Array entries;               // fen_dnn_DnnRecipeEntry*, in the order added
  fen_dnn_Env *env;
} fen_dnn_DnnRecipe;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnRecipe(fen_dnn_DnnRecipe *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRecipe_cleanup(fen_dnn_DnnRecipe *self);
// Adds (or replaces) the entry of a layer; params may be NULL (the
// routine's defaults). FEN_DNN_ERROR_PARAM for NULL names or a malformed
// descriptor; FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRecipe_add(fen_dnn_DnnRecipe *self, const char *layer, const char *routine,
                                                const fen_dnn_Params *params);
// The entry of a layer, or NULL.
FEN_DNN_API const fen_dnn_DnnRecipeEntry *fen_dnn_DnnRecipe_find(const fen_dnn_DnnRecipe *self, const char *layer);

// Reads a "recipe" box file at the stream's read position, replacing the
// entries only when the whole file was read. FEN_DNN_ERROR_IO for a damaged
// or truncated file, a wrong or missing password and entries that do not
// parse; FEN_DNN_ERROR_PARAM for NULL arguments or a negative length;
// FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRecipe_read(fen_dnn_DnnRecipe *self, fen_dnn_IStream *stream, const char *password,
                                                 int32_t password_length);
// Writes the entries as a "recipe" box file; secret enciphers it under a
// fresh nonce and the optional password (a password on a plain file:
// FEN_DNN_ERROR_PARAM).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRecipe_write(const fen_dnn_DnnRecipe *self, fen_dnn_OStream *stream,
                                                  fen_dnn_Bool secret, const char *password, int32_t password_length);

// Applies a recipe: every entry's layer (found by full name among all the
// network's nets, hidden ones included) gets the entry's routine request
// and tuning values, a compiled network is uncompiled, and the network is
// marked tuned, so later fen_dnn_DnnLayer_setRoutineDesc calls keep the
// recipe's choices. All or nothing: an entry naming no layer of the
// network ("fen_dnn_Dnn_tune(): no layer '%s' in the network.\n") gives
// FEN_DNN_ERROR_PARAM and changes nothing. FEN_DNN_ERROR_PARAM for NULL
// arguments; FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_tune(fen_dnn_Dnn *dnn, const fen_dnn_DnnRecipe *recipe);

FEN_DNN_EXTERN_C_END
