// SoftGyro utilities, block kernels and point lists against plain models
// written from their definitions, on noise and on textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fen_test_plane.h"
#include "image/fen_image_convert.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "soft_gyro/fen_soft_gyro_block.h"
#include "soft_gyro/fen_soft_gyro_fp_list.h"
#include "soft_gyro/fen_soft_gyro_util.h"
#include "soft_gyro_support.h"

namespace {

using fen_test::Plane;
using fen_test::planeOf;
using sg_test::Arena;
using sg_test::TestImage;

// ---- Pyramid sizing and motions ----

TEST(SoftGyroUtil, ShrinkRatioAndLevelCount) {
  struct Case {
    int target, w, h, ratio;
    fen_Result ret;
  } cases[] = {{76800, 1920, 1080, 5, FEN_OK}, {76800, 640, 480, 2, FEN_OK}, {76800, 320, 240, 1, FEN_OK},
               {0, 640, 480, 1, FEN_ERROR_PARAM}, {-5, 640, 480, 1, FEN_ERROR_PARAM}};
  for (const Case &c : cases) {
    fen_Int32 r = 99;
    EXPECT_EQ(fen_SoftGyroUtil_calcShrinkRatio(&r, c.target, c.w, c.h), c.ret) << c.target;
    EXPECT_EQ(r, c.ratio) << c.target << " " << c.w;
  }
  fen_Int32 n = -7;
  EXPECT_EQ(fen_SoftGyroUtil_calcResoNum(&n, 600, 320, 240), FEN_OK);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(fen_SoftGyroUtil_calcResoNum(&n, 600, 20, 20), FEN_OK);
  EXPECT_EQ(n, 0);
  n = -7;
  EXPECT_EQ(fen_SoftGyroUtil_calcResoNum(&n, 0, 320, 240), FEN_ERROR_PARAM);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(fen_SoftGyroUtil_calcShrinkRatio(nullptr, 5, 5, 5), FEN_ERROR_PARAM);
}

fen_Mvec8Real mvecOf(std::initializer_list<double> v) {
  fen_Mvec8Real m = {};
  int i = 0;
  for (double d : v) m.m[i++] = d;
  return m;
}

void expectNear(const fen_Mvec8Real &a, const fen_Mvec8Real &b, double tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

// The homography scaled so that m8 is 1.
fen_Mvec8Real unit(fen_Mvec8Real m) {
  for (double &v : m.m) v /= m.m[8];
  return m;
}

TEST(SoftGyroUtil, MotionsBetweenCoordinateSystems) {
  fen_Mvec8Real id = mvecOf({1, 0, 0, 0, 1, 0, 0, 0, 1}), out;
  const fen_RectInt32 empty = {0, 0, 0, 0};
  for (int dir : {0, 1}) {
    ASSERT_EQ(fen_SoftGyroUtil_similarTransform(&out, &id, &empty, dir, 2.0), FEN_OK);
    const double s = 1 / std::sqrt(3.0);
    expectNear(out, mvecOf({s, 0, 0, 0, s, 0, 0, 0, s}), 1e-15);
  }
  // A level-0 motion moved to input coordinates maps input points like the
  // level motion maps the level points.
  const fen_Mvec8Real level = mvecOf({1.01, 0.02, 3.5, -0.01, 0.99, -2.25, 1e-4, -2e-4, 1});
  const fen_RectInt32 rect = {40, 16, 1000, 700};
  ASSERT_EQ(fen_SoftGyroUtil_similarTransform(&out, &level, &rect, 0, 3.0), FEN_OK);
  EXPECT_EQ(out.angle[0], 0.0);
  double ix, iy, lx, ly;
  fen_Mvec8Real_trans2DReal(&out, &ix, &iy, 40 + 3 * 20.0, 16 + 3 * 30.0);
  fen_Mvec8Real_trans2DReal(&level, &lx, &ly, 20, 30);
  EXPECT_NEAR(ix, 40 + 3 * lx, 1e-9);
  EXPECT_NEAR(iy, 16 + 3 * ly, 1e-9);
  fen_Mvec8Real back;
  ASSERT_EQ(fen_SoftGyroUtil_similarTransform(&back, &out, &rect, 1, 3.0), FEN_OK);
  expectNear(unit(back), level, 1e-12);
  EXPECT_EQ(fen_SoftGyroUtil_similarTransform(&out, &level, &rect, 0, 0.0), FEN_ERROR_PARAM);

  // Between levels: translation doubled, perspective halved per level.
  ASSERT_EQ(fen_SoftGyroUtil_scaleMvec(&out, &level, 100, 80, 1, 202, 162, 0, 61.0, 1), FEN_OK);
  expectNear(out, mvecOf({1.01, 0.02, 7.0, -0.01, 0.99, -4.5, 5e-5, -1e-4, 1}), 1e-15);
  ASSERT_EQ(fen_SoftGyroUtil_scaleMvec(&out, &level, 202, 162, 0, 100, 80, 2, 61.0, 3), FEN_OK);
  expectNear(out, mvecOf({1.01, 0.02, 0.875, -0.01, 0.99, -0.5625, 4e-4, -8e-4, 1}), 1e-15);
  // Ratio form: the width ratio.
  ASSERT_EQ(fen_SoftGyroUtil_scaleMvec(&out, &level, 400, 300, -1, 1000, 750, -1, 61.0, 2), FEN_OK);
  expectNear(out, mvecOf({1.01, 0.02, 8.75, -0.01, 0.99, -5.625, 4e-5, -8e-5, 1}), 1e-15);

  // Camera rotations keep their angles across sizes.
  fen_Mvec8Real r640, r320, got;
  ASSERT_EQ(fen_Mvec8Real_setRotationAngle(&r640, 640, 480, 0, 0.03, -0.02, 0.01, 61.0), FEN_OK);
  ASSERT_EQ(fen_Mvec8Real_setRotationAngle(&r320, 320, 240, 0, 0.03, -0.02, 0.01, 61.0), FEN_OK);
  ASSERT_EQ(fen_SoftGyroUtil_scaleMvec(&got, &r640, 640, 480, 0, 320, 240, 1, 61.0, 4), FEN_OK);
  expectNear(unit(got), unit(r320), 1e-9);
  // A shift at the centre turns the camera by dx / f.
  const double f = 400.0 / std::tan(61.0 * M_PI / 360.0);
  ASSERT_EQ(fen_SoftGyroUtil_shift8R(&got, &r640, 640, 480, 5.0, -3.0, 61.0), FEN_OK);
  fen_Mvec8Real want;
  fen_Mvec8Real_setRotationAngle(&want, 640, 480, 0, 0.03 + 5.0 / f, -0.02 + 3.0 / f, 0.01, 61.0);
  expectNear(unit(got), unit(want), 1e-9);
  EXPECT_EQ(got.angle[0], 0.0);
}

// ---- Level images ----

int luma(const TestImage &t, int x, int y) {
  return ((const fen_Uint8 *)t.img.p_dat)[(size_t)y * t.img.pitch + x];
}

TEST_F(Arena, ShrinkFractionalSamplesTheNearestLuma) {
  struct Case {
    fen_Int32 format;
    int bytes_per_pixel;  // luma offset step in plane 0 (0: packed 4:2:2)
  } cases[] = {{FEN_IMAGE_FORMAT_UINT8, 1},       {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, 1},
               {FEN_IMAGE_FORMAT_YUV422_PLANAR, 1}, {FEN_IMAGE_FORMAT_YUV444_YUV, 3},
               {FEN_IMAGE_FORMAT_YUV422_YUYV, 0},   {FEN_IMAGE_FORMAT_YUV422_UYVY, 0},
               {FEN_IMAGE_FORMAT_YUV422_YYUV, 0}};
  const fen_Int32 ratios[] = {5 * 32768 / 2, 40000, 20000, 3 * 32768 + 1};
  for (const Case &c : cases)
    for (fen_Int32 ratio : ratios)
      for (int w : {1, 4, 5, 6, 9, 23}) {
        SCOPED_TRACE(testing::Message() << fen_Image_getImageFormatStr(c.format) << " ratio " << ratio << " w " << w);
        TestImage src(&env, 96, 40, c.format, 3);
        src.random(rng);
        TestImage out(&env, w, 7, FEN_IMAGE_FORMAT_UINT8, 2);
        const fen_RectInt32 rect = {6, 3, 0, 0};
        ASSERT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &src.img, &rect, ratio, &executor), FEN_OK);
        fen_Int32 y0 = 0, y1 = 0, u, v;
        if (c.bytes_per_pixel == 0) fen_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, c.format);
        for (int y = 0; y < 7; ++y) {
          const int row = 3 + (int)(((long long)y * ratio) >> 15);
          for (int x = 0; x < w; ++x) {
            int off;
            if (c.bytes_per_pixel > 0) {
              off = c.bytes_per_pixel * (6 + (int)(((long long)x * ratio) >> 15));
            } else {
              // Pairs from one group while five or more pixels remain.
              const bool paired = x < (w > 4 ? (w - 3) & ~1 : 0);
              const int x_even = paired ? x & ~1 : x;
              off = 4 * (3 + (int)(((long long)x_even * ratio) >> 16)) + (paired && (x & 1) ? y1 : y0);
            }
            ASSERT_EQ(out.at<fen_Uint8>(x, y), luma(src, off, row)) << x << "," << y;
          }
        }
        EXPECT_TRUE(out.guardsIntact());
      }
  // A window beyond the source and formats without a byte luma.
  TestImage src(&env, 20, 20, FEN_IMAGE_FORMAT_UINT8);
  TestImage out(&env, 10, 10, FEN_IMAGE_FORMAT_UINT8);
  const fen_RectInt32 at0 = {0, 0, 0, 0}, at5 = {5, 0, 0, 0};
  EXPECT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &src.img, &at5, 2 * 32768, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &src.img, &at0, 70000, nullptr), FEN_OK);
  EXPECT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &src.img, &at0, 70000 + 32768, nullptr), FEN_ERROR_PARAM);
  TestImage rgb(&env, 40, 40, FEN_IMAGE_FORMAT_RGB888);
  EXPECT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &rgb.img, &at0, 40000, nullptr), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &src.img, &at0, 0, nullptr), FEN_ERROR_PARAM);
}

