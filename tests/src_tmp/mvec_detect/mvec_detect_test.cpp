// Feature images, feature-point lists and the motion detectors' image
// routines against plain models written from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fen_test_image.h"
#include "fen_test_plane.h"
#include "mvec_detect/fen_feat_pnt_list.h"
#include "mvec_detect/fen_mvec_detect_image.h"

namespace {

using fen_test::TestImage;

using fen_test::Plane;
using fen_test::planeOf;

// The response at (X, Y) from the definition: central differences at the
// 4 x 4 points X - 1 .. X + 2, Y - 1 .. Y + 2.
long long harris(const Plane &in, int X, int Y) {
  long long sxx = 0, syy = 0, sxy = 0;
  for (int y = Y - 1; y <= Y + 2; y++)
    for (int x = X - 1; x <= X + 2; x++) {
      const int gx = in.at(x + 1, y) - in.at(x - 1, y), gy = in.at(x, y + 1) - in.at(x, y - 1);
      sxx += gx * gx, syy += gy * gy, sxy += gx * gy;
    }
  sxx = (long long)((int)sxx >> 2), syy = (long long)((int)syy >> 2), sxy = (long long)((int)sxy >> 2);
  long long r = sxx * syy - sxy * sxy - (((sxx + syy) * (sxx + syy)) >> 4);
  return std::min(std::max(r, 0LL), 2147483647LL);
}

Plane featModel(const Plane &in, int step, int block) {
  Plane out{(in.w - 1) / step + 1, (in.h - 1) / step + 1, {}};
  out.v.assign((size_t)out.w * out.h, 0);
  const int half = block / 2, j0 = (half - 1) / step + 1;
  for (int i = j0; i < (in.h - half) / step; i++)
    for (int j = j0; j < (in.w - half) / step; j++) {
      const int X = step * j, Y = step * i;
      if (X < 2 || Y < 2 || X + 3 >= in.w || Y + 3 >= in.h) continue;  // reads stay inside
      out.v[(size_t)i * out.w + j] = (int)harris(in, X, Y);
    }
  return out;
}

struct Arena : ::testing::Test {
  void SetUp() override {
    buffer.assign(16u << 20, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
  }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena"; }
  std::vector<fen_Uint8> buffer;
  fen_Env env;
  std::mt19937 rng{1234};
};

// Random images whose blocks of 4 x 4 pixels share one value, so that
// corners are strong and equal responses frequent.
void blocky(TestImage &t, std::mt19937 &rng, int cell) {
  std::vector<int> v((t.img.width / cell + 1) * (t.img.height / cell + 1));
  for (int &x : v) x = (int)(rng() % 256);
  for (int y = 0; y < t.img.height; y++)
    for (int x = 0; x < t.img.width; x++) t.at<fen_Uint8>(x, y) = (fen_Uint8)v[(y / cell) * (t.img.width / cell + 1) + x / cell];
}

TEST_F(Arena, FeatureImageMatchesModel) {
  struct Case {
    int w, h, step, block;
  } cases[] = {{64, 48, 2, 15}, {97, 61, 4, 15}, {40, 33, 8, 15}, {50, 41, 2, 4}, {30, 20, 1, 4}, {31, 27, 3, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " step " << c.step << " block " << c.block);
    TestImage in(&env, c.w, c.h, FEN_IMAGE_FORMAT_UINT8, 3);
    in.random(rng);
    fen_Image out;
    fen_construct_Image(&out, &env);
    ASSERT_EQ(fen_calcFeatImage(&out, &in.img, c.step, c.block, 4), FEN_OK);
    const Plane want = featModel(planeOf(in.img), c.step, c.block);
    const Plane got = planeOf(out, -1, -1, true);
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    EXPECT_EQ(got.v, want.v);
    EXPECT_TRUE(in.guardsIntact());
    fen_destruct_Image(&out);
  }
  // A flat image has no corners.
  TestImage flat(&env, 40, 40, FEN_IMAGE_FORMAT_UINT8);
  flat.fill([] { return (fen_Uint8)77; });
  fen_Image out;
  fen_construct_Image(&out, &env);
  ASSERT_EQ(fen_calcFeatImage(&out, &flat.img, 2, 15, 4), FEN_OK);
  for (int v : planeOf(out, -1, -1, true).v) ASSERT_EQ(v, 0);
  // Arguments.
  EXPECT_EQ(fen_calcFeatImage(&out, &flat.img, 2, 15, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_calcFeatImage(&out, &flat.img, 0, 15, 4), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_calcFeatImage(&out, &flat.img, 2, 1, 4), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_calcFeatImage(&out, nullptr, 2, 15, 4), FEN_ERROR_PARAM);
  TestImage rgb(&env, 40, 40, FEN_IMAGE_FORMAT_RGB888);
  EXPECT_EQ(fen_calcFeatImage(&out, &rgb.img, 2, 15, 4), FEN_ERROR_PARAM);
  fen_destruct_Image(&out);
}

// An INT32 feature image filled from a table.
struct FeatImage {
  FeatImage(fen_Env *env, int w, int h) : t(env, w, h, FEN_IMAGE_FORMAT_INT32) { t.fill([] { return 0; }); }
  void set(int x, int y, int v) { t.at<fen_Int32>(x, y) = v; }
  TestImage t;
};

TEST_F(Arena, StrongestPointOfACell) {
  fen_FeatPntList list;
  ASSERT_EQ(fen_construct_FeatPntList(&list, 3, &env), FEN_OK);
  FeatImage f(&env, 10, 10);
  const fen_RectInt32 cell = {0, 0, 8, 8};  // indices 0..3 at step 2
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &f.t.img, 2, 0, 0x8000), FEN_ERROR_STATE);  // no corner
  f.set(1, 1, 1 << 20);
  f.set(3, 2, 1 << 20);  // equal maximum, later in row order: wins
  f.set(3, 3, 5);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &f.t.img, 2, 0, 0x8000), 1u);
  const fen_FeatPnt &p = list.p_feat_pnt[0];
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 4);
  EXPECT_EQ(p.strength, 32);  // isqrt(isqrt(2^20)) = 32
  EXPECT_EQ(p.rect.right, 8);
  EXPECT_EQ(p.match_x | p.match_y | p.mean | p.weight, 0);
  // With the check: the scaled fourth root must reach 6.0.
  FeatImage weak(&env, 10, 10);
  weak.set(2, 2, 1295);  // fourth root 5
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &weak.t.img, 2, 1, 0x8000), FEN_ERROR_STATE);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &weak.t.img, 2, 0, 0x8000), 2u);
  weak.set(2, 2, 1296);  // fourth root 6
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &weak.t.img, 2, 1, 0x8000), 3u);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &weak.t.img, 2, 1, 0x8000), FEN_ERROR_STATE);  // full
  // Strength caps at 255.
  FeatImage strong(&env, 10, 10);
  strong.set(0, 0, 0x7FFFFFFF);
  fen_FeatPntList_init(&list);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &strong.t.img, 2, 0, 0x80000), 1u);
  EXPECT_EQ(list.p_feat_pnt[0].strength, 255);
  // Arguments.
  const fen_RectInt32 empty = {4, 4, 5, 8}, outside = {0, 0, 30, 8};
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &empty, &f.t.img, 2, 0, 0x8000), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &outside, &f.t.img, 2, 0, 0x8000), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &f.t.img, 0, 0, 0x8000), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &f.t.img, 2, 0, -1), FEN_ERROR_PARAM);
  TestImage u8(&env, 10, 10, FEN_IMAGE_FORMAT_UINT8);
  EXPECT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &u8.img, 2, 0, 0x8000), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_FeatPntList(&list), FEN_OK);
}

