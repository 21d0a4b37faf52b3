// AddCpuQint8Neon2 and AddCpuQint8NeonST: two qint8 inputs brought to one
// accumulator step by 8-bit multipliers; the two-pass routine measures the
// sums and casts them, the single-pass one writes codes at once.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_add_cpu_qint8_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routine_qint8_tool.h"
#include "fen_dnn_dnn_routines_neon_qint8_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineAddCpuQint8Neon2 Two;
typedef fen_dnn_DnnRoutineAddCpuQint8NeonST One;

namespace {

const int32_t kOpsInTask = 32768;
const char kRecipe[] = "{'ops_in_task': [32768, 65536]}";
// Element steps of the vector loops (each step is whole eight-lane groups).
const int64_t kSteps32[] = {32, 16, 8};
const int64_t kSteps16[] = {16, 8};

// The accumulator step max(s_0, s_1) / 127 (max_scale gets the largest
// scale); a largest scale that is 0 or not finite counts as 1, so nothing
// divides by zero.
float accStep(fen_dnn_Tensor *const *inputs, float *max_scale) {
  float m = 0.0f;
  for (int i = 0; i < 2; ++i) m = inputs[i]->quants[0].scale > m ? inputs[i]->quants[0].scale : m;
  *max_scale = m;
  return (usableScale(m) ? m : 1.0f) / 127.0f;
}

// trunc(s / step + 0.5), kept to the 8-bit lanes' 0 .. 127.
int32_t laneMul(float s, float step) {
  const float m = s / step + 0.5f;
  return m >= 1.0f ? (m < 127.0f ? (int32_t)m : 127) : 0;
}

// Elements [*begin, *end) of task t; false when it has none.
bool elementRange(int32_t task, int32_t per_task, int64_t total, int64_t *begin, int64_t *end) {
  *begin = (int64_t)task * per_task;
  *end = *begin + per_task < total ? *begin + per_task : total;
  return *begin < *end;
}

// The sum stage of both routines: acc = muls[0] a + muls[1] b + bias,
// 32-bit wrapping, clipped to [floor, top] by the form R (0 none, 1 below
// only, 2 both).
struct Sum {
  int8x8_t m0, m1;
  int32x4_t bias, floor, top;
  int32_t s_m0, s_m1, s_bias, s_floor, s_top;
  Sum(const int32_t *muls, int32_t b, int32_t lo, int32_t hi)
      : m0(vdup_n_s8((int8_t)muls[0])), m1(vdup_n_s8((int8_t)muls[1])), bias(vdupq_n_s32(b)), floor(vdupq_n_s32(lo)),
        top(vdupq_n_s32(hi)), s_m0(muls[0]), s_m1(muls[1]), s_bias(b), s_floor(lo), s_top(hi) {}
  template <int R>
  int32x4_t clip(int32x4_t v) const {
    if (R >= 1) v = vmaxq_s32(v, floor);
    if (R == 2) v = vminq_s32(v, top);
    return v;
  }
  // Eight sums: 16-bit products (|m| <= 127, so the two fit), widened.
  template <int R>
  void eight(const int8_t *a, const int8_t *b, int32x4_t *lo, int32x4_t *hi) const {
    const int16x8_t p = vmlal_s8(vmull_s8(vld1_s8(a), m0), vld1_s8(b), m1);
    *lo = clip<R>(vaddw_s16(bias, vget_low_s16(p)));
    *hi = clip<R>(vaddw_s16(bias, vget_high_s16(p)));
  }
  template <int R>
  int32_t one(int8_t a, int8_t b) const {
    int32_t v = wrapAdd(s_m0 * a + s_m1 * b, s_bias);
    if (R >= 1) v = v > s_floor ? v : s_floor;
    if (R == 2) v = v < s_top ? v : s_top;
    return v;
  }
};

// (m acc + add) >> shift saturated to -128 .. 127, 32-bit wrapping.
template <int kShift>
struct Narrow {
  int32x4_t m, add;
  int32_t s_m, s_add;
  Narrow(int32_t mul, int32_t a) : m(vdupq_n_s32(mul)), add(vdupq_n_s32(a)), s_m(mul), s_add(a) {}
  int8x8_t eight(int32x4_t lo, int32x4_t hi) const {
    const int32x4_t h0 = vshrq_n_s32(vmlaq_s32(add, lo, m), kShift), h1 = vshrq_n_s32(vmlaq_s32(add, hi, m), kShift);
    return vqmovn_s16(vcombine_s16(vqmovn_s32(h0), vqmovn_s32(h1)));
  }
  int8_t one(int32_t acc) const {
    const int32_t h = (int32_t)((uint32_t)s_m * (uint32_t)acc + (uint32_t)s_add) >> kShift;
    return (int8_t)(h < -128 ? -128 : h > 127 ? 127 : h);
  }
};

// ---- two passes ----

template <int R>
fen_dnn_Result forwardTwo(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  Two *self = (Two *)object;
  int64_t begin, end;
  if (!elementRange(task, self->ops_in_task, self->output->num, &begin, &end)) return FEN_DNN_OK;
  const int8_t *a = (const int8_t *)self->inputs[0]->data + begin, *b = (const int8_t *)self->inputs[1]->data + begin;
  int32_t *out = (int32_t *)self->output_qint32->data + begin;
  const int64_t n = end - begin;
  const Sum sum(self->muls, self->bias, 0, self->relu_max_q);
  int32x4_t lo = vdupq_n_s32(INT32_MAX), hi = vdupq_n_s32(INT32_MIN);
  int64_t i = 0;
  // 32, 16 and 8 elements a step are the same eight-lane sums.
  for (const int64_t step : kSteps32) {
    for (; i + step <= n; i += step) {
      for (int64_t j = i; j < i + step; j += 8) {
        int32x4_t v0, v1;
        sum.eight<R>(a + j, b + j, &v0, &v1);
        vst1q_s32(out + j, v0);
        vst1q_s32(out + j + 4, v1);
        lo = vminq_s32(lo, vminq_s32(v0, v1));
        hi = vmaxq_s32(hi, vmaxq_s32(v0, v1));
      }
    }
  }
  int32_t s_lo = vminvq_s32(lo), s_hi = vmaxvq_s32(hi);
  for (; i < n; ++i) {
    const int32_t v = out[i] = sum.one<R>(a[i], b[i]);
    s_lo = v < s_lo ? v : s_lo;
    s_hi = v > s_hi ? v : s_hi;
  }
  fen_dnn_lockWord(&self->lock.lock);
  if (s_lo < self->min_acc) self->min_acc = s_lo;
  if (s_hi > self->max_acc) self->max_acc = s_hi;
  fen_dnn_unlockWord(&self->lock.lock);
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kTwoForms[3] = {forwardTwo<0>, forwardTwo<1>, forwardTwo<2>};

// ---- one pass ----

template <int R>
fen_dnn_Result forwardOne(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const One *self = (const One *)object;
  int64_t begin, end;
  if (!elementRange(task, self->ops_in_task, self->output->num, &begin, &end)) return FEN_DNN_OK;
  const int8_t *a = (const int8_t *)self->inputs[0]->data + begin, *b = (const int8_t *)self->inputs[1]->data + begin;
  int8_t *out = (int8_t *)self->output->data + begin;
  const int64_t n = end - begin;
  const Sum sum(self->muls, self->bias, self->relu_min_q, self->relu_max_q);
  const Narrow<14> cast(self->mul_out, 0);
  int64_t i = 0;
  for (const int64_t step : kSteps16) {
    for (; i + step <= n; i += step) {
      for (int64_t j = i; j < i + step; j += 8) {
        int32x4_t v0, v1;
        sum.eight<R>(a + j, b + j, &v0, &v1);
        vst1_s8(out + j, cast.eight(v0, v1));
      }
    }
  }
  for (; i < n; ++i) out[i] = cast.one(sum.one<R>(a[i], b[i]));
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kOneForms[3] = {forwardOne<0>, forwardOne<1>, forwardOne<2>};

// The blobs of both routines: two qint8 inputs with an entry and at least
// the output's elements, a qint8 output with one; then the input entries
// of the inputs whose bounds are known. *fixed: both inputs' were.
template <class T>
fen_dnn_Result takeAddBlobs(T *self, bool *fixed) {
  bool ok = true, q8 = true;
  self->output = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  ok = self->output && self->output->data;
  for (int i = 0; i < 2 && ok; ++i) {
    self->inputs[i] = fen_dnn_DnnLayer_getInputBlob(self->layer, i);
    ok = self->inputs[i] && self->inputs[i]->data;
  }
  FEN_DNN_CHECK_RETURN(self->env, !ok, FEN_DNN_ERROR_STATE);
  q8 = self->output->dtype == FEN_DNN_DTYPE_QINT8 && self->output->quant_num > 0 && self->output->num <= INT32_MAX;
  for (int i = 0; i < 2; ++i) {
    const fen_dnn_Tensor *in = self->inputs[i];
    q8 = q8 && in->dtype == FEN_DNN_DTYPE_QINT8 && in->quant_num > 0 && in->num >= self->output->num;
  }
  FEN_DNN_CHECK_RETURN(self->env, !q8, FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_Result ret = FEN_DNN_OK;
  *fixed = true;
  for (int i = 0; i < 2; ++i) {
    if (fen_dnn_Tensor_isFinite(self->inputs[i])) ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->inputs[i]);
    else *fixed = false;
  }
  return ret;
}

int32_t taskCount(const fen_dnn_Tensor *output, int32_t per_task) {
  const int64_t n = taskNum(output->num, per_task);
  return n > 0 ? (int32_t)n : 1;
}

}  // namespace

// ---- AddCpuQint8Neon2 ----

void *fen_dnn_create_DnnRoutineAddCpuQint8Neon2(fen_dnn_Env *env) {
  Two *self = createObject<Two>(env, FEN_DNN_LOG_SOURCE);
  if (!self) return NULL;
  self->ops_in_task = kOpsInTask;
  fen_dnn_construct_Spinlock(&self->lock, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineAddCpuQint8Neon2(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineAddCpuQint8Neon2_cleanup);
}

const char *fen_dnn_DnnRoutineAddCpuQint8Neon2_getParamsRecipe(void *) { return kRecipe; }

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_init(void *object, fen_dnn_DnnRoutine *routine) {
  Two *self = (Two *)object;
  fen_dnn_DnnRoutineAddCpuQint8Neon2_cleanup(self);
  bind(self, routine);
  if (!self->obj || self->layer->input_num != 2 || self->obj->broadcast || !self->obj->output) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Result ret = readTuning(self->env, routine, "ops_in_task", 1, &self->ops_in_task);
  if (ret) return ret;
  const fen_dnn_Tensor *out = self->obj->output;
  self->output_qint32 = fen_dnn_DnnLayer_addWork(self->layer, "output_qint32", FEN_DNN_DTYPE_QINT32, out->rank, out->shape, 0);
  if (!self->output_qint32) return FEN_DNN_ERROR_MALLOC;
  ret = fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, -1);
  return ret | fen_dnn_Spinlock_init(&self->lock);
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_cleanup(void *object) {
  Two *self = (Two *)object;
  const fen_dnn_Result ret = fen_dnn_Spinlock_cleanup(&self->lock);
  resetObject(self);
  self->ops_in_task = kOpsInTask;
  fen_dnn_construct_Spinlock(&self->lock, self->env);
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_calcMuls(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Two *self = (Two *)object;
  const float step = accStep(self->inputs, &self->max_input_scale);
  self->output_qint32->quants[0].scale = step;
  float offsets = 0.0f;
  for (int i = 0; i < 2; ++i) {
    self->muls[i] = laneMul(self->inputs[i]->quants[0].scale, step);
    offsets += self->inputs[i]->quants[0].offset;
  }
  self->bias = roundToInt32(offsets / step);
  if (self->obj->has_relu && self->obj->relu_max_value >= 0.0f) self->relu_max_q = roundToInt32(self->obj->relu_max_value / step);
  self->min_acc = INT32_MAX;
  self->max_acc = INT32_MIN;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_calcR32B32(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Two *self = (Two *)object;
  const fen_dnn_Quant &q = self->output->quants[0];
  FEN_DNN_CHECK_RETURN(self->env, !usableScale(q.scale), FEN_DNN_ERROR_STATE);
  const double s_out = q.scale, s_acc = self->output_qint32->quants[0].scale;
  self->r32 = truncToInt32(s_acc * 65536.0 / s_out + 0.5);
  self->b32 = truncToInt32(-(double)q.offset * 65536.0 / s_out + 32768.0);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_calcQuant(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  Two *self = (Two *)object;
  fen_dnn_Tensor *out = self->output;
  const float step = self->output_qint32->quants[0].scale;
  out->minv = step * (float)self->min_acc;
  out->maxv = step * (float)self->max_acc;
  out->has_minv = out->has_maxv = 1;
  const fen_dnn_Result ret = fen_dnn_Tensor_calcQuantFromMinvMaxv(out);
  return ret ? ret : fen_dnn_DnnRoutineAddCpuQint8Neon2_calcR32B32(self, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_castToQint8(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Two *self = (const Two *)object;
  int64_t begin, end;
  if (!elementRange(task, self->ops_in_task, self->output->num, &begin, &end)) return FEN_DNN_OK;
  const int32_t *acc = (const int32_t *)self->output_qint32->data + begin;
  int8_t *out = (int8_t *)self->output->data + begin;
  const int64_t n = end - begin;
  const Narrow<16> cast(self->r32, self->b32);
  int64_t i = 0;
  for (const int64_t step : kSteps32) {
    for (; i + step <= n; i += step) {
      for (int64_t j = i; j < i + step; j += 8) vst1_s8(out + j, cast.eight(vld1q_s32(acc + j), vld1q_s32(acc + j + 4)));
    }
  }
  for (; i < n; ++i) out[i] = cast.one(acc[i]);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_compile(void *object, fen_dnn_DnnForward *forward) {
  Two *self = (Two *)object;
  bool fixed;
  fen_dnn_Result ret = takeAddBlobs(self, &fixed);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, !self->output_qint32->data || !self->output_qint32->quant_num, FEN_DNN_ERROR_STATE);
  ret |= fen_dnn_DnnForward_clear(forward);
  const int32_t tasks = taskCount(self->output, self->ops_in_task);
  if (fixed) ret |= fen_dnn_DnnRoutineAddCpuQint8Neon2_calcMuls(self, 0, NULL);
  else ret |= fen_dnn_DnnForward_append(forward, "calc_muls", fen_dnn_DnnRoutineAddCpuQint8Neon2_calcMuls, NULL, 1);
  const int form = activationForm(self->obj->has_relu, self->obj->relu_max_value);
  ret |= fen_dnn_DnnForward_append(forward, "forward", kTwoForms[form], NULL, tasks);
  if (fen_dnn_Tensor_isFinite(self->output)) {
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
    if (fixed) ret |= fen_dnn_DnnRoutineAddCpuQint8Neon2_calcR32B32(self, 0, NULL);
    else ret |= fen_dnn_DnnForward_append(forward, "calc_r32_b32", fen_dnn_DnnRoutineAddCpuQint8Neon2_calcR32B32, NULL, 1);
  } else {
    ret |= fen_dnn_DnnForward_append(forward, "calc_quant", fen_dnn_DnnRoutineAddCpuQint8Neon2_calcQuant, NULL, 1);
  }
  return ret | fen_dnn_DnnForward_append(forward, "cast_to_qint8", fen_dnn_DnnRoutineAddCpuQint8Neon2_castToQint8, NULL, tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuQint8Neon2 = {
    fen_dnn_create_DnnRoutineAddCpuQint8Neon2, fen_dnn_destroy_DnnRoutineAddCpuQint8Neon2,
    fen_dnn_DnnRoutineAddCpuQint8Neon2_getParamsRecipe, fen_dnn_DnnRoutineAddCpuQint8Neon2_init,
    fen_dnn_DnnRoutineAddCpuQint8Neon2_cleanup, fen_dnn_DnnRoutineAddCpuQint8Neon2_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};

// ---- AddCpuQint8NeonST ----

void *fen_dnn_create_DnnRoutineAddCpuQint8NeonST(fen_dnn_Env *env) {
  One *self = createObject<One>(env, FEN_DNN_LOG_SOURCE);
  if (self) fen_dnn_DnnRoutineAddCpuQint8NeonST_cleanup(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineAddCpuQint8NeonST(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineAddCpuQint8NeonST_cleanup);
}

const char *fen_dnn_DnnRoutineAddCpuQint8NeonST_getParamsRecipe(void *) { return kRecipe; }

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_init(void *object, fen_dnn_DnnRoutine *routine) {
  One *self = (One *)object;
  fen_dnn_DnnRoutineAddCpuQint8NeonST_cleanup(self);
  bind(self, routine);
  if (!self->obj || self->layer->input_num != 2 || self->obj->broadcast || !self->obj->output ||
      !fen_dnn_Tensor_isFinite(self->obj->output))
    return FEN_DNN_ERROR_UNSUPPORTED;
  return readTuning(self->env, routine, "ops_in_task", 1, &self->ops_in_task);
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_cleanup(void *object) {
  One *self = (One *)object;
  resetObject(self);
  self->ops_in_task = kOpsInTask;
  self->acc_quant = fen_dnn_Quant{1.0f, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_calcMuls(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  One *self = (One *)object;
  float largest;
  const float step = accStep(self->inputs, &largest);
  const fen_dnn_Quant &q = self->output->quants[0];
  self->acc_quant = fen_dnn_Quant{step, q.offset, FEN_DNN_QUANT_ZERO_POINT_UNSET};
  self->mul_out = truncToInt32(step / q.scale * 16384.0f);
  float offsets = -q.offset;
  for (int i = 0; i < 2; ++i) {
    self->muls[i] = laneMul(self->inputs[i]->quants[0].scale, step);
    offsets += self->inputs[i]->quants[0].offset;
  }
  self->bias = roundToInt32(offsets / step);
  if (self->obj->has_relu) {
    self->relu_min_q = roundToInt32((0.0f - q.offset) / step);
    if (self->obj->relu_max_value >= 0.0f) self->relu_max_q = roundToInt32((self->obj->relu_max_value - q.offset) / step);
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_compile(void *object, fen_dnn_DnnForward *forward) {
  One *self = (One *)object;
  bool fixed;
  fen_dnn_Result ret = takeAddBlobs(self, &fixed);
  if (ret) return ret;
  ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (fixed) ret |= fen_dnn_DnnRoutineAddCpuQint8NeonST_calcMuls(self, 0, NULL);
  else ret |= fen_dnn_DnnForward_append(forward, "calc_muls", fen_dnn_DnnRoutineAddCpuQint8NeonST_calcMuls, NULL, 1);
  const int form = activationForm(self->obj->has_relu, self->obj->relu_max_value);
  return ret | fen_dnn_DnnForward_append(forward, "forward", kOneForms[form], NULL, taskCount(self->output, self->ops_in_task));
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuQint8NeonST = {
    fen_dnn_create_DnnRoutineAddCpuQint8NeonST, fen_dnn_destroy_DnnRoutineAddCpuQint8NeonST,
    fen_dnn_DnnRoutineAddCpuQint8NeonST_getParamsRecipe, fen_dnn_DnnRoutineAddCpuQint8NeonST_init,
    fen_dnn_DnnRoutineAddCpuQint8NeonST_cleanup, fen_dnn_DnnRoutineAddCpuQint8NeonST_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
