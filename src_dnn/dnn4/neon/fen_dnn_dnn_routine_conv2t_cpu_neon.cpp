// Conv2tCpuNeon: transposed conv2 over channel-last blobs; the task
// manager's groups of output channels and bands of output rows, each tap's
// input pixels scattered into the band.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2t_cpu_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineConv2tCpuNeon Self;

namespace {

// One tap's weights of a chunk: 8192 bytes.
const int32_t kChunkBytes = 8192;

// One task of image n: fill the band with the bias, scatter each tap of the
// group kernel (kh, kw, C W), then the ReLU.
template <int W, int R>
void process(const Self *self, int32_t n, const fen_dnn_Conv2Task &task) {
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const fen_dnn_DnnLayerConv2t *conv = self->obj;
  const int64_t Hin = in->shape[1], Win = in->shape[2], C = in->shape[3], Wout = out->shape[2];
  const int64_t kh = task.kernel->shape[0], kw = task.kernel->shape[1];
  const float *x = (const float *)((const char *)in->data + n * in->strides[0]);
  const int64_t x_row = in->strides[1] / 4, x_col = in->strides[2] / 4;
  float *y = (float *)((char *)out->data + n * out->strides[0] + task.k0 * out->strides[3]);
  const int64_t y_row = out->strides[1] / 4, y_col = out->strides[2] / 4;
  const float *bias = self->bias ? (const float *)((const char *)self->bias->data + task.k0 * self->bias->strides[0]) : NULL;
  for (int64_t r = task.r0; r < task.r1; ++r) {
    for (int64_t c = 0; c < Wout; ++c) {
      Block<W> acc;
      acc.start(bias);
      acc.store(y + r * y_row + c * y_col);
    }
  }
  const float *g = (const float *)task.kernel->data;
  const int64_t sh = conv->strides[0], sw = conv->strides[1], pt = conv->pads[0], pl = conv->pads[1];
  for (int64_t l = 0; l < kh; ++l) {
    // Input rows whose output row sh iy + pt - l lies in the band.
    int64_t iy0, iy1;
    usableTaps(pt - l - task.r0, sh, Hin, task.r1 - task.r0, &iy0, &iy1);
    for (int64_t m = 0; m < kw; ++m) {
      int64_t ix0, ix1;
      usableTaps(pl - m, sw, Win, Wout, &ix0, &ix1);
      const float *taps = g + (l * kw + m) * C * W;
      for (int32_t c0 = 0; c0 < C; c0 += task.chunk) {
        const int32_t c1 = C - c0 > task.chunk ? c0 + task.chunk : (int32_t)C;
        for (int64_t iy = iy0; iy < iy1; ++iy) {
          const int64_t oy = sh * iy + pt - l;
          for (int64_t ix = ix0; ix < ix1; ++ix) {
            float *o = y + oy * y_row + (sw * ix + pl - m) * y_col;
            Block<W> acc;
            acc.load(o);
            madd(acc, x + iy * x_row + ix * x_col, taps, c0, c1);
            acc.store(o);
          }
        }
      }
    }
  }
  if (R == 0) return;
  for (int64_t r = task.r0; r < task.r1; ++r) {
    for (int64_t c = 0; c < Wout; ++c) {
      Block<W> acc;
      acc.load(y + r * y_row + c * y_col);
      acc.template activate<R>(conv->relu_max_value);
      acc.store(y + r * y_row + c * y_col);
    }
  }
}

template <int R>
void processAny(const Self *self, int32_t n, const fen_dnn_Conv2Task &task) {
  switch (task.w) {
    case 32: process<32, R>(self, n, task); break;
    case 16: process<16, R>(self, n, task); break;
    case 8: process<8, R>(self, n, task); break;
    case 4: process<4, R>(self, n, task); break;
    case 1: process<1, R>(self, n, task); break;
    default: break;
  }
}

fen_dnn_Result forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t N = self->input->shape[0];
  const int32_t per_image = N > 0 ? arg->task_num / N : 0;
  if (per_image <= 0) return FEN_DNN_OK;
  fen_dnn_Conv2Task task;
  fen_dnn_Result ret = fen_dnn_Conv2TaskMgr_assignTask(&self->tasks, &task, t % per_image, kChunkBytes);
  if (ret) return ret;
  switch (activationForm(self->obj->has_relu, self->obj->relu_max_value)) {
    case 1: processAny<1>(self, t / per_image, task); break;
    case 2: processAny<2>(self, t / per_image, task); break;
    default: processAny<0>(self, t / per_image, task); break;
  }
  return FEN_DNN_OK;
}

// The pointers back to NULL, the task manager emptied.
fen_dnn_Result release(Self *self) {
  const fen_dnn_Result ret = fen_dnn_Conv2TaskMgr_cleanup(&self->tasks);
  self->layer = NULL;
  self->obj = NULL;
  self->input = self->output = self->kernel = self->bias = NULL;
  return ret;
}

}  // namespace

void *fen_dnn_create_DnnRoutineConv2tCpuNeon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) fen_dnn_construct_Conv2TaskMgr(&self->tasks, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2tCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2tCpuNeon_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  const fen_dnn_Result ret = release(self);
  self->layer = routine->layer;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNeon_cleanup(void *object) { return release((Self *)object); }

fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  self->obj = (fen_dnn_DnnLayerConv2t *)self->layer->obj;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  // The kernel is found under "kernel" or "weight"; the layer knows which.
  const char *name = fen_dnn_DnnLayer_findWeight(self->layer, "kernel") ? "kernel" : "weight";
  self->kernel = fen_dnn_DnnLayer_optimizeWeight0(self->layer, name, NULL);
  if (!self->kernel) return FEN_DNN_ERROR_MALLOC;
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  if (self->obj->bias && !self->bias) return FEN_DNN_ERROR_MALLOC;
  ret = checkFloat32(self->env, self->input, self->output, self->kernel, self->bias);
  if (ret) return ret;
  const int32_t *is = self->input->shape, *os = self->output->shape, *ks = self->kernel->shape;
  const bool fits = self->input->rank == 4 && self->output->rank == 4 && self->kernel->rank == 4 && ks[2] == os[3] && ks[3] == is[3] &&
                    is[0] == os[0] && (!self->bias || self->bias->num == os[3]);
  FEN_DNN_CHECK_RETURN(self->env, !fits, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward_record);
  ret |= fen_dnn_Conv2TaskMgr_init(&self->tasks, self->obj->kernel, os[1], os[2], 5, 32, 16, 8, 4, 1, 2);
  const int64_t tasks = (int64_t)os[0] * fen_dnn_Conv2TaskMgr_getTaskNum(&self->tasks);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return ret | fen_dnn_DnnForward_append(forward_record, NULL, forward, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2tCpuNeon = {
    fen_dnn_create_DnnRoutineConv2tCpuNeon, fen_dnn_destroy_DnnRoutineConv2tCpuNeon, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineConv2tCpuNeon_init,   fen_dnn_DnnRoutineConv2tCpuNeon_cleanup, fen_dnn_DnnRoutineConv2tCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
