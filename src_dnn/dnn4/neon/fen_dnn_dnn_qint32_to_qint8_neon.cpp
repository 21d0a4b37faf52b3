// The requantiser of the NEON qint8 routines: range of the int32
// accumulators (or fixed bounds) -> output quantisation -> qint8 codes.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_qint32_to_qint8_neon"
#include <math.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_dnn_qint8_neon.h"
#include "fen_dnn_para_net.h"
#include "fen_neon.h"

typedef fen_dnn_DnnQint32ToQint8Neon Self;

namespace {

const float kFloatMax = 3.4028235e38f;

void clearFields(Self *self) {
  self->input = NULL;
  self->output = NULL;
  self->minmax_pixels_in_task = 0;
  self->cast_pixels_in_task = 0;
  self->minv = 0.0f;
  self->maxv = 0.0f;
}

// Geometry of the two tensors and the pixel range of one task.
struct Span {
  int32_t n, c;
  int64_t p0, p1;
};
Span taskSpan(const Self *self, int32_t task, const fen_dnn_DnnForwardArg *arg, int32_t pixels_in_task) {
  const fen_dnn_Tensor *out = self->output;
  const int32_t n_num = out->shape[0], c = out->shape[out->rank - 1];
  const int64_t hw = out->num / ((int64_t)n_num * c);
  const int32_t per_item = arg->task_num / n_num;
  const int32_t n = task / per_item, k = task - n * per_item;
  const int64_t p0 = (int64_t)k * pixels_in_task;
  const int64_t p1 = p0 + pixels_in_task < hw ? p0 + pixels_in_task : hw;
  return {n, c, p0, p1};
}
const int32_t *inputItem(const Self *self, int32_t n) {
  return (const int32_t *)((const char *)self->input->data + n * self->input->strides[0]);
}
int8_t *outputItem(const Self *self, int32_t n) { return (int8_t *)self->output->data + n * self->output->strides[0]; }

// Integer extremes of W channels from c0 over the task's pixels, scaled
// once at the end (exact: the scales are positive).
template <int P, int LO, int HI, int W>
void rangeBlock(const Self *self, const int32_t *x, const Span &s, int32_t c0, float *r, float *t) {
  int32x4_t mx[W / 4], mn[W / 4];
  for (int l = 0; l < W / 4; ++l) {
    mx[l] = vdupq_n_s32(INT32_MIN);
    mn[l] = vdupq_n_s32(INT32_MAX);
  }
  for (int64_t p = s.p0; p < s.p1; ++p) {
    const int32_t *px = x + p * s.c + c0;
    for (int l = 0; l < W / 4; ++l) {
      const int32x4_t v = vld1q_s32(px + 4 * l);
      if (!HI) mx[l] = vmaxq_s32(mx[l], v);
      if (!LO) mn[l] = vminq_s32(mn[l], v);
    }
  }
  const float *scales = self->input->quant_coefs;
  for (int l = 0; l < W / 4; ++l) {
    const float32x4_t sc = P ? vld1q_f32(scales + c0 + 4 * l) : vdupq_n_f32(scales[0]);
    if (!HI) *r = fmaxf(*r, vmaxvq_f32(vmulq_f32(vcvtq_f32_s32(mx[l]), sc)));
    if (!LO) *t = fminf(*t, vminvq_f32(vmulq_f32(vcvtq_f32_s32(mn[l]), sc)));
  }
}

template <int P, int LO, int HI>
fen_dnn_Result calcMinvMaxv(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  Self *self = (Self *)object;
  if (LO && HI) return FEN_DNN_OK;
  const Span s = taskSpan(self, task, arg, self->minmax_pixels_in_task);
  const int32_t *x = inputItem(self, s.n);
  float r = -kFloatMax, t = kFloatMax;
  int32_t c = 0;
  for (; c + 32 <= s.c; c += 32) rangeBlock<P, LO, HI, 32>(self, x, s, c, &r, &t);
  if (c + 16 <= s.c) rangeBlock<P, LO, HI, 16>(self, x, s, c, &r, &t), c += 16;
  if (c + 8 <= s.c) rangeBlock<P, LO, HI, 8>(self, x, s, c, &r, &t), c += 8;
  if (c + 4 <= s.c) rangeBlock<P, LO, HI, 4>(self, x, s, c, &r, &t), c += 4;
  const float *scales = self->input->quant_coefs;
  for (; c < s.c; ++c) {
    int32_t mx = INT32_MIN, mn = INT32_MAX;
    for (int64_t p = s.p0; p < s.p1; ++p) {
      const int32_t v = x[p * s.c + c];
      mx = v > mx ? v : mx;
      mn = v < mn ? v : mn;
    }
    const float sc = scales[P ? c : 0];
    if (!HI) r = fmaxf(r, (float)mx * sc);
    if (!LO) t = fminf(t, (float)mn * sc);
  }
  fen_dnn_lockWord(&self->lock.lock);
  if (!LO && t < self->minv) self->minv = t;
  if (!HI && r > self->maxv) self->maxv = r;
  fen_dnn_unlockWord(&self->lock.lock);
  return FEN_DNN_OK;
}

// W lanes from c0: multiplier (1 / s_out) x s_c, fused multiply-add, ties
// away, saturation through 16 bits.
template <int P, int W>
void castBlock(const int32_t *x, int8_t *y, const Span &s, int32_t c0, float inv, const float *scales, float z) {
  float32x4_t m[W / 4];
  for (int l = 0; l < W / 4; ++l) {
    m[l] = P ? vmulq_f32(vdupq_n_f32(inv), vld1q_f32(scales + c0 + 4 * l)) : vdupq_n_f32(inv * scales[0]);
  }
  const float32x4_t zv = vdupq_n_f32(z);
  for (int64_t p = s.p0; p < s.p1; ++p) {
    const int32_t *px = x + p * s.c + c0;
    int8_t *py = y + p * s.c + c0;
    for (int l = 0; l < W / 4; l += 2) {
      const int32x4_t a = vcvtaq_s32_f32(vfmaq_f32(zv, vcvtq_f32_s32(vld1q_s32(px + 4 * l)), m[l]));
      const int32x4_t b = vcvtaq_s32_f32(vfmaq_f32(zv, vcvtq_f32_s32(vld1q_s32(px + 4 * l + 4)), m[l + 1]));
      vst1_s8(py + 4 * l, vqmovn_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b))));
    }
  }
}

