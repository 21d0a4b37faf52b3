// Convolution task manager: groups of 32, 16, 8, 4 and 1 channels, bands of
// about 65536 multiply-adds, task numbering, flipped group kernels.
#include <gtest/gtest.h>

#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_conv2_task_mgr.h"

namespace {

TEST(DnnConv2TaskMgr, GroupsBandsAndTasks) {
  const struct {
    int32_t kh, kw, K, C, hout, wout;
    std::vector<int32_t> widths;
  } cases[] = {
      {3, 3, 45, 2, 10, 7, {32, 8, 4, 1}},
      {1, 1, 64, 1, 300, 300, {32, 32}},
      {2, 3, 3, 5, 4, 4, {1, 1, 1}},
      {1, 2, 31, 3, 9, 2, {16, 8, 4, 1, 1, 1}},
  };
  DnnTestEnv env(8 << 20);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.K);
    fen_dnn_Tensor *kernel = fen_dnn_create_Tensor(env.get());
    const int32_t shape[] = {c.kh, c.kw, c.K, c.C};
    ASSERT_EQ(fen_dnn_Tensor_format(kernel, FEN_DNN_DTYPE_FLOAT32, 4, shape), FEN_DNN_OK);
    float *k = (float *)kernel->data;
    for (int64_t i = 0; i < fen_dnn_Tensor_getNum(kernel); ++i) k[i] = (float)i;
    fen_dnn_Conv2TaskMgr mgr;
    fen_dnn_construct_Conv2TaskMgr(&mgr, env.get());
    ASSERT_EQ(fen_dnn_Conv2TaskMgr_init(&mgr, kernel, c.hout, c.wout, 5, 32, 16, 8, 4, 1, 2), FEN_DNN_OK);
    ASSERT_EQ(mgr.group_num, (int32_t)c.widths.size());
    // Walk every task: the bands of each group tile its rows, channels tile 0..K.
    std::vector<std::vector<int>> covered(c.K, std::vector<int>(c.hout, 0));
    int32_t expected_tasks = 0;
    for (int32_t w : c.widths) {
      long long rows = 65536LL / ((long long)c.kh * c.kw * c.C * w * c.wout);
      rows = rows < 1 ? 1 : rows;
      expected_tasks += (int32_t)((c.hout + rows - 1) / rows);
    }
    ASSERT_EQ(fen_dnn_Conv2TaskMgr_getTaskNum(&mgr), expected_tasks);
    int32_t last_group = 0;
    for (int32_t t = 0; t < expected_tasks; ++t) {
      fen_dnn_Conv2Task task;
      ASSERT_EQ(fen_dnn_Conv2TaskMgr_assignTask(&mgr, &task, t, 8192), FEN_DNN_OK);
      EXPECT_GE(task.group, last_group);
      last_group = task.group;
      EXPECT_EQ(task.w, c.widths[task.group]);
      EXPECT_EQ(task.chunk, 8192 / (4 * task.w));
      for (int32_t ch = task.k0; ch < task.k1; ++ch)
        for (int32_t r = task.r0; r < task.r1; ++r) covered[ch][r]++;
      // group kernel (l, m, c*w + j) = kernel[kh-1-l][kw-1-m][k0+j][c]
      const float *g = (const float *)task.kernel->data;
      for (int32_t l = 0; l < c.kh; ++l)
        for (int32_t m = 0; m < c.kw; ++m)
          for (int32_t ci = 0; ci < c.C; ++ci)
            for (int32_t j = 0; j < task.w; ++j)
              ASSERT_EQ(g[((l * c.kw + m) * c.C + ci) * task.w + j],
                        k[(((c.kh - 1 - l) * c.kw + (c.kw - 1 - m)) * c.K + task.k0 + j) * c.C + ci]);
    }
    for (const auto &row : covered)
      for (int v : row) ASSERT_EQ(v, 1);
    fen_dnn_Conv2Task task;
    EXPECT_EQ(fen_dnn_Conv2TaskMgr_assignTask(&mgr, &task, expected_tasks, 8192), FEN_DNN_ERROR_PARAM);
    EXPECT_EQ(fen_dnn_Conv2TaskMgr_cleanup(&mgr), FEN_DNN_OK);
    fen_dnn_destroy_Tensor(env.get(), kernel);
  }
}

TEST(DnnConv2TaskMgr, Refusals) {
  DnnTestEnv env;
  fen_dnn_Tensor *kernel = fen_dnn_create_Tensor(env.get());
  const int32_t shape[] = {1, 1, 4, 4};
  ASSERT_EQ(fen_dnn_Tensor_format(kernel, FEN_DNN_DTYPE_FLOAT32, 4, shape), FEN_DNN_OK);
  fen_dnn_Conv2TaskMgr mgr;
  fen_dnn_construct_Conv2TaskMgr(&mgr, env.get());
  EXPECT_EQ(fen_dnn_Conv2TaskMgr_init(&mgr, kernel, 4, 4, 2, 4, 1, 1), FEN_DNN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_dnn_Conv2TaskMgr_init(&mgr, kernel, 0, 4, 2, 4, 1, 2), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_Conv2TaskMgr_init(&mgr, kernel, 4, 4, 2, 4, 2, 2), FEN_DNN_ERROR_PARAM);  // no width 1
  EXPECT_EQ(fen_dnn_Conv2TaskMgr_init(&mgr, kernel, 4, 4, 2, 1, 4, 2), FEN_DNN_ERROR_PARAM);  // not widest first
  EXPECT_EQ(fen_dnn_Conv2TaskMgr_init(&mgr, NULL, 4, 4, 1, 1, 2), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_Conv2TaskMgr_getTaskNum(&mgr), 0);
  fen_dnn_Conv2TaskMgr_cleanup(&mgr);
  fen_dnn_destroy_Tensor(env.get(), kernel);
}

}  // namespace
