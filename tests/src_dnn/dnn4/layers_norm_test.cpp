// The normalisation layer types and their routines: weights checked at
// init, the folded batch-norm arrays, and the values against models
// written here, bit for bit on noise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_norm.h"
#include "layers_graph_util.h"

namespace {

using layers_test::countOf;
using layers_test::Engine;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using layers_test::Shape;

TEST(DnnNormLayers, WeightsAreCheckedAndBatchNormFolds) {
  Engine engine;
  {  // gamma 2, beta 1, mean 3, variance 3, epsilon 1: scaling 1, bias -2.
    Graph g(engine.get());
    g.source("float32", {1, 2, 2, 1});
    fen_dnn_DnnLayer *l = g.add("batch_norm", "{'epsilon': 1}");
    const float two = 2, one = 1, three = 3;
    g.weight("gamma", FEN_DNN_DTYPE_FLOAT32, {1}, &two);
    g.weight("beta", FEN_DNN_DTYPE_FLOAT32, {1}, &one);
    g.weight("moving_mean", FEN_DNN_DTYPE_FLOAT32, {1}, &three);
    g.weight("moving_variance", FEN_DNN_DTYPE_FLOAT32, {1}, &three);
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK) << engine.log();
    const fen_dnn_DnnLayerBatchNorm *obj = (const fen_dnn_DnnLayerBatchNorm *)l->obj;
    EXPECT_EQ(obj->scaling[0], 1.0f);
    EXPECT_EQ(obj->bias[0], -2.0f);
    EXPECT_EQ(l->ops, 8);
  }
  const struct {
    const char *type;
    const char *params;
    std::vector<const char *> weights;   // each of C = 3 float32 values unless named "+1" or "f16"
    fen_dnn_Result result;
    const char *message;
  } cases[] = {
      {"batch_norm", nullptr, {"moving_mean"}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerBatchNorm_init(): l does not have weights moving_mean or moving variance.\n"},
      {"batch_norm", nullptr, {"moving_mean", "moving_variance", "gamma+1"}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerBatchNorm_init(): The number of gamma weight values is different from the number of channels.\n"},
      {"instance_norm", nullptr, {"gamma"}, FEN_DNN_ERROR_STATE,
       "fen_dnn_DnnLayerInstanceNorm_parse(): 'l' has invalid shapes of a input, output.\n"},
      {"instance_norm", nullptr, {"gamma", "betaf16"}, FEN_DNN_ERROR_STATE, "has invalid shapes of a input, output.\n"},
      {"instance_norm", nullptr, {"gamma", "beta+1"}, FEN_DNN_ERROR_STATE, "has invalid shapes of a input, output.\n"},
      {"instance_norm", "{'epsilon': 0}", {"gamma", "beta"}, FEN_DNN_OK,
       "The parameter 'epsilon' has invalid value in the layer 'l'. 0.001 is used instead.\n"},
      {"normalize", nullptr, {"gamma+1"}, FEN_DNN_ERROR_PARAM, "fen_dnn_DnnLayerNormalize_parse(): 'l' has invalid 'gamma'.\n"},
      {"normalize", nullptr, {"gamma"}, FEN_DNN_OK, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.message ? c.message : ""));
    Graph g(engine.get());
    g.source("float32", {1, 2, 2, 3});
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    for (const char *w : c.weights) {
      const std::string name(w);
      const bool longer = name.find("+1") != std::string::npos, half = name.find("f16") != std::string::npos;
      const std::string base = name.substr(0, name.find_first_of("+f", 1) == std::string::npos ? name.size() : name.find(longer ? "+1" : "f16"));
      const float values[4] = {1, 2, 3, 4};
      g.weight(base.c_str(), half ? FEN_DNN_DTYPE_FLOAT16 : FEN_DNN_DTYPE_FLOAT32, {longer ? 4 : 3}, values);
    }
    engine.env.lines().clear();
    EXPECT_EQ(fen_dnn_DnnNet_parse(g.net) != FEN_DNN_OK, c.result != FEN_DNN_OK) << engine.log();
    if (c.result) {
      EXPECT_TRUE(l->failed);
    }
    if (c.message) {
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    }
  }
}

TEST(DnnNormRoutines, MatchTheirModels) {
  Engine engine;
  const Shape s = {2, 3, 5, 4};
  const int64_t c = 4, p = 15;
  const std::vector<float> in = floats(countOf(s), 31, -8.0f, 8.0f);
  const std::vector<float> gamma = {0.5f, -1.25f, 2.0f, 3.0f}, beta = {0.25f, 1.0f, -3.0f, 0.0f};
  const std::vector<float> mean = {0.1f, -0.2f, 0.3f, 4.0f}, var = {1.0f, 0.5f, 2.0f, 0.0f};
  for (const char *type : {"batch_norm", "instance_norm", "normalize"}) {
    SCOPED_TRACE(type);
    Graph g(engine.get());
    g.source("float32", s);
    g.add(type, strcmp(type, "normalize") ? "{'epsilon': 0.01}" : nullptr);
    g.weight("gamma", FEN_DNN_DTYPE_FLOAT32, {4}, gamma.data());
    if (strcmp(type, "normalize")) g.weight("beta", FEN_DNN_DTYPE_FLOAT32, {4}, beta.data());
    if (!strcmp(type, "batch_norm")) {
      g.weight("moving_mean", FEN_DNN_DTYPE_FLOAT32, {4}, mean.data());
      g.weight("moving_variance", FEN_DNN_DTYPE_FLOAT32, {4}, var.data());
    }
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 2), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->forward.task_nums[0], strcmp(type, "instance_norm") ? 1 : 2);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    std::vector<float> expected(in.size());
    if (!strcmp(type, "batch_norm")) {
      for (size_t i = 0; i < in.size(); ++i) {
        const size_t k = i % 4;
        const float sd = (float)std::sqrt(0.01f + (double)var[k]) / gamma[k];
        const float scale = 1.0f / sd, shift = beta[k] - mean[k] / sd;
        const float product = in[i] * scale;
        expected[i] = product + shift;
      }
    } else if (!strcmp(type, "instance_norm")) {
      for (int64_t n = 0; n < 2; ++n) {
        for (int64_t k = 0; k < c; ++k) {
          float sum = 0.0f, sq = 0.0f;
          for (int64_t i = 0; i < p; ++i) {
            const float x = in[(size_t)((n * p + i) * c + k)];
            sum += x;
            sq += x * x;
          }
          const float m = sum / (float)p;
          const float sd = (float)std::sqrt((double)(sq / (float)p - m * m) + (double)0.01f);
          for (int64_t i = 0; i < p; ++i) {
            const size_t at = (size_t)((n * p + i) * c + k);
            const float scaled = gamma[(size_t)k] * ((in[at] - m) / sd);
            expected[at] = scaled + beta[(size_t)k];
          }
        }
      }
    } else {
      for (size_t i = 0; i < in.size(); i += 4) {
        float ss = 1e-6f;
        for (size_t k = 0; k < 4; ++k) ss += in[i + k] * in[i + k];
        const float f = (float)(1.0 / std::sqrt((double)ss));
        for (size_t k = 0; k < 4; ++k) expected[i + k] = gamma[k] * f * in[i + k];
      }
    }
    std::string where;
    EXPECT_TRUE(sameFloats(g.result<float>(), expected, &where)) << where;
  }
}