TEST_F(Arena, ShrinkWholeRatios) {
  for (fen_Int32 format : {FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR})
    for (int r = 1; r <= 6; ++r) {
      SCOPED_TRACE(testing::Message() << fen_Image_getImageFormatStr(format) << " ratio " << r);
      TestImage src(&env, 150, 130, format, 5);
      src.random(rng);
      const int w = 17, h = 19;
      TestImage out(&env, w, h, FEN_IMAGE_FORMAT_UINT8, 1), ref(&env, w, h, FEN_IMAGE_FORMAT_UINT8, 1);
      const fen_RectInt32 rect = {4, 2, 0, 0};
      ASSERT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &src.img, &rect, r * 32768, &executor), FEN_OK);
      // Without an executor: the image model's shrink, borrowed output kept.
      ASSERT_EQ(fen_SoftGyroUtil_shrinkImage(&ref.img, &src.img, &rect, r * 32768, nullptr), FEN_OK);
      EXPECT_EQ(ref.img.borrowed, 1);
      fen_Image model;
      fen_construct_Image(&model, &env);
      const fen_RectInt32 win = {4, 2, 4 + w * r, 2 + h * r};
      ASSERT_EQ(fen_Image_toYUint8Shrink(&model, &src.img, &win, r), FEN_OK);
      EXPECT_EQ(planeOf(ref.img).v, planeOf(model).v);
      fen_destruct_Image(&model);
      auto S = [&](int x, int y) { return luma(src, 4 + x, 2 + y); };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int want;
          if (r == 1) {
            want = ref.at<fen_Uint8>(x, y);
          } else if (r == 2) {
            want = (S(2 * x, 2 * y) + S(2 * x + 1, 2 * y + 1)) >> 1;
          } else if (r <= 4) {
            want = (S(r * x, r * y) + S(r * x + 2, r * y) + S(r * x, r * y + 2) + S(r * x + 2, r * y + 2)) >> 2;
          } else {
            long long sum = 0;
            for (int j = 0; j < r; ++j)
              for (int i = 0; i < r; ++i) sum += S(r * x + i, r * y + j);
            want = (int)((sum * (0x400000 / (r * r))) >> 22);
          }
          ASSERT_EQ(out.at<fen_Uint8>(x, y), want) << x << "," << y;
        }
      EXPECT_TRUE(out.guardsIntact());
    }
  // An executor that was never started cannot take the bands.
  fen_ParallelExecutor idle;
  ASSERT_EQ(fen_construct_ParallelExecutor(&idle, &env), FEN_OK);
  TestImage src(&env, 40, 40, FEN_IMAGE_FORMAT_UINT8), out(&env, 10, 10, FEN_IMAGE_FORMAT_UINT8);
  const fen_RectInt32 at0 = {0, 0, 0, 0};
  EXPECT_EQ(fen_SoftGyroUtil_shrinkImage(&out.img, &src.img, &at0, 2 * 32768, &idle), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_ParallelExecutor(&idle), FEN_OK);
}

