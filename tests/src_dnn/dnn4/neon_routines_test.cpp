// The NEON float routines: their registration, and add, the three direct
// convolutions and the depthwise convolution against scalar models written
// here that add the same products in the same order (fused where the
// routine works on four lanes), bit for bit, on noise; and the portable
// routines within float tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_neon.h"
#include "neon_test_util.h"

namespace {

using layers_test::Engine;
using neon_test::boundTo;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using Shape = std::vector<int32_t>;

size_t count(const Shape &s) { return (size_t)layers_test::countOf(s); }

float relu(float v, bool has, float top) {
  if (!has) return v;
  v = v > 0.0f ? v : 0.0f;
  return top >= 0.0f && v > top ? top : v;
}

void expectNear(const std::vector<float> &got, const std::vector<float> &want, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::fabs(got[i] - want[i]) > 1e-4f * (1.0f + std::fabs(want[i]))) {
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i];
      return;
    }
  }
}

void setRoutineParams(fen_dnn_DnnLayer *layer, const std::string &text) {
  if (!text.empty()) {
    ASSERT_EQ(fen_dnn_Params_fromText(&layer->routine_params, text.c_str()), FEN_DNN_OK) << text;
  }
}

TEST(NeonRoutines, InstalledAndChosenForPlainRequests) {
  Engine engine;
  EXPECT_EQ(fen_dnn_init_Dnn(engine.get()), FEN_DNN_OK);  // a second call registers nothing
  const char *const conv_recipe = "{'cache': [8192], 'task_ops': [65536, 32768, 131072]}";
  const struct {
    const char *type, *desc, *recipe;
  } rows[] = {
      {"add", "cpu:chf/neon", "{'task_unit': [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536]}"},
      {"conv2", "cpu/m1x1l_neon", "{'cache': [8192, 16384, 32768], 'oxynum_in_task': [6, 12, 24, 48, 96]}"},
      {"conv2", "cpu/m1x1l2_neon", "{'cache': [8192, 16384, 32768], 'oxynum_in_task': [8, 16, 32, 64, 128]}"},
      {"conv2", "cpu/owc32_neon", conv_recipe},
      {"conv2", "cpu/owowc32_neon", conv_recipe},
      {"conv2", "cpu/woc32_neon", conv_recipe},
      {"depthwise_conv2", "cpu/owc32_neon", "{'cache': [8192], 'task_ops': [32768, 65536, 131072]}"},
      {"conv2", "cpu/wg3x3_nxn_neon", "{'cache': [8192, 16384, 32768], 'task_unit': [4, 8, 16], 'tile_size': [2, 4, 6, 8]}"},
      {"conv2", "cpu/wg3x3_nxn2_neon", "{'cache': [8192, 16384, 32768], 'tile_size': [2, 4, 6, 8]}"},
      {"wg2conv", "cpu/neon", "{'cache': [8192, 16384, 32768], 'gxys_in_task': [6, 12, 24, 48]}"},
      {"wg2enc", "cpu/neon", "{'blocks_in_task': [1, 2, 4, 8]}"},
      {"wg2dec", "cpu/neon", "{'blocks_in_task': [1, 2, 4, 8]}"},
      {"mul", "cpu/neon", "{'task_unit': [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536]}"},
      {"pow", "cpu/1input_neon", "{'task_unit': [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536]}"},
      {"pow", "cpu/2inputs_neon", "{'task_unit': [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536]}"},
      {"lrn", "cpu/neon", "{}"},
      {"tanh", "cpu/neon", "{}"},
  };
  for (const auto &row : rows) {
    fen_dnn_String s;
    fen_dnn_construct_String(&s, engine.get());
    EXPECT_EQ(fen_dnn_Dnn_static_getRoutineParamsRecipe(engine.get(), row.type, row.desc, &s), FEN_DNN_OK) << row.desc;
    EXPECT_STREQ(fen_dnn_String_getText(&s), row.recipe) << row.type << " " << row.desc;
    fen_dnn_String_cleanup(&s);
  }
  // Plain requests: the scan from the last registration back meets woc32
  // for conv2 and the NEON depthwise and add routines.
  const struct {
    const char *type;
    Shape kernel;
    const fen_dnn_DnnRoutineCB *rec;
  } plain[] = {{"conv2", {3, 3, 8, 8}, &fen_dnn_DnnRoutineCB_Conv2CpuWoc32Neon},
               {"depthwise_conv2", {3, 3, 8}, &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon},
               {"add", {}, &fen_dnn_DnnRoutineCB_AddCpuNeon}};
  for (const auto &p : plain) {
    Graph g(engine.get());
    g.source("float32", {1, 5, 6, 8});
    if (strcmp(p.type, "add") == 0) g.source("float32", {1, 5, 6, 8});
    g.add(p.type, p.kernel.empty() ? nullptr : "{'padding': 'same'}", "cpu");
    if (!p.kernel.empty()) g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, p.kernel, floats((int64_t)count(p.kernel), 1).data());
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_TRUE(boundTo(g, *p.rec)) << p.type;
  }
}

// A refused tuning value is logged and the binding falls back to another
// routine (the engine's selection tries the next candidate on any refusal).
TEST(NeonRoutines, TuningValuesBelowTheirLeastAreRefused) {
  Engine engine;
  const struct {
    const char *type, *desc, *params;
    const fen_dnn_DnnRoutineCB *rec;
  } cases[] = {
      {"conv2", "cpu/owc32_neon", "{'task_ops': 0}", &fen_dnn_DnnRoutineCB_Conv2CpuOwc32Neon},
      {"conv2", "cpu/woc32_neon", "{'cache': 64}", &fen_dnn_DnnRoutineCB_Conv2CpuWoc32Neon},
      {"depthwise_conv2", "cpu/owc32_neon", "{'task_ops': -3}", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon},
      {"depthwise_conv2", "cpu/owc32_neon", "{'cache': 0}", &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon},
      {"add", "cpu:chl/neon", "{'task_unit': 0}", &fen_dnn_DnnRoutineCB_AddCpuNeon},
      {"conv2", "cpu/m1x1l_neon", "{'cache': 255}", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon},
      {"conv2", "cpu/m1x1l2_neon", "{'cache': 191}", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon},
      {"conv2", "cpu/m1x1l_neon", "{'oxynum_in_task': 0}", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon},
  };
  for (const auto &c : cases) {
    Graph g(engine.get());
    g.source("float32", {1, 4, 4, 4});
    if (strcmp(c.type, "add") == 0) g.source("float32", {1, 4, 4, 4});
    fen_dnn_DnnLayer *l = g.add(c.type, nullptr, c.desc);
    if (strcmp(c.type, "conv2") == 0) g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, 4, 8}, floats(32, 1).data());
    if (strcmp(c.type, "depthwise_conv2") == 0) g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, 4}, floats(4, 1).data());
    setRoutineParams(l, c.params);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_FALSE(boundTo(g, *c.rec)) << c.desc << c.params;
    EXPECT_TRUE(engine.logged("'*value < least' causes 'return FEN_DNN_ERROR_PARAM'")) << c.desc << c.params << engine.log();
  }
}

// ---- add ----

