// LRNCpuNeon: across-channel response normalisation with beta 0.75 on
// channel-last images, 256 pixels a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_lrn_cpu_neon"
#include <math.h>

#include "fen_dnn_dnn_neon_estimates.h"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineLRNCpuNeon Self;

namespace {

const int32_t kPixels = 256;

int64_t pixelsPerImage(const fen_dnn_Tensor *t) {
  const int64_t C = t->shape[t->rank - 1], N = t->shape[0];
  return C > 0 && N > 0 ? t->num / C / N : 0;
}

// The window sums of every pixel come from a 64-bit prefix row; each
// channel's value is formed and written before a later channel's, so that
// the output may share the input's storage.
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerLRN *lrn = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t P = pixelsPerImage(in), per_image = (P + kPixels - 1) / kPixels;
  const int32_t C = in->shape[in->rank - 1];
  if (per_image <= 0) return FEN_DNN_OK;
  const int64_t n = task / per_image, p0 = (task - n * per_image) * kPixels, p1 = p0 + kPixels < P ? p0 + kPixels : P;
  const int32_t h = lrn->local_size / 2;
  const double a = (double)(lrn->alpha / (float)lrn->local_size), kappa = (double)lrn->kappa;
  double *S = self->prefix + (int64_t)task * (C + 1);
  const int32_t vector_end = C / 4 * 4;
  for (int64_t p = p0; p < p1; ++p) {
    const float *x = (const float *)((const char *)in->data + n * in->strides[0]) + p * C;
    float *y = (float *)((char *)out->data + n * out->strides[0]) + p * C;
    S[0] = 0.0;
    for (int32_t c = 0; c < C; ++c) S[c + 1] = S[c] + (double)(x[c] * x[c]);
    auto base = [&](int32_t c) {
      const int32_t lo = c - h > 0 ? c - h : 0, hi = c + h < C - 1 ? c + h : C - 1;
      return (float)((S[hi + 1] - S[lo]) * a + kappa);
    };
    for (int32_t c = 0; c < vector_end; c += 4) {
      const float dl[4] = {base(c), base(c + 1), base(c + 2), base(c + 3)};
      // d^(-3/4) as d^(-1/2) d^(1/4) from three estimates, no Newton step.
      const float32x4_t e1 = rsqrtEstimate4(vld1q_f32(dl));
      const float32x4_t e3 = recipEstimate4(rsqrtEstimate4(e1));
      vst1q_f32(y + c, vmulq_f32(vmulq_f32(e1, e3), vld1q_f32(x + c)));
    }
    for (int32_t c = vector_end; c < C; ++c) {
      const double s = sqrt((double)base(c));
      y[c] = x[c] * (float)(1.0 / (s * sqrt(s)));
    }
  }
  return FEN_DNN_OK;
}

void dropPrefix(Self *self) {
  if (self->prefix) fen_dnn_Env_free(self->env, self->prefix);
  self->prefix = NULL;
}

}  // namespace

void *fen_dnn_create_DnnRoutineLRNCpuNeon(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineLRNCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineLRNCpuNeon_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_DnnRoutineLRNCpuNeon_cleanup(self);
  bind(self, routine);
  return !self->obj || self->obj->is_within_ch || self->obj->beta != 0.75f ? FEN_DNN_ERROR_UNSUPPORTED : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNeon_cleanup(void *object) {
  Self *self = (Self *)object;
  dropPrefix(self);
  resetObject(self);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  dropPrefix(self);
  fen_dnn_Result ret = takeFloat32Blobs(self->env, self->layer, 1, &self->input, &self->output, 0);
  if (ret) return ret;
  const fen_dnn_Tensor *in = self->input;
  FEN_DNN_CHECK_RETURN(self->env, in->rank < 2 || in->num != self->output->num, FEN_DNN_ERROR_STATE);
  self->pixels_per_task = kPixels;
  const int64_t tasks = (int64_t)in->shape[0] * ((pixelsPerImage(in) + kPixels - 1) / kPixels);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward_record);
  ret |= fen_dnn_DnnForward_append(forward_record, NULL, forward, NULL, (int32_t)tasks);
  const int64_t doubles = tasks * ((int64_t)in->shape[in->rank - 1] + 1);
  self->prefix = doubles > 0 ? (double *)fen_dnn_Env_malloc(self->env, doubles * (int64_t)sizeof(double)) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->prefix, FEN_DNN_ERROR_MALLOC);
  return ret;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LRNCpuNeon = {
    fen_dnn_create_DnnRoutineLRNCpuNeon, fen_dnn_destroy_DnnRoutineLRNCpuNeon, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineLRNCpuNeon_init,   fen_dnn_DnnRoutineLRNCpuNeon_cleanup, fen_dnn_DnnRoutineLRNCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
