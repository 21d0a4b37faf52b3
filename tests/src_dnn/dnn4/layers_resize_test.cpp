// The padding and resize layer types and their routines: what each init
// declares and refuses, and what each routine computes against models of
// the padding modes and the four resize grids written here from their
// definitions, bit for bit on noise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_resize.h"
#include "layers_graph_util.h"

namespace {

using layers_test::countOf;
using layers_test::Engine;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using layers_test::Shape;
using layers_test::shapeOf;

TEST(DnnResizeLayers, InitDeclaresShapesAndRefusesWithTheirMessages) {
  const struct {
    const char *type;
    const char *params;
    std::vector<Shape> in;
    Shape out;                 // empty: the parse fails
    int64_t ops;
    const char *message;
  } cases[] = {
      {"padding2", "{'pads': [1, 2]}", {{1, 4, 5, 3}}, {1, 6, 9, 3}, 162, nullptr},
      {"padding2", "{'pads': [1, 2, 3, 4]}", {{1, 4, 5, 3}}, {1, 8, 11, 3}, 264, nullptr},
      {"padding2", "{'pads': [4, 0], 'mode': 'reflect'}", {{1, 4, 5, 3}}, {}, 0,
       "fen_dnn_DnnLayerPadding2_init(): main.l pads values are larger than input size-1\n"},
      {"padding2", "{'pads': [3, 4], 'mode': 'REFLECT'}", {{1, 4, 5, 3}}, {1, 10, 13, 3}, 390, nullptr},
      {"padding2", "{'pads': [0, 5], 'mode': 'reflect'}", {{1, 4, 5, 3}}, {}, 0, "larger than input size-1\n"},
      {"padding2", "{'pads': [4, 5], 'mode': 'symmetric'}", {{1, 4, 5, 3}}, {1, 12, 15, 3}, 540, nullptr},
      {"padding2", "{'pads': [5, 0], 'mode': 'symmetric'}", {{1, 4, 5, 3}}, {}, 0,
       "fen_dnn_DnnLayerPadding2_init(): main.l pads values are larger than input size\n"},
      {"padding2", "{'pads': [9], 'mode': 'edge'}", {{1, 4, 5, 3}}, {1, 22, 23, 3}, 1518, nullptr},
      {"padding2", "{'pads': [9], 'mode': 'wrap'}", {{1, 4, 5, 3}}, {1, 22, 23, 3}, 1518, nullptr},
      {"padding2", "{'pads': [1, -1]}", {{1, 4, 5, 3}}, {}, 0, "'pads[0] < 0 || pads[1] < 0"},
      {"padding2", "{'pads': [1]}", {{4, 5, 3}}, {}, 0, "fen_dnn_DnnLayerPadding2_init(): main.l input rank is not 4 but 3.\n"},
      {"padding2", "{'pads': [1]}", {{1, 4, 5, 3}, {1}}, {}, 0, "fen_dnn_DnnLayerPadding2_init(): main.l doesn't have just one input.\n"},
      {"zero_padding2", "{'pads': [1, 2]}", {{1, 4, 5, 3}}, {1, 6, 9, 3}, 162, nullptr},
      {"zero_padding2", "{'pads': [1]}", {{4, 5, 3}}, {}, 0, "fen_dnn_DnnLayerZeroPadding2_parse(): main.l input rank is not 4 but 3.\n"},
      {"resize", "{'scale': [1.5]}", {{1, 10, 20, 3}}, {1, 15, 30, 3}, 5400, nullptr},
      {"resize", "{'scale': [0.25, 0.5]}", {{1, 10, 20, 3}}, {1, 3, 10, 3}, 360, nullptr},
      {"resize", "{'size': [7, 9], 'scale': [0, 0]}", {{1, 10, 20, 3}}, {1, 7, 9, 3}, 756, nullptr},
      {"resize", "{'size': [5], 'scale': [-1, 2]}", {{1, 10, 20, 3}}, {1, 5, 5, 3}, 300, nullptr},
      {"resize", "{'size': [4, 4], 'mode': 'nearest'}", {{1, 10, 20, 2}}, {1, 4, 4, 2}, 32, nullptr},
      {"resize", "{'size': [4, 4], 'mode': 'bilinear'}", {{1, 10, 20, 2}}, {1, 4, 4, 2}, 128, nullptr},
      {"resize", "{}", {{1, 10, 20, 3}}, {}, 0, "fen_dnn_DnnLayerResize_init(): invalid size [0, 0].\n"},
      {"resize", "{'size': [4, 4]}", {{10, 20, 3}}, {}, 0, "fen_dnn_DnnLayerResize_init(): main.l input is invalid. \n"},
      {"resize", "{'size': [4, 4]}", {{1, 10, 20, 3}, {2}}, {}, 0, "fen_dnn_DnnLayerResize_init(): main.l doesn't have one input.\n"},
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
      continue;
    }
    ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
    EXPECT_EQ(l->ops, c.ops);
  }
}

