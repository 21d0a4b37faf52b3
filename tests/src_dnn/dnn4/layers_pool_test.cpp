// The pooling layer types and their routines: window geometry per padding
// kind, refusals, and the window averages, maxima and masks against a
// sequential model written here, bit for bit on noise (windows lying
// wholly in the padding included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_pool.h"
#include "layers_graph_util.h"

namespace {

using layers_test::countOf;
using layers_test::Engine;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using layers_test::Shape;
using layers_test::shapeOf;

TEST(DnnPoolLayers, WindowGeometryAndRefusals) {
  const struct {
    const char *type;
    const char *params;
    Shape in;
    Shape out;                 // empty: the parse fails
    std::vector<int32_t> pads;  // top, left, bottom, right after init (empty: not checked)
    int64_t ops;
    const char *message;
  } cases[] = {
      {"ave_pool2", "{'pool_size': 3, 'strides': 2}", {1, 5, 5, 2}, {1, 2, 2, 2}, {0, 0, 0, 0}, 64, nullptr},
      {"ave_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", {1, 5, 5, 2}, {1, 3, 3, 2}, {1, 1, 1, 1}, 144, nullptr},
      {"ave_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'general', 'pads': 1}", {1, 5, 5, 2}, {1, 3, 3, 2}, {1, 1, 1, 1}, 144,
       nullptr},
      {"ave_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'caffe', 'pads': 0}", {1, 6, 6, 1}, {1, 3, 3, 1}, {0, 0, 0, 0}, 72, nullptr},
      {"ave_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'general', 'pads': 0}", {1, 6, 6, 1}, {1, 2, 2, 1}, {}, 32, nullptr},
      {"max_pool2", "{'pool_size': 4, 'strides': 1, 'padding': 'SAME'}", {1, 6, 7, 1}, {1, 6, 7, 1}, {1, 1, 2, 2}, 1344, nullptr},
      {"max_pool2", "{'pool_size': 4, 'strides': 1, 'padding': 'same_lower'}", {1, 6, 7, 1}, {1, 6, 7, 1}, {2, 2, 1, 1}, 1344, nullptr},
      {"max_pool2", "{'pool_size': [2, 3], 'strides': [1, 2], 'padding': 'reflect'}", {2, 4, 7, 3}, {2, 3, 3, 3}, {0, 0, 0, 0}, 648,
       nullptr},
      {"max_pool2", "{'pool_size': 2, 'strides': 2}", {1, 1, 4, 1}, {}, {}, 0, "'i_shape[i] <= 0' causes"},
      {"ave_pool2", "{'pool_size': 2, 'padding': 'causal'}", {1, 4, 4, 1}, {}, {}, 0,
       "fen_dnn_DnnLayerAvePool2_init(): cannot enable output.\n"},
      {"ave_pool2", "{'pool_size': 0}", {1, 4, 4, 1}, {}, {}, 0, "'FEN_DNN_OK != ret' causes 'return ret'.\n"},
      {"ave_pool2", "{'strides': 0}", {1, 4, 4, 1}, {}, {}, 0, "'FEN_DNN_OK != ret' causes 'return ret'.\n"},
      {"global_average_pool", nullptr, {2, 7, 7, 64}, {2, 64}, {}, 6272, nullptr},
      {"global_max_pool", nullptr, {3, 5}, {3, 5}, {}, 15, nullptr},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.params ? c.params : ""));
    Graph g(engine.get());
    g.source("float32", c.in);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    const fen_dnn_Result r = layers_test::parseExpecting(engine, g, c.message);
    if (c.out.empty()) {
      EXPECT_NE(r, FEN_DNN_OK);
      continue;
    }
    ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
    EXPECT_EQ(l->ops, c.ops);
    if (!c.pads.empty()) {
      const int32_t *pads = strcmp(c.type, "ave_pool2") == 0 ? ((const fen_dnn_DnnLayerAvePool2 *)l->obj)->pads
                                                               : ((const fen_dnn_DnnLayerMaxPool2 *)l->obj)->pads;
      EXPECT_EQ(std::vector<int32_t>(pads, pads + 4), c.pads);
    }
  }
  {  // Refusals of the input count, with their messages.
    const struct {
      const char *type, *message;
    } counts[] = {{"ave_pool2", "fen_dnn_DnnLayerAvePool2_init(): main.l does not have just one input.\n"},
                  {"max_pool2", "fen_dnn_DnnLayerMaxPool2_parse(): does not have just one input.\n"},
                  {"global_average_pool", "fen_dnn_DnnLayerGlobalAveragePool_parse(): main.l does not have just one input.\n"},
                  {"global_max_pool", "fen_dnn_DnnLayerGlobalMaxPool_parse(): main.l does not have just one input.\n"}};
    for (const auto &c : counts) {
      Graph g(engine.get());
      g.source("float32", {1, 4, 4, 1});
      g.source("float32", {1, 4, 4, 1});
      g.add(c.type);
      engine.env.lines().clear();
      EXPECT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_ERROR_STATE) << c.type;
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    }
  }
  {  // The spatial size of the average, and the ranges kept.
    Graph g(engine.get());
    g.source("float32", {2, 7, 7, 64});
    fen_dnn_DnnLayer *l = g.add("global_average_pool");
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
    EXPECT_EQ(((const fen_dnn_DnnLayerGlobalAveragePool *)l->obj)->spatial_size, 49);
  }
}

