// Test-local layer types and routines for networks built in code. They
// follow the layer-type and routine contracts of the engine: a source takes
// its shape from its parameters or from the sink that feeds it through a
// pipe, a sink declares no output (its dtype parameter forces its input),
// pass is always in place, shape and const are immutable, and the routines
// take their blobs at compile. The arithmetic is deliberately simple (a
// scale, a clip, a transpose) so tests can check results exactly.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn_plan.h"

namespace dnn_test {

// A type object: the layer first, as the contract asks.
struct TypeObj {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Env *env;
};
inline void *createType(fen_dnn_Env *env) {
  TypeObj *o = (TypeObj *)fen_dnn_Env_malloc(env, sizeof(TypeObj));
  if (o) *o = TypeObj{nullptr, env};
  return o;
}
inline fen_dnn_Result destroyType(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
inline fen_dnn_Result cleanupType(void *o) {
  ((TypeObj *)o)->layer = nullptr;
  return FEN_DNN_OK;
}

inline fen_dnn_Result refuse(fen_dnn_DnnLayer *layer, const char *message) {
  fen_dnn_Env_beginLog(layer->env, FEN_DNN_LOG_ERROR, nullptr, "test_layers", 0);
  fen_dnn_Env_endLog(layer->env, "%s", message);
  return FEN_DNN_ERROR_STATE;
}

inline int32_t dtypeParam(fen_dnn_DnnLayer *layer, const char *name) {
  return fen_dnn_TextToDType(fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), name)));
}

inline void copyRange(fen_dnn_Tensor *to, const fen_dnn_Tensor *from) {
  to->has_minv = from->has_minv;
  to->has_maxv = from->has_maxv;
  to->minv = from->minv;
  to->maxv = from->maxv;
  to->pairwise_minv = from->pairwise_minv;
  to->pairwise_maxv = from->pairwise_maxv;
}

inline const char *sourceDefaults() { return "{'dtype': 'generic', 'shape': [1]}"; }
inline fen_dnn_Result initSource(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = nullptr;
  if (layer->input_num != 0) return refuse(layer, "fen_dnn_DnnLayerSource_parse(): has an input.\n");
  if (layer->pipe_sender) {
    const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer->pipe_sender, 0);
    if (!in) return refuse(layer, "fen_dnn_DnnLayerSource_init(): invalid pipe sender.\n");
    return fen_dnn_DnnLayer_enableOutput(layer, 0, in->dtype, in->rank, in->shape);
  }
  int32_t rank = 0, shape[8];
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &rank, shape, 8, "shape");
  return ret | fen_dnn_DnnLayer_enableOutput(layer, 0, dtypeParam(layer, "dtype"), rank, shape);
}

inline const char *sinkDefaults() { return "{'dtype': 'generic'}"; }
inline fen_dnn_Result initSink(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = nullptr;
  if (layer->input_num != 1) return refuse(layer, "fen_dnn_DnnLayerSink_parse(): does not have just one input.\n");
  int32_t dtype = dtypeParam(layer, "dtype");
  if (dtype != FEN_DNN_DTYPE_NONE && dtype != FEN_DNN_DTYPE_GENERIC) return fen_dnn_DnnLayer_setInputDType(layer, 0, dtype);
  return FEN_DNN_OK;
}

// Output 0 with the input's shape: the given dtype (generic for NONE keeps
// the input's), the input's range copied when asked.
inline fen_dnn_Result sameShape(fen_dnn_DnnLayer *layer, int32_t dtype, bool range) {
  if (layer->input_num < 1) return refuse(layer, "does not have an input.\n");
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, dtype == FEN_DNN_DTYPE_NONE ? in->dtype : dtype, in->rank, in->shape);
  if (!ret && range) copyRange(fen_dnn_DnnLayer_getOutput(layer, 0), in);
  return ret | fen_dnn_DnnLayer_setOps(layer, in->num);
}

inline fen_dnn_Result initPass(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  if (layer->input_num != 1) return refuse(layer, "fen_dnn_DnnLayerPass_init(): does not have just one input.\n");
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  fen_dnn_Result ret = fen_dnn_DnnLayer_setInputDType(layer, 0, in->dtype);
  ret |= sameShape(layer, FEN_DNN_DTYPE_NONE, true);
  return ret | fen_dnn_DnnLayer_setInplace(layer, 0, 0, 1);
}

