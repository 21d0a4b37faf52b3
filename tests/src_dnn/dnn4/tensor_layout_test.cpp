// Broadcast, permute, slice and transpose against index-by-index models.
#include <gtest/gtest.h>

#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_tensor.h"

namespace {

struct Tensor {
  explicit Tensor(fen_dnn_Env *env) { fen_dnn_construct_Tensor(&t, env); }
  ~Tensor() { fen_dnn_Tensor_cleanup(&t); }
  fen_dnn_Tensor t;
};

// Element values 0, 1, 2, ... stored in the dtype.
void iota(fen_dnn_Tensor *t, int32_t dtype, const std::vector<int32_t> &shape) {
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(t, dtype, (int32_t)shape.size(), shape.data()));
  for (int64_t i = 0; i < t->num; ++i) {
    switch (dtype & 0xFF) {
      case 1: ((uint8_t *)t->data)[i] = (uint8_t)i; break;
      case 2: ((uint16_t *)t->data)[i] = (uint16_t)i; break;
      case 4: ((int32_t *)t->data)[i] = (int32_t)i; break;
      default: ((int64_t *)t->data)[i] = i; break;
    }
  }
}

int64_t at(const fen_dnn_Tensor *t, int64_t i) {
  switch (t->dtype & 0xFF) {
    case 1: return ((const uint8_t *)t->data)[i];
    case 2: return ((const uint16_t *)t->data)[i];
    case 4: return ((const int32_t *)t->data)[i];
    default: return ((const int64_t *)t->data)[i];
  }
}

// Row-major index helpers.
std::vector<int32_t> unravel(int64_t i, const int32_t *shape, int32_t rank) {
  std::vector<int32_t> idx(rank);
  for (int32_t k = rank - 1; k >= 0; --k) {
    idx[k] = (int32_t)(i % shape[k]);
    i /= shape[k];
  }
  return idx;
}
int64_t ravel(const std::vector<int32_t> &idx, const int32_t *shape) {
  int64_t i = 0;
  for (size_t k = 0; k < idx.size(); ++k) i = i * shape[k] + idx[k];
  return i;
}

TEST(TensorLayout, BroadcastAndItsChecks) {
  DnnTestEnv env;
  struct Case {
    std::vector<int32_t> src, target;
    bool ok;
  } cases[] = {
      {{3, 1}, {2, 3, 4}, true},  {{1}, {5}, true},          {{4}, {2, 3, 4}, true}, {{2, 1, 4}, {2, 3, 4}, true},
      {{3, 2}, {2, 3, 4}, false}, {{2, 3, 4}, {3, 4}, false}, {{5}, {4}, false},
  };
  for (const Case &c : cases) {
    Tensor src(env.get()), dst(env.get());
    iota(&src.t, FEN_DNN_DTYPE_INT32, c.src);
    const int32_t rank = (int32_t)c.target.size(), srank = (int32_t)c.src.size();
    EXPECT_EQ(c.ok, fen_dnn_Tensor_canBroadcast(&src.t, rank, c.target.data()) != 0);
    for (bool in_place : {false, true}) {
      Tensor copy(env.get());
      ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_deepcopy(&copy.t, &src.t));
      fen_dnn_Tensor *d = in_place ? &copy.t : &dst.t;
      fen_dnn_Result r = fen_dnn_Tensor_broadcast(d, &copy.t, rank, c.target.data());
      if (!c.ok) {
        EXPECT_EQ(FEN_DNN_ERROR_PARAM, r);
        EXPECT_TRUE(env.logged("fen_dnn_Tensor_broadcast(): cannot broadcast."));
        EXPECT_TRUE(fen_dnn_Tensor_isShapeOf(&copy.t, srank, c.src.data()));
        continue;
      }
      ASSERT_EQ(FEN_DNN_OK, r);
      ASSERT_TRUE(fen_dnn_Tensor_isShapeOf(d, rank, c.target.data()));
      for (int64_t i = 0; i < d->num; ++i) {
        std::vector<int32_t> idx = unravel(i, c.target.data(), rank), sidx(srank);
        for (int32_t j = 0; j < srank; ++j) sidx[j] = c.src[j] == 1 ? 0 : idx[rank - srank + j];
        ASSERT_EQ(ravel(sidx, c.src.data()), at(d, i));
      }
    }
  }
  // The common shape of several tensors.
  Tensor a(env.get()), b(env.get()), c(env.get());
  iota(&a.t, FEN_DNN_DTYPE_UINT8, {4, 1, 3});
  iota(&b.t, FEN_DNN_DTYPE_UINT8, {5, 1});
  iota(&c.t, FEN_DNN_DTYPE_UINT8, {2, 4});
  const fen_dnn_Tensor *ab[2] = {&a.t, &b.t}, *ac[2] = {&a.t, &c.t};
  int32_t rank = -1, shape[8];
  ASSERT_EQ(1, fen_dnn_Tensor_areBroadcastable(ab, 2, &rank, shape));
  EXPECT_EQ(3, rank);
  EXPECT_EQ((std::vector<int32_t>{4, 5, 3}), std::vector<int32_t>(shape, shape + 3));
  rank = -1;
  EXPECT_EQ(0, fen_dnn_Tensor_areBroadcastable(ac, 2, &rank, shape));
  EXPECT_EQ(-1, rank);
  EXPECT_EQ(1, fen_dnn_Tensor_areBroadcastable(nullptr, 0, &rank, shape));
  EXPECT_EQ(0, rank);
}

