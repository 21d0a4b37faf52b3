// Networks built in code: a chain of source, transpose, cast and sink
// layers (test-local layer types following the layer-type contract)
// parses, reports malformed parameters and unparsed predecessors, and
// writes parameters that read back equal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_dnn_net.h"
#include "fen_dnn_log.h"

namespace {

// A type object: the layer first, as the contract asks.
struct Obj {
  fen_dnn_DnnLayer *layer;
  int inits;
  fen_dnn_Env *env;
};

void *create(fen_dnn_Env *env) {
  Obj *o = (Obj *)fen_dnn_Env_malloc(env, sizeof(Obj));
  if (o) *o = Obj{NULL, 0, env};
  return o;
}
fen_dnn_Result destroy(fen_dnn_Env *env, void *o) { return fen_dnn_Env_free(env, o); }
fen_dnn_Result cleanup(void *o) {
  ((Obj *)o)->layer = NULL;
  return FEN_DNN_OK;
}

void fail(fen_dnn_DnnLayer *layer, const char *format, const char *arg = "") {
  fen_dnn_Env_beginLog(layer->env, FEN_DNN_LOG_ERROR, NULL, "test", 0);
  fen_dnn_Env_endLog(layer->env, format, arg);
}

fen_dnn_Result sourceInit(void *o, fen_dnn_DnnLayer *layer) {
  ((Obj *)o)->layer = NULL;
  ((Obj *)o)->inits++;
  if (layer->input_num != 0) {
    fail(layer, "fen_dnn_DnnLayerSource_parse(): has an input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Params *p = fen_dnn_DnnLayer_getParams(layer);
  int32_t rank = 0, shape[8];
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(p, &rank, shape, 8, "shape");
  int32_t dtype = fen_dnn_TextToDType(fen_dnn_Param_getText(fen_dnn_Params_find(p, "dtype")));
  return ret | fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, rank, shape);
}

fen_dnn_Result transposeInit(void *o, fen_dnn_DnnLayer *layer) {
  ((Obj *)o)->layer = layer;
  ((Obj *)o)->inits++;
  if (layer->input_num != 1) {
    fail(layer, "fen_dnn_DnnLayerTranspose_init(): does not have just one input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  int32_t perm[8], n = 0;
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &n, perm, 8, "perm");
  if (ret || n != in->rank) return ret | FEN_DNN_ERROR_PARAM;
  int32_t shape[8];
  for (int32_t i = 0; i < n; ++i) {
    if (perm[i] < 0 || perm[i] >= n) return FEN_DNN_ERROR_PARAM;
    shape[i] = in->shape[perm[i]];
  }
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, n, shape);
  return ret | fen_dnn_DnnLayer_setOps(layer, fen_dnn_Tensor_getNum(in));
}

fen_dnn_Result castInit(void *o, fen_dnn_DnnLayer *layer) {
  ((Obj *)o)->layer = layer;
  ((Obj *)o)->inits++;
  const char *text = fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "dtype"));
  int32_t dtype = fen_dnn_TextToDType(text);
  if (dtype == FEN_DNN_DTYPE_NONE || dtype == FEN_DNN_DTYPE_GENERIC) {
    fail(layer, "invalid dtype '%s'.\n", text ? text : "");
    return FEN_DNN_ERROR_STATE;
  }
  if (layer->input_num != 1) {
    fail(layer, "fen_dnn_DnnLayerCast_init(): does not have just one input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(layer, 0);
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, in->rank, in->shape);
  ret |= fen_dnn_DnnLayer_setInplace(layer, 0, 0, 0);
  return ret | fen_dnn_DnnLayer_setOps(layer, fen_dnn_Tensor_getNum(in));
}

fen_dnn_Result sinkInit(void *o, fen_dnn_DnnLayer *layer) {
  ((Obj *)o)->layer = NULL;
  ((Obj *)o)->inits++;
  if (layer->input_num != 1) {
    fail(layer, "fen_dnn_DnnLayerSink_parse(): does not have just one input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  int32_t dtype = fen_dnn_TextToDType(fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "dtype")));
  if (dtype != FEN_DNN_DTYPE_NONE && dtype != FEN_DNN_DTYPE_GENERIC) return fen_dnn_DnnLayer_setInputDType(layer, 0, dtype);
  return FEN_DNN_OK;
}

const char *sourceDefaults() { return "{'dtype': 'generic', 'shape': [1]}"; }
const char *transposeDefaults() { return "{'perm': [0, 3, 1, 2]}"; }
const char *castDefaults() { return "{'dtype': 'float32'}"; }
const char *sinkDefaults() { return "{'dtype': 'generic'}"; }

const struct {
  const char *name;
  fen_dnn_DnnLayerCB cb;
} kTypes[] = {
    {"source", {create, destroy, sourceDefaults, sourceInit, cleanup, fen_dnn_DnnLayerNull_optimizeWeight}},
    {"transpose", {create, destroy, transposeDefaults, transposeInit, cleanup, fen_dnn_DnnLayerNull_optimizeWeight}},
    {"cast", {create, destroy, castDefaults, castInit, cleanup, fen_dnn_DnnLayerNull_optimizeWeight}},
    {"sink", {create, destroy, sinkDefaults, sinkInit, cleanup, fen_dnn_DnnLayerNull_optimizeWeight}},
    {"pass", {create, destroy, fen_dnn_DnnLayerNull_getDefaultParams, NULL, cleanup, fen_dnn_DnnLayerNull_optimizeWeight}},
};

class DnnNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own types stand for the engine's: the net is under test.
    for (const auto &t : kTypes) ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), t.name, &t.cb), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_construct_Dnn(&dnn, env.get()), FEN_DNN_OK);
    net = fen_dnn_Dnn_addNet(&dnn, "net");
    ASSERT_NE(net, nullptr);
  }
  void TearDown() override { EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK); }

  // source [1, 3, 4, 5] float32 -> transpose [0, 2, 3, 1] -> cast -> sink.
  void buildChain(const char *cast_params) {
    src = fen_dnn_DnnNet_addLayer(net, "in", "source");
    tr = fen_dnn_DnnNet_addLayer(net, "tr", "transpose");
    cast = fen_dnn_DnnNet_addLayer(net, "cast", "cast");
    sink = fen_dnn_DnnNet_addLayer(net, "out", "sink");
    ASSERT_TRUE(src && tr && cast && sink);
    ASSERT_EQ(fen_dnn_Params_fromText(&src->params, "{'dtype': 'float32', 'shape': [1, 3, 4, 5], 'unknown': 1}"), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Params_fromText(&tr->params, "{'perm': [0, 2, 3, 1]}"), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Params_fromText(&cast->params, cast_params), FEN_DNN_OK);
  }

  DnnTestEnv env{4 << 20};
  fen_dnn_Dnn dnn;
  fen_dnn_DnnNet *net = nullptr;
  fen_dnn_DnnLayer *src = nullptr, *tr = nullptr, *cast = nullptr, *sink = nullptr;
};

