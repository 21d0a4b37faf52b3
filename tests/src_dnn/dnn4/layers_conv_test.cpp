// The float convolution layer types and routines, against direct
// double-precision convolutions written here, on noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fen_dnn_dnn_layers_conv.h"
#include "fen_dnn_dnn_routines_conv.h"
#include "layers_test_util.h"

namespace {

using layers_test::Chain;
using layers_test::Engine;
using layers_test::shapeOf;
using Shape = std::vector<int32_t>;

std::vector<float> noiseFloats(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = (float)((int32_t)(seed >> 8) % 2001 - 1000) / 500.0f;  // [-2, 2]
  }
  return v;
}

int64_t count(const Shape &s) {
  int64_t n = 1;
  for (int32_t e : s) n *= e;
  return n;
}

// A float32 weight of the network with the given values.
fen_dnn_Tensor *weight(Chain &chain, fen_dnn_DnnLayer *layer, const char *name, const Shape &shape, const std::vector<float> &v) {
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(&chain.dnn, nullptr);
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, (int32_t)shape.size(), shape.data()), FEN_DNN_OK);
  EXPECT_EQ((size_t)t->num, v.size());
  memcpy(t->data, v.data(), v.size() * sizeof(float));
  EXPECT_NE(fen_dnn_DnnLayer_setWeightP(layer, name, t), nullptr);
  return t;
}

double relu(double v, bool has, double max) {
  if (!has) return v;
  v = v < 0 ? 0 : v;
  return max >= 0 && v > max ? max : v;
}

// Within float rounding of a sum of products of values up to 2 (direct
// sums), or of the Winograd transforms, whose large tiles lose more.
void expectNear(const std::vector<float> &got, const std::vector<double> &want, const std::string &what, double tolerance = 1e-3) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::fabs(got[i] - want[i]) > tolerance * (1 + std::fabs(want[i]))) {
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i];
      return;
    }
  }
}

// The pads and output extent of an axis, as the padding kinds define them.
struct Axis {
  int64_t begin, end, out;
};
Axis axisOf(const std::string &padding, int64_t x, int64_t ek, int64_t s, int64_t pb, int64_t pe) {
  if (padding == "same_upper" || padding == "same_lower") {
    int64_t total = std::max<int64_t>(0, ek - (x % s ? x % s : s));
    int64_t b = padding == "same_upper" ? total / 2 : (total + 1) / 2;
    return {b, total - b, (x + s - 1) / s};
  }
  if (padding == "general") return {pb, pe, (x + pb + pe - ek) / s + 1};
  return {0, 0, (x - ek) / s + 1};
}

struct Conv2Case {
  Shape in;                            // N, H, W, C
  int32_t K, kh, kw;
  const char *padding;
  int32_t pads[4];
  int32_t sh, sw, dh, dw;
  bool bias, has_relu;
  float relu_max;
  bool rank2;                          // a 1 x 1 kernel stored C, K
};

// Direct conv2 in double: kernel kh, kw, C, K.
std::vector<double> conv2Reference(const Conv2Case &c, const std::vector<float> &x, const std::vector<float> &w,
                                   const std::vector<float> &b, Shape *out_shape) {
  const int64_t N = c.in[0], H = c.in[1], W = c.in[2], C = c.in[3], K = c.K;
  const Axis ay = axisOf(c.padding, H, c.kh + (c.dh - 1) * (c.kh - 1), c.sh, c.pads[0], c.pads[2]);
  const Axis ax = axisOf(c.padding, W, c.kw + (c.dw - 1) * (c.kw - 1), c.sw, c.pads[1], c.pads[3]);
  *out_shape = {(int32_t)N, (int32_t)ay.out, (int32_t)ax.out, (int32_t)K};
  std::vector<double> out;
  for (int64_t n = 0; n < N; ++n)
    for (int64_t oy = 0; oy < ay.out; ++oy)
      for (int64_t ox = 0; ox < ax.out; ++ox)
        for (int64_t k = 0; k < K; ++k) {
          double acc = c.bias ? b[k] : 0.0;
          for (int64_t ky = 0; ky < c.kh; ++ky)
            for (int64_t kx = 0; kx < c.kw; ++kx) {
              const int64_t iy = oy * c.sh + ky * c.dh - ay.begin, ix = ox * c.sw + kx * c.dw - ax.begin;
              if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
              for (int64_t ch = 0; ch < C; ++ch)
                acc += (double)x[((n * H + iy) * W + ix) * C + ch] * w[((ky * c.kw + kx) * C + ch) * K + k];
            }
          out.push_back(relu(acc, c.has_relu, c.relu_max));
        }
  return out;
}

std::string padsText(const int32_t *p) {
  return "[" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " + std::to_string(p[3]) + "]";
}

// Runs one conv2 layer under desc (with routine params) and compares.
void runConv2(Engine &engine, const Conv2Case &c, const char *desc, const char *routine_params, uint32_t seed) {
  SCOPED_TRACE(std::string(desc) + " " + c.padding + " in " + layers_test::shapeText(c.in) + " K " + std::to_string(c.K) + " k " +
               std::to_string(c.kh) + "x" + std::to_string(c.kw) + " s " + std::to_string(c.sh) + "," + std::to_string(c.sw) + " d " +
               std::to_string(c.dh) + "," + std::to_string(c.dw));
  Chain chain(engine.get(), "float32", c.in);
  char params[256];
  snprintf(params, sizeof params,
           "{'padding': '%s', 'pads': %s, 'strides': [%d, %d], 'dilations': [%d, %d], 'has_relu': %s, 'relu_max_value': %g}",
           c.padding, padsText(c.pads).c_str(), c.sh, c.sw, c.dh, c.dw, c.has_relu ? "true" : "false", c.relu_max);
  fen_dnn_DnnLayer *conv = chain.add("conv", "conv2", params, desc);
  if (routine_params) {
    ASSERT_EQ(fen_dnn_Params_fromText(&conv->routine_params, routine_params), FEN_DNN_OK);
  }
  const int32_t C = c.in[3];
  const std::vector<float> w = noiseFloats((size_t)c.kh * c.kw * C * c.K, seed + 1), b = noiseFloats((size_t)c.K, seed + 2);
  weight(chain, conv, "kernel", c.rank2 ? Shape{C, c.K} : Shape{c.kh, c.kw, C, c.K}, w);
  if (c.bias) weight(chain, conv, "bias", {c.K}, b);
  chain.end();
  ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  // The Winograd routine computes through its child net.
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&chain.dnn, conv)->child_net != nullptr, strstr(desc, "wg2") != nullptr);
  const std::vector<float> x = noiseFloats((size_t)count(c.in), seed);
  ASSERT_NO_FATAL_FAILURE(chain.setInput(layers_test::bytesOf(x)));
  ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
  Shape shape;
  const std::vector<double> want = conv2Reference(c, x, w, b, &shape);
  EXPECT_EQ(shapeOf(chain.output()), shape);
  expectNear(layers_test::floatsOf(chain.output()), want, "conv2", strstr(desc, "wg2") ? 2e-2 : 1e-3);
}

const Conv2Case kConv2Cases[] = {
    {{1, 5, 6, 3}, 4, 3, 3, "valid", {0, 0, 0, 0}, 1, 1, 1, 1, true, false, -1, false},
    {{2, 5, 7, 3}, 5, 3, 3, "same_upper", {0, 0, 0, 0}, 2, 2, 1, 1, true, true, -1, false},
    {{1, 6, 5, 2}, 3, 3, 2, "same_lower", {0, 0, 0, 0}, 2, 1, 1, 1, false, true, 0.5f, false},
    {{1, 4, 4, 2}, 3, 3, 3, "general", {1, 1, 1, 1}, 1, 1, 2, 2, true, false, -1, false},
    {{1, 7, 6, 4}, 2, 3, 3, "general", {2, 0, 1, 3}, 2, 3, 1, 2, true, true, 1.0f, false},
    {{3, 5, 4, 3}, 6, 1, 1, "same_upper", {0, 0, 0, 0}, 1, 1, 1, 1, true, false, -1, true},
    {{1, 1, 1, 5}, 3, 3, 3, "same_upper", {0, 0, 0, 0}, 1, 1, 1, 1, true, false, -1, false},
    {{2, 6, 9, 2}, 3, 2, 4, "valid", {0, 0, 0, 0}, 1, 2, 2, 1, false, false, -1, false},
};

