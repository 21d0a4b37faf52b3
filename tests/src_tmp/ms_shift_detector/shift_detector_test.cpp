// The shift detector against a brute-force model of its search and its
// sub-pixel step (the pyramid steps come from the shrinker, tested on its
// own), plus its lifecycle and error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../mvec_detect_multi2/pool_fixture.h"
#include "ms_shift_detector/fen_ms_shift_detector.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"

namespace {

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Plane() = default;
  Plane(int w_, int h_, uint8_t v = 0) : w(w_), h(h_), px((size_t)w_ * h_, v) {}
  uint8_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  uint8_t &at(int x, int y) { return px[(size_t)y * w + x]; }
};

// Box-blurred full-range noise: texture at every scale of the pyramid.
Plane texture(int w, int h, unsigned seed, int blur) {
  std::mt19937 rng(seed);
  Plane n(w, h);
  for (auto &v : n.px) v = (uint8_t)(rng() & 0xFF);
  if (blur == 0) return n;
  Plane b(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int s = 0, c = 0;
      for (int j = -blur; j <= blur; j++)
        for (int i = -blur; i <= blur; i++) {
          const int xx = x + i, yy = y + j;
          if (xx >= 0 && yy >= 0 && xx < w && yy < h) s += n.at(xx, yy), c++;
        }
      b.at(x, y) = (uint8_t)(s / c);
    }
  return b;
}

// Content moved by (sx, sy): out(x, y) = in(x - sx, y - sy), edges clamped.
Plane shifted(const Plane &in, int sx, int sy) {
  Plane o(in.w, in.h);
  for (int y = 0; y < in.h; y++)
    for (int x = 0; x < in.w; x++) {
      const int xx = std::min(std::max(x - sx, 0), in.w - 1), yy = std::min(std::max(y - sy, 0), in.h - 1);
      o.at(x, y) = in.at(xx, yy);
    }
  return o;
}

fen_Image view(Plane &p) {
  fen_Image img;
  fen_construct_Image(&img, nullptr);
  EXPECT_EQ(fen_Image_init(&img, p.w, p.h, p.px.data(), FEN_IMAGE_FORMAT_UINT8), FEN_OK);
  return img;
}

Plane half(const Plane &in) {
  Plane out((in.w / 2) & ~1, (in.h / 2) & ~1, 128);
  fen_Image s = view(const_cast<Plane &>(in)), d = view(out);
  const fen_RectInt32 rect = {0, 0, in.w & ~3, in.h & ~3};
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_processWithPel(&d, &s, 2, &rect, nullptr), FEN_OK);
  return out;
}

struct Config {
  int levels, radius;
  double mrx, mry;
};

