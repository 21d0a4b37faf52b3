// The graph-structure layer types and their routines: source, sink, pass,
// dropout, sync, adapt and cast parse as their contracts say; the adapt
// routine's child net converts float32 channel-last to qint8 channel-first
// and back within a quantisation step; the cast routine's stages; and a
// network of the built layer types runs forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_graph.h"
#include "fen_dnn_dnn_routines_layout.h"
#include "fen_dnn_half.h"
#include "layers_test_util.h"

namespace {

using layers_test::Chain;
using layers_test::Engine;
using layers_test::findByType;
using layers_test::floatsOf;
using layers_test::shapeOf;
using Shape = std::vector<int32_t>;

std::vector<std::string> childLayers(const fen_dnn_DnnRoutine *r, std::vector<std::string> *descs = nullptr) {
  std::vector<std::string> names;
  for (int32_t i = 0; r && r->child_net && i < r->child_net->layers.length; ++i) {
    const fen_dnn_DnnLayer *l = (const fen_dnn_DnnLayer *)r->child_net->layers.items[i];
    names.push_back(std::string(l->name) + ":" + l->type);
    if (descs) descs->push_back(l->routine_desc);
    EXPECT_EQ(l->routine_desc_mode, FEN_DNN_ROUTINE_DESC_MODE_ADAPT) << l->name;
  }
  return names;
}

std::vector<int32_t> axesOf(const fen_dnn_DnnLayer *l) {
  const fen_dnn_Param *p = fen_dnn_Params_find(&l->params, "axes");
  std::vector<int32_t> axes;
  for (int32_t i = 0; p && i < p->count; ++i) axes.push_back((int32_t)p->reals[i]);
  return axes;
}

TEST(DnnGraphLayers, ParseAsTheirContractsSay) {
  Engine engine;
  {  // A source keeps up to 8 extents; a sink declares no output; generic forces nothing.
    Chain chain(engine.get(), "float32", {1, 2, 1, 1, 3, 1, 1, 2, 5});
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(chain.source, 0)), (Shape{1, 2, 1, 1, 3, 1, 1, 2}));
    EXPECT_EQ(fen_dnn_DnnLayer_getOutput(chain.source, 0)->dtype, FEN_DNN_DTYPE_FLOAT32);
    EXPECT_EQ(chain.sink->output_num, 0);
    EXPECT_EQ(chain.sink->inputs[0].forced_dtype, FEN_DNN_DTYPE_NONE);
    EXPECT_EQ(chain.source->ops, 0);
  }
  {  // Parameters the type does not know go; one of another type takes the default.
    Chain chain(engine.get(), "float32", {2});
    fen_dnn_DnnLayer *cast = chain.add("c", "cast", "{'dtype': 3, 'bogus': 1}");
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnLayer_getOutput(cast, 0)->dtype, FEN_DNN_DTYPE_FLOAT32);
    EXPECT_EQ(fen_dnn_Params_find(&cast->params, "bogus"), nullptr);
  }
  {  // A sink naming a dtype forces it on its input.
    Chain chain(engine.get(), "float32", {2});
    chain.end("{'dtype': 'qint8'}");
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    EXPECT_EQ(chain.sink->inputs[0].forced_dtype, FEN_DNN_DTYPE_QINT8);
  }
  {  // pass and dropout: the input's own dtype and storage, no ops; sync: in place, ops and range.
    Chain chain(engine.get(), "int32", {3, 4});
    fen_dnn_DnnLayer *s = chain.add("s", "sync");
    fen_dnn_DnnLayer *p = chain.add("p", "pass");
    fen_dnn_DnnLayer *d = chain.add("d", "dropout", "{'ratio': 0.25}");
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    chain.source->outputs[0].tensor->has_minv = 1;
    chain.source->outputs[0].tensor->minv = -2.0f;
    ASSERT_EQ(fen_dnn_DnnNet_unparse(chain.net), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    for (fen_dnn_DnnLayer *l : {p, d, s}) {
      SCOPED_TRACE(l->name);
      EXPECT_EQ(l->inputs[0].forced_dtype, l == s ? FEN_DNN_DTYPE_NONE : FEN_DNN_DTYPE_INT32);
      EXPECT_EQ(fen_dnn_DnnLayer_getOutput(l, 0)->dtype, FEN_DNN_DTYPE_INT32);
      EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), (Shape{3, 4}));
      EXPECT_EQ(l->outputs[0].inplace_input, 0);
      EXPECT_EQ(l->outputs[0].inplace_forced, 1);
    }
    EXPECT_EQ(p->ops + d->ops, 0);
    EXPECT_EQ(s->ops, 12);
    EXPECT_EQ(fen_dnn_DnnLayer_getOutput(s, 0)->has_minv, 1);
    EXPECT_EQ(fen_dnn_DnnLayer_getOutput(s, 0)->minv, -2.0f);
    EXPECT_EQ(fen_dnn_Params_find(&d->params, "ratio")->reals[0], 0.25);
  }
  // Refusals, each with its message.
  const struct {
    const char *type;
    const char *params;
    int inputs;  // of the layer under test
    fen_dnn_Result result;
    const char *message;
  } refusals[] = {
      {"pass", nullptr, 2, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerPass_init(): 'l' does not have just one input.\n"},
      {"dropout", nullptr, 2, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerPass_init(): 'l' does not have just one input.\n"},
      {"sink", nullptr, 2, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerSink_parse(): does not have just one input.\n"},
      {"sync", nullptr, 2, FEN_DNN_ERROR_STATE, "Invalid #inputs 2 at l (sync).\n"},
      {"sync", "{'to': 'gpu'}", 1, FEN_DNN_ERROR_PARAM, "'!self->from || !self->to' causes 'return FEN_DNN_ERROR_PARAM'.\n"},
      {"adapt", nullptr, 1, FEN_DNN_ERROR_STATE, "Invalid parameter at l (adapt).\n"},
      {"adapt", "{'from': 'cpu:float32:chl', 'to': 'cpu:qint8:chf'}", 2, FEN_DNN_ERROR_STATE, "Invalid #inputs 2 at l (adapt).\n"},
      {"cast", "{'dtype': 'generic'}", 1, FEN_DNN_ERROR_STATE, "invalid dtype 'generic'.\n"},
      {"cast", "{'dtype': 'float32'}", 2, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerCast_init(): does not have just one input.\n"},
      {"source", nullptr, 1, FEN_DNN_ERROR_STATE, "fen_dnn_DnnLayerSource_parse(): has an input.\n"},
  };
  for (const auto &c : refusals) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.params ? c.params : ""));
    Chain chain(engine.get(), "float32", {2, 3});
    fen_dnn_DnnLayer *other = chain.add("other", "source", "{'dtype': 'float32', 'shape': [2, 3]}");
    fen_dnn_DnnLayer *l = chain.add("l", c.type, c.params);
    ASSERT_EQ(fen_dnn_DnnLayer_connect(chain.source, 0, l, 0), FEN_DNN_OK);
    if (c.inputs == 2) {
      ASSERT_EQ(fen_dnn_DnnLayer_connect(other, 0, l, 1), FEN_DNN_OK);
    }
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), c.result);
    EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    EXPECT_EQ(l->failed, 1);
  }
  {  // A cast carries its input's range and quantisation; ops are the element count.
    Chain chain(engine.get(), "qint8", {2, 5});
    fen_dnn_DnnLayer *cast = chain.add("c", "cast", "{'dtype': 'qint8'}");
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    fen_dnn_Tensor *in = fen_dnn_DnnLayer_getOutput(chain.source, 0);
    in->has_maxv = 1;
    in->maxv = 3.0f;
    in->quants[0] = fen_dnn_Quant{0.25f, 1.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    ASSERT_EQ(fen_dnn_DnnNet_unparse(chain.net), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(cast, 0);
    EXPECT_EQ(out->dtype, FEN_DNN_DTYPE_QINT8);
    EXPECT_EQ(out->has_maxv, 1);
    EXPECT_EQ(out->maxv, 3.0f);
    EXPECT_EQ(out->quants[0].scale, 0.25f);
    EXPECT_EQ(cast->ops, 10);
  }
}

TEST(DnnGraphLayers, PipesBackupsAndTheNullType) {
  Engine engine;
  {  // A piped source takes the sending sink's input as it is, whatever its own parameters say.
    fen_dnn_Dnn dnn;
    fen_dnn_construct_Dnn(&dnn, engine.get());
    fen_dnn_DnnNet *first = fen_dnn_Dnn_addNet(&dnn, "first"), *second = fen_dnn_Dnn_addNet(&dnn, "second");
    dnn_test::addLayer(first, "in", "source", "{'dtype': 'int32', 'shape': [4, 3]}");
    fen_dnn_DnnLayer *sender = dnn_test::addLayer(first, "out", "sink");
    fen_dnn_DnnLayer *piped = dnn_test::addLayer(second, "in", "source", "{'dtype': 'float32', 'shape': [9]}");
    piped->pipe_sender = sender;
    ASSERT_EQ(fen_dnn_Dnn_parse(&dnn), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnLayer_getOutput(piped, 0)->dtype, FEN_DNN_DTYPE_INT32);
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(piped, 0)), (Shape{4, 3}));
    // A sender without an input: the source's init refuses it.
    fen_dnn_DnnLayer *lonely = dnn_test::addLayer(first, "lonely", "sink");
    piped->pipe_sender = lonely;
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayerSource_init(piped->obj, piped), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerSource_init(): invalid pipe sender lonely (sink).\n"));
    piped->pipe_sender = nullptr;
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
  }
  {  // Source backups: first in, first out; an empty queue is a failed check.
    void *source = fen_dnn_create_DnnLayerSource(engine.get());
    fen_dnn_DnnLayerInput a = {}, b = {};
    EXPECT_EQ(fen_dnn_DnnLayerSource_backup(source, &a), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnLayerSource_backup(source, &b), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnLayerSource_restore(source), &a);
    EXPECT_EQ(fen_dnn_DnnLayerSource_restore(source), &b);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayerSource_restore(source), nullptr);
    EXPECT_TRUE(engine.logged("'\"fen_dnn_DnnLayerSource_restore(): fails.\\n\"' causes 'return NULL'.\n")) << engine.log();
    EXPECT_EQ(fen_dnn_DnnLayerSource_backup(source, &a), FEN_DNN_OK);  // released with the object
    EXPECT_EQ(fen_dnn_destroy_DnnLayerSource(engine.get(), source), FEN_DNN_OK);
  }
  {  // Sink backups: one at a time, the first kept.
    void *sink = fen_dnn_create_DnnLayerSink(engine.get());
    fen_dnn_DnnLayerOutput a = {}, b = {};
    EXPECT_EQ(fen_dnn_DnnLayerSink_backup(sink, &a), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnLayerSink_backup(sink, &b), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerSink_backup(): is already backed up.\n"));
    EXPECT_EQ(fen_dnn_DnnLayerSink_restore(sink), &a);
    EXPECT_EQ(fen_dnn_DnnLayerSink_restore(sink), nullptr);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerSink_restore(): is not backed up.\n"));
    EXPECT_EQ(fen_dnn_construct_DnnLayerSink(sink, engine.get()), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_destruct_DnnLayerSink(sink), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_destroy_DnnLayerSink(engine.get(), sink), FEN_DNN_OK);
  }
  {  // The null type holds its layer and nothing else; the null slot names it.
    Chain chain(engine.get(), "float32", {2});
    fen_dnn_DnnLayerNull *null = (fen_dnn_DnnLayerNull *)fen_dnn_create_DnnLayerNull(engine.get());
    ASSERT_NE(null, nullptr);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayerNull_optimizeWeight(null, nullptr, "value", "x"), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerNull_reorderWeight(): cannot optimize .value to a format 'x'.\n"));
    EXPECT_EQ(fen_dnn_DnnLayerNull_init(null, chain.source), FEN_DNN_OK);
    EXPECT_EQ(null->layer, chain.source);
    EXPECT_EQ(fen_dnn_DnnLayerNull_optimizeWeight(null, nullptr, "value", "x"), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("cannot optimize main.in.value to a format 'x'.\n"));
    EXPECT_EQ(fen_dnn_DnnLayerNull_cleanup(null), FEN_DNN_OK);
    EXPECT_EQ(null->layer, nullptr);
    EXPECT_EQ(fen_dnn_destroy_DnnLayerNull(engine.get(), null), FEN_DNN_OK);
  }
}

