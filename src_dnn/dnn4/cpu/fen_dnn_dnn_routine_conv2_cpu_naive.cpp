// Conv2CpuNaive: direct conv2 over channel-last blobs, whole output rows a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_conv2_cpu_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConv2CpuNaive Self;

void *fen_dnn_create_DnnRoutineConv2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeConvOperands(self, "float32_hwkc", self->obj->bias != NULL);
  if (ret) return ret;
  const int32_t *k = self->kernel->shape, *out = self->output->shape;
  const int64_t macs = (int64_t)k[0] * k[1] * k[2] * k[3];
  self->rows_per_task = atLeastOne(macs > 0 ? 65536 / macs : 0, out[2]);
  return appendTasks(self->env, forward, fen_dnn_DnnRoutineConv2CpuNaive_forward, out[0], out[1], self->rows_per_task);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const int32_t *is = self->input->shape, *os = self->output->shape, *ks = self->kernel->shape;
  const int64_t H = is[1], W = is[2], C = is[3], OW = os[2], K = os[3], kh = ks[0], kw = ks[1];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / os[0], self->rows_per_task, os[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const float *in = (const float *)self->input->data + n * H * W * C;
  const float *kernel = (const float *)self->kernel->data;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  float *out = (float *)self->output->data + n * os[1] * OW * K;
  for (int64_t oy = y0; oy < y1; ++oy) {
    int64_t ky0, ky1;
    const int64_t by = oy * conv->strides[0] - conv->pads[0];
    usableTaps(by, conv->dilations[0], kh, H, &ky0, &ky1);
    for (int64_t ox = 0; ox < OW; ++ox) {
      int64_t kx0, kx1;
      const int64_t bx = ox * conv->strides[1] - conv->pads[1];
      usableTaps(bx, conv->dilations[1], kw, W, &kx0, &kx1);
      for (int64_t k = 0; k < K; ++k) {
        float acc = bias ? bias[k] : 0.0f;
        for (int64_t ky = ky0; ky < ky1; ++ky) {
          for (int64_t kx = kx0; kx < kx1; ++kx) {
            const float *x = in + ((by + ky * conv->dilations[0]) * W + bx + kx * conv->dilations[1]) * C;
            const float *w = kernel + ((ky * kw + kx) * K + k) * C;
            for (int64_t c = 0; c < C; ++c) acc += x[c] * w[c];
          }
        }
        out[(oy * OW + ox) * K + k] = activate(acc, conv->has_relu, conv->relu_max_value);
      }
    }
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuNaive = {
    fen_dnn_create_DnnRoutineConv2CpuNaive,  fen_dnn_destroy_DnnRoutineConv2CpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineConv2CpuNaive_init,    fen_dnn_DnnRoutineConv2CpuNaive_cleanup, fen_dnn_DnnRoutineConv2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
