// The box filter, the fast guided filter and its regression step: their
// refusals, task splits and child net, the box filter bit for bit against
// its running-sum definition (and a direct window mean in double), the
// regression bit for bit against its model, and the whole guided filter
// against a brute-force reference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fen_dnn_dnn_routines_filter.h"
#include "layers_graph_util.h"

namespace {

using layers_test::countOf;
using layers_test::Engine;
using layers_test::floats;
using layers_test::Graph;
using layers_test::sameFloats;
using layers_test::Shape;
using layers_test::shapeOf;

typedef std::vector<float> Floats;

void expectSame(const Floats &got, const Floats &want) {
  std::string where;
  EXPECT_TRUE(sameFloats(got, want, &where)) << where;
}

// The running sums of the row pass and of the column pass: phases 1 to 4
// (the first window, then add the entering element, then add and subtract,
// then subtract).
template <class V, class K>
void runningSums(int n, int r, const V &v, const K &k, float *s_out, int64_t *k_out) {
  float s = v(0);
  int64_t count = k(0);
  for (int i = 1; i <= r; ++i) s = s + v(i), count += k(i);
  s_out[0] = s, k_out[0] = count;
  for (int x = 1; x < n; ++x) {
    if (x <= r) {
      s = s + v(x + r), count += k(x + r);
    } else if (x <= n - r - 1) {
      s = s + v(x + r) - v(x - r - 1), count += k(x + r) - k(x - r - 1);
    } else {
      s = s - v(x - r - 1), count -= k(x - r - 1);
    }
    s_out[x] = s, k_out[x] = count;
  }
}

// The box filter's definition: running sums when the image holds a whole
// window, else the direct clipped-window sum (rows, then columns).
Floats boxModel(const Shape &shape, const Floats &a, const Floats *b, int r) {
  const int n_num = shape[0], h = shape[1], w = shape[2], c_num = shape[3];
  auto v = [&](int64_t i) { return b ? a[(size_t)i] * (*b)[(size_t)i] : a[(size_t)i]; };
  Floats out(a.size());
  const bool direct = h < 2 * r + 1 || w < 2 * r + 1;
  for (int n = 0; n < n_num; ++n) {
    for (int c = 0; c < c_num; ++c) {
      auto at = [&](int y, int x) { return (((int64_t)n * h + y) * w + x) * c_num + c; };
      if (direct) {
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r), x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r);
            float s = 0;
            for (int yy = y0; yy <= y1; ++yy) {
              for (int xx = x0; xx <= x1; ++xx) s += v(at(yy, xx));
            }
            out[(size_t)at(y, x)] = s / (float)((y1 - y0 + 1) * (x1 - x0 + 1));
          }
        }
        continue;
      }
      std::vector<float> rs((size_t)(h * w));
      std::vector<int64_t> rk((size_t)(h * w));
      for (int y = 0; y < h; ++y) {
        runningSums(w, r, [&](int x) { return v(at(y, x)); }, [](int) { return (int64_t)1; }, &rs[(size_t)(y * w)], &rk[(size_t)(y * w)]);
      }
      std::vector<float> cs((size_t)h);
      std::vector<int64_t> ck((size_t)h);
      for (int x = 0; x < w; ++x) {
        runningSums(h, r, [&](int y) { return rs[(size_t)(y * w + x)]; }, [&](int y) { return rk[(size_t)(y * w + x)]; }, cs.data(),
                    ck.data());
        for (int y = 0; y < h; ++y) out[(size_t)at(y, x)] = cs[(size_t)y] / (float)ck[(size_t)y];
      }
    }
  }
  return out;
}

// The clipped-window mean in double.
std::vector<double> boxMean(const Shape &shape, const std::vector<double> &v, int r) {
  const int n_num = shape[0], h = shape[1], w = shape[2], c_num = shape[3];
  std::vector<double> out(v.size());
  for (int n = 0; n < n_num; ++n) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < c_num; ++c) {
          double s = 0;
          int k = 0;
          for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
            for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx, ++k) s += v[(size_t)((((int64_t)n * h + yy) * w + xx) * c_num + c)];
          }
          out[(size_t)((((int64_t)n * h + y) * w + x) * c_num + c)] = s / k;
        }
      }
    }
  }
  return out;
}

Floats runBox(Engine &engine, const Shape &shape, const Floats &a, const Floats *b, int r, const char *desc = nullptr,
              std::vector<int32_t> *tasks = nullptr) {
  Graph g(engine.get());
  g.source("float32", shape);
  if (b) g.source("float32", shape);
  const std::string params = "{'radius': " + std::to_string(r) + "}";
  g.add("box_filter", params.c_str(), desc);
  EXPECT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 3) | fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
  g.set(0, a);
  if (b) g.set(1, *b);
  EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
  if (tasks) *tasks = {g.routine()->forward.task_nums[0], g.routine()->forward.task_nums[1]};
  return g.result<float>();
}

