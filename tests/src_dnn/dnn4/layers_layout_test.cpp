// The layout layer types and their routines: what each init accepts,
// declares and refuses (with its message), and what each routine computes,
// against a brute-force index map written here, over a table of shapes,
// dtypes and routine variants (naive, fast, channel-first).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_layout.h"
#include "layers_test_util.h"

namespace {

using layers_test::Chain;
using layers_test::Engine;
using layers_test::IndexMap;
using layers_test::noise;
using layers_test::shapeOf;
using Shape = std::vector<int32_t>;

// ---- init: shapes, counts and refusals ----

struct InitCase {
  const char *type;
  const char *params;
  Shape in;
  Shape out;                 // empty: the parse fails
  int64_t ops;               // -1: not checked
  const char *message;       // logged (also for a warning), or NULL
};

TEST(DnnLayoutLayers, InitDeclaresShapesAndRefusesWithTheirMessages) {
  const InitCase cases[] = {
      {"transpose", "{'axes': [0, 2, 1]}", {2, 3, 4}, {2, 4, 3}, 24, nullptr},
      {"transpose", "{'axes': [0, 1]}", {2, 3, 4}, {}, -1, "fen_dnn_DnnLayerTranspose_init(): invalid 'axes' parameters.\n"},
      {"transpose", "{'axes': [0, 1]}", {2, 3, 4}, {}, -1, "    [0,1]\n"},
      {"transpose", "{'axes': [0, 0, 1]}", {2, 3, 4}, {}, -1, "    [0,0,1]\n"},
      {"transpose", "{'axes': [0, -1, 1]}", {2, 3, 4}, {}, -1, "    [0,-1,1]\n"},
      {"permute", "{'axis': -1, 'dims': [2]}", {3, 4}, {3, 4}, 0, nullptr},
      {"depth_to_space", "{'block_size': 2}", {1, 2, 3, 8}, {1, 4, 6, 2}, 0, nullptr},
      {"depth_to_space", "{'block_size': 2}", {1, 2, 3, 6}, {}, -1,
       "fen_dnn_DnnLayerDepthToSpace_init(): main.l input depth 6 is not dividable by block_size**2 2. \n"},
      {"depth_to_space", "{'block_size': 0}", {1, 2, 3, 6}, {}, -1, "is not dividable by block_size**2 0"},
      {"depth_to_space", "{'block_size': 2}", {2, 3, 8}, {}, -1, "fen_dnn_DnnLayerDepthToSpace_init(): main.l input is invalid. \n"},
      {"space_to_depth", "{'block_size': 2}", {1, 4, 6, 2}, {1, 2, 3, 8}, 0, nullptr},
      {"space_to_depth", "{'block_size': 2}", {1, 5, 6, 2}, {}, -1,
       "fen_dnn_DnnLayerSpaceToDepth_init(): main.l input height 5 or width 6 are not dividale by block_size 2. \n"},
      // A negative block size passes the test but makes negative extents.
      {"space_to_depth", "{'block_size': -2}", {1, 4, 6, 2}, {}, -1, "'i_shape[i] <= 0' causes"},
      {"broadcast", "{'shape': [2, 3, 5]}", {3, 1}, {2, 3, 5}, 30, nullptr},
      {"broadcast", "{'shape': [3, 5]}", {3, 2}, {}, -1, "fen_dnn_DnnLayerBroadcast_init(): the input shape is not broadcastable\n"},
      {"broadcast", "{'shape': [3]}", {2, 3}, {}, -1, "the input shape is not broadcastable\n"},
      {"broadcast", "{}", {1}, {}, -1, "'FEN_DNN_OK != ret' causes 'return ret'"},
      {"rotate", "{'angle': -90}", {1, 2, 3, 4}, {1, 3, 2, 4}, 24, nullptr},
      {"rotate", "{'angle': 180}", {1, 2, 3, 4}, {1, 2, 3, 4}, 24, nullptr},
      {"rotate", "{'angle': 45}", {1, 2, 3, 4}, {}, -1,
       "fen_dnn_DnnLayerRotate_convertAngleToRotateCase(): angle is not multiple of 90.\n"},
      {"rotate", "{'angle': [90, 180]}", {1, 2, 3, 4}, {1, 3, 2, 4}, 24,
       "fen_dnn_DnnLayerRotate_init(): main.l has more than one angle parameter, using first.\n"},
      {"rotate", "{'angle': 90}", {2, 3, 4}, {}, -1, "fen_dnn_DnnLayerRotate_init(): invalid input. \n"},
      {"unsqueeze", "{'axes': [0, -1]}", {3, 4}, {1, 3, 4, 1}, 0, nullptr},
      {"unsqueeze", "{'axes': [1, 1]}", {3, 4}, {}, -1, "Invalid axes in l (unsqueeze).\n"},
  };
  Engine engine;
  // unsqueeze is exported, not registered.
  ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(engine.get(), "unsqueeze", &fen_dnn_DnnLayerCB_unsqueeze), FEN_DNN_OK);
  for (const InitCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params + " on " + layers_test::shapeText(c.in));
    Chain chain(engine.get(), "float32", c.in);
    fen_dnn_DnnLayer *l = chain.add("l", c.type, c.params);
    chain.end();
    engine.env.lines().clear();
    fen_dnn_Result r = fen_dnn_DnnNet_parse(chain.net);
    if (c.message) {
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    }
    // A type's own lines name its source.
    if (c.message && strncmp(c.message, "fen_dnn_DnnLayer", 16) == 0) {
      EXPECT_TRUE(engine.logged(std::string("fen_dnn_dnn_layer_") + c.type + ":")) << engine.log();
    }
    if (c.out.empty()) {
      EXPECT_NE(r, FEN_DNN_OK);
      EXPECT_EQ(l->failed, 1);
      EXPECT_TRUE(engine.logged("fen_dnn_DnnLayer_parse(): failed to parse main.l.\n"));
      continue;
    }
    ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
    if (c.ops >= 0) {
      EXPECT_EQ(l->ops, c.ops);
    }
    // Parsing again runs init again on the same object, to the same result.
    ASSERT_EQ(fen_dnn_DnnNet_unparse(chain.net), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
    if (c.ops >= 0) {
      EXPECT_EQ(l->ops, c.ops);
    }
  }
}

