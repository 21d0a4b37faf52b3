// The light NEON qint8 routines (add in two passes and in one, concat,
// max_pool2) against integer models written here from their formulas, bit
// for bit on full-range noise over lengths around the vector widths; then
// against the real values and the portable qint8 routines within a few
// steps; and a small all-qint8 network on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_conv_qint8.h"
#include "fen_dnn_dnn_routines_eltwise.h"
#include "fen_dnn_dnn_routines_neon_qint8_eltwise.h"
#include "fen_dnn_dnn_routines_pool.h"
#include "fen_dnn_dnn_routines_slice.h"
#include "neon_test_util.h"

namespace {

using layers_test::Engine;
using layers_test::Graph;
using neon_test::fixRange;
using Shape = std::vector<int32_t>;
typedef std::vector<int8_t> Codes;

size_t count(const Shape &s) { return (size_t)layers_test::countOf(s); }

Codes codes(size_t n, uint32_t seed) {
  const std::vector<uint8_t> b = layers_test::noise(n, seed);
  return Codes(b.begin(), b.end());
}

bool boundTo(Graph &g, const fen_dnn_DnnRoutineCB &rec) {
  const fen_dnn_DnnRoutine *r = g.routine();
  return r && r->cb && r->cb->compile == rec.compile && r->cb->init == rec.init;
}

std::vector<std::string> stages(const fen_dnn_DnnRoutine *r) {
  std::vector<std::string> names;
  for (int32_t i = 0; r && i < r->forward.num; ++i) names.push_back(r->forward.names[i] ? r->forward.names[i] : "");
  return names;
}

// Index of the first difference, or -1.
template <class T>
long firstDifference(const std::vector<T> &a, const std::vector<T> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return (long)i;
  return -1;
}

float real(const fen_dnn_Quant &q, int8_t c) { return q.scale * (float)c + q.offset; }

int32_t away(float v) {
  const float r = v > 0.0f ? v + 0.5f : v - 0.5f;
  return r >= 2147483647.0f ? INT32_MAX : r <= -2147483648.0f ? INT32_MIN : (int32_t)r;
}
int32_t trunc32(double v) { return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : (int32_t)v; }
int32_t wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }
int8_t sat8(int32_t v) { return (int8_t)std::min(127, std::max(-128, v)); }

// ---- add ----

struct AddCase {
  const char *params;                  // the layer's
  float scales[2], offsets[2];
  Shape shape;
  int32_t ops_in_task;
  bool fixed_output;                   // a calibrated output range [-6, 7]
  bool fixed_inputs;                   // known input ranges: entries made at compile
};

// The integer model of both routines, from the scales of the pass.
struct AddModel {
  float step;
  int32_t muls[2], bias, top = 0, floor = 0;
  AddModel(const float *s, const float *o, float out_offset, bool relu, float relu_max, bool one_pass) {
    const float m = std::max(std::max(s[0], s[1]), 0.0f);
    step = (m > 0.0f && std::isfinite(m) ? m : 1.0f) / 127.0f;
    for (int i = 0; i < 2; ++i) {
      const float q = s[i] / step + 0.5f;
      muls[i] = q >= 1.0f ? std::min(127, (int32_t)std::min(q, 127.0f)) : 0;
    }
    const float base = one_pass ? -out_offset : 0.0f;
    bias = away((base + o[0] + o[1]) / step);
    if (relu) {
      floor = one_pass ? away((0.0f - out_offset) / step) : 0;
      if (relu_max >= 0.0f) top = away((relu_max - (one_pass ? out_offset : 0.0f)) / step);
    }
  }
  int32_t acc(int8_t a, int8_t b, int form) const {
    int32_t v = wrap((int64_t)muls[0] * a + (int64_t)muls[1] * b + bias);
    if (form >= 1) v = std::max(v, floor);
    if (form == 2) v = std::min(v, top);
    return v;
  }
};

int formOf(const char *params) {
  if (!params || !strstr(params, "has_relu")) return 0;
  return strstr(params, "relu_max_value") && !strstr(params, "-1") ? 2 : 1;
}
float reluMax(const char *params) {
  const char *p = params ? strstr(params, "relu_max_value': ") : nullptr;
  return p ? (float)atof(p + strlen("relu_max_value': ")) : -1.0f;
}