// strip: strongest first, equal strengths in their old order, n kept.
TEST_F(Arena, StripIsAStableCountingSort) {
  fen_FeatPntList list;
  ASSERT_EQ(fen_construct_FeatPntList(&list, 300, &env), FEN_OK);
  for (int round = 0; round < 20; round++) {
    const int num = (int)(rng() % 300), n = 1 + (int)(rng() % 320);
    std::vector<fen_FeatPnt> model;
    fen_FeatPntList_init(&list);
    for (int k = 0; k < num; k++) {
      fen_FeatPnt p = {};
      p.x = k;
      p.strength = round % 2 ? (int)(rng() % 8) : (int)(rng() % 256);  // few values: many ties
      ASSERT_EQ(fen_FeatPntList_add(&list, &p), (fen_Result)(k + 1));
      model.push_back(p);
    }
    std::stable_sort(model.begin(), model.end(), [](const fen_FeatPnt &a, const fen_FeatPnt &b) { return a.strength > b.strength; });
    model.resize(std::min(n, num));
    ASSERT_EQ(fen_FeatPntList_strip(&list, n), FEN_OK);
    ASSERT_EQ(list.num, (int)model.size());
    for (int k = 0; k < list.num; k++) {
      ASSERT_EQ(list.p_feat_pnt[k].x, model[k].x) << round << " " << k;
      ASSERT_EQ(list.p_feat_pnt[k].strength, model[k].strength);
    }
  }
  EXPECT_EQ(fen_FeatPntList_strip(&list, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_FeatPntList_strip(nullptr, 5), FEN_ERROR_PARAM);
  // Out-of-range strengths sort as the nearest end instead of leaving the bins.
  fen_FeatPntList_init(&list);
  for (int s : {-3, 300, 100}) {
    fen_FeatPnt p = {};
    p.strength = s;
    fen_FeatPntList_add(&list, &p);
  }
  ASSERT_EQ(fen_FeatPntList_strip(&list, 3), FEN_OK);
  EXPECT_EQ(list.p_feat_pnt[0].strength, 300);
  EXPECT_EQ(list.p_feat_pnt[2].strength, -3);
  // A full list refuses add; the arena too small for the temporaries leaves
  // the list as it was.
  fen_FeatPnt p = {};
  fen_FeatPntList small;
  ASSERT_EQ(fen_construct_FeatPntList(&small, 1, &env), FEN_OK);
  EXPECT_EQ(fen_FeatPntList_add(&small, &p), 1u);
  EXPECT_EQ(fen_FeatPntList_add(&small, &p), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_FeatPntList(&small), FEN_OK);
  std::vector<fen_Uint8> tiny_buf(1200);
  fen_Env tiny;
  ASSERT_EQ(fen_construct_Env(&tiny, tiny_buf.data(), (fen_Uint32)tiny_buf.size()), FEN_OK);
  fen_FeatPntList t;
  ASSERT_EQ(fen_construct_FeatPntList(&t, 20, &tiny), FEN_OK);
  for (int k = 0; k < 20; k++) {
    p.strength = k;
    fen_FeatPntList_add(&t, &p);
  }
  EXPECT_EQ(fen_FeatPntList_strip(&t, 5), FEN_ERROR_MALLOC);
  EXPECT_EQ(t.num, 20);
  EXPECT_EQ(t.p_feat_pnt[0].strength, 0);
  EXPECT_EQ(fen_destruct_FeatPntList(&t), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&tiny), FEN_OK);
  EXPECT_EQ(fen_destruct_FeatPntList(&list), FEN_OK);
}

