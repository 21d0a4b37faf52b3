// The NEON element-wise, pooling, LRN and cast routines against scalar
// models written here. Mul, pow, relu, pooling and cast are compared bit
// for bit everywhere; sigmoid, tanh and LRN use the reciprocal (square
// root) estimate instructions, compared bit for bit with a model of the
// instructions written here on every build (SIMDe's own estimates differ:
// the routines carry the architecture's form on other hosts).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_graph.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"
#include "neon_test_util.h"

namespace {

using layers_test::Engine;
using neon_test::boundTo;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using Shape = std::vector<int32_t>;

uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
float fromBits(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// ---- models of the table functions and of the estimate instructions ----

float tableExp(float t, const float *T) {
  const float s = t >= 0.0f ? 1.0f : -1.0f, k = nearbyintf(64.0f * std::fabs(t)), sk = s * k;
  const float n = sk < -5632.0f ? -5632.0f : sk, r = std::isinf(k) ? 0.0f : t - sk / 64.0f;
  const float p = (r + 1.0f) + (r + 3.0f) * (r * (r * 0.16666667f));
  if (n != n) return p;
  return n >= 5696.0f ? INFINITY : T[(int)n + 5632] * p;
}

float tableLog(float v, const fen_dnn_DnnLogCalculator &c) {
  if (!(v > 0.0f)) return NAN;
  const uint32_t w = bitsOf(v);
  const float g = (float)((int32_t)(w & 0x7f800000u) - 0x3f800000) * c.scale;
  const uint32_t i = (w >> 11) & 0xfffu;
  return (g + c.a[i]) + c.b[i] * (float)(w & 0x7ffu);
}

// FRECPE and FRSQRTE on finite positive numbers as the architecture
// defines them (round to nearest, no flush to zero).
float frecpe(float x) {
  const uint32_t u = bitsOf(x), sign = u & 0x80000000u;
  int32_t e = (int32_t)((u >> 23) & 0xff);
  uint32_t f = u & 0x7fffffu;
  if (e == 0xff) return f ? x : fromBits(sign);
  if (e == 0 && f == 0) return fromBits(sign | 0x7f800000u);
  if (e == 0) {
    if (!(f & 0x400000u)) e = -1, f = (f & 0x1fffffu) << 2;
    else f = (f & 0x3fffffu) << 1;
  }
  const int32_t a = (256 | (int32_t)(f >> 15)) * 2 + 1, b = (1 << 19) / a, r = (b + 1) / 2;
  int32_t re = 253 - e;
  uint32_t rf = (uint32_t)(r & 0xff) << 15;
  if (re == 0) rf = 0x400000u | (rf >> 1);
  else if (re == -1) rf = 0x200000u | (rf >> 2), re = 0;
  return fromBits(sign | ((uint32_t)re << 23) | rf);
}
float frsqrte(float x) {
  const uint32_t u = bitsOf(x);
  int32_t e = (int32_t)((u >> 23) & 0xff);
  uint32_t f = u & 0x7fffffu;
  if (e == 0xff) return f ? x : 0.0f;
  if (e == 0 && f == 0) return fromBits((u & 0x80000000u) | 0x7f800000u);
  if (e == 0) {
    while (!(f & 0x400000u)) f <<= 1, --e;
    f = (f << 1) & 0x7fffffu;
  }
  int32_t a = (e & 1) == 0 ? (256 | (int32_t)(f >> 15)) : (128 | (int32_t)(f >> 16));
  if (a < 256) a = a * 2 + 1;
  else a = ((a >> 1) << 1), a = (a + 1) * 2;
  int64_t b = 512;
  while ((int64_t)a * (b + 1) * (b + 1) < (1LL << 28)) ++b;
  const int32_t r = (int32_t)((b + 1) / 2), re = (380 - e) / 2;
  return fromBits(((uint32_t)re << 23) | ((uint32_t)(r & 0xff) << 15));
}
float frecps(float d, float y) {
  if ((std::isinf(d) && y == 0.0f) || (d == 0.0f && std::isinf(y))) return 2.0f;
  return std::fmaf(-d, y, 2.0f);
}
float reciprocal(float d) {
  float y = frecpe(d);
  for (int i = 0; i < 3; ++i) y = y * frecps(d, y);
  return y;
}

// The routines' estimates are the device's on every build (on the host
// through the project's own form of the instructions).
constexpr bool kExactEstimates = true;

// Bit for bit where the estimates are the device's, else within tol
// relative to the model.
void expectEstimated(const std::vector<float> &got, const std::vector<float> &want, double tol, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const bool ok = kExactEstimates ? bitsOf(got[i]) == bitsOf(want[i]) || (std::isnan(got[i]) && std::isnan(want[i]))
                                    : std::fabs(got[i] - want[i]) <= tol * (1e-30 + std::fabs(want[i])) || got[i] == want[i];
    if (!ok) {
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i];
      return;
    }
  }
}

