// MaddCpuNaive: y = x * scale + bias over each image's flat elements, the
// weights pre-broadcast to the block they repeat over, so their index
// simply cycles; the output is the input (in place).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_madd_cpu_naive"
#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineMaddCpuNaive Self;

fen_dnn_Result task(void *object, int32_t t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int32_t n;
  int64_t s, e;
  if (!itemTask(self->output, t, self->per_task, &n, &s, &e)) return FEN_DNN_OK;
  const float *in = (const float *)itemOf(self->input, n);
  float *y = (float *)itemOf(self->output, n);
  if (self->scale) {
    const float *scale = (const float *)self->scale->data;
    const int64_t count = self->scale->num;
    for (int64_t i = s, j = s % count; i < e; ++i, j = j + 1 == count ? 0 : j + 1) y[i] = in[i] * scale[j];
  }
  if (self->bias) {
    const float *bias = (const float *)self->bias->data;
    const float *x = self->scale ? y : in;
    const int64_t count = self->bias->num;
    for (int64_t i = s, j = s % count; i < e; ++i, j = j + 1 == count ? 0 : j + 1) y[i] = x[i] + bias[j];
  }
  // Without weights the output is the input (a copy when the planner
  // gave it storage of its own).
  if (!self->scale && !self->bias && y != in) memcpy(y + s, in + s, sizeof(float) * (size_t)(e - s));
  if (!self->obj->has_relu) return FEN_DNN_OK;
  const float top = self->obj->relu_max_value;
  for (int64_t i = s; i < e; ++i) {
    if (top < 0.0f)
      y[i] = y[i] <= 0.0f ? 0.0f : y[i];
    else
      y[i] = y[i] < 0.0f ? 0.0f : y[i] > top ? top : y[i];
  }
  return FEN_DNN_OK;
}

fen_dnn_Result compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret | fen_dnn_DnnForward_clear(forward);
  FEN_DNN_CHECK_RETURN(self->env, self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_UNSUPPORTED);
  ret |= takeMaddWeights(self->layer, self->obj, &self->scale, &self->bias, NULL);
  // The largest whole number of last extents in 65536 elements; one last
  // extent when it alone is larger (no task would make progress at 0).
  const fen_dnn_Tensor *out = self->output;
  const int32_t c = out->rank ? out->shape[out->rank - 1] : 1;
  self->per_task = 65536 / c * c;
  if (self->per_task == 0) self->per_task = c;
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  return fen_dnn_DnnForward_append(forward, NULL, task, NULL, itemTaskNum(out, self->per_task));
}

void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

}  // namespace

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaddCpuNaive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, initObject<Self>, cleanup, compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};

namespace fen_dnn_routines {

fen_dnn_Result takeMaddWeights(fen_dnn_DnnLayer *layer, const fen_dnn_DnnLayerMadd *madd, fen_dnn_Tensor **scale, fen_dnn_Tensor **bias,
                               int32_t *count) {
  fen_dnn_Env *env = madd->env;
  int32_t n = 0, rank = 0, shape[8];
  fen_dnn_Result ret = fen_dnn_DnnLayerMadd_calcWeightBroadcastShape(madd, &n, &rank, shape);
  if (count) *count = n;
  fen_dnn_String format;
  fen_dnn_construct_String(&format, env);
  const char *prefix = "float32_bcast";
  fen_dnn_Result text = fen_dnn_String_setN(&format, prefix, (int32_t)strlen(prefix));
  text |= text ? FEN_DNN_OK : fen_dnn_Dnn_static_appendShapeToString(&format, rank, shape);
  do {
    FEN_DNN_BREAK_IF(env, text != FEN_DNN_OK, ret |= FEN_DNN_ERROR_MALLOC);
    const char *layout = fen_dnn_String_getText(&format);
    *scale = madd->scale ? fen_dnn_DnnLayer_optimizeWeight0(layer, "scale", layout) : NULL;
    *bias = madd->bias ? fen_dnn_DnnLayer_optimizeWeight0(layer, "bias", layout) : NULL;
    const bool fetched = (!madd->scale || *scale) && (!madd->bias || *bias);
    FEN_DNN_BREAK_IF(env, !fetched, ret |= FEN_DNN_ERROR_STATE);
    // The weights are read as float32.
    const bool float32 = (!*scale || (*scale)->dtype == FEN_DNN_DTYPE_FLOAT32) && (!*bias || (*bias)->dtype == FEN_DNN_DTYPE_FLOAT32);
    FEN_DNN_BREAK_IF(env, !float32, ret |= FEN_DNN_ERROR_UNSUPPORTED);
  } while (0);
  fen_dnn_String_cleanup(&format);
  return ret;
}

}  // namespace fen_dnn_routines