TEST(DnnLayoutLayers, InitDetails) {
  Engine engine;
  {  // A rank-1 transpose is its input's storage; the output keeps the range.
    Chain chain(engine.get(), "float32", {6});
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [0]}");
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    EXPECT_EQ(t->outputs[0].inplace_input, 0);
    EXPECT_EQ(t->outputs[0].inplace_forced, 1);
  }
  {  // A missing 'axes' prints an empty list.
    Chain chain(engine.get(), "float32", {2, 3});
    chain.add("t", "transpose", "{'axes': []}");
    chain.end();
    engine.env.lines().clear();
    EXPECT_NE(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    EXPECT_TRUE(engine.logged("    []\n")) << engine.log();
  }
  {  // A consumer of a second output: one input and one output only.
    Chain chain(engine.get(), "float32", {2, 3});
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [1, 0]}");
    fen_dnn_DnnLayer *p = chain.add("p", "pass");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(t, 1, p, 0), FEN_DNN_OK);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerTranspose_init(): the number of input or output is not 1.\n"));
  }
  {  // permute: given indices first, the unused ones after; 'order' names 'dims' too.
    const struct {
      const char *params;
      Shape in;
      std::vector<int32_t> dims;
      bool fails;
    } cases[] = {
        {"{'axis': -1, 'dims': [2]}", {3, 4}, {2, 0, 1, 3}, false},
        {"{'axis': 0, 'order': [1, 0]}", {2, 5}, {1, 0}, false},
        {"{'axis': 3, 'dims': [1, 1]}", {3, 3, 4}, {1, 0, 2}, true},
        {"{'axis': 1, 'dims': [3, 7]}", {2, 4}, {3, 0, 1, 2}, true},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.params);
      Chain chain(engine.get(), "float32", c.in);
      fen_dnn_DnnLayer *p = chain.add("p", "permute", c.params);
      chain.end();
      engine.env.lines().clear();
      EXPECT_EQ(fen_dnn_DnnNet_parse(chain.net) != FEN_DNN_OK, c.fails);
      const fen_dnn_DnnLayerPermute *obj = (const fen_dnn_DnnLayerPermute *)p->obj;
      ASSERT_EQ(obj->dim_num, (int32_t)c.dims.size());
      EXPECT_EQ(std::vector<int32_t>(obj->dims, obj->dims + obj->dim_num), c.dims);
      // The output is declared also after a refused order.
      EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(p, 0)), c.in);
      if (c.fails) {
        EXPECT_TRUE(engine.logged("main.p has invalid dimension.\n")) << engine.log();
      }
    }
  }
  {  // rotate's quarter turns.
    const struct {
      int32_t angle, turns;
    } angles[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {-90, 3}, {360, 0}, {-360, 0}, {450, 1}, {-630, 1}};
    fen_dnn_DnnLayerRotate *obj = (fen_dnn_DnnLayerRotate *)fen_dnn_create_DnnLayerRotate(engine.get());
    for (const auto &a : angles) {
      int32_t turns = -1;
      EXPECT_EQ(fen_dnn_DnnLayerRotate_convertAngleToRotateCase(obj, a.angle, &turns), FEN_DNN_OK);
      EXPECT_EQ(turns, a.turns) << a.angle;
    }
    int32_t turns = 7;
    EXPECT_EQ(fen_dnn_DnnLayerRotate_convertAngleToRotateCase(obj, 100, &turns), FEN_DNN_ERROR_STATE);
    EXPECT_EQ(turns, 7);
    EXPECT_EQ(fen_dnn_destroy_DnnLayerRotate(engine.get(), obj), FEN_DNN_OK);
  }
  {  // unsqueeze, installed by hand with its routine: no stage, the input's storage in the new shape.
    ASSERT_EQ(fen_dnn_Dnn_static_installLayerCB(engine.get(), "unsqueeze", &fen_dnn_DnnLayerCB_unsqueeze), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_static_installRoutineCB(engine.get(), "unsqueeze", "cpu/naive", &fen_dnn_DnnRoutineCB_UnsqueezeCpuNaive),
              FEN_DNN_OK);
    Chain chain(engine.get(), "float32", {3, 4});
    fen_dnn_DnnLayer *u = chain.add("u", "unsqueeze", "{'axes': [-1, 1]}");
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&chain.dnn, u)->node_num, 0);
    EXPECT_EQ(shapeOf(chain.output()), (Shape{3, 1, 4, 1}));
    EXPECT_EQ(chain.output()->data, chain.input()->data);
    const std::vector<uint8_t> in = noise(3 * 4 * 4, 5);
    ASSERT_NO_FATAL_FAILURE(chain.setInput(in));
    ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK);
    EXPECT_TRUE(chain.outputBytes() == in);
  }
  {  // Layouts of a type without any: the shared null slot refuses.
    Chain chain(engine.get(), "float32", {2, 3});
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [1, 0]}");
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
    engine.env.lines().clear();
    EXPECT_EQ(t->cb->optimizeWeight(t->obj, nullptr, "kernel", "float32_hwck32s"), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerNull_reorderWeight(): cannot optimize main.t.kernel to a format 'float32_hwck32s'.\n"));
  }
}

