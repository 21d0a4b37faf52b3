// The shape and constant layer types and the multiply-add type with their
// routines: resolved shapes, immutable outputs, weight blocks and layouts,
// and the values against models written here.
#include <cmath>

#include "fen_dnn_dnn_routines_eltwise.h"
#include "fen_dnn_dnn_routines_shape.h"
#include "fen_dnn_tensor_mgr.h"
#include "layers_graph_util.h"

namespace {

using namespace layers_test;

TEST(DnnShapeTypes, ReshapeResolvesItsShape) {
  const struct {
    Shape in;
    const char *params;
    fen_dnn_Result result;
    Shape out;
  } cases[] = {
      {{1, 4, 4, 8}, nullptr, FEN_DNN_OK, {1, 128}},
      {{1, 4, 4, 8}, "{'shape': [0, 0, -1]}", FEN_DNN_OK, {1, 4, 32}},
      {{1, 4, 4, 8}, "{'shape': [3, -1]}", FEN_DNN_ERROR_PARAM, {}},
      {{1, 4, 4, 8}, "{'shape': [0, 0, 0, 0, 0]}", FEN_DNN_OK, {1, 4, 4, 8, 1}},
      {{1, 4, 4, 8}, "{'shape': [-1, -1]}", FEN_DNN_OK, {128, 1}},
      {{2, 3}, "{'shape': [3, 2]}", FEN_DNN_OK, {3, 2}},
      {{6}, "{'shape': [0, -1]}", FEN_DNN_OK, {6, 1}},
      {{6}, "{'shape': [2147483647, 2147483647, -1]}", FEN_DNN_ERROR_PARAM, {}},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(shapeText(c.in) + " " + (c.params ? c.params : ""));
    Graph g(engine.get());
    g.source("float32", c.in);
    fen_dnn_DnnLayer *l = g.add("reshape", c.params);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), c.result) << engine.log();
    if (c.result) {
      EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerReshape(): invalid shape (main.l).\n")) << engine.log();
      continue;
    }
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
  }
  {  // Two inputs whose second is not immutable: one input is all it takes.
    Graph g(engine.get());
    g.source("float32", {4});
    g.source("int32", {1});
    fen_dnn_DnnLayer *l = g.add("reshape");
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerReshape_parse(): main.l does not have just one input.\n")) << engine.log();
  }
}

// A network of a source, consumers built by the caller and their sinks.
fen_dnn_DnnLayer *constLayer(Graph &g, const char *name, int32_t dtype, const Shape &shape, const void *values,
                             const char *params = nullptr) {
  fen_dnn_DnnLayer *c = dnn_test::addLayer(g.net, name, "const", params);
  g.weight("value", dtype, shape, values, c);
  return c;
}

TEST(DnnShapeTypes, ReshapeTakesItsShapeFromAnImmutableInput) {
  Engine engine;
  for (const bool int32_shape : {true, false}) {
    Graph g(engine.get());
    fen_dnn_DnnLayer *in = g.source("float32", {2, 3, 4});
    const int32_t target[3] = {4, 6, 1};
    const float target_f[3] = {4, 6, 1};
    fen_dnn_DnnLayer *c = int32_shape ? constLayer(g, "c", FEN_DNN_DTYPE_INT32, {3}, target)
                                      : constLayer(g, "c", FEN_DNN_DTYPE_FLOAT32, {3}, target_f);
    fen_dnn_DnnLayer *l = g.add("reshape", nullptr, nullptr, {in, c});
    engine.env.lines().clear();
    if (!int32_shape) {
      // The const's float32 vector is no shape.
      EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
      EXPECT_TRUE(engine.logged("'FEN_DNN_DTYPE_INT32 != shape_dtype' causes 'return FEN_DNN_ERROR_STATE'.\n")) << engine.log();
      continue;
    }
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(shapeOf(g.out()), (Shape{4, 6, 1}));
    EXPECT_EQ(l->inputs[1].is_param, 1);
    EXPECT_EQ(l->inputs[1].forced_dtype, FEN_DNN_DTYPE_INT32);
    // No stage: the output is the input's storage.
    EXPECT_EQ(g.routine()->forward.num, 0);
    EXPECT_EQ(g.out()->data, g.in(0)->data);
    const std::vector<float> x = floats(24, 1);
    ASSERT_NO_FATAL_FAILURE(g.set(0, x));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    EXPECT_EQ(g.result<float>(), x);
  }
}

