// The NEON Winograd routines: conv2 by F(m x m, 3 x 3) tiles in one stage
// per task (nxn) and in three stages (nxn2), and the wg2enc / wg2conv /
// wg2dec chain, against a direct convolution in double within the
// transforms' rounding; nxn and nxn2 add the same products in the same
// order and agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_neon_winograd.h"
#include "neon_test_util.h"

namespace {

using layers_test::Engine;
using neon_test::boundTo;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using Shape = std::vector<int32_t>;

struct WgCase {
  Shape in;                            // N, H, W, C
  int32_t K;
  int32_t pads[4];                     // top, left, bottom, right
  int32_t tile;
  const char *nxn_params;              // cache and task_unit of nxn
  bool bias, has_relu;
  float relu_max;
};

// The direct convolution in double, and for each output the sum of the
// magnitudes of its terms (the scale of the transforms' rounding).
std::vector<double> direct(const WgCase &c, const std::vector<float> &x, const std::vector<float> &w, const std::vector<float> &b,
                           std::vector<double> *scale, Shape *shape) {
  const int32_t N = c.in[0], H = c.in[1], W = c.in[2], C = c.in[3], K = c.K;
  const int32_t OH = H + c.pads[0] + c.pads[2] - 2, OW = W + c.pads[1] + c.pads[3] - 2;
  *shape = {N, OH, OW, K};
  std::vector<double> out;
  for (int32_t n = 0; n < N; ++n)
    for (int32_t oy = 0; oy < OH; ++oy)
      for (int32_t ox = 0; ox < OW; ++ox)
        for (int32_t k = 0; k < K; ++k) {
          double s = c.bias ? b[(size_t)k] : 0.0, m = std::fabs(s);
          for (int32_t ky = 0; ky < 3; ++ky)
            for (int32_t kx = 0; kx < 3; ++kx) {
              const int32_t iy = oy + ky - c.pads[0], ix = ox + kx - c.pads[1];
              if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
              for (int32_t ch = 0; ch < C; ++ch) {
                const double t = (double)x[(((size_t)n * H + iy) * W + ix) * C + ch] * w[(((size_t)ky * 3 + kx) * C + ch) * K + k];
                s += t, m += std::fabs(t);
              }
            }
          if (c.has_relu) s = s < 0 ? 0 : (c.relu_max >= 0 && s > c.relu_max ? c.relu_max : s);
          out.push_back(s);
          scale->push_back(m);
        }
  return out;
}

std::string convParams(const WgCase &c) {
  char p[256];
  snprintf(p, sizeof p, "{'padding': 'general', 'pads': [%d, %d, %d, %d], 'has_relu': %s, 'relu_max_value': %g}", c.pads[0], c.pads[1],
           c.pads[2], c.pads[3], c.has_relu ? "true" : "false", c.relu_max);
  return p;
}

// One conv2 layer under desc with the routine's tuning values; the output.
std::vector<float> runConv(Engine &engine, const WgCase &c, const char *desc, const std::string &params, const std::vector<float> &x,
                           const std::vector<float> &w, const std::vector<float> &b, const fen_dnn_DnnRoutineCB *rec,
                           int32_t threads = 3) {
  Graph g(engine.get());
  g.source("float32", c.in);
  fen_dnn_DnnLayer *l = g.add("conv2", convParams(c).c_str(), desc);
  EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, threads), FEN_DNN_OK);
  g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, c.in[3], c.K}, w.data());
  if (c.bias) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {c.K}, b.data());
  if (!params.empty()) EXPECT_EQ(fen_dnn_Params_fromText(&l->routine_params, params.c_str()), FEN_DNN_OK) << params;
  EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  if (rec) EXPECT_TRUE(boundTo(g, *rec)) << desc << " " << params << engine.log();
  g.set(0, x);
  EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  return g.result<float>();
}

void expectClose(const std::vector<float> &got, const std::vector<double> &want, const std::vector<double> &scale, double tol,
                 const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (!(std::fabs(got[i] - want[i]) <= tol * (1.0 + scale[i]))) {
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i];
      return;
    }
  }
}

