// Tensor shape, buffers, lazy data, the manager, weight sets and images.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_image.h"
#include "fen_dnn_tensor_mgr.h"

namespace {

struct Tensor {
  explicit Tensor(fen_dnn_Env *env) { fen_dnn_construct_Tensor(&t, env); }
  ~Tensor() { fen_dnn_Tensor_cleanup(&t); }
  fen_dnn_Tensor t;
};

TEST(Tensor, InitComputesLayoutAndRefusesBadShapes) {
  DnnTestEnv env;
  struct Case {
    int32_t dtype, rank;
    std::vector<int32_t> shape;
    fen_dnn_Result result;
    const char *message;
  } cases[] = {
      {FEN_DNN_DTYPE_FLOAT32, 3, {2, 3, 4}, FEN_DNN_OK, nullptr},
      {FEN_DNN_DTYPE_QINT8, 4, {1, 2, 2, 5}, FEN_DNN_OK, nullptr},
      {FEN_DNN_DTYPE_INT64, 0, {}, FEN_DNN_OK, nullptr},
      {FEN_DNN_DTYPE_FLOAT16, 8, {1, 2, 1, 2, 1, 2, 1, 3}, FEN_DNN_OK, nullptr},
      {FEN_DNN_DTYPE_FLOAT32, 3, {2, 0, 4}, FEN_DNN_ERROR_PARAM, "'i_shape[i] <= 0' causes 'return FEN_DNN_ERROR_PARAM'."},
      {FEN_DNN_DTYPE_FLOAT32, 2, {-3, 4}, FEN_DNN_ERROR_PARAM, "'i_shape[i] <= 0'"},
      {FEN_DNN_DTYPE_FLOAT32, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}, FEN_DNN_ERROR_PARAM, "rank > FEN_DNN_TENSOR_RANK_MAX"},
      {FEN_DNN_DTYPE_FLOAT32, -1, {}, FEN_DNN_ERROR_PARAM, "rank < 0"},
      {FEN_DNN_DTYPE_NONE, 1, {4}, FEN_DNN_ERROR_PARAM, "dtype"},
      {0x1234, 1, {4}, FEN_DNN_ERROR_PARAM, "dtype"},
      {FEN_DNN_DTYPE_FLOAT64, 4, {1 << 30, 1 << 30, 1 << 30, 8}, FEN_DNN_ERROR_PARAM, "kSizeMax"},
  };
  for (const Case &c : cases) {
    Tensor t(env.get());
    const int32_t before[1] = {7};
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&t.t, FEN_DNN_DTYPE_UINT8, 1, before));
    EXPECT_EQ(c.result, fen_dnn_Tensor_format(&t.t, c.dtype, c.rank, c.shape.data())) << c.rank;
    if (c.message) {
      EXPECT_TRUE(env.logged(c.message)) << c.message;
      EXPECT_TRUE(fen_dnn_Tensor_isShapeOf(&t.t, 1, before));  // unchanged
      EXPECT_EQ(FEN_DNN_DTYPE_UINT8, t.t.dtype);
      continue;
    }
    int64_t num = 1, stride = c.dtype & 0xFF;
    for (int32_t k = c.rank - 1; k >= 0; --k) {
      EXPECT_EQ(stride, t.t.strides[k]);
      stride *= c.shape[k];
      num *= c.shape[k];
    }
    for (int32_t k = c.rank; k < 8; ++k) {
      EXPECT_EQ(0, t.t.shape[k]);
      EXPECT_EQ(0, t.t.strides[k]);
    }
    EXPECT_EQ(num, t.t.num);
    EXPECT_EQ(num * (c.dtype & 0xFF), t.t.size);
    ASSERT_NE(nullptr, t.t.data);
    EXPECT_EQ(0u, (uintptr_t)t.t.data % FEN_DNN_TENSOR_ALIGNMENT);
    EXPECT_EQ(c.dtype == FEN_DNN_DTYPE_QINT8 ? 1 : 0, t.t.quant_num);
  }
}

