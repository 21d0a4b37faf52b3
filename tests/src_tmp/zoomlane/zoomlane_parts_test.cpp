// The zoom preview's parts against models written here: the lens tables
// and point mapping, the motion-vector updaters, the colour correction (bit
// for bit on noise), and the engine's index checks and grid scaling.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "fen_raw_double.h"
#include "zoomlane/fen_color_correction.h"
#include "zoomlane/fen_zoomlane.h"
#include "zoomlane/fennic_zoomlane.h"
#include "zoomlane/fennic_zoomlane_state.h"
#include "zoomlane_scene.h"

namespace {

constexpr fen_Result kOk = FEN_OK, kParam = FEN_ERROR_PARAM, kState = FEN_ERROR_STATE;

struct Arena {
  std::vector<uint8_t> mem;
  fen_Env env;
  explicit Arena(size_t bytes) : mem(bytes) { EXPECT_EQ(fen_construct_Env(&env, mem.data(), (fen_Uint32)bytes), kOk); }
  ~Arena() { EXPECT_EQ(fen_destruct_Env(&env), kOk); }
};

uint32_t nextRandom(uint32_t *seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// ---------------------------------------------------------------- lens

const double kStep = (double)1.1f / 1024;

double forwardModel(const double k[4], double t) {
  const double t2 = t * t;
  return t * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2);
}

// The first entry above t by a plain scan over the rising start of the
// curve; none: the end of that start.
double inverseModel(const double *fwd, double t) {
  int rise = 0;
  while (rise < 1024 && fwd[rise + 1] > fwd[rise]) rise++;
  for (int i = 1; i <= rise; i++)
    if (fwd[i] > t) {
      const double frac = (t - fwd[i - 1]) / (fwd[i] - fwd[i - 1]);
      return (frac * i + (1 - frac) * (i - 1)) * kStep;
    }
  return rise * kStep;
}

TEST(ZoomlaneLens, TablesAndPointsFollowThePolynomial) {
  Arena arena(1 << 16);
  struct Case {
    double k[4];
    int type;
  } const cases[] = {
      {{0.08, -0.02, 0.004, 0}, 0},  // mild pincushion
      {{-0.12, 0.01, 0, 0}, 1},      // barrel
      {{-0.9, 0.1, 0, 0}, 2},        // strong barrel: the curve turns back inside the table
  };
  for (const Case &c : cases) {
    fen_Zoomlane_Lens lens;
    ASSERT_EQ(fen_construct_Zoomlane_Lens(&lens, &arena.env), kOk);
    ASSERT_EQ(fen_Zoomlane_Lens_init(&lens), kOk);
    ASSERT_EQ(fen_Zoomlane_Lens_setParams(&lens, 641, 481, c.type, c.k, 70.0), kOk);
    for (int i = 0; i < 1025; i++) ASSERT_EQ(lens.forward[i], forwardModel(c.k, i * kStep)) << i;
    for (int j = 0; j < 1025; j++) {
      ASSERT_EQ(lens.inverse[j], inverseModel(lens.forward, j * kStep)) << j;
      ASSERT_LE(lens.inverse[j], 1024 * kStep);
    }
    const double seg[3] = {641, 481, 2 * hypot(320, 240)};
    EXPECT_NEAR(lens.focal_length, seg[c.type] / 2 / tan(35.0 * M_PI / 180), 1e-9);
    // Points: the centre stays, a corner sits at radius 1, beyond 1.1 the
    // last entry.
    uint32_t seed = 7;
    for (int n = 0; n < 200; n++) {
      const double x = nextRandom(&seed) % 9000 / 10.0 - 130, y = nextRandom(&seed) % 7000 / 10.0 - 110;
      double ox = 0, oy = 0;
      ASSERT_EQ(fen_Zoomlane_Lens_distortSrcPoint(&lens, &ox, &oy, x, y), kOk);
      // The library's hypot, as the lens uses it.
      const double r = 2 * fen_RawDouble_hypot(x - 320, y - 240) / (2 * fen_RawDouble_hypot(320, 240));
      const double f = r * 1024 / (double)1.1f;
      const int i = (int)f;
      const double g = f < 1024 ? lens.forward[i] + (f - i) * (lens.forward[i + 1] - lens.forward[i]) : lens.forward[1024];
      ASSERT_EQ(ox, 320 + (x - 320) * (g / r));
      ASSERT_EQ(oy, 240 + (y - 240) * (g / r));
    }
    double ox = 0, oy = 0;
    ASSERT_EQ(fen_Zoomlane_Lens_correctSrcPoint(&lens, &ox, &oy, 320, 240), kOk);
    EXPECT_EQ(ox, 320);
    EXPECT_EQ(oy, 240);
    ASSERT_EQ(fen_Zoomlane_Lens_correctSrcPoint(&lens, &ox, &oy, 1e12, 240), kOk);
    EXPECT_TRUE(isfinite(ox));
    EXPECT_EQ(fen_destruct_Zoomlane_Lens(&lens), kOk);
  }
}

TEST(ZoomlaneLens, RoundTripAndRefusals) {
  Arena arena(1 << 16);
  fen_Zoomlane_Lens lens;
  const double k[4] = {0.05, 0, 0, 0}, bad[4] = {NAN, 0, 0, 0};
  ASSERT_EQ(fen_construct_Zoomlane_Lens(&lens, &arena.env), kOk);
  EXPECT_EQ(fen_Zoomlane_Lens_setParams(&lens, 640, 480, 0, k, 60), kState);  // no tables yet
  ASSERT_EQ(fen_Zoomlane_Lens_init(&lens), kOk);
  EXPECT_EQ(fen_Zoomlane_Lens_setParams(&lens, 640, 480, 3, k, 60), kParam);
  EXPECT_EQ(fen_Zoomlane_Lens_setParams(&lens, 640, 480, 0, bad, 60), kParam);
  EXPECT_EQ(fen_Zoomlane_Lens_setParams(&lens, 0, 480, 0, k, 60), kParam);
  EXPECT_EQ(fen_Zoomlane_Lens_setParams(&lens, 640, 480, 0, nullptr, 60), kParam);
  EXPECT_EQ(fen_Zoomlane_Lens_setParams(&lens, 640, 480, 0, k, 180), kParam);
  ASSERT_EQ(fen_Zoomlane_Lens_setParams(&lens, 640, 480, 0, k, 60), kOk);
  EXPECT_EQ(lens.seg_x0, -0.5);
  EXPECT_EQ(lens.seg_y0, 239.0);  // (480 - 1) / 2 truncated
  double worst = 0;
  for (int y = 0; y < 480; y += 37)
    for (int x = 0; x < 640; x += 41) {
      double dx, dy, cx, cy;
      fen_Zoomlane_Lens_distortSrcPoint(&lens, &dx, &dy, x, y);
      fen_Zoomlane_Lens_correctSrcPoint(&lens, &cx, &cy, dx, dy);
      worst = fmax(worst, hypot(cx - x, cy - y));
    }
  EXPECT_LT(worst, 0.05);
  EXPECT_EQ(fen_Zoomlane_Lens_getBufferSize(), 16400);
  EXPECT_EQ(fen_Zoomlane_Lens_recycle(&lens), kOk);
  EXPECT_EQ(lens.forward, nullptr);
  EXPECT_EQ(fen_destruct_Zoomlane_Lens(&lens), kOk);
}

// ---------------------------------------------------------------- updaters

fen_Mvec8Real randomMatrix(uint32_t *seed) {
  fen_Mvec8Real m;
  fen_Mvec8Real_setIdentity(&m);
  const double a = ((int)(nextRandom(seed) % 200) - 100) * 1e-4, s = 1 + ((int)(nextRandom(seed) % 200) - 100) * 1e-4;
  m.m[0] = s * cos(a), m.m[1] = -s * sin(a), m.m[3] = s * sin(a), m.m[4] = s * cos(a);
  m.m[2] = ((int)(nextRandom(seed) % 2000) - 1000) * 0.01, m.m[5] = ((int)(nextRandom(seed) % 2000) - 1000) * 0.01;
  return m;
}

double cornerScore(const fen_Mvec8Real &last, const fen_Mvec8Real &c) {
  fen_Mvec8Real ci, d;
  fen_Mvec8Real_inv(&ci, &c);
  fen_Mvec8Real_mult(&d, &last, &ci);
  const double corners[4][2] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}};
  double sum = 0;
  for (const auto &p : corners) {
    double x, y;
    fen_Mvec8Real_trans2DReal(&d, &x, &y, p[0], p[1]);
    sum += hypot(x - p[0], y - p[1]);
  }
  return sum / 4;
}

