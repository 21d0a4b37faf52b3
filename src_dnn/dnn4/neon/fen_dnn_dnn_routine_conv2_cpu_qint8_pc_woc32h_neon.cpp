// Conv2CpuQint8PCWoc32hNeon: 8-bit convolution with a per-channel kernel
// in groups of 32, 16 and 8 output channels, input channels in pairs.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2_cpu_qint8_pc_woc32h_neon"
#include <vector>

#include "fen_dnn_dnn_routine_conv2_qint8_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_routines::conv2_q8neon;

typedef fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon Self;

namespace {

// The forward kernels: one image, one group of G output channels, one band
// of output rows.
template <int G>
struct Acc {
  int32x4_t v[G / 4];
};

template <int A, int R, int K, int G>
void forwardGroup(const Self *self, int32_t n, int64_t y0, int64_t y1, int32_t gi, int64_t oc0) {
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const fen_dnn_Tensor *X = self->input_qint8c4 ? self->input_qint8c4 : self->input;
  const fen_dnn_Tensor *wt = group(self, gi);
  const int64_t H = X->shape[1], W = X->shape[2], Cx = X->shape[3];
  const fen_dnn_Tensor *acc_t = self->output_qint32;
  const int64_t OH = acc_t->shape[1], OW = acc_t->shape[2], Kout = acc_t->shape[3];
  const int64_t kh_n = wt->shape[0], kw_n = wt->shape[1], P = wt->shape[2];
  int32_t *acc = (int32_t *)acc_t->data + ((n * OH + y0) * OW) * Kout + oc0;
  const int64_t pixels = (y1 - y0) * OW;
  const int32_t *rebased = (const int32_t *)self->rebased_bias->data + oc0;
  for (int64_t p = 0; p < pixels; ++p) {
    for (int l = 0; l < G; l += 4) vst1q_s32(acc + p * Kout + l, vld1q_s32(rebased + l));
  }
  int64_t B = self->cache / G / 2 * 2;
  if (B < 2) B = 2;
  const int8_t *xb = (const int8_t *)X->data + n * X->strides[0];
  const int32_t *kbias = (const int32_t *)self->kernel_bias->data;
  const int32_t *ib = A ? (const int32_t *)self->input_bias->data + n * H * W * Kout + oc0 : NULL;
  const int32_t *bb = A ? (const int32_t *)self->base_bias->data + oc0 : NULL;
  const int64_t sh = conv->strides[0], sw = conv->strides[1], dh = conv->dilations[0], dw = conv->dilations[1];
  for (int64_t kh = 0; kh < kh_n; ++kh) {
    const int64_t a = conv->pads[0] - dh * kh;
    // Rows y with 0 <= s y - a < H: ceil(a / s) ... floor((a + H - 1) / s).
    const int64_t first = a > 0 ? (a + sh - 1) / sh : -((-a) / sh);
    const int64_t lastp = a + H - 1 >= 0 ? (a + H - 1) / sh + 1 : -((-(a + H - 1) + sh - 1) / sh) + 1;
    const int64_t ya = first > y0 ? first : y0, yb = lastp < y1 ? lastp : y1;
    if (ya >= yb) continue;
    for (int64_t kw = 0; kw < kw_n; ++kw) {
      const int64_t a2 = conv->pads[1] - dw * kw;
      const int64_t fx = a2 > 0 ? (a2 + sw - 1) / sw : -((-a2) / sw);
      const int64_t lx = a2 + W - 1 >= 0 ? (a2 + W - 1) / sw + 1 : -((-(a2 + W - 1) + sw - 1) / sw) + 1;
      const int64_t xa = fx > 0 ? fx : 0, xe = lx < OW ? lx : OW;
      if (xa >= xe) continue;
      const int32_t *kb = kbias + (kh * kw_n + kw) * Kout + oc0;
      const int8_t *wtap = (const int8_t *)wt->data + (kh * kw_n + kw) * P * G * 2;
      for (int64_t c0 = 0; c0 < Cx; c0 += B) {
        const int64_t c1 = c0 + B < Cx ? c0 + B : Cx;
        for (int64_t y = ya; y < yb; ++y) {
          const int64_t iy = sh * y + dh * kh - conv->pads[0];
          for (int64_t x = xa; x < xe; ++x) {
            const int64_t ix = sw * x + dw * kw - conv->pads[1];
            int32_t *pa = acc + ((y - y0) * OW + x) * Kout;
            Acc<G> s;
            for (int l = 0; l < G / 4; ++l) s.v[l] = vld1q_s32(pa + 4 * l);
            if (c0 == 0) {
              for (int l = 0; l < G / 4; ++l) {
                s.v[l] = vaddq_s32(s.v[l], vld1q_s32(kb + 4 * l));
                if (A) {
                  s.v[l] = vaddq_s32(s.v[l], vld1q_s32(ib + (iy * W + ix) * Kout + 4 * l));
                  s.v[l] = vaddq_s32(s.v[l], vld1q_s32(bb + 4 * l));
                }
              }
            }
            const int8_t *px = xb + iy * X->strides[1] + ix * X->strides[2];
            for (int64_t p = c0 / 2; 2 * p < c1; ++p) {
              int16_t pair;
              memcpy(&pair, px + 2 * p, 2);
              const int8x8_t xv = vreinterpret_s8_s16(vdup_n_s16(pair));
              const int8_t *wp = wtap + p * G * 2;
              for (int l = 0; l < G / 4; ++l) s.v[l] = vpadalq_s16(s.v[l], vmull_s8(vld1_s8(wp + 8 * l), xv));
            }
            for (int l = 0; l < G / 4; ++l) vst1q_s32(pa + 4 * l, s.v[l]);
          }
        }
      }
    }
  }
  outputPass<R, K, G>(self, acc, K ? (int8_t *)self->output->data + ((n * OH + y0) * OW) * Kout + oc0 : NULL, pixels, Kout,
                      oc0);
}

template <int A, int R, int K>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t T = arg->task_num / self->output_qint32->shape[0];
  const int32_t n = task / T, u = task % T, rg = self->row_groups;
  const int64_t Kout = self->output_qint32->shape[3], OH = self->output_qint32->shape[1];
  int32_t gi, band;
  int64_t oc0;
  int width;
  if (u < self->task_ends[0]) {
    gi = u / rg, band = u % rg, oc0 = 32 * (int64_t)gi, width = 32;
  } else if (u < self->task_ends[1]) {
    const int32_t v = u - self->task_ends[0];
    band = v % rg, oc0 = Kout / 32 * 32 + 16 * (int64_t)(v / rg), gi = self->group_ends[0] + v / rg, width = 16;
  } else if (u < self->task_ends[2]) {
    const int32_t v = u - self->task_ends[1];
    band = v % rg, oc0 = Kout / 16 * 16 + 8 * (int64_t)(v / rg), gi = self->group_ends[1] + v / rg, width = 8;
  } else {
    return FEN_DNN_OK;
  }
  const int64_t y0 = (int64_t)self->rows_in_task * band;
  const int64_t y1 = y0 + self->rows_in_task < OH ? y0 + self->rows_in_task : OH;
  if (width == 32) forwardGroup<A, R, K, 32>(self, n, y0, y1, gi, oc0);
  if (width == 16) forwardGroup<A, R, K, 16>(self, n, y0, y1, gi, oc0);
  if (width == 8) forwardGroup<A, R, K, 8>(self, n, y0, y1, gi, oc0);
  return FEN_DNN_OK;
}