TEST(NeonRoutines, AddMatchesTheInputOrderSum) {
  Engine engine;
  const struct {
    int32_t inputs;
    Shape shape;
    bool has_relu;
    float relu_max;
    int32_t task_unit;
  } cases[] = {
      {2, {1, 3, 5, 7}, false, -1, 8192},  // 105: blocks of 32, of 4, then 1
      {2, {2, 5, 9, 10}, true, -1, 37},    // tasks of 37: every path in each
      {3, {1, 2, 5}, true, 0.5f, 8192},    // 10: the last 2 scalar
      {5, {1, 7, 3, 3}, true, 0.0f, 16},   // ReLU max 0 clips to 0
      {2, {1, 1, 1, 3}, true, 1.0f, 512},
  };
  uint32_t seed = 5;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.inputs) + " inputs of " + layers_test::shapeText(c.shape) + " unit " + std::to_string(c.task_unit));
    const size_t n = count(c.shape);
    std::vector<std::vector<float>> in;
    for (int32_t k = 0; k < c.inputs; ++k) in.push_back(floats((int64_t)n, seed++));
    char params[128];
    snprintf(params, sizeof params, "{'has_relu': %s, 'relu_max_value': %g}", c.has_relu ? "true" : "false", c.relu_max);
    std::vector<float> want(n);
    for (size_t i = 0; i < n; ++i) {
      float s = in[0][i];
      for (int32_t k = 1; k < c.inputs; ++k) s = s + in[k][i];
      want[i] = relu(s, c.has_relu, c.relu_max);
    }
    for (const char *desc : {"cpu:chl/neon", "cpu:chl/naive"}) {
      Graph g(engine.get());
      for (int32_t k = 0; k < c.inputs; ++k) g.source("float32", c.shape);
      fen_dnn_DnnLayer *l = g.add("add", params, desc);
      const bool neon = strstr(desc, "neon") != nullptr;
      if (neon) setRoutineParams(l, "{'task_unit': " + std::to_string(c.task_unit) + "}");
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      if (neon) {
        EXPECT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_AddCpuNeon));
        EXPECT_EQ(g.routine()->forward.task_nums[0], (int32_t)((n - 1) / c.task_unit + 1));
      }
      for (int32_t k = 0; k < c.inputs; ++k) g.set((size_t)k, in[(size_t)k]);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      std::string where;
      EXPECT_TRUE(sameFloats(g.result<float>(), want, &where)) << desc << " " << where;
    }
  }
}

// -0 + -0 is -0 on the vector lanes, in the scalar tail and in the portable
// routine alike: every sum starts from the first input, so an element's
// sign of zero does not depend on where the tensor ends.
TEST(NeonRoutines, AddKeepsTheSignOfZeroOnEveryPath) {
  Engine engine;
  for (int32_t inputs : {2, 3}) {
    for (int32_t n = 1; n <= 13; ++n) {
      for (const char *desc : {"cpu:chl/neon", "cpu:chl/naive"}) {
        SCOPED_TRACE(std::string(desc) + " " + std::to_string(inputs) + " inputs of " + std::to_string(n));
        Graph g(engine.get());
        for (int32_t k = 0; k < inputs; ++k) g.source("float32", {n});
        g.add("add", nullptr, desc);
        ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
        if (strstr(desc, "neon")) EXPECT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_AddCpuNeon));
        for (int32_t k = 0; k < inputs; ++k) g.set((size_t)k, std::vector<float>((size_t)n, -0.0f));
        ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
        const std::vector<float> got = g.result<float>();
        ASSERT_EQ(got.size(), (size_t)n);
        for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(got[(size_t)i] == 0.0f && std::signbit(got[(size_t)i])) << "element " << i;
      }
    }
  }
}

// ---- conv2 and depthwise_conv2 ----

struct ConvCase {
  Shape in;                            // N, H, W, C
  int32_t K, kh, kw;                   // K is ignored by depthwise
  int32_t pads[4];
  int32_t sh, sw, dh, dw;
  bool bias, has_relu;
  float relu_max;
  const char *routine_params;          // the NEON routine's tuning values
};

std::string convParams(const ConvCase &c) {
  char p[256];
  snprintf(p, sizeof p,
           "{'padding': 'general', 'pads': [%d, %d, %d, %d], 'strides': [%d, %d], 'dilations': [%d, %d], 'has_relu': %s, "
           "'relu_max_value': %g}",
           c.pads[0], c.pads[1], c.pads[2], c.pads[3], c.sh, c.sw, c.dh, c.dw, c.has_relu ? "true" : "false", c.relu_max);
  return p;
}

int32_t outExtent(int32_t x, int32_t k, int32_t s, int32_t d, int32_t pb, int32_t pe) { return (x + pb + pe - (d * (k - 1) + 1)) / s + 1; }

// The routines' sums in float, in kernel-row, kernel-column, input-channel
// order from the bias (or 0): fused for channels below K rounded down to
// a multiple of 4 (the four-lane blocks), a multiply then an add for the
// rest. depthwise: output channel k reads input channel k only.
std::vector<float> convModel(const ConvCase &c, bool depthwise, const std::vector<float> &x, const std::vector<float> &w,
                             const std::vector<float> &b, Shape *shape) {
  const int32_t N = c.in[0], H = c.in[1], W = c.in[2], C = c.in[3], K = depthwise ? C : c.K;
  const int32_t OH = outExtent(H, c.kh, c.sh, c.dh, c.pads[0], c.pads[2]), OW = outExtent(W, c.kw, c.sw, c.dw, c.pads[1], c.pads[3]);
  *shape = {N, OH, OW, K};
  const int32_t fused = K / 4 * 4;
  std::vector<float> out;
  for (int32_t n = 0; n < N; ++n)
    for (int32_t oy = 0; oy < OH; ++oy)
      for (int32_t ox = 0; ox < OW; ++ox)
        for (int32_t k = 0; k < K; ++k) {
          float acc = c.bias ? b[(size_t)k] : 0.0f;
          for (int32_t ky = 0; ky < c.kh; ++ky)
            for (int32_t kx = 0; kx < c.kw; ++kx) {
              const int32_t iy = oy * c.sh - c.pads[0] + ky * c.dh, ix = ox * c.sw - c.pads[1] + kx * c.dw;
              if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
              const float *px = &x[(((size_t)n * H + iy) * W + ix) * C];
              for (int32_t ch = depthwise ? k : 0; ch < (depthwise ? k + 1 : C); ++ch) {
                const float wv = depthwise ? w[((size_t)ky * c.kw + kx) * C + k] : w[(((size_t)ky * c.kw + kx) * C + ch) * K + k];
                acc = k < fused ? std::fmaf(px[ch], wv, acc) : acc + px[ch] * wv;
              }
            }
          out.push_back(relu(acc, c.has_relu, c.relu_max));
        }
  return out;
}

// One layer under desc: the output and its shape; with workers above 0 on
// that many workers, with the bound routine object handed to inspect.
std::vector<float> runConv(Engine &engine, const ConvCase &c, bool depthwise, const char *desc, const std::vector<float> &x,
                           const std::vector<float> &w, const std::vector<float> &b, const fen_dnn_DnnRoutineCB *rec, Shape *shape,
                           int32_t workers = 0, const std::function<void(const void *)> &inspect = nullptr) {
  Graph g(engine.get());
  if (workers > 0) EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, workers), FEN_DNN_OK);
  g.source("float32", c.in);
  fen_dnn_DnnLayer *l = g.add(depthwise ? "depthwise_conv2" : "conv2", convParams(c).c_str(), desc);
  const int32_t C = c.in[3], K = depthwise ? C : c.K;
  g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, depthwise ? Shape{c.kh, c.kw, C} : Shape{c.kh, c.kw, C, K}, w.data());
  if (c.bias) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {K}, b.data());
  if (rec) setRoutineParams(l, c.routine_params);
  EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  if (rec) EXPECT_TRUE(boundTo(g, *rec)) << desc;
  if (inspect && g.routine()) inspect(g.routine()->obj);
  g.set(0, x);
  EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  *shape = layers_test::shapeOf(g.out());
  return g.result<float>();
}

