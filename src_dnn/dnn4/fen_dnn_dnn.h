// The DNN engine's registry of layer types and routines, routine
// descriptor texts, the text maps of the layer enumerations and the table
// calculators the routines share.
#pragma once

#include "fen_dnn_params.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_DnnLayer fen_dnn_DnnLayer;
typedef struct fen_dnn_DnnNet fen_dnn_DnnNet;
typedef struct fen_dnn_DnnRoutine fen_dnn_DnnRoutine;
typedef struct fen_dnn_Tensors fen_dnn_Tensors;
typedef struct fen_dnn_DnnForwardArg fen_dnn_DnnForwardArg;

// A layer type: six operations, in this order.
typedef struct fen_dnn_DnnLayerCB {
  void *(*create)(fen_dnn_Env *env);
  fen_dnn_Result (*destroy)(fen_dnn_Env *env, void *object);
  const char *(*getDefaultParams)(void);
  fen_dnn_Result (*init)(void *object, fen_dnn_DnnLayer *layer);
  fen_dnn_Result (*cleanup)(void *object);
  fen_dnn_Result (*optimizeWeight)(void *object, fen_dnn_Tensors *optimized, const char *weight_name, const char *format);
} fen_dnn_DnnLayerCB;

#define FEN_DNN_FORWARD_STAGES 8
typedef fen_dnn_Result (*fen_dnn_DnnTaskFn)(void *arg, int32_t task_index, fen_dnn_DnnForwardArg *forward_arg);

// The stages a compiled routine runs, as parallel arrays.
typedef struct fen_dnn_DnnForward {
  const char *names[FEN_DNN_FORWARD_STAGES];
  fen_dnn_DnnTaskFn fns[FEN_DNN_FORWARD_STAGES];
  void *args[FEN_DNN_FORWARD_STAGES];
  int32_t task_nums[FEN_DNN_FORWARD_STAGES];
  fen_dnn_DnnTaskFn fns2[FEN_DNN_FORWARD_STAGES];
  void *args2[FEN_DNN_FORWARD_STAGES];
  int32_t num;
} fen_dnn_DnnForward;

// A routine: seven operations, in this order.
typedef struct fen_dnn_DnnRoutineCB {
  void *(*create)(fen_dnn_Env *env);
  fen_dnn_Result (*destroy)(fen_dnn_Env *env, void *object);
  const char *(*getParamsRecipe)(void *object);
  fen_dnn_Result (*init)(void *object, fen_dnn_DnnRoutine *routine);
  fen_dnn_Result (*cleanup)(void *object);
  fen_dnn_Result (*compile)(void *object, fen_dnn_DnnForward *forward);
  fen_dnn_Result (*reset)(void *object);
} fen_dnn_DnnRoutineCB;

FEN_DNN_API fen_dnn_Result fen_dnn_DnnForward_clear(fen_dnn_DnnForward *forward);
// Appends a stage (NULL arg: the routine object); FEN_DNN_ERROR_STATE when
// all eight slots are taken (the stages stay as they are).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnForward_append(fen_dnn_DnnForward *forward, const char *name, fen_dnn_DnnTaskFn fn,
                                                    void *arg, int32_t task_num);

// Registry keys and list names.
#define FEN_DNN_DNN_INITIALIZED_KEY "DnnInitialized"
#define FEN_DNN_DNN_LAYER_TYPES_KEY "DnnLayerTypes"
#define FEN_DNN_DNN_ROUTINE_SCHEMAS_KEY "DnnRoutineSchemas"

// Registers the layer types, the routines and schemas, the vector routine
// sets and "complex", once per Env (FEN_DNN_OK at once on a later call).
// The result is the OR of every installation. The NEON routine sets
// (fen_dnn_install_DnnNeon) are installed between the schemas and
// "complex" in builds with FEN_DNN_NEON_ROUTINES.
FEN_DNN_API fen_dnn_Result fen_dnn_init_Dnn(fen_dnn_Env *env);
// Registers the NEON routine sets (in builds that carry them).
FEN_DNN_API fen_dnn_Result fen_dnn_install_DnnNeon(fen_dnn_Env *env);

