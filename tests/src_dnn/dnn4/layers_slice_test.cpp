// The slicing and joining layer types and their routines: what each init
// declares and refuses (with its message), and what each routine computes,
// against index maps and a join model written here, over a table of
// shapes, dtypes and task splits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_slice.h"
#include "layers_graph_util.h"

namespace {

using layers_test::countOf;
using layers_test::Engine;
using layers_test::Graph;
using layers_test::IndexMap;
using layers_test::mapIndices;
using layers_test::noise;
using layers_test::Shape;
using layers_test::shapeOf;

typedef std::vector<uint8_t> Bytes;

int elemOf(const char *dtype) { return fen_dnn_DType_getSize(fen_dnn_TextToDType(dtype)); }

// ---- init: shapes, counts and refusals ----

TEST(DnnSliceLayers, InitDeclaresShapesAndRefusesWithTheirMessages) {
  const struct {
    const char *type;
    const char *params;
    std::vector<Shape> in;
    Shape out;                 // empty: the parse fails
    int64_t ops;
    const char *message;       // logged, or NULL
  } cases[] = {
      {"slice", "{'axes': [1], 'starts': [2], 'ends': [-1]}", {{1, 10, 4}}, {1, 7, 4}, 28, nullptr},
      {"slice", "{'axes': [-1], 'starts': [0], 'ends': [0]}", {{2, 4}}, {2, 4}, 8, nullptr},
      {"slice", "{'axes': [-1], 'starts': [1], 'ends': [-4]}", {{2, 4}}, {2, 3}, 6, nullptr},
      {"slice", "{'axes': [0, 2, 0], 'starts': [-2, 1, 1], 'ends': [0, 3, 2]}", {{3, 4, 5}}, {1, 4, 2}, 8, nullptr},
      {"slice", "{'axes': [3], 'starts': [0], 'ends': [1]}", {{1, 10, 4}}, {}, 0, "'axis >= rank' causes 'return FEN_DNN_ERROR'.\n"},
      {"slice", "{'axes': [1], 'starts': [5], 'ends': [5]}", {{1, 10, 4}}, {}, 0,
       "'starts[i] >= ends[i]' causes 'return FEN_DNN_ERROR'.\n"},
      {"slice", "{'axes': [1], 'starts': [12], 'ends': [0]}", {{1, 10, 4}}, {}, 0, "'starts[i] >= ends[i]' causes"},
      // A range past the input is refused rather than read.
      {"slice", "{'axes': [1], 'starts': [2], 'ends': [11]}", {{1, 10, 4}}, {}, 0,
       "'ends[i] > extent' causes 'return FEN_DNN_ERROR'.\n"},
      {"slice", "{}", {{2, 3}}, {}, 0, "'starts[i] >= ends[i]' causes"},
      {"slice", "{'axes': [0], 'starts': [0], 'ends': [1]}", {{2}, {2}}, {}, 0,
       "fen_dnn_DnnLayerSlice_init(): l does not have just one input.\n"},
      {"split", "{'axis': 1, 'split_points': [3, 7]}", {{2, 10}}, {2, 3}, 20, nullptr},
      {"split", "{'axis': -1, 'split_points': [7, 3]}", {{2, 10}}, {}, 0, "'i_shape[i] <= 0' causes"},
      {"split", "{'axis': 0, 'split_points': [1]}", {{2}, {2}}, {}, 0, "fen_dnn_DnnLayerSplit_init(): main.l does not have one input.\n"},
      {"split", "{'axis': 0, 'split_points': []}", {{2}}, {}, 0, "'FEN_DNN_OK != ret' causes 'return FEN_DNN_ERROR'.\n"},
      {"concat", "{'axis': -1}", {{1, 4, 4, 3}, {1, 4, 4, 5}}, {1, 4, 4, 8}, 128, nullptr},
      {"concat", "{'axis': 1}", {{2, 1, 3}, {2, 4, 3}, {2, 2, 3}}, {2, 7, 3}, 42, nullptr},
      {"concat", "{'axis': -1}", {{1, 4, 4, 3}, {1, 4, 3, 3}}, {}, 0,
       "fen_dnn_DnnLayerConcat_init(): main.l has invalid shapes of inputs or output.\n"},
      {"concat", "{'axis': -1}", {{1, 4}, {1, 1, 4}}, {}, 0, "has invalid shapes of inputs or output.\n"},
      {"concat", "{'axis': 0}", std::vector<Shape>(33, Shape{1}), {}, 0, "fen_dnn_DnnLayerConcat_init(): main.l has invalid inputs.\n"},
      {"crop2", "{'crops': [1, 2]}", {{1, 10, 12, 3}}, {1, 8, 8, 3}, 2730, nullptr},
      {"crop2", "{'crops': [1, 2, 3, 4]}", {{1, 10, 12, 3}}, {1, 7, 5, 3}, 4369, nullptr},
      {"crop2", "{'crops': [6]}", {{1, 10, 12, 3}}, {}, 0, "fen_dnn_DnnLayerCrop2_init(): main.l has invalid output size (-2, 0)\n"},
      {"crop2", "{'crops': [1, 2, 3]}", {{1, 10, 12, 3}}, {}, 0, "fen_dnn_DnnLayerCrop2_init(): main.l has invalid 'crops'.\n"},
      {"crop2", "{'crops': [-1]}", {{1, 10, 12, 3}}, {}, 0, "has invalid 'crops'.\n"},
      {"gather", "{'axis': 0}", {{5, 8}, {2, 3}}, {2, 3, 8}, 48, nullptr},
      {"gather", "{'axis': -1}", {{5, 8}, {4}}, {5, 4}, 20, nullptr},
      {"gather", "{'axis': 0}", {{5}, {1}, {1}}, {}, 0, "Invalid #inputs 3 at l (gather).\n"},
      {"gather", "{'axis': 0}", {{5, 8}}, {}, 0, "Invalid indices weight at l (gather).\n"},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params);
    Graph g(engine.get());
    for (const Shape &s : c.in) g.source("float32", s);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    const fen_dnn_Result r = layers_test::parseExpecting(engine, g, c.message);
    if (c.out.empty()) {
      EXPECT_NE(r, FEN_DNN_OK);
      EXPECT_EQ(l->failed, 1);
      continue;
    }
    ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
      EXPECT_EQ(l->ops, c.ops);
      // Parsing again runs init again on the same object, to the same result.
      ASSERT_EQ(fen_dnn_DnnNet_unparse(g.net), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
    }
  }
}