TEST(Tensor, ReshapeCopyAndDeepcopy) {
  DnnTestEnv env;
  Tensor a(env.get()), b(env.get()), c(env.get());
  const int32_t s1[2] = {3, 4}, s2[3] = {2, 2, 3}, bad[2] = {5, 2};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&a.t, FEN_DNN_DTYPE_FLOAT32, 2, s1));
  for (int32_t i = 0; i < 12; ++i) ((float *)a.t.data)[i] = (float)i;
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensor_reshape(&a.t, 2, bad));
  EXPECT_TRUE(env.logged("'num != fen_dnn_Tensor_getNum(self)' causes 'return FEN_DNN_ERROR_PARAM'."));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_Tensor_reshape(&a.t, 2, s1));
  a.t.is_shape_fixed = 1;
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_Tensor_reshape(&a.t, 2, s1));
  EXPECT_EQ(FEN_DNN_ERROR_STATE, fen_dnn_Tensor_reshape(&a.t, 3, s2));
  a.t.is_shape_fixed = 0;
  a.t.has_minv = 1;
  a.t.minv = -2.0f;
  a.t.pairwise_maxv = 5.0f;
  // copy shares the data; a reshaped view keeps it.
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_copy(&b.t, &a.t));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_reshape(&b.t, 3, s2));
  EXPECT_EQ(a.t.data, b.t.data);
  EXPECT_EQ(2, a.t.bufs[0]->refs);
  EXPECT_EQ(1, b.t.has_minv);
  EXPECT_EQ(5.0f, b.t.pairwise_maxv);
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_deepcopy(&c.t, &b.t));
  EXPECT_NE(b.t.data, c.t.data);
  EXPECT_TRUE(fen_dnn_Tensor_isShapeOf(&c.t, 3, s2));
  ((float *)b.t.data)[5] = 50.0f;
  EXPECT_EQ(50.0f, ((float *)a.t.data)[5]);
  EXPECT_EQ(5.0f, ((float *)c.t.data)[5]);
  // The shared buffer outlives the tensor that made it; format of a shared
  // tensor takes a buffer of its own.
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_cleanup(&a.t));
  EXPECT_EQ(50.0f, ((float *)b.t.data)[5]);
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_copy(&a.t, &b.t));
  void *shared = b.t.data;
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&b.t, FEN_DNN_DTYPE_FLOAT32, 3, s2));
  EXPECT_NE(shared, b.t.data);
  EXPECT_EQ(shared, a.t.data);
}

TEST(Tensor, PolesAndDeviceBuffers) {
  DnnTestEnv env;
  Tensor t(env.get());
  const int32_t shape[3] = {2, 3, 4};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&t.t, FEN_DNN_DTYPE_INT32, 3, shape));
  for (int32_t i = 0; i < 24; ++i) ((int32_t *)t.t.data)[i] = i;
  // Line l along an axis: the other axes' indices in row-major order.
  for (int32_t axis = 0; axis < 3; ++axis) {
    int32_t line = 0;
    for (int32_t i0 = 0; i0 < (axis == 0 ? 1 : 2); ++i0)
      for (int32_t i1 = 0; i1 < (axis == 1 ? 1 : 3); ++i1)
        for (int32_t i2 = 0; i2 < (axis == 2 ? 1 : 4); ++i2, ++line) {
          int32_t *p = (int32_t *)fen_dnn_Tensor_getPole(&t.t, axis, line);
          ASSERT_NE(nullptr, p);
          EXPECT_EQ((i0 * 3 + i1) * 4 + i2, *p) << axis << " " << line;
        }
    EXPECT_EQ(nullptr, fen_dnn_Tensor_getPole(&t.t, axis, line));
  }
  EXPECT_EQ(nullptr, fen_dnn_Tensor_getPole(&t.t, 3, 0));
  EXPECT_EQ(nullptr, fen_dnn_Tensor_getPole(&t.t, 0, -1));

  fen_dnn_Device cpu = {"cpu", 0, 0}, gpu = {"gpu", 0, 1}, dsp = {"dsp", 0, 1};
  EXPECT_EQ(t.t.bufs[0], fen_dnn_Tensor_findDeviceBuf(&t.t, nullptr));
  EXPECT_EQ(t.t.data, fen_dnn_Tensor_findDeviceBuf(&t.t, &cpu)->data);
  EXPECT_EQ(nullptr, fen_dnn_Tensor_findDeviceBuf(&t.t, &gpu));
  fen_dnn_DeviceBuf *buf = (fen_dnn_DeviceBuf *)fen_dnn_Env_malloc(env.get(), sizeof(fen_dnn_DeviceBuf));
  *buf = {&gpu, nullptr, 96, 1, 0, 1, 0, env.get()};
  t.t.bufs[2] = buf;  // released with the tensor
  EXPECT_EQ(buf, fen_dnn_Tensor_findDeviceBuf(&t.t, &gpu));
  EXPECT_EQ(nullptr, fen_dnn_Tensor_findDeviceBuf(&t.t, &dsp));
}