// One layer of type under desc fed by sources of shape; the output.
struct LayerRun {
  Engine &engine;
  std::vector<float> operator()(const char *type, const char *params, const char *desc, const std::vector<std::vector<float>> &in,
                                const std::vector<Shape> &shapes, const fen_dnn_DnnRoutineCB *rec, const char *tuning = nullptr) {
    Graph g(engine.get());
    for (const Shape &s : shapes) g.source("float32", s);
    fen_dnn_DnnLayer *l = g.add(type, params, desc);
    if (tuning) EXPECT_EQ(fen_dnn_Params_fromText(&l->routine_params, tuning), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    if (rec) EXPECT_TRUE(boundTo(g, *rec)) << type << " " << desc;
    for (size_t i = 0; i < in.size(); ++i) g.set(i, in[i]);
    EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    return g.result<float>();
  }
};

// ---- mul, pow ----

TEST(NeonEltwise, MulIsTheProduct) {
  Engine engine;
  LayerRun run{engine};
  for (const Shape &s : {Shape{1, 3, 5, 7}, Shape{2, 67}, Shape{3}}) {
    const std::vector<float> a = floats(layers_test::countOf(s), 1), b = floats(layers_test::countOf(s), 2);
    std::vector<float> want(a.size());
    for (size_t i = 0; i < a.size(); ++i) want[i] = a[i] * b[i];
    std::string where;
    EXPECT_TRUE(sameFloats(run("mul", nullptr, "cpu/neon", {a, b}, {s, s}, &fen_dnn_DnnRoutineCB_MulCpuNeon, "{'task_unit': 37}"), want, &where))
        << where;
  }
  // A broadcasting product is the portable routine's.
  Graph g(engine.get());
  g.source("float32", {2, 4});
  g.source("float32", {4});
  g.add("mul", nullptr, "cpu");
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_MulCpuNeon));
}

struct Tables {
  fen_dnn_DnnLogCalculator log;
  fen_dnn_DnnExpCalculator exp;
  explicit Tables(fen_dnn_Env *env) {
    fen_dnn_construct_DnnLogCalculator(&log, env);
    fen_dnn_construct_DnnExpCalculator(&exp, env);
    EXPECT_EQ(fen_dnn_DnnLogCalculator_initialize(&log) | fen_dnn_DnnExpCalculator_initialize(&exp), FEN_DNN_OK);
  }
  ~Tables() {
    fen_dnn_DnnLogCalculator_cleanup(&log);
    fen_dnn_DnnExpCalculator_cleanup(&exp);
  }
};