TEST(DnnSliceLayers, SliceRunsAndSplitPieces) {
  Engine engine;
  const struct {
    Shape in;
    const char *params;
    int32_t copy_axis;
    int32_t block_elems;
  } cases[] = {
      {{1, 10, 4}, "{'axes': [1], 'starts': [2], 'ends': [-1]}", 1, 28},
      {{4, 10, 8}, "{'axes': [1], 'starts': [2], 'ends': [6]}", 1, 32},
      {{6, 3, 3}, "{'axes': [0], 'starts': [2], 'ends': [4]}", 0, 18},
      {{2, 3}, "{'axes': [0], 'starts': [0], 'ends': [0]}", -1, 6},
      {{2, 3, 4}, "{'axes': [2], 'starts': [1], 'ends': [3]}", 2, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    Graph g(engine.get());
    g.source("float32", c.in);
    fen_dnn_DnnLayer *l = g.add("slice", c.params);
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnLayerSlice *obj = (const fen_dnn_DnnLayerSlice *)l->obj;
    EXPECT_EQ(obj->copy_axis, c.copy_axis);
    EXPECT_EQ(obj->copy_block_bytes, c.block_elems * 4);
  }
  {  // Split points are the piece boundaries.
    Graph g(engine.get());
    g.source("float32", {2, 10});
    fen_dnn_DnnLayer *l = g.add("split", "{'axis': 1, 'split_points': [3, 7]}");
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnLayerSplit *obj = (const fen_dnn_DnnLayerSplit *)l->obj;
    EXPECT_EQ(obj->piece_num, 3);
    EXPECT_EQ(std::vector<int32_t>(obj->split_points, obj->split_points + 4), (std::vector<int32_t>{0, 3, 7, 10}));
    EXPECT_EQ(shapeOf(obj->outputs[1]), (Shape{2, 4}));
    EXPECT_EQ(shapeOf(obj->outputs[2]), (Shape{2, 3}));
  }
}

// ---- routines against models ----

// The inputs joined along axis: per outer position, each input's piece.
Bytes joinModel(const std::vector<Bytes> &in, const std::vector<Shape> &shapes, int32_t axis, int elem) {
  int64_t outer = 1, inner = elem;
  for (int32_t a = 0; a < axis; ++a) outer *= shapes[0][(size_t)a];
  for (size_t a = (size_t)axis + 1; a < shapes[0].size(); ++a) inner *= shapes[0][a];
  Bytes out;
  for (int64_t o = 0; o < outer; ++o) {
    for (size_t i = 0; i < in.size(); ++i) {
      const int64_t piece = inner * shapes[i][(size_t)axis];
      out.insert(out.end(), in[i].begin() + o * piece, in[i].begin() + (o + 1) * piece);
    }
  }
  return out;
}

IndexMap offsetMap(Shape starts) {
  return [starts](const int32_t *o, int32_t *i) {
    for (size_t k = 0; k < starts.size(); ++k) i[k] = o[k] + starts[k];
  };
}

struct RunCase {
  const char *type;
  const char *params;
  const char *dtype;
  std::vector<Shape> in;
  Shape out;
  const char *desc;
  const fen_dnn_DnnRoutineCB *routine;
  int32_t tasks;                       // of stage 0
  IndexMap map;                        // single input: the output's source; else the join model
};

TEST(DnnSliceRoutines, MatchTheirModels) {
  const fen_dnn_DnnRoutineCB *slice = &fen_dnn_DnnRoutineCB_SliceCpuNaive, *naive = &fen_dnn_DnnRoutineCB_ConcatCpuNaive,
                             *fast = &fen_dnn_DnnRoutineCB_ConcatCpu, *crop = &fen_dnn_DnnRoutineCB_Crop2CpuNaive;
  const std::vector<RunCase> cases = {
      {"slice", "{'axes': [1], 'starts': [2], 'ends': [6]}", "float32", {{4, 10, 8}}, {4, 4, 8}, "cpu/naive", slice, 4,
       offsetMap({0, 2, 0})},
      {"slice", "{'axes': [0], 'starts': [2], 'ends': [4]}", "float32", {{6, 3, 3}}, {2, 3, 3}, "cpu/naive", slice, 2,
       offsetMap({2, 0, 0})},
      {"slice", "{'axes': [0], 'starts': [0], 'ends': [0]}", "int8", {{3, 2, 5}}, {3, 2, 5}, "cpu:int8/naive", slice, 3,
       offsetMap({0, 0, 0})},
      {"slice", "{'axes': [3, -3, 0], 'starts': [1, 1, -1], 'ends': [-1, 3, 0]}", "int64", {{2, 5, 3, 4}}, {1, 2, 3, 2},
       "cpu:int64/naive", slice, 1, offsetMap({1, 1, 0, 1})},
      {"slice", "{'axes': [0], 'starts': [3], 'ends': [7]}", "float16", {{9}}, {4}, "cpu:float16/naive", slice, 4, offsetMap({3})},
      {"slice", "{'axes': [2], 'starts': [1], 'ends': [3]}", "uint8", {{2, 3, 4}}, {2, 3, 2}, "cpu:uint8/naive", slice, 2,
       offsetMap({0, 0, 1})},
      {"crop2", "{'crops': [1, 2]}", "float32", {{2, 10, 12, 3}}, {2, 8, 8, 3}, "cpu/naive", crop, 2, offsetMap({0, 1, 2, 0})},
      {"crop2", "{'crops': [0, 1, 2, 0]}", "float32", {{1, 3, 5, 2}}, {1, 2, 3, 2}, "cpu/naive", crop, 1,
       offsetMap({0, 0, 2, 0})},
      // Rows longer than a task's budget: one row per task.
      {"crop2", "{'crops': [1]}", "float32", {{1, 6, 300, 300}}, {1, 4, 298, 300}, "cpu/naive", crop, 4,
       offsetMap({0, 1, 1, 0})},
      {"concat", "{'axis': 1}", "float32", {{2, 1, 3}, {2, 4, 3}, {2, 2, 3}}, {2, 7, 3}, "cpu/naive", naive, 1, nullptr},
      {"concat", "{'axis': 0}", "int8", {{1, 3}, {2, 3}}, {3, 3}, "cpu:int8/naive", naive, 1, nullptr},
      {"concat", "{'axis': -1}", "float32", {{1, 1000, 8}, {1, 1000, 8}}, {1, 1000, 16}, "cpu", fast, 2, nullptr},
      {"concat", "{'axis': 1}", "float32", {{1, 8, 64, 64}, {1, 8, 64, 64}}, {1, 16, 64, 64}, "cpu", fast, 8, nullptr},
      {"concat", "{'axis': 2}", "float16", {{3, 2, 5, 7}, {3, 2, 1, 7}, {3, 2, 2, 7}}, {3, 2, 8, 7}, "cpu:float16", fast, 1,
       nullptr},
      {"concat", "{'axis': 0}", "float32", {{3, 5000}, {2, 5000}}, {5, 5000}, "cpu", fast, 4, nullptr},
  };
  Engine engine;
  // The naive routines move any element; registered for float32, they are
  // installed here for other dtypes too.
  const char *const kOther = "cpu:int8,uint8,int64,float16/naive";
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(engine.get(), "slice", kOther, slice), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(engine.get(), "concat", kOther, naive), FEN_DNN_OK);
  uint32_t seed = 1;
  for (const RunCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params + " " + c.dtype + " as " + c.desc);
    Graph g(engine.get());
    for (const Shape &s : c.in) g.source(c.dtype, s);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params, c.desc);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = g.routine();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cb->compile, c.routine->compile);
    EXPECT_EQ(r->forward.task_nums[0], c.tasks);
    std::vector<Bytes> in;
    for (size_t i = 0; i < c.in.size(); ++i) {
      in.push_back(noise((size_t)(countOf(c.in[i]) * elemOf(c.dtype)), seed++));
      ASSERT_NO_FATAL_FAILURE(g.set(i, in.back().data(), in.back().size()));
    }
    const Bytes expected = c.map ? mapIndices(in[0], c.in[0], c.out, elemOf(c.dtype), c.map)
                                 : joinModel(in, c.in, ((const fen_dnn_DnnLayerConcat *)l->obj)->axis, elemOf(c.dtype));
    for (int run = 0; run < 2; ++run) {
      memset(g.out()->data, 0, (size_t)g.out()->size);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(shapeOf(g.out()), c.out);
      EXPECT_TRUE(g.result<uint8_t>() == expected);
    }
  }
}

