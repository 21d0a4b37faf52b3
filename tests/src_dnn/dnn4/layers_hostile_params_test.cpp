// Integer parameters a model file may hold anywhere in the real line (and
// NaN, which no text gives but a stored set may): every layer type and
// routine reads them through one saturating conversion, so the sanitizer
// build sees no undefined cast; operation counts saturate instead of
// overflowing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "layers_graph_util.h"

namespace {

using layers_test::Engine;
using layers_test::Graph;
using layers_test::Shape;

struct Weight {
  const char *name;
  Shape shape;
};

struct Case {
  const char *type;
  const char *desc;
  std::vector<Shape> inputs;  // float32 sources, in order
  std::vector<Weight> weights;
  const char *params;
  const char *routine_params;  // the routine's tuning values, or NULL
  const char *nan_entry;       // set to NaN after the text, or NULL
};

const Case kCases[] = {
    {"resize", "cpu/naive", {{1, 4, 4, 2}}, {}, "{'scale': 1e30}", nullptr, nullptr},
    {"resize", "cpu/naive", {{1, 4, 4, 2}}, {}, "{'scale': [1e300, 2]}", nullptr, nullptr},
    {"resize", "cpu/naive", {{1, 4, 4, 2}}, {}, "{'size': [1e30, -1e30]}", nullptr, nullptr},
    {"resize", "cpu/naive", {{1, 4, 4, 2}}, {}, "{'size': 3e9}", nullptr, nullptr},
    {"resize", "cpu/naive", {{1, 4, 4, 2}}, {}, "{'size': 2}", nullptr, "size"},
    {"unpool2", "cpu/naive", {{1, 2, 2, 1}}, {}, "{'strides': [1e30, -3e9]}", nullptr, nullptr},
    {"unpool2", "cpu/naive", {{1, 2, 2, 1}}, {}, "{'strides': 2}", nullptr, "strides"},
    {"softmax", "cpu/naive", {{1, 3, 4}}, {}, "{'axis': 1e30}", nullptr, nullptr},
    {"softmax", "cpu/naive", {{1, 3, 4}}, {}, "{'axis': -1e30}", nullptr, nullptr},
    {"softmax", "cpu/naive", {{1, 3, 4}}, {}, "{}", nullptr, "axis"},
    {"arg_max", "cpu/naive", {{1, 3, 4}}, {}, "{'axis': -3e9}", nullptr, nullptr},
    {"arg_max", "cpu/naive", {{1, 3, 4}}, {}, "{}", nullptr, "axis"},
    {"conv1", "cpu/naive", {{1, 6, 2}}, {{"kernel", {3, 2, 2}}}, "{'padding': 'general', 'pad_left': 1e30}", nullptr, nullptr},
    {"conv1", "cpu/naive", {{1, 6, 2}}, {{"kernel", {3, 2, 2}}}, "{'dilation': 1e30}", nullptr, nullptr},
    {"conv1", "cpu/naive", {{1, 6, 2}}, {{"kernel", {3, 2, 2}}}, "{'stride': -1e30}", nullptr, nullptr},
    {"conv1", "cpu/naive", {{1, 6, 2}}, {{"kernel", {3, 2, 2}}}, "{'padding': 'same_upper', 'stride': 2e9}", nullptr, nullptr},
    {"conv1", "cpu/naive", {{1, 6, 2}}, {{"kernel", {3, 2, 2}}}, "{'padding': 'causal', 'dilation': 2e9}", nullptr, nullptr},
    {"conv1", "cpu/naive", {{1, 6, 2}}, {{"kernel", {3, 2, 2}}}, "{}", nullptr, "stride"},
    {"lrn", "cpu/naive", {{1, 2, 2, 8}}, {}, "{'local_size': 1e30}", nullptr, nullptr},
    {"lrn", "cpu", {{1, 2, 2, 8}}, {}, "{'local_size': 3e9}", nullptr, nullptr},
    {"lrn", "cpu/naive", {{1, 2, 2, 8}}, {}, "{}", nullptr, "local_size"},
    {"lrn", "cpu/within_ch_naive", {{1, 2, 2, 8}}, {}, "{'local_size': 3e9, 'is_within_ch': true}", nullptr, nullptr},
    {"roi_pool", "cpu/naive", {{1, 4, 4, 2}, {1, 1, 5}}, {}, "{'pooled_h': 1e30, 'pooled_w': -1e30}", nullptr, nullptr},
    {"roi_pool", "cpu/naive", {{1, 4, 4, 2}, {1, 1, 5}}, {}, "{'pooled_h': 2}", nullptr, "pooled_h"},
    {"complex", "cpu/naive", {{1, 2}}, {}, "{'net': 'none', 'input_num': 1e30, 'output_num': -1e30}", nullptr, nullptr},
    {"complex", "cpu/naive", {{1, 2}}, {}, "{'net': 'none'}", nullptr, "input_num"},
    {"split", "cpu/naive", {{4, 2}}, {}, "{'axis': 0, 'split_points': [-3e9, 2]}", nullptr, nullptr},
    {"pow", "cpu/naive", {{1, 8}}, {}, "{'power': 1e300}", nullptr, nullptr},
    {"pow", "cpu/naive", {{1, 8}}, {}, "{'power': -3e9}", nullptr, nullptr},
    {"wg2enc", "cpu/naive", {{1, 1, 2, 2}}, {}, "{'pads': 2, 'tile_size': [2, 2e9], 'kernel_shape': [2, 2, 2, 2]}", nullptr, nullptr},
    // The routines' tuning values.
    {"add", "cpu/naive", {{1, 4, 4, 2}, {1, 4, 4, 2}}, {}, "{}", "{'ops_in_task': 1e30}", nullptr},
    {"add", "cpu/naive", {{1, 4, 4, 2}, {1, 4, 4, 2}}, {}, "{}", "{'ops_in_task': -1e30}", nullptr},
    {"add", "cpu/naive", {{1, 4, 4, 2}, {1, 4, 4, 2}}, {}, "{}", "{'ops_in_task': 256}", "ops_in_task"},
    {"relu", "cpu/naive", {{1, 4, 4, 2}}, {}, "{}", "{'ops_in_task': 1e30}", nullptr},
    {"box_filter", "cpu/naive", {{1, 4, 4, 2}}, {}, "{}", "{'ops_in_task': -1e30}", nullptr},
    {"gather", "cpu/naive", {{4, 3}, {2}}, {}, "{}", "{'ops_in_task': 1e30}", nullptr},
    {"mean", "cpu/naive", {{2, 3, 4}}, {}, "{'axes': 1}", "{'ops_in_task': 1e30}", nullptr},
    {"arg_max", "cpu/naive", {{2, 3, 4}}, {}, "{}", "{'ops_in_task': -1e30}", nullptr},
    {"concat", "cpu", {{1, 2, 2}, {1, 2, 2}}, {}, "{}", "{'task_unit': 1e30}", nullptr},
    {"concat", "cpu", {{1, 2, 2}, {1, 2, 2}}, {}, "{}", "{'task_unit': 8}", "task_unit"},
    {"conv2", "cpu/wg2", {{1, 6, 6, 2}}, {{"kernel", {3, 3, 2, 2}}}, "{}", "{'tile_size': 1e30}", nullptr},
    {"conv2", "cpu/wg2", {{1, 6, 6, 2}}, {{"kernel", {3, 3, 2, 2}}}, "{}", "{'tile_size': 4}", "tile_size"},
    {"conv2", "cpu", {{1, 6, 6, 2}}, {{"kernel", {3, 3, 2, 2}}}, "{}", "{'ops_in_task': -1e30}", nullptr},
};

TEST(LayersHostileParams, IntegerParametersSaturateInsteadOfOverflowing) {
  Engine engine;
  const double nan = std::nan("");
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params + " " + (c.routine_params ? c.routine_params : "") + " NaN " +
                 (c.nan_entry ? c.nan_entry : "-"));
    Graph g(engine.get());
    fen_dnn_Dnn_setThreadNum(&g.dnn, 1);  // no worker start per case
    for (const Shape &s : c.inputs) g.source("float32", s);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params, c.desc);
    ASSERT_NE(l, nullptr);
    for (const Weight &w : c.weights) {
      g.weight(w.name, FEN_DNN_DTYPE_FLOAT32, w.shape, std::vector<float>((size_t)layers_test::countOf(w.shape), 0.5f).data());
    }
    if (c.routine_params) {
      ASSERT_EQ(fen_dnn_Params_fromText(&l->routine_params, c.routine_params), FEN_DNN_OK);
    }
    if (c.nan_entry) {
      fen_dnn_Params *to = c.routine_params ? &l->routine_params : &l->params;
      ASSERT_EQ(fen_dnn_Params_setReals(to, c.nan_entry, 1, &nan), FEN_DNN_OK);
    }
    // Refused or computed, both are fine; an undefined conversion aborts
    // the sanitizer build.
    if (fen_dnn_Dnn_compile(&g.dnn) == FEN_DNN_OK) {
      fen_dnn_Dnn_forward(&g.dnn);
    }
  }
}