// In the chf origin the reshape sees the data channel-first: the model
// lays the input out as (N, C, ...), reads it in the target's channel-first
// shape and lays that out channel-last again.
std::vector<float> chfReshapeModel(const std::vector<float> &x, const Shape &in, const Shape &out) {
  auto toFirst = [](const Shape &s) {
    Shape f{s[0], s.back()};
    f.insert(f.end(), s.begin() + 1, s.end() - 1);
    return f;
  };
  // chl (n, m.., c) -> chf (n, c, m..): element positions.
  auto chlToChf = [&](const std::vector<float> &v, const Shape &s) {
    const int64_t n = s[0], c = s.back(), m = countOf(s) / (n * c);
    std::vector<float> r(v.size());
    for (int64_t a = 0; a < n; ++a)
      for (int64_t k = 0; k < c; ++k)
        for (int64_t j = 0; j < m; ++j) r[(size_t)((a * c + k) * m + j)] = v[(size_t)((a * m + j) * c + k)];
    return r;
  };
  const std::vector<float> first = chlToChf(x, in);
  const Shape f = toFirst(out);
  const int64_t n = out[0], c = out.back(), m = countOf(out) / (n * c);
  (void)f;
  std::vector<float> r(first.size());
  for (int64_t a = 0; a < n; ++a)
    for (int64_t k = 0; k < c; ++k)
      for (int64_t j = 0; j < m; ++j) r[(size_t)((a * m + j) * c + k)] = first[(size_t)((a * c + k) * m + j)];
  return r;
}

TEST(DnnShapeRoutines, ReshapeInTheChannelFirstOrigin) {
  Engine engine;
  const Shape in{2, 3, 4, 5}, out{2, 6, 10};
  Graph g(engine.get());
  g.source("float32", in);
  g.add("reshape", "{'shape': [0, 6, 10], 'origin': 'chf'}");
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_DnnRoutine *r = g.routine();
  ASSERT_TRUE(r && r->child_net);
  std::vector<std::string> types;
  for (int32_t i = 0; i < r->child_net->layers.length; ++i) {
    const fen_dnn_DnnLayer *l = (const fen_dnn_DnnLayer *)r->child_net->layers.items[i];
    types.push_back(std::string(l->name) + ":" + l->type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"input:source", "chl2chf:transpose", "reshape:reshape", "chf2chl:transpose",
                                             "output:sink"}));
  EXPECT_EQ(shapeOf(g.out()), out);
  const std::vector<float> x = floats(countOf(in), 2);
  ASSERT_NO_FATAL_FAILURE(g.set(0, x));
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(g.result<float>(), chfReshapeModel(x, in, out));
}

TEST(DnnShapeRoutines, ReshapeCarriesQuantisation) {
  Engine engine;
  Graph g(engine.get());
  g.source("qint8", {2, 6});
  g.add("reshape", "{'shape': [3, -1]}", "cpu:qint8");
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  // The input's quantisation is known only at run time: one task.
  ASSERT_EQ(g.routine()->forward.num, 1);
  EXPECT_EQ(g.routine()->forward.names[0], nullptr);
  g.in(0)->quants[0].scale = 0.25f;
  g.in(0)->quants[0].offset = -3.0f;
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(shapeOf(g.out()), (Shape{3, 4}));
  EXPECT_EQ(g.out()->quants[0].scale, 0.25f);
  EXPECT_EQ(g.out()->quants[0].offset, -3.0f);
}