// The window pools computed as defined: windows visited rows, columns,
// channels; the mask written by every window in that order (the last
// window covering a position decides), uncovered positions 0.
struct PoolModel {
  std::vector<float> out;
  std::vector<uint8_t> mask;
};

PoolModel poolModel(const std::vector<float> &in, const Shape &s, const Shape &o, const int32_t *k, const int32_t *st,
                    const int32_t *pads, bool max, bool caffe) {
  PoolModel m;
  m.mask.assign(in.size(), 0);
  const int64_t h = s[1], w = s[2], c = s[3];
  for (int64_t b = 0; b < s[0]; ++b) {
    for (int64_t i = 0; i < o[1]; ++i) {
      for (int64_t j = 0; j < o[2]; ++j) {
        const int64_t h0 = std::max<int64_t>(i * st[0] - pads[0], 0), h1 = std::min<int64_t>(i * st[0] - pads[0] + k[0], h);
        const int64_t w0 = std::max<int64_t>(j * st[1] - pads[1], 0), w1 = std::min<int64_t>(j * st[1] - pads[1] + k[1], w);
        for (int64_t ch = 0; ch < c; ++ch) {
          auto at = [&](int64_t y, int64_t x) { return (size_t)(((b * h + y) * w + x) * c + ch); };
          if (h0 >= h1 || w0 >= w1) {
            m.out.push_back(0.0f);
            continue;
          }
          float v = max ? in[at(h0, w0)] : 0.0f;
          for (int64_t y = h0; y < h1; ++y) {
            for (int64_t x = w0; x < w1; ++x) {
              if (max && v <= in[at(y, x)]) v = in[at(y, x)];
              if (!max) v += in[at(y, x)];
            }
          }
          if (!max) v /= caffe ? (float)(k[0] * k[1]) : (float)((h1 - h0) * (w1 - w0));
          m.out.push_back(v);
          for (int64_t y = h0; max && y < h1; ++y) {
            for (int64_t x = w0; x < w1; ++x) m.mask[at(y, x)] = in[at(y, x)] == v ? 1 : 0;
          }
        }
      }
    }
  }
  return m;
}

