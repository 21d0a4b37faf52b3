// The planner on networks built in code: source, transpose, cast and sink
// (test-local layer types and routines) run forward on the task executor
// with 1, 2 and 8 workers; an adapt layer is inserted before a consumer
// that wants qint8; a layer without a routine fails the compile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_dnn_plan.h"

namespace {

struct LayerObj {
  fen_dnn_Env *env;
};
void *createLayer(fen_dnn_Env *env) {
  auto *o = (LayerObj *)fen_dnn_Env_malloc(env, sizeof(LayerObj));
  if (o) o->env = env;
  return o;
}
fen_dnn_Result destroyLayer(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }

const char *sourceDefaults() { return "{'shape': [1], 'dtype': 'float32'}"; }
fen_dnn_Result initSource(void *, fen_dnn_DnnLayer *layer) {
  fen_dnn_Params *p = fen_dnn_DnnLayer_getParams(layer);
  int32_t rank = 0, shape[8];
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(p, &rank, shape, 8, "shape");
  int32_t dtype = fen_dnn_TextToDType(fen_dnn_Param_getText(fen_dnn_Params_find(p, "dtype")));
  return ret | fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, rank, shape);
}
fen_dnn_Result initSink(void *, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, in->dtype, in->rank, in->shape);
  return ret | fen_dnn_DnnLayer_setInplace(layer, 0, 0, 1);
}
const char *transposeDefaults() { return "{'axes': [0]}"; }
fen_dnn_Result initTranspose(void *, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  int32_t n = 0, axes[8], shape[8];
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &n, axes, 8, "axes");
  if (ret || !in || n != in->rank) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < n; ++i) shape[i] = in->shape[axes[i]];
  return fen_dnn_DnnLayer_enableOutput(layer, 0, in->dtype, n, shape);
}
const char *castDefaults() { return "{'dtype': 'float32'}"; }
fen_dnn_Result initCast(void *, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  int32_t dtype = fen_dnn_TextToDType(fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "dtype")));
  if (!in) return FEN_DNN_ERROR_STATE;
  return fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, in->rank, in->shape);
}
// Adapt: the output takes the dtype of the 'to' blob descriptor.
const char *adaptDefaults() { return "{'from': 'none', 'to': 'none'}"; }
int32_t adaptTarget(fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnBlobDesc to;
  const char *text = fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "to"));
  return fen_dnn_DnnBlobDesc_fromText(&to, layer->env, text) ? FEN_DNN_DTYPE_NONE : to.dtype;
}
fen_dnn_Result initAdaptLayer(void *, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in) return FEN_DNN_ERROR_STATE;
  return fen_dnn_DnnLayer_enableOutput(layer, 0, adaptTarget(layer), in->rank, in->shape);
}
// Pass: a generic output in place of its input.
fen_dnn_Result initPass(void *, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, in->rank, in->shape);
  return ret | fen_dnn_DnnLayer_setInplace(layer, 0, 0, 0);
}
const fen_dnn_DnnLayerCB kSource = {createLayer, destroyLayer, sourceDefaults, initSource, nullptr, nullptr};
const fen_dnn_DnnLayerCB kSink = {createLayer, destroyLayer, nullptr, initSink, nullptr, nullptr};
const fen_dnn_DnnLayerCB kTranspose = {createLayer, destroyLayer, transposeDefaults, initTranspose, nullptr, nullptr};
const fen_dnn_DnnLayerCB kCast = {createLayer, destroyLayer, castDefaults, initCast, nullptr, nullptr};
const fen_dnn_DnnLayerCB kPass = {createLayer, destroyLayer, nullptr, initPass, nullptr, nullptr};
const fen_dnn_DnnLayerCB kAdapt = {createLayer, destroyLayer, adaptDefaults, initAdaptLayer, nullptr, nullptr};

