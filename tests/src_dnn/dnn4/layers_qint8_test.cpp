// The 8-bit convolution routines: the integer arithmetic bit for bit
// against models written here from the definitions (offset terms,
// roundings, ReLU ceilings, requantisation, measured ranges), the real
// values against a double-precision convolution within the bound their
// scales give, refusals, and a small quantised network against its float
// twin.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>

#include "fen_dnn_dnn_qint8_neon.h"
#include "fen_dnn_dnn_routine_qint8_tool.h"
#include "fen_dnn_dnn_routines_conv_qint8.h"
#include "fen_dnn_dnn_routines_eltwise.h"
#include "fen_dnn_dnn_routines_pool.h"
#include "fen_dnn_dnn_routines_slice.h"
#include "layers_graph_util.h"

namespace {

using namespace layers_test;

// ---- independent roundings ----

// Half away from zero in double, saturated.
int32_t away(double v) {
  if (std::isnan(v)) return 0;
  const double r = v > 0 ? v + 0.5 : v - 0.5;
  return r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : (int32_t)std::trunc(r);
}
// The same with the sum in float.
int32_t awayf(float v) {
  const float r = v > 0.0f ? v + 0.5f : v - 0.5f;
  return r >= 2147483647.0f ? INT32_MAX : r <= -2147483648.0f ? INT32_MIN : (int32_t)std::trunc(r);
}

std::vector<int8_t> codes(size_t n, uint32_t seed) {
  const std::vector<uint8_t> b = noise(n, seed);
  return std::vector<int8_t>(b.begin(), b.end());
}

// ---- the conv2 model ----

struct ConvGeometry {
  int64_t N, H, W, C, OH, OW, K, kh, kw, sh, sw, dh, dw, top, left;
};

ConvGeometry geometryOf(const fen_dnn_DnnLayerConv2 *conv, const fen_dnn_Tensor *kernel /* kh, kw, K, C */) {
  const int32_t *i = conv->input->shape, *o = conv->output->shape;
  return {i[0], i[1], i[2], i[3], o[1], o[2], o[3], kernel->shape[0], kernel->shape[1], conv->strides[0], conv->strides[1],
          conv->dilations[0], conv->dilations[1], conv->pads[0], conv->pads[1]};
}

struct Conv2Model {
  std::vector<int32_t> acc;     // N, OH, OW, K
  std::vector<float> scales;    // per output channel
  int32_t clip(float relu_max, int64_t k) const {
    const double v = (double)relu_max / (double)scales[(size_t)k];
    return away(v < 2147483647.0 ? v : 2147483647.0);
  }
};

// Accumulators in units of s_in s_k[k]: the bias, then for every tap
// inside the input the input-offset term, the kernel-offset terms
// (asymmetric kernels) and the 8-bit dot product; then the ReLU.
// vector_pt: the NEON per-tensor terms (base term r_w (r_x C); the input
// term's rounding takes the sign of the code sum S).
Conv2Model conv2Model(const ConvGeometry &g, const std::vector<int8_t> &x, const fen_dnn_Quant &in, const fen_dnn_Tensor *kernel,
                      const float *bias, bool per_channel, bool asym, bool relu, float relu_max, bool vector_pt = false) {
  Conv2Model m;
  const int8_t *kq = (const int8_t *)kernel->data;
  const float ratio = in.offset / in.scale;
  for (int64_t k = 0; k < g.K; ++k) m.scales.push_back(in.scale * kernel->quants[per_channel ? k : 0].scale);
  for (int64_t n = 0; n < g.N; ++n)
    for (int64_t oy = 0; oy < g.OH; ++oy)
      for (int64_t ox = 0; ox < g.OW; ++ox)
        for (int64_t k = 0; k < g.K; ++k) {
          const fen_dnn_Quant &ke = kernel->quants[per_channel ? k : 0];
          const float kr = ke.offset / ke.scale;
          const double b = bias ? (double)bias[k] / (double)m.scales[(size_t)k] : 0.0;
          int64_t acc = bias ? away(std::min(std::max(b, -1073741824.0), 1073741824.0)) : 0;
          for (int64_t ky = 0; ky < g.kh; ++ky)
            for (int64_t kx = 0; kx < g.kw; ++kx) {
              const int64_t iy = oy * g.sh - g.top + ky * g.dh, ix = ox * g.sw - g.left + kx * g.dw;
              if (iy < 0 || iy >= g.H || ix < 0 || ix >= g.W) continue;
              const int8_t *w = kq + ((ky * g.kw + kx) * g.K + k) * g.C, *px = &x[(size_t)(((n * g.H + iy) * g.W + ix) * g.C)];
              int32_t csum = 0, S = 0, dot = 0;
              for (int64_t c = 0; c < g.C; ++c) {
                csum += w[c];
                S += px[c];
                dot += w[c] * px[c];
              }
              acc += awayf(ratio * (float)csum) + dot;
              if (asym) {
                if (per_channel)
                  acc += awayf((float)g.C * ratio * kr) + awayf(kr * (float)S);
                else if (vector_pt)
                  acc += awayf(kr * (ratio * (float)g.C)) + (int32_t)std::trunc(kr * (float)S + (S > 0 ? 0.5f : -0.5f));
                else
                  acc += awayf(kr * ratio * (float)g.C) + awayf(kr * (float)S);
              }
            }
          int32_t a = (int32_t)acc;
          if (relu) a = std::max(a, 0);
          if (relu && relu_max >= 0.0f) a = std::min(a, m.clip(relu_max, k));
          m.acc.push_back(a);
        }
  return m;
}

// floor(min(x, 127) + 0.5) for x >= -128, else -128.
int8_t floorCode(float x) { return x >= -128.0f ? (int8_t)std::floor(std::min(x, 127.0f) + 0.5f) : (int8_t)-128; }
// Half away from zero, clamped.
int8_t awayCode(float x) {
  const float q = x > 0.0f ? x + 0.5f : x - 0.5f;
  return (int8_t)std::trunc(std::min(std::max(q, -128.0f), 127.0f));
}

// The real convolution of the dequantised input with the float weights,
// in double, with the ReLU.
std::vector<double> realConv2(const ConvGeometry &g, const std::vector<int8_t> &x, const fen_dnn_Quant &in, const std::vector<float> &w,
                              const float *bias, bool relu, float relu_max, std::vector<double> *abs_input_sums) {
  std::vector<double> out;
  for (int64_t n = 0; n < g.N; ++n)
    for (int64_t oy = 0; oy < g.OH; ++oy)
      for (int64_t ox = 0; ox < g.OW; ++ox)
        for (int64_t k = 0; k < g.K; ++k) {
          double v = bias ? bias[k] : 0.0, abs_sum = 0.0;
          for (int64_t ky = 0; ky < g.kh; ++ky)
            for (int64_t kx = 0; kx < g.kw; ++kx) {
              const int64_t iy = oy * g.sh - g.top + ky * g.dh, ix = ox * g.sw - g.left + kx * g.dw;
              if (iy < 0 || iy >= g.H || ix < 0 || ix >= g.W) continue;
              for (int64_t c = 0; c < g.C; ++c) {
                const double r = (double)in.scale * x[(size_t)(((n * g.H + iy) * g.W + ix) * g.C + c)] + in.offset;
                v += r * w[(size_t)(((ky * g.kw + kx) * g.C + c) * g.K + k)];
                abs_sum += std::fabs(r);
              }
            }
          if (relu) v = std::max(v, 0.0);
          if (relu && relu_max >= 0.0f) v = std::min(v, (double)relu_max);
          out.push_back(v);
          abs_input_sums->push_back(abs_sum);
        }
  return out;
}

// The NEON routines' output-channel groups (KH, KW, ceil(C / 2), G, 2 when
// paired, else KH, KW, C, G) gathered into the model's layout (KH, KW, K,
// C) with their entries.
fen_dnn_Tensor *gatherGroups(fen_dnn_Env *env, const fen_dnn_Tensors *groups, int32_t C, bool paired) {
  const fen_dnn_Tensor *first = (const fen_dnn_Tensor *)groups->tensors.items[0];
  const int32_t KH = first->shape[0], KW = first->shape[1], P = first->shape[2];
  int32_t K = 0;
  for (int32_t i = 0; i < groups->tensors.length; ++i) K += ((const fen_dnn_Tensor *)groups->tensors.items[i])->shape[3];
  fen_dnn_Tensor *t = fen_dnn_create_Tensor(env);
  const int32_t shape[4] = {KH, KW, K, C};
  const bool per_tensor = first->quant_num == 1;
  EXPECT_EQ(fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_QINT8, 4, shape), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Tensor_initQuant(t, per_tensor ? FEN_DNN_QMODE_PER_TENSOR_ASYMMETRIC : FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC, 2),
            FEN_DNN_OK);
  int32_t k0 = 0;
  for (int32_t i = 0; i < groups->tensors.length; ++i) {
    const fen_dnn_Tensor *g = (const fen_dnn_Tensor *)groups->tensors.items[i];
    const int32_t G = g->shape[3];
    for (int32_t o = 0; o < G; ++o) t->quants[per_tensor ? 0 : k0 + o] = g->quants[per_tensor ? 0 : o];
    for (int32_t tap = 0; tap < KH * KW; ++tap)
      for (int32_t o = 0; o < G; ++o)
        for (int32_t c = 0; c < C; ++c)
          ((int8_t *)t->data)[(tap * K + k0 + o) * C + c] =
              ((const int8_t *)g->data)[paired ? ((tap * P + c / 2) * G + o) * 2 + c % 2 : (tap * P + c) * G + o];
    k0 += G;
  }
  return t;
}

