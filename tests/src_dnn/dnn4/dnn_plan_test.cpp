// The planner on networks built in code from test-local layer types that
// follow the contracts (dnn_test_layers.h): a transpose runs forward the
// same on 1, 2 and 8 workers; adapt layers are inserted for another dtype
// or channel order and run through child nets that end in plain sinks; the
// routine-descriptor modes; a layer without a routine fails the compile;
// pipes between nets order them and carry the data; child layers without a
// descriptor are computed as their owner asks; nested-net layers get their
// entity net from the planner and copy it into their child net.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "dnn_test_layers.h"

namespace {

using dnn_test::addLayer;
using dnn_test::joined;

const fen_dnn_DnnRoutineCB kRefusing = {dnn_test::createRoutine, dnn_test::destroyRoutine, nullptr,
                                        [](void *, fen_dnn_DnnRoutine *) -> fen_dnn_Result { return FEN_DNN_ERROR_UNSUPPORTED; },
                                        nullptr, nullptr, nullptr};

void install(fen_dnn_Env *env) {
  ASSERT_NO_FATAL_FAILURE(dnn_test::installTestLayers(env));
  // A fast-looking transpose that refuses every layer: the planner falls back.
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env, "transpose", DNN_TEST_ALL_DTYPES, &kRefusing), FEN_DNN_OK);
}

// source (2, 5, 7) -> transpose (0, 2, 1) -> [cast to qint8] -> sink, the
// sink asking for qint8 when no cast is there.
struct Net {
  fen_dnn_Dnn dnn;
  fen_dnn_DnnLayer *source, *transpose, *cast, *sink;
};
void build(Net *n, fen_dnn_Env *env, bool explicit_cast, bool qint8_sink = true) {
  fen_dnn_construct_Dnn(&n->dnn, env);
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&n->dnn, "main");
  ASSERT_NE(net, nullptr);
  n->source = addLayer(net, "in", "source", "{'shape': [2, 5, 7], 'dtype': 'float32'}");
  n->transpose = addLayer(net, "t", "transpose", "{'axes': [0, 2, 1]}");
  n->cast = explicit_cast ? addLayer(net, "c", "cast", "{'dtype': 'qint8'}") : nullptr;
  n->sink = addLayer(net, "out", "sink", explicit_cast || !qint8_sink ? nullptr : "{'dtype': 'qint8'}");
  ASSERT_TRUE(n->source && n->transpose && n->sink);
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

int32_t layerCount(const Net &n) { return ((const fen_dnn_DnnNet *)n.dnn.nets.items[0])->layers.length; }

void setInput(fen_dnn_DnnLayer *source, const std::vector<float> &v) {
  fen_dnn_Tensor *in = fen_dnn_DnnLayer_getOutputBlob(source, 0);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(in->data, nullptr);
  ASSERT_EQ(in->size, (int64_t)(v.size() * sizeof(float)));
  memcpy(in->data, v.data(), v.size() * sizeof(float));
}

// What a sink receives: the blob of its input.
std::vector<float> received(fen_dnn_DnnLayer *sink) {
  const fen_dnn_Tensor *t = fen_dnn_DnnLayer_getInputBlob(sink, 0);
  if (!t || !t->data || t->dtype != FEN_DNN_DTYPE_FLOAT32) return {};
  return std::vector<float>((const float *)t->data, (const float *)t->data + t->num);
}