// Routines.
struct RoutineObj {
  fen_dnn_DnnLayer *layer;
  const fen_dnn_Tensor *in;
  fen_dnn_Tensor *out;
  int32_t axes[8];
  int32_t rows;  // output elements per task
  fen_dnn_Env *env;
};
void *createRoutine(fen_dnn_Env *env) {
  auto *o = (RoutineObj *)fen_dnn_Env_malloc(env, sizeof(RoutineObj));
  if (o) {
    memset(o, 0, sizeof *o);
    o->env = env;
  }
  return o;
}
fen_dnn_Result destroyRoutine(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
fen_dnn_Result initRoutine(void *o, fen_dnn_DnnRoutine *r) {
  ((RoutineObj *)o)->layer = r->layer;
  return FEN_DNN_OK;
}
fen_dnn_Result fetch(RoutineObj *s) {
  s->in = fen_dnn_DnnLayer_getInput(s->layer, 0);
  s->out = fen_dnn_DnnLayer_getOutput(s->layer, 0);
  return s->in && s->out && s->in->data && s->out->data ? FEN_DNN_OK : FEN_DNN_ERROR_STATE;
}

// Transpose: each task writes a block of output elements, gathering
// through the input strides.
fen_dnn_Result transposeTask(void *o, int32_t t, fen_dnn_DnnForwardArg *) {
  auto *s = (RoutineObj *)o;
  const fen_dnn_Tensor *in = s->in;
  fen_dnn_Tensor *out = s->out;
  int64_t begin = (int64_t)t * s->rows, end = begin + s->rows < out->num ? begin + s->rows : out->num;
  size_t es = (size_t)(in->dtype & 0xFF);
  for (int64_t e = begin; e < end; ++e) {
    int64_t rest = e, src = 0;
    for (int32_t d = out->rank - 1; d >= 0; --d) {
      src += (rest % out->shape[d]) * in->strides[s->axes[d]];
      rest /= out->shape[d];
    }
    memcpy((char *)out->data + e * es, (const char *)in->data + src, es);
  }
  return FEN_DNN_OK;
}
fen_dnn_Result compileTranspose(void *o, fen_dnn_DnnForward *f) {
  auto *s = (RoutineObj *)o;
  int32_t n = 0;
  fen_dnn_Result ret = fetch(s);
  ret |= fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(s->layer), &n, s->axes, 8, "axes");
  if (ret) return ret;
  s->rows = 7;  // small blocks, so several workers share the stage
  ret |= fen_dnn_DnnForward_clear(f);
  return ret | fen_dnn_DnnForward_append(f, "gather", transposeTask, nullptr, (int32_t)((s->out->num - 1) / s->rows + 1));
}

// Cast (also serving adapt): one task, through a temporary so the output
// buffer that the sink shares stays in place.
fen_dnn_Result castTask(void *o, int32_t, fen_dnn_DnnForwardArg *) {
  auto *s = (RoutineObj *)o;
  fen_dnn_Tensor tmp;
  fen_dnn_construct_Tensor(&tmp, s->env);
  fen_dnn_Result ret = fen_dnn_Tensor_cast(&tmp, s->out->dtype, s->in);
  if (!ret && tmp.size == s->out->size) {
    memcpy(s->out->data, tmp.data, (size_t)tmp.size);
    if (tmp.quant_num) ret |= fen_dnn_Tensor_copyQuant(s->out, &tmp);
  }
  return ret | fen_dnn_Tensor_cleanup(&tmp);
}
fen_dnn_Result compileCast(void *o, fen_dnn_DnnForward *f) {
  fen_dnn_Result ret = fetch((RoutineObj *)o);
  ret |= fen_dnn_DnnForward_clear(f);
  return ret | fen_dnn_DnnForward_append(f, "cast", castTask, nullptr, 1);
}
fen_dnn_Result refuse(void *, fen_dnn_DnnRoutine *) { return FEN_DNN_ERROR_UNSUPPORTED; }

// Adapt computes through a child net: source -> cast -> sink.
fen_dnn_Result initAdapt(void *o, fen_dnn_DnnRoutine *r) {
  ((RoutineObj *)o)->layer = r->layer;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(r);
  if (!net) return FEN_DNN_ERROR_MALLOC;
  if (fen_dnn_DnnRoutine_enableChildNet(r) != net) return FEN_DNN_ERROR_STATE;  // one child net
  const char *dtype = fen_dnn_DTypeToText(adaptTarget(r->layer));
  fen_dnn_DnnLayer *cast = nullptr;
  if (!fen_dnn_DnnNet_addLayer(net, "in", "source") || !(cast = fen_dnn_DnnNet_addLayer(net, "cast", "cast")) ||
      !fen_dnn_DnnNet_addLayer(net, "out", "sink"))
    return FEN_DNN_ERROR_MALLOC;
  return fen_dnn_Params_addText(&cast->params, "dtype", dtype);
}