struct Conv2Case {
  const char *desc;    // routine request
  const char *params;
  Shape in, kernel;    // N, H, W, C and kh, kw, C, K
  bool bias;
  float s_in, o_in;
};

TEST(DnnQint8Conv2, MatchesItsIntegerModelAndTheRealConvolution) {
  Engine engine;
  const Conv2Case cases[] = {
      {"cpu:qint8:pc_sym", "{'padding': 'same_upper'}", {2, 7, 6, 8}, {3, 3, 8, 16}, true, 0.05f, 0.4f},
      {"cpu:qint8:pc_asym", "{'padding': 'same_upper', 'strides': 2}", {1, 9, 8, 4}, {3, 3, 4, 8}, true, 0.02f, -1.1f},
      {"cpu:qint8", "{'padding': 'general', 'pads': [1, 2, 0, 1], 'dilations': [2, 1]}", {1, 8, 7, 3}, {3, 2, 3, 8}, false, 0.1f, 0.0f},
      {"cpu:qint8:pt_sym", "{'padding': 'valid', 'has_relu': true}", {2, 6, 6, 12}, {3, 3, 12, 8}, true, 0.03f, 1.2f},
      {"cpu:qint8:pt_asym", "{'padding': 'same_lower', 'strides': [1, 2]}", {1, 7, 9, 8}, {3, 3, 8, 16}, true, 0.04f, -0.3f},
      // Fixed output bounds ([0, 6]): the forward writes the codes itself.
      {"cpu:qint8:pc_asym", "{'padding': 'same_upper', 'has_relu': true, 'relu_max_value': 6.0}", {1, 6, 5, 8}, {3, 3, 8, 8}, true,
       0.05f, 0.5f},
      {"cpu:qint8:pt_asym", "{'padding': 'same_upper', 'has_relu': true, 'relu_max_value': 1.5}", {1, 5, 5, 4}, {1, 1, 4, 8}, true,
       0.05f, -0.5f},
      {"cpu:qint8:pc_sym", "{'has_relu': true, 'relu_max_value': 0.5}", {2, 3, 4, 4}, {2, 2, 4, 8}, false, 0.07f, 0.0f},
      // A 1 x 1 kernel of rank 2 (C, K).
      {"cpu:qint8:pt_sym", nullptr, {1, 4, 4, 8}, {8, 16}, true, 0.06f, 0.2f},
      // Three input channels and an asymmetric kernel: the fourth channel of
      // the re-laid input must not count; 56 outputs give groups of 32, 16, 8.
      {"cpu:qint8:pc_asym", "{'padding': 'general', 'pads': [3, 1, 0, 2], 'strides': 2}", {2, 7, 6, 3}, {3, 3, 3, 56}, true, 0.03f,
       0.7f},
      {"cpu:qint8:pc_asym", "{'padding': 'general', 'pads': [1, 0, 1, 0], 'dilations': [3, 2]}", {1, 5, 6, 2}, {3, 3, 2, 40}, true,
       0.03f, -0.2f},
      // 1 x 1 layers for the M1x1ex routine too: 3 channels, groups of 16
      // and 8, runs of 32 pixels with a short last one.
      {"cpu:qint8:pc_asym", nullptr, {2, 5, 7, 3}, {1, 1, 3, 40}, true, 0.03f, 0.6f},
      {"cpu:qint8:pc_sym", "{'has_relu': true}", {1, 6, 6, 12}, {12, 24}, true, 0.05f, -0.1f},
      {"cpu:qint8:pc_asym", "{'has_relu': true, 'relu_max_value': 2.0}", {1, 3, 11, 8}, {1, 1, 8, 16}, false, 0.05f, 0.3f},
  };
  uint32_t seed = 11;
  // Every case on the portable routine, and the per-channel ones on the
  // NEON Woc32h routine too.
  for (const Conv2Case &c : cases)
  for (const char *variant : {"/naive", "/woc32h_neon", "/m1x1ex_neon"}) {
    const bool neon = strcmp(variant, "/naive") != 0, m1x1 = strcmp(variant, "/m1x1ex_neon") == 0;
    if (m1x1 && strstr(c.desc, ":pt_")) continue;
    const bool pointwise = (c.kernel.size() == 2 || (c.kernel[0] == 1 && c.kernel[1] == 1)) && (!c.params || !strstr(c.params, "padding"));
    if (m1x1 && (!pointwise || (c.in[3] % 4 != 0 && c.in[3] != 3))) continue;
    if (!neon && c.in[3] % 4 != 0 && c.in[3] != 3) continue;  // the portable routine takes channels in fours
    const std::string desc = std::string(c.desc) + variant;
    SCOPED_TRACE(desc + " " + (c.params ? c.params : ""));
    const bool per_channel = !strstr(c.desc, ":pt_"), asym = strstr(c.desc, "asym") != nullptr;
    Graph g(engine.get());
    g.source("qint8", c.in);
    ASSERT_NE(g.add("conv2", c.params, desc.c_str()), nullptr);
    const std::vector<float> w = floats(countOf(c.kernel), seed++, -1.0f, 1.0f);
    const int64_t K = c.kernel.back();
    std::vector<float> bias = floats(K, seed++, -2.0f, 2.0f);
    ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, c.kernel, w.data()));
    if (c.bias) {
      ASSERT_NO_FATAL_FAILURE(g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {(int32_t)K}, bias.data()));
    }
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = g.routine();
    const bool pt_neon = neon && !per_channel;
    ASSERT_EQ(r->cb->compile, m1x1          ? fen_dnn_DnnRoutineCB_Conv2CpuQint8PCM1x1exNeon.compile
                              : pt_neon     ? fen_dnn_DnnRoutineCB_Conv2CpuQint8PTWoc32hNeon.compile
                              : neon        ? fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon.compile
                              : per_channel ? fen_dnn_DnnRoutineCB_Conv2CpuQint8PCNaive.compile
                                            : fen_dnn_DnnRoutineCB_Conv2CpuQint8PTNaive.compile);
    fen_dnn_DnnLayerConv2 *conv = (fen_dnn_DnnLayerConv2 *)g.layer->obj;
    const bool fixed = conv->has_relu && conv->relu_max_value > 0.0f;
    // The model reads the kernel in the portable layout; the NEON groups
    // carry the same per-channel entries.
    fen_dnn_Tensor *kernel =
        m1x1          ? gatherGroups(engine.get(), ((const fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon *)r->obj)->kernel, c.in[3], false)
        : pt_neon     ? gatherGroups(engine.get(), ((const fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon *)r->obj)->kernel, c.in[3], true)
        : neon        ? gatherGroups(engine.get(), ((const fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon *)r->obj)->kernel, c.in[3], true)
        : per_channel ? ((const fen_dnn_DnnRoutineConv2CpuQint8PCNaive *)r->obj)->kernel
                      : ((const fen_dnn_DnnRoutineConv2CpuQint8PTNaive *)r->obj)->kernel;
    std::unique_ptr<fen_dnn_Tensor, std::function<void(fen_dnn_Tensor *)>> gathered(
        neon ? kernel : nullptr, [&engine](fen_dnn_Tensor *t) { fen_dnn_destroy_Tensor(engine.get(), t); });
    const fen_dnn_Tensor *accumulators = m1x1          ? ((const fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon *)r->obj)->output_qint32
                                         : pt_neon     ? ((const fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon *)r->obj)->output_qint32
                                         : neon        ? ((const fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon *)r->obj)->output_qint32
                                         : per_channel ? ((const fen_dnn_DnnRoutineConv2CpuQint8PCNaive *)r->obj)->output_qint32
                                                       : ((const fen_dnn_DnnRoutineConv2CpuQint8PTNaive *)r->obj)->output_qint32;
    // Stages: the Part's order, fewer with known output bounds.
    std::vector<std::string> stages;
    for (int32_t i = 0; i < r->forward.num; ++i) stages.push_back(r->forward.names[i]);
    std::vector<std::string> want_stages;
    if (neon && c.in[3] == 3) want_stages.push_back("qint8_to_qint8");
    want_stages.push_back("preprocess");
    if (asym) want_stages.push_back("calc_input_bias");
    want_stages.push_back("forward");
    if (!fixed && !neon)
      for (const char *s : {"init_output_minv_maxv", "calc_output_minv_maxv", "calc_output_quant", "cast_to_qint8"}) want_stages.push_back(s);
    if (!fixed && neon)
      for (const char *s : {"qint32_to_qint8.init_minv_maxv", "qint32_to_qint8.calc_minv_maxv", "qint32_to_qint8.calc_output_quant",
                            "qint32_to_qint8.cast_to_qint8"})
        want_stages.push_back(s);
    EXPECT_EQ(stages, want_stages);
    const ConvGeometry geo = geometryOf(conv, kernel);
    for (int run = 0; run < 2; ++run) {  // a second pass with a new input entry
      const std::vector<int8_t> x = codes((size_t)countOf(c.in), seed++);
      fen_dnn_Quant in = {c.s_in * (1.0f + 0.5f * run), c.o_in - 0.25f * run, FEN_DNN_QUANT_ZERO_POINT_UNSET};
      g.in(0)->quants[0] = in;
      ASSERT_NO_FATAL_FAILURE(g.set(0, x.data(), x.size()));
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const Conv2Model m = conv2Model(geo, x, in, kernel, c.bias ? bias.data() : nullptr, per_channel, asym, conv->has_relu,
                                      conv->relu_max_value, pt_neon);
      const fen_dnn_Tensor *out = g.out();
      if (!fixed) {
        EXPECT_TRUE(std::vector<int32_t>((const int32_t *)accumulators->data, (const int32_t *)accumulators->data + accumulators->num) ==
                    m.acc);
        // The measured range, exactly.
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (size_t i = 0; i < m.acc.size(); ++i) {
          const float v = m.scales[i % (size_t)geo.K] * (float)m.acc[i];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        EXPECT_EQ(out->minv, lo);
        EXPECT_EQ(out->maxv, hi);
      }
      const float s_out = out->quants[0].scale, b_out = out->quants[0].offset / s_out;
      ASSERT_TRUE(s_out > 0.0f && std::isfinite(s_out));
      const std::vector<int8_t> got = g.result<int8_t>();
      ASSERT_EQ(got.size(), m.acc.size());
      size_t first_difference = got.size(), far_from_portable = 0;
      for (size_t i = 0; i < got.size() && first_difference == got.size(); ++i) {
        const float xq = (m.scales[i % (size_t)geo.K] / s_out) * (float)m.acc[i] - b_out;
        const int8_t portable = fixed || per_channel ? floorCode(xq) : awayCode(xq);
        // NEON: (1 / s_out) coef, fused with the zero point (measured range)
        // or with -offset / s_out (fixed bounds), rounded half away.
        // (The per-tensor direct output multiplies by s_acc / s_out.)
        const float mult = pt_neon && fixed ? m.scales[0] / s_out : (1.0f / s_out) * m.scales[i % (size_t)geo.K];
        const float add = fixed ? -out->quants[0].offset / s_out : (float)out->quants[0].zero_point;
        const float y = std::fmaf((float)m.acc[i], mult, add);
        const int8_t vector = (int8_t)(y >= 127.0f ? 127 : y <= -128.0f ? -128 : (int32_t)std::round(y));
        if (got[i] != (neon ? vector : portable)) first_difference = i;
        far_from_portable += std::abs(got[i] - portable) > 1;
      }
      EXPECT_EQ(first_difference, got.size());
      EXPECT_EQ(far_from_portable, 0u);
      // Against the real convolution: kernel steps of half a scale per
      // product, the rounded offset terms (1.5 accumulator units a tap), the
      // bias (half a unit) and the output's half step.
      std::vector<double> abs_sums;
      const std::vector<double> ref = realConv2(geo, x, in, w, c.bias ? bias.data() : nullptr, conv->has_relu, conv->relu_max_value, &abs_sums);
      double worst = 0.0;
      for (size_t i = 0; i < got.size(); ++i) {
        const int64_t k = (int64_t)(i % (size_t)geo.K);
        const double s_k = kernel->quants[per_channel ? k : 0].scale;
        // The NEON requantiser adds the rounded zero point: half a step more.
        const double steps = neon && !fixed ? 1.0 : 0.5;
        const double bound = abs_sums[i] * s_k * 0.5 + (1.5 * geo.kh * geo.kw + 1.0) * m.scales[(size_t)k] + steps * s_out * 1.001;
        const double err = std::fabs((double)s_out * got[i] + out->quants[0].offset - ref[i]);
        ASSERT_LE(err, bound) << "element " << i;
        worst = std::max(worst, err);
      }
      EXPECT_GT(worst, 0.0);  // the quantised path really ran
    }
  }
}