TEST(DnnPlan, FloatNetworkRunsTheSameOnEveryWorkerCount) {
  std::vector<float> expect = transposed();
  for (int32_t workers : {1, 2, 8}) {
    DnnTestEnv env(4 << 20);
    install(env.get());
    Net n;
    build(&n, env.get(), false, false);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&n.dnn, workers), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&n.dnn), FEN_DNN_OK) << joined(env.lines());
    EXPECT_EQ(fen_dnn_Dnn_getWorkerNum(&n.dnn), workers);
    EXPECT_EQ(fen_dnn_Para_workerNum(n.dnn.para), workers);
    ASSERT_EQ(n.dnn.input_layers.length, 1);
    ASSERT_EQ(n.dnn.output_layers.length, 1);
    // The refusing fast transpose was passed over for the naive one.
    fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&n.dnn, n.transpose);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->desc.level, "naive");
    // A sink has no output: the network's output is the blob it reads.
    EXPECT_EQ(fen_dnn_DnnLayer_getOutputNum(n.sink), 0);
    EXPECT_EQ(fen_dnn_DnnLayer_getInputBlob(n.sink, 0), fen_dnn_DnnLayer_getOutputBlob(n.transpose, 0));
    setInput(n.source, inputValues());
    fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInputBlob(n.sink, 0);
    for (int run = 0; run < 3; ++run) {
      memset(out->data, 0, (size_t)out->size);
      ASSERT_EQ(fen_dnn_Dnn_forward(&n.dnn), FEN_DNN_OK);
      EXPECT_EQ(out->shape[1], 7);
      EXPECT_EQ(received(n.sink), expect) << workers << " workers";
    }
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
  setInput(adapted.source, inputValues());
  setInput(cast.source, inputValues());
  ASSERT_EQ(fen_dnn_Dnn_forward(&adapted.dnn), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_forward(&cast.dnn), FEN_DNN_OK);
  const fen_dnn_Tensor *a = fen_dnn_DnnLayer_getInputBlob(adapted.sink, 0), *c = fen_dnn_DnnLayer_getInputBlob(cast.sink, 0);
  ASSERT_EQ(a->dtype, FEN_DNN_DTYPE_QINT8);
  ASSERT_EQ(c->dtype, FEN_DNN_DTYPE_QINT8);
  ASSERT_EQ(a->size, c->size);
  EXPECT_EQ(0, memcmp(a->data, c->data, (size_t)a->size));
  // The adapt layer ran through its child net, which ends in a plain sink.
  fen_dnn_DnnRoutine *routine = fen_dnn_Dnn_getRoutine(&adapted.dnn, adapt);
  ASSERT_NE(routine, nullptr);
  ASSERT_NE(routine->child_net, nullptr);
  EXPECT_STREQ(routine->child_net->name, adapt->full_name);
  EXPECT_EQ(routine->child_net->routine, routine);
  fen_dnn_DnnLayer *child_sink = fen_dnn_DnnNet_findLayer(routine->child_net, "output");
  ASSERT_NE(child_sink, nullptr);
  EXPECT_EQ(child_sink->output_num, 0);
  fen_dnn_DnnLayer *child_cast = fen_dnn_DnnNet_findLayer(routine->child_net, "cast");
  ASSERT_NE(child_cast, nullptr);
  // The layers of the conversion chain are bound as the adapt routine asked.
  EXPECT_EQ(child_cast->routine_desc_mode, FEN_DNN_ROUTINE_DESC_MODE_ADAPT);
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
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&adapted.dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&cast.dnn), FEN_DNN_OK);
}

// A channel-last source feeding a sink whose only routine wants channels
// first, compiled; the sink comes back through *sink.
void compileChannelOrderNet(DnnTestEnv &env, fen_dnn_Dnn *dnn, fen_dnn_DnnLayer **sink) {
  install(env.get());
  static const fen_dnn_DnnRoutineCB kChfSink = dnn_test::routine(dnn_test::initRoutine, nullptr);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "sink", "cpu:chf/naive", &kChfSink), FEN_DNN_OK);
  fen_dnn_construct_Dnn(dnn, env.get());
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(dnn, "main");
  addLayer(net, "in", "source", "{'shape': [2, 5, 7], 'dtype': 'float32'}");
  *sink = addLayer(net, "out", "sink");
  ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(*sink, "cpu:chf/naive"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(dnn), FEN_DNN_OK) << joined(env.lines());
}

