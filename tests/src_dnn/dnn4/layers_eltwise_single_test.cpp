// The single-input element-wise layer types and their routines: what each
// init declares and refuses, and the values each routine computes against
// models written here, bit for bit where the arithmetic is fixed and within
// float tolerance of the standard library's functions over dense sweeps.
#include <cfloat>
#include <cmath>

#include "fen_dnn_dnn_routines_eltwise.h"
#include "layers_graph_util.h"

namespace {

using namespace layers_test;

// Dense sweep over [-20, 20] with the edge values every routine meets.
std::vector<float> sweep() {
  std::vector<float> v;
  for (int i = -4000; i <= 4000; ++i) v.push_back((float)i * 0.005f);
  const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 88.0f, -88.0f, 89.5f, -104.0f, 1e-30f, -1e-30f, FLT_MAX, -FLT_MAX,
                         INFINITY, -INFINITY, NAN, 0.5f, -0.5f, 6.0f, 255.0f, 1e10f};
  v.insert(v.end(), std::begin(edges), std::end(edges));
  return v;
}

struct InitCase {
  const char *type;
  const char *params;
  const char *in_dtype;
  Shape in;
  fen_dnn_Result result;
  const char *message;        // logged on refusal (nullptr: none checked)
  int32_t out_dtype;
  int64_t ops;
  bool inplace;
  int32_t has_minv, has_maxv;
  float minv, maxv;
};

TEST(DnnSingleInputTypes, InitDeclaresTheOutput) {
  const float big = 3.4028235e38f;
  const InitCase cases[] = {
      {"relu", nullptr, "float32", {2, 3}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 6, true, 1, 0, 0, 0},
      {"relu", "{'max_value': 6.0}", "float32", {2, 3}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 12, true, 1, 1, 0, 6},
      {"leaky_relu", nullptr, "float32", {4}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 4, true, 0, 0, 0, 0},
      {"elu", nullptr, "float32", {4}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 400, true, 0, 0, 0, 0},
      {"clip", nullptr, "float32", {4}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 8, true, 1, 1, -big, big},
      {"clip", "{'min_value': 0, 'max_value': 6}", "float32", {4}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 8, true, 1, 1, 0, 6},
      {"clip", "{'min_value': 1, 'max_value': 1}", "float32", {4}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 8, true, 1, 1, 1, 1},
      {"clip", "{'min_value': 2.0, 'max_value': 1.0}", "float32", {4}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerClip_init(): min_value must be lower than max_value\n", 0, 0, false, 0, 0, 0, 0},
      {"clip", "{'max_value': 'infinity'}", "float32", {4}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerClip_init(): max_value isn't a real value or 'inf'\n", 0, 0, false, 0, 0, 0, 0},
      {"clip", "{'min_value': 'inf'}", "float32", {4}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerClip_init(): min_value isn't a real value or '-inf'\n", 0, 0, false, 0, 0, 0, 0},
      {"sigmoid", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 500, false, 0, 0, 0, 0},
      {"tanh", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 500, false, 0, 0, 0, 0},
      {"exp", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 500, false, 0, 0, 0, 0},
      {"sqrt", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 500, false, 0, 0, 0, 0},
      {"rsqrt", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 5, true, 0, 0, 0, 0},
      {"sin", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 5, false, 0, 0, 0, 0},
      {"floor", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_FLOAT32, 5, true, 0, 0, 0, 0},
      {"floor", nullptr, "int32", {5}, FEN_DNN_ERROR_UNSUPPORTED, "Unsupported floor dtype: int32\n", 0, 0, false, 0, 0, 0, 0},
      {"not", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_UINT8, 5, false, 0, 0, 0, 0},
      {"softplus", nullptr, "float32", {5}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 1005, false, 0, 0, 0, 0},
      {"adaptive_unit_scale", nullptr, "float32", {1, 2, 2, 1}, FEN_DNN_OK, nullptr, FEN_DNN_DTYPE_GENERIC, 8, false, 0, 0, 0, 0},
  };
  Engine engine;
  for (const InitCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.params ? c.params : "") + " on " + c.in_dtype);
    Graph g(engine.get());
    g.source(c.in_dtype, c.in);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), c.result) << engine.log();
    if (c.message) {
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    }
    if (c.result) continue;
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(l, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->dtype, c.out_dtype);
    EXPECT_EQ(shapeOf(out), c.in);
    EXPECT_EQ(l->ops, c.ops);
    EXPECT_EQ(l->outputs[0].inplace_input, c.inplace ? 0 : -1);
    EXPECT_EQ(out->has_minv, c.has_minv);
    EXPECT_EQ(out->has_maxv, c.has_maxv);
    if (c.has_minv) {
      EXPECT_EQ(out->minv, c.minv);
    }
    if (c.has_maxv) {
      EXPECT_EQ(out->maxv, c.maxv);
    }
    if (strcmp(c.type, "not") == 0) {
      EXPECT_EQ(l->inputs[0].forced_dtype, FEN_DNN_DTYPE_UINT8);
    }
  }
}