// Refused layers: the per-tensor routine takes input channels in fours
// only, both take output channels in eights.
// A plain request meets the NEON routines first: M1x1ex for 1 x 1 layers it
// takes, Woc32h for the other per-channel layers, the portable routine for
// per-tensor kernels.
TEST(DnnQint8Conv2, PlainRequestsPickTheNeonRoutinesOrFallBack) {
  Engine engine;
  const struct {
    const char *desc, *params;
    Shape in, kernel;
    const fen_dnn_DnnRoutineCB *want;
  } cases[] = {
      {"cpu:qint8:pc_sym", nullptr, {1, 4, 4, 8}, {1, 1, 8, 16}, &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCM1x1exNeon},
      {"cpu:qint8", nullptr, {1, 4, 4, 3}, {3, 24}, &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCM1x1exNeon},
      {"cpu:qint8:pc_asym", "{'padding': 'same_upper'}", {1, 4, 4, 8}, {3, 3, 8, 16}, &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon},
      {"cpu:qint8:pc_sym", "{'strides': 2}", {1, 5, 5, 8}, {1, 1, 8, 16}, &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon},
      {"cpu:qint8:pc_sym", "{'dilations': 2}", {1, 5, 5, 8}, {1, 1, 8, 16}, &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon},
      // A padded 1 x 1 layer has a larger output plane than its input.
      {"cpu:qint8:pc_sym", "{'padding': 'general', 'pads': [1, 0, 1, 2]}", {1, 4, 4, 8}, {1, 1, 8, 16},
       &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon},
      {"cpu:qint8:pc_asym", nullptr, {1, 4, 4, 6}, {1, 1, 6, 16}, &fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon},
      {"cpu:qint8:pt_sym", nullptr, {1, 4, 4, 8}, {1, 1, 8, 16}, &fen_dnn_DnnRoutineCB_Conv2CpuQint8PTWoc32hNeon},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.desc) + " " + (c.params ? c.params : ""));
    Graph g(engine.get());
    g.source("qint8", c.in);
    ASSERT_NE(g.add("conv2", c.params, c.desc), nullptr);
    const std::vector<float> w = floats(countOf(c.kernel), 5);
    ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, c.kernel, w.data()));
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->cb->compile, c.want->compile);
  }
}