TEST_F(Arena, NormalisationAndHalving) {
  for (int w : {1, 3, 4, 7, 33}) {
    TestImage src(&env, w, 11, FEN_IMAGE_FORMAT_UINT8, 2);
    src.random(rng);
    const Plane p = planeOf(src.img);
    long long sum = 0, sum2 = 0;
    for (int v : p.v) sum += v, sum2 += v * v;
    const long long n = (long long)p.v.size(), mean = sum / n;
    int sd = std::max((int)std::floor(std::sqrt((double)(sum2 / n - mean * mean))), 1);
    const int used = std::max(sd, 40);
    fen_Image out;
    fen_construct_Image(&out, &env);
    fen_Int32 m = 0, d = 0;
    ASSERT_EQ(fen_SoftGyroUtil_normalizeImage(&out, &src.img, &m, &d, 40, nullptr), FEN_OK);
    EXPECT_EQ(m, mean);
    EXPECT_EQ(d, used);
    const Plane got = planeOf(out);
    for (size_t i = 0; i < p.v.size(); ++i) {
      const long long k = (32768 / (2 * used)) * 128;
      const long long t = std::clamp<long long>((k * (p.v[i] - mean)) >> 15, -128, 127) + 128;
      ASSERT_EQ(got.v[i], t) << i;
    }
    // Given statistics are used as they are.
    m = 200, d = 1;
    ASSERT_EQ(fen_SoftGyroUtil_normalizeImage(&out, &src.img, &m, &d, 1, nullptr), FEN_OK);
    EXPECT_EQ(planeOf(out).v[0], p.v[0] >= 200 ? (p.v[0] > 200 ? 255 : 128) : 0);
    fen_destruct_Image(&out);
  }
  // A constant image maps to 128 in place.
  TestImage flat(&env, 9, 9, FEN_IMAGE_FORMAT_UINT8);
  flat.fill([] { return (fen_Uint8)31; });
  ASSERT_EQ(fen_SoftGyroUtil_normalizeImage(&flat.img, &flat.img, nullptr, nullptr, 0, nullptr), FEN_OK);
  for (int v : planeOf(flat.img).v) ASSERT_EQ(v, 128);

  // Halving: the six-tap patterns, with and without bands.
  for (auto [w, h] : {std::pair{10, 10}, {11, 70}, {64, 66}, {5, 4}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    TestImage src(&env, w, h, FEN_IMAGE_FORMAT_UINT8, 1);
    src.random(rng);
    fen_Image a, b;
    fen_construct_Image(&a, &env);
    fen_construct_Image(&b, &env);
    ASSERT_EQ(fen_SoftGyroUtil_shrink2ForMvecDetect(&a, &src.img, &executor), FEN_OK);
    ASSERT_EQ(fen_SoftGyroUtil_shrink2ForMvecDetect(&b, &src.img, nullptr), FEN_OK);
    ASSERT_EQ(a.width, (w - 2) >> 1);
    ASSERT_EQ(a.height, (h - 2) >> 1);
    const Plane s = planeOf(src.img), pa = planeOf(a);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const int X = 2 * x, Y = 2 * y;
        const int v = x % 2 == 0 ? s.at(X + 2, Y) + s.at(X + 3, Y + 1) + 2 * s.at(X + 1, Y + 1) +
                                       2 * s.at(X + 2, Y + 2) + s.at(X, Y + 2) + s.at(X + 1, Y + 3)
                                 : s.at(X + 1, Y) + s.at(X, Y + 1) + 2 * s.at(X + 2, Y + 1) +
                                       2 * s.at(X + 1, Y + 2) + s.at(X + 3, Y + 2) + s.at(X + 2, Y + 3);
        ASSERT_EQ(pa.at(x, y), v >> 3) << x << "," << y;
      }
    EXPECT_EQ(pa.v, planeOf(b).v);
    fen_destruct_Image(&a);
    fen_destruct_Image(&b);
  }
  fen_Image o;
  fen_construct_Image(&o, &env);
  EXPECT_EQ(fen_SoftGyroUtil_shrink2ForMvecDetect(&o, &flat.img, nullptr), FEN_OK);
  EXPECT_EQ(fen_SoftGyroUtil_shrink2ForMvecDetect(&flat.img, &flat.img, nullptr), FEN_ERROR_PARAM);
  TestImage tiny(&env, 1, 5, FEN_IMAGE_FORMAT_UINT8);
  EXPECT_EQ(fen_SoftGyroUtil_shrink2ForMvecDetect(&o, &tiny.img, nullptr), FEN_ERROR_PARAM);
  fen_destruct_Image(&o);
}

// ---- Block kernels ----