// A layer type that stands for a whole net of its network (complex) names
// that net in its text parameter 'net' and has an entity-net hook: the
// planner calls it with the type object and the net before it binds the
// routines, also for the hidden nets of a secret network, which the type's
// own lookup (fen_dnn_Dnn_findNet) cannot see. Such nets are run only
// through their layers: they are not chained.
typedef fen_dnn_Result (*fen_dnn_DnnEntityNetHook)(void *object, fen_dnn_DnnNet *net);
// Records the hook of an installed type under "DnnEntityNetHook_%s";
// FEN_DNN_ERROR_STATE (logged) for a type not installed,
// FEN_DNN_ERROR_PARAM for NULL arguments, FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_static_installEntityNetHook(fen_dnn_Env *env, const char *type,
                                                                  fen_dnn_DnnEntityNetHook hook);
// The hook of a type, or NULL.
FEN_DNN_API fen_dnn_DnnEntityNetHook fen_dnn_Dnn_static_findEntityNetHook(fen_dnn_Env *env, const char *type);

// Copies the record under "DnnLayerCB_%s", appends the name to
// "DnnLayerTypes" and creates the empty list "DnnRoutineDescs_%s".
// FEN_DNN_ERROR_STATE for a name installed before, FEN_DNN_ERROR_MALLOC when
// memory runs out, FEN_DNN_ERROR_PARAM for a NULL argument; each failure is
// logged.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_static_installLayerCB(fen_dnn_Env *env, const char *type, const fen_dnn_DnnLayerCB *cb);
// The installed record of a type, or NULL.
FEN_DNN_API const fen_dnn_DnnLayerCB *fen_dnn_Dnn_static_findLayerCB(fen_dnn_Env *env, const char *type);
// Installs the record under every combination of the descriptor's comma
// lists (canonical texts), appending each to "DnnRoutineDescs_%s".
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_static_installRoutineCB(fen_dnn_Env *env, const char *type, const char *desc,
                                                              const fen_dnn_DnnRoutineCB *cb);
FEN_DNN_API const fen_dnn_DnnRoutineCB *fen_dnn_Dnn_static_findRoutineCB(fen_dnn_Env *env, const char *type,
                                                                          const char *canonical_desc);
// The canonical descriptors registered for a type, in registration order
// (NULL when the type is not installed).
FEN_DNN_API const fen_dnn_Texts *fen_dnn_Dnn_static_getRoutineDescs(fen_dnn_Env *env, const char *type);
// Records a routine schema in "DnnRoutineSchemas" (a repeated one is ignored).
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_static_installRoutineSchema(fen_dnn_Env *env, const char *schema);
// The tuning recipe of a registered routine into out ("{}" when it has none).
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_static_getRoutineParamsRecipe(fen_dnn_Env *env, const char *type, const char *desc,
                                                                    fen_dnn_String *out);

// The 84 layer-type names in registration order into names (up to max);
// returns 84.
FEN_DNN_API int32_t fen_dnn_Dnn_static_getLayerTypeOrder(const char **names, int32_t max);
// The 109 routine registrations (type and descriptor text) in
// registration order into types and descs (either may be NULL; up to max):
// the 108 portable ones, then "complex", which is registered after the
// NEON routine sets; returns 109.
FEN_DNN_API int32_t fen_dnn_Dnn_static_getRoutineOrder(const char **types, const char **descs, int32_t max);

// Routine descriptor: device[#index][:dtype][:channel][:method][/level[/aux]].
typedef struct fen_dnn_DnnRoutineDesc {
  char device[32];
  int32_t device_index;
  int32_t dtype;    // default float32
  int32_t channel;  // FEN_DNN_CHANNEL_*; default chl
  char method[32];  // "" when none
  char level[32];   // default "fast"
  char aux[32];     // "" when none
} fen_dnn_DnnRoutineDesc;