// Two inputs: every type refuses with its own words.
TEST(DnnSingleInputTypes, RefuseTwoInputs) {
  const struct {
    const char *type;
    const char *message;
  } cases[] = {
      {"relu", "fen_dnn_DnnLayerRelu_init(): does not have just one input.\n"},
      {"leaky_relu", "fen_dnn_DnnLayerLeakyRelu_init(): does not have just one input.\n"},
      {"prelu", "fen_dnn_DnnLayerPrelu_init(): does not have just one input.\n"},
      {"elu", "fen_dnn_DnnLayerElu_init(): does not have just one input.\n"},
      {"clip", "fen_dnn_DnnLayerClip_init(): does not have just one input.\n"},
      {"sigmoid", "fen_dnn_DnnLayerSigmoid_init(): does not have just one input.\n"},
      {"tanh", "fen_dnn_DnnLayerTanh_init(): does not have just one input.\n"},
      {"exp", "fen_dnn_DnnLayerExp_init(): does not have just one input.\n"},
      {"sqrt", "fen_dnn_DnnLayerSqrt_init(): does not have just one input.\n"},
      {"rsqrt", "fen_dnn_DnnLayerRsqrt_init(): does not have just one input.\n"},
      {"softplus", "fen_dnn_DnnLayerSoftplus_init(): main.l does not have just one input.\n"},
      {"adaptive_unit_scale", "fen_dnn_DnnLayerAdaptiveUnitScale_init(): 'l' does not have just one input.\n"},
      {"sin", "fen_dnn_DnnLayerSin_parse(): invalid #inputs 2 at l.\n"},
      {"not", "fen_dnn_DnnLayerNot_parse(): invalid #inputs 2 at l.\n"},
      {"floor", "Invalid #inputs 2 at l (floor).\n"},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    Graph g(engine.get());
    g.source("float32", {4});
    g.source("float32", {4});
    fen_dnn_DnnLayer *l = g.add(c.type);
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_ERROR_STATE);
    EXPECT_TRUE(engine.logged(c.message)) << engine.log();
  }
}

// prelu's alpha broadcasts to the input; a prelu without one is refused
// at init (its routine would have nothing to scale by).
TEST(DnnSingleInputTypes, PreluNeedsABroadcastableAlpha) {
  Engine engine;
  const float alpha[3] = {0.1f, 0.2f, 0.3f};
  for (const auto &[shape, with_alpha, result] :
       {std::tuple{Shape{1, 8, 8, 3}, true, FEN_DNN_OK}, std::tuple{Shape{1, 8, 8, 4}, true, FEN_DNN_ERROR_STATE},
        std::tuple{Shape{1, 8, 8, 3}, false, FEN_DNN_ERROR_STATE}}) {
    Graph g(engine.get());
    g.source("float32", shape);
    fen_dnn_DnnLayer *l = g.add("prelu");
    if (with_alpha) {
      ASSERT_NO_FATAL_FAILURE(g.weight("alpha", FEN_DNN_DTYPE_FLOAT32, {3}, alpha));
    }
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), result) << shapeText(shape);
    if (result) {
      EXPECT_TRUE(engine.logged("fen_dnn_DnnLayerPrelu_init(): weight main.l.alpha is invalid.\n")) << engine.log();
    }
  }
}

