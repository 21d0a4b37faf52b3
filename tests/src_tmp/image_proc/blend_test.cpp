// Blends (both roundings, chroma weights), the depth conversions and the
// look-up table, with every executor size for the banded ones.
#include <math.h>

#include "ip_fixture.h"

using namespace ip_test;

namespace {

TEST(ImageProcBlend, RoundingsAndChromaWeights) {
  for (fen_Int32 q : kQueues()) {
    Proc p(q);
    struct Case {
      int w, s1, s2, serial, banded;
    } cases[] = {{64, 255, 0, 127, 128}, {128, 17, 200, 17, 17}, {0, 17, 200, 200, 200}, {1, 255, 0, 1, 2}};
    for (const Case &c : cases) {
      TestImage d(p.e(), 6, 10, F("UINT8")), a(p.e(), 6, 10, F("UINT8")), b(p.e(), 6, 10, F("UINT8")),
          w(p.e(), 6, 10, F("UINT8"));
      a.fill([&] { return (fen_Uint8)c.s1; });
      b.fill([&] { return (fen_Uint8)c.s2; });
      w.fill([&] { return (fen_Uint8)c.w; });
      ASSERT_EQ(fen_ImageProc_blend(&p.ip, &d.img, &a.img, &b.img, &w.img), FEN_OK);
      EXPECT_EQ(d.at<fen_Uint8>(5, 9), c.serial);
      TestImage yd(p.e(), 6, 10, F("YUV420_SEMIPLANAR"), 2), ya(p.e(), 6, 10, F("YUV420_SEMIPLANAR")),
          yb(p.e(), 6, 10, F("YUV420_SEMIPLANAR"));
      ya.fill([&] { return (fen_Uint8)c.s1; });
      yb.fill([&] { return (fen_Uint8)c.s2; });
      ASSERT_EQ(fen_ImageProc_blend(&p.ip, &yd.img, &ya.img, &yb.img, &w.img), FEN_OK);
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(yd.at<fen_Uint8>(x, y), c.banded);
      for (int r = 0; r < 5; ++r)
        for (int j = 0; j < 6; ++j) ASSERT_EQ(yd.uv(j, r), c.banded);
      EXPECT_TRUE(yd.guardsIntact());
    }
    // Chroma byte j of chroma row 0 takes the weight of luma (j, 0); odd rows never touch chroma.
    TestImage yd(p.e(), 4, 2, F("YUV420_SEMIPLANAR")), ya(p.e(), 4, 2, F("YUV420_SEMIPLANAR")),
        yb(p.e(), 4, 2, F("YUV420_SEMIPLANAR")), w(p.e(), 4, 2, F("UINT8"));
    ya.fill([] { return 255; });
    yb.fill([] { return 0; });
    const fen_Uint8 ws[8] = {0, 128, 64, 32, 128, 128, 128, 128};
    for (int i = 0; i < 8; ++i) w.at<fen_Uint8>(i % 4, i / 4) = ws[i];
    ASSERT_EQ(fen_ImageProc_blend(&p.ip, &yd.img, &ya.img, &yb.img, &w.img), FEN_OK);
    EXPECT_EQ(yd.uv(0, 0), 0);
    EXPECT_EQ(yd.uv(1, 0), 255);
    EXPECT_EQ(yd.uv(2, 0), 128);
    EXPECT_EQ(yd.uv(3, 0), 64);
    // The wrapper: RGB888 with a weight per channel.
    TestImage rd(p.e(), 3, 5, F("RGB888")), ra(p.e(), 3, 5, F("RGB888")), rb(p.e(), 3, 5, F("RGB888")),
        rw(p.e(), 3, 5, F("RGB888"));
    ra.fill([] { return 255; });
    rb.fill([] { return 0; });
    int i = 0;
    rw.fill([&] { return (fen_Uint8)((i++ % 3) * 64); });
    fen_ImageProcBlendParams bp{&p.ip, &rd.img, &ra.img, &rb.img, &rw.img, {}};
    ASSERT_EQ(fen_ImageProc_blendImageWrapper(&bp), FEN_OK);
    EXPECT_EQ(rd.at<fen_Uint8>(0, 4), 0);
    EXPECT_EQ(rd.at<fen_Uint8>(1, 4), 128);
    EXPECT_EQ(rd.at<fen_Uint8>(2, 4), 255);
    EXPECT_EQ(bp.band.bottom, 5);
    TestImage u8(p.e(), 3, 5, F("UINT8"));
    bp.p_dst = &u8.img;
    EXPECT_EQ(fen_ImageProc_blendImageWrapper(&bp), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageProc_blend(&p.ip, &u8.img, &ra.img, &rb.img, &rw.img), FEN_ERROR_PARAM);
    TestImage bgr(p.e(), 3, 5, F("BGR888"));
    EXPECT_EQ(fen_ImageProc_blend(&p.ip, &bgr.img, &ra.img, &rb.img, &rw.img), FEN_ERROR_PARAM);
  }
}

TEST(ImageProcBlend, DepthConversionsAndTable) {
  Proc p(0);
  TestImage i32(p.e(), 4, 1, F("INT32")), f(p.e(), 4, 1, F("FLOAT")), d(p.e(), 4, 1, F("UINT8"));
  const fen_Int32 iv[4] = {0, 255, 256, 1000};
  for (int x = 0; x < 4; ++x) i32.at<fen_Int32>(x, 0) = iv[x];
  ASSERT_EQ(fen_ImageProc_ImageInt32_toUint8(&p.ip, &d.img, &i32.img, 0, 256), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(1, 0), 255);
  EXPECT_EQ(d.at<fen_Uint8>(3, 0), 255);
  i32.at<fen_Int32>(1, 0) = 128;
  ASSERT_EQ(fen_ImageProc_ImageInt32_toUint8(&p.ip, &d.img, &i32.img, 0, 256), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(1, 0), 128);
  i32.at<fen_Int32>(1, 0) = 500;
  ASSERT_EQ(fen_ImageProc_ImageInt32_toUint8(&p.ip, &d.img, &i32.img, 0, 1000), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(1, 0), 127);
  EXPECT_EQ(d.at<fen_Uint8>(3, 0), 255);
  for (int x = 0; x < 4; ++x) i32.at<fen_Int32>(x, 0) = 9;
  ASSERT_EQ(fen_ImageProc_ImageInt32_toUint8(&p.ip, &d.img, &i32.img, 5, 5), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(2, 0), 0);
  const float fv[4] = {-3.7f, 12.9f, 300.0f, NAN};
  for (int x = 0; x < 4; ++x) f.at<float>(x, 0) = fv[x];
  ASSERT_EQ(fen_ImageProc_ImageFloat_toUint8(&p.ip, &d.img, &f.img, 0, 255), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(0, 0), 0);
  EXPECT_EQ(d.at<fen_Uint8>(1, 0), 12);
  EXPECT_EQ(d.at<fen_Uint8>(2, 0), 255);
  EXPECT_EQ(d.at<fen_Uint8>(3, 0), 0);
  const float av[4] = {1.0f, 2.0f, 3.0f, 1.5f};
  for (int x = 0; x < 4; ++x) f.at<float>(x, 0) = av[x];
  ASSERT_EQ(fen_ImageProc_ImageFloat_toUint8(&p.ip, &d.img, &f.img, 0, 0), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(1, 0), 127);
  EXPECT_EQ(d.at<fen_Uint8>(2, 0), 255);

  std::vector<fen_Uint8> table(256);
  for (int v = 0; v < 256; ++v) table[v] = (fen_Uint8)(255 - v);
  std::mt19937 rng(9);
  for (fen_Int32 q : kQueues()) {
    Proc pq(q);
    TestImage s(pq.e(), 7, 11, F("UINT8"), 3), o(pq.e(), 7, 11, F("UINT8"), 1);
    s.random(rng);
    ASSERT_EQ(fen_ImageProc_table(&pq.ip, &o.img, &s.img, table.data(), 256), FEN_OK);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(o.at<fen_Uint8>(x, y), 255 - s.at<fen_Uint8>(x, y));
    const std::vector<fen_Uint8> before = o.mem[0];
    ASSERT_EQ(fen_ImageProc_table(&pq.ip, &o.img, &s.img, table.data(), 32), FEN_OK);
    EXPECT_EQ(o.mem[0], before);
    EXPECT_EQ(fen_ImageProc_table(&pq.ip, &o.img, &s.img, table.data(), 257), FEN_ERROR_PARAM);
    // A short table bounds the reads: bytes beyond it take its last entry.
    ASSERT_EQ(fen_ImageProc_table(&pq.ip, &o.img, &s.img, table.data(), 100), FEN_OK);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(o.at<fen_Uint8>(x, y), 255 - std::min<int>(s.at<fen_Uint8>(x, y), 99));
    TestImage u16(pq.e(), 7, 11, F("UINT16"));
    EXPECT_EQ(fen_ImageProc_table(&pq.ip, &o.img, &u16.img, table.data(), 257), FEN_ERROR_UNSUPPORTED);
    EXPECT_TRUE(o.guardsIntact());
  }
}

}  // namespace
