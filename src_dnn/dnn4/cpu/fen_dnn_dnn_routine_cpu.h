// What the CPU routines share. A routine is a record of seven operations
// (fen_dnn_DnnRoutineCB: create, destroy, getParamsRecipe, init, cleanup,
// compile, reset) registered for a layer type under a descriptor. Its
// object is a plain structure from the Env heap that starts with the
// fen_dnn_DnnRoutine it serves, the owner layer and the layer's type object
// and ends with the Env. init accepts a layer (FEN_DNN_OK) or refuses it
// (FEN_DNN_ERROR_UNSUPPORTED: the planner tries the next candidate);
// compile takes the blobs and lays the forward pass out as up to eight
// stages of tasks; a task touches only its own slice of the output. The
// contract in full is in docs/dnn-core.md ("CPU routines").
//
// Blobs carry the layer's declared (channel-last) shape whatever order a
// routine keeps them in: a routine of the chf order reads and writes the
// same elements channel-first in memory, element (n, h, w, c) at the place
// of (n, c, h, w).
//
// Here: the null routine, whose slots the other records share, and
// helpers for taking blobs and splitting work into tasks.
#pragma once

#include "fen_dnn_dnn_layer.h"
#include "fen_dnn_dnn_plan.h"

FEN_DNN_EXTERN_C_BEGIN

// The null routine (source and sink, and the shared slots): an object
// holding the Env; create gives NULL after the failed check "NULL == self"
// / "return NULL"; getParamsRecipe gives NULL (no tuning values); init,
// cleanup, compile (no stage) and reset do nothing and give FEN_DNN_OK.
typedef struct fen_dnn_DnnRoutineNullCpuNaive {
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineNullCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineNullCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineNullCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_reset(void *object);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_NullCpuNaive;

FEN_DNN_EXTERN_C_END

// The source that a routine's log lines name: its own,
// "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_" and the routine's name in snake
// case ("add_cpu_naive"). A file that holds several routines passes each
// one's own to createObject and to the _FROM checks of fen_dnn_check.h.
#define FEN_DNN_ROUTINE_SOURCE(name) "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_" name

namespace fen_dnn_routines {

using fen_dnn_layers::createObject;
using fen_dnn_layers::destroyObject;
using fen_dnn_layers::resetObject;

// The first three fields every routine object holds, filled by init.
template <class T>
void bind(T *self, fen_dnn_DnnRoutine *routine) {
  self->routine = routine;
  self->layer = routine->layer;
  self->obj = routine->layer ? (decltype(self->obj))routine->layer->obj : NULL;
}

// The init and cleanup of a routine that only keeps what it serves until
// compile: bind, and back to zero with the Env kept. FEN_DNN_OK.
template <class T>
fen_dnn_Result initObject(void *object, fen_dnn_DnnRoutine *routine) {
  bind((T *)object, routine);
  return FEN_DNN_OK;
}
template <class T>
fen_dnn_Result cleanupObject(void *object) {
  resetObject((T *)object);
  return FEN_DNN_OK;
}

// Input 0's and output 0's blobs; FEN_DNN_ERROR_STATE after a failed check
// when either has no data (*in and *out are set to what there is).
fen_dnn_Result takeBlobs(fen_dnn_DnnLayer *layer, fen_dnn_Tensor **in, fen_dnn_Tensor **out);

// A routine that moves elements serves the dtype it is given: its input
// and output blobs must hold one dtype (the planner converts the input to
// the routine's when the layer names one). FEN_DNN_ERROR_UNSUPPORTED after
// a failed check otherwise.
fen_dnn_Result sameDType(const fen_dnn_Tensor *in, const fen_dnn_Tensor *out);

// Task t of items split per_task at a time within each of the batch items,
// tasks_per_batch tasks each: the batch item and [begin, end) of its items.
// false when the task starts past the end (nothing to do).
inline bool taskRange(int32_t t, int32_t tasks_per_batch, int64_t per_task, int64_t items, int32_t *batch, int64_t *begin,
                      int64_t *end) {
  *batch = t / tasks_per_batch;
  *begin = (int64_t)(t % tasks_per_batch) * per_task;
  *end = *begin + per_task < items ? *begin + per_task : items;
  return *begin < items;
}

// The number of tasks for items split per_task at a time (at least one item
// each), per batch item.
inline int64_t taskNum(int64_t items, int64_t per_task) { return items > 0 ? (items - 1) / per_task + 1 : 0; }

// Tasks of whole output rows of an image output (N, H', W', C) taken into
// self->output: rows per task max(1, 65536 / (W' C)) set, fn appended with
// N x ceil(H' / rows) tasks (FEN_DNN_ERROR_STATE after a failed check when
// that does not fit 32 bits).
template <class T>
fen_dnn_Result appendRowBlocks(T *self, fen_dnn_DnnForward *forward, fen_dnn_DnnTaskFn fn) {
  const int32_t *out = self->output->shape;
  const int64_t row = (int64_t)out[2] * out[3];
  self->rows_per_task = row < 65536 ? (int32_t)(65536 / row) : 1;
  const int64_t tasks = out[0] * taskNum(out[1], self->rows_per_task);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return fen_dnn_DnnForward_append(forward, NULL, fn, NULL, (int32_t)tasks);
}

}  // namespace fen_dnn_routines
