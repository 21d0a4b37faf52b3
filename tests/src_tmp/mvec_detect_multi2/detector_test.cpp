// The multi-frame detector: settings, sizes and init, then whole sequences
// of a textured scene under known motions (homographies for dof 8 and the
// affine models, camera rotations through lens hooks for dof 3), the
// reliability and failure-bit cases, slot advancing, and the same results
// with and without the worker pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../mvec/mvec_test_util.h"
#include "core/fen_heap2.h"
#include "fen_test_image.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2.h"
#include "pool_fixture.h"

namespace {

using fen_test::TestImage;
using mvec_test::Mat3;
using mvec_test::inverse;
using mvec_test::mul;

const int kW = 256, kH = 192;

// A scene of blurred noise (detail at every pyramid level), sampled
// bilinearly.
struct Scene {
  static const int kSize = 640;
  std::vector<float> tex;
  Scene() {
    std::mt19937 rng(12);
    std::vector<float> a(kSize * kSize), b(kSize * kSize);
    for (float &v : a) v = (float)(rng() % 256);
    auto box = [&](std::vector<float> &src, std::vector<float> &dst, int dx, int dy) {
      for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
          float s = 0;
          for (int k = -2; k <= 2; k++) {
            const int xx = std::min(std::max(x + k * dx, 0), kSize - 1), yy = std::min(std::max(y + k * dy, 0), kSize - 1);
            s += src[yy * kSize + xx];
          }
          dst[y * kSize + x] = s / 5;
        }
    };
    for (int pass = 0; pass < 2; pass++) {
      box(a, b, 1, 0);
      box(b, a, 0, 1);
    }
    tex.resize(a.size());
    for (size_t i = 0; i < a.size(); i++) tex[i] = std::min(255.f, std::max(0.f, 128 + (a[i] - 127.5f) * 5));
  }
  double at(double x, double y) const {
    x = std::min(std::max(x, 0.0), kSize - 1.001);
    y = std::min(std::max(y, 0.0), kSize - 1.001);
    const int ix = (int)x, iy = (int)y;
    const double fx = x - ix, fy = y - iy;
    const float *r0 = &tex[iy * kSize + ix], *r1 = r0 + kSize;
    return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
  }
};

const Scene &scene() {
  static const Scene s;
  return s;
}

// Frame pixel p shows the scene at A p.
void render(TestImage &img, const Mat3 &A) {
  for (int y = 0; y < img.img.height; y++)
    for (int x = 0; x < img.img.width; x++) {
      double sx, sy;
      mvec_test::project(A, x, y, &sx, &sy);
      img.at<fen_Uint8>(x, y) = (fen_Uint8)std::lround(scene().at(sx, sy));
    }
}

Mat3 identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
Mat3 translation(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }

// Frame-to-scene maps of a sequence whose step t -> t + 1 is a small
// homography (frame t + 1 to frame t: D_t).
std::vector<Mat3> homographySequence(int frames, uint64_t seed) {
  mvec_test::Lcg rng(seed);
  std::vector<Mat3> A(frames);
  A[0] = translation(190, 220);
  for (int t = 1; t < frames; t++) {
    const double a = rng.uniform(-0.012, 0.012), s = 1 + rng.uniform(-0.012, 0.012);
    const Mat3 D = {s * std::cos(a), -s * std::sin(a), rng.uniform(-5, 5), s * std::sin(a), s * std::cos(a),
                    rng.uniform(-5, 5), rng.uniform(-2e-5, 2e-5), rng.uniform(-2e-5, 2e-5), 1};
    // About the frame's centre.
    A[t] = mul(A[t - 1], mul(mul(translation(kW / 2.0, kH / 2.0), D), translation(-kW / 2.0, -kH / 2.0)));
  }
  return A;
}

// The largest displacement between a homography and the truth over a grid
// of the frame.
double worstError(const Mat3 &got, const Mat3 &want) {
  double worst = 0;
  for (double y = 10; y < kH; y += 43)
    for (double x = 10; x < kW; x += 47) {
      double gx, gy, wx, wy;
      mvec_test::project(got, x, y, &gx, &gy);
      mvec_test::project(want, x, y, &wx, &wy);
      worst = std::max(worst, std::hypot(gx - wx, gy - wy));
    }
  return worst;
}