// The square spiral of radius r, walked step by step.
std::vector<std::pair<int, int>> spiralOf(int r) {
  std::vector<std::pair<int, int>> s = {{0, 0}};
  for (int k = 1; k <= r; ++k) {
    int x = k, y = -k + 1;
    s.push_back({x, y});
    const int dx[4] = {0, -1, 0, 1}, dy[4] = {1, 0, -1, 0};
    for (int d = 0; d < 4; ++d) {
      const int steps = d == 0 ? 2 * k - 1 : 2 * k;
      for (int i = 0; i < steps; ++i) s.push_back({x += dx[d], y += dy[d]});
    }
  }
  return s;
}

struct BmModel {
  int t[49];
  long long mean;
  static long long meanOf(long long sum) { return sum * 1337 + ((sum * 15381) >> 15); }
  BmModel(const Plane &p, int x, int y) {
    long long sum = 0;
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) sum += t[7 * j + i] = p.at(x - 3 + i, y - 3 + j);
    mean = meanOf(sum);
  }
  long long cost(const Plane &p, int cx, int cy) const {
    long long sum = 0, c = 0;
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) sum += p.at(cx - 3 + i, cy - 3 + j);
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) c += std::llabs(65536LL * (t[7 * j + i] - p.at(cx - 3 + i, cy - 3 + j)) + meanOf(sum) - mean);
    return c;
  }
  // Returns the moved position; quality written with rel.
  void align(const Plane &p, int *px, int *py, int r, bool rel, int *q) const {
    const int cx = *px >> 15, cy = *py >> 15;
    if (cx - 3 < r || cy - 3 < r || cy + r + 3 >= p.h || cx + r + 3 >= p.w) return;
    long long best = 0x31000000, second = 0x31000000;
    int bx = cx, by = cy;
    for (auto [dx, dy] : spiralOf(r)) {
      const int X = cx + dx, Y = cy + dy;
      if (X <= 2 || Y <= 2 || X >= p.w - 3 || Y >= p.h - 3) continue;
      const long long c = cost(p, X, Y);
      if (!rel) {
        if (c < best) best = c, bx = X, by = Y;
      } else if (c < second) {
        second = c;
        if (second < best) std::swap(best, second), bx = X, by = Y;
      }
    }
    *px = bx << 15, *py = by << 15;
    if (rel) *q = (int)std::clamp<long long>((second - best + 0xFFFF) >> 16, 0, 255);
  }
};

struct IciaModel {
  int g[98];
  long long sxt, syt, hx, hy;
  bool ok;
  IciaModel(const Plane &p, int x, int y) {
    long long gx2 = 0, gy2 = 0, a = 0, b = 0;
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) {
        const int X = x - 3 + i, Y = y - 3 + j;
        const int gx = p.at(X - 1, Y) - p.at(X + 1, Y), gy = p.at(X, Y - 1) - p.at(X, Y + 1);
        g[2 * (7 * j + i)] = gx, g[2 * (7 * j + i) + 1] = gy;
        a += p.at(X, Y) * gx, b += p.at(X, Y) * gy, gx2 += gx * gx, gy2 += gy * gy;
      }
    sxt = 32 * a, syt = 32 * b, hx = gx2 / 2, hy = gy2 / 2;
    ok = !(gx2 < (gy2 >> 5) || gy2 < (gx2 >> 5) || gx2 < 32 || gy2 < 32);
  }
  void align(const Plane &p, int *px, int *py, int r) const {
    int C = (*px >> 15) - 3, B = (*py >> 15) - 3, fx = (*px >> 10) & 31, fy = (*py >> 10) & 31;
    const int c0 = std::max(C - r, 0), c1 = std::min(p.w - 8, C + r), b0 = std::max(B - r, 0), b1 = std::min(p.h - 8, B + r);
    auto inside = [&] { return c0 <= C && C <= c1 && b0 <= B && B <= b1; };
    auto lost = [&] { *px = *py = (int)0xC0000000; };
    if (!inside()) return lost();
    std::vector<std::pair<long long, long long>> seen = {{32LL * C + fx, 32LL * B + fy}};
    for (int n = 0; n <= 20; ++n) {
      long long S[2][2][2];  // [sy][sx][axis]
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          long long ax = 0, ay = 0;
          for (int k = 0; k < 49; ++k) {
            const int v = p.at(C + k % 7 + sx, B + k / 7 + sy);
            ax += g[2 * k] * v, ay += g[2 * k + 1] * v;
          }
          S[sy][sx][0] = ax, S[sy][sx][1] = ay;
        }
      auto lerp = [&](int a) {
        return fy * ((S[1][1][a] * fx + (32 - fx) * S[1][0][a]) >> 5) + (32 - fy) * ((S[0][1][a] * fx + (32 - fx) * S[0][0][a]) >> 5);
      };
      long long dx = (lerp(0) - sxt) / hx, dy = (lerp(1) - syt) / hy;
      fx += (int)std::clamp<long long>(dx, -32, 32), fy += (int)std::clamp<long long>(dy, -32, 32);
      const std::pair<long long, long long> pos = {32LL * C + fx, 32LL * B + fy};
      if (pos == seen.back()) {
        *px = C * 32768 + fx * 1024 + 3 * 32768, *py = B * 32768 + fy * 1024 + 3 * 32768;
        return;
      }
      if (seen.size() >= 2 && pos == seen[seen.size() - 2]) return lost();
      if (fx < 0) fx += 32, --C;
      if (fx >= 32) fx -= 32, ++C;
      if (fy < 0) fy += 32, --B;
      if (fy >= 32) fy -= 32, ++B;
      if (!inside()) return lost();
      seen.push_back(pos);
    }
    lost();
  }
};

// Noise, and a texture on which ICIA converges.
void fillCase(TestImage &t, std::mt19937 &rng, bool texture) {
  if (!texture) return t.random(rng);
  const sg_test::Texture tex(rng, 12);
  sg_test::render(t, tex);
}