const fen_dnn_DnnRoutineCB kNullRoutine = {createRoutine, destroyRoutine, nullptr, initRoutine, nullptr, nullptr, nullptr};
const fen_dnn_DnnRoutineCB kTransposeRoutine = {createRoutine, destroyRoutine, nullptr, initRoutine, nullptr, compileTranspose, nullptr};
const fen_dnn_DnnRoutineCB kCastRoutine = {createRoutine, destroyRoutine, nullptr, initRoutine, nullptr, compileCast, nullptr};
const fen_dnn_DnnRoutineCB kRefusing = {createRoutine, destroyRoutine, nullptr, refuse, nullptr, compileCast, nullptr};
const fen_dnn_DnnRoutineCB kAdaptRoutine = {createRoutine, destroyRoutine, nullptr, initAdapt, nullptr, nullptr, nullptr};

const char *kAll = "cpu:int8,uint8,int32,qint8,quint8,float16,float32";

void install(fen_dnn_Env *env) {
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineSchema(env, "cpu"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, "source", &kSource), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, "sink", &kSink), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, "transpose", &kTranspose), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, "cast", &kCast), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env, "adapt", &kAdapt), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "source", "cpu/naive", &kNullRoutine), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "sink", std::string(kAll).append("/naive").c_str(), &kNullRoutine),
            FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "transpose", std::string(kAll).append("/naive").c_str(), &kTransposeRoutine),
            FEN_DNN_OK);
  // A faster-looking transpose that refuses every layer: the planner falls back.
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "transpose", kAll, &kRefusing), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "cast", "cpu:chf,chl/naive", &kCastRoutine), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "adapt", "cpu", &kAdaptRoutine), FEN_DNN_OK);
}

constexpr int32_t kShape[3] = {2, 5, 7};

// source (2, 5, 7) -> transpose (0, 2, 1) -> [cast to qint8] -> sink, the
// sink asking for qint8 when no cast is there.
struct Net {
  fen_dnn_Dnn dnn;
  fen_dnn_DnnLayer *source, *transpose, *cast, *sink;
};
void build(Net *n, fen_dnn_Env *env, bool explicit_cast) {
  fen_dnn_construct_Dnn(&n->dnn, env);
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&n->dnn, "main");
  ASSERT_NE(net, nullptr);
  n->source = fen_dnn_DnnNet_addLayer(net, "in", "source");
  ASSERT_NE(n->source, nullptr);
  ASSERT_EQ(fen_dnn_Params_addInt32s(&n->source->params, "shape", 3, kShape), FEN_DNN_OK);
  n->transpose = fen_dnn_DnnNet_addLayer(net, "t", "transpose");
  const int32_t axes[3] = {0, 2, 1};
  ASSERT_EQ(fen_dnn_Params_addInt32s(&n->transpose->params, "axes", 3, axes), FEN_DNN_OK);
  n->cast = nullptr;
  if (explicit_cast) {
    n->cast = fen_dnn_DnnNet_addLayer(net, "c", "cast");
    ASSERT_EQ(fen_dnn_Params_addText(&n->cast->params, "dtype", "qint8"), FEN_DNN_OK);
  }
  n->sink = fen_dnn_DnnNet_addLayer(net, "out", "sink");
  ASSERT_NE(n->sink, nullptr);
  if (!explicit_cast) {
    ASSERT_EQ(fen_dnn_DnnLayer_setInputDType(n->sink, 0, FEN_DNN_DTYPE_QINT8), FEN_DNN_OK);
  }
}

std::vector<float> inputValues() {
  std::vector<float> v(2 * 5 * 7);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin((float)i * 0.37f) * 3.0f - 0.5f;
  return v;
}

// Brute-force transpose (0, 2, 1) of the input.
std::vector<float> transposed() {
  std::vector<float> in = inputValues(), out(in.size());
  for (int b = 0; b < 2; ++b)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) out[(b * 7 + x) * 5 + y] = in[(b * 5 + y) * 7 + x];
  return out;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l;
  return s;
}

int32_t layerCount(const Net &n) { return ((const fen_dnn_DnnNet *)n.dnn.nets.items[0])->layers.length; }

void setInput(Net *n) {
  fen_dnn_Tensor *in = fen_dnn_DnnLayer_getOutput(n->source, 0);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(in->data, nullptr);
  std::vector<float> v = inputValues();
  memcpy(in->data, v.data(), v.size() * sizeof(float));
}

