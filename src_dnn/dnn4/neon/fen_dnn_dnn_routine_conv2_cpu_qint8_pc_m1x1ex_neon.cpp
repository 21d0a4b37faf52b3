// Conv2CpuQint8PCM1x1exNeon: 8-bit 1 x 1 convolution with a per-channel
// kernel, runs of output pixels against groups of 16 and 8 output channels.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2_cpu_qint8_pc_m1x1ex_neon"
#include <vector>

#include "fen_dnn_dnn_routine_conv2_qint8_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_routines::conv2_q8neon;

typedef fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon Self;

namespace {

// NP pixels from pixel p (accumulators at acc, pixel stride K) against the
// input channels [c0, c1) of the group's rows (rows real rows; a re-laid
// fourth channel past them is not multiplied). Pair products are summed in
// 32 bits: no 16-bit lane can wrap.
template <int A, int G, int NP>
void pixels(const Self *self, int32_t *acc, const int8_t *x, int64_t xstride, const int8_t *w, int64_t rows, int64_t c0,
            int64_t c1, int64_t K, const int32_t *kb, const int32_t *ib, const int32_t *bb) {
  int32x4_t s[NP][G / 4];
  for (int i = 0; i < NP; ++i) {
    for (int l = 0; l < G / 4; ++l) {
      s[i][l] = vld1q_s32(acc + i * K + 4 * l);
      if (c0 == 0) {
        s[i][l] = vaddq_s32(s[i][l], vld1q_s32(kb + 4 * l));
        if (A) s[i][l] = vaddq_s32(vaddq_s32(s[i][l], vld1q_s32(bb + 4 * l)), vld1q_s32(ib + i * K + 4 * l));
      }
    }
  }
  const int64_t end = c1 < rows ? c1 : rows;
  for (int64_t c = c0; c < end; ++c) {
    int8x8_t wv[G / 8];
    for (int h = 0; h < G / 8; ++h) wv[h] = vld1_s8(w + c * G + 8 * h);
    for (int i = 0; i < NP; ++i) {
      const int8x8_t xv = vdup_n_s8(x[i * xstride + c]);
      for (int h = 0; h < G / 8; ++h) {
        const int16x8_t prod = vmull_s8(wv[h], xv);
        s[i][2 * h] = vaddw_s16(s[i][2 * h], vget_low_s16(prod));
        s[i][2 * h + 1] = vaddw_s16(s[i][2 * h + 1], vget_high_s16(prod));
      }
    }
  }
  for (int i = 0; i < NP; ++i) {
    for (int l = 0; l < G / 4; ++l) vst1q_s32(acc + i * K + 4 * l, s[i][l]);
  }
}

template <int A, int R, int Q, int G>
void forwardRun(const Self *self, int32_t n, int64_t p0, int64_t p1, int32_t gi, int64_t oc0, int64_t L) {
  const fen_dnn_Tensor *X = self->input_qint8c4 ? self->input_qint8c4 : self->input;
  const fen_dnn_Tensor *acc_t = self->output_qint32;
  const int64_t K = acc_t->shape[3], plane = (int64_t)acc_t->shape[1] * acc_t->shape[2], Cx = X->shape[3];
  const fen_dnn_Tensor *wt = group(self, gi);
  const int64_t rows = wt->shape[2];
  int32_t *acc = (int32_t *)acc_t->data + (n * plane + p0) * K + oc0;
  const int64_t xstride = X->strides[2];
  const int8_t *x = (const int8_t *)X->data + n * X->strides[0] + p0 * xstride;
  const int32_t *kb = (const int32_t *)self->kernel_bias->data + oc0;
  const int32_t *ib = A ? (const int32_t *)self->input_bias->data + (n * plane + p0) * K + oc0 : NULL;
  const int32_t *bb = A ? (const int32_t *)self->base_bias->data + oc0 : NULL;
  const int32_t *rebased = (const int32_t *)self->rebased_bias->data + oc0;
  const int64_t count = p1 - p0;
  for (int64_t p = 0; p < count; ++p) {
    for (int l = 0; l < G; l += 4) vst1q_s32(acc + p * K + l, vld1q_s32(rebased + l));
  }
  const int8_t *w = (const int8_t *)wt->data;
  for (int64_t c0 = 0; c0 < Cx; c0 += L) {
    const int64_t c1 = c0 + L < Cx ? c0 + L : Cx;
    int64_t p = 0;
    for (; p + 4 <= count; p += 4)
      pixels<A, G, 4>(self, acc + p * K, x + p * xstride, xstride, w, rows, c0, c1, K, kb, A ? ib + p * K : NULL, bb);
    for (; p < count; ++p)
      pixels<A, G, 1>(self, acc + p * K, x + p * xstride, xstride, w, rows, c0, c1, K, kb, A ? ib + p * K : NULL, bb);
  }
  outputPass<R, Q, G>(self, acc, Q ? (int8_t *)self->output->data + (n * plane + p0) * K + oc0 : NULL, count, K, oc0);
}

template <int A, int R, int Q>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t T = arg->task_num / self->output_qint32->shape[0];
  const int32_t n = task / T, u = task % T, og = self->oxy_groups;
  const int64_t K = self->output_qint32->shape[3];
  const int64_t plane = (int64_t)self->output_qint32->shape[1] * self->output_qint32->shape[2];
  int32_t v, gi;
  int64_t oc0, L;
  const bool wide = u < self->tasks16;
  if (wide) {
    gi = u / og, v = u % og, oc0 = 16 * (int64_t)gi, L = self->cache / 64 / 4 * 4;
  } else if (u < self->tasks) {
    const int32_t w = u - self->tasks16;
    v = w % og, gi = self->groups16 + w / og, oc0 = K / 16 * 16 + 8 * (int64_t)(w / og), L = self->cache / 32 / 4 * 4;
  } else {
    return FEN_DNN_OK;
  }
  if (L < 4) L = 4;  // a small cache still advances
  const int64_t p0 = (int64_t)self->oxynum_in_task * v;
  const int64_t p1 = p0 + self->oxynum_in_task < plane ? p0 + self->oxynum_in_task : plane;
  if (p0 >= p1) return FEN_DNN_OK;
  if (wide)
    forwardRun<A, R, Q, 16>(self, n, p0, p1, gi, oc0, L);
  else
    forwardRun<A, R, Q, 8>(self, n, p0, p1, gi, oc0, L);
  return FEN_DNN_OK;
}