// Runs one add; out gets the output codes, desc picks the routine.
struct AddRun {
  Graph g;
  std::vector<Codes> in;
  AddRun(Engine &engine, const AddCase &c, const char *desc, uint32_t seed) : g(engine.get()) {
    for (int k = 0; k < 2; ++k) g.source("qint8", c.shape);
    fen_dnn_DnnLayer *l = g.add("add", c.params, desc);
    if (c.ops_in_task) {
      const std::string unit = "{'ops_in_task': " + std::to_string(c.ops_in_task) + "}";
      EXPECT_EQ(fen_dnn_Params_fromText(&l->routine_params, unit.c_str()), FEN_DNN_OK);
    }
    if (c.fixed_output) fixRange(l, -6.0f, 7.0f);
    for (int k = 0; k < 2 && c.fixed_inputs; ++k) fixRange(g.sources[(size_t)k], -1.0f - k, 1.5f + k);
    EXPECT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(fen_dnn_DnnLayer_applyReservedOutputRanges(l), FEN_DNN_OK);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(fen_dnn_DnnLayer_applyReservedOutputRanges(g.sources[(size_t)k]), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    for (int k = 0; k < 2; ++k) {
      in.push_back(codes(count(c.shape), seed + k));
      if (!c.fixed_inputs) {
        g.in(k)->quants[0].scale = c.scales[k];
        g.in(k)->quants[0].offset = c.offsets[k];
      }
      g.set(k, in.back());
    }
    EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    for (int k = 0; k < 2; ++k) scales[k] = g.in(k)->quants[0].scale, offsets[k] = g.in(k)->quants[0].offset;
  }
  float scales[2], offsets[2];             // the entries the pass used
};

// A fixed output: calibrated, or clipped by a ReLU with a positive ceiling.
bool fixedOutput(const AddCase &c) { return c.fixed_output || (formOf(c.params) == 2 && reluMax(c.params) > 0.0f); }

const AddCase kAddCases[] = {
    {nullptr, {0.1f, 0.1f}, {0.0f, 0.0f}, {2, 1000}, 0, false, false},            // equal scales: 127 and 127
    {nullptr, {0.02f, 0.08f}, {-1.25f, 0.5f}, {3, 37}, 16, false, false},         // a quarter: 32 and 127; tasks of 16
    {"{'has_relu': true}", {0.05f, 0.03f}, {0.3f, -0.2f}, {1, 7}, 0, false, false},  // singles only
    {"{'has_relu': true, 'relu_max_value': 0.0}", {0.05f, 0.07f}, {0.5f, 0.25f}, {5, 29}, 24, false, false},
    {"{'has_relu': true, 'relu_max_value': 6.0}", {0.05f, 0.04f}, {1.0f, -0.5f}, {2, 3, 61}, 40, false, false},
    {"{'has_relu': true, 'relu_max_value': -1.0}", {0.04f, 0.05f}, {0.0f, 0.0f}, {123}, 57, true, false},
    {nullptr, {0.05f, 0.04f}, {-2.0f, 1.5f}, {4, 33}, 32, true, false},    // sums past both ends
    {nullptr, {0.0f, 0.0f}, {1.5f, -0.25f}, {70}, 0, false, false},               // zero scales: a unit step stands in
    {nullptr, {0.0f, 0.0f}, {0.0f, 0.0f}, {3, 50}, 64, false, true},       // entries from the inputs' ranges
    {nullptr, {0.0f, 0.0f}, {0.0f, 0.0f}, {101}, 0, true, true},
};

TEST(NeonQint8Add, TwoPassesMatchTheirIntegerModel) {
  Engine engine;
  uint32_t seed = 3;
  for (const AddCase &c : kAddCases) {
    SCOPED_TRACE(std::string(c.params ? c.params : "no relu") + " " + layers_test::shapeText(c.shape) + " unit " + std::to_string(c.ops_in_task));
    AddRun run(engine, c, "cpu:qint8/neon", seed += 2);
    Graph &g = run.g;
    ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_AddCpuQint8Neon2)) << engine.log();
    const int32_t unit = c.ops_in_task ? c.ops_in_task : 32768;
    const size_t n = count(c.shape);
    std::vector<std::string> want_stages{"calc_muls", "forward", fixedOutput(c) ? "calc_r32_b32" : "calc_quant", "cast_to_qint8"};
    if (c.fixed_inputs) want_stages.erase(want_stages.begin());
    if (c.fixed_inputs && fixedOutput(c)) want_stages.erase(want_stages.begin() + 1);
    EXPECT_EQ(stages(g.routine()), want_stages);
    EXPECT_EQ(g.routine()->forward.task_nums[c.fixed_inputs ? 0 : 1], (int32_t)((n + unit - 1) / unit));
    const auto *obj = (const fen_dnn_DnnRoutineAddCpuQint8Neon2 *)g.routine()->obj;
    const int form = formOf(c.params);
    const AddModel m(run.scales, run.offsets, 0.0f, form > 0, reluMax(c.params), false);
    EXPECT_EQ(obj->output_qint32->quants[0].scale, m.step);
    EXPECT_EQ(obj->muls[0], m.muls[0]);
    EXPECT_EQ(obj->muls[1], m.muls[1]);
    EXPECT_EQ(obj->bias, m.bias);
    std::vector<int32_t> acc(n);
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (size_t i = 0; i < n; ++i) {
      acc[i] = m.acc(run.in[0][i], run.in[1][i], form);
      lo = std::min(lo, acc[i]);
      hi = std::max(hi, acc[i]);
    }
    const int32_t *work = (const int32_t *)obj->output_qint32->data;
    EXPECT_EQ(firstDifference(std::vector<int32_t>(work, work + n), acc), -1);
    const fen_dnn_Tensor *out = g.out();
    if (!fixedOutput(c)) {
      EXPECT_EQ(obj->min_acc, lo);
      EXPECT_EQ(obj->max_acc, hi);
      EXPECT_EQ(out->minv, m.step * (float)lo);
      EXPECT_EQ(out->maxv, m.step * (float)hi);
    }
    const fen_dnn_Quant q = out->quants[0];
    const int32_t r32 = trunc32((double)m.step * 65536.0 / q.scale + 0.5), b32 = trunc32(-(double)q.offset * 65536.0 / q.scale + 32768.0);
    EXPECT_EQ(obj->r32, r32);
    EXPECT_EQ(obj->b32, b32);
    Codes want(n);
    for (size_t i = 0; i < n; ++i) want[i] = sat8(wrap((int64_t)r32 * acc[i] + b32) >> 16);
    EXPECT_EQ(firstDifference(g.result<int8_t>(), want), -1);
    // Real values: within a step and a half of the sum (clipped by the
    // ReLU and by the output range).
    const Codes got = g.result<int8_t>();
    const float top = reluMax(c.params);
    for (size_t i = 0; i < n && run.scales[0] > 0.0f; ++i) {
      float v = real(g.in(0)->quants[0], run.in[0][i]) + real(g.in(1)->quants[0], run.in[1][i]);
      if (form >= 1) v = std::max(v, 0.0f);
      if (form == 2) v = std::min(v, top);
      v = std::min(std::max(v, real(q, -128)), real(q, 127));
      ASSERT_LE(std::fabs(real(q, got[i]) - v), 1.5f * q.scale + 0.52f * m.step) << "element " << i;
    }
  }
}

TEST(NeonQint8Add, OnePassMatchesItsIntegerModel) {
  Engine engine;
  uint32_t seed = 40;
  for (const AddCase &c : kAddCases) {
    if (!fixedOutput(c)) continue;
    SCOPED_TRACE(std::string(c.params ? c.params : "no relu") + " " + layers_test::shapeText(c.shape));
    AddRun run(engine, c, "cpu:qint8", seed += 2);
    Graph &g = run.g;
    ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_AddCpuQint8NeonST)) << engine.log();
    EXPECT_EQ(stages(g.routine()), c.fixed_inputs ? std::vector<std::string>{"forward"} : (std::vector<std::string>{"calc_muls", "forward"}));
    const auto *obj = (const fen_dnn_DnnRoutineAddCpuQint8NeonST *)g.routine()->obj;
    const fen_dnn_Quant q = g.out()->quants[0];
    const int form = formOf(c.params);
    const AddModel m(run.scales, run.offsets, q.offset, form > 0, reluMax(c.params), true);
    const int32_t mul_out = trunc32(m.step / q.scale * 16384.0f);
    EXPECT_EQ(obj->acc_quant.scale, m.step);
    EXPECT_EQ(obj->acc_quant.offset, q.offset);
    EXPECT_EQ(obj->mul_out, mul_out);
    EXPECT_EQ(obj->bias, m.bias);
    const size_t n = count(c.shape);
    Codes want(n);
    for (size_t i = 0; i < n; ++i) want[i] = sat8(wrap((int64_t)mul_out * m.acc(run.in[0][i], run.in[1][i], form)) >> 14);
    const Codes got = g.result<int8_t>();
    EXPECT_EQ(firstDifference(got, want), -1);
    // Sums beyond the calibrated range [-6, 7] store the end codes.
    if (c.fixed_output && !c.fixed_inputs) {
      EXPECT_GT(std::count(got.begin(), got.end(), (int8_t)127), 0);
      EXPECT_TRUE(form != 0 || std::count(got.begin(), got.end(), (int8_t)-128) > 0);
    }
    // The two-pass routine on the same data: within two and a half steps
    // (this one floors, that one rounds).
    AddRun two(engine, c, "cpu:qint8/neon", seed);
    ASSERT_TRUE(boundTo(two.g, fen_dnn_DnnRoutineCB_AddCpuQint8Neon2));
    const Codes other = two.g.result<int8_t>();
    const fen_dnn_Quant q2 = two.g.out()->quants[0];
    for (size_t i = 0; i < n; ++i) ASSERT_LE(std::fabs(real(q, got[i]) - real(q2, other[i])), 2.5f * std::max(q.scale, q2.scale)) << i;
  }
}