// Two channels of -128 against two weights of -128 sum to 32768 in each
// pair: the NEON routines keep it (no 16-bit wrap), with any channel block.
TEST(DnnQint8Conv2, PairSumsOfTheExtremeCodesDoNotWrap) {
  Engine engine;
  for (const char *desc : {"cpu:qint8:pc_asym/m1x1ex_neon", "cpu:qint8:pc_asym/woc32h_neon"}) {
    SCOPED_TRACE(desc);
    Graph g(engine.get());
    g.source("qint8", {1, 3, 3, 8});
    ASSERT_NE(g.add("conv2", nullptr, desc), nullptr);
    const std::vector<float> w(8 * 8, -1.0f);  // every weight quantises to -128
    ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, 8, 8}, w.data()));
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    g.in(0)->quants[0] = {0.01f, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    const std::vector<int8_t> x(72, -128);
    ASSERT_NO_FATAL_FAILURE(g.set(0, x.data(), x.size()));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = g.routine();
    const fen_dnn_Tensor *acc = strstr(desc, "m1x1") ? ((const fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon *)r->obj)->output_qint32
                                                     : ((const fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon *)r->obj)->output_qint32;
    const fen_dnn_Tensors *groups = strstr(desc, "m1x1") ? ((const fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon *)r->obj)->kernel
                                                         : ((const fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon *)r->obj)->kernel;
    const fen_dnn_Tensor *g0 = (const fen_dnn_Tensor *)groups->tensors.items[0];
    ASSERT_EQ(((const int8_t *)g0->data)[0], -128);
    // Input offset 0: no input terms; the kernel offset terms are
    // round(S r_w) + round(0) with S = -1024.
    for (int64_t i = 0; i < acc->num; ++i) {
      const float rw = g0->quants[i % 8].offset / g0->quants[i % 8].scale;
      EXPECT_EQ(((const int32_t *)acc->data)[i], 8 * 16384 + awayf(-1024.0f * rw)) << i;
    }
  }
}

TEST(DnnQint8Conv2, ChannelCountsAreRefused) {
  Engine engine;
  const struct {
    const char *desc;
    int32_t C, K;
    fen_dnn_Result want;
  } cases[] = {
      {"cpu:qint8:pc_sym/naive", 3, 8, FEN_DNN_OK},      {"cpu:qint8:pt_sym/naive", 3, 8, FEN_DNN_ERROR_UNSUPPORTED},
      {"cpu:qint8:pc_asym/naive", 12, 12, FEN_DNN_ERROR_UNSUPPORTED}, {"cpu:qint8:pt_asym/naive", 12, 12, FEN_DNN_ERROR_UNSUPPORTED},
      {"cpu:qint8:pc_sym/naive", 6, 8, FEN_DNN_ERROR_UNSUPPORTED},    {"cpu:qint8:pt_sym/naive", 8, 16, FEN_DNN_OK},
      // The NEON Woc32h routine: even input channels or 3, outputs in eights.
      {"cpu:qint8:pc_sym/woc32h_neon", 3, 8, FEN_DNN_OK},              {"cpu:qint8:pc_asym/woc32h_neon", 2, 40, FEN_DNN_OK},
      {"cpu:qint8:pc_sym/woc32h_neon", 6, 56, FEN_DNN_OK},             {"cpu:qint8:pc_sym/woc32h_neon", 5, 8, FEN_DNN_ERROR_UNSUPPORTED},
      {"cpu:qint8:pc_asym/woc32h_neon", 1, 8, FEN_DNN_ERROR_UNSUPPORTED}, {"cpu:qint8:pc_sym/woc32h_neon", 4, 12, FEN_DNN_ERROR_UNSUPPORTED},
      {"cpu:qint8:pc_sym/woc32h_neon", 8, 20, FEN_DNN_ERROR_UNSUPPORTED},
      // The M1x1ex routine: 3 or multiples of 4 input channels.
      {"cpu:qint8:pc_sym/m1x1ex_neon", 3, 8, FEN_DNN_OK},   {"cpu:qint8:pc_sym/m1x1ex_neon", 12, 24, FEN_DNN_OK},
      {"cpu:qint8:pc_sym/m1x1ex_neon", 2, 8, FEN_DNN_ERROR_UNSUPPORTED}, {"cpu:qint8:pc_sym/m1x1ex_neon", 6, 8, FEN_DNN_ERROR_UNSUPPORTED},
      {"cpu:qint8:pc_sym/m1x1ex_neon", 8, 12, FEN_DNN_ERROR_UNSUPPORTED},
      // The per-tensor Woc32h routine: as the per-channel one.
      {"cpu:qint8:pt_sym/woc32h_neon", 3, 24, FEN_DNN_OK},   {"cpu:qint8:pt_asym/woc32h_neon", 5, 8, FEN_DNN_ERROR_UNSUPPORTED},
      {"cpu:qint8:pt_asym/woc32h_neon", 1, 8, FEN_DNN_ERROR_UNSUPPORTED}, {"cpu:qint8:pt_sym/woc32h_neon", 4, 12, FEN_DNN_ERROR_UNSUPPORTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.desc) + " C " + std::to_string(c.C) + " K " + std::to_string(c.K));
    Graph g(engine.get());
    g.source("qint8", {1, 4, 4, c.C});
    ASSERT_NE(g.add("conv2"), nullptr);
    const std::vector<float> w = floats(c.C * c.K, 3);
    ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, c.C, c.K}, w.data()));
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    fen_dnn_DnnRoutineDesc desc;
    ASSERT_EQ(fen_dnn_DnnRoutineDesc_fromText(&desc, c.desc), FEN_DNN_OK);
    fen_dnn_DnnRoutine r;
    fen_dnn_construct_DnnRoutine(&r, engine.get());
    EXPECT_EQ(fen_dnn_DnnRoutine_init(&r, g.layer, "l", "conv2", &desc, nullptr), c.want);
    fen_dnn_DnnRoutine_cleanup(&r);
    fen_dnn_Params_cleanup(&r.params);
  }
}