// Parses one descriptor without comma lists; FEN_DNN_ERROR_PARAM for a
// malformed text (empty device, unknown ':' token, too long a field).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDesc_fromText(fen_dnn_DnnRoutineDesc *desc, const char *text);
// The canonical text: fields at their defaults are left out, the level is
// written when an aux name follows.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDesc_toText(const fen_dnn_DnnRoutineDesc *desc, fen_dnn_String *out);

// Channel orders.
enum { FEN_DNN_CHANNEL_NONE = 0, FEN_DNN_CHANNEL_FIRST = 1, FEN_DNN_CHANNEL_LAST = 2 };
FEN_DNN_API int32_t fen_dnn_TextToDnnChannel(const char *text);
FEN_DNN_API const char *fen_dnn_DnnChannelToText(int32_t channel);
FEN_DNN_API int32_t fen_dnn_TextToDnnPadding(const char *text);
FEN_DNN_API int32_t fen_dnn_TextToDnnPaddingMode(const char *text);
FEN_DNN_API int32_t fen_dnn_TextToDnnResizeGridMode(const char *text);
FEN_DNN_API const char *fen_dnn_DnnResizeGridModeToText(int32_t mode);
FEN_DNN_API int32_t fen_dnn_TextToDnnResizeMode(const char *text);
FEN_DNN_API const char *fen_dnn_DnnResizeModeToText(int32_t mode);
FEN_DNN_API int32_t fen_dnn_StringToDnnActivationMode(const char *text);
FEN_DNN_API float fen_dnn_DnnActivationModeDo(int32_t mode, float x);

// Shapes.
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_static_appendShapeToString(fen_dnn_String *out, int32_t rank, const int32_t *extents);
FEN_DNN_API fen_dnn_Result fen_dnn_Dnn_static_textToShape(int32_t *rank, int32_t *extents, const char *text);
FEN_DNN_API int32_t fen_dnn_Dnn_static_convAxis(int32_t to_channel, int32_t from_channel, int32_t rank, int32_t axis);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnTool_convShape(int32_t *dst, int32_t to_channel, int32_t from_channel, int32_t rank,
                                                    const int32_t *src);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnTool_setAxesForTranspose(int32_t *axes, int32_t to_channel, int32_t from_channel,
                                                              int32_t rank);

// Table exponential.
typedef struct fen_dnn_DnnExpCalculator {
  float *table;
  int32_t size;
  fen_dnn_Env *env;
} fen_dnn_DnnExpCalculator;
FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnExpCalculator(fen_dnn_DnnExpCalculator *calc, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnExpCalculator_initialize(fen_dnn_DnnExpCalculator *calc);
FEN_DNN_API float fen_dnn_DnnExpCalculator_exp_cpu(const fen_dnn_DnnExpCalculator *calc, float x);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnExpCalculator_cleanup(fen_dnn_DnnExpCalculator *calc);

// Table logarithm.
typedef struct fen_dnn_DnnLogCalculator {
  float scale;
  float *a;
  float *b;
  int32_t size;
  fen_dnn_Env *env;
} fen_dnn_DnnLogCalculator;
FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnLogCalculator(fen_dnn_DnnLogCalculator *calc, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLogCalculator_initialize(fen_dnn_DnnLogCalculator *calc);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLogCalculator_cleanup(fen_dnn_DnnLogCalculator *calc);

// Reciprocal square root by three Newton steps from the bit-trick seed.
typedef struct fen_dnn_DnnRsqrtCalculator {
  fen_dnn_Env *env;
} fen_dnn_DnnRsqrtCalculator;
FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnRsqrtCalculator(fen_dnn_DnnRsqrtCalculator *calc, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRsqrtCalculator_initialize(fen_dnn_DnnRsqrtCalculator *calc);
// x <= 0 (or NaN): a Warn line and 0.
FEN_DNN_API float fen_dnn_DnnRsqrtCalculator_exp_cpu(const fen_dnn_DnnRsqrtCalculator *calc, float x);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRsqrtCalculator_cleanup(fen_dnn_DnnRsqrtCalculator *calc);

FEN_DNN_EXTERN_C_END