// ---- adapt ----

// source (rank 4 or as given) -> adapt (from, to) -> sink.
struct AdaptNet : Chain {
  fen_dnn_DnnLayer *adapt;
  AdaptNet(fen_dnn_Env *env, const char *dtype, const Shape &shape, const char *from, const char *to)
      : Chain(env, dtype, shape) {
    adapt = add("a", "adapt", (std::string("{'from': '") + from + "', 'to': '" + to + "'}").c_str());
    end();
  }
};

TEST(DnnAdaptRoutine, BuildsItsChildNet) {
  Engine engine;
  const struct {
    const char *dtype;
    Shape shape;
    const char *from, *to;
    std::vector<std::string> layers;
    std::vector<std::string> descs;
    std::vector<int32_t> axes;
  } cases[] = {
      // The transpose runs on the smaller element: after the cast here, before it back.
      {"float32", {2, 3, 4, 5}, "cpu:float32:chl", "cpu:qint8:chf",
       {"input:source", "cast:cast", "transpose:transpose", "output:sink"}, {"cpu", "cpu", "cpu:qint8", "cpu"}, {0, 3, 1, 2}},
      {"qint8", {2, 3, 4, 5}, "cpu:qint8:chf", "cpu:float32:chl",
       {"input:source", "transpose:transpose", "cast:cast", "output:sink"}, {"cpu", "cpu:qint8:chf", "cpu", "cpu"}, {0, 2, 3, 1}},
      {"float32", {2, 3, 4}, "cpu:float32:chl", "cpu:float32:chf",
       {"input:source", "transpose:transpose", "output:sink"}, {"cpu", "cpu:float32", "cpu"}, {0, 2, 1}},
      // Rank 2: channel-first and channel-last are one layout.
      {"float32", {3, 4}, "cpu:float32:chl", "cpu:float32:chf", {"input:source", "output:sink"}, {"cpu", "cpu"}, {}},
      {"int32", {3, 4}, "cpu:int32:chl", "cpu:float32:chl", {"input:source", "cast:cast", "output:sink"}, {"cpu", "cpu", "cpu"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    AdaptNet net(engine.get(), c.dtype, c.shape, c.from, c.to);
    ASSERT_EQ(fen_dnn_Dnn_compile(&net.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&net.dnn, net.adapt);
    ASSERT_NE(r, nullptr);
    std::vector<std::string> descs;
    EXPECT_EQ(childLayers(r, &descs), c.layers);
    EXPECT_EQ(descs, c.descs);
    fen_dnn_DnnLayer *t = fen_dnn_DnnNet_findLayer(r->child_net, "transpose");
    if (t) {
      EXPECT_EQ(axesOf(t), c.axes);
    }
    if (t) {
      EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(t, 0)), c.shape);  // only the memory order changes
    }
    EXPECT_EQ(net.adapt->ops, 4 * (int64_t)fen_dnn_DnnLayer_getOutput(net.adapt, 0)->num);
  }
  // Converting on a device side that is the CPU is not this routine's.
  AdaptNet net(engine.get(), "float32", {2, 3, 4, 5}, "cpu:float32:chl", "cpu:qint8:chf");
  ASSERT_EQ(fen_dnn_DnnNet_parse(net.net), FEN_DNN_OK);
  for (const char *run_on : {"input_device", "output_device", "elsewhere"}) {
    fen_dnn_DnnRoutine routine;
    fen_dnn_construct_DnnRoutine(&routine, engine.get());
    fen_dnn_Params params;
    fen_dnn_construct_Params(&params, engine.get());
    ASSERT_EQ(fen_dnn_Params_addText(&params, "run_on", run_on), FEN_DNN_OK);
    fen_dnn_DnnRoutineDesc desc;
    ASSERT_EQ(fen_dnn_DnnRoutineDesc_fromText(&desc, "cpu"), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnRoutine_init(&routine, net.adapt, net.adapt->full_name, "adapt", &desc, &params), FEN_DNN_ERROR_UNSUPPORTED)
        << run_on;
    EXPECT_EQ(routine.child_net, nullptr);
    fen_dnn_Params_cleanup(&params);
    EXPECT_EQ(fen_dnn_DnnRoutine_cleanup(&routine), FEN_DNN_OK);
    fen_dnn_Params_cleanup(&routine.params);
  }
}

// Steep, full-range values with both signs and exact ties at half steps.
std::vector<float> steepRamp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (float)((double)((i * 37) % n) - 0.4 * (double)n) * 0.731f;
  return v;
}

