// CastCpuNeon: float32 <-> float16, dynamic per-tensor quantisation of
// float32 to qint8 / quint8 and dequantisation back, 32768 elements a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_cast_cpu_neon"
#include <float.h>

#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineCastCpuNeon Self;

namespace {

const int32_t kUnit = 32768;

bool slice(const Self *self, int32_t task, int64_t *start, int64_t *count) {
  return flatSlice(task, self->unit, self->input->num, start, count);
}

fen_dnn_Result toFloat16(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int64_t s, n;
  if (slice(self, task, &s, &n)) fen_dnn_float32to16((uint16_t *)self->output->data + s, (const float *)self->input->data + s, n);
  return FEN_DNN_OK;
}

fen_dnn_Result fromFloat16(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int64_t s, n;
  if (slice(self, task, &s, &n)) fen_dnn_float16to32((float *)self->output->data + s, (const uint16_t *)self->input->data + s, n);
  return FEN_DNN_OK;
}

fen_dnn_Result initMinMax(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  self->minv = FLT_MAX;
  self->maxv = -FLT_MAX;
  return FEN_DNN_OK;
}

// The slice's extremes on W lanes at a time (W / 4 minimum and maximum
// accumulators), merged into the running pair.
template <int W>
void foldBlocks(const float *x, int64_t count, int64_t *i, float32x4_t *lo, float32x4_t *hi, bool once) {
  Block<W> mn, mx;
  mn.load(x + *i), mx.load(x + *i);
  bool any = false;
  for (; *i + W <= count; *i += W) {
    any = true;
    for (int l = 0; l < W / 4; ++l) {
      const float32x4_t v = vld1q_f32(x + *i + 4 * l);
      mn.v[l] = vminq_f32(mn.v[l], v), mx.v[l] = vmaxq_f32(mx.v[l], v);
    }
    if (once) {
      *i += W;
      break;
    }
  }
  if (!any) return;
  for (int l = 0; l < W / 4; ++l) *lo = vminq_f32(*lo, mn.v[l]), *hi = vmaxq_f32(*hi, mx.v[l]);
}

fen_dnn_Result calcMinMax(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  int64_t s, n, i = 0;
  if (!flatSlice(task, self->minmax_unit, self->input->num, &s, &n)) return FEN_DNN_OK;
  const float *x = (const float *)self->input->data + s;
  float32x4_t lo = vdupq_n_f32(FLT_MAX), hi = vdupq_n_f32(-FLT_MAX);
  if (n >= 32) foldBlocks<32>(x, n, &i, &lo, &hi, false);
  if (i + 16 <= n) foldBlocks<16>(x, n, &i, &lo, &hi, true);
  if (i + 8 <= n) foldBlocks<8>(x, n, &i, &lo, &hi, true);
  if (i + 4 <= n) foldBlocks<4>(x, n, &i, &lo, &hi, true);
  float l4[4], h4[4];
  vst1q_f32(l4, lo), vst1q_f32(h4, hi);
  float mn = l4[0], mx = h4[0];
  for (int l = 1; l < 4; ++l) mn = l4[l] < mn ? l4[l] : mn, mx = h4[l] > mx ? h4[l] : mx;
  for (; i < n; ++i) mn = x[i] < mn ? x[i] : mn, mx = x[i] > mx ? x[i] : mx;
  fen_dnn_Mutex_lock(&self->lock);
  self->maxv = mx > self->maxv ? mx : self->maxv;
  self->minv = mn < self->minv ? mn : self->minv;
  fen_dnn_Mutex_unlock(&self->lock);
  return FEN_DNN_OK;
}

fen_dnn_Result calcQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  fen_dnn_Tensor *out = self->output;
  out->has_minv = out->has_maxv = 1;
  out->minv = self->minv;
  out->maxv = self->maxv;
  return fen_dnn_Tensor_calcQuantFromMinvMaxv(out);
}

// The code of v (v + 0.5 signed for qint8, truncated, saturated). Clamped
// in float first: truncation beyond the range gives the same bound.
template <bool kSigned>
inline float32x4_t rounded4(float32x4_t v) {
  if (kSigned) {
    const uint32x4_t sign = vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x80000000u));
    v = vaddq_f32(v, vreinterpretq_f32_u32(vorrq_u32(sign, vreinterpretq_u32_f32(vdupq_n_f32(0.5f)))));
    return vminq_f32(vmaxq_f32(v, vdupq_n_f32(-128.0f)), vdupq_n_f32(127.0f));
  }
  v = vaddq_f32(v, vdupq_n_f32(0.5f));
  return vminq_f32(vmaxq_f32(v, vdupq_n_f32(0.0f)), vdupq_n_f32(255.0f));
}

template <bool kSigned>
inline int32_t rounded1(float v) {
  if (kSigned) {
    v = v > 0.0f ? v + 0.5f : v - 0.5f;
    v = v < -128.0f ? -128.0f : v > 127.0f ? 127.0f : v;
  } else {
    v = v < 0.0f ? 0.0f : (v < 255.0f ? v : 255.0f) + 0.5f;
    v = v > 255.0f ? 255.0f : v;
  }
  return v == v ? (int32_t)v : 0;
}