std::vector<int32_t> shapeOf(const fen_dnn_Tensor *t) { return std::vector<int32_t>(t->shape, t->shape + t->rank); }

std::string paramsText(const fen_dnn_Params *p, fen_dnn_Env *env) {
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env);
  fen_dnn_Params_appendToString(p, &s);
  std::string out = fen_dnn_String_getText(&s);
  fen_dnn_String_cleanup(&s);
  return out;
}

TEST_F(DnnNetTest, ChainParsesWithShapesDTypesAndOps) {
  buildChain("{'dtype': 'int32'}");
  // implicit connections follow the order of addition; the source has none
  EXPECT_EQ(src->input_num, 0);
  EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(tr, 0), src);
  EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(sink, 0), cast);
  EXPECT_EQ(fen_dnn_DnnLayer_getNextLayerNumAt(src, 0), 1);
  EXPECT_EQ(fen_dnn_DnnLayer_getNextLayer(tr, 0, 0), cast);
  EXPECT_EQ(fen_dnn_DnnLayer_getNextLayerInputIndex(tr, 0, 0), 0);
  EXPECT_EQ(net->sources.length, 1);
  EXPECT_EQ(net->sinks.length, 1);
  EXPECT_STREQ(tr->full_name, "net.tr");

  ASSERT_EQ(fen_dnn_DnnNet_parse(net), FEN_DNN_OK);
  for (fen_dnn_DnnLayer *l : {src, tr, cast, sink}) {
    EXPECT_EQ(l->state, FEN_DNN_DNN_LAYER_STATE_PARSED) << l->name;
    EXPECT_EQ(l->failed, 0);
  }
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(src, 0)), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(tr, 0)), (std::vector<int32_t>{1, 4, 5, 3}));
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(cast, 0)), (std::vector<int32_t>{1, 4, 5, 3}));
  EXPECT_EQ(fen_dnn_DnnLayer_getOutputDType(src, 0), FEN_DNN_DTYPE_FLOAT32);
  EXPECT_EQ(fen_dnn_DnnLayer_getOutputDType(cast, 0), FEN_DNN_DTYPE_INT32);
  // a generic output takes the dtype of the routine descriptor bound to it
  EXPECT_EQ(fen_dnn_DnnLayer_getOutputDType(tr, 0), FEN_DNN_DTYPE_NONE);
  EXPECT_EQ(fen_dnn_DnnLayer_setRoutineDesc(tr, "cpu:qint8/naive"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayer_getOutputDType(tr, 0), FEN_DNN_DTYPE_QINT8);
  EXPECT_EQ(fen_dnn_DnnLayer_getOutput(sink, 0), nullptr);
  EXPECT_EQ(cast->outputs[0].inplace_input, 0);
  EXPECT_EQ(net->ops, 120);
  EXPECT_EQ(net->parsed_layers.length, 4);
  EXPECT_EQ(net->parsed_layers.items[0], src);
  // the unknown parameter went, the defaults came in
  EXPECT_EQ(fen_dnn_Params_find(&src->params, "unknown"), nullptr);
  EXPECT_EQ(paramsText(&sink->params, env.get()), "{'dtype': 'generic'}");
  // parsing again after unparse runs init again and gives the same
  ASSERT_EQ(fen_dnn_DnnNet_unparse(net), FEN_DNN_OK);
  EXPECT_EQ(tr->state, FEN_DNN_DNN_LAYER_STATE_INITIALIZED);
  ASSERT_EQ(fen_dnn_DnnNet_parse(net), FEN_DNN_OK);
  EXPECT_EQ(((Obj *)tr->obj)->inits, 2);
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(cast, 0)), (std::vector<int32_t>{1, 4, 5, 3}));
  EXPECT_EQ(net->ops, 120);
}

