// AddCpuQint8Naive: qint8 inputs summed in int32 work units of a common
// step, the output quantised from the layer's bounds or from the range the
// sums measure on each pass.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_add_cpu_qint8_naive"
#include <math.h>

#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineAddCpuQint8Naive Self;

const int32_t kPerTask = 65536;

// Half away from zero, saturated to int32.
int32_t roundAway(double v) {
  const double r = v > 0 ? v + 0.5 : v - 0.5;
  if (!(r > (double)INT32_MIN)) return isnan(r) ? 0 : INT32_MIN;
  return r < (double)INT32_MAX ? (int32_t)r : INT32_MAX;
}

float workStep(const Self *self) { return self->work->quants[0].scale; }

fen_dnn_Result calcMuls(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const int32_t n = self->layer->input_num;
  self->max_scale = 0.0f;
  for (int32_t k = 0; k < n; ++k)
    if (self->inputs[k]->quants[0].scale > self->max_scale) self->max_scale = self->inputs[k]->quants[0].scale;
  // Inputs that all have a zero (or no finite) scale hold only their
  // offsets: the step is then that of a unit scale, not zero.
  const float largest = self->max_scale > 0.0f && isfinite(self->max_scale) ? self->max_scale : 1.0f;
  const float w = largest / 256.0f;
  self->work->quants[0].scale = w;
  self->work->quants[0].offset = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const fen_dnn_Quant &q = self->inputs[k]->quants[0];
    const float m = q.scale / w + 0.5f;
    self->muls[k] = m > 0.0f && m < 2147483647.0f ? (int32_t)m : 0;
    self->adds[k] = roundAway((double)(q.offset / w));
  }
  self->relu_limit = -1;
  if (self->obj->has_relu && self->obj->relu_max_value >= 0.0f) {
    const float limit = self->obj->relu_max_value / w;
    self->relu_limit = roundAway(limit < 2147483648.0f ? (double)limit : 2147483648.0);
  }
  self->minv = INT32_MAX;
  self->maxv = INT32_MIN;
  return FEN_DNN_OK;
}

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const int64_t n = self->output->num, begin = (int64_t)task * self->per_task;
  const int64_t end = begin + self->per_task < n ? begin + self->per_task : n;
  int32_t *work = (int32_t *)self->work->data;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  const int32_t inputs = self->layer->input_num;
  for (int64_t i = begin; i < end; ++i) {
    // Wrapping int32 arithmetic, as the work tensor holds it.
    uint32_t v = (uint32_t)self->adds[0] + (uint32_t)((int8_t *)self->inputs[0]->data)[i] * (uint32_t)self->muls[0];
    for (int32_t k = 1; k < inputs; ++k)
      v = v + (uint32_t)self->adds[k] + (uint32_t)((int8_t *)self->inputs[k]->data)[i] * (uint32_t)self->muls[k];
    int32_t s = (int32_t)v;
    if (self->obj->has_relu) {
      s = s > 0 ? s : 0;
      if (self->relu_limit >= 0 && s > self->relu_limit) s = self->relu_limit;
    }
    work[i] = s;
    lo = s < lo ? s : lo;
    hi = s > hi ? s : hi;
  }
  fen_dnn_lockWord(&self->lock.lock);
  if (lo < self->minv) self->minv = lo;
  if (hi > self->maxv) self->maxv = hi;
  fen_dnn_unlockWord(&self->lock.lock);
  return FEN_DNN_OK;
}

fen_dnn_Result calcQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const float w = workStep(self);
  fen_dnn_Tensor *out = self->output;
  out->has_minv = out->has_maxv = 1;
  out->minv = w * (float)self->minv;
  // A range of one value is widened by a step: the output scale is never 0.
  out->maxv = w * (float)(self->maxv > self->minv ? self->maxv : (int64_t)self->minv + 1);
  return fen_dnn_Tensor_calcQuantFromMinvMaxv(out);
}

fen_dnn_Result castToQint8(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const int64_t n = self->output->num, begin = (int64_t)task * self->per_task;
  const int64_t end = begin + self->per_task < n ? begin + self->per_task : n;
  const float s = self->output->quants[0].scale, o = self->output->quants[0].offset, w = workStep(self);
  if (!(s != 0.0f) || !isfinite(s)) return FEN_DNN_ERROR_STATE;
  const float base = -o / s, step = w / s;
  const int32_t *work = (const int32_t *)self->work->data;
  int8_t *out = (int8_t *)self->output->data;
  for (int64_t i = begin; i < end; ++i) {
    const float r = base + step * (float)work[i];
    const float rounded = r > 0.0f ? r + 0.5f : r - 0.5f;
    // The low 8 bits of the rounded integer.
    const int64_t q = rounded > -9.2e18f && rounded < 9.2e18f ? (int64_t)rounded : 0;
    out[i] = (int8_t)(uint8_t)(uint64_t)q;
  }
  return FEN_DNN_OK;
}

void *create(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (!self) return NULL;
  self->per_task = kPerTask;
  self->relu_limit = -1;
  fen_dnn_construct_Spinlock(&self->lock, env);
  return self;
}

fen_dnn_Result cleanup(void *object) {
  Self *self = (Self *)object;
  fen_dnn_Spinlock_cleanup(&self->lock);
  resetObject(self);
  self->relu_limit = -1;
  fen_dnn_construct_Spinlock(&self->lock, self->env);
  return FEN_DNN_OK;
}

fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  if (!self->obj || self->obj->broadcast || !self->obj->output) return FEN_DNN_ERROR_UNSUPPORTED;
  const fen_dnn_Tensor *out = self->obj->output;
  self->work = fen_dnn_DnnLayer_addWork(self->layer, "output_qint32", FEN_DNN_DTYPE_QINT32, out->rank, out->shape, 0);
  if (!self->work) return FEN_DNN_ERROR_MALLOC;
  self->relu_limit = -1;
  return fen_dnn_Spinlock_init(&self->lock);
}

fen_dnn_Result compile(void *object, fen_dnn_DnnForward *fwd) {
  Self *self = (Self *)object;
  self->per_task = kPerTask;
  const int32_t n = self->layer->input_num;
  bool ok = true;
  for (int32_t i = 0; i < n; ++i) {
    self->inputs[i] = fen_dnn_DnnLayer_getInputBlob(self->layer, i);
    ok = ok && self->inputs[i] && self->inputs[i]->data && self->inputs[i]->dtype == FEN_DNN_DTYPE_QINT8 && self->inputs[i]->quant_num;
  }
  self->output = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  ok = ok && self->output && self->output->data && self->output->dtype == FEN_DNN_DTYPE_QINT8 && self->output->quant_num;
  ok = ok && self->work->data && self->work->quant_num;
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(fwd);
  FEN_DNN_CHECK_RETURN(self->env, !ok, FEN_DNN_ERROR_STATE);
  const int32_t tasks = (int32_t)taskNum(self->output->num, kPerTask);
  ret |= fen_dnn_DnnForward_append(fwd, "calc_muls", calcMuls, NULL, 1);
  ret |= fen_dnn_DnnForward_append(fwd, "forward", forward, NULL, tasks);
  if (fen_dnn_Tensor_isFinite(self->output))
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
  else
    ret |= fen_dnn_DnnForward_append(fwd, "calc_quant", calcQuant, NULL, 1);
  return ret | fen_dnn_DnnForward_append(fwd, "cast_to_qint8", castToQint8, NULL, tasks);
}

}  // namespace

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuQint8Naive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, init, cleanup, compile, fen_dnn_DnnRoutineNullCpuNaive_reset};