struct Detector : mvd2_test::PoolFixture {
  Detector() : PoolFixture(24u << 20) {}
  void SetUp() override {
    PoolFixture::SetUp();
    ASSERT_EQ(fen_construct_MvecDetectMulti2(&det, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MvecDetectMulti2(&det), FEN_OK);
    PoolFixture::TearDown();
  }
  // Adds the frames of A one by one, calling `check` after each.
  template <typename Check>
  void run(const std::vector<Mat3> &A, Check check) {
    TestImage img(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
    for (size_t t = 0; t < A.size(); t++) {
      render(img, A[t]);
      ASSERT_EQ(fen_MvecDetectMulti2_addImage(&det, &img.img), FEN_OK) << "frame " << t;
      check((int)t);
    }
  }
  Mat3 adjacent() {
    fen_Mvec8Real m;
    EXPECT_EQ(fen_MvecDetectMulti2_outputMvec8RealBetweenAdjacentFrames(&det, &m), FEN_OK);
    return mvec_test::matOf(m);
  }
  Mat3 fromBase() {
    fen_Mvec8Real m;
    EXPECT_EQ(fen_MvecDetectMulti2_outputMvec8Real(&det, &m), FEN_OK);
    return mvec_test::matOf(m);
  }
  fen_Int32 reliability() {
    fen_Int32 r = -1;
    EXPECT_EQ(fen_MvecDetectMulti2_getReliability(&det, &r), FEN_OK);
    return r;
  }
  fen_Int32 failure() {
    fen_Int32 f = -1;
    EXPECT_EQ(fen_MvecDetectMulti2_getFailureCode(&det, &f), FEN_OK);
    return f;
  }
  fen_MvecDetectMulti2 det;
};

TEST_F(Detector, SettersDefaultsAndRanges) {
  const fen_MvecDetectMulti2_Params &p = det.params;
  EXPECT_EQ(p.dof, 8);
  EXPECT_EQ(p.reliability_sensitivity, 0x4CCC);
  EXPECT_EQ(p.outlier_thresh, 0x240000000ull);
  EXPECT_EQ(p.coarsest_pixs_num, 600);
  EXPECT_EQ(p.max_feat_pnts_num, 256);
  struct Case {
    fen_Result (*set)(fen_MvecDetectMulti2 *, fen_Int32);
    const fen_Int32 *field;
    fen_Int32 bad, good;
  } cases[] = {
      {fen_MvecDetectMulti2_setHalfSearchSize, &p.half_search_size, 9, 0},
      {fen_MvecDetectMulti2_setHalfSearchSize, &p.half_search_size, -1, 8},
      {fen_MvecDetectMulti2_setHalfBlockMatchSize, &p.half_block_match_size, 4, 2},
      {fen_MvecDetectMulti2_setFeatPntWindowSize, &p.feat_pnt_window_size, 5, 3},
      {fen_MvecDetectMulti2_setCoarsestPixsNum, &p.coarsest_pixs_num, 255, 256},
  };
  for (const Case &c : cases) {
    const fen_Int32 before = *c.field;
    EXPECT_EQ(c.set(&det, c.bad), FEN_ERROR_PARAM);
    EXPECT_EQ(*c.field, before);
    EXPECT_EQ(c.set(&det, c.good), FEN_OK);
    EXPECT_EQ(*c.field, c.good);
  }
  EXPECT_EQ(fen_MvecDetectMulti2_setReliabilitySensitivity(&det, 0.6), FEN_OK);
  EXPECT_EQ(p.reliability_sensitivity, 0x4CCC);
  EXPECT_EQ(fen_MvecDetectMulti2_setOutlierThresh(&det, 1.0), FEN_OK);
  EXPECT_EQ(p.outlier_thresh, 0x40000000ull);
  EXPECT_EQ(fen_MvecDetectMulti2_setBaseImageMatchingActivated(&det, 7), FEN_OK);
  EXPECT_EQ(p.index_up, 1);
  EXPECT_EQ(fen_MvecDetectMulti2_setSimpleSadModeActivated(&det, -3), FEN_OK);
  EXPECT_EQ(p.simple_sad_mode_activated, 1);
  EXPECT_EQ(fen_MvecDetectMulti2_setRectilineFunction(&det, nullptr, nullptr), FEN_ERROR_PARAM);
  // Before init the view angle is only stored.
  EXPECT_EQ(fen_MvecDetectMulti2_setViewAngle(&det, 90, 1), FEN_OK);
  EXPECT_EQ(p.view_angle_type, 1);
  EXPECT_DOUBLE_EQ(p.view_angle, M_PI / 2);
  EXPECT_EQ(p.focal_length, 1000.0);
  EXPECT_EQ(fen_MvecDetectMulti2_setHalfSearchSize(nullptr, 2), FEN_ERROR_PARAM);
  fen_Int32 r = 0;
  EXPECT_EQ(fen_MvecDetectMulti2_getRecommendedShrinkRatio(&r, 11), FEN_OK);
  EXPECT_EQ(r, 9);
}

// Level counts, slot sizes, re-init for a new size, the view angle after
// init, and the refusals of init.
TEST_F(Detector, InitLevelsAndRefusals) {
  EXPECT_EQ(fen_MvecDetectMulti2_init(&det, 1920, 1080, 17), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_MvecDetectMulti2_init(&det, 1920, 1080, 0), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 32), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, 1920, 1080, 2), FEN_OK);
  ASSERT_EQ(det.reso_num, 6);
  const int sizes[6][2] = {{1920, 1080}, {959, 539}, {478, 268}, {238, 133}, {118, 65}, {58, 31}};
  for (int l = 0; l < 6; l++) {
    EXPECT_EQ(det.p_sg[1].p_images[l].width, sizes[l][0]);
    EXPECT_EQ(det.p_sg[1].p_images[l].height, sizes[l][1]);
  }
  ASSERT_EQ(fen_MvecDetectMulti2_setCoarsestMatchingActivated(&det, 0), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, 1920, 1080, 2), FEN_OK);
  EXPECT_EQ(det.reso_num, 5);
  // A second init with another frame size counts the levels of that size.
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, 320, 240, 3), FEN_OK);
  EXPECT_EQ(det.reso_num, 3);
  EXPECT_EQ(det.params.detect_rect.right, 320);
  EXPECT_EQ(det.p_sg[2].p_images[0].width, 320);
  ASSERT_EQ(fen_MvecDetectMulti2_setViewAngle(&det, 60, 5), FEN_OK);
  EXPECT_EQ(det.params.focal_length, 320.0);
  ASSERT_EQ(fen_MvecDetectMulti2_setViewAngle(&det, 90, 0), FEN_OK);
  EXPECT_NEAR(det.params.focal_length, 160.0, 1e-9);
  // A rotation model needs the lens functions; an unknown dof is refused.
  ASSERT_EQ(fen_MvecDetectMulti2_setDof(&det, 3), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_init(&det, 320, 240, 3), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_MvecDetectMulti2_setDof(&det, 5), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_init(&det, 320, 240, 3), FEN_ERROR_PARAM);
  fen_Mvec8Real m;
  EXPECT_EQ(fen_MvecDetectMulti2_outputMvec8Real(&det, &m), FEN_ERROR_STATE);
  ASSERT_EQ(fen_MvecDetectMulti2_setDof(&det, 8), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setShrinkRatio(&det, 36), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_init(&det, 320, 240, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_getBufferSize(320, 240, 3, 36, 32), -1);
  ASSERT_EQ(fen_MvecDetectMulti2_setShrinkRatio(&det, 1), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, 320, 240, 3), FEN_OK);
  // Outputs outside the slots, and a setting init sized for changed since.
  EXPECT_EQ(fen_MvecDetectMulti2_outputPreviousMvec8Real(&det, &m, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_outputPreviousMvec8Real(&det, &m, 2), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_outputPreviousMvec8RealBetweenAdjacentFrames(&det, &m, 2), FEN_ERROR_PARAM);
  fen_Image *shrunk = nullptr;
  EXPECT_EQ(fen_MvecDetectMulti2_getShrunkImagePointer(&det, &shrunk, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_getShrunkImagePointer(&det, &shrunk, 2), FEN_OK);
  EXPECT_EQ(shrunk, det.p_sg[0].p_images);
  TestImage img(&env, 320, 240, FEN_IMAGE_FORMAT_UINT8);
  ASSERT_EQ(fen_MvecDetectMulti2_setHalfSearchSize(&det, 2), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_addImage(&det, &img.img), FEN_ERROR_STATE);
}

TEST_F(Detector, InitialMotionAndLensPosition) {
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  const fen_Mvec8Real shift = mvec_test::realOf(translation(3, -2));
  ASSERT_EQ(fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames(&det, &shift), FEN_OK);
  // Every prediction now starts with the inverse shift.
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(det.p_cur_mvec[k].payload.mvec8.m[2], -3, 1e-12);
    EXPECT_NEAR(det.p_cur_mvec[k].payload.mvec8.m[5], 2, 1e-12);
  }
  ASSERT_EQ(fen_MvecDetectMulti2_setInitialMvec8Real(&det, &shift), FEN_OK);
  EXPECT_NEAR(det.p_cur_mvec[0].payload.mvec8.m[2], -3, 1e-12);
  // setLensPosition stores the inverse divided by its element (2,2).
  const fen_Mvec8Real half = mvec_test::realOf({2, 0, 4, 0, 2, 6, 0, 0, 0.5});
  ASSERT_EQ(fen_MvecDetectMulti2_setLensPosition(&det, &half), FEN_OK);
  const Mat3 want = mvec_test::scaled(inverse({2, 0, 4, 0, 2, 6, 0, 0, 0.5}), 0.5);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(det.lens_pos.m[i], want[i], 1e-12) << i;
  EXPECT_EQ(det.lens_pos.m[8], 1.0);
  const fen_Mvec8Real singular = mvec_test::realOf({1, 2, 3, 2, 4, 6, 0, 0, 1});
  EXPECT_EQ(fen_MvecDetectMulti2_setLensPosition(&det, &singular), FEN_ERROR);
  EXPECT_EQ(std::memcmp(det.lens_pos.m, mvec_test::realOf(identity()).m, sizeof(double) * 9), 0);
  // Without base image matching the base motion cannot be set.
  ASSERT_EQ(fen_MvecDetectMulti2_setBaseImageMatchingActivated(&det, 0), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  const fen_MvecDetectMulti2_Mvec before = det.p_cur_mvec[0];
  EXPECT_EQ(fen_MvecDetectMulti2_setInitialMvec8Real(&det, &shift), FEN_ERROR_STATE);
  EXPECT_EQ(std::memcmp(&det.p_cur_mvec[0].payload, &before.payload, sizeof before.payload), 0);
  EXPECT_EQ(fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames(&det, &shift), FEN_OK);
}

// A textured scene under a random homography per frame: the motion from
// the previous frame and from the first frame is found within 0.25 pixels
// everywhere in the frame (the default brightness-compensated matching;
// plain SAD comes within 0.06).
TEST_F(Detector, TracksHomographies) {
  ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 128), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  const std::vector<Mat3> A = homographySequence(8, 1);
  double worst_adjacent = 0, worst_base = 0;
  run(A, [&](int t) {
    if (t == 0) return;
    EXPECT_EQ(failure(), 0) << t;
    EXPECT_GT(reliability(), 100) << t;
    worst_adjacent = std::max(worst_adjacent, worstError(adjacent(), mul(inverse(A[t]), A[t - 1])));
    worst_base = std::max(worst_base, worstError(fromBase(), mul(inverse(A[t]), A[0])));
  });
  EXPECT_LT(worst_adjacent, 0.25);
  EXPECT_LT(worst_base, 0.25);
}