// The per-channel scales array is written by the preprocessing and read by
// every later stage: an init that cannot have it refuses the layer.
TEST(DnnQint8Conv2, InitWithoutItsScalesArrayRefusesTheLayer) {
  Engine engine;
  const int32_t K = 1024;
  Graph g(engine.get());
  g.source("qint8", {1, 2, 2, 4});
  ASSERT_NE(g.add("conv2"), nullptr);
  const std::vector<float> w = floats(4 * K, 3);
  ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, 4, K}, w.data()));
  ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
  fen_dnn_DnnRoutineDesc desc;
  ASSERT_EQ(fen_dnn_DnnRoutineDesc_fromText(&desc, "cpu:qint8:pc_sym/naive"), FEN_DNN_OK);
  fen_dnn_DnnRoutine r;
  fen_dnn_construct_DnnRoutine(&r, engine.get());
  FEN_DNN_LOG(engine.get(), FEN_DNN_LOG_ERROR, "%s\n", std::string(400, '-').c_str());
  // Take the whole heap, then give back one region of 16 KiB, which holds
  // the accumulators' K entries (12 bytes each) but not also the K scales,
  // and the small blocks the rest of init needs. The region is carved from
  // the smallest block of at least 16 KiB taken, whatever the heap's layout.
  std::vector<std::pair<void *, int64_t>> taken;
  for (int64_t size = 1 << 20; size > 0; size /= 2)
    while (void *p = fen_dnn_Env_malloc(engine.get(), size)) taken.push_back({p, size});
  const int64_t kRegion = 16384;
  std::pair<void *, int64_t> *big = nullptr;
  for (auto &t : taken)
    if (t.second >= kRegion && (big == nullptr || t.second < big->second)) big = &t;
  ASSERT_NE(big, nullptr);
  const int64_t spare = big->second - kRegion;
  fen_dnn_Env_free(engine.get(), big->first);
  big->first = spare > 0 ? fen_dnn_Env_malloc(engine.get(), spare) : nullptr;
  if (spare > 0) ASSERT_NE(big->first, nullptr);
  for (auto &t : taken) {
    if (t.second <= 1024 && t.first != nullptr) {
      fen_dnn_Env_free(engine.get(), t.first);
      t.first = nullptr;
    }
  }
  engine.env.lines().clear();
  EXPECT_EQ(fen_dnn_DnnRoutine_init(&r, g.layer, "l", "conv2", &desc, nullptr), FEN_DNN_ERROR_MALLOC);
  EXPECT_TRUE(engine.logged("'NULL == self->scales' causes 'return FEN_DNN_ERROR_MALLOC'.")) << engine.log();
  fen_dnn_DnnRoutine_cleanup(&r);
  fen_dnn_Params_cleanup(&r.params);
  for (auto &t : taken)
    if (t.first) fen_dnn_Env_free(engine.get(), t.first);
}

// All accumulators equal (a zero kernel, no bias): the range is widened so
// the output scale is not 0, and every code is the zero point.
TEST(DnnQint8Conv2, AConstantOutputGetsAUsableScale) {
  Engine engine;
  for (const char *desc : {"cpu:qint8:pc_sym/naive", "cpu:qint8:pt_asym/naive"}) {
    SCOPED_TRACE(desc);
    Graph g(engine.get());
    g.source("qint8", {1, 3, 3, 8});
    ASSERT_NE(g.add("conv2", nullptr, desc), nullptr);
    const std::vector<float> w(8 * 8, 0.0f);
    ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, 8, 8}, w.data()));
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<int8_t> x = codes(72, 5);
    g.in(0)->quants[0] = {0.1f, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    ASSERT_NO_FATAL_FAILURE(g.set(0, x.data(), x.size()));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_Tensor *out = g.out();
    EXPECT_EQ(out->minv, 0.0f);
    EXPECT_EQ(out->maxv, 9.3132e-10f);
    ASSERT_TRUE(out->quants[0].scale > 0.0f && std::isfinite(out->quants[0].scale));
    for (int8_t q : g.result<int8_t>()) EXPECT_EQ(out->quants[0].scale * q + out->quants[0].offset, 0.0f);
  }
  // An input entry whose scale is 0 is refused, not divided by.
  Graph g(engine.get());
  g.source("qint8", {1, 2, 2, 4});
  ASSERT_NE(g.add("conv2", nullptr, "cpu:qint8:pc_sym/naive"), nullptr);
  const std::vector<float> w = floats(32, 9);
  ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {1, 1, 4, 8}, w.data()));
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  g.in(0)->quants[0] = {0.0f, 1.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
  EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn) & FEN_DNN_ERROR_STATE, FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(engine.logged("'!usableScale(s_in)' causes 'return FEN_DNN_ERROR_STATE'.")) << engine.log();
}

// The Part's requantisation examples: the floor form of the forward and the
// per-channel cast, the half-away form of the per-tensor cast.
TEST(DnnQint8Conv2, RequantisationRoundsAsEachStageSays) {
  using fen_dnn_routines::requantiseAway;
  using fen_dnn_routines::requantiseFloor;
  EXPECT_EQ(requantiseFloor(-5, 0.5f, 0.0f), -2);
  EXPECT_EQ(requantiseAway(-5, 0.5f, 0.0f), -3);
  EXPECT_EQ(requantiseFloor(400, 0.5f, 0.0f), 127);
  EXPECT_EQ(requantiseAway(400, 0.5f, 0.0f), 127);
  EXPECT_EQ(requantiseFloor(-600, 0.5f, 0.0f), -128);
  EXPECT_EQ(requantiseAway(-600, 0.5f, 0.0f), -128);
  EXPECT_EQ(requantiseFloor(5, 0.5f, 0.0f), 3);
  EXPECT_EQ(requantiseAway(5, 0.5f, 0.0f), 3);
  // A bias of 1e12 accumulator units is clamped to 2^30.
  EXPECT_EQ(fen_dnn_routines::roundClamped(1.0e12, 1073741824.0), 1073741824);
  EXPECT_EQ(fen_dnn_routines::roundClamped(-1.0e12, 1073741824.0), -1073741824);
}

// ---- depthwise ----

struct DepthwiseCase {
  const char *desc;
  const char *params;
  Shape in;  // N, H, W, C; the kernel is 3 x 3 x C
  bool bias;
  float s_in, o_in;
  float bias_scale;  // bias values up to this
};