TEST(LayersConv, Conv2RoutinesMatchADirectConvolution) {
  Engine engine;
  uint32_t seed = 10;
  for (const Conv2Case &c : kConv2Cases) {
    runConv2(engine, c, "cpu/naive", nullptr, seed);
    runConv2(engine, c, "cpu:chf/naive", nullptr, seed + 100);
    seed += 7;
  }
  // Winograd: stride 1, for every tile, 3 x 3, 5 x 5, 3 x 1 and 1 x 1 (C, K) kernels.
  const Conv2Case wg[] = {
      {{2, 9, 8, 3}, 5, 3, 3, "same_upper", {0, 0, 0, 0}, 1, 1, 1, 1, true, true, -1, false},
      {{1, 7, 10, 2}, 4, 3, 3, "valid", {0, 0, 0, 0}, 1, 1, 1, 1, true, false, -1, false},
      {{1, 8, 8, 2}, 3, 5, 5, "general", {1, 2, 2, 0}, 1, 1, 1, 1, false, true, 1.5f, false},
      {{1, 6, 5, 3}, 2, 3, 1, "same_upper", {0, 0, 0, 0}, 1, 1, 1, 1, true, false, -1, false},
      {{1, 4, 5, 3}, 4, 1, 1, "valid", {0, 0, 0, 0}, 1, 1, 1, 1, true, false, -1, true},
  };
  for (int32_t tile : {2, 4, 6, 8}) {
    const std::string params = "{'tile_size': " + std::to_string(tile) + "}";
    for (const Conv2Case &c : wg) runConv2(engine, c, "cpu/naive/wg2", params.c_str(), seed++);
  }
  // Negative pads crop the input: the default request passes over the
  // Winograd routine to a direct one.
  const Conv2Case crop = {{1, 7, 7, 2}, 3, 3, 3, "general", {-1, 0, 1, -2}, 1, 1, 1, 1, true, false, -1, false};
  runConv2(engine, crop, "cpu", nullptr, seed);
}

TEST(LayersConv, Float16WeightsAreRefusedAtCompile) {
  Engine engine;
  Chain chain(engine.get(), "float32", {1, 4, 4, 2});
  fen_dnn_DnnLayer *l = chain.add("conv", "conv2", "{'padding': 'same'}");
  fen_dnn_Tensor *k = weight(chain, l, "kernel", {3, 3, 2, 2}, noiseFloats(36, 1));
  ASSERT_EQ(fen_dnn_Tensor_cast(k, FEN_DNN_DTYPE_FLOAT16, k), FEN_DNN_OK);
  chain.end();
  EXPECT_NE(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK);
  EXPECT_TRUE(engine.logged("'!f32' causes 'return FEN_DNN_ERROR_UNSUPPORTED'.")) << engine.log();
}

TEST(LayersConv, Conv2InitDerivesPadsAndRefusesBadLayers) {
  Engine engine;
  struct PadCase {
    Shape in;
    Shape kernel;
    const char *params;
    Shape pads, out;
  } cases[] = {
      {{1, 5, 5, 2}, {3, 3, 2, 4}, "{'padding': 'same_upper', 'strides': 2}", {1, 1, 1, 1}, {1, 3, 3, 4}},
      {{1, 6, 6, 2}, {3, 3, 2, 4}, "{'padding': 'same_lower', 'strides': 2}", {1, 1, 0, 0}, {1, 3, 3, 4}},
      {{1, 4, 4, 2}, {3, 3, 2, 4}, "{'padding': 'general', 'pads': 1}", {1, 1, 1, 1}, {1, 4, 4, 4}},
      {{1, 4, 4, 2}, {3, 3, 2, 4}, "{'padding': 'general', 'pads': 1, 'dilations': 2}", {1, 1, 1, 1}, {1, 2, 2, 4}},
      {{1, 4, 4, 2}, {2, 4}, "{'padding': 'same'}", {0, 0, 0, 0}, {1, 4, 4, 4}},
  };
  for (const auto &c : cases) {
    Chain chain(engine.get(), "float32", c.in);
    fen_dnn_DnnLayer *l = chain.add("conv", "conv2", c.params);
    weight(chain, l, "kernel", c.kernel, std::vector<float>((size_t)count(c.kernel)));
    chain.end();
    ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK) << c.params << engine.log();
    const fen_dnn_DnnLayerConv2 *obj = (const fen_dnn_DnnLayerConv2 *)l->obj;
    EXPECT_EQ(Shape(obj->pads, obj->pads + 4), c.pads) << c.params;
    EXPECT_EQ(shapeOf(obj->output), c.out) << c.params;
  }
  {  // Fused ReLU bounds.
    const struct {
      const char *params;
      int32_t has_min, has_max;
    } bounds[] = {{"{'has_relu': true, 'relu_max_value': 6.0}", 1, 1}, {"{'has_relu': true}", 1, 0}, {"{}", 0, 0}};
    for (const auto &b : bounds) {
      Chain chain(engine.get(), "float32", {1, 3, 3, 2});
      fen_dnn_DnnLayer *l = chain.add("conv", "conv2", b.params);
      weight(chain, l, "kernel", {1, 1, 2, 2}, std::vector<float>(4));
      chain.end();
      ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK);
      const fen_dnn_Tensor *out = ((const fen_dnn_DnnLayerConv2 *)l->obj)->output;
      EXPECT_EQ(out->has_minv, b.has_min) << b.params;
      EXPECT_EQ(out->has_maxv, b.has_max) << b.params;
      if (b.has_max) {
        EXPECT_EQ(out->maxv, 6.0f);
      }
    }
  }
  const struct {
    Shape in, kernel, bias;
    const char *params;
    const char *message;
  } bad[] = {
      {{1, 4, 4, 2}, {}, {}, "{}", "fen_dnn_DnnLayerConv2_parse(): layer main.conv has no kernel.\n"},
      {{1, 4, 4}, {3, 3, 2, 4}, {}, "{}", "fen_dnn_DnnLayerConv2_parse(): input rank of layer main.conv is not 4.\n"},
      {{1, 4, 4, 2}, {3, 3, 3, 4}, {}, "{}", "fen_dnn_DnnLayerConv2_parse(): input and kernel shapes are inconsitent at main.conv.\n"},
      {{1, 4, 4, 2}, {3, 3, 2, 4}, {5}, "{}", "fen_dnn_DnnLayerConv2_parse(): kernel and bias shapes are inconsistent at main.conv.\n"},
      {{1, 2, 4, 2}, {3, 3, 2, 4}, {}, "{}", "fen_dnn_DnnLayerConv2_init(): 'main.conv' failed.\n"},
      {{1, 4, 4, 2}, {3, 3, 2, 4}, {}, "{'padding': 'causal'}", "fen_dnn_DnnLayerConv2_init(): 'main.conv' failed.\n"},
      {{1, 4, 4, 2}, {3, 3, 2, 4}, {}, "{'padding': 'caffe'}", "fen_dnn_DnnLayerConv2_init(): 'main.conv' failed.\n"},
      {{1, 4, 4, 2}, {3, 3, 2, 4}, {}, "{'strides': 0}", "fen_dnn_DnnLayerConv2_init(): 'main.conv' failed.\n"},
      {{1, 4, 4, 2}, {3, 3, 2, 4}, {}, "{'dilations': [1, 0]}", "fen_dnn_DnnLayerConv2_init(): 'main.conv' failed.\n"},
  };
  for (const auto &c : bad) {
    Chain chain(engine.get(), "float32", c.in);
    fen_dnn_DnnLayer *l = chain.add("conv", "conv2", c.params);
    if (!c.kernel.empty()) weight(chain, l, "kernel", c.kernel, std::vector<float>((size_t)count(c.kernel)));
    if (!c.bias.empty()) weight(chain, l, "bias", c.bias, std::vector<float>((size_t)count(c.bias)));
    chain.end();
    engine.env.lines().clear();
    EXPECT_NE(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK) << c.message;
    EXPECT_TRUE(engine.logged(c.message)) << c.message << engine.log();
  }
  // A strided conv2 is refused by the Winograd routine.
  fen_dnn_DnnLayerConv2 obj = {};
  fen_dnn_Tensor k;
  fen_dnn_construct_Tensor(&k, engine.get());
  const int32_t ks[4] = {3, 3, 2, 2};
  ASSERT_EQ(fen_dnn_Tensor_init(&k, FEN_DNN_DTYPE_FLOAT32, 4, ks), FEN_DNN_OK);
  obj.kernel = &k;
  obj.strides[0] = 2;
  obj.strides[1] = obj.dilations[0] = obj.dilations[1] = 1;
  fen_dnn_DnnLayer layer = {};
  layer.obj = &obj;
  fen_dnn_DnnRoutine routine = {};
  fen_dnn_construct_Params(&routine.params, engine.get());
  ASSERT_EQ(fen_dnn_Params_fromText(&routine.params, "{'tile_size': 4}"), FEN_DNN_OK);
  routine.layer = &layer;
  void *wg = fen_dnn_create_DnnRoutineConv2CpuWg2(engine.get());
  EXPECT_EQ(fen_dnn_DnnRoutineConv2CpuWg2_init(wg, &routine), FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_destroy_DnnRoutineConv2CpuWg2(engine.get(), wg);
  fen_dnn_Params_cleanup(&routine.params);
  fen_dnn_Tensor_cleanup(&k);
}