// An adapt layer to qint8 channel-first: codes of a per-tensor entry
// measured from the data, laid out (N, C, H, W).
TEST(DnnAdaptRoutine, QuantisesIntoChannelFirst) {
  Engine engine;
  const Shape shape = {2, 5, 7, 6};
  AdaptNet net(engine.get(), "float32", shape, "cpu:float32:chl", "cpu:qint8:chf");
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&net.dnn, 3), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&net.dnn), FEN_DNN_OK) << engine.log();
  const std::vector<float> x = steepRamp(2 * 5 * 7 * 6);
  ASSERT_NO_FATAL_FAILURE(net.setInput(layers_test::bytesOf(x)));
  ASSERT_EQ(fen_dnn_Dnn_forward(&net.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_Tensor *q = net.output();
  ASSERT_EQ(q->dtype, FEN_DNN_DTYPE_QINT8);
  EXPECT_EQ(shapeOf(q), shape);  // the declared shape; the memory is channel-first
  ASSERT_EQ(q->quant_num, 1);
  const double lo = std::min(0.0, (double)*std::min_element(x.begin(), x.end()));
  const double hi = std::max(0.0, (double)*std::max_element(x.begin(), x.end()));
  const double scale = q->quants[0].scale, offset = q->quants[0].offset;
  EXPECT_FLOAT_EQ(scale, (float)((hi - lo) / 255.0));
  EXPECT_FLOAT_EQ(offset, (float)(lo + 128.0 * (hi - lo) / 255.0));
  const int8_t *codes = (const int8_t *)q->data;
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 6; ++c)
      for (int h = 0; h < 5; ++h)
        for (int w = 0; w < 7; ++w) {
          const double v = x[((n * 5 + h) * 7 + w) * 6 + c];
          const double want = std::min(127.0, std::max(-128.0, std::round((v - offset) / scale)));
          ASSERT_EQ(codes[((n * 6 + c) * 5 + h) * 7 + w], (int8_t)want) << n << " " << c << " " << h << " " << w;
        }
}