inline const char *castDefaults() { return "{'dtype': 'float32'}"; }
inline fen_dnn_Result initCast(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  int32_t dtype = dtypeParam(layer, "dtype");
  if (dtype == FEN_DNN_DTYPE_NONE || dtype == FEN_DNN_DTYPE_GENERIC) return refuse(layer, "invalid dtype.\n");
  return sameShape(layer, dtype, true);
}

inline const char *adaptDefaults() { return "{'from': 'none', 'to': 'none'}"; }
inline int32_t adaptTarget(fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnBlobDesc to;
  const char *text = fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "to"));
  return fen_dnn_DnnBlobDesc_fromText(&to, layer->env, text) ? FEN_DNN_DTYPE_NONE : to.dtype;
}
inline fen_dnn_Result initAdapt(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  return sameShape(layer, adaptTarget(layer), true);
}

inline const char *transposeDefaults() { return "{'axes': [0]}"; }
inline fen_dnn_Result initTranspose(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  const fen_dnn_Tensor *in = layer->input_num == 1 ? fen_dnn_DnnLayer_getInput(layer, 0) : nullptr;
  int32_t n = 0, axes[8], shape[8];
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &n, axes, 8, "axes");
  if (ret || !in || n != in->rank) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < n; ++i) shape[i] = in->shape[axes[i]];
  return fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, n, shape);
}

// scale: y = x * factor + offset, offered in place (not forced) unless
// 'inplace' is false.
inline const char *scaleDefaults() { return "{'factor': 1.0, 'offset': 0.0, 'inplace': true}"; }
inline fen_dnn_Result initScale(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  fen_dnn_Result ret = sameShape(layer, FEN_DNN_DTYPE_GENERIC, false);
  const fen_dnn_Param *inplace = fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "inplace");
  return ret | (!inplace || fen_dnn_Param_getBool(inplace) ? fen_dnn_DnnLayer_setInplace(layer, 0, 0, 0) : FEN_DNN_OK);
}

// relu: max(x, 0), at most max_value when it is above 0; the bounds as the
// contract gives them; offered in place.
inline const char *reluDefaults() { return "{'max_value': -1.0}"; }
inline fen_dnn_Result initRelu(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  if (layer->input_num != 1) return refuse(layer, "fen_dnn_DnnLayerRelu_init(): does not have just one input.\n");
  float max_value = -1.0f;
  fen_dnn_Result ret = fen_dnn_Params_parseFloat32s(fen_dnn_DnnLayer_getParams(layer), &max_value, 1, "max_value");
  ret |= sameShape(layer, FEN_DNN_DTYPE_GENERIC, false);
  fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(layer, 0);
  if (ret || !out) return ret | FEN_DNN_ERROR_STATE;
  out->has_minv = 1;
  out->minv = 0.0f;
  out->has_maxv = max_value > 0.0f ? 1 : 0;
  out->maxv = max_value > 0.0f ? max_value : 0.0f;
  return fen_dnn_DnnLayer_setInplace(layer, 0, 0, 0);
}

// shape: the input's extents as int32, immutable.
inline fen_dnn_Result initShape(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  const fen_dnn_Tensor *in = layer->input_num == 1 ? fen_dnn_DnnLayer_getInput(layer, 0) : nullptr;
  if (!in) return refuse(layer, "Invalid #inputs.\n");
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_INT32, 1, &in->rank);
  return ret | fen_dnn_DnnLayer_setImmutable(layer, 1);
}

// const: the weight "value", immutable.
inline fen_dnn_Result initConst(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  const fen_dnn_Tensor *value = fen_dnn_DnnLayer_findWeight(layer, "value");
  if (!value) return refuse(layer, "const without value.\n");
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, value->dtype, value->rank, value->shape);
  return ret | fen_dnn_DnnLayer_setImmutable(layer, 1);
}

