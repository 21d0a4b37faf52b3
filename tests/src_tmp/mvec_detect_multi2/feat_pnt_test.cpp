// Feature points on the worker pool: bit-exact agreement with a brute-force
// model of the response, the cells and the ordering (3 x 3 and 4 x 4
// windows, sub-rectangles, with and without a pool), the widening of narrow
// rectangles and the grid sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "fen_test_image.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_feat_pnt.h"
#include "pool_fixture.h"

namespace {

using fen_test::TestImage;

long long isqrtModel(long long v) {
  long long r = 0;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

struct ModelPoint {
  int x, y, strength;
  fen_RectInt32 rect;
};

// The points the call should find: the response on the step grid inside
// the rectangle's computed range, the last maximum of each cell (cells
// beyond the list's capacity are dropped), ordered strongest first
// (stable), n of them.
std::vector<ModelPoint> model(TestImage &img, fen_RectInt32 r, int n, int block, int window, int capacity) {
  const int W = img.img.width, H = img.img.height;
  const long long area = (long long)(r.right - r.left) * (r.bottom - r.top);
  const int c = (int)isqrtModel(area / n);
  const int cell = c <= 4 ? 4 : c, step = c <= 8 ? 2 : c <= 35 ? c / 4 : 8;
  const int b = block / 2;
  const int j0 = (b + r.left - 1) / step + 1, j1 = (r.right - b) / step;
  const int i0 = (b + r.top - 1) / step + 1, i1 = (r.bottom - b) / step;
  const int fw = (W - 1) / step + 1, fh = (H - 1) / step + 1;
  std::vector<long long> feat((size_t)fw * fh, 0);
  auto I = [&](int x, int y) { return (int)img.at<fen_Uint8>(x, y); };
  for (int i = i0; i < i1; i++)
    for (int j = j0; j < j1; j++) {
      const int X = step * j, Y = step * i;
      int sxx = 0, syy = 0, sxy = 0;
      for (int y = Y - 1; y < Y - 1 + window; y++)
        for (int x = X - 1; x < X - 1 + window; x++) {
          const int gx = I(x + 1, y) - I(x - 1, y), gy = I(x, y + 1) - I(x, y - 1);
          sxx += gx * gx, syy += gy * gy, sxy += gx * gy;
        }
      sxx >>= 2, syy >>= 2, sxy >>= 2;
      const long long t = (long long)sxx + syy;
      const long long v = (long long)sxx * syy - (long long)sxy * sxy - ((t * t) >> 4);
      feat[(size_t)i * fw + j] = std::min(std::max(v, 0LL), 0x7FFFFFFFLL);
    }
  std::vector<ModelPoint> pts;
  for (int y = r.top; y < r.bottom; y += cell)
    for (int x = r.left; x < r.right; x += cell) {
      const fen_RectInt32 cr = {x, y, std::min(r.right, x + cell), std::min(r.bottom, y + cell)};
      long long best = -1;
      int bx = 0, by = 0;
      for (int i = cr.top / step; i < cr.bottom / step; i++)
        for (int j = cr.left / step; j < cr.right / step; j++)
          if (feat[(size_t)i * fw + j] >= best) best = feat[(size_t)i * fw + j], bx = j, by = i;
      if (best <= 0 || (int)pts.size() == capacity) continue;
      const long long s = (isqrtModel(isqrtModel(best)) * 0x4000) >> 15;
      pts.push_back({step * bx, step * by, (int)std::min(s, 255LL), cr});
    }
  std::stable_sort(pts.begin(), pts.end(), [](const ModelPoint &a, const ModelPoint &b) { return a.strength > b.strength; });
  if ((int)pts.size() > n) pts.resize(n);
  return pts;
}

struct FeatPnt : mvd2_test::PoolFixture {
  FeatPnt() : PoolFixture(16u << 20) {}
  // One call; with a pool, waits for the out event and releases the three.
  fen_MvecDetectMulti2_FeatPntArg run(fen_FeatPntList *list, TestImage &img, fen_RectInt32 rect, int n, int block,
                                      int window, fen_Pel *p) {
    fen_MvecDetectMulti2_FeatPntArg a{};
    a.p_fpl = list;
    a.p_img = &img.img;
    a.feat_pnts_num = n;
    a.block_size = block;
    a.strength_scale = 0x4000;
    a.window_size = window;
    a.rect = rect;
    fen_PelEvent out = 0, work[2] = {0, 0};
    EXPECT_EQ(fen_MvecDetectMulti2_calcFeatPntListWithPel(&a, p, FEN_FALSE, nullptr, &out, work), FEN_OK);
    if (p != nullptr) {
      EXPECT_EQ(fen_Pel_waitForEvents(p, 1, &out), FEN_OK);
      for (fen_PelEvent e : {out, work[0], work[1]}) EXPECT_EQ(fen_Pel_releaseEvent(p, e), FEN_OK);
    }
    EXPECT_EQ(fen_MvecDetectMulti2_FeatPnt_release(&a), FEN_OK);
    return a;
  }
};

TEST_F(FeatPnt, MatchesTheModelOnNoise) {
  std::mt19937 rng(5);
  TestImage img(&env, 161, 123, FEN_IMAGE_FORMAT_UINT8, 7);
  img.random(rng);
  fen_FeatPntList list;
  ASSERT_EQ(fen_construct_FeatPntList(&list, 64, &env), FEN_OK);
  fen_Pel *p = startPel();
  struct Case {
    fen_RectInt32 rect;
    int n, block, window;
  } cases[] = {{{0, 0, 161, 123}, 40, 7, 4}, {{13, 9, 150, 111}, 40, 9, 3}, {{5, 30, 100, 80}, 64, 7, 3},
               {{0, 0, 161, 123}, 3, 9, 4},  {{40, 20, 140, 123}, 17, 7, 4}};
  for (const Case &c : cases) {
    for (fen_Pel *pool : {(fen_Pel *)nullptr, p}) {
      SCOPED_TRACE(::testing::Message() << c.rect.left << "," << c.rect.top << " n " << c.n << " window " << c.window
                                        << (pool ? " pool" : ""));
      run(&list, img, c.rect, c.n, c.block, c.window, pool);
      const std::vector<ModelPoint> want = model(img, c.rect, c.n, c.block, c.window, list.max_num);
      ASSERT_EQ(list.num, (int)want.size());
      for (int i = 0; i < list.num; i++) {
        const fen_FeatPnt &g = list.p_feat_pnt[i];
        EXPECT_EQ(g.x, want[i].x) << i;
        EXPECT_EQ(g.y, want[i].y) << i;
        EXPECT_EQ(g.strength, want[i].strength) << i;
        EXPECT_EQ(g.rect.left, want[i].rect.left) << i;
        EXPECT_EQ(g.rect.bottom, want[i].rect.bottom) << i;
      }
    }
  }
  // The whole image with a 4 x 4 window and no splitting is the serial list.
  fen_FeatPntList serial;
  ASSERT_EQ(fen_construct_FeatPntList(&serial, 64, &env), FEN_OK);
  ASSERT_EQ(fen_calcFeatPntList(&serial, &img.img, 40, 7, 0, 0x4000, 4), FEN_OK);
  run(&list, img, {0, 0, 161, 123}, 40, 7, 4, p);
  ASSERT_EQ(serial.num, list.num);
  EXPECT_EQ(memcmp(serial.p_feat_pnt, list.p_feat_pnt, sizeof(fen_FeatPnt) * list.num), 0);
  EXPECT_EQ(fen_destruct_FeatPntList(&serial), FEN_OK);
  EXPECT_EQ(fen_destruct_FeatPntList(&list), FEN_OK);
}

// With splitting, the rounds find more points on an image whose corners
// crowd into a few cells; pool and caller agree.
TEST_F(FeatPnt, SplittingAgreesWithAndWithoutThePool) {
  TestImage img(&env, 96, 96, FEN_IMAGE_FORMAT_UINT8);
  std::mt19937 rng(9);
  img.fill([] { return (fen_Uint8)0; });
  for (int y = 30; y < 70; y++)
    for (int x = 30; x < 70; x++) img.at<fen_Uint8>(x, y) = (fen_Uint8)rng();
  fen_FeatPntList a, b;
  ASSERT_EQ(fen_construct_FeatPntList(&a, 32, &env), FEN_OK);
  ASSERT_EQ(fen_construct_FeatPntList(&b, 32, &env), FEN_OK);
  fen_MvecDetectMulti2_FeatPntArg arg{};
  auto runDiv = [&](fen_FeatPntList *list, fen_Pel *p) {
    arg = {};
    arg.p_fpl = list, arg.p_img = &img.img, arg.feat_pnts_num = 32, arg.block_size = 7, arg.div_activated = 1;
    arg.strength_scale = 0x4000, arg.window_size = 4, arg.rect = {0, 0, 96, 96};
    fen_PelEvent out = 0, work[2] = {0, 0};
    ASSERT_EQ(fen_MvecDetectMulti2_calcFeatPntListWithPel(&arg, p, FEN_FALSE, nullptr, &out, work), FEN_OK);
    if (p) {
      ASSERT_EQ(fen_Pel_waitForEvents(p, 1, &out), FEN_OK);
      for (fen_PelEvent e : {out, work[0], work[1]}) fen_Pel_releaseEvent(p, e);
    }
  };
  runDiv(&a, nullptr);
  runDiv(&b, startPel());
  EXPECT_GT(a.num, 9) << "the 3 x 3 cells over the textured square give at most 9 without splitting";
  ASSERT_EQ(a.num, b.num);
  EXPECT_EQ(memcmp(a.p_feat_pnt, b.p_feat_pnt, sizeof(fen_FeatPnt) * a.num), 0);
  EXPECT_EQ(fen_destruct_FeatPntList(&a), FEN_OK);
  EXPECT_EQ(fen_destruct_FeatPntList(&b), FEN_OK);
}

TEST_F(FeatPnt, NarrowRectanglesFlatImagesAndGridSizes) {
  std::mt19937 rng(3);
  TestImage img(&env, 100, 100, FEN_IMAGE_FORMAT_UINT8);
  img.random(rng);
  fen_FeatPntList list;
  ASSERT_EQ(fen_construct_FeatPntList(&list, 256, &env), FEN_OK);
  // 20 wide at the left edge: widened to 0 .. 22, still too narrow.
  fen_MvecDetectMulti2_FeatPntArg a = run(&list, img, {0, 0, 20, 100}, 16, 7, 4, nullptr);
  EXPECT_EQ(a.rect.left, 0);
  EXPECT_EQ(a.rect.right, 22);
  EXPECT_EQ(list.num, 0);
  // 10 wide in the middle: widened to 24 around it, and searched.
  a = run(&list, img, {40, 0, 50, 100}, 16, 7, 4, nullptr);
  EXPECT_EQ(a.rect.left, 33);
  EXPECT_EQ(a.rect.right, 57);
  EXPECT_GT(list.num, 0);
  a = run(&list, img, {0, 0, 100, 100}, 0, 7, 4, nullptr);
  EXPECT_EQ(list.num, 0);
  TestImage flat(&env, 100, 100, FEN_IMAGE_FORMAT_UINT8);
  flat.fill([] { return (fen_Uint8)77; });
  run(&list, flat, {0, 0, 100, 100}, 16, 7, 4, nullptr);
  EXPECT_EQ(list.num, 0);
  // 640 x 480 and 256 points: cells of 34, step 8, five response tasks.
  TestImage big(&env, 640, 480, FEN_IMAGE_FORMAT_UINT8);
  big.random(rng);
  a = run(&list, big, {0, 0, 640, 480}, 256, 7, 4, nullptr);
  EXPECT_EQ(a.cell_size, 34);
  EXPECT_EQ(a.step, 8);
  EXPECT_EQ(a.response_tasks, 5);
  // Window sizes other than 3 and 4 build no feature image: no points.
  run(&list, img, {0, 0, 100, 100}, 16, 7, 5, nullptr);
  EXPECT_EQ(list.num, 0);
  fen_PelEvent out = 0, work[2] = {0, 0};
  a.p_img = nullptr;
  EXPECT_EQ(fen_MvecDetectMulti2_calcFeatPntListWithPel(&a, nullptr, FEN_FALSE, nullptr, &out, work), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_getFeatImageSize(64, 48, 7), 64 * 48 * 4);
  EXPECT_EQ(fen_destruct_FeatPntList(&list), FEN_OK);
}

}  // namespace