// Tiles 2 to 8; moved-back edge tiles (OH 5, OW 7 with m 4); every block
// width (K 45: 32 + 8 + 4 + 1; 60: 32 + 16 + 8 + 4; 3: singles); pads that
// put corner windows outside the input; a last task with fewer tiles than
// task_unit; chunks of one channel (cache 64); every ReLU form.
const WgCase kCases[] = {
    {{1, 5, 7, 3}, 45, {1, 1, 1, 1}, 4, "{'task_unit': 3}", true, false, -1},
    {{2, 6, 6, 5}, 3, {0, 0, 0, 0}, 2, "{'task_unit': 4}", false, true, -1},
    {{1, 5, 5, 7}, 60, {1, 1, 1, 1}, 2, "{'task_unit': 4, 'cache': 64}", true, true, 0.5f},
    {{1, 11, 9, 6}, 16, {1, 2, 0, 1}, 6, "{'task_unit': 1}", true, false, -1},
    {{2, 12, 13, 9}, 13, {1, 1, 1, 1}, 8, "{'task_unit': 2, 'cache': 100}", true, true, 0.0f},
    {{1, 10, 17, 33}, 8, {2, 0, 0, 1}, 8, "{'task_unit': 4}", false, false, -1},
};

TEST(NeonWinograd, TilesMatchTheDirectConvolution) {
  Engine engine;
  uint32_t seed = 11;
  for (const WgCase &c : kCases) {
    SCOPED_TRACE("in " + layers_test::shapeText(c.in) + " K " + std::to_string(c.K) + " tile " + std::to_string(c.tile));
    const int32_t C = c.in[3];
    const std::vector<float> x = floats(layers_test::countOf(c.in), seed++), w = floats(9 * C * c.K, seed++, -1, 1),
                             b = floats(c.K, seed++);
    std::vector<double> scale;
    Shape shape;
    const std::vector<double> want = direct(c, x, w, b, &scale, &shape);
    const std::string tile = "'tile_size': " + std::to_string(c.tile);
    std::string nxn = c.nxn_params;
    nxn.insert(1, tile + ", ");
    const std::vector<float> one = runConv(engine, c, "cpu/wg3x3_nxn_neon", nxn, x, w, b, &fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxnNeon);
    const std::vector<float> three =
        runConv(engine, c, "cpu/wg3x3_nxn2_neon", "{" + tile + "}", x, w, b, &fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxn2Neon);
    const double tol = c.tile <= 4 ? 2e-5 : 2e-4;
    expectClose(one, want, scale, tol, "nxn");
    // The chunks do not change the order of the sums: the stages agree.
    std::string where;
    EXPECT_TRUE(sameFloats(one, three, &where)) << where;
  }
}

// Layers the tile routines refuse fall back to another conv2 routine.
TEST(NeonWinograd, RefusedLayersFallBack) {
  Engine engine;
  const struct {
    Shape in;
    int32_t pads[4];
    const char *desc, *params;
    bool taken;
  } cases[] = {
      {{1, 5, 5, 2}, {0, 0, 0, 0}, "cpu/wg3x3_nxn_neon", "{'tile_size': 4}", false},          // 3 x 3 output, tile 4
      {{1, 6, 6, 2}, {0, 0, 0, 0}, "cpu/wg3x3_nxn_neon", "{'tile_size': 2, 'task_unit': 8}", false},  // 4 tiles < 8
      {{1, 6, 6, 2}, {0, 0, 0, 0}, "cpu/wg3x3_nxn2_neon", "{'tile_size': 2}", true},          // no task_unit test
      {{1, 4, 4, 2}, {0, 0, 0, 0}, "cpu/wg3x3_nxn2_neon", "{'tile_size': 2}", true},          // one 2 x 2 tile
      {{1, 4, 4, 2}, {0, 0, 0, 0}, "cpu/wg3x3_nxn2_neon", "{'tile_size': 4}", false},
      {{1, 14, 14, 2}, {0, 0, 0, 0}, "cpu/wg3x3_nxn2_neon", "{'tile_size': 10}", false},      // no matrices here
      {{1, 14, 14, 2}, {0, 0, 0, 0}, "cpu/wg3x3_nxn_neon", "{'tile_size': 3}", false},
  };
  for (const auto &t : cases) {
    WgCase c = {t.in, 4, {t.pads[0], t.pads[1], t.pads[2], t.pads[3]}, 2, "", false, false, -1};
    const std::vector<float> x = floats(layers_test::countOf(c.in), 3), w = floats(9 * c.in[3] * 4, 4, -1, 1);
    std::vector<double> scale;
    Shape shape;
    const std::vector<double> want = direct(c, x, w, {}, &scale, &shape);
    Graph g(engine.get());
    g.source("float32", c.in);
    fen_dnn_DnnLayer *l = g.add("conv2", convParams(c).c_str(), t.desc);
    g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, c.in[3], 4}, w.data());
    ASSERT_EQ(fen_dnn_Params_fromText(&l->routine_params, t.params), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const bool nxn = strstr(t.desc, "nxn2") == nullptr;
    EXPECT_EQ(boundTo(g, nxn ? fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxnNeon : fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxn2Neon), t.taken)
        << t.desc << " " << t.params;
    g.set(0, x);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    expectClose(g.result<float>(), want, scale, 1e-5, t.params);
  }
}