TEST_F(DnnNetTest, ParametersWriteBackEqual) {
  buildChain("{'dtype': 'uint8'}");
  ASSERT_EQ(fen_dnn_DnnNet_parse(net), FEN_DNN_OK);
  for (fen_dnn_DnnLayer *l : {src, tr, cast, sink}) {
    std::string text = paramsText(&l->params, env.get());
    fen_dnn_Params back;
    fen_dnn_construct_Params(&back, env.get());
    ASSERT_EQ(fen_dnn_Params_fromText(&back, text.c_str()), FEN_DNN_OK) << text;
    EXPECT_TRUE(fen_dnn_Params_equals(&back, &l->params)) << text;
    fen_dnn_Params_cleanup(&back);
  }
  EXPECT_EQ(paramsText(&src->params, env.get()), "{'dtype': 'float32', 'shape': [1, 3, 4, 5]}");
  EXPECT_EQ(paramsText(&tr->params, env.get()), "{'perm': [0, 2, 3, 1]}");
}

TEST_F(DnnNetTest, MalformedParametersAndUnparsedPredecessors) {
  const struct {
    const char *cast_params;
    const char *message;
  } cases[] = {
      {"{'dtype': 'generic'}", "invalid dtype 'generic'.\n"},
      {"{'dtype': 'bogus'}", "invalid dtype 'bogus'.\n"},
      // a parameter of the wrong type is replaced by the default: float32 parses
      {"{'dtype': 3}", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cast_params);
    fen_dnn_Dnn_cleanup(&dnn);
    ASSERT_EQ(fen_dnn_construct_Dnn(&dnn, env.get()), FEN_DNN_OK);
    net = fen_dnn_Dnn_addNet(&dnn, "net");
    buildChain(c.cast_params);
    env.lines().clear();
    fen_dnn_Result r = fen_dnn_DnnNet_parse(net);
    if (!c.message) {
      EXPECT_EQ(r, FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnLayer_getOutputDType(cast, 0), FEN_DNN_DTYPE_FLOAT32);
      continue;
    }
    EXPECT_EQ(r, FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(env.logged(c.message));
    EXPECT_TRUE(env.logged("fen_dnn_DnnLayer_parse(): failed to parse net.cast.\n"));
    EXPECT_TRUE(env.logged("Cannot parse out (sink) because previous layer is not parsed correctly.\n"));
    EXPECT_EQ(cast->failed, 1);
    EXPECT_EQ(sink->failed, 1);
    EXPECT_EQ(tr->failed, 0);
    EXPECT_EQ(net->failed, 1);
  }
  // A refused parameter text leaves the layer's parameters empty.
  env.lines().clear();
  EXPECT_EQ(fen_dnn_Params_fromText(&cast->params, "{'dtype': 'int8'"), FEN_DNN_ERROR_PARAM);
  EXPECT_TRUE(env.logged("Failed to parse parameters at "));
}

TEST_F(DnnNetTest, ConnectNamesAndRemoval) {
  fen_dnn_DnnLayer *a = fen_dnn_DnnNet_addLayer(net, "a", "source");
  fen_dnn_DnnLayer *b = fen_dnn_DnnNet_addLayer(net, "a", "source");
  ASSERT_TRUE(a && b);
  EXPECT_STREQ(b->name, "a_1");  // made unique
  fen_dnn_DnnLayer *anon = fen_dnn_DnnNet_addLayer(net, NULL, "pass");
  ASSERT_NE(anon, nullptr);
  EXPECT_EQ(anon->anonymous, 1);
  EXPECT_STREQ(anon->name, "");
  EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(anon, 0), b);
  EXPECT_EQ(anon->inputs[0].implicit, 1);
  EXPECT_EQ(fen_dnn_DnnLayer_connect(a, 0, anon, 0), FEN_DNN_OK);  // replaces the implicit input
  EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(anon, 0), a);
  EXPECT_EQ(anon->inputs[0].implicit, 0);
  EXPECT_EQ(fen_dnn_DnnLayer_getNextLayerNumAt(b, 0), 0);
  fen_dnn_DnnLayer *s1 = fen_dnn_DnnNet_addLayer(net, "s1", "sink");
  fen_dnn_DnnLayer *after = fen_dnn_DnnNet_addLayer(net, "after", "pass");
  EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(s1, 0), anon);
  EXPECT_EQ(after->input_num, 0);  // nothing flows out of a sink
  env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnNet_addLayer(net, "x", "nonesuch"), nullptr);
  EXPECT_TRUE(env.logged("fen_dnn_DnnNet_addLayer(): failed to add the layer 'x (nonesuch)'.\n"));
  EXPECT_EQ(fen_dnn_DnnLayer_connect(a, 0, a, 0), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_DnnNet_removeLayer(net, a), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(anon, 0), nullptr);
  EXPECT_EQ(net->sources.length, 1);
  env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnLayer_getInput(anon, 0), nullptr);
  EXPECT_TRUE(env.logged("fen_dnn_DnnLayer_getInput(): out of range index 0 for  (pass).\n"));
  // chaining: sources not fed by a pipe are inputs, sinks feeding none are outputs
  EXPECT_EQ(fen_dnn_Dnn_chain(&dnn), FEN_DNN_OK);
  EXPECT_EQ(dnn.chained, 1);
  EXPECT_EQ(dnn.input_layers.length, 1);
  EXPECT_EQ(dnn.input_layers.items[0], b);
  EXPECT_EQ(dnn.output_layers.length, 1);
  EXPECT_EQ(dnn.output_layers.items[0], s1);
  EXPECT_EQ(fen_dnn_Dnn_findNet(&dnn, "net"), net);
  EXPECT_STREQ(fen_dnn_Dnn_addNet(&dnn, "net")->name, "net_1");
  EXPECT_NE(fen_dnn_Dnn_static_findDevice(env.get(), "cpu"), nullptr);
  EXPECT_EQ(fen_dnn_Dnn_static_findDevice(env.get(), "gpu"), nullptr);
}