// Channel counts around the block widths (45: 32 + 8 + 4 + 1; 3: single
// channels only; 60: 32 + 16 + 8 + 4), odd sizes, strides, dilations,
// padding wider than the dilated kernel, negative pads, small task_ops
// (many row groups) and small caches (woc32 chunks of 1 to 3 channels).
const ConvCase kConvCases[] = {
    {{1, 7, 9, 5}, 45, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{'task_ops': 1000}"},
    {{2, 6, 5, 3}, 3, 3, 3, {1, 0, 1, 2}, 2, 1, 1, 2, false, true, -1, "{'cache': 256, 'task_ops': 1}"},
    {{1, 5, 7, 7}, 60, 5, 5, {2, 2, 2, 2}, 1, 1, 1, 1, true, true, 0.75f, "{'cache': 300}"},
    {{1, 4, 4, 6}, 13, 3, 3, {2, 2, 2, 2}, 1, 1, 2, 2, true, true, 0.0f, "{'cache': 128, 'task_ops': 50}"},
    {{1, 3, 3, 2}, 9, 1, 1, {4, 3, 4, 3}, 1, 1, 1, 1, true, true, 1.0f, "{}"},  // rows wholly in the padding
    {{1, 8, 7, 4}, 36, 2, 4, {-1, 0, 1, -2}, 2, 3, 2, 1, true, false, -1, "{'task_ops': 700}"},
    {{3, 5, 6, 33}, 7, 3, 2, {0, 1, 0, 1}, 1, 2, 1, 1, false, false, -1, "{'cache': 1000}"},
    // Rows wide enough for full pixel tiles and every shorter tile after
    // them, unit and wider column steps.
    {{1, 4, 25, 16}, 52, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, true, -1, "{}"},
    {{1, 5, 37, 9}, 28, 3, 3, {1, 1, 1, 1}, 2, 2, 1, 1, true, false, -1, "{'task_ops': 3000}"},
    {{1, 3, 30, 5}, 8, 3, 3, {0, 2, 0, 2}, 1, 1, 1, 2, false, true, 2.0f, "{}"},
};

// One direct case: the three NEON routines against the fused model bit
// for bit on input, kernel and bias from noise (seeds seed to seed + 2);
// with portable, the portable routine within float tolerance too.
void checkDirect(Engine &engine, const ConvCase &c, const std::function<std::vector<float>(int64_t, uint32_t)> &noise, uint32_t seed,
                 bool portable) {
  const int32_t C = c.in[3];
  const std::vector<float> x = noise((int64_t)count(c.in), seed), w = noise((int64_t)c.kh * c.kw * C * c.K, seed + 1),
                           b = noise(c.K, seed + 2);
  Shape want_shape, shape;
  const std::vector<float> want = convModel(c, false, x, w, b, &want_shape);
  const struct {
    const char *desc;
    const fen_dnn_DnnRoutineCB *rec;
  } routines[] = {{"cpu/owc32_neon", &fen_dnn_DnnRoutineCB_Conv2CpuOwc32Neon},
                  {"cpu/owowc32_neon", &fen_dnn_DnnRoutineCB_Conv2CpuOwowc32Neon},
                  {"cpu/woc32_neon", &fen_dnn_DnnRoutineCB_Conv2CpuWoc32Neon}};
  for (const auto &r : routines) {
    SCOPED_TRACE(std::string(r.desc) + " in " + layers_test::shapeText(c.in) + " K " + std::to_string(c.K) + " " + convParams(c) +
                 c.routine_params);
    const std::vector<float> got = runConv(engine, c, false, r.desc, x, w, b, r.rec, &shape);
    EXPECT_EQ(shape, want_shape);
    std::string where;
    EXPECT_TRUE(sameFloats(got, want, &where)) << where;
  }
  if (!portable) return;
  SCOPED_TRACE(std::string("portable, in ") + layers_test::shapeText(c.in) + " K " + std::to_string(c.K));
  expectNear(runConv(engine, c, false, "cpu/naive", x, w, b, nullptr, &shape), want, "portable conv2");
}

TEST(NeonRoutines, DirectConvolutionsMatchTheFusedModel) {
  Engine engine;
  uint32_t seed = 40;
  for (const ConvCase &c : kConvCases) {
    checkDirect(engine, c, [](int64_t n, uint32_t sd) { return floats(n, sd); }, seed, true);
    seed += 3;
  }
}

// Noise over a wide range of magnitudes, 2^-20 to 2^20 of either sign, so
// that a changed order of the taps shows in the low bits.
std::vector<float> wideFloats(int64_t n, uint32_t seed) {
  std::vector<float> v((size_t)n);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t bits = (seed >> 31) << 31 | (uint32_t)(107 + (seed >> 8) % 41) << 23 | (seed * 2654435761u) >> 9;
    memcpy(&x, &bits, sizeof x);
  }
  return v;
}

// One depthwise case: the NEON routine against the fused model bit for bit
// on input, kernel and bias from noise (seeds seed to seed + 2); with
// portable, the portable routine within float tolerance too.
void checkDepthwise(Engine &engine, const ConvCase &c, const std::function<std::vector<float>(int64_t, uint32_t)> &noise, uint32_t seed,
                    bool portable) {
  const int32_t C = c.in[3];
  const std::vector<float> x = noise((int64_t)count(c.in), seed), w = noise((int64_t)c.kh * c.kw * C, seed + 1), b = noise(C, seed + 2);
  SCOPED_TRACE("in " + layers_test::shapeText(c.in) + " " + convParams(c) + c.routine_params);
  Shape want_shape, shape;
  const std::vector<float> want = convModel(c, true, x, w, b, &want_shape);
  const std::vector<float> got = runConv(engine, c, true, "cpu/owc32_neon", x, w, b, &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon, &shape);
  EXPECT_EQ(shape, want_shape);
  std::string where;
  EXPECT_TRUE(sameFloats(got, want, &where)) << where;
  if (portable) expectNear(runConv(engine, c, true, "cpu/naive", x, w, b, nullptr, &shape), want, "portable depthwise");
}