// The values of one tensor of a set.
std::vector<float> valuesOf(const fen_dnn_Tensors *set, int32_t i) { return layers_test::floatsOf(fen_dnn_Tensors_get(set, i)); }
std::vector<Shape> shapesOf(const fen_dnn_Tensors *set) {
  std::vector<Shape> s;
  for (int32_t i = 0; set && i < fen_dnn_Tensors_getCount(set); ++i) s.push_back(shapeOf(fen_dnn_Tensors_get(set, i)));
  return s;
}

TEST(LayersConv, Conv2WeightLayoutsHoldTheKernel) {
  Engine engine;
  const int32_t kh = 3, kw = 3, C = 2, K = 40;
  Chain chain(engine.get(), "float32", {1, 5, 5, C});
  fen_dnn_DnnLayer *l = chain.add("conv", "conv2");
  const std::vector<float> w = noiseFloats((size_t)kh * kw * C * K, 3), b = noiseFloats(K, 4);
  weight(chain, l, "kernel", {kh, kw, C, K}, w);
  weight(chain, l, "bias", {K}, b);
  chain.end();
  ASSERT_EQ(fen_dnn_DnnNet_parse(chain.net), FEN_DNN_OK) << engine.log();
  auto at = [&](int y, int x, int c, int k) { return w[(((size_t)y * kw + x) * C + c) * K + k]; };
  // Transposes: element by element through the axis order.
  const struct {
    const char *layout;
    Shape shape;
    std::function<float(const int *)> of;  // value at the layout's index
  } transposes[] = {
      {"float32_hwkc", {kh, kw, K, C}, [&](const int *i) { return at(i[0], i[1], i[3], i[2]); }},
      {"float32_kchw", {K, C, kh, kw}, [&](const int *i) { return at(i[2], i[3], i[1], i[0]); }},
      {"float32_khwc", {K, kh, kw, C}, [&](const int *i) { return at(i[1], i[2], i[3], i[0]); }},
  };
  for (const auto &t : transposes) {
    const fen_dnn_Tensors *set = fen_dnn_DnnLayer_optimizeWeight(l, "kernel", t.layout);
    ASSERT_NE(set, nullptr) << t.layout;
    ASSERT_EQ(shapesOf(set), std::vector<Shape>(1, t.shape)) << t.layout;
    const std::vector<float> v = valuesOf(set, 0);
    int i[4];
    size_t p = 0;
    for (i[0] = 0; i[0] < t.shape[0]; ++i[0])
      for (i[1] = 0; i[1] < t.shape[1]; ++i[1])
        for (i[2] = 0; i[2] < t.shape[2]; ++i[2])
          for (i[3] = 0; i[3] < t.shape[3]; ++i[3], ++p) ASSERT_EQ(v[p], t.of(i)) << t.layout << " " << p;
  }
  // Blocks of output channels, each holding its channels' runs.
  const struct {
    const char *layout;
    std::vector<int> widths;
    bool all_taps;
  } blocks[] = {
      {"float32_hwck32s", {32, 8}, true},        {"float32_hwck64s", {32, 8}, true}, {"float32_ck12s", {12, 12, 12, 4}, false},
      {"float32_ck24s", {24, 16}, false},        {"float32_ck16s", {16, 16, 8}, false},
  };
  for (const auto &bl : blocks) {
    const fen_dnn_Tensors *set = fen_dnn_DnnLayer_optimizeWeight(l, "kernel", bl.layout);
    ASSERT_NE(set, nullptr) << bl.layout;
    ASSERT_EQ(fen_dnn_Tensors_getCount(set), (int32_t)bl.widths.size()) << bl.layout;
    int first = 0;
    for (size_t t = 0; t < bl.widths.size(); ++t) {
      const int B = bl.widths[t];
      EXPECT_EQ(shapeOf(fen_dnn_Tensors_get(set, (int32_t)t)), (bl.all_taps ? Shape{kh, kw, C, B} : Shape{C, B})) << bl.layout;
      const std::vector<float> v = valuesOf(set, (int32_t)t);
      const int taps = bl.all_taps ? kh * kw : 1;
      for (int tap = 0; tap < taps; ++tap)
        for (int c = 0; c < C; ++c)
          for (int j = 0; j < B; ++j) ASSERT_EQ(v[((size_t)tap * C + c) * B + j], at(tap / kw, tap % kw, c, first + j)) << bl.layout;
      first += B;
    }
  }
  {  // hwkck16: per tap, blocks 16, 16, 8, input channel outer.
    const fen_dnn_Tensors *set = fen_dnn_DnnLayer_optimizeWeight(l, "kernel", "float32_hwkck16");
    const std::vector<Shape> expected = {{kh, kw, C * K}};
    ASSERT_EQ(shapesOf(set), expected);
    const std::vector<float> v = valuesOf(set, 0);
    const int starts[] = {0, 16, 32}, widths[] = {16, 16, 8};
    for (int tap = 0; tap < kh * kw; ++tap)
      for (int blk = 0; blk < 3; ++blk)
        for (int c = 0; c < C; ++c)
          for (int j = 0; j < widths[blk]; ++j)
            ASSERT_EQ(v[(size_t)tap * C * K + starts[blk] * C + c * widths[blk] + j], at(tap / kw, tap % kw, c, starts[blk] + j));
  }
  {  // Winograd F(4, 3): G g G^T per block of 32 then 8, C x B per position.
    static const double G[6][3] = {{1. / 4, 0, 0},        {-1. / 6, -1. / 6, -1. / 6}, {-1. / 6, 1. / 6, -1. / 6},
                                   {1. / 24, 1. / 12, 1. / 6}, {1. / 24, -1. / 12, 1. / 6}, {0, 0, 1}};
    const fen_dnn_Tensors *set = fen_dnn_DnnLayer_optimizeWeight(l, "kernel", "float32_wg3x3_tile4");
    const std::vector<Shape> expected = {{6, 6, C * 32}, {6, 6, C * 8}};
    ASSERT_EQ(shapesOf(set), expected);
    EXPECT_EQ(set->storable, 0);
    for (int blk = 0; blk < 2; ++blk) {
      const int first = blk * 32, B = blk ? 8 : 32;
      const std::vector<float> v = valuesOf(set, blk);
      for (int c = 0; c < C; ++c)
        for (int j = 0; j < B; ++j)
          for (int u = 0; u < 6; ++u)
            for (int q = 0; q < 6; ++q) {
              double s = 0;
              for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) s += G[u][y] * at(y, x, c, first + j) * G[q][x];
              ASSERT_NEAR(v[((size_t)u * 6 + q) * C * B + c * B + j], s, 1e-5) << u << q;
            }
    }
  }
  // Float16 forms, bias layouts, and refusals.
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(l, "kernel", "float16_kchw")->dtype, FEN_DNN_DTYPE_FLOAT16);
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_optimizeWeight0(l, "kernel", "float16_hwkck16")), (Shape{kh, kw, C * K}));
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(l, "bias", "float32_k")->data, fen_dnn_DnnLayer_findWeight(l, "bias")->data);
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(l, "bias", "qint32")->dtype, FEN_DNN_DTYPE_QINT32);
  fen_dnn_Tensors scratch;
  fen_dnn_construct_Tensors(&scratch, engine.get());
  ASSERT_EQ(fen_dnn_Tensors_init(&scratch, chain.dnn.mgr, nullptr, nullptr), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayerConv2_optimizeWeight(l->obj, &scratch, "bias", "float64"), FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_dnn_DnnLayerConv2_optimizeWeight(l->obj, &scratch, "weight", "float32"), FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_dnn_DnnLayerConv2_optimizeWeight(l->obj, &scratch, "kernel", "float16_hwkc"), FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_dnn_DnnLayerConv2_optimizeWeight(l->obj, &scratch, "kernel", "float32_wg3x3_tile3"), FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_dnn_Tensors_getCount(&scratch), 0);
  fen_dnn_Tensors_cleanup(&scratch);
}


// One layer of type under desc with named weights on a noise input; the
// output's shape and values against want(x).
struct Weight {
  const char *name;
  Shape shape;
};
void runLayer(Engine &engine, const char *type, const char *params, const char *desc, const Shape &in, const std::vector<Weight> &weights,
              uint32_t seed, const Shape &out_shape,
              const std::function<std::vector<double>(const std::vector<float> &, const std::vector<std::vector<float>> &)> &want) {
  SCOPED_TRACE(std::string(type) + " " + params + " " + desc + " in " + layers_test::shapeText(in));
  Chain chain(engine.get(), "float32", in);
  fen_dnn_DnnLayer *l = chain.add("l", type, params, desc);
  std::vector<std::vector<float>> w;
  for (const Weight &wt : weights) {
    w.push_back(noiseFloats((size_t)count(wt.shape), seed++));
    weight(chain, l, wt.name, wt.shape, w.back());
  }
  chain.end();
  ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  const std::vector<float> x = noiseFloats((size_t)count(in), seed);
  ASSERT_NO_FATAL_FAILURE(chain.setInput(layers_test::bytesOf(x)));
  ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(shapeOf(chain.output()), out_shape);
  expectNear(layers_test::floatsOf(chain.output()), want(x, w), type);
}

