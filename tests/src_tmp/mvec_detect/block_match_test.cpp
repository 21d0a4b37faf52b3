// The block-matching detector: geometry tables, recovery of known motions,
// the coarse translation search and the match map bit for bit against plain
// models on noise, the quality measures against their definitions, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "core/fen_env.h"
#include "fen_test_random.h"
#include "mvec_detect/fen_mvec_detect.h"
#include "../mvec_detect_multi2/pool_fixture.h"

namespace {

struct Detector : mvd2_test::PoolFixture {
  Detector() : PoolFixture(24u << 20) {}
  void SetUp() override {
    PoolFixture::SetUp();
    ASSERT_EQ(fen_construct_MvecDetect(&det, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_MvecDetect_end(&det), FEN_OK);
    PoolFixture::TearDown();
  }
  // 640 x 480 frames on a 320 x 240 level 0; levels down to 40 pixels.
  void setUp(fen_Int32 points, fen_Int32 radius, fen_Int32 min_size = 40) {
    ASSERT_EQ(fen_MvecDetect_setInputImageParam(&det, 320, 640, 480), 2);
    ASSERT_EQ(fen_MvecDetect_setResoParam(&det, min_size, points, 8, radius, 25), FEN_OK);
  }
  // Writes level 0 of the input from f(x, y).
  template <typename F>
  void input(F f) {
    fen_Image *p = &det.p_img_cur[0];
    ASSERT_EQ(fen_Image_init(p, det.width, det.height, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
    for (int y = 0; y < p->height; y++)
      for (int x = 0; x < p->width; x++) ((fen_Uint8 *)p->p_dat)[y * p->pitch + x] = (fen_Uint8)f(x, y);
  }
  fen_MvecDetect det;
};

// A texture of bilinear blobs on a grid of `cell` pixels, continuous in x, y.
struct Texture {
  Texture(uint64_t seed, int cell) : cell(cell) {
    fen_test::Lcg lcg(seed);
    for (double &v : grid) v = lcg.uniform(0, 255);
  }
  double operator()(double x, double y) const {
    const double gx = x / cell + 8, gy = y / cell + 8;
    const int ix = (int)std::floor(gx), iy = (int)std::floor(gy);
    const double fx = gx - ix, fy = gy - iy;
    auto g = [&](int i, int j) { return grid[((j % kN + kN) % kN) * kN + ((i % kN + kN) % kN)]; };
    return (1 - fy) * ((1 - fx) * g(ix, iy) + fx * g(ix + 1, iy)) + fy * ((1 - fx) * g(ix, iy + 1) + fx * g(ix + 1, iy + 1));
  }
  static const int kN = 96;
  double grid[kN * kN];
  int cell;
};

int px(const fen_Image *p, int x, int y) { return ((const fen_Uint8 *)p->p_dat)[y * p->pitch + x]; }

TEST_F(Detector, GeometryFollowsTheFrameAndLevelRules) {
  EXPECT_EQ(fen_MvecDetect_setInputImageParam(&det, 320, 1920, 1080), 6);
  EXPECT_EQ(det.width, 320);
  EXPECT_EQ(det.height, 180);
  EXPECT_EQ(det.rect.left, 0);
  EXPECT_EQ(det.rect.right, 1920);
  EXPECT_EQ(det.rect.bottom, 1080);
  ASSERT_EQ(fen_MvecDetect_setResoParam(&det, 20, 200, 30, 5, 50), FEN_OK);
  // g: 180 -> 89 -> 43 -> 20: four levels; coarsest 38 x 20.
  EXPECT_EQ(det.reso_num, 4);
  const int feat[] = {200, 100, 50, 0}, search[] = {5, 5, 5, 50 * 27 / 100};  // isqrt(38 * 20) = 27
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(det.a_feat_pnts_num[i], feat[i]) << i;
    EXPECT_EQ(det.a_search_size[i], search[i]) << i;
  }
  // A minimum size not below min(width, height): one level without points.
  ASSERT_EQ(fen_MvecDetect_setResoParam(&det, 180, 200, 30, 5, 50), FEN_OK);
  EXPECT_EQ(det.reso_num, 1);
  EXPECT_EQ(det.a_feat_pnts_num[0], 0);
  fen_MvecDetect fresh;
  fen_construct_MvecDetect(&fresh, &env);
  EXPECT_EQ(fen_MvecDetect_setResoParam(&fresh, 20, 200, 30, 5, 50), 0xFFFFFFFFu);
  EXPECT_EQ(fen_MvecDetect_setInputImageParam(&fresh, 0, 640, 480), 0);
}

TEST_F(Detector, RecoversTranslationsAndAffineMotions) {
  struct Case {
    double a, b, c, d, tx, ty;  // input(M p) = base(p), level-0 pixels
    int dof;
  } cases[] = {{1, 0, 0, 1, 6, -4, 6}, {1, 0, 0, 1, -3, 5, 2}, {1.02, 0.015, -0.015, 1.02, 2, 1, 6},
               {0.985, -0.01, 0.01, 0.985, -1, -2, 6}};
  const Texture tex(7, 5);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "dof " << k.dof << " t " << k.tx << "," << k.ty << " a " << k.a);
    fen_MvecDetect_end(&det);
    fen_construct_MvecDetect(&det, &env);
    det.dof = k.dof;
    setUp(96, 4);
    ASSERT_EQ(fen_MvecDetect_begin(&det), FEN_OK);
    input([&](int x, int y) { return (int)tex(x, y); });
    ASSERT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_OK);
    const fen_Mvec6F32 *m = (const fen_Mvec6F32 *)det.p_mvec;
    EXPECT_EQ(m->a, 0x8000);  // the first frame only becomes the base
    EXPECT_EQ(m->tx, 0);
    // q = M p about the centre of level 0, so the inverse samples the base.
    const double cx = 160, cy = 120, det_m = k.a * k.d - k.b * k.c;
    input([&](int x, int y) {
      const double u = x - cx - k.tx, v = y - cy - k.ty;
      return (int)std::lround(tex((k.d * u - k.b * v) / det_m + cx, (-k.c * u + k.a * v) / det_m + cy));
    });
    ASSERT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_OK);
    for (int py = 60; py <= 420; py += 120)
      for (int qx = 80; qx <= 560; qx += 160) {
        fen_Int32 ox, oy;
        fen_Mvec6F32_trans((const fen_Mvec6F32 *)det.p_mvec, &ox, &oy, qx, py);
        // Frame point (qx, py) is level-0 (qx / 2, py / 2) (rectangle from 0, r = 2).
        const double u = qx / 2.0 - cx, v = py / 2.0 - cy;
        const double ex = 2 * (k.a * u + k.b * v + k.tx + cx), ey = 2 * (k.c * u + k.d * v + k.ty + cy);
        EXPECT_NEAR(ox, ex, 2.5) << qx << "," << py;
        EXPECT_NEAR(oy, ey, 2.5) << qx << "," << py;
      }
    EXPECT_EQ(std::memcmp(&det.mvec6, det.p_mvec, sizeof(fen_Mvec6F32)), 0);
    EXPECT_GT(fen_MvecDetect_calcFeatRelSum(&det), 0);
  }
}

