// Networks built from nets of layers: fen_dnn_Dnn owns its nets and the
// tensor manager; a fen_dnn_DnnNet holds layers in insertion order; a
// fen_dnn_DnnLayer binds a registered layer type to its parameters, inputs,
// outputs, weights and work tensors, and walks the layer states.
#pragma once

#include "fen_dnn_dnn.h"
#include "fen_dnn_para.h"
#include "fen_dnn_tensor_mgr.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Dnn fen_dnn_Dnn;
typedef struct fen_dnn_DnnNet fen_dnn_DnnNet;

// Layer states.
enum {
  FEN_DNN_DNN_LAYER_STATE_NONE = 0,
  FEN_DNN_DNN_LAYER_STATE_INITIALIZED = 1,
  FEN_DNN_DNN_LAYER_STATE_PARSED = 2,
  FEN_DNN_DNN_LAYER_STATE_ROUTINIZED = 3,
  FEN_DNN_DNN_LAYER_STATE_DEPLOYED = 4,
  FEN_DNN_DNN_LAYER_STATE_PRECOMPILED = 5,
  FEN_DNN_DNN_LAYER_STATE_COMPILED = 6,
};

typedef struct fen_dnn_DnnLayerInput {
  fen_dnn_DnnLayer *from;    // producer, or NULL while unconnected
  int32_t from_index;        // producer's output index
  int32_t forced_dtype;      // FEN_DNN_DTYPE_NONE: any
  int32_t is_param;          // 1: a parameter input, not a main input
  int32_t implicit;          // 1: made by addLayer, replaced by connect
} fen_dnn_DnnLayerInput;

typedef struct fen_dnn_DnnLayerOutput {
  fen_dnn_Tensor *tensor;    // held by the network's tensor manager
  int32_t declared_dtype;    // as the type's init declared it (generic: the routine's)
  int32_t inplace_input;     // -1: none
  int32_t inplace_forced;
} fen_dnn_DnnLayerOutput;

typedef struct fen_dnn_DnnLayerWeight {
  char *name;
  fen_dnn_Tensor *tensor;    // one reference held; NULL: declared without data
} fen_dnn_DnnLayerWeight;

typedef struct fen_dnn_DnnLayerWork {
  char *name;
  fen_dnn_Tensor *tensor;
  int32_t is_static;
} fen_dnn_DnnLayerWork;

// A value range kept aside for an output (fen_dnn_create_DnnPrimitiveRange).
typedef struct fen_dnn_DnnPrimitiveRange {
  float minv;
  float maxv;
  int32_t known;
} fen_dnn_DnnPrimitiveRange;

struct fen_dnn_DnnLayer {
  const fen_dnn_DnnLayerCB *cb;       // the type record
  void *obj;                          // the type object
  char *name;                         // "" for an anonymous layer
  char *full_name;                    // net name, '.', name
  int32_t anonymous;
  char *type;
  fen_dnn_Params params;
  fen_dnn_Params effective_params;    // filled for the type's init
  int32_t parsing;                    // 1 while init runs: readers use effective_params
  int32_t state;
  int32_t failed;
  int64_t ops;
  int32_t input_num;
  int32_t output_num;
  fen_dnn_DnnLayerInput *inputs;
  fen_dnn_DnnLayerOutput *outputs;
  int32_t input_capacity;
  int32_t output_capacity;
  fen_dnn_Array weights;              // fen_dnn_DnnLayerWeight*
  fen_dnn_Array works;                // fen_dnn_DnnLayerWork*
  int32_t immutable;                  // outputs computed once at parse time (set by init or inherited)
  int32_t forwarded;                  // 1 once the immutable outputs are computed
  fen_dnn_DnnLayer *pipe_sender;      // the sink of another net that feeds this source
  char routine_desc[128];             // "" until set
  int32_t routine_desc_mode;          // FEN_DNN_ROUTINE_DESC_MODE_* (fen_dnn_dnn_routine.h)
  fen_dnn_Params routine_params;      // given to the bound routine (a recipe's tuning values)
  fen_dnn_Array reserved_ranges;      // fen_dnn_DnnPrimitiveRange*
  fen_dnn_Array optimized;            // fen_dnn_Tensors*, one per weight and layout
  fen_dnn_DnnNet *net;
  fen_dnn_Env *env;
};