// A jump of 24 by 16 pixels between two frames is beyond the search of
// every level; the coarsest level's global search finds it.
TEST_F(Detector, CoarsestSearchFindsALargeJump) {
  ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 96), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 2), FEN_OK);
  const Mat3 A0 = translation(200, 210);
  run({A0, mul(A0, translation(24, -16))}, [](int) {});
  EXPECT_EQ(failure(), 0);
  EXPECT_LT(worstError(adjacent(), translation(-24, 16)), 0.25);
}

// The coarsest search of a slot against a model: every offset of the
// square spiral around the prediction (ring k from (k, 1 - k) down the
// right side, left along the bottom, up the left side, right along the
// top), the full mean absolute difference of each overlap, the first
// strictly smaller mean winning. Noise under jumps (one to the edge of the
// radius), a flat frame whose best offsets tie (the local-mean removal
// leaves the border band one level apart, so the corners of the outermost
// ring tie), and a prediction outside the frame.
TEST_F(Detector, CoarsestSearchMatchesTheModel) {
  const int w = 40, h = 32;  // one level: the search runs on level 0
  ASSERT_EQ(fen_MvecDetectMulti2_setDof(&det, 2), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, w, h, 2), FEN_OK);
  ASSERT_EQ(det.reso_num, 1);
  fen_MvecDetectMulti2_Individual &slot = det.p_sg[0];
  TestImage base(&env, w, h, FEN_IMAGE_FORMAT_UINT8), cur(&env, w, h, FEN_IMAGE_FORMAT_UINT8);
  std::mt19937 rng(5);
  struct Case {
    int jump_x, jump_y;  // cur(x, y) = S(x + jump)
    double predict_x, predict_y;
    bool flat;
  } cases[] = {{3, -2, 1, 0, false}, {0, 0, 0, 0, true}, {-7, 6, 1, -1, false}, {2, 2, 45, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "jump " << c.jump_x << ", " << c.jump_y);
    base.fill([&] { return (fen_Uint8)rng(); });
    if (c.flat) base.fill([] { return (fen_Uint8)77; });
    ASSERT_EQ(fen_MvecDetectMulti2_Individual_setBaseImage(&slot, &base.img), FEN_OK);
    auto S = [&](int x, int y) { return (int)((const fen_Uint8 *)slot.p_images[0].p_dat)[y * slot.p_images[0].pitch + x]; };
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int sx = x + c.jump_x, sy = y + c.jump_y;
        cur.at<fen_Uint8>(x, y) = c.flat                                       ? (fen_Uint8)S(w / 2, h / 2)
                                  : 0 <= sx && sx < w && 0 <= sy && sy < h ? (fen_Uint8)S(sx, sy)
                                                                           : (fen_Uint8)rng();
      }
    fen_MvecDetectMulti2_Mvec m = det.mvec_tmp;
    const fen_Mvec6F32 t = {0x8000, 0, (fen_Int32)(c.predict_x * 32768), 0, 0x8000, (fen_Int32)(c.predict_y * 32768)};
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_set(&m, &t), FEN_OK);
    fen_Int32 cx, cy;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_trans(&m, &cx, &cy, w / 2, h / 2, w, h), FEN_OK);
    fen_Mvec6F32 want = t;
    int ties = 0;
    if (0 <= cx && cx < w && 0 <= cy && cy < h) {
      const int r = std::min(w, h) / 4, dx0 = cx - w / 2, dy0 = cy - h / 2;
      long long best_sad = (long long)w * h * 256, best_area = (long long)w * h;
      int best_i = 0, best_j = 0;
      auto visit = [&](int i, int j) {
        const int dx = dx0 + i, dy = dy0 + j;
        long long sad = 0, area = 0;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            if (0 <= x + dx && x + dx < w && 0 <= y + dy && y + dy < h)
              sad += std::abs(cur.at<fen_Uint8>(x, y) - S(x + dx, y + dy)), area++;
        if (area == 0) return;
        if (sad * best_area < best_sad * area)
          best_sad = sad, best_area = area, best_i = i, best_j = j, ties = 0;
        else if (sad * best_area == best_sad * area)
          ties++;
      };
      visit(0, 0);
      for (int k = 1; k <= r; k++) {
        for (int j = 1 - k; j <= k; j++) visit(k, j);
        for (int i = k - 1; i >= -k; i--) visit(i, k);
        for (int j = k - 1; j >= -k; j--) visit(-k, j);
        for (int i = 1 - k; i <= k; i++) visit(i, -k);
      }
      want.tx += best_i * 32768;
      want.ty += best_j * 32768;
    }
    fen_Int32 start = 0;
    ASSERT_EQ(fen_MvecDetectMulti2_Individual_prepareFeatPntMatching(&slot, &cur.img, &m, &start), FEN_OK);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(slot.match_flags, 0);
    EXPECT_EQ(m.payload.mvec6.tx, want.tx);
    EXPECT_EQ(m.payload.mvec6.ty, want.ty);
    if (c.flat) EXPECT_GT(ties, 0) << "the best mean is reached again later in the spiral";
  }
}