TEST_F(DnnNetTest, StateGuardsWeightsWorksAndRanges) {
  buildChain("{'dtype': 'int32'}");
  const int32_t shape[] = {2};
  // outside a type's init
  EXPECT_EQ(fen_dnn_DnnLayer_enableOutput(cast, 1, FEN_DNN_DTYPE_FLOAT32, 1, shape), FEN_DNN_ERROR_STATE);
  ASSERT_EQ(fen_dnn_DnnNet_parse(net), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayer_setInputDType(cast, 0, FEN_DNN_DTYPE_INT8), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_DnnLayer_setInputForLayerParam(cast, 0, 1), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_DnnLayer_setInputDType(cast, 3, FEN_DNN_DTYPE_INT8), FEN_DNN_ERROR_PARAM);
  fen_dnn_Tensor *w = fen_dnn_DnnLayer_addWork(cast, "w", FEN_DNN_DTYPE_INT32, 1, shape, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(fen_dnn_DnnLayer_addWork(cast, "w", FEN_DNN_DTYPE_FLOAT32, 1, shape, 0), w);  // made again in place
  EXPECT_EQ(w->dtype, FEN_DNN_DTYPE_FLOAT32);
  EXPECT_EQ(cast->works.length, 1);
  cast->state = FEN_DNN_DNN_LAYER_STATE_ROUTINIZED;
  env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnLayer_addWork(cast, "v", FEN_DNN_DTYPE_INT32, 1, shape, 0), nullptr);
  // the message spans two lines
  EXPECT_TRUE(env.logged("fen_dnn_DnnLayer_addWork(): failed because cast (cast) is already routinized.\n"));
  EXPECT_TRUE(env.logged("    Call this function by fen_dnn_DnnLayerCB_init() or fen_dnn_DnnRoutineCB_init().\n"));
  EXPECT_EQ(fen_dnn_DnnLayer_setInplace(cast, 0, 0, 1), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("fen_dnn_DnnLayer_setInplace(): failed because cast (cast) is already routinized.\n"));
  EXPECT_EQ(fen_dnn_DnnLayer_setOps(cast, 5), FEN_DNN_ERROR_STATE);
  cast->state = FEN_DNN_DNN_LAYER_STATE_PARSED;

  fen_dnn_Tensor *k = fen_dnn_Dnn_addTensor(&dnn, "kernel");
  ASSERT_NE(k, nullptr);
  ASSERT_NE(fen_dnn_DnnLayer_setWeightP(tr, "kernel", k), nullptr);
  fen_dnn_TensorMgr_destroyTensor(dnn.mgr, k);  // the layer keeps its own reference
  EXPECT_EQ(fen_dnn_DnnLayer_findWeight(tr, "kernel"), k);
  EXPECT_NE(fen_dnn_DnnLayer_setWeightP(tr, "bias", NULL), nullptr);
  EXPECT_EQ(fen_dnn_DnnLayer_findWeight(tr, "bias"), nullptr);
  EXPECT_EQ(fen_dnn_DnnLayer_findWeight(tr, "none"), nullptr);

  // the null optimizer names the layer, the weight and the format
  env.lines().clear();
  EXPECT_EQ(tr->cb->optimizeWeight(tr->obj, NULL, "kernel", "float32_hwck32s"), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("fen_dnn_DnnLayerNull_reorderWeight(): cannot optimize net.tr.kernel to a format 'float32_hwck32s'.\n"));

  // reserved ranges: exactly one per output
  fen_dnn_DnnPrimitiveRange *r = fen_dnn_create_DnnPrimitiveRange(env.get());
  r->minv = -1;
  r->maxv = 6;
  r->known = 1;
  EXPECT_EQ(fen_dnn_DnnLayer_addReservedOutputRanges(tr, r), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayer_applyReservedOutputRanges(tr), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayer_getOutput(tr, 0)->maxv, 6.0f);
  EXPECT_EQ(fen_dnn_DnnLayer_getOutput(tr, 0)->has_minv, 1);
  EXPECT_EQ(fen_dnn_DnnLayer_copyOutputRange(cast, 0, tr, 0), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayer_addReservedOutputRanges(tr, fen_dnn_create_DnnPrimitiveRange(env.get())), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayer_applyReservedOutputRanges(tr), FEN_DNN_ERROR);
  EXPECT_EQ(fen_dnn_DnnLayer_clearReservedOutputRanges(tr), FEN_DNN_OK);

  // weights in layouts: a plain copy once per weight, the null optimizer refuses layouts
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight(tr, "kernel", ""), fen_dnn_DnnLayer_optimizeWeight(tr, "kernel", NULL));
  fen_dnn_Tensor *plain = fen_dnn_DnnLayer_optimizeWeight0(tr, "kernel", "");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(tr->optimized.length, 1);
  env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight(tr, "kernel", "float32_hwck32s"), nullptr);
  EXPECT_TRUE(env.logged("cannot optimize weight (layer type='transpose', weight name='kernel', format='float32_hwck32s')\n"));
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight(tr, "absent", ""), nullptr);
  EXPECT_TRUE(env.logged("'NULL == optimized' causes 'return NULL'"));
  EXPECT_EQ(fen_dnn_DnnLayer_getInputBlob(cast, 0), nullptr);  // producer only parsed
  tr->state = FEN_DNN_DNN_LAYER_STATE_COMPILED;
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight(tr, "kernel", ""), nullptr);
  EXPECT_TRUE(env.logged("fen_dnn_DnnLayer_optimizeWeight(): failed because tr (transpose) is not precompiled yet.\n"));
  // blobs follow the states
  EXPECT_EQ(fen_dnn_DnnLayer_getOutputBlob(tr, 0), fen_dnn_DnnLayer_getOutput(tr, 0));
  EXPECT_EQ(fen_dnn_DnnLayer_getInputBlob(cast, 0), fen_dnn_DnnLayer_getOutput(tr, 0));
  EXPECT_EQ(fen_dnn_DnnLayer_getOutputBlob(cast, 0), nullptr);
  EXPECT_EQ(fen_dnn_DnnLayer_getInputBlob(cast, 5), nullptr);
  tr->state = FEN_DNN_DNN_LAYER_STATE_PARSED;
}