// Index a 6 + r 2 + k.
const fen_dnn_DnnTaskFn kForward[12] = {
    forward<0, 0, 0>, forward<0, 0, 1>, forward<0, 1, 0>, forward<0, 1, 1>, forward<0, 2, 0>, forward<0, 2, 1>,
    forward<1, 0, 0>, forward<1, 0, 1>, forward<1, 1, 0>, forward<1, 1, 1>, forward<1, 2, 0>, forward<1, 2, 1>,
};

}  // namespace

void *fen_dnn_create_DnnRoutineConv2CpuQint8PCWoc32hNeon(fen_dnn_Env *env) { return create<Self>(env); }
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_cleanup(void *object) { return cleanup<Self>(object); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PCWoc32hNeon(fen_dnn_Env *env, void *object) {
  return destroy<Self>(env, object);
}

const char *fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'task_ops': [32768, 65536, 131072]}";
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bool usable = false;
  const fen_dnn_Result ret = initWorks(self, routine, &usable);
  if (!usable) return FEN_DNN_ERROR_UNSUPPORTED;
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const Geometry g = geometryOf(self->obj);
  if ((g.C % 2 != 0 && g.C != 3) || g.K % 8 != 0 || self->task_ops < 1 || self->cache < 1) return FEN_DNN_ERROR_UNSUPPORTED;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_preprocess(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return preprocess<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_calcInputBias(void *object, int32_t task,
                                                                        fen_dnn_DnnForwardArg *arg) {
  return calcInputBias<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const Geometry g = geometryOf(self->obj);
  const int32_t K = (int32_t)g.K;
  self->group_ends[0] = K / 32;
  self->group_ends[1] = self->group_ends[0] + (K % 32) / 16;
  self->group_ends[2] = self->group_ends[1] + (K % 16) / 8;
  self->group_ends[3] = self->group_ends[2] + (K % 8) / 4;
  self->group_ends[4] = self->group_ends[3] + K % 4;
  std::vector<int32_t> sizes((size_t)self->group_ends[0], 32);
  if (self->group_ends[1] > self->group_ends[0]) sizes.push_back(16);
  if (self->group_ends[2] > self->group_ends[1]) sizes.push_back(8);
  bool done = false;
  fen_dnn_Result ret = compileFront(self, forward, self->is_asym ? "qint8_pc_asym_hwck32c2s" : "qint8_pc_sym_hwck32c2s",
                                    sizes.data(), (int32_t)sizes.size(), &done);
  if (done) return ret;
  self->rows_in_task = atLeastOne(self->task_ops, g.OW * g.kh * g.kw * g.C * 32);
  self->row_groups = (int32_t)taskNum(g.OH, self->rows_in_task);
  for (int i = 0; i < 5; ++i) self->task_ends[i] = self->row_groups * self->group_ends[i];
  return ret | compileBack(self, forward, kForward, g.N * (int64_t)self->task_ends[4]);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon = {
    fen_dnn_create_DnnRoutineConv2CpuQint8PCWoc32hNeon,  fen_dnn_destroy_DnnRoutineConv2CpuQint8PCWoc32hNeon,
    fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_init,
    fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_cleanup, fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