TEST(NeonQint8Add, RefusesWhatItDoesNotServe) {
  Engine engine;
  const struct {
    int inputs;
    Shape second;
    const char *params;
    const char *desc;
  } cases[] = {
      {3, {2, 8}, nullptr, "cpu:qint8/neon"},         // three inputs
      {2, {8}, nullptr, "cpu:qint8/neon"},            // broadcasting
      {2, {2, 8}, "{'has_relu': true}", "cpu:qint8"},  // open upper bound: not one pass
  };
  for (const auto &c : cases) {
    Graph g(engine.get());
    g.source("qint8", {2, 8});
    for (int k = 1; k < c.inputs; ++k) g.source("qint8", c.second);
    g.add("add", c.params, c.desc);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_AddCpuQint8NeonST));
    EXPECT_EQ(boundTo(g, fen_dnn_DnnRoutineCB_AddCpuQint8Neon2), c.inputs == 2 && c.second.size() == 2);
  }
}

// ---- concat ----

TEST(NeonQint8Concat, MatchesItsModelAndSaturates) {
  Engine engine;
  const struct {
    Shape a, b;
    int32_t axis;
    float scales[2], offsets[2];
  } cases[] = {
      {{3, 4, 5}, {2, 4, 5}, 0, {0.1f, 0.2f}, {0.0f, 1.0f}},           // input 0, then input 1
      {{2, 3, 13}, {2, 3, 7}, 2, {0.05f, 0.5f}, {-3.0f, 0.25f}},       // rows of 13 and 7 interleaved
      {{2, 9, 3}, {2, 17, 3}, 1, {0.01f, 0.01f}, {2.0f, -2.0f}},
      {{1, 1, 40}, {1, 1, 1}, -1, {0.3f, 0.002f}, {0.1f, 0.0f}},
  };
  uint32_t seed = 90;
  for (const auto &c : cases) {
    SCOPED_TRACE(layers_test::shapeText(c.a) + " + " + layers_test::shapeText(c.b) + " axis " + std::to_string(c.axis));
    Graph g(engine.get()), p(engine.get());
    std::string params = "{'axis': " + std::to_string(c.axis) + "}";
    for (Graph *x : {&g, &p}) {
      x->source("qint8", c.a);
      x->source("qint8", c.b);
      x->add("concat", params.c_str(), x == &g ? "cpu:qint8" : "cpu:qint8/naive");
      ASSERT_EQ(fen_dnn_Dnn_compile(&x->dnn), FEN_DNN_OK) << engine.log();
    }
    ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_ConcatCpuQint8Neon));
    const fen_dnn_DnnRoutine *r = g.routine();
    EXPECT_EQ(stages(r), std::vector<std::string>{});  // by slot only, unnamed
    EXPECT_EQ(r->forward.fns[0], fen_dnn_DnnRoutineConcatCpuQint8Neon_calcQuant);
    EXPECT_EQ(r->forward.fns[1], fen_dnn_DnnRoutineConcatCpuQint8Neon_forward2);
    const Codes a = codes(count(c.a), seed++), b = codes(count(c.b), seed++);
    for (Graph *x : {&g, &p}) {
      for (int k = 0; k < 2; ++k) {
        x->in(k)->quants[0].scale = c.scales[k];
        x->in(k)->quants[0].offset = c.offsets[k];
      }
      x->set(0, a);
      x->set(1, b);
      ASSERT_EQ(fen_dnn_Dnn_forward(&x->dnn), FEN_DNN_OK) << engine.log();
    }
    fen_dnn_Quant q{};
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    for (int k = 0; k < 2; ++k) {
      lo = std::min(lo, c.offsets[k] + c.scales[k] * -128.0f);
      hi = std::max(hi, c.scales[k] * 127.0f + c.offsets[k]);
    }
    ASSERT_EQ(fen_dnn_Quant_make(&q, FEN_DNN_DTYPE_QINT8, 9, lo, hi, 0.0f, 0.0f), FEN_DNN_OK);
    EXPECT_EQ(g.out()->quants[0].scale, q.scale);
    EXPECT_EQ(g.out()->quants[0].offset, q.offset);
    const auto *obj = (fen_dnn_DnnRoutineConcatCpuQint8Neon *)r->obj;
    int32_t muls[2], biases[2];
    for (int k = 0; k < 2; ++k) {
      muls[k] = trunc32(c.scales[k] / q.scale * 4096.0f);
      biases[k] = trunc32((c.offsets[k] - q.offset) * 4096.0f / q.scale);
      EXPECT_EQ(obj->muls[k], muls[k]);
      EXPECT_EQ(obj->biases[k], biases[k]);
    }
    // The join model: outer rows of each input's piece in turn.
    const int32_t axis = c.axis < 0 ? (int32_t)c.a.size() + c.axis : c.axis;
    size_t outer = 1, inner = 1;
    for (int32_t d = 0; d < (int32_t)c.a.size(); ++d) {
      if (d < axis) outer *= (size_t)c.a[(size_t)d];
      if (d > axis) inner *= (size_t)c.a[(size_t)d];
    }
    auto join = [&](const int32_t *mul, const int32_t *bias) {
      Codes out;
      const Codes *src[2] = {&a, &b};
      const size_t piece[2] = {inner * (size_t)c.a[(size_t)axis], inner * (size_t)c.b[(size_t)axis]};
      for (size_t o = 0; o < outer; ++o)
        for (int k = 0; k < 2; ++k)
          for (size_t e = 0; e < piece[k]; ++e) out.push_back(sat8(wrap((int64_t)mul[k] * (*src[k])[o * piece[k] + e] + bias[k]) >> 12));
      return out;
    };
    const Codes got = g.result<int8_t>(), naive = p.result<int8_t>();
    EXPECT_EQ(firstDifference(got, join(muls, biases)), -1);
    // The portable routine (float requantisation) within a step.
    ASSERT_EQ(got.size(), naive.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - naive[i]), 1) << i;
    // Factors that overshoot the range saturate rather than wrap.
    auto *mut = (fen_dnn_DnnRoutineConcatCpuQint8Neon *)r->obj;
    const int32_t big[2] = {3 * muls[0] + 4096, 3 * muls[1] + 4096}, shifted[2] = {biases[0] + 300 * 4096, biases[1] - 300 * 4096};
    for (int k = 0; k < 2; ++k) mut->muls[k] = big[k], mut->biases[k] = shifted[k];
    ASSERT_EQ(fen_dnn_DnnRoutineConcatCpuQint8Neon_forward2(mut, 0, nullptr), FEN_DNN_OK);
    EXPECT_EQ(firstDifference(g.result<int8_t>(), join(big, shifted)), -1);
  }
  Graph three(engine.get());
  for (int k = 0; k < 3; ++k) three.source("qint8", {2, 3});
  three.add("concat", "{'axis': 0}", "cpu:qint8");
  ASSERT_EQ(fen_dnn_Dnn_compile(&three.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_FALSE(boundTo(three, fen_dnn_DnnRoutineCB_ConcatCpuQint8Neon));
}

// ---- max_pool2 ----

struct PoolModel {
  Codes out;
  std::vector<uint8_t> mask;
};

// Window maxima from -128 and the mask as the windows visit it (rows, then
// channels, then columns; the later window decides; uncovered bytes 0).
PoolModel poolModel(const Codes &x, const Shape &s, int kh, int kw, int sh, int sw, int pt, int pl, int ho, int wo) {
  const int n = s[0], h = s[1], w = s[2], c = s[3];
  PoolModel m{Codes((size_t)n * ho * wo * c), std::vector<uint8_t>(x.size(), 0)};
  for (int b = 0; b < n; ++b)
    for (int i = 0; i < ho; ++i)
      for (int k = 0; k < c; ++k)
        for (int j = 0; j < wo; ++j) {
          const int y0 = std::max(0, i * sh - pt), y1 = std::min(h, i * sh - pt + kh);
          const int x0 = std::max(0, j * sw - pl), x1 = std::min(w, j * sw - pl + kw);
          int8_t v = -128;
          for (int y = y0; y < y1; ++y)
            for (int xx = x0; xx < x1; ++xx) v = std::max(v, x[(((size_t)b * h + y) * w + xx) * c + k]);
          m.out[(((size_t)b * ho + i) * wo + j) * c + k] = v;
          for (int y = y0; y < y1; ++y)
            for (int xx = x0; xx < x1; ++xx) {
              const size_t at = (((size_t)b * h + y) * w + xx) * c + k;
              m.mask[at] = x[at] == v ? 1 : 0;
            }
        }
  return m;
}

// Codes of few values, so windows tie often.
Codes tieCodes(size_t n, uint32_t seed) {
  Codes v = codes(n, seed);
  for (int8_t &x : v) x = (int8_t)((x % 5) * 30 - 60);
  return v;
}

TEST(NeonQint8MaxPool, MatchesItsModelWithTheMask) {
  Engine engine;
  const struct {
    Shape in;
    const char *params;
    bool mask, fixed, ties;
  } cases[] = {
      {{1, 20, 20, 80}, "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}", true, false, true},   // 64 + 16, 5 tasks
      {{2, 9, 11, 3}, "{'pool_size': 2, 'strides': 2}", true, true, false},                          // singles only
      {{1, 17, 13, 115}, "{'pool_size': [3, 2], 'strides': [1, 2], 'padding': 'general', 'pads': [1, 1, 1, 0]}", true, false, true},
      {{1, 12, 40, 48}, "{'pool_size': 3, 'strides': 3}", false, false, false},                       // 32 + 16
      {{1, 30, 30, 64}, "{'pool_size': 4, 'strides': 1, 'padding': 'same_lower'}", true, true, true},  // many tasks overlapping
      // Windows wholly in the padding: -128 here, 0 in the portable routine.
      {{1, 3, 4, 17}, "{'pool_size': 2, 'strides': 2, 'padding': 'general', 'pads': [2, 2, 2, 2]}", true, false, false},
  };
  uint32_t seed = 200;
  for (const auto &c : cases) {
    SCOPED_TRACE(layers_test::shapeText(c.in) + " " + c.params);
    Graph g(engine.get()), p(engine.get());
    for (Graph *x : {&g, &p}) {
      fen_dnn_DnnLayer *src = x->source("qint8", c.in);
      if (c.fixed) fixRange(src, -1.5f, 2.5f);
      x->add("max_pool2", c.params, x == &g ? "cpu:qint8" : "cpu:qint8/naive");
      if (c.mask) {
        fen_dnn_DnnLayer *ms = dnn_test::addLayer(x->net, "mask_out", "sink");
        ASSERT_EQ(fen_dnn_DnnLayer_connect(x->layer, 1, ms, 0), FEN_DNN_OK);
      }
      ASSERT_EQ(fen_dnn_DnnNet_parse(x->net), FEN_DNN_OK) << engine.log();
      ASSERT_EQ(fen_dnn_DnnLayer_applyReservedOutputRanges(src), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&x->dnn, 3), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Dnn_compile(&x->dnn), FEN_DNN_OK) << engine.log();
    }
    ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Neon)) << engine.log();
    const auto *obj = (const fen_dnn_DnnRoutineMaxPool2CpuNaive *)g.routine()->obj;
    const fen_dnn_Tensor *out = obj->output;
    const int ho = out->shape[1], wo = out->shape[2];
    const int32_t rows = std::max(1, 65536 / (wo * c.in[3]) / (obj->obj->pool_size[0] * obj->obj->pool_size[1]));
    EXPECT_EQ(obj->rows_per_task, rows);
    EXPECT_EQ(stages(g.routine()), c.fixed ? std::vector<std::string>{"forward"} : (std::vector<std::string>{"preprocess", "forward"}));
    EXPECT_EQ(g.routine()->forward.task_nums[c.fixed ? 0 : 1], c.in[0] * ((ho - 1) / rows + 1));
    const Codes x = c.ties ? tieCodes(count(c.in), seed++) : codes(count(c.in), seed++);
    for (Graph *t : {&g, &p}) {
      if (!c.fixed) {
        t->in(0)->quants[0].scale = 0.037f;
        t->in(0)->quants[0].offset = -0.4f;
      }
      t->set(0, x);
      ASSERT_EQ(fen_dnn_Dnn_forward(&t->dnn), FEN_DNN_OK) << engine.log();
    }
    const fen_dnn_DnnLayerMaxPool2 *l = obj->obj;
    const PoolModel m = poolModel(x, c.in, l->pool_size[0], l->pool_size[1], l->strides[0], l->strides[1], l->pads[0], l->pads[1], ho, wo);
    EXPECT_EQ(firstDifference(g.result<int8_t>(), m.out), -1);
    const bool outside = l->pads[0] >= l->pool_size[0];
    if (outside) {
      EXPECT_EQ(g.result<int8_t>()[0], -128);
      EXPECT_EQ(p.result<int8_t>()[0], 0);
    } else {
      EXPECT_EQ(firstDifference(g.result<int8_t>(), p.result<int8_t>()), -1);  // the portable routine: the same codes
    }
    const fen_dnn_Quant qi = obj->input->quants[0], qo = out->quants[0];
    EXPECT_EQ(qo.scale, qi.scale);
    EXPECT_EQ(qo.offset, qi.offset);
    if (c.fixed) {
      EXPECT_EQ(out->minv, -1.5f);
      EXPECT_EQ(out->maxv, 2.5f);
    }
    if (c.mask) {
      const fen_dnn_Tensor *mt = obj->mask;
      ASSERT_TRUE(mt && mt->data);
      const std::vector<uint8_t> got((const uint8_t *)mt->data, (const uint8_t *)mt->data + mt->num);
      EXPECT_EQ(firstDifference(got, m.mask), -1);
      const fen_dnn_Tensor *pm = ((const fen_dnn_DnnRoutineMaxPool2CpuNaive *)p.routine()->obj)->mask;
      EXPECT_EQ(firstDifference(got, std::vector<uint8_t>((const uint8_t *)pm->data, (const uint8_t *)pm->data + pm->num)), -1);
    }
  }
}