// ---- routines against brute-force index maps ----

struct RunCase {
  const char *type;
  const char *params;
  const char *dtype;
  Shape in;
  Shape out;
  const char *desc;                      // the layer's routine request
  const fen_dnn_DnnRoutineCB *routine;   // bound to the layer
  IndexMap map;
};

IndexMap transposeMap(std::vector<int32_t> axes) {
  return [axes](const int32_t *o, int32_t *i) {
    for (size_t k = 0; k < axes.size(); ++k) i[axes[k]] = o[k];
  };
}

IndexMap depthToSpaceMap(int32_t bs, int32_t c_out) {
  return [=](const int32_t *o, int32_t *i) {
    i[0] = o[0];
    i[1] = o[1] / bs;
    i[2] = o[2] / bs;
    i[3] = ((o[1] % bs) * bs + o[2] % bs) * c_out + o[3];
  };
}

IndexMap spaceToDepthMap(int32_t bs, int32_t c_in) {
  return [=](const int32_t *o, int32_t *i) {
    const int32_t block = o[3] / c_in;
    i[0] = o[0];
    i[1] = o[1] * bs + block / bs;
    i[2] = o[2] * bs + block % bs;
    i[3] = o[3] % c_in;
  };
}

IndexMap broadcastMap(Shape in, size_t out_rank) {
  return [=](const int32_t *o, int32_t *i) {
    const size_t lead = out_rank - in.size();
    for (size_t k = 0; k < in.size(); ++k) i[k] = in[k] == 1 ? 0 : o[k + lead];
  };
}