// The detector's result for prv -> cur under an identity prediction: the
// warped frame is cur inside the grid's rectangle and prv in the border.
fen_Mvec8Real model(const Plane &prv, const Plane &cur, const Config &s, const fen_RectInt32 &feat) {
  const int w = prv.w, h = prv.h;
  std::vector<Plane> pp{prv}, pc{prv};
  int wc = w, hc = h;
  for (int l = 1; l < s.levels; l++) wc = (wc / 2) & ~1, hc = (hc / 2) & ~1;
  int gx = ((int)(s.mrx * wc) & ~1), gy = ((int)(s.mry * hc) & ~1);
  gx = gx > s.radius ? (gx - s.radius) << (s.levels - 1) : 0;
  gy = gy > s.radius ? (gy - s.radius) << (s.levels - 1) : 0;
  for (int y = gy; y < h - gy; y++)
    for (int x = gx; x < w - gx; x++) pc[0].at(x, y) = cur.at(x, y);
  for (int l = 1; l < s.levels; l++) pp.push_back(half(pp.back())), pc.push_back(half(pc.back()));

  int dx = 0, dy = 0;
  for (int l = s.levels - 1; l >= 0; l--) {
    const Plane &a = pp[l], &b = pc[l];
    const int mx = (int)(s.mrx * a.w) & ~1, my = (int)(s.mry * a.h) & ~1;
    if (mx >= s.radius && my >= s.radius) {
      long long best = 1LL << 60;
      int bx = dx, by = dy;
      for (int y = dy - s.radius; y <= dy + s.radius; y++)
        for (int x = dx - s.radius; x <= dx + s.radius; x++) {
          if (mx + x < 0 || my + y < 0 || mx + x + a.w - 2 * mx > a.w || my + y + a.h - 2 * my > a.h) continue;
          long long ssd = 0;
          for (int j = my; j < a.h - my; j++)
            for (int i = mx; i < a.w - mx; i++) {
              const long long d = (long long)a.at(i, j) - b.at(i + x, j + y);
              ssd += d * d;
            }
          if (ssd < best) best = ssd, bx = x, by = y;
        }
      dx = bx, dy = by;
    }
    if (l > 0) dx *= 2, dy *= 2;
  }
  // One Lucas-Kanade step on the level-0 windows, normal equations in
  // long double from exact integer sums.
  const int mx = (int)(s.mrx * w) & ~1, my = (int)(s.mry * h) & ~1, ww = w - 2 * mx, wh = h - 2 * my;
  double fx = 0, fy = 0;
  if (mx + dx >= 0 && my + dy >= 0 && mx + dx + ww <= w && my + dy + wh <= h) {
    __int128 sxx = 0, syy = 0, sxy = 0, sxt = 0, syt = 0;
    for (int y = std::max(1, feat.top); y < std::min(feat.bottom, wh - 1); y++)
      for (int x = std::max(1, feat.left); x < std::min(feat.right, ww - 1); x++) {
        auto P = [&](int i, int j) { return (long long)pp[0].at(mx + i, my + j); };
        const long long ix = P(x + 1, y) - P(x - 1, y), iy = P(x, y + 1) - P(x, y - 1);
        const long long it = (long long)pc[0].at(mx + dx + x, my + dy + y) - P(x, y);
        sxx += ix * ix, syy += iy * iy, sxy += ix * iy, sxt += ix * it, syt += iy * it;
      }
    const __int128 det = sxx * syy - sxy * sxy;
    if (det >= 1) {
      const double d = (double)det;
      fx = -2.0 * ((double)(long long)syy * (double)(long long)sxt - (double)(long long)sxy * (double)(long long)syt) / d;
      fy = -2.0 * ((double)(long long)sxx * (double)(long long)syt - (double)(long long)sxy * (double)(long long)sxt) / d;
      if (std::fabs(fx) > 2 || std::fabs(fy) > 2) fx = fy = 0;
    }
  }
  fen_Mvec8Real t{};
  t.m[0] = t.m[4] = t.m[8] = 1;
  t.m[2] = dx + fx;
  t.m[5] = dy + fy;
  return t;
}

struct ShiftDetectorTest : mvd2_test::PoolFixture {
  ShiftDetectorTest() : PoolFixture(8u << 20) {}
  void SetUp() override {
    PoolFixture::SetUp();
    ASSERT_EQ(fen_construct_MSShiftDetector(&det, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MSShiftDetector(&det), FEN_OK);
    PoolFixture::TearDown();
  }
  void configure(const Config &s) {
    det.level_num = s.levels;
    det.search_radius = s.radius;
    det.margin_ratio_x = s.mrx;
    det.margin_ratio_y = s.mry;
  }
  fen_Result process(Plane &p, const fen_Mvec8Real &pred) {
    fen_Image img = view(p);
    return fen_MSShiftDetector_process(&det, &img, &pred);
  }
  fen_MSShiftDetector det;
};

fen_Mvec8Real translation(double x, double y) {
  fen_Mvec8Real t{};
  t.m[0] = t.m[4] = t.m[8] = 1;
  t.m[2] = x;
  t.m[5] = y;
  return t;
}

void expectSame(const fen_Mvec8Real &a, const fen_Mvec8Real &b) {
  EXPECT_EQ(0, std::memcmp(a.m, b.m, sizeof a.m)) << a.m[2] << "," << a.m[5] << " vs " << b.m[2] << "," << b.m[5];
}

TEST_F(ShiftDetectorTest, MatchesModelBitForBit) {
  struct Case {
    Config s;
    int w, h, sx, sy, blur;
    bool pool;
    fen_RectInt32 feat;
  } cases[] = {
      {{2, 1, 0.1, 0.1}, 160, 120, 3, -2, 2, false, {0, 0, 0, 0}},
      {{2, 1, 0.1, 0.1}, 160, 120, -3, 3, 2, true, {0, 0, 0, 0}},
      {{2, 1, 0.1, 0.1}, 160, 120, 5, 0, 2, false, {0, 0, 0, 0}},
      {{2, 1, 0.1, 0.1}, 160, 120, 1, 1, 0, true, {10, 8, 60, 50}},
      {{3, 2, 0.15, 0.12}, 192, 128, -7, 4, 3, true, {0, 0, 0, 0}},
      {{3, 1, 0.05, 0.05}, 64, 64, 1, -1, 1, false, {0, 0, 0, 0}},   // coarse levels skipped
      {{1, 4, 0.2, 0.2}, 96, 80, -4, 2, 0, true, {0, 0, 0, 0}},
      {{0, 1, 0, 0}, 128, 96, 2, 2, 2, false, {0, 0, 0, 0}},         // defaults: 3 levels, 0.2
  };
  unsigned seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " shift " << c.sx << "," << c.sy << " levels "
                                    << c.s.levels);
    configure(c.s);
    ASSERT_EQ(fen_MSShiftDetector_setPel(&det, c.pool ? (pel ? pel.get() : startPel()) : nullptr), FEN_OK);
    ASSERT_EQ(fen_MSShiftDetector_setFeatPntRect(&det, &c.feat), FEN_OK);
    ASSERT_EQ(fen_MSShiftDetector_init(&det, c.w, c.h), FEN_OK);
    Plane a = texture(c.w, c.h, seed++, c.blur), b = shifted(a, c.sx, c.sy);
    const fen_Mvec8Real id = translation(0, 0);
    fen_Mvec8Real out;
    ASSERT_EQ(process(a, id), FEN_OK);
    ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
    expectSame(out, id);
    ASSERT_EQ(process(b, id), FEN_OK);
    ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
    const Config eff = {det.level_num, det.search_radius, det.margin_ratio_x, det.margin_ratio_y};
    expectSame(out, model(a, b, eff, det.feat_pnt_rect));
    EXPECT_EQ(det.frame_count, 2);
    det.level_num = 0;
    det.margin_ratio_x = det.margin_ratio_y = 0;
    det.feat_pnt_rect = fen_RectInt32{0, 0, 0, 0};
  }
}

