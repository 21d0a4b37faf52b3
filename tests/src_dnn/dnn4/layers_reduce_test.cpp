// The reduction layer types and their routines: shapes, refusals and
// messages, and the values against models written here (double sums,
// stabilised softmax whose rows sum to 1, arg-max ties and NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_reduce.h"
#include "layers_graph_util.h"

namespace {

using layers_test::countOf;
using layers_test::Engine;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using layers_test::Shape;
using layers_test::shapeOf;

TEST(DnnReduceLayers, ShapesAndRefusals) {
  const struct {
    const char *type;
    const char *params;
    Shape in;
    Shape out;
    int64_t ops;
    const char *message;
  } cases[] = {
      {"mean", nullptr, {1, 4, 4, 3}, {1, 4, 4}, 48, nullptr},
      {"mean", "{'keepdims': true}", {1, 4, 4, 3}, {1, 4, 4, 1}, 48, nullptr},
      {"sum", "{'axes': [2, 1]}", {2, 5, 6, 7}, {2, 7}, 420, nullptr},
      {"mean", "{'axes': [5]}", {2, 5, 6, 7}, {2, 6, 7}, 420, nullptr},
      {"sum", "{'axes': [0, 1, 2, 3]}", {2, 5, 6, 7}, {}, 420, nullptr},
      {"mean", "{'axes': [0, 1, 2, 3, 0]}", {2, 5, 6, 7}, {}, 0, "fen_dnn_DnnLayerMean_init(): invalid 'axes' parameters.\n"},
      {"sum", "{'axes': [1, -3]}", {2, 5, 6, 7}, {}, 0, "fen_dnn_DnnLayerSum_init(): invalid 'axes' parameters.\n"},
      {"softmax", "{'axis': 3}", {1, 2, 3, 10}, {1, 2, 3, 10}, 1019 * 6, nullptr},
      {"arg_max", nullptr, {4, 3}, {1, 3}, 3, nullptr},
      {"arg_max", "{'keepdims': false, 'axis': -1}", {4, 3}, {4}, 4, nullptr},
  };
  Engine engine;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.params ? c.params : ""));
    Graph g(engine.get());
    g.source("float32", c.in);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    engine.env.lines().clear();
    const fen_dnn_Result r = fen_dnn_DnnNet_parse(g.net);
    if (c.message) {
      EXPECT_EQ(r, FEN_DNN_ERROR_STATE);
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
      continue;
    }
    ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.out);
    EXPECT_EQ(l->ops, c.ops);
  }
  {  // The refused axes are listed normalised and sorted.
    Graph g(engine.get());
    g.source("float32", {2, 5, 6, 7});
    g.add("mean", "{'axes': [0, 1, 2, 3, 0]}");
    engine.env.lines().clear();
    EXPECT_NE(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
    EXPECT_NE(engine.log().find("    [0,0,1,2,3]\n"), std::string::npos) << engine.log();
  }
  {  // Input counts.
    const struct {
      const char *type, *message;
    } counts[] = {{"mean", "fen_dnn_DnnLayerMean_init(): main.l does not have just one input.\n"},
                  {"sum", "fen_dnn_DnnLayerSum_init(): main.l does not have just one input.\n"},
                  {"softmax", "fen_dnn_DnnLayerSoftmax_init(): main.l does not have just one input.\n"},
                  {"arg_max", "fen_dnn_DnnLayerArgMax_parse(): invalid #inputs 2 at l.\n"}};
    for (const auto &c : counts) {
      Graph g(engine.get());
      g.source("float32", {2, 3});
      g.source("float32", {2, 3});
      g.add(c.type);
      engine.env.lines().clear();
      EXPECT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_ERROR_STATE) << c.type;
      EXPECT_TRUE(engine.logged(c.message)) << engine.log();
    }
  }
}

// Mean and sum: per output, the double sum of the reduced elements.
std::vector<float> reduceModel(const std::vector<float> &in, const Shape &s, const std::vector<int32_t> &axes, bool mean) {
  const size_t n = s.size();
  std::vector<bool> reduced(n, false);
  for (int32_t a : axes) reduced[(size_t)a] = true;
  Shape out;
  for (size_t a = 0; a < n; ++a) out.push_back(reduced[a] ? 1 : s[a]);
  std::vector<double> sums((size_t)countOf(out), 0.0);
  std::vector<int32_t> idx(n, 0);
  for (size_t i = 0; i < in.size(); ++i) {
    int64_t rest = (int64_t)i, o = 0, stride = 1;
    for (size_t a = n; a-- > 0;) {
      const int64_t k = rest % s[a];
      rest /= s[a];
      if (!reduced[a]) o += k * stride;
      stride *= out[a];
    }
    sums[(size_t)o] += in[i];
  }
  float count = 1.0f;
  for (int32_t a : axes) count *= (float)s[(size_t)a];
  std::vector<float> v;
  for (double d : sums) v.push_back(mean ? (float)d / count : (float)d);
  return v;
}