TEST(DnnPlan, FloatNetworkRunsTheSameOnEveryWorkerCount) {
  std::vector<float> expect = transposed();
  for (int32_t workers : {1, 2, 8}) {
    DnnTestEnv env(4 << 20);
    install(env.get());
    Net n;
    fen_dnn_construct_Dnn(&n.dnn, env.get());
    fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&n.dnn, "main");
    n.source = fen_dnn_DnnNet_addLayer(net, "in", "source");
    ASSERT_EQ(fen_dnn_Params_addInt32s(&n.source->params, "shape", 3, kShape), FEN_DNN_OK);
    n.transpose = fen_dnn_DnnNet_addLayer(net, "t", "transpose");
    const int32_t axes[3] = {0, 2, 1};
    ASSERT_EQ(fen_dnn_Params_addInt32s(&n.transpose->params, "axes", 3, axes), FEN_DNN_OK);
    n.sink = fen_dnn_DnnNet_addLayer(net, "out", "sink");
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&n.dnn, workers), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&n.dnn), FEN_DNN_OK);
    ASSERT_EQ(n.dnn.input_layers.length, 1);
    ASSERT_EQ(n.dnn.output_layers.length, 1);
    // The refusing fast transpose was passed over for the naive one.
    fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&n.dnn, n.transpose);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->desc.level, "naive");
    setInput(&n);
    fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(n.sink, 0);
    // The sink shares the transpose's buffer.
    EXPECT_EQ(out->data, fen_dnn_DnnLayer_getOutput(n.transpose, 0)->data);
    for (int run = 0; run < 3; ++run) {
      memset(out->data, 0, (size_t)out->size);
      ASSERT_EQ(fen_dnn_Dnn_forward(&n.dnn), FEN_DNN_OK);
      ASSERT_EQ(out->num, (int64_t)expect.size());
      EXPECT_EQ(out->shape[1], 7);
      EXPECT_EQ(0, memcmp(out->data, expect.data(), expect.size() * sizeof(float))) << workers << " workers";
    }
    // A new thread count applies from the next run.
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&n.dnn, 3), FEN_DNN_OK);
    memset(out->data, 0, (size_t)out->size);
    ASSERT_EQ(fen_dnn_Dnn_forward(&n.dnn), FEN_DNN_OK);
    EXPECT_EQ(0, memcmp(out->data, expect.data(), expect.size() * sizeof(float)));
    EXPECT_EQ(fen_dnn_Dnn_uncompile(&n.dnn), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&n.dnn), FEN_DNN_OK);
  }
}