TEST(DnnResizeLayers, ModesColoursRangesAndScaleInputs) {
  Engine engine;
  {  // Mode texts, any case; an unknown one is constant.
    const struct {
      const char *mode;
      int32_t expected;
    } modes[] = {{"reflect", 1}, {"SYMMETRIC", 2}, {"Edge", 3}, {"wrap", 0}};
    for (const auto &m : modes) {
      Graph g(engine.get());
      g.source("float32", {1, 4, 4, 1});
      fen_dnn_DnnLayer *l = g.add("padding2", (std::string("{'pads': [1], 'mode': '") + m.mode + "'}").c_str());
      ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
      EXPECT_EQ(((const fen_dnn_DnnLayerPadding2 *)l->obj)->padding_mode, m.expected) << m.mode;
    }
  }
  {  // Colours: fewer than four repeat the last.
    const struct {
      const char *params;
      float color[4];
    } colors[] = {{"{'pads': [1], 'padding_color': [0.5]}", {0.5f, 0.5f, 0.5f, 0.5f}},
                  {"{'pads': [1], 'padding_color': [0.5, 0.2, 0.1]}", {0.5f, 0.2f, 0.1f, 0.1f}},
                  {"{'pads': [1], 'padding_color': [1, 2, 3, 4, 5]}", {1, 2, 3, 4}}};
    for (const auto &c : colors) {
      Graph g(engine.get());
      g.source("float32", {1, 4, 4, 1});
      fen_dnn_DnnLayer *l = g.add("zero_padding2", c.params);
      ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
      const float *got = ((const fen_dnn_DnnLayerZeroPadding2 *)l->obj)->padding_color;
      EXPECT_EQ(std::vector<float>(got, got + 4), std::vector<float>(c.color, c.color + 4)) << c.params;
    }
  }
  {  // The output range is the input's widened to 0.
    const struct {
      const char *clip;
      float minv, maxv;
    } ranges[] = {{"{'min_value': 0.2, 'max_value': 6}", 0.0f, 6.0f}, {"{'min_value': -3, 'max_value': -1}", -3.0f, 0.0f}};
    for (const auto &c : ranges) {
      Graph g(engine.get());
      fen_dnn_DnnLayer *in = g.source("float32", {1, 4, 4, 1});
      fen_dnn_DnnLayer *clip = dnn_test::addLayer(g.net, "c", "clip", c.clip);
      ASSERT_EQ(fen_dnn_DnnLayer_connect(in, 0, clip, 0), FEN_DNN_OK);
      fen_dnn_DnnLayer *l = g.add("padding2", "{'pads': [1]}", nullptr, {clip});
      ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_OK) << engine.log();
      const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(l, 0);
      EXPECT_TRUE(out->has_minv && out->has_maxv);
      EXPECT_EQ(out->minv, c.minv);
      EXPECT_EQ(out->maxv, c.maxv);
    }
  }
  {  // A second input from an immutable layer gives the scales.
    const struct {
      std::vector<int64_t> scale;
      Shape out;
    } scales[] = {{{2, 3}, {1, 8, 15, 2}}, {{2}, {1, 8, 10, 2}}};
    for (const auto &c : scales) {
      Graph g(engine.get());
      fen_dnn_DnnLayer *in = g.source("float32", {1, 4, 5, 2});
      fen_dnn_DnnLayer *k = dnn_test::addLayer(g.net, "k", "const");
      g.weight("value", FEN_DNN_DTYPE_INT64, {(int32_t)c.scale.size()}, c.scale.data(), k);
      fen_dnn_DnnLayer *l = g.add("resize", "{'mode': 'nearest'}", nullptr, {in, k});
      // The constant's value is there once the network compiles.
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
    }
  }
}