// A camera of focal length f over a kW x kH frame, as lens hooks per
// pyramid level (level l + 1's pixel q lies at 2 q + 1.5 of level l).
struct Camera {
  double f = 221.0, cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
  void level(fen_Int32 width, double *f_l, double *cx_l, double *cy_l) const {
    *f_l = f, *cx_l = cx, *cy_l = cy;
    for (int w = kW; w > width; w = (w - 2) >> 1) *f_l /= 2, *cx_l = (*cx_l - 1.5) / 2, *cy_l = (*cy_l - 1.5) / 2;
  }
  Mat3 K() const { return {f, 0, cx, 0, f, cy, 0, 0, 1}; }
};

fen_Result correct(void *p, fen_Int32 *X, fen_Int32 *Y, fen_Int32 *Z, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32) {
  double f, cx, cy;
  ((const Camera *)p)->level(w, &f, &cx, &cy);
  *X = (fen_Int32)std::lround(x - cx * 32768);
  *Y = (fen_Int32)std::lround(y - cy * 32768);
  *Z = (fen_Int32)std::lround(f * 32768);
  return FEN_OK;
}

fen_Result distort(void *p, fen_Int32 *x, fen_Int32 *y, fen_Int32 X, fen_Int32 Y, fen_Int32 Z, fen_Int32 w, fen_Int32) {
  double f, cx, cy;
  ((const Camera *)p)->level(w, &f, &cx, &cy);
  *x = (fen_Int32)std::lround(((double)X / Z * f + cx) * 32768);
  *y = (fen_Int32)std::lround(((double)Y / Z * f + cy) * 32768);
  return FEN_OK;
}

Mat3 quatMatrix(const double q[4]) {
  fen_MvecDetectMulti2_Quat r;
  std::memcpy(&r, q, sizeof(double) * 4);
  fen_MvecDetectMulti2_Quat_set(&r, &r);
  return mvec_test::matOf(r.mat);
}

// The angle of the rotation a b^T.
double angleBetween(const Mat3 &a, const Mat3 &b) {
  const Mat3 d = mul(a, mvec_test::transpose(b));
  return std::acos(std::min(1.0, (d[0] + d[4] + d[8] - 1) / 2));
}