TEST(NeonEltwise, PowersFollowTheTables) {
  Engine engine;
  Tables tables(engine.get());
  LayerRun run{engine};
  // Powers of 2 on -3 (0 in every lane and in the tail), a shift that
  // makes the base positive (the raw input decides), a negative scale (NaN
  // where the base is not positive), exponents reaching the table's ends.
  const struct {
    float power, scale, shift;
    std::vector<float> x;
  } one[] = {
      {2.0f, 1.0f, 0.0f, {-3, -3, -3, -3, -3, 2, 0.5f}},
      {2.0f, 1.0f, 1.0f, {-0.5f, 0.5f, 0, 3, 1e-30f, 7, 100, 1e30f, 2}},
      {0.5f, -1.0f, 1.0f, {0.5f, 2, 1, 0.25f, 3}},
      {-1.0f, 1.0f, 0.0f, {1e-39f, 1e38f, 8, 0.001f}},
      {100.0f, 1.0f, 0.0f, {2.5f, 0.2f, 0.4f, 1.5f, 3}},
  };
  for (const auto &c : one) {
    std::vector<float> x = c.x;
    const std::vector<float> noise = floats(70, 9, 0.01f, 5.0f);
    x.insert(x.end(), noise.begin(), noise.end());
    std::vector<float> want;
    for (float v : x) {
      const float t = c.power * tableLog(c.shift + c.scale * v, tables.log);
      want.push_back(v <= 0.0f ? 0.0f : tableExp(t, tables.exp.table));
    }
    char params[128];
    snprintf(params, sizeof params, "{'power': %g, 'scale': %g, 'shift': %g}", c.power, c.scale, c.shift);
    const Shape s = {(int32_t)x.size()};
    std::string where;
    EXPECT_TRUE(sameFloats(run("pow", params, "cpu/1input_neon", {x}, {s}, &fen_dnn_DnnRoutineCB_Pow1InputCpuNeon, "{'task_unit': 12}"), want,
                           &where))
        << params << " " << where;
  }
  EXPECT_EQ(tableExp(-100.0f, tables.exp.table), tables.exp.table[0]);  // the first value, not 0
  // Two inputs: a = 0 gives 0 for every exponent, in the tail too.
  std::vector<float> a = floats(37, 3, -1.0f, 6.0f), b = floats(37, 4, -3.0f, 3.0f);
  a[0] = a[35] = a[36] = 0.0f;
  b[0] = 0.0f, b[35] = -2.0f;
  std::vector<float> want;
  for (size_t i = 0; i < a.size(); ++i) want.push_back(a[i] <= 0.0f ? 0.0f : tableExp(b[i] * tableLog(a[i], tables.log), tables.exp.table));
  std::string where;
  EXPECT_TRUE(sameFloats(run("pow", nullptr, "cpu/2inputs_neon", {a, b}, {{37}, {37}}, &fen_dnn_DnnRoutineCB_Pow2InputsCpuNeon), want,
                         &where))
      << where;
  // A broadcast second input: both power routines refuse it.
  for (const char *desc : {"cpu/2inputs_neon", "cpu/1input_neon"}) {
    Graph g(engine.get());
    g.source("float32", {2, 4});
    g.source("float32", {4});
    g.add("pow", nullptr, desc);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_Pow2InputsCpuNeon) || boundTo(g, fen_dnn_DnnRoutineCB_Pow1InputCpuNeon));
  }
}

// ---- relu, sigmoid, tanh ----

// A base at or below 0: the vector powers give 0 on every lane (the table
// logarithm has no such base), the portable ones the library's power:
// 0^0 = 1, 0^-1 = +infinity, (-2)^2 = 4 (docs/dnn-core.md).
TEST(NeonEltwise, PowOfABaseAtOrBelowZeroDiffersByRoutine) {
  Engine engine;
  LayerRun run{engine};
  // Eight elements, the last four in the final vector of the tensor.
  const std::vector<float> a = {0.0f, 0.0f, -2.0f, -2.0f, 0.0f, 0.0f, -2.0f, -0.0f};
  const std::vector<float> b = {0.0f, -1.0f, 2.0f, 3.0f, 0.0f, -1.0f, 2.0f, 0.0f};
  const Shape s = {8};
  const std::vector<float> vec = run("pow", nullptr, "cpu/2inputs_neon", {a, b}, {s, s}, &fen_dnn_DnnRoutineCB_Pow2InputsCpuNeon);
  const std::vector<float> port = run("pow", nullptr, "cpu/naive/2inputs", {a, b}, {s, s}, &fen_dnn_DnnRoutineCB_Pow2InputsCpuNaive);
  const std::vector<float> want_port = {1.0f, INFINITY, 4.0f, -8.0f, 1.0f, INFINITY, 4.0f, 1.0f};
  std::string where;
  EXPECT_TRUE(sameFloats(vec, std::vector<float>(8, 0.0f), &where)) << where;
  EXPECT_TRUE(sameFloats(port, want_port, &where)) << where;
  // One input: the raw input decides, before scale and shift.
  const std::vector<float> x = {-3.0f, 0.0f, -0.5f, 2.0f};
  const char *params = "{'power': 2.0, 'scale': 1.0, 'shift': 1.0}";
  const std::vector<float> vec1 = run("pow", params, "cpu/1input_neon", {x}, {{4}}, &fen_dnn_DnnRoutineCB_Pow1InputCpuNeon);
  const std::vector<float> port1 = run("pow", params, "cpu/naive/1input", {x}, {{4}}, &fen_dnn_DnnRoutineCB_Pow1InputCpuNaive);
  ASSERT_EQ(vec1.size(), 4u);
  EXPECT_EQ(vec1[0], 0.0f);
  EXPECT_EQ(vec1[1], 0.0f);
  EXPECT_EQ(vec1[2], 0.0f);
  EXPECT_NEAR(vec1[3], 9.0f, 9e-3f);
  EXPECT_TRUE(sameFloats(port1, {4.0f, 1.0f, 0.25f, 9.0f}, &where)) << where;
}