// reshape: the shape from its parameter, or from an immutable second input
// read in init (input 1 forced to int32 and marked a parameter input);
// always in place.
inline const char *reshapeDefaults() { return "{'shape': [0, -1]}"; }
inline fen_dnn_Result initReshape(void *o, fen_dnn_DnnLayer *layer) {
  ((TypeObj *)o)->layer = layer;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  fen_dnn_Result ret = FEN_DNN_OK;
  const fen_dnn_DnnLayer *shaper = fen_dnn_DnnLayer_getPrevLayer(layer, 1);
  if (layer->input_num == 2 && shaper && shaper->immutable) {
    ret |= fen_dnn_DnnLayer_setInputDType(layer, 1, FEN_DNN_DTYPE_INT32);
    ret |= fen_dnn_DnnLayer_setInputForLayerParam(layer, 1, 1);
    const fen_dnn_Tensor *blob = fen_dnn_DnnLayer_getInputBlob(layer, 1);
    if (!blob || !blob->data || blob->dtype != FEN_DNN_DTYPE_INT32) return ret | refuse(layer, "no shape blob.\n");
    fen_dnn_Params_erase(params, "shape");
    ret |= fen_dnn_Params_addInt32s(params, "shape", (int32_t)blob->num, (const int32_t *)blob->data);
  } else if (layer->input_num != 1) {
    return refuse(layer, "fen_dnn_DnnLayerReshape_parse(): does not have just one input.\n");
  }
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  int32_t rank = 0, shape[8];
  ret |= fen_dnn_Params_parseVarInt32s(params, &rank, shape, 8, "shape");
  if (ret || !in) return ret | FEN_DNN_ERROR_STATE;
  int64_t known = 1;
  for (int32_t i = 0; i < rank; ++i) {
    if (shape[i] == 0) shape[i] = i < in->rank ? in->shape[i] : 1;
    if (shape[i] > 0) known *= shape[i];
  }
  for (int32_t i = 0; i < rank; ++i) {
    if (shape[i] < 0) shape[i] = (int32_t)(in->num / known);
  }
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, in->dtype, rank, shape);
  return ret | fen_dnn_DnnLayer_setInplace(layer, 0, 0, 1);
}

// ---- routines ----

struct RoutineObj {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *in;
  fen_dnn_Tensor *out;
  int32_t axes[8];
  int32_t per_task;  // output elements per task
  fen_dnn_Env *env;
};
inline void *createRoutine(fen_dnn_Env *env) {
  RoutineObj *o = (RoutineObj *)fen_dnn_Env_malloc(env, sizeof(RoutineObj));
  if (o) {
    memset(o, 0, sizeof *o);
    o->env = env;
  }
  return o;
}
inline fen_dnn_Result destroyRoutine(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
inline fen_dnn_Result initRoutine(void *o, fen_dnn_DnnRoutine *r) {
  ((RoutineObj *)o)->routine = r;
  ((RoutineObj *)o)->layer = r->layer;
  return FEN_DNN_OK;
}
// The blobs, taken at compile as routines do.
inline fen_dnn_Result takeBlobs(RoutineObj *s) {
  s->in = fen_dnn_DnnLayer_getInputBlob(s->layer, 0);
  s->out = fen_dnn_DnnLayer_getOutputBlob(s->layer, 0);
  s->per_task = 7;  // small tasks, so several workers share a stage
  return s->in && s->out && s->in->data && s->out->data ? FEN_DNN_OK : FEN_DNN_ERROR_STATE;
}
inline int32_t taskNum(const RoutineObj *s) { return (int32_t)((s->out->num - 1) / s->per_task + 1); }

// Element-wise task over [t * per_task, ...) with an operation on doubles.
template <typename T, typename Op>
fen_dnn_Result elementTask(void *o, int32_t t, Op op) {
  RoutineObj *s = (RoutineObj *)o;
  int64_t begin = (int64_t)t * s->per_task, end = begin + s->per_task < s->out->num ? begin + s->per_task : s->out->num;
  const T *x = (const T *)s->in->data;
  T *y = (T *)s->out->data;
  for (int64_t e = begin; e < end; ++e) y[e] = (T)op((double)x[e]);
  return FEN_DNN_OK;
}

inline fen_dnn_Result scaleTask(void *o, int32_t t, fen_dnn_DnnForwardArg *) {
  RoutineObj *s = (RoutineObj *)o;
  fen_dnn_Params *p = fen_dnn_DnnLayer_getParams(s->layer);
  double factor = fen_dnn_Param_getReal(fen_dnn_Params_find(p, "factor"));
  double offset = fen_dnn_Param_getReal(fen_dnn_Params_find(p, "offset"));
  if (s->out->dtype == FEN_DNN_DTYPE_INT32) return elementTask<int32_t>(o, t, [&](double x) { return x * factor + offset; });
  return elementTask<float>(o, t, [&](double x) { return (float)x * (float)factor + (float)offset; });
}
inline fen_dnn_Result reluTask(void *o, int32_t t, fen_dnn_DnnForwardArg *) {
  RoutineObj *s = (RoutineObj *)o;
  double top = s->out->has_maxv ? s->out->maxv : 1e300;
  return elementTask<float>(o, t, [&](double x) { return x < 0 ? 0.0 : x > top ? top : x; });
}

// One stage of an element-wise task over the blobs.
template <fen_dnn_DnnTaskFn Task>
fen_dnn_Result compileElementwise(void *o, fen_dnn_DnnForward *f) {
  RoutineObj *s = (RoutineObj *)o;
  fen_dnn_Result ret = takeBlobs(s) | fen_dnn_DnnForward_clear(f);
  return ret ? ret : fen_dnn_DnnForward_append(f, "forward", Task, nullptr, taskNum(s));
}
constexpr auto compileScale = compileElementwise<scaleTask>;
constexpr auto compileRelu = compileElementwise<reluTask>;

// Transpose: each task gathers a block of output elements through the
// input's strides.
inline fen_dnn_Result transposeTask(void *o, int32_t t, fen_dnn_DnnForwardArg *) {
  RoutineObj *s = (RoutineObj *)o;
  int64_t begin = (int64_t)t * s->per_task, end = begin + s->per_task < s->out->num ? begin + s->per_task : s->out->num;
  size_t es = (size_t)(s->in->dtype & 0xFF);
  for (int64_t e = begin; e < end; ++e) {
    int64_t rest = e, src = 0;
    for (int32_t d = s->out->rank - 1; d >= 0; --d) {
      src += (rest % s->out->shape[d]) * s->in->strides[s->axes[d]];
      rest /= s->out->shape[d];
    }
    memcpy((char *)s->out->data + e * es, (const char *)s->in->data + src, es);
  }
  return FEN_DNN_OK;
}
inline fen_dnn_Result compileTranspose(void *o, fen_dnn_DnnForward *f) {
  RoutineObj *s = (RoutineObj *)o;
  int32_t n = 0;
  fen_dnn_Result ret = takeBlobs(s) | fen_dnn_DnnForward_clear(f);
  ret |= fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(s->layer), &n, s->axes, 8, "axes");
  return ret ? ret : fen_dnn_DnnForward_append(f, "gather", transposeTask, nullptr, taskNum(s));
}