TEST(ZoomlaneUpdater, EveryTypeMatchesItsModel) {
  Arena arena(1 << 18);
  uint32_t seed = 99;
  std::vector<fen_Mvec8Real> in;
  for (int i = 0; i < 12; i++) in.push_back(randomMatrix(&seed));
  for (int type = 0; type <= 5; type++) {
    fen_Zoomlane_MvecUpdater u;
    ASSERT_EQ(fen_construct_Zoomlane_MvecUpdater(&u, &arena.env), kOk);
    ASSERT_EQ(fen_Zoomlane_MvecUpdater_init(&u, type), kOk);
    fen_Mvec8Real model_state, last;
    fen_Mvec8Real_setIdentity(&model_state);
    fen_Mvec8Real_setIdentity(&last);
    for (size_t i = 0; i < in.size(); i++) {
      fen_Mvec8Real out;
      ASSERT_EQ(fen_Zoomlane_MvecUpdater_update(&u, &out, &in[i]), kOk);
      fen_Mvec8Real want = in[i];
      if (type == 0) fen_Mvec8Real_setIdentity(&want);
      if (type == 2 || type == 3 || type == 4) {
        const size_t n = type == 4 ? (i + 1 < 5 ? i + 1 : 5) : i + 1;
        for (int e = 0; e < 9; e++) {
          double mean = 0;
          for (size_t j = i + 1 - n; j <= i; j++) mean += in[j].m[e];
          want.m[e] = type == 3 ? 0.8 * in[i].m[e] + 0.2 * model_state.m[e] : mean / n;
        }
        if (type == 3) model_state = want;
      }
      if (type == 5) {
        // The stored input nearest to the last output, newest first on ties.
        double best = 9.218868437227405e18;
        want = in[i];
        for (size_t j = i; j-- > 0 && i - j <= 5;) {
          const double sc = cornerScore(last, in[j]);
          if (sc < best) best = sc, want = in[j];
        }
        last = want;
      }
      for (int e = 0; e < 9; e++) ASSERT_NEAR(out.m[e], want.m[e], 1e-12 * (1 + fabs(want.m[e]))) << type << " " << i << " " << e;
    }
    EXPECT_EQ(u.ops.set_alpha(u.impl, 0.5), type == 3 ? kOk : kParam);
    EXPECT_EQ(u.ops.set_rect(u.impl, 0, 0, 10, 10), type == 5 ? kOk : kParam);
    EXPECT_EQ(u.ops.set_window_size(u.impl, 3), type >= 4 ? kOk : kParam);
    EXPECT_EQ(u.ops.set_mvec(u.impl, &in[0]), type == 0 ? kOk : kParam);
    EXPECT_EQ(fen_Zoomlane_MvecUpdater_recycle(&u), kOk);
    EXPECT_EQ(fen_Zoomlane_MvecUpdater_update(&u, &last, &in[0]), kParam);
    EXPECT_EQ(fen_destruct_Zoomlane_MvecUpdater(&u), kOk);
  }
  EXPECT_EQ(fen_Zoomlane_MvecUpdater_getBufferSize(7), 0);
  EXPECT_EQ(fen_Zoomlane_MvecUpdater_getBufferSize(6), fen_Zoomlane_MvecUpdater_getBufferSize(5));
  EXPECT_EQ(fen_Zoomlane_MvecUpdater_getBufferSize(4),
            (fen_Int32)(sizeof(fen_WindowSmaMvecUpdater) + 32 * sizeof(fen_Mvec8Real) + 16384));
}

