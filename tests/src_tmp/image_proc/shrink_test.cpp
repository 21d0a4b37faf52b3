// Area shrink weights (the worked 640x480 -> 320x240 case), whole-block RGB
// shrink, the 2:1 semiplanar shrink and the refused geometries.
#include "ip_fixture.h"

using namespace ip_test;

namespace {

TEST(ImageProcShrink, CoverageWeights) {
  struct Case {
    int sx, sy;     // the one bright source pixel
    int dx, dy;     // destination pixel looked at
    int want;
  } cases[] = {
      {2, 2, 1, 1, 64},  // weight 256 x 256 of J = 512 x 512, a = 4096
      {3, 3, 1, 1, 63},  // weight 255 x 255
      {1, 1, 1, 1, 0},   // weight 1 x 1
      {1, 1, 0, 0, 64},  // pixel (0, 0): columns and rows 0, 1 with 256, 255; a = 4112
      {0, 0, 0, 0, 64},
  };
  for (const Case &c : cases)
    for (fen_Int32 q : {0, 3}) {
      Proc p(q, 8 << 20);
      TestImage s(p.e(), 640, 480, F("UINT8")), d(p.e(), 320, 240, F("UINT8"));
      s.fill([] { return 0; });
      s.at<fen_Uint8>(c.sx, c.sy) = 255;
      ASSERT_EQ(fen_ImageProc_shrinkImage(&p.ip, &d.img, &s.img), FEN_OK);
      EXPECT_EQ(d.at<fen_Uint8>(c.dx, c.dy), c.want) << c.sx << "," << c.sy;
    }
  // Flat images stay flat in every type; UINT8 from a semiplanar source takes luma.
  Proc p(5);
  struct Flat {
    const char *sf, *df;
  } flats[] = {{"UINT8", "UINT8"}, {"UINT16", "UINT16"}, {"INT32", "INT32"}, {"FLOAT", "FLOAT"},
               {"YUV420_SEMIPLANAR", "UINT8"}, {"YVU420_SEMIPLANAR", "YVU420_SEMIPLANAR"}};
  for (const Flat &f : flats) {
    TestImage s(p.e(), 50, 40, F(f.sf)), d(p.e(), 17, 13, F(f.df), 4);
    s.fill([] { return 0x40; });
    ASSERT_EQ(fen_ImageProc_shrinkImage(&p.ip, &d.img, &s.img), FEN_OK) << f.sf;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 17; ++x)
        if (!strcmp(f.df, "FLOAT"))
          ASSERT_NEAR(d.at<float>(x, y), s.at<float>(0, 0), s.at<float>(0, 0) / 256.0) << x << "," << y;
        // Wide samples carry the truncation of the reciprocal a = 2^30 / J
        // (J below 2^22 here): at most one part in 2^8 low.
        else if (!strcmp(f.df, "INT32"))
          ASSERT_NEAR(d.at<fen_Int32>(x, y), 0x40404040, 0x40404040 / 256.0);
        else if (!strcmp(f.df, "UINT16"))
          ASSERT_NEAR(d.at<fen_Uint16>(x, y), 0x4040, 0x4040 / 256.0);
        else
          ASSERT_EQ(d.at<fen_Uint8>(x, y), 0x40);
    EXPECT_TRUE(d.guardsIntact());
  }
  TestImage u8(p.e(), 8, 8, F("UINT8")), u16(p.e(), 4, 4, F("UINT16")), small(p.e(), 8, 4, F("UINT8")),
      zero(p.e(), 0, 0, F("UINT8")), tiny(p.e(), 1, 1, F("UINT8")), wide(p.e(), 200, 200, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_shrinkImage(&p.ip, &u16.img, &u8.img), FEN_ERROR);
  EXPECT_EQ(fen_ImageProc_shrinkImage(&p.ip, &small.img, &u8.img), FEN_ERROR_PARAM) << "not smaller in width";
  EXPECT_EQ(fen_ImageProc_shrinkImage(&p.ip, &zero.img, &u8.img), FEN_OK);
  EXPECT_EQ(fen_ImageProc_shrinkImage(&p.ip, &tiny.img, &wide.img), FEN_ERROR_PARAM) << "beyond 128 per pixel";
}