IndexMap permuteMap(int32_t axis, std::vector<int32_t> dims, size_t rank) {
  return [=](const int32_t *o, int32_t *i) {
    for (size_t k = 0; k < rank; ++k) i[k] = o[k];
    i[axis] = dims[o[axis]];
  };
}

// Where output pixel (Y, X) of an image H x W comes from, quarter turns
// counter-clockwise.
IndexMap rotateMap(int32_t turns, int32_t h, int32_t w) {
  return [=](const int32_t *o, int32_t *i) {
    i[0] = o[0];
    i[3] = o[3];
    const int32_t y = o[1], x = o[2];
    switch (turns) {
      case 0: i[1] = y, i[2] = x; break;
      case 1: i[1] = x, i[2] = w - 1 - y; break;
      case 2: i[1] = h - 1 - y, i[2] = w - 1 - x; break;
      default: i[1] = h - 1 - x, i[2] = y; break;
    }
  };
}

int elemOf(const char *dtype) { return fen_dnn_DType_getSize(fen_dnn_TextToDType(dtype)); }

TEST(DnnLayoutRoutines, MatchABruteForceIndexMap) {
  const fen_dnn_DnnRoutineCB *naive = &fen_dnn_DnnRoutineCB_TransposeCpuNaive, *fast = &fen_dnn_DnnRoutineCB_TransposeCpu;
  std::vector<RunCase> cases = {
      {"transpose", "{'axes': [0, 2, 1]}", "float32", {2, 4, 3}, {2, 3, 4}, "cpu", fast, transposeMap({0, 2, 1})},
      {"transpose", "{'axes': [0, 2, 1]}", "float32", {2, 4, 3}, {2, 3, 4}, "cpu/naive", naive, transposeMap({0, 2, 1})},
      {"transpose", "{'axes': [1, 0]}", "int8", {3, 6}, {6, 3}, "cpu:int8", fast, transposeMap({1, 0})},
      {"transpose", "{'axes': [1, 0]}", "qint8", {5, 2}, {2, 5}, "cpu:qint8/naive", naive, transposeMap({1, 0})},
      {"transpose", "{'axes': [0, 3, 1, 2]}", "float16", {5, 1, 7, 3}, {5, 3, 1, 7}, "cpu:float16", fast,
       transposeMap({0, 3, 1, 2})},
      {"transpose", "{'axes': [4, 0, 3, 1, 2]}", "int64", {2, 3, 4, 5, 2}, {2, 2, 5, 3, 4}, "cpu:int64", fast,
       transposeMap({4, 0, 3, 1, 2})},
      {"transpose", "{'axes': [4, 0, 3, 1, 2]}", "int64", {2, 3, 4, 5, 2}, {2, 2, 5, 3, 4}, "cpu:int64/naive", naive,
       transposeMap({4, 0, 3, 1, 2})},
      // Tasks of close to 32768 elements: several tasks, lines along the input's last axis.
      {"transpose", "{'axes': [0, 2, 3, 1]}", "float32", {2, 40, 37, 33}, {2, 37, 33, 40}, "cpu", fast,
       transposeMap({0, 2, 3, 1})},
      {"transpose", "{'axes': [2, 1, 0]}", "uint8", {300, 7, 129}, {129, 7, 300}, "cpu:uint8", fast, transposeMap({2, 1, 0})},
      // Channel-first: the planner lays the input out channel-first and
      // back; the result is the same logical transpose.
      {"transpose", "{'axes': [0, 2, 1, 3]}", "float32", {2, 3, 4, 5}, {2, 4, 3, 5}, "cpu:chf", fast,
       transposeMap({0, 2, 1, 3})},
      {"transpose", "{'axes': [0, 3, 2, 1]}", "float32", {2, 3, 4, 5}, {2, 5, 4, 3}, "cpu:chf/naive", naive,
       transposeMap({0, 3, 2, 1})},
      {"transpose", "{'axes': [1, 0, 2]}", "float32", {3, 4, 6}, {4, 3, 6}, "cpu:chf", fast, transposeMap({1, 0, 2})},
      {"permute", "{'axis': -1, 'dims': [2]}", "float32", {3, 4}, {3, 4}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_PermuteCpuNaive, permuteMap(1, {2, 0, 1, 3}, 2)},
      {"permute", "{'axis': 1, 'dims': [3, 1, 2, 0, 4]}", "float32", {2, 5, 3}, {2, 5, 3}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_PermuteCpuNaive, permuteMap(1, {3, 1, 2, 0, 4}, 3)},
      {"depth_to_space", "{'block_size': 2}", "float32", {2, 2, 3, 8}, {2, 4, 6, 2}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_DepthToSpaceCpuNaive, depthToSpaceMap(2, 2)},
      {"depth_to_space", "{'block_size': 3}", "float32", {1, 3, 2, 18}, {1, 9, 6, 2}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_DepthToSpaceCpuNaive, depthToSpaceMap(3, 2)},
      // Rows longer than a task's budget: one row per task.
      {"depth_to_space", "{'block_size': 2}", "float32", {1, 2, 32, 2400}, {1, 4, 64, 600}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_DepthToSpaceCpuNaive, depthToSpaceMap(2, 600)},
      {"space_to_depth", "{'block_size': 2}", "float32", {2, 4, 6, 2}, {2, 2, 3, 8}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_SpaceToDepthCpuNaive, spaceToDepthMap(2, 2)},
      {"space_to_depth", "{'block_size': 3}", "float32", {1, 9, 3, 1}, {1, 3, 1, 9}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_SpaceToDepthCpuNaive, spaceToDepthMap(3, 1)},
      {"broadcast", "{'shape': [2, 3, 5]}", "float32", {3, 1}, {2, 3, 5}, "cpu/naive",
       &fen_dnn_DnnRoutineCB_BroadcastCpuNaive, broadcastMap({3, 1}, 3)},
      {"broadcast", "{'shape': [4, 2, 6]}", "int8", {1, 2, 1}, {4, 2, 6}, "cpu:int8/naive",
       &fen_dnn_DnnRoutineCB_BroadcastCpuNaive, broadcastMap({1, 2, 1}, 3)},
      {"rotate", "{'angle': 0}", "float32", {2, 3, 5, 2}, {2, 3, 5, 2}, "cpu/naive", &fen_dnn_DnnRoutineCB_RotateCpuNaive,
       rotateMap(0, 3, 5)},
      {"rotate", "{'angle': 90}", "float32", {2, 3, 5, 2}, {2, 5, 3, 2}, "cpu/naive", &fen_dnn_DnnRoutineCB_RotateCpuNaive,
       rotateMap(1, 3, 5)},
      {"rotate", "{'angle': 180}", "float32", {1, 4, 3, 3}, {1, 4, 3, 3}, "cpu/naive", &fen_dnn_DnnRoutineCB_RotateCpuNaive,
       rotateMap(2, 4, 3)},
      {"rotate", "{'angle': 270}", "float32", {3, 2, 6, 1}, {3, 6, 2, 1}, "cpu/naive", &fen_dnn_DnnRoutineCB_RotateCpuNaive,
       rotateMap(3, 2, 6)},
  };
  Engine engine;
  uint32_t seed = 1;
  for (const RunCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params + " " + c.dtype + " on " + layers_test::shapeText(c.in) + " as " + c.desc);
    Chain chain(engine.get(), c.dtype, c.in);
    fen_dnn_DnnLayer *l = chain.add("l", c.type, c.params, c.desc);
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&chain.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&chain.dnn, l);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cb->compile, c.routine->compile);
    int64_t n = 1;
    for (int32_t e : c.in) n *= e;
    const std::vector<uint8_t> in = noise((size_t)(n * elemOf(c.dtype)), seed++);
    ASSERT_NO_FATAL_FAILURE(chain.setInput(in));
    for (int run = 0; run < 2; ++run) {
      memset(chain.output()->data, 0, (size_t)chain.output()->size);
      ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(shapeOf(chain.output()), c.out);
      EXPECT_TRUE(chain.outputBytes() == layers_test::mapIndices(in, c.in, c.out, elemOf(c.dtype), c.map));
    }
  }
}

