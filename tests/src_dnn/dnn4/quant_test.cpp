// Quantisation entries, tensor quantisation and the quantising casts.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_tensor.h"

namespace {

struct Tensor {
  explicit Tensor(fen_dnn_Env *env) { fen_dnn_construct_Tensor(&t, env); }
  ~Tensor() { fen_dnn_Tensor_cleanup(&t); }
  fen_dnn_Tensor t;
};

void fillRandom(fen_dnn_Tensor *t, int32_t rank, const int32_t *shape, uint32_t seed, float lo, float hi) {
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, rank, shape));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (int64_t i = 0; i < t->num; ++i) ((float *)t->data)[i] = d(rng);
}

double code(const fen_dnn_Tensor *t, int64_t i) {
  switch (t->dtype) {
    case FEN_DNN_DTYPE_QINT8: return ((const int8_t *)t->data)[i];
    case FEN_DNN_DTYPE_QUINT8: return ((const uint8_t *)t->data)[i];
    default: return ((const int32_t *)t->data)[i];
  }
}

TEST(Quant, MakeMapsTheRangeOntoEachDtype) {
  struct Case {
    int32_t dtype, qmode;
    float minv, maxv, pmin, pmax;
    fen_dnn_Result result;
    double scale, offset;
  } cases[] = {
      {FEN_DNN_DTYPE_QINT8, 9, -1, 3, 0, 0, FEN_DNN_OK, 4.0 / 255, -1 + 128 * 4.0 / 255},
      {FEN_DNN_DTYPE_QINT8, 5, -1, 3, 0, 0, FEN_DNN_OK, 3.0 / 127, 0},
      {FEN_DNN_DTYPE_QINT8, 0x45, -2, 1, 0, 0, FEN_DNN_OK, 2.0 / 127, 0},
      {FEN_DNN_DTYPE_QINT8, 0x49, -1, 3, 0, 0, FEN_DNN_OK, 4.0 / 254, -1 + 127 * 4.0 / 254},
      {FEN_DNN_DTYPE_QINT8, 0x1A, 0.5f, 3, 0, 0, FEN_DNN_OK, 3.0 / 255, 128 * 3.0 / 255},  // 0 joins the range
      {FEN_DNN_DTYPE_QUINT8, 10, 1, 2, 0, 0, FEN_DNN_OK, 2.0 / 255, 0},
      {FEN_DNN_DTYPE_QUINT8, 9, -5, -1, 0, 0, FEN_DNN_OK, 5.0 / 255, -5},
      {FEN_DNN_DTYPE_QINT32, 5, -8, 4, 0, 0, FEN_DNN_OK, 8.0 / 2147483647.0, 0},
      {FEN_DNN_DTYPE_QINT32, 9, -1, 1, 0, 0, FEN_DNN_OK, 2.0 / 4294967295.0, -1 + 2147483648.0 * 2.0 / 4294967295.0},
      {FEN_DNN_DTYPE_QINT8, 0x25, -1, 1, -1.5f, 2, FEN_DNN_OK, 2.0 / 127, 0},  // pair sums widen it
      {FEN_DNN_DTYPE_QINT8, 0x05, -1, 1, -1.5f, 2, FEN_DNN_OK, 1.0 / 127, 0},  // without PAIRWISE they do not
      {FEN_DNN_DTYPE_QINT8, 5, 0, 0, 0, 0, FEN_DNN_OK, 1, 0},                   // an empty range keeps scale 1
      {FEN_DNN_DTYPE_QUINT8, 5, -1, 1, 0, 0, FEN_DNN_ERROR_PARAM, 0, 0},
      {FEN_DNN_DTYPE_FLOAT32, 9, -1, 1, 0, 0, FEN_DNN_ERROR_PARAM, 0, 0},
      {FEN_DNN_DTYPE_QUINT32, 9, -1, 1, 0, 0, FEN_DNN_ERROR_PARAM, 0, 0},
      {FEN_DNN_DTYPE_QINT8, 3, -1, 1, 0, 0, FEN_DNN_ERROR_PARAM, 0, 0},
      {FEN_DNN_DTYPE_QINT8, 0xD, -1, 1, 0, 0, FEN_DNN_ERROR_PARAM, 0, 0},
      {FEN_DNN_DTYPE_QINT8, 9, -INFINITY, 1, 0, 0, FEN_DNN_ERROR_PARAM, 0, 0},
  };
  for (const Case &c : cases) {
    fen_dnn_Quant q = {7.0f, 7.0f, 7};
    ASSERT_EQ(c.result, fen_dnn_Quant_make(&q, c.dtype, c.qmode, c.minv, c.maxv, c.pmin, c.pmax)) << c.qmode;
    if (c.result != FEN_DNN_OK) {
      EXPECT_EQ(7.0f, q.scale);
      continue;
    }
    EXPECT_FLOAT_EQ((float)c.scale, q.scale) << c.dtype << " " << c.qmode;
    EXPECT_NEAR(c.offset, q.offset, 1e-6) << c.dtype << " " << c.qmode;
    EXPECT_EQ(FEN_DNN_QUANT_ZERO_POINT_UNSET, q.zero_point);
  }
  struct Zero {
    float scale, offset;
    int32_t zp;
  } zeros[] = {{0.5f, 1.25f, -3}, {0.5f, -0.75f, 2}, {0.25f, 0.0f, 0}, {1.0f, -2.5f, 3}, {0.0f, 1.0f, 0}};
  for (const Zero &z : zeros) {
    fen_dnn_Quant q = {z.scale, z.offset, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    EXPECT_EQ(z.zp, fen_dnn_Quant_calcZeroPoint(&q));
    EXPECT_EQ(z.zp, q.zero_point);
  }
}

// Quantise then dequantise stays within half a step for every dtype and
// mode, per tensor and per channel on every axis.
TEST(Quant, RoundTripStaysWithinHalfAStep) {
  DnnTestEnv env(4 << 20);
  const int32_t shape[3] = {3, 5, 4};
  Tensor src(env.get());
  fillRandom(&src.t, 3, shape, 11, -3.0f, 5.0f);
  ((float *)src.t.data)[7] = 0.0f;
  const int32_t dtypes[] = {FEN_DNN_DTYPE_QINT8, FEN_DNN_DTYPE_QUINT8, FEN_DNN_DTYPE_QINT32};
  const int32_t modes[] = {5, 6, 9, 10, 0x45, 0x4A, 0x25, 0x26, 0x29, 0x65};
  for (int32_t dtype : dtypes) {
    for (int32_t qmode : modes) {
      for (int32_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(testing::Message() << fen_dnn_DTypeToText(dtype) << " mode " << qmode << " axis " << axis);
        Tensor q(env.get()), back(env.get());
        ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&q.t, dtype, 3, shape));
        ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&q.t, qmode, axis));
        fen_dnn_Result r = fen_dnn_Tensor_calcQuant(&q.t, &src.t);
        if (dtype == FEN_DNN_DTYPE_QUINT8 && (qmode & 4)) {
          EXPECT_EQ(FEN_DNN_ERROR_PARAM, r);
          continue;
        }
        ASSERT_EQ(FEN_DNN_OK, r);
        ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_castFloat32ToQuant(&q.t, &src.t));
        ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_castQuantToFloat32(&back.t, &q.t));
        const bool pc = (qmode & 2) != 0;
        ASSERT_EQ(pc ? shape[axis] : 1, q.t.quant_num);
        int64_t inner = 1;
        for (int32_t k = axis + 1; k < 3; ++k) inner *= shape[k];
        for (int64_t i = 0; i < src.t.num; ++i) {
          const fen_dnn_Quant &e = q.t.quants[pc ? (i / inner) % shape[axis] : 0];
          const double x = ((float *)src.t.data)[i];
          const double real = (double)e.scale * code(&q.t, i) + e.offset;
          ASSERT_LE(fabs(real - x), 0.5 * e.scale * (1 + 1e-6) + 1e-6 * fabs(x)) << i;
          ASSERT_NEAR(real, ((float *)back.t.data)[i], 1e-6 * fmax(1.0, fabs(real))) << i;
          if (qmode & 0x40) {
            ASSERT_GE(code(&q.t, i), dtype == FEN_DNN_DTYPE_QINT8 ? -127 : -2147483647.0);
          }
        }
      }
    }
  }
}