TEST(DnnPlan, ChannelOrderChangeGetsAnAdaptLayerWithATransposeInside) {
  DnnTestEnv env(4 << 20);
  fen_dnn_Dnn dnn;
  fen_dnn_DnnLayer *sink = nullptr;
  ASSERT_NO_FATAL_FAILURE(compileChannelOrderNet(env, &dnn, &sink));
  fen_dnn_DnnLayer *adapt = fen_dnn_DnnLayer_getPrevLayer(sink, 0);
  ASSERT_NE(adapt, nullptr);
  EXPECT_STREQ(adapt->type, "adapt");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&adapt->params, "from")), "cpu:float32:chl");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&adapt->params, "to")), "cpu:float32:chf");
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, sink)->desc.channel, FEN_DNN_CHANNEL_FIRST);
  // The transpose inside the adapt layer knows where it is; one outside does not.
  fen_dnn_DnnNet *child = fen_dnn_Dnn_getRoutine(&dnn, adapt)->child_net;
  fen_dnn_DnnLayer *inside = fen_dnn_DnnNet_findLayer(child, "transpose");
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(fen_dnn_DnnLayer_isTransposeInAdapt(inside), 1);
  EXPECT_EQ(fen_dnn_DnnLayer_isTransposeInAdapt(fen_dnn_DnnNet_findLayer(child, "input")), 0);
  Net plain;
  build(&plain, env.get(), false, false);
  EXPECT_EQ(fen_dnn_DnnLayer_isTransposeInAdapt(plain.transpose), 0);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&plain.dnn), FEN_DNN_OK);
  // The data arrives channels first.
  fen_dnn_DnnLayer *source = fen_dnn_Dnn_findNet(&dnn, "main") ? (fen_dnn_DnnLayer *)dnn.input_layers.items[0] : nullptr;
  ASSERT_NE(source, nullptr);
  setInput(source, inputValues());
  EXPECT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  EXPECT_EQ(received(sink), transposed());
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

TEST(DnnPlan, GenericOutputTakesTheRoutineDType) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  // Without a descriptor a generic output is float32; "cpu:int32" makes it int32.
  struct Case {
    const char *dtype, *desc;
    int32_t want;
  } cases[] = {{"float32", nullptr, FEN_DNN_DTYPE_FLOAT32}, {"int32", "cpu:int32/naive", FEN_DNN_DTYPE_INT32}};
  for (const Case &c : cases) {
    fen_dnn_Dnn dnn;
    fen_dnn_construct_Dnn(&dnn, env.get());
    fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn, "main");
    fen_dnn_DnnLayer *source = addLayer(net, "in", "source", "{'shape': [2, 5, 7]}");
    ASSERT_EQ(fen_dnn_Params_addText(&source->params, "dtype", c.dtype), FEN_DNN_OK);
    fen_dnn_DnnLayer *scale = addLayer(net, "s", "scale", "{'factor': 3}");
    if (c.desc) {
      ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(scale, c.desc), FEN_DNN_OK);
    }
    // A pass forces its input to the dtype it sees: still generic here.
    fen_dnn_DnnLayer *pass = addLayer(net, "p", "pass");
    fen_dnn_DnnLayer *sink = addLayer(net, "out", "sink");
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
    EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(pass, 0), scale);
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(scale, 0);
    EXPECT_EQ(out->dtype, c.want) << c.dtype;
    EXPECT_EQ(fen_dnn_DnnLayer_getPrevLayer(scale, 0), source);  // no adapt: the dtypes agree
    // Offered in place without force: the network's input is never overwritten.
    EXPECT_NE(out->data, fen_dnn_DnnLayer_getOutput(source, 0)->data);
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, scale)->desc.dtype, c.want);
    EXPECT_EQ(fen_dnn_DnnLayer_getInputBlob(sink, 0)->data, out->data);
    EXPECT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
    // A generic output follows the routine again when the request changes.
    ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(scale, c.desc ? "cpu/naive" : "cpu:int32/naive"), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
    EXPECT_EQ(out->dtype, c.desc ? FEN_DNN_DTYPE_FLOAT32 : FEN_DNN_DTYPE_INT32);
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