template <int P>
fen_dnn_Result castToQint8(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  Self *self = (Self *)object;
  fen_dnn_Quant *q = &self->output->quants[0];
  const float s_out = q->scale;
  FEN_DNN_CHECK_RETURN(self->env, !(s_out > 0.0f) || !(s_out <= kFloatMax), FEN_DNN_ERROR_STATE);
  int32_t zp = __atomic_load_n(&q->zero_point, __ATOMIC_RELAXED);
  if (zp == FEN_DNN_QUANT_ZERO_POINT_UNSET) zp = fen_dnn_Quant_calcZeroPoint(q);
  const float z = (float)zp, inv = 1.0f / s_out;
  const float *scales = self->input->quant_coefs;
  const Span s = taskSpan(self, task, arg, self->cast_pixels_in_task);
  const int32_t *x = inputItem(self, s.n);
  int8_t *y = outputItem(self, s.n);
  int32_t c = 0;
  for (; c + 32 <= s.c; c += 32) castBlock<P, 32>(x, y, s, c, inv, scales, z);
  if (c + 16 <= s.c) castBlock<P, 16>(x, y, s, c, inv, scales, z), c += 16;
  if (c + 8 <= s.c) castBlock<P, 8>(x, y, s, c, inv, scales, z), c += 8;
  for (; c < s.c; ++c) {
    const float mc = inv * scales[P ? c : 0];
    for (int64_t p = s.p0; p < s.p1; ++p) {
      float v = (float)x[p * s.c + c] * mc;
      v = v + z;
      v += v > 0.0f ? 0.5f : -0.5f;
      v = v < -128.0f ? -128.0f : v > 127.0f ? 127.0f : v;
      y[p * s.c + c] = (int8_t)(int32_t)v;
    }
  }
  return FEN_DNN_OK;
}

// Index p x 4 + lo x 2 + hi.
const fen_dnn_DnnTaskFn kRangeMembers[8] = {
    calcMinvMaxv<0, 0, 0>, calcMinvMaxv<0, 0, 1>, calcMinvMaxv<0, 1, 0>, calcMinvMaxv<0, 1, 1>,
    calcMinvMaxv<1, 0, 0>, calcMinvMaxv<1, 0, 1>, calcMinvMaxv<1, 1, 0>, calcMinvMaxv<1, 1, 1>,
};
const fen_dnn_DnnTaskFn kCastMembers[2] = {castToQint8<0>, castToQint8<1>};