TEST(NeonEltwise, ReluForms) {
  Engine engine;
  LayerRun run{engine};
  std::vector<float> x = floats(75, 5, -8.0f, 8.0f);
  x[0] = -2, x[1] = 5, x[2] = 7, x[3] = 3;
  for (float m : {-1.0f, 6.0f, 0.0f}) {
    std::vector<float> want;
    for (float v : x) want.push_back(m < 0 ? (v > 0 ? v : 0) : std::fmin(m, v > 0 ? v : 0));
    char params[64];
    snprintf(params, sizeof params, "{'max_value': %g}", m);
    std::string where;
    EXPECT_TRUE(sameFloats(run("relu", params, "cpu:chl/neon", {x}, {{75}}, &fen_dnn_DnnRoutineCB_ReluCpuNeon), want, &where))
        << params << where;
  }
}

TEST(NeonEltwise, SigmoidAndTanhThroughTheTable) {
  Engine engine;
  Tables tables(engine.get());
  LayerRun run{engine};
  // 65537 elements: the second task holds one, the library's.
  std::vector<float> x = floats(65537, 8, -30.0f, 30.0f);
  const float edges[] = {0.0f, -100.0f, 100.0f, 200000.0f, 20.0f, 100000.0f, -44.0f, -45.0f, -50.0f, -1e6f, 1e-3f, -0.3f,
                         FLT_MAX, -FLT_MAX, INFINITY, -INFINITY};
  for (size_t i = 0; i < sizeof edges / sizeof *edges; ++i) x[i] = edges[i];
  x[65536] = -50.0f;
  std::vector<float> sig, th;
  for (size_t i = 0; i < x.size(); ++i) {
    const bool tail = i == 65536;
    const float v = x[i];
    sig.push_back(tail ? 1.0f / ((float)std::exp(-(double)v) + 1.0f) : reciprocal(tableExp(-v, tables.exp.table) + 1.0f));
    if (tail) {
      const float e = fen_dnn_DnnExpCalculator_exp_cpu(&tables.exp, -2.0f * v);
      th.push_back(std::isinf(e) ? -1.0f : (1.0f - e) / (e + 1.0f));
    } else {
      const float e = tableExp(-2.0f * v, tables.exp.table);
      th.push_back(std::isinf(e) ? -1.0f : (1.0f - e) * reciprocal(e + 1.0f));
    }
  }
  const std::vector<float> s = run("sigmoid", nullptr, "cpu:chl/neon", {x}, {{65537}}, &fen_dnn_DnnRoutineCB_SigmoidCpuNeon);
  const std::vector<float> t = run("tanh", nullptr, "cpu/neon", {x}, {{65537}}, &fen_dnn_DnnRoutineCB_TanhCpuNeon);
  expectEstimated(s, sig, 1e-6, "sigmoid");
  expectEstimated(t, th, 1e-6, "tanh");
  ASSERT_EQ(s.size(), x.size());
  ASSERT_EQ(t.size(), x.size());
  // The edge values, on any host.
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_EQ(s[1], 0.0f);
  EXPECT_EQ(s[2], 1.0f);
  EXPECT_EQ(s[3], 1.0f);
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_NEAR(t[4], 1.0f, 1e-7f);  // 1 to float precision
  EXPECT_EQ(t[5], 1.0f);
  for (size_t i : {6, 7, 8, 9}) EXPECT_NEAR(t[i], -1.0f, 1e-6f) << x[i];  // finite below -44.5
  EXPECT_EQ(t[65536], -1.0f);
  // 64 |x| past the float range: the limits, not NaN.
  EXPECT_EQ(s[12], 1.0f);
  EXPECT_EQ(s[13], 0.0f);
  EXPECT_EQ(s[14], 1.0f);
  EXPECT_EQ(s[15], 0.0f);
  EXPECT_NEAR(t[12], 1.0f, 1e-7f);
  EXPECT_EQ(t[13], -1.0f);
  EXPECT_NEAR(t[14], 1.0f, 1e-7f);
  EXPECT_EQ(t[15], -1.0f);
}