TEST(DnnLayoutRoutines, ChannelFirstBlobsAreLaidOutChannelFirst) {
  // An adapt layer to the chf order holds the input as (N, C, H, W) in
  // memory while its blob keeps the declared (N, H, W, C); back to chl it
  // is the input again.
  Engine engine;
  const Shape shape = {2, 3, 4, 5};
  Chain chain(engine.get(), "float32", shape);
  fen_dnn_DnnLayer *to_chf = chain.add("a", "adapt", "{'from': 'cpu:float32:chl', 'to': 'cpu:float32:chf'}");
  chain.end();
  Chain back(engine.get(), "float32", shape);
  back.add("a", "adapt", "{'from': 'cpu:float32:chf', 'to': 'cpu:float32:chl'}");
  back.end();
  ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  ASSERT_EQ(fen_dnn_Dnn_compile(&back.dnn), FEN_DNN_OK) << engine.log();
  const std::vector<uint8_t> in = noise(2 * 3 * 4 * 5 * 4, 9);
  ASSERT_NO_FATAL_FAILURE(chain.setInput(in));
  ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK);
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutputBlob(to_chf, 0)), shape);
  EXPECT_TRUE(chain.outputBytes() == layers_test::mapIndices(in, shape, {2, 5, 3, 4}, 4, transposeMap({0, 3, 1, 2})));
  ASSERT_NO_FATAL_FAILURE(back.setInput(chain.outputBytes()));
  ASSERT_EQ(fen_dnn_Dnn_forward(&back.dnn), FEN_DNN_OK);
  EXPECT_TRUE(back.outputBytes() == in);
}