// The network asks for a transpose in qint8 channel-first between float32
// channel-last ends: the planner puts an adapt layer on each side, and each
// converts through its child net.
TEST(DnnAdaptRoutine, RoundTripToQint8ChannelFirstAndBack) {
  Engine engine;
  const Shape shape = {2, 5, 7, 6};
  Chain chain(engine.get(), "float32", shape);
  fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [0, 1, 2, 3]}", "cpu:qint8:chf");
  chain.end("{'dtype': 'float32'}");
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&chain.dnn, 3), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  fen_dnn_DnnLayer *into = fen_dnn_DnnLayer_getPrevLayer(t, 0), *back = fen_dnn_DnnLayer_getPrevLayer(chain.sink, 0);
  ASSERT_STREQ(into->type, "adapt");
  ASSERT_STREQ(back->type, "adapt");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&into->params, "to")), "cpu:qint8:chf");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&back->params, "from")), "cpu:qint8:chf");
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(&back->params, "to")), "cpu:float32:chl");
  const std::vector<float> x = steepRamp(2 * 5 * 7 * 6);
  ASSERT_NO_FATAL_FAILURE(chain.setInput(layers_test::bytesOf(x)));
  for (int run = 0; run < 2; ++run) {
    memset(chain.output()->data, 0, (size_t)chain.output()->size);
    ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
    // The scale the conversion measured, read on the transpose's output.
    const fen_dnn_Tensor *q = fen_dnn_DnnLayer_getOutputBlob(t, 0);
    ASSERT_EQ(q->dtype, FEN_DNN_DTYPE_QINT8);
    const double scale = q->quants[0].scale;
    EXPECT_NEAR(scale, (*std::max_element(x.begin(), x.end()) - *std::min_element(x.begin(), x.end())) / 255.0, 1e-6 * scale);
    // Back: within half a step of where it started.
    const std::vector<float> y = floatsOf(chain.output());
    ASSERT_EQ(y.size(), x.size());
    EXPECT_EQ(shapeOf(chain.output()), shape);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], scale * 0.5 + 1e-5 * std::fabs(x[i])) << i;
  }
}

