// The layer types that shape the graph rather than compute: "source" (a
// net's input), "sink" (a net's output), "pass" and "dropout" (identity),
// "sync" (data between devices), "adapt" (dtype, channel order or device
// between a producer and a consumer) and "cast" (dtype). None has weight
// layouts: every one uses fen_dnn_DnnLayerNull_optimizeWeight.
//
// Each init returns FEN_DNN_ERROR_STATE after its message for a wrong
// input count (and the errors of the engine's calls OR-ed); the messages
// are given with each init.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- source: "{'dtype': 'generic', 'shape': [1]}" ----
typedef struct fen_dnn_DnnLayerSource {
  fen_dnn_DnnLayer *layer;             // always NULL
  fen_dnn_Tensor *output;
  void *reserved;
  fen_dnn_List backups;                // fen_dnn_DnnLayerInput*, between a fold and its unfold
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSource;
FEN_DNN_API void *fen_dnn_create_DnnLayerSource(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSource(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSource_getDefaultParams(void);
// Empties the backups. No input ("fen_dnn_DnnLayerSource_parse(): has an
// input.\n") and one output ("... does not have just one ouput.\n"). Fed by
// a pipe, the dtype and shape of the sending sink's input ("...init():
// invalid pipe sender %s (%s).\n" when it has none); otherwise 'dtype' and
// the first 8 values of 'shape'. No ops, no in-place offer.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSource_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSource_cleanup(void *object);
// Appends a consumer input to the backups, first in first out; a failure
// to grow is logged ("fen_dnn_DnnLayerSource_backup(): fails to add a
// backup.\n") and still gives FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSource_backup(void *object, fen_dnn_DnnLayerInput *input);
// Removes and returns the earliest backup; NULL after a failed check when
// there is none.
FEN_DNN_API fen_dnn_DnnLayerInput *fen_dnn_DnnLayerSource_restore(void *object);

// ---- sink: "{'dtype': 'generic'}" ----
typedef struct fen_dnn_DnnLayerSink {
  void *reserved;                      // always NULL (read as the layer by the shared null slot)
  fen_dnn_Tensor *input;
  fen_dnn_DnnLayerOutput *sender;      // backed up between a fold and its unfold
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSink;
FEN_DNN_API void *fen_dnn_create_DnnLayerSink(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSink(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSink_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerSink_parse(): does not have just one
// input.\n"); a 'dtype' other than none and generic is forced on it. A
// sink declares no output.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSink_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSink_cleanup(void *object);
// Stores the sender when none is stored; a second backup logs
// "fen_dnn_DnnLayerSink_backup(): is already backed up.\n", gives
// FEN_DNN_ERROR_STATE and keeps the first.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSink_backup(void *object, fen_dnn_DnnLayerOutput *sender);
// Returns and clears the sender; NULL with "fen_dnn_DnnLayerSink_restore():
// is not backed up.\n" when none is stored.
FEN_DNN_API fen_dnn_DnnLayerOutput *fen_dnn_DnnLayerSink_restore(void *object);
// No-operations; FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnLayerSink(void *object, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destruct_DnnLayerSink(void *object);

// ---- pass (no parameters) and dropout ("{'ratio': 0.5f}", never read) ----
typedef struct fen_dnn_DnnLayerPass {
  void *reserved;                      // always NULL
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerPass;
FEN_DNN_API void *fen_dnn_create_DnnLayerPass(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerPass(fen_dnn_Env *env, void *object);
// One input ("fen_dnn_DnnLayerPass_init(): '%s' does not have just one
// input.\n", the layer's name); the input is forced to its own dtype (no
// adapt layer) and output 0 is the input's own storage. No ops.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPass_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPass_cleanup(void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDropout_getDefaultParams(void);

// ---- sync: "{'from': 'cpu', 'to': 'cpu'}" ----
typedef struct fen_dnn_DnnLayerSync {
  fen_dnn_DnnLayer *layer;
  const fen_dnn_Device *from;
  const fen_dnn_Device *to;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSync;
FEN_DNN_API void *fen_dnn_create_DnnLayerSync(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSync(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSync_getDefaultParams(void);
// Devices named by 'from' and 'to' (an index after '#' is not part of the
// name): either unknown is the failed check "!self->from || !self->to" and
// FEN_DNN_ERROR_PARAM. One input ("Invalid #inputs %d at %s (%s).\n");
// output 0 like the input, its own storage, with the input's range
// ("Failed to enable an output at %s (%s).\n" and the error when it cannot
// be declared). Ops: the element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSync_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSync_cleanup(void *object);

// ---- adapt: "{'from': 'none', 'to': 'none'}" ----
typedef struct fen_dnn_DnnLayerAdapt {
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnBlobDesc from;
  fen_dnn_DnnBlobDesc to;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerAdapt;
FEN_DNN_API void *fen_dnn_create_DnnLayerAdapt(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerAdapt(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerAdapt_getDefaultParams(void);
// 'from' and 'to' are blob descriptors (fen_dnn_DnnBlobDesc_fromText, whose
// errors come back as they are); each must name a device, a dtype and a
// channel order ("Invalid parameter at %s (%s).\n" otherwise, so the
// defaults are refused: the planner writes both). One input ("Invalid
// #inputs %d at %s (%s).\n"); output 0 in the target dtype with the
// input's shape and range ("Failed to enable an output at %s (%s).\n").
// Ops: 4 x the element count. No in-place offer.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerAdapt_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerAdapt_cleanup(void *object);

// ---- cast: "{'dtype': 'float32'}" ----
typedef struct fen_dnn_DnnLayerCast {
  fen_dnn_DnnLayer *layer;
  int32_t dtype;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerCast;
FEN_DNN_API void *fen_dnn_create_DnnLayerCast(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerCast(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerCast_getDefaultParams(void);
// A target of generic or none is refused ("invalid dtype '%s'.\n"). One
// input ("fen_dnn_DnnLayerCast_init(): does not have just one input.\n");
// output 0 in the target dtype with the input's shape, range and
// quantisation. Ops: the element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerCast_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerCast_cleanup(void *object);

// The records the engine installs.
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_source;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sink;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_pass;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_dropout;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sync;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_adapt;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_cast;

FEN_DNN_EXTERN_C_END