TEST(DnnQint8Depthwise, MatchesItsIntegerModel) {
  Engine engine;
  const DepthwiseCase cases[] = {
      {"cpu:qint8:pc_sym", "{'padding': 'same_upper'}", {2, 6, 7, 5}, true, 0.05f, 0.3f, 2.0f},
      {"cpu:qint8:pc_asym", "{'padding': 'same_upper', 'strides': 2, 'has_relu': true}", {1, 9, 8, 6}, true, 0.02f, -1.1f, 2.0f},
      {"cpu:qint8", "{'padding': 'general', 'pads': [2, 1, 2, 1], 'dilations': [2, 2], 'has_relu': true, 'relu_max_value': 6.0}",
       {1, 8, 7, 3}, false, 0.1f, 0.7f, 0.0f},
      {"cpu:qint8:pt_sym", "{'padding': 'valid', 'has_relu': true, 'relu_max_value': 0.25}", {2, 6, 6, 4}, true, 0.03f, 1.2f, 0.5f},
      {"cpu:qint8:pt_asym/naive", "{'padding': 'same_lower', 'strides': [1, 2]}", {1, 7, 9, 8}, true, 0.04f, -0.3f, 2.0f},
      // A bias far beyond 2^30 accumulator units is clamped there.
      {"cpu:qint8:pc_sym", "{'padding': 'same_upper'}", {1, 4, 4, 2}, true, 1e-6f, 0.0f, 4.0e6f},
  };
  uint32_t seed = 101;
  for (const DepthwiseCase &c : cases) {
    SCOPED_TRACE(std::string(c.desc) + " " + c.params);
    const bool per_channel = !strstr(c.desc, ":pt_"), asym = strstr(c.desc, "asym") != nullptr;
    const int32_t C = c.in[3];
    Graph g(engine.get());
    g.source("qint8", c.in);
    ASSERT_NE(g.add("depthwise_conv2", c.params, c.desc), nullptr);
    const std::vector<float> w = floats(9 * C, seed++, -1.0f, 1.5f);
    const std::vector<float> bias = floats(C, seed++, -c.bias_scale, c.bias_scale);
    ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, C}, w.data()));
    if (c.bias) {
      ASSERT_NO_FATAL_FAILURE(g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {C}, bias.data()));
    }
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnRoutine *r = g.routine();
    ASSERT_EQ(r->cb->compile, per_channel ? fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCNaive.compile
                                          : fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTNaive.compile);
    const fen_dnn_DnnLayerDepthwiseConv2 *conv = (const fen_dnn_DnnLayerDepthwiseConv2 *)g.layer->obj;
    const fen_dnn_Tensor *kernel, *accumulators;
    if (per_channel) {
      const auto *o = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive *)r->obj;
      kernel = o->kernel;
      accumulators = o->output_qint32;
    } else {
      const auto *o = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive *)r->obj;
      kernel = o->kernel;
      accumulators = o->output_qint32;
    }
    const bool fixed = conv->has_relu && conv->relu_max_value > 0.0f;
    std::vector<std::string> stages;
    for (int32_t i = 0; i < r->forward.num; ++i) stages.push_back(r->forward.names[i]);
    const std::vector<std::string> want_stages =
        fixed ? std::vector<std::string>{"preprocess", "forward", "cast_to_qint8"}
              : std::vector<std::string>{"preprocess", "forward", "calc_quant", "cast_to_qint8"};
    EXPECT_EQ(stages, want_stages);
    const int32_t *os = conv->output->shape;
    const int64_t H = c.in[1], W = c.in[2], OH = os[1], OW = os[2];
    const std::vector<int8_t> x = codes((size_t)countOf(c.in), seed++);
    const fen_dnn_Quant in = {c.s_in, c.o_in, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    g.in(0)->quants[0] = in;
    ASSERT_NO_FATAL_FAILURE(g.set(0, x.data(), x.size()));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    // The model: (k + kc)(x + zi) per tap, corrections offset / scale rounded.
    const int8_t *kq = (const int8_t *)kernel->data;
    const int64_t zi = awayf(in.offset / in.scale);
    std::vector<int32_t> want;
    std::vector<double> acc_scales;
    for (int64_t n = 0; n < c.in[0]; ++n)
      for (int64_t oy = 0; oy < OH; ++oy)
        for (int64_t ox = 0; ox < OW; ++ox)
          for (int64_t ch = 0; ch < C; ++ch) {
            const fen_dnn_Quant &ke = kernel->quants[per_channel ? ch : 0];
            const float scale = in.scale * ke.scale;
            const int64_t kc = asym ? awayf(ke.offset / ke.scale) : 0;
            int64_t acc = c.bias ? away(std::min(std::max((double)bias[(size_t)ch] / (double)scale, -1073741824.0), 1073741824.0)) : 0;
            for (int64_t ky = 0; ky < 3; ++ky)
              for (int64_t kx = 0; kx < 3; ++kx) {
                const int64_t iy = oy * conv->strides[0] - conv->pads[0] + ky * conv->dilations[0];
                const int64_t ix = ox * conv->strides[1] - conv->pads[1] + kx * conv->dilations[1];
                if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                acc += (kq[(ky * 3 + kx) * C + ch] + kc) * (x[(size_t)(((n * H + iy) * W + ix) * C + ch)] + zi);
              }
            int32_t a = (int32_t)acc;
            if (conv->has_relu) a = std::max(a, 0);
            if (conv->has_relu && conv->relu_max_value >= 0.0f) {
              const int32_t ceiling = per_channel ? away((double)conv->relu_max_value / (double)scale) : awayf(conv->relu_max_value / scale);
              a = std::min(a, ceiling);
            }
            want.push_back(a);
            acc_scales.push_back(scale);
          }
    EXPECT_TRUE(std::vector<int32_t>((const int32_t *)accumulators->data, (const int32_t *)accumulators->data + accumulators->num) == want);
    // The codes: the real accumulators requantised into the output entry.
    const fen_dnn_Tensor *out = g.out();
    ASSERT_TRUE(out->quants[0].scale > 0.0f && std::isfinite(out->quants[0].scale));
    const std::vector<int8_t> got = g.result<int8_t>();
    ASSERT_EQ(got.size(), want.size());
    size_t first_difference = got.size();
    for (size_t i = 0; i < got.size() && first_difference == got.size(); ++i) {
      const double v = ((double)(float)acc_scales[i] * want[i] - out->quants[0].offset) / out->quants[0].scale;
      const int32_t q = std::min(std::max(away(v), -128), 127);
      if (got[i] != q) first_difference = i;
    }
    EXPECT_EQ(first_difference, got.size());
  }
}

// ---- dense ----