TEST_F(Arena, BlockKernelsMatchModels) {
  alignas(16) fen_Uint8 rec[FEN_SOFT_GYRO_BLOCK_RECORD_SIZE];
  int converged = 0, lost = 0, rel_hits = 0;
  for (int round = 0; round < 12; ++round) {
    TestImage base(&env, 48, 40, FEN_IMAGE_FORMAT_UINT8, 3), cur(&env, 48, 40, FEN_IMAGE_FORMAT_UINT8, 1);
    const bool texture = round % 2 == 1;
    fillCase(base, rng, texture);
    if (texture) {
      // The current image: the base shifted by a fraction of a pixel.
      std::mt19937 same = rng;
      const sg_test::Texture tex(same, 12);
      const double H[9] = {1, 0, 0.4 + 0.1 * round / 12, 0, 1, -0.3, 0, 0, 1};
      sg_test::render(cur, tex, H);
    } else {
      cur.random(rng);
    }
    const Plane pb = planeOf(base.img), pc = planeOf(cur.img);
    for (int k = 0; k < 60; ++k) {
      const int x = 4 + (int)(rng() % 40), y = 4 + (int)(rng() % 32), r = (int)(rng() % 5);
      const int px0 = (int)(rng() % (48 * 32768)), py0 = (int)(rng() % (40 * 32768));
      const fen_Int32 radius[2] = {r, r};
      // BM7x7 plain and with confidence.
      for (bool relq : {false, true}) {
        ASSERT_EQ(fen_SoftGyroBlockBM7x7_init(rec, &base.img, x, y, 0), FEN_OK);
        const BmModel bm(pb, x, y);
        fen_Int32 gx = px0, gy = py0, q = -5;
        int mx = px0, my = py0, mq = -5;
        if (relq)
          fen_SoftGyroBlockBM7x7_alignmentWithRel(rec, &cur.img, &gx, &gy, radius, &q);
        else
          fen_SoftGyroBlockBM7x7_alignment(rec, &cur.img, &gx, &gy, radius, &q);
        bm.align(pc, &mx, &my, r, relq, &mq);
        ASSERT_EQ(gx, mx) << x << "," << y << " r " << r;
        ASSERT_EQ(gy, my);
        ASSERT_EQ(q, mq);
        rel_hits += relq && q > 0 && q < 255;
      }
      // ICIA7x7 from a start near the point.
      const IciaModel icia(pb, x, y);
      ASSERT_EQ(fen_SoftGyroBlockICIA7x7_init(rec, &base.img, x, y, 0), icia.ok ? FEN_OK : FEN_ERROR);
      if (!icia.ok) continue;
      const fen_SoftGyroBlockICIA7x7 *ir = (const fen_SoftGyroBlockICIA7x7 *)rec;
      for (int i = 0; i < 98; ++i) ASSERT_EQ(ir->grad[i], icia.g[i]);
      ASSERT_EQ(ir->hx, icia.hx);
      ASSERT_EQ(ir->sxt, icia.sxt);
      // Starts up to 2.5 pixels away: steps meet their one-pixel clamp.
      fen_Int32 ix = (x << 15) + (int)(rng() % 163840) - 81920, iy = (y << 15) + (int)(rng() % 163840) - 81920, q = 9;
      int mx = ix, my = iy;
      fen_SoftGyroBlockICIA7x7_alignment(rec, &cur.img, &ix, &iy, radius, &q);
      icia.align(pc, &mx, &my, r);
      ASSERT_EQ(ix, mx) << x << "," << y << " r " << r;
      ASSERT_EQ(iy, my);
      ASSERT_EQ(q, 9);
      (ix < 0 ? lost : converged)++;
    }
  }
  // Both outcomes and graded confidences were met.
  EXPECT_GT(converged, 50);
  EXPECT_GT(lost, 20);
  EXPECT_GT(rel_hits, 20);
}

TEST_F(Arena, BlockKernelEdges) {
  alignas(16) fen_Uint8 rec[FEN_SOFT_GYRO_BLOCK_RECORD_SIZE];
  TestImage img(&env, 30, 30, FEN_IMAGE_FORMAT_UINT8);
  img.random(rng);
  // BM: the block must lie inside; a search touching the border returns the
  // prediction and the quality untouched; radius 0 rates the start 255.
  EXPECT_EQ(fen_SoftGyroBlockBM7x7_init(rec, &img.img, 2, 10, 0), FEN_ERROR);
  EXPECT_EQ(fen_SoftGyroBlockBM7x7_init(rec, &img.img, 27, 10, 0), FEN_ERROR);
  ASSERT_EQ(fen_SoftGyroBlockBM7x7_init(rec, &img.img, 10, 10, 0), FEN_OK);
  fen_Int32 radius[2] = {3, 3}, x = 5 * 32768 + 77, y = 10 * 32768, q = 42;
  fen_SoftGyroBlockBM7x7_alignmentWithRel(rec, &img.img, &x, &y, radius, &q);
  EXPECT_EQ(x, 5 * 32768 + 77);
  EXPECT_EQ(q, 42);
  radius[0] = 0;
  x = 10 * 32768 + 5;
  fen_SoftGyroBlockBM7x7_alignmentWithRel(rec, &img.img, &x, &y, radius, &q);
  EXPECT_EQ(x, 10 * 32768);
  EXPECT_EQ(q, 255);
  // ICIA: flat and one-sided textures are refused; converging on the start
  // keeps its fraction.
  TestImage flat(&env, 30, 30, FEN_IMAGE_FORMAT_UINT8), stripes(&env, 30, 30, FEN_IMAGE_FORMAT_UINT8);
  flat.fill([] { return (fen_Uint8)90; });
  for (int yy = 0; yy < 30; ++yy)
    for (int xx = 0; xx < 30; ++xx) stripes.at<fen_Uint8>(xx, yy) = (fen_Uint8)(yy % 3 * 70);
  EXPECT_EQ(fen_SoftGyroBlockICIA7x7_init(rec, &flat.img, 10, 10, 0), FEN_ERROR);
  EXPECT_EQ(fen_SoftGyroBlockICIA7x7_init(rec, &stripes.img, 10, 10, 0), FEN_ERROR);
  EXPECT_EQ(fen_SoftGyroBlockICIA7x7_init(rec, &img.img, 3, 10, 0), FEN_ERROR);
  TestImage smooth(&env, 40, 40, FEN_IMAGE_FORMAT_UINT8);
  const sg_test::Texture tex(rng, 12);
  sg_test::render(smooth, tex);
  ASSERT_EQ(fen_SoftGyroBlockICIA7x7_init(rec, &smooth.img, 20, 20, 0), FEN_OK);
  radius[0] = 2;
  x = 20 * 32768, y = 20 * 32768;
  fen_SoftGyroBlockICIA7x7_alignment(rec, &smooth.img, &x, &y, radius, &q);
  EXPECT_EQ(x, 20 * 32768);
  EXPECT_EQ(y, 20 * 32768);
  // Hybrid: the strength picks the kernel and the radius.
  for (auto [type, strength, kind] : {std::tuple{2, 30, 1}, {2, 31, 0}, {4, 50, 3}, {4, 51, 0}}) {
    fen_SoftGyroBlock tbl;
    ASSERT_EQ(fen_SoftGyroBlock_getFuncTbl(&tbl, type), FEN_OK);
    ASSERT_EQ(tbl.init(rec, &smooth.img, 20, 20, strength), FEN_OK);
    EXPECT_EQ(((fen_SoftGyroBlockHybrid *)rec)->kind, kind);
    EXPECT_EQ(tbl.getPackedSize(), 140);
  }
  fen_SoftGyroBlock tbl;
  EXPECT_EQ(fen_SoftGyroBlock_getFuncTbl(&tbl, 5), FEN_ERROR_PARAM);
  EXPECT_EQ(tbl.init, nullptr);
  // A Hybrid record of an unknown kind loses the point.
  ((fen_SoftGyroBlockHybrid *)rec)->kind = 7;
  x = y = 20 * 32768;
  fen_SoftGyroBlockHybrid_alignment(rec, &smooth.img, &x, &y, radius, &q);
  EXPECT_EQ(x, FEN_SOFT_GYRO_POS_LOST);
}