// ---- a small all-qint8 network ----

// in0, in1 -> add -> concat (add, in0) on the channels -> max_pool2 -> sink:
// on the NEON routines and on the portable ones, within a few steps.
TEST(NeonQint8Network, RunsOnTheNeonRoutinesNearThePortableOnes) {
  Engine engine;
  const Shape shape{1, 8, 10, 24};
  const Codes a = codes(count(shape), 71), b = codes(count(shape), 72);
  std::vector<float> results[2];
  float step = 0.0f;
  for (int neon = 1; neon >= 0; --neon) {
    fen_dnn_Dnn dnn;
    fen_dnn_construct_Dnn(&dnn, engine.get());
    fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn, "main");
    const std::string src = "{'dtype': 'qint8', 'shape': " + layers_test::shapeText(shape) + "}";
    fen_dnn_DnnLayer *in0 = dnn_test::addLayer(net, "in0", "source", src.c_str());
    fen_dnn_DnnLayer *in1 = dnn_test::addLayer(net, "in1", "source", src.c_str());
    fen_dnn_DnnLayer *sum = dnn_test::addLayer(net, "sum", "add");
    fen_dnn_DnnLayer *cat = dnn_test::addLayer(net, "cat", "concat", "{'axis': -1}");
    fen_dnn_DnnLayer *pool = dnn_test::addLayer(net, "pool", "max_pool2", "{'pool_size': 3, 'strides': 2, 'padding': 'same_upper'}");
    fen_dnn_DnnLayer *out = dnn_test::addLayer(net, "out", "sink", "{'dtype': 'float32'}");
    const std::pair<fen_dnn_DnnLayer *, fen_dnn_DnnLayer *> links[] = {{in0, sum}, {in1, sum}, {sum, cat}, {in0, cat}, {cat, pool}, {pool, out}};
    const int32_t slot[] = {0, 1, 0, 1, 0, 0};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(fen_dnn_DnnLayer_connect(links[i].first, 0, links[i].second, slot[i]), FEN_DNN_OK);
    for (fen_dnn_DnnLayer *l : {sum, cat, pool}) EXPECT_EQ(fen_dnn_DnnLayer_setRoutineDesc(l, neon ? "cpu:qint8" : "cpu:qint8/naive"), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&dnn), FEN_DNN_OK) << engine.log();
    if (neon) {
      EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, sum)->cb->compile, fen_dnn_DnnRoutineCB_AddCpuQint8Neon2.compile);
      EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, cat)->cb->compile, fen_dnn_DnnRoutineCB_ConcatCpuQint8Neon.compile);
      EXPECT_EQ(fen_dnn_Dnn_getRoutine(&dnn, pool)->cb->compile, fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Neon.compile);
    }
    const float scales[2] = {0.02f, 0.045f}, offsets[2] = {0.3f, -1.0f};
    fen_dnn_DnnLayer *ins[2] = {in0, in1};
    const Codes *data[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      fen_dnn_Tensor *t = fen_dnn_DnnLayer_getOutputBlob(ins[k], 0);
      ASSERT_TRUE(t && t->data && t->dtype == FEN_DNN_DTYPE_QINT8);
      t->quants[0].scale = scales[k];
      t->quants[0].offset = offsets[k];
      memcpy(t->data, data[k]->data(), data[k]->size());
    }
    ASSERT_EQ(fen_dnn_Dnn_forward(&dnn), FEN_DNN_OK) << engine.log();
    const fen_dnn_Tensor *y = fen_dnn_DnnLayer_getInputBlob(out, 0);
    ASSERT_TRUE(y && y->data && y->dtype == FEN_DNN_DTYPE_FLOAT32);
    results[neon].assign((const float *)y->data, (const float *)y->data + y->num);
    step = std::max(step, fen_dnn_DnnLayer_getOutputBlob(cat, 0)->quants[0].scale);
    EXPECT_EQ(fen_dnn_Dnn_cleanup(&dnn), FEN_DNN_OK);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  ASSERT_EQ(results[0].size(), (size_t)(4 * 5 * 48));
  double worst = 0.0;
  for (size_t i = 0; i < results[0].size(); ++i) worst = std::max(worst, (double)std::fabs(results[0][i] - results[1][i]));
  EXPECT_LE(worst, 3.0 * step);
}