// DITHER carries each entry's rounding residue: an element may move by up
// to one step, but every running sum of one entry's errors stays within
// half a step.
TEST(Quant, DitherKeepsRunningSumsWithinHalfAStep) {
  DnnTestEnv env;
  const int32_t shape[2] = {64, 3};
  Tensor src(env.get()), q(env.get());
  fillRandom(&src.t, 2, shape, 3, -1.0f, 1.0f);
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&q.t, FEN_DNN_DTYPE_QINT8, 2, shape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&q.t, 0x1A, 1));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_calcQuant(&q.t, &src.t));
  for (int32_t c = 0; c < 3; ++c) q.t.quants[c].scale *= 7.3f;  // coarse steps make residues visible
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_castFloat32ToQuant(&q.t, &src.t));
  bool moved = false;
  for (int32_t c = 0; c < 3; ++c) {
    const fen_dnn_Quant &e = q.t.quants[c];
    double sum = 0;
    for (int32_t i = 0; i < 64; ++i) {
      double err = (double)e.scale * code(&q.t, i * 3 + c) + e.offset - ((float *)src.t.data)[i * 3 + c];
      ASSERT_LE(fabs(err), e.scale * (1 + 1e-6));
      moved |= fabs(err) > 0.5 * e.scale * (1 + 1e-6);
      sum += err;
      ASSERT_LE(fabs(sum), 0.5 * e.scale * (1 + 1e-5)) << c << " " << i;
    }
  }
  EXPECT_TRUE(moved);
}