// Depthwise in double: kernel KH, KW, C, pads top and left.
std::vector<double> depthwiseReference(const Shape &in, const Shape &out, const std::vector<float> &x, const std::vector<float> &k,
                                       const float *bias, int kh, int kw, const int *pads, const int *s, const int *d,
                                       bool has_relu, double max) {
  const int64_t H = in[1], W = in[2], C = in[3];
  std::vector<double> o;
  for (int64_t n = 0; n < out[0]; ++n)
    for (int64_t oy = 0; oy < out[1]; ++oy)
      for (int64_t ox = 0; ox < out[2]; ++ox)
        for (int64_t c = 0; c < C; ++c) {
          double acc = bias ? bias[c] : 0.0;
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              const int64_t iy = oy * s[0] + ky * d[0] - pads[0], ix = ox * s[1] + kx * d[1] - pads[1];
              if (iy >= 0 && iy < H && ix >= 0 && ix < W) acc += (double)x[((n * H + iy) * W + ix) * C + c] * k[(ky * kw + kx) * C + c];
            }
          o.push_back(relu(acc, has_relu, max));
        }
  return o;
}

TEST(LayersConv, DepthwiseConv1DenseAndTransposedMatchDirectSums) {
  Engine engine;
  {  // depthwise_conv2, both channel orders.
    const struct {
      Shape in;
      int kh, kw;
      const char *params;
      int pads[2], s[2], d[2];
      bool bias, has_relu;
      double max;
      Shape out;
    } cases[] = {
        {{1, 5, 5, 3}, 3, 3, "{'padding': 'general', 'pads': 1}", {1, 1}, {1, 1}, {1, 1}, true, false, -1, {1, 5, 5, 3}},
        {{2, 7, 6, 4}, 3, 3, "{'padding': 'same_upper', 'strides': 2, 'has_relu': true, 'relu_max_value': 1.0}", {1, 0}, {2, 2}, {1, 1}, true, true, 1.0, {2, 4, 3, 4}},
        {{1, 9, 8, 2}, 3, 2, "{'dilations': [2, 3], 'has_relu': true}", {0, 0}, {1, 1}, {2, 3}, false, true, -1, {1, 5, 5, 2}},
        {{1, 6, 7, 5}, 2, 3, "{'padding': 'same_lower', 'strides': [1, 3]}", {1, 1}, {1, 3}, {1, 1}, true, false, -1, {1, 6, 3, 5}},
    };
    for (const auto &c : cases) {
      for (const char *desc : {"cpu/naive", "cpu:chf/naive"}) {
        const int32_t C = c.in[3];
        std::vector<Weight> w = {{"kernel", {c.kh, c.kw, C}}};
        if (c.bias) w.push_back({"bias", {C}});
        runLayer(engine, "depthwise_conv2", c.params, desc, c.in, w, 40, c.out, [&](const std::vector<float> &x, const std::vector<std::vector<float>> &ws) {
          return depthwiseReference(c.in, c.out, x, ws[0], c.bias ? ws[1].data() : nullptr, c.kh, c.kw, c.pads, c.s, c.d, c.has_relu, c.max);
        });
      }
    }
  }
  {  // conv1: N, W, C by kw, C, K.
    const struct {
      Shape in;
      int kw, K;
      const char *params;
      int pad_left, stride, dilation;
      bool has_relu;
      double max;
      int ow;
    } cases[] = {
        {{2, 10, 4}, 3, 8, "{'padding': 'same_upper'}", 1, 1, 1, false, -1, 10},
        {{1, 10, 3}, 1, 2, "{'padding': 'same_lower', 'stride': 2}", 5, 2, 1, false, -1, 10},
        {{1, 9, 2}, 3, 3, "{'padding': 'causal', 'dilation': 2, 'has_relu': true}", 4, 1, 2, true, -1, 9},
        {{1, 8, 3}, 3, 2, "{'padding': 'general', 'pad_left': 2, 'pad_right': 0, 'stride': 2}", 2, 2, 1, false, -1, 5},
        {{3, 7, 2}, 2, 4, "{'has_relu': true, 'relu_max_value': 0.5, 'stride': 3}", 0, 3, 1, true, 0.5, 2},
    };
    for (const auto &c : cases) {
      const int32_t W = c.in[1], C = c.in[2];
      runLayer(engine, "conv1", c.params, "cpu/naive", c.in, {{"kernel", {c.kw, C, c.K}}, {"bias", {c.K}}}, 50, {c.in[0], c.ow, c.K},
               [&](const std::vector<float> &x, const std::vector<std::vector<float>> &w) {
                 std::vector<double> o;
                 for (int n = 0; n < c.in[0]; ++n)
                   for (int i = 0; i < c.ow; ++i)
                     for (int j = 0; j < c.K; ++j) {
                       double acc = w[1][j];
                       for (int t = 0; t < c.kw; ++t) {
                         const int at = i * c.stride - c.pad_left + t * c.dilation;
                         for (int ch = 0; at >= 0 && at < W && ch < C; ++ch) acc += (double)x[(n * W + at) * C + ch] * w[0][(t * C + ch) * c.K + j];
                       }
                       o.push_back(relu(acc, c.has_relu, c.max));
                     }
                 return o;
               });
    }
  }
  {  // dense, with and without bias, the ReLU at -1 and 0.
    const struct {
      int N, cin, cout;
      const char *params;
      bool bias, has_relu;
      double max;
    } cases[] = {{4, 10, 3, "{}", true, false, -1}, {2, 3, 100, "{'has_relu': true}", false, true, -1},
                 {1, 5, 7, "{'has_relu': true, 'relu_max_value': 0.0}", true, true, 0.0}};
    for (const auto &c : cases) {
      std::vector<Weight> w = {{"kernel", {c.cin, c.cout}}};
      if (c.bias) w.push_back({"bias", {c.cout}});
      runLayer(engine, "dense", c.params, "cpu/naive", {c.N, c.cin}, w, 60, {c.N, c.cout},
               [&](const std::vector<float> &x, const std::vector<std::vector<float>> &ws) {
                 std::vector<double> o;
                 for (int n = 0; n < c.N; ++n)
                   for (int i = 0; i < c.cout; ++i) {
                     double acc = c.bias ? ws[1][i] : 0.0;
                     for (int j = 0; j < c.cin; ++j) acc += (double)x[n * c.cin + j] * ws[0][j * c.cout + i];
                     o.push_back(relu(acc, c.has_relu, c.max));
                   }
                 return o;
               });
    }
  }
  {  // conv2t: each input pixel scatters its products, the kernel KH, KW,
     // Cout, Cin in natural order, cropped by crop (top, left).
    const struct {
      Shape in;
      int KH, KW, cout;
      const char *params;
      int s[2], crop[2];
      bool has_relu;
      Shape out;
    } cases[] = {
        {{1, 2, 3, 2}, 3, 3, 2, "{'strides': 2}", {2, 2}, {0, 0}, false, {1, 5, 7, 2}},
        {{2, 3, 2, 3}, 3, 2, 4, "{'padding': 'general', 'pads': 1, 'strides': [2, 1]}", {2, 1}, {1, 1}, false, {2, 5, 1, 4}},
        {{1, 5, 4, 2}, 3, 3, 3, "{'padding': 'same_upper', 'strides': 2, 'has_relu': true}", {2, 2}, {0, 0}, true, {1, 10, 8, 3}},
        {{1, 3, 3, 1}, 2, 2, 2, "{'strides': 1}", {1, 1}, {0, 0}, false, {1, 4, 4, 2}},
    };
    for (const auto &c : cases) {
      const int H = c.in[1], W = c.in[2], cin = c.in[3];
      runLayer(engine, "conv2t", c.params, "cpu/naive", c.in, {{"kernel", {c.KH, c.KW, c.cout, cin}}, {"bias", {c.cout}}}, 70, c.out,
               [&](const std::vector<float> &x, const std::vector<std::vector<float>> &w) {
                 const int OH = c.out[1], OW = c.out[2];
                 std::vector<double> o((size_t)c.in[0] * OH * OW * c.cout);
                 for (int n = 0; n < c.in[0]; ++n) {
                   for (int p = 0; p < OH * OW; ++p)
                     for (int j = 0; j < c.cout; ++j) o[((size_t)n * OH * OW + p) * c.cout + j] = w[1][j];
                   for (int ih = 0; ih < H; ++ih)
                     for (int iw = 0; iw < W; ++iw)
                       for (int k = 0; k < c.KH; ++k)
                         for (int l = 0; l < c.KW; ++l) {
                           const int oh = ih * c.s[0] + k - c.crop[0], ow = iw * c.s[1] + l - c.crop[1];
                           if (oh < 0 || oh >= OH || ow < 0 || ow >= OW) continue;
                           for (int j = 0; j < c.cout; ++j)
                             for (int ch = 0; ch < cin; ++ch)
                               o[(((size_t)n * OH + oh) * OW + ow) * c.cout + j] +=
                                   (double)x[((n * H + ih) * W + iw) * cin + ch] * w[0][((k * c.KW + l) * c.cout + j) * cin + ch];
                         }
                 }
                 for (double &v : o) v = relu(v, c.has_relu, -1);
                 return o;
               });
    }
  }
}

