// The NEON qint8 stages: the requantiser and the re-layouts, run stage by
// stage and task by task, bit for bit against scalar models of their
// formulas.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_dnn_qint8_neon.h"
#include "fen_dnn_para_net.h"

namespace {

struct Tensor {
  explicit Tensor(fen_dnn_Env *env) { fen_dnn_construct_Tensor(&t, env); }
  ~Tensor() { fen_dnn_Tensor_cleanup(&t); }
  fen_dnn_Tensor t;
};

// Runs stages [from, num) of a record, every task of a stage before the
// next stage, the tasks of a stage in reverse order.
void runStages(const fen_dnn_DnnForward &f, int32_t from, fen_dnn_Result expected = FEN_DNN_OK) {
  for (int32_t s = from; s < f.num; ++s) {
    fen_dnn_DnnForwardArg arg{};
    arg.task_num = f.task_nums[s];
    for (int32_t t = f.task_nums[s] - 1; t >= 0; --t) ASSERT_EQ(expected, f.fns[s](f.args[s], t, &arg)) << f.names[s];
  }
}

std::vector<std::string> stageNames(const fen_dnn_DnnForward &f) {
  std::vector<std::string> names;
  for (int32_t s = 0; s < f.num; ++s) names.push_back(f.names[s] ? f.names[s] : "");
  return names;
}

// ---- requantiser ----

// Codes of the lane path (fused multiply-add, halves away) and of the
// single-channel path (product, sum, +-0.5, clamp, truncate).
int32_t laneCode(int32_t x, float m, float z) {
  const float y = fmaf((float)x, m, z);
  return y >= 127.0f ? 127 : y <= -128.0f ? -128 : (int32_t)roundf(y);
}
int32_t singleCode(int32_t x, float m, float z) {
  float v = (float)x * m;
  v = v + z;
  v += v > 0.0f ? 0.5f : -0.5f;
  v = v < -128.0f ? -128.0f : v > 127.0f ? 127.0f : v;
  return (int32_t)v;
}

struct Requant {
  int32_t n, h, w, c;
  int32_t per_channel;
  int32_t lo, hi;           // output bounds known
  int32_t copy_range;       // the owner copies the output's range into the accumulators
  float minv, maxv;         // the known bounds
  int32_t task_ops;
};

class Requantiser : public ::testing::Test {
 protected:
  DnnTestEnv env_;
};

TEST_F(Requantiser, MatchesItsModelOnFullRangeAccumulators) {
  const Requant cases[] = {
      {1, 1, 3, 3, 1, 0, 0, 0, 0, 0, 1000},       // singles only
      {2, 5, 7, 11, 1, 0, 0, 0, 0, 0, 100},       // 8 + 3 singles, many short tasks per item
      {1, 4, 4, 12, 0, 0, 0, 0, 0, 0, 50},        // 8 + 4 lanes in the range, 8 + 4 singles in the cast
      {3, 3, 5, 61, 1, 1, 0, 1, 0, 0, 2000},      // 32 + 16 + 8 + 4 + 1, lower bound 0 copied
      {1, 2, 3, 61, 1, 1, 0, 0, 0, 0, 2000},      // lower bound 0 known only by the output
      {1, 6, 6, 9, 0, 0, 1, 1, 0, 6, 300},        // upper bound 6 known
      {2, 3, 3, 40, 1, 1, 1, 1, -2, 6, 500},      // fixed bounds: make_coef
      {1, 1, 1, 72, 0, 0, 0, 0, 0, 0, 1},         // one pixel, 32 + 32 + 8 lanes
  };
  std::mt19937 rng(61);
  for (const Requant &k : cases) {
    SCOPED_TRACE(testing::Message() << "N" << k.n << " " << k.h << "x" << k.w << " C" << k.c << " pc" << k.per_channel
                                    << " lo" << k.lo << " hi" << k.hi << " copy" << k.copy_range);
    const int32_t shape[4] = {k.n, k.h, k.w, k.c};
    Tensor in(env_.get()), out(env_.get());
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&in.t, FEN_DNN_DTYPE_QINT32, 4, shape));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&out.t, FEN_DNN_DTYPE_QINT8, 4, shape));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&in.t, k.per_channel ? 6 : 5, k.per_channel ? 3 : -1));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&out.t, 9, -1));
    out.t.has_minv = k.lo;
    out.t.has_maxv = k.hi;
    out.t.minv = k.minv;
    out.t.maxv = k.maxv;
    if (k.copy_range) ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_copyRange(&in.t, &out.t));
    std::uniform_real_distribution<float> sd(0.5e-8f, 2e-8f);
    std::uniform_int_distribution<int32_t> xd(INT32_MIN, INT32_MAX);
    for (int32_t i = 0; i < in.t.quant_num; ++i) in.t.quants[i].scale = sd(rng);

    fen_dnn_DnnQint32ToQint8Neon rq;
    fen_dnn_construct_DnnQint32ToQint8Neon(&rq, env_.get());
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_DnnQint32ToQint8Neon_init(&rq));
    fen_dnn_DnnForward f{};
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_DnnQint32ToQint8Neon_compile(&rq, &f, &in.t, &out.t, k.task_ops));
    const int64_t hw = (int64_t)k.h * k.w;
    const int64_t range_px = std::max(1, k.task_ops / (3 * k.c)), cast_px = std::max(1, k.task_ops / (7 * k.c));
    if (k.lo && k.hi) {
      EXPECT_EQ((std::vector<std::string>{"qint32_to_qint8.make_coef", "qint32_to_qint8.cast_to_qint8"}), stageNames(f));
    } else {
      EXPECT_EQ((std::vector<std::string>{"qint32_to_qint8.init_minv_maxv", "qint32_to_qint8.calc_minv_maxv",
                                          "qint32_to_qint8.calc_output_quant", "qint32_to_qint8.cast_to_qint8"}),
                stageNames(f));
      EXPECT_EQ(k.n * ((hw - 1) / range_px + 1), f.task_nums[1]);
    }
    EXPECT_EQ(k.n * ((hw - 1) / cast_px + 1), f.task_nums[f.num - 1]);

    for (int pass = 0; pass < 2; ++pass) {
      int32_t *x = (int32_t *)in.t.data;
      for (int64_t i = 0; i < in.t.num; ++i) x[i] = pass ? xd(rng) / 7 : xd(rng);
      runStages(f, 0);
      // The model: the range from the integer extremes times each scale, the
      // core's quantisation of it, then each channel's multiplier.
      float lo = k.lo ? k.minv : 3.4028235e38f, hi = k.hi ? k.maxv : -3.4028235e38f;
      if (!(k.lo && k.hi)) {
        for (int32_t c = 0; c < k.c; ++c) {
          int32_t mx = INT32_MIN, mn = INT32_MAX;
          for (int64_t p = 0; p < k.n * hw; ++p) {
            mx = std::max(mx, x[p * k.c + c]);
            mn = std::min(mn, x[p * k.c + c]);
          }
          const float s = in.t.quants[k.per_channel ? c : 0].scale;
          if (!k.hi) hi = std::max(hi, (float)mx * s);
          if (!k.lo) lo = std::min(lo, (float)mn * s);
        }
        EXPECT_EQ(lo, out.t.minv);
        EXPECT_EQ(hi, out.t.maxv);
        EXPECT_TRUE(out.t.has_minv && out.t.has_maxv);
      }
      fen_dnn_Quant q{};
      ASSERT_EQ(FEN_DNN_OK, fen_dnn_Quant_make(&q, FEN_DNN_DTYPE_QINT8, 9, lo, hi, 0, 0));
      ASSERT_EQ(q.scale, out.t.quants[0].scale);
      const float z = (float)fen_dnn_Quant_calcZeroPoint(&q);
      EXPECT_EQ((int32_t)z, out.t.quants[0].zero_point);
      const int32_t lanes = k.c / 8 * 8;
      const int8_t *y = (const int8_t *)out.t.data;
      int64_t wrong = 0, far = 0;
      for (int64_t p = 0; p < k.n * hw; ++p) {
        for (int32_t c = 0; c < k.c; ++c) {
          const float sc = in.t.quants[k.per_channel ? c : 0].scale;
          const float m = (1.0f / q.scale) * sc;
          const int32_t xv = x[p * k.c + c];
          const int32_t want = c < lanes ? laneCode(xv, m, z) : singleCode(xv, m, z);
          wrong += y[p * k.c + c] != want;
          const double real = std::min(127.0, std::max(-128.0, (double)xv * sc / q.scale + z));
          far += fabs(real - y[p * k.c + c]) > 0.5 + 1e-3;
        }
      }
      EXPECT_EQ(0, wrong);
      EXPECT_EQ(0, far);  // and within half a step of the real value
      if (k.lo && k.hi) {
        // The fixed path keeps the compile-time range.
        EXPECT_EQ(k.minv, out.t.minv);
        EXPECT_EQ(k.maxv, out.t.maxv);
      }
    }
    fen_dnn_DnnQint32ToQint8Neon_cleanup(&rq);
  }
}

