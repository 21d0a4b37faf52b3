// The image object: owned and borrowed planes, views, copies, predicates and
// component positions.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/fen_image.h"
#include "image_fixtures.h"

namespace {

fen_Int32 F(const char *name) { return fen_Image_getImageFormat(name); }
fen_Uint8 *U8(void *p) { return static_cast<fen_Uint8 *>(p); }

struct ImageTest : ::testing::Test {
  void SetUp() override {
    heap.resize(4 << 20);
    ASSERT_EQ(fen_construct_Env(&env, heap.data(), static_cast<fen_Uint32>(heap.size())), FEN_OK);
    base_used = fen_Heap2_getUsedSize(&env.heap);
  }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK); }
  fen_Uint32 used() const { return fen_Heap2_getUsedSize(&env.heap) - base_used; }

  std::vector<fen_Uint8> heap;
  fen_Env env;
  fen_Uint32 base_used = 0;
};

TEST_F(ImageTest, OwnedPlanesAreOneBlockReusedWhileTheSizeHolds) {
  fen_Image img;
  EXPECT_EQ(fen_construct_Image(nullptr, &env), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_Image(nullptr), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_construct_Image(&img, &env), FEN_OK);
  EXPECT_EQ(img.p_env, &env);

  ASSERT_EQ(fen_Image_init(&img, 64, 64, nullptr, F("UINT8")), FEN_OK);
  void *block = img.p_dat;
  const fen_Uint32 one_block = used();
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(img.pitch, 64);
  EXPECT_EQ(img.borrowed, 0);
  ASSERT_EQ(fen_Image_init(&img, 32, 128, nullptr, F("UINT8")), FEN_OK);
  EXPECT_EQ(img.p_dat, block);
  EXPECT_EQ(img.pitch, 32);
  ASSERT_EQ(fen_Image_init(&img, 64, 64, nullptr, F("UINT16")), FEN_OK);
  EXPECT_GT(used(), one_block);  // the old block went back, a larger one came
  EXPECT_EQ(img.pitch, 128);

  // Planes lie back to back with natural pitches.
  struct Layout {
    const char *format;
    int w, h;
    int64_t off_u, off_v;
    fen_Int32 pitch, pitch_u, pitch_v;
  } layouts[] = {
      {"YUV420_SEMIPLANAR", 641, 481, 642 * 482, -1, 642, 642, 0},
      {"YUV420_PLANAR", 7, 5, 48, 60, 8, 4, 4},
      {"YUV444_PLANAR", 3, 2, 6, 12, 3, 3, 3},
      {"YUV10B_PACKED_LE_420S", 7, 3, 16 * 4, -1, 16, 16, 0},
      {"RGB888", 5, 2, -1, -1, 15, 0, 0},
  };
  for (const Layout &l : layouts) {
    ASSERT_EQ(fen_Image_init(&img, l.w, l.h, nullptr, F(l.format)), FEN_OK) << l.format;
    EXPECT_EQ(img.pitch, l.pitch) << l.format;
    EXPECT_EQ(img.pitch_u, l.pitch_u) << l.format;
    EXPECT_EQ(img.pitch_v, l.pitch_v) << l.format;
    EXPECT_EQ(img.p_dat_u, l.off_u < 0 ? nullptr : U8(img.p_dat) + l.off_u) << l.format;
    EXPECT_EQ(img.p_dat_v, l.off_v < 0 ? nullptr : U8(img.p_dat) + l.off_v) << l.format;
  }

  // Width 0 allocates nothing; recycle and destruct give everything back.
  ASSERT_EQ(fen_Image_init(&img, 0, 16, nullptr, F("UINT8")), FEN_OK);
  EXPECT_EQ(img.p_dat, nullptr);
  EXPECT_EQ(used(), 0u);
  ASSERT_EQ(fen_Image_init(&img, 8, 8, nullptr, F("RGB888")), FEN_OK);
  ASSERT_EQ(fen_Image_recycle(&img), FEN_OK);
  EXPECT_EQ(img.p_dat, nullptr);
  EXPECT_EQ(img.format, 0);
  EXPECT_EQ(img.p_env, &env);
  EXPECT_EQ(used(), 0u);
  ASSERT_EQ(fen_Image_init(&img, 8, 8, nullptr, F("RGB888")), FEN_OK);
  ASSERT_EQ(fen_destruct_Image(&img), FEN_OK);
  EXPECT_EQ(img.p_env, nullptr);
  EXPECT_EQ(used(), 0u);
}