TEST_F(Arena, PackedRecordsRoundTrip) {
  fen_SoftGyroBlockICIA7x7 a, b;
  std::uniform_int_distribution<int> g(-255, 255);
  for (int &v : a.grad) v = g(rng);
  a.grad[0] = -255, a.grad[1] = -1, a.grad[2] = 255, a.grad[97] = -3;
  a.sxt = -123456, a.syt = 99999, a.hx = 7777, a.hy = 1;
  fen_Uint8 buf[140];
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(fen_SoftGyroBlockICIA7x7_pack(&a, buf, -5, 300, 200), FEN_OK);
  EXPECT_EQ(buf[6], 0);
  fen_Int32 x, y, q;
  ASSERT_EQ(fen_SoftGyroBlockICIA7x7_unpack(&b, &x, &y, &q, buf), FEN_OK);
  EXPECT_EQ(0, memcmp(a.grad, b.grad, sizeof a.grad));
  EXPECT_EQ(b.sxt, a.sxt);
  EXPECT_EQ(b.hy, 1);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 300);
  EXPECT_EQ(q, 200);
  // The low bits: gradient 97 (odd, negative) is the last of byte 13, bit 0.
  EXPECT_EQ(buf[122 + 13] & 1, 1);
  EXPECT_EQ((fen_Int8)buf[24], -128);
  // A zero Hessian term or an impossible sum is refused.
  a.hx = 0;
  fen_SoftGyroBlockICIA7x7_pack(&a, buf, 0, 0, 0);
  EXPECT_EQ(fen_SoftGyroBlockICIA7x7_unpack(&b, &x, &y, &q, buf), FEN_ERROR_PARAM);
  a.hx = 5, a.sxt = 0x7FFFFFFF;
  fen_SoftGyroBlockICIA7x7_pack(&a, buf, 0, 0, 0);
  EXPECT_EQ(fen_SoftGyroBlockICIA7x7_unpack(&b, &x, &y, &q, buf), FEN_ERROR_PARAM);

  fen_SoftGyroBlockBM7x7 m = {}, n = {};
  for (int i = 0; i < 49; ++i) m.tmpl[i] = (fen_Uint8)rng();
  m.mean = 1234567;
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(fen_SoftGyroBlockBM7x7_pack(&m, buf, 17, -2, 77), FEN_OK);
  EXPECT_EQ(buf[49] | buf[50] | buf[51], 0);
  ASSERT_EQ(fen_SoftGyroBlockBM7x7_unpack(&n, &x, &y, &q, buf), FEN_OK);
  EXPECT_EQ(0, memcmp(m.tmpl, n.tmpl, 49));
  EXPECT_EQ(n.mean, m.mean);
  EXPECT_EQ(x, 17);
  EXPECT_EQ(y, -2);
  EXPECT_EQ(q, 77);
  m.mean = 255 * 65536 + 1;
  fen_SoftGyroBlockBM7x7_pack(&m, buf, 0, 0, 0);
  EXPECT_EQ(fen_SoftGyroBlockBM7x7_unpack(&n, &x, &y, &q, buf), FEN_ERROR_PARAM);

  // Hybrid: kind first; an unknown kind is refused.
  fen_SoftGyroBlockHybrid h = {}, h2 = {};
  h.kind = 3;
  fen_SoftGyroBlock_getFuncTbl(&h.funcs, 3);
  h.inner.bm = n;
  h.inner.bm.mean = 1000;
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(fen_SoftGyroBlockHybrid_pack(&h, buf, 8, 9, 10), FEN_OK);
  EXPECT_EQ(buf[139], 0);
  ASSERT_EQ(fen_SoftGyroBlockHybrid_unpack(&h2, &x, &y, &q, buf), FEN_OK);
  EXPECT_EQ(h2.kind, 3);
  EXPECT_EQ(h2.funcs.alignment, &fen_SoftGyroBlockBM7x7_alignmentWithRel);
  EXPECT_EQ(h2.inner.bm.mean, 1000);
  buf[0] = 2;
  EXPECT_EQ(fen_SoftGyroBlockHybrid_unpack(&h2, &x, &y, &q, buf), FEN_ERROR_PARAM);
}

// ---- Point lists ----