TEST(ZoomlaneUpdater, EdgeCases) {
  Arena arena(1 << 16);
  fen_Zoomlane_MvecUpdater u;
  fen_Mvec8Real a, b, out;
  uint32_t seed = 5;
  a = randomMatrix(&seed), b = randomMatrix(&seed);
  ASSERT_EQ(fen_construct_Zoomlane_MvecUpdater(&u, &arena.env), kOk);
  EXPECT_EQ(fen_Zoomlane_MvecUpdater_init(&u, 9), kParam);  // no table installed yet
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_init(&u, 5), kOk);
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_update(&u, &out, &a), kOk);
  EXPECT_EQ(memcmp(out.m, a.m, sizeof(a.m)), 0);
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_update(&u, &out, &b), kOk);
  EXPECT_EQ(memcmp(out.m, a.m, sizeof(a.m)), 0);  // the second outputs the first
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_init(&u, 3), kOk);
  ASSERT_EQ(u.ops.set_alpha(u.impl, 1.0), kOk);
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_update(&u, &out, &b), kOk);
  EXPECT_EQ(memcmp(out.m, b.m, sizeof(b.m)), 0);
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_init(&u, 0), kOk);
  ASSERT_EQ(u.ops.set_mvec(u.impl, &b), kOk);
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_update(&u, &out, &a), kOk);
  EXPECT_EQ(memcmp(out.m, b.m, sizeof(b.m)), 0);
  ASSERT_EQ(fen_Zoomlane_MvecUpdater_init(&u, 4), kOk);
  EXPECT_EQ(u.ops.set_window_size(u.impl, 0), kParam);
  EXPECT_EQ(fen_destruct_Zoomlane_MvecUpdater(&u), kOk);
}

// ---------------------------------------------------------------- colour correction

constexpr fen_Int32 kSp = FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR;

// Planes with the natural pitches of the format (ypitch, cpitch).
struct Yuv {
  int w, h, ypitch, cpitch;
  std::vector<uint8_t> y, uv;
  fen_Image img;
  Yuv(int w_, int h_)
      : w(w_), h(h_), ypitch(fen_Image_getSize(w_, h_, kSp, 4)), cpitch(fen_Image_getSize(w_, h_, kSp, 7)),
        y((size_t)fen_Image_getSize(w_, h_, kSp, 2)), uv((size_t)fen_Image_getSize(w_, h_, kSp, 5)) {
    void *planes[2] = {y.data(), uv.data()};
    fen_construct_Image(&img, nullptr);
    EXPECT_EQ(fen_Image_init(&img, w, h, planes, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), kOk);
  }
};

// Luma from one or two modes with noise, chroma noise around a level.
void fillNoise(Yuv *p, uint32_t seed, bool bimodal, int level) {
  for (size_t i = 0; i < p->y.size(); i++) {
    const int mode = bimodal && (int)(i / p->ypitch) < p->h / 2 ? 190 : 60;
    p->y[i] = (uint8_t)std::min(255, std::max(0, (int)(mode + level + nextRandom(&seed) % 41) - 20));
  }
  for (auto &v : p->uv) v = (uint8_t)(level + 100 + nextRandom(&seed) % 60);
}

struct CcModel {
  int d;
  float threshold = 0.7f;
  uint8_t lut[3][256];

