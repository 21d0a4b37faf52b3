// Binding a layer to a routine: descriptor matching and the fallback
// candidates of a request, the routine binding (fen_dnn_DnnRoutine) that
// creates, initialises, compiles, resets and ends a registered routine,
// and the selection scan that binds the first routine that accepts.
#pragma once

#include "fen_dnn_dnn.h"
#include "fen_dnn_para_net.h"
#include "fen_dnn_tensor.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_DnnNet fen_dnn_DnnNet;
typedef struct fen_dnn_Dnn fen_dnn_Dnn;

// Level classes, lowest first. A level word other than "naive", "fast" and
// "faster" names one fast implementation ("neon", "woc32_neon", "bcast",
// "wg2", ...) and belongs to the fast class.
enum { FEN_DNN_ROUTINE_LEVEL_NAIVE = 0, FEN_DNN_ROUTINE_LEVEL_FAST = 1, FEN_DNN_ROUTINE_LEVEL_FASTER = 2 };
FEN_DNN_API int32_t fen_dnn_DnnRoutineDesc_getLevelClass(const char *level);

// Whether a registered descriptor serves a request: device, device index,
// dtype, channel order and method equal; the level equal when the request
// names an implementation, else of the request's class. The aux name is
// not compared. 0 for a NULL argument.
FEN_DNN_API fen_dnn_Bool fen_dnn_DnnRoutineDesc_matches(const fen_dnn_DnnRoutineDesc *request,
                                                       const fen_dnn_DnnRoutineDesc *registered);

// The candidates tried for a request, in order: the request itself, then
// (when the request names an implementation) its fast class, then each
// lower class down to "naive"; device, dtype, channel and method stay.
// Writes up to max candidates and returns how many there are (at most 4).
FEN_DNN_API int32_t fen_dnn_DnnRoutineDesc_getFallbacks(const fen_dnn_DnnRoutineDesc *request,
                                                       fen_dnn_DnnRoutineDesc *out, int32_t max);

// A layer's routine_desc_mode (FEN_DNN_ROUTINE_DESC_MODE_DEFAULT when the
// layer is added):
// - DEFAULT: the descriptor is a request; the fallback candidates follow
//   it, and the planner converts the layer's inputs (adapt layers) to the
//   dtype and channel order it names;
// - ADAPT: set on the layers an adapt routine builds for a conversion:
//   as DEFAULT, but no adapt layer is ever put in front of the layer (its
//   descriptor names the data the conversion chain hands it);
// - EXACT: only the descriptor itself is tried, no fallback.
#define FEN_DNN_ROUTINE_DESC_MODE_DEFAULT 1
#define FEN_DNN_ROUTINE_DESC_MODE_ADAPT 2
#define FEN_DNN_ROUTINE_DESC_MODE_EXACT 3

// Routine flags.
#define FEN_DNN_ROUTINE_CALLING_THREAD_ONLY 1
#define FEN_DNN_ROUTINE_EXECUTABLE 2

struct fen_dnn_DnnRoutine {
  const fen_dnn_DnnRoutineCB *cb;     // the registered record
  void *obj;                          // the routine object (record's create)
  fen_dnn_DnnRoutineDesc desc;        // the registered descriptor bound
  char type[64];                      // the layer type
  char name[128];                     // the owner layer's full name (time statistics)
  fen_dnn_Params params;              // normalised against the recipe
  const fen_dnn_Device *device;       // NULL: the CPU
  fen_dnn_DnnNet *child_net;         // NULL, or the one net of child_dnn
  fen_dnn_Dnn *child_dnn;             // owned: the child net's network
  fen_dnn_DnnLayer *layer;            // the owner layer
  int32_t flags;                      // FEN_DNN_ROUTINE_*
  int32_t routinizing;                // 1 while the record's init runs
  fen_dnn_DnnForward forward;         // filled by compile
  fen_dnn_ParaNode *nodes[FEN_DNN_FORWARD_STAGES];
  int32_t node_num;
  fen_dnn_ParaNet *para_net;          // the graph holding the nodes
  fen_dnn_Env *env;
};

FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnRoutine(fen_dnn_DnnRoutine *self, fen_dnn_Env *env);
// Uncompiles, destroys the routine object and empties the params.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine_cleanup(fen_dnn_DnnRoutine *self);
FEN_DNN_API fen_dnn_DnnRoutine *fen_dnn_create_DnnRoutine(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutine(fen_dnn_Env *env, fen_dnn_DnnRoutine *self);

// Binds the record registered for (type, desc): cleans up an earlier
// binding, creates the object ("!self->obj" and FEN_DNN_ERROR_MALLOC when
// create gives NULL), copies params (may be NULL) and normalises them
// against the defaults of the record's recipe, then calls the record's
// init. With a child net, its sources must match the layer's main inputs
// and its sinks the layer's outputs in number, and its layers must all be
// named (else FEN_DNN_ERROR_STATE); each source gets the 'dtype' and
// 'shape' of its input. The routine is executable only when all that
// gave FEN_DNN_OK.
// FEN_DNN_ERROR_PARAM for a key without a record or a malformed recipe;
// otherwise the init's result. name is the owner's full name (may be NULL).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine_init(fen_dnn_DnnRoutine *self, fen_dnn_DnnLayer *layer, const char *name,
                                                  const char *type, const fen_dnn_DnnRoutineDesc *desc,
                                                  const fen_dnn_Params *params);

// The routine's child net, made once (later calls give the same net) and
// named after the owner's full name; only from the record's init, else
// NULL with "fen_dnn_DnnRoutine_enableChildNet(): failed because %s (%s) is
// already (pre-)compiled.\n    Call this function by
// fen_dnn_DnnRoutineCB_init().\n"; NULL after "'!self->child_net' causes
// 'return NULL'." without memory. The planner deploys the child net in the
// layer's place: its sources stand for the layer's main inputs in order and
// its sinks for the outputs. The child net's routine is this one, and its
// network runs on the owning network's executor with its thread number.
FEN_DNN_API fen_dnn_DnnNet *fen_dnn_DnnRoutine_enableChildNet(fen_dnn_DnnRoutine *self);

// Compiles an executable routine into net: the record's compile on a
// cleared forward record, then its reset; each of the eight slots whose
// task function is set becomes a node after the previous one (the first
// after prev, when given), a NULL argument standing for the routine
// object, caller-only when the routine's flag bit 0 is set. With
// time_stat the nodes are named "[%s] %s.%s (%s)" (device, owner, stage,
// type) or "[%s] %s[%d] (%s)" for an unnamed stage. *last (when given)
// receives the last node, or prev when there is none. A failed compile
// leaves no node behind. FEN_DNN_ERROR_STATE when not executable or
// already compiled.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine_compile(fen_dnn_DnnRoutine *self, fen_dnn_ParaNet *net,
                                                     fen_dnn_ParaNode *prev, fen_dnn_Bool time_stat,
                                                     fen_dnn_ParaNode **last);
// Deletes the nodes and calls the record's cleanup (a routine with a child
// net loses the child net instead); FEN_DNN_OK when not compiled.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine_uncompile(fen_dnn_DnnRoutine *self);
// The record's reset; FEN_DNN_ERROR_STATE when not executable.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine_reset(fen_dnn_DnnRoutine *self);

// The selection scan: for each candidate of the request (only the request
// itself when allow_fallback is 0) the type's registered descriptors are
// walked from the last registered back, and the first whose record's init
// accepts is bound; a refused candidate (any error) is cleaned up and the
// walk goes on. When none accepts: "cannot find an available routine for
// '%s' (%s).\n" (name, type) and FEN_DNN_ERROR_STATE. FEN_DNN_ERROR_PARAM
// for a malformed request.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine_select(fen_dnn_DnnRoutine *self, fen_dnn_DnnLayer *layer, const char *name,
                                                    const char *type, const char *request, const fen_dnn_Params *params,
                                                    fen_dnn_Bool allow_fallback);
// The scan over several requests in turn (each with its candidates), for
// a layer whose request is inherited from the routine owning its net and
// which may also take the default; the log line and FEN_DNN_ERROR_STATE only
// when none of them binds. FEN_DNN_ERROR_PARAM for no request or a
// malformed one.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine_selectAmong(fen_dnn_DnnRoutine *self, fen_dnn_DnnLayer *layer, const char *name,
                                                         const char *type, const char *const *requests, int32_t request_num,
                                                         const fen_dnn_Params *params, fen_dnn_Bool allow_fallback);

FEN_DNN_EXTERN_C_END