// A camera turning by up to a degree per frame: the rotation from the
// previous frame and from the first frame is found within 0.5 mrad.
TEST_F(Detector, TracksCameraRotationsAsQuaternions) {
  Camera cam;
  ASSERT_EQ(fen_MvecDetectMulti2_setDof(&det, 3), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 128), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setLensFunctions(&det, &cam, correct, &cam, distort), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  mvec_test::Lcg rng(4);
  const int frames = 7;
  std::vector<Mat3> C(frames), A(frames);
  const Mat3 to_scene = {300, 0, 320, 0, 300, 320, 0, 0, 1};
  C[0] = identity();
  for (int t = 0; t < frames; t++) {
    if (t > 0) {
      const double d = M_PI / 180;
      C[t] = mul(mvec_test::rotY(rng.uniform(-d, d)), mul(mvec_test::rotX(rng.uniform(-d, d)), mul(mvec_test::rotZ(rng.uniform(-d, d)), C[t - 1])));
    }
    A[t] = mul(mul(to_scene, mvec_test::transpose(C[t])), inverse(cam.K()));
  }
  double worst_adjacent = 0, worst_base = 0;
  run(A, [&](int t) {
    if (t == 0) return;
    EXPECT_EQ(failure(), 0) << t;
    double q[4];
    ASSERT_EQ(fen_MvecDetectMulti2_outputMvecBetweenAdjacentFrames(&det, q), FEN_OK);
    worst_adjacent = std::max(worst_adjacent, angleBetween(quatMatrix(q), mul(C[t], mvec_test::transpose(C[t - 1]))));
    ASSERT_EQ(fen_MvecDetectMulti2_outputMvec(&det, q), FEN_OK);
    worst_base = std::max(worst_base, angleBetween(quatMatrix(q), mul(C[t], mvec_test::transpose(C[0]))));
    fen_Mvec8Real m;
    ASSERT_EQ(fen_MvecDetectMulti2_outputMvec8Real(&det, &m), FEN_OK);
    EXPECT_LT(angleBetween(mvec_test::matOf(m), quatMatrix(q)), 1e-6);
  });
  EXPECT_LT(worst_adjacent, 5e-4);
  EXPECT_LT(worst_base, 5e-4);
}

long long isqrtOf(long long v) {
  long long r = (long long)std::sqrt((double)v);
  while (r * r > v) r--;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

bool nearIdentity(const Mat3 &m, double tol) { return worstError(m, identity()) < tol; }

// On the first frame every slot holds the same image: every match is exact,
// the motions stay the identity, every first-pass weight is 255 and the
// reliability is 255 P (R - 1) / (max (R - 1)) for P level-0 points. With
// two slots the weights are the detection strengths.
TEST_F(Detector, FirstFrameReliabilityAndWeights) {
  for (int R : {4, 2}) {
    SCOPED_TRACE(R);
    ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 100), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, R), FEN_OK);
    run({translation(200, 210)}, [](int) {});
    const fen_FeatPntList &newest = det.p_sg[R - 1].p_fpl[0];
    ASSERT_GT(newest.num, 20);
    EXPECT_EQ(failure(), 0);
    // Points closer to the border than the search and block margin are
    // not matched; all others match exactly.
    const int g = det.params.half_search_size + det.params.half_block_match_size;
    int inside = 0;
    for (int i = 0; i < newest.num; i++) {
      const int x = newest.p_feat_pnt[i].x >> 15, y = newest.p_feat_pnt[i].y >> 15;
      const bool in = g <= x && x < kW - g && g <= y && y < kH - g;
      inside += in;
      for (int k = 0; k < R - 1; k++) {
        const fen_FeatPnt &copy = det.p_sg[k].p_fpl[0].p_feat_pnt[i];
        EXPECT_EQ(copy.match_x, in ? copy.x : -0x20000000) << i;
        EXPECT_EQ(copy.weight, !in ? 0 : R > 2 ? 255 : copy.strength) << i;
      }
    }
    ASSERT_GT(inside, 20);
    if (R > 2) EXPECT_EQ(reliability(), 255 * inside * (R - 1) / (100 * (R - 1)));
    EXPECT_TRUE(nearIdentity(adjacent(), 1e-6));
    EXPECT_TRUE(nearIdentity(fromBase(), 1e-6));
  }
}

// A frame without feature points keeps reliability 256 and no failure; its
// motions are the predictions.
TEST_F(Detector, FlatFramesKeepThePredictions) {
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  TestImage flat(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  flat.fill([] { return (fen_Uint8)90; });
  ASSERT_EQ(fen_MvecDetectMulti2_addImage(&det, &flat.img), FEN_OK);
  EXPECT_EQ(reliability(), 256);
  EXPECT_EQ(failure(), 0);
  const Mat3 shift = translation(2.5, -1.25);
  const fen_Mvec8Real m = mvec_test::realOf(shift);
  ASSERT_EQ(fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames(&det, &m), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_addImage(&det, &flat.img), FEN_OK);
  EXPECT_EQ(reliability(), 256);
  EXPECT_EQ(failure(), 0);
  EXPECT_LT(worstError(adjacent(), shift), 1e-9);
}

// Observations farther from the first solution than the outlier threshold
// are rejected: with a threshold far below the residuals of a translation
// fitted to a rotated frame, the reliability falls to 0 and bit 2 is set
// (the second solve, left without observations, fails as well).
TEST_F(Detector, AllRejectedGivesReliabilityZero) {
  ASSERT_EQ(fen_MvecDetectMulti2_setDof(&det, 2), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setOutlierThresh(&det, 0.001), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 2), FEN_OK);
  const double a = 3 * M_PI / 180;
  const Mat3 turn = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
  const Mat3 A0 = translation(200, 210);
  run({A0, mul(A0, mul(mul(translation(kW / 2.0, kH / 2.0), turn), translation(-kW / 2.0, -kH / 2.0)))}, [](int) {});
  EXPECT_EQ(reliability(), 0);
  EXPECT_EQ(failure(), 2 | 4);
  EXPECT_EQ(det.outlier_ratio, 0x8000);
}

// Reliability 4 or less alone (every weight 1 against 256 possible points)
// keeps the solved motions.
fen_Result lightPoint(void *, fen_FeatPnt *pnt, fen_Int32, fen_Int32, fen_Int32) {
  pnt->weight = 1;
  return FEN_OK;
}

