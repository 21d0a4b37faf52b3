// Conv2CpuWg3x3_nxnNeon: Winograd F(m x m, 3 x 3) with task_unit tiles a
// task carried through all three steps in its worker's scratch.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2_cpu_wg3x3_nxn_neon"
#include "fen_dnn_dnn_routine_wg3x3_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon Self;

namespace {

void dropScratch(Self *self) {
  if (self->temp_inputs) fen_dnn_Env_free(self->env, self->temp_inputs);
  if (self->temp_outputs) fen_dnn_Env_free(self->env, self->temp_outputs);
  self->temp_inputs = self->temp_outputs = NULL;
  self->temp_num = 0;
}

void setDefaults(Self *self) {
  self->cache = 32768;
  self->task_unit = 4;
  self->tile = 2;
}

// One work pair for each worker: the network's executor may give any of
// its workers a task.
fen_dnn_Result addScratch(Self *self) {
  const int32_t workers = workerRows(self->layer), C = self->obj->input->shape[3], K = self->obj->output->shape[3];
  self->temp_inputs = (fen_dnn_Tensor **)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(fen_dnn_Tensor *) * workers);
  self->temp_outputs = (fen_dnn_Tensor **)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(fen_dnn_Tensor *) * workers);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->temp_inputs || NULL == self->temp_outputs, FEN_DNN_ERROR_MALLOC);
  const int32_t in_shape[4] = {1, self->task_unit * self->alpha, self->alpha, C};
  const int32_t out_shape[4] = {1, self->task_unit * self->alpha, self->alpha, K};
  for (int32_t i = 0; i < workers; ++i) {
    char name[32];
    snprintf(name, sizeof name, "temp_input_%d", i);
    fen_dnn_Tensor *temp_input = fen_dnn_DnnLayer_addWork(self->layer, name, FEN_DNN_DTYPE_FLOAT32, 4, in_shape, 0);
    snprintf(name, sizeof name, "temp_output_%d", i);
    fen_dnn_Tensor *temp_output = fen_dnn_DnnLayer_addWork(self->layer, name, FEN_DNN_DTYPE_FLOAT32, 4, out_shape, 0);
    FEN_DNN_CHECK_RETURN(self->env, NULL == temp_input || NULL == temp_output, FEN_DNN_ERROR_MALLOC);
    self->temp_inputs[i] = temp_input;
    self->temp_outputs[i] = temp_output;
    self->temp_num = i + 1;
  }
  return FEN_DNN_OK;
}

// The task's tiles: their inputs transformed into the slots of the
// worker's temp_input, the sums of every block and position, the output
// tiles. Only the task's own slots are computed.
fen_dnn_Result forwardTask(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t worker = arg ? arg->worker_index : 0;
  if (worker < 0 || worker >= self->temp_num) return FEN_DNN_OK;
  float *tin = (float *)self->temp_inputs[worker]->data, *tout = (float *)self->temp_outputs[worker]->data;
  const int32_t first = task * self->task_unit;
  const int32_t slots = self->tiles_total - first < self->task_unit ? self->tiles_total - first : self->task_unit;
  if (slots <= 0 || !tin || !tout) return FEN_DNN_OK;
  const int32_t alpha = self->alpha, C = self->input->shape[3], K = self->output->shape[3];
  const int64_t in_slot = (int64_t)self->alpha2 * C, out_slot = (int64_t)self->alpha2 * K;
  for (int32_t s = 0; s < slots; ++s) {
    const int32_t t = first + s, n = t / self->tiles_per_image;
    const TilePlace p = placeOf(self, t % self->tiles_per_image);
    inputTile(self->input, n, p.y0 - self->obj->pads[0], p.x0 - self->obj->pads[1], self->BT.data, alpha, tin + s * in_slot);
  }
  for (int32_t b = 0; b < self->block_ends[4]; ++b) {
    int32_t w, k0;
    blockOf(self->block_ends, K, b, &w, &k0);
    const float *weights = (const float *)((const fen_dnn_Tensor *)self->kernel->tensors.items[b])->data;
    const PositionSumsFn sums = positionSumsOf(w);
    for (int32_t uv = 0; uv < self->alpha2; ++uv) {
      sums(tin + (int64_t)uv * C, in_slot, tout + (int64_t)uv * K + k0, out_slot, slots, weights + (int64_t)uv * C * w, C,
           chunkOf(self->cache, w));
    }
  }
  const OutputTileFn write = outputTileFor(self);
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  for (int32_t s = 0; s < slots; ++s) {
    const int32_t t = first + s;
    write(tout + s * out_slot, self->AT.data, self->tile, alpha, bias, self->obj->relu_max_value, self->output,
          t / self->tiles_per_image, placeOf(self, t % self->tiles_per_image));
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineConv2CpuWg3x3_nxnNeon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuWg3x3_nxnNeon(fen_dnn_Env *env, void *object) {
  if (object) dropScratch((Self *)object);
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_cleanup);
}

const char *fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'task_unit': [4, 8, 16], 'tile_size': [2, 4, 6, 8]}";
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  dropScratch(self);
  resetObject(self);
  setDefaults(self);
  fen_dnn_Result ret = initTiles(self, routine);
  if (ret) return ret;
  ret = readTuning(self->env, routine, "task_unit", 1, &self->task_unit);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, (int64_t)self->task_unit * self->alpha > INT32_MAX, FEN_DNN_ERROR_PARAM);
  if (self->tiles_total < self->task_unit) return FEN_DNN_ERROR_UNSUPPORTED;
  return addScratch(self);
}

// The work arrays stay until the next init or destroy.
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_cleanup(void *) { return FEN_DNN_OK; }

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  FEN_DNN_CHECK_RETURN(self->env, !self->layer || self->temp_num < 1, FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = takeTileOperands(self);
  if (ret) return ret;
  ret = fen_dnn_DnnForward_clear(forward_record);
  const int32_t tasks = (self->tiles_total - 1) / self->task_unit + 1;
  return ret | fen_dnn_DnnForward_append(forward_record, NULL, fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_forward, NULL, tasks);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return forwardTask(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_translateToOutput(void *object, int32_t tile, int32_t *x0, int32_t *y0,
                                                                         int32_t *x1, int32_t *y1) {
  return tileOutput((const Self *)object, tile, x0, y0, x1, y1);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_translateToInput(void *object, int32_t tile, int32_t *x0, int32_t *y0,
                                                                        int32_t *x1, int32_t *y1) {
  return tileInput((const Self *)object, tile, x0, y0, x1, y1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxnNeon = {
    fen_dnn_create_DnnRoutineConv2CpuWg3x3_nxnNeon, fen_dnn_destroy_DnnRoutineConv2CpuWg3x3_nxnNeon,
    fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_init,
    fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_cleanup, fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