// The models: each element as the routines' arithmetic defines it.
float reluModel(float x, float m) {
  if (m < 0.0f) return x > 0.0f ? x : 0.0f;
  if (x > m) return m;
  return x <= 0.0f ? 0.0f : x;
}

struct ValueCase {
  const char *type;
  const char *params;
  float (*model)(float);
  float tolerance;            // 0: bit for bit
};

float relu6(float x) { return reluModel(x, 6.0f); }
float reluPlain(float x) { return reluModel(x, -1.0f); }
float reluZero(float x) { return reluModel(x, 0.0f); }
float leaky(float x) { return x > 0.0f ? x : 0.3f * x; }
// -0 stays -0 (it is not below 0). The lower bound is read, not a
// constant: clang 14 for AArch64 folds "x < 0.0f ? 0.0f : x" into a maximum,
// which turns -0 into +0.
volatile float clipLow = 0.0f;
float clip06(float x) {
  const float low = clipLow;
  return x > 6.0f ? 6.0f : x < low ? low : x;
}
float eluModel(float x) { return x > 0.0f ? x : 1.5f * (float)(std::exp((double)x) - 1.0); }
float expModel(float x) { return (float)std::exp((double)x); }
float sigmoidModel(float x) { return 1.0f / ((float)std::exp(-(double)x) + 1.0f); }
float sqrtModel(float x) { return std::sqrt(x); }
float softplusModel(float x) { return (float)std::log(std::exp((double)x) + 1.0); }
float sinModel(float x) { return (float)std::sin((double)x); }
float floorModel(float x) { return std::floor(x); }
float tanhModel(float x) { return std::tanh(x); }
float rsqrtModel(float x) { return x > 0.0f ? 1.0f / std::sqrt(x) : 0.0f; }

TEST(DnnSingleInputRoutines, MatchTheirModels) {
  const ValueCase cases[] = {
      {"relu", nullptr, reluPlain, 0},
      {"relu", "{'max_value': 6.0}", relu6, 0},
      {"relu", "{'max_value': 0.0}", reluZero, 0},
      {"leaky_relu", nullptr, leaky, 0},
      {"clip", "{'min_value': 0.0, 'max_value': 6.0}", clip06, 0},
      {"elu", "{'alpha': 1.5}", eluModel, 0},
      {"exp", nullptr, expModel, 0},
      {"sigmoid", nullptr, sigmoidModel, 0},
      {"sqrt", nullptr, sqrtModel, 0},
      {"softplus", nullptr, softplusModel, 0},
      {"sin", nullptr, sinModel, 0},
      {"floor", nullptr, floorModel, 0},
      // The table exponential and the Newton reciprocal square root: the
      // standard library's functions within float tolerance.
      {"tanh", nullptr, tanhModel, 2e-6f},
      {"rsqrt", nullptr, rsqrtModel, 2e-6f},
  };
  Engine engine;
  const std::vector<float> in = sweep();
  for (const char *desc : {"cpu/naive", "cpu"}) {
    for (const ValueCase &c : cases) {
      SCOPED_TRACE(std::string(desc) + " " + c.type + " " + (c.params ? c.params : ""));
      Graph g(engine.get());
      g.source("float32", {1, (int32_t)in.size()});
      g.add(c.type, c.params, desc);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      ASSERT_NO_FATAL_FAILURE(g.set(0, in));
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      std::vector<float> got = g.result<float>();
      ASSERT_EQ(got.size(), in.size());
      std::vector<float> want(in.size());
      for (size_t i = 0; i < in.size(); ++i) want[i] = c.model(in[i]);
      // Where a plain request binds the vector routine, its own rules hold
      // (docs/dnn-core.md): sigmoid and tanh through the table exponential,
      // relu as a vector maximum that keeps NaN.
      const bool vector = strcmp(desc, "cpu") == 0;
      const bool estimate = vector && (strcmp(c.type, "sigmoid") == 0 || strcmp(c.type, "tanh") == 0);
      if (vector && strcmp(c.type, "relu") == 0) {
        for (size_t i = 0; i < in.size(); ++i) {
          if (std::isnan(in[i])) want[i] = got[i] = 0.0f;
        }
      }
      const float tolerance = estimate ? std::max(c.tolerance, 2e-6f) : c.tolerance;
      if (tolerance == 0) {
        std::string where;
        EXPECT_TRUE(sameFloats(got, want, &where)) << where;
        continue;
      }
      for (size_t i = 0; i < in.size(); ++i) {
        // Infinite inputs are the engine calculators' own business.
        if (!std::isfinite(in[i]) || std::isnan(want[i])) continue;
        const float bound = tolerance * std::fmax(1.0f, std::fabs(want[i]));
        ASSERT_NEAR(got[i], want[i], bound) << "x = " << in[i];
      }
    }
  }
}