TEST_F(Detector, LowReliabilityAloneKeepsTheMotions) {
  ASSERT_EQ(fen_MvecDetectMulti2_setFeatPntManipulationFunction(&det, nullptr, lightPoint), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  const std::vector<Mat3> A = homographySequence(2, 2);
  run(A, [](int) {});
  EXPECT_LE(reliability(), 1);
  EXPECT_EQ(failure(), 2);
  EXPECT_LT(worstError(adjacent(), mul(inverse(A[1]), A[0])), 0.25);
}

// Any failure bit besides 2 resets every motion: a hook that takes every
// point's weight leaves the affine solver without observations.
fen_Result dropPoint(void *p, fen_FeatPnt *pnt, fen_Int32, fen_Int32, fen_Int32) {
  ++*(int *)p;
  pnt->weight = 0;
  return FEN_OK;
}

TEST_F(Detector, SolverFailureResetsTheMotions) {
  int calls = 0;
  ASSERT_EQ(fen_MvecDetectMulti2_setDof(&det, 6), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setFeatPntManipulationFunction(&det, &calls, dropPoint), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  const fen_Mvec8Real m = mvec_test::realOf(translation(3, 1));
  ASSERT_EQ(fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames(&det, &m), FEN_OK);
  run({translation(200, 210)}, [](int) {});
  EXPECT_GT(calls, 0);
  EXPECT_EQ(failure(), 4 | 2);
  EXPECT_EQ(reliability(), 0);
  for (int k = 0; k < 3; k++) EXPECT_TRUE(nearIdentity(mvec_test::matOf([&] {
                                            fen_Mvec8Real r;
                                            fen_MvecDetectMulti2_Mvec6F32_toMvec8Real(&r, &det.p_cur_mvec[k].payload.mvec6);
                                            return r;
                                          }()),
                                          1e-12))
      << k;
  EXPECT_TRUE(nearIdentity(adjacent(), 1e-12));
}

// Results with the worker pool are those without it, bit for bit; so are
// the results of a semiplanar frame's luma, and of a frame shrunk by 2.
TEST_F(Detector, PoolAndFormatsGiveTheSameResults) {
  const std::vector<Mat3> A = homographySequence(4, 7);
  struct Result {
    Mat3 adjacent, base;
    fen_Int32 reliability, failure;
  };
  auto sequence = [&](fen_Pel *p, int format, int ratio) {
    std::vector<Result> out;
    EXPECT_EQ(fen_destruct_MvecDetectMulti2(&det), FEN_OK);
    EXPECT_EQ(fen_construct_MvecDetectMulti2(&det, &env), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 128), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_setShrinkRatio(&det, ratio), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_setPel(&det, p), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_init(&det, kW * ratio, kH * ratio, 3), FEN_OK);
    TestImage img(&env, kW * ratio, kH * ratio, format);
    TestImage luma(&env, kW * ratio, kH * ratio, FEN_IMAGE_FORMAT_UINT8);
    for (const Mat3 &a : A) {
      render(luma, mul(a, mvec_test::scaled(translation(0, 0), 1.0 / ratio) /* pixel scale */));
      for (int y = 0; y < kH * ratio; y++) std::memcpy(&img.at<fen_Uint8>(0, y), &luma.at<fen_Uint8>(0, y), kW * ratio);
      EXPECT_EQ(fen_MvecDetectMulti2_addImage(&det, &img.img), FEN_OK);
      out.push_back({adjacent(), fromBase(), reliability(), failure()});
    }
    return out;
  };
  auto same = [](const std::vector<Result> &a, const std::vector<Result> &b) {
    for (size_t t = 0; t < a.size(); t++)
      if (a[t].adjacent != b[t].adjacent || a[t].base != b[t].base || a[t].reliability != b[t].reliability ||
          a[t].failure != b[t].failure)
        return false;
    return true;
  };
  const std::vector<Result> alone = sequence(nullptr, FEN_IMAGE_FORMAT_UINT8, 1);
  fen_Pel *p = startPel();
  EXPECT_TRUE(same(alone, sequence(p, FEN_IMAGE_FORMAT_UINT8, 1)));
  EXPECT_TRUE(same(alone, sequence(nullptr, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, 1)));
  EXPECT_TRUE(same(sequence(nullptr, FEN_IMAGE_FORMAT_UINT8, 2), sequence(p, FEN_IMAGE_FORMAT_UINT8, 2)));
  EXPECT_GT(alone.back().reliability, 100);
  TestImage rgb(&env, kW, kH, FEN_IMAGE_FORMAT_RGB888);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 3), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_addImage(&det, &rgb.img), FEN_ERROR_UNSUPPORTED);
}

// With base image matching and an interval of 3, slot 0 keeps the first
// frame and the other reference slots advance every third frame.
TEST_F(Detector, SlotsAdvanceEveryIntervalAndKeepTheBase) {
  ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 64), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setReferenceFrameUpdateInterval(&det, 3), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 4), FEN_OK);
  const std::vector<Mat3> A = homographySequence(8, 3);
  std::vector<std::vector<fen_Uint8>> frames;
  TestImage img(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  auto pixels = [](const fen_Image *im) {
    std::vector<fen_Uint8> v;
    for (int y = 0; y < im->height; y++) {
      const fen_Uint8 *row = (const fen_Uint8 *)im->p_dat + (size_t)y * im->pitch;
      v.insert(v.end(), row, row + im->width);
    }
    return v;
  };
  // Frames held by slots 0, 1, 2 after each frame.
  const int held[8][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 2, 5}, {0, 2, 5}};
  for (int t = 0; t < 8; t++) {
    render(img, A[t]);
    frames.push_back(pixels(&img.img));
    ASSERT_EQ(fen_MvecDetectMulti2_addImage(&det, &img.img), FEN_OK);
    for (int slot = 0; slot < 3; slot++) {
      fen_Image *p = nullptr;
      ASSERT_EQ(fen_MvecDetectMulti2_getShrunkImagePointer(&det, &p, 3 - slot), FEN_OK);
      EXPECT_TRUE(pixels(p) == frames[held[t][slot]]) << "frame " << t << " slot " << slot;
    }
  }
}