// What the search reaches: with 2 levels and radius 1, three pixels at level
// 0 are found exactly (the sub-pixel step then stays small); four are not.
TEST_F(ShiftDetectorTest, ReachOfTwoLevelsRadiusOne) {
  configure({2, 1, 0.1, 0.1});
  ASSERT_EQ(fen_MSShiftDetector_init(&det, 160, 120), FEN_OK);
  Plane a = texture(160, 120, 7, 2);
  for (int s : {0, 1, -2, 3, -3}) {
    SCOPED_TRACE(s);
    Plane b = shifted(a, s, -s);
    fen_Mvec8Real out;
    ASSERT_EQ(fen_MSShiftDetector_init(&det, 160, 120), FEN_OK);
    ASSERT_EQ(process(a, translation(0, 0)), FEN_OK);
    ASSERT_EQ(process(b, translation(0, 0)), FEN_OK);
    ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
    EXPECT_NEAR(out.m[2], s, 0.25);
    EXPECT_NEAR(out.m[5], -s, 0.25);
  }
  Plane b = shifted(a, 6, 0);
  fen_Mvec8Real out;
  ASSERT_EQ(fen_MSShiftDetector_init(&det, 160, 120), FEN_OK);
  ASSERT_EQ(process(a, translation(0, 0)), FEN_OK);
  ASSERT_EQ(process(b, translation(0, 0)), FEN_OK);
  ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
  EXPECT_LT(out.m[2], 5.5);
}

// A prediction that covers part of the motion: the detector measures the
// rest and returns the whole motion as T . prediction.
TEST_F(ShiftDetectorTest, RefinesPredictionAndCarriesIt) {
  configure({2, 1, 0.1, 0.1});
  ASSERT_EQ(fen_MSShiftDetector_setPel(&det, startPel()), FEN_OK);
  ASSERT_EQ(fen_MSShiftDetector_init(&det, 160, 120), FEN_OK);
  Plane a = texture(160, 120, 9, 2), b = shifted(a, 6, -4);
  fen_Mvec8Real out, pred = translation(4, -2);
  ASSERT_EQ(process(a, pred), FEN_OK);
  ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
  expectSame(out, pred);  // first frame: the prediction
  ASSERT_EQ(process(b, pred), FEN_OK);
  ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
  EXPECT_NEAR(out.m[2], 6, 0.25);
  EXPECT_NEAR(out.m[5], -4, 0.25);
  EXPECT_EQ(out.m[0], 1.0);
  EXPECT_EQ(out.m[4], 1.0);
}