// Net a: in, x2 (as x4 then x0.5), sink; net b: a source piped from a's
// sink, x3, sink. In either order of adding the nets, input 1 2 3 4 gives
// 6 12 18 24.
TEST(DnnPlan, PipesOrderTheNetsAndCarryTheData) {
  for (bool b_first : {false, true}) {
    SCOPED_TRACE(b_first ? "b added first" : "a added first");
    DnnTestEnv env(4 << 20);
    install(env.get());
    fen_dnn_Dnn dnn;
    fen_dnn_construct_Dnn(&dnn, env.get());
    fen_dnn_DnnNet *b = b_first ? fen_dnn_Dnn_addNet(&dnn, "b") : nullptr;
    fen_dnn_DnnNet *a = fen_dnn_Dnn_addNet(&dnn, "a");
    if (!b) b = fen_dnn_Dnn_addNet(&dnn, "b");
    fen_dnn_DnnLayer *in = addLayer(a, "in", "source", "{'shape': [4], 'dtype': 'float32'}");
    // x2 in two steps, so the piped data sits in a second buffer of a and
    // b's source cannot find it by chance in the reused first one.
    addLayer(a, "x4", "scale", "{'factor': 4, 'inplace': false}");
    addLayer(a, "half", "scale", "{'factor': 0.5, 'inplace': false}");
    fen_dnn_DnnLayer *a_out = addLayer(a, "out", "sink");
    fen_dnn_DnnLayer *piped = addLayer(b, "in", "source");
    addLayer(b, "x3", "scale", "{'factor': 3}");
    fen_dnn_DnnLayer *b_out = addLayer(b, "out", "sink");
    piped->pipe_sender = a_out;
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
    ASSERT_EQ(dnn.chained_nets.length, 2);
    EXPECT_EQ(dnn.chained_nets.items[0], a);
    ASSERT_EQ(dnn.input_layers.length, 1);
    EXPECT_EQ(dnn.input_layers.items[0], in);
    ASSERT_EQ(dnn.output_layers.length, 1);
    EXPECT_EQ(dnn.output_layers.items[0], b_out);
    setInput(in, {1, 2, 3, 4});
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
      EXPECT_EQ(received(b_out), (std::vector<float>{6, 12, 18, 24}));
    }
    // The piped source took its shape from a: unparsing a unparses b too.
    ASSERT_EQ(fen_dnn_DnnNet_unparse(a), FEN_DNN_OK);
    EXPECT_EQ(piped->state, FEN_DNN_DNN_LAYER_STATE_INITIALIZED);
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK);
    setInput(in, {1, 2, 3, 4});
    ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
    EXPECT_EQ(received(b_out), (std::vector<float>{6, 12, 18, 24}));
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
  }
}

TEST(DnnPlan, PipesInACycleAreRefused) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env.get());
  fen_dnn_DnnNet *a = fen_dnn_Dnn_addNet(&dnn, "a"), *b = fen_dnn_Dnn_addNet(&dnn, "b");
  fen_dnn_DnnLayer *a_in = addLayer(a, "in", "source"), *a_out = (addLayer(a, "x", "scale"), addLayer(a, "out", "sink"));
  fen_dnn_DnnLayer *b_in = addLayer(b, "in", "source"), *b_out = (addLayer(b, "x", "scale"), addLayer(b, "out", "sink"));
  a_in->pipe_sender = b_out;
  b_in->pipe_sender = a_out;
  EXPECT_EQ(fen_dnn_Dnn_chain(&dnn), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("fen_dnn_Dnn_chain(): the pipes of 'a' form a cycle or leave the network.\n"));
  EXPECT_EQ(dnn.chained, 0);
  EXPECT_EQ(dnn.chained_nets.length, 0);
  EXPECT_NE(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
}

// "twice" computes through a child net of source, scale (factor 2, no
// descriptor of its own) and sink. The child's scale must be bound as the
// owner's routine asks: for int32 data the int32 routine, not the float32
// naive one.
const char *twiceDefaults() { return ""; }
fen_dnn_Result initTwiceType(void *o, fen_dnn_DnnLayer *layer) {
  ((dnn_test::TypeObj *)o)->layer = layer;
  return dnn_test::sameShape(layer, FEN_DNN_DTYPE_GENERIC, false);
}
fen_dnn_Result initTwiceRoutine(void *o, fen_dnn_DnnRoutine *r) {
  dnn_test::initRoutine(o, r);
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(r);
  if (!net || !fen_dnn_DnnNet_addLayer(net, "input", "source")) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_DnnLayer *scale = fen_dnn_DnnNet_addLayer(net, "scale", "scale");
  if (!scale || !fen_dnn_DnnNet_addLayer(net, "output", "sink")) return FEN_DNN_ERROR_MALLOC;
  return fen_dnn_Params_addReal(&scale->params, "factor", 2.0);
}