TEST(DnnPlan, AdaptLayerEqualsAnExplicitCast) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  Net adapted, cast;
  build(&adapted, env.get(), false);
  build(&cast, env.get(), true);
  int32_t layers_before = layerCount(adapted);
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&adapted.dnn, 2), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&cast.dnn, 2), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&adapted.dnn), FEN_DNN_OK) << joined(env.lines());
  ASSERT_EQ(fen_dnn_Dnn_compile(&cast.dnn), FEN_DNN_OK);
  EXPECT_EQ(layerCount(adapted), layers_before + 1);  // the adapt layer
  fen_dnn_DnnLayer *adapt = fen_dnn_DnnLayer_getPrevLayer(adapted.sink, 0);
  ASSERT_NE(adapt, nullptr);
  EXPECT_STREQ(adapt->type, "adapt");
  EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(adapt, 0), adapted.transpose);
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&adapt->params, "from")), "cpu:float32:chl");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&adapt->params, "to")), "cpu:qint8:chl");
  setInput(&adapted);
  setInput(&cast);
  ASSERT_EQ(fen_dnn_Dnn_forward(&adapted.dnn), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_forward(&cast.dnn), FEN_DNN_OK);
  const fen_dnn_Tensor *a = fen_dnn_DnnLayer_getOutput(adapted.sink, 0), *c = fen_dnn_DnnLayer_getOutput(cast.sink, 0);
  ASSERT_EQ(a->dtype, FEN_DNN_DTYPE_QINT8);
  ASSERT_EQ(c->dtype, FEN_DNN_DTYPE_QINT8);
  ASSERT_EQ(a->size, c->size);
  EXPECT_EQ(0, memcmp(a->data, c->data, (size_t)a->size));
  // The adapt layer ran through its child net, whose cast measured the entries.
  fen_dnn_DnnRoutine *routine = fen_dnn_Dnn_getRoutine(&adapted.dnn, adapt);
  ASSERT_NE(routine, nullptr);
  ASSERT_NE(routine->child_net, nullptr);
  EXPECT_STREQ(routine->child_net->name, adapt->full_name);
  fen_dnn_DnnLayer *child_cast = fen_dnn_DnnNet_findLayer(routine->child_net, "cast");
  ASSERT_NE(child_cast, nullptr);
  const fen_dnn_Tensor *qa = fen_dnn_DnnLayer_getOutput(child_cast, 0), *qc = fen_dnn_DnnLayer_getOutput(cast.cast, 0);
  ASSERT_GE(qa->quant_num, 1);
  EXPECT_EQ(qa->quants[0].scale, qc->quants[0].scale);
  EXPECT_EQ(qa->quants[0].offset, qc->quants[0].offset);
  // Only a network's own nets reset, not a routine's child net.
  EXPECT_EQ(fen_dnn_DnnNet_reset(routine->child_net), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("fen_dnn_DnnNet_reset(): not a root net.\n"));
  EXPECT_EQ(fen_dnn_DnnNet_reset((fen_dnn_DnnNet *)adapted.dnn.nets.items[0]), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnRoutine_enableChildNet(routine), nullptr);  // only from init
  EXPECT_TRUE(env.logged("fen_dnn_DnnRoutine_enableChildNet(): failed because main. (adapt) is already (pre-)compiled.\n"));
  // And both equal the cast of the brute-force transpose, within a step.
  std::vector<float> t = transposed();
  for (size_t i = 0; i < t.size(); ++i) {
    double real = qa->quants[0].scale * ((const int8_t *)a->data)[i] + qa->quants[0].offset;
    EXPECT_NEAR(real, t[i], qa->quants[0].scale * 0.5 + 1e-6) << i;
  }
  EXPECT_EQ(fen_dnn_Dnn_uncompile(&adapted.dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_uncompile(&cast.dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&adapted.dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&cast.dnn), FEN_DNN_OK);
}

// A channel-last source feeding a sink whose only routine wants channels
// first, compiled; the sink comes back through *sink.
void compileChannelOrderNet(DnnTestEnv &env, fen_dnn_Dnn *dnn, fen_dnn_DnnLayer **sink) {
  install(env.get());
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "sink", "cpu:chf/naive", &kNullRoutine), FEN_DNN_OK);
  fen_dnn_construct_Dnn(dnn, env.get());
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(dnn, "main");
  fen_dnn_DnnLayer *source = fen_dnn_DnnNet_addLayer(net, "in", "source");
  ASSERT_EQ(fen_dnn_Params_addInt32s(&source->params, "shape", 3, kShape), FEN_DNN_OK);
  *sink = fen_dnn_DnnNet_addLayer(net, "out", "sink");
  ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(*sink, "cpu:chf/naive"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(dnn), FEN_DNN_OK) << joined(env.lines());
}

TEST(DnnPlan, ChannelOrderChangeGetsAnAdaptLayer) {
  DnnTestEnv env(4 << 20);
  fen_dnn_Dnn dnn;
  fen_dnn_DnnLayer *sink = nullptr;
  ASSERT_NO_FATAL_FAILURE(compileChannelOrderNet(env, &dnn, &sink));
  fen_dnn_DnnLayer *adapt = fen_dnn_DnnLayer_getPrevLayer(sink, 0);
  ASSERT_NE(adapt, nullptr);
  EXPECT_STREQ(adapt->type, "adapt");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&adapt->params, "from")), "cpu:float32:chl");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&adapt->params, "to")), "cpu:float32:chf");
  EXPECT_STREQ(fen_dnn_Dnn_getRoutine(&dnn, sink)->desc.level, "naive");
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, sink)->desc.channel, FEN_DNN_CHANNEL_FIRST);
  EXPECT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_uncompile(&dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
}

// Cleaning up a compiled network releases its plan too: the test
// environment's leak check fails otherwise.
TEST(DnnPlan, CleanupOfACompiledNetworkReleasesItsPlan) {
  DnnTestEnv env(4 << 20);
  fen_dnn_Dnn dnn;
  fen_dnn_DnnLayer *sink = nullptr;
  ASSERT_NO_FATAL_FAILURE(compileChannelOrderNet(env, &dnn, &sink));
  EXPECT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
}

