// The pointwise operations that run in bands (arithmetic, shifts, the
// table, element conversions, enhancement, blending, colour conversion)
// refuse planes that overlap without being one plane at one pitch: a band
// would read rows another band already wrote, so output would depend on
// the executor. Chroma planes are held to the same rule.
#include <functional>

#include "image_proc/fen_image_proc_filters.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

fen_ImageProcEnhanceParams gainParams() {
  fen_ImageProcEnhanceParams p{};
  p.level_0 = p.level_1 = p.level_2 = 100;
  p.gain_y = 40000;
  p.gain_u = p.gain_v = 30000;
  p.clip_high_percent = 100;
  return p;
}

// The first plane of dst overlapping the first plane of src (as A or B of
// the binary operations, the other source apart), every pair of
// OverlappingPair, with and without an executor.
TEST(ImageProcPointwise, OverlappingPlanesAreRefused) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Image *other)>;
  static const fen_Uint8 kTable[256] = {1, 2, 3};
  static const fen_Int32 kRecip[256] = {};
  struct Entry {
    const char *name, *format;
    fen_Int32 width;  // rows of 16 bytes
    Call call;
  } const entries[] = {
      {"add, as A", "FLOAT", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_add(ip, d, s, o); }},
      {"add, as B", "FLOAT", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_add(ip, d, o, s); }},
      {"sub", "FLOAT", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_sub(ip, d, s, o); }},
      {"mul", "FLOAT", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_mul(ip, d, o, s); }},
      {"div", "FLOAT", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_div(ip, d, s, o); }},
      {"mla", "FLOAT", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_mla(ip, d, s, o); }},
      {"min", "UINT8", 16, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_min(ip, d, s, o); }},
      {"min", "INT32", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_min(ip, d, o, s); }},
      {"min", "UINT16", 8, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_min(ip, d, s, o); }},
      {"min", "FLOAT", 4, [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_min(ip, d, s, o); }},
      {"n_shift", "UINT16", 8, [](auto ip, auto d, auto s, auto) { return fen_ImageProc_n_shift(ip, d, s, 1); }},
      {"table", "UINT8", 16, [](auto ip, auto d, auto s, auto) { return fen_ImageProc_table(ip, d, s, kTable, 256); }},
      {"cvt", "UINT8", 16, [](auto ip, auto d, auto s, auto) { return fen_ImageProc_cvt(ip, d, s); }},
      {"cvt", "UINT16", 8, [](auto ip, auto d, auto s, auto) { return fen_ImageProc_cvt(ip, d, s); }},
      {"cvt", "INT32", 4, [](auto ip, auto d, auto s, auto) { return fen_ImageProc_cvt(ip, d, s); }},
      {"enhance", "YUV422_YUYV", 8,
       [](auto ip, auto d, auto s, auto) {
         const fen_ImageProcEnhanceParams prm = gainParams();
         return fen_ImageProc_enhanceImage_process(ip, d, s, &prm);
       }},
      {"enhance band", "YUV422_YUYV", 8,
       [](auto, auto d, auto s, auto) {
         const fen_RectInt32 band{0, 0, d->width, d->height};
         return fen_enhaceImage_Yuv422I(d, s, kTable, kTable, kTable, kRecip, &band, 1);
       }},
  };
  std::mt19937 rng(61);
  for (const Entry &e : entries)
    for (const auto &c : fen_test::OverlappingPair::kCases)
      for (fen_Int32 q : {0, 3}) {
        SCOPED_TRACE(testing::Message() << e.name << " " << e.format << ", " << c.what << ", q" << q);
        Proc p(q);
        fen_test::OverlappingPair pair(p.e(), c, e.width, 16, F(e.format), rng);
        TestImage other(p.e(), e.width, 16, F(e.format));
        other.random(rng);
        EXPECT_EQ(e.call(&p.ip, &pair.dst, &pair.src, &other.img), FEN_ERROR_PARAM);
        EXPECT_TRUE(pair.untouched());
      }
}