struct Loader {
  std::atomic<int> calls{0};
  int fail_first = 0;
  static fen_dnn_Result load(void *user, const fen_dnn_Tensor *, void *data, int64_t size) {
    Loader *self = (Loader *)user;
    int n = ++self->calls;
    if (n <= self->fail_first) return FEN_DNN_ERROR_IO;
    for (int64_t i = 0; i < size / 4; ++i) ((float *)data)[i] = (float)i;
    return FEN_DNN_OK;
  }
};

TEST(Tensor, LazyDataLoadsOnceForEveryCopy) {
  DnnTestEnv env;
  Tensor t(env.get()), view(env.get());
  const int32_t shape[1] = {1000};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_init(&t.t, FEN_DNN_DTYPE_FLOAT32, 1, shape));
  Loader loader;
  loader.fail_first = 1;
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_setLazy(&t.t, &Loader::load, &loader));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_copy(&view.t, &t.t));
  EXPECT_EQ(FEN_DNN_ERROR_IO, fen_dnn_Tensor_loadLazy(&t.t));  // a failed load may be retried
  std::vector<std::thread> threads;
  std::atomic<fen_dnn_Result> results{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { results |= fen_dnn_Tensor_loadLazy(i % 2 ? &view.t : &t.t); });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(FEN_DNN_OK, results.load());
  EXPECT_EQ(2, loader.calls.load());
  EXPECT_EQ(999.0f, ((float *)view.t.data)[999]);
  Tensor deep(env.get());
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_deepcopy(&deep.t, &view.t));
  EXPECT_EQ(2, loader.calls.load());
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_Tensor_loadLazy(&deep.t));
}

