// DepthwiseConv2CpuNaive: per-channel convolution over channel-last blobs,
// whole output rows a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_depthwise_conv2_cpu_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineDepthwiseConv2CpuNaive Self;

void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeConvOperands(self, NULL, self->obj->bias != NULL);
  if (ret) return ret;
  const int32_t *k = self->kernel->shape, *out = self->output->shape;
  const int64_t macs = (int64_t)k[0] * k[1] * k[2];
  self->rows_per_task = atLeastOne(macs > 0 ? 65536 / macs : 0, out[2]);
  return appendTasks(self->env, forward, fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_forward, out[0], out[1], self->rows_per_task);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerDepthwiseConv2 *conv = self->obj;
  const int32_t *is = self->input->shape, *os = self->output->shape, *ks = self->kernel->shape;
  const int64_t H = is[1], W = is[2], C = is[3], OW = os[2], kh = ks[0], kw = ks[1];
  const int64_t sw = conv->strides[1], dw = conv->dilations[1], left = conv->pads[1];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / os[0], self->rows_per_task, os[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const float *in = (const float *)self->input->data + n * H * W * C;
  const float *kernel = (const float *)self->kernel->data;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  float *out = (float *)self->output->data + n * os[1] * OW * C;
  for (int64_t oy = y0; oy < y1; ++oy) {
    int64_t ky0, ky1;
    const int64_t by = oy * conv->strides[0] - conv->pads[0];
    usableTaps(by, conv->dilations[0], kh, H, &ky0, &ky1);
    float *row = out + oy * OW * C;
    for (int64_t c = 0; c < C; ++c) {
      for (int64_t ox = 0; ox < OW; ++ox) row[ox * C + c] = bias ? bias[c] : 0.0f;
      for (int64_t ky = ky0; ky < ky1; ++ky) {
        const float *x = in + (by + ky * conv->dilations[0]) * W * C + c;
        for (int64_t kx = 0; kx < kw; ++kx) {
          const float w = kernel[(ky * kw + kx) * C + c];
          for (int64_t ox = 0; ox < OW; ++ox) {
            const int64_t ix = ox * sw - left + kx * dw;
            if (ix >= 0 && ix < W) row[ox * C + c] += x[ix * C] * w;
          }
        }
      }
      for (int64_t ox = 0; ox < OW; ++ox) row[ox * C + c] = activate(row[ox * C + c], conv->has_relu, conv->relu_max_value);
    }
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuNaive = {
    fen_dnn_create_DnnRoutineDepthwiseConv2CpuNaive, fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_init,
    fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_cleanup, fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