TEST(ImageProcShrink, RgbBlocksAndHalving) {
  Proc p(0, 8 << 20);
  TestImage s(p.e(), 640, 480, F("RGB888")), d(p.e(), 300, 200, F("RGB888"));
  std::mt19937 rng(3);
  s.random(rng);
  ASSERT_EQ(fen_ImageProc_shrinkImage(&p.ip, &d.img, &s.img), FEN_OK);
  for (int y : {0, 199})
    for (int x : {0, 299})
      for (int c = 0; c < 3; ++c) {
        unsigned S = 0;
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) S += s.at<fen_Uint8>((2 * x + i) * 3 + c, 2 * y + j);
        EXPECT_EQ(d.at<fen_Uint8>(x * 3 + c, y), (S * 8192 + 16384) >> 15);
      }
  for (fen_Int32 q : kQueues()) {
    Proc pq(q);
    TestImage a(pq.e(), 20, 12, F("YVU420_SEMIPLANAR"), 2), h(pq.e(), 10, 6, F("YVU420_SEMIPLANAR"), 4);
    a.random(rng);
    ASSERT_EQ(fen_ImageProc_shrink2(&pq.ip, &h.img, &a.img), FEN_OK);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x)
        ASSERT_EQ(h.at<fen_Uint8>(x, y), (a.at<fen_Uint8>(2 * x, 2 * y) + a.at<fen_Uint8>(2 * x + 1, 2 * y) +
                                          a.at<fen_Uint8>(2 * x, 2 * y + 1) + a.at<fen_Uint8>(2 * x + 1, 2 * y + 1)) >> 2);
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < 10; j += 2) {
        ASSERT_EQ(h.uv(j, r), a.uv(2 * j, 2 * r));
        ASSERT_EQ(h.uv(j + 1, r), a.uv(2 * j + 1, 2 * r));
      }
    EXPECT_TRUE(h.guardsIntact());
    TestImage pl(pq.e(), 20, 12, F("YUV420_PLANAR"));
    const std::vector<fen_Uint8> before = h.mem[0];
    EXPECT_EQ(fen_ImageProc_shrink2(&pq.ip, &h.img, &pl.img), FEN_OK);
    EXPECT_EQ(h.mem[0], before);
    TestImage big(pq.e(), 11, 6, F("YVU420_SEMIPLANAR"));
    EXPECT_EQ(fen_ImageProc_shrink2(&pq.ip, &big.img, &a.img), FEN_ERROR_PARAM);
  }
}

// The block shrink takes its images as packed rows, whatever their pitch:
// a destination on the source's packed bytes (in place, a source row
// further on, over its last pixel) is refused with nothing written; one
// that starts right after the source's last byte gets the bytes of a
// separate destination.
TEST(ImageProcShrink, PackedRgbDestinationOnTheSourceIsRefused) {
  Proc p(0);
  constexpr fen_Int32 sw = 24, sh = 16, dw = 11, dh = 7, src_bytes = sw * sh * 3;
  std::mt19937 rng(7);
  TestImage apart(p.e(), dw, dh, F("RGB888"));
  std::vector<fen_Uint8> buf(src_bytes + dw * dh * 3 + 8);
  for (auto &b : buf) b = (fen_Uint8)rng();
  const auto image = [&](size_t at, fen_Int32 w, fen_Int32 h) {
    auto img = std::make_unique<fen_Image>();
    EXPECT_EQ(fen_construct_Image(img.get(), p.e()), FEN_OK);
    const fen_ImageBorrow1 b{buf.data() + at, w * 3};
    EXPECT_EQ(fen_Image_initWithPitch(img.get(), w, h, &b, F("RGB888")), FEN_OK);
    return img;
  };
  const auto src = image(0, sw, sh);
  ASSERT_EQ(fen_ImageProc_shrinkImage(&p.ip, &apart.img, src.get()), FEN_OK);
  for (size_t at : {(size_t)0, (size_t)sw * 3, (size_t)src_bytes - 3}) {
    const auto dst = image(at, dw, dh);
    const std::vector<fen_Uint8> before = buf;
    EXPECT_EQ(fen_ImageProc_shrinkImage(&p.ip, dst.get(), src.get()), FEN_ERROR_PARAM) << at;
    EXPECT_TRUE(buf == before) << at;
    fen_destruct_Image(dst.get());
  }
  const auto after = image(src_bytes, dw, dh);
  ASSERT_EQ(fen_ImageProc_shrinkImage(&p.ip, after.get(), src.get()), FEN_OK);
  for (fen_Int32 y = 0; y < dh; ++y)
    EXPECT_EQ(memcmp(buf.data() + src_bytes + y * dw * 3, apart.mem[0].data() + (size_t)y * apart.img.pitch, dw * 3), 0)
        << y;
  fen_destruct_Image(after.get());
  fen_destruct_Image(src.get());
}

}  // namespace