TEST(DnnPoolRoutines, WindowPoolsAndMasksMatchTheirModel) {
  const struct {
    const char *type;
    const char *params;
    Shape in;
    bool mask;
    bool ties;                 // values from a handful, so windows tie
    int32_t tasks;             // of the pool stage
  } cases[] = {
      {"ave_pool2", "{'pool_size': 3, 'strides': 1, 'padding': 'same_upper'}", {2, 5, 6, 3}, false, false, 2},
      {"ave_pool2", "{'pool_size': 3, 'strides': 1, 'padding': 'caffe', 'pads': 1}", {1, 5, 6, 3}, false, false, 1},
      {"ave_pool2", "{'pool_size': [2, 3], 'strides': [2, 1]}", {1, 7, 9, 2}, false, false, 1},
      // Pads of the pool's size: corner windows lie wholly in the padding.
      {"ave_pool2", "{'pool_size': 2, 'strides': 1, 'padding': 'general', 'pads': 2}", {1, 3, 4, 2}, false, false, 1},
      {"max_pool2", "{'pool_size': 2, 'strides': 1, 'padding': 'general', 'pads': 2}", {1, 3, 4, 2}, true, false, 1},
      {"max_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", {2, 9, 7, 4}, true, true, 2},
      {"max_pool2", "{'pool_size': 3, 'strides': 1}", {1, 8, 8, 1}, true, true, 1},
      {"max_pool2", "{'pool_size': 2, 'strides': 3}", {1, 8, 8, 2}, true, true, 1},  // positions no window covers
      // Rows of more than a task's budget: one output row per task, the
      // windows of neighbouring tasks overlapping in the mask.
      {"max_pool2", "{'pool_size': 3, 'strides': 1}", {1, 6, 100, 300}, true, true, 4},
      {"max_pool2", "{'pool_size': 2, 'strides': 2}", {1, 20, 20, 8}, false, false, 1},
  };
  Engine engine;
  // A plain request binds the vector routine where there is one; the
  // portable routine it shadows is held to the same model.
  for (const char *desc : {"cpu", "cpu/naive"}) {
    const bool naive = strcmp(desc, "cpu/naive") == 0;
    uint32_t seed = 5;
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(desc) + " " + c.type + " " + c.params + " " + layers_test::shapeText(c.in));
      Graph g(engine.get());
      g.source("float32", c.in);
      fen_dnn_DnnLayer *l = g.add(c.type, c.params, desc);
      fen_dnn_DnnLayer *mask_sink = nullptr;
      if (c.mask) {
        mask_sink = dnn_test::addLayer(g.net, "mask", "sink");
        ASSERT_EQ(fen_dnn_DnnLayer_connect(l, 1, mask_sink, 0), FEN_DNN_OK);
      }
      ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_DnnRoutine *r = g.routine();
      if (naive) {
        const bool max_pool = strcmp(c.type, "max_pool2") == 0;
        EXPECT_EQ(r->cb->compile, (max_pool ? fen_dnn_DnnRoutineCB_MaxPool2CpuNaive : fen_dnn_DnnRoutineCB_AvePool2CpuNaive).compile);
      }
      EXPECT_EQ(r->forward.task_nums[0], c.tasks);
      EXPECT_EQ(r->forward.num, c.mask ? 2 : 1);
      std::vector<float> in = floats(countOf(c.in), seed++);
      if (c.ties) {
        for (float &v : in) v = (float)(int)(v * 0.75f);
      }
      g.set(0, in);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_Tensor *out = g.out();
      const Shape o = shapeOf(out);
      const bool max = strcmp(c.type, "max_pool2") == 0;
      const int32_t *k = max ? ((const fen_dnn_DnnLayerMaxPool2 *)l->obj)->pool_size : ((const fen_dnn_DnnLayerAvePool2 *)l->obj)->pool_size;
      const int32_t *st = max ? ((const fen_dnn_DnnLayerMaxPool2 *)l->obj)->strides : ((const fen_dnn_DnnLayerAvePool2 *)l->obj)->strides;
      const int32_t *pads = max ? ((const fen_dnn_DnnLayerMaxPool2 *)l->obj)->pads : ((const fen_dnn_DnnLayerAvePool2 *)l->obj)->pads;
      const bool caffe = strstr(c.params, "caffe") != nullptr;
      const PoolModel m = poolModel(in, c.in, o, k, st, pads, max, caffe);
      std::string where;
      EXPECT_TRUE(sameFloats(g.result<float>(), m.out, &where)) << where;
      if (c.mask) {
        const fen_dnn_Tensor *mask = fen_dnn_DnnLayer_getInputBlob(mask_sink, 0);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->dtype, FEN_DNN_DTYPE_UINT8);
        EXPECT_TRUE(std::vector<uint8_t>((const uint8_t *)mask->data, (const uint8_t *)mask->data + mask->size) == m.mask);
      }
    }
  }
}