TEST(DnnFilterLayers, InitRefusesAndDeclares) {
  Engine engine;
  const struct {
    const char *type;
    const char *params;
    std::vector<Shape> in;
    int64_t ops;  // 0: the parse fails
    const char *message;
  } cases[] = {
      {"box_filter", nullptr, {{1, 6, 7, 2}}, 6 * 7 * 2 * 4, nullptr},
      {"box_filter", nullptr, {{1, 6, 7, 2}, {1, 6, 7, 2}}, 6 * 7 * 2 * 8, nullptr},
      {"box_filter", nullptr, {{1, 6, 7, 2}, {1, 6, 7, 2}, {1, 6, 7, 2}}, 0,
       "fen_dnn_DnnLayerBoxFilter_init(): 'l' does not have less than two inputs.\n"},
      {"box_filter", nullptr, {{1, 6, 7, 2}, {1, 6, 7, 3}}, 0, "fen_dnn_DnnLayerBoxFilter_init(): 'l' has invalid shapes of input or output.\n"},
      {"box_filter", "{'radius': -1}", {{1, 6, 7, 2}}, 0, "fen_dnn_DnnLayerBoxFilter_init(): 'l' has invalid shapes of input or output.\n"},
      {"fast_guided_filter", nullptr, {{1, 6, 7, 3}, {1, 6, 7, 3}, {1, 12, 14, 3}}, 8 * 12 * 14 * 3 + 32 * 6 * 7 * 3, nullptr},
      {"fast_guided_filter", nullptr, {{1, 6, 7, 3}, {1, 12, 14, 3}}, 0, "fen_dnn_DnnLayerFastGuidedFilter_init(): 'l' does not have 3 inputs.\n"},
      {"fast_guided_filter", nullptr, {{1, 6, 7, 3}, {1, 6, 7, 3}, {1, 12, 14, 1}}, 0,
       "fen_dnn_DnnLayerFastGuidedFilter_init(): 'l' has invalid shapes of input or output.\n"},
      {"fast_guided_filter_regression", nullptr, {{1, 8, 8, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}}, 2 * 64, nullptr},
      {"fast_guided_filter_regression", nullptr, {{1, 8, 8, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}}, 0,
       "fen_dnn_DnnLayerFastGuidedFilterRegression_init(): 'l' does not have five inputs.\n"},
      {"fast_guided_filter_regression", nullptr, {{1, 8, 8, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}, {1, 4, 5, 1}, {1, 4, 4, 1}}, 0,
       "fen_dnn_DnnLayerFastGuidedFilterRegression_init(): 'l' has invalid shapes of input or output.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.in.size()));
    Graph g(engine.get());
    for (const Shape &s : c.in) g.source("float32", s);
    fen_dnn_DnnLayer *l = g.add(c.type, c.params);
    const fen_dnn_Result r = layers_test::parseExpecting(engine, g, c.message);
    if (!c.ops) {
      EXPECT_NE(r, FEN_DNN_OK);
      continue;
    }
    ASSERT_EQ(r, FEN_DNN_OK) << engine.log();
    EXPECT_EQ(l->ops, c.ops);
    EXPECT_EQ(shapeOf(fen_dnn_DnnLayer_getOutput(l, 0)), c.in.size() == 3 ? c.in[2] : c.in[0]);
    EXPECT_EQ(fen_dnn_DnnLayerFilter_optimizeWeight(l->obj, nullptr, "kernel", "t"), FEN_DNN_ERROR_UNSUPPORTED);
  }
  // Defaults of create and of the parameters.
  auto *guided = (fen_dnn_DnnLayerFastGuidedFilter *)fen_dnn_create_DnnLayerFastGuidedFilter(engine.get());
  ASSERT_NE(guided, nullptr);
  EXPECT_EQ(guided->epsilon, 1e-4f);
  EXPECT_EQ(guided->radius, 4);
  fen_dnn_destroy_DnnLayerFastGuidedFilter(engine.get(), guided);
  Graph g(engine.get());
  for (const Shape &s : std::vector<Shape>{{1, 8, 8, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}}) g.source("float32", s);
  fen_dnn_DnnLayer *l = g.add("fast_guided_filter_regression", "{'epsilon': 0.01}");
  ASSERT_EQ(fen_dnn_DnnNet_parse(g.net), FEN_DNN_OK);
  EXPECT_EQ(((const fen_dnn_DnnLayerFastGuidedFilterRegression *)l->obj)->epsilon, 0.01f);
}

TEST(DnnFilterRoutines, BoxFilterMatchesItsDefinition) {
  Engine engine;
  {  // Radius 0 returns the input; ones stay ones; the centre's 9.
    const Floats x = floats(2 * 4 * 5 * 3, 3);
    expectSame(runBox(engine, {2, 4, 5, 3}, x, nullptr, 0), x);
    expectSame(runBox(engine, {1, 3, 3, 1}, Floats(9, 1.0f), nullptr, 1), Floats(9, 1.0f));
    Floats centre(25, 0.0f);
    centre[12] = 9;
    const Floats got = runBox(engine, {1, 5, 5, 1}, centre, nullptr, 2);
    EXPECT_EQ(got[0], 1.0f);
    EXPECT_EQ(got[12], 9.0f / 25.0f);
  }
  // The Part's split: 4 rows and 4 columns per task on (1, 64, 64, 16).
  std::vector<int32_t> tasks;
  const Shape big = {1, 64, 64, 16};
  const Floats a = floats(countOf(big), 5, -100, 100), b = floats(countOf(big), 6, -3, 3);
  expectSame(runBox(engine, big, a, nullptr, 3, nullptr, &tasks), boxModel(big, a, nullptr, 3));
  EXPECT_EQ(tasks, (std::vector<int32_t>{16, 16}));
  expectSame(runBox(engine, big, a, &b, 5), boxModel(big, a, &b, 5));
  // Other task units, batches, and images narrower or lower than a window.
  const struct {
    Shape shape;
    int r;
  } cases[] = {{{2, 37, 23, 3}, 4}, {{3, 9, 40, 2}, 5}, {{2, 40, 6, 1}, 3}, {{1, 2, 2, 2}, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.r);
    const Floats x = floats(countOf(c.shape), 7, -50, 50), y = floats(countOf(c.shape), 8);
    expectSame(runBox(engine, c.shape, x, nullptr, c.r), boxModel(c.shape, x, nullptr, c.r));
    expectSame(runBox(engine, c.shape, x, &y, c.r, "cpu/naive"), boxModel(c.shape, x, &y, c.r));
    // And the mean it stands for.
    const std::vector<double> want = boxMean(c.shape, std::vector<double>(x.begin(), x.end()), c.r);
    const Floats got = runBox(engine, c.shape, x, nullptr, c.r);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-3) << i;
  }
}