// ---- cast, pass, sync ----

TEST(DnnCastRoutine, StagesByDTypePair) {
  const struct {
    const char *from, *to;
    bool bounds;  // both output bounds known
    std::vector<std::string> stages;
  } cases[] = {
      {"float32", "qint8", false, {"preprocess_float32_to_qint8", "float32_to_qint8"}},
      {"float32", "qint8", true, {"float32_to_qint8"}},
      {"int32", "float16", false, {"int32_to_float32", "float32_to_float16"}},
      {"uint8", "int64", false, {"uint8_to_float32", "float32_to_int64"}},
      {"qint8", "float32", false, {"qint8_to_float32"}},
      {"float16", "float32", false, {"float16_to_float32"}},
      {"float32", "int32", false, {"float32_to_int32"}},
      {"float32", "float32", false, {}},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (c.bounds ? " with bounds" : ""));
    Chain chain(engine.get(), c.from, {3, 8});
    fen_dnn_DnnLayer *cast = chain.add("c", "cast", (std::string("{'dtype': '") + c.to + "'}").c_str(),
                                      strcmp(c.from, "float32") == 0 ? "cpu/naive" : nullptr);
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    if (c.bounds) {
      fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(cast, 0);
      out->has_minv = out->has_maxv = 1;
      out->minv = -4.0f;
      out->maxv = 8.0f;
    }
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&chain.dnn, cast);
    std::vector<std::string> stages;
    for (int i = 0; i < FEN_DNN_FORWARD_STAGES && r->forward.fns[i]; ++i) stages.push_back(r->forward.names[i]);
    EXPECT_EQ(stages, c.stages);
    EXPECT_EQ(cast->works.length, strcmp(c.from, "float32") && strcmp(c.to, "float32") ? 1 : 0);
    if (c.bounds) {
      const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutputBlob(cast, 0);
      EXPECT_FLOAT_EQ(out->quants[0].scale, 12.0f / 255.0f);
    }
  }
  {  // int32 -> float16 through "temp": the values arrive exactly.
    Chain chain(engine.get(), "int32", {5});
    fen_dnn_DnnLayer *cast = chain.add("c", "cast", "{'dtype': 'float16'}");
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    ASSERT_EQ(cast->works.length, 1);
    const int32_t in[5] = {-2048, -3, 0, 7, 1024};
    memcpy(chain.input()->data, in, sizeof in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK);
    const uint16_t *h = (const uint16_t *)chain.output()->data;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fen_dnn_half::toFloat(h[i]), (float)in[i]) << i;
  }
  {  // quint8 into float32: with the NEON routines registered the planner
     // finds a way (the portable cast alone has none).
    Chain chain(engine.get(), "quint8", {4});
    chain.add("c", "cast", "{'dtype': 'float32'}");
    chain.end();
    EXPECT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  }
}

