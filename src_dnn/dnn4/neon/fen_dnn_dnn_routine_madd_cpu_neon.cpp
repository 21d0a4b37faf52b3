// MaddCpuNeon: y = bias + x scale over the images of a madd layer, the
// weights broadcast to the block of L elements they repeat on.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_madd_cpu_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineMaddCpuNeon Self;

namespace {

// One row's elements and the weights (NULL: scale 1, bias 0).
struct Row {
  const float *x;
  float *y;
  const float *scale, *bias;
  float top;
};

// Elements [e, e + W): fused on four lanes.
template <int W, int R>
inline void maddLanes(const Row &r, int64_t e) {
  const float32x4_t top = vdupq_n_f32(r.top);
  for (int l = 0; l < W / 4; ++l) {
    const int64_t i = e + 4 * l;
    const float32x4_t s = r.scale ? vld1q_f32(r.scale + i) : vdupq_n_f32(1.0f);
    const float32x4_t b = r.bias ? vld1q_f32(r.bias + i) : vdupq_n_f32(0.0f);
    vst1q_f32(r.y + i, activate4<R>(vfmaq_f32(b, vld1q_f32(r.x + i), s), top));
  }
}

// Elements [e0, e1) one at a time: a multiply, then an add.
template <int R>
inline void maddEach(const Row &r, int64_t e0, int64_t e1) {
  for (int64_t e = e0; e < e1; ++e) {
    const float v = (r.bias ? r.bias[e] : 0.0f) + r.x[e] * (r.scale ? r.scale[e] : 1.0f);
    r.y[e] = activate1<R>(v, r.top);
  }
}

Row rowOf(const Self *self, int64_t b, int64_t y) {
  const int64_t at = (b * self->rows + y) * self->count;
  Row r;
  r.x = (const float *)self->input->data + at;
  r.y = (float *)self->output->data + at;
  r.scale = self->scale ? (const float *)self->scale->data : NULL;
  r.bias = self->bias ? (const float *)self->bias->data : NULL;
  r.top = self->obj->relu_max_value;
  return r;
}

// Channel block k of L: blocks of 16 while they fit, then at most one each
// of 8, 4, 2 and 1 (the bits of what is left).
void channelBlock(int32_t L, int32_t k, int32_t *first, int32_t *width) {
  const int32_t n16 = L / 16;
  if (k < n16) {
    *first = 16 * k;
    *width = 16;
    return;
  }
  int32_t e = 16 * n16, i = n16;
  for (int32_t w = 8; w >= 1; w /= 2) {
    if (!(L % 16 & w)) continue;
    if (i++ == k) {
      *first = e;
      *width = w;
      return;
    }
    e += w;
  }
  *first = L;
  *width = 0;
}

template <int W, int R>
void blockRows(const Self *self, int64_t b, int64_t y0, int64_t y1, int64_t e) {
  for (int64_t y = y0; y < y1; ++y) {
    const Row r = rowOf(self, b, y);
    if constexpr (W >= 4) maddLanes<W, R>(r, e);
    else maddEach<R>(r, e, e + W);
  }
}

// Rows of L (rows > 1): one channel block over one row group of one image.
template <int R>
fen_dnn_Result forward1(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t per_image = arg->task_num / self->batch;
  const int32_t b = t / per_image, u = t % per_image;
  int32_t e, w;
  channelBlock(self->count, u / self->row_groups, &e, &w);
  const int64_t y0 = (int64_t)self->rows_per_task * (u % self->row_groups);
  const int64_t y1 = y0 + self->rows_per_task < self->rows ? y0 + self->rows_per_task : self->rows;
  switch (w) {
    case 16: blockRows<16, R>(self, b, y0, y1, e); break;
    case 8: blockRows<8, R>(self, b, y0, y1, e); break;
    case 4: blockRows<4, R>(self, b, y0, y1, e); break;
    case 2: blockRows<2, R>(self, b, y0, y1, e); break;
    case 1: blockRows<1, R>(self, b, y0, y1, e); break;
    default: break;
  }
  return FEN_DNN_OK;
}

// One row of L: a range of ops_in_task elements of one image, sixteen at a
// step, then at most one step of 8 and of 4, then one at a time.
template <int R>
fen_dnn_Result forwardN(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t per_image = arg->task_num / self->batch;
  const Row r = rowOf(self, t / per_image, 0);
  int64_t e = (int64_t)(t % per_image) * self->ops_in_task;
  const int64_t end = e + self->ops_in_task < self->count ? e + self->ops_in_task : self->count;
  for (; end - e >= 16; e += 16) maddLanes<16, R>(r, e);
  if (end - e >= 8) maddLanes<8, R>(r, e), e += 8;
  if (end - e >= 4) maddLanes<4, R>(r, e), e += 4;
  maddEach<R>(r, e, end);
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kRowForms[3] = {forward1<0>, forward1<1>, forward1<2>};
const fen_dnn_DnnTaskFn kRangeForms[3] = {forwardN<0>, forwardN<1>, forwardN<2>};

// "scale" and "bias", as far as the layer has them (a weight the layer has
// is never replaced by 1 or 0), of the block's L elements.
fen_dnn_Result takeWeights(Self *self) {
  fen_dnn_Result ret = takeMaddWeights(self->layer, self->obj, &self->scale, &self->bias, &self->count);
  if (ret) return ret;
  const bool fits = (!self->scale || self->scale->num == self->count) && (!self->bias || self->bias->num == self->count);
  FEN_DNN_CHECK_RETURN(self->env, !fits, FEN_DNN_ERROR_STATE);
  return checkFloat32(self->env, self->input, self->output, NULL, NULL);
}

}  // namespace

void *fen_dnn_create_DnnRoutineMaddCpuNeon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) self->ops_in_task = 32768;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineMaddCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineMaddCpuNeon_cleanup);
}