TEST(TensorLayout, PermuteMovesSlicesAndTheirEntries) {
  DnnTestEnv env;
  struct Case {
    int32_t axis;
    std::vector<int32_t> order;
    bool ok;
  } cases[] = {
      {1, {2, 0, 3, 1}, true}, {0, {1, 0}, true},        {2, {0, 2, 1}, true},
      {1, {0, 1, 1, 2}, false}, {1, {0, 1, 2, 4}, false}, {3, {0}, false}, {-1, {0}, false},
  };
  const int32_t shape[3] = {2, 4, 3};
  for (const Case &c : cases) {
    for (bool in_place : {false, true}) {
      Tensor src(env.get()), dst(env.get());
      iota(&src.t, FEN_DNN_DTYPE_QINT8, {2, 4, 3});
      ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&src.t, 6, 1));
      for (int32_t k = 0; k < 4; ++k) src.t.quants[k].scale = 1.0f + k;
      Tensor ref(env.get());
      ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_deepcopy(&ref.t, &src.t));
      fen_dnn_Tensor *d = in_place ? &src.t : &dst.t;
      fen_dnn_Result r = fen_dnn_Tensor_permute(d, &src.t, c.axis, c.order.data());
      if (!c.ok) {
        EXPECT_EQ(FEN_DNN_ERROR_PARAM, r);
        EXPECT_TRUE(env.logged("fen_dnn_Tensor_permute(): an invalid index order array."));
        continue;
      }
      ASSERT_EQ(FEN_DNN_OK, r);
      for (int64_t i = 0; i < 24; ++i) {
        std::vector<int32_t> idx = unravel(i, shape, 3);
        idx[c.axis] = c.order[idx[c.axis]];
        ASSERT_EQ(ravel(idx, shape), at(d, i)) << c.axis;
      }
      ASSERT_EQ(4, d->quant_num);
      for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(ref.t.quants[c.axis == 1 ? c.order[k] : k].scale, d->quants[k].scale);
      }
    }
  }
}

TEST(TensorLayout, SliceCopiesARangeAndItsEntries) {
  DnnTestEnv env;
  struct Case {
    int32_t axis, begin, end;
    bool ok;
  } cases[] = {{2, 1, 3, true}, {0, 0, 1, true}, {1, 2, 5, true}, {1, 3, 3, false}, {2, 0, 4, false}, {3, 0, 1, false}, {1, -1, 2, false}};
  const int32_t shape[3] = {2, 5, 3};
  for (const Case &c : cases) {
    Tensor src(env.get()), dst(env.get());
    iota(&src.t, FEN_DNN_DTYPE_QUINT8, {2, 5, 3});
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&src.t, 10, 2));
    for (int32_t k = 0; k < 3; ++k) src.t.quants[k].offset = (float)k;
    fen_dnn_Result r = fen_dnn_Tensor_slice(&dst.t, &src.t, c.axis, c.begin, c.end);
    if (!c.ok) {
      EXPECT_EQ(FEN_DNN_ERROR_PARAM, r);
      continue;
    }
    ASSERT_EQ(FEN_DNN_OK, r);
    int32_t out[3] = {2, 5, 3};
    out[c.axis] = c.end - c.begin;
    ASSERT_TRUE(fen_dnn_Tensor_isShapeOf(&dst.t, 3, out));
    for (int64_t i = 0; i < dst.t.num; ++i) {
      std::vector<int32_t> idx = unravel(i, out, 3);
      idx[c.axis] += c.begin;
      ASSERT_EQ(ravel(idx, shape), at(&dst.t, i));
    }
    ASSERT_EQ(c.axis == 2 ? c.end - c.begin : 3, dst.t.quant_num);
    EXPECT_EQ((float)(c.axis == 2 ? c.begin : 0), dst.t.quants[0].offset);
  }
}