// ---- madd ----

struct MaddCase {
  const char *params;
  Shape shape;
  const Shape *scale, *bias;           // NULL: none; {} rank 0
  float s_in, o_in;                    // the input's entry (unless fixed_input)
  int32_t ops_in_task;
  bool fixed_input;                    // a known input range [-2, 3]: coefficients at compile
};

const Shape kRank0{};
const Shape kC19{19}, kC8{8}, kC13{13}, kC24{24}, kC5{5};

const MaddCase kMaddCases[] = {
    {nullptr, {2, 5, 19}, &kC19, &kC19, 0.03f, -0.4f, 40, false},                        // 8 + 8 + 3, tasks of 3 rows
    {"{'has_relu': true}", {3, 16, 8}, nullptr, &kRank0, 0.05f, 0.7f, 0, false},          // no scale: 255
    {"{'has_relu': true, 'relu_max_value': 6.0}", {1, 7, 13}, &kRank0, nullptr, 0.04f, 1.1f, 20, false},
    {"{'has_relu': true, 'relu_max_value': 0.0}", {2, 4, 24}, &kC24, &kC24, 0.02f, 2.56f, 0, false},  // ratio 128
    {nullptr, {2, 3, 5}, &kC5, &kC5, 0.0f, 0.0f, 7, true},
};

// The madd's accumulators from the Part's formulas, given the scale's codes
// and entry as the routine took them.
struct MaddModel {
  float s_acc;
  int32_t ratio, top = 0;
  std::vector<int32_t> muls, rb;
  MaddModel(const fen_dnn_Tensor *scale, const std::vector<float> &bias, float s_in, float o_in, float relu_max, int32_t C) {
    s_acc = scale ? s_in * scale->quants[0].scale : s_in * 0.003921569f;
    ratio = trunc32((double)(o_in / s_in));
    const int32_t wr = scale ? trunc32((double)(scale->quants[0].offset / scale->quants[0].scale)) : 0;
    for (int32_t c = 0; c < C; ++c) {
      muls.push_back(scale ? wr + ((const int8_t *)scale->data)[scale->num == C ? c : 0] : 255);
      const double f = bias.empty() ? 0.0 : (double)(bias[bias.size() == (size_t)C ? c : 0] / s_acc);
      rb.push_back(bias.empty() ? 0 : trunc32(f > 0 ? f + 0.5 : f - 0.5));
    }
    if (relu_max >= 0.0f) top = away(relu_max / s_acc);
  }
  int32_t acc(int8_t x, int32_t c, int form) const {
    int32_t v = wrap((int64_t)muls[(size_t)c] * ((int64_t)x + ratio) + rb[(size_t)c]);
    if (form >= 1) v = std::max(v, 0);
    if (form == 2) v = std::min(v, top);
    return v;
  }
};