// A detector of one slot keeps no reference frame: with either update rule
// its slot takes every frame in place, and nothing outside its arrays is
// read or written as the frames come in.
TEST_F(Detector, OneSlotTakesEveryFrameInPlace) {
  for (int base_matching : {1, 0}) {
    SCOPED_TRACE(base_matching);
    ASSERT_EQ(fen_MvecDetectMulti2_setBaseImageMatchingActivated(&det, base_matching), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 1), FEN_OK);
    const fen_Image *images = det.p_sg[0].p_images;
    const fen_Image level0 = images[0];
    const std::vector<Mat3> A = homographySequence(4, 5);
    TestImage img(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
    for (int t = 0; t < (int)A.size(); t++) {
      render(img, A[t]);
      ASSERT_EQ(fen_MvecDetectMulti2_addImage(&det, &img.img), FEN_OK) << t;
      EXPECT_EQ(det.p_sg[0].p_images, images) << t;
      EXPECT_EQ(images[0].p_dat, level0.p_dat) << t;
      fen_Image *p = nullptr;
      EXPECT_EQ(fen_MvecDetectMulti2_getShrunkImagePointer(&det, &p, 0), FEN_OK);
      ASSERT_EQ(p, images) << t;
      // Level 0 holds the newest frame (shrink ratio 1).
      ASSERT_EQ(p->width, kW);
      for (int y = 0; y < kH; y++)
        ASSERT_EQ(std::memcmp((const fen_Uint8 *)p->p_dat + (size_t)y * p->pitch,
                         (const fen_Uint8 *)img.img.p_dat + (size_t)y * img.img.pitch, kW), 0)
            << "frame " << t << " row " << y;
      EXPECT_TRUE(nearIdentity(fromBase(), 1e-6)) << t;
    }
  }
}

// The back ends' configuration (no base image matching, no coarsest
// matching, small search and blocks, simple SAD and pyramid steps): the
// base chain follows the motion from the first frame, within 0.1 pixels.
TEST_F(Detector, BaseChainWithoutBaseImageMatching) {
  fen_MvecDetectMulti2 &d = det;
  ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&d, 128), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setHalfSearchSize(&d, 2), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setHalfBlockMatchSize(&d, 2), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setFeatPntWindowSize(&d, 3), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setBaseImageMatchingActivated(&d, 0), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setCoarsestMatchingActivated(&d, 0), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setSimpleShrink2ForMvecDetectModeActivated(&d, 1), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setSimpleSadModeActivated(&d, 1), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&d, kW, kH, 3), FEN_OK);
  const std::vector<Mat3> A = homographySequence(8, 5);
  double worst_adjacent = 0, worst_base = 0;
  run(A, [&](int t) {
    if (t == 0) return;
    EXPECT_EQ(failure(), 0) << t;
    worst_adjacent = std::max(worst_adjacent, worstError(adjacent(), mul(inverse(A[t]), A[t - 1])));
    worst_base = std::max(worst_base, worstError(fromBase(), mul(inverse(A[t]), A[0])));
  });
  EXPECT_LT(worst_adjacent, 0.1);
  EXPECT_LT(worst_base, 0.1);
}

// A work buffer of exactly the suggested size carries the detector.
TEST_F(Detector, WorkBufferOfTheSuggestedSize) {
  fen_Pel *p = startPel();
  struct Case {
    int dof, R, ratio, n;
    bool pool;
  } cases[] = {{8, 3, 1, 128, true}, {3, 4, 1, 64, false}, {2, 16, 2, 32, true}, {14, 2, 1, 256, false}};
  Camera cam;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "dof " << c.dof << " R " << c.R);
    const fen_Int32 size = fen_MvecDetectMulti2_getBufferSize(kW * c.ratio, kH * c.ratio, c.R, c.ratio, c.n);
    ASSERT_GT(size, 0);
    std::vector<fen_Uint8> mem(size);
    fen_Env small;
    ASSERT_EQ(fen_construct_Env(&small, mem.data(), (fen_Uint32)size), FEN_OK);
    fen_MvecDetectMulti2 d;
    ASSERT_EQ(fen_construct_MvecDetectMulti2(&d, &small), FEN_OK);
    fen_MvecDetectMulti2_setDof(&d, c.dof);
    fen_MvecDetectMulti2_setShrinkRatio(&d, c.ratio);
    fen_MvecDetectMulti2_setMaxFeatPntsNum(&d, c.n);
    fen_MvecDetectMulti2_setPel(&d, c.pool ? p : nullptr);
    if (c.dof == 3) fen_MvecDetectMulti2_setLensFunctions(&d, &cam, correct, &cam, distort);
    ASSERT_EQ(fen_MvecDetectMulti2_init(&d, kW * c.ratio, kH * c.ratio, c.R), FEN_OK);
    TestImage img(&env, kW * c.ratio, kH * c.ratio, FEN_IMAGE_FORMAT_UINT8);
    const std::vector<Mat3> A = homographySequence(3, 9);
    for (const Mat3 &a : A) {
      render(img, mul(a, mvec_test::scaled(identity(), 1.0 / c.ratio)));
      ASSERT_EQ(fen_MvecDetectMulti2_addImage(&d, &img.img), FEN_OK);
    }
    EXPECT_EQ(fen_destruct_MvecDetectMulti2(&d), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&small), FEN_OK);
  }
}

// The first-pass weights, checked at every point against a model of the
// spread of its matches mapped into the base frame and of the previous
// frame's rejections, from a hook that sees each point before it enters
// the solver.
struct WeightProbe {
  fen_MvecDetectMulti2 *det;
  fen_Int32 prev_ratio;
  int checked = 0, carried = 0, wrong = 0;
};