TEST(NeonWinograd, GeometryQueries) {
  Engine engine;
  Graph g(engine.get());
  g.source("float32", {1, 5, 7, 2});
  WgCase c = {{1, 5, 7, 2}, 4, {1, 1, 1, 1}, 4, "", false, false, -1};
  fen_dnn_DnnLayer *l = g.add("conv2", convParams(c).c_str(), "cpu/wg3x3_nxn_neon");
  g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, 2, 4}, floats(72, 1).data());
  ASSERT_EQ(fen_dnn_Params_fromText(&l->routine_params, "{'tile_size': 4, 'task_unit': 4}"), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxnNeon));
  void *obj = g.routine()->obj;
  int32_t r[4];
  // Tile 3: second row (moved back to row 1), second column (moved back to 3).
  EXPECT_EQ(fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_translateToOutput(obj, 3, &r[0], &r[1], &r[2], &r[3]), FEN_DNN_OK);
  EXPECT_EQ(Shape(r, r + 4), (Shape{3, 1, 7, 5}));
  EXPECT_EQ(fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_translateToInput(obj, 3, &r[0], &r[1], &r[2], &r[3]), FEN_DNN_OK);
  EXPECT_EQ(Shape(r, r + 4), (Shape{2, 0, 8, 6}));
}

// Every output pixel is written by exactly one task (moved-back edge tiles
// write only what their neighbour does not), so tasks need no lock: each
// task runs alone on an output of NaN, and the pixels it leaves finite are
// counted.
TEST(NeonWinograd, EveryOutputPixelHasOneWriter) {
  Engine engine;
  const WgCase cases[] = {
      {{1, 5, 7, 3}, 6, {1, 1, 1, 1}, 4, "{'task_unit': 1}", true, false, -1},
      {{2, 9, 13, 2}, 5, {0, 1, 0, 0}, 6, "{'task_unit': 3}", false, false, -1},
      {{1, 12, 10, 4}, 4, {1, 1, 1, 1}, 8, "{'task_unit': 1}", true, false, -1},
  };
  for (const WgCase &c : cases) {
    for (const char *desc : {"cpu/wg3x3_nxn_neon", "cpu/wg3x3_nxn2_neon"}) {
      SCOPED_TRACE(std::string(desc) + " tile " + std::to_string(c.tile));
      const bool nxn = strstr(desc, "nxn2") == nullptr;
      Graph g(engine.get());
      g.source("float32", c.in);
      fen_dnn_DnnLayer *l = g.add("conv2", convParams(c).c_str(), desc);
      g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, c.in[3], c.K}, floats(9 * c.in[3] * c.K, 2).data());
      std::string params = nxn ? c.nxn_params : "{}";
      params.insert(1, "'tile_size': " + std::to_string(c.tile) + (params.size() > 2 ? ", " : ""));
      ASSERT_EQ(fen_dnn_Params_fromText(&l->routine_params, params.c_str()), FEN_DNN_OK) << params;
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      ASSERT_TRUE(boundTo(g, nxn ? fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxnNeon : fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxn2Neon));
      g.set(0, floats(layers_test::countOf(c.in), 1));
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_DnnForward &f = g.routine()->forward;
      const int stage = nxn ? 0 : 2;
      fen_dnn_DnnForwardArg arg = {};
      arg.task_num = f.task_nums[stage];
      arg.worker_num = 1;
      fen_dnn_Tensor *out = g.out();
      float *y = (float *)out->data;
      std::vector<int> writers((size_t)out->num, 0);
      for (int32_t t = 0; t < arg.task_num; ++t) {
        for (int64_t i = 0; i < out->num; ++i) y[i] = NAN;
        ASSERT_EQ(f.fns[stage](f.args[stage] ? f.args[stage] : g.routine()->obj, t, &arg), FEN_DNN_OK);
        for (int64_t i = 0; i < out->num; ++i) writers[(size_t)i] += !std::isnan(y[i]);
      }
      for (size_t i = 0; i < writers.size(); ++i) ASSERT_EQ(writers[i], 1) << "element " << i;
    }
  }
}