  static void cumulate(const int *h, int *c) {
    int s = 0;
    for (int i = 0; i < 256; i++) c[i] = s += h[i];
  }
  static int firstAtLeast(const int *c, int lo, int hi, long long th, int none) {
    for (int i = lo; i <= hi; i++)
      if (c[i] >= th) return i;
    return none;
  }
  static void global(const int *c, int *pts) {
    static const int pct[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const long long t = c[255];
    for (int k = 0; k < 9; k++) pts[k] = firstAtLeast(c, 0, 255, t * pct[k] < 100 ? 1 : t * pct[k] / 100, 255);
  }
  static void split(const int *c, int j, int *pts) {
    static const int pct[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const long long o = j > 0 ? c[j - 1] : 0, t = c[255];
    for (int k = 0; k < 4; k++) pts[k] = firstAtLeast(c, 0, j - 1, 2 * o * pct[k] < 99 ? 1 : o * pct[k] / 50, j);
    pts[4] = j;
    for (int k = 5; k < 9; k++) {
      const long long p = pct[k];
      pts[k] = firstAtLeast(c, j, 255, o + ((2 * p - 100) * (t - o) < 99 ? 1 : (p - 50) * (t - o) / 50), 255);
    }
  }
  static void table(const int *x, const int *y, uint8_t *lut) {
    int px[11] = {0}, py[11] = {0};
    for (int k = 0; k < 9; k++) px[k + 1] = x[k], py[k + 1] = y[k];
    px[10] = py[10] = 256;
    for (int s = 0; s < 10; s++)
      for (int v = px[s]; v < px[s + 1]; v++) {
        const float f = (float)py[s] + (float)(v - px[s]) / ((float)(px[s + 1] - px[s]) + 1e-10f) *
                                           (float)(py[s + 1] - py[s]) + 0.5f;
        lut[v] = (uint8_t)(f < 255.0f ? (int)f : 255);
      }
  }
  // Class variance sums of splitting both histograms at j, in single
  // precision from prefix sums.
  static float variance(const float *n, const float *s, const float *q, int a, int b) {
    const float cn = n[b + 1] - n[a], cs = s[b + 1] - s[a], cq = q[b + 1] - q[a];
    return cn > 0 ? (cq - cs * cs / cn) / cn : 0.0f;
  }
  void fit(const Yuv &t, const Yuv &r) {
    int hist[2][3][256] = {}, cum[2][3][256];
    const Yuv *im[2] = {&t, &r};
    for (int i = 0; i < 2; i++) {
      for (int y = 0; y < t.h; y += d)
        for (int x = 0; x < t.w; x += d) hist[i][0][im[i]->y[(size_t)y * t.ypitch + x]]++;
      const int even = (t.w + 1) & ~1;
      for (int y = 0; y < t.h; y += d)
        for (int x = 0; x < even; x += d) {
          hist[i][1][im[i]->uv[(size_t)(y / 2) * t.cpitch + (x & ~1)]]++;
          hist[i][2][im[i]->uv[(size_t)(y / 2) * t.cpitch + (x & ~1) + 1]]++;
        }
      for (int c = 0; c < 3; c++) cumulate(hist[i][c], cum[i][c]);
    }
    float n[2][257] = {}, s[2][257] = {}, q[2][257] = {};
    for (int i = 0; i < 2; i++)
      for (int b = 0; b < 256; b++) {
        n[i][b + 1] = n[i][b] + (float)hist[i][0][b];
        s[i][b + 1] = s[i][b] + (float)hist[i][0][b] * (float)b;
        q[i][b + 1] = q[i][b] + (float)hist[i][0][b] * (float)b * (float)b;
      }
    float best = 9.218868437227405e18f;
    int j = 0;
    for (int k = 0; k < 255; k++) {
      float cost = 0;
      for (int i = 0; i < 2; i++) cost += variance(n[i], s[i], q[i], 0, k) + variance(n[i], s[i], q[i], k + 1, 255);
      if (cost < best) best = cost, j = k;
    }
    const float total = variance(n[0], s[0], q[0], 0, 255) + variance(n[1], s[1], q[1], 0, 255);
    const bool is_split = total > 0 && 1.0f - best / total > threshold;
    int pts[2][3][9];
    for (int i = 0; i < 2; i++) {
      if (is_split) split(cum[i][0], j, pts[i][0]);
      else global(cum[i][0], pts[i][0]);
      global(cum[i][1], pts[i][1]);
      global(cum[i][2], pts[i][2]);
    }
    for (int c = 0; c < 3; c++) table(pts[0][c], pts[1][c], lut[c]);
  }
  void apply(Yuv *p, float intensity) const {
    const int o = (int)(intensity * 256), m = 256 - o;
    for (int r = 0; r < p->h; r++)
      for (int c = 0; c < p->w; c++) {
        uint8_t &v = p->y[(size_t)r * p->ypitch + c];
        v = (uint8_t)((lut[0][v] * o + v * m + 128) >> 8);
      }
    for (int r = 0; r < (p->h + 1) / 2; r++)
      for (int c = 0; c < p->w; c += 2) {
        uint8_t *uv = &p->uv[(size_t)r * p->cpitch + c];
        uv[0] = (uint8_t)((uv[0] * m + lut[1][uv[0]] * o + 128) >> 8);
        uv[1] = (uint8_t)((uv[1] * m + lut[2][uv[1]] * o + 128) >> 8);
      }
  }
};

TEST(ColorCorrection, MatchesTheModelBitForBit) {
  Arena arena(1 << 20);
  fen_Pel pel;
  ASSERT_EQ(fen_construct_Pel(&pel, &arena.env), kOk);
  pel.params.num_cores = 3;
  ASSERT_EQ(fen_Pel_init(&pel), kOk);
  struct Case {
    int w, h, shrink;
    bool bimodal;
    float intensity;
    fen_Pel *pool;
  } const cases[] = {
      {320, 240, 1, false, 1.0f, &pel}, {320, 240, 1, true, 0.6f, &pel},   {1920, 1088, 1, true, 0.25f, &pel},
      {97, 61, 1, false, 0.5f, nullptr}, {1920, 1080, 2, false, 1.0f, nullptr}, {64, 48, 0, true, 0.0f, &pel},
  };
  for (const Case &c : cases) {
    fen_ColorCorrection cc;
    ASSERT_EQ(fen_construct_ColorCorrection(&cc, &arena.env), kOk);
    ASSERT_EQ(fen_ColorCorrection_setPel(&cc, c.pool), kOk);
    ASSERT_EQ(fen_ColorCorrection_setShrinkRatioAtFit(&cc, c.shrink), kOk);
    ASSERT_EQ(fen_ColorCorrection_init(&cc, c.w, c.h, c.w, c.h), kOk);
    Yuv t(c.w, c.h), r(c.w, c.h);
    fillNoise(&t, 11, c.bimodal, 0);
    fillNoise(&r, 12, c.bimodal, 25);
    CcModel model;
    long long d = 1, px = c.shrink > 0 ? (long long)(c.w / c.shrink) * (c.h / c.shrink) : 0;
    while (d * d * 2073600 < 64 * px) d *= 2;
    model.d = (int)d;
    EXPECT_EQ(cc.sample_step, model.d);
    model.fit(t, r);
    ASSERT_EQ(fen_ColorCorrection_fit(&cc, &t.img, &r.img), kOk);
    for (int ch = 0; ch < 3; ch++) ASSERT_EQ(memcmp(cc.lut + 256 * ch, model.lut[ch], 256), 0) << c.w << " " << ch;
    Yuv want = t;
    void *planes[2] = {want.y.data(), want.uv.data()};
    fen_Image_init(&want.img, c.w, c.h, planes, kSp);
    model.apply(&want, c.intensity);
    ASSERT_EQ(fen_ColorCorrection_setIntensity(&cc, c.intensity), kOk);
    ASSERT_EQ(fen_ColorCorrection_apply(&cc, &t.img), kOk);
    EXPECT_EQ(t.y, want.y) << c.w;
    EXPECT_EQ(t.uv, want.uv) << c.w;
    fen_Int32 code = -1;
    EXPECT_EQ(fen_ColorCorrection_getFailureCode(&cc, &code), kOk);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fen_destruct_ColorCorrection(&cc), kOk);
  }
  EXPECT_EQ(fen_destruct_Pel(&pel), kOk);
}

TEST(ColorCorrection, IdentityAndRefusals) {
  Arena arena(1 << 18);
  fen_ColorCorrection cc;
  ASSERT_EQ(fen_construct_ColorCorrection(&cc, &arena.env), kOk);
  Yuv a(64, 48), b(64, 48), c(66, 48);
  fillNoise(&a, 3, true, 0);
  EXPECT_EQ(fen_ColorCorrection_fit(&cc, &a.img, &a.img), kState);  // before init
  ASSERT_EQ(fen_ColorCorrection_init(&cc, 64, 48, 0, 0), kOk);
  ASSERT_EQ(fen_ColorCorrection_fit(&cc, &a.img, &a.img), kOk);
  for (int ch = 0; ch < 3; ch++)
    for (int v = 0; v < 256; v++) ASSERT_EQ(cc.lut[256 * ch + v], v);
  fen_Int32 code = 0;
  EXPECT_EQ(fen_ColorCorrection_fit(&cc, &a.img, &c.img), kParam);
  fen_ColorCorrection_getFailureCode(&cc, &code);
  EXPECT_EQ(code, 1);
  fen_Image gray;
  fen_construct_Image(&gray, nullptr);
  ASSERT_EQ(fen_Image_init(&gray, 64, 48, a.y.data(), FEN_IMAGE_FORMAT_UINT8), kOk);
  EXPECT_EQ(fen_ColorCorrection_fit(&cc, &gray, &b.img), kParam);
  fen_ColorCorrection_getFailureCode(&cc, &code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(fen_ColorCorrection_apply(&cc, &gray), kParam);
  ASSERT_EQ(fen_ColorCorrection_setIntensity(&cc, -2.0f), kOk);
  EXPECT_EQ(cc.intensity, 0.0f);
  ASSERT_EQ(fen_ColorCorrection_setIntensity(&cc, 7.0f), kOk);
  EXPECT_EQ(cc.intensity, 1.0f);
  ASSERT_EQ(fen_ColorCorrection_setSplitQualityThreshold(&cc, 2.0f), kOk);
  EXPECT_EQ(cc.split_quality_threshold, 1.0f);
  ASSERT_EQ(fen_ColorCorrection_setShrinkRatioAtFit(&cc, -3), kOk);
  EXPECT_EQ(cc.shrink_ratio_at_fit, 0);
  EXPECT_EQ(fen_ColorCorrection_getBufferSize(1, 1), 13272);
  EXPECT_EQ(fen_ColorCorrection_recycle(&cc), kOk);
  EXPECT_EQ(cc.work, nullptr);
  EXPECT_EQ(fen_destruct_ColorCorrection(&cc), kOk);
  EXPECT_EQ(fen_ColorCorrection_setPel(nullptr, nullptr), kParam);
}

// ---------------------------------------------------------------- engine

// Every setter checks its engine pointer and its lens or pair index.
TEST(ZoomlaneEngine, SettersCheckEngineAndIndexes) {
  Arena arena(1 << 20);
  fen_Zoomlane *e = new fen_Zoomlane;
  ASSERT_EQ(fen_construct_Zoomlane(e, &arena.env), kOk);
  fen_Zoomlane_MvecUpdater u;
  float q = 0;
  struct Case {
    fen_Result got, want;
  } const cases[] = {
      {fen_Zoomlane_setMode(nullptr, 0, 0), kParam},
      {fen_Zoomlane_setMode(e, 2, 0), kParam},
      {fen_Zoomlane_setMode(e, -1, 0), kParam},
      {fen_Zoomlane_setSoftGyroInterval(e, 2, 1), kParam},
      {fen_Zoomlane_setSoftGyroInterval(e, 1, -1), kParam},
      {fen_Zoomlane_setSoftgyroSchedulingMode(e, 5, 0), kParam},
      {fen_Zoomlane_setSoftGyroPreBlurSigma(e, 3, 1.0f), kParam},
      {fen_Zoomlane_setSensorDataProperty(e, 3, 0, 0, 0), kParam},
      {fen_Zoomlane_setSensorDataProperty(nullptr, 0, 0, 0, 0), kParam},
      {fen_Zoomlane_setFrameProperty(e, -1, 0, 0, 0), kParam},
      {fen_Zoomlane_setSimpleZoomSwitchingInfo(e, 2, 1, 0), kParam},
      {fen_Zoomlane_setSimpleZoomSwitchingInfo(e, 1, 1e7, 0.5), kOk},
      // Zooms by 1 / scale that have no inverse; the values stay.
      {fen_Zoomlane_setSimpleZoomSwitchingInfo(e, 1, 1e9, 0.25), kParam},
      {fen_Zoomlane_setSimpleZoomSwitchingInfo(e, 1, 1e39, 0.25), kParam},
      {fen_Zoomlane_setSimpleZoomSwitchingInfo(e, 1, NAN, 0.25), kParam},
      {fen_Zoomlane_setAssemblyMvecUpdater(e, 0, &u), kParam},  // mode 2
      {fen_Zoomlane_setMode(e, 0, 3), kOk},
      {fen_Zoomlane_setAssemblyMvecUpdater(e, 0, &u), kOk},
      {fen_Zoomlane_setAssemblyMvecUpdater(e, 2, &u), kParam},
      {fen_Zoomlane_getFocalLength(e, 0, &q), kParam},  // no lenses
      {fen_Zoomlane_setWidestLensRectilineIntensity(nullptr, 1), kParam},
      {fen_Zoomlane_setTelestAloneEnoughThreshold(nullptr, 1), kParam},
      {fen_Zoomlane_setColorCorrectionFitInputSize(nullptr, 1, 1), kParam},
      {fen_Zoomlane_getFailureCode(nullptr, nullptr), kParam},
      {fen_Zoomlane_registerLens(e, 0, nullptr, 60), kState},  // before init
      {fen_Zoomlane_zoom(e, nullptr, nullptr, nullptr, 0, 0.5), kParam},
      {fen_Zoomlane_apply(nullptr, nullptr, nullptr, nullptr, 0, 0.5), kParam},
      {fen_Zoomlane_init(e, 64, 48, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), kState},  // no fit size
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) EXPECT_EQ(cases[i].got, cases[i].want) << i;
  EXPECT_EQ(e->aligners[0].scheduling, 1);
  EXPECT_EQ(e->pairs[1].switch_scale, 1e7f);
  EXPECT_EQ(e->pairs[1].switch_progress, 0.5f);
  EXPECT_EQ(fen_destruct_Zoomlane(e), kOk);
  delete e;
}

// Caller clocks may sit anywhere in int64: a frame time is the sum of the
// timestamp and the offsets (less exposure and skew at the end of readout)
// modulo 2^64, never an overflow.
TEST(ZoomlaneEngine, FrameTimesWrapAroundTheClock) {
  Arena arena(1 << 20);
  fen_Zoomlane *e = new fen_Zoomlane;
  ASSERT_EQ(fen_construct_Zoomlane(e, &arena.env), kOk);
  const fen_Int64 kMax = INT64_MAX, kMin = INT64_MIN;
  struct Case {
    fen_Int64 t, exposure, skew, offset;
    fen_Int32 at_end;
  } const cases[] = {
      {kMax, 0, 0, kMax, 0}, {kMin, 0, 0, kMin, 0}, {kMin + 5, kMax, kMax, 7, 1}, {1000, 10, 20, -3, 1},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(fen_Zoomlane_setSensorDataProperty(e, 0, 0, c.offset, c.at_end), kOk);
    ASSERT_EQ(fen_Zoomlane_setFrameProperty(e, 0, c.t, c.exposure, c.skew), kOk);
    uint64_t want = (uint64_t)c.t + (uint64_t)c.offset + (uint64_t)e->slots[0].relative_offset;
    if (c.at_end) want -= (uint64_t)c.exposure + (uint64_t)c.skew;
    EXPECT_EQ(e->slots[0].frame_time, (fen_Int64)want) << c.t;
  }
  EXPECT_EQ(fen_destruct_Zoomlane(e), kOk);
  delete e;
}

// Crop corners of a grid holding a NaN (no frame drawn it, a degenerate
// warp) read as 0, the target's conversion, and saturate beyond int32.
TEST(ZoomlaneInterface, CropCornersOfUnusualGrids) {
  const int w = 64, h = 48;
  const double none[4] = {0, 0, 0, 0};
  const fen_Int32 size = fennic_Zoomlane_getBufferSize(w, h, "YUV420_SEMIPLANAR", 0);
  std::vector<uint8_t> buffer((size_t)size);
  fennic_Zoomlane z = nullptr;
  ASSERT_EQ(fennic_Zoomlane_initialize(&z, buffer.data(), size, w, h, "YUV420_SEMIPLANAR", 0), kOk);
  ASSERT_EQ(fennic_Zoomlane_registerLens(&z, 0, none, 80.0), kOk);
  ASSERT_EQ(fennic_Zoomlane_registerLens(&z, 0, none, 40.0), kOk);
  ASSERT_EQ(fennic_Zoomlane_start(&z), kOk);
  fen_Renderer2_Grid &g = z->engine.warp_params.grid;
  ASSERT_EQ(z->engine.zoom_source, 0);
  const fen_Int32 last = g.num_x * g.num_y - 1;
  g.p_src_x[0] = NAN, g.p_src_y[0] = -NAN, g.p_src_x[last] = 1e300, g.p_src_y[last] = -1e300;
  fen_Int32 c[8];
  ASSERT_EQ(fennic_Zoomlane_getZoomCropCorner(&z, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]), kOk);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[6], INT32_MAX);
  EXPECT_EQ(c[7], INT32_MIN);
  EXPECT_EQ(fennic_Zoomlane_finalize(&z), kOk);
}