TEST(Quant, RangesEntriesAndRequantisation) {
  DnnTestEnv env;
  // Pair sums run over neighbours (0, 1), (2, 3), ... of the last axis; an
  // odd last element stands alone; slices of the last axis hold no pairs.
  Tensor w(env.get());
  const int32_t wshape[2] = {2, 3};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&w.t, FEN_DNN_DTYPE_FLOAT32, 2, wshape));
  const float values[6] = {1, 2, -4, 0.5f, -0.25f, 3};
  memcpy(w.t.data, values, sizeof(values));
  struct Range {
    int32_t qmode, axis, index;
    float lo, hi, plo, phi;
  } ranges[] = {
      {0x25, -1, 0, -4, 3, -4, 3},    // pairs 3, -4, 0.25, 3
      {0x05, -1, 0, -4, 3, 0, 0},
      {0x26, 0, 1, -0.25f, 3, 0.25f, 3},
      {0x26, 1, 2, -4, 3, -4, 3},
  };
  for (const Range &r : ranges) {
    float lo, hi, plo, phi;
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_calcMinvMaxvForQuant(&w.t, &lo, &hi, &plo, &phi, r.qmode, r.axis, r.index));
    EXPECT_EQ(r.lo, lo);
    EXPECT_EQ(r.hi, hi);
    EXPECT_EQ(r.plo, plo) << r.axis;
    EXPECT_EQ(r.phi, phi) << r.axis;
  }
  // initQuant refusals and its no-op.
  Tensor q(env.get());
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_Tensor_initQuant(&w.t, 5, -1));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&q.t, FEN_DNN_DTYPE_QINT8, 2, wshape));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensor_initQuant(&q.t, 0xC, -1));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensor_initQuant(&q.t, 6, 2));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&q.t, 6, -1));
  EXPECT_EQ(1, q.t.quant_axis);
  EXPECT_EQ(3, q.t.quant_num);
  q.t.quants[2].scale = 9.0f;
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&q.t, 6, 1));
  EXPECT_EQ(9.0f, q.t.quants[2].scale);  // already so: untouched
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_makeQuantCoefs(&q.t));
  EXPECT_EQ(9.0f, q.t.quant_coefs[2]);
  // From the recorded range: only per tensor with both bounds known.
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_Tensor_calcQuantFromMinvMaxv(&q.t));
  EXPECT_TRUE(env.logged("'!fen_dnn_QMode_isPerTensor(self->qmode) || !fen_dnn_Tensor_isFinite(self)' causes "
                         "'return FEN_DNN_ERROR_STATE'."));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&q.t, 9, -1));
  q.t.has_minv = 1;
  q.t.minv = -2.0f;
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_Tensor_calcQuantFromMinvMaxv(&q.t));
  q.t.has_maxv = 1;
  q.t.maxv = 0.55f;
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_calcQuantFromMinvMaxv(&q.t));
  EXPECT_FLOAT_EQ(2.55f / 255, q.t.quants[0].scale);

  // Accumulator entries: input scale x kernel scale per channel.
  Tensor acc(env.get()), k(env.get());
  const int32_t ashape[2] = {4, 3};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&acc.t, FEN_DNN_DTYPE_QINT32, 2, ashape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&k.t, FEN_DNN_DTYPE_QINT8, 2, ashape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&k.t, 6, 1));
  for (int32_t c = 0; c < 3; ++c) k.t.quants[c].scale = 0.5f * (c + 1);
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensor_mulQuant(&acc.t, &q.t, &k.t));
  EXPECT_TRUE(env.logged("'self->quant_num != i_src2->quant_num' causes 'return FEN_DNN_ERROR_PARAM'."));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&acc.t, 6, 1));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_mulQuant(&acc.t, &k.t, &q.t));
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(q.t.quants[0].scale * 0.5f * (c + 1), acc.t.quants[c].scale);
    EXPECT_EQ(0.0f, acc.t.quants[c].offset);
  }
  // Requantisation of the accumulators into a per-tensor qint8 output.
  int32_t *a = (int32_t *)acc.t.data;
  for (int32_t i = 0; i < 12; ++i) a[i] = (i * 7919) % 2000 - 1000;
  Tensor out(env.get());
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&out.t, FEN_DNN_DTYPE_QINT8, 2, ashape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_calcQuant(&out.t, &acc.t));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_castQint32ToQint8(&out.t, &acc.t));
  const fen_dnn_Quant &o = out.t.quants[0];
  for (int32_t i = 0; i < 12; ++i) {
    double real = (double)acc.t.quants[i % 3].scale * a[i];
    double want = fmin(127, fmax(-128, round((real - o.offset) / o.scale)));
    EXPECT_EQ(want, ((int8_t *)out.t.data)[i]) << i;
  }
  // copyQuant takes the range block and, into a quantised tensor, the entries.
  Tensor c2(env.get());
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&c2.t, FEN_DNN_DTYPE_QINT32, 2, ashape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_copyQuant(&c2.t, &k.t));
  EXPECT_EQ(6, c2.t.qmode);
  EXPECT_EQ(1, c2.t.quant_axis);
  EXPECT_EQ(1.5f, c2.t.quants[2].scale);
  // Entries that do not describe the shape are refused, never read past.
  Tensor odd(env.get()), f(env.get());
  const int32_t oshape[2] = {3, 4};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&odd.t, FEN_DNN_DTYPE_QINT8, 2, oshape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_copyQuant(&odd.t, &k.t));  // three entries on an axis of four
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_Tensor_castQuantToFloat32(&f.t, &odd.t));
  float lo, hi, plo, phi;
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_Tensor_calcMinvMaxvForQuant(&odd.t, &lo, &hi, &plo, &phi, 9, -1, 0));
  // A reshape that changes the channel axis's extent falls back to one entry.
  const int32_t flat[2] = {2, 6};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_reshape(&c2.t, 2, flat));
  EXPECT_EQ(1, c2.t.quant_num);
  EXPECT_EQ(5, c2.t.qmode);
}