// ---- the wg2enc -> wg2conv -> wg2dec chain ----

struct ChainCase {
  Shape in;
  int32_t K, kh, kw;
  int32_t pads[4];
  int32_t mh, mw;
  bool bias, has_relu;
  float relu_max;
  const char *enc, *conv, *dec;        // tuning values
};

std::vector<float> runChain(Engine &engine, const ChainCase &c, const char *desc, const std::vector<float> &x, const std::vector<float> &w,
                            const std::vector<float> &b, bool expect_neon) {
  const int32_t C = c.in[3];
  char kernel[64], common[160], dec[320];
  snprintf(kernel, sizeof kernel, "[%d, %d, %d, %d]", c.kh, c.kw, C, c.K);
  snprintf(common, sizeof common, "'pads': [%d, %d, %d, %d], 'tile_size': [%d, %d]", c.pads[0], c.pads[1], c.pads[2], c.pads[3], c.mh,
           c.mw);
  const std::string shape = layers_test::shapeText(c.in);
  const std::string enc_p = std::string("{") + common + ", 'kernel_shape': " + kernel + "}";
  const std::string conv_p = std::string("{") + common + ", 'input_shape': " + shape + "}";
  snprintf(dec, sizeof dec, "{%s, 'input_shape': %s, 'kernel_shape': %s, 'has_relu': %s, 'relu_max_value': %g}", common, shape.c_str(),
           kernel, c.has_relu ? "true" : "false", c.relu_max);
  layers_test::Chain chain(engine.get(), "float32", c.in);
  fen_dnn_Dnn_setThreadNum(&chain.dnn, 3);
  fen_dnn_DnnLayer *layers[3] = {chain.add("enc", "wg2enc", enc_p.c_str(), desc), chain.add("conv", "wg2conv", conv_p.c_str(), desc),
                                 chain.add("dec", "wg2dec", dec, desc)};
  const char *tuning[3] = {c.enc, c.conv, c.dec};
  for (int i = 0; i < 3; ++i) {
    if (expect_neon && tuning[i]) EXPECT_EQ(fen_dnn_Params_fromText(&layers[i]->routine_params, tuning[i]), FEN_DNN_OK);
  }
  auto weight = [&](fen_dnn_DnnLayer *l, const char *name, const Shape &s, const std::vector<float> &v) {
    fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(&chain.dnn, nullptr);
    ASSERT_EQ(fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, (int32_t)s.size(), s.data()), FEN_DNN_OK);
    memcpy(t->data, v.data(), (size_t)t->size);
    ASSERT_NE(fen_dnn_DnnLayer_setWeightP(l, name, t), nullptr);
    fen_dnn_TensorMgr_destroyTensor(chain.dnn.mgr, t);
  };
  weight(layers[1], "kernel", {c.kh, c.kw, C, c.K}, w);
  if (c.bias) weight(layers[2], "bias", {c.K}, b);
  chain.end();
  EXPECT_EQ(fen_dnn_Dnn_compile(&chain.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_DnnRoutineCB *recs[3] = {&fen_dnn_DnnRoutineCB_Wg2encCpuNeon, &fen_dnn_DnnRoutineCB_Wg2convCpuNeon,
                                         &fen_dnn_DnnRoutineCB_Wg2decCpuNeon};
  for (int i = 0; i < 3; ++i) {
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&chain.dnn, layers[i]);
    const bool neon = r && r->cb && r->cb->compile == recs[i]->compile;
    EXPECT_EQ(neon, expect_neon && (i == 0 || c.K % 16 == 0)) << i << " " << desc;
  }
  EXPECT_NO_FATAL_FAILURE(chain.setInput(layers_test::bytesOf(x)));
  EXPECT_EQ(fen_dnn_Dnn_forward(&chain.dnn), FEN_DNN_OK) << engine.log();
  return layers_test::floatsOf(chain.output());
}