TEST(NeonQint8Madd, MatchesItsIntegerModelAndTheRealValues) {
  Engine engine;
  uint32_t seed = 90;
  for (const MaddCase &c : kMaddCases) {
    SCOPED_TRACE(std::string(c.params ? c.params : "plain") + " C=" + std::to_string(c.shape.back()));
    Graph g(engine.get());
    g.source("qint8", c.shape);
    fen_dnn_DnnLayer *l = g.add("madd", c.params, "cpu:qint8/neon");
    const int32_t C = c.shape.back();
    std::vector<float> scale, bias;
    if (c.scale) {
      scale = layers_test::floats(layers_test::countOf(*c.scale), seed++, -2.0f, 2.0f);
      g.weight("scale", FEN_DNN_DTYPE_FLOAT32, *c.scale, scale.data());
    }
    if (c.bias) {
      bias = layers_test::floats(layers_test::countOf(*c.bias), seed++, -3.0f, 3.0f);
      g.weight("bias", FEN_DNN_DTYPE_FLOAT32, *c.bias, bias.data());
    }
    if (c.ops_in_task) {
      const std::string unit = "{'ops_in_task': " + std::to_string(c.ops_in_task) + "}";
      ASSERT_EQ(fen_dnn_Params_fromText(&l->routine_params, unit.c_str()), FEN_DNN_OK);
    }
    if (c.fixed_input) fixRange(g.sources[0], -2.0f, 3.0f);
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    ASSERT_EQ(fen_dnn_DnnLayer_applyReservedOutputRanges(g.sources[0]), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_MaddCpuQint8Neon));
    const auto *self = (const fen_dnn_DnnRoutineMaddCpuQint8Neon *)g.routine()->obj;
    // Here a ceiling of 0 means none (member 1).
    const float relu_max = formOf(c.params) == 2 ? reluMax(c.params) : -1.0f;
    const int form = relu_max > 0.0f ? 2 : formOf(c.params) ? 1 : 0;
    const bool fixed_out = form == 2;
    const std::vector<std::string> names = stages(g.routine());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0] == "calc_coef", !c.fixed_input);
    EXPECT_EQ(names[c.fixed_input ? 0 : 1], "forward");
    EXPECT_EQ(names[c.fixed_input ? 1 : 2], fixed_out ? "qint32_to_qint8.make_coef" : "qint32_to_qint8.init_minv_maxv");
    const size_t rows = count(c.shape) / (size_t)C;
    const int32_t per = std::max<int32_t>(1, ((c.ops_in_task ? c.ops_in_task : 32768) + C - 1) / C);
    EXPECT_EQ(self->rows_in_task, per);
    EXPECT_EQ(g.routine()->forward.task_nums[c.fixed_input ? 0 : 1], (int32_t)((rows + (size_t)per - 1) / (size_t)per));
    for (int pass = 0; pass < 2; ++pass) {
      const Codes x = codes(count(c.shape), seed++);
      if (!c.fixed_input) {
        g.in(0)->quants[0].scale = c.s_in * (1.0f + 0.5f * (float)pass);
        g.in(0)->quants[0].offset = pass ? c.o_in * 1.5f : c.o_in;
      }
      g.set(0, x);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      const fen_dnn_Quant qin = g.in(0)->quants[0];
      const MaddModel m(self->scale, bias, qin.scale, qin.offset, relu_max, C);
      if (c.s_in == 0.02f && pass == 0) {
        EXPECT_EQ(m.ratio, 128);
      }
      EXPECT_EQ(self->input_offset_ratio, m.ratio);
      EXPECT_EQ(self->output_qint32->quants[0].scale, m.s_acc);
      std::vector<int32_t> want(count(c.shape));
      for (size_t i = 0; i < want.size(); ++i) want[i] = m.acc(x[i], (int32_t)(i % (size_t)C), form);
      const std::vector<int32_t> got((const int32_t *)self->output_qint32->data, (const int32_t *)self->output_qint32->data + want.size());
      const long d = firstDifference(got, want);
      ASSERT_EQ(d, -1) << "accumulator " << d << ": " << got[(size_t)std::max(d, 0L)] << " vs " << want[(size_t)std::max(d, 0L)];
      // The codes against the real madd: the truncated input offset (one
      // input step times the weight), the scale's rounding (half its step
      // times the input) and the output's rounding (half a step, and half
      // more for its rounded zero point).
      const Codes y = g.result<int8_t>();
      const fen_dnn_Quant qout = g.out()->quants[0];
      const float s_w = self->scale ? self->scale->quants[0].scale : 0.0f;
      for (size_t i = 0; i < y.size(); ++i) {
        const size_t ch = i % (size_t)C;
        const float w = scale.empty() ? 1.0f : scale[scale.size() == (size_t)C ? ch : 0];
        const float b = bias.empty() ? 0.0f : bias[bias.size() == (size_t)C ? ch : 0];
        const float xr = real(qin, x[i]);
        float v = xr * w + b;
        if (form >= 1) v = std::max(v, 0.0f);
        if (form == 2) v = std::min(v, relu_max);
        const float bound = 1.1f * qout.scale + qin.scale * std::fabs(w) + 0.5f * s_w * std::fabs(xr) + 2.0f * m.s_acc;
        ASSERT_NEAR(real(qout, y[i]), v, bound) << i;
      }
    }
  }
}

TEST(NeonQint8Madd, RefusesWeightsOfRankTwo) {
  Engine engine;
  Graph g(engine.get());
  g.source("qint8", {1, 4, 8});
  fen_dnn_DnnLayer *l = g.add("madd", nullptr, "cpu:qint8/neon");
  const std::vector<float> w = layers_test::floats(32, 5, -1.0f, 1.0f);
  g.weight("scale", FEN_DNN_DTYPE_FLOAT32, {4, 8}, w.data());
  ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
  fen_dnn_DnnRoutine routine;
  memset(&routine, 0, sizeof(routine));
  routine.layer = l;
  void *obj = fen_dnn_create_DnnRoutineMaddCpuQint8Neon(engine.get());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(fen_dnn_DnnRoutineMaddCpuQint8Neon_init(obj, &routine), FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_dnn_destroy_DnnRoutineMaddCpuQint8Neon(engine.get(), obj), FEN_DNN_OK);
}

// ---- depthwise, per channel ----

struct DepthwiseCase {
  const char *params;
  Shape in;                            // N, H, W, C; the kernel is 3 x 3 x C
  bool bias;
  float s_in, o_in;
  int32_t ops_in_task;
  bool per_tensor;
  bool single_pass;                    // a fixed output: the single-pass routine
};