// Bilinear coefficients with half-pixel centres clamped at the borders.
Floats regressionModel(const Shape &high, const Shape &low, const Floats &guide, const std::vector<Floats> &means, float eps) {
  const int n_num = high[0], hh = high[1], wh = high[2], c_num = high[3], hl = low[1], wl = low[2];
  Floats a(means[0].size()), b(means[0].size());
  for (size_t i = 0; i < a.size(); ++i) {
    const float mi = means[0][i], mp = means[1][i];
    a[i] = (means[2][i] - mi * mp) / (eps + (means[3][i] - mi * mi));
    b[i] = mp - a[i] * mi;
  }
  auto sample = [](int i, int hi, int lo, int *i0, int *i1) {
    float s = ((float)i + 0.5f) / (float)hi * (float)lo - 0.5f;
    s = std::max(std::min(s, (float)(lo - 1)), 0.0f);
    *i0 = (int)s;
    *i1 = std::min(*i0 + 1, lo - 1);
    return s - (float)*i0;
  };
  Floats out(guide.size());
  for (int n = 0; n < n_num; ++n) {
    for (int y = 0; y < hh; ++y) {
      int y0, y1;
      const float fy = sample(y, hh, hl, &y0, &y1);
      for (int x = 0; x < wh; ++x) {
        int x0, x1;
        const float fx = sample(x, wh, wl, &x0, &x1);
        for (int c = 0; c < c_num; ++c) {
          auto at = [&](const Floats &m, int yy, int xx) { return m[(size_t)(((n * hl + yy) * wl + xx) * c_num + c)]; };
          auto mix = [&](const Floats &m) {
            return (1 - fy) * (1 - fx) * at(m, y0, x0) + (1 - fy) * fx * at(m, y0, x1) + fy * (1 - fx) * at(m, y1, x0) +
                   fy * fx * at(m, y1, x1);
          };
          const size_t i = (size_t)(((n * hh + y) * wh + x) * c_num + c);
          out[i] = guide[i] * mix(a) + mix(b);
        }
      }
    }
  }
  return out;
}