TEST(DnnPoolRoutines, Qint8MaxPoolKeepsTheQuantisation) {
  Engine engine;
  Graph g(engine.get());
  const Shape shape = {1, 6, 6, 3};
  g.source("qint8", shape);
  fen_dnn_DnnLayer *l = g.add("max_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", "cpu:qint8/naive");
  fen_dnn_DnnLayer *mask_sink = dnn_test::addLayer(g.net, "mask", "sink");
  ASSERT_EQ(fen_dnn_DnnLayer_connect(l, 1, mask_sink, 0), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Naive.compile);
  ASSERT_EQ(g.routine()->forward.num, 3);
  g.in(0)->quants[0].scale = 0.125f;
  g.in(0)->quants[0].offset = -1.5f;
  const std::vector<uint8_t> bytes = layers_test::noise((size_t)countOf(shape), 17);
  g.set(0, bytes.data(), bytes.size());
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(g.out()->quants[0].scale, 0.125f);
  EXPECT_EQ(g.out()->quants[0].offset, -1.5f);
  // The int8 codes pooled as the float model pools their values.
  std::vector<float> values;
  for (uint8_t b : bytes) values.push_back((float)(int8_t)b);
  const fen_dnn_DnnLayerMaxPool2 *obj = (const fen_dnn_DnnLayerMaxPool2 *)l->obj;
  const PoolModel m = poolModel(values, shape, shapeOf(g.out()), obj->pool_size, obj->strides, obj->pads, true, false);
  std::vector<float> got;
  for (uint8_t b : g.result<uint8_t>()) got.push_back((float)(int8_t)b);
  EXPECT_EQ(got, m.out);
  const fen_dnn_Tensor *mask = fen_dnn_DnnLayer_getInputBlob(mask_sink, 0);
  EXPECT_TRUE(std::vector<uint8_t>((const uint8_t *)mask->data, (const uint8_t *)mask->data + mask->size) == m.mask);
}

TEST(DnnPoolRoutines, GlobalPools) {
  Engine engine;
  const Shape shapes[] = {{1, 2, 2, 3}, {2, 7, 5, 4}, {3, 5}};
  uint32_t seed = 9;
  for (const Shape &s : shapes) {
    for (const char *type : {"global_average_pool", "global_max_pool"}) {
      SCOPED_TRACE(std::string(type) + " " + layers_test::shapeText(s));
      Graph g(engine.get());
      g.source("float32", s);
      g.add(type);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      std::vector<float> in = floats(countOf(s), seed++);
      if (s[1] == 2) in = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
      g.set(0, in);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const int64_t n = s[0], c = s.back(), sp = countOf(s) / (n * c);
      std::vector<float> expected;
      for (int64_t b = 0; b < n; ++b) {
        for (int64_t k = 0; k < c; ++k) {
          float v = strcmp(type, "global_max_pool") == 0 ? in[(size_t)(b * sp * c + k)] : 0.0f;
          for (int64_t i = 0; i < sp; ++i) {
            const float e = in[(size_t)((b * sp + i) * c + k)];
            if (strcmp(type, "global_max_pool") == 0) v = e > v ? e : v;
            else v += e;
          }
          expected.push_back(strcmp(type, "global_max_pool") == 0 ? v : v / (float)sp);
        }
      }
      std::string where;
      EXPECT_TRUE(sameFloats(g.result<float>(), expected, &where)) << where;
      if (s[1] == 2 && strcmp(type, "global_average_pool") == 0) {
        EXPECT_EQ(g.result<float>()[0], 2.5f);
      }
    }
  }
}