TEST(TensorLayout, TransposeEveryElementSizeAndTheQuantisationAxis) {
  DnnTestEnv env;
  struct Case {
    int32_t dtype;
    std::vector<int32_t> shape, axes;
  } cases[] = {
      {FEN_DNN_DTYPE_UINT8, {3, 5}, {1, 0}},
      {FEN_DNN_DTYPE_FLOAT16, {2, 3, 4}, {2, 0, 1}},
      {FEN_DNN_DTYPE_QINT32, {2, 3, 4, 5}, {3, 1, 0, 2}},
      {FEN_DNN_DTYPE_INT64, {2, 1, 3, 2, 2}, {4, 3, 2, 1, 0}},
      {FEN_DNN_DTYPE_QINT8, {3, 3, 4, 6}, {0, 1, 3, 2}},  // the conv kernel's HWCK to HWKC
  };
  for (const Case &c : cases) {
    for (bool in_place : {false, true}) {
      const int32_t rank = (int32_t)c.shape.size();
      Tensor src(env.get()), dst(env.get());
      iota(&src.t, c.dtype, c.shape);
      const bool quantised = c.dtype == FEN_DNN_DTYPE_QINT8 || c.dtype == FEN_DNN_DTYPE_QINT32;
      if (quantised) {
        ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_initQuant(&src.t, 6, rank - 1));
        for (int32_t k = 0; k < src.t.quant_num; ++k) src.t.quants[k].scale = 0.5f + k;
        src.t.has_maxv = 1;
        src.t.maxv = 9.0f;
      }
      fen_dnn_Tensor *d = in_place ? &src.t : &dst.t;
      ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_transpose(d, &src.t, c.axes.data()));
      std::vector<int32_t> out(rank);
      for (int32_t k = 0; k < rank; ++k) out[k] = c.shape[c.axes[k]];
      ASSERT_TRUE(fen_dnn_Tensor_isShapeOf(d, rank, out.data()));
      for (int64_t i = 0; i < d->num; ++i) {
        std::vector<int32_t> idx = unravel(i, out.data(), rank), sidx(rank);
        for (int32_t k = 0; k < rank; ++k) sidx[c.axes[k]] = idx[k];
        ASSERT_EQ(ravel(sidx, c.shape.data()) & (c.dtype == FEN_DNN_DTYPE_UINT8 ? 0xFF : -1), at(d, i));
      }
      if (quantised) {
        int32_t moved = -1;
        for (int32_t k = 0; k < rank; ++k) moved = c.axes[k] == rank - 1 ? k : moved;
        EXPECT_EQ(moved, d->quant_axis);
        EXPECT_EQ(c.shape[rank - 1], d->quant_num);
        EXPECT_EQ(1.5f, d->quants[1].scale);
        EXPECT_EQ(9.0f, d->maxv);
      }
    }
  }
  Tensor empty(env.get()), dst(env.get()), src(env.get());
  const int32_t shape[2] = {2, 2}, axes[2] = {1, 0}, bad[2] = {0, 0};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&empty.t, FEN_DNN_DTYPE_FLOAT32, 2, shape));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensor_transpose(&dst.t, &empty.t, axes));
  EXPECT_TRUE(env.logged("'NULL == fen_dnn_Tensor_get(i_src)' causes 'return FEN_DNN_ERROR_PARAM'."));
  iota(&src.t, FEN_DNN_DTYPE_INT32, {2, 2});
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensor_transpose(&dst.t, &src.t, bad));
}

}  // namespace