// ---- pooling ----

// The pooled values as the routines form them: window sums from 0 (rows
// outer) times the reciprocal on the first C - C mod 4 channels, divided
// on the rest; maxima from the first cell; 0 for a window in the padding.
std::vector<float> poolModel(bool max, const Shape &in, const std::vector<float> &x, int32_t ph, int32_t pw, int32_t sh, int32_t sw,
                             int32_t pt, int32_t pl, bool caffe, const Shape &out) {
  const int32_t H = in[1], W = in[2], C = in[3];
  std::vector<float> y;
  for (int32_t n = 0; n < out[0]; ++n)
    for (int32_t i = 0; i < out[1]; ++i)
      for (int32_t j = 0; j < out[2]; ++j) {
        const int32_t r0 = std::max(i * sh - pt, 0), r1 = std::min(i * sh - pt + ph, H);
        const int32_t c0 = std::max(j * sw - pl, 0), c1 = std::min(j * sw - pl + pw, W);
        const float div = caffe ? (float)ph * (float)pw : (float)((r1 - r0) * (c1 - c0));
        for (int32_t k = 0; k < C; ++k) {
          if (r0 >= r1 || c0 >= c1) {
            y.push_back(0.0f);
            continue;
          }
          float acc = max ? x[(((size_t)n * H + r0) * W + c0) * C + k] : 0.0f;
          for (int32_t r = r0; r < r1; ++r)
            for (int32_t c = c0; c < c1; ++c) {
              const float v = x[(((size_t)n * H + r) * W + c) * C + k];
              acc = max ? (acc <= v ? v : acc) : acc + v;
            }
          y.push_back(max ? acc : k < C / 4 * 4 ? acc * (1.0f / div) : acc / div);
        }
      }
  return y;
}

TEST(NeonPool, WindowsMatchTheModel) {
  Engine engine;
  const struct {
    const char *type, *params;
    Shape in;
    int32_t ph, pw, sh, sw, pt, pl;
    bool caffe;
  } cases[] = {
      {"ave_pool2", "{'pool_size': 2, 'strides': 2}", {1, 4, 4, 5}, 2, 2, 2, 2, 0, 0, false},
      {"max_pool2", "{'pool_size': 2, 'strides': 2}", {1, 4, 4, 5}, 2, 2, 2, 2, 0, 0, false},
      // A 3 x 3 window with 2 x 3 cells inside divides by 6, by 9 in caffe.
      {"ave_pool2", "{'pool_size': 3, 'strides': 1, 'padding': 'same_upper'}", {2, 5, 6, 21}, 3, 3, 1, 1, 1, 1, false},
      {"ave_pool2", "{'pool_size': 3, 'strides': 1, 'padding': 'caffe', 'pads': 1}", {1, 5, 6, 21}, 3, 3, 1, 1, 1, 1, true},
      {"max_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", {2, 9, 7, 29}, 3, 3, 2, 2, 1, 1, false},
      // Windows wholly in the padding.
      {"ave_pool2", "{'pool_size': 2, 'strides': 1, 'padding': 'general', 'pads': 2}", {1, 3, 4, 6}, 2, 2, 1, 1, 2, 2, false},
      {"max_pool2", "{'pool_size': 2, 'strides': 1, 'padding': 'general', 'pads': 2}", {1, 3, 4, 6}, 2, 2, 1, 1, 2, 2, false},
      // Wider than a task's budget: one row per task.
      {"ave_pool2", "{'pool_size': 3, 'strides': 1}", {1, 5, 60, 300}, 3, 3, 1, 1, 0, 0, false},
  };
  uint32_t seed = 21;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params + " " + layers_test::shapeText(c.in));
    const std::vector<float> x = floats(layers_test::countOf(c.in), seed++);
    const bool max = strcmp(c.type, "max_pool2") == 0;
    Graph g(engine.get());
    g.source("float32", c.in);
    g.add(c.type, c.params, "cpu/neon");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_TRUE(boundTo(g, max ? fen_dnn_DnnRoutineCB_MaxPool2CpuNeon : fen_dnn_DnnRoutineCB_AvePool2CpuNeon));
    g.set(0, x);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const Shape out = layers_test::shapeOf(g.out());
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), poolModel(max, c.in, x, c.ph, c.pw, c.sh, c.sw, c.pt, c.pl, c.caffe, out), &where)) << where;
    if (!max) {
      // forward2 gives the same values with the loops turned.
      fen_dnn_DnnForwardArg arg = {};
      arg.task_num = g.routine()->forward.task_nums[0];
      std::vector<float> first = g.result<float>();
      memset(g.out()->data, 0, (size_t)g.out()->size);
      for (int32_t t = 0; t < arg.task_num; ++t) fen_dnn_DnnRoutineAvePool2CpuNeon_forward2(g.routine()->obj, t, &arg);
      EXPECT_TRUE(sameFloats(g.result<float>(), first, &where)) << where;
    }
  }
}