long long modelWeight(fen_MvecDetectMulti2 &d, int l, int i) {
  const int R = d.ref_num;
  const fen_FeatPnt &p = d.p_sg[R - 1].p_fpl[l].p_feat_pnt[i];
  const fen_Int32 w = d.p_lsm[l].width, h = d.p_lsm[l].height;
  const int g = d.params.half_search_size + d.params.half_block_match_size;
  long long sx = 0, sy = 0, sxx = 0, syy = 0, c = 0;
  for (long long k = std::max(0LL, (long long)R - 1 - d.frame_count); k <= R - 2; k++) {
    const fen_FeatPnt &q = d.p_sg[k].p_fpl[l].p_feat_pnt[i];
    if (d.p_sg[k].match_flags != 0 || q.match_x < 0 || q.match_y < 0) continue;
    fen_Int32 xf, yf, x, y;
    fen_MvecDetectMulti2_Mvec_transF32(d.p_cur_mvec + k, &xf, &yf, p.x, p.y, w, h);
    if (!(g <= (xf >> 15) && (xf >> 15) < w - g && g <= (yf >> 15) && (yf >> 15) < h - g)) continue;
    fen_MvecDetectMulti2_Mvec_transF32(d.pp_bas_mvec[l] + k, &x, &y, q.match_x, q.match_y, w, h);
    sx += x, sy += y, sxx += (long long)x * x, syy += (long long)y * y, c++;
  }
  long long spread = 0;
  if (c >= 2) {
    const long long vx = std::max(0LL, sxx / c - (sx / c) * (sx / c)), vy = std::max(0LL, syy / c - (sy / c) * (sy / c));
    const long long V = c * (vx + vy) / (c - 1);
    spread = std::min(isqrtOf(V < (1LL << 47) ? V >> 16 : 0x7FFFFFFF) * 128, 0x800000LL);
  }
  const long long S = d.params.reliability_sensitivity;
  return std::min(255LL, std::max(0LL, 128 + (S != 0 ? (S - spread) * 128 / S : 0)));
}

// Whether the previous frame rejected the point nearest to this one's match
// in the previous frame (level-0 position).
bool modelCarried(fen_MvecDetectMulti2 &d, int l, int i, fen_Int32 prev_ratio) {
  const fen_FeatPnt &m = d.p_sg[d.ref_num - 2].p_fpl[l].p_feat_pnt[i];
  if (prev_ratio > 31129 || d.fpl_prv_to_pr2.num == 0 || m.match_x < 0 || m.match_y < 0) return false;
  const long long q = 1LL << l, x = q * m.match_x + (q - 1) * 32768, y = q * m.match_y + (q - 1) * 32768;
  long long best = 0x40000000;
  int weight = 255;
  for (int j = 0; j < d.fpl_prv_to_pr2.num; j++) {
    const fen_FeatPnt &p = d.fpl_prv_to_pr2.p_feat_pnt[j];
    const long long dist = std::llabs(p.x - x) + std::llabs(p.y - y);
    if (dist < best) best = dist, weight = p.weight;
  }
  return weight < 1;
}

fen_Result probeWeight(void *arg, fen_FeatPnt *pnt, fen_Int32 w, fen_Int32 h, fen_Int32 k) {
  WeightProbe &pr = *(WeightProbe *)arg;
  fen_MvecDetectMulti2 &d = *pr.det;
  if (k != 0) return FEN_OK;
  int l = 0;
  while (d.p_lsm[l].width != w || d.p_lsm[l].height != h) l++;
  const int i = (int)(pnt - d.p_sg[0].p_fpl[l].p_feat_pnt);
  const long long want = modelWeight(d, l, i);
  const bool carried = modelCarried(d, l, i, pr.prev_ratio);
  pr.checked++;
  pr.carried += carried;
  pr.wrong += pnt->weight != (carried ? want * 3 / 4 : want);
  return FEN_OK;
}

TEST_F(Detector, FirstPassWeightsFollowTheSpreadOfTheMatches) {
  WeightProbe probe{&det, 0};
  ASSERT_EQ(fen_MvecDetectMulti2_setMaxFeatPntsNum(&det, 96), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setReliabilitySensitivity(&det, 0.2), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setOutlierThresh(&det, 0.15), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_setFeatPntManipulationFunction(&det, &probe, probeWeight), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_init(&det, kW, kH, 4), FEN_OK);
  std::vector<int> weights(256, 0);
  long long rejections = 0;
  TestImage img(&env, kW, kH, FEN_IMAGE_FORMAT_UINT8);
  for (const Mat3 &a : homographySequence(6, 11)) {
    render(img, a);
    probe.prev_ratio = det.outlier_ratio;
    ASSERT_EQ(fen_MvecDetectMulti2_addImage(&det, &img.img), FEN_OK);
    const fen_FeatPntList &l0 = det.p_sg[0].p_fpl[0];
    for (int i = 0; i < l0.num; i++) weights[l0.p_feat_pnt[i].weight]++;
    // The second pass left a rejected pair's weight at 0 and the others
    // as the first pass set them: the reliability is their sum over the
    // most points of every reference slot, the outlier ratio the share of
    // zeros (Q15).
    long long total = 0, pairs = 0, rejected = 0;
    for (int k = 0; k < det.ref_num - 1; k++) {
      ASSERT_EQ(det.p_sg[k].match_flags, 0);
      for (int i = 0; i < det.p_sg[k].p_fpl[0].num; i++, pairs++) {
        total += det.p_sg[k].p_fpl[0].p_feat_pnt[i].weight;
        rejected += det.p_sg[k].p_fpl[0].p_feat_pnt[i].weight == 0;
      }
    }
    ASSERT_GT(pairs, 0);
    EXPECT_EQ(det.reliability, total / (96 * (det.ref_num - 1)));
    EXPECT_EQ(det.outlier_ratio, (rejected << 15) / pairs);
    rejections += rejected;
  }
  EXPECT_GT(probe.checked, 500);
  EXPECT_EQ(probe.wrong, 0);
  EXPECT_GT(probe.carried, 0) << "some points inherit a rejection";
  EXPECT_GT(rejections, 0);
  int distinct = 0;
  for (int n : weights) distinct += n > 0;
  EXPECT_GT(distinct, 10) << "the weights spread over many values";
}

}  // namespace