TEST(LayersConv, SeparableRunsAsDepthwiseThenPointwise) {
  Engine engine;
  const struct {
    Shape in;
    int kh, kw, cout;
    const char *params;
    int pads[2], s[2];
    bool pw_rank4, biases;
    Shape out;
  } cases[] = {
      {{1, 6, 5, 3}, 3, 3, 4, "{'padding': 'same_upper', 'depthwise_has_relu': true, 'pointwise_has_relu': true, 'pointwise_relu_max_value': 2.0}",
       {1, 1}, {1, 1}, false, true, {1, 6, 5, 4}},
      {{2, 7, 7, 2}, 3, 2, 3, "{'strides': 2}", {0, 0}, {2, 2}, true, false, {2, 3, 3, 3}},
      {{1, 7, 6, 2}, 3, 3, 2, "{'padding': 'general', 'pads': [2, 1, 0, 0], 'strides': 2}", {2, 1}, {2, 2}, false, true, {1, 4, 3, 2}},
  };
  const char *params_chain[] = {"cpu/naive", "cpu:chf/naive"};
  for (const auto &c : cases) {
    for (const char *desc : params_chain) {
      const int cin = c.in[3];
      std::vector<Weight> w = {{"depthwise_kernel", {c.kh, c.kw, cin}},
                               {"pointwise_kernel", c.pw_rank4 ? Shape{1, 1, cin, c.cout} : Shape{cin, c.cout}}};
      if (c.biases) {
        w.push_back({"depthwise_bias", {cin}});
        w.push_back({"pointwise_bias", {c.cout}});
      }
      const bool dw_relu = strstr(c.params, "depthwise_has_relu") != nullptr, pw_relu = strstr(c.params, "pointwise_has_relu") != nullptr;
      runLayer(engine, "separable_conv2", c.params, desc, c.in, w, 80, c.out,
               [&](const std::vector<float> &x, const std::vector<std::vector<float>> &ws) {
                 const Shape mid = {c.out[0], c.out[1], c.out[2], cin};
                 const int one[2] = {1, 1};
                 const std::vector<double> d =
                     depthwiseReference(c.in, mid, x, ws[0], c.biases ? ws[2].data() : nullptr, c.kh, c.kw, c.pads, c.s, one, dw_relu, -1);
                 std::vector<double> o;
                 for (size_t p = 0; p < d.size() / cin; ++p)
                   for (int j = 0; j < c.cout; ++j) {
                     double acc = c.biases ? ws[3][j] : 0.0;
                     for (int ch = 0; ch < cin; ++ch) acc += (double)(float)d[p * cin + ch] * ws[1][ch * c.cout + j];
                     o.push_back(relu(acc, pw_relu, pw_relu ? 2.0 : -1));
                   }
                 return o;
               });
    }
  }
}

// A parsed chain of one layer with zero-filled weights (values given for
// those named in values).
struct OneLayer {
  Chain chain;
  fen_dnn_DnnLayer *layer;
  fen_dnn_Result parsed;
  OneLayer(Engine &engine, const char *type, const char *params, const Shape &in, const std::vector<Weight> &weights,
           const char *desc = nullptr)
      : chain(engine.get(), "float32", in) {
    layer = chain.add("l", type, params, desc);
    uint32_t seed = 90;
    for (const Weight &w : weights) weight(chain, layer, w.name, w.shape, noiseFloats((size_t)count(w.shape), seed++));
    chain.end();
    engine.env.lines().clear();
    parsed = fen_dnn_DnnNet_parse(chain.net);
  }
  std::vector<float> w(const char *name) { return layers_test::floatsOf(fen_dnn_DnnLayer_findWeight(layer, name)); }
};