// Unpooling: nearest enlargement, or gated by a mask (a maximum pool's
// mask puts each maximum back where it was).
TEST(DnnPoolRoutines, UnpoolEnlargesAndFollowsItsMask) {
  Engine engine;
  {  // Factors from the mask; refusals.
    const struct {
      Shape mask;
      const char *params;
      Shape out;
      int32_t fy, fx;
      const char *message;
    } cases[] = {
        {{1, 7, 9, 3}, nullptr, {1, 7, 9, 3}, 2, 3, nullptr},
        {{1, 3, 9, 3}, nullptr, {}, 0, 0, "fen_dnn_DnnLayerUnpool2_init(): shape of the input is larger than shape of the mask.\n"},
        {{}, "{'strides': [2, 3]}", {1, 8, 12, 3}, 2, 3, nullptr},
        {{}, "{'strides': [2]}", {1, 8, 8, 3}, 2, 2, nullptr},
        {{}, nullptr, {}, 0, 0, "fen_dnn_DnnLayerUnpool2_init() : l failed to enable output.\n"},
    };
    for (const auto &c : cases) {
      Graph g(engine.get());
      g.source("float32", {1, 4, 4, 3});
      if (!c.mask.empty()) g.source("float32", c.mask);
      fen_dnn_DnnLayer *l = g.add("unpool2", c.params);
      engine.env.lines().clear();
      const fen_dnn_Result r = fen_dnn_DnnNet_parse(g.net);
      if (c.message) {
        EXPECT_NE(r, FEN_DNN_OK);
        EXPECT_TRUE(engine.logged(c.message)) << engine.log();
        continue;
      }
      ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
      EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
      const fen_dnn_DnnLayerUnpool2 *obj = (const fen_dnn_DnnLayerUnpool2 *)l->obj;
      EXPECT_EQ(obj->strides[0], c.fy);
      EXPECT_EQ(obj->strides[1], c.fx);
    }
  }
  {  // Without a mask: each pixel becomes a block.
    Graph g(engine.get());
    const Shape s = {2, 3, 4, 2};
    g.source("float32", s);
    g.add("unpool2", "{'strides': [2, 3]}");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<float> in = floats(countOf(s), 41);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    std::vector<float> expected;
    for (int64_t n = 0; n < 2; ++n) {
      for (int64_t i = 0; i < 6; ++i) {
        for (int64_t j = 0; j < 12; ++j) {
          for (int64_t k = 0; k < 2; ++k) expected.push_back(in[(size_t)(((n * 3 + i / 2) * 4 + j / 3) * 2 + k)]);
        }
      }
    }
    EXPECT_TRUE(sameFloats(g.result<float>(), expected));
  }
  {  // max_pool2 with its mask, then unpool2 with that mask.
    Graph g(engine.get());
    const Shape s = {1, 6, 6, 2};
    fen_dnn_DnnLayer *in = g.source("float32", s);
    fen_dnn_DnnLayer *pool = dnn_test::addLayer(g.net, "p", "max_pool2", "{'pool_size': 2, 'strides': 2}");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, pool, 0), FEN_DNN_OK);
    fen_dnn_DnnLayer *l = dnn_test::addLayer(g.net, "l", "unpool2");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(pool, 0, l, 0), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_DnnLayer_connect(pool, 1, l, 1), FEN_DNN_OK);
    g.layer = l;
    g.sink = dnn_test::addLayer(g.net, "out", "sink");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(l, 0, g.sink, 0), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_Unpool2CpuNaive.compile);
    const std::vector<float> values = floats(countOf(s), 43);
    g.set(0, values);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    std::vector<float> expected(values.size(), 0.0f);
    for (int64_t i = 0; i < 3; ++i) {
      for (int64_t j = 0; j < 3; ++j) {
        for (int64_t k = 0; k < 2; ++k) {
          float m = values[(size_t)(((2 * i) * 6 + 2 * j) * 2 + k)];
          for (int64_t y = 2 * i; y < 2 * i + 2; ++y) {
            for (int64_t x = 2 * j; x < 2 * j + 2; ++x) m = std::max(m, values[(size_t)((y * 6 + x) * 2 + k)]);
          }
          for (int64_t y = 2 * i; y < 2 * i + 2; ++y) {
            for (int64_t x = 2 * j; x < 2 * j + 2; ++x) {
              const size_t at = (size_t)((y * 6 + x) * 2 + k);
              expected[at] = m * (values[at] == m ? 1.0f : 0.0f);  // the pooled value times the mask byte
            }
          }
        }
      }
    }
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), expected, &where)) << where;
  }
}