// Index a 6 + r 2 + k.
const fen_dnn_DnnTaskFn kForward[12] = {
    forward<0, 0, 0>, forward<0, 0, 1>, forward<0, 1, 0>, forward<0, 1, 1>, forward<0, 2, 0>, forward<0, 2, 1>,
    forward<1, 0, 0>, forward<1, 0, 1>, forward<1, 1, 0>, forward<1, 1, 1>, forward<1, 2, 0>, forward<1, 2, 1>,
};

}  // namespace

void *fen_dnn_create_DnnRoutineConv2CpuQint8PCM1x1exNeon(fen_dnn_Env *env) { return create<Self>(env); }
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_cleanup(void *object) { return cleanup<Self>(object); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PCM1x1exNeon(fen_dnn_Env *env, void *object) {
  return destroy<Self>(env, object);
}

const char *fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'task_ops': [32768], 'oxynum_in_task': [32, 8, 128]}";
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bool usable = false;
  const fen_dnn_Result ret = initWorks(self, routine, &usable);
  if (!usable) return FEN_DNN_ERROR_UNSUPPORTED;
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  self->oxynum_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "oxynum_in_task"));
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const Geometry g = geometryOf(conv);
  const bool one = g.kh == 1 && g.kw == 1 && conv->strides[0] == 1 && conv->strides[1] == 1 && conv->dilations[0] == 1 &&
                   conv->dilations[1] == 1;
  // Pads would make the output plane larger than the input's.
  const bool unpadded = conv->pads[0] == 0 && conv->pads[1] == 0 && conv->pads[2] == 0 && conv->pads[3] == 0 &&
                        g.OH == g.H && g.OW == g.W;
  if ((g.C % 4 != 0 && g.C != 3) || g.K % 8 != 0 || !one || !unpadded || self->task_ops < 1 || self->cache < 1 ||
      self->oxynum_in_task < 1)
    return FEN_DNN_ERROR_UNSUPPORTED;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_preprocess(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return preprocess<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_calcInputBias(void *object, int32_t task,
                                                                        fen_dnn_DnnForwardArg *arg) {
  return calcInputBias<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const Geometry g = geometryOf(self->obj);
  std::vector<int32_t> sizes((size_t)(g.K / 16), 16);
  if (g.K % 16 == 8) sizes.push_back(8);
  bool done = false;
  fen_dnn_Result ret = compileFront(self, forward, self->is_asym ? "qint8_pc_asym_hwck16" : "qint8_pc_sym_hwck16",
                                    sizes.data(), (int32_t)sizes.size(), &done);
  if (done) return ret;
  self->oxy_groups = (int32_t)taskNum(g.OH * g.OW, self->oxynum_in_task);
  self->groups16 = (int32_t)(g.K / 16);
  self->tasks16 = self->oxy_groups * self->groups16;
  self->groups = self->groups16 + (int32_t)(g.K % 16) / 8;
  self->tasks = self->oxy_groups * self->groups;
  return ret | compileBack(self, forward, kForward, g.N * (int64_t)self->tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PCM1x1exNeon = {
    fen_dnn_create_DnnRoutineConv2CpuQint8PCM1x1exNeon,  fen_dnn_destroy_DnnRoutineConv2CpuQint8PCM1x1exNeon,
    fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_init,
    fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_cleanup, fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