TEST(DnnSliceRoutines, SliceCompileCutsARunFromAxisZero) {
  Engine engine;
  Graph g(engine.get());
  g.source("float32", {6, 3, 3});
  fen_dnn_DnnLayer *l = g.add("slice", "{'axes': [0], 'starts': [2], 'ends': [4]}");
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_DnnLayerSlice *obj = (const fen_dnn_DnnLayerSlice *)l->obj;
  EXPECT_EQ(obj->copy_axis, 1);
  EXPECT_EQ(obj->copy_block_bytes, 9 * 4);
}

TEST(DnnSliceRoutines, SplitFillsEveryOutput) {
  Engine engine;
  Graph g(engine.get());
  g.source("int32", {2, 10});
  fen_dnn_DnnLayer *l = g.add("split", "{'axis': 1, 'split_points': [3, 7]}");
  std::vector<fen_dnn_DnnLayer *> sinks = {g.sink};
  for (int32_t k = 1; k < 3; ++k) {
    sinks.push_back(dnn_test::addLayer(g.net, ("out" + std::to_string(k)).c_str(), "sink"));
    ASSERT_EQ(fen_dnn_DnnLayer_connect(l, k, sinks.back(), 0), FEN_DNN_OK);
  }
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_SplitCpuNaive.compile);
  const fen_dnn_DnnRoutineSplitCpuNaive *obj = (const fen_dnn_DnnRoutineSplitCpuNaive *)g.routine()->obj;
  EXPECT_EQ(obj->outer_num, 2);
  EXPECT_EQ(obj->row_bytes, 40);
  EXPECT_EQ(std::vector<int64_t>(obj->piece_bytes, obj->piece_bytes + 3), (std::vector<int64_t>{12, 16, 12}));
  const Bytes in = noise(80, 5);
  ASSERT_NO_FATAL_FAILURE(g.set(0, in.data(), in.size()));
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  const int32_t starts[] = {0, 3, 7}, widths[] = {3, 4, 3};
  for (int32_t k = 0; k < 3; ++k) {
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getInputBlob(sinks[(size_t)k], 0);
    ASSERT_NE(out, nullptr);
    const Bytes got((const uint8_t *)out->data, (const uint8_t *)out->data + out->size);
    EXPECT_TRUE(got == mapIndices(in, {2, 10}, {2, widths[k]}, 4, offsetMap({0, starts[k]}))) << k;
  }
}