// With a mask the portable mask stage runs after the NEON pool: the same
// bytes as the portable routine, ties included.
TEST(NeonPool, MaskAsThePortableRoutine) {
  Engine engine;
  for (const char *params : {"{'pool_size': 2, 'strides': 2}", "{'pool_size': 3, 'strides': 1}", "{'pool_size': 2, 'strides': 3}"}) {
    std::vector<float> x = floats(2 * 8 * 8 * 6, 7);
    for (float &v : x) v = std::floor(v);  // ties
    std::vector<std::vector<uint8_t>> masks;
    std::vector<std::vector<float>> outs;
    for (const char *desc : {"cpu/neon", "cpu/naive"}) {
      Graph g(engine.get());
      g.source("float32", {2, 8, 8, 6});
      fen_dnn_DnnLayer *l = g.add("max_pool2", params, desc);
      fen_dnn_DnnLayer *mask_sink = dnn_test::addLayer(g.net, "mask", "sink");
      ASSERT_EQ(fen_dnn_DnnLayer_connect(l, 1, mask_sink, 0), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(g.routine()->forward.num, 2);
      g.set(0, x);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_Tensor *m = fen_dnn_DnnLayer_getInputBlob(mask_sink, 0);
      masks.emplace_back((const uint8_t *)m->data, (const uint8_t *)m->data + m->size);
      outs.push_back(g.result<float>());
    }
    EXPECT_TRUE(masks[0] == masks[1]) << params;
    EXPECT_TRUE(sameFloats(outs[0], outs[1])) << params;
  }
}

// ---- lrn ----

TEST(NeonLrn, EstimatesOnTheVectorChannels) {
  Engine engine;
  LayerRun run{engine};
  const struct {
    Shape in;
    int32_t local_size;
    float alpha, kappa;
  } cases[] = {{{1, 1, 3, 1}, 5, 0.5f, 2.0f}, {{1, 2, 2, 6}, 5, 1e-2f, 1.0f}, {{2, 15, 20, 9}, 4, 0.3f, 2.0f}, {{1, 3, 3, 32}, 7, 1e-4f, 2.0f}};
  uint32_t seed = 40;
  for (const auto &c : cases) {
    SCOPED_TRACE(layers_test::shapeText(c.in) + " local " + std::to_string(c.local_size));
    const std::vector<float> x = floats(layers_test::countOf(c.in), seed++, -3.0f, 3.0f);
    const int32_t C = c.in[3], h = c.local_size / 2;
    const double a = (double)(c.alpha / (float)c.local_size);
    std::vector<float> want, exact;
    for (size_t p = 0; p < x.size() / (size_t)C; ++p) {
      const float *px = &x[p * C];
      for (int32_t k = 0; k < C; ++k) {
        double s = 0;
        for (int32_t j = std::max(k - h, 0); j <= std::min(k + h, C - 1); ++j) s += (double)(px[j] * px[j]);
        const float d = (float)(s * a + (double)c.kappa);
        if (k < C / 4 * 4) {
          const float e1 = frsqrte(d);
          want.push_back((e1 * frecpe(frsqrte(e1))) * px[k]);
        } else {
          const double r = std::sqrt((double)d);
          want.push_back(px[k] * (float)(1.0 / (r * std::sqrt(r))));
        }
        exact.push_back((float)(px[k] * std::pow((double)d, -0.75)));
      }
    }
    char params[128];
    snprintf(params, sizeof params, "{'alpha': %g, 'beta': 0.75, 'kappa': %g, 'local_size': %d}", c.alpha, c.kappa, c.local_size);
    const std::vector<float> got = run("lrn", params, "cpu/neon", {x}, {c.in}, &fen_dnn_DnnRoutineCB_LRNCpuNeon);
    // Three 8-bit estimates: within 2 % of the power on any host.
    expectEstimated(got, want, 2e-2, "model");
    ASSERT_EQ(got.size(), exact.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], exact[i], 2e-2 * std::fabs(exact[i]) + 1e-7) << i;
  }
  // Refused: beta 0.5 and the within-channel form.
  for (const char *params : {"{'beta': 0.5}", "{'is_within_ch': true}"}) {
    Graph g(engine.get());
    g.source("float32", {1, 2, 2, 4});
    g.add("lrn", params, "cpu");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_LRNCpuNeon)) << params;
  }
}