TEST(DnnShapeTypes, ShapeGivesTheInputsExtents) {
  Engine engine;
  for (const auto &[in, origin, want] : {std::tuple{Shape{1, 3, 5, 7}, "chl", std::vector<int32_t>{1, 3, 5, 7}},
                                         std::tuple{Shape{1, 8, 8, 3}, "chf", std::vector<int32_t>{1, 3, 8, 8}},
                                         std::tuple{Shape{9}, "chl", std::vector<int32_t>{9}}}) {
    Graph g(engine.get());
    g.source("float32", in);
    const std::string params = std::string("{'origin': '") + origin + "'}";
    fen_dnn_DnnLayer *l = g.add("shape", params.c_str());
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(l->immutable, 1);
    EXPECT_EQ(l->forwarded, 1);
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInputBlob(g.sink, 0);
    ASSERT_TRUE(out && out->data);
    EXPECT_EQ(out->dtype, FEN_DNN_DTYPE_INT32);
    EXPECT_EQ(std::vector<int32_t>((const int32_t *)out->data, (const int32_t *)out->data + out->num), want) << origin;
  }
  Graph g(engine.get());
  g.source("float32", {2});
  g.source("float32", {2});
  fen_dnn_DnnLayer *l = g.add("shape");
  engine.env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(engine.logged("Invalid #inputs 2 at l (shape).\n")) << engine.log();
}

TEST(DnnShapeTypes, ConstTakesTheNetworksBatch) {
  Engine engine;
  const struct {
    int32_t value_batch;
    const char *params;
    const char *warning;
    Shape out;
  } cases[] = {
      {2, "{'with_batch': true}", "first batch data of 'main.c' is duplicated.\n", {4, 3}},
      {1, "{'with_batch': true}", nullptr, {4, 3}},
      {4, "{'with_batch': true}", nullptr, {4, 3}},
      {5, "{'with_batch': true}", "Only 4 batch data of 'main.c' is used.\n", {4, 3}},
      {2, nullptr, nullptr, {2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.value_batch) + " " + (c.params ? c.params : ""));
    Graph g(engine.get());
    fen_dnn_DnnLayer *in = g.source("float32", {4, 2});
    fen_dnn_DnnLayer *in_sink = dnn_test::addLayer(g.net, "in_sink", "sink");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, in_sink, 0), FEN_DNN_OK);
    const std::vector<float> value = floats(c.value_batch * 3, 4);
    fen_dnn_DnnLayer *k = constLayer(g, "c", FEN_DNN_DTYPE_FLOAT32, {c.value_batch, 3}, value.data(), c.params);
    g.layer = k;
    g.sink = dnn_test::addLayer(g.net, "out", "sink");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(k, 0, g.sink, 0), FEN_DNN_OK);
    engine.env.lines().clear();
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    if (c.warning) {
      EXPECT_TRUE(engine.logged(c.warning)) << engine.log();
    }
    if (!c.warning) {
      EXPECT_FALSE(engine.logged("batch data")) << engine.log();
    }
    EXPECT_EQ(k->immutable, 1);
    EXPECT_EQ(k->ops, 1);
    ASSERT_EQ(shapeOf(g.out()), c.out);
    std::vector<float> want;
    for (int32_t t = 0; t < c.out[0]; ++t) {
      const int32_t from = c.value_batch < c.out[0] ? 0 : t;
      want.insert(want.end(), value.begin() + from * 3, value.begin() + from * 3 + 3);
    }
    EXPECT_EQ(g.result<float>(), want);
  }
  {  // A scalar value, with_batch or not.
    const float pi = 3.25f;
    Graph g(engine.get());
    fen_dnn_DnnLayer *k = nullptr;
    ASSERT_NO_FATAL_FAILURE(k = constLayer(g, "c", FEN_DNN_DTYPE_FLOAT32, {}, &pi, "{'with_batch': true}"));
    g.sink = dnn_test::addLayer(g.net, "out", "sink");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(k, 0, g.sink, 0), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInputBlob(g.sink, 0);
    ASSERT_TRUE(out && out->data);
    EXPECT_EQ(out->rank, 0);
    EXPECT_EQ(*(const float *)out->data, 3.25f);
  }
  {  // No value: refused at init.
    Graph g(engine.get());
    fen_dnn_DnnLayer *k = dnn_test::addLayer(g.net, "c", "const");
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(k), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerConst_init(): main.c has no value.\n")) << engine.log();
  }
}