TEST(DnnPassSyncRoutines, StagesOnlyForQuantisedData) {
  Engine engine;
  for (const char *type : {"pass", "dropout", "sync"}) {
    for (const char *dtype : {"float32", "qint8"}) {
      SCOPED_TRACE(std::string(type) + " " + dtype);
      Chain chain(engine.get(), dtype, {4, 3});
      fen_dnn_DnnLayer *l = chain.add("l", type, nullptr, (std::string("cpu:") + dtype + (strcmp(type, "sync") ? "/naive" : "")).c_str());
      chain.end();
      ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&chain.dnn, l);
      const bool quantised = strcmp(dtype, "qint8") == 0;
      EXPECT_EQ(r->node_num, quantised ? 1 : 0);
      if (strcmp(type, "sync") == 0) {
        EXPECT_TRUE(r->flags & FEN_DNN_ROUTINE_CALLING_THREAD_ONLY);
        if (quantised) {
          EXPECT_STREQ(r->forward.names[0], "forward");
        }
      } else if (quantised) {
        EXPECT_EQ(r->forward.names[0], nullptr);
      }
      // The data stays where it is; quantised data takes its entries along.
      EXPECT_EQ(chain.output()->data, chain.input()->data);
      const std::vector<uint8_t> in = layers_test::noise((size_t)chain.input()->size, 3);
      ASSERT_NO_FATAL_FAILURE(chain.setInput(in));
      if (quantised) chain.input()->quants[0] = fen_dnn_Quant{0.5f, 1.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
      ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK);
      EXPECT_TRUE(chain.outputBytes() == in);
      if (quantised) {
        EXPECT_EQ(chain.output()->quants[0].scale, 0.5f);
      }
    }
  }
}