// 4:2:0 images whose luma planes lie apart but whose destination chroma
// starts one chroma row below the source's (the second of a planar
// image's chroma planes alike), and a single-plane destination on a
// source's chroma plane: refused before a byte is written, also by the
// blurs that filter luma before they reach the chroma planes.
TEST(ImageProcPointwise, ChromaPlanesOverlappingTheDestinationAreRefused) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Image *other)>;
  struct Entry {
    const char *name, *format;
    int shifted_plane;  // 1 p_dat_u, 2 p_dat_v; 0: dst is a UINT8 image on the source's chroma plane
    Call call;
  } const entries[] = {
      {"blend", "YUV420_SEMIPLANAR", 1,
       [](auto ip, auto d, auto s, auto o) {
         TestImage w(ip->p_env, 16, 16, F("UINT8"));
         w.fill([] { return (fen_Uint8)40; });
         return fen_ImageProc_blend(ip, d, o, s, &w.img);
       }},
      {"enhance", "YUV420_SEMIPLANAR", 1,
       [](auto ip, auto d, auto s, auto) {
         const fen_ImageProcEnhanceParams prm = gainParams();
         return fen_ImageProc_enhanceImage_process(ip, d, s, &prm);
       }},
      {"enhance", "YUV420_PLANAR", 2,
       [](auto ip, auto d, auto s, auto) {
         const fen_ImageProcEnhanceParams prm = gainParams();
         return fen_ImageProc_enhanceImage_process(ip, d, s, &prm);
       }},
      {"cvt", "YVU420_SEMIPLANAR", 1, [](auto ip, auto d, auto s, auto) { return fen_ImageProc_cvt(ip, d, s); }},
      {"gaussBlur2", "YUV420_SEMIPLANAR", 1,
       [](auto ip, auto d, auto s, auto) { return fen_ImageProc_gaussBlur2(ip, d, s, 1.2); }},
      {"pgaussBlur", "YUV420_PLANAR", 2,
       [](auto ip, auto d, auto s, auto) { return fen_ImageProc_pgaussBlur(ip, d, s, 1.2); }},
      {"abssub", "YUV420_SEMIPLANAR", 0,
       [](auto ip, auto d, auto s, auto o) { return fen_ImageProc_abssub(ip, d, s, o); }},
  };
  std::mt19937 rng(67);
  for (const Entry &e : entries)
    for (fen_Int32 q : {0, 3}) {
      SCOPED_TRACE(testing::Message() << e.name << " " << e.format << ", q" << q);
      Proc p(q);
      TestImage src(p.e(), 16, 16, F(e.format)), other(p.e(), 16, 16, F(e.format));
      TestImage dst(p.e(), 16, 16, F(e.shifted_plane ? e.format : "UINT8"));
      for (TestImage *t : {&src, &other, &dst}) t->random(rng);
      if (e.shifted_plane == 1) dst.img.p_dat_u = (fen_Uint8 *)src.img.p_dat_u + src.img.pitch_u;
      if (e.shifted_plane == 2) dst.img.p_dat_v = (fen_Uint8 *)src.img.p_dat_v + src.img.pitch_v;
      if (e.shifted_plane == 0) {
        dst.img.p_dat = src.img.p_dat_u;
        dst.img.pitch = src.img.pitch_u;
        dst.img.height = 8;
      }
      std::vector<fen_Uint8> before[2][3];
      for (int k = 0; k < 3; ++k) before[0][k] = src.mem[k], before[1][k] = dst.mem[k];
      EXPECT_EQ(e.call(&p.ip, &dst.img, &src.img, &other.img), FEN_ERROR_PARAM);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(src.mem[k] == before[0][k] && dst.mem[k] == before[1][k]) << k;
    }
}

// The banded blend reads each band's weight rows (for its chroma rows too)
// while other bands write: weights a luma row below the destination's luma
// are refused before a byte is written.
TEST(ImageProcPointwise, BlendWeightsOverlappingTheDestinationAreRefused) {
  std::mt19937 rng(73);
  for (fen_Int32 q : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "q" << q);
    Proc p(q);
    TestImage dst(p.e(), 16, 16, F("YUV420_SEMIPLANAR")), a(p.e(), 16, 16, F("YUV420_SEMIPLANAR")),
        b(p.e(), 16, 16, F("YUV420_SEMIPLANAR"));
    for (TestImage *t : {&dst, &a, &b}) t->random(rng);
    fen_Image weights;
    ASSERT_EQ(fen_construct_Image(&weights, p.e()), FEN_OK);
    const fen_ImageBorrow1 plane{(fen_Uint8 *)dst.img.p_dat + dst.img.pitch, dst.img.pitch};
    ASSERT_EQ(fen_Image_initWithPitch(&weights, 15, 15, &plane, F("UINT8")), FEN_OK);
    for (TestImage *t : {&dst, &a, &b}) t->img.width = t->img.height = 15;
    const std::vector<fen_Uint8> y = dst.mem[0], uv = dst.mem[1];
    EXPECT_EQ(fen_ImageProc_blend(&p.ip, &dst.img, &a.img, &b.img, &weights), FEN_ERROR_PARAM);
    EXPECT_TRUE(dst.mem[0] == y && dst.mem[1] == uv);
    fen_destruct_Image(&weights);
  }
}

}  // namespace
