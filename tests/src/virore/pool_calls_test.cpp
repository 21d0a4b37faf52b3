// A 1080p face correction solve makes few pool submissions: fen_Pel_execute
// and fen_Pel_enqueueKernel are wrapped at link time (-Wl,--wrap) by
// counters here, and the solve of a frame with one face on a pool of four
// must stay within the frame's budget.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "concurrent/fen_pel.h"
#include "fen_virore.h"
#include "mesh_test_util.h"

namespace {

std::atomic<int> g_submissions{0};

// The identity lens: every node stays where it is placed.
fen_Int32 identity(const void *, double *x, double *y, double u, double v) {
  *x = u;
  *y = v;
  return 0;
}

}  // namespace

extern "C" {
fen_Result __real_fen_Pel_execute(fen_Pel *pel, const fen_PelKernel *kernel, void *arg, fen_Int32 n);
fen_Result __real_fen_Pel_enqueueKernel(fen_Pel *pel, const fen_PelKernel *kernel, void *arg, fen_Int32 n,
                                        fen_Int32 count, const fen_PelEvent *list, fen_PelEvent *event);
fen_Result __wrap_fen_Pel_execute(fen_Pel *pel, const fen_PelKernel *kernel, void *arg, fen_Int32 n) {
  if (pel != nullptr) ++g_submissions;
  return __real_fen_Pel_execute(pel, kernel, arg, n);
}
fen_Result __wrap_fen_Pel_enqueueKernel(fen_Pel *pel, const fen_PelKernel *kernel, void *arg, fen_Int32 n,
                                        fen_Int32 count, const fen_PelEvent *list, fen_PelEvent *event) {
  if (pel != nullptr) ++g_submissions;
  return __real_fen_Pel_enqueueKernel(pel, kernel, arg, n, count, list, event);
}
}

namespace {

struct PoolCalls : mesh_test::GlFixture {
  uint32_t bytes() const override { return 48u << 20; }
  void SetUp() override {
    GlFixture::SetUp();
    pel = std::make_unique<fen_Pel>();
    ASSERT_EQ(virore_test::startPool(pel.get(), &env, 4), FEN_OK);
    ASSERT_EQ(fen_construct_VIRore(&e, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_VIRore(&e), FEN_OK);
    fen_destruct_Pel(pel.get());
    GlFixture::TearDown();
  }
  std::unique_ptr<fen_Pel> pel;
  fen_VIRore e;
};

TEST_F(PoolCalls, A1080pSolveSubmitsAtMostFiftyPoolWorks) {
  const int W = 1920, H = 1080;
  ASSERT_EQ(fen_VIRore_setDCFunc(&e, nullptr, identity, identity), FEN_OK);
  ASSERT_EQ(fen_VIRore_setPel(&e, pel.get()), FEN_OK);
  ASSERT_EQ(fen_VIRore_init(&e, W, H, 100.0f), FEN_OK);
  ASSERT_GE(e.grids[0].nodes.width * e.grids[0].nodes.height, 10000);  // the engine's default 1080p mesh
  mesh_test::Frame mask(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) mask.y(x, y) = (x > 1400 && x < 1750 && y > 80 && y < 450) ? 255 : 0;
  ASSERT_EQ(fen_VIRore_setSegmenation(&e, &mask.image), FEN_OK);
  const fennic_FaceRect rect = {1380, 60, 1770, 470};
  ASSERT_EQ(fen_VIRore_addFaceRect(&e, &rect, &mask.image), FEN_OK);
  ASSERT_GE(static_cast<const fen_VIRoreInfo *>(e.grids[3].faces.storage)[0].nodes.count, 9);
  e.loop_max = 20;  // the engine's default budget
  g_submissions = 0;
  testing::internal::CaptureStderr();  // the solve's timing lines
  ASSERT_EQ(fen_VIRore_solve(&e), FEN_OK);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_GT(g_submissions.load(), 0);
  EXPECT_LE(g_submissions.load(), 50);
  printf("pool submissions of the solve: %d\n", g_submissions.load());
}

}  // namespace