// The coarse search from its definition: the translation of the smallest
// mean difference, compared with pre-shifted products.
void searchModel(const fen_Image *pb, const fen_Image *pi, int tx, int ty, int r, int *pdx, int *pdy) {
  const long long w = pb->width, h = pb->height;
  int k = 0;
  while (2896LL * (1LL << k) < w * h) k++;
  long long bs = 256 * w * h, bn = w * h;
  *pdx = tx, *pdy = ty;
  for (int dy = ty - r; dy <= ty + r; dy++)
    for (int dx = tx - r; dx <= tx + r; dx++) {
      long long s = 0, n = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) s += std::abs(px(pb, x, y) - px(pi, x + dx, y + dy)), n++;
      if ((n >> k) * (bs >> k) > (s >> k) * (bn >> k)) bs = s, bn = n, *pdx = dx, *pdy = dy;
    }
}

int meanModel(const fen_Image *p, int x, int y) {
  int s = 0;
  for (int j = -7; j <= 7; j++)
    for (int i = -7; i <= 7; i++) s += px(p, x + i, y + j);
  return (s * 291) >> 16;
}

TEST_F(Detector, CoarseSearchAndMatchMapAreBitExactOnNoise) {
  fen_test::Lcg lcg(99);
  std::vector<int> noise(400 * 300);
  for (int &v : noise) v = (int)lcg.uniform(0, 256);
  for (int shift : {0, 3}) {
    SCOPED_TRACE(shift);
    fen_MvecDetect_end(&det);
    fen_construct_MvecDetect(&det, &env);
    det.feat_sum_thresh = 0x7FFFFFFF;  // every level with points uses the map
    ASSERT_EQ(fen_MvecDetect_setInputImageParam(&det, 160, 320, 240), 2);
    ASSERT_EQ(fen_MvecDetect_setResoParam(&det, 60, 40, 8, 3, 40), FEN_OK);  // 160x120, 79x59
    ASSERT_EQ(det.reso_num, 2);
    ASSERT_EQ(fen_MvecDetect_begin(&det), FEN_OK);
    input([&](int x, int y) { return noise[y * 400 + x]; });
    ASSERT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_OK);
    input([&](int x, int y) { return noise[(y + shift) * 400 + x + 2 * shift]; });
    ASSERT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_OK);
    int tx, ty;
    searchModel(&det.p_img_bas[1], &det.p_img_cur[1], 0, 0, det.a_search_size[1], &tx, &ty);
    // Level 0: every point's block differences summed over the offsets.
    const fen_Image *pb = &det.p_img_bas[0], *pi = &det.p_img_cur[0];
    const int r = det.a_search_size[0], side = 2 * r + 1, w = pb->width, h = pb->height;
    std::vector<long long> map(side * side, 0);
    const fen_FeatPntList &l0 = det.p_fpl_bas[0];
    ASSERT_GT(l0.num, 10);
    for (int i = 0; i < l0.num; i++) {
      const fen_FeatPnt &p = l0.p_feat_pnt[i];
      EXPECT_EQ(p.mean, meanModel(pb, p.x, p.y));
      const int mx = p.x + 2 * tx, my = p.y + 2 * ty;
      if (mx - r < 7 || mx + r >= w - 7 || my - r < 7 || my + r >= h - 7) {
        EXPECT_EQ(p.weight, 0);
        continue;
      }
      EXPECT_EQ(p.weight, p.strength < 128 ? p.strength / 4 : 32);
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          const int g = meanModel(pi, mx + dx, my + dy) - p.mean;
          for (int j = -7; j <= 7; j++)
            for (int k = -7; k <= 7; k++)
              map[(dy + r) * side + dx + r] += std::abs(px(pb, p.x + k, p.y + j) - px(pi, mx + dx + k, my + dy + j) + g);
        }
    }
    int best = 0;
    for (int i = 1; i < side * side; i++) {
      const int d = std::abs(i % side - r) + std::abs(i / side - r), db = std::abs(best % side - r) + std::abs(best / side - r);
      if (map[i] < map[best] || (map[i] == map[best] && d < db)) best = i;
    }
    const fen_Mvec6F32 *m = (const fen_Mvec6F32 *)det.p_mvec_tmp;
    EXPECT_EQ(m->tx, (2 * tx + best % side - r) * 0x8000);
    EXPECT_EQ(m->ty, (2 * ty + best / side - r) * 0x8000);
    EXPECT_EQ(m->tx, -shift * 2 * 0x8000);  // the content moved by (-2 shift, -shift)
    EXPECT_EQ(m->ty, -shift * 0x8000);
  }
}