TEST(DnnPlan, ChildLayersAreComputedAsTheirOwnerAsks) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  ASSERT_NO_FATAL_FAILURE(dnn_test::installType(env.get(), "twice", twiceDefaults, initTwiceType, "cpu:int32/naive",
                                                 dnn_test::routine(initTwiceRoutine, nullptr)));
  dnn_test::MainNet main(env.get());
  fen_dnn_Dnn &dnn = main.dnn;
  fen_dnn_DnnNet *net = main.net;
  fen_dnn_DnnLayer *in = addLayer(net, "in", "source", "{'shape': [5], 'dtype': 'int32'}");
  fen_dnn_DnnLayer *twice = addLayer(net, "twice", "twice");
  fen_dnn_DnnLayer *out = addLayer(net, "out", "sink");
  ASSERT_EQ(fen_dnn_DnnLayer_setRoutineDesc(twice, "cpu:int32/naive"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
  fen_dnn_DnnRoutine *owner = fen_dnn_Dnn_getRoutine(&dnn, twice);
  ASSERT_NE(owner, nullptr);
  fen_dnn_DnnLayer *scale = fen_dnn_DnnNet_findLayer(owner->child_net, "scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->routine_desc[0], 0);
  fen_dnn_DnnRoutine *inner = fen_dnn_Dnn_getRoutine(&dnn, scale);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->desc.dtype, FEN_DNN_DTYPE_INT32);
  // The child's source, registered for the default only, still binds.
  EXPECT_NE(fen_dnn_Dnn_getRoutine(&dnn, fen_dnn_DnnNet_findLayer(owner->child_net, "input")), nullptr);
  const int32_t values[5] = {-3, 0, 7, 1 << 20, 123456};
  memcpy(fen_dnn_DnnLayer_getOutputBlob(in, 0)->data, values, sizeof values);
  ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  const fen_dnn_Tensor *got = fen_dnn_DnnLayer_getInputBlob(out, 0);
  ASSERT_EQ(got->dtype, FEN_DNN_DTYPE_INT32);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(((const int32_t *)got->data)[i], values[i] * 2) << i;
}

// A nested-net layer ("nest", a test-local complex): the planner hands it
// its entity net, which its executor copies into the child net.
struct NestObj {
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnNet *entity;
  int32_t hooked;
  fen_dnn_Env *env;
};
void *createNest(fen_dnn_Env *env) {
  NestObj *o = (NestObj *)fen_dnn_Env_malloc(env, sizeof(NestObj));
  if (o) *o = NestObj{nullptr, nullptr, 0, env};
  return o;
}
const char *nestDefaults() { return "{'net': ''}"; }
fen_dnn_Result initNest(void *o, fen_dnn_DnnLayer *layer) {
  ((NestObj *)o)->layer = layer;
  return dnn_test::sameShape(layer, FEN_DNN_DTYPE_GENERIC, false);
}
fen_dnn_Result setEntityNet(void *o, fen_dnn_DnnNet *net) {
  ((NestObj *)o)->entity = net;
  ((NestObj *)o)->hooked++;
  return FEN_DNN_OK;
}
fen_dnn_Result initNestRoutine(void *o, fen_dnn_DnnRoutine *r) {
  dnn_test::initRoutine(o, r);
  fen_dnn_DnnNet *entity = ((NestObj *)r->layer->obj)->entity;
  if (!entity || fen_dnn_DnnNet_getInputNum(entity) != 1 || fen_dnn_DnnNet_getOutputNum(entity) != 1) return FEN_DNN_ERROR;
  fen_dnn_DnnNet *child = fen_dnn_DnnRoutine_enableChildNet(r);
  if (!child) return FEN_DNN_ERROR_MALLOC;
  return fen_dnn_DnnNet_copy(child, entity, (const fen_dnn_DnnLayer *)entity->sources.items[0],
                             (const fen_dnn_DnnLayer *)entity->sinks.items[0]);
}

TEST(DnnPlan, NestedNetLayersGetTheirEntityNetAndCopyIt) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  static const fen_dnn_DnnLayerCB kNest = {createNest, dnn_test::destroyType, nestDefaults, initNest, dnn_test::cleanupType,
                                           fen_dnn_DnnLayerNull_optimizeWeight};
  static const fen_dnn_DnnRoutineCB kNestRoutine = dnn_test::routine(initNestRoutine, nullptr);
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(env.get(), "nest", &kNest), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(env.get(), "nest", "cpu/naive,fast", &kNestRoutine), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installEntityNetHook(env.get(), "nest", setEntityNet), FEN_DNN_OK);
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env.get());
  // The entity net: in, x2, +1 (anonymous layers are refused in a child net, so all are named), sink.
  fen_dnn_DnnNet *body = fen_dnn_Dnn_addNet(&dnn, "body");
  fen_dnn_DnnLayer *body_in = addLayer(body, "in", "source", "{'shape': [3]}");
  addLayer(body, "x2", "scale", "{'factor': 2}");
  fen_dnn_DnnLayer *plus = addLayer(body, "plus1", "scale", "{'offset': 1}");
  fen_dnn_DnnLayer *body_out = addLayer(body, "out", "sink");
  fen_dnn_DnnNet *main = fen_dnn_Dnn_addNet(&dnn, "main");
  fen_dnn_DnnLayer *in = addLayer(main, "in", "source", "{'shape': [3], 'dtype': 'float32'}");
  fen_dnn_DnnLayer *nest = addLayer(main, "nest", "nest", "{'net': 'body'}");
  fen_dnn_DnnLayer *out = addLayer(main, "out", "sink");
  ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << joined(env.lines());
  EXPECT_EQ(((NestObj *)nest->obj)->entity, body);
  EXPECT_EQ(((NestObj *)nest->obj)->hooked, 1);
  // The entity net runs only through the layer.
  ASSERT_EQ(dnn.chained_nets.length, 1);
  EXPECT_EQ(dnn.chained_nets.items[0], main);
  ASSERT_EQ(dnn.input_layers.length, 1);
  fen_dnn_DnnNet *child = fen_dnn_Dnn_getRoutine(&dnn, nest)->child_net;
  ASSERT_EQ(child->layers.length, 4);
  EXPECT_NE(fen_dnn_DnnNet_findLayer(child, "plus1"), nullptr);
  setInput(in, {1, -2, 0.5f});
  ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
  EXPECT_EQ(received(out), (std::vector<float>{3, -3, 2}));
  // What a copy refuses: a sink that does not depend on the source, a
  // second source, a layer of another net.
  fen_dnn_Dnn other;
  fen_dnn_construct_Dnn(&other, env.get());
  fen_dnn_DnnNet *dst = fen_dnn_Dnn_addNet(&other, "dst");
  EXPECT_EQ(fen_dnn_DnnNet_copy(dst, main, in, body_out), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_DnnNet_copy(dst, body, in, body_out), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_DnnNet_copy(dst, body, body_in, plus), FEN_DNN_ERROR_PARAM);
  fen_dnn_DnnLayer *second = addLayer(body, "second", "source", "{'shape': [3]}");
  ASSERT_EQ(fen_dnn_DnnLayer_connect(second, 0, plus, 0), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnNet_copy(dst, body, body_in, body_out), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(dst->layers.length, 0);
  EXPECT_EQ(fen_dnn_DnnNet_getInputNum(body), 2);
  EXPECT_EQ(fen_dnn_DnnNet_getOutputNum(body), 1);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&other), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
}

TEST(DnnPlan, TimeStatisticsNameTheNodes) {
  DnnTestEnv env(4 << 20);
  install(env.get());
  Net n;
  build(&n, env.get(), false, false);
  ASSERT_EQ(fen_dnn_Dnn_compile(&n.dnn), FEN_DNN_OK);
  fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&n.dnn, n.transpose);
  ASSERT_EQ(r->node_num, 1);
  EXPECT_EQ(r->nodes[0]->time_stat, nullptr);
  ASSERT_EQ(fen_dnn_Dnn_setTimeStat(&n.dnn, 1), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&n.dnn, n.transpose), nullptr);  // uncompiled by the change
  ASSERT_EQ(fen_dnn_Dnn_compile(&n.dnn), FEN_DNN_OK);
  r = fen_dnn_Dnn_getRoutine(&n.dnn, n.transpose);
  ASSERT_EQ(r->node_num, 1);
  ASSERT_NE(r->nodes[0]->time_stat, nullptr);
  EXPECT_STREQ(fen_dnn_String_getText(&r->nodes[0]->time_stat->name), "[cpu] main.t.gather (transpose)");
  EXPECT_EQ(fen_dnn_Dnn_cleanup(&n.dnn), FEN_DNN_OK);
}

}  // namespace
