// Rotation and mirroring: every (destination, source) orientation pair
// against the composition of the two EXIF transforms, on every plane
// arrangement, odd and tile-sized images, refusals, and pools. Built against
// the stabiliser's build (64 x 64 tiles) and the face library's (bands only):
// both must equal the model.
#include "fen_test_placements.h"
#include "ip2_fixture.h"

using namespace ip2_test;

namespace {

// Stored position of upright pixel (x, y) of a W x H upright image under
// orientation k.
void exifPos(int k, int W, int H, int x, int y, int *sx, int *sy) {
  const int m[8][2] = {{x, y}, {W - 1 - x, y}, {W - 1 - x, H - 1 - y}, {x, H - 1 - y},
                       {y, x}, {y, W - 1 - x}, {H - 1 - y, W - 1 - x}, {H - 1 - y, x}};
  *sx = m[k - 1][0];
  *sy = m[k - 1][1];
}

struct PlaneRef {
  const fen_Uint8 *p;
  int pitch, w, h, bpp;
};
std::vector<PlaneRef> planesOf(const fen_Image &i, const char *format) {
  const std::string f = format;
  if (f == "YUV420_PLANAR")
    return {{(const fen_Uint8 *)i.p_dat, i.pitch, i.width, i.height, 1},
            {(const fen_Uint8 *)i.p_dat_u, i.pitch_u, i.width / 2, i.height / 2, 1},
            {(const fen_Uint8 *)i.p_dat_v, i.pitch_v, i.width / 2, i.height / 2, 1}};
  if (f == "YUV444_PLANAR")
    return {{(const fen_Uint8 *)i.p_dat, i.pitch, i.width, i.height, 1},
            {(const fen_Uint8 *)i.p_dat_u, i.pitch_u, i.width, i.height, 1},
            {(const fen_Uint8 *)i.p_dat_v, i.pitch_v, i.width, i.height, 1}};
  if (f == "YUV420_SEMIPLANAR" || f == "YVU420_SEMIPLANAR")
    return {{(const fen_Uint8 *)i.p_dat, i.pitch, i.width, i.height, 1},
            {(const fen_Uint8 *)i.p_dat_u, i.pitch_u, i.width / 2, i.height / 2, 2}};
  return {{(const fen_Uint8 *)i.p_dat, i.pitch, i.width, i.height, fen_Image_getSize(1, 1, F(format), 4)}};
}

// Checks every plane of dst against src rearranged from orientation so to do.
::testing::AssertionResult matchesModel(const TestImage &dst, const TestImage &src, const char *format, int dor,
                                        int sor) {
  const auto dp = planesOf(dst.img, format), sp = planesOf(src.img, format);
  for (size_t p = 0; p < sp.size(); ++p) {
    const bool swap = sor >= 5;
    const int Wu = swap ? sp[p].h : sp[p].w, Hu = swap ? sp[p].w : sp[p].h;
    for (int v = 0; v < Hu; ++v)
      for (int u = 0; u < Wu; ++u) {
        int sx, sy, dx, dy;
        exifPos(sor, Wu, Hu, u, v, &sx, &sy);
        exifPos(dor, Wu, Hu, u, v, &dx, &dy);
        const int n = sp[p].bpp;
        if (memcmp(dp[p].p + (size_t)dy * dp[p].pitch + dx * n, sp[p].p + (size_t)sy * sp[p].pitch + sx * n, n))
          return ::testing::AssertionFailure() << format << " plane " << p << " pair (" << dor << ", " << sor
                                               << ") upright " << u << "," << v;
      }
  }
  return ::testing::AssertionSuccess();
}

struct RotateTest : ::testing::Test {
  Env env;
  fen_ImageProc2 ip;
  void SetUp() override { ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK); }

  void check(const char *format, int W, int H, int dor, int sor, std::mt19937 &rng) {
    TestImage src(&env.env, W, H, F(format), 4);
    src.random(rng);
    // The rearrangement's size: upright size from the source, then stored.
    const bool swap = (sor >= 5) != (dor >= 5);
    TestImage dst(&env.env, swap ? H : W, swap ? W : H, F(format), 12);
    ASSERT_EQ(fen_ImageProc2_rotateImageEx(&ip, &dst.img, &src.img, dor, sor), FEN_OK) << format;
    EXPECT_TRUE(dst.guardsIntact());
    EXPECT_TRUE(matchesModel(dst, src, format, dor, sor));
  }
};