// ---- routines against models of their definitions ----

// The input index of output index y with pad p before extent n; -1: filled.
int64_t padSource(const std::string &mode, int64_t y, int64_t p, int64_t n) {
  const int64_t i = y - p;  // the index in the input's frame
  if (i >= 0 && i < n) return i;
  if (mode == "reflect") return i < 0 ? -i : 2 * (n - 1) - i;
  if (mode == "symmetric") return i < 0 ? -i - 1 : 2 * n - 1 - i;
  if (mode == "edge") return i < 0 ? 0 : n - 1;
  return -1;
}

std::vector<float> padModel(const std::vector<float> &in, const Shape &s, const std::string &mode, const int32_t *pads,
                            const float *fill) {
  const int64_t ho = s[1] + pads[0] + pads[2], wo = s[2] + pads[1] + pads[3], c = s[3];
  std::vector<float> out;
  for (int64_t n = 0; n < s[0]; ++n) {
    for (int64_t y = 0; y < ho; ++y) {
      for (int64_t x = 0; x < wo; ++x) {
        const int64_t sy = padSource(mode, y, pads[0], s[1]), sx = padSource(mode, x, pads[1], s[2]);
        for (int64_t k = 0; k < c; ++k) {
          out.push_back(sy < 0 || sx < 0 ? fill[std::min<int64_t>(k, 3)] : in[(size_t)(((n * s[1] + sy) * s[2] + sx) * c + k)]);
        }
      }
    }
  }
  return out;
}

TEST(DnnResizeRoutines, PaddingMatchesItsModel) {
  const struct {
    const char *type;
    const char *params;
    Shape in;
    const char *mode;
    int32_t pads[4];
    float fill[4];
    int32_t tasks;
  } cases[] = {
      {"padding2", "{'pads': [2, 2], 'mode': 'reflect'}", {1, 3, 4, 1}, "reflect", {2, 2, 2, 2}, {0, 0, 0, 0}, 1},
      {"padding2", "{'pads': [3, 1, 0, 4], 'mode': 'reflect'}", {2, 5, 6, 3}, "reflect", {3, 1, 0, 4}, {0, 0, 0, 0}, 2},
      {"padding2", "{'pads': [2, 2], 'mode': 'symmetric'}", {1, 2, 4, 1}, "symmetric", {2, 2, 2, 2}, {0, 0, 0, 0}, 1},
      {"padding2", "{'pads': [4, 5, 1, 0], 'mode': 'symmetric'}", {1, 4, 5, 2}, "symmetric", {4, 5, 1, 0}, {0, 0, 0, 0}, 1},
      {"padding2", "{'pads': [7, 2], 'mode': 'edge'}", {2, 3, 4, 5}, "edge", {7, 2, 7, 2}, {0, 0, 0, 0}, 2},
      {"padding2", "{'pads': [1, 2, 3, 4], 'constant_value': 0.5}", {1, 3, 3, 3}, "constant", {1, 2, 3, 4},
       {0.5f, 0.5f, 0.5f, 0.5f}, 1},
      {"zero_padding2", "{'pads': [1, 2]}", {2, 3, 4, 3}, "constant", {1, 2, 1, 2}, {0, 0, 0, 0}, 2},
      {"zero_padding2", "{'pads': [1, 2], 'padding_color': [0.5, 0, 0]}", {1, 3, 4, 3}, "constant", {1, 2, 1, 2},
       {0.5f, 0, 0, 0}, 1},
      {"zero_padding2", "{'pads': [2, 1], 'padding_color': [1, 2, 3, 4]}", {1, 2, 2, 6}, "constant", {2, 1, 2, 1},
       {1, 2, 3, 4}, 1},
      // Rows of more than a task's budget: one row per task.
      {"padding2", "{'pads': [1, 3], 'mode': 'reflect'}", {1, 3, 300, 250}, "reflect", {1, 3, 1, 3}, {0, 0, 0, 0}, 5},
  };
  Engine engine;
  uint32_t seed = 7;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params);
    Graph g(engine.get());
    g.source("float32", c.in);
    g.add(c.type, c.params);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->forward.task_nums[0], c.tasks);
    const std::vector<float> in = floats(countOf(c.in), seed++);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), padModel(in, c.in, c.mode, c.pads, c.fill), &where)) << where;
  }
  {  // The row [a, b, c, d] padded 2 and 2.
    const std::vector<float> row = {1, 2, 3, 4};
    const int32_t pads[4] = {0, 2, 0, 2};
    const float none[4] = {0, 0, 0, 0};
    EXPECT_EQ(padModel(row, {1, 1, 4, 1}, "reflect", pads, none), (std::vector<float>{3, 2, 1, 2, 3, 4, 3, 2}));
    EXPECT_EQ(padModel(row, {1, 1, 4, 1}, "symmetric", pads, none), (std::vector<float>{2, 1, 1, 2, 3, 4, 4, 3}));
    EXPECT_EQ(padModel(row, {1, 1, 4, 1}, "edge", pads, none), (std::vector<float>{1, 1, 1, 2, 3, 4, 4, 4}));
  }
}