TEST(DnnLayoutRoutines, TransposeSplitsAndNumbersAxes) {
  Engine engine;
  {  // (2, 4, 3) by (0, 2, 1): line axis 2 (axis 1 reads the input's last but is shorter), task axis 0, outer 1.
    Chain chain(engine.get(), "float32", {2, 4, 3});
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [0, 2, 1]}");
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&chain.dnn, t);
    const fen_dnn_DnnRoutineTransposeCpu *obj = (const fen_dnn_DnnRoutineTransposeCpu *)r->obj;
    EXPECT_EQ(obj->line_axis, 2);
    EXPECT_EQ(obj->task_axis, 0);
    EXPECT_EQ(obj->outer_axis, 1);
    EXPECT_EQ(r->forward.task_nums[0], 2);
    EXPECT_EQ(r->forward.names[0], nullptr);
  }
  // The edge rules: an output axis reading the input's last one as long as
  // the output's last is the line axis; of two axes with equal scores the
  // later one takes the tasks.
  const struct {
    Shape in;
    std::vector<int32_t> axes;
    int32_t line, task, outer;
  } splits[] = {{{3, 4, 4}, {0, 2, 1}, 1, 0, 2}, {{2, 2, 3}, {1, 0, 2}, 2, 1, 0}};
  for (const auto &s : splits) {
    Chain chain(engine.get(), "float32", s.in);
    std::string params = "{'axes': " + layers_test::shapeText(s.axes) + "}";
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", params.c_str());
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    const fen_dnn_DnnRoutineTransposeCpu *obj = (const fen_dnn_DnnRoutineTransposeCpu *)fen_dnn_Dnn_getRoutine(&chain.dnn, t)->obj;
    EXPECT_EQ(obj->line_axis, s.line) << params;
    EXPECT_EQ(obj->task_axis, s.task) << params;
    EXPECT_EQ(obj->outer_axis, s.outer) << params;
  }
  {  // The chf order numbers axes channel-first: (0, 2, 1, 3) becomes (0, 1, 3, 2).
    Chain chain(engine.get(), "float32", {1, 2, 3, 4});
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [0, 2, 1, 3]}", "cpu:chf");
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    const fen_dnn_DnnRoutineTransposeCpu *obj = (const fen_dnn_DnnRoutineTransposeCpu *)fen_dnn_Dnn_getRoutine(&chain.dnn, t)->obj;
    EXPECT_EQ(std::vector<int32_t>(obj->permutation, obj->permutation + 4), (std::vector<int32_t>{0, 1, 3, 2}));
  }
  for (const char *desc : {"cpu", "cpu/naive"}) {  // rank 1: no stage, in place
    Chain chain(engine.get(), "float32", {7});
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [0]}", desc);
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&chain.dnn, t)->node_num, 0) << desc;
    EXPECT_EQ(fen_dnn_DnnLayer_getOutputBlob(t, 0)->data, chain.input()->data);
  }
  // Quantisation entries pass through exactly; a per-channel axis moves
  // with the layer's axes in the naive routine and stays in the fast one.
  for (const char *desc : {"cpu:qint8", "cpu:qint8/naive"}) {
    SCOPED_TRACE(desc);
    Chain chain(engine.get(), "qint8", {3, 4});
    fen_dnn_DnnLayer *t = chain.add("t", "transpose", "{'axes': [1, 0]}", desc);
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    fen_dnn_Tensor *in = chain.input();
    ASSERT_EQ(fen_dnn_Tensor_initQuant(in, FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC, 1), FEN_DNN_OK);
    for (int c = 0; c < 4; ++c) in->quants[c] = fen_dnn_Quant{0.125f * (c + 1), -3.0f + c, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK);
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutputBlob(t, 0);
    ASSERT_EQ(out->quant_num, 4);
    EXPECT_EQ(out->qmode, FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC);
    EXPECT_EQ(out->quant_axis, strstr(desc, "naive") ? 0 : 1);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(out->quants[c].scale, 0.125f * (c + 1));
      EXPECT_EQ(out->quants[c].offset, -3.0f + c);
    }
  }
}