fen_dnn_Result append(fen_dnn_DnnForward *forward, const char *name, fen_dnn_DnnTaskFn fn, Self *self, int64_t tasks) {
  return fen_dnn_DnnForward_append(forward, name, fn, self, (int32_t)tasks);
}

bool validPair(const fen_dnn_Tensor *input, const fen_dnn_Tensor *output) {
  if (!input || !output || input->dtype != FEN_DNN_DTYPE_QINT32 || output->dtype != FEN_DNN_DTYPE_QINT8) return false;
  if (!fen_dnn_Tensor_isShapeOf(input, output->rank, output->shape) || output->rank < 2 || output->num <= 0) return false;
  return input->quants && input->quant_num > 0 && output->quants && output->quant_num > 0 && input->data &&
         output->data;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_DnnQint32ToQint8Neon(Self *self, fen_dnn_Env *env) {
  clearFields(self);
  fen_dnn_construct_Spinlock(&self->lock, env);
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_init(Self *self) {
  clearFields(self);
  return fen_dnn_Spinlock_cleanup(&self->lock) | fen_dnn_Spinlock_init(&self->lock);
}

fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_cleanup(Self *self) {
  clearFields(self);
  fen_dnn_Spinlock_cleanup(&self->lock);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_compile(Self *self, fen_dnn_DnnForward *forward, fen_dnn_Tensor *input,
                                                   fen_dnn_Tensor *output, int32_t task_ops) {
  if (!validPair(input, output)) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnQint32ToQint8Neon_compile(): invalid parameter.\n");
    return FEN_DNN_ERROR_PARAM;
  }
  self->input = input;
  self->output = output;
  const int32_t n = output->shape[0], c = output->shape[output->rank - 1];
  const int64_t hw = output->num / ((int64_t)n * c);
  const int32_t p = fen_dnn_QMode_isPerChannel(input->qmode) ? 1 : 0;
  const int32_t lo = output->has_minv ? 1 : 0, hi = output->has_maxv ? 1 : 0;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (lo && hi) {
    self->minv = output->minv;
    self->maxv = output->maxv;
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(output);
    ret |= append(forward, "qint32_to_qint8.make_coef", fen_dnn_DnnQint32ToQint8Neon_makeCoef, self, 1);
  } else {
    // A side the output knows but the owner did not copy is given to the
    // accumulators, so the published range never holds the sentinel of a
    // side that is not measured.
    if (lo && !input->has_minv) input->has_minv = 1, input->minv = output->minv;
    if (hi && !input->has_maxv) input->has_maxv = 1, input->maxv = output->maxv;
    ret |= append(forward, "qint32_to_qint8.init_minv_maxv", fen_dnn_DnnQint32ToQint8Neon_initMinvMaxv, self, 1);
    const int32_t per = task_ops / (3 * c);
    self->minmax_pixels_in_task = per > 1 ? per : 1;
    ret |= append(forward, "qint32_to_qint8.calc_minv_maxv", kRangeMembers[p * 4 + lo * 2 + hi], self,
                  n * ((hw - 1) / self->minmax_pixels_in_task + 1));
    ret |= append(forward, "qint32_to_qint8.calc_output_quant", fen_dnn_DnnQint32ToQint8Neon_calcOutputQuant, self, 1);
  }
  const int32_t per = task_ops / (7 * c);
  self->cast_pixels_in_task = per > 1 ? per : 1;
  ret |= append(forward, "qint32_to_qint8.cast_to_qint8", kCastMembers[p], self,
                n * ((hw - 1) / self->cast_pixels_in_task + 1));
  return ret;
}

fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_makeCoef(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  return fen_dnn_Tensor_makeQuantCoefs(((Self *)object)->input);
}

fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_initMinvMaxv(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const fen_dnn_Tensor *in = self->input;
  self->minv = in->has_minv ? in->minv : kFloatMax;
  self->maxv = in->has_maxv ? in->maxv : -kFloatMax;
  return fen_dnn_Tensor_makeQuantCoefs(self->input);
}

fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_calcOutputQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  fen_dnn_Tensor *out = self->output;
  out->has_minv = 1;
  out->has_maxv = 1;
  out->minv = self->minv;
  out->maxv = self->maxv;
  return fen_dnn_Tensor_calcQuantFromMinvMaxv(out);
}