struct fen_dnn_DnnNet {
  char *name;
  fen_dnn_Dnn *dnn;
  fen_dnn_DnnRoutine *routine;        // the routine whose child net this is; NULL for a network's own net
  fen_dnn_Array layers;               // insertion order
  fen_dnn_Array parsed_layers;        // parse order, after fen_dnn_DnnNet_parse
  fen_dnn_Array sources;              // "source" layers in order
  fen_dnn_Array sinks;                // "sink" layers in order
  int32_t state;
  int32_t failed;
  int64_t ops;
  fen_dnn_Env *env;
};

typedef struct fen_dnn_DnnWeightStore fen_dnn_DnnWeightStore;

struct fen_dnn_Dnn {
  fen_dnn_Array nets;                 // fen_dnn_DnnNet*; empty for a secret network
  fen_dnn_Array secret_nets;          // the nets of a secret network, never listed
  fen_dnn_Array chained_nets;
  fen_dnn_Array input_layers;
  fen_dnn_Array output_layers;
  fen_dnn_TensorMgr *mgr;
  int32_t state;
  int32_t failed;
  int32_t chained;
  int32_t secret;
  int32_t tuned;                      // 1 once a recipe chose the routines
  int32_t is_child;                   // 1: the network of a routine's child net
  int32_t thread_num;                 // 0 or less: the Env's CPU count
  int32_t time_stat;                  // 1: compiled nodes carry time statistics
  fen_dnn_Para *para;                 // the task executor: executor, or the owning network's for a child
  fen_dnn_Para executor;
  fen_dnn_DnnWeightStore *store;      // the file lazily stored weights load from; NULL when none
  fen_dnn_Env *env;
};

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Dnn(fen_dnn_Dnn *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_cleanup(fen_dnn_Dnn *self);
// A new net of that name (made unique with "_%d"); NULL on failure.
FEN_DNN_API fen_dnn_DnnNet *fen_dnn_Dnn_addNet(fen_dnn_Dnn *self, const char *name);
// NULL for a secret network, whose nets stay hidden.
FEN_DNN_API fen_dnn_DnnNet *fen_dnn_Dnn_findNet(const fen_dnn_Dnn *self, const char *name);
// Every net the network owns, in insertion order: the listed ones, or the
// hidden ones of a secret network. For the engine's own walks.
FEN_DNN_API const fen_dnn_Array *fen_dnn_Dnn_getOwnedNets(const fen_dnn_Dnn *self);
// A new tensor of the network's manager ("NULL == tensor" logged on failure).
FEN_DNN_API fen_dnn_Tensor *fen_dnn_Dnn_addTensor(fen_dnn_Dnn *self, const char *name);
// Orders the nets and collects the input layers (sources not fed by a
// pipe) and output layers (sinks feeding no pipe); FEN_DNN_OK at once when
// chained. A net fed through pipes comes after the nets whose sinks feed
// it, nets otherwise in insertion order; the entity nets of nested-net
// layers (fen_dnn_DnnEntityNetHook) are left out. FEN_DNN_ERROR_STATE, with
// "fen_dnn_Dnn_chain(): the pipes of '%s' form a cycle or leave the
// network.\n", when pipes form a cycle or come from a net left out.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_chain(fen_dnn_Dnn *self);
// Parses every net; OR of the results.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_parse(fen_dnn_Dnn *self);
// Sets the number of task workers (0 or less: the Env's CPU count). A
// compiled network whose executor runs another number of workers is
// uncompiled, so that routines sized by the worker count at their init are
// bound anew; the next compile starts the executor before any routine init.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_setThreadNum(fen_dnn_Dnn *self, int32_t n);
// The worker count the network runs with: thread_num when above 0, else
// the Env's CPU count (at least 1). Routines size per-worker scratch by it;
// the executor (fen_dnn_Dnn::para) has that many workers from the start of
// the compile.
FEN_DNN_API int32_t fen_dnn_Dnn_getWorkerNum(const fen_dnn_Dnn *self);
// on: the compiled task nodes carry time statistics named as
// fen_dnn_DnnRoutine_compile names them. A change uncompiles.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_setTimeStat(fen_dnn_Dnn *self, fen_dnn_Bool on);
// The device of that name ("cpu" is always there); NULL otherwise.
FEN_DNN_API const fen_dnn_Device *fen_dnn_Dnn_static_findDevice(fen_dnn_Env *env, const char *name);

FEN_DNN_API fen_dnn_DnnLayer *fen_dnn_DnnNet_addLayer(fen_dnn_DnnNet *net, const char *name, const char *type);
FEN_DNN_API fen_dnn_DnnLayer *fen_dnn_DnnNet_findLayer(const fen_dnn_DnnNet *net, const char *name);
// Disconnects every consumer of the layer and destroys it.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_removeLayer(fen_dnn_DnnNet *net, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_parse(fen_dnn_DnnNet *net);
// Every layer back to INITIALIZED (the type's cleanup runs, outputs
// undeclared); so are the nets that this net's sinks feed through pipes.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_unparse(fen_dnn_DnnNet *net);
// The number of source layers (the net's inputs) and of sink layers (its
// outputs); 0 for NULL.
FEN_DNN_API int32_t fen_dnn_DnnNet_getInputNum(const fen_dnn_DnnNet *net);
FEN_DNN_API int32_t fen_dnn_DnnNet_getOutputNum(const fen_dnn_DnnNet *net);
// Copies the part of src between its source layer and its sink layer into
// dst: the sink and every layer it depends on, in src's insertion order,
// with their names (made unique in dst), types, parameters, routine
// requests and modes, tuning values, reserved ranges, weights (sharing the
// data) and connections; a copied source keeps no pipe. FEN_DNN_ERROR_PARAM
// for NULL arguments, layers not of src, a source or sink of another type,
// dst == src, or when the sink does not depend on source or depends on
// another source; the error of a layer that cannot be added (the layers
// copied so far stay in dst).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_copy(fen_dnn_DnnNet *dst, const fen_dnn_DnnNet *src, const fen_dnn_DnnLayer *source,
                                              const fen_dnn_DnnLayer *sink);

FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_connect(fen_dnn_DnnLayer *from, int32_t k, fen_dnn_DnnLayer *to, int32_t i);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_parse(fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_parseUpstreamLayers(fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_unparse(fen_dnn_DnnLayer *layer);
// The parameters the type reads: the effective set while parsing, else params.
FEN_DNN_API fen_dnn_Params *fen_dnn_DnnLayer_getParams(fen_dnn_DnnLayer *layer);
FEN_DNN_API int32_t fen_dnn_DnnLayer_getInputNum(const fen_dnn_DnnLayer *layer);
FEN_DNN_API int32_t fen_dnn_DnnLayer_getOutputNum(const fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Tensor *fen_dnn_DnnLayer_getInput(fen_dnn_DnnLayer *layer, int32_t i);
FEN_DNN_API fen_dnn_Tensor *fen_dnn_DnnLayer_getOutput(fen_dnn_DnnLayer *layer, int32_t k);
FEN_DNN_API int32_t fen_dnn_DnnLayer_getOutputDType(const fen_dnn_DnnLayer *layer, int32_t k);
FEN_DNN_API fen_dnn_DnnLayer *fen_dnn_DnnLayer_getPrevLayer(const fen_dnn_DnnLayer *layer, int32_t i);
FEN_DNN_API int32_t fen_dnn_DnnLayer_getPrevLayerOutputIndex(const fen_dnn_DnnLayer *layer, int32_t i);
FEN_DNN_API int32_t fen_dnn_DnnLayer_getNextLayerNumAt(const fen_dnn_DnnLayer *layer, int32_t k);
FEN_DNN_API fen_dnn_DnnLayer *fen_dnn_DnnLayer_getNextLayer(const fen_dnn_DnnLayer *layer, int32_t k, int32_t j);
FEN_DNN_API int32_t fen_dnn_DnnLayer_getNextLayerInputIndex(const fen_dnn_DnnLayer *layer, int32_t k, int32_t j);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_enableOutput(fen_dnn_DnnLayer *layer, int32_t k, int32_t dtype, int32_t rank,
                                                        const int32_t *shape);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_setInputDType(fen_dnn_DnnLayer *layer, int32_t i, int32_t dtype);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_setInputForLayerParam(fen_dnn_DnnLayer *layer, int32_t i, int32_t flag);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_setInplace(fen_dnn_DnnLayer *layer, int32_t i, int32_t k, int32_t forced);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_setOps(fen_dnn_DnnLayer *layer, int64_t ops);
// Marks the layer immutable (from its type's init): its outputs are computed
// once when it parses (fen_dnn_DnnLayer_forwardImmutable), and so are those
// of every layer whose inputs all come from immutable layers. Unparsing
// clears the mark.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_setImmutable(fen_dnn_DnnLayer *layer, int32_t flag);
// Uncompiles a compiled network first. On a tuned network a layer that
// already has a descriptor keeps it (a Warn line, FEN_DNN_OK).
// FEN_DNN_ERROR_STATE below INITIALIZED, FEN_DNN_ERROR_PARAM for a
// malformed descriptor.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_setRoutineDesc(fen_dnn_DnnLayer *layer, const char *desc);
FEN_DNN_API fen_dnn_DnnLayerWeight *fen_dnn_DnnLayer_setWeightP(fen_dnn_DnnLayer *layer, const char *name, fen_dnn_Tensor *tensor);
FEN_DNN_API fen_dnn_Tensor *fen_dnn_DnnLayer_findWeight(const fen_dnn_DnnLayer *layer, const char *name);
// Drops the works added after the first count (those of a routine that
// refused the layer); FEN_DNN_ERROR_PARAM for a negative count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_dropWorksFrom(fen_dnn_DnnLayer *layer, int32_t count);
FEN_DNN_API fen_dnn_Tensor *fen_dnn_DnnLayer_addWork(fen_dnn_DnnLayer *layer, const char *name, int32_t dtype, int32_t rank,
                                                    const int32_t *shape, int32_t is_static);
FEN_DNN_API fen_dnn_DnnPrimitiveRange *fen_dnn_create_DnnPrimitiveRange(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_clearReservedOutputRanges(fen_dnn_DnnLayer *layer);
// Takes the range (freed with the layer).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_addReservedOutputRanges(fen_dnn_DnnLayer *layer, fen_dnn_DnnPrimitiveRange *range);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_applyReservedOutputRanges(fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayer_copyOutputRange(fen_dnn_DnnLayer *dst, int32_t k, const fen_dnn_DnnLayer *src, int32_t j);
// The set of the weight in that layout, made once and kept by the layer
// (NULL or "" layout: one tensor sharing the weight). Only while the layer is
// PARSED or PRECOMPILED; NULL with a log line otherwise, for a missing
// weight, or when no optimizer makes the layout.
FEN_DNN_API fen_dnn_Tensors *fen_dnn_DnnLayer_optimizeWeight(fen_dnn_DnnLayer *layer, const char *name, const char *format);
// The first tensor of that set, or NULL.
FEN_DNN_API fen_dnn_Tensor *fen_dnn_DnnLayer_optimizeWeight0(fen_dnn_DnnLayer *layer, const char *name, const char *format);
// Gives the layer a kept set of weight base (one of its weights) in a
// non-empty layout, holding tensors that share the count given ones: a set
// stored in a model file in place of the weight's data, or copied with its
// layer. Kept sets stay when the layer is unparsed; optimizeWeight finds
// them (loading lazily read tensors). NULL for bad arguments or without
// memory (nothing added).
FEN_DNN_API fen_dnn_Tensors *fen_dnn_DnnLayer_keepWeightSet(fen_dnn_DnnLayer *layer, fen_dnn_Tensor *base, const char *layout,
                                                           fen_dnn_Tensor *const *tensors, int32_t count);
// Run-time tensors. An output's blob is its tensor, placed in memory by the
// planner: input i's once its producer is deployed without failure (or is
// an immutable layer whose outputs are computed), output k's once the layer
// is precompiled; NULL otherwise and for an index out of range.
FEN_DNN_API fen_dnn_Tensor *fen_dnn_DnnLayer_getInputBlob(fen_dnn_DnnLayer *layer, int32_t i);
FEN_DNN_API fen_dnn_Tensor *fen_dnn_DnnLayer_getOutputBlob(fen_dnn_DnnLayer *layer, int32_t k);
// Makes an output's blob usable once the planner has placed it: gives the
// tensor a buffer of its own when it has none, and for a qint8 or quint8
// output with both bounds known computes its per-tensor quantisation at once
// (fen_dnn_Tensor_calcQuantFromMinvMaxv; a per-channel mode becomes per
// tensor asymmetric first), so routines read it without measuring. The
// range block is the output's own (a blob shared in place keeps it).
// FEN_DNN_ERROR_PARAM for NULL, the tensor's errors otherwise.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerOutput_enableBlob(fen_dnn_DnnLayerOutput *output);
// 1 when the layer's type is "transpose" and its net is the child net of a
// routine whose layer is of type "adapt", else 0.
FEN_DNN_API int32_t fen_dnn_DnnLayer_isTransposeInAdapt(const fen_dnn_DnnLayer *layer);

// Device, index, dtype and channel order of a blob, read from a descriptor
// text: device[#index][:token...]; dtype default float32, channel default chl.
typedef struct fen_dnn_DnnBlobDesc {
  const fen_dnn_Device *device;
  int32_t device_index;
  int32_t dtype;
  int32_t channel;
} fen_dnn_DnnBlobDesc;
// Unknown tokens are logged ("Ignored unknown token '%s'.\n") and skipped;
// FEN_DNN_ERROR_PARAM for a NULL argument or a token longer than 63 bytes.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnBlobDesc_fromText(fen_dnn_DnnBlobDesc *desc, fen_dnn_Env *env, const char *text);

// Whole-buffer copies between a device buffer and CPU memory of its size.
// Devices without memory of their own (the CPU) hold the data in the
// buffer itself. FEN_DNN_ERROR_PARAM for NULL arguments or an unloaded
// buffer; FEN_DNN_ERROR_UNSUPPORTED for a device with memory of its own
// (none is built yet).
FEN_DNN_API fen_dnn_Result fen_dnn_DeviceBuf_memcpyDeviceToCpu(const fen_dnn_DeviceBuf *buf, void *cpu);
FEN_DNN_API fen_dnn_Result fen_dnn_DeviceBuf_memcpyCpuToDevice(fen_dnn_DeviceBuf *buf, const void *cpu);

// Shared slots of types without parameters or weight layouts
// (src_dnn/dnn4/layers/fen_dnn_dnn_layer_null.cpp). getDefaultParams gives
// "". optimizeWeight logs "fen_dnn_DnnLayerNull_reorderWeight(): cannot
// optimize %s.%s to a format '%s'.\n" (the full name of the layer the
// object starts with, "" before init; the weight; the format) and gives
// FEN_DNN_ERROR_STATE, which ends the search for an optimizer.
FEN_DNN_API const char *fen_dnn_DnnLayerNull_getDefaultParams(void);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerNull_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                              const char *format);

FEN_DNN_EXTERN_C_END