const char *fen_dnn_DnnRoutineMaddCpuNeon_getParamsRecipe(void *) { return "{'ops_in_task': [32768, 16384, 65536]}"; }

fen_dnn_Result fen_dnn_DnnRoutineMaddCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  return readTuning(self->env, routine, "ops_in_task", 1, &self->ops_in_task);
}

fen_dnn_Result fen_dnn_DnnRoutineMaddCpuNeon_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineMaddCpuNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (!ret) ret = takeWeights(self);
  if (ret) return ret;
  // The images are those of the layer's own input.
  const fen_dnn_Tensor *in = self->input;
  self->batch = in->rank > 0 && in->shape[0] > 0 ? in->shape[0] : 1;
  const int64_t per_batch = (int64_t)self->batch * self->count;
  const bool whole = self->count > 0 && in->num % per_batch == 0 && self->output->num == in->num;
  FEN_DNN_CHECK_RETURN(self->env, !whole, FEN_DNN_ERROR_STATE);
  self->rows = in->num / per_batch;
  const int32_t form = activationForm(self->obj->has_relu, self->obj->relu_max_value);
  fen_dnn_DnnTaskFn fn;
  int64_t tasks;
  if (self->rows > 1) {
    const int32_t L = self->count;
    self->splits = L / 16 + __builtin_popcount((unsigned)(L % 16));
    self->rows_per_task = atLeastOne(self->ops_in_task, L >= 16 ? 16 : L >= 8 ? 8 : L >= 4 ? 4 : L >= 2 ? 2 : 1);
    self->row_groups = (int32_t)((self->rows - 1) / self->rows_per_task + 1);
    tasks = (int64_t)self->splits * self->batch * self->row_groups;
    fn = kRowForms[form];
  } else {
    self->splits = (self->count - 1) / self->ops_in_task + 1;
    tasks = (int64_t)self->splits * self->batch;
    fn = kRangeForms[form];
  }
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward);
  return ret | fen_dnn_DnnForward_append(forward, NULL, fn, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaddCpuNeon = {
    fen_dnn_create_DnnRoutineMaddCpuNeon, fen_dnn_destroy_DnnRoutineMaddCpuNeon, fen_dnn_DnnRoutineMaddCpuNeon_getParamsRecipe,
    fen_dnn_DnnRoutineMaddCpuNeon_init,   fen_dnn_DnnRoutineMaddCpuNeon_cleanup, fen_dnn_DnnRoutineMaddCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