TEST(DnnFilterRoutines, RegressionMatchesItsModel) {
  Engine engine;
  const struct {
    Shape high;
    Shape low;
    float eps;
  } cases[] = {{{2, 16, 12, 3}, {2, 8, 6, 3}, 1e-4f}, {{1, 21, 10, 1}, {1, 4, 7, 1}, 0.01f}, {{1, 1, 5, 2}, {1, 1, 1, 2}, 0.5f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.eps);
    Graph g(engine.get());
    g.source("float32", c.high);
    for (int i = 0; i < 4; ++i) g.source("float32", c.low);
    const std::string params = "{'epsilon': " + std::to_string(c.eps) + "}";
    g.add("fast_guided_filter_regression", params.c_str());
    ASSERT_EQ(fen_dnn_Dnn_setThreadNum(&g.dnn, 2) | fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    EXPECT_STREQ(g.routine()->forward.names[0], "calc_coef");
    EXPECT_STREQ(g.routine()->forward.names[1], "regress");
    const Floats guide = floats(countOf(c.high), 21, -2, 2);
    std::vector<Floats> means;
    for (int i = 0; i < 4; ++i) means.push_back(floats(countOf(c.low), 22 + (uint32_t)i, i == 3 ? 1.0f : -1.0f, i == 3 ? 3.0f : 1.0f));
    g.set(0, guide);
    for (size_t i = 0; i < 4; ++i) g.set(i + 1, means[i]);
    ASSERT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK);
    const float eps = std::stof(std::to_string(c.eps));
    expectSame(g.result<float>(), regressionModel(c.high, c.low, guide, means, eps));
  }
}

TEST(DnnFilterRoutines, GuidedFilterMatchesABruteForceReference) {
  Engine engine;
  const Shape low = {2, 10, 12, 3}, high = {2, 20, 24, 3};
  const int r = 2;
  const float eps = 0.01f;
  auto run = [&](const Floats &p, const Floats &guide_l, const Floats &guide_h, Graph &g) {
    g.source("float32", low);
    g.source("float32", low);
    g.source("float32", high);
    g.add("fast_guided_filter", "{'radius': 2, 'epsilon': 0.01}");
    EXPECT_EQ(fen_dnn_Dnn_compile(&g.dnn), FEN_DNN_OK) << engine.log();
    g.set(0, p);
    g.set(1, guide_l);
    g.set(2, guide_h);
    EXPECT_EQ(fen_dnn_Dnn_forward(&g.dnn), FEN_DNN_OK) << engine.log();
    return g.result<float>();
  };
  const Floats p = floats(countOf(low), 31, 0, 1), guide_l = floats(countOf(low), 32, 0, 1), guide_h = floats(countOf(high), 33, 0, 1);
  Graph g(engine.get());
  const Floats got = run(p, guide_l, guide_h, g);
  // The child net as built.
  const fen_dnn_DnnNet *child = fen_dnn_Dnn_getRoutine(&g.dnn, g.layer)->child_net;
  ASSERT_NE(child, nullptr);
  std::vector<std::string> names;
  for (int32_t i = 0; i < child->layers.length; ++i) names.push_back(((const fen_dnn_DnnLayer *)child->layers.items[i])->name);
  EXPECT_EQ(names, (std::vector<std::string>{"input", "guide_l", "guide_h", "mean_guide", "mean_output", "covar_guide_output", "var_guide",
                                             "fast_guided_filter_regression", "sink"}));
  // Brute force in double: window means, coefficients, bilinear sampling.
  std::vector<double> pi(p.size()), ii(p.size());
  for (size_t i = 0; i < p.size(); ++i) pi[i] = (double)p[i] * guide_l[i], ii[i] = (double)guide_l[i] * guide_l[i];
  const auto mean_i = boxMean(low, std::vector<double>(guide_l.begin(), guide_l.end()), r);
  const auto mean_p = boxMean(low, std::vector<double>(p.begin(), p.end()), r);
  const auto corr_ip = boxMean(low, pi, r), corr_ii = boxMean(low, ii, r);
  std::vector<Floats> means = {Floats(mean_i.begin(), mean_i.end()), Floats(mean_p.begin(), mean_p.end()),
                               Floats(corr_ip.begin(), corr_ip.end()), Floats(corr_ii.begin(), corr_ii.end())};
  const Floats want = regressionModel(high, low, guide_h, means, eps);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-3) << i;
  // A constant image stays constant.
  Graph flat(engine.get());
  const Floats constant = run(Floats(p.size(), 0.375f), guide_l, guide_h, flat);
  for (float v : constant) ASSERT_NEAR(v, 0.375f, 1e-5f);
  Graph all_flat(engine.get());
  for (float v : run(Floats(p.size(), 3.0f), Floats(p.size(), 0.5f), guide_h, all_flat)) ASSERT_EQ(v, 3.0f);
}

}  // namespace