// Lens tables that no model the interface takes can give (a radius that is
// not finite, or far beyond the image), written into the wide lens behind
// it: its grid has points that are not finite or draws no cell, so the
// frame is an error with a stage in the failure code, and the
// output keeps the caller's bytes instead of passing them off as drawn.
TEST(ZoomlaneInterface, FrameOfAnUnusableGridIsAnError) {
  const zoomlane_test::Scene s;
  const zoomlane_test::Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  const double none[4] = {0, 0, 0, 0};
  for (double radius : {(double)NAN, 1e30, -1e9}) {
    SCOPED_TRACE(radius);
    const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", 0);
    std::vector<uint8_t> buffer((size_t)size);
    fennic_Zoomlane z = nullptr;
    ASSERT_EQ(fennic_Zoomlane_initialize(&z, buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 0), kOk);
    ASSERT_EQ(fennic_Zoomlane_registerLens(&z, 0, none, 80.0), kOk);
    ASSERT_EQ(fennic_Zoomlane_registerLens(&z, 0, none, 45.0), kOk);
    for (int i = 0; i < 2; i++) ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&z, 0, 0, 0, i), kOk);
    ASSERT_EQ(fennic_Zoomlane_start(&z), kOk);
    fen_Zoomlane_Lens &lens = z->engine.slots[0].lens;
    for (int i = 1; i < FEN_ZOOMLANE_LENS_TABLE_SIZE; i++) lens.forward[i] = lens.inverse[i] = radius;
    zoomlane_test::Frame out(s.width, s.height);
    std::fill(out.y.begin(), out.y.end(), 0x5A);
    std::fill(out.uv.begin(), out.uv.end(), 0x5A);
    for (fen_Int64 t = 0; t <= 60000000; t += 5000000) {
      ASSERT_EQ(fennic_Zoomlane_addGyroData(&z, t, 0, 0, 0), kOk);
      ASSERT_EQ(fennic_Zoomlane_addAccelerometerData(&z, t, 0, 9.81, 0), kOk);
    }
    for (int i = 0; i < 2; i++) ASSERT_EQ(fennic_Zoomlane_setFrameProperty(&z, 40000000, 10000000, 20000000, i), kOk);
    const fen_Result r = fennic_Zoomlane_zoomEx(&z, &out.desc, &wide.desc, &narrow.desc, 0.6);
    EXPECT_TRUE(FEN_IS_ERROR(r)) << std::hex << r;
    fen_Int32 fcode = 0;
    ASSERT_EQ(fennic_Zoomlane_getFcode(&z, &fcode), kOk);
    EXPECT_NE(fcode, 0);
    EXPECT_TRUE(std::all_of(out.y.begin(), out.y.end(), [](uint8_t v) { return v == 0x5A; }));
    EXPECT_TRUE(std::all_of(out.uv.begin(), out.uv.end(), [](uint8_t v) { return v == 0x5A; }));
    EXPECT_EQ(fennic_Zoomlane_finalize(&z), kOk);
  }
}