// ---- cast ----

// The codes of the NEON quantiser for the entry (s, o): x (1/s) + (-(o/s))
// fused on whole groups of 8 of a slice, (x - o) / s on the rest; halves
// away from zero (qint8), saturated.
std::vector<uint8_t> quantModel(const std::vector<float> &x, float s, float o, bool is_signed) {
  std::vector<uint8_t> q;
  const float r = 1.0f / s, c = -(o / s);
  const size_t fused = x.size() / 8 * 8;
  for (size_t i = 0; i < x.size(); ++i) {
    float v = i < fused ? std::fmaf(x[i], r, c) : (x[i] - o) / s;
    if (is_signed) {
      v = i < fused ? v + std::copysign(0.5f, v) : (v > 0 ? v + 0.5f : v - 0.5f);
      v = std::fmax(-128.0f, std::fmin(127.0f, std::trunc(v)));
      q.push_back((uint8_t)(int8_t)v);
    } else {
      v = i < fused ? v + 0.5f : (v < 0 ? -1.0f : std::fmin(v, 255.0f) + 0.5f);
      v = std::fmax(0.0f, std::fmin(255.0f, std::trunc(v)));
      q.push_back((uint8_t)v);
    }
  }
  return q;
}

// Values on the half steps of the entry the range gives, of run 0 or 1:
// the fused and the divided forms round alike.
std::vector<float> halfStepValues(uint32_t run) {
  std::vector<float> x = floats(33, 50 + run, -20.0f - 10.0f * run, 30.0f);
  x[0] = 2.5f, x[1] = -2.5f, x[32] = -2.5f;
  return x;
}

// Exact halves of a code: the range [-128, 127] measures the entry (1, 0)
// [checked], so x + 0.5 for whole x is a half; both routines round it away
// from zero (docs/dnn-core.md), on the vector groups and the tail alike.
TEST(NeonCast, ExactHalvesRoundAwayFromZeroInBothRoutines) {
  Engine engine;
  std::vector<float> x = {-128.0f, 127.0f};
  for (float h = 0.5f; h < 6.0f; h += 1.0f) x.push_back(h), x.push_back(-h);
  x.push_back(-127.5f);
  x.push_back(126.5f);
  x.push_back(-0.0f);  // 17 elements: two vector groups and a tail
  std::vector<uint8_t> want;
  for (float v : x) want.push_back((uint8_t)(int8_t)std::fmax(-128.0f, std::fmin(127.0f, v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f))));
  for (const char *desc : {"cpu:chl/neon", "cpu:chl/naive"}) {
    SCOPED_TRACE(desc);
    Graph g(engine.get());
    g.source("float32", {(int32_t)x.size()});
    g.add("cast", "{'dtype': 'qint8'}", desc);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_EQ(g.routine()->cb->compile,
              (strstr(desc, "neon") ? fen_dnn_DnnRoutineCB_CastCpuNeon : fen_dnn_DnnRoutineCB_CastCpuNaive).compile);
    g.set(0, x);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_Tensor *out = g.out();
    ASSERT_EQ(out->quants[0].scale, 1.0f);
    ASSERT_EQ(out->quants[0].offset, 0.0f);
    const std::vector<uint8_t> got((const uint8_t *)out->data, (const uint8_t *)out->data + x.size());
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ((int)(int8_t)got[i], (int)(int8_t)want[i]) << "x = " << x[i];
  }
}