template <bool kSigned>
fen_dnn_Result quantise(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int64_t s, n, i = 0;
  if (!slice(self, task, &s, &n)) return FEN_DNN_OK;
  const fen_dnn_Quant q = self->output->quants[0];
  const float r = 1.0f / q.scale, c = -(q.offset / q.scale);
  const float *x = (const float *)self->input->data + s;
  uint8_t *y = (uint8_t *)self->output->data + s;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; l += 4) {
      const float32x4_t v = rounded4<kSigned>(vfmaq_f32(vdupq_n_f32(c), vld1q_f32(x + i + l), vdupq_n_f32(r)));
      int32_t codes[4];
      vst1q_s32(codes, vcvtq_s32_f32(v));
      for (int k = 0; k < 4; ++k) y[i + l + k] = (uint8_t)codes[k];
    }
  }
  for (; i < n; ++i) y[i] = (uint8_t)rounded1<kSigned>((x[i] - q.offset) / q.scale);
  return FEN_DNN_OK;
}

template <bool kSigned>
fen_dnn_Result dequantise(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int64_t s, n, i = 0;
  if (!slice(self, task, &s, &n)) return FEN_DNN_OK;
  const fen_dnn_Quant q = self->input->quants[0];
  const uint8_t *x = (const uint8_t *)self->input->data + s;
  float *y = (float *)self->output->data + s;
  auto code = [&](int64_t k) { return kSigned ? (float)(int8_t)x[k] : (float)x[k]; };
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; l += 4) {
      const float v[4] = {code(i + l), code(i + l + 1), code(i + l + 2), code(i + l + 3)};
      vst1q_f32(y + i + l, vfmaq_f32(vdupq_n_f32(q.offset), vld1q_f32(v), vdupq_n_f32(q.scale)));
    }
  }
  for (; i < n; ++i) y[i] = q.scale * code(i) + q.offset;
  return FEN_DNN_OK;
}

// The stages of each supported pair.
struct Conversion {
  int32_t from, to;
  const char *name;
  fen_dnn_DnnTaskFn fn;
  bool measures;                       // the range and entry stages first
};
const Conversion kConversions[] = {
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_FLOAT16, "float32_to_float16", toFloat16, false},
    {FEN_DNN_DTYPE_FLOAT16, FEN_DNN_DTYPE_FLOAT32, "float16_to_float32", fromFloat16, false},
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_QINT8, "float32_to_qint8", quantise<true>, true},
    {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_QUINT8, "float32_to_quint8", quantise<false>, true},
    {FEN_DNN_DTYPE_QINT8, FEN_DNN_DTYPE_FLOAT32, "qint8_to_float32", dequantise<true>, false},
    {FEN_DNN_DTYPE_QUINT8, FEN_DNN_DTYPE_FLOAT32, "quint8_to_float32", dequantise<false>, false},
};

const Conversion *findConversion(int32_t from, int32_t to) {
  for (const Conversion &c : kConversions) {
    if (c.from == from && c.to == to) return &c;
  }
  return NULL;
}

}  // namespace

void *fen_dnn_create_DnnRoutineCastCpuNeon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) fen_dnn_construct_Mutex(&self->lock, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineCastCpuNeon(fen_dnn_Env *env, void *object) {
  if (!object) return FEN_DNN_OK;
  const fen_dnn_Result ret = fen_dnn_DnnRoutineCastCpuNeon_cleanup(object);
  fen_dnn_Env_free(env, object);
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineCastCpuNeon_cleanup(void *object) {
  Self *self = (Self *)object;
  const fen_dnn_Result ret = fen_dnn_Mutex_cleanup(&self->lock);
  fen_dnn_Mutex lock = self->lock;
  resetObject(self);
  self->lock = lock;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineCastCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = fen_dnn_DnnRoutineCastCpuNeon_cleanup(self);
  bind(self, routine);
  ret |= fen_dnn_Mutex_init(&self->lock);
  const fen_dnn_DnnLayer *prev = fen_dnn_DnnLayer_getPrevLayer(self->layer, 0);
  const int32_t from = prev ? fen_dnn_DnnLayer_getOutputDType(prev, fen_dnn_DnnLayer_getPrevLayerOutputIndex(self->layer, 0)) : 0;
  if (!findConversion(from, fen_dnn_DnnLayer_getOutputDType(self->layer, 0))) return FEN_DNN_ERROR_UNSUPPORTED;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineCastCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, self->input->num > self->output->num, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward_record);
  const Conversion *c = findConversion(self->input->dtype, self->output->dtype);
  if (!c) return FEN_DNN_ERROR_UNSUPPORTED;
  const int64_t n = self->input->num, tasks = n > 0 ? (n - 1) / kUnit + 1 : 1;
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  self->unit = kUnit;
  if (c->measures) {
    self->minmax_unit = kUnit;
    ret |= fen_dnn_DnnForward_append(forward_record, "init_minv_maxv", initMinMax, NULL, 1);
    ret |= fen_dnn_DnnForward_append(forward_record, "calc_minv_maxv", calcMinMax, NULL, (int32_t)tasks);
    ret |= fen_dnn_DnnForward_append(forward_record, "calc_quant", calcQuant, NULL, 1);
  }
  return ret | fen_dnn_DnnForward_append(forward_record, c->name, c->fn, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_CastCpuNeon = {
    fen_dnn_create_DnnRoutineCastCpuNeon, fen_dnn_destroy_DnnRoutineCastCpuNeon, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineCastCpuNeon_init,   fen_dnn_DnnRoutineCastCpuNeon_cleanup, fen_dnn_DnnRoutineCastCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