// Identical frames measure nothing. Flat frames tie every candidate: the
// first of each level wins (-1, -1 per level, -3 over two levels) and the
// flat window adds no sub-pixel part.
TEST_F(ShiftDetectorTest, IdenticalAndFlatFrames) {
  configure({2, 1, 0.1, 0.1});
  ASSERT_EQ(fen_MSShiftDetector_init(&det, 96, 64), FEN_OK);
  Plane a = texture(96, 64, 3, 1), flat(96, 64, 77);
  const fen_Mvec8Real id = translation(0, 0);
  fen_Mvec8Real out;
  ASSERT_EQ(process(a, id), FEN_OK);
  ASSERT_EQ(process(a, id), FEN_OK);
  ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
  expectSame(out, id);
  ASSERT_EQ(fen_MSShiftDetector_init(&det, 96, 64), FEN_OK);
  ASSERT_EQ(process(flat, id), FEN_OK);
  ASSERT_EQ(process(flat, id), FEN_OK);
  ASSERT_EQ(fen_MSShiftDetector_getMvec8Real(&det, &out), FEN_OK);
  expectSame(out, translation(-3, -3));
}

TEST_F(ShiftDetectorTest, RefusesWhatItCannotServe) {
  Plane a = texture(64, 48, 5, 0), small(32, 48);
  const fen_Mvec8Real id = translation(0, 0);
  EXPECT_EQ(process(a, id), FEN_ERROR_STATE);  // before init
  det.level_num = 9;
  EXPECT_EQ(fen_MSShiftDetector_init(&det, 64, 48), FEN_ERROR_STATE);
  det.level_num = 2;
  det.search_radius = 5;  // beyond the 81 candidate slots
  EXPECT_EQ(fen_MSShiftDetector_init(&det, 64, 48), FEN_ERROR_PARAM);
  det.search_radius = -1;
  EXPECT_EQ(fen_MSShiftDetector_init(&det, 64, 48), FEN_ERROR_PARAM);
  det.search_radius = 1;
  det.margin_ratio_x = 0.5;
  det.margin_ratio_y = 0.1;
  EXPECT_EQ(fen_MSShiftDetector_init(&det, 64, 48), FEN_ERROR_PARAM);
  det.margin_ratio_x = 0.1;
  EXPECT_EQ(fen_MSShiftDetector_init(&det, 0, 48), FEN_ERROR_PARAM);
  det.level_num = 8;
  EXPECT_EQ(fen_MSShiftDetector_init(&det, 64, 48), FEN_ERROR_PARAM);  // levels shrink to nothing
  det.level_num = 2;
  ASSERT_EQ(fen_MSShiftDetector_init(&det, 64, 48), FEN_OK);
  ASSERT_EQ(process(a, id), FEN_OK);
  EXPECT_EQ(process(small, id), FEN_ERROR_PARAM);
  EXPECT_EQ(det.frame_count, 1);
  EXPECT_EQ(fen_MSShiftDetector_process(&det, nullptr, &id), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSShiftDetector_getMvec8Real(&det, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSShiftDetector_getBufferSize(1 << 20, 1 << 20), 0);
  EXPECT_EQ(fen_MSShiftDetector_getBufferSize(64, 48),
            409600 + 4 * fen_Image_getSize(64, 48, FEN_IMAGE_FORMAT_UINT8, 0) + 16384);
}

// A pool that was never started fails the measurement; the frame count and
// the previous frame stay, so the next call measures against the same frame.
TEST_F(ShiftDetectorTest, FailedFrameKeepsThePreviousOne) {
  fen_Pel idle;
  ASSERT_EQ(fen_construct_Pel(&idle, &env), FEN_OK);
  configure({2, 1, 0.1, 0.1});
  ASSERT_EQ(fen_MSShiftDetector_setPel(&det, &idle), FEN_OK);
  ASSERT_EQ(fen_MSShiftDetector_init(&det, 96, 64), FEN_OK);
  Plane a = texture(96, 64, 11, 1), b = shifted(a, 2, 1);
  ASSERT_EQ(process(a, translation(0, 0)), FEN_OK);
  EXPECT_TRUE(FEN_IS_ERROR(process(b, translation(0, 0))));
  EXPECT_EQ(det.frame_count, 1);
  for (int y = 0; y < 64; y++)
    ASSERT_EQ(0, std::memcmp((const uint8_t *)det.img_prv.p_dat + (size_t)y * det.img_prv.pitch, &a.px[(size_t)y * 96], 96));
  EXPECT_EQ(fen_destruct_Pel(&idle), FEN_OK);
}

}  // namespace