// Resize, from the definitions: the source coordinate of output index i of
// extent m over an input extent n under a grid, limited to [0, n - 1].
float coordOf(const std::string &grid, bool nearest, int64_t i, int64_t n, int64_t m) {
  float c;
  if (grid == "tf_align") {
    c = (float)(n - 1) / (float)(m - 1) * (float)i;
  } else {
    const float s = (float)n / (float)m;
    if (grid == "tf") c = s * (float)i;
    else if (grid == "tf2" && nearest) c = s * ((float)i + 0.5f);
    else c = s * ((float)i + 0.5f) - 0.5f;
  }
  // A NaN (tf_align to one pixel: 0 / 0) is 0.
  if (std::isnan(c)) return 0.0f;
  return std::fmax(std::fmin(c, (float)(n - 1)), 0.0f);
}

int64_t nearestOf(const std::string &grid, bool row, float c, int64_t n) {
  const int64_t i = (int64_t)c;
  const float f = c - (float)i;
  const bool up = (grid == "normal" && (row ? f > 0.5f : f >= 0.5f)) || (grid == "tf_align" && f >= 0.5f);
  return std::min<int64_t>(up ? i + 1 : i, n - 1);
}

std::vector<float> resizeModel(const std::vector<float> &in, const Shape &s, int64_t ho, int64_t wo, const std::string &mode,
                               const std::string &grid) {
  const int64_t h = s[1], w = s[2], ch = s[3];
  auto v = [&](int64_t n, int64_t y, int64_t x, int64_t k) { return in[(size_t)(((n * h + y) * w + x) * ch + k)]; };
  std::vector<float> out;
  for (int64_t n = 0; n < s[0]; ++n) {
    for (int64_t y = 0; y < ho; ++y) {
      for (int64_t x = 0; x < wo; ++x) {
        for (int64_t k = 0; k < ch; ++k) {
          if (mode == "nearest") {
            out.push_back(v(n, nearestOf(grid, true, coordOf(grid, true, y, h, ho), h),
                            nearestOf(grid, false, coordOf(grid, true, x, w, wo), w), k));
            continue;
          }
          const float cy = coordOf(grid, false, y, h, ho), cx = coordOf(grid, false, x, w, wo);
          const int64_t y0 = (int64_t)cy, x0 = (int64_t)cx, y1 = std::min(y0 + 1, h - 1), x1 = std::min(x0 + 1, w - 1);
          const float fy = cy - (float)y0, fx = cx - (float)x0;
          float acc = (1.0f - fy) * (1.0f - fx) * v(n, y0, x0, k);
          acc += (1.0f - fy) * fx * v(n, y0, x1, k);
          acc += fy * (1.0f - fx) * v(n, y1, x0, k);
          acc += fy * fx * v(n, y1, x1, k);
          out.push_back(acc);
        }
      }
    }
  }
  return out;
}