// ---- a network of the built layer types ----

// Every layer type of this group in one chain, against the same steps done
// by hand.
TEST(DnnBuiltLayers, NetworkRunsForward) {
  Engine engine;
  const Shape shape = {1, 4, 6, 8};
  Chain chain(engine.get(), "float32", shape);
  chain.add("t", "transpose", "{'axes': [0, 2, 1, 3]}");        // (1, 6, 4, 8)
  chain.add("p", "permute", "{'axis': -1, 'dims': [3, 1]}");    // channels 3, 1, 0, 2, 4, 5, 6, 7
  chain.add("d2s", "depth_to_space", "{'block_size': 2}");      // (1, 12, 8, 2)
  chain.add("r", "rotate", "{'angle': 90}");                    // (1, 8, 12, 2)
  chain.add("s2d", "space_to_depth", "{'block_size': 2}");      // (1, 4, 6, 8)
  chain.add("drop", "dropout");
  chain.add("sync", "sync");
  chain.add("b", "broadcast", "{'shape': [3, 4, 6, 8]}");       // (3, 4, 6, 8)
  chain.add("half", "cast", "{'dtype': 'float16'}");
  chain.add("pass", "pass");
  chain.add("back", "cast", "{'dtype': 'float32'}");
  chain.end();
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&chain.dnn, 2), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  std::vector<float> x(1 * 4 * 6 * 8);
  for (size_t i = 0; i < x.size(); ++i) x[i] = (float)((int)(i * 29 % 97) - 48);  // exact in float16
  ASSERT_NO_FATAL_FAILURE(chain.setInput(layers_test::bytesOf(x)));
  ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
  // The same by hand, step by step.
  auto at = [](const std::vector<float> &v, const Shape &s, int n, int y, int xx, int c) {
    return v[(((size_t)n * s[1] + y) * s[2] + xx) * s[3] + c];
  };
  std::vector<float> t(x.size()), p(x.size()), d(x.size()), r(x.size()), s(x.size());
  const int order[8] = {3, 1, 0, 2, 4, 5, 6, 7};
  for (int h = 0; h < 6; ++h)
    for (int w = 0; w < 4; ++w)
      for (int c = 0; c < 8; ++c) t[(h * 4 + w) * 8 + c] = at(x, shape, 0, w, h, c);
  for (size_t i = 0; i < x.size(); ++i) p[i] = t[i - i % 8 + order[i % 8]];
  for (int y = 0; y < 12; ++y)
    for (int xx = 0; xx < 8; ++xx)
      for (int c = 0; c < 2; ++c) d[(y * 8 + xx) * 2 + c] = at(p, {1, 6, 4, 8}, 0, y / 2, xx / 2, ((y % 2) * 2 + xx % 2) * 2 + c);
  for (int y = 0; y < 12; ++y)  // a quarter turn: (y, x) to (W - 1 - x, y) of an 8 x 12 output
    for (int xx = 0; xx < 8; ++xx)
      for (int c = 0; c < 2; ++c) r[((7 - xx) * 12 + y) * 2 + c] = at(d, {1, 12, 8, 2}, 0, y, xx, c);
  for (int y = 0; y < 4; ++y)
    for (int xx = 0; xx < 6; ++xx)
      for (int c = 0; c < 8; ++c) s[(y * 6 + xx) * 8 + c] = at(r, {1, 8, 12, 2}, 0, y * 2 + c / 4, xx * 2 + (c / 2) % 2, c % 2);
  std::vector<float> expect;
  for (int n = 0; n < 3; ++n) expect.insert(expect.end(), s.begin(), s.end());
  EXPECT_EQ(shapeOf(chain.output()), (Shape{3, 4, 6, 8}));
  EXPECT_EQ(floatsOf(chain.output()), expect);
}