TEST(DnnShapeTypes, ConstOfShapeFillsTheShapeItIsGiven) {
  Engine engine;
  const int32_t shape[2] = {400, 500};
  {  // 200 000 int64 elements, the last task's 3392 included (tasks of 65536).
    const int64_t seven = -7;
    Graph g(engine.get());
    fen_dnn_DnnLayer *s = constLayer(g, "s", FEN_DNN_DTYPE_INT32, {2}, shape);
    fen_dnn_DnnLayer *l = g.add("const_of_shape", nullptr, nullptr, {s});
    ASSERT_NO_FATAL_FAILURE(g.weight("value", FEN_DNN_DTYPE_INT64, {1}, &seven));
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(l->ops, 200000);
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInputBlob(g.sink, 0);
    ASSERT_TRUE(out && out->data);
    EXPECT_EQ(shapeOf(out), (Shape{400, 500}));
    EXPECT_EQ(out->dtype, FEN_DNN_DTYPE_INT64);
    int64_t wrong = 0;
    for (int64_t i = 0; i < out->num; ++i) wrong += ((const int64_t *)out->data)[i] != -7;
    EXPECT_EQ(wrong, 0);
  }
  {  // float32 fills 4-byte elements; a float16 value is refused at compile.
    for (const int32_t dtype : {FEN_DNN_DTYPE_FLOAT32, FEN_DNN_DTYPE_FLOAT16}) {
      const float value = 2.5f;
      const uint16_t half = 0x4100;
      Graph g(engine.get());
      fen_dnn_DnnLayer *s = constLayer(g, "s", FEN_DNN_DTYPE_INT32, {2}, shape);
      fen_dnn_DnnLayer *l = g.add("const_of_shape", nullptr, nullptr, {s});
      ASSERT_NO_FATAL_FAILURE(g.weight("value", dtype, {1}, dtype == FEN_DNN_DTYPE_FLOAT32 ? (const void *)&value : &half));
      const fen_dnn_Result parsed = fen_dnn_DnnLayer_parseUpstreamLayers(l);
      if (dtype == FEN_DNN_DTYPE_FLOAT16) {
        EXPECT_NE(parsed, FEN_DNN_OK);
        EXPECT_TRUE(parsed & FEN_DNN_ERROR_UNSUPPORTED) << std::hex << parsed;
        continue;
      }
      ASSERT_EQ(parsed, FEN_DNN_OK) << engine.log();
      const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(l, 0);
      ASSERT_TRUE(out && out->data);
      EXPECT_EQ(((const float *)out->data)[199999], 2.5f);
    }
  }
  {  // Refusals: two values, no value, a shape from a non-immutable input.
    const int32_t two[2] = {1, 2};
    const struct {
      bool from_source;
      int32_t values;
      const char *message;
    } cases[] = {{false, 2, "Weight size must be 1 but got 2.\n"},
                 {false, 0, "Weight size must be 1 but got 0.\n"},
                 {true, 1, "Invalid input at l (const_of_shape)\n"}};
    for (const auto &c : cases) {
      Graph g(engine.get());
      fen_dnn_DnnLayer *s = c.from_source ? g.source("int32", {2}) : constLayer(g, "s", FEN_DNN_DTYPE_INT32, {2}, shape);
      fen_dnn_DnnLayer *l = g.add("const_of_shape", nullptr, nullptr, {s});
      if (c.values) {
        ASSERT_NO_FATAL_FAILURE(g.weight("value", FEN_DNN_DTYPE_INT32, {c.values}, two));
      }
      engine.env.lines().clear();
      EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    }
  }
}