TEST_F(ImageTest, InitRefusesBadArgumentsWithoutTouchingTheArena) {
  fen_Image img;
  fen_construct_Image(&img, &env);
  struct Case {
    fen_Int32 w, h, format;
  } cases[] = {
      {-1, 4, F("UINT8")}, {4, -1, F("UINT8")}, {4, 4, -1}, {4, 4, FEN_IMAGE_FORMAT_NUM},
      {4, 4, FEN_IMAGE_FORMAT_YUV9_44_UV},  // the zoom build has no name for it
      {46341, 46341, F("UINT8")}, {INT32_MAX, 1, F("RGBA32F")}, {INT32_MAX, 0, F("RGBA32F")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(fen_Image_init(&img, c.w, c.h, nullptr, c.format), FEN_ERROR_PARAM) << c.w << "x" << c.h;
    EXPECT_EQ(img.p_dat, nullptr);
    EXPECT_EQ(used(), 0u);
  }
  EXPECT_EQ(fen_Image_init(nullptr, 4, 4, nullptr, F("UINT8")), FEN_ERROR_PARAM);

  // An arena without room: no planes are left behind.
  alignas(16) static fen_Uint8 small[4096];
  fen_Env tiny;
  ASSERT_EQ(fen_construct_Env(&tiny, small, sizeof small), FEN_OK);
  fen_Image big;
  fen_construct_Image(&big, &tiny);
  EXPECT_EQ(fen_Image_init(&big, 100, 100, nullptr, F("UINT8")), FEN_ERROR_MALLOC);
  EXPECT_EQ(big.p_dat, nullptr);
  EXPECT_EQ(big.width, 0);
  fen_Image none;
  fen_construct_Image(&none, nullptr);  // no environment at all
  EXPECT_EQ(fen_Image_init(&none, 4, 4, nullptr, F("UINT8")), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_destruct_Env(&tiny), FEN_OK);
}

TEST_F(ImageTest, BorrowedPlanes) {
  std::vector<fen_Uint8> mem(4096);
  fen_Uint8 *m = mem.data();
  fen_Image img;
  fen_construct_Image(&img, &env);

  // One plane: p_borrow is the plane; several: a list of plane pointers.
  ASSERT_EQ(fen_Image_init(&img, 5, 3, m, F("RGB888")), FEN_OK);
  EXPECT_EQ(img.p_dat, m);
  EXPECT_EQ(img.pitch, 15);
  EXPECT_EQ(img.borrowed, 1);
  void *two[2] = {m, m + 1000};
  ASSERT_EQ(fen_Image_init(&img, 5, 3, two, F("YVU420_SEMIPLANAR")), FEN_OK);
  EXPECT_EQ(img.p_dat_u, m + 1000);
  EXPECT_EQ(img.pitch_u, 6);
  EXPECT_EQ(img.p_dat_v, nullptr);
  void *three[3] = {m, m + 1000, m + 2000};
  ASSERT_EQ(fen_Image_init(&img, 5, 3, three, F("YUV422_PLANAR")), FEN_OK);
  EXPECT_EQ(img.p_dat_v, m + 2000);
  EXPECT_EQ(img.pitch_v, 3);

  // Own pitches: below the row, NULL planes and negative pitches are refused.
  const fen_ImageBorrow2 ok = {m, m + 1000, 8, 8};
  EXPECT_EQ(fen_Image_initWithPitch(&img, 5, 3, &ok, F("YUV420_SEMIPLANAR")), FEN_OK);
  EXPECT_EQ(img.pitch, 8);
  const fen_ImageBorrow2 bad[] = {{m, m + 1000, 5, 8}, {m, m + 1000, 6, 5}, {m, nullptr, 6, 6}, {nullptr, m, 6, 6},
                                  {m, m + 1000, -6, 6}};
  for (const fen_ImageBorrow2 &b : bad)
    EXPECT_EQ(fen_Image_initWithPitch(&img, 5, 3, &b, F("YUV420_SEMIPLANAR")), FEN_ERROR_PARAM);
  const fen_ImageBorrow1 empty = {nullptr, 0};
  EXPECT_EQ(fen_Image_initWithPitch(&img, 0, 3, &empty, F("UINT8")), FEN_OK);

  // Owned to borrowed gives the block back.
  ASSERT_EQ(fen_Image_init(&img, 16, 16, nullptr, F("UINT8")), FEN_OK);
  EXPECT_GT(used(), 0u);
  ASSERT_EQ(fen_Image_init(&img, 16, 16, m, F("UINT8")), FEN_OK);
  EXPECT_EQ(used(), 0u);

  // One caller buffer, planes back to back.
  EXPECT_EQ(fen_Image_initByBuffer(&img, 7, 5, m, 71, F("YUV420_PLANAR")), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_initByBuffer(&img, 7, 5, nullptr, 72, F("YUV420_PLANAR")), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_Image_initByBuffer(&img, 7, 5, m, 72, F("YUV420_PLANAR")), FEN_OK);
  EXPECT_EQ(img.p_dat_u, m + 48);
  EXPECT_EQ(img.p_dat_v, m + 60);
  EXPECT_EQ(img.borrowed, 1);
  ASSERT_EQ(fen_Image_initByBuffer(&img, 0, 0, m, 0, F("NONE")), FEN_OK);
  EXPECT_EQ(img.p_dat, nullptr);
  fen_destruct_Image(&img);
}

// The view rules: for each group of formats, the byte offset of plane 0 and
// of the chroma planes at a left edge, and the chroma row of a top edge.
struct ViewRule {
  std::vector<const char *> formats;
  std::function<int64_t(int64_t)> plane0, chroma;
  int chroma_row_div;
};

const std::vector<ViewRule> kViewRules = {
    {{"UINT8", "BAYER8_RGGB", "BAYER8_BGGR"}, [](int64_t l) { return l; }, nullptr, 1},
    {{"INT16", "UINT16", "UINT88", "RGB565", "BAYER10_UNPACKED_GRBG", "BAYER12_UNPACKED_GBRG", "BAYER16_BGGR"},
     [](int64_t l) { return 2 * l; }, nullptr, 1},
    {{"RGB888", "BGR888", "YUV444_VUY", "HSV"}, [](int64_t l) { return 3 * l; }, nullptr, 1},
    {{"INT32", "FLOAT", "UINT1616", "RGBA8888", "ABGR8888"}, [](int64_t l) { return 4 * l; }, nullptr, 1},
    {{"RGB161616"}, [](int64_t l) { return 6 * l; }, nullptr, 1},
    {{"LAB"}, [](int64_t l) { return 12 * l; }, nullptr, 1},
    {{"RGBA32F", "ABGR32F"}, [](int64_t l) { return 16 * l; }, nullptr, 1},
    {{"YUV422_YUYV", "YUV422_VUYY"}, [](int64_t l) { return (2 * l) / 4 * 4; }, nullptr, 1},
    {{"BAYER10_M8L2PACKED_RGGB"}, [](int64_t l) { return l + l / 4; }, nullptr, 1},
    {{"YUV444_PLANAR"}, [](int64_t l) { return l; }, [](int64_t l) { return l; }, 1},
    {{"YUV422_PLANAR"}, [](int64_t l) { return l; }, [](int64_t l) { return l / 2; }, 1},
    {{"YUV420_PLANAR"}, [](int64_t l) { return l; }, [](int64_t l) { return l / 2; }, 2},
    {{"YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR"}, [](int64_t l) { return l; }, [](int64_t l) { return l / 2 * 2; }, 1},
    {{"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"}, [](int64_t l) { return l; }, [](int64_t l) { return l / 2 * 2; }, 2},
    {{"YUV10B422_PLANAR", "YUV16B422_PLANAR"}, [](int64_t l) { return 2 * l; }, [](int64_t l) { return l / 2 * 2; }, 1},
    {{"YUV10B420_SEMIPLANAR", "YVU10B420_SEMIPLANAR"}, [](int64_t l) { return 2 * l; },
     [](int64_t l) { return (2 * l) / 4 * 4; }, 2},
    {{"YUV32F422_PLANAR"}, [](int64_t l) { return 4 * l; }, [](int64_t l) { return (2 * l) / 4 * 4; }, 1},
};

TEST_F(ImageTest, SubImagesPointIntoTheParentWithItsPitches) {
  fen_Image parent, view;
  fen_construct_Image(&parent, &env);
  fen_construct_Image(&view, nullptr);
  const int lefts[] = {0, 1, 3, 4, 5, 7};
  const int tops[] = {0, 1, 5};
  for (const ViewRule &rule : kViewRules) {
    for (const char *name : rule.formats) {
      ASSERT_EQ(fen_Image_init(&parent, 16, 12, nullptr, F(name)), FEN_OK) << name;
      for (int left : lefts) {
        for (int top : tops) {
          ASSERT_EQ(fen_Image_initSubImage(&view, &parent, left, top, 9 - left % 2, 6), FEN_OK) << name;
          EXPECT_EQ(view.format, parent.format);
          EXPECT_EQ(view.borrowed, 1);
          EXPECT_EQ(view.width, 9 - left % 2);
          EXPECT_EQ(view.pitch, parent.pitch);
          EXPECT_EQ(view.pitch_u, parent.pitch_u);
          EXPECT_EQ(view.p_dat, U8(parent.p_dat) + int64_t{top} * parent.pitch + rule.plane0(left))
              << name << " at " << left << "," << top;
          if (rule.chroma) {
            const int64_t off = int64_t{top / rule.chroma_row_div} * parent.pitch_u + rule.chroma(left);
            EXPECT_EQ(view.p_dat_u, U8(parent.p_dat_u) + off) << name << " at " << left << "," << top;
            if (parent.p_dat_v != nullptr) {
              EXPECT_EQ(view.p_dat_v, U8(parent.p_dat_v) + off) << name;
            }
          }
        }
      }
    }
  }
  // A packed-Bayer view starting inside a group of four spans whole groups
  // from its first byte; where those would run past the parent's rows (its
  // last row: past the parent's memory) it is refused.
  for (const char *name : {"BAYER10_M8L2PACKED_RGGB", "BAYER10_M8L2PACKED_GRBG"}) {
    ASSERT_EQ(fen_Image_init(&parent, 3, 4, nullptr, F(name)), FEN_OK);
    ASSERT_EQ(parent.pitch, 5) << "the case needs rows of one group without padding";
    struct Case { int l, w; fen_Result r; } cases[] = {
        {1, 2, FEN_ERROR_PARAM}, {2, 1, FEN_ERROR_PARAM}, {1, 1, FEN_ERROR_PARAM}, {0, 3, FEN_OK}, {0, 1, FEN_OK}};
    for (const Case &c : cases) {
      EXPECT_EQ(fen_Image_initSubImage(&view, &parent, c.l, 2, c.w, 2), c.r) << name << " left " << c.l;
      if (c.r == FEN_OK) {
        fen_Image copy;
        fen_construct_Image(&copy, &env);
        EXPECT_EQ(fen_Image_copy(&copy, &view), FEN_OK);
        fen_destruct_Image(&copy);
      }
    }
    ASSERT_EQ(fen_Image_init(&parent, 8, 4, nullptr, F(name)), FEN_OK);
    EXPECT_EQ(fen_Image_initSubImage(&view, &parent, 1, 3, 2, 1), FEN_OK) << name;
    EXPECT_EQ(fen_Image_initSubImage(&view, &parent, 5, 3, 3, 1), FEN_ERROR_PARAM) << name;
  }
  // Formats without a view rule: refused unless the rectangle is empty.
  for (const char *name : {"NONE", "RGB10B_PACKED_LE_XBGR", "YUV10B420_PLANAR", "YUV10B_PACKED_LE_422_UYVY",
                           "YUV10B_PACKED_LE_420S", "YUV16B444_PLANAR", "YUV16B420_SEMIPLANAR",
                           "YVU16B420_SEMIPLANAR"}) {
    // NONE has no planes; a hand-made parent claims one.
    static fen_Uint8 mem[64];
    fen_Image none = {4, 4, 0, 1, mem, nullptr, nullptr, 16, 0, 0, nullptr};
    if (F(name) != 0) {
      ASSERT_EQ(fen_Image_init(&parent, 12, 4, nullptr, F(name)), FEN_OK);
    }
    const fen_Image *from = F(name) == 0 ? &none : &parent;
    EXPECT_EQ(fen_Image_initSubImage(&view, from, 0, 0, 2, 2), FEN_ERROR_UNSUPPORTED) << name;
    EXPECT_EQ(fen_Image_initSubImage(&view, from, 0, 0, 0, 2), FEN_OK) << name;
    EXPECT_EQ(view.p_dat, nullptr);
  }
  ASSERT_EQ(fen_Image_init(&parent, 8, 6, nullptr, F("YUV420_PLANAR")), FEN_OK);
  struct Bad {
    int l, t, w, h;
  } bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {7, 0, 2, 2}, {0, 5, 2, 2}, {0, 0, 9, 1}, {0, 0, 1, 7}, {0, 0, -1, 1}};
  for (const Bad &b : bad) EXPECT_EQ(fen_Image_initSubImage(&view, &parent, b.l, b.t, b.w, b.h), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_initSubImage(nullptr, &parent, 0, 0, 1, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_initSubImage(&view, nullptr, 0, 0, 1, 1), FEN_ERROR_PARAM);
  fen_Image broken = parent;
  broken.p_dat_v = nullptr;
  EXPECT_EQ(fen_Image_initSubImage(&view, &broken, 0, 0, 1, 1), FEN_ERROR_PARAM);
  broken = parent;
  broken.pitch_u = 0;
  EXPECT_EQ(fen_Image_initSubImage(&view, &broken, 0, 0, 1, 1), FEN_ERROR_PARAM);
  fen_destruct_Image(&parent);
}

TEST_F(ImageTest, PlaneViews) {
  using Init = fen_Result (*)(fen_Image *, const fen_Image *, fen_Int32, fen_Int32, fen_Int32, fen_Int32);
  struct Case {
    Init init;
    int plane;  // 0 Y, 1 U or UV, 2 V
    const char *source, *view;
    int64_t (*offset)(int64_t left);
    int row_div, width_div, height_div;
  } cases[] = {
      {fen_Image_initSubImageY, 0, "UINT8", "UINT8", [](int64_t l) { return l; }, 1, 1, 1},
      {fen_Image_initSubImageY, 0, "YVU420_SEMIPLANAR", "UINT8", [](int64_t l) { return l; }, 1, 1, 1},
      {fen_Image_initSubImageY, 0, "YUV10B420_SEMIPLANAR", "UINT16", [](int64_t l) { return 2 * l; }, 1, 1, 1},
      {fen_Image_initSubImageY, 0, "YUV16B422_PLANAR", "UINT16", [](int64_t l) { return 2 * l; }, 1, 1, 1},
      {fen_Image_initSubImageY, 0, "YUV32F422_PLANAR", "FLOAT", [](int64_t l) { return 4 * l; }, 1, 1, 1},
      {fen_Image_initSubImageU, 1, "YUV444_PLANAR", "UINT8", [](int64_t l) { return l; }, 1, 1, 1},
      {fen_Image_initSubImageV, 2, "YUV422_PLANAR", "UINT8", [](int64_t l) { return l / 2; }, 1, 2, 1},
      {fen_Image_initSubImageU, 1, "YUV420_PLANAR", "UINT8", [](int64_t l) { return l / 2; }, 2, 2, 2},
      {fen_Image_initSubImageV, 2, "YUV10B422_PLANAR", "UINT16", [](int64_t l) { return l / 2 * 2; }, 1, 2, 1},
      {fen_Image_initSubImageU, 1, "YUV32F422_PLANAR", "FLOAT", [](int64_t l) { return 2 * l / 4 * 4; }, 1, 2, 1},
      {fen_Image_initSubImageUV, 1, "YUV422_SEMIPLANAR", "UINT88", [](int64_t l) { return l / 2 * 2; }, 1, 2, 1},
      {fen_Image_initSubImageUV, 1, "YUV420_SEMIPLANAR", "UINT88", [](int64_t l) { return l / 2 * 2; }, 2, 2, 2},
      {fen_Image_initSubImageUV, 1, "YVU10B420_SEMIPLANAR", "UINT1616", [](int64_t l) { return 2 * l / 4 * 4; }, 2,
       2, 2},
  };
  fen_Image parent, view;
  fen_construct_Image(&parent, &env);
  fen_construct_Image(&view, nullptr);
  for (const Case &c : cases) {
    ASSERT_EQ(fen_Image_init(&parent, 16, 12, nullptr, F(c.source)), FEN_OK);
    void *plane = c.plane == 0 ? parent.p_dat : c.plane == 1 ? parent.p_dat_u : parent.p_dat_v;
    const fen_Int32 pitch = c.plane == 0 ? parent.pitch : c.plane == 1 ? parent.pitch_u : parent.pitch_v;
    for (int left : {0, 3, 6}) {
      for (int top : {0, 5}) {
        ASSERT_EQ(c.init(&view, &parent, left, top, 7, 5), FEN_OK) << c.source;
        EXPECT_EQ(view.format, F(c.view)) << c.source;
        EXPECT_EQ(view.p_dat, U8(plane) + int64_t{top / c.row_div} * pitch + c.offset(left)) << c.source;
        EXPECT_EQ(view.pitch, pitch);
        EXPECT_EQ(view.width, 7 / c.width_div);
        EXPECT_EQ(view.height, 5 / c.height_div);
        EXPECT_EQ(view.borrowed, 1);
      }
    }
    ASSERT_EQ(c.init(&view, &parent, 1, 1, 0, 3), FEN_OK);
    EXPECT_EQ(view.p_dat, nullptr);
    EXPECT_EQ(view.format, c.init == fen_Image_initSubImageUV ? F("UINT88") : F("UINT8"));
  }
  ASSERT_EQ(fen_Image_init(&parent, 8, 8, nullptr, F("UINT8")), FEN_OK);
  EXPECT_EQ(fen_Image_initSubImageU(&view, &parent, 0, 0, 2, 2), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_Image_initSubImageUV(&view, &parent, 0, 0, 2, 2), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_Image_initSubImageY(&view, &parent, 7, 0, 2, 2), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_Image_init(&parent, 8, 8, nullptr, F("YUV420_SEMIPLANAR")), FEN_OK);
  fen_Image broken = parent;
  broken.p_dat_u = nullptr;
  EXPECT_EQ(fen_Image_initSubImageUV(&view, &broken, 0, 0, 2, 2), FEN_ERROR_PARAM);
  fen_destruct_Image(&parent);
}

TEST_F(ImageTest, CopyStepsEachImageByItsOwnPitch) {
  std::mt19937 rng(7);
  struct Case {
    const char *format;
    int w, h;
  } cases[] = {{"YUV420_PLANAR", 3, 3}, {"YUV420_PLANAR", 13, 7}, {"YVU420_SEMIPLANAR", 9, 5},
               {"RGB888", 7, 3},        {"YUV422_UYVY", 5, 2},    {"YUV10B_PACKED_LE_420S", 7, 3},
               {"BAYER10_M8L2PACKED_GBRG", 9, 2}};
  for (const Case &c : cases) {
    GuardedImage src(c.w, c.h, c.format, 3);
    GuardedImage dst(c.w, c.h, c.format, 11);
    for (auto &b : src.mem) b = static_cast<fen_Uint8>(rng());
    std::vector<fen_Uint8> expect = dst.mem;
    // What is copied: each plane's groups covering the width, rows covering the height.
    const fen_ImageFormatLayout *layout = fen_Image_getFormatLayout(F(c.format));
    for (int p = 0; p < 3; ++p) {
      const fen_ImageFormatLayoutGroup &q = layout->plane[p];
      if (q.bytes == 0) continue;
      const int rows = (c.h + (1 << q.row_shift) - 1) >> q.row_shift;
      const int row_bytes = q.bytes * ((c.w + q.pixels - 1) / q.pixels);
      const fen_Uint8 *s = U8(p == 0 ? src.img.p_dat : p == 1 ? src.img.p_dat_u : src.img.p_dat_v);
      fen_Uint8 *d = U8(p == 0 ? dst.img.p_dat : p == 1 ? dst.img.p_dat_u : dst.img.p_dat_v);
      const int sp = p == 0 ? src.img.pitch : p == 1 ? src.img.pitch_u : src.img.pitch_v;
      const int dp = p == 0 ? dst.img.pitch : p == 1 ? dst.img.pitch_u : dst.img.pitch_v;
      for (int r = 0; r < rows; ++r) memcpy(expect.data() + (d - dst.mem.data()) + r * dp, s + r * sp, row_bytes);
    }
    ASSERT_EQ(fen_Image_copy(&dst.img, &src.img), FEN_OK) << c.format;
    EXPECT_EQ(dst.mem, expect) << c.format << " " << c.w << "x" << c.h;

    // An image that is not borrowed is made to fit, then compared back.
    fen_Image owned;
    fen_construct_Image(&owned, &env);
    ASSERT_EQ(fen_Image_copy(&owned, &src.img), FEN_OK);
    GuardedImage back(c.w, c.h, c.format, 5);
    const std::vector<fen_Uint8> before = back.mem;
    ASSERT_EQ(fen_Image_copy(&back.img, &owned), FEN_OK);
    ASSERT_EQ(fen_Image_copy(&dst.img, &back.img), FEN_OK);
    EXPECT_EQ(dst.mem, expect) << c.format;
    fen_destruct_Image(&owned);
  }
  // Mismatches and malformed sources.
  GuardedImage a(8, 4, "UINT8", 0), b(8, 5, "UINT8", 0), c(8, 4, "INT16", 0);
  EXPECT_EQ(fen_Image_copy(&b.img, &a.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_copy(&c.img, &a.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_copy(&a.img, &a.img), FEN_OK);
  EXPECT_EQ(fen_Image_copy(nullptr, &a.img), FEN_ERROR_PARAM);
  fen_Image empty;
  fen_construct_Image(&empty, &env);
  EXPECT_EQ(fen_Image_copy(&a.img, &empty), FEN_ERROR_PARAM);
  fen_Image narrow = a.img;
  narrow.pitch = 4;
  EXPECT_EQ(fen_Image_copy(&b.img, &narrow), FEN_ERROR_PARAM);
}

// Views of one parent that overlap: the copy reads every source byte before
// writing over it, whichever way the views are shifted.
TEST_F(ImageTest, CopyBetweenOverlappingViews) {
  std::mt19937 rng(3);
  struct Case {
    const char *format;
    int dx, dy;  // destination view minus source view
  } cases[] = {{"UINT8", 1, 1},   {"UINT8", -1, -1}, {"UINT8", 1, -1}, {"UINT8", -1, 1},
               {"UINT8", 0, 2},   {"UINT8", 3, 0},   {"UINT8", -3, 0}, {"INT32", 1, 1},
               {"YUV420_SEMIPLANAR", 2, 2}, {"YUV420_SEMIPLANAR", -2, -2}, {"YUV420_PLANAR", 2, -2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.dx << "," << c.dy);
    GuardedImage parent(20, 16, c.format, 5);
    for (auto &b : parent.mem) b = static_cast<fen_Uint8>(rng());
    fen_Image from, to;
    fen_construct_Image(&from, nullptr);
    fen_construct_Image(&to, nullptr);
    ASSERT_EQ(fen_Image_initSubImage(&from, &parent.img, 4, 4, 10, 8), FEN_OK);
    ASSERT_EQ(fen_Image_initSubImage(&to, &parent.img, 4 + c.dx, 4 + c.dy, 10, 8), FEN_OK);
    std::vector<fen_Uint8> expect = parent.mem;
    const fen_ImageFormatLayout *layout = fen_Image_getFormatLayout(F(c.format));
    for (int p = 0; p < 3; ++p) {
      const fen_ImageFormatLayoutGroup &q = layout->plane[p];
      if (q.bytes == 0) continue;
      const int rows = (8 + (1 << q.row_shift) - 1) >> q.row_shift;
      const int row_bytes = q.bytes * ((10 + q.pixels - 1) / q.pixels);
      const int pitch = p == 0 ? parent.img.pitch : p == 1 ? parent.img.pitch_u : parent.img.pitch_v;
      const ptrdiff_t s = U8(p == 0 ? from.p_dat : p == 1 ? from.p_dat_u : from.p_dat_v) - parent.mem.data();
      const ptrdiff_t d = U8(p == 0 ? to.p_dat : p == 1 ? to.p_dat_u : to.p_dat_v) - parent.mem.data();
      for (int r = 0; r < rows; ++r)
        memcpy(expect.data() + d + r * pitch, parent.mem.data() + s + r * pitch, row_bytes);
    }
    ASSERT_EQ(fen_Image_copy(&to, &from), FEN_OK);
    EXPECT_EQ(parent.mem, expect);
  }
}

TEST_F(ImageTest, PartialCopy) {
  GuardedImage src(16, 8, "YUV420_SEMIPLANAR", 2);
  GuardedImage dst(12, 10, "YUV420_SEMIPLANAR", 4);
  for (size_t i = 0; i < src.mem.size(); ++i) src.mem[i] = static_cast<fen_Uint8>(i * 7);
  const fen_RectInt32 rect = {4, 2, 10, 6};  // 6 x 4
  std::vector<fen_Uint8> expect = dst.mem;
  for (int r = 0; r < 4; ++r)
    memcpy(expect.data() + (U8(dst.img.p_dat) - dst.mem.data()) + (4 + r) * dst.img.pitch + 2,
           U8(src.img.p_dat) + (2 + r) * src.img.pitch + 4, 6);
  for (int r = 0; r < 2; ++r)
    memcpy(expect.data() + (U8(dst.img.p_dat_u) - dst.mem.data()) + (2 + r) * dst.img.pitch_u + 2,
           U8(src.img.p_dat_u) + (1 + r) * src.img.pitch_u + 4, 6);
  ASSERT_EQ(fen_Image_partialCopy(&dst.img, &src.img, 2, 4, &rect), FEN_OK);
  EXPECT_EQ(dst.mem, expect);

  struct Bad {
    fen_Int32 dl, dt;
    fen_RectInt32 r;
  } bad[] = {{1, 4, rect}, {2, 3, rect}, {2, 4, {3, 2, 9, 6}}, {2, 4, {4, 1, 10, 5}}, {8, 4, rect}, {2, 4, {4, 2, 18, 6}}};
  for (const Bad &b : bad) EXPECT_EQ(fen_Image_partialCopy(&dst.img, &src.img, b.dl, b.dt, &b.r), FEN_ERROR_PARAM);
  const fen_RectInt32 empty = {4, 2, 4, 6};
  EXPECT_EQ(fen_Image_partialCopy(&dst.img, &src.img, 1, 1, &empty), FEN_OK);
  EXPECT_EQ(fen_Image_partialCopy(&dst.img, &src.img, 0, 0, nullptr), FEN_ERROR_PARAM);
  GuardedImage yuyv(8, 2, "YUV422_YUYV", 0), yuyv2(8, 2, "YUV422_YUYV", 0), gray(8, 2, "UINT8", 0);
  const fen_RectInt32 r2 = {0, 0, 4, 2};
  EXPECT_EQ(fen_Image_partialCopy(&yuyv.img, &yuyv2.img, 1, 0, &r2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_partialCopy(&yuyv.img, &yuyv2.img, 2, 0, &r2), FEN_OK);
  EXPECT_EQ(fen_Image_partialCopy(&gray.img, &yuyv2.img, 0, 0, &r2), FEN_ERROR_PARAM);
}

TEST(ImageFormatPredicates, ExactlyTheListedFormats) {
  using Pred = fen_Int32 (*)(fen_Int32);
  using Names = std::vector<std::string>;
  auto orders = [](const std::string &prefix, std::initializer_list<const char *> suffixes) {
    Names v;
    for (const char *s : suffixes) v.push_back(prefix + s);
    return v;
  };
  auto join = [](std::initializer_list<Names> parts) {
    Names v;
    for (const Names &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const auto bayer = [&](const char *prefix) { return orders(prefix, {"RGGB", "GRBG", "GBRG", "BGGR"}); };
  const std::initializer_list<const char *> k422 = {"YUYV", "YVYU", "UYVY", "VYUY", "YYUV", "YYVU", "UVYY", "VUYY"};
  const Names yuv422i = orders("YUV422_", k422);
  const Names yuv444i = orders("YUV444_", {"YUV", "YVU", "UYV", "VYU", "UVY", "VUY"});
  const Names b10 = bayer("BAYER10_UNPACKED_"), b12 = bayer("BAYER12_UNPACKED_"), b16 = bayer("BAYER16_");
  struct Case {
    Pred pred;
    Names names;
  } cases[] = {
      {fen_Image_isRgb, {"RGB565", "RGB888", "BGR888"}},
      {fen_Image_isUint8888, orders("", {"RGBA8888", "RBGA8888", "GRBA8888", "GBRA8888", "BRGA8888", "BGRA8888",
                                         "ARGB8888", "ARBG8888", "AGRB8888", "AGBR8888", "ABRG8888", "ABGR8888"})},
      {fen_Image_isYuv, join({yuv444i, yuv422i,
                              {"YUV444_PLANAR", "YUV422_PLANAR", "YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR",
                               "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"}})},
      {fen_Image_isYuv422Interleaved, yuv422i},
      {fen_Image_isYuv422, join({yuv422i, {"YUV422_PLANAR", "YUV422_SEMIPLANAR"}})},
      {fen_Image_isYvu422, {"YVU422_SEMIPLANAR"}},
      {fen_Image_isYuv420, {"YUV420_PLANAR", "YUV420_SEMIPLANAR"}},
      {fen_Image_isYvu420, {"YVU420_SEMIPLANAR"}},
      {fen_Image_isYuv444Interleaved, yuv444i},
      {fen_Image_isYuv444, join({yuv444i, {"YUV444_PLANAR"}})},
      {fen_Image_isYuvPlanar, {"YUV444_PLANAR", "YUV422_PLANAR", "YUV420_PLANAR", "YUV10B422_PLANAR",
                               "YUV16B444_PLANAR", "YUV16B422_PLANAR", "YUV32F422_PLANAR"}},
      {fen_Image_isYuvSemiplanar, {"YUV422_SEMIPLANAR", "YUV420_SEMIPLANAR"}},
      {fen_Image_isYvuSemiplanar, {"YVU422_SEMIPLANAR", "YVU420_SEMIPLANAR"}},
      {fen_Image_isYuv10b420Semiplanar, {"YUV10B420_SEMIPLANAR", "YVU10B420_SEMIPLANAR"}},
      {fen_Image_isYuv10bPacked420Semiplanar, {"YUV10B_PACKED_LE_420S"}},
      {fen_Image_isYuv10bPacked422Interleaved, orders("YUV10B_PACKED_LE_422_", k422)},
      {fen_Image_isBayer8, bayer("BAYER8_")},
      {fen_Image_isBayer10Unpacked, b10},
      {fen_Image_isBayer10M8L2Packed, bayer("BAYER10_M8L2PACKED_")},
      {fen_Image_isBayer12Unpacked, b12},
      {fen_Image_isBayer16, b16},
      {fen_Image_isBayerUnpacked, join({b10, b12, b16})},
  };
  for (const Case &c : cases) {
    std::set<fen_Int32> want;
    for (const std::string &n : c.names) {
      ASSERT_NE(F(n.c_str()), 0) << n;
      want.insert(F(n.c_str()));
    }
    for (fen_Int32 id = -2; id < FEN_IMAGE_FORMAT_NUM + 2; ++id)
      EXPECT_EQ(c.pred(id), want.count(id) ? FEN_TRUE : FEN_FALSE) << fen_Image_getImageFormatStr(id) << " " << id;
  }
}

TEST(ImageComponentPositions, FollowTheLetterOrder) {
  fen_Int32 a = -9, b = -9, c = -9, d = -9;
  struct Four {
    const char *format;
    fen_Result (*fn)(fen_Int32 *, fen_Int32 *, fen_Int32 *, fen_Int32 *, fen_Int32);
    fen_Int32 want[4];
  } fours[] = {
      {"RGBA8888", fen_ImageUint8888_getUint8888Index, {2, 1, 0, 3}},
      {"ARGB8888", fen_ImageUint8888_getUint8888Index, {3, 2, 1, 0}},
      {"BGRA8888", fen_ImageUint8888_getUint8888Index, {0, 1, 2, 3}},
      {"GBRA8888", fen_ImageUint8888_getUint8888Index, {1, 0, 2, 3}},
      {"AGBR8888", fen_ImageUint8888_getUint8888Index, {2, 1, 3, 0}},
      {"RGBA32F", fen_ImageRgba32f_getIndex, {0, 1, 2, 3}},
      {"BGRA32F", fen_ImageRgba32f_getIndex, {2, 1, 0, 3}},
      {"ARGB32F", fen_ImageRgba32f_getIndex, {1, 2, 3, 0}},
      {"ABGR32F", fen_ImageRgba32f_getIndex, {3, 2, 1, 0}},
      {"YUV422_YUYV", fen_ImageYuv422Interleaved_getYuvIndex, {0, 2, 1, 3}},
      {"YUV422_UYVY", fen_ImageYuv422Interleaved_getYuvIndex, {1, 3, 0, 2}},
      {"YUV422_YYUV", fen_ImageYuv422Interleaved_getYuvIndex, {0, 1, 2, 3}},
      {"YUV422_VUYY", fen_ImageYuv422Interleaved_getYuvIndex, {2, 3, 1, 0}},
      {"YUV422_YVYU", fen_ImageYuv422Interleaved_getYuvIndex, {0, 2, 3, 1}},
      {"YUV10B_PACKED_LE_422_VYUY", fen_ImageYuv10bPacked422Interleaved_getYuvIndex, {1, 3, 2, 0}},
      {"YUV10B_PACKED_LE_422_UVYY", fen_ImageYuv10bPacked422Interleaved_getYuvIndex, {2, 3, 0, 1}},
  };
  for (const Four &f : fours) {
    ASSERT_EQ(f.fn(&a, &b, &c, &d, F(f.format)), FEN_OK) << f.format;
    EXPECT_EQ((std::vector<fen_Int32>{a, b, c, d}), (std::vector<fen_Int32>(f.want, f.want + 4))) << f.format;
  }
  // Outside their tables: untouched outputs, or zeroed ones where the
  // function promises zeros.
  a = b = c = d = -9;
  EXPECT_EQ(fen_ImageUint8888_getUint8888Index(&a, &b, &c, &d, F("RGB888")), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageYuv422Interleaved_getYuvIndex(&a, &b, &c, &d, F("YUV10B_PACKED_LE_422_YUYV")),
            FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageYuv10bPacked422Interleaved_getYuvIndex(&a, &b, &c, &d, F("YUV422_YUYV")), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageYuv444Interleaved_getYuvIndex(&a, &b, &c, F("YUV444_PLANAR")), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ((std::vector<fen_Int32>{a, b, c, d}), (std::vector<fen_Int32>{-9, -9, -9, -9}));
  EXPECT_EQ(fen_ImageRgba32f_getIndex(&a, &b, &c, &d, F("FLOAT")), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ((std::vector<fen_Int32>{a, b, c, d}), (std::vector<fen_Int32>{0, 0, 0, 0}));

  struct Three {
    const char *format;
    fen_Int32 y, u, v;
  } threes[] = {{"YUV444_YUV", 0, 1, 2}, {"YUV444_VUY", 2, 1, 0}, {"YUV444_UYV", 1, 0, 2}, {"YUV444_VYU", 1, 2, 0}};
  for (const Three &t : threes) {
    ASSERT_EQ(fen_ImageYuv444Interleaved_getYuvIndex(&a, &b, &c, F(t.format)), FEN_OK);
    EXPECT_EQ((std::vector<fen_Int32>{a, b, c}), (std::vector<fen_Int32>{t.y, t.u, t.v})) << t.format;
  }
  fen_Image img = {};
  img.format = F("BGR888");
  ASSERT_EQ(fen_ImageRgb888_getRgbIndex(&img, &a, &b, &c), FEN_OK);
  EXPECT_EQ((std::vector<fen_Int32>{a, b, c}), (std::vector<fen_Int32>{2, 1, 0}));
  img.format = F("RGB888");
  ASSERT_EQ(fen_ImageRgb888_getRgbIndex(&img, &a, &b, &c), FEN_OK);
  EXPECT_EQ((std::vector<fen_Int32>{a, b, c}), (std::vector<fen_Int32>{0, 1, 2}));
  img.format = F("HSV");
  a = b = c = 7;
  EXPECT_EQ(fen_ImageRgb888_getRgbIndex(&img, &a, &b, &c), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ((std::vector<fen_Int32>{a, b, c}), (std::vector<fen_Int32>{0, 0, 0}));
}

TEST(ImagePixelAddresses, ChromaPairsAndTwoChannelPixels) {
  static fen_Uint8 mem[1024];
  fen_Image img;
  fen_construct_Image(&img, nullptr);
  const fen_ImageBorrow2 sp = {mem, mem + 512, 20, 24};
  ASSERT_EQ(fen_Image_initWithPitch(&img, 10, 6, &sp, F("YUV420_SEMIPLANAR")), FEN_OK);
  EXPECT_EQ(fen_ImageYuv420Semiplanar_getUV(&img, 0, 0), mem + 512);
  EXPECT_EQ(fen_ImageYuv420Semiplanar_getUV(&img, 5, 3), mem + 512 + 24 + 4);
  EXPECT_EQ(fen_ImageYuv420Semiplanar_getUV(&img, 10, 0), nullptr);
  EXPECT_EQ(fen_ImageYuv420Semiplanar_getUV(nullptr, 0, 0), nullptr);
  const fen_ImageBorrow1 p88 = {mem, 40};
  ASSERT_EQ(fen_Image_initWithPitch(&img, 10, 6, &p88, F("UINT88")), FEN_OK);
  EXPECT_EQ(fen_ImageUint88_get(&img, 0, 0), mem);
  EXPECT_EQ(fen_ImageUint88_get(&img, 3, 2), mem + 80 + 6);
  EXPECT_EQ(fen_ImageUint88_get(&img, -1, 0), nullptr);
  ASSERT_EQ(fen_Image_initWithPitch(&img, 10, 6, &p88, F("UINT1616")), FEN_OK);
  EXPECT_EQ(reinterpret_cast<fen_Uint8 *>(fen_ImageUint1616_get(&img, 3, 2)), mem + 80 + 12);
  EXPECT_EQ(fen_ImageUint1616_get(&img, 0, 6), nullptr);
}

}  // namespace