// LRN across channels (both channel orders) against its definition, and
// within a channel through the child net of elementary layers.
TEST(DnnNormRoutines, LrnAcrossAndWithinChannels) {
  Engine engine;
  const Shape s = {2, 3, 4, 7};
  const std::vector<float> in = floats(countOf(s), 53, -3.0f, 3.0f);
  {  // Ops and positions.
    Graph g(engine.get());
    g.source("float32", {2, 5, 7, 16});
    fen_dnn_DnnLayer *l = g.add("lrn");
    ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
    EXPECT_EQ(((const fen_dnn_DnnLayerLRN *)l->obj)->positions, 35);
    EXPECT_EQ(l->ops, 112000);
  }
  const float alpha = 0.5f, beta = 0.75f, kappa = 2.0f;
  const int32_t size = 5;
  std::vector<float> expected(in.size());
  for (size_t p = 0; p < in.size(); p += 7) {
    for (int32_t j = 0; j < 7; ++j) {
      double window = 0.0;
      for (int32_t k = std::max(j - size / 2, 0); k <= std::min(j + size / 2, 6); ++k) window += (double)(in[p + (size_t)k] * in[p + (size_t)k]);
      expected[p + (size_t)j] = in[p + (size_t)j] / (float)std::pow((double)(alpha / (float)size) * window + (double)kappa, (double)beta);
    }
  }
  // A plain request binds the vector routine, whose three 8-bit estimates
  // (on the channels of whole vectors) come within 2 % of the power.
  for (const char *desc : {"cpu/naive", "cpu:chf/naive", "cpu"}) {
    SCOPED_TRACE(desc);
    Graph g(engine.get());
    g.source("float32", s);
    g.add("lrn", "{'alpha': 0.5, 'beta': 0.75, 'kappa': 2.0, 'local_size': 5}", desc);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    const bool portable = g.routine()->cb->compile == fen_dnn_DnnRoutineCB_LRNCpuNaive.compile;
    EXPECT_TRUE(portable || strcmp(desc, "cpu") == 0);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<float> got = g.result<float>();
    if (portable) {
      std::string where;
      EXPECT_TRUE(sameFloats(got, expected, &where)) << where;
      continue;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 2e-2 * std::fabs(expected[i]) + 1e-7) << i;
  }
  {  // Within a channel: x (kappa + alpha mean(x^2 over the caffe window))^-beta.
    Graph g(engine.get());
    g.source("float32", s);
    g.add("lrn", "{'alpha': 0.5, 'beta': 0.75, 'kappa': 2.0, 'local_size': 3, 'is_within_ch': true}", "cpu/within_ch_naive");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    ASSERT_NE(g.routine()->child_net, nullptr);
    EXPECT_NE(layers_test::findByType(g.routine()->child_net, "ave_pool2"), nullptr);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<float> got = g.result<float>();
    ASSERT_EQ(got.size(), in.size());
    for (int64_t n = 0; n < 2; ++n) {
      for (int64_t y = 0; y < 3; ++y) {
        for (int64_t x = 0; x < 4; ++x) {
          for (int64_t k = 0; k < 7; ++k) {
            double sum = 0.0;
            for (int64_t dy = -1; dy <= 1; ++dy) {
              for (int64_t dx = -1; dx <= 1; ++dx) {
                if (y + dy < 0 || y + dy >= 3 || x + dx < 0 || x + dx >= 4) continue;
                const float v = in[(size_t)(((n * 3 + y + dy) * 4 + x + dx) * 7 + k)];
                sum += (double)v * v;
              }
            }
            const size_t at = (size_t)(((n * 3 + y) * 4 + x) * 7 + k);
            const double want = in[at] * std::pow(2.0 + 0.5 * sum / 9.0, -0.75);
            EXPECT_NEAR(got[at], want, 1e-5 * std::fabs(want) + 1e-6) << at;
          }
        }
      }
    }
  }
  {  // Each routine refuses the other kind of layer.
    Graph g(engine.get());
    g.source("float32", s);
    g.add("lrn", "{'is_within_ch': true}", "cpu:chf/naive");
    EXPECT_NE(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK);
  }
}