// The Part's examples, the task splits and the per-item routines.
TEST(DnnSingleInputRoutines, ExamplesAndTaskSplits) {
  Engine engine;
  {  // 100 000 elements: four relu tasks, 196 exp tasks.
    for (const auto &[type, tasks] : {std::pair{"relu", 4}, std::pair{"exp", 196}}) {
      Graph g(engine.get());
      g.source("float32", {100000});
      g.add(type, nullptr, "cpu/naive");
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(g.routine()->forward.task_nums[0], tasks) << type;
    }
  }
  {  // sin and not: ops_in_task 1000 refused, 32768 on [2, 50000] is 2 x 2 tasks.
    for (const char *type : {"sin", "not"}) {
      Graph g(engine.get());
      g.source("float32", {2, 50000});
      fen_dnn_DnnLayer *l = g.add(type);
      ASSERT_EQ(fen_dnn_DnnLayer_parseUpstreamLayers(l), FEN_DNN_OK);
      fen_dnn_Params params;
      fen_dnn_construct_Params(&params, engine.get());
      ASSERT_EQ(fen_dnn_Params_fromText(&params, "{'ops_in_task': 1000}"), FEN_DNN_OK);
      fen_dnn_DnnRoutine r;
      fen_dnn_construct_DnnRoutine(&r, engine.get());
      fen_dnn_DnnRoutineDesc desc;
      ASSERT_EQ(fen_dnn_DnnRoutineDesc_fromText(&desc, "cpu/naive"), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnRoutine_init(&r, l, "l", type, &desc, &params), FEN_DNN_ERROR_UNSUPPORTED) << type;
      fen_dnn_DnnRoutine_cleanup(&r);
      fen_dnn_Params_cleanup(&r.params);
      fen_dnn_Params_cleanup(&params);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(g.routine()->forward.task_nums[0], 4) << type;
      EXPECT_STREQ(g.routine()->forward.names[0], "forward");
      if (strcmp(type, "not") == 0) {
        // A float32 input reaches not through a conversion to uint8.
        EXPECT_NE(findByType(g.net, "adapt"), nullptr);
        std::vector<float> in(100000, 0.0f);
        for (size_t i = 0; i < in.size(); ++i) in[i] = (float)(i % 3);
        ASSERT_NO_FATAL_FAILURE(g.set(0, in));
        ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
        const std::vector<uint8_t> got = g.result<uint8_t>();
        ASSERT_EQ(got.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
          ASSERT_EQ(got[i], i % 3 == 1 ? 0 : 1) << i;
        }
      }
    }
  }
  {  // rsqrt of 0 and -1: 0, one warning each.
    Graph g(engine.get());
    g.source("float32", {3});
    g.add("rsqrt");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_NO_FATAL_FAILURE(g.set(0, std::vector<float>{4.0f, 0.0f, -1.0f}));
    engine.env.lines().clear();
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    const std::vector<float> got = g.result<float>();
    EXPECT_NEAR(got[0], 0.5f, 1e-6f);
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_EQ(got[2], 0.0f);
    int warnings = 0;
    for (const std::string &line : engine.env.lines())
      warnings += line.find("Input for Rsqrt must be greater than zero. Making output zero.\n") != std::string::npos;
    EXPECT_EQ(warnings, 2);
  }
  {  // prelu: alpha by the position within the item, per batch item.
    const Shape shape{2, 2, 2, 300};
    const int64_t n = countOf(shape);
    std::vector<float> alpha = floats(600, 9, 0.0f, 1.0f);
    Graph g(engine.get());
    g.source("float32", shape);
    g.add("prelu");
    ASSERT_NO_FATAL_FAILURE(g.weight("alpha", FEN_DNN_DTYPE_FLOAT32, {2, 300}, alpha.data()));
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->forward.task_nums[0], 2 * 3);
    const std::vector<float> in = floats(n, 3);
    ASSERT_NO_FATAL_FAILURE(g.set(0, in));
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    std::vector<float> want(in.size());
    for (int64_t i = 0; i < n; ++i) want[i] = in[i] > 0.0f ? in[i] : in[i] * alpha[(i % (n / 2)) % 600];
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), want, &where)) << where;
  }
}