TEST(LayersHostileParams, TheCheckedConversionSaturates) {
  const struct {
    double in;
    int32_t out;
  } cases[] = {{std::nan(""), 0},       {1e30, INT32_MAX},      {-1e30, INT32_MIN},  {2147483647.5, INT32_MAX},
               {-2147483648.5, INT32_MIN}, {2147483646.9, 2147483646}, {-2.9, -2}, {0.99, 0},
               {INFINITY, INT32_MAX},  {-INFINITY, INT32_MIN}};
  for (const auto &c : cases) EXPECT_EQ(fen_dnn_truncateToInt32(c.in), c.out) << c.in;
  EXPECT_EQ(fen_dnn_Param_getInt32(nullptr), 0);
}

// Windows of billions of pixels over a small output: the count is the
// largest int64, not a wrapped (or undefined) product.
TEST(LayersHostileParams, OperationCountsSaturate) {
  Engine engine;
  const char *params = "{'padding': 'caffe', 'pool_size': 2000000000, 'pads': 2000000000, 'strides': 1000000000}";
  for (const char *type : {"ave_pool2", "max_pool2"}) {
    SCOPED_TRACE(type);
    Graph g(engine.get());
    g.source("float32", {1, 4, 4, 1});
    fen_dnn_DnnLayer *l = g.add(type, params, "cpu/naive");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(l->ops, INT64_MAX);
    EXPECT_EQ(g.net->ops, INT64_MAX);
  }
  {  // Two such layers: the net's sum saturates as well.
    layers_test::Chain chain(engine.get(), "float32", {1, 4, 4, 1});
    fen_dnn_DnnLayer *a = chain.add("a", "ave_pool2", params, "cpu/naive");
    fen_dnn_DnnLayer *b = chain.add("b", "max_pool2", params, "cpu/naive");
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(a->ops, INT64_MAX);
    EXPECT_EQ(b->ops, INT64_MAX);
    EXPECT_EQ(chain.net->ops, INT64_MAX);
  }
}

}  // namespace