// Cast: one task through a temporary (the output may share the input).
inline fen_dnn_Result castTask(void *o, int32_t, fen_dnn_DnnForwardArg *) {
  RoutineObj *s = (RoutineObj *)o;
  fen_dnn_Tensor tmp;
  fen_dnn_construct_Tensor(&tmp, s->env);
  fen_dnn_Result ret = fen_dnn_Tensor_cast(&tmp, s->out->dtype, s->in);
  if (!ret && tmp.size == s->out->size) {
    memcpy(s->out->data, tmp.data, (size_t)tmp.size);
    if (tmp.quant_num) ret |= fen_dnn_Tensor_copyQuant(s->out, &tmp);
  }
  return ret | fen_dnn_Tensor_cleanup(&tmp);
}
inline fen_dnn_Result compileCast(void *o, fen_dnn_DnnForward *f) {
  fen_dnn_Result ret = takeBlobs((RoutineObj *)o) | fen_dnn_DnnForward_clear(f);
  return ret ? ret : fen_dnn_DnnForward_append(f, "cast", castTask, nullptr, 1);
}

inline fen_dnn_Result shapeTask(void *o, int32_t, fen_dnn_DnnForwardArg *) {
  RoutineObj *s = (RoutineObj *)o;
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(s->layer, 0);
  memcpy(s->out->data, in->shape, sizeof(int32_t) * (size_t)in->rank);
  return FEN_DNN_OK;
}
inline fen_dnn_Result compileShape(void *o, fen_dnn_DnnForward *f) {
  RoutineObj *s = (RoutineObj *)o;
  s->out = fen_dnn_DnnLayer_getOutputBlob(s->layer, 0);
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(f);
  return ret | (s->out ? fen_dnn_DnnForward_append(f, "forward", shapeTask, nullptr, 1) : FEN_DNN_ERROR_STATE);
}