// ---- without memory ----

// Every create of this group gives NULL on an exhausted heap, after its
// failed check.
TEST(DnnBuiltLayers, CreateWithoutMemoryIsAFailedCheck) {
  const struct {
    void *(*create)(fen_dnn_Env *);
    const char *check;
  } creates[] = {
      {fen_dnn_DnnLayerCB_source.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_sink.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_dropout.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_sync.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_adapt.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_cast.create, "NULL == self"},
      {fen_dnn_create_DnnLayerNull, "NULL == self"},
      {fen_dnn_DnnLayerCB_transpose.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_permute.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_depth_to_space.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_space_to_depth.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_unsqueeze.create, "!self"},
      {fen_dnn_DnnLayerCB_broadcast.create, "NULL == self"},
      {fen_dnn_DnnLayerCB_rotate.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_NullCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_AdaptCpu.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_SyncCpu.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_CastCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_PassCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_TransposeCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_TransposeCpu.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_PermuteCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_BroadcastCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_UnsqueezeCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_DepthToSpaceCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_SpaceToDepthCpuNaive.create, "NULL == self"},
      {fen_dnn_DnnRoutineCB_RotateCpuNaive.create, "NULL == self"},
  };
  Engine engine;
  // The log keeps its line buffer: one long line first, so that lines
  // still print (without their file prefix) once the heap is taken.
  FEN_DNN_LOG(engine.get(), FEN_DNN_LOG_ERROR, "%s\n", std::string(400, '-').c_str());
  // Every block the heap has, largest first.
  std::vector<void *> taken;
  for (int64_t size = 1 << 20; size > 0; size /= 2) {
    while (void *p = fen_dnn_Env_malloc(engine.get(), size)) taken.push_back(p);
  }
  for (size_t i = 0; i < sizeof creates / sizeof creates[0]; ++i) {
    SCOPED_TRACE(i);
    engine.env.lines().clear();
    EXPECT_EQ(creates[i].create(engine.get()), nullptr);
    EXPECT_TRUE(engine.logged(std::string("'") + creates[i].check + "' causes 'return NULL'.\n")) << engine.log();
  }
  for (void *p : taken) fen_dnn_Env_free(engine.get(), p);
}

}  // namespace