TEST(NeonRoutines, DepthwiseConvolutionMatchesTheFusedModel) {
  Engine engine;
  uint32_t seed = 90;
  const ConvCase cases[] = {
      {{1, 7, 9, 45}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{'task_ops': 1000}"},
      {{2, 9, 8, 3}, 0, 3, 3, {1, 1, 1, 1}, 2, 2, 1, 1, false, true, -1, "{'task_ops': 1}"},
      {{1, 6, 7, 60}, 0, 5, 3, {2, 1, 2, 1}, 1, 2, 1, 2, true, true, 0.75f, "{}"},
      {{1, 5, 5, 13}, 0, 3, 3, {2, 2, 2, 2}, 1, 1, 2, 2, true, true, 0.0f, "{'task_ops': 300}"},
      {{1, 3, 3, 7}, 0, 1, 1, {4, 3, 4, 3}, 1, 1, 1, 1, true, true, 1.0f, "{}"},
      {{1, 8, 7, 36}, 0, 2, 4, {-1, 0, 1, -2}, 2, 3, 2, 1, true, false, -1, "{'task_ops': 700}"},
  };
  for (const ConvCase &c : cases) {
    checkDepthwise(engine, c, [](int64_t n, uint32_t sd) { return floats(n, sd); }, seed, true);
    seed += 3;
  }
}

// Rows walked several outputs at a time: widths around the tile and the
// step of the three-column kernels, strides 1 and 2, pads that leave no,
// one or two edge columns (negative ones too), inputs narrower than the
// kernel, and the shapes that take the pixel-by-pixel path (dilated
// columns, wider kernels, stride 3).
TEST(NeonRoutines, DepthwiseRowsMatchTheFusedModel) {
  Engine engine;
  uint32_t seed = 300;
  const ConvCase cases[] = {
      {{1, 5, 37, 36}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{}"},
      {{1, 6, 41, 24}, 0, 3, 3, {1, 1, 1, 1}, 2, 2, 1, 1, true, true, 0.5f, "{'task_ops': 2000}"},
      {{2, 4, 23, 8}, 0, 3, 3, {0, 0, 0, 0}, 1, 2, 1, 1, false, true, -1, "{}"},
      {{1, 7, 20, 20}, 0, 3, 3, {0, 2, 1, 2}, 1, 1, 1, 1, true, false, -1, "{'task_ops': 1}"},
      {{1, 4, 3, 16}, 0, 3, 3, {0, 0, 0, 0}, 1, 1, 1, 1, true, false, -1, "{}"},
      {{1, 3, 2, 12}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{}"},
      {{1, 5, 19, 32}, 0, 3, 3, {1, -1, 1, 0}, 1, 1, 1, 1, true, false, -1, "{}"},
      {{1, 5, 18, 44}, 0, 3, 3, {2, 3, 2, 2}, 2, 2, 2, 1, true, false, -1, "{}"},
      {{1, 6, 21, 16}, 0, 3, 3, {1, 2, 1, 2}, 1, 1, 1, 2, true, false, -1, "{}"},
      {{1, 6, 17, 12}, 0, 3, 5, {1, 2, 1, 2}, 1, 1, 1, 1, false, false, -1, "{}"},
      {{1, 6, 25, 8}, 0, 3, 3, {1, 1, 1, 1}, 1, 3, 1, 1, true, false, -1, "{}"},
      {{1, 9, 64, 32}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, true, -1, "{}"},
  };
  for (const ConvCase &c : cases) {
    checkDepthwise(engine, c, wideFloats, seed, false);
    seed += 3;
  }
}

// Noise over the finite range below 2^62 in magnitude, subnormals included,
// with zeros of either sign: nine products and a bias stay finite, and the
// small ones underflow.
std::vector<float> fullFloats(int64_t n, uint32_t seed) {
  std::vector<float> v((size_t)n);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t m = seed * 2654435761u;
    const uint32_t exponent = (seed >> 4) % 16 == 0 ? 0 : (seed >> 8) % 189;
    const uint32_t bits = (seed >> 31) << 31 | exponent << 23 | ((seed >> 4) % 32 == 0 ? 0 : m >> 9);
    memcpy(&x, &bits, sizeof x);
  }
  return v;
}

// Channel counts whose blocks end in a four-channel quad (C mod 8 = 4) or a
// single channel next to wider blocks, on odd sizes, with padding, stride
// 2, row dilation and each fused ReLU, on noise that reaches subnormals.
TEST(NeonRoutines, DepthwiseChannelsPastTheWideVectors) {
  Engine engine;
  uint32_t seed = 600;
  const struct {
    int32_t channels, h, w, pad, stride, row_dilation;
    bool has_relu;
    float top;
  } shapes[] = {
      {4, 5, 13, 1, 1, 1, false, -1},   {12, 7, 19, 1, 1, 1, true, -1},  {20, 6, 27, 1, 2, 1, true, 0.5f},
      {28, 9, 15, 2, 1, 2, false, -1},  {36, 5, 23, 1, 1, 1, true, 3.0f}, {40, 7, 31, 1, 2, 1, false, -1},
      {13, 5, 17, 1, 1, 1, false, -1},  {39, 6, 21, 0, 1, 2, true, -1},   {44, 5, 29, 1, 2, 2, true, 0.0f},
  };
  for (const auto &s : shapes) {
    const ConvCase c = {{1, s.h, s.w, s.channels}, 0, 3, 3, {s.pad, s.pad, s.pad, s.pad}, s.stride, s.stride, s.row_dilation, 1,
                        true, s.has_relu, s.top, "{}"};
    checkDepthwise(engine, c, fullFloats, seed, false);
    checkDepthwise(engine, c, wideFloats, seed + 3, false);
    seed += 6;
  }
}

// The fused ReLU on every vector width (blocks of 32, 8 and 4 channels): a
// NaN stays a NaN and -0 becomes +0. Input -0 with NaNs here and there, bias -0, positive weights: every
// output is -0 unless its window holds a NaN.
TEST(NeonRoutines, DepthwiseReluKeepsNaNAndLiftsNegativeZero) {
  Engine engine;
  for (float top : {-1.0f, 2.0f}) {
    const ConvCase c = {{1, 6, 29, 44}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, true, top, "{}"};
    const ConvCase plain = {{1, 6, 29, 44}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{}"};
    std::vector<float> x(count(c.in), -0.0f), w = floats(9 * 44, 5), b(44, -0.0f);
    for (float &v : w) v = std::fabs(v) + 0.25f;
    for (size_t i = 0; i < x.size(); i += 97) x[i] = std::numeric_limits<float>::quiet_NaN();
    Shape want_shape, shape;
    const std::vector<float> sums = convModel(plain, true, x, w, b, &want_shape);
    const std::vector<float> got = runConv(engine, c, true, "cpu/owc32_neon", x, w, b, &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon, &shape);
    ASSERT_EQ(shape, want_shape);
    ASSERT_EQ(got.size(), sums.size());
    int nans = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(sums[i])) {
        ++nans;
        EXPECT_TRUE(std::isnan(got[i])) << "element " << i << " top " << top;
      } else {
        ASSERT_TRUE(sums[i] == 0.0f && std::signbit(sums[i])) << "element " << i;
        EXPECT_TRUE(got[i] == 0.0f && !std::signbit(got[i])) << "element " << i << " top " << top;
      }
    }
    EXPECT_GT(nans, 0);
    EXPECT_LT(nans, (int)got.size());
  }
}

// Several workers share every image's rows out to one home per worker (at
// most 32; workers beyond share them) and take them over every block in
// claims of task_ops multiply-adds over every channel (at least a row),
// with the same output bits as one worker. One worker keeps the one-block
// split.
TEST(NeonRoutines, DepthwiseBandsForSeveralWorkers) {
  Engine engine;
  const ConvCase cases[] = {
      {{2, 20, 11, 45}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{'task_ops': 1000}"},
      {{1, 40, 11, 32}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{'task_ops': 1000}"},
      {{1, 40, 11, 32}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{'task_ops': 10000}"},
  };
  // 2 images x 20 rows x 4 blocks (32, 8, 4, 1), claims of 1 row (homes
  // of 13 or 14 rows across the images with 3 workers); then 1 image x 40
  // rows x 1 block, claims of 1 and of 3 rows.
  const struct {
    int32_t c, workers, rows_in_task, row_groups, all_blocks;
  } rows[] = {{0, 1, 1, 20, 0}, {0, 2, 1, 2, 1},  {0, 3, 1, 3, 1}, {0, 4, 1, 4, 1}, {0, 40, 1, 32, 1},
              {1, 1, 1, 40, 0}, {1, 2, 1, 2, 1},  {1, 4, 1, 4, 1}, {1, 40, 1, 32, 1},
              {2, 1, 3, 14, 0}, {2, 2, 3, 2, 1},  {2, 3, 3, 3, 1}, {2, 4, 3, 4, 1}, {2, 40, 3, 32, 1}};
  for (const auto &r : rows) {
    const ConvCase &c = cases[r.c];
    SCOPED_TRACE("case " + std::to_string(r.c) + ", workers " + std::to_string(r.workers));
    const std::vector<float> x = wideFloats((int64_t)count(c.in), 7), w = wideFloats(9 * c.in[3], 8), b = wideFloats(c.in[3], 9);
    Shape want_shape, shape;
    const std::vector<float> want = convModel(c, true, x, w, b, &want_shape);
    int32_t rows_in_task = 0, row_groups = 0, all_blocks = -1;
    const std::vector<float> got =
        runConv(engine, c, true, "cpu/owc32_neon", x, w, b, &fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon, &shape, r.workers,
                [&](const void *obj) {
                  const auto *self = (const fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon *)obj;
                  rows_in_task = self->rows_in_task, row_groups = self->row_groups, all_blocks = self->all_blocks;
                });
    EXPECT_EQ(rows_in_task, r.rows_in_task);
    EXPECT_EQ(row_groups, r.row_groups);
    EXPECT_EQ(all_blocks, r.all_blocks);
    EXPECT_EQ(shape, want_shape);
    std::string where;
    EXPECT_TRUE(sameFloats(got, want, &where)) << where;
  }
}

// Every run shares the rows out again: a second run on another input on
// 4 workers gives that input's outputs, row for row.
TEST(NeonRoutines, DepthwiseRowsSharedOutAgainEveryRun) {
  Engine engine;
  const ConvCase c = {{2, 9, 13, 40}, 0, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, true, -1, "{}"};
  const std::vector<float> w = wideFloats(9 * 40, 21), b = wideFloats(40, 22);
  Graph g(engine.get());
  ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 4), FEN_DNN_OK);
  g.source("float32", c.in);
  fen_dnn_DnnLayer *l = g.add("depthwise_conv2", convParams(c).c_str(), "cpu/owc32_neon");
  g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, 40}, w.data());
  g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {40}, b.data());
  setRoutineParams(l, c.routine_params);
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon));
  for (uint32_t seed : {23u, 24u, 25u}) {
    const std::vector<float> x = wideFloats((int64_t)count(c.in), seed);
    Shape want_shape;
    const std::vector<float> want = convModel(c, true, x, w, b, &want_shape);
    g.set(0, x);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), want, &where)) << "seed " << seed << where;
  }
}