// Levels with too few weighted matches keep the coarse estimate; the rolling
// model, a seed motion and a second reference take the same path to the
// answer.
TEST_F(Detector, FitsSeedsRollingModelAndSecondReference) {
  const Texture tex(11, 5);
  auto moved = [&](int x, int y) { return (int)std::lround(tex(x - 5.0, y + 3.0)); };
  struct Case {
    int dof, min_pnts;
    bool seed, sub;
  } cases[] = {{6, 100000, false, false}, {7, 4, false, false}, {6, 4, true, false}, {4, 4, false, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "dof " << k.dof << " min " << k.min_pnts << " seed " << k.seed << " sub " << k.sub);
    fen_MvecDetect_end(&det);
    fen_construct_MvecDetect(&det, &env);
    det.dof = k.dof;
    setUp(96, 4);
    det.min_feat_pnts_num = k.min_pnts;
    ASSERT_EQ(fen_MvecDetect_begin(&det), FEN_OK);
    input([&](int x, int y) { return (int)std::lround(tex(x, y)); });
    ASSERT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_OK);
    fen_Mvec6F32 seed = {0x8000, 0, 10 * 0x8000, 0, 0x8000, -6 * 0x8000}, ident = {0x8000, 0, 0, 0, 0x8000, 0};
    if (k.sub) {
      fen_Image *ps = &det.p_img_sub[0];
      ASSERT_EQ(fen_Image_init(ps, det.width, det.height, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
      for (int y = 0; y < ps->height; y++)
        for (int x = 0; x < ps->width; x++) ((fen_Uint8 *)ps->p_dat)[y * ps->pitch + x] = (fen_Uint8)std::lround(tex(x, y));
    }
    input(moved);
    ASSERT_EQ(fen_MvecDetect_detectMvec(&det, k.seed ? &seed : nullptr, k.sub ? &ident : nullptr), FEN_OK);
    fen_Int32 ox, oy;
    if (k.dof == 7) {
      fen_MvecRolling_trans((const fen_MvecRolling *)det.p_mvec, &ox, &oy, 320, 240);
    } else {
      fen_Mvec6F32_trans((const fen_Mvec6F32 *)det.p_mvec, &ox, &oy, 320, 240);
    }
    if (k.min_pnts > 1000) {
      // Only the coarsest search moved the estimate: its translation doubled per level.
      const int top = det.reso_num - 1;
      int tx, ty;
      searchModel(&det.p_img_bas[top], &det.p_img_cur[top], 0, 0, det.a_search_size[top], &tx, &ty);
      const fen_Mvec6F32 *m = (const fen_Mvec6F32 *)det.p_mvec_tmp;
      EXPECT_EQ(m->tx, (tx << top) * 0x8000);
      EXPECT_EQ(m->ty, (ty << top) * 0x8000);
      EXPECT_EQ(m->a, 0x8000);
      EXPECT_EQ(m->b, 0);
    } else {
      EXPECT_NEAR(ox, 330, 2);
      EXPECT_NEAR(oy, 234, 2);
    }
    // The moved frame promoted to base: the same frame again stays put.
    ASSERT_EQ(fen_MvecDetect_setBaseImage(&det), FEN_OK);
    input(moved);
    ASSERT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_OK);
    if (k.dof == 7) {
      fen_MvecRolling_trans((const fen_MvecRolling *)det.p_mvec, &ox, &oy, 320, 240);
    } else {
      fen_Mvec6F32_trans((const fen_Mvec6F32 *)det.p_mvec, &ox, &oy, 320, 240);
    }
    EXPECT_NEAR(ox, 320, 1);
    EXPECT_NEAR(oy, 240, 1);
  }
}

