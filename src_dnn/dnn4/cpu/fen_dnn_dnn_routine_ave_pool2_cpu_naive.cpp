// AvePool2CpuNaive: row blocks, each window summed in float32.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_ave_pool2_cpu_naive"
#include "fen_dnn_dnn_routines_pool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineAvePool2CpuNaive Self;

namespace {

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerAvePool2 *obj = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t h = in->shape[1], w = in->shape[2], c = in->shape[3], wo = out->shape[2];
  int32_t b;
  int64_t i0, i1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, out->shape[1], &b, &i0, &i1)) return FEN_DNN_OK;
  const float *src = (const float *)in->data + b * h * w * c;
  float *dst = (float *)out->data + (b * out->shape[1] + i0) * wo * c;
  const bool caffe = obj->padding == FEN_DNN_PADDING_CAFFE;
  for (int64_t i = i0; i < i1; ++i) {
    int64_t h0, h1;
    windowOf(i, obj->strides[0], obj->pads[0], obj->pool_size[0], h, &h0, &h1);
    for (int64_t j = 0; j < wo; ++j, dst += c) {
      int64_t w0, w1;
      windowOf(j, obj->strides[1], obj->pads[1], obj->pool_size[1], w, &w0, &w1);
      const int64_t count = h0 < h1 && w0 < w1 ? (h1 - h0) * (w1 - w0) : 0;
      const float divisor = caffe ? (float)obj->pool_size[0] * (float)obj->pool_size[1] : (float)count;
      for (int64_t k = 0; k < c; ++k) {
        float sum = 0.0f;
        for (int64_t y = h0; y < h1; ++y) {
          for (int64_t x = w0; x < w1; ++x) sum += src[(y * w + x) * c + k];
        }
        // A window wholly in the padding averages nothing: 0.
        dst[k] = count ? sum / divisor : 0.0f;
      }
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineAvePool2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineAvePool2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineAvePool2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward_record);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_UNSUPPORTED);
  const int32_t *out = self->output->shape;
  self->rows_per_task = poolRows((int64_t)out[2] * out[3], (int64_t)self->obj->pool_size[0] * self->obj->pool_size[1]);
  const int64_t tasks = out[0] * taskNum(out[1], self->rows_per_task);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return fen_dnn_DnnForward_append(forward_record, NULL, forward, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AvePool2CpuNaive = {
    fen_dnn_create_DnnRoutineAvePool2CpuNaive,       fen_dnn_destroy_DnnRoutineAvePool2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineAvePool2CpuNaive_init,
    fen_dnn_DnnRoutineAvePool2CpuNaive_cleanup,      fen_dnn_DnnRoutineAvePool2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
