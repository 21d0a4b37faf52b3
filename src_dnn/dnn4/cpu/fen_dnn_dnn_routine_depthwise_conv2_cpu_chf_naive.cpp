// DepthwiseConv2CpuChfNaive: per-channel convolution over channel-first
// blobs, one output row a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_depthwise_conv2_cpu_chf_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive Self;

namespace {

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerDepthwiseConv2 *conv = self->obj;
  // Shapes are channel-last; the memory is N, C, H, W.
  const int32_t *is = self->input->shape, *os = self->output->shape, *ks = self->kernel->shape;
  const int64_t H = is[1], W = is[2], C = is[3], OH = os[1], OW = os[2], kh = ks[1], kw = ks[2];
  const int64_t per_batch = arg->task_num / os[0], n = task / per_batch, oy = task % per_batch;
  if (oy >= OH) return FEN_DNN_OK;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  int64_t ky0, ky1;
  const int64_t by = oy * conv->strides[0] - conv->pads[0];
  usableTaps(by, conv->dilations[0], kh, H, &ky0, &ky1);
  for (int64_t c = 0; c < C; ++c) {
    const float *in = (const float *)self->input->data + (n * C + c) * H * W;
    const float *kernel = (const float *)self->kernel->data + c * kh * kw;
    float *out = (float *)self->output->data + ((n * C + c) * OH + oy) * OW;
    for (int64_t ox = 0; ox < OW; ++ox) {
      int64_t kx0, kx1;
      const int64_t bx = ox * conv->strides[1] - conv->pads[1];
      usableTaps(bx, conv->dilations[1], kw, W, &kx0, &kx1);
      float acc = bias ? bias[c] : 0.0f;
      for (int64_t ky = ky0; ky < ky1; ++ky) {
        for (int64_t kx = kx0; kx < kx1; ++kx)
          acc += in[(by + ky * conv->dilations[0]) * W + bx + kx * conv->dilations[1]] * kernel[ky * kw + kx];
      }
      out[ox] = activate(acc, conv->has_relu, conv->relu_max_value);
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuChfNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuChfNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeConvOperands(self, "float32_khw", self->obj->bias != NULL);
  if (ret) return ret;
  const int32_t *out = self->output->shape;
  return appendTasks(self->env, forward_record, forward, out[0], out[1], 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuChfNaive = {
    fen_dnn_create_DnnRoutineDepthwiseConv2CpuChfNaive, fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuChfNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_init,
    fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_cleanup, fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