// The 8-bit dense layer runs as a 1 x 1 convolution in a child net under
// its descriptor; channel counts the convolution cannot take are refused.
TEST(DnnQint8Dense, RunsAsAOneByOneConvolution) {
  Engine engine;
  const int32_t cin = 8, cout = 16;
  Graph g(engine.get());
  g.source("float32", {3, cin});
  ASSERT_NE(g.add("dense", "{'has_relu': true}", "cpu:qint8:pc_sym"), nullptr);
  const std::vector<float> w = floats(cin * cout, 21, -1.0f, 1.0f), b = floats(cout, 22);
  ASSERT_NO_FATAL_FAILURE(g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {cin, cout}, w.data()));
  ASSERT_NO_FATAL_FAILURE(g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {cout}, b.data()));
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_DnnRoutine *r = g.routine();
  ASSERT_EQ(r->cb->init, fen_dnn_DnnRoutineCB_DenseCpuQint8.init);
  ASSERT_NE(r->child_net, nullptr);
  std::vector<std::string> layers;
  for (int32_t i = 0; i < r->child_net->layers.length; ++i) {
    const fen_dnn_DnnLayer *l = (const fen_dnn_DnnLayer *)r->child_net->layers.items[i];
    layers.push_back(std::string(l->name) + ":" + l->type);
  }
  EXPECT_EQ(layers, (std::vector<std::string>{"source:source", "reshape1:reshape", "conv2:conv2", "reshape2:reshape", "sink:sink"}));
  fen_dnn_DnnLayer *conv = findByType(r->child_net, "conv2");
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(fen_dnn_Dnn_getRoutine(&g.dnn, conv)->cb->compile, fen_dnn_DnnRoutineCB_Conv2CpuQint8PCM1x1exNeon.compile);
  const std::vector<float> x = floats(3 * cin, 23, -2.0f, 2.0f);
  ASSERT_NO_FATAL_FAILURE(g.set(0, x));
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  const fen_dnn_Tensor *out = g.out();
  ASSERT_EQ(shapeOf(out), (Shape{3, cout}));
  ASSERT_EQ(out->dtype, FEN_DNN_DTYPE_QINT8);
  const int8_t *q = (const int8_t *)out->data;
  // Within the bound of the scales: the input's half step (4/255 wide
  // range) and the kernel's (1/127) over 8 products, the rounded offset
  // terms, and the output's half step.
  const double s_out = out->quants[0].scale;
  for (int32_t n = 0; n < 3; ++n)
    for (int32_t k = 0; k < cout; ++k) {
      double v = b[k], abs_x = 0.0, abs_w = 0.0;
      for (int32_t c = 0; c < cin; ++c) {
        v += (double)x[n * cin + c] * w[c * cout + k];
        abs_x += std::fabs(x[n * cin + c]);
        abs_w += std::fabs(w[c * cout + k]);
      }
      v = std::max(v, 0.0);
      const double bound = abs_x * 0.5 / 127 + abs_w * 0.5 * 4.0 / 255 + 0.1 / 127 + 0.5 * s_out * 1.001;
      EXPECT_NEAR(s_out * q[n * cout + k] + out->quants[0].offset, v, bound) << n << "," << k;
    }
  // Cin 6 or Cout 12: refused, so that selection moves on.
  for (const Shape &dims : {Shape{6, 16}, Shape{8, 12}}) {
    Graph h(engine.get());
    h.source("float32", {1, dims[0]});
    ASSERT_NE(h.add("dense"), nullptr);
    const std::vector<float> hw = floats(dims[0] * dims[1], 3);
    ASSERT_NO_FATAL_FAILURE(h.weight("kernel", FEN_DNN_DTYPE_FLOAT32, dims, hw.data()));
    ASSERT_EQ(fen_dnn_DnnNet_parse(h.net), FEN_DNN_OK) << engine.log();
    fen_dnn_DnnRoutineDesc desc;
    ASSERT_EQ(fen_dnn_DnnRoutineDesc_fromText(&desc, "cpu:qint8:pt_sym/naive"), FEN_DNN_OK);
    fen_dnn_DnnRoutine dr;
    fen_dnn_construct_DnnRoutine(&dr, engine.get());
    EXPECT_EQ(fen_dnn_DnnRoutine_init(&dr, h.layer, "l", "dense", &desc, nullptr), FEN_DNN_ERROR_UNSUPPORTED);
    EXPECT_EQ(dr.child_net, nullptr);
    fen_dnn_DnnRoutine_cleanup(&dr);
    fen_dnn_Params_cleanup(&dr.params);
  }
}

// ---- a small quantised network against its float twin ----

// source -> conv2 (per channel) -> depthwise (per tensor, asymmetric) ->
// conv2 1 x 1 (per tensor); add (first conv2 + last conv2); concat (add,
// depthwise); max pool; float32 sink. The quantised net asks for the 8-bit
// routines, its twin for the default ones.
struct TwinNet {
  fen_dnn_Dnn dnn;
  fen_dnn_DnnNet *net;
  fen_dnn_DnnLayer *in, *c1, *d1, *c2, *sum, *cat, *pool, *out;
  TwinNet(fen_dnn_Env *env, bool quantised, bool clipped, const std::vector<std::vector<float>> &weights) {
    fen_dnn_construct_Dnn(&dnn, env);
    net = fen_dnn_Dnn_addNet(&dnn, "main");
    const char *relu = clipped ? ", 'has_relu': true, 'relu_max_value': 3.0}" : "}";
    in = dnn_test::addLayer(net, "in", "source", "{'dtype': 'float32', 'shape': [1, 10, 9, 4]}");
    c1 = dnn_test::addLayer(net, "c1", "conv2", (std::string("{'padding': 'same_upper'") + relu).c_str());
    d1 = dnn_test::addLayer(net, "d1", "depthwise_conv2", (std::string("{'padding': 'same_upper'") + relu).c_str());
    c2 = dnn_test::addLayer(net, "c2", "conv2", (std::string("{'padding': 'valid'") + relu).c_str());
    sum = dnn_test::addLayer(net, "sum", "add");
    cat = dnn_test::addLayer(net, "cat", "concat", "{'axis': -1}");
    pool = dnn_test::addLayer(net, "pool", "max_pool2", "{'pool_size': 2, 'strides': 2}");
    out = dnn_test::addLayer(net, "out", "sink", "{'dtype': 'float32'}");
    const std::pair<fen_dnn_DnnLayer *, fen_dnn_DnnLayer *> links[] = {{in, c1}, {c1, d1}, {d1, c2}, {c1, sum}, {c2, sum}, {sum, cat}, {d1, cat}, {cat, pool}, {pool, out}};
    int32_t slot[9] = {0, 0, 0, 0, 1, 0, 1, 0, 0};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(fen_dnn_DnnLayer_connect(links[i].first, 0, links[i].second, slot[i]), FEN_DNN_OK);
    weight(c1, "kernel", {3, 3, 4, 8}, weights[0]);
    weight(c1, "bias", {8}, weights[1]);
    weight(d1, "kernel", {3, 3, 8}, weights[2]);
    weight(d1, "bias", {8}, weights[3]);
    weight(c2, "kernel", {1, 1, 8, 8}, weights[4]);
    weight(c2, "bias", {8}, weights[5]);
    if (quantised) {
      const std::pair<fen_dnn_DnnLayer *, const char *> descs[] = {
          {c1, "cpu:qint8:pc_sym/naive"}, {d1, "cpu:qint8:pt_asym/naive"}, {c2, "cpu:qint8:pt_sym/naive"}, {sum, "cpu:qint8/naive"}, {cat, "cpu:qint8/naive"}, {pool, "cpu:qint8/naive"}};
      for (const auto &d : descs) EXPECT_EQ(fen_dnn_DnnLayer_setRoutineDesc(d.first, d.second), FEN_DNN_OK);
    }
  }
  ~TwinNet() { EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK); }
  void weight(fen_dnn_DnnLayer *l, const char *name, const Shape &shape, const std::vector<float> &v) {
    fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(&dnn, nullptr);
    ASSERT_NE(t, nullptr);
    int32_t dims[8] = {0};
    std::copy(shape.begin(), shape.end(), dims);
    ASSERT_EQ(fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, (int32_t)shape.size(), dims), FEN_DNN_OK);
    ASSERT_EQ((size_t)t->num, v.size());
    memcpy(t->data, v.data(), (size_t)t->size);
    ASSERT_NE(fen_dnn_DnnLayer_setWeightP(l, name, t), nullptr);
    fen_dnn_TensorMgr_destroyTensor(dnn.mgr, t);
  }
  std::vector<float> run(const std::vector<float> &x) {
    fen_dnn_Tensor *t = fen_dnn_DnnLayer_getOutputBlob(in, 0);
    EXPECT_TRUE(t && t->data && (size_t)t->num == x.size());
    if (!t || !t->data) return {};
    memcpy(t->data, x.data(), x.size() * sizeof(float));
    EXPECT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK);
    return floatsOf(fen_dnn_DnnLayer_getInputBlob(out, 0));
  }
  std::vector<std::string> stages(const fen_dnn_DnnLayer *l) {
    std::vector<std::string> names;
    const fen_dnn_DnnRoutine *r = fen_dnn_Dnn_getRoutine(&dnn, l);
    for (int32_t i = 0; r && i < r->forward.num; ++i) names.push_back(r->forward.names[i] ? r->forward.names[i] : "");
    return names;
  }
};

