// RotateCpuNaive: one task per image, pixels moved with all their channels.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_rotate_cpu_naive"
#include "fen_dnn_dnn_routines_layout.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineRotateCpuNaive Self;

fen_dnn_Result rotate(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int32_t turns = self->obj->rotate_case;
  if (turns < 0 || turns > 3) return FEN_DNN_OK;
  const int64_t height = self->input->shape[1], width = self->input->shape[2];
  const int64_t output_height = self->output->shape[1], output_width = self->output->shape[2];
  if (turns % 2 == 0) {
    FEN_DNN_CHECK_RETURN(self->env, width != output_width || height != output_height, FEN_DNN_ERROR);
  } else {
    FEN_DNN_CHECK_RETURN(self->env, width != output_height || height != output_width, FEN_DNN_ERROR);
  }
  const int64_t pixel = (int64_t)self->input->shape[3] * fen_dnn_DType_getSize(self->input->dtype);
  const int64_t image = (int64_t)self->image_size * fen_dnn_DType_getSize(self->input->dtype);
  const uint8_t *src = (const uint8_t *)self->input->data + task * image;
  uint8_t *dst = (uint8_t *)self->output->data + task * image;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      // Where input pixel (y, x) lands, a quarter turn counter-clockwise each.
      const int64_t to_y = turns == 0 ? y : turns == 1 ? width - 1 - x : turns == 2 ? height - 1 - y : x;
      const int64_t to_x = turns == 0 ? x : turns == 1 ? y : turns == 2 ? width - 1 - x : height - 1 - y;
      memcpy(dst + (to_y * output_width + to_x) * pixel, src + (y * width + x) * pixel, (size_t)pixel);
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineRotateCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineRotateCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineRotateCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineRotateCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineRotateCpuNaive_cleanup(void *object) {
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineRotateCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  const int32_t *in = self->input->shape;
  const int64_t image = (int64_t)in[1] * in[2] * in[3];
  FEN_DNN_CHECK_RETURN(self->env, image > INT32_MAX, FEN_DNN_ERROR_STATE);
  self->image_size = image > 1 ? (int32_t)image : 1;
  return fen_dnn_DnnForward_append(forward, NULL, rotate, NULL, in[0]);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_RotateCpuNaive = {
    fen_dnn_create_DnnRoutineRotateCpuNaive,   fen_dnn_destroy_DnnRoutineRotateCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineRotateCpuNaive_init,     fen_dnn_DnnRoutineRotateCpuNaive_cleanup, fen_dnn_DnnRoutineRotateCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
