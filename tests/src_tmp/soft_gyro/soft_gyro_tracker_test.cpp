// The SoftGyro tracker end to end: motions recovered from textured images
// and their warped copies by every fitting method, the dump and its reload,
// the luminance residual against a model, and the multi-slot detector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "fen_test_plane.h"
#include "soft_gyro/fen_mvec_detect_multi.h"
#include "soft_gyro/fen_soft_gyro.h"
#include "soft_gyro/fen_soft_gyro_tracker.h"
#include "soft_gyro_support.h"

namespace {

using fen_test::Plane;
using fen_test::planeOf;
using sg_test::TestImage;

fen_Mvec8Real mvecOf(const double *m) {
  fen_Mvec8Real r = {};
  for (int i = 0; i < 9; ++i) r.m[i] = m[i];
  return r;
}
fen_Mvec8Real mvecOf(std::initializer_list<double> v) { return mvecOf(std::vector<double>(v).data()); }

// The largest distance between where two homographies send a grid of
// points spread over a w x h image.
double maxError(const fen_Mvec8Real &a, const fen_Mvec8Real &b, int w, int h) {
  double worst = 0;
  for (int j = 0; j <= 4; ++j)
    for (int i = 0; i <= 4; ++i) {
      const double x = 0.1 * w + 0.2 * w * i, y = 0.1 * h + 0.2 * h * j;
      double ax, ay, bx, by;
      fen_Mvec8Real_trans2DReal(&a, &ax, &ay, x * 0.8 + 0.1 * w * 0.8, y);
      fen_Mvec8Real_trans2DReal(&b, &bx, &by, x * 0.8 + 0.1 * w * 0.8, y);
      worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
  return worst;
}

struct Tracker : sg_test::Arena {
  static constexpr int kW = 320, kH = 240;
  // The motion of the current image: base point p is seen at M p.
  const double M[9] = {0.995, -0.03, 4.2, 0.028, 1.004, -2.7, 2e-5, -1.5e-5, 1};
  std::vector<fen_SoftGyro *> made;

  fen_SoftGyro *make(void (*configure)(fen_SoftGyro *) = nullptr) {
    fen_SoftGyro *sg = new fen_SoftGyro;
    EXPECT_EQ(fen_construct_SoftGyro(sg, &env), FEN_OK);
    sg->lsm_type = 2;
    if (configure != nullptr) configure(sg);
    EXPECT_EQ(fen_SoftGyro_init(sg, kW, kH), FEN_OK);
    made.push_back(sg);
    return sg;
  }
  void TearDown() override {
    for (fen_SoftGyro *sg : made) {
      EXPECT_EQ(fen_destruct_SoftGyro(sg), FEN_OK);
      delete sg;
    }
    sg_test::Arena::TearDown();
  }
  // The textured base image and its copy seen through M.
  void images(TestImage &base, TestImage &cur, std::mt19937 &r, const double *motion) {
    const sg_test::Texture tex(r);
    sg_test::render(base, tex);
    fen_Mvec8Real m = mvecOf(motion), inv;
    fen_Mvec8Real_inv(&inv, &m);
    sg_test::render(cur, tex, inv.m);
  }
};

TEST_F(Tracker, EveryFittingMethodRecoversTheHomography) {
  TestImage base(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8), cur(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  images(base, cur, rng, M);
  // Bounds in pixels over the image: the whole-pixel method 0 and the
  // sampling method 2 are coarser than the sub-pixel fits.
  const double bound[6] = {0.6, 0.3, 0.6, 0.3, 0.3, 0.3};
  fen_Mvec8Real serial;
  for (int method = 0; method < 6; ++method) {
    for (bool parallel : {false, true}) {
      // The executor is checked on the two-pass fits (the engine's and the
      // multi-level one); the others differ only in the fit.
      if (parallel && method != 3 && method != 5) continue;
      SCOPED_TRACE(testing::Message() << "method " << method << (parallel ? " on the executor" : ""));
      fen_SoftGyro *sg = make();
      sg->lsm_method = method;
      if (parallel) sg->executor = &executor;
      ASSERT_EQ(sg->reso_num, 4);
      ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
      EXPECT_EQ(sg->state, 2);
      fen_Int32 code = -1;
      fen_SoftGyro_getFailureCode(sg, &code);
      EXPECT_EQ(code, 0);
      const fen_Result r = fen_SoftGyro_addImage(sg, &cur.img);
      EXPECT_EQ(r, method == 2 ? FEN_ERROR_UNSUPPORTED : FEN_OK);
      fen_Mvec8Real out;
      ASSERT_EQ(fen_SoftGyro_outputMvecReal(sg, &out), FEN_OK);
      const double err = maxError(out, mvecOf(M), kW, kH);
      EXPECT_LT(err, bound[method]);
      printf("method %d: largest error %.4f px\n", method, err);
      fen_SoftGyro_getFailureCode(sg, &code);
      EXPECT_EQ(code & (FEN_SOFT_GYRO_FAILURE_FIT | FEN_SOFT_GYRO_FAILURE_COARSE), 0);
      // Methods that flag inliers keep most points.
      if (method == 1 || method == 3 || method == 5) {
        EXPECT_GT(sg->stats[1], 0x8000 * 6 / 10);
      }
      // The executor changes nothing at a whole ratio.
      if (!parallel) {
        serial = out;
      } else {
        EXPECT_EQ(0, memcmp(serial.m, out.m, sizeof out.m));
      }
    }
  }
}

TEST_F(Tracker, ConfigurationsAndEdges) {
  TestImage base(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8), cur(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  images(base, cur, rng, M);
  struct Case {
    const char *name;
    void (*configure)(fen_SoftGyro *);
    double bound;
  } cases[] = {
      {"zoom engine settings", [](fen_SoftGyro *s) { s->feat_num = 64, s->lsm_type = 1, s->lsm_method = 3; }, 3.0},
      {"table mode", [](fen_SoftGyro *s) { s->lut_mode = 1, s->lsm_method = 3; }, 1.0},
      {"band-pass coarsest", [](fen_SoftGyro *s) { s->dog = 1, s->lsm_method = 3; }, 0.3},
      {"no coarse chain", [](fen_SoftGyro *s) { s->coarse_chain = 0, s->lsm_method = 1; }, 0.3},
      {"full pyramid", [](fen_SoftGyro *s) { s->coarse_search = -1, s->lsm_method = 1; }, 0.3},
      {"full resolution", [](fen_SoftGyro *s) { s->full_enabled = 1, s->base_pixel_num = 20000, s->lsm_method = 3, s->full_lsm_type = 2; }, 0.3},
      {"rotation model", [](fen_SoftGyro *s) { s->lsm_type = 4, s->lsm_method = 3; }, 6.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fen_SoftGyro *sg = make(c.configure);
    ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
    ASSERT_EQ(fen_SoftGyro_addImage(sg, &cur.img), FEN_OK);
    fen_Mvec8Real out;
    ASSERT_EQ(fen_SoftGyro_outputMvecReal(sg, &out), FEN_OK);
    const double err = maxError(out, mvecOf(M), kW, kH);
    printf("%s: largest error %.4f px\n", c.name, err);
    EXPECT_LT(err, c.bound);
    EXPECT_EQ(sg->full_valid, sg->full_enabled);
    fen_Int32 q[9];
    ASSERT_EQ(fen_SoftGyro_outputMvec(sg, q), FEN_OK);
  }

  // A smaller image is shrunk with a fractional ratio (2 / 2.5 here).
  TestImage small(&env, 256, 192, FEN_IMAGE_FORMAT_UINT8);
  const sg_test::Texture tex(rng);
  sg_test::render(small, tex);
  fen_SoftGyro *sg = make();
  ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
  EXPECT_EQ(fen_SoftGyro_addImage(sg, &small.img), FEN_OK);
  TestImage tiny(&env, 100, 20, FEN_IMAGE_FORMAT_UINT8);
  EXPECT_EQ(fen_SoftGyro_addImage(sg, &tiny.img), FEN_ERROR_PARAM);  // the window leaves it

  // One level and no coarse search: nothing tracked, the start kept.
  fen_SoftGyro *one = make([](fen_SoftGyro *s) { s->coarsest_pixel_num = 1 << 30, s->coarse_search = 0; });
  ASSERT_EQ(one->reso_num, 1);
  ASSERT_EQ(fen_SoftGyro_setBaseImage(one, &base.img), FEN_OK);
  ASSERT_EQ(fen_SoftGyro_addImage(one, &cur.img), FEN_OK);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(0, memcmp(one->mvec.m, id, sizeof id));

  // Refusals: a zero pixel target, calls in the wrong state.
  fen_SoftGyro bad;
  ASSERT_EQ(fen_construct_SoftGyro(&bad, &env), FEN_OK);
  fen_Int32 code = 0;
  fen_SoftGyro_getFailureCode(&bad, &code);
  EXPECT_EQ(code, 0x40000000);
  bad.failure_enabled = 0;
  fen_SoftGyro_getFailureCode(&bad, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fen_SoftGyro_setBaseImage(&bad, &base.img), FEN_ERROR_STATE);
  bad.base_pixel_num = 0;
  EXPECT_EQ(fen_SoftGyro_init(&bad, kW, kH), FEN_ERROR_PARAM);
  EXPECT_EQ(bad.state, 0);
  bad.base_pixel_num = 76800;
  bad.rect = {10, 10, 400, 100};
  EXPECT_EQ(fen_SoftGyro_init(&bad, kW, kH), FEN_ERROR_PARAM);
  bad.rect = {};
  ASSERT_EQ(fen_SoftGyro_init(&bad, kW, kH), FEN_OK);
  EXPECT_EQ(fen_SoftGyro_addImage(&bad, &cur.img), FEN_ERROR_STATE);
  fen_Int32 size;
  EXPECT_EQ(fen_SoftGyro_getFeatDataSize(&bad, &size, 1), FEN_ERROR_STATE);
  ASSERT_EQ(fen_SoftGyro_memClear(&bad), FEN_OK);
  EXPECT_EQ(fen_SoftGyro_outputMvecReal(&bad, &bad.mvec), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_SoftGyro(&bad), FEN_OK);
  EXPECT_EQ(fen_SoftGyro_setBaseImage(nullptr, &base.img), FEN_ERROR_PARAM);
}

// The coarse search from its definition: the offset of least cost per pixel
// over the overlap, visited in spiral order around the prediction, strictly
// better replacing the best (which starts at `per_pixel` over the whole
// image).
template <typename T>
void coarseModel(TestImage &R, TestImage &C, int pdx, int pdy, int radius, long long per_pixel, int *p_dx, int *p_dy,
                 long long *p_sum, long long *p_area) {
  const int w = R.img.width, h = R.img.height;
  long long best_sum = per_pixel * w * h, best_area = (long long)w * h;
  int bdx = pdx, bdy = pdy;
  std::vector<std::pair<int, int>> order = {{0, 0}};
  for (int k = 1; k <= radius; ++k) {
    for (int d = -k + 1; d <= k; ++d) order.push_back({k, d});
    for (int d = k - 1; d >= -k; --d) order.push_back({d, k});
    for (int d = k - 1; d >= -k; --d) order.push_back({-k, d});
    for (int d = -k + 1; d <= k; ++d) order.push_back({d, -k});
  }
  for (auto [ox, oy] : order) {
    const int dx = pdx + ox, dy = pdy + oy;
    long long sum = 0, area = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
        sum += std::llabs((long long)R.at<T>(x, y) - (long long)C.at<T>(x + dx, y + dy));
        ++area;
      }
    if (area > 0 && sum * best_area < best_sum * area) best_sum = sum, best_area = area, bdx = dx, bdy = dy;
  }
  *p_dx = bdx, *p_dy = bdy, *p_sum = best_sum, *p_area = best_area;
}

TEST_F(Tracker, CoarseSearchFindsTheLeastCostPerPixel) {
  fen_SoftGyro *sg = make();
  const int w = 23, h = 17;
  for (fen_Int32 format : {FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_INT32}) {
    const bool u8 = format == FEN_IMAGE_FORMAT_UINT8;
    TestImage R(&env, w, h, format), C(&env, w, h, format);
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(testing::Message() << (u8 ? "UINT8" : "INT32") << " trial " << trial);
      // C is R moved by (sx, sy) plus noise; the prediction is off by a little.
      const int sx = (int)(rng() % 7) - 3, sy = (int)(rng() % 7) - 3;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (u8) R.at<fen_Uint8>(x, y) = (fen_Uint8)rng();
          else R.at<fen_Int32>(x, y) = (fen_Int32)(rng() % 200001) - 100000;
        }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int ux = std::min(std::max(x - sx, 0), w - 1), uy = std::min(std::max(y - sy, 0), h - 1);
          const int noise = (int)(rng() % 41) - 20;
          if (u8) C.at<fen_Uint8>(x, y) = (fen_Uint8)std::min(std::max(R.at<fen_Uint8>(ux, uy) + noise, 0), 255);
          else C.at<fen_Int32>(x, y) = R.at<fen_Int32>(ux, uy) + noise * 500;
        }
      const double tx = (int)(rng() % 5) - 2, ty = (int)(rng() % 5) - 2;
      fen_Mvec8Real m = mvecOf({1, 0, tx, 0, 1, ty, 0, 0, 1});
      sg->coarse_range = 8192 + (fen_Int32)(rng() % 16384);
      const int radius = (sg->coarse_range * std::min(w, h)) >> 15;
      int bdx, bdy;
      long long sum, area;
      if (u8) coarseModel<fen_Uint8>(R, C, (int)tx, (int)ty, radius, 256, &bdx, &bdy, &sum, &area);
      else coarseModel<fen_Int32>(R, C, (int)tx, (int)ty, radius, 65536, &bdx, &bdy, &sum, &area);
      const long long score = sum * (u8 ? 32768 : 256) / area;
      // Accepted, then rejected at the score itself.
      for (fen_Int32 th : {(fen_Int32)std::min(score + 1, 0x7FFFFFFFLL), (fen_Int32)score}) {
        fen_Mvec8Real got = m;
        sg->failure_code = 0;
        sg->coarse_th = th;
        ASSERT_EQ(fen_SoftGyro_coarseSearch(sg, &got, &R.img, &C.img), FEN_OK);
        EXPECT_EQ(sg->coarse_shift_x, bdx - tx);
        EXPECT_EQ(sg->coarse_shift_y, bdy - ty);
        const bool rejected = score >= th;
        EXPECT_EQ(sg->failure_code, rejected ? FEN_SOFT_GYRO_FAILURE_COARSE : 0);
        EXPECT_EQ(got.m[2], rejected ? tx : bdx);
        EXPECT_EQ(got.m[5], rejected ? ty : bdy);
      }
    }
    // A predicted centre outside the image: no search, no flag.
    fen_Mvec8Real far = mvecOf({1, 0, 40, 0, 1, 0, 0, 0, 1});
    sg->failure_code = 0;
    sg->coarse_th = 0;
    ASSERT_EQ(fen_SoftGyro_coarseSearch(sg, &far, &R.img, &C.img), FEN_OK);
    EXPECT_EQ(far.m[2], 40);
    EXPECT_EQ(sg->failure_code, 0);
  }
}

// A one-level tracker fitting level 0 directly, block matching only, so that
// every point inside is tracked.
void oneLevel(fen_SoftGyro *s) {
  s->coarsest_pixel_num = 1 << 30;
  s->coarse_search = -1;
  s->block_type = 1;
}

TEST_F(Tracker, FittingEdges) {
  TestImage base(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8), cur(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  const double shift[9] = {1, 0, 2, 0, 1, 1, 0, 0, 1};
  images(base, cur, rng, shift);
  // 15 tracked points: support flag, the start kept; 16 are fitted.
  for (int points : {15, 16}) {
    SCOPED_TRACE(points);
    fen_SoftGyro *sg = make(oneLevel);
    sg->feat_num = points;
    sg->lsm_method = 1;
    ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
    ASSERT_EQ(sg->fp_lists[0].num, points);
    ASSERT_EQ(fen_SoftGyro_addImage(sg, &cur.img), FEN_OK);
    fen_Int32 code = -1;
    fen_SoftGyro_getFailureCode(sg, &code);
    if (points == 15) {
      EXPECT_EQ(code, FEN_SOFT_GYRO_FAILURE_SUPPORT);
      EXPECT_EQ(sg->mvec.m[2], 0.0);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_NEAR(sg->mvec.m[2], 2.0, 0.05);
      EXPECT_NEAR(sg->mvec.m[5], 1.0, 0.05);
    }
  }
  // Method 2 with exactly 16 tracked points: 256 rounds of 16 draws.
  {
    fen_SoftGyro *sg = make(oneLevel);
    sg->feat_num = 16;
    sg->lsm_method = 2;
    ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
    fen_Uint32 seed = sg->seed;
    for (int i = 0; i < 256 * 16; ++i) seed = seed + seed * seed + 1;
    EXPECT_EQ(fen_SoftGyro_addImage(sg, &cur.img), FEN_ERROR_UNSUPPORTED);
    EXPECT_EQ(sg->seed, seed);
    EXPECT_NEAR(sg->mvec.m[2], 2.0, 0.1);
  }
  // Method 3 with inlier_th 0 keeps no point for its second pass: the fit
  // fails and no point is an inlier.
  {
    fen_SoftGyro *sg = make(oneLevel);
    sg->lsm_method = 3;
    sg->inlier_th = 0;
    ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
    fen_SoftGyro_addImage(sg, &cur.img);
    fen_Int32 code = 0;
    fen_SoftGyro_getFailureCode(sg, &code);
    EXPECT_NE(code & FEN_SOFT_GYRO_FAILURE_FIT, 0);
    const fen_SoftGyroFPList &l = sg->fp_lists[0];
    for (int i = 0; i < l.num; ++i) EXPECT_EQ(l.inlier[i], 0);
  }
  // Method 5 adds nothing on the coarsest level: its fit fails and leaves
  // the motion the level started from.
  {
    fen_SoftGyro *sg = make([](fen_SoftGyro *s) { s->coarse_search = -1, s->lsm_method = 5; });
    ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
    fen_SoftGyro_addImage(sg, &cur.img);
    const int n = sg->reso_num;
    EXPECT_EQ(0, memcmp(sg->level_mvec[n - 1].m, sg->level_init_mvec[n - 1].m, sizeof(double) * 9));
    fen_Int32 code = 0;
    fen_SoftGyro_getFailureCode(sg, &code);
    EXPECT_NE(code & FEN_SOFT_GYRO_FAILURE_FIT, 0);
    // The levels below still find the shift.
    EXPECT_NEAR(sg->mvec.m[2], 2.0, 0.1);
  }
}

TEST_F(Tracker, DumpThenLoadRestoresTheBase) {
  TestImage base(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8), cur(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  images(base, cur, rng, M);
  for (int block_type : {4, 0, 1}) {
    SCOPED_TRACE(block_type);
    fen_SoftGyro *a = make(), *b = make();
    a->block_type = b->block_type = block_type;
    a->lsm_method = b->lsm_method = 3;
    ASSERT_EQ(fen_SoftGyro_setBaseImage(a, &base.img), FEN_OK);
    fen_Int32 size = 0, bare = 0;
    ASSERT_EQ(fen_SoftGyro_getFeatDataSize(a, &size, 1), FEN_OK);
    ASSERT_EQ(fen_SoftGyro_getFeatDataSize(a, &bare, 0), FEN_OK);
    const fen_Image &c = a->base_pyramid[a->reso_num - 1];
    EXPECT_EQ(size - bare, (c.width * c.height + 3) / 4 * 4);
    std::vector<fen_Uint8> dump(size);
    EXPECT_EQ(fen_SoftGyro_dumpFeatData(a, dump.data(), size - 1, 1), FEN_ERROR_PARAM);
    ASSERT_EQ(fen_SoftGyro_dumpFeatData(a, dump.data(), size, 1), FEN_OK);
    ASSERT_EQ(fen_SoftGyro_loadFeatData(b, dump.data(), size), FEN_OK);
    EXPECT_EQ(b->state, 2);
    for (int k = 0; k < a->reso_num; ++k) {
      ASSERT_EQ(a->fp_lists[k].num, b->fp_lists[k].num);
      EXPECT_EQ(0, memcmp(a->fp_lists[k].x, b->fp_lists[k].x, 4 * a->fp_lists[k].num));
    }
    EXPECT_EQ(planeOf(b->base_pyramid[b->reso_num - 1]).v, planeOf(c).v);
    // A second dump of the reloaded base is the same bytes.
    std::vector<fen_Uint8> again(size);
    ASSERT_EQ(fen_SoftGyro_dumpFeatData(b, again.data(), size, 1), FEN_OK);
    EXPECT_EQ(dump, again);
    // Both track the new image to the same bits.
    ASSERT_EQ(fen_SoftGyro_addImage(a, &cur.img), FEN_OK);
    ASSERT_EQ(fen_SoftGyro_addImage(b, &cur.img), FEN_OK);
    EXPECT_EQ(0, memcmp(a->mvec.m, b->mvec.m, sizeof a->mvec.m));

    // Truncated, padded or altered dumps are refused and change nothing.
    fen_SoftGyro *d = make();
    d->block_type = block_type;
    for (fen_Int32 cut : {0, 4, 23, 28, size / 2, size - 4, size - 1})
      EXPECT_EQ(fen_SoftGyro_loadFeatData(d, dump.data(), cut), FEN_ERROR_PARAM) << cut;
    dump.resize(size + 4);
    EXPECT_EQ(fen_SoftGyro_loadFeatData(d, dump.data(), size + 4), FEN_ERROR_PARAM);
    auto altered = [&](size_t at, fen_Int32 v) {
      std::vector<fen_Uint8> x(dump.begin(), dump.begin() + size);
      memcpy(&x[at], &v, 4);
      return fen_SoftGyro_loadFeatData(d, x.data(), size);
    };
    EXPECT_EQ(altered(0, 0x12345678), FEN_ERROR_PARAM);      // magic
    EXPECT_EQ(altered(4, kW + 2), FEN_ERROR_PARAM);          // input width
    EXPECT_EQ(altered(20, block_type == 4 ? 2 : 4), FEN_ERROR_PARAM);  // kernel type
    EXPECT_EQ(altered(24, a->reso_num - 1), FEN_ERROR_PARAM);  // level count
    EXPECT_EQ(altered(28, 1 << 20), FEN_ERROR_PARAM);          // count beyond the data
    EXPECT_EQ(d->state, 1);
    // A point outside its level, and (ICIA) a record with a zero Hessian term.
    const int rec0 = 32 + (block_type == 4 ? 4 : 0);
    if (block_type == 1) {
      EXPECT_EQ(altered(rec0 + 52, 3), FEN_ERROR_PARAM);
    }
    if (block_type == 4) {  // a Hybrid of kind 2
      EXPECT_EQ(altered(rec0 - 4, 2), FEN_ERROR_PARAM);
    }
    if (block_type == 0) {  // Hx = 0
      EXPECT_EQ(altered(rec0 + 16, 0), FEN_ERROR_PARAM);
    }
    // The same dump into a tracker of another size.
    fen_SoftGyro *e = new fen_SoftGyro;
    fen_construct_SoftGyro(e, &env);
    e->block_type = block_type;
    ASSERT_EQ(fen_SoftGyro_init(e, kW - 8, kH), FEN_OK);
    made.push_back(e);
    EXPECT_EQ(fen_SoftGyro_loadFeatData(e, dump.data(), size), FEN_ERROR_PARAM);
  }
}

// The luminance residual from its definition.
fen_Int32 yDiffModel(const Plane &b, const Plane &c, const fen_Mvec8Real &m, int shift) {
  const int cell = 1 << shift, cols = (b.w >> shift) + 1, rows = (b.h >> shift) + 1;
  auto corner = [&](int gx, int gy) {
    fen_Int32 x, y;
    fen_Mvec8Real_trans2DF32(&m, &x, &y, gx * cell * 32768, gy * cell * 32768);
    return std::pair<long long, long long>{x, y};
  };
  auto sample = [&](long long px, long long py, int bits) {
    const int ix = (int)(px >> 15), iy = (int)(py >> 15);
    const long long fx = (px & 0x7FFF) >> (15 - bits), fy = (py & 0x7FFF) >> (15 - bits), one = 1LL << bits;
    const long long top = c.at(ix, iy) * (one - fx) + c.at(ix + 1, iy) * fx;
    const long long bot = c.at(ix, iy + 1) * (one - fx) + c.at(ix + 1, iy + 1) * fx;
    return (top * (one - fy) + bot * fy) >> (2 * bits);
  };
  long long total = 0, count = 0;
  for (int gy = 0; gy + 1 < rows; ++gy)
    for (int gx = 0; gx + 1 < cols; ++gx) {
      const auto c00 = corner(gx, gy), c10 = corner(gx + 1, gy), c01 = corner(gx, gy + 1), c11 = corner(gx + 1, gy + 1);
      bool fast = true;
      for (auto k : {c00, c10, c01, c11})
        fast = fast && k.first >= 0 && k.first < (b.w - 2) * 32768LL && k.second >= 0 && k.second < (b.h - 2) * 32768LL;
      long long ssd = 0, sb = 0, sc = 0, k = 0;
      for (int v = 0; v < cell; ++v)
        for (int u = 0; u < cell; ++u) {
          const long long lx = c00.first + (((c01.first - c00.first) * v) >> shift);
          const long long ly = c00.second + (((c01.second - c00.second) * v) >> shift);
          const long long rx = c10.first + (((c11.first - c10.first) * v) >> shift);
          const long long ry = c10.second + (((c11.second - c10.second) * v) >> shift);
          const long long px = lx + (((rx - lx) * u) >> shift), py = ly + (((ry - ly) * u) >> shift);
          if (!fast && (px < 0 || py < 0 || (px >> 15) >= b.w - 1 || (py >> 15) >= b.h - 1)) continue;
          const long long s = sample(px, py, fast ? 8 : 15), bv = b.at(gx * cell + u, gy * cell + v);
          ssd += (bv - s) * (bv - s), sb += bv, sc += s, ++k;
        }
      if (k == 0) continue;
      total += ssd - (fast ? ((sb - sc) * (sb - sc)) >> (2 * shift) : (sb - sc) * (sb - sc) / k);
      count += k;
    }
  return count == 0 ? 0x40000000 : (fen_Int32)(total / count);
}

TEST_F(Tracker, LuminanceResidualAndRefit) {
  TestImage base(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8), cur(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  images(base, cur, rng, M);
  fen_SoftGyro *sg = make();
  sg->lsm_method = 3;
  ASSERT_EQ(fen_SoftGyro_setBaseImage(sg, &base.img), FEN_OK);
  ASSERT_EQ(fen_SoftGyro_addImage(sg, &cur.img), FEN_OK);
  // On noise pyramids with motions near, across and beyond the border.
  for (int level = 0; level < 3; ++level) {
    fen_Image &b = sg->base_pyramid[level], &c = sg->cur_pyramid[level];
    for (fen_Image *img : {&b, &c})
      for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) ((fen_Uint8 *)img->p_dat)[(size_t)y * img->pitch + x] = (fen_Uint8)rng();
    const double motions[][9] = {{1, 0, 0.3, 0, 1, -0.6, 0, 0, 1},
                                 {1.02, 0.01, 5.5, -0.02, 0.99, 3.25, 1e-4, 0, 1},
                                 {0.97, 0, -9.1, 0, 1.01, 2, 0, -2e-4, 1}};
    for (const auto &mm : motions)
      for (int shift : {2, 3, 4}) {
        const fen_Mvec8Real m = mvecOf(mm);
        fen_Int32 got = 0;
        ASSERT_EQ(fen_SoftGyro_calcYDiff(sg, &got, &m, level, 1 << shift, shift), FEN_OK);
        EXPECT_EQ(got, yDiffModel(planeOf(b), planeOf(c), m, shift)) << level << " " << shift;
      }
    const double away[9] = {1, 0, 5000, 0, 1, 0, 0, 0, 1};
    const fen_Mvec8Real far = mvecOf(away);
    fen_Int32 got = 0;
    ASSERT_EQ(fen_SoftGyro_calcYDiff(sg, &got, &far, level, 8, 3), FEN_OK);
    EXPECT_EQ(got, 0x40000000);
  }
  fen_Int32 got;
  const fen_Mvec8Real id = mvecOf({1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(fen_SoftGyro_calcYDiff(sg, &got, &id, 0, 8, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_SoftGyro_calcYDiff(sg, &got, &id, 9, 8, 3), FEN_ERROR_PARAM);
  // The refit of level 0 with another solver stays on the motion.
  fen_Mvec8Real before, refit;
  ASSERT_EQ(fen_SoftGyro_outputMvecReal(sg, &before), FEN_OK);
  ASSERT_EQ(fen_SoftGyro_recalcMvec(sg, &refit, 2), FEN_OK);
  EXPECT_LT(maxError(refit, mvecOf(M), kW, kH), 0.3);
  EXPECT_EQ(fen_SoftGyro_recalcMvec(sg, &refit, 9), FEN_ERROR_PARAM);
}

TEST_F(Tracker, MultiSlotDetection) {
  // A camera panning across a texture: frame t is the texture moved by t
  // times the step.
  const sg_test::Texture tex(rng);
  const int w = 320, h = 240, frames = 5;
  const double step_x = 2.25, step_y = -1.5;
  std::vector<TestImage *> imgs;
  for (int t = 0; t < frames; ++t) {
    imgs.push_back(new TestImage(&env, w, h, FEN_IMAGE_FORMAT_UINT8));
    const double H[9] = {1, 0, -step_x * t, 0, 1, -step_y * t, 0, 0, 1};
    sg_test::render(*imgs.back(), tex, H);
  }
  for (int base_num : {0, 2}) {
    SCOPED_TRACE(base_num);
    fen_MvecDetectMulti md;
    ASSERT_EQ(fen_construct_MvecDetectMulti(&md, &env), FEN_OK);
    md.executor = &executor;
    ASSERT_EQ(fen_MvecDetectMulti_setBaseNum(&md, base_num), FEN_OK);
    const fen_Uint32 before = fen_Heap2_getUsedSize(&env.heap);
    ASSERT_EQ(fen_MvecDetectMulti_init(&md, w, h, 4), FEN_OK);
    EXPECT_LE(fen_Heap2_getUsedSize(&env.heap) - before, (fen_Uint32)fen_MvecDetectMulti_getBufferSize(w, h, 4));
    for (int t = 0; t < frames; ++t) {
      ASSERT_EQ(fen_MvecDetectMulti_addImage(&md, &imgs[t]->img), FEN_OK) << t;
      ASSERT_EQ(fen_MvecDetectMulti_solve(&md), FEN_OK);
      if (t >= 1) {
        fen_Int32 code = -1;
        fen_MvecDetectMulti_getFailureCode(&md, &code);
        EXPECT_EQ(code, 0) << t;
        // From the previous frame to the newest: one step.
        fen_Mvec8Real m;
        ASSERT_EQ(fen_MvecDetectMulti_outputMvecReal(&md, &m, 0, 1), FEN_OK);
        const double want[9] = {1, 0, step_x, 0, 1, step_y, 0, 0, 1};
        // Age 1 is the previous frame while the intermediate ring alone turns.
        if (base_num == 0) {
          EXPECT_LT(maxError(m, mvecOf(want), w, h), 1.0) << "frame " << t;
        }
        EXPECT_GT(md.added_total, 100);
      }
      if (base_num > 0 && t % 3 == 0)
        ASSERT_EQ(fen_MvecDetectMulti_updateBaseImage(&md), FEN_OK);
      else
        ASSERT_EQ(fen_MvecDetectMulti_updateIntermediateImage(&md), FEN_OK);
    }
    // The suggested arena holds the detector at work too.
    EXPECT_LE(fen_Heap2_getMaxUsedSize(&env.heap) - before, (fen_Uint32)fen_MvecDetectMulti_getBufferSize(w, h, 4));
    fen_Mvec8Real same;
    ASSERT_EQ(fen_MvecDetectMulti_outputMvecReal(&md, &same, 2, 2), FEN_OK);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_LT(maxError(same, mvecOf(id), w, h), 1e-9);
    EXPECT_EQ(fen_MvecDetectMulti_outputMvecReal(&md, &same, 0, 4), FEN_ERROR_PARAM);
    if (base_num == 0) {
      EXPECT_EQ(fen_MvecDetectMulti_updateBaseImage(&md), FEN_ERROR_PARAM);
    }
    EXPECT_EQ(fen_destruct_MvecDetectMulti(&md), FEN_OK);
  }
  fen_MvecDetectMulti md;
  ASSERT_EQ(fen_construct_MvecDetectMulti(&md, &env), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti_init(&md, w, h, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti_addImage(&md, &imgs[0]->img), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MvecDetectMulti_setBaseNum(&md, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_MvecDetectMulti(&md), FEN_OK);
  for (TestImage *t : imgs) delete t;
}

}  // namespace