TEST(NeonCast, ConversionsAndDynamicQuantisation) {
  Engine engine;
  for (const char *dtype : {"qint8", "quint8"}) {
    const bool is_signed = strcmp(dtype, "qint8") == 0;
    Graph g(engine.get());
    g.source("float32", {33});
    char params[64];
    snprintf(params, sizeof params, "{'dtype': '%s'}", dtype);
    g.add("cast", params, "cpu:chl/neon");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_CastCpuNeon));
    const fen_dnn_DnnForward &f = g.routine()->forward;
    ASSERT_EQ(f.num, 4);
    EXPECT_STREQ(f.names[0], "init_minv_maxv");
    EXPECT_STREQ(f.names[1], "calc_minv_maxv");
    EXPECT_STREQ(f.names[2], "calc_quant");
    EXPECT_STREQ(f.names[3], is_signed ? "float32_to_qint8" : "float32_to_quint8");
    float last_scale = 0;
    for (uint32_t run = 0; run < 2; ++run) {
      const std::vector<float> x = halfStepValues(run);
      g.set(0, x);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_Tensor *out = g.out();
      ASSERT_EQ(out->dtype, is_signed ? FEN_DNN_DTYPE_QINT8 : FEN_DNN_DTYPE_QUINT8);
      EXPECT_EQ(out->minv, *std::min_element(x.begin(), x.end()));
      EXPECT_EQ(out->maxv, *std::max_element(x.begin(), x.end()));
      const fen_dnn_Quant q = out->quants[0];
      EXPECT_NE(q.scale, last_scale);  // measured on each run
      last_scale = q.scale;
      const std::vector<uint8_t> got((const uint8_t *)out->data, (const uint8_t *)out->data + 33);
      EXPECT_TRUE(got == quantModel(x, q.scale, q.offset, is_signed)) << dtype << " run " << run;
    }
  }
  {
    // The portable routine the vector one shadows, on the same values: the
    // measured entry, then (x - o) / s in double precision, halves away
    // from zero, saturated.
    Graph g(engine.get());
    g.source("float32", {33});
    g.add("cast", "{'dtype': 'qint8'}", "cpu:chl/naive");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_EQ(g.routine()->cb->compile, fen_dnn_DnnRoutineCB_CastCpuNaive.compile);
    for (uint32_t run = 0; run < 2; ++run) {
      const std::vector<float> x = halfStepValues(run);
      g.set(0, x);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_Tensor *out = g.out();
      ASSERT_EQ(out->dtype, FEN_DNN_DTYPE_QINT8);
      const fen_dnn_Quant q = out->quants[0];
      std::vector<uint8_t> want;
      for (float v : x) {
        const double r = ((double)v - (double)q.offset) / (double)q.scale;
        const double a = r < 0 ? -std::floor(-r + 0.5) : std::floor(r + 0.5);
        want.push_back((uint8_t)(int8_t)std::fmax(-128.0, std::fmin(127.0, a)));
      }
      const std::vector<uint8_t> got((const uint8_t *)out->data, (const uint8_t *)out->data + 33);
      EXPECT_TRUE(got == want) << "run " << run;
      EXPECT_TRUE(got == quantModel(x, q.scale, q.offset, true)) << "vector and portable codes, run " << run;
    }
  }
  // float32 -> float16 -> float32 and qint8 -> float32.
  {
    const std::vector<float> x = floats(70000, 3, -1000.0f, 1000.0f);
    std::vector<uint16_t> half(x.size());
    for (size_t i = 0; i < x.size(); i += 32768) fen_dnn_float32to16(&half[i], &x[i], (int64_t)std::min<size_t>(32768, x.size() - i));
    Graph g(engine.get());
    g.source("float32", {70000});
    g.add("cast", "{'dtype': 'float16'}", "cpu:chl/neon");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_CastCpuNeon));
    EXPECT_EQ(g.routine()->forward.task_nums[0], 3);
    g.set(0, x);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_TRUE(g.result<uint16_t>() == half);
  }
  for (const char *dtype : {"qint8", "quint8"}) {
    // The registration is keyed by float32: a quantised input is given to
    // the quantised routines (the planner adapts it), never to this one.
    Graph g(engine.get());
    g.source(dtype, {21});
    g.add("cast", "{'dtype': 'float32'}", "cpu");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_CastCpuNeon)) << dtype;
  }
  // float32 -> int32 is the portable routine's.
  Graph g(engine.get());
  g.source("float32", {4});
  g.add("cast", "{'dtype': 'int32'}", "cpu");
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_CastCpuNeon));
}

}  // namespace
