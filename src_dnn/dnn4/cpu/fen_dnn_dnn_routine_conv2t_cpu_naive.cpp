// Conv2tCpuNaive: transposed conv2; each task fills its output rows with
// the bias, then adds every input pixel's products where they land.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_conv2t_cpu_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConv2tCpuNaive Self;

namespace {

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerConv2t *conv = self->obj;
  const int32_t *is = self->input->shape, *os = self->output->shape, *ks = self->kernel->shape;
  const int64_t H = is[1], W = is[2], cin = is[3], OW = os[2], cout = os[3], KH = ks[0], KW = ks[1];
  const int64_t sh = conv->strides[0], sw = conv->strides[1], top = conv->pads[0], left = conv->pads[1];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / os[0], self->rows_per_task, os[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const float *in = (const float *)self->input->data + n * H * W * cin;
  const float *kernel = (const float *)self->kernel->data;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  float *out = (float *)self->output->data + n * os[1] * OW * cout;
  for (int64_t p = y0 * OW; p < y1 * OW; ++p) {
    for (int64_t j = 0; j < cout; ++j) out[p * cout + j] = bias ? bias[j] : 0.0f;
  }
  for (int64_t j = 0; j < cout; ++j) {
    for (int64_t k = 0; k < KH; ++k) {
      for (int64_t l = 0; l < KW; ++l) {
        const float *w = kernel + (((KH - 1 - k) * KW + KW - 1 - l) * cout + j) * cin;
        for (int64_t ih = 0; ih < H; ++ih) {
          const int64_t oh = ih * sh + top - k;
          if (oh < y0 || oh >= y1) continue;
          for (int64_t iw = 0; iw < W; ++iw) {
            const int64_t ow = iw * sw + left - l;
            if (ow < 0 || ow >= OW) continue;
            const float *x = in + (ih * W + iw) * cin;
            float dot = 0.0f;
            for (int64_t c = 0; c < cin; ++c) dot += x[c] * w[c];
            out[(oh * OW + ow) * cout + j] += dot;
          }
        }
      }
    }
  }
  if (conv->has_relu) {
    for (int64_t p = y0 * OW * cout; p < y1 * OW * cout; ++p) out[p] = activate(out[p], 1, conv->relu_max_value);
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineConv2tCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2tCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2tCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  // The kernel is found under "kernel" or "weight"; the layer knows which.
  const char *name = fen_dnn_DnnLayer_findWeight(self->layer, "kernel") ? "kernel" : "weight";
  fen_dnn_Result ret = takeConvOperands(self, "float32", self->obj->bias != NULL, name);
  if (ret) return ret;
  const int32_t *out = self->output->shape;
  self->rows_per_task = atLeastOne(65536 / (self->kernel->num > 0 ? self->kernel->num : 1), out[2]);
  return appendTasks(self->env, forward_record, forward, out[0], out[1], self->rows_per_task);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2tCpuNaive = {
    fen_dnn_create_DnnRoutineConv2tCpuNaive,  fen_dnn_destroy_DnnRoutineConv2tCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineConv2tCpuNaive_init,    fen_dnn_DnnRoutineConv2tCpuNaive_cleanup, fen_dnn_DnnRoutineConv2tCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