TEST_F(RotateTest, All64PairsMatchTheComposedTransforms) {
  std::mt19937 rng(1);
  for (int dor = 1; dor <= 8; ++dor)
    for (int sor = 1; sor <= 8; ++sor) {
      check("UINT8", 131, 70, dor, sor, rng);  // two tiles, remainders, a short band
      check("UINT8", 7, 4, dor, sor, rng);
      check("YUV420_SEMIPLANAR", 66, 130, dor, sor, rng);
    }
}

TEST_F(RotateTest, EveryPlaneArrangementAndElementSize) {
  std::mt19937 rng(2);
  const char *formats[] = {"UINT88", "INT16", "UINT16", "RGB565", "INT32", "FLOAT", "RGB888", "BGR888", "HSV",
                           "YUV444_VUY", "RGBA8888", "ABGR8888", "YUV444_PLANAR", "YUV420_PLANAR",
                           "YVU420_SEMIPLANAR"};
  for (const char *f : formats)
    for (int pair : {0x11, 0x18, 0x16, 0x13, 0x62, 0x57, 0x74})
      check(f, 129, 67, pair >> 4, pair & 15, rng);
  // Odd widths: the chroma planes are rearranged at their truncated size.
  for (int pair : {0x16, 0x18, 0x13, 0x15})
    for (const char *f : {"YUV420_PLANAR", "YUV420_SEMIPLANAR"}) check(f, 101, 71, pair >> 4, pair & 15, rng);
  // The face corrector's turns: (8, 1) is a quarter turn clockwise.
  TestImage s(&env.env, 3, 2, F("UINT8")), d(&env.env, 2, 3, F("UINT8"));
  for (int i = 0; i < 6; ++i) s.at<fen_Uint8>(i % 3, i / 3) = (fen_Uint8)(1 + i);  // 1 2 3 / 4 5 6
  ASSERT_EQ(fen_ImageProc2_rotateImageEx(&ip, &d.img, &s.img, 8, 1), FEN_OK);
  const int cw[3][2] = {{4, 1}, {5, 2}, {6, 3}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(d.at<fen_Uint8>(x, y), cw[y][x]);
}

TEST_F(RotateTest, RefusalsWriteNothing) {
  TestImage s(&env.env, 20, 10, F("UINT8")), d(&env.env, 10, 20, F("UINT8")), same(&env.env, 20, 10, F("UINT8"));
  TestImage s16(&env.env, 20, 10, F("UINT1616")), d16(&env.env, 20, 10, F("UINT1616"));
  TestImage sy(&env.env, 20, 10, F("YUV422_YUYV")), dy(&env.env, 20, 10, F("YUV422_YUYV"));
  TestImage ssp(&env.env, 20, 10, F("YUV420_SEMIPLANAR")), dsp(&env.env, 20, 10, F("YUV420_SEMIPLANAR"));
  d.fill([] { return 0x5A; });
  same.fill([] { return 0x5A; });
  fen_Image shared;  // destination sharing the source's chroma plane
  fen_construct_Image(&shared, &env.env);
  fen_ImageBorrow2 b{dsp.img.p_dat, ssp.img.p_dat_u, dsp.img.pitch, ssp.img.pitch_u};
  ASSERT_EQ(fen_Image_initWithPitch(&shared, 20, 10, &b, F("YUV420_SEMIPLANAR")), FEN_OK);
  struct Case { const char *what; fen_Result got, want; };
  const Case cases[] = {
      {"NULL", fen_ImageProc2_rotateImageEx(&ip, nullptr, &s.img, 1, 1), FEN_ERROR_PARAM},
      {"code 0", fen_ImageProc2_rotateImageEx(&ip, &d.img, &s.img, 0, 1), FEN_ERROR_PARAM},
      {"code 9", fen_ImageProc2_rotateImageEx(&ip, &d.img, &s.img, 1, 9), FEN_ERROR_PARAM},
      {"formats differ", fen_ImageProc2_rotateImageEx(&ip, &d16.img, &s.img, 1, 1), FEN_ERROR_UNSUPPORTED},
      {"size not swapped", fen_ImageProc2_rotateImageEx(&ip, &same.img, &s.img, 1, 6), FEN_ERROR_UNSUPPORTED},
      {"size swapped for a mirror", fen_ImageProc2_rotateImageEx(&ip, &d.img, &s.img, 2, 1), FEN_ERROR_UNSUPPORTED},
      {"same image", fen_ImageProc2_rotateImageEx(&ip, &s.img, &s.img, 2, 1), FEN_ERROR_UNSUPPORTED},
      {"shared chroma", fen_ImageProc2_rotateImageEx(&ip, &shared, &ssp.img, 3, 1), FEN_ERROR_UNSUPPORTED},
      {"UINT1616", fen_ImageProc2_rotateImageEx(&ip, &d16.img, &s16.img, 3, 1), FEN_ERROR_UNSUPPORTED},
      {"YUV422_YUYV", fen_ImageProc2_rotateImageEx(&ip, &dy.img, &sy.img, 3, 1), FEN_ERROR_UNSUPPORTED},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  for (size_t i = 0; i < d.plane_bytes[0]; ++i) ASSERT_EQ(d.mem[0][i], 0x5A);
  for (size_t i = 0; i < same.plane_bytes[0]; ++i) ASSERT_EQ(same.mem[0][i], 0x5A);
  fen_destruct_Image(&shared);
}

// A rotation cannot run in place: planes that share a byte (a destination
// a row above or below its source, a chroma plane over the source's chroma
// or luma, destination chroma over destination luma) are refused as a
// shared start is, before a byte is written; planes that share none (side
// by side in one buffer, the fields of a frame) are rotated as planes
// apart are, with and without a pool.
TEST_F(RotateTest, PlanesSharingNoByteAreServedAndOthersRefused) {
  using fen_test::PlacedPlane;
  const PlacedPlane y8{24, 24, "UINT8", 0}, sp0{24, 24, "YUV420_SEMIPLANAR", 0}, sp1{24, 24, "YUV420_SEMIPLANAR", 1};
  struct Entry {
    const char *name;
    PlacedPlane a, b;
    const char *other;
    bool luma_on_b;  // a's luma moved onto b's plane, the source the other image
  } const entries[] = {
      {"uint8", y8, y8, nullptr, false},
      {"chroma", sp1, sp1, nullptr, false},
      {"chroma against the source's luma", sp1, sp0, nullptr, false},
      {"chroma against the destination's luma", sp1, y8, "YUV420_SEMIPLANAR", true},
  };
  std::mt19937 rng(71);
  for (fen_Int32 workers : {0, 3}) {
    Pool pool(workers);
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
    for (const Entry &e : entries)
      for (int pair : {0x31, 0x61, 0x21}) {
        SCOPED_TRACE(testing::Message() << e.name << ", orientations " << (pair >> 4) << " from " << (pair & 15)
                                        << ", workers " << workers);
        fen_test::expectPlacements(
            &env.env, e.a, e.b, e.other,
            [&](fen_Image *a, fen_Image *b, fen_Image *o) {
              if (!e.luma_on_b) return fen_ImageProc2_rotateImageEx(&ip, a, b, pair >> 4, pair & 15);
              fen_Image d = *a;
              d.p_dat = b->p_dat;
              d.pitch = b->pitch;
              return fen_ImageProc2_rotateImageEx(&ip, &d, o, pair >> 4, pair & 15);
            },
            FEN_ERROR_UNSUPPORTED, rng);
      }
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
  }
}

TEST_F(RotateTest, IdenticalWithoutAPoolAndWithPoolsOf1_3_8) {
  std::mt19937 rng(4);
  for (fen_Int32 workers : {0, 1, 3, 8}) {
    Pool pool(workers);
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
    for (int pair : {0x18, 0x13, 0x72}) check("YUV420_PLANAR", 300, 260, pair >> 4, pair & 15, rng);
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
  }
}

}  // namespace