const fen_dnn_Quant &entryOf(const fen_dnn_Tensor *t) { return t->quants[0]; }

// The largest magnitude a qint8 tensor's codes stand for.
double reach(const fen_dnn_Tensor *t) {
  const fen_dnn_Quant &e = entryOf(t);
  return std::max(std::fabs(e.scale * -128.0 + e.offset), std::fabs(e.scale * 127.0 + e.offset));
}

// The error bound of one convolution output channel set: every product
// carries the input's error (plus input_round for the rounded input
// correction) through |w|, and the kernel's step error (kernel_steps steps
// of each channel's scale) through the input's reach; the rounded offset
// terms add offset_units accumulator units per tap, the output half a step.
double convBound(const std::vector<float> &w, int64_t taps_c /* products per output */, int64_t K, bool depthwise, double e_in,
                 double input_round, const fen_dnn_Tensor *input, const fen_dnn_Tensor *kernel, double kernel_steps, double offset_units,
                 int64_t taps, const fen_dnn_Tensor *output) {
  double worst = 0.0;
  const double s_in = entryOf(input).scale, x_max = reach(input) + e_in + input_round;
  for (int64_t k = 0; k < K; ++k) {
    double abs_w = 0.0;
    for (int64_t i = 0; i < taps_c; ++i) abs_w += std::fabs(w[(size_t)(depthwise ? i * K + k : i * K + k)]);
    const double s_k = kernel->quants[kernel->quant_num > 1 ? k : 0].scale;
    const double e = abs_w * (e_in + input_round) + taps_c * x_max * kernel_steps * s_k + offset_units * taps * s_in * s_k;
    worst = std::max(worst, e);
  }
  return worst + 0.5 * entryOf(output).scale * 1.001;
}

TEST(DnnQint8Network, StaysWithinTheBoundOfItsScalesOfItsFloatTwin) {
  Engine engine;
  // Weights of about unit gain, so that the worst-case bound stays well
  // below the signal.
  const std::vector<std::vector<float>> weights = {floats(288, 1, -0.1f, 0.1f), floats(8, 2, -1.0f, 1.0f), floats(72, 3, -0.2f, 0.2f),
                                                   floats(8, 4, -1.0f, 1.0f),   floats(64, 5, -0.25f, 0.25f), floats(8, 6, -1.0f, 1.0f)};
  for (bool clipped : {true, false}) {
    SCOPED_TRACE(clipped ? "fixed output bounds" : "measured ranges");
    TwinNet q(engine.get(), true, clipped, weights), f(engine.get(), false, clipped, weights);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&q.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&q.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_EQ(fen_dnn_Dnn_compile(&f.dnn), FEN_DNN_OK) << engine.log();
    // The quantised routines run; with fixed bounds the later layers
    // need no preprocessing and no range stages.
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&q.dnn, q.c1)->cb->compile, fen_dnn_DnnRoutineCB_Conv2CpuQint8PCNaive.compile);
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&q.dnn, q.d1)->cb->compile, fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTNaive.compile);
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&q.dnn, q.c2)->cb->compile, fen_dnn_DnnRoutineCB_Conv2CpuQint8PTNaive.compile);
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&q.dnn, q.sum)->cb->compile, fen_dnn_DnnRoutineCB_AddCpuQint8Naive.compile);
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&q.dnn, q.cat)->cb->compile, fen_dnn_DnnRoutineCB_ConcatCpuQint8Naive.compile);
    EXPECT_EQ(fen_dnn_Dnn_getRoutine(&q.dnn, q.pool)->cb->compile, fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Naive.compile);
    if (clipped) {
      EXPECT_EQ(q.stages(q.c1), (std::vector<std::string>{"preprocess", "forward"}));
      EXPECT_EQ(q.stages(q.d1), (std::vector<std::string>{"forward", "cast_to_qint8"}));
      EXPECT_EQ(q.stages(q.c2), std::vector<std::string>{"forward"});
    } else {
      EXPECT_EQ(q.stages(q.c2), (std::vector<std::string>{"preprocess", "forward", "init_output_minv_maxv", "calc_output_minv_maxv",
                                                          "calc_output_quant", "cast_to_qint8"}));
    }
    for (int run = 0; run < 2; ++run) {
      const std::vector<float> x = floats(360, 40 + run, -2.0f - run, 2.0f);
      const std::vector<float> yq = q.run(x), yf = f.run(x);
      ASSERT_EQ(yq.size(), (size_t)(1 * 5 * 4 * 16));
      ASSERT_EQ(yf.size(), yq.size());
      // The bound, layer by layer, from the scales the pass used.
      const auto *r1 = (const fen_dnn_DnnRoutineConv2CpuQint8PCNaive *)fen_dnn_Dnn_getRoutine(&q.dnn, q.c1)->obj;
      const auto *rd = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive *)fen_dnn_Dnn_getRoutine(&q.dnn, q.d1)->obj;
      const auto *r2 = (const fen_dnn_DnnRoutineConv2CpuQint8PTNaive *)fen_dnn_Dnn_getRoutine(&q.dnn, q.c2)->obj;
      const auto *ra = (const fen_dnn_DnnRoutineAddCpuQint8Naive *)fen_dnn_Dnn_getRoutine(&q.dnn, q.sum)->obj;
      const fen_dnn_Tensor *x_q = r1->input;
      const double e0 = 0.5 * entryOf(x_q).scale * 1.001;
      // conv2: kernel half steps, 1.5 units a tap for the rounded offset
      // terms plus the bias's half unit (counted as a tap).
      const double e1 = convBound(weights[0], 36, 8, false, e0, 0.0, x_q, r1->kernel, 0.5, 1.5, 10, r1->output);
      // depthwise: dithered kernel steps plus the rounded kernel
      // correction (1.5 steps), the rounded input correction (half an
      // input step), the bias's half unit.
      const double e2 = convBound(weights[2], 9, 8, true, e1, 0.5 * entryOf(rd->input).scale, rd->input, rd->kernel, 1.5, 0.5, 1, rd->output);
      const double e3 = convBound(weights[4], 8, 8, false, e2, 0.0, r2->input, r2->kernel, 0.5, 1.5, 2, r2->output);
      // add: each multiplier within half a work step of its scale (64
      // steps over the codes), each rounded offset half a step.
      const double w = ra->work->quants[0].scale;
      const double e_sum = e1 + e3 + 2 * 64.5 * w + 0.5 * entryOf(ra->output).scale * 1.001;
      // concat truncates into its range: a whole step; max pooling keeps
      // codes and entries.
      const double e_out = std::max(e_sum, e2) + entryOf(fen_dnn_DnnLayer_getOutputBlob(q.cat, 0)).scale * 1.001;
      double worst = 0.0, largest = 0.0;
      for (size_t i = 0; i < yq.size(); ++i) {
        const double err = std::fabs((double)yq[i] - yf[i]);
        ASSERT_LE(err, e_out + 1e-4 * (1.0 + std::fabs(yf[i]))) << "element " << i << " run " << run;
        worst = std::max(worst, err);
        largest = std::max(largest, std::fabs((double)yf[i]));
      }
      // Not a vacuous bound, and the quantised path really ran.
      EXPECT_LT(e_out, 0.25 * largest);
      EXPECT_GT(worst, 0.0);
    }
  }
}

}  // namespace