TEST_F(Detector, QualityMeasuresFollowTheirDefinitions) {
  fen_test::Lcg lcg(5);
  std::vector<int> a(320 * 240), b(320 * 240);
  for (int &v : a) v = (int)lcg.uniform(0, 256);
  for (int &v : b) v = (int)lcg.uniform(0, 256);
  setUp(64, 3);
  det.norm_activated = 0;
  det.feat_scale = 0x12345;
  ASSERT_EQ(fen_MvecDetect_begin(&det), FEN_OK);
  fen_Int32 out[3] = {1, 1, 1};
  EXPECT_EQ(fen_MvecDetect_calcYDiff(&det, out), FEN_ERROR_STATE);
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
  input([&](int x, int y) { return a[y * 320 + x]; });
  ASSERT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_OK);
  input([&](int x, int y) { return b[y * 320 + x]; });
  // An estimate with every term in play: a small affine with translation.
  fen_Mvec6F32 *m = (fen_Mvec6F32 *)det.p_mvec_tmp;
  *m = fen_Mvec6F32{0x8000 + 321, -211, 3 * 0x8000 + 777, 150, 0x8000 - 97, -2 * 0x8000 + 5};
  const fen_Image *pb = &det.p_img_bas[0], *pi = &det.p_img_cur[0];
  const int w = 320, h = 240;
  // calcDiff
  const fen_RectInt32 rect = {1, 3, 319, 239};
  long long best = 0;
  for (int y = rect.top; y < rect.bottom; y += 4)
    for (int x = rect.left; x < rect.right; x += 4) {
      const long long X = m->tx + (long long)x * m->a + (long long)y * m->b, Y = m->ty + (long long)x * m->c + (long long)y * m->d;
      const long long qx = (X + 0x4000) >> 15, qy = (Y + 0x4000) >> 15;
      if (x < 2 || y < 2 || x > w - 3 || y > h - 3 || X < 0xC000 || Y < 0xC000 || qx >= w - 2 || qy >= h - 2) continue;
      long long g = 0;
      for (int q = 0; q < 4; q++) {
        long long d = 0;
        for (int j = 0; j < 2; j++)
          for (int i = 0; i < 2; i++) {
            const int ox = (q % 2) * 2 - 2 + i, oy = (q / 2) * 2 - 2 + j;
            d += px(pb, x + ox, y + oy) - px(pi, (int)qx + ox, (int)qy + oy);
          }
        g += std::llabs(d);
      }
      best = std::max(best, g >> 4);
    }
  EXPECT_EQ(fen_MvecDetect_calcDiff(&det, &rect), (fen_Int32)((best * (0x12345 >> 7)) >> 8));
  // calcYDiff
  std::vector<int> half((w / 2) * (h / 2), 0);
  long long sum = 0;
  for (int y = 0; y < h - 1; y += 2)
    for (int x = 0; x < w - 1; x += 2) {
      const long long X = (m->tx + (long long)x * m->a + (long long)y * m->b + 16386) >> 15;
      const long long Y = (m->ty + (long long)x * m->c + (long long)y * m->d + 16386) >> 15;
      int v = 0;
      if (X >= 0 && Y >= 0 && X < w - 1 && Y < h - 1)
        for (int j = 0; j < 2; j++)
          for (int i = 0; i < 2; i++) v += std::abs(px(pb, x + i, y + j) - px(pi, (int)X + i, (int)Y + j));
      half[(y / 2) * (w / 2) + x / 2] = v >> 3;
      sum += v >> 3;
    }
  long long peak = 0;
  for (int by = 0; by + 6 <= h / 2; by += 6)
    for (int bx = 0; bx + 6 <= w / 2; bx += 6) {
      long long s = 0;
      for (int j = 0; j < 6; j++)
        for (int i = 0; i < 6; i++) s += half[(by + j) * (w / 2) + bx + i];
      peak = std::max(peak, s);
    }
  ASSERT_EQ(fen_MvecDetect_calcYDiff(&det, out), FEN_OK);
  EXPECT_EQ(out[0], (fen_Int32)((sum / (w / 2)) * 256 / (h / 2)));
  EXPECT_EQ(out[1], (fen_Int32)(peak * 256 / 36));
  EXPECT_EQ(out[2], 0);
  // calcHighFreq on the base
  const int d = std::max(1, (int)std::sqrt((double)(((w - 1) * (h - 1)) >> 7)));
  long long acc[4] = {0, 0, 0, 0};
  for (int y = 1; y + 2 < h; y += d)
    for (int x = 1; x + 2 < w; x += d) {
      auto v = [&](int i, int j) { return px(pb, x + i, y + j); };
      int all = 0;
      for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) all += v(i, j);
      const int md = v(0, 0) + v(1, 1) + v(2, 2), ad = v(2, 0) + v(1, 1) + v(0, 2);
      const int sd[4] = {all - 3 * md, all - 3 * ad, v(0, 0) + v(0, 1) + v(0, 2) + v(2, 0) + v(2, 1) + v(2, 2) - 2 * (v(1, 0) + v(1, 1) + v(1, 2)),
                         v(0, 0) + v(1, 0) + v(2, 0) + v(0, 2) + v(1, 2) + v(2, 2) - 2 * (v(0, 1) + v(1, 1) + v(2, 1))};
      for (int k = 0; k < 4; k++) acc[k] += std::abs(sd[k]) + 1;
    }
  const long long mx = *std::max_element(acc, acc + 4), mn = *std::min_element(acc, acc + 4);
  EXPECT_EQ(fen_MvecDetect_calcHighFreq(&det), (fen_Int32)(256 * mx / (mn + 1)));
}