TEST(DnnPlan, GenericOutputTakesTheRoutineDTypeAndSharesItsInput) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), "pass", &kPass), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "pass", "cpu:int32,float32/naive", &kNullRoutine), FEN_DNN_OK);
  // Without a descriptor a generic output is float32; "cpu:int32" makes it int32.
  struct Case {
    const char *dtype, *desc;
    int32_t want;
  } cases[] = {{"float32", nullptr, FEN_DNN_DTYPE_FLOAT32}, {"int32", "cpu:int32/naive", FEN_DNN_DTYPE_INT32}};
  for (const Case &c : cases) {
    fen_dnn_Dnn dnn;
    fen_dnn_construct_Dnn(&dnn, env.get());
    fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn, "main");
    fen_dnn_DnnLayer *source = fen_dnn_DnnNet_addLayer(net, "in", "source");
    ASSERT_EQ(fen_dnn_Params_addInt32s(&source->params, "shape", 3, kShape), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Params_addText(&source->params, "dtype", c.dtype), FEN_DNN_OK);
    fen_dnn_DnnLayer *pass = fen_dnn_DnnNet_addLayer(net, "p", "pass");
    if (c.desc) {
      ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(pass, c.desc), FEN_DNN_OK);
    }
    fen_dnn_DnnLayer *t = fen_dnn_DnnNet_addLayer(net, "t", "transpose");
    const int32_t axes[3] = {0, 2, 1};
    ASSERT_EQ(fen_dnn_Params_addInt32s(&t->params, "axes", 3, axes), FEN_DNN_OK);
    ASSERT_NE(fen_dnn_DnnNet_addLayer(net, "out", "sink"), nullptr);
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(pass, 0);
    EXPECT_EQ(out->dtype, c.want) << c.dtype;
    EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(pass, 0), source);  // no adapt: the dtypes agree
    EXPECT_EQ(out->data, fen_dnn_DnnLayer_getOutput(source, 0)->data);  // nothing else reads the source
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, pass)->desc.dtype, c.want);
    EXPECT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_uncompile(&dnn), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
  }
}

// The three routine-descriptor modes: a new layer's default falls back
// from "cpu" to the only (naive) cast routine and converts the layer's
// input; exact does not fall back; the mode of the layers an adapt routine
// builds puts no adapt layer in front of them.
TEST(DnnPlan, RoutineDescriptorModes) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  const struct {
    int32_t mode;
    const char *cast_desc;
    fen_dnn_Result compiled;
    int32_t added_layers;
  } cases[] = {
      {FEN_DNN_ROUTINE_DESC_MODE_DEFAULT, "cpu", FEN_DNN_OK, 0},
      {FEN_DNN_ROUTINE_DESC_MODE_EXACT, "cpu", FEN_DNN_ERROR_STATE, 0},
      // Channels first: adapt layers before the cast and after it (the sink reads chl) ...
      {FEN_DNN_ROUTINE_DESC_MODE_DEFAULT, "cpu:chf/naive", FEN_DNN_OK, 2},
      // ... but none before a layer of a conversion chain.
      {FEN_DNN_ROUTINE_DESC_MODE_ADAPT, "cpu:chf/naive", FEN_DNN_OK, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    Net n;
    build(&n, env.get(), true);
    EXPECT_EQ(n.cast->routine_desc_mode, FEN_DNN_ROUTINE_DESC_MODE_DEFAULT);
    int32_t layers = layerCount(n);
    n.cast->routine_desc_mode = c.mode;
    ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(n.cast, c.cast_desc), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_compile(&n.dnn), c.compiled) << joined(env.lines());
    EXPECT_EQ(layerCount(n), layers + c.added_layers);
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&n.dnn), FEN_DNN_OK);
  }
}

TEST(DnnPlan, NoRoutineFailsTheCompile) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  Net n;
  build(&n, env.get(), true);
  // No cast routine reads int8.
  ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(n.cast, "cpu:int8"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_compile(&n.dnn), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("cannot find an available routine for 'main.c' (cast).\n"));
  EXPECT_EQ(fen_dnn_Dnn_forward(&n.dnn), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&n.dnn, n.cast), nullptr);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&n.dnn), FEN_DNN_OK);
}

}  // namespace
