// FastGuidedFilterCpuNaive builds the filter as a child net of box filters
// and one regression layer; FastGuidedFilterRegressionCpuNaive fits the
// coefficients at low resolution and applies them at high resolution.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_fast_guided_filter_cpu_naive"
#include "fen_dnn_dnn_routines_filter.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineFastGuidedFilterCpuNaive Guided;
typedef fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive Regression;

namespace {

fen_dnn_Result addLayer(fen_dnn_DnnNet *net, const char *name, const char *type, fen_dnn_DnnLayer **layer) {
  *layer = fen_dnn_DnnNet_addLayer(net, name, type);
  return *layer ? fen_dnn_DnnLayer_setRoutineDesc(*layer, "cpu") : FEN_DNN_ERROR_MALLOC;
}

int32_t perTask(int64_t ops, int64_t unit) {
  const int64_t n = unit > 0 ? (ops + unit - 1) / unit : ops;
  return n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

fen_dnn_Result calcCoef(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Regression *self = (const Regression *)object;
  const fen_dnn_Tensor *low = self->inputs[1];
  const int64_t items = low->num / low->shape[0];
  int32_t n;
  int64_t begin, end;
  if (!taskRange(task, arg->task_num / low->shape[0], self->elems_per_task, items, &n, &begin, &end)) return FEN_DNN_OK;
  const int64_t base = n * items;
  const float *mean_i = (const float *)low->data + base, *mean_p = (const float *)self->inputs[2]->data + base;
  const float *corr_ip = (const float *)self->inputs[3]->data + base, *corr_ii = (const float *)self->inputs[4]->data + base;
  float *a = (float *)self->A_l->data + base, *b = (float *)self->b_l->data + base;
  const float eps = self->obj->epsilon;
  for (int64_t i = begin; i < end; ++i) {
    const float mi = mean_i[i], mp = mean_p[i];
    a[i] = (corr_ip[i] - mi * mp) / (eps + (corr_ii[i] - mi * mi));
    b[i] = mp - a[i] * mi;
  }
  return FEN_DNN_OK;
}

// The low-resolution sample of a high-resolution position: the two
// neighbours and the weight of the second.
struct Sample {
  int64_t i0, i1;
  float f;
};
Sample sampleAt(int64_t i, int64_t high, int64_t low) {
  float s = ((float)i + 0.5f) / (float)high * (float)low - 0.5f;
  if (s > (float)(low - 1)) s = (float)(low - 1);
  if (s < 0) s = 0;
  Sample out;
  out.i0 = (int64_t)s;
  out.i1 = out.i0 + 1 < low - 1 ? out.i0 + 1 : low - 1;
  out.f = s - (float)out.i0;
  return out;
}

fen_dnn_Result regress(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Regression *self = (const Regression *)object;
  const fen_dnn_Tensor *out = self->output, *low = self->inputs[1];
  const int64_t hh = out->shape[1], wh = out->shape[2], c_num = out->shape[3], hl = low->shape[1], wl = low->shape[2];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, hh, &n, &y0, &y1)) return FEN_DNN_OK;
  const float *a = (const float *)self->A_l->data + n * hl * wl * c_num, *b = (const float *)self->b_l->data + n * hl * wl * c_num;
  const float *guide = (const float *)self->inputs[0]->data;
  float *dst = (float *)out->data;
  for (int64_t y = y0; y < y1; ++y) {
    const Sample sy = sampleAt(y, hh, hl);
    for (int64_t x = 0; x < wh; ++x) {
      const Sample sx = sampleAt(x, wh, wl);
      const float w00 = (1 - sy.f) * (1 - sx.f), w01 = (1 - sy.f) * sx.f, w10 = sy.f * (1 - sx.f), w11 = sy.f * sx.f;
      const int64_t p00 = (sy.i0 * wl + sx.i0) * c_num, p01 = (sy.i0 * wl + sx.i1) * c_num, p10 = (sy.i1 * wl + sx.i0) * c_num,
                    p11 = (sy.i1 * wl + sx.i1) * c_num;
      const int64_t at = ((n * hh + y) * wh + x) * c_num;
      for (int64_t c = 0; c < c_num; ++c) {
        const float av = w00 * a[p00 + c] + w01 * a[p01 + c] + w10 * a[p10 + c] + w11 * a[p11 + c];
        const float bv = w00 * b[p00 + c] + w01 * b[p01 + c] + w10 * b[p10 + c] + w11 * b[p11 + c];
        dst[at + c] = guide[at + c] * av + bv;
      }
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

// ---- FastGuidedFilterCpuNaive ----
void *fen_dnn_create_DnnRoutineFastGuidedFilterCpuNaive(fen_dnn_Env *env) { return createObject<Guided>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineFastGuidedFilterCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineFastGuidedFilterCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterCpuNaive_cleanup(void *object) { return cleanupObject<Guided>(object); }

fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Guided *self = (Guided *)object;
  resetObject(self);
  bind(self, routine);
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  const fen_dnn_DnnLayerFastGuidedFilter *obj = self->obj;
  if (!obj || !obj->input0 || !obj->input1 || !obj->input2) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(routine);
  FEN_DNN_CHECK_RETURN(self->env, NULL == net, FEN_DNN_ERROR_MALLOC);
  fen_dnn_DnnLayer *input, *guide_l, *guide_h, *mean_guide, *mean_output, *covar, *var, *regression, *sink;
  fen_dnn_Result ret = addLayer(net, "input", "source", &input) | addLayer(net, "guide_l", "source", &guide_l) |
                       addLayer(net, "guide_h", "source", &guide_h);
  ret |= addLayer(net, "mean_guide", "box_filter", &mean_guide) | addLayer(net, "mean_output", "box_filter", &mean_output) |
         addLayer(net, "covar_guide_output", "box_filter", &covar) | addLayer(net, "var_guide", "box_filter", &var);
  ret |= addLayer(net, "fast_guided_filter_regression", "fast_guided_filter_regression", &regression) |
         addLayer(net, "sink", "sink", &sink);
  if (ret) return ret;
  ret |= fen_dnn_Params_addInt32s(&input->params, "shape", 4, obj->input0->shape);
  ret |= fen_dnn_Params_addInt32s(&guide_l->params, "shape", 4, obj->input1->shape);
  ret |= fen_dnn_Params_addInt32s(&guide_h->params, "shape", 4, obj->input2->shape);
  fen_dnn_DnnLayer *const boxes[4] = {mean_guide, mean_output, covar, var};
  for (fen_dnn_DnnLayer *box : boxes) ret |= fen_dnn_Params_addReal(&box->params, "radius", obj->radius);
  ret |= fen_dnn_Params_addReal(&regression->params, "epsilon", obj->epsilon);
  ret |= fen_dnn_DnnLayer_connect(guide_l, 0, mean_guide, 0) | fen_dnn_DnnLayer_connect(input, 0, mean_output, 0);
  ret |= fen_dnn_DnnLayer_connect(guide_l, 0, covar, 0) | fen_dnn_DnnLayer_connect(input, 0, covar, 1);
  ret |= fen_dnn_DnnLayer_connect(guide_l, 0, var, 0) | fen_dnn_DnnLayer_connect(guide_l, 0, var, 1);
  ret |= fen_dnn_DnnLayer_connect(guide_h, 0, regression, 0) | fen_dnn_DnnLayer_connect(mean_guide, 0, regression, 1);
  ret |= fen_dnn_DnnLayer_connect(mean_output, 0, regression, 2) | fen_dnn_DnnLayer_connect(covar, 0, regression, 3);
  ret |= fen_dnn_DnnLayer_connect(var, 0, regression, 4) | fen_dnn_DnnLayer_connect(regression, 0, sink, 0);
  return ret;
}

// ---- FastGuidedFilterRegressionCpuNaive ----
void *fen_dnn_create_DnnRoutineFastGuidedFilterRegressionCpuNaive(fen_dnn_Env *env) {
  return createObject<Regression>(env, FEN_DNN_LOG_SOURCE);
}
fen_dnn_Result fen_dnn_destroy_DnnRoutineFastGuidedFilterRegressionCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_cleanup(void *object) { return cleanupObject<Regression>(object); }

fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Regression *self = (Regression *)object;
  resetObject(self);
  bind(self, routine);
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  const fen_dnn_Tensor *low = self->obj ? self->obj->inputs[1] : NULL;
  if (self->ops_in_task < 1 || !low || low->rank != 4) return FEN_DNN_ERROR_UNSUPPORTED;
  self->A_l = fen_dnn_DnnLayer_addWork(self->layer, "A_l", FEN_DNN_DTYPE_FLOAT32, 4, low->shape, 0);
  self->b_l = fen_dnn_DnnLayer_addWork(self->layer, "b_l", FEN_DNN_DTYPE_FLOAT32, 4, low->shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->A_l || NULL == self->b_l, FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Regression *self = (Regression *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->inputs[0], &self->output);
  for (int32_t i = 1; i < 5; ++i) {
    self->inputs[i] = fen_dnn_DnnLayer_getInputBlob(self->layer, i);
    FEN_DNN_CHECK_RETURN(self->env, !self->inputs[i] || !self->inputs[i]->data, FEN_DNN_ERROR_STATE);
    FEN_DNN_CHECK_RETURN(self->env, self->inputs[i]->dtype != FEN_DNN_DTYPE_FLOAT32, FEN_DNN_ERROR_UNSUPPORTED);
  }
  if (ret) return ret;
  const fen_dnn_Tensor *low = self->inputs[1], *out = self->output;
  FEN_DNN_CHECK_RETURN(self->env, self->inputs[0]->dtype != FEN_DNN_DTYPE_FLOAT32 || out->dtype != FEN_DNN_DTYPE_FLOAT32 || out->rank != 4,
                       FEN_DNN_ERROR_UNSUPPORTED);
  FEN_DNN_CHECK_RETURN(self->env, !self->A_l->data || !self->b_l->data || low->shape[1] < 1 || low->shape[2] < 1, FEN_DNN_ERROR_STATE);
  self->elems_per_task = perTask(self->ops_in_task, 8);
  self->rows_per_task = perTask(self->ops_in_task, (int64_t)out->shape[2] * out->shape[3] * 8);
  const int64_t coef_tasks = low->shape[0] * taskNum(low->num / low->shape[0], self->elems_per_task);
  const int64_t row_tasks = out->shape[0] * taskNum(out->shape[1], self->rows_per_task);
  FEN_DNN_CHECK_RETURN(self->env, coef_tasks > INT32_MAX || row_tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward);
  ret |= fen_dnn_DnnForward_append(forward, "calc_coef", calcCoef, NULL, (int32_t)coef_tasks);
  return ret | fen_dnn_DnnForward_append(forward, "regress", regress, NULL, (int32_t)row_tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_FastGuidedFilterCpuNaive = {
    fen_dnn_create_DnnRoutineFastGuidedFilterCpuNaive, fen_dnn_destroy_DnnRoutineFastGuidedFilterCpuNaive,
    fen_dnn_DnnRoutineFilterCpuNaive_getParamsRecipe,  fen_dnn_DnnRoutineFastGuidedFilterCpuNaive_init,
    fen_dnn_DnnRoutineFastGuidedFilterCpuNaive_cleanup, fen_dnn_DnnRoutineNullCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_FastGuidedFilterRegressionCpuNaive = {
    fen_dnn_create_DnnRoutineFastGuidedFilterRegressionCpuNaive,  fen_dnn_destroy_DnnRoutineFastGuidedFilterRegressionCpuNaive,
    fen_dnn_DnnRoutineFilterCpuNaive_getParamsRecipe,             fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_init,
    fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_cleanup, fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