TEST(DnnReduceRoutines, MeanAndSumAddInDouble) {
  const struct {
    const char *params;
    Shape in;
    std::vector<int32_t> axes;
    int32_t tasks;
  } cases[] = {
      {"{'axes': [1, 2]}", {2, 6, 7, 3}, {1, 2}, 1},
      {"{'axes': [-1], 'keepdims': true}", {3, 40, 11}, {2}, 1},
      {"{'axes': [0, 2]}", {4, 300, 5}, {0, 2}, 1},
      {"{'axes': [3]}", {2, 30, 20, 4}, {3}, 3},
  };
  Engine engine;
  uint32_t seed = 4;
  for (const char *type : {"mean", "sum"}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(type) + " " + c.params);
      Graph g(engine.get());
      g.source("float32", c.in);
      g.add(type, c.params);
      ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
      ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
      EXPECT_EQ(g.routine()->forward.task_nums[0], c.tasks);
      const std::vector<float> in = floats(countOf(c.in), seed++, -1000.0f, 1000.0f);
      g.set(0, in);
      ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
      std::string where;
      EXPECT_TRUE(sameFloats(g.result<float>(), reduceModel(in, c.in, c.axes, strcmp(type, "mean") == 0), &where)) << where;
    }
  }
  {  // 2^24 and four ones: exact only in double.
    Graph g(engine.get());
    g.source("float32", {1, 5});
    g.add("sum");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    g.set(0, std::vector<float>{16777216.0f, 1, 1, 1, 1});
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    EXPECT_EQ(g.result<float>(), std::vector<float>{16777220.0f});
  }
}

TEST(DnnReduceRoutines, SoftmaxRowsSumToOne) {
  const struct {
    Shape in;
    int32_t axis;
    int32_t tasks;
  } cases[] = {{{4, 10}, -1, 1}, {{2, 5, 3}, 1, 1}, {{2, 70000}, 1, 2}, {{3, 4, 6, 2}, 2, 1}};
  Engine engine;
  uint32_t seed = 8;
  for (const auto &c : cases) {
    SCOPED_TRACE(layers_test::shapeText(c.in) + " axis " + std::to_string(c.axis));
    Graph g(engine.get());
    g.source("float32", c.in);
    fen_dnn_DnnLayer *l = g.add("softmax", ("{'axis': " + std::to_string(c.axis) + "}").c_str());
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->forward.task_nums[0], c.tasks);
    const std::vector<float> in = floats(countOf(c.in), seed++, -30.0f, 30.0f);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    const std::vector<float> got = g.result<float>();
    const int32_t axis = ((const fen_dnn_DnnLayerSoftmax *)l->obj)->axis;
    int64_t e = c.in[(size_t)axis], inner = 1;
    for (size_t a = (size_t)axis + 1; a < c.in.size(); ++a) inner *= c.in[a];
    std::vector<float> expected(in.size());
    for (int64_t k = 0; k < (int64_t)in.size() / e; ++k) {
      const int64_t start = k / inner * e * inner + k % inner;
      float m = in[(size_t)start], s = 0.0f;
      for (int64_t i = 0; i < e; ++i) m = std::max(m, in[(size_t)(start + i * inner)]);
      for (int64_t i = 0; i < e; ++i) s += expected[(size_t)(start + i * inner)] = (float)std::exp((double)(in[(size_t)(start + i * inner)] - m));
      double total = 0.0;
      for (int64_t i = 0; i < e; ++i) {
        expected[(size_t)(start + i * inner)] /= s;
        total += got[(size_t)(start + i * inner)];
      }
      // Float32 sums: the error grows with the row.
      EXPECT_NEAR(total, 1.0, 1e-5 + 1e-9 * (double)e) << k;
    }
    std::string where;
    EXPECT_TRUE(sameFloats(got, expected, &where)) << where;
  }
  {  // No overflow; -inf gives 0.
    Graph g(engine.get());
    g.source("float32", {2, 3});
    g.add("softmax");
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK);
    g.set(0, std::vector<float>{1000, 1000, 1000, 0, -INFINITY, 0});
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    const std::vector<float> got = g.result<float>();
    EXPECT_EQ(got[0], 1.0f / 3.0f);
    EXPECT_EQ(got[4], 0.0f);
    EXPECT_EQ(got[3], 0.5f);
  }
}

TEST(DnnReduceRoutines, ArgMaxTiesAndNaN) {
  const float nan = NAN, inf = INFINITY;
  const struct {
    std::vector<float> values;
    bool last;
    int32_t expected;
  } lines[] = {{{3, 7, 7, 1}, false, 1}, {{3, 7, 7, 1}, true, 2},     {{nan, 2, nan, 5}, false, 3},
               {{nan, nan}, false, 0},    {{-inf, -inf}, false, 0}, {{-inf, -inf, -inf}, true, 2},
               {{-1, inf, 4}, false, 1}};
  Engine engine;
  for (const auto &c : lines) {
    Graph g(engine.get());
    g.source("float32", {(int32_t)c.values.size()});
    g.add("arg_max", c.last ? "{'select_last_index': true}" : nullptr);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    g.set(0, c.values);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    EXPECT_EQ(g.result<int32_t>(), std::vector<int32_t>{c.expected});
  }
  {  // Along a middle axis, over tasks of 256 outputs.
    Graph g(engine.get());
    const Shape s = {3, 5, 400};
    g.source("float32", s);
    g.add("arg_max", "{'axis': 1, 'keepdims': false}");
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_EQ(g.routine()->forward.task_nums[0], 5);
    EXPECT_STREQ(g.routine()->forward.names[0], "forward");
    std::vector<float> in = floats(countOf(s), 12);
    for (float &v : in) v = std::round(v);
    g.set(0, in);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    std::vector<int32_t> expected;
    for (int64_t b = 0; b < 3; ++b) {
      for (int64_t x = 0; x < 400; ++x) {
        int32_t best = 0;
        for (int32_t j = 1; j < 5; ++j) {
          if (in[(size_t)((b * 5 + j) * 400 + x)] > in[(size_t)((b * 5 + best) * 400 + x)]) best = j;
        }
        expected.push_back(best);
      }
    }
    EXPECT_EQ(g.result<int32_t>(), expected);
  }
}

}  // namespace