const DepthwiseCase kDepthwiseCases[] = {
    {"{'padding': 'same_upper'}", {1, 6, 7, 8}, true, 0.05f, 0.3f, 100, false, false},  // 8 only, a row a task
    {"{'padding': 'same_upper', 'strides': 2, 'has_relu': true}", {2, 5, 6, 56}, true, 0.02f, -1.1f, 0, false, false},  // 32 + 16 + 8
    {"{'padding': 'general', 'pads': [5, 1, 5, 1], 'dilations': [2, 1]}", {1, 4, 5, 24}, true, 0.03f, 0.45f, 3000, false, false},  // rows with no tap
    {"{'padding': 'same_lower', 'has_relu': true, 'relu_max_value': 6.0}", {1, 7, 9, 16}, true, 0.02f, -2.56f, 0, false, false},  // z_in 128, direct
    {"{'padding': 'valid', 'dilations': [1, 2]}", {2, 6, 8, 40}, false, 0.04f, -0.37f, 5000, false, false},
    // Per tensor: one zero point and one ceiling for every group.
    {"{'padding': 'same_upper', 'has_relu': true}", {1, 5, 6, 56}, true, 0.03f, 0.2f, 0, true, false},
    {"{'padding': 'same_upper', 'strides': 2, 'has_relu': true, 'relu_max_value': 6.0}", {2, 7, 6, 24}, true, 0.02f, -2.56f, 900, true, false},
    {"{'padding': 'valid'}", {1, 4, 5, 8}, false, 0.05f, 1.3f, 0, true, false},
    // Single pass: codes in integers from the fixed output entry.
    {"{'padding': 'same_upper', 'strides': 2, 'has_relu': true, 'relu_max_value': 6.0}", {2, 9, 7, 56}, true, 0.03f, -0.5f, 700, false, true},
    {"{'padding': 'same_lower', 'has_relu': true, 'relu_max_value': 2.0}", {1, 5, 6, 8}, false, 0.02f, -2.56f, 0, false, true},
};

// Runs one depthwise layer under desc; the routine object and the codes.
struct DepthwiseRun {
  Graph g;
  Codes y;
  DepthwiseRun(Engine &engine, const DepthwiseCase &c, const char *desc, const std::vector<float> &w,
               const std::vector<float> &bias, const Codes &x)
      : g(engine.get()) {
    g.source("qint8", c.in);
    fen_dnn_DnnLayer *l = g.add("depthwise_conv2", c.params, desc);
    const int32_t C = c.in[3];
    g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, C}, w.data());
    if (c.bias) g.weight("bias", FEN_DNN_DTYPE_FLOAT32, {C}, bias.data());
    if (c.ops_in_task) {
      const std::string unit = "{'ops_in_task': " + std::to_string(c.ops_in_task) + "}";
      EXPECT_EQ(fen_dnn_Params_fromText(&l->routine_params, unit.c_str()), FEN_DNN_OK);
    }
    EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    g.in(0)->quants[0] = fen_dnn_Quant{c.s_in, c.o_in, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    g.set(0, x);
    EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    y = g.result<int8_t>();
  }
};