// Grid scaling: equal node counts scale every point; other counts take
// every b-th node.
TEST(ZoomlaneEngine, ScalesGrids) {
  Arena arena(1 << 20);
  fen_Renderer2_Params big, small, coarse;
  fen_construct_Renderer2_Params(&big, &arena.env);
  fen_construct_Renderer2_Params(&small, &arena.env);
  fen_construct_Renderer2_Params(&coarse, &arena.env);
  const fen_RectInt32 rb = {0, 0, 640, 480}, rs = {0, 0, 320, 240};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&big, &rb, 64, 64), kOk);
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&small, &rs, 32, 32), kOk);
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&coarse, &rs, 64, 64), kOk);
  for (int k = 0; k < big.grid.num_x * big.grid.num_y; k++) big.grid.p_src_x[k] += 3, big.grid.p_src_y[k] -= 1;
  ASSERT_EQ(fen_Zoomlane_scaleGrid(&small, &big, 1.0), kOk);
  for (int k = 0; k < small.grid.num_x * small.grid.num_y; k++) {
    ASSERT_EQ(small.grid.p_src_x[k], big.grid.p_src_x[k] / 2);
    ASSERT_EQ(small.grid.p_src_y[k], big.grid.p_src_y[k] / 2);
  }
  ASSERT_EQ(fen_Zoomlane_scaleGrid(&coarse, &big, 4.0), kOk);
  for (int r = 0; r < coarse.grid.num_y; r++)
    for (int c = 0; c < coarse.grid.num_x; c++) {
      const int sc = std::min(2 * c, big.grid.num_x - 1), sr = std::min(2 * r, big.grid.num_y - 1);
      ASSERT_EQ(coarse.grid.p_src_x[r * coarse.grid.num_x + c], 2.0 * big.grid.p_src_x[sr * big.grid.num_x + sc]);
    }
  fen_destruct_Renderer2_Params(&big);
  fen_destruct_Renderer2_Params(&small);
  fen_destruct_Renderer2_Params(&coarse);
}