// ---- conv2 single tap: m1x1l and m1x1l2 ----

struct PointwiseCase {
  Shape in;                            // N, H, W, C
  int32_t K;
  bool bias, has_relu;
  float relu_max;
  const char *routine_params;
};

// The single-tap sum: the bias (or 0), then a fused multiply-add per
// input channel in order, whatever the chunks and pixel steps.
std::vector<float> pointwiseModel(const PointwiseCase &c, const std::vector<float> &x, const std::vector<float> &w,
                                  const std::vector<float> &b) {
  const size_t pixels = count(c.in) / (size_t)c.in[3], C = (size_t)c.in[3], K = (size_t)c.K;
  std::vector<float> out;
  for (size_t p = 0; p < pixels; ++p)
    for (size_t k = 0; k < K; ++k) {
      float acc = c.bias ? b[k] : 0.0f;
      for (size_t ch = 0; ch < C; ++ch) acc = std::fmaf(x[p * C + ch], w[ch * K + k], acc);
      out.push_back(relu(acc, c.has_relu, c.relu_max));
    }
  return out;
}

std::vector<float> runPointwise(Engine &engine, const PointwiseCase &c, const char *desc, const std::vector<float> &x,
                                const std::vector<float> &w, const std::vector<float> &b, const fen_dnn_DnnRoutineCB *rec,
                                int32_t workers = 0, const std::function<void(const void *)> &inspect = nullptr) {
  Graph g(engine.get());
  if (workers > 0) EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, workers), FEN_DNN_OK);
  g.source("float32", c.in);
  char params[128];
  snprintf(params, sizeof params, "{'has_relu': %s, 'relu_max_value': %g}", c.has_relu ? "true" : "false", c.relu_max);
  fen_dnn_DnnLayer *l = g.add("conv2", params, desc);
  g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, c.in[3], c.K}, w.data());
  if (c.bias) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {c.K}, b.data());
  if (rec) setRoutineParams(l, c.routine_params);
  EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  if (rec) EXPECT_TRUE(boundTo(g, *rec)) << desc;
  if (inspect && g.routine()) inspect(g.routine()->obj);
  g.set(0, x);
  EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  return g.result<float>();
}