// adaptive_unit_scale: the window widened to the unit, shared between the
// room above and below in proportion.
TEST(DnnSingleInputRoutines, AdaptiveUnitScaleWidensNarrowRanges) {
  Engine engine;
  const Shape shape{3, 4, 5, 2};
  const int64_t per = 40;
  std::vector<float> in = floats(3 * per, 11, 100.0f, 200.0f);
  in[0] = 100.0f, in[1] = 200.0f;                                 // item 0 spans [100, 200]
  for (int64_t i = per; i < 2 * per; ++i) in[i] = (float)((i * 37) % 256);  // item 1 about [0, 255]
  for (int64_t i = 2 * per; i < 3 * per; ++i) in[i] = 7.0f;       // item 2 a single value
  Graph g(engine.get());
  g.source("float32", shape);
  g.add("adaptive_unit_scale");
  ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  EXPECT_EQ(g.routine()->forward.task_nums[0], 3);
  ASSERT_NO_FATAL_FAILURE(g.set(0, in));
  ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
  std::vector<float> want(in.size());
  for (int b = 0; b < 3; ++b) {
    const float *x = &in[(size_t)(b * per)];
    float lo = FLT_MAX, hi = 0.0f;
    for (int64_t i = 0; i < per; ++i) lo = std::fmin(lo, x[i]), hi = std::fmax(hi, x[i]);
    if (hi - lo < 150.0f) {
      const float head = std::fmax(255.0f - hi, 0.0f);
      hi = hi + head / (head + std::fmax(lo, 0.0f) + 1e-6f) * (150.0f - (hi - lo));
      lo = std::fmax(hi - 150.0f, 0.0f);
    }
    for (int64_t i = 0; i < per; ++i) want[(size_t)(b * per + i)] = (x[i] - lo) / (hi - lo + 1e-6f);
  }
  const std::vector<float> got = g.result<float>();
  std::string where;
  EXPECT_TRUE(sameFloats(got, want, &where)) << where;
  EXPECT_NEAR(got[0], 0.215f, 1e-3f);
  EXPECT_NEAR(got[1], 0.882f, 1e-3f);
}

}  // namespace