TEST_F(Detector, RefusesWhatItCannotServe) {
  EXPECT_EQ(fen_MvecDetect_begin(&det), FEN_ERROR_STATE);  // no geometry
  setUp(64, 3);
  EXPECT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_ERROR_STATE);  // not begun
  det.dof = 5;
  EXPECT_EQ(fen_MvecDetect_begin(&det), FEN_ERROR_UNSUPPORTED);
  det.dof = 6;
  det.block_size = 9;
  EXPECT_EQ(fen_MvecDetect_begin(&det), FEN_ERROR_UNSUPPORTED);
  det.block_size = 15;
  ASSERT_EQ(fen_MvecDetect_begin(&det), FEN_OK);
  EXPECT_EQ(fen_MvecDetect_begin(&det), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MvecDetect_createMultiResoImages(&det, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetect_createFeatPntList(&det, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetect_setBaseImage(&det), FEN_ERROR_STATE);  // no input yet
  EXPECT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_ERROR_STATE);
  ASSERT_EQ(fen_Image_init(&det.p_img_cur[0], 100, 100, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
  EXPECT_EQ(fen_MvecDetect_detectMvec(&det, nullptr, nullptr), FEN_ERROR_STATE);  // wrong size
  EXPECT_EQ(fen_MvecDetect_detectMvecAtEachResolution(&det, det.reso_num, nullptr, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetect_detectMvec(nullptr, nullptr, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetect_calcFeatSum(&det), 0xFFFF);
  EXPECT_EQ(fen_MvecDetect_end(&det), FEN_OK);
  // An arena too small for the pyramids: everything released.
  std::vector<fen_Uint8> small(6000);
  fen_Env tiny;
  ASSERT_EQ(fen_construct_Env(&tiny, small.data(), (fen_Uint32)small.size()), FEN_OK);
  fen_MvecDetect d2;
  fen_construct_MvecDetect(&d2, &tiny);
  fen_MvecDetect_setInputImageParam(&d2, 320, 640, 480);
  fen_MvecDetect_setResoParam(&d2, 40, 4000, 8, 3, 25);
  EXPECT_EQ(fen_MvecDetect_begin(&d2), FEN_ERROR_MALLOC);
  EXPECT_EQ(d2.p_img_bas, nullptr);
  EXPECT_EQ(fen_destruct_Env(&tiny), FEN_OK);
}

}  // namespace