// The colour-correction fit input: both grids of a fresh engine are the
// identity, so each task draws its source shrunk to the fit size.
TEST(ZoomlaneEngine, FitInputIsTheFrameAtTheFitSize) {
  const int w = 320, h = 240, fw = 80, fh = 60;
  Arena arena((size_t)fen_Zoomlane_getBufferSize(w, h, kSp, 0) + (1 << 20));
  fen_Pel pel;
  ASSERT_EQ(fen_construct_Pel(&pel, &arena.env), kOk);
  pel.params.num_cores = 2;
  ASSERT_EQ(fen_Pel_init(&pel), kOk);
  fen_Zoomlane *e = new fen_Zoomlane;
  ASSERT_EQ(fen_construct_Zoomlane(e, &arena.env), kOk);
  ASSERT_EQ(fen_Zoomlane_setPel(e, &pel), kOk);
  ASSERT_EQ(fen_Zoomlane_setColorCorrectionFitInputSize(e, fw, fh), kOk);
  ASSERT_EQ(fen_Zoomlane_init(e, w, h, kSp), kOk);
  EXPECT_EQ(fen_Zoomlane_init(e, w, h, kSp), kState);  // not twice
  Yuv src0(w, h), src1(w, h), dst0(fw, fh), dst1(fw, fh);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) src0.y[(size_t)y * src0.ypitch + x] = (uint8_t)(x / 2), src1.y[(size_t)y * src1.ypitch + x] = (uint8_t)(y / 2);
  std::fill(src0.uv.begin(), src0.uv.end(), 128);
  std::fill(src1.uv.begin(), src1.uv.end(), 128);
  ASSERT_EQ(fen_Zoomlane_getColorCorrectionFitInput(e, &dst0.img, &src0.img, &dst1.img, &src1.img), kOk);
  for (int y = 0; y < fh; y++)
    for (int x = 0; x < fw; x++) {
      ASSERT_NEAR(dst0.y[(size_t)y * dst0.ypitch + x], 2 * x, 1) << x << " " << y;
      // The high-quality kernel reduces rows by four a few source rows off.
      ASSERT_NEAR(dst1.y[(size_t)y * dst1.ypitch + x], 2 * y, 2) << x << " " << y;
    }
  EXPECT_EQ(fen_destruct_Zoomlane(e), kOk);
  delete e;
  EXPECT_EQ(fen_destruct_Pel(&pel), kOk);
}

// An engine of w x h without a pool whose colour-fit input is fw x fh.
fen_Zoomlane *fitEngine(Arena *arena, int w, int h, int fw, int fh) {
  fen_Zoomlane *e = new fen_Zoomlane;
  EXPECT_EQ(fen_construct_Zoomlane(e, &arena->env), kOk);
  EXPECT_EQ(fen_Zoomlane_setColorCorrectionFitInputSize(e, fw, fh), kOk);
  EXPECT_EQ(fen_Zoomlane_init(e, w, h, kSp), kOk);
  return e;
}

// A grid that reaches beyond its source (the warp grid moved left by 20 px)
// leaves no byte of the destination's past: the pixels whose source lies
// beyond are black, the others drawn as from the identity.
TEST(ZoomlaneEngine, FitInputPartlyOutsideWritesEveryByte) {
  const int w = 320, h = 240, fw = 80, fh = 60;
  Arena arena((size_t)fen_Zoomlane_getBufferSize(w, h, kSp, 0) + (1 << 20));
  fen_Zoomlane *e = fitEngine(&arena, w, h, fw, fh);
  fen_Renderer2_Grid &g = e->warp_params.grid;
  for (fen_Int32 n = 0; n < g.num_x * g.num_y; n++) g.p_src_x[n] -= 20.0;
  Yuv src0(w, h), src1(w, h), dst0(fw, fh), dst1(fw, fh);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) src0.y[(size_t)y * src0.ypitch + x] = (uint8_t)(100 + x / 4);
  std::fill(src0.uv.begin(), src0.uv.end(), 128);
  std::fill(src1.y.begin(), src1.y.end(), 100);
  std::fill(src1.uv.begin(), src1.uv.end(), 128);
  std::fill(dst0.y.begin(), dst0.y.end(), 7);
  std::fill(dst0.uv.begin(), dst0.uv.end(), 7);
  ASSERT_EQ(fen_Zoomlane_getColorCorrectionFitInput(e, &dst0.img, &src0.img, &dst1.img, &src1.img), kOk);
  int black = 0;
  for (int y = 0; y < fh; y++)
    for (int x = 0; x < fw; x++) {
      const uint8_t v = dst0.y[(size_t)y * dst0.ypitch + x];
      ASSERT_TRUE(v == 0 || v >= 100) << x << " " << y << ": " << (int)v;
      black += v == 0;
    }
  EXPECT_GT(black, 0);
  EXPECT_LT(black, fw * fh / 2);
  for (int y = 0; y < fh / 2; y++)
    for (int x = 0; x < fw; x++) ASSERT_NE(dst0.uv[(size_t)y * dst0.cpitch + x], 7) << x << " " << y;
  EXPECT_EQ(fen_destruct_Zoomlane(e), kOk);
  delete e;
}