TEST(DnnDeviceBuf, CpuCopies) {
  DnnTestEnv env;
  fen_dnn_Tensor *t = fen_dnn_create_Tensor(env.get());
  const int32_t shape[] = {3};
  ASSERT_EQ(fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, 1, shape), FEN_DNN_OK);
  fen_dnn_DeviceBuf *buf = t->bufs[0];
  ASSERT_NE(buf, nullptr);
  const float in[3] = {1.5f, -2.0f, 3.25f};
  float out[3] = {0, 0, 0};
  EXPECT_EQ(fen_dnn_DeviceBuf_memcpyCpuToDevice(buf, in), FEN_DNN_OK);
  EXPECT_EQ(((float *)t->data)[2], 3.25f);
  EXPECT_EQ(fen_dnn_DeviceBuf_memcpyDeviceToCpu(buf, out), FEN_DNN_OK);
  EXPECT_EQ(out[1], -2.0f);
  EXPECT_EQ(fen_dnn_DeviceBuf_memcpyDeviceToCpu(NULL, out), FEN_DNN_ERROR_PARAM);
  const fen_dnn_Device gpu = {"gpu", 0, 1};
  fen_dnn_DeviceBuf other = *buf;
  other.device = &gpu;
  EXPECT_EQ(fen_dnn_DeviceBuf_memcpyDeviceToCpu(&other, out), FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_destroy_Tensor(env.get(), t);
}