// Blocks of each width alone and after wider ones, pixel counts that are
// not a multiple of the group or of the pixel step (1 to 3: single pixels
// only), channel chunks (C above the chunk, a chunk of 4 channels), no
// bias, batches, and every ReLU form.
TEST(NeonRoutines, PointwiseConvolutionsMatchTheFusedModel) {
  Engine engine;
  const PointwiseCase m1x1l[] = {
      {{1, 3, 5, 6}, 8, true, false, -1, "{}"},                               // 8 only; 15 pixels
      {{2, 5, 3, 130}, 24, true, true, -1, "{'oxynum_in_task': 12}"},         // 16 + 8; chunks 128 + 2
      {{1, 1, 2, 10}, 48, false, true, 0.0f, "{}"},                           // 2 pixels: singles
      {{1, 7, 1, 34}, 40, true, true, 0.5f, "{'cache': 256, 'oxynum_in_task': 5}"},  // chunks of 4
      {{3, 2, 2, 2}, 16, true, true, 1.0f, "{'oxynum_in_task': 1}"},
      {{1, 5, 9, 22}, 40, true, false, -1, "{'oxynum_in_task': 23}"},         // full and shorter pixel tiles
  };
  const PointwiseCase m1x1l2[] = {
      {{1, 3, 5, 6}, 4, true, false, -1, "{}"},                               // 4 only
      {{1, 1, 5, 12}, 12, true, true, 6.0f, "{}"},                            // one quad, one single
      {{2, 4, 3, 50}, 20, false, true, 0.0f, "{'cache': 192, 'oxynum_in_task': 7}"},  // 12 + 8; chunks of 4
      {{1, 3, 7, 200}, 28, true, true, -1, "{'oxynum_in_task': 10}"},         // 12 + 12 + 4; chunks 168 + 32
      {{1, 1, 3, 4}, 8, true, true, 0.25f, "{}"},                             // 8 only; 3 single pixels
      {{2, 6, 7, 14}, 28, false, false, -1, "{'oxynum_in_task': 29}"},        // full and shorter pixel tiles
  };
  const struct {
    const char *desc;
    const fen_dnn_DnnRoutineCB *rec;
    const PointwiseCase *cases;
    size_t num;
  } routines[] = {{"cpu/m1x1l_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon, m1x1l, std::size(m1x1l)},
                  {"cpu/m1x1l2_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon, m1x1l2, std::size(m1x1l2)}};
  uint32_t seed = 140;
  for (const auto &r : routines) {
    for (size_t i = 0; i < r.num; ++i) {
      const PointwiseCase &c = r.cases[i];
      SCOPED_TRACE(std::string(r.desc) + " in " + layers_test::shapeText(c.in) + " K " + std::to_string(c.K) + " " + c.routine_params);
      const std::vector<float> x = floats((int64_t)count(c.in), seed), w = floats((int64_t)c.in[3] * c.K, seed + 1),
                               b = floats(c.K, seed + 2);
      seed += 3;
      const std::vector<float> want = pointwiseModel(c, x, w, b);
      std::string where;
      EXPECT_TRUE(sameFloats(runPointwise(engine, c, r.desc, x, w, b, r.rec), want, &where)) << where;
      expectNear(runPointwise(engine, c, "cpu/naive", x, w, b, nullptr), want, "portable conv2");
    }
  }
}

// A task takes every block of a pixel group, in runs of whole multiples of
// oxynum_in_task whose input fits 16 KB, each run through every block; one
// worker takes one run per task, several workers groups widened to about
// four tasks per worker in whole multiples of oxynum_in_task, cut into
// runs where a group is wider than a run. Every output is written once
// with the same bits.
TEST(NeonRoutines, PointwiseGroupsForSeveralWorkers) {
  Engine engine;
  struct Split {
    int32_t workers, pixels_in_task, group_count, all_blocks, group_pixels;
  };
  const struct {
    PointwiseCase c;
    std::vector<Split> splits;
  } cases[] = {
      // 2 images x 63 pixels; m1x1l's blocks 16, 16, 8; m1x1l2's 12, 12, 12, 4. A run takes every pixel.
      {{{2, 9, 7, 34}, 40, true, true, -1, "{'oxynum_in_task': 5}"},
       {{1, 63, 1, 1, 63}, {2, 15, 5, 1, 63}, {3, 10, 7, 1, 63}, {4, 10, 7, 1, 63}, {40, 5, 13, 1, 63}}},
      // 400 channels: runs of 10 pixels (16,000 bytes), groups of 15 cut into 10 + 5 on 2 workers.
      {{{2, 9, 7, 400}, 40, true, false, -1, "{'oxynum_in_task': 5}"},
       {{1, 10, 7, 1, 10}, {2, 15, 5, 1, 10}, {4, 10, 7, 1, 10}}},
  };
  const struct {
    const char *desc;
    const fen_dnn_DnnRoutineCB *rec;
    int32_t blocks;
  } routines[] = {{"cpu/m1x1l_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon, 3}, {"cpu/m1x1l2_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon, 4}};
  uint32_t seed = 31;
  for (const auto &cs : cases) {
    const PointwiseCase &c = cs.c;
    const std::vector<float> x = floats((int64_t)count(c.in), seed), w = floats((int64_t)c.in[3] * c.K, seed + 1), b = floats(c.K, seed + 2);
    seed += 3;
    const std::vector<float> want = pointwiseModel(c, x, w, b);
    for (const auto &r : routines) {
      for (const auto &sp : cs.splits) {
        SCOPED_TRACE(std::string(r.desc) + ", C " + std::to_string(c.in[3]) + ", workers " + std::to_string(sp.workers));
        fen_dnn_DnnRoutineConv2CpuM1x1lNeon seen = {};
        const std::vector<float> got = runPointwise(engine, c, r.desc, x, w, b, r.rec, sp.workers,
                                                    [&](const void *obj) { seen = *(const fen_dnn_DnnRoutineConv2CpuM1x1lNeon *)obj; });
        EXPECT_EQ(seen.oxynum_in_task, 5);
        EXPECT_EQ(seen.pixels_in_task, sp.pixels_in_task);
        EXPECT_EQ(seen.group_count, sp.group_count);
        EXPECT_EQ(seen.all_blocks, sp.all_blocks);
        EXPECT_EQ(seen.group_pixels, sp.group_pixels);
        EXPECT_EQ(seen.block_ends[3], r.blocks);
        std::string where;
        EXPECT_TRUE(sameFloats(got, want, &where)) << where;
      }
    }
  }
}

// Layers the single-tap routines cannot run are refused without a log
// line, and the binding falls back to another routine.
TEST(NeonRoutines, PointwiseRefusesOtherLayers) {
  Engine engine;
  const struct {
    const char *desc;
    Shape kernel;
    const char *params;
  } cases[] = {
      {"cpu/m1x1l_neon", {3, 3, 4, 8}, "{'padding': 'same'}"},
      {"cpu/m1x1l_neon", {1, 1, 4, 8}, "{'strides': [2, 1]}"},
      {"cpu/m1x1l_neon", {1, 1, 4, 8}, "{'dilations': [1, 2]}"},
      {"cpu/m1x1l_neon", {1, 1, 4, 8}, "{'padding': 'general', 'pads': [0, 1, 0, 0]}"},
      {"cpu/m1x1l_neon", {1, 1, 3, 8}, "{}"},   // odd C
      {"cpu/m1x1l_neon", {1, 1, 4, 12}, "{}"},  // K not a multiple of 8
      {"cpu/m1x1l_neon", {4, 8}, "{}"},         // rank-2 kernel
      {"cpu/m1x1l2_neon", {1, 1, 4, 6}, "{}"},  // K not a multiple of 4
      {"cpu/m1x1l2_neon", {1, 1, 5, 4}, "{}"},
      {"cpu/m1x1l2_neon", {1, 3, 4, 4}, "{'padding': 'same'}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.desc) + " kernel " + layers_test::shapeText(c.kernel) + " " + c.params);
    Graph g(engine.get());
    g.source("float32", {1, 5, 4, c.kernel[c.kernel.size() - 2]});
    g.add("conv2", c.params, c.desc);
    g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, c.kernel, floats((int64_t)count(c.kernel), 3).data());
    engine.env.lines().clear();
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon) || boundTo(g, fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon));
    EXPECT_FALSE(engine.logged("m1x1l")) << engine.log();
  }
}

// The register tiles over noise of every magnitude (a changed product or
// order shows in the low bits): rows whose inner columns leave every
// shorter tile after the full ones (15 inner columns: 6 + 6 + 3 for the
// 32- and 16-channel blocks, 8 + 4 + 2 + 1 for the 8-channel ones),
// channel counts that are not a multiple of 8 or 16, strides, dilations,
// wide and one-sided pads and every ReLU form.
TEST(NeonRoutines, DirectConvolutionTilesMatchTheFusedModelOnWideNoise) {
  Engine engine;
  const ConvCase cases[] = {
      {{1, 4, 17, 19}, 56, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, true, -1, "{}"},                      // 32 + 16 + 8
      {{1, 5, 29, 8}, 61, 3, 3, {1, 1, 1, 1}, 1, 1, 1, 1, true, false, -1, "{}"},                      // 32 + 16 + 8 + 4 + 1
      {{1, 6, 33, 10}, 40, 3, 3, {1, 1, 1, 1}, 2, 2, 1, 1, false, true, 0.5f, "{}"},                   // 32 + 8, stride 2
      {{1, 7, 26, 6}, 24, 3, 3, {2, 2, 2, 2}, 1, 1, 2, 2, true, true, 0.0f, "{'task_ops': 2000}"},     // 16 + 8, dilation 2
      {{2, 5, 23, 12}, 48, 3, 5, {0, 2, 1, 1}, 1, 1, 1, 1, true, false, -1, "{}"},                     // 32 + 16, one-sided pads
      {{1, 3, 14, 33}, 20, 1, 1, {0, 0, 0, 0}, 1, 1, 1, 1, false, true, 2.0f, "{}"},                   // 16 + 4, single tap
      {{1, 4, 21, 5}, 32, 3, 3, {3, 4, 3, 4}, 1, 2, 1, 3, true, false, -1, "{'task_ops': 1}"},         // pads wider than the kernel
  };
  uint32_t seed = 500;
  for (const ConvCase &c : cases) {
    checkDirect(engine, c, wideFloats, seed, false);
    seed += 3;
  }
}

// The single-tap tiles over noise of every magnitude: pixel counts and
// task groups that leave every shorter tile (6, 3 and singles for the 16-
// and 12-channel blocks, 8, 4, 2 and singles for the 8-channel ones), and
// each block width after wider ones.
TEST(NeonRoutines, PointwiseTilesMatchTheFusedModelOnWideNoise) {
  Engine engine;
  const struct {
    const char *desc;
    const fen_dnn_DnnRoutineCB *rec;
    PointwiseCase c;
  } cases[] = {
      {"cpu/m1x1l_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon, {{1, 5, 7, 26}, 24, true, true, -1, "{}"}},           // 16 + 8; 35 pixels
      {"cpu/m1x1l_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon, {{2, 3, 11, 130}, 40, false, false, -1, "{'oxynum_in_task': 13}"}},
      {"cpu/m1x1l_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon, {{1, 4, 9, 64}, 16, true, true, 3.0f, "{'oxynum_in_task': 7}"}},
      {"cpu/m1x1l2_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon, {{1, 5, 7, 18}, 32, true, true, 0.0f, "{}"}},       // 12 + 12 + 8
      {"cpu/m1x1l2_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon, {{1, 6, 5, 36}, 28, false, false, -1, "{'oxynum_in_task': 11}"}},
      {"cpu/m1x1l2_neon", &fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon, {{2, 3, 9, 8}, 20, true, false, -1, "{}"}},         // 12 + 8
  };
  uint32_t seed = 600;
  for (const auto &r : cases) {
    const PointwiseCase &c = r.c;
    SCOPED_TRACE(std::string(r.desc) + " in " + layers_test::shapeText(c.in) + " K " + std::to_string(c.K) + " " + c.routine_params);
    const std::vector<float> x = wideFloats((int64_t)count(c.in), seed), w = wideFloats((int64_t)c.in[3] * c.K, seed + 1),
                             b = wideFloats(c.K, seed + 2);
    seed += 3;
    std::string where;
    EXPECT_TRUE(sameFloats(runPointwise(engine, c, r.desc, x, w, b, r.rec), pointwiseModel(c, x, w, b), &where)) << where;
  }
}

// ---- conv2t ----

struct TransposedCase {
  Shape in;                            // N, H, W, C
  int32_t K, kh, kw, sh, sw;
  const char *padding;
  bool bias, has_relu;
  float relu_max;
};

// One conv2t layer under desc: the output, its shape, and the top and left
// pads of the equivalent direct convolution the layer worked out.
std::vector<float> runTransposed(Engine &engine, const TransposedCase &c, const char *desc, const std::vector<float> &x,
                                 const std::vector<float> &w, const std::vector<float> &b, Shape *shape, int32_t pads[2]) {
  Graph g(engine.get());
  g.source("float32", c.in);
  char params[160];
  snprintf(params, sizeof params, "{'padding': '%s', 'strides': [%d, %d], 'has_relu': %s, 'relu_max_value': %g}", c.padding, c.sh, c.sw,
           c.has_relu ? "true" : "false", c.relu_max);
  fen_dnn_DnnLayer *l = g.add("conv2t", params, desc);
  g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {c.kh, c.kw, c.K, c.in[3]}, w.data());
  if (c.bias) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {c.K}, b.data());
  EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  if (strstr(desc, "neon")) EXPECT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_Conv2tCpuNeon));
  const fen_dnn_DnnLayerConv2t *conv = (const fen_dnn_DnnLayerConv2t *)l->obj;
  pads[0] = conv->pads[0];
  pads[1] = conv->pads[1];
  g.set(0, x);
  EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  *shape = layers_test::shapeOf(g.out());
  return g.result<float>();
}

// Each output from its bias (or 0): the kernel's rows and columns from the
// last to the first, each tap's input channels in order, fused for the
// channels below K rounded down to 4 (the four-lane groups); pt, pl the
// leading zero rows and columns of the equivalent stride-1 correlation.
std::vector<float> transposedModel(const TransposedCase &c, const Shape &out, const int32_t pads[2], const std::vector<float> &x,
                                   const std::vector<float> &w, const std::vector<float> &b) {
  const int32_t N = c.in[0], H = c.in[1], W = c.in[2], C = c.in[3], K = c.K, fused = K / 4 * 4;
  std::vector<float> o;
  for (int32_t n = 0; n < N; ++n)
    for (int32_t y = 0; y < out[1]; ++y)
      for (int32_t xo = 0; xo < out[2]; ++xo)
        for (int32_t k = 0; k < K; ++k) {
          float acc = c.bias ? b[(size_t)k] : 0.0f;
          for (int32_t ky = c.kh - 1; ky >= 0; --ky)
            for (int32_t kx = c.kw - 1; kx >= 0; --kx) {
              const int32_t ry = y - ky + (c.kh - 1 - pads[0]), rx = xo - kx + (c.kw - 1 - pads[1]);
              if (ry < 0 || rx < 0 || ry % c.sh || rx % c.sw || ry / c.sh >= H || rx / c.sw >= W) continue;
              const float *px = &x[(((size_t)n * H + ry / c.sh) * W + rx / c.sw) * C];
              for (int32_t ch = 0; ch < C; ++ch) {
                const float wv = w[(((size_t)ky * c.kw + kx) * K + k) * C + ch];
                acc = k < fused ? std::fmaf(px[ch], wv, acc) : acc + px[ch] * wv;
              }
            }
          o.push_back(relu(acc, c.has_relu, c.relu_max));
        }
  return o;
}

// A pointwise product, strides whose rows get two, one or no input row,
// "same" padding, single-channel groups beside wide ones, a chunked C with
// one row per task, no bias, batches and every ReLU form.
TEST(NeonRoutines, TransposedConvolutionMatchesTheFusedModel) {
  Engine engine;
  const TransposedCase cases[] = {
      {{1, 4, 5, 6}, 7, 1, 1, 1, 1, "valid", true, false, -1},
      {{1, 3, 4, 5}, 45, 3, 3, 2, 2, "valid", true, true, -1},
      {{2, 3, 3, 3}, 3, 2, 2, 3, 3, "valid", true, true, -1},
      {{1, 4, 3, 9}, 20, 3, 3, 2, 2, "same", false, true, 0.5f},
      {{1, 2, 3, 300}, 36, 3, 3, 1, 1, "valid", true, true, 2.0f},
      {{1, 5, 2, 4}, 13, 2, 3, 1, 2, "same", true, true, 1.0f},
  };
  uint32_t seed = 200;
  for (const TransposedCase &c : cases) {
    SCOPED_TRACE("in " + layers_test::shapeText(c.in) + " K " + std::to_string(c.K) + " kernel " + std::to_string(c.kh) + "x" +
                 std::to_string(c.kw) + " strides " + std::to_string(c.sh) + "," + std::to_string(c.sw) + " " + c.padding);
    const std::vector<float> x = floats((int64_t)count(c.in), seed), w = floats((int64_t)c.kh * c.kw * c.K * c.in[3], seed + 1),
                             b = floats(c.K, seed + 2);
    seed += 3;
    Shape shape, naive_shape;
    int32_t pads[2], naive_pads[2];
    const std::vector<float> got = runTransposed(engine, c, "cpu/neon", x, w, b, &shape, pads);
    ASSERT_EQ(shape.size(), 4u);
    const std::vector<float> want = transposedModel(c, shape, pads, x, w, b);
    std::string where;
    EXPECT_TRUE(sameFloats(got, want, &where)) << where;
    expectNear(runTransposed(engine, c, "cpu/naive", x, w, b, &naive_shape, naive_pads), want, "portable conv2t");
    EXPECT_EQ(naive_shape, shape);
  }
}

// ---- madd ----

// Compiles and runs g on x: under rec (NULL: a portable routine) with
// tasks stage tasks, bit for bit with want; otherwise within tolerance.
void expectRun(Engine &engine, Graph &g, const fen_dnn_DnnRoutineCB *rec, int32_t tasks, const std::vector<float> &x,
               const std::vector<float> &want) {
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  if (rec) {
    EXPECT_TRUE(boundTo(g, *rec));
    EXPECT_EQ(g.routine()->forward.task_nums[0], tasks);
  }
  g.set(0, x);
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  std::string where;
  if (rec) EXPECT_TRUE(sameFloats(g.result<float>(), want, &where)) << where;
  else expectNear(g.result<float>(), want, "portable routine");
}

struct MaddCase {
  Shape in, scale, bias;               // an empty weight shape: no weight
  int32_t L;                           // the block the weights repeat on
  bool has_relu;
  float relu_max;
  int32_t ops_in_task;
  int32_t tasks;
};

// Each element bias + x scale (1 and 0 for an absent weight): fused where
// the routine works on four lanes (the channels below L rounded down to 4
// in rows of L; in one row, each range of ops_in_task up to its last
// whole four), a multiply then an add elsewhere.
std::vector<float> maddModel(const MaddCase &c, const std::vector<float> &x, const std::vector<float> &s, const std::vector<float> &b) {
  const size_t n = x.size(), L = (size_t)c.L, rows = n / (size_t)c.in[0] / L;
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t e = i % L;
    bool fused = e < L / 4 * 4;
    if (rows <= 1) {
      const size_t r0 = e / (size_t)c.ops_in_task * (size_t)c.ops_in_task, r1 = std::min(r0 + (size_t)c.ops_in_task, L);
      fused = e < r0 + (r1 - r0) / 4 * 4;
    }
    const float sv = s.empty() ? 1.0f : s[e], bv = b.empty() ? 0.0f : b[e];
    out[i] = relu(fused ? std::fmaf(x[i], sv, bv) : bv + x[i] * sv, c.has_relu, c.relu_max);
  }
  return out;
}

// Rows of L in blocks of 16 and 16, 4, 2 and 1 (L = 23) and 1 (no
// weights), with one or many row groups; one row (of 100, 110 and a
// rank-2 weight's 35) in ranges (16, 8 and 4 element steps and a tail),
// batches and every ReLU form.
TEST(NeonRoutines, MaddMatchesTheFusedModel) {
  Engine engine;
  const MaddCase cases[] = {
      {{1, 8, 8, 32}, {32}, {32}, 32, true, 6.0f, 32768, 2},
      {{2, 3, 5, 23}, {23}, {23}, 23, true, -1, 16, 2 * 4 * 15},
      {{2, 100}, {}, {100}, 100, true, 0.5f, 32768, 2},
      {{4, 110}, {110}, {110}, 110, false, -1, 30, 4 * 4},
      {{2, 5, 7}, {5, 7}, {}, 35, true, 0.75f, 100, 2},
      {{1, 3, 3, 5}, {}, {}, 1, true, 0.0f, 16, 3},
  };
  uint32_t seed = 300;
  for (const MaddCase &c : cases) {
    SCOPED_TRACE("in " + layers_test::shapeText(c.in) + " ops " + std::to_string(c.ops_in_task));
    const std::vector<float> x = floats((int64_t)count(c.in), seed),
                             s = c.scale.empty() ? std::vector<float>() : floats((int64_t)count(c.scale), seed + 1),
                             b = c.bias.empty() ? std::vector<float>() : floats((int64_t)count(c.bias), seed + 2);
    seed += 3;
    const std::vector<float> want = maddModel(c, x, s, b);
    char params[96];
    snprintf(params, sizeof params, "{'has_relu': %s, 'relu_max_value': %g}", c.has_relu ? "true" : "false", c.relu_max);
    for (const char *desc : {"cpu/neon", "cpu/naive"}) {
      Graph g(engine.get());
      g.source("float32", c.in);
      fen_dnn_DnnLayer *l = g.add("madd", params, desc);
      if (!s.empty()) g.weight("scale", FEN_DNN_DTYPE_FLOAT32, c.scale, s.data());
      if (!b.empty()) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, c.bias, b.data());
      const bool neon = strcmp(desc, "cpu/neon") == 0;
      if (neon) setRoutineParams(l, "{'ops_in_task': " + std::to_string(c.ops_in_task) + "}");
      expectRun(engine, g, neon ? &fen_dnn_DnnRoutineCB_MaddCpuNeon : nullptr, c.tasks, x, want);
    }
  }
}

