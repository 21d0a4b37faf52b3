// DepthwiseConv2CpuOwc32Neon: depthwise conv2 over channel-last blobs in
// channel blocks of 32, 16, 8, 4 and 1 with the "float32_hwk32s" kernel
// set, the block's sums in registers for each output pixel.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_depthwise_conv2_cpu_owc32_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon Self;

namespace {

const int32_t kTaskOps = 65536;
const int32_t kCache = 8192;

// acc[i] += x[i] w[i]: fused four lanes at a time, a separate multiply and
// add for a single channel.
template <int W>
inline void madd(Block<W> &acc, const float *x, const float *w) {
  if constexpr (W == 1) {
    acc.v = acc.v + x[0] * w[0];
  } else {
    for (int l = 0; l < W / 4; ++l) acc.v[l] = vfmaq_f32(acc.v[l], vld1q_f32(x + 4 * l), vld1q_f32(w + 4 * l));
  }
}

template <int W, int R>
void block(const Self *self, const ConvTask &task) {
  const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const fen_dnn_Tensor *k = (const fen_dnn_Tensor *)self->kernel->tensors.items[task.block];
  const float *x = (const float *)((const char *)in->data + task.image * in->strides[0] + task.first * in->strides[3]);
  float *y = (float *)((char *)out->data + task.image * out->strides[0] + task.first * out->strides[3]);
  const float *w = (const float *)k->data;
  const float *bias = self->bias ? (const float *)((const char *)self->bias->data + task.first * self->bias->strides[0]) : NULL;
  const int64_t in_row = in->strides[1] / 4, in_col = in->strides[2] / 4, out_row = out->strides[1] / 4, out_col = out->strides[2] / 4;
  const int64_t w_kh = k->strides[0] / 4, w_kw = k->strides[1] / 4;
  const int64_t KH = k->shape[0], KW = k->shape[1], H = in->shape[1], Wd = in->shape[2], OW = out->shape[2];
  for (int64_t oy = task.row0; oy < task.row1; ++oy) {
    int64_t ky0, ky1;
    const int64_t by = oy * dw->strides[0] - dw->pads[0];
    usableTaps(by, dw->dilations[0], KH, H, &ky0, &ky1);
    for (int64_t ox = 0; ox < OW; ++ox) {
      int64_t kx0, kx1;
      const int64_t bx = ox * dw->strides[1] - dw->pads[1];
      usableTaps(bx, dw->dilations[1], KW, Wd, &kx0, &kx1);
      Block<W> acc;
      acc.start(bias);
      for (int64_t kh = ky0; kh < ky1; ++kh) {
        const float *row = x + (by + kh * dw->dilations[0]) * in_row;
        for (int64_t kw = kx0; kw < kx1; ++kw) madd(acc, row + (bx + kw * dw->dilations[1]) * in_col, w + kh * w_kh + kw * w_kw);
      }
      acc.template activate<R>(dw->relu_max_value);
      acc.store(y + oy * out_row + ox * out_col);
    }
  }
}

template <int R>
fen_dnn_Result forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t *os = self->output->shape;
  ConvTask task;
  if (!decodeTask(t, arg->task_num, os[0], os[3], os[1], self->row_groups, self->rows_in_task, self->block_ends, self->task_ends, &task)) {
    return FEN_DNN_OK;
  }
  static void (*const fns[5])(const Self *, const ConvTask &) = {block<32, R>, block<16, R>, block<8, R>, block<4, R>, block<1, R>};
  fns[task.section](self, task);
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kForms[3] = {forward<0>, forward<1>, forward<2>};

}  // namespace

void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuOwc32Neon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuOwc32Neon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup);
}

const char *fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_getParamsRecipe(void *) {
  return "{'cache': [8192], 'task_ops': [32768, 65536, 131072]}";
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup(self);
  bind(self, routine);
  return readTuning(self->env, routine, "task_ops", 1, &self->task_ops) | readTuning(self->env, routine, "cache", 1, &self->cache);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup(void *object) {
  Self *self = (Self *)object;
  resetObject(self);
  self->task_ops = kTaskOps;
  self->cache = kCache;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  // A model may store float16 weights: refused before any layout is made.
  ret = checkFloat32(self->env, self->input, self->output, self->obj->kernel, self->obj->bias);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", "float32_hwk32s");
  FEN_DNN_CHECK_RETURN(self->env, !self->kernel, FEN_DNN_ERROR_STATE);
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, self->obj->bias && !self->bias, FEN_DNN_ERROR_STATE);
  const int32_t *os = self->output->shape, *ks = self->obj->kernel->shape;
  FEN_DNN_CHECK_RETURN(self->env, self->input->shape[3] != os[3], FEN_DNN_ERROR_STATE);
  ret = splitTasks(self, self->task_ops, (int64_t)ks[0] * ks[1] * os[2] * 32, os[0], os[1], os[3]);
  if (!ret) ret = checkBlocks(self, 3);
  for (int32_t i = 0; !ret && i < self->block_ends[4]; ++i) {
    const fen_dnn_Tensor *b = (const fen_dnn_Tensor *)self->kernel->tensors.items[i];
    FEN_DNN_CHECK_RETURN(self->env, b->shape[0] != ks[0] || b->shape[1] != ks[1], FEN_DNN_ERROR_STATE);
  }
  if (ret) return ret;
  ret = fen_dnn_DnnForward_clear(forward);
  const fen_dnn_DnnTaskFn fn = kForms[activationForm(self->obj->has_relu, self->obj->relu_max_value)];
  return ret | fen_dnn_DnnForward_append(forward, NULL, fn, NULL, os[0] * self->task_ends[4]);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon = {
    fen_dnn_create_DnnRoutineDepthwiseConv2CpuOwc32Neon,  fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuOwc32Neon,
    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_getParamsRecipe,
    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_init,    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup,
    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_compile, fen_dnn_DnnRoutineNullCpuNaive_reset};