TEST_F(Requantiser, RoundsHalvesAwayAndSaturates) {
  // Accumulator scale 0.5, output scale 1 and zero point 0 (bounds -127 .. 127,
  // symmetric): x = 5 gives 2.5 -> 3, -5 -> -3, 401 -> 127, -2000 -> -128, in
  // the 8 lanes and in the single ninth channel alike.
  const int32_t shape[4] = {1, 1, 4, 9};
  Tensor in(env_.get()), out(env_.get());
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&in.t, FEN_DNN_DTYPE_QINT32, 4, shape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&out.t, FEN_DNN_DTYPE_QINT8, 4, shape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&in.t, 5, -1));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&out.t, 5, -1));
  in.t.quants[0].scale = 0.5f;
  out.t.has_minv = out.t.has_maxv = 1;
  out.t.minv = -127.0f;
  out.t.maxv = 127.0f;
  const int32_t xs[4] = {5, -5, 401, -2000}, want[4] = {3, -3, 127, -128};
  for (int32_t p = 0; p < 4; ++p) {
    for (int32_t c = 0; c < 9; ++c) ((int32_t *)in.t.data)[p * 9 + c] = xs[p];
  }
  fen_dnn_DnnQint32ToQint8Neon rq;
  fen_dnn_construct_DnnQint32ToQint8Neon(&rq, env_.get());
  fen_dnn_DnnForward f{};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_DnnQint32ToQint8Neon_compile(&rq, &f, &in.t, &out.t, 100));
  ASSERT_EQ(1.0f, out.t.quants[0].scale);
  runStages(f, 0);
  for (int32_t p = 0; p < 4; ++p) {
    for (int32_t c = 0; c < 9; ++c) EXPECT_EQ(want[p], ((int8_t *)out.t.data)[p * 9 + c]) << p << " " << c;
  }
  // A zero output scale is never divided by: the cast refuses and writes nothing.
  out.t.quants[0].scale = 0.0f;
  memset(out.t.data, 55, out.t.size);
  runStages(f, f.num - 1, FEN_DNN_ERROR_STATE);
  EXPECT_EQ(55, ((int8_t *)out.t.data)[0]);
  fen_dnn_DnnQint32ToQint8Neon_cleanup(&rq);
}