// ---- madd ----

fen_dnn_DnnLayer *maddGraph(Graph &g, const Shape &in, const Shape *scale, const Shape *bias, const char *params = nullptr,
                            uint32_t seed = 1, const char *routine = nullptr) {
  g.source("float32", in);
  fen_dnn_DnnLayer *l = g.add("madd", params, routine);
  if (scale) {
    const std::vector<float> v = floats(countOf(*scale), seed, -2.0f, 2.0f);
    g.weight("scale", FEN_DNN_DTYPE_FLOAT32, *scale, v.data());
  }
  if (bias) {
    const std::vector<float> v = floats(countOf(*bias), seed + 1, -2.0f, 2.0f);
    g.weight("bias", FEN_DNN_DTYPE_FLOAT32, *bias, v.data());
  }
  return l;
}

TEST(DnnMaddType, WeightBlocks) {
  const Shape s32{32}, s64x64x32{64, 64, 32}, s1{1}, s0{};
  const struct {
    Shape in;
    const Shape *scale, *bias;
    Shape block;
    int32_t count;
  } cases[] = {
      {{1, 64, 64, 32}, &s32, &s32, {32}, 32},
      {{1, 64, 64, 32}, &s64x64x32, &s32, {64, 64, 32}, 131072},
      {{1, 64, 64, 32}, &s32, &s64x64x32, {64, 64, 32}, 131072},
      {{2, 3, 1, 1}, &s1, nullptr, {3, 1, 1}, 3},
      {{5, 7}, &s0, nullptr, {7}, 7},
      {{7}, &s0, nullptr, {}, 1},
      {{2, 3}, nullptr, nullptr, {}, 1},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(shapeText(c.in) + " scale " + (c.scale ? shapeText(*c.scale) : "-") + " bias " + (c.bias ? shapeText(*c.bias) : "-"));
    Graph g(engine.get());
    fen_dnn_DnnLayer *l = maddGraph(g, c.in, c.scale, c.bias);
    ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_OK) << engine.log();
    int32_t count = -1, rank = -1, shape[8];
    EXPECT_EQ(fen_dnn_DnnLayerMadd_calcWeightBroadcastShape((const fen_dnn_DnnLayerMadd *)l->obj, &count, &rank, shape), FEN_DNN_OK);
    EXPECT_EQ(Shape(shape, shape + rank), c.block);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(l->ops, 2 * countOf(c.in));
    EXPECT_EQ(l->outputs[0].inplace_input, 0);
  }
}

TEST(DnnMaddType, InitRefusesWeightsThatDoNotFit) {
  Engine engine;
  const Shape s32{32}, s8x16{8, 16}, s3{3};
  const struct {
    Shape in;
    const Shape *scale, *bias;
    std::vector<std::string> lines;
  } cases[] = {
      {{1, 8, 8, 16}, &s32, nullptr,
       {"fen_dnn_DnnLayerMadd_init(): weight main.l.scale is inconsistent with the input.\n", "    input: [1, 8, 8, 16]\n",
        "    scale: [32]\n"}},
      {{1, 8, 8, 16}, &s8x16, nullptr, {"fen_dnn_DnnLayerMadd_init(): weight main.l.scale is inconsistent with the input.\n"}},
      {{2, 4}, nullptr, &s3,
       {"fen_dnn_DnnLayerMadd_init(): weight main.l.bias is inconsistent with the input.\n", "    input: [2, 4]\n",
        "    bias: [3]\n"}},
  };
  for (const auto &c : cases) {
    Graph g(engine.get());
    fen_dnn_DnnLayer *l = maddGraph(g, c.in, c.scale, c.bias);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
    for (const std::string &line : c.lines) {
      EXPECT_TRUE(engine.logged(line)) << line << engine.log();
    }
  }
  Graph g(engine.get());
  g.source("float32", {2});
  g.source("float32", {2});
  fen_dnn_DnnLayer *l = g.add("madd");
  engine.env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerMadd_parse(): main.l doesn't have just one input.\n")) << engine.log();
}