inline fen_dnn_Result constTask(void *o, int32_t, fen_dnn_DnnForwardArg *) {
  RoutineObj *s = (RoutineObj *)o;
  memcpy(s->out->data, s->in->data, (size_t)s->out->size);
  return FEN_DNN_OK;
}
inline fen_dnn_Result compileConst(void *o, fen_dnn_DnnForward *f) {
  RoutineObj *s = (RoutineObj *)o;
  s->out = fen_dnn_DnnLayer_getOutputBlob(s->layer, 0);
  s->in = fen_dnn_DnnLayer_optimizeWeight0(s->layer, "value", nullptr);
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(f);
  return ret | (s->out && s->in ? fen_dnn_DnnForward_append(f, nullptr, constTask, nullptr, 1) : FEN_DNN_ERROR_STATE);
}

// Adapt: a child net of source, a cast when the dtypes differ, a transpose
// when the channel orders differ (rank 3 or more) and sink, every layer of
// the chain in the adapt mode.
inline fen_dnn_Result initAdaptRoutine(void *o, fen_dnn_DnnRoutine *r) {
  initRoutine(o, r);
  fen_dnn_DnnBlobDesc from, to;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(r->layer);
  fen_dnn_Result ret = fen_dnn_DnnBlobDesc_fromText(&from, r->env, fen_dnn_Param_getText(fen_dnn_Params_find(params, "from")));
  ret |= fen_dnn_DnnBlobDesc_fromText(&to, r->env, fen_dnn_Param_getText(fen_dnn_Params_find(params, "to")));
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(r->layer, 0);
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(r);
  if (ret || !in || !net) return ret | FEN_DNN_ERROR_MALLOC;
  fen_dnn_DnnLayer *chain[4] = {fen_dnn_DnnNet_addLayer(net, "input", "source")};
  int32_t n = 1;
  char desc[64] = "cpu";
  if (from.dtype != to.dtype) {
    chain[n] = fen_dnn_DnnNet_addLayer(net, "cast", "cast");
    if (!chain[n]) return FEN_DNN_ERROR_MALLOC;
    ret |= fen_dnn_Params_addText(&chain[n++]->params, "dtype", fen_dnn_DTypeToText(to.dtype));
  }
  if (from.channel != to.channel && in->rank >= 3) {
    int32_t axes[8];
    ret |= fen_dnn_DnnTool_setAxesForTranspose(axes, to.channel, from.channel, in->rank);
    chain[n] = fen_dnn_DnnNet_addLayer(net, "transpose", "transpose");
    if (!chain[n]) return FEN_DNN_ERROR_MALLOC;
    ret |= fen_dnn_Params_addInt32s(&chain[n++]->params, "axes", in->rank, axes);
    snprintf(desc, sizeof desc, "cpu:%s%s", fen_dnn_DTypeToText(to.dtype), from.channel == FEN_DNN_CHANNEL_FIRST ? ":chf" : "");
  }
  chain[n++] = fen_dnn_DnnNet_addLayer(net, "output", "sink");
  for (int32_t i = 0; i < n; ++i) {
    if (!chain[i]) return FEN_DNN_ERROR_MALLOC;
    ret |= fen_dnn_DnnLayer_setRoutineDesc(chain[i], strcmp(chain[i]->type, "transpose") == 0 ? desc : "cpu");
    chain[i]->routine_desc_mode = FEN_DNN_ROUTINE_DESC_MODE_ADAPT;
  }
  return ret;
}

inline const fen_dnn_DnnRoutineCB routine(fen_dnn_Result (*init)(void *, fen_dnn_DnnRoutine *),
                                         fen_dnn_Result (*compile)(void *, fen_dnn_DnnForward *)) {
  return fen_dnn_DnnRoutineCB{createRoutine, destroyRoutine, nullptr, init, nullptr, compile, nullptr};
}

#define DNN_TEST_ALL_DTYPES "cpu:int8,uint8,int32,uint32,int64,uint64,qint8,quint8,float16,float32"