TEST_F(Requantiser, RefusesBadTensorsAndSkipsStagesThatDoNotFit) {
  const int32_t shape[4] = {1, 2, 2, 4}, other[4] = {1, 2, 2, 5};
  Tensor in(env_.get()), out(env_.get()), odd(env_.get());
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&in.t, FEN_DNN_DTYPE_QINT32, 4, shape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&out.t, FEN_DNN_DTYPE_QINT8, 4, shape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&odd.t, FEN_DNN_DTYPE_QINT8, 4, other));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&in.t, 5, -1));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&out.t, 9, -1));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&odd.t, 9, -1));
  fen_dnn_DnnQint32ToQint8Neon rq;
  fen_dnn_construct_DnnQint32ToQint8Neon(&rq, env_.get());
  fen_dnn_DnnForward f{};
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_DnnQint32ToQint8Neon_compile(&rq, &f, &out.t, &out.t, 100));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_DnnQint32ToQint8Neon_compile(&rq, &f, &in.t, &odd.t, 100));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_DnnQint32ToQint8Neon_compile(&rq, &f, NULL, &out.t, 100));
  EXPECT_EQ(0, f.num);
  EXPECT_TRUE(env_.logged("fen_dnn_DnnQint32ToQint8Neon_compile(): invalid parameter.\n"));
  // Six stages taken: two of the four fit.
  for (int i = 0; i < 6; ++i) fen_dnn_DnnForward_append(&f, "owner", fen_dnn_DnnQint32ToQint8Neon_makeCoef, &rq, 1);
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_DnnQint32ToQint8Neon_compile(&rq, &f, &in.t, &out.t, 100));
  EXPECT_EQ(8, f.num);
  EXPECT_STREQ("qint32_to_qint8.calc_minv_maxv", f.names[7]);
  fen_dnn_DnnQint32ToQint8Neon_cleanup(&rq);
}