// A window below one channel has no meaning: the routines would divide by
// it and index before the channel slice. Refused at init, before any
// routine binds, for every routine family.
TEST(DnnNormLayers, LrnRefusesAnEmptyOrNegativeWindow) {
  Engine engine;
  const Shape s = {1, 2, 2, 8};
  for (const char *size : {"0", "-4", "-7", "-2000000000", "-1e30", "0.5"}) {
    for (const char *desc : {"cpu/naive", "cpu", "cpu:chf/naive"}) {
      SCOPED_TRACE(std::string(size) + " " + desc);
      Graph g(engine.get());
      fen_dnn_Dnn_setThreadNum(&g.dnn, 1);
      g.source("float32", s);
      g.add("lrn", (std::string("{'local_size': ") + size + "}").c_str(), desc);
      EXPECT_NE(layers_test::parseExpecting(engine, g, "fen_dnn_DnnLayerLRN_init(): 'l' has invalid local_size "), FEN_DNN_OK);
      EXPECT_EQ(fen_dnn_DnnLayerLRN_init(g.layer->obj, g.layer), FEN_DNN_ERROR_PARAM);
      EXPECT_NE(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK);
    }
  }
  {  // One channel is the smallest window.
    Graph g(engine.get());
    g.source("float32", s);
    g.add("lrn", "{'local_size': 1.9}", "cpu/naive");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(((const fen_dnn_DnnLayerLRN *)g.layer->obj)->local_size, 1);
  }
}

}  // namespace