// fen_dnn_Tensor_cast between the dtype pairs the routines use.
TEST(Quant, CastPairs) {
  DnnTestEnv env;
  const int32_t shape[1] = {8};
  const float values[8] = {-300.0f, -2.5f, -0.5f, 0.49f, 0.5f, 2.5f, 254.5f, 1e10f};
  Tensor f(env.get());
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&f.t, FEN_DNN_DTYPE_FLOAT32, 1, shape));
  memcpy(f.t.data, values, sizeof(values));
  struct Case {
    int32_t dtype;
    fen_dnn_Result result;
    double expect[8];  // element values read back as numbers
  } cases[] = {
      {FEN_DNN_DTYPE_UINT8, FEN_DNN_OK, {0, 0, 0, 0, 1, 3, 255, 255}},
      {FEN_DNN_DTYPE_INT32, FEN_DNN_OK, {-300, -3, -1, 0, 1, 3, 255, 2147483647.0}},
      {FEN_DNN_DTYPE_INT64, FEN_DNN_OK, {-300, -3, -1, 0, 1, 3, 255, 1e10}},
      {FEN_DNN_DTYPE_FLOAT16, FEN_DNN_OK, {-300, -2.5, -0.5, 0.489990234375, 0.5, 2.5, 254.5, INFINITY}},
      {FEN_DNN_DTYPE_BOOL, FEN_DNN_ERROR_UNSUPPORTED, {}},
  };
  for (const Case &c : cases) {
    Tensor d(env.get());
    ASSERT_EQ(c.result, fen_dnn_Tensor_cast(&d.t, c.dtype, &f.t)) << fen_dnn_DTypeToText(c.dtype);
    if (c.result != FEN_DNN_OK) {
      EXPECT_TRUE(env.logged("fen_dnn_Tensor_cast(): not support cast from float32 to bool."));
      continue;
    }
    Tensor back(env.get());
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_cast(&back.t, FEN_DNN_DTYPE_FLOAT32, &d.t));
    for (int32_t i = 0; i < 8; ++i) {
      const double got = c.dtype == FEN_DNN_DTYPE_INT64 ? (double)((int64_t *)d.t.data)[i] : ((float *)back.t.data)[i];
      EXPECT_EQ((float)c.expect[i], (float)got) << fen_dnn_DTypeToText(c.dtype) << " " << i;
    }
  }
  // A fresh quantised destination gets entries measured from the source;
  // the cast works in place too.
  Tensor q(env.get()), small(env.get());
  const float mild[8] = {-1, -0.5f, 0, 0.25f, 0.5f, 1, 1.5f, 2};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&small.t, FEN_DNN_DTYPE_FLOAT32, 1, shape));
  memcpy(small.t.data, mild, sizeof(mild));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_cast(&q.t, FEN_DNN_DTYPE_QINT8, &small.t));
  EXPECT_EQ(9, q.t.qmode);
  EXPECT_FLOAT_EQ(3.0f / 255, q.t.quants[0].scale);
  EXPECT_EQ(-128, ((int8_t *)q.t.data)[0]);
  EXPECT_EQ(127, ((int8_t *)q.t.data)[7]);
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_cast(&small.t, FEN_DNN_DTYPE_QUINT8, &small.t));
  EXPECT_EQ(FEN_DNN_DTYPE_QUINT8, small.t.dtype);
  EXPECT_EQ(255, ((uint8_t *)small.t.data)[7]);
}

}  // namespace