// 8-bit join: the output range covers every input's codes; each code is
// requantised as (s q + b - b_o) / s_o in float32, truncated and saturated.
TEST(DnnSliceRoutines, Qint8ConcatRequantisesIntoOneRange) {
  const struct {
    std::vector<float> scales, offsets;
  } cases[] = {
      {{0.1f, 0.2f}, {0.0f, 1.0f}},
      {{0.05f, 0.5f, 0.01f}, {-3.0f, 0.25f, 2.0f}},
      {{0.0f, 0.0f}, {0.0f, 0.0f}},  // no range at all: the made quantisation still divides
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scales.size());
    Graph g(engine.get());
    std::vector<Shape> shapes;
    for (size_t k = 0; k < c.scales.size(); ++k) shapes.push_back({2, (int32_t)k + 2, 3}), g.source("qint8", shapes.back());
    g.add("concat", "{'axis': 1}", "cpu:qint8/naive");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_ConcatCpuQint8Naive.compile);
    ASSERT_EQ(g.routine()->forward.num, 2);
    std::vector<Bytes> in;
    float lo = 3.4e38f, hi = -3.4e38f;
    for (size_t k = 0; k < c.scales.size(); ++k) {
      g.in(k)->quants[0].scale = c.scales[k];
      g.in(k)->quants[0].offset = c.offsets[k];
      lo = std::fmin(lo, c.scales[k] * -128.0f + c.offsets[k]);
      hi = std::fmax(hi, c.scales[k] * 127.0f + c.offsets[k]);
      in.push_back(noise((size_t)countOf(shapes[k]), (uint32_t)k + 11));
      ASSERT_NO_FATAL_FAILURE(g.set(k, in.back().data(), in.back().size()));
    }
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    fen_dnn_Quant q{};
    ASSERT_EQ(fen_dnn_Quant_make(&q, FEN_DNN_DTYPE_QINT8, 9, lo, hi, 0.0f, 0.0f), FEN_DNN_OK);
    const fen_dnn_Quant out_q = g.out()->quants[0];
    EXPECT_EQ(out_q.scale, q.scale);
    EXPECT_EQ(out_q.offset, q.offset);
    // The model: each input's codes requantised, then joined.
    std::vector<Bytes> requantised = in;
    for (size_t k = 0; k < in.size(); ++k) {
      for (uint8_t &b : requantised[k]) {
        const float v = (c.scales[k] * (float)(int8_t)b + c.offsets[k] - q.offset) / q.scale;
        b = (uint8_t)(int8_t)(v < -128.0f ? -128 : v > 127.0f ? 127 : (int32_t)v);
      }
    }
    EXPECT_TRUE(g.result<uint8_t>() == joinModel(requantised, shapes, 1, 1));
  }
}