// The colour-fit input refuses, before it writes a byte, destinations that
// share bytes with each other or with a source (the two tasks write both at
// once while both read the sources), a source of another size than the
// frame and a format it does not draw; a YVU420 destination is served.
TEST(ZoomlaneEngine, FitInputRefusesWhatItCannotWriteWhole) {
  const int w = 320, h = 240, fw = 80, fh = 60;
  Arena arena((size_t)fen_Zoomlane_getBufferSize(w, h, kSp, 0) + (1 << 20));
  fen_Zoomlane *e = fitEngine(&arena, w, h, fw, fh);
  Yuv src0(w, h), src1(w, h), dst0(fw, fh), dst1(fw, fh), small(w / 2, h / 2);
  std::vector<uint8_t> luma((size_t)fw * fh, 0x33), luma1((size_t)fw * fh, 0x07), frame_luma((size_t)w * h, 0x33);
  fen_Image gray, gray1, gray_src, yvu = dst1.img;
  fen_construct_Image(&gray, nullptr);
  fen_construct_Image(&gray1, nullptr);
  fen_construct_Image(&gray_src, nullptr);
  ASSERT_EQ(fen_Image_init(&gray1, fw, fh, luma1.data(), FEN_IMAGE_FORMAT_UINT8), kOk);
  ASSERT_EQ(fen_Image_init(&gray, fw, fh, luma.data(), FEN_IMAGE_FORMAT_UINT8), kOk);
  ASSERT_EQ(fen_Image_init(&gray_src, w, h, frame_luma.data(), FEN_IMAGE_FORMAT_UINT8), kOk);
  yvu.format = FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
  Yuv *all[] = {&src0, &src1, &dst0, &dst1};
  struct Case {
    fen_Image *d0;
    const fen_Image *s0;
    fen_Image *d1;
    const fen_Image *s1;
    fen_Result want;
  } const cases[] = {
      {&dst0.img, &src0.img, &dst0.img, &src1.img, kParam},  // one destination twice
      {&src0.img, &src0.img, &dst1.img, &src1.img, kParam},  // drawn in place
      {&dst0.img, &src0.img, &src0.img, &src1.img, kParam},  // the other task's source
      {&dst0.img, &small.img, &dst1.img, &src1.img, kParam},
      {&gray, &src0.img, &dst1.img, &src1.img, FEN_ERROR_UNSUPPORTED},
      {&dst0.img, &src0.img, &yvu, &src1.img, kOk},
      {&gray, &gray_src, &dst1.img, &src1.img, FEN_ERROR_UNSUPPORTED},  // two layouts, one renderer
      {&gray, &gray_src, &gray1, &gray_src, kOk},  // luma from luma
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case &c = cases[i];
    for (Yuv *p : all) std::fill(p->y.begin(), p->y.end(), 0x33), std::fill(p->uv.begin(), p->uv.end(), 0x33);
    const bool drawn_luma = c.d0 == &gray && c.want == kOk;
    std::fill(luma.begin(), luma.end(), drawn_luma ? 0x07 : 0x33);
    EXPECT_EQ(fen_Zoomlane_getColorCorrectionFitInput(e, c.d0, c.s0, c.d1, c.s1), c.want) << i;
    if (c.want == kOk) {
      // A luma destination is cleared and drawn like the others: of a flat
      // 0x33 source only 0x33 and black remain, no byte of the caller's 0x07.
      if (drawn_luma) {
        for (const std::vector<uint8_t> *l : {&luma, &luma1}) {
          EXPECT_TRUE(std::all_of(l->begin(), l->end(), [](uint8_t v) { return v == 0x33 || v == 0; })) << i;
          EXPECT_GT(std::count(l->begin(), l->end(), 0x33), 0) << i;
        }
      }
      continue;
    }
    for (Yuv *p : all) {
      EXPECT_TRUE(std::all_of(p->y.begin(), p->y.end(), [](uint8_t v) { return v == 0x33; })) << i;
      EXPECT_TRUE(std::all_of(p->uv.begin(), p->uv.end(), [](uint8_t v) { return v == 0x33; })) << i;
    }
    EXPECT_TRUE(std::all_of(luma.begin(), luma.end(), [](uint8_t v) { return v == 0x33; })) << i;
  }
  EXPECT_EQ(fen_destruct_Image(&gray), kOk);
  EXPECT_EQ(fen_destruct_Image(&gray_src), kOk);
  EXPECT_EQ(fen_destruct_Image(&gray1), kOk);
  EXPECT_EQ(fen_destruct_Zoomlane(e), kOk);
  delete e;
}

// ---------------------------------------------------------------- threads

// The interface's threads (built into this test, so that ThreadSanitizer
// sees them): a sensor thread adds samples while frames run in background
// mode, and finalize comes with an alignment round in flight. The engine
// waits for its tasks before the pool stops; nothing races.
TEST(ZoomlaneThreads, SensorsFramesAndFinalizeDoNotRace) {
  const zoomlane_test::Scene s;
  const zoomlane_test::Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  zoomlane_test::Frame out(s.width, s.height);
  const double none[4] = {0, 0, 0, 0};
  const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", 2);
  std::vector<uint8_t> buffer((size_t)size);
  fennic_Zoomlane h = nullptr;
  ASSERT_EQ(fennic_Zoomlane_initialize(&h, buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 2), kOk);
  ASSERT_EQ(fennic_Zoomlane_registerLens(&h, 0, none, 80.0), kOk);
  ASSERT_EQ(fennic_Zoomlane_registerLens(&h, 0, none, 2 * atan(tan(40 * M_PI / 180) / s.zoom) * 180 / M_PI), kOk);
  for (int i = 0; i < 2; i++) ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&h, 0, 0, 0, i), kOk);
  ASSERT_EQ(fennic_Zoomlane_setCoreSetting(&h, 3, 0), kOk);
  ASSERT_EQ(fennic_Zoomlane_start(&h), kOk);
  std::atomic<fen_Int64> sensor_time{0};
  std::atomic<bool> stop{false};
  std::atomic<fen_Result> sensor_codes{kOk};
  std::thread sensors([&] {
    for (fen_Int64 t = 0; !stop; t += 5000000) {
      fen_Result r = fennic_Zoomlane_addGyroData(&h, t, 0.001, -0.002, 0.0);
      r |= fennic_Zoomlane_addAccelerometerData(&h, t, 0.0, 9.81, 0.0);
      sensor_codes |= r;
      sensor_time = t;
      usleep(300);
    }
  });
  fen_Int64 last = -1;
  for (int k = 0; k < 30; k++) {
    while (sensor_time.load() < 100000000 + 33333333LL * k) usleep(200);
    const fen_Int64 t = 50000000 + 33333333LL * k;
    ASSERT_GT(t, last);
    last = t;
    for (int i = 0; i < 2; i++) ASSERT_EQ(fennic_Zoomlane_setFrameProperty(&h, t, 10000000, 20000000, i), kOk);
    ASSERT_EQ(fennic_Zoomlane_zoomEx(&h, &out.desc, &wide.desc, &narrow.desc, 0.6 + 0.012 * k), kOk) << k;
  }
  stop = true;
  sensors.join();
  EXPECT_EQ(sensor_codes.load(), kOk);
  EXPECT_EQ(fennic_Zoomlane_finalize(&h), kOk);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