// Installs the test layer types and their routines in env.
inline void installTestLayers(fen_dnn_Env *env) {
  static const struct {
    const char *type;
    fen_dnn_DnnLayerCB cb;
  } kTypes[] = {
      {"source", {createType, destroyType, sourceDefaults, initSource, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"sink", {createType, destroyType, sinkDefaults, initSink, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"pass", {createType, destroyType, fen_dnn_DnnLayerNull_getDefaultParams, initPass, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"cast", {createType, destroyType, castDefaults, initCast, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"adapt", {createType, destroyType, adaptDefaults, initAdapt, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"transpose", {createType, destroyType, transposeDefaults, initTranspose, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"scale", {createType, destroyType, scaleDefaults, initScale, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"relu", {createType, destroyType, reluDefaults, initRelu, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"shape", {createType, destroyType, fen_dnn_DnnLayerNull_getDefaultParams, initShape, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"const", {createType, destroyType, fen_dnn_DnnLayerNull_getDefaultParams, initConst, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
      {"reshape", {createType, destroyType, reshapeDefaults, initReshape, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight}},
  };
  static const fen_dnn_DnnRoutineCB kNull = routine(initRoutine, nullptr);
  static const fen_dnn_DnnRoutineCB kScale = routine(initRoutine, compileScale);
  static const fen_dnn_DnnRoutineCB kRelu = routine(initRoutine, compileRelu);
  static const fen_dnn_DnnRoutineCB kTranspose = routine(initRoutine, compileTranspose);
  static const fen_dnn_DnnRoutineCB kCast = routine(initRoutine, compileCast);
  static const fen_dnn_DnnRoutineCB kShape = routine(initRoutine, compileShape);
  static const fen_dnn_DnnRoutineCB kConst = routine(initRoutine, compileConst);
  static const fen_dnn_DnnRoutineCB kAdapt = routine(initAdaptRoutine, nullptr);
  static const struct {
    const char *type, *desc;
    const fen_dnn_DnnRoutineCB *cb;
  } kRoutines[] = {
      {"source", "cpu/naive", &kNull},
      {"sink", "cpu/naive", &kNull},
      {"pass", DNN_TEST_ALL_DTYPES ":chf,chl/naive", &kNull},
      {"cast", "cpu:chf,chl/naive", &kCast},
      {"adapt", "cpu", &kAdapt},
      {"transpose", DNN_TEST_ALL_DTYPES ":chf,chl/naive", &kTranspose},
      {"scale", "cpu:float32,int32/naive", &kScale},
      {"relu", "cpu:chf,chl/naive", &kRelu},
      {"shape", "cpu/naive", &kShape},
      {"const", "cpu/naive", &kConst},
      {"reshape", DNN_TEST_ALL_DTYPES "/naive,", &kNull},
  };
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env, "cpu"), FEN_DNN_OK);
  for (const auto &t : kTypes) ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, t.type, &t.cb), FEN_DNN_OK) << t.type;
  for (const auto &r : kRoutines) ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, r.type, r.desc, r.cb), FEN_DNN_OK) << r.type;
}

// Installs a test layer type of the shared object and slots, and one
// routine record for it under desc.
inline void installType(fen_dnn_Env *env, const char *type, const char *(*defaults)(void),
                        fen_dnn_Result (*init)(void *, fen_dnn_DnnLayer *), const char *desc,
                        const fen_dnn_DnnRoutineCB &routine_cb) {
  const fen_dnn_DnnLayerCB cb = {createType, destroyType, defaults, init, cleanupType, fen_dnn_DnnLayerNull_optimizeWeight};
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, type, &cb), FEN_DNN_OK) << type;
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, type, desc, &routine_cb), FEN_DNN_OK) << type;
}

// A network with one net "main".
struct MainNet {
  fen_dnn_Dnn dnn;
  fen_dnn_DnnNet *net;
  explicit MainNet(fen_dnn_Env *env) {
    fen_dnn_construct_Dnn(&dnn, env);
    net = fen_dnn_Dnn_addNet(&dnn, "main");
  }
  ~MainNet() { EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK); }
};

// A layer added to net, its parameters set from a dictionary text.
inline fen_dnn_DnnLayer *addLayer(fen_dnn_DnnNet *net, const char *name, const char *type, const char *params = nullptr) {
  fen_dnn_DnnLayer *l = fen_dnn_DnnNet_addLayer(net, name, type);
  EXPECT_NE(l, nullptr) << name;
  if (l && params) EXPECT_EQ(fen_dnn_Params_fromText(&l->params, params), FEN_DNN_OK) << params;
  return l;
}

inline std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l;
  return s;
}

}  // namespace dnn_test