TEST(Tensor, ManagerReferencesAndWeightSets) {
  DnnTestEnv env;
  fen_dnn_TensorMgr mgr, other;
  fen_dnn_construct_TensorMgr(&mgr, env.get());
  fen_dnn_construct_TensorMgr(&other, env.get());
  fen_dnn_Tensor *a = fen_dnn_TensorMgr_createTensor(&mgr, "kernel");
  ASSERT_NE(nullptr, a);
  EXPECT_STREQ("kernel", a->name);
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_TensorMgr_destroyTensor(&other, a));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_TensorMgr_retainTensor(&mgr, a));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_TensorMgr_destroyTensor(&mgr, a));
  EXPECT_EQ(1, fen_dnn_TensorMgr_getCount(&mgr));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_Tensor_cleanup(a));  // keeps the name the manager gave
  EXPECT_STREQ("kernel", a->name);
  const int32_t shape[2] = {3, 5};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(a, FEN_DNN_DTYPE_FLOAT32, 2, shape));
  for (int32_t i = 0; i < 15; ++i) ((float *)a->data)[i] = 0.1f * i + 1.0f / 3;

  fen_dnn_Tensors set;
  fen_dnn_construct_Tensors(&set, env.get());
  EXPECT_EQ(1, set.storable);
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensors_init(&set, nullptr, a, "float16"));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensors_init(&set, &mgr, a, "float16"));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensors_copyTensor(&set, a));
  ASSERT_EQ(1, fen_dnn_Tensors_getCount(&set));
  EXPECT_EQ(a->data, fen_dnn_Tensors_get(&set, 0)->data);
  // Cast in place: the set's own tensors are the source.
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensors_cast(&set, FEN_DNN_DTYPE_FLOAT16, &set));
  fen_dnn_Tensor *h = fen_dnn_Tensors_get(&set, 0);
  EXPECT_EQ(FEN_DNN_DTYPE_FLOAT16, h->dtype);
  float back[15];
  fen_dnn_float16to32(back, (const uint16_t *)h->data, 15);
  for (int32_t i = 0; i < 15; ++i) EXPECT_NEAR(((float *)a->data)[i], back[i], 2e-3);
  EXPECT_EQ(2, fen_dnn_TensorMgr_getCount(&mgr));
  ASSERT_NE(nullptr, fen_dnn_Tensors_add(&set));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Tensors_erase(&set, 2));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_Tensors_erase(&set, 0));
  EXPECT_EQ(1, fen_dnn_Tensors_getCount(&set));
  EXPECT_EQ(FEN_DNN_DTYPE_NONE, fen_dnn_Tensors_get(&set, 0)->dtype);
  // An impossible cast leaves the set as it was.
  fen_dnn_Tensors src;
  fen_dnn_construct_Tensors(&src, env.get());
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensors_init(&src, &mgr, a, nullptr));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensors_copyTensor(&src, a));
  EXPECT_EQ(FEN_DNN_ERROR_UNSUPPORTED, fen_dnn_Tensors_cast(&set, FEN_DNN_DTYPE_BOOL, &src));
  EXPECT_EQ(1, fen_dnn_Tensors_getCount(&set));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_Tensors_cleanup(&src) | fen_dnn_Tensors_cleanup(&set));
  EXPECT_EQ(1, fen_dnn_TensorMgr_getCount(&mgr));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_TensorMgr_cleanup(&mgr) | fen_dnn_TensorMgr_cleanup(&other));
}

TEST(Tensor, Images) {
  DnnTestEnv env;
  std::vector<uint8_t> pixels(40 * 10);
  struct Case {
    uint32_t format;
    int32_t width, height, pitch;
    bool borrow;
    fen_dnn_Result result;
  } cases[] = {
      {FEN_DNN_IMAGE_FORMAT_RGB888, 12, 10, 40, true, FEN_DNN_OK},
      {FEN_DNN_IMAGE_FORMAT_RGB888, 12, 10, 0, false, FEN_DNN_OK},
      {FEN_DNN_IMAGE_FORMAT_RGB888, 14, 10, 40, true, FEN_DNN_ERROR_PARAM},  // pitch below a row
      {FEN_DNN_IMAGE_FORMAT_RGB888, 0, 10, 40, true, FEN_DNN_ERROR_PARAM},
      {0x230001B1u, 12, 10, 40, true, FEN_DNN_ERROR_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    fen_dnn_Image image;
    fen_dnn_construct_Image(&image, env.get());
    fen_dnn_ImagePlane plane = {c.pitch, pixels.data()};
    EXPECT_EQ(c.result, fen_dnn_Image_init(&image, c.format, c.width, c.height, c.borrow ? &plane : nullptr));
    if (c.result == FEN_DNN_OK) {
      EXPECT_EQ(1, image.plane_num);
      EXPECT_EQ(c.borrow ? 40 : 36, image.planes[0].pitch);
      EXPECT_EQ(c.borrow, image.planes[0].data == pixels.data());
    } else {
      EXPECT_EQ(0, image.width);
    }
    EXPECT_EQ(FEN_DNN_OK, fen_dnn_Image_cleanup(&image));
  }
}

}  // namespace