TEST(DnnBlobDesc, FromText) {
  DnnTestEnv env;
  const struct {
    const char *text;
    bool device;
    int32_t index, dtype, channel;
    bool warned;
  } cases[] = {
      {"cpu", true, 0, FEN_DNN_DTYPE_FLOAT32, FEN_DNN_CHANNEL_LAST, false},
      {"cpu#2:qint8:chf", true, 2, FEN_DNN_DTYPE_QINT8, FEN_DNN_CHANNEL_FIRST, false},
      {"cpu:chl:int32:wat", true, 0, FEN_DNN_DTYPE_INT32, FEN_DNN_CHANNEL_LAST, true},
      {"none", false, 0, FEN_DNN_DTYPE_FLOAT32, FEN_DNN_CHANNEL_LAST, false},
  };
  for (const auto &c : cases) {
    env.lines().clear();
    fen_dnn_DnnBlobDesc d;
    ASSERT_EQ(fen_dnn_DnnBlobDesc_fromText(&d, env.get(), c.text), FEN_DNN_OK) << c.text;
    EXPECT_EQ(d.device != nullptr, c.device) << c.text;
    EXPECT_EQ(d.device_index, c.index) << c.text;
    EXPECT_EQ(d.dtype, c.dtype) << c.text;
    EXPECT_EQ(d.channel, c.channel) << c.text;
    EXPECT_EQ(env.logged("Ignored unknown token 'wat'.\n"), c.warned) << c.text;
  }
}

}  // namespace