// Gather: slices picked along the axis, from a weight or a second input;
// an index outside the data is refused without reading outside it.
TEST(DnnSliceRoutines, GatherPicksSlicesAndRefusesIndexesOutside) {
  const struct {
    Shape data;
    int32_t axis;
    Shape indices_shape;
    std::vector<int32_t> indices;
    bool as_input;
    int32_t ops_in_task;
    int32_t tasks;
    fen_dnn_Result result;
  } cases[] = {
      {{2, 5, 3}, 1, {2}, {4, 0}, false, 4096, 1, FEN_DNN_OK},
      {{5, 8}, 0, {2, 3}, {0, 4, 4, 1, 2, 3}, true, 4096, 1, FEN_DNN_OK},
      {{3, 4, 7}, -1, {5}, {6, 0, 3, 3, 1}, true, 4096, 1, FEN_DNN_OK},
      {{40, 30, 6}, 2, {300}, {}, false, 4096, 88, FEN_DNN_OK},  // indices (k * 7) mod 6
      {{2, 5, 3}, 1, {2}, {5, 0}, false, 4096, 1, FEN_DNN_ERROR_PARAM},
      {{2, 5, 3}, 1, {2}, {1, -1}, true, 4096, 1, FEN_DNN_ERROR_PARAM},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(layers_test::shapeText(c.data) + " axis " + std::to_string(c.axis));
    std::vector<int32_t> indices = c.indices;
    if (indices.empty()) {
      for (int64_t k = 0; k < countOf(c.indices_shape); ++k) indices.push_back((int32_t)(k * 7 % 6));
    }
    Graph g(engine.get());
    g.source("float32", c.data);
    if (c.as_input) g.source("int32", c.indices_shape);
    fen_dnn_DnnLayer *l = g.add("gather", ("{'axis': " + std::to_string(c.axis) + "}").c_str());
    if (!c.as_input) g.weight("indices", FEN_DNN_DTYPE_INT32, c.indices_shape, indices.data());
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_GatherCpuNaive.compile);
    EXPECT_EQ(g.routine()->forward.task_nums[0], c.tasks);
    EXPECT_STREQ(g.routine()->forward.names[0], "forward");
    const int32_t axis = ((const fen_dnn_DnnLayerGather *)l->obj)->axis;
    const Bytes data = noise((size_t)countOf(c.data) * 4, 3);
    ASSERT_NO_FATAL_FAILURE(g.set(0, data.data(), data.size()));
    if (c.as_input) g.set(1, indices);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), c.result) << engine.log();
    if (c.result) continue;
    Shape out;
    out.insert(out.end(), c.data.begin(), c.data.begin() + axis);
    out.insert(out.end(), c.indices_shape.begin(), c.indices_shape.end());
    out.insert(out.end(), c.data.begin() + axis + 1, c.data.end());
    EXPECT_EQ(shapeOf(g.out()), out);
    const size_t k = c.indices_shape.size();
    const IndexMap map = [&](const int32_t *o, int32_t *i) {
      int64_t flat = 0;
      for (size_t j = 0; j < k; ++j) flat = flat * c.indices_shape[j] + o[(size_t)axis + j];
      for (int32_t a = 0; a < (int32_t)c.data.size(); ++a) {
        i[a] = a < axis ? o[a] : a == axis ? indices[(size_t)flat] : o[(size_t)a + k - 1];
      }
    };
    EXPECT_TRUE(g.result<uint8_t>() == mapIndices(data, c.data, out, 4, map));
  }
}

// The routines refuse what is not theirs: the planner goes on to the next.
TEST(DnnSliceRoutines, GatherRefusesATaskSizeNotOf256) {
  Engine engine;
  Graph g(engine.get());
  g.source("float32", {2, 5, 3});
  g.source("int32", {2});
  fen_dnn_DnnLayer *l = g.add("gather", "{'axis': 1}");
  ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_OK) << engine.log();
  fen_dnn_Params params;
  fen_dnn_construct_Params(&params, engine.get());
  ASSERT_EQ(fen_dnn_Params_fromText(&params, "{'ops_in_task': 1000}"), FEN_DNN_OK);
  fen_dnn_DnnRoutineDesc desc;
  ASSERT_EQ(fen_dnn_DnnRoutineDesc_fromText(&desc, "cpu/naive"), FEN_DNN_OK);
  fen_dnn_DnnRoutine r;
  fen_dnn_construct_DnnRoutine(&r, engine.get());
  EXPECT_EQ(fen_dnn_DnnRoutine_init(&r, l, "l", "gather", &desc, &params), FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_DnnRoutine_cleanup(&r);
  fen_dnn_Params_cleanup(&r.params);
  fen_dnn_Params_cleanup(&params);
}

}  // namespace