TEST(DnnMaddType, WeightLayouts) {
  Engine engine;
  const Shape in{1, 64, 32}, scale{32}, bias{64, 32};
  Graph g(engine.get());
  fen_dnn_DnnLayer *l = maddGraph(g, in, &scale, &bias);
  ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_OK) << engine.log();
  const fen_dnn_Tensor *w = fen_dnn_DnnLayer_findWeight(l, "scale");
  const float *s = (const float *)w->data;
  {  // Broadcast: rows repeat the scale; float16 and qint8 forms of it.
    const fen_dnn_Tensor *b = fen_dnn_DnnLayer_optimizeWeight0(l, "scale", "float32_bcast(64,32)");
    ASSERT_TRUE(b && b->data);
    EXPECT_EQ(shapeOf(b), (Shape{64, 32}));
    for (int32_t i = 0; i < 64 * 32; ++i) {
      ASSERT_EQ(((const float *)b->data)[i], s[i % 32]) << i;
    }
    const fen_dnn_Tensor *h = fen_dnn_DnnLayer_optimizeWeight0(l, "scale", "float16_bcast( 2,\t32)");
    ASSERT_TRUE(h && h->data);
    EXPECT_EQ(h->dtype, FEN_DNN_DTYPE_FLOAT16);
    EXPECT_EQ(shapeOf(h), (Shape{2, 32}));
    const fen_dnn_Tensor *q = fen_dnn_DnnLayer_optimizeWeight0(l, "scale", "qint8_pairwise_bcast(3,32)");
    ASSERT_TRUE(q && q->data);
    EXPECT_EQ(q->dtype, FEN_DNN_DTYPE_QINT8);
    EXPECT_EQ(q->qmode, 0x25);
    EXPECT_EQ(shapeOf(q), (Shape{3, 32}));
    fen_dnn_Tensors *set = fen_dnn_DnnLayer_optimizeWeight(l, "scale", "qint8_bcast(3,32)");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(fen_dnn_Tensors_getCount(set), 1);  // the float32 broadcast erased
    const fen_dnn_Tensor *q1 = fen_dnn_Tensors_get(set, 0);
    EXPECT_EQ(q1->qmode, 5);
    for (int32_t i = 0; i < 96; ++i) {
      const float real = q1->quants[0].scale * ((const int8_t *)q1->data)[i] + q1->quants[0].offset;
      ASSERT_NEAR(real, s[i % 32], q1->quants[0].scale * 0.5f + 1e-6f) << i;
    }
    const fen_dnn_Tensor *q2 = fen_dnn_DnnLayer_optimizeWeight0(l, "scale", "qint8");
    ASSERT_TRUE(q2 && q2->data);
    EXPECT_EQ(q2->qmode, 5);
    EXPECT_EQ(shapeOf(q2), scale);
    const fen_dnn_Tensor *f = fen_dnn_DnnLayer_optimizeWeight0(l, "scale", "float32");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data, w->data);
  }
  {  // chw: a rank-3 weight transposed by (2, 0, 1); another rank refused.
    Graph g3(engine.get());
    const Shape in3{1, 2, 3, 4}, w3{2, 3, 4};
    fen_dnn_DnnLayer *l3 = maddGraph(g3, in3, &w3, nullptr);
    ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l3), FEN_DNN_OK) << engine.log();
    const float *src = (const float *)fen_dnn_DnnLayer_findWeight(l3, "scale")->data;
    for (const char *layout : {"float32_chw", "float16_chw"}) {
      const fen_dnn_Tensor *t = fen_dnn_DnnLayer_optimizeWeight0(l3, "scale", layout);
      ASSERT_TRUE(t && t->data) << layout;
      EXPECT_EQ(shapeOf(t), (Shape{4, 2, 3}));
      if (t->dtype != FEN_DNN_DTYPE_FLOAT32) continue;
      for (int32_t c = 0; c < 4; ++c)
        for (int32_t h = 0; h < 2; ++h)
          for (int32_t x = 0; x < 3; ++x) {
            ASSERT_EQ(((const float *)t->data)[(c * 2 + h) * 3 + x], src[(h * 3 + x) * 4 + c]);
          }
    }
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(l, "scale", "float32_chw"), nullptr);
    EXPECT_TRUE(engine.logged("'3 != fen_dnn_Tensor_getRank(weight)' causes 'return FEN_DNN_ERROR_STATE'.\n")) << engine.log();
  }
  // Another weight's name is not madd's.
  fen_dnn_Tensors set;
  fen_dnn_construct_Tensors(&set, engine.get());
  EXPECT_EQ(l->cb->optimizeWeight(l->obj, &set, "kernel", "float32"), FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_Tensors_cleanup(&set);
}