TEST(LayersConv, OtherLayoutsHoldTheirWeights) {
  Engine engine;
  {  // depthwise: khw, hwk32s (45 channels: 32, 8, 4, 1), khwk4, and khwk8 refused for 12 channels.
    OneLayer one(engine, "depthwise_conv2", "{}", {1, 4, 4, 45}, {{"kernel", {2, 3, 45}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK) << engine.log();
    const std::vector<float> k = one.w("kernel");
    const fen_dnn_Tensors *khw = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "float32_khw");
    ASSERT_EQ(shapesOf(khw), std::vector<Shape>(1, Shape{45, 2, 3}));
    for (int c = 0; c < 45; ++c)
      for (int t = 0; t < 6; ++t) ASSERT_EQ(valuesOf(khw, 0)[c * 6 + t], k[t * 45 + c]);
    const fen_dnn_Tensors *blocks = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "float32_hwk32s");
    const std::vector<Shape> expected = {{2, 3, 32}, {2, 3, 8}, {2, 3, 4}, {2, 3, 1}};
    ASSERT_EQ(shapesOf(blocks), expected);
    EXPECT_EQ(valuesOf(blocks, 2)[5 * 4 + 3], k[5 * 45 + 43]);
    const fen_dnn_Tensors *none = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "float32_khwk8");
    EXPECT_EQ(none, nullptr);
  }
  {
    OneLayer one(engine, "depthwise_conv2", "{}", {1, 4, 4, 8}, {{"kernel", {2, 2, 8}}, {"bias", {8}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK);
    const std::vector<float> k = one.w("kernel");
    const fen_dnn_Tensors *q = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "float32_khwk4");
    ASSERT_EQ(shapesOf(q), std::vector<Shape>(1, Shape{2, 2, 2, 4}));
    for (int g = 0; g < 2; ++g)
      for (int t = 0; t < 4; ++t)
        for (int j = 0; j < 4; ++j) ASSERT_EQ(valuesOf(q, 0)[(g * 4 + t) * 4 + j], k[t * 8 + g * 4 + j]);
    EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(one.layer, "kernel", "float16_khwk8")->dtype, FEN_DNN_DTYPE_FLOAT16);
    EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(one.layer, "bias", "float16_k")->dtype, FEN_DNN_DTYPE_FLOAT16);
  }
  {  // dense: kc, kck32 and ck32s for 45 outputs (32, 8, 4, 1).
    OneLayer one(engine, "dense", "{}", {2, 3}, {{"kernel", {3, 45}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK);
    const std::vector<float> k = one.w("kernel");
    const std::vector<float> kc = valuesOf(fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "float32_kc"), 0);
    for (int i = 0; i < 45; ++i)
      for (int j = 0; j < 3; ++j) ASSERT_EQ(kc[i * 3 + j], k[j * 45 + i]);
    const std::vector<float> kck = valuesOf(fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "float32_kck32"), 0);
    const int starts[] = {0, 32, 40, 44}, widths[] = {32, 8, 4, 1};
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < widths[b]; ++j) ASSERT_EQ(kck[starts[b] * 3 + c * widths[b] + j], k[c * 45 + starts[b] + j]);
    const fen_dnn_Tensors *blocks = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "float32_ck32s");
    const std::vector<Shape> expected = {{3, 32}, {3, 8}, {3, 4}, {3, 1}};
    EXPECT_EQ(shapesOf(blocks), expected);
    // Without a bias, a bias layout is a set without tensors.
    const fen_dnn_Tensors *bias = fen_dnn_DnnLayer_optimizeWeight(one.layer, "bias", "float32");
    if (bias) {
      EXPECT_EQ(fen_dnn_Tensors_getCount(bias), 0);
    }
  }
  {  // conv2t under "weight": ckhw and chwk.
    OneLayer one(engine, "conv2t", "{}", {1, 3, 3, 2}, {{"weight", {2, 3, 4, 2}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK) << engine.log();
    const std::vector<float> k = one.w("weight");
    const std::vector<float> ckhw = valuesOf(fen_dnn_DnnLayer_optimizeWeight(one.layer, "weight", "float32_ckhw"), 0);
    const std::vector<float> chwk = valuesOf(fen_dnn_DnnLayer_optimizeWeight(one.layer, "weight", "float32_chwk"), 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int o = 0; o < 4; ++o)
          for (int i = 0; i < 2; ++i) {
            const float v = k[((y * 3 + x) * 4 + o) * 2 + i];
            ASSERT_EQ(ckhw[((i * 4 + o) * 2 + y) * 3 + x], v);
            ASSERT_EQ(chwk[((i * 2 + y) * 3 + x) * 4 + o], v);
          }
    EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(one.layer, "weight", "float16_chwk")->dtype, FEN_DNN_DTYPE_FLOAT16);
  }
  {  // separable: ch8i over 13 channels (8, 4, 1), m4i over a rank-4 pointwise kernel of 6 (4, 1, 1).
    OneLayer one(engine, "separable_conv2", "{}", {1, 4, 4, 13}, {{"depthwise_kernel", {3, 3, 13}}, {"pointwise_kernel", {1, 1, 13, 6}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK) << engine.log();
    const std::vector<Shape> ch = {{3, 3, 8}, {3, 3, 4}, {3, 3, 1}}, m = {{13, 4}, {13, 1}, {13, 1}};
    EXPECT_EQ(shapesOf(fen_dnn_DnnLayer_optimizeWeight(one.layer, "depthwise_kernel", "ch8i")), ch);
    const fen_dnn_Tensors *pw = fen_dnn_DnnLayer_optimizeWeight(one.layer, "pointwise_kernel", "m4i");
    EXPECT_EQ(shapesOf(pw), m);
    EXPECT_EQ(valuesOf(pw, 2)[12], one.w("pointwise_kernel")[12 * 6 + 5]);
  }
}

TEST(LayersConv, InitsRefuseWhatTheRoutinesCannotCompute) {
  Engine engine;
  const struct {
    const char *type, *params;
    Shape in;
    std::vector<Weight> weights;
    const char *message;
  } cases[] = {
      {"conv1", "{}", {1, 8, 2}, {}, "fen_dnn_DnnLayerConv1_init(): 'l' has no kernel.\n"},
      {"conv1", "{}", {1, 8}, {{"kernel", {3, 2, 4}}}, "fen_dnn_DnnLayerConv1_init(): input rank of layer main.l is not 3.\n"},
      {"conv1", "{}", {1, 8, 2}, {{"kernel", {3, 3, 4}}}, "fen_dnn_DnnLayerConv1_init(): input and kernel shapes are inconsitent at main.l.\n"},
      {"conv1", "{}", {1, 8, 2}, {{"kernel", {3, 2, 4}}, {"bias", {5}}}, "fen_dnn_DnnLayerConv1_init(): kernel and bias shapes are inconsistent at main.l.\n"},
      {"conv1", "{'stride': 0}", {1, 8, 2}, {{"kernel", {3, 2, 4}}}, "fen_dnn_DnnLayerConv1_init(): stride must be >= 1 at main.l.\n"},
      {"conv1", "{'dilation': 0}", {1, 8, 2}, {{"kernel", {3, 2, 4}}}, "fen_dnn_DnnLayerConv1_init(): dilation must be >= 1 at main.l.\n"},
      {"conv1", "{}", {1, 4, 2}, {{"kernel", {5, 2, 4}}},
       "fen_dnn_DnnLayerConv1_init(): 'l' fails to make an output tensor because the input or weight has an invalid shape.\n"},
      {"depthwise_conv2", "{}", {1, 4, 4, 3}, {{"kernel", {3, 3, 2}}}, "fen_dnn_DnnLayerDepthwiseConv2_init(): main.l kernel has invalid shape.\n"},
      {"depthwise_conv2", "{}", {1, 4, 4, 3}, {}, "fen_dnn_DnnLayerDepthwiseConv2_init(): main.l has no kernel.\n"},
      {"depthwise_conv2", "{}", {1, 4, 4, 3}, {{"kernel", {3, 3, 3}}, {"bias", {2}}}, "fen_dnn_DnnLayerDepthwiseConv2_init(): main.l bias has invalid shape.\n"},
      {"depthwise_conv2", "{'strides': 0}", {1, 4, 4, 3}, {{"kernel", {3, 3, 3}}}, "'FEN_DNN_OK != ret' causes 'return ret'."},
      {"dense", "{}", {2, 4}, {{"kernel", {3, 2}}}, "fen_dnn_DnnLayerDense_init(): input and kernel shapes are not inconsistent at main.l.\n"},
      {"dense", "{}", {2, 3}, {{"kernel", {3, 2}}, {"bias", {4}}}, "fen_dnn_DnnLayerDense_init(): 'kernel and bias shapes are not inconsistent at main.l.\n"},
      {"dense", "{}", {2, 3, 1}, {{"kernel", {3, 2}}}, "fen_dnn_DnnLayerDense_init(): input rank of layer main.l is not 2.\n"},
      {"conv2t", "{}", {1, 3, 3}, {{"kernel", {3, 3, 2, 3}}}, "fen_dnn_DnnLayerConv2t_init(): 'main.l' has invalid shapes of a input, output, kernel or bias.\n"},
      {"conv2t", "{}", {1, 3, 3, 2}, {}, "fen_dnn_DnnLayerConv2t_parse(): 'main.l' has no kernel.\n"},
      {"conv2t", "{'padding': 'causal'}", {1, 3, 3, 2}, {{"kernel", {3, 3, 2, 2}}}, "fen_dnn_DnnLayerConv2t_init(): 'main.l' failed.\n"},
      {"separable_conv2", "{}", {1, 4, 4, 2}, {{"depthwise_kernel", {3, 3, 2}}}, "fen_dnn_DnnLayerSeparableConv2_init(): 'main.l' has no pointwise kernel.\n"},
      {"separable_conv2", "{}", {1, 4, 4, 2}, {{"depthwise_kernel", {3, 3, 2}}, {"pointwise_kernel", {2, 1, 2, 3}}},
       "fen_dnn_DnnLayerSeparableConv2_init(): 'main.l' has invalid shapes of a input, output, kernel or bias.\n"},
      {"separable_conv2", "{'padding': 'causal'}", {1, 4, 4, 2}, {{"depthwise_kernel", {3, 3, 2}}, {"pointwise_kernel", {2, 3}}},
       "fen_dnn_DnnLayerSeparableConv2_init(): 'main.l' fails to make an output tensor because the input or weight has an invalid shape.\n"},
      {"wg2dec", "{}", {1, 56, 56, 64}, {}, "fen_dnn_DnnLayerWg2dec_parse(): invalid input rank 4 at l.\n"},
      {"wg2enc", "{'kernel_shape': [3, 3, 16, 32]}", {1, 8, 8, 8}, {}, "'FEN_DNN_OK != ret' causes 'return ret'."},
      {"wg2conv", "{'input_shape': [1, 8, 8, 16]}", {1, 6, 6, 2, 2, 16}, {}, "'NULL == self->kernel' causes 'return FEN_DNN_ERROR_STATE'."},
      {"wg2conv", "{'input_shape': [1, 8, 8, 16]}", {1, 6, 6, 2, 3, 16}, {{"kernel", {3, 3, 16, 32}}},
       "fen_dnn_DnnLayerWg2conv_parse(): invalid input shape at at l.\n"},
  };
  for (const auto &c : cases) {
    OneLayer one(engine, c.type, c.params, c.in, c.weights);
    EXPECT_NE(one.parsed, FEN_DNN_OK) << c.message;
    EXPECT_TRUE(engine.logged(c.message)) << c.message << "\n" << engine.log();
  }
}

// conv2t with same padding and a kernel narrower than its stride keeps the
// rule that rewrites the pads for the direct convolution (t = K + OW - (W -
// 1) s - 2, the odd unit at the start): W = 4, K = 2, s = 3 gives OW = 12,
// pads 2 and 1, and input column i lands on columns 3i + 1 and 3i + 2 (one
// later than a crop of 0 would put it), columns 3i hold the bias alone.
TEST(LayersConv, TransposedSamePaddingWithAKernelNarrowerThanTheStride) {
  Engine engine;
  const std::vector<float> x = {1, 2, 3, 4}, taps = {1, 10};
  const std::vector<float> want = {0, 1, 10, 0, 2, 20, 0, 3, 30, 0, 4, 40};
  for (const char *padding : {"same_upper", "same_lower"}) {
    for (const char *desc : {"cpu/naive", "cpu"}) {
      SCOPED_TRACE(std::string(padding) + " " + desc);
      Chain chain(engine.get(), "float32", {1, 1, 4, 1});
      fen_dnn_Dnn_setThreadNum(&chain.dnn, 1);
      const std::string params = std::string("{'padding': '") + padding + "', 'strides': [1, 3]}";
      fen_dnn_DnnLayer *l = chain.add("l", "conv2t", params.c_str(), desc);
      weight(chain, l, "kernel", {1, 2, 1, 1}, taps);
      chain.end();
      ASSERT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_DnnLayerConv2t *obj = (const fen_dnn_DnnLayerConv2t *)l->obj;
      EXPECT_EQ(obj->pads[1], 2);  // left
      EXPECT_EQ(obj->pads[3], 1);  // right
      chain.setInput(layers_test::bytesOf(x));
      ASSERT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(layers_test::floatsOf(chain.output()), want);
    }
  }
}

// conv2, depthwise_conv2 and conv2t share one prologue: the same faults
// give the same result code from each type's init, in the same order, and
// a good layer passes all three.
TEST(LayersConv, TheThreeConvolutionsRefuseAlike) {
  Engine engine;
  struct Kind {
    const char *type;
    Shape kernel, other_c, bad_rank;  // a good kernel for C = 2, one for C = 3, one of a wrong rank
    int32_t cout;
  };
  const Kind kinds[] = {{"conv2", {3, 3, 2, 4}, {3, 3, 3, 4}, {3, 2, 4}, 4},
                        {"depthwise_conv2", {3, 3, 2}, {3, 3, 3}, {3, 3, 2, 1}, 2},
                        {"conv2t", {3, 3, 4, 2}, {3, 3, 4, 3}, {3, 4, 2}, 4}};
  const struct {
    const char *what;
    Shape in;
    int kernel;  // 0 none, 1 good, 2 other C, 3 wrong rank
    int32_t bias;  // extent of a bias (0: none; -1: cout; -2: cout + 1)
    const char *params;
    fen_dnn_Result result;
  } faults[] = {
      {"good", {1, 5, 5, 2}, 1, -1, "{}", FEN_DNN_OK},
      {"input rank 3", {1, 5, 2}, 1, 0, "{}", FEN_DNN_ERROR_STATE},
      {"no kernel", {1, 5, 5, 2}, 0, 0, "{}", FEN_DNN_ERROR_STATE},
      {"kernel of another C", {1, 5, 5, 2}, 2, 0, "{}", FEN_DNN_ERROR_STATE},
      {"kernel of another rank", {1, 5, 5, 2}, 3, 0, "{}", FEN_DNN_ERROR_STATE},
      {"bias of cout + 1", {1, 5, 5, 2}, 1, -2, "{}", FEN_DNN_ERROR_STATE},
      {"stride 0", {1, 5, 5, 2}, 1, 0, "{'strides': [1, 0]}", FEN_DNN_ERROR_PARAM},
      {"stride -2e9", {1, 5, 5, 2}, 1, 0, "{'strides': -2e9}", FEN_DNN_ERROR_PARAM},
  };
  for (const Kind &k : kinds) {
    for (const auto &f : faults) {
      SCOPED_TRACE(std::string(k.type) + ": " + f.what);
      std::vector<Weight> w;
      if (f.kernel) w.push_back({"kernel", f.kernel == 1 ? k.kernel : f.kernel == 2 ? k.other_c : k.bad_rank});
      if (f.bias) w.push_back({"bias", {f.bias == -1 ? k.cout : k.cout + 1}});
      OneLayer one(engine, k.type, f.params, f.in, w);
      const fen_dnn_DnnLayerCB *cb = fen_dnn_Dnn_static_findLayerCB(engine.get(), k.type);
      ASSERT_NE(cb, nullptr);
      EXPECT_EQ(one.parsed == FEN_DNN_OK, f.result == FEN_DNN_OK) << engine.log();
      if (f.result != FEN_DNN_OK) {  // the init again on the refused layer, to read its own code
        one.layer->parsing = 1;
        EXPECT_EQ(cb->init(one.layer->obj, one.layer), f.result) << engine.log();
        one.layer->parsing = 0;
      }
    }
  }
}

TEST(LayersConv, WinogradStagesShapeTheirGeometry) {
  Engine engine;
  // wg2enc (1, 8, 8, 16), kernel 3 x 3 x 16 x 32, tile 4: alpha 6, tiles 2 x 2.
  OneLayer enc(engine, "wg2enc", "{'tile_size': [4, 4], 'kernel_shape': [3, 3, 16, 32]}", {1, 8, 8, 16}, {});
  ASSERT_EQ(enc.parsed, FEN_DNN_OK) << engine.log();
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(enc.layer, 0)), (Shape{1, 6, 6, 2, 2, 16}));
  OneLayer conv(engine, "wg2conv", "{'input_shape': [1, 8, 8, 16], 'tile_size': [4, 4]}", {1, 6, 6, 2, 2, 16}, {{"kernel", {3, 3, 16, 40}}});
  ASSERT_EQ(conv.parsed, FEN_DNN_OK) << engine.log();
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(conv.layer, 0)), (Shape{1, 6, 6, 2, 2, 40}));
  const std::vector<Shape> split = {{6, 6, 16, 16}, {6, 6, 16, 16}, {6, 6, 16, 8}};
  const fen_dnn_Tensors *set = fen_dnn_DnnLayer_optimizeWeight(conv.layer, "kernel", "float32_winograd4x4_hwck16");
  EXPECT_EQ(shapesOf(set), split);
  if (set) {
    EXPECT_EQ(set->storable, 0);
  }
  EXPECT_EQ(fen_dnn_DnnLayer_optimizeWeight0(conv.layer, "kernel", "float16_winograd4x4")->dtype, FEN_DNN_DTYPE_FLOAT16);
  fen_dnn_Tensors scratch;
  fen_dnn_construct_Tensors(&scratch, engine.get());
  ASSERT_EQ(fen_dnn_Tensors_init(&scratch, conv.chain.dnn.mgr, nullptr, nullptr), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DnnLayerWg2conv_optimizeWeight(conv.layer->obj, &scratch, "kernel", "float32_winograd2x2"), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_DnnLayerWg2conv_optimizeWeight(conv.layer->obj, &scratch, "kernel", "float32_winograd4x4_hw"),
            FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_dnn_DnnLayerWg2conv_optimizeWeight(conv.layer->obj, &scratch, "bias", "float32_winograd4x4"), FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_Tensors_cleanup(&scratch);
  OneLayer dec(engine, "wg2dec", "{'input_shape': [1, 8, 8, 16], 'tile_size': [4, 4], 'kernel_shape': [3, 3, 16, 32]}",
               {1, 6, 6, 2, 2, 32}, {});
  ASSERT_EQ(dec.parsed, FEN_DNN_OK) << engine.log();
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(dec.layer, 0)), (Shape{1, 6, 6, 32}));
  // A kernel of width 1 has tiles of width 1.
  OneLayer narrow(engine, "wg2enc", "{'tile_size': [4, 4], 'kernel_shape': [3, 1, 2, 2]}", {1, 8, 5, 2}, {});
  ASSERT_EQ(narrow.parsed, FEN_DNN_OK) << engine.log();
  EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(narrow.layer, 0)), (Shape{1, 6, 1, 2, 5, 2}));
}