// Region-of-interest pooling against a model of its bins.
TEST(DnnPoolRoutines, RoiPoolMatchesItsModel) {
  Engine engine;
  {  // Shape refusals.
    Graph g(engine.get());
    g.source("float32", {1, 4, 4, 2});
    g.source("float32", {1, 10, 4});
    g.add("roi_pool", "{'pooled_h': 2, 'pooled_w': 2, 'spatial_scale': 1}");
    EXPECT_EQ(layers_test::parseExpecting(engine, g, "fen_dnn_DnnLayerRoiPool_init(): 'l' has invalid shapes of input or output.\n"),
              FEN_DNN_ERROR_STATE);
  }
  const Shape fs = {2, 6, 7, 3};
  const int32_t r_num = 5, ph = 2, pw = 3;
  const float scale = 0.5f;
  const std::vector<float> regions = {
      0, 0, 0, 0, 0,      0, 2, 3, 11, 9,   0, -8, -8, -2, -2,  0, 1.5f, 0.5f, 30, 40,  0, 4, 4, 4, 4,
      0, 13, 11, 0, 0,    0, 0, 0, 13, 11,  0, 3, 1, 7, 2,      0, 1e12f, 1, 2, 2,      0, NAN, 1, 5, 5};
  Graph g(engine.get());
  g.source("float32", fs);
  g.source("float32", {2, r_num, 5});
  fen_dnn_DnnLayer *l = g.add("roi_pool", "{'pooled_h': 2, 'pooled_w': 3, 'spatial_scale': 0.5}");
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 2), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(l->ops, 3 * 41 * 5);
  EXPECT_EQ(g.routine()->forward.task_nums[0], 2);
  const std::vector<float> in = floats(countOf(fs), 47);
  g.set(0, in);
  g.set(1, regions);
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  auto corner = [&](float x) -> int64_t {
    const double v = std::floor((double)(scale * x) + 0.5);
    return std::isnan(v) ? 0 : (int64_t)std::max(-1073741824.0, std::min(1073741824.0, v));
  };
  auto clampTo = [](int64_t v, int64_t hi) { return std::max<int64_t>(0, std::min(v, hi)); };
  std::vector<float> expected;
  for (int64_t b = 0; b < 2; ++b) {
    for (int64_t r = 0; r < r_num; ++r) {
      const float *rec = &regions[(size_t)((b * r_num + r) * 5)];
      const int64_t x1 = corner(rec[1]), y1 = corner(rec[2]), x2 = corner(rec[3]), y2 = corner(rec[4]);
      const float bh = (float)(std::max<int64_t>(y2 - y1, 0) + 1) / (float)ph, bw = (float)(std::max<int64_t>(x2 - x1, 0) + 1) / (float)pw;
      std::vector<float> cell((size_t)(ph * pw * 3));
      for (int64_t k = 0; k < 3; ++k) {
        for (int64_t i = 0; i < ph; ++i) {
          for (int64_t j = 0; j < pw; ++j) {
            const int64_t hs = clampTo(y1 + (int64_t)std::floor(bh * (float)i), 6), he = clampTo(y1 + (int64_t)std::ceil(bh * (float)(i + 1)), 6);
            const int64_t ws = clampTo(x1 + (int64_t)std::floor(bw * (float)j), 7), we = clampTo(x1 + (int64_t)std::ceil(bw * (float)(j + 1)), 7);
            float m = 0.0f;
            for (int64_t y = hs; y < he; ++y) {
              for (int64_t x = ws; x < we; ++x) {
                const float v = in[(size_t)(((b * 6 + y) * 7 + x) * 3 + k)];
                m = (y == hs && x == ws) || m <= v ? v : m;
              }
            }
            cell[(size_t)((i * pw + j) * 3 + k)] = m;
          }
        }
      }
      expected.insert(expected.end(), cell.begin(), cell.end());
    }
  }
  std::string where;
  EXPECT_TRUE(sameFloats(g.result<float>(), expected, &where)) << where;
}

// The channel-first maximum pool: blobs laid out (N, C, H, W), the same
// maxima and mask as the model, one output row per task.
TEST(DnnPoolRoutines, ChannelFirstMaxPoolMatchesTheModel) {
  Engine engine;
  const struct {
    const char *params;
    Shape in;
  } cases[] = {{"{'pool_size': 3, 'strides': 1, 'padding': 'same_upper'}", {2, 5, 6, 3}},
               {"{'pool_size': 2, 'strides': 1, 'padding': 'general', 'pads': 2}", {1, 3, 4, 2}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    Graph g(engine.get());
    g.source("float32", c.in);
    fen_dnn_DnnLayer *l = g.add("max_pool2", c.params, "cpu:chf/naive");
    fen_dnn_DnnLayer *mask_sink = dnn_test::addLayer(g.net, "mask", "sink");
    ASSERT_EQ(fen_dnn_DnnLayer_connect(l, 1, mask_sink, 0), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_MaxPool2CpuChfNaive.compile);
    const Shape o = shapeOf(fen_dnn_DnnLayer_getOutput(l, 0));
    EXPECT_EQ(g.routine()->forward.task_nums[0], o[0] * o[1]);
    std::vector<float> in = floats(countOf(c.in), 61);
    for (float &v : in) v = (float)(int)v;
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnLayerMaxPool2 *obj = (const fen_dnn_DnnLayerMaxPool2 *)l->obj;
    const PoolModel m = poolModel(in, c.in, o, obj->pool_size, obj->strides, obj->pads, true, false);
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), m.out, &where)) << where;
    const fen_dnn_Tensor *mask = fen_dnn_DnnLayer_getInputBlob(mask_sink, 0);
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(std::vector<uint8_t>((const uint8_t *)mask->data, (const uint8_t *)mask->data + mask->size) == m.mask);
  }
}

}  // namespace