// y = x * scale + bias with both weights cycling over the block, then the
// ReLU, in the routine's float order.
TEST(DnnMaddRoutine, MatchesItsModel) {
  const Shape s5{5}, s345{3, 4, 5}, s3{3}, s70000{70000}, s0{}, s4{4}, s40000x4{40000, 4};
  const struct {
    Shape in;
    const Shape *scale, *bias;
    const char *params;
    int32_t tasks;
  } cases[] = {
      {{2, 3, 4, 5}, &s5, &s345, nullptr, 2},
      {{2, 3, 4, 5}, nullptr, &s5, "{'has_relu': true, 'relu_max_value': 6.0}", 2},
      {{2, 3, 4, 5}, &s345, nullptr, "{'has_relu': true}", 2},
      // C = 3: 65535 elements per task, the second task starting at 65535.
      {{1, 33334, 3}, &s3, &s3, nullptr, 2},
      // A block longer than a task: the second task's weights start at
      // 65536, not 0.
      {{1, 40000, 4}, &s4, &s40000x4, nullptr, 3},
      // A last extent above 65536: one extent per task, never zero.
      {{2, 70000}, &s70000, &s70000, nullptr, 2},
      // Scalar weights on a rank-1 input: one value for every element.
      {{7}, &s0, &s0, nullptr, 7},
      {{2, 3}, nullptr, nullptr, "{'has_relu': true}", 2},
  };
  Engine engine;
  uint32_t seed = 20;
  for (const auto &c : cases) {
    SCOPED_TRACE(shapeText(c.in) + " " + (c.params ? c.params : ""));
    Graph g(engine.get());
    fen_dnn_DnnLayer *l = maddGraph(g, c.in, c.scale, c.bias, c.params, seed, "cpu/naive");
    seed += 2;
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->forward.task_nums[0], c.tasks);
    const std::vector<float> x = floats(countOf(c.in), seed++, -8.0f, 8.0f);
    ASSERT_NO_FATAL_FAILURE(g.set(0, x));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_Tensor *sw = fen_dnn_DnnLayer_findWeight(l, "scale"), *bw = fen_dnn_DnnLayer_findWeight(l, "bias");
    const fen_dnn_DnnLayerMadd *obj = (const fen_dnn_DnnLayerMadd *)l->obj;
    std::vector<float> want(x.size());
    const int64_t image = countOf(c.in) / (c.in.empty() ? 1 : c.in[0]);
    for (size_t i = 0; i < x.size(); ++i) {
      // The weights as the input's trailing extents see them.
      const int64_t at = (int64_t)i % image;
      float y = x[i];
      if (sw) y = y * ((const float *)sw->data)[at % sw->num];
      if (bw) y = y + ((const float *)bw->data)[at % bw->num];
      if (obj->has_relu) y = obj->relu_max_value < 0 ? (y <= 0 ? 0 : y) : (y < 0 ? 0 : y > obj->relu_max_value ? obj->relu_max_value : y);
      want[i] = y;
    }
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), want, &where)) << where;
  }
}

}  // namespace