TEST(DnnLayoutRoutines, RowBlocksAndQuarterTurns) {
  Engine engine;
  {  // An output (1, 64, 64, 16): 65536 / (64 x 16) = 64 rows per task, one task.
    Chain chain(engine.get(), "float32", {1, 32, 32, 64});
    fen_dnn_DnnLayer *d = chain.add("d", "depth_to_space", "{'block_size': 2}");
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&chain.dnn, d);
    EXPECT_EQ(((const fen_dnn_DnnRoutineDepthToSpaceCpuNaive *)r->obj)->rows_per_task, 64);
    EXPECT_EQ(r->forward.task_nums[0], 1);
  }
  // The quarter turns of [[1, 2, 3], [4, 5, 6]].
  const struct {
    int32_t angle;
    Shape out;
    std::vector<float> values;
  } turns[] = {{90, {1, 3, 2, 1}, {3, 6, 2, 5, 1, 4}},
               {270, {1, 3, 2, 1}, {4, 1, 5, 2, 6, 3}},
               {180, {1, 2, 3, 1}, {6, 5, 4, 3, 2, 1}}};
  for (const auto &t : turns) {
    Chain chain(engine.get(), "float32", {1, 2, 3, 1});
    chain.add("r", "rotate", ("{'angle': " + std::to_string(t.angle) + "}").c_str());
    chain.end();
    ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
    ASSERT_NO_FATAL_FAILURE(chain.setInput(layers_test::bytesOf({1, 2, 3, 4, 5, 6})));
    ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK);
    EXPECT_EQ(shapeOf(chain.output()), t.out);
    EXPECT_EQ(layers_test::floatsOf(chain.output()), t.values) << t.angle;
  }
}

TEST(DnnRoutineTasks, SplitWithinEachBatchItem) {
  // 100,000 items, 32768 a task: 32768, 32768, 32768 and 1696.
  EXPECT_EQ(fen_dnn_routines::taskNum(100000, 32768), 4);
  const int64_t sizes[] = {32768, 32768, 32768, 1696};
  for (int32_t t = 0; t < 8; ++t) {  // two batch items
    int32_t batch;
    int64_t begin, end;
    ASSERT_TRUE(fen_dnn_routines::taskRange(t, 4, 32768, 100000, &batch, &begin, &end));
    EXPECT_EQ(batch, t / 4);
    EXPECT_EQ(begin, (t % 4) * 32768);
    EXPECT_EQ(end - begin, sizes[t % 4]);
  }
  int32_t batch;
  int64_t begin, end;
  EXPECT_FALSE(fen_dnn_routines::taskRange(3, 4, 40000, 100000, &batch, &begin, &end));  // starts past the end
}

TEST(DnnLayoutRoutines, ABlobOfAnotherDTypeIsRefusedAtCompile) {
  // A generic output bound by the default (float32) request behind an int8
  // input: the routine moves one dtype, so the compile says so.
  Engine engine;
  Chain chain(engine.get(), "int8", {1, 2, 3, 1});
  chain.add("r", "rotate", "{'angle': 90}");
  chain.end();
  engine.env.lines().clear();
  EXPECT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_TRUE(engine.logged("'in->dtype != out->dtype' causes 'return FEN_DNN_ERROR_UNSUPPORTED'.\n")) << engine.log();
}

}  // namespace
