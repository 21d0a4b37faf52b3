// Conv2CpuWg3x3_nxn2Neon: Winograd F(m x m, 3 x 3) in three stages over
// the whole batch (input tiles, Winograd-domain sums, output tiles).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2_cpu_wg3x3_nxn2_neon"
#include "fen_dnn_dnn_routine_wg3x3_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon Self;

namespace {

void setDefaults(Self *self) {
  self->cache = 32768;
  self->tile = 2;
}

int64_t tileFloats(const Self *self, const fen_dnn_Tensor *t) { return (int64_t)self->alpha2 * t->shape[3]; }

}  // namespace

void *fen_dnn_create_DnnRoutineConv2CpuWg3x3_nxn2Neon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuWg3x3_nxn2Neon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_cleanup);
}

const char *fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'tile_size': [2, 4, 6, 8]}";
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  setDefaults(self);
  const fen_dnn_Result ret = initTiles(self, routine);
  if (ret) return ret;
  const int32_t N = self->obj->output->shape[0], rows = self->tiles_per_image * self->alpha;
  const int32_t in_shape[4] = {N, rows, self->alpha, self->obj->input->shape[3]};
  const int32_t out_shape[4] = {N, rows, self->alpha, self->obj->output->shape[3]};
  self->temp_input = fen_dnn_DnnLayer_addWork(self->layer, "temp_input", FEN_DNN_DTYPE_FLOAT32, 4, in_shape, 0);
  self->temp_output = fen_dnn_DnnLayer_addWork(self->layer, "temp_output", FEN_DNN_DTYPE_FLOAT32, 4, out_shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->temp_input || NULL == self->temp_output, FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_cleanup(void *) { return FEN_DNN_OK; }

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  FEN_DNN_CHECK_RETURN(self->env, !self->layer || !self->temp_input || !self->temp_output, FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = takeTileOperands(self);
  if (ret) return ret;
  const int64_t sums = (int64_t)self->alpha2 * self->block_ends[4] * self->output->shape[0];
  FEN_DNN_CHECK_RETURN(self->env, sums > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward_record);
  ret |= fen_dnn_DnnForward_append(forward_record, NULL, fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_preprocess, NULL, self->tiles_total);
  ret |= fen_dnn_DnnForward_append(forward_record, NULL, fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_forward, NULL, (int32_t)sums);
  return ret | fen_dnn_DnnForward_append(forward_record, NULL, fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_postprocess, NULL,
                                         self->tiles_total);
}

// Stage 0, task t: tile t's input into its slot of temp_input.
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_preprocess(void *object, int32_t t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  float *tin = (float *)self->temp_input->data;
  if (!tin || t < 0 || t >= self->tiles_total) return FEN_DNN_OK;
  const TilePlace p = placeOf(self, t % self->tiles_per_image);
  inputTile(self->input, t / self->tiles_per_image, p.y0 - self->obj->pads[0], p.x0 - self->obj->pads[1], self->BT.data,
            self->alpha, tin + t * tileFloats(self, self->input));
  return FEN_DNN_OK;
}

// Stage 1, task t: image t / sections, then within the image the
// sections of the blocks (alpha2 tasks each, one per position): the sums
// of that block and position over every tile of the image.
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_forward(void *object, int32_t t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const float *tin = (const float *)self->temp_input->data;
  float *tout = (float *)self->temp_output->data;
  const int32_t per_image = self->alpha2 * self->block_ends[4];
  if (!tin || !tout || per_image <= 0) return FEN_DNN_OK;
  const int32_t n = t / per_image, f = t % per_image, b = f / self->alpha2, uv = f % self->alpha2;
  const int32_t C = self->input->shape[3], K = self->output->shape[3];
  int32_t w, k0;
  blockOf(self->block_ends, K, b, &w, &k0);
  const int64_t in_slot = tileFloats(self, self->input), out_slot = tileFloats(self, self->output);
  const int64_t first = (int64_t)n * self->tiles_per_image;
  const float *weights = (const float *)((const fen_dnn_Tensor *)self->kernel->tensors.items[b])->data;
  positionSumsOf(w)(tin + first * in_slot + (int64_t)uv * C, in_slot, tout + first * out_slot + (int64_t)uv * K + k0, out_slot,
                    self->tiles_per_image, weights + (int64_t)uv * C * w, C, chunkOf(self->cache, w));
  return FEN_DNN_OK;
}

// Stage 2, task t: tile t's output.
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_postprocess(void *object, int32_t t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const float *tout = (const float *)self->temp_output->data;
  if (!tout || t < 0 || t >= self->tiles_total) return FEN_DNN_OK;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  outputTileFor(self)(tout + t * tileFloats(self, self->output), self->AT.data, self->tile, self->alpha, bias,
                      self->obj->relu_max_value, self->output, t / self->tiles_per_image, placeOf(self, t % self->tiles_per_image));
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_translateToOutput(void *object, int32_t tile, int32_t *x0, int32_t *y0,
                                                                          int32_t *x1, int32_t *y1) {
  return tileOutput((const Self *)object, tile, x0, y0, x1, y1);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_translateToInput(void *object, int32_t tile, int32_t *x0, int32_t *y0,
                                                                         int32_t *x1, int32_t *y1) {
  return tileInput((const Self *)object, tile, x0, y0, x1, y1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxn2Neon = {
    fen_dnn_create_DnnRoutineConv2CpuWg3x3_nxn2Neon, fen_dnn_destroy_DnnRoutineConv2CpuWg3x3_nxn2Neon,
    fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_init,
    fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_cleanup, fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