TEST(DnnResizeRoutines, FourGridsMatchTheirDefinitions) {
  const char *const grids[] = {"normal", "tf", "tf_align", "tf2"};
  const char *const modes[] = {"bilinear", "nearest"};
  const struct {
    Shape in;
    int32_t ho, wo;
  } sizes[] = {{{1, 2, 3, 2}, 4, 2}, {{2, 6, 6, 3}, 3, 3}, {{1, 3, 3, 1}, 5, 5}, {{1, 5, 7, 4}, 5, 7},
               {{1, 4, 9, 2}, 1, 1}, {{1, 7, 5, 3}, 16, 11}, {{1, 3, 200, 200}, 4, 350}};
  Engine engine;
  uint32_t seed = 3;
  for (const char *grid : grids) {
    for (const char *mode : modes) {
      for (const auto &s : sizes) {
        SCOPED_TRACE(std::string(grid) + " " + mode + " " + layers_test::shapeText(s.in) + " to " + std::to_string(s.ho) + "x" +
                     std::to_string(s.wo));
        Graph g(engine.get());
        g.source("float32", s.in);
        const std::string params = "{'size': [" + std::to_string(s.ho) + ", " + std::to_string(s.wo) + "], 'mode': '" + mode +
                                   "', 'grid_mode': '" + grid + "'}";
        g.add("resize", params.c_str());
        ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
        ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
        const std::vector<float> in = floats(countOf(s.in), seed++, -100.0f, 100.0f);
        g.set(0, in);
        ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
        std::string where;
        const std::vector<float> expected = resizeModel(in, s.in, s.ho, s.wo, mode, grid);
        EXPECT_TRUE(sameFloats(g.result<float>(), expected, &where)) << where;
        // Equal sizes in the normal grid give the input back.
        if (s.in[1] == s.ho && s.in[2] == s.wo && std::string(grid) == "normal") {
          EXPECT_TRUE(sameFloats(g.result<float>(), in));
        }
      }
    }
  }
  // The definitions' own examples.
  EXPECT_EQ(nearestOf("normal", true, coordOf("normal", true, 3, 2, 4), 2), 1);
  EXPECT_EQ(coordOf("normal", true, 0, 2, 4), 0.0f);
  EXPECT_EQ(coordOf("normal", true, 1, 2, 4), 0.25f);
  EXPECT_EQ(nearestOf("normal", false, coordOf("normal", true, 1, 3, 2), 3), 2);
  EXPECT_EQ(nearestOf("normal", true, coordOf("normal", true, 1, 6, 3), 6), 2);
  EXPECT_EQ(nearestOf("normal", false, coordOf("normal", true, 1, 6, 3), 6), 3);
  EXPECT_EQ(coordOf("tf_align", false, 3, 3, 5), 1.5f);
}

TEST(DnnResizeRoutines, KeepingTheAspectRatioPadsFirst) {
  const struct {
    Shape in;
    int32_t ho, wo;
    std::vector<double> pads;  // top, left, bottom, right
  } cases[] = {
      {{1, 10, 20, 2}, 8, 8, {5, 0, 5, 0}},
      {{1, 20, 10, 2}, 8, 8, {0, 5, 0, 5}},
      {{1, 100, 200, 3}, 64, 64, {50, 0, 50, 0}},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(layers_test::shapeText(c.in));
    Graph g(engine.get());
    g.source("float32", c.in);
    const std::string params = "{'size': [" + std::to_string(c.ho) + ", " + std::to_string(c.wo) +
                               "], 'keeps_aspect_ratio': true, 'padding_color': [0.25], 'grid_mode': 'tf_align'}";
    g.add("resize", params.c_str());
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = g.routine();
    ASSERT_NE(r->child_net, nullptr);
    const fen_dnn_DnnLayer *padding = layers_test::findByType(r->child_net, "zero_padding2");
    ASSERT_NE(padding, nullptr);
    const fen_dnn_Param *pads = fen_dnn_Params_find(&padding->params, "pads");
    ASSERT_NE(pads, nullptr);
    EXPECT_EQ(std::vector<double>(pads->reals, pads->reals + pads->count), c.pads);
    const std::vector<float> in = floats(countOf(c.in), 21);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const int32_t p[4] = {(int32_t)c.pads[0], (int32_t)c.pads[1], (int32_t)c.pads[2], (int32_t)c.pads[3]};
    const float fill[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    const Shape padded = {c.in[0], c.in[1] + p[0] + p[2], c.in[2] + p[1] + p[3], c.in[3]};
    const std::vector<float> expected =
        resizeModel(padModel(in, c.in, "constant", p, fill), padded, c.ho, c.wo, "bilinear", "tf_align");
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), expected, &where)) << where;
  }
}

}  // namespace