fen_FeatPntList pointsOf(fen_Env *env, const std::vector<std::pair<int, int>> &pts, int strength = 100) {
  fen_FeatPntList l;
  fen_construct_FeatPntList(&l, (fen_Int32)pts.size(), env);
  for (auto [x, y] : pts) {
    fen_FeatPnt p = {};
    p.x = x, p.y = y, p.strength = strength;
    fen_FeatPntList_add(&l, &p);
  }
  return l;
}

struct ListFixture : Arena {
  fen_SoftGyroFPList a, b;
  void SetUp() override {
    Arena::SetUp();
    fen_construct_SoftGyroFPList(&a, &env);
    fen_construct_SoftGyroFPList(&b, &env);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_SoftGyroFPList(&a), FEN_OK);
    EXPECT_EQ(fen_destruct_SoftGyroFPList(&b), FEN_OK);
    Arena::TearDown();
  }
  static std::vector<int> positions(const fen_SoftGyroFPList &l) {
    std::vector<int> v;
    for (int i = 0; i < l.num; ++i) v.insert(v.end(), {l.pos_x[i], l.pos_y[i], l.quality[i], l.inlier[i]});
    return v;
  }
};

TEST_F(ListFixture, BuildTrackAndCopy) {
  TestImage base(&env, 120, 90, FEN_IMAGE_FORMAT_UINT8), cur(&env, 120, 90, FEN_IMAGE_FORMAT_UINT8);
  const sg_test::Texture tex(rng);
  sg_test::render(base, tex);
  const double H[9] = {1.0, 0.01, 1.6, -0.01, 1.0, -0.7, 0, 0, 1};
  sg_test::render(cur, tex, H);
  // Points at the borders of the allowed range and beyond.
  std::vector<std::pair<int, int>> pts = {{3, 20}, {4, 20}, {115, 20}, {116, 20}, {50, 85}, {50, 86}};
  for (int i = 0; i < 80; ++i) pts.push_back({8 + (int)(rng() % 104), 8 + (int)(rng() % 74)});
  fen_FeatPntList feat = pointsOf(&env, pts);
  ASSERT_EQ(fen_SoftGyroFPList_set(&a, &feat, &base.img, 3), FEN_OK);
  EXPECT_EQ(a.block_type, 3);
  ASSERT_EQ(a.num, (int)pts.size() - 3);  // x = 3, x = 116, y = 86 dropped
  EXPECT_EQ(a.x[0], 4);
  EXPECT_EQ(a.x[1], 115);
  EXPECT_EQ(a.pos_x[0], FEN_SOFT_GYRO_POS_LOST);
  // The inverse motion predicts where the points went.
  fen_Mvec8Real m = {{1.0, -0.01, -1.6, 0.01, 1.0, 0.7, 0, 0, 1}, {0, 0, 0}};
  fen_Mvec8Real inv;
  double Hm[9];
  for (int i = 0; i < 9; ++i) Hm[i] = H[i];
  fen_Mvec8Real hm = {{Hm[0], Hm[1], Hm[2], Hm[3], Hm[4], Hm[5], Hm[6], Hm[7], Hm[8]}, {0, 0, 0}};
  fen_Mvec8Real_inv(&inv, &hm);
  m = inv;
  const fen_Int32 radius[2] = {3, 3};
  ASSERT_EQ(fen_SoftGyroFPList_copy(&b, &a), FEN_OK);
  fen_SoftGyroBlock_getFuncTbl(&b.funcs, 3);
  ASSERT_EQ(fen_SoftGyroFPList_updatePos(&a, &cur.img, &m, radius, &executor), FEN_OK);
  ASSERT_EQ(fen_SoftGyroFPList_updatePos(&b, &cur.img, &m, radius, nullptr), FEN_OK);
  EXPECT_EQ(positions(a), positions(b));
  int near = 0;
  for (int i = 0; i < a.num; ++i) {
    if (a.pos_x[i] < 0) continue;
    double ex, ey;
    fen_Mvec8Real_trans2DReal(&m, &ex, &ey, a.x[i], a.y[i]);
    near += std::hypot(a.pos_x[i] / 32768.0 - ex, a.pos_y[i] / 32768.0 - ey) <= 0.75;
  }
  EXPECT_GT(near, a.num * 3 / 4);

  // Table tracking on patches equals plain tracking on the mapped image.
  fen_Int32 table[256];
  TestImage mapped(&env, 120, 90, FEN_IMAGE_FORMAT_UINT8);
  for (int v = 0; v < 256; ++v) table[v] = std::clamp(128 + (v - 120) * 3 / 2, 0, 255);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) mapped.at<fen_Uint8>(x, y) = (fen_Uint8)table[cur.at<fen_Uint8>(x, y)];
  ASSERT_EQ(fen_SoftGyroFPList_updatePos2(&a, &cur.img, &m, radius, 0, 0, table), FEN_OK);
  ASSERT_EQ(fen_SoftGyroFPList_updatePos(&b, &mapped.img, &m, radius, nullptr), FEN_OK);
  int patched = 0;
  for (int i = 0; i < a.num; ++i) {
    fen_Int32 px, py;
    fen_Mvec8Real_trans2DF32(&m, &px, &py, a.x[i] << 15, a.y[i] << 15);
    // A patch of 13 x 13 pixels around the prediction must fit.
    const bool fits = (px >> 15) >= 6 && (px >> 15) + 6 < 120 && (py >> 15) >= 6 && (py >> 15) + 6 < 90;
    if (!fits) {
      EXPECT_EQ(a.pos_x[i], FEN_SOFT_GYRO_POS_OUTSIDE) << i;
      continue;
    }
    ++patched;
    EXPECT_EQ(a.pos_x[i], b.pos_x[i]) << i;
    EXPECT_EQ(a.pos_y[i], b.pos_y[i]) << i;
    EXPECT_EQ(a.quality[i], b.quality[i]) << i;
  }
  EXPECT_GT(patched, 60);

  // Predictions exactly at 3.0 pixels are tracked, at width - 3 not.
  fen_Mvec8Real shift = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  shift.m[2] = 3.0 - 4.0;
  ASSERT_EQ(fen_SoftGyroFPList_updatePos(&a, &cur.img, &shift, radius, nullptr), FEN_OK);
  EXPECT_NE(a.pos_x[0], FEN_SOFT_GYRO_POS_OUTSIDE);
  shift.m[2] = 117.0 - 115.0;
  ASSERT_EQ(fen_SoftGyroFPList_updatePos(&a, &cur.img, &shift, radius, nullptr), FEN_OK);
  EXPECT_EQ(a.pos_x[1], FEN_SOFT_GYRO_POS_OUTSIDE);
  EXPECT_EQ(a.pos_y[1], FEN_SOFT_GYRO_POS_OUTSIDE);

  // The residual history against the motion.
  a.pos_x[2] = (a.x[2] << 15) + 5 * 1024, a.pos_y[2] = (a.y[2] << 15) - 7 * 1024 - 1;
  const fen_Mvec8Real id = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  ASSERT_EQ(fen_SoftGyroFPList_updateSt(&a, &id), FEN_OK);
  ASSERT_EQ(fen_SoftGyroFPList_updateSt(&a, &id), FEN_OK);
  EXPECT_EQ(a.update_num, 2);
  EXPECT_EQ(a.history[4], 2 * ((25 + 64) >> 5));
  EXPECT_EQ(a.history[5], 2);

  // Bad arguments.
  const fen_Int32 negative[2] = {-1, 3};
  EXPECT_EQ(fen_SoftGyroFPList_updatePos(&a, &cur.img, &m, negative, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_SoftGyroFPList_set(&a, &feat, &base.img, 9), FEN_ERROR_PARAM);
  EXPECT_EQ(a.num, 0);
  TestImage rgb(&env, 20, 20, FEN_IMAGE_FORMAT_RGB888);
  EXPECT_EQ(fen_SoftGyroFPList_set(&a, &feat, &rgb.img, 1), FEN_ERROR_PARAM);
  fen_destruct_FeatPntList(&feat);
}