TEST(NeonQint8Depthwise, MatchesItsIntegerModelAndThePortableRoutine) {
  Engine engine;
  uint32_t seed = 140;
  for (const DepthwiseCase &c : kDepthwiseCases) {
    SCOPED_TRACE(std::string(c.params) + " C=" + std::to_string(c.in[3]));
    const int32_t C = c.in[3];
    const std::vector<float> w = layers_test::floats(9 * C, seed++, -1.0f, 1.5f);
    const std::vector<float> bias = layers_test::floats(C, seed++, -2.0f, 2.0f);
    const Codes x = codes(count(c.in), seed++);
    // A plain per-channel request meets the single-pass routine first, so
    // the two-pass one is asked for by name.
    const char *desc = c.per_tensor ? "cpu:qint8:pt_asym" : c.single_pass ? "cpu:qint8:pc_asym" : "cpu:qint8:pc_asym/owc32_neon";
    DepthwiseRun neon(engine, c, desc, w, bias, x);
    ASSERT_TRUE(boundTo(neon.g, c.per_tensor    ? fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTOwc32Neon
                                : c.single_pass ? fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32NeonST
                                                : fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32Neon));
    // The objects share their leading fields up to the kernel set.
    const auto *self = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon *)neon.g.routine()->obj;
    const auto *pt = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon *)neon.g.routine()->obj;
    const auto *st = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST *)neon.g.routine()->obj;
    const int32_t rows_in_task = c.per_tensor ? pt->rows_in_task : c.single_pass ? st->rows_in_task : self->rows_in_task;
    const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
    const int activation = !dw->has_relu ? 0 : dw->relu_max_value >= 0.0f ? 2 : 1;
    const bool direct = activation == 2 && dw->relu_max_value > 0.0f;
    const std::vector<std::string> names = stages(neon.g.routine());
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "calc_coef");
    EXPECT_EQ(names[1], "forward");
    EXPECT_EQ(names.size() == 2, direct);
    if (c.single_pass) {
      EXPECT_TRUE(direct);
    }
    const int64_t H = c.in[1], W = c.in[2], OH = dw->output->shape[1], OW = dw->output->shape[2];
    const int32_t R = std::max<int32_t>(1, (c.ops_in_task ? c.ops_in_task : 32768) / (int32_t)(9 * OW * 64));
    EXPECT_EQ(rows_in_task, R);
    const int32_t groups = C / 32 + C % 32 / 16 + C % 16 / 8;
    EXPECT_EQ(neon.g.routine()->forward.task_nums[1], c.in[0] * groups * (int32_t)((OH + R - 1) / R));
    // The model from the routine's kernel groups.
    std::vector<int32_t> zw((size_t)C), rb((size_t)C), top((size_t)C);
    std::vector<float> s_acc((size_t)C), frac_w((size_t)C);
    std::vector<int8_t> k((size_t)(9 * C));
    for (int32_t gi = 0, c0 = 0; gi < self->kernel->tensors.length; ++gi) {
      const fen_dnn_Tensor *t = (const fen_dnn_Tensor *)self->kernel->tensors.items[gi];
      const int32_t G = t->shape[2];
      for (int32_t j = 0; j < G; ++j) {
        const fen_dnn_Quant &e = t->quants[c.per_tensor ? 0 : j];
        const size_t ch = (size_t)(c0 + j);
        s_acc[ch] = c.s_in * e.scale;
        zw[ch] = trunc32((double)(-e.offset / e.scale));
        frac_w[ch] = (float)std::abs(away(-e.offset / e.scale) - zw[ch]);
        const double b = c.bias ? (double)(bias[ch] / s_acc[ch]) : 0.0;
        rb[ch] = trunc32(b > 0 ? b + 0.5 : b - 0.5);
        top[ch] = away(dw->relu_max_value / s_acc[ch]);
        for (int32_t tap = 0; tap < 9; ++tap) k[(size_t)tap * C + ch] = ((const int8_t *)t->data)[tap * G + j];
      }
      c0 += G;
    }
    const int32_t z_in = -trunc32((double)(c.o_in / c.s_in));
    if (c.o_in == -2.56f) {
      EXPECT_EQ(z_in, 128);
    }
    const float frac_in = (float)std::abs(away(-c.o_in / c.s_in) - z_in);
    std::vector<int32_t> want;
    // What truncated rather than rounded zero points change, in real units,
    // per output, plus one kernel step a tap: the portable routine's layout
    // quantises (with dither) on its own, so codes may differ by one.
    std::vector<float> lost;
    for (int64_t n = 0; n < c.in[0]; ++n)
      for (int64_t oy = 0; oy < OH; ++oy)
        for (int64_t ox = 0; ox < OW; ++ox)
          for (int64_t ch = 0; ch < C; ++ch) {
            int64_t acc = rb[(size_t)ch], ex = 0, ew = 0, taps = 0;
            for (int64_t ky = 0; ky < 3; ++ky)
              for (int64_t kx = 0; kx < 3; ++kx) {
                const int64_t iy = oy * dw->strides[0] - dw->pads[0] + ky * dw->dilations[0];
                const int64_t ix = ox * dw->strides[1] - dw->pads[1] + kx * dw->dilations[1];
                if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                const int64_t dx = x[(size_t)(((n * H + iy) * W + ix) * C + ch)] - z_in, dk = k[(size_t)((ky * 3 + kx) * C + ch)] - zw[(size_t)ch];
                acc += dx * dk;
                ex += std::abs(dx), ew += std::abs(dk), ++taps;
              }
            int32_t a = wrap(acc);
            if (activation >= 1) a = std::max(a, 0);
            if (activation == 2) a = std::min(a, top[(size_t)ch]);
            want.push_back(a);
            lost.push_back(s_acc[(size_t)ch] * ((frac_w[(size_t)ch] + 1.0f) * (float)ex + frac_in * (float)ew + frac_w[(size_t)ch] * frac_in * (float)taps));
          }
    const fen_dnn_Quant qout = neon.g.out()->quants[0];
    if (c.single_pass) {
      // (z256 + m (acc >> 8)) >> 8, 32-bit wrapping, saturated.
      const int32_t z256 = trunc32((double)((qout.offset * -256.0f) / qout.scale));
      EXPECT_EQ(st->output_zero_point_x256, z256);
      for (size_t i = 0; i < want.size(); ++i) {
        const int32_t m = trunc32((double)((s_acc[i % (size_t)C] * 65536.0f) / qout.scale));
        ASSERT_EQ(neon.y[i], sat8(wrap((int64_t)z256 + (int64_t)m * (want[i] >> 8)) >> 8)) << i;
      }
    } else if (direct) {
      // Per tensor: the integer zero point (stored in the entry) and
      // s_acc / s_out; per channel: -o / s and (1 / s) s_acc.
      const float z = c.per_tensor ? (float)away(-qout.offset / qout.scale) : -(qout.offset / qout.scale);
      if (c.per_tensor) {
        EXPECT_EQ(qout.zero_point, away(-qout.offset / qout.scale));
      }
      for (size_t i = 0; i < want.size(); ++i) {
        const float f = c.per_tensor ? s_acc[0] / qout.scale : (1.0f / qout.scale) * s_acc[i % (size_t)C];
        ASSERT_EQ(neon.y[i], sat8(away(std::fma((float)want[i], f, z)))) << i;
      }
    } else {
      const std::vector<int32_t> got((const int32_t *)self->output_qint32->data, (const int32_t *)self->output_qint32->data + want.size());
      const long d = firstDifference(got, want);
      ASSERT_EQ(d, -1) << "accumulator " << d << ": " << got[(size_t)std::max(d, 0L)] << " vs " << want[(size_t)std::max(d, 0L)];
    }
    // The portable routine (zero points rounded, not truncated) on the same
    // layer within three output steps (two measured ranges, each with its
    // rounded zero point) and what the truncation leaves out.
    DepthwiseRun naive(engine, c, c.per_tensor ? "cpu:qint8:pt_asym/naive" : "cpu:qint8:pc_asym/naive", w, bias, x);
    ASSERT_TRUE(boundTo(naive.g, c.per_tensor ? fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTNaive
                                              : fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCNaive));
    const fen_dnn_Quant qn = naive.g.out()->quants[0];
    ASSERT_EQ(naive.y.size(), neon.y.size());
    for (size_t i = 0; i < neon.y.size(); ++i)
      ASSERT_NEAR(real(qout, neon.y[i]), real(qn, naive.y[i]), 3.0f * std::max(qout.scale, qn.scale) + lost[i]) << i;
  }
}

// The vector routines truncate offset / scale to the zero point, the
// portable ones round it half away from zero: with offset / scale -2.6 the
// input's corrections are -2 and -3 (docs/dnn-core.md).
TEST(NeonQint8Depthwise, ZeroPointsTruncatedOnVectorsRoundedInThePortableRoutines) {
  Engine engine;
  const DepthwiseCase c = {"{'padding': 'same_upper'}", {1, 4, 5, 8}, false, 0.02f, -0.052f, 0, false, false};
  const std::vector<float> w = layers_test::floats(9 * 8, 77, -1.0f, 1.5f);
  const Codes x = codes(count(c.in), 78);
  DepthwiseRun neon(engine, c, "cpu:qint8:pc_asym/owc32_neon", w, {}, x);
  ASSERT_TRUE(boundTo(neon.g, fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32Neon));
  const auto *vec = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon *)neon.g.routine()->obj;
  EXPECT_EQ(vec->input_offset_ratio, -2);
  DepthwiseRun naive(engine, c, "cpu:qint8:pc_asym/naive", w, {}, x);
  ASSERT_TRUE(boundTo(naive.g, fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCNaive));
  const auto *port = (const fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive *)naive.g.routine()->obj;
  EXPECT_EQ(port->input_correction, -3);
  // The kernel's per-channel corrections follow the same two rules.
  const fen_dnn_Tensor *t = (const fen_dnn_Tensor *)vec->kernel->tensors.items[0];
  for (int32_t j = 0; j < 8; ++j) {
    const fen_dnn_Quant &e = t->quants[j];
    const double r = (double)(e.offset / e.scale);
    EXPECT_EQ(vec->kernel_base_ratio_[j], (int16_t)-trunc32(r)) << j;
  }
  ASSERT_NE(port->bk_div_cks, nullptr);
}

TEST(NeonQint8Depthwise, RefusesChannelsNotInEights) {
  Engine engine;
  Graph g(engine.get());
  g.source("qint8", {1, 4, 4, 12});
  fen_dnn_DnnLayer *l = g.add("depthwise_conv2", "{'padding': 'same_upper'}", "cpu:qint8:pc_asym");
  const std::vector<float> w = layers_test::floats(9 * 12, 3, -1.0f, 1.0f);
  g.weight("kernel", FEN_DNN_DTYPE_FLOAT32, {3, 3, 12}, w.data());
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_FALSE(boundTo(g, fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32Neon));
  EXPECT_TRUE(boundTo(g, fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCNaive));
  (void)l;
}

}  // namespace