TEST_F(Arena, DivideACell) {
  fen_FeatPntList list;
  ASSERT_EQ(fen_construct_FeatPntList(&list, 10, &env), FEN_OK);
  FeatImage f(&env, 16, 16);
  f.set(1, 1, 1 << 24);  // quadrant (0, 0, 8, 8)
  f.set(5, 2, 1 << 24);  // quadrant (8, 0, 16, 8)
  f.set(6, 6, 1 << 12);  // quadrant (8, 8, 16, 16), below its maximum
  f.set(7, 7, 1 << 26);  // the cell's maximum
  const fen_RectInt32 cell = {0, 0, 16, 16};
  ASSERT_EQ(fen_FeatPntList_addFeatPnt(&list, &cell, &f.t.img, 2, 0, 0x8000), 1u);
  // Dividing the last point: it leaves, the quadrant points stay (the
  // maximum is found again in its quadrant).
  ASSERT_EQ(fen_FeatPntList_div(&list, 0, &f.t.img, 2, 0x8000), FEN_OK);
  ASSERT_EQ(list.num, 3);
  EXPECT_EQ(list.p_feat_pnt[0].x, 14);  // the last appended moved into slot 0
  EXPECT_EQ(list.p_feat_pnt[1].x, 2);
  EXPECT_EQ(list.p_feat_pnt[2].x, 10);
  EXPECT_EQ(list.p_feat_pnt[0].rect.left, 8);
  EXPECT_EQ(list.p_feat_pnt[0].rect.top, 8);
  // A cell narrower than two steps stays.
  fen_FeatPnt p = {};
  p.rect = {0, 0, 3, 16};
  fen_FeatPntList_add(&list, &p);
  EXPECT_EQ(fen_FeatPntList_div(&list, 3, &f.t.img, 2, 0x8000), FEN_ERROR_STATE);
  EXPECT_EQ(list.num, 4);
  EXPECT_EQ(fen_FeatPntList_div(&list, 4, &f.t.img, 2, 0x8000), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_FeatPntList_div(&list, -1, &f.t.img, 2, 0x8000), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_FeatPntList(&list), FEN_OK);
}