TEST_F(ListFixture, PackedListsAndFeatureChoice) {
  TestImage base(&env, 100, 80, FEN_IMAGE_FORMAT_UINT8, 3);
  const sg_test::Texture tex(rng);
  sg_test::render(base, tex);
  fen_FeatPntList feat, feat2;
  fen_construct_FeatPntList(&feat, 128, &env);
  fen_construct_FeatPntList(&feat2, 128, &env);
  // The banded strength image chooses the same points.
  ASSERT_EQ(fen_SoftGyroFeatPntList_calc(&feat, &base.img, 128, 7, 0, 0x4000, 4, &executor), FEN_OK);
  ASSERT_EQ(fen_SoftGyroFeatPntList_calc(&feat2, &base.img, 128, 7, 0, 0x4000, 4, nullptr), FEN_OK);
  ASSERT_GT(feat.num, 60);
  ASSERT_EQ(feat.num, feat2.num);
  EXPECT_EQ(0, memcmp(feat.p_feat_pnt, feat2.p_feat_pnt, sizeof(fen_FeatPnt) * feat.num));
  TestImage narrow(&env, 23, 80, FEN_IMAGE_FORMAT_UINT8), wide(&env, 24, 80, FEN_IMAGE_FORMAT_UINT8);
  sg_test::render(narrow, tex);
  sg_test::render(wide, tex);
  ASSERT_EQ(fen_SoftGyroFeatPntList_calc(&feat2, &narrow.img, 128, 7, 0, 0x4000, 4, &executor), FEN_OK);
  EXPECT_EQ(feat2.num, 0);
  ASSERT_EQ(fen_SoftGyroFeatPntList_calc(&feat2, &wide.img, 128, 7, 0, 0x4000, 4, &executor), FEN_OK);
  EXPECT_GT(feat2.num, 0);

  for (int type : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(fen_SoftGyroFPList_set(&a, &feat, &base.img, type), FEN_OK);
    ASSERT_GT(a.num, 10);
    fen_Int32 size = 0;
    ASSERT_EQ(fen_SoftGyroFPList_getDumpSize(&a, &size), FEN_OK);
    EXPECT_EQ(size, a.num * (type == 0 ? 136 : type == 2 || type == 4 ? 140 : 68));
    std::vector<fen_Uint8> buf(size);
    ASSERT_EQ(fen_SoftGyroFPList_dumpPacked(&a, buf.data()), FEN_OK);
    ASSERT_EQ(fen_SoftGyroFPList_loadPacked(&b, a.num, buf.data(), type), FEN_OK);
    ASSERT_EQ(b.num, a.num);
    EXPECT_EQ(0, memcmp(a.x, b.x, 4 * a.num));
    EXPECT_EQ(0, memcmp(a.quality, b.quality, 4 * a.num));
    // The reloaded list tracks exactly like the original.
    const fen_Mvec8Real m = {{1, 0, 0.7, 0, 1, -0.4, 0, 0, 1}, {0, 0, 0}};
    const fen_Int32 radius[2] = {2, 1};
    fen_SoftGyroFPList_updatePos(&a, &base.img, &m, radius, nullptr);
    fen_SoftGyroFPList_updatePos(&b, &base.img, &m, radius, nullptr);
    EXPECT_EQ(positions(a), positions(b));
  }
  // Count 0 keeps single-entry arrays; NULL is ignored; a bad record clears.
  fen_Uint8 none[4] = {};
  ASSERT_EQ(fen_SoftGyroFPList_loadPacked(&b, 0, none, 1), FEN_OK);
  EXPECT_EQ(b.num, 0);
  EXPECT_NE(b.x, nullptr);
  EXPECT_EQ(fen_SoftGyroFPList_loadPacked(nullptr, 3, none, 1), FEN_OK);
  std::vector<fen_Uint8> bad(136, 0);
  EXPECT_EQ(fen_SoftGyroFPList_loadPacked(&b, 1, bad.data(), 0), FEN_ERROR_PARAM);
  EXPECT_EQ(b.num, 0);
  EXPECT_EQ(b.x, nullptr);
  fen_destruct_FeatPntList(&feat);
  fen_destruct_FeatPntList(&feat2);
}

}  // namespace