TEST(NeonWinograd, ChainMatchesTheDirectConvolution) {
  Engine engine;
  // C 3 (three single-channel passes), C 40 (32 + 8), K 48 (dec blocks 32
  // and 16), OH 5 with mH 4 (the second tile row writes one row), pad 1,
  // 7 tiles in groups of 6, a 5 x 5 kernel and a 3 x 1 one (mW 1), K 40
  // (wg2conv and wg2dec refused: the portable routines run).
  const ChainCase cases[] = {
      {{1, 5, 6, 3}, 48, 3, 3, {1, 1, 1, 1}, 4, 4, true, false, -1, "{'blocks_in_task': 2}", "{'gxys_in_task': 6}", "{'blocks_in_task': 3}"},
      {{2, 4, 14, 40}, 16, 3, 3, {0, 0, 0, 0}, 2, 2, true, true, -1, "{'blocks_in_task': 1}", "{'gxys_in_task': 6, 'cache': 256}",
       "{'blocks_in_task': 1}"},
      {{1, 9, 8, 20}, 32, 5, 5, {2, 2, 2, 2}, 4, 2, false, true, 0.25f, nullptr, "{'gxys_in_task': 12}", nullptr},
      {{1, 6, 7, 36}, 64, 3, 1, {1, 0, 1, 0}, 6, 1, true, false, -1, "{'blocks_in_task': 8}", nullptr, "{'blocks_in_task': 1}"},
      {{1, 5, 6, 3}, 40, 3, 3, {1, 1, 1, 1}, 2, 2, true, false, -1, nullptr, nullptr, nullptr},
  };
  uint32_t seed = 77;
  for (const ChainCase &c : cases) {
    SCOPED_TRACE("in " + layers_test::shapeText(c.in) + " K " + std::to_string(c.K) + " tile " + std::to_string(c.mh) + "x" +
                 std::to_string(c.mw));
    const int32_t N = c.in[0], H = c.in[1], W = c.in[2], C = c.in[3], K = c.K;
    const std::vector<float> x = floats(layers_test::countOf(c.in), seed++), w = floats(c.kh * c.kw * C * K, seed++, -1, 1),
                             b = floats(K, seed++);
    const int32_t OH = H + c.pads[0] + c.pads[2] - c.kh + 1, OW = W + c.pads[1] + c.pads[3] - c.kw + 1;
    std::vector<double> want, scale;
    for (int32_t n = 0; n < N; ++n)
      for (int32_t oy = 0; oy < OH; ++oy)
        for (int32_t ox = 0; ox < OW; ++ox)
          for (int32_t k = 0; k < K; ++k) {
            double s = 0, m = 0;
            for (int32_t ky = 0; ky < c.kh; ++ky)
              for (int32_t kx = 0; kx < c.kw; ++kx) {
                const int32_t iy = oy + ky - c.pads[0], ix = ox + kx - c.pads[1];
                if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                for (int32_t ch = 0; ch < C; ++ch) {
                  const double t = (double)x[(((size_t)n * H + iy) * W + ix) * C + ch] * w[(((size_t)ky * c.kw + kx) * C + ch) * K + k];
                  s += t, m += std::fabs(t);
                }
              }
            if (c.bias) s += b[(size_t)k], m += std::fabs(b[(size_t)k]);
            if (c.has_relu) s = s < 0 ? 0 : (c.relu_max >= 0 && s > c.relu_max ? c.relu_max : s);
            want.push_back(s);
            scale.push_back(m);
          }
    const std::vector<float> neon = runChain(engine, c, "cpu/neon", x, w, b, true);
    expectClose(neon, want, scale, 5e-5, "neon chain");
    expectClose(runChain(engine, c, "cpu/naive", x, w, b, false), want, scale, 5e-5, "portable chain");
  }
}

}  // namespace