TEST(LayersConv, TasksCoverWholeRowsOfAboutSixtyFourKiloMacs) {
  Engine engine;
  auto tasks = [&](OneLayer &one) {
    EXPECT_EQ(fen_dnn_Dnn_compile(&one.chain.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&one.chain.dnn, one.layer);
    return r ? r->forward.task_nums[0] : -1;
  };
  {  // conv2: 3 x 3 x 64 x 64 per pixel leaves 1 row a task (OH 5, N 3: 15);
     // 4 products per pixel over 8192 columns 2 rows (3 tasks per image).
    OneLayer big(engine, "conv2", "{'padding': 'same'}", {3, 5, 4, 64}, {{"kernel", {3, 3, 64, 64}}}, "cpu/naive");
    EXPECT_EQ(tasks(big), 15);
    OneLayer small(engine, "conv2", "{}", {3, 5, 8192, 1}, {{"kernel", {1, 1, 1, 4}}}, "cpu/naive");
    EXPECT_EQ(tasks(small), 9);
    OneLayer chf(engine, "conv2", "{}", {2, 5, 4, 3}, {{"kernel", {3, 3, 3, 2}}}, "cpu:chf/naive");
    EXPECT_EQ(tasks(chf), 2 * 3);
  }
  {  // conv1: kw 3, C 4, K 8: 682 positions a task; OW 1000, N 2: 4 tasks.
    OneLayer one(engine, "conv1", "{'padding': 'same'}", {2, 1000, 4}, {{"kernel", {3, 4, 8}}});
    EXPECT_EQ(tasks(one), 4);
  }
  {  // dense: Cin 3 gives 21845 outputs a task, one task per image.
    OneLayer one(engine, "dense", "{}", {2, 3}, {{"kernel", {3, 100}}});
    EXPECT_EQ(tasks(one), 2);
  }
  {  // depthwise: OW 1, C 8, 3 x 3: 910 rows a task.
    OneLayer one(engine, "depthwise_conv2", "{'padding': 'same'}", {1, 1000, 1, 8}, {{"kernel", {3, 3, 8}}}, "cpu/naive");
    EXPECT_EQ(tasks(one), 2);
  }
}

// Each value of a qint8 tensor, decoded by its entry along axis, within
// half a step of want(index) (a step when the mode dithers the rounding).
void expectDecodes(const fen_dnn_Tensor *q, int32_t axis, const std::function<float(int64_t)> &want, const char *what) {
  ASSERT_NE(q, nullptr) << what;
  ASSERT_EQ(q->dtype, FEN_DNN_DTYPE_QINT8) << what;
  int64_t inner = 1;
  for (int32_t a = axis + 1; a < q->rank; ++a) inner *= q->shape[a];
  for (int64_t i = 0; i < q->num; ++i) {
    const fen_dnn_Quant &e = q->quants[q->quant_num == 1 ? 0 : (i / inner) % q->shape[axis]];
    const float got = e.scale * ((const int8_t *)q->data)[i] + e.offset;
    ASSERT_NEAR(got, want(i), e.scale * (q->qmode & FEN_DNN_QMODE_DITHER ? 1.0f : 0.5f) + 1e-6f) << what << " at " << i;
  }
}

TEST(LayersConv, Qint8LayoutsQuantiseTheirBlocks) {
  Engine engine;
  {  // conv2, C 6, K 20: c4 groups padded with zeros; 20 is not covered by 16 and 8.
    OneLayer one(engine, "conv2", "{}", {1, 4, 4, 6}, {{"kernel", {3, 3, 6, 24}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK);
    const std::vector<float> k = one.w("kernel");
    const fen_dnn_Tensors *pc = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pc_sym_hwck32c4s");
    const std::vector<Shape> blocks = {{3, 3, 2, 16, 4}, {3, 3, 2, 8, 4}};
    ASSERT_EQ(shapesOf(pc), blocks);
    for (int b = 0; b < 2; ++b) {
      const int first = b * 16, B = b ? 8 : 16;
      expectDecodes(fen_dnn_Tensors_get(pc, b), 3, [&](int64_t i) {
        const int64_t l = i % 4, j = i / 4 % B, g = i / 4 / B % 2, tap = i / 4 / B / 2;
        const int64_t c = g * 4 + l;
        return c < 6 ? k[(tap * 6 + c) * 24 + first + j] : 0.0f;
      }, "pc c4");
    }
    // Per tensor: every block has the whole kernel's scale.
    const fen_dnn_Tensors *pt = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pt_asym_hwck32c2s");
    ASSERT_EQ(fen_dnn_Tensors_getCount(pt), 2);
    EXPECT_EQ(fen_dnn_Tensors_get(pt, 0)->quants[0].scale, fen_dnn_Tensors_get(pt, 1)->quants[0].scale);
    EXPECT_EQ(shapeOf(fen_dnn_Tensors_get(pt, 0)), (Shape{3, 3, 3, 16, 2}));
    const fen_dnn_Tensor *hwkc = fen_dnn_DnnLayer_optimizeWeight0(one.layer, "kernel", "qint8_pc_asym_hwkc");
    EXPECT_EQ(shapeOf(hwkc), (Shape{3, 3, 24, 6}));
    expectDecodes(hwkc, 2, [&](int64_t i) { return k[(i / 144 * 6 + i % 6) * 24 + i / 6 % 24]; }, "hwkc");
    const std::vector<Shape> by16 = {{3, 3, 6, 16}, {3, 3, 6, 8}};
    EXPECT_EQ(shapesOf(fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pc_asym_hwck16")), by16);
    EXPECT_EQ(fen_dnn_Tensors_getCount(fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pt_sym_pairwise_hwck64c4s")), 2);
  }
  {
    OneLayer one(engine, "conv2", "{}", {1, 4, 4, 4}, {{"kernel", {1, 1, 4, 20}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK);
    fen_dnn_Tensors set;
    fen_dnn_construct_Tensors(&set, engine.get());
    ASSERT_EQ(fen_dnn_Tensors_init(&set, one.chain.dnn.mgr, nullptr, nullptr), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_DnnLayerConv2_optimizeWeight(one.layer->obj, &set, "kernel", "qint8_pc_sym_hwck32c4s"), FEN_DNN_ERROR_PARAM);
    EXPECT_EQ(fen_dnn_Tensors_getCount(&set), 1);  // the block of 16 stays
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC4s(&set, fen_dnn_DnnLayer_findWeight(one.layer, "kernel"), 12, 8,
                                                               FEN_DNN_DTYPE_QINT8, 6),
              FEN_DNN_ERROR_PARAM);
    EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(): invalid step 12\n"));
    fen_dnn_Tensors_cleanup(&set);
  }
  {  // dense: ck_ksep along Cout, and c4 blocks of a rank-2 kernel.
    OneLayer one(engine, "dense", "{}", {1, 6}, {{"kernel", {6, 40}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK);
    const std::vector<float> k = one.w("kernel");
    const fen_dnn_Tensor *q = fen_dnn_DnnLayer_optimizeWeight0(one.layer, "kernel", "qint8_ck_ksep");
    EXPECT_EQ(q->quant_num, 40);
    expectDecodes(q, 1, [&](int64_t i) { return k[i]; }, "ck_ksep");
    const std::vector<Shape> blocks = {{1, 1, 2, 32, 4}, {1, 1, 2, 8, 4}};
    EXPECT_EQ(shapesOf(fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_ck32c4_kseps")), blocks);
  }
  {  // depthwise over 45 channels.
    OneLayer one(engine, "depthwise_conv2", "{}", {1, 4, 4, 45}, {{"kernel", {2, 2, 45}}});
    ASSERT_EQ(one.parsed, FEN_DNN_OK);
    const std::vector<float> k = one.w("kernel");
    const fen_dnn_Tensor *hwk = fen_dnn_DnnLayer_optimizeWeight0(one.layer, "kernel", "qint8_pc_asym_hwk");
    EXPECT_EQ(hwk->qmode, 0x5A);
    expectDecodes(hwk, 2, [&](int64_t i) { return k[i]; }, "hwk");
    auto widths = [](const fen_dnn_Tensors *set, int32_t axis) {
      std::vector<int32_t> w;
      for (int32_t i = 0; set && i < fen_dnn_Tensors_getCount(set); ++i) w.push_back(fen_dnn_Tensors_get(set, i)->shape[axis]);
      return w;
    };
    const fen_dnn_Tensors *quad = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pc_sym_hwk16v4s");
    EXPECT_EQ(widths(quad, 2), (std::vector<int32_t>{16, 16, 8, 4, 1}));
    EXPECT_EQ(widths(fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pt_asym_hwk32v4s"), 2),
              (std::vector<int32_t>{32, 8, 1, 1, 1, 1, 1}));
    {  // q, -q, -z, z.
      const fen_dnn_Tensor *t = fen_dnn_Tensors_get(quad, 1);
      const int8_t *v = (const int8_t *)t->data;
      for (int64_t i = 0; i < t->num / 4; ++i) {
        fen_dnn_Quant e = t->quants[i % 16];
        const int32_t z = fen_dnn_Quant_calcZeroPoint(&e);
        ASSERT_EQ(v[i * 4 + 1], (int8_t)-v[i * 4]);
        ASSERT_EQ(v[i * 4 + 2], (int8_t)-z);
        ASSERT_EQ(v[i * 4 + 3], (int8_t)z);
        ASSERT_NEAR(e.scale * v[i * 4] + e.offset, k[i / 16 * 45 + 16 + i % 16], e.scale + 1e-6f);  // dithered
      }
    }
    const fen_dnn_Tensors *pair = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_hwc2k32_kseps");
    EXPECT_EQ(widths(pair, 3), (std::vector<int32_t>{32, 8, 1, 1, 1, 1, 1}));
    expectDecodes(fen_dnn_Tensors_get(pair, 1), 3, [&](int64_t i) {
      const int64_t j = i % 8, row = i / 8 % 2, tap = i / 16, c = 32 + j;
      return c % 2 == row ? k[tap * 45 + c] : 0.0f;
    }, "pair");
    const fen_dnn_Tensors *pt = fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pt_hwk16s");
    EXPECT_EQ(widths(pt, 2), (std::vector<int32_t>{16, 16, 8, 1, 1, 1, 1, 1}));
    for (int32_t i = 1; pt && i < fen_dnn_Tensors_getCount(pt); ++i)
      EXPECT_EQ(fen_dnn_Tensors_get(pt, i)->quants[0].scale, fen_dnn_Tensors_get(pt, 0)->quants[0].scale);
    EXPECT_EQ(widths(fen_dnn_DnnLayer_optimizeWeight(one.layer, "kernel", "qint8_pc_hwk8s"), 2),
              (std::vector<int32_t>{8, 8, 8, 8, 8, 1, 1, 1, 1, 1}));
  }
}
}  // namespace