// The whole list against a model of cells, maxima and the stable ordering;
// with subdivision, every point is the checked maximum of its cell and the
// list stays strongest first; the same input always gives the same list.
TEST_F(Arena, FeatPntListMatchesModel) {
  struct Case {
    int w, h, n, cell_px;
  } cases[] = {{160, 120, 30, 4}, {320, 180, 100, 8}, {200, 200, 8, 2}, {64, 64, 1000, 3}, {900, 40, 12, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n " << c.n);
    TestImage in(&env, c.w, c.h, FEN_IMAGE_FORMAT_UINT8);
    blocky(in, rng, c.cell_px);
    fen_FeatPntList list;
    ASSERT_EQ(fen_construct_FeatPntList(&list, c.n, &env), FEN_OK);
    ASSERT_EQ(fen_calcFeatPntList(&list, &in.img, c.n, 15, 0, 0x8000, 4), FEN_OK);
    // Model.
    const int cc = (int)std::sqrt((double)(c.w * c.h / c.n));
    const int cell = cc < 5 ? 4 : cc, step = cc < 5 ? 2 : cc <= 8 ? 2 : cc <= 35 ? cc >> 2 : 8;
    const Plane feat = featModel(planeOf(in.img), step, 15);
    std::vector<fen_FeatPnt> model;
    for (int y = 0; y < c.h; y += cell)
      for (int x = 0; x < c.w; x += cell) {
        int best = -1, bx = 0, by = 0;
        for (int i = y / step; i < std::min(c.h, y + cell) / step; i++)
          for (int j = x / step; j < std::min(c.w, x + cell) / step; j++)
            if (feat.at(j, i) >= best) best = feat.at(j, i), bx = j, by = i;
        if (best <= 0 || (int)model.size() >= c.n) continue;
        fen_FeatPnt p = {};
        p.x = step * bx, p.y = step * by;
        p.strength = std::min(255, (int)std::sqrt(std::sqrt((double)best)) * 0x8000 >> 15);
        model.push_back(p);
      }
    std::stable_sort(model.begin(), model.end(), [](auto &a, auto &b) { return a.strength > b.strength; });
    if ((int)model.size() > c.n) model.resize(c.n);
    ASSERT_EQ(list.num, (int)model.size());
    for (int k = 0; k < list.num; k++) {
      ASSERT_EQ(list.p_feat_pnt[k].x, model[k].x) << k;
      ASSERT_EQ(list.p_feat_pnt[k].y, model[k].y) << k;
      ASSERT_EQ(list.p_feat_pnt[k].strength, model[k].strength) << k;
    }
    // Subdivided.
    ASSERT_EQ(fen_calcFeatPntList(&list, &in.img, c.n, 15, 1, 0x8000, 4), FEN_OK);
    const std::vector<fen_FeatPnt> first(list.p_feat_pnt, list.p_feat_pnt + list.num);
    EXPECT_LE(list.num, c.n);
    for (int k = 0; k < list.num; k++) {
      const fen_FeatPnt &p = list.p_feat_pnt[k];
      if (k > 0) {
        EXPECT_LE(p.strength, list.p_feat_pnt[k - 1].strength);
      }
      EXPECT_GE((int)std::sqrt(std::sqrt((double)feat.at(p.x / step, p.y / step))), 6);
      // On the cell's index ranges (a point may sit below a left or top
      // side that is not a multiple of the step).
      EXPECT_TRUE(p.x / step >= p.rect.left / step && p.x / step < p.rect.right / step && p.y / step >= p.rect.top / step &&
                  p.y / step < p.rect.bottom / step);
    }
    ASSERT_EQ(fen_calcFeatPntList(&list, &in.img, c.n, 15, 1, 0x8000, 4), FEN_OK);
    ASSERT_EQ(list.num, (int)first.size());
    EXPECT_EQ(std::memcmp(list.p_feat_pnt, first.data(), first.size() * sizeof(fen_FeatPnt)), 0);
    EXPECT_EQ(fen_destruct_FeatPntList(&list), FEN_OK);
  }
  // Small images and no points requested give an empty list.
  fen_FeatPntList list;
  ASSERT_EQ(fen_construct_FeatPntList(&list, 10, &env), FEN_OK);
  TestImage small(&env, 23, 100, FEN_IMAGE_FORMAT_UINT8);
  small.random(rng);
  list.num = 5;
  EXPECT_EQ(fen_calcFeatPntList(&list, &small.img, 10, 15, 0, 0x8000, 4), FEN_OK);
  EXPECT_EQ(list.num, 0);
  TestImage big(&env, 100, 100, FEN_IMAGE_FORMAT_UINT8);
  big.random(rng);
  EXPECT_EQ(fen_calcFeatPntList(&list, &big.img, 0, 15, 0, 0x8000, 4), FEN_OK);
  EXPECT_EQ(list.num, 0);
  EXPECT_EQ(fen_calcFeatPntList(&list, &big.img, 10, 15, 0, 0x8000, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_FeatPntList(&list), FEN_OK);
}

// ---- Image routines ----------------------------------------------------------

Plane normModel(const Plane &in) {
  long long rows = 0;
  for (int y = 0; y < in.h; y++) {
    long long s = 0;
    for (int x = 0; x < in.w; x++) s += in.at(x, y);
    rows += s / in.w;
  }
  const int mean = (int)(rows / in.h);
  rows = 0;
  for (int y = 0; y < in.h; y++) {
    long long s = 0;
    for (int x = 0; x < in.w; x++) s += (in.at(x, y) - mean) * (in.at(x, y) - mean);
    rows += s / in.w;
  }
  const int var = (int)(rows / in.h), root = (int)std::sqrt((double)var);
  const int s = root > 1 ? 2 * root : 2;
  Plane out = in;
  for (int &v : out.v) {
    const int o = (int)std::floor((double)((32768 / s) * (v - mean)) * 128 / 32768) + 128;
    v = std::min(255, std::max(0, o));
  }
  return out;
}

Plane shrink2Model(const Plane &in) {
  Plane out{(in.w - 2) >> 1, (in.h - 2) >> 1, {}};
  for (int y = 0; y < out.h; y++)
    for (int x = 0; x < out.w; x++) {
      auto I = [&](int c, int r) { return in.at(2 * x + c, 2 * y + r); };
      const int v = x % 2 == 0 ? I(2, 0) + I(3, 1) + 2 * I(1, 1) + 2 * I(2, 2) + I(0, 2) + I(1, 3)
                               : I(1, 0) + I(0, 1) + 2 * I(2, 1) + 2 * I(1, 2) + I(3, 2) + I(2, 3);
      out.v.push_back(v >> 3);
    }
  return out;
}

Plane localYModel(const Plane &in) {
  Plane out = in;
  for (int y = 0; y < in.h; y++)
    for (int x = 0; x < in.w; x++) {
      int sum = 0, m = 0;
      for (int r = std::max(0, y - 2); r < std::min(in.h, y + 3); r++)
        for (int c = std::max(0, x - 2); c < std::min(in.w, x + 3); c++) sum += in.at(c, r), m++;
      const int mean = m == 25 ? (sum * 2621) >> 16 : sum / m;
      out.v[(size_t)y * in.w + x] = std::min(255, std::max(0, in.at(x, y) - mean + 128));
    }
  return out;
}

TEST_F(Arena, ImageRoutinesMatchModels) {
  for (int w : {1, 4, 5, 9, 33}) {
    for (int h : {1, 3, 4, 7, 20}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      TestImage in(&env, w, h, FEN_IMAGE_FORMAT_UINT8, 5);
      // Full-range noise with a steep ramp under it.
      int k = 0;
      in.fill([&] { return (fen_Uint8)((rng() % 2 ? 255 : 0) ^ (k++ * 37)); });
      const Plane p = planeOf(in.img);
      fen_Image out;
      fen_construct_Image(&out, &env);
      ASSERT_EQ(fen_ImageUint8_normForMvecDetect(&out, &in.img), FEN_OK);
      EXPECT_EQ(planeOf(out).v, normModel(p).v);
      if (w >= 2 && h >= 2) {
        ASSERT_EQ(fen_ImageUint8_shrink2ForMvecDetect(&out, &in.img), FEN_OK);
        const Plane want = shrink2Model(p);
        EXPECT_EQ(out.width, want.w);
        EXPECT_EQ(out.height, want.h);
        if (h >= 4) {
          EXPECT_EQ(planeOf(out).v, want.v);
        }
      }
      ASSERT_EQ(fen_Image_init(&out, w, h, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
      ASSERT_EQ(fen_ImageUint8_calcLocalY(&out, &in.img), FEN_OK);
      EXPECT_EQ(planeOf(out).v, localYModel(p).v);
      // In place.
      ASSERT_EQ(fen_ImageUint8_calcLocalY(&in.img, &in.img), FEN_OK);
      EXPECT_EQ(planeOf(in.img).v, localYModel(p).v);
      ASSERT_EQ(fen_ImageUint8_normForMvecDetect(&in.img, &in.img), FEN_OK);
      EXPECT_EQ(planeOf(in.img).v, normModel(localYModel(p)).v);
      EXPECT_TRUE(in.guardsIntact());
      fen_destruct_Image(&out);
    }
  }
}

TEST_F(Arena, ImageRoutineEdges) {
  TestImage white(&env, 9, 9, FEN_IMAGE_FORMAT_UINT8);
  white.fill([] { return (fen_Uint8)255; });
  fen_Image out;
  fen_construct_Image(&out, &env);
  ASSERT_EQ(fen_Image_init(&out, 9, 9, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
  ASSERT_EQ(fen_ImageUint8_calcLocalY(&out, &white.img), FEN_OK);
  const Plane l = planeOf(out);
  EXPECT_EQ(l.at(4, 4), 129);  // full window: (6375 * 2621) >> 16 = 254
  EXPECT_EQ(l.at(0, 4), 128);
  EXPECT_EQ(l.at(1, 1), 128);
  ASSERT_EQ(fen_ImageUint8_normForMvecDetect(&out, &white.img), FEN_OK);
  for (int v : planeOf(out).v) EXPECT_EQ(v, 128);
  TestImage four(&env, 4, 4, FEN_IMAGE_FORMAT_UINT8);
  four.fill([] { return (fen_Uint8)8; });
  ASSERT_EQ(fen_ImageUint8_shrink2ForMvecDetect(&out, &four.img), FEN_OK);
  EXPECT_EQ(out.width, 1);
  EXPECT_EQ(out.height, 1);
  EXPECT_EQ(*(fen_Uint8 *)out.p_dat, 8);
  // An image without columns has no plane: nothing is read or written.
  fen_Image none, none_out;
  fen_construct_Image(&none, &env);
  fen_construct_Image(&none_out, &env);
  ASSERT_EQ(fen_Image_init(&none, 0, 7, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
  ASSERT_EQ(fen_Image_init(&none_out, 0, 7, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
  EXPECT_EQ(fen_ImageUint8_calcLocalY(&none_out, &none), FEN_OK);
  EXPECT_EQ(fen_ImageUint8_calcLocalY(&none, &none), FEN_OK);
  EXPECT_EQ(fen_ImageUint8_normForMvecDetect(&none_out, &none), FEN_OK);
  fen_destruct_Image(&none_out);
  fen_destruct_Image(&none);
  // Arguments.
  TestImage other(&env, 8, 9, FEN_IMAGE_FORMAT_UINT8);
  EXPECT_EQ(fen_ImageUint8_calcLocalY(&other.img, &white.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageUint8_shrink2ForMvecDetect(&white.img, &white.img), FEN_ERROR_PARAM);
  TestImage rgb(&env, 8, 8, FEN_IMAGE_FORMAT_RGB888);
  EXPECT_EQ(fen_ImageUint8_normForMvecDetect(&out, &rgb.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageUint8_calcLocalY(&out, nullptr), FEN_ERROR_PARAM);
  fen_destruct_Image(&out);
}

}  // namespace