// ---- re-layouts ----

struct Relayout {
  std::vector<int32_t> shape;   // source
  int32_t task_ops;
  int32_t elems_in_task, tasks;
};

void fillSource(fen_dnn_Tensor *t, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int64_t i = 0; i < t->num; ++i) ((int8_t *)t->data)[i] = (int8_t)rng();
  t->quants[0] = {0.1f, 1.23f, FEN_DNN_QUANT_ZERO_POINT_UNSET};  // zero point -12, computed on first use
}

TEST(Qint8Relayout, WidensThreeChannelsToFour) {
  DnnTestEnv env;
  const Relayout cases[] = {
      {{1, 1, 1, 3}, 1000, 256, 1},    // a single position
      {{1, 1, 33, 3}, 0, 128, 2},      // one group of 32, then one position
      {{2, 7, 9, 3}, 1000, 256, 2},    // groups of 32 and 16 and singles
      {{1, 5, 20, 3}, 384, 128, 4},
  };
  for (const Relayout &k : cases) {
    SCOPED_TRACE(k.shape[2]);
    std::vector<int32_t> wide = k.shape;
    wide.back() = 4;
    Tensor in(env.get()), out(env.get());
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&in.t, FEN_DNN_DTYPE_QINT8, 4, k.shape.data()));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&out.t, FEN_DNN_DTYPE_QINT8, 4, wide.data()));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&in.t, 9, -1));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&out.t, 9, -1));
    fillSource(&in.t, (uint32_t)k.shape[2]);
    fen_dnn_DnnQint8ToQint8C4Neon rl;
    fen_dnn_construct_DnnQint8ToQint8C4Neon(&rl, env.get());
    fen_dnn_DnnForward f{};
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_DnnQint8ToQint8C4Neon_compile(&rl, &f, &in.t, &out.t, k.task_ops));
    EXPECT_EQ(k.elems_in_task, rl.elems_in_task);
    ASSERT_EQ(1, f.num);
    EXPECT_STREQ("qint8_to_qint8", f.names[0]);
    EXPECT_EQ(k.tasks, f.task_nums[0]);
    runStages(f, 0);
    const int8_t *a = (const int8_t *)in.t.data, *b = (const int8_t *)out.t.data;
    for (int64_t i = 0; i < in.t.num / 3; ++i) {
      const int8_t want[4] = {a[3 * i], a[3 * i + 1], a[3 * i + 2], -12};
      for (int j = 0; j < 4; ++j) ASSERT_EQ(want[j], b[4 * i + j]) << i << " " << j;
    }
    EXPECT_EQ(-12, in.t.quants[0].zero_point);
    EXPECT_EQ(-12, out.t.quants[0].zero_point);
    EXPECT_EQ(1.23f, out.t.quants[0].offset);
    fen_dnn_DnnQint8ToQint8C4Neon_cleanup(&rl);
  }
}