// ---- dense ----

// Tasks of 32 channels (C 64, 3000) or of 128 (C 16), blocks of 32, 16, 8,
// 4 and 1, no bias, several rows and every ReLU form: bit for bit against
// the sum from the bias over c in order (fused for the channels below K
// rounded down to 4), within tolerance for the portable routine.
TEST(NeonRoutines, DenseMatchesTheFusedModel) {
  Engine engine;
  const struct {
    int32_t N, C, K;
    bool bias, has_relu;
    float relu_max;
    int32_t tasks;
  } cases[] = {
      {2, 64, 100, true, false, -1, 2 * 4}, {3, 16, 100, true, true, -1, 3},  {1, 3000, 35, false, true, 0.5f, 2},
      {2, 5, 63, true, true, -1, 2},        {1, 7, 3, true, true, 0.0f, 1},
  };
  uint32_t seed = 400;
  for (const auto &c : cases) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " C " + std::to_string(c.C) + " K " + std::to_string(c.K));
    const std::vector<float> x = floats((int64_t)c.N * c.C, seed), w = floats((int64_t)c.C * c.K, seed + 1), b = floats(c.K, seed + 2);
    seed += 3;
    std::vector<float> want;
    for (int32_t n = 0; n < c.N; ++n)
      for (int32_t k = 0; k < c.K; ++k) {
        float acc = c.bias ? b[(size_t)k] : 0.0f;
        for (int32_t ch = 0; ch < c.C; ++ch) {
          const float xv = x[(size_t)n * c.C + ch], wv = w[(size_t)ch * c.K + k];
          acc = k < c.K / 4 * 4 ? std::fmaf(xv, wv, acc) : acc + xv * wv;
        }
        want.push_back(relu(acc, c.has_relu, c.relu_max));
      }
    char params[96];
    snprintf(params, sizeof params, "{'has_relu': %s, 'relu_max_value': %g}", c.has_relu ? "true" : "false", c.relu_max);
    for (const char *desc : {"cpu/neon", "cpu/naive"}) {
      Graph g(engine.get());
      g.source("float32", {c.N, c.C});
      g.add("dense", params, desc);
      g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {c.C, c.K}, w.data());
      if (c.bias) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {c.K}, b.data());
      expectRun(engine, g, strcmp(desc, "cpu/neon") == 0 ? &fen_dnn_DnnRoutineCB_DenseCpuNeon : nullptr, c.tasks, x, want);
    }
  }
}

}  // namespace