TEST(Qint8Relayout, SpreadsEachElementToFourBytes) {
  DnnTestEnv env;
  const Relayout cases[] = {
      {{2, 3, 37}, 0, 32, 7},
      {{50}, 1000, 224, 1},
      {{3, 21}, 130, 32, 2},
  };
  for (const Relayout &k : cases) {
    std::vector<int32_t> wide = k.shape;
    wide.push_back(4);
    Tensor in(env.get()), out(env.get());
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&in.t, FEN_DNN_DTYPE_QINT8, (int32_t)k.shape.size(), k.shape.data()));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&out.t, FEN_DNN_DTYPE_QINT8, (int32_t)wide.size(), wide.data()));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&in.t, 9, -1));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&out.t, 9, -1));
    fillSource(&in.t, (uint32_t)in.t.num);
    fen_dnn_DnnQint8ToQint8iNeon rl;
    fen_dnn_construct_DnnQint8ToQint8iNeon(&rl, env.get());
    fen_dnn_DnnForward f{};
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_DnnQint8ToQint8iNeon_compile(&rl, &f, &in.t, &out.t, k.task_ops));
    EXPECT_EQ(k.elems_in_task, rl.elems_in_task);
    EXPECT_STREQ("qint8_to_qint8i", f.names[0]);
    EXPECT_EQ(k.tasks, f.task_nums[0]);
    runStages(f, 0);
    const int8_t *a = (const int8_t *)in.t.data, *b = (const int8_t *)out.t.data;
    for (int64_t i = 0; i < in.t.num; ++i) {
      const int8_t want[4] = {a[i], -12, a[i], -12};
      for (int j = 0; j < 4; ++j) ASSERT_EQ(want[j], b[4 * i + j]) << i << " " << j;
    }
    EXPECT_EQ(-12, out.t.quants[0].zero_point);
    fen_dnn_DnnQint8ToQint8iNeon_cleanup(&rl);
  }
}

TEST(Qint8Relayout, RefusesOtherShapesAndAFullRecord) {
  DnnTestEnv env;
  const int32_t s3[4] = {1, 2, 2, 3}, s4[4] = {1, 2, 2, 4}, s4b[4] = {1, 2, 3, 4};
  Tensor a3(env.get()), a4(env.get()), b4(env.get());
  for (auto [t, s] : {std::pair{&a3, s3}, std::pair{&a4, s4}, std::pair{&b4, s4b}}) {
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&t->t, FEN_DNN_DTYPE_QINT8, 4, s));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&t->t, 9, -1));
  }
  fen_dnn_DnnQint8ToQint8C4Neon c4;
  fen_dnn_construct_DnnQint8ToQint8C4Neon(&c4, env.get());
  fen_dnn_DnnQint8ToQint8iNeon ri;
  fen_dnn_construct_DnnQint8ToQint8iNeon(&ri, env.get());
  fen_dnn_DnnForward f{};
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_DnnQint8ToQint8C4Neon_compile(&c4, &f, &a4.t, &a4.t, 100));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_DnnQint8ToQint8C4Neon_compile(&c4, &f, &a3.t, &b4.t, 100));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_DnnQint8ToQint8iNeon_compile(&ri, &f, &a3.t, &a4.t, 100));
  EXPECT_EQ(0, f.num);
  EXPECT_TRUE(env.logged("fen_dnn_DnnQint8ToQint8C4Neon_compile(): invalid parameter.\n"));
  EXPECT_TRUE(env.logged("fen_dnn_DnnQint8ToQint8iNeon_compile(): invalid parameter.\n"));
  for (int i = 0; i < 8; ++i) fen_dnn_DnnForward_append(&f, "owner", fen_dnn_DnnQint8ToQint8C4Neon_qint8ToQint8, &c4, 1);
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_DnnQint8ToQint8C4Neon_compile(&c4, &f, &a3.t, &a4.t, 100));
}

}  // namespace
