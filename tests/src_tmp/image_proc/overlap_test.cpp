// Planes that share a byte without being one plane at one pitch are
// refused by every operation that runs in bands or reads rows after it
// wrote others (a band would read bytes another band already wrote, so
// output would depend on the executor), and written planes that share a
// byte with each other likewise; planes that share none (side by side in
// one buffer, the two fields of a frame) are served with the bytes that
// planes apart give. Chroma planes are held to the same rule.
#include <functional>

#include "fen_test_placements.h"
#include "image_proc/fen_image_proc_filters.h"
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc/fen_image_proc_rank.h"
#include "image_proc/fen_image_proc_warp.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

// A projective map that draws every pixel from a few rows and columns away
// and reaches every pixel of its source (a warp is refused where what it
// writes meets what its grid can read).
const fen_Mvec8Real kWarp = [] {
  fen_Mvec8Real m{};
  const double v[9] = {0.9, 0.1, 0.5, -0.05, 0.95, 2.0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) m.m[i] = v[i];
  return m;
}();

// Projective maps of a 300 x 128 destination (four bands of one block row,
// three blocks a row) whose denominator w is exactly zero at some grid
// nodes, which are then not finite, and positive over the blocks that draw;
// those read a few pixels near the source's top-left corner:
// u = cu + (a x + b) / w, v = cv + c y / w, w = w0 + wx x + wy y.
fen_Mvec8Real zeroAtNodes(double w0, double wx, double wy, double cu, double a, double b, double cv, double c) {
  fen_Mvec8Real m{};
  const double v[9] = {cu * wx + a, cu * wy, cu * w0 + b, cv * wx, cv * wy + c, cv * w0, wx, wy, w0};
  for (int i = 0; i < 9; ++i) m.m[i] = v[i];
  return m;
}
// The nodes not finite before the first block drawn (the last band's last
// block alone draws; bands 1 and 2 meet the node (256, 64)), between drawn
// blocks (each band's first block and band 0's second draw) and after the
// last (band 3 meets the zero row 128).
const fen_Mvec8Real kNodeBefore = zeroAtNodes(-1, 3.0 / 1024, 1.0 / 256, 8, 0, -0.5, 4, 0.01);
const fen_Mvec8Real kNodeBetween = zeroAtNodes(1, -3.0 / 1024, -1.0 / 256, 4, 0, 0.5, 4, 0.01);
const fen_Mvec8Real kNodeAfter = zeroAtNodes(1, 0, -1.0 / 128, 4, 0.02, 0, 4, 0.01);

fen_ImageProcEnhanceParams gainParams() {
  fen_ImageProcEnhanceParams p{};
  p.level_0 = p.level_1 = p.level_2 = 100;
  p.gain_y = 40000;
  p.gain_u = p.gain_v = 30000;
  p.clip_high_percent = 100;
  return p;
}

// The byte test against the set of bytes each plane covers, over random
// small planes: one pitch, two pitches, single rows, pitches below the row
// bytes (rows that overlap their neighbours) and starts on both sides.
TEST(ImageProcPlanes, ShareByteMatchesTheBytesEachPlaneCovers) {
  std::mt19937 rng(83);
  const auto pick = [&](int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); };
  static fen_Uint8 buf[4096];
  int shared = 0, apart = 0;
  for (int it = 0; it < 200000; ++it) {
    fen_ip::PlaneBytes pl[2];
    for (auto &q : pl) {
      q.rows = pick(1, 6);
      q.row = pick(1, 12);
      q.pitch = pick(1, 20);
      q.p = buf + pick(0, 300);
    }
    if (rng() % 2) pl[1].pitch = pl[0].pitch;
    std::vector<bool> covered(4096, false);
    bool want = false;
    for (int pass = 0; pass < 2; ++pass)
      for (fen_Int32 y = 0; y < pl[pass].rows; ++y)
        for (fen_Int64 x = 0; x < pl[pass].row; ++x) {
          const size_t at = (size_t)((const fen_Uint8 *)pl[pass].p - buf + y * pl[pass].pitch + x);
          if (pass == 0) covered[at] = true;
          else want = want || covered[at];
        }
    (want ? shared : apart)++;
    ASSERT_EQ(fen_ip::shareByte(pl[0], pl[1]), want)
        << "a at " << ((const fen_Uint8 *)pl[0].p - buf) << " " << pl[0].rows << "x" << pl[0].row << " pitch "
        << pl[0].pitch << ", b at " << ((const fen_Uint8 *)pl[1].p - buf) << " " << pl[1].rows << "x" << pl[1].row
        << " pitch " << pl[1].pitch;
    ASSERT_EQ(fen_ip::shareByte(pl[1], pl[0]), want);
  }
  EXPECT_GT(shared, 10000);
  EXPECT_GT(apart, 10000);
}

// The byte test against each pair of rows, on planes placed near the ends
// and the middle of the address range (never dereferenced): planes up to
// 2^64 bytes apart, planes that straddle 2^63 or end at the last address,
// pitches and row bytes up to 2^62 and 2^40, one and two pitches. Every
// row pair's byte ranges are compared in 128 bits.
TEST(ImageProcPlanes, ShareByteMatchesTheRowsOfPlanesAcrossTheAddressRange) {
  using U128 = unsigned __int128;
  const U128 kTop = (U128)1 << 64, kMid = (U128)1 << 63;
  std::mt19937_64 rng(110);
  const auto upTo = [&](int bits) { return (fen_Int64)(1 + rng() % ((fen_Uint64)1 << bits)); };
  const auto spanOf = [](const fen_ip::PlaneBytes &q) { return (U128)(q.rows - 1) * (U128)q.pitch + (U128)q.row; };
  int shared = 0, apart = 0, far = 0;
  for (int it = 0; it < 300000; ++it) {
    fen_ip::PlaneBytes pl[2];
    U128 at[2];
    for (int n = 0; n < 2; ++n) {
      fen_ip::PlaneBytes &q = pl[n];
      do {
        q.rows = 1 + (fen_Int32)(rng() % 8);
        q.row = upTo((int)(rng() % 41));
        q.pitch = n == 1 && rng() % 2 ? pl[0].pitch : upTo((int)(rng() % 63));
      } while (spanOf(q) >= kTop - 1);
      const U128 span = spanOf(q), wiggle = rng() % 4096;
      switch (rng() % 3) {
        case 0: at[n] = 1 + wiggle; break;
        case 1: at[n] = kMid + wiggle - (rng() % 2 ? span / 2 : 0); break;
        default: at[n] = kTop - span - (rng() % 2 ? wiggle : 0); break;
      }
      if (at[n] + span > kTop) at[n] = kTop - span;
      q.p = reinterpret_cast<const void *>((uintptr_t)at[n]);
    }
    bool want = false;
    for (fen_Int32 i = 0; i < pl[0].rows && !want; ++i)
      for (fen_Int32 j = 0; j < pl[1].rows && !want; ++j) {
        const U128 a0 = at[0] + (U128)i * (U128)pl[0].pitch, b0 = at[1] + (U128)j * (U128)pl[1].pitch;
        want = a0 < b0 + (U128)pl[1].row && b0 < a0 + (U128)pl[0].row;
      }
    (want ? shared : apart)++;
    far += (at[0] > at[1] ? at[0] - at[1] : at[1] - at[0]) >= kMid - ((U128)1 << 40);
    ASSERT_EQ(fen_ip::shareByte(pl[0], pl[1]), want)
        << "a at " << std::hex << (fen_Uint64)at[0] << std::dec << " " << pl[0].rows << "x" << pl[0].row << " pitch "
        << pl[0].pitch << ", b at " << std::hex << (fen_Uint64)at[1] << std::dec << " " << pl[1].rows << "x"
        << pl[1].row << " pitch " << pl[1].pitch;
    ASSERT_EQ(fen_ip::shareByte(pl[1], pl[0]), want);
  }
  EXPECT_GT(shared, 10000);
  EXPECT_GT(apart, 10000);
  EXPECT_GT(far, 10000);
}

// The forward-pass test against a byte model of the pass: elements read
// and written in order, each read checked against the bytes written
// before it; one pitch, two pitches, single rows, both sizes of element
// larger, starts on both sides.
TEST(ImageProcPlanes, ReadsNoOutputMatchesABytewiseForwardPass) {
  std::mt19937 rng(89);
  const auto pick = [&](int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); };
  static fen_Uint8 buf[4096];
  int reads_output = 0, safe_shared = 0;
  for (int it = 0; it < 200000; ++it) {
    const fen_Int32 rows = pick(1, 5), n = pick(1, 7), de = pick(1, 4), se = pick(1, 4);
    fen_ip::PlaneBytes d{buf + pick(0, 200), pick(n * de, n * de + 12), rows, (fen_Int64)n * de};
    fen_ip::PlaneBytes s{buf + pick(0, 200), pick(n * se, n * se + 12), rows, (fen_Int64)n * se};
    if (rng() % 2) s.pitch = d.pitch = std::max(d.pitch, s.pitch);
    std::vector<bool> written(4096, false);
    bool want = true;
    for (fen_Int32 y = 0; y < rows && want; ++y)
      for (fen_Int32 x = 0; x < n && want; ++x) {
        const size_t r = (size_t)((const fen_Uint8 *)s.p - buf + y * s.pitch + x * se);
        for (fen_Int32 b = 0; b < se; ++b) want = want && !written[r + b];
        const size_t w = (size_t)((const fen_Uint8 *)d.p - buf + y * d.pitch + x * de);
        for (fen_Int32 b = 0; b < de; ++b) written[w + b] = true;
      }
    if (!want) reads_output++;
    else if (fen_ip::shareByte(d, s)) safe_shared++;
    ASSERT_EQ(fen_ip::readsNoOutput(d, de, s, se), want)
        << "d at " << ((const fen_Uint8 *)d.p - buf) << " pitch " << d.pitch << ", s at "
        << ((const fen_Uint8 *)s.p - buf) << " pitch " << s.pitch << ", " << rows << " rows of " << n << " elements of "
        << de << " and " << se << " bytes";
  }
  EXPECT_GT(reads_output, 10000);
  EXPECT_GT(safe_shared, 5000);
}

// Every entry that checks its planes, over every placement of one written
// plane (a) and a plane it reads or a second one it writes (b), with no
// executor, an executor of 4 slots and 3 slots on a fen_Pel of 3 workers.
TEST(ImageProcPlanes, PlanesSharingNoByteAreServedAndOthersRefused) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *a, fen_Image *b, fen_Image *other)>;
  using fen_test::PlacedPlane;
  static const fen_Uint8 kTable[256] = {1, 2, 3, 250, 7};
  static const fen_Int32 kRecip[256] = {};
  const PlacedPlane u8{37, 23, "UINT8", 0}, u16{37, 23, "UINT16", 0}, u88{37, 23, "UINT88", 0},
      i32{37, 23, "INT32", 0}, f32{37, 23, "FLOAT", 0}, yuyv{48, 34, "YUV422_YUYV", 0}, y8{48, 34, "UINT8", 0},
      rgb{48, 34, "RGB888", 0}, rgba{48, 34, "RGBA8888", 0}, sp0{48, 34, "YUV420_SEMIPLANAR", 0},
      sp1{48, 34, "YUV420_SEMIPLANAR", 1}, vu0{48, 34, "YVU420_SEMIPLANAR", 0}, vu1{48, 34, "YVU420_SEMIPLANAR", 1},
      pl0{48, 34, "YUV420_PLANAR", 0}, pl1{48, 34, "YUV420_PLANAR", 1}, pl2{48, 34, "YUV420_PLANAR", 2},
      s8{29, 19, "UINT8", 0}, ssp0{30, 22, "YUV420_SEMIPLANAR", 0}, ssp1{30, 22, "YUV420_SEMIPLANAR", 1},
      s8l{30, 22, "UINT8", 0}, h0{24, 16, "YUV420_SEMIPLANAR", 0}, t0{48, 32, "YUV420_SEMIPLANAR", 0},
      h1{24, 15, "YUV420_SEMIPLANAR", 1}, t1{48, 30, "YUV420_SEMIPLANAR", 1}, t1l{48, 30, "YUV420_SEMIPLANAR", 0},
      g8{300, 128, "UINT8", 0}, gsp1{300, 128, "YUV420_SEMIPLANAR", 1};
  // Images the calls make themselves: the same bytes for both runs.
  const auto weights = [](fen_ImageProc *ip) {
    auto w = std::make_unique<TestImage>(ip->p_env, 48, 34, F("UINT8"));
    fen_Uint8 v = 0;
    w->fill([&] { return (fen_Uint8)(v++ % 129); });
    return w;
  };
  // A 4:2:0 source larger than the destinations below.
  const auto source420 = [](fen_ImageProc *ip) {
    auto s = std::make_unique<TestImage>(ip->p_env, 48, 34, F("YUV420_SEMIPLANAR"));
    fen_Uint8 v = 0;
    s->fill([&] { return v = (fen_Uint8)(v * 5 + 77); });
    return s;
  };
  // dst with its luma moved to plane 0 of image l.
  const auto lumaOn = [](fen_Image *dst, const fen_Image *l) {
    fen_Image d = *dst;
    d.p_dat = l->p_dat;
    d.pitch = l->pitch;
    return d;
  };
  // Calls of (dst, src) and of (dst, src, a setting) on planes a and b.
  using Filter = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *);
  const auto onto = [](Filter f) -> Call { return [f](auto ip, auto a, auto b, auto) { return f(ip, a, b); }; };
  const auto with = [](auto f, auto v) -> Call {
    return [f, v](auto ip, auto a, auto b, auto) { return f(ip, a, b, v); };
  };
  // Binary operations with b as their first source (A) or second (B).
  using Binary = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *, fen_Image *);
  const auto asA = [](Binary f) -> Call { return [f](auto ip, auto a, auto b, auto o) { return f(ip, a, b, o); }; };
  const auto asB = [](Binary f) -> Call { return [f](auto ip, auto a, auto b, auto o) { return f(ip, a, o, b); }; };
  const Call enhance = [](auto ip, auto a, auto b, auto) {
    const fen_ImageProcEnhanceParams prm = gainParams();
    return fen_ImageProc_enhanceImage_process(ip, a, b, &prm);
  };
  // The projective renders through m, with options (interpolated chroma) or without.
  const auto warpBy = [](const fen_Mvec8Real &m, bool with_options) -> Call {
    return [&m, with_options](auto ip, auto a, auto b, auto) {
      static const fen_Int32 options[4] = {1, 1, 1, 0};
      return with_options ? fen_ImageProc_render_wParam(ip, options, a, b, &m) : fen_ImageProc_render(ip, a, b, &m);
    };
  };
  struct Entry {
    const char *name;
    PlacedPlane a, b;
    const char *other;
    Call call;
    bool one_pitch = false;  // planes at two pitches are refused whatever they share
  } const entries[] = {
      {"gauss 7x7 u16", u16, u16, nullptr, with(fen_ImageProc_filterGaussianBlur7x7_uint16, 1.3)},
      {"gauss 5x5 u16", u16, u16, nullptr, with(fen_ImageProc_filterGaussianBlur5x5_uint16, 1.3)},
      {"gauss 3x3 u16", u16, u16, nullptr, with(fen_ImageProc_filterGaussianBlur3x3_uint16, 1.3)},
      {"gauss 7x7 u8", u8, u8, nullptr, with(fen_ImageProc_filterGaussianBlur7x7_uint8, 1.3)},
      {"gauss 7x7 u88", u88, u88, nullptr, with(fen_ImageProc_filterGaussianBlur7x7_uint88, 1.3)},
      {"average 3x3", u8, u8, nullptr, onto(fen_ImageProc_filterAveraging3x3)},
      {"average 3x3 of 4:2:0 luma", y8, vu0, nullptr, onto(fen_ImageProc_filterAveraging3x3)},
      {"max 3x3", u8, u8, nullptr, onto(fen_ImageProc_filterMax3x3)},
      {"median 3x3 float", f32, f32, nullptr, onto(fen_ImageProc_filterMedian3x3)},
      {"buffered max 5x5", u8, u8, nullptr, onto(fen_ImageProc_filterRankMax5x5)},
      {"sharpen", u8, u8, nullptr, with(fen_ImageProc_filterSharpen, 700)},
      {"laplacian u8", u8, u8, nullptr, onto(fen_ImageProc_filterLaplacian)},
      {"laplacian u16", u16, u16, nullptr, onto(fen_ImageProc_filterLaplacian)},
      {"laplacian float", f32, f32, nullptr, onto(fen_ImageProc_filterLaplacian)},
      {"adaptive sharpen", u8, u8, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_filterAdaSharp7x7_uint8(ip, a, b, 2, 1.0, 2.0, 1.5); }},
      {"adaptive sharpen ycyc", u8, u8, nullptr,
       [](auto ip, auto a, auto b, auto) {
         return fen_ImageProc_filterAdaSharp7x7_uint8Ycyc(ip, a, b, 1.0, 2.0, 1.5);
       }},
      {"noise reduction", u8, u8, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_ImageUint8_noiseReduction(ip, a, b, 3000, 40); }},
      {"weighted averaging, src", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) {
         return fen_ImageProc_ImageUint8_weightedAveraging(ip, a, b, o, 3000, 40);
       }},
      {"weighted averaging, guide", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) {
         return fen_ImageProc_ImageUint8_weightedAveraging(ip, a, o, b, 3000, 40);
       }},
      {"weighted average, src", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) {
         return fen_ImageUint8_weightedAverage(a, b, o, &ip->p_env->heap, 3000, 40);
       }},
      {"weighted average, guide", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) {
         return fen_ImageUint8_weightedAverage(a, o, b, &ip->p_env->heap, 3000, 40);
       }},
      {"weighted average2, src", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) {
         return fen_ImageUint8_weightedAverage2(a, b, o, o, &ip->p_env->heap, 3000, 40);
       }},
      {"weighted average2, guide", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) {
         return fen_ImageUint8_weightedAverage2(a, o, b, o, &ip->p_env->heap, 3000, 40);
       }},
      {"weighted average2, weight", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) {
         return fen_ImageUint8_weightedAverage2(a, o, o, b, &ip->p_env->heap, 3000, 40);
       }},
      {"add, as A", f32, f32, "FLOAT", asA(fen_ImageProc_add)},
      {"add, as B", f32, f32, "FLOAT", asB(fen_ImageProc_add)},
      {"sub", f32, f32, "FLOAT", asA(fen_ImageProc_sub)},
      {"mul", f32, f32, "FLOAT", asB(fen_ImageProc_mul)},
      {"div", f32, f32, "FLOAT", asA(fen_ImageProc_div)},
      {"mla", f32, f32, "FLOAT", asA(fen_ImageProc_mla)},
      {"min u8", u8, u8, "UINT8", asA(fen_ImageProc_min)},
      {"min i32", i32, i32, "INT32", asB(fen_ImageProc_min)},
      {"min u16", u16, u16, "UINT16", asA(fen_ImageProc_min)},
      {"min float", f32, f32, "FLOAT", asA(fen_ImageProc_min)},
      {"n_shift u16", u16, u16, nullptr, with(fen_ImageProc_n_shift, 1)},
      {"table", u8, u8, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_table(ip, a, b, kTable, 256); }},
      {"cvt u8", u8, u8, nullptr, onto(fen_ImageProc_cvt)},
      {"cvt u16", u16, u16, nullptr, onto(fen_ImageProc_cvt)},
      {"cvt i32", i32, i32, nullptr, onto(fen_ImageProc_cvt)},
      {"cvt u16 to float", f32, PlacedPlane{38, 23, "UINT16", 0}, nullptr, onto(fen_ImageProc_cvt)},
      {"cvt 4:2:0 luma", vu0, vu0, nullptr, onto(fen_ImageProc_cvt)},
      {"cvt 4:2:0 chroma", vu1, vu1, nullptr, onto(fen_ImageProc_cvt)},
      {"cvt 4:2:0 chroma against luma", sp1, sp0, nullptr, onto(fen_ImageProc_cvt)},
      {"cvt 4:2:0 luma against chroma", vu0, vu1, nullptr, onto(fen_ImageProc_cvt)},
      {"enhance yuyv", yuyv, yuyv, nullptr, enhance, true},
      {"enhance band yuyv", yuyv, yuyv, nullptr,
       [](auto, auto a, auto b, auto) {
         const fen_RectInt32 band{0, 0, a->width, a->height};
         return fen_enhaceImage_Yuv422I(a, b, kTable, kTable, kTable, kRecip, &band, 1);
       }, true},
      {"enhance 4:2:0 luma", sp0, sp0, nullptr, enhance, true},
      {"enhance 4:2:0 chroma", sp1, sp1, nullptr, enhance, true},
      {"enhance planar v", pl2, pl2, nullptr, enhance, true},
      {"blend luma", sp0, sp0, "YUV420_SEMIPLANAR",
       [=](auto ip, auto a, auto b, auto o) { return fen_ImageProc_blend(ip, a, b, o, &weights(ip)->img); }},
      {"blend chroma", sp1, sp1, "YUV420_SEMIPLANAR",
       [=](auto ip, auto a, auto b, auto o) { return fen_ImageProc_blend(ip, a, o, b, &weights(ip)->img); }},
      {"blend weights", sp0, y8, "YUV420_SEMIPLANAR",
       [](auto ip, auto a, auto b, auto o) { return fen_ImageProc_blend(ip, a, o, o, b); }},
      {"abssub, a's luma", y8, sp0, "YUV420_SEMIPLANAR", asA(fen_ImageProc_abssub)},
      {"abssub, b's chroma", y8, sp1, "YUV420_SEMIPLANAR", asB(fen_ImageProc_abssub)},
      {"yuv420 to rgb, luma", rgb, sp0, nullptr, onto(fen_ImageProc_cvtImageYuv420)},
      {"yuv420 to rgb, chroma", rgb, sp1, nullptr, onto(fen_ImageProc_cvtImageYuv420)},
      {"yvu420 to rgba, chroma", rgba, vu1, nullptr, onto(fen_ImageProc_cvtImageYvu420)},
      {"rgb to yuv420, luma", sp0, rgb, nullptr, onto(fen_ImageProc_cvtImageRgb888)},
      {"rgb to yuv420, chroma", sp1, rgb, nullptr, onto(fen_ImageProc_cvtImageRgb888)},
      {"rgb to yuv420, chroma against luma", sp1, y8, "RGB888",
       [=](auto ip, auto a, auto b, auto o) {
         fen_Image d = lumaOn(a, b);
         return fen_ImageProc_cvtImageRgb888(ip, &d, o);
       }},
      {"split, luma", y8, sp0, nullptr,
       [](auto ip, auto a, auto b, auto) {
         TestImage g(ip->p_env, 48, 34, F("UINT8")), bl(ip->p_env, 48, 34, F("UINT8"));
         return fen_ImageProc_split2rgb888_yuv420semiplanar(ip, a, &g.img, &bl.img, b);
       }},
      {"split, chroma", y8, sp1, nullptr,
       [](auto ip, auto a, auto b, auto) {
         TestImage r(ip->p_env, 48, 34, F("UINT8")), bl(ip->p_env, 48, 34, F("UINT8"));
         return fen_ImageProc_split2rgb888_yuv420semiplanar(ip, &r.img, &bl.img, a, b);
       }},
      {"split, r against g", y8, y8, "YUV420_SEMIPLANAR",
       [](auto ip, auto a, auto b, auto o) {
         TestImage bl(ip->p_env, 48, 34, F("UINT8"));
         return fen_ImageProc_split2rgb888_yuv420semiplanar(ip, a, b, &bl.img, o);
       }},
      {"gaussBlur2 4:2:0 luma", sp0, sp0, nullptr, with(fen_ImageProc_gaussBlur2, 1.2)},
      {"gaussBlur2 4:2:0 chroma", vu1, vu1, nullptr, with(fen_ImageProc_gaussBlur2, 2.5)},
      {"gaussBlur2 4:2:0 chroma against luma", sp1, y8, "YUV420_SEMIPLANAR",
       [=](auto ip, auto a, auto b, auto o) {
         fen_Image d = lumaOn(a, b);
         return fen_ImageProc_gaussBlur2(ip, &d, o, 1.2);
       }},
      {"gaussBlur2 u16", u16, u16, nullptr, with(fen_ImageProc_gaussBlur2, 1.2)},
      {"pgaussBlur planar luma", pl0, pl0, nullptr, with(fen_ImageProc_pgaussBlur, 1.2)},
      {"pgaussBlur planar u", pl1, pl1, nullptr, with(fen_ImageProc_pgaussBlur, 2.5)},
      {"pgaussBlur planar v", pl2, pl2, nullptr, with(fen_ImageProc_pgaussBlur, 1.2)},
      {"pgaussBlur semiplanar chroma", sp1, sp1, nullptr, with(fen_ImageProc_pgaussBlur, 2.5)},
      // Resizes and shrinks read rows that other rows' output reaches: they
      // cannot run in place either.
      {"resize u8 down", s8, u8, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize u16 up", u16, PlacedPlane{23, 13, "UINT16", 0}, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize float down", PlacedPlane{23, 17, "FLOAT", 0}, f32, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize u8 from 4:2:0 luma", s8, sp0, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize bgra, serial", PlacedPlane{30, 22, "BGRA8888", 0}, PlacedPlane{48, 34, "BGRA8888", 0}, nullptr,
       onto(fen_ImageProc_resizeImage)},
      {"resize 4:2:0 luma", ssp0, sp0, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize 4:2:0 chroma", ssp1, sp1, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize 4:2:0 chroma against luma", ssp1, sp0, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize planar v", PlacedPlane{30, 22, "YUV420_PLANAR", 2}, pl2, nullptr, onto(fen_ImageProc_resizeImage)},
      // The equal-size resize within one format copies by the copy
      // conversion's rule: in place, or apart.
      {"resize at equal size u8", u8, u8, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size float", f32, f32, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size rgba", rgba, rgba, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size 4:2:0 luma", sp0, sp0, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size 4:2:0 chroma", vu1, vu1, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size 4:2:0 chroma against luma", sp1, sp0, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size 4:2:0 luma against chroma", sp0, sp1, nullptr, onto(fen_ImageProc_resizeImage)},
      // (The luma of an odd size would lie in padded test rows.)
      {"resize at equal size odd 4:2:0 chroma", PlacedPlane{37, 23, "YVU420_SEMIPLANAR", 1},
       PlacedPlane{37, 23, "YVU420_SEMIPLANAR", 1}, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size planar v", pl2, pl2, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize at equal size planar u against v", pl1, pl2, nullptr, onto(fen_ImageProc_resizeImage)},
      {"resize 4:2:0 chroma against the destination's luma", ssp1, s8l, nullptr,
       [=](auto ip, auto a, auto b, auto) {
         fen_Image d = lumaOn(a, b);
         return fen_ImageProc_resizeImage(ip, &d, &source420(ip)->img);
       }},
      {"shrink u8", s8, u8, nullptr, onto(fen_ImageProc_shrinkImage)},
      {"shrink float", PlacedPlane{23, 17, "FLOAT", 0}, f32, nullptr, onto(fen_ImageProc_shrinkImage)},
      {"shrink u8 from 4:2:0 luma", s8, sp0, nullptr, onto(fen_ImageProc_shrinkImage)},
      {"shrink 4:2:0 luma", ssp0, sp0, nullptr, onto(fen_ImageProc_shrinkImage)},
      {"shrink 4:2:0 chroma", ssp1, sp1, nullptr, onto(fen_ImageProc_shrinkImage)},
      {"shrink 4:2:0 chroma against luma", ssp1, sp0, nullptr, onto(fen_ImageProc_shrinkImage)},
      // The 2:1 shrink reads every source row, of the chroma the even ones.
      {"shrink2 luma", h0, t0, nullptr, onto(fen_ImageProc_shrink2)},
      {"shrink2 chroma", h1, t1, nullptr, onto(fen_ImageProc_shrink2)},
      {"shrink2 chroma against luma", h1, t1l, nullptr, onto(fen_ImageProc_shrink2)},
      {"render u8", u8, u8, nullptr, [](auto ip, auto a, auto b, auto) { return fen_ImageProc_render(ip, a, b, &kWarp); }},
      {"render bgra", PlacedPlane{30, 22, "BGRA8888", 0}, PlacedPlane{30, 22, "BGRA8888", 0}, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_render(ip, a, b, &kWarp); }},
      {"render 4:2:0 chroma against luma", sp1, sp0, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_render(ip, a, b, &kWarp); }},
      {"render with options", i32, i32, nullptr,
       [](auto ip, auto a, auto b, auto) {
         static const fen_Int32 options[4] = {1, 0, 1, 0};
         return fen_ImageProc_render_wParam(ip, options, a, b, &kWarp);
       }},
      // A node that is not finite refuses any shared byte, wherever it
      // stands among the blocks drawn, though those read bytes apart.
      {"render u8, a node not finite before the first drawn block", g8, g8, nullptr, warpBy(kNodeBefore, false)},
      {"render u8, a node not finite between drawn blocks", g8, g8, nullptr, warpBy(kNodeBetween, false)},
      {"render u8, a node not finite after the last drawn block", g8, g8, nullptr, warpBy(kNodeAfter, false)},
      {"render 4:2:0 chroma with options, a node not finite before the first drawn block", gsp1, gsp1, nullptr,
       warpBy(kNodeBefore, true)},
      {"render 4:2:0 chroma with options, a node not finite between drawn blocks", gsp1, gsp1, nullptr,
       warpBy(kNodeBetween, true)},
      {"render 4:2:0 chroma with options, a node not finite after the last drawn block", gsp1, gsp1, nullptr,
       warpBy(kNodeAfter, true)},
      {"render four points", u16, u16, nullptr,
       [](auto ip, auto a, auto b, auto) {
         constexpr fen_Int32 K = 32768;  // the whole of both planes
         static const fen_Int32 dx[4] = {0, 0, 37 * K, 37 * K}, dy[4] = {0, 23 * K, 0, 23 * K},
                                sx[4] = {0, K, 34 * K, 36 * K}, sy[4] = {K, 22 * K, 0, 21 * K};
         return fen_ImageProc_render_with4Points(ip, a, dx, dy, b, sx, sy);
       }},
      {"box blur2 4:2:0 luma against chroma", sp0, sp1, nullptr, with(fen_ImageProc_boxBlur2, 5)},
      {"box blur2 4:2:0 chroma against the destination's luma", sp1, y8, "YUV420_SEMIPLANAR",
       [=](auto ip, auto a, auto b, auto o) {
         fen_Image d = lumaOn(a, b);
         return fen_ImageProc_boxBlur2(ip, &d, o, 5);
       }},
      {"shrink 4:2:0 chroma against the destination's luma", ssp1, s8l, nullptr,
       [=](auto ip, auto a, auto b, auto) {
         fen_Image d = lumaOn(a, b);
         return fen_ImageProc_shrinkImage(ip, &d, &source420(ip)->img);
       }},
  };
  std::mt19937 rng(61);
  for (const Entry &e : entries)
    for (fen_Int32 q : {0, 4, -3}) {
      SCOPED_TRACE(testing::Message() << e.name << ", q" << q);
      Proc p(q);
      fen_test::expectPlacements(
          p.e(), e.a, e.b, e.other, [&](fen_Image *a, fen_Image *b, fen_Image *o) { return e.call(&p.ip, a, b, o); },
          FEN_ERROR_PARAM, rng, e.one_pitch);
    }
}

// Calls that read their source whole (into the arena) before they write
// the destination serve every placement, a destination over its source
// included, with the bytes of planes apart.
TEST(ImageProcPlanes, CallsThatReadTheSourceFirstServeEveryPlacement) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *a, fen_Image *b, fen_Image *other)>;
  using fen_test::PlacedPlane;
  const PlacedPlane u8{37, 23, "UINT8", 0}, i32{37, 23, "INT32", 0}, f32{37, 23, "FLOAT", 0},
      u8big{40, 40, "UINT8", 0}, sp0{48, 34, "YUV420_SEMIPLANAR", 0}, sp1{48, 34, "YUV420_SEMIPLANAR", 1};
  struct Entry {
    const char *name;
    PlacedPlane a, b;
    const char *other;
    Call call;
  } const entries[] = {
      {"box blur u8", u8, u8, nullptr, [](auto ip, auto a, auto b, auto) { return fen_ImageProc_boxBlur(ip, a, b, 5); }},
      {"box blur2 float", f32, f32, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_boxBlur2(ip, a, b, 3); }},
      {"box blur2 4:2:0 chroma against luma", sp1, sp0, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_boxBlur2(ip, a, b, 5); }},
      {"box sum i32", i32, i32, nullptr, [](auto ip, auto a, auto b, auto) { return fen_ImageProc_boxSum(ip, a, b, 5); }},
      {"box sum2 float", f32, f32, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_boxSum2(ip, a, b, 3, 5); }},
      {"cross-bilateral, src", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) { return fen_ImageProc_CrossBilateral(ip, a, b, o, 3000, 30.0); }},
      {"cross-bilateral, guide", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) { return fen_ImageProc_CrossBilateral(ip, a, o, b, 3000, 30.0); }},
      {"fast cross-bilateral", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) { return fen_ImageProc_fastCrossBilateral(ip, a, b, o, 3000, 30.0); }},
      {"fast cross-bilateral 3", u8, u8, "UINT8",
       [](auto ip, auto a, auto b, auto o) { return fen_ImageProc_fastCrossBilateral3(ip, a, b, o, 3000, 30.0); }},
      {"gaussBlur2 above 1.8", u8, u8, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_gaussBlur2(ip, a, b, 3.0); }},
      {"pgaussBlur above 1.8", u8big, u8big, nullptr,
       [](auto ip, auto a, auto b, auto) { return fen_ImageProc_pgaussBlur(ip, a, b, 4.0); }},
  };
  std::mt19937 rng(79);
  for (const Entry &e : entries)
    for (fen_Int32 q : {0, 4}) {
      SCOPED_TRACE(testing::Message() << e.name << ", q" << q);
      Proc p(q);
      fen_test::expectPlacements(
          p.e(), e.a, e.b, e.other, [&](fen_Image *a, fen_Image *b, fen_Image *o) { return e.call(&p.ip, a, b, o); },
          FEN_ERROR_PARAM, rng, false, true);
    }
}

// The serial element maps read each element (a pixel's inputs) before they
// write it: a destination in place or behind its source is served with the
// bytes of planes apart, one that an earlier element's output would reach
// (ahead of the source, or with wider elements over it) is refused unwritten.
// Destinations at offsets around the source, against a byte model of the pass.
TEST(ImageProcPlanes, SerialMapsRefuseOnlyAPassThatReadsItsOwnOutput) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *dst, fen_Image *src)>;
  constexpr fen_Int32 W = 12, H = 5;
  struct Entry {
    const char *name, *dst_format, *src_format;
    fen_Int32 dbytes, sbytes;
    Call call;
  } const entries[] = {
      {"abs i32 to u8", "UINT8", "INT32", 1, 4, [](auto ip, auto d, auto s) { return fen_ImageProc_abs(ip, d, s); }},
      {"abs u8 to i32", "INT32", "UINT8", 4, 1, [](auto ip, auto d, auto s) { return fen_ImageProc_abs(ip, d, s); }},
      {"abs float", "FLOAT", "FLOAT", 4, 4, [](auto ip, auto d, auto s) { return fen_ImageProc_abs(ip, d, s); }},
      {"n_add u8", "UINT8", "UINT8", 1, 1, [](auto ip, auto d, auto s) { return fen_ImageProc_n_add(ip, d, s, 7.0f); }},
      {"n_mul u8 to i32", "INT32", "UINT8", 4, 1,
       [](auto ip, auto d, auto s) { return fen_ImageProc_n_mul(ip, d, s, 3.0f); }},
      {"n_shift i32 to u8", "UINT8", "INT32", 1, 4,
       [](auto ip, auto d, auto s) { return fen_ImageProc_n_shift(ip, d, s, 3); }},
      {"cvt u16 to i32", "INT32", "UINT16", 4, 2, [](auto ip, auto d, auto s) { return fen_ImageProc_cvt(ip, d, s); }},
      {"cvt float", "FLOAT", "FLOAT", 4, 4, [](auto ip, auto d, auto s) { return fen_ImageProc_cvt(ip, d, s); }},
      {"cvt i32 to u8", "UINT8", "INT32", 1, 4, [](auto ip, auto d, auto s) { return fen_ImageProc_cvt(ip, d, s); }},
      {"int32 to bytes", "UINT8", "INT32", 1, 4,
       [](auto ip, auto d, auto s) { return fen_ImageProc_ImageInt32_toUint8(ip, d, s, -100000, 100000); }},
      {"float to bytes", "UINT8", "FLOAT", 1, 4,
       [](auto ip, auto d, auto s) { return fen_ImageProc_ImageFloat_toUint8(ip, d, s, 0, 0); }},
      // Binary maps with a second source apart.
      {"max u8, as A", "UINT8", "UINT8", 1, 1,
       [](auto ip, auto d, auto s) {
         TestImage o(ip->p_env, W, H, F("UINT8"));
         o.fill([v = 0]() mutable { return (fen_Uint8)(v += 29); });
         return fen_ImageProc_max(ip, d, s, &o.img);
       }},
      {"add u8 to i32, as B", "INT32", "UINT8", 4, 1,
       [](auto ip, auto d, auto s) {
         TestImage o(ip->p_env, W, H, F("UINT8"));
         o.fill([v = 0]() mutable { return (fen_Uint8)(v += 29); });
         return fen_ImageProc_add(ip, d, &o.img, s);
       }},
      {"blend rgb, src1", "RGB888", "RGB888", 3, 3,
       [](auto ip, auto d, auto s) {
         TestImage o(ip->p_env, W, H, F("RGB888")), w(ip->p_env, W, H, F("UINT8"));
         o.fill([v = 0]() mutable { return (fen_Uint8)(v += 29); });
         w.fill([v = 0]() mutable { return (fen_Uint8)(v += 11); });
         return fen_ImageProc_blend(ip, d, s, &o.img, &w.img);
       }},
      {"blend rgb, weights", "RGB888", "UINT8", 3, 1,
       [](auto ip, auto d, auto w) {
         TestImage a(ip->p_env, W, H, F("RGB888")), b(ip->p_env, W, H, F("RGB888"));
         a.fill([v = 0]() mutable { return (fen_Uint8)(v += 29); });
         b.fill([v = 0]() mutable { return (fen_Uint8)(v += 13); });
         return fen_ImageProc_blend(ip, d, &a.img, &b.img, w);
       }},
  };
  std::mt19937 rng(97);
  int refused = 0, served_over = 0;
  for (const Entry &e : entries) {
    const fen_Int64 drow = W * e.dbytes, srow = W * e.sbytes, dsize = drow * H, ssize = srow * H;
    const fen_Int64 offsets[] = {-dsize - 8, -dsize + 4, -drow, -8, -4, 0, 4, 8, srow, ssize - 4, ssize + 8};
    for (fen_Int64 off : offsets) {
      SCOPED_TRACE(testing::Message() << e.name << ", destination " << off << " bytes from the source");
      Proc p(0);
      const size_t at = (size_t)(dsize + 16);  // the source's start in the buffer
      std::vector<fen_Uint32> words((size_t)(2 * dsize + ssize + 64) / 4);
      for (auto &v : words) v = (fen_Uint32)rng() & 0x7F7F7F7F;  // finite floats, small integers
      fen_Uint8 *buf = (fen_Uint8 *)words.data();
      const auto image = [&](void *at_, fen_Int32 row, const char *format) {
        auto img = std::make_unique<fen_Image>();
        EXPECT_EQ(fen_construct_Image(img.get(), p.e()), FEN_OK);
        const fen_ImageBorrow1 b{at_, row};
        EXPECT_EQ(fen_Image_initWithPitch(img.get(), W, H, &b, F(format)), FEN_OK);
        return img;
      };
      // The model: elements in order, each read checked against the bytes
      // written before it.
      std::vector<bool> written(words.size() * 4, false);
      bool reads_output = false;
      for (fen_Int64 i = 0; i < (fen_Int64)W * H; ++i) {
        for (fen_Int64 k = 0; k < e.sbytes; ++k) reads_output = reads_output || written[at + i * e.sbytes + k];
        for (fen_Int64 k = 0; k < e.dbytes; ++k) written[at + off + i * e.dbytes + k] = true;
      }
      // The bytes planes apart give.
      std::vector<fen_Uint32> apart_words(words.size());
      const auto src_apart = image(buf + at, (fen_Int32)srow, e.src_format);
      const auto dst_apart = image(apart_words.data(), (fen_Int32)drow, e.dst_format);
      ASSERT_EQ(e.call(&p.ip, dst_apart.get(), src_apart.get()), FEN_OK);
      std::vector<fen_Uint32> want = words;
      memcpy((fen_Uint8 *)want.data() + at + off, apart_words.data(), (size_t)dsize);
      const auto src = image(buf + at, (fen_Int32)srow, e.src_format);
      const auto dst = image(buf + at + off, (fen_Int32)drow, e.dst_format);
      const std::vector<fen_Uint32> before = words;
      const fen_Result got = e.call(&p.ip, dst.get(), src.get());
      const bool over = off > -dsize && off < ssize;
      refused += reads_output;
      served_over += over && !reads_output;
      if (reads_output) {
        EXPECT_EQ(got, FEN_ERROR_PARAM);
        EXPECT_TRUE(words == before) << "bytes written before the refusal";
      } else {
        EXPECT_EQ(got, FEN_OK);
        EXPECT_TRUE(words == want) << "bytes differ from those of planes apart";
      }
      for (const auto *img : {src_apart.get(), dst_apart.get(), src.get(), dst.get()})
        fen_destruct_Image(const_cast<fen_Image *>(img));
    }
  }
  EXPECT_GT(refused, 40);
  EXPECT_GT(served_over, 40);  // in place, behind the source, narrower elements over it
}

// In place is the destination at its source's start and pitch with
// elements (for 4:2:0 to RGB, pixels against the luma's) no wider than the
// source's: each element is read before its output reaches it. A wider
// destination there would overwrite, left to right, elements not yet read:
// refused with every byte as it was; equal and narrower ones are served
// with the bytes of planes apart. The source's pitch holds the wider rows;
// no executor, 4 slots, and 3 slots on a fen_Pel. (The serial maps, which
// read packed rows, are held to their pass above.)
TEST(ImageProcPlanes, WideningInPlaceIsRefusedAndEqualOrNarrowerServed) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *dst, fen_Image *src)>;
  constexpr fen_Int32 W = 24, H = 10, kPitch = 4 * W;
  const Call cvt = [](auto ip, auto d, auto s) { return fen_ImageProc_cvt(ip, d, s); };
  const Call shift = [](auto ip, auto d, auto s) { return fen_ImageProc_n_shift(ip, d, s, 1); };
  const Call resize = [](auto ip, auto d, auto s) { return fen_ImageProc_resizeImage(ip, d, s); };
  const Call yuv = [](auto ip, auto d, auto s) { return fen_ImageProc_cvtImageYuv420(ip, d, s); };
  const Call yvu = [](auto ip, auto d, auto s) { return fen_ImageProc_cvtImageYvu420(ip, d, s); };
  const Call rgb = [](auto ip, auto d, auto s) { return fen_ImageProc_cvtImageRgb888(ip, d, s); };
  struct Entry {
    const char *name, *dst_format, *src_format;
    fen_Int32 dbytes, sbytes;  // per element (per pixel of plane 0)
    Call call;
  } const entries[] = {
      {"cvt u8 to u16", "UINT16", "UINT8", 2, 1, cvt},
      {"cvt u8 to i32", "INT32", "UINT8", 4, 1, cvt},
      {"cvt u8 to float", "FLOAT", "UINT8", 4, 1, cvt},
      {"cvt u8 to rgb888", "RGB888", "UINT8", 3, 1, cvt},
      {"cvt u8 to bgr888", "BGR888", "UINT8", 3, 1, cvt},
      {"cvt 4:2:0 luma to u16", "UINT16", "YVU420_SEMIPLANAR", 2, 1, cvt},
      {"cvt 4:2:0 luma to i32", "INT32", "YUV420_SEMIPLANAR", 4, 1, cvt},
      {"cvt 4:2:0 luma to float", "FLOAT", "YUV420_PLANAR", 4, 1, cvt},
      {"cvt u16 to float", "FLOAT", "UINT16", 4, 2, cvt},
      {"cvt u8", "UINT8", "UINT8", 1, 1, cvt},
      {"cvt 4:2:0 luma to u8", "UINT8", "YUV420_SEMIPLANAR", 1, 1, cvt},
      {"cvt u16", "UINT16", "UINT16", 2, 2, cvt},
      {"cvt i32", "INT32", "INT32", 4, 4, cvt},
      {"cvt i32 to float", "FLOAT", "INT32", 4, 4, cvt},
      {"cvt float to i32", "INT32", "FLOAT", 4, 4, cvt},
      {"cvt u16 to u8", "UINT8", "UINT16", 1, 2, cvt},
      {"cvt float to u16", "UINT16", "FLOAT", 2, 4, cvt},
      {"cvt float to u8", "UINT8", "FLOAT", 1, 4, cvt},
      {"resize at equal sizes, u8 to u16", "UINT16", "UINT8", 2, 1, resize},
      {"resize at equal sizes, u16 to u8", "UINT8", "UINT16", 1, 2, resize},
      {"resize at equal sizes, u8", "UINT8", "UINT8", 1, 1, resize},
      {"resize at equal sizes, float", "FLOAT", "FLOAT", 4, 4, resize},
      {"resize at equal sizes, rgb888", "RGB888", "RGB888", 3, 3, resize},
      {"resize at equal sizes, 4:2:0", "YUV420_SEMIPLANAR", "YUV420_SEMIPLANAR", 1, 1, resize},
      {"resize at equal sizes, yvu 4:2:0", "YVU420_SEMIPLANAR", "YVU420_SEMIPLANAR", 1, 1, resize},
      {"n_shift u8 to u16", "UINT16", "UINT8", 2, 1, shift},
      {"n_shift 4:2:0 luma to u16", "UINT16", "YUV420_SEMIPLANAR", 2, 1, shift},
      {"n_shift u16", "UINT16", "UINT16", 2, 2, shift},
      {"n_shift u16 to u8", "UINT8", "UINT16", 1, 2, shift},
      {"yuv420 to rgb888", "RGB888", "YUV420_SEMIPLANAR", 3, 1, yuv},
      {"yuv420 to bgr888", "BGR888", "YUV420_SEMIPLANAR", 3, 1, yuv},
      {"yuv420 to rgba8888", "RGBA8888", "YUV420_SEMIPLANAR", 4, 1, yuv},
      {"yuv420 to bgra8888", "BGRA8888", "YUV420_SEMIPLANAR", 4, 1, yuv},
      {"yuv420 to argb8888", "ARGB8888", "YUV420_SEMIPLANAR", 4, 1, yuv},
      {"yvu420 to rgb888", "RGB888", "YVU420_SEMIPLANAR", 3, 1, yvu},
      {"yvu420 to rgba8888", "RGBA8888", "YVU420_SEMIPLANAR", 4, 1, yvu},
      {"cvt yvu420 to bgr888", "BGR888", "YVU420_SEMIPLANAR", 3, 1, cvt},
      {"rgb888 to yuv420, luma in place", "YUV420_SEMIPLANAR", "RGB888", 1, 3, rgb},
      {"bgr888 to yvu420, luma in place", "YVU420_SEMIPLANAR", "BGR888", 1, 3, rgb},
      {"split, r in place over the luma", "UINT8", "YUV420_SEMIPLANAR", 1, 1,
       [](auto ip, auto d, auto s) {
         TestImage g(ip->p_env, W, H, F("UINT8")), b(ip->p_env, W, H, F("UINT8"));
         return fen_ImageProc_split2rgb888_yuv420semiplanar(ip, d, &g.img, &b.img, s);
       }},
  };
  std::mt19937 rng(113);
  int refused = 0, served = 0;
  for (const Entry &e : entries)
    for (fen_Int32 q : {0, 4, -3}) {
      SCOPED_TRACE(testing::Message() << e.name << ", q" << q);
      Proc p(q);
      const fen_Int32 src_row = fen_Image_getSize(W, 1, F(e.src_format), 4);
      ASSERT_EQ(src_row, W * e.sbytes);
      // The source with rows kPitch apart, and the same bytes apart.
      TestImage src(p.e(), W, H, F(e.src_format), kPitch - src_row), src_apart(p.e(), W, H, F(e.src_format));
      src.fill([&] { return (fen_Uint8)(rng() & 0x7F); });  // finite floats, small integers
      for (fen_Int32 y = 0; y < H; ++y)
        memcpy((fen_Uint8 *)src_apart.img.p_dat + y * src_apart.img.pitch, (fen_Uint8 *)src.img.p_dat + y * kPitch,
               (size_t)src_row);
      for (int k = 1; k < src.num_planes; ++k) {
        const fen_Int32 pitch = k == 1 ? src.img.pitch_u : src.img.pitch_v,
                        pitch_apart = k == 1 ? src_apart.img.pitch_u : src_apart.img.pitch_v;
        for (size_t y = 0; y < src_apart.plane_bytes[k] / pitch_apart; ++y)
          memcpy(src_apart.mem[k].data() + y * pitch_apart, src.mem[k].data() + y * pitch, (size_t)pitch_apart);
      }
      TestImage dst_apart(p.e(), W, H, F(e.dst_format)), dst_chroma(p.e(), W, H, F(e.dst_format));
      dst_chroma.random(rng);
      for (int k = 1; k < 3; ++k) dst_apart.mem[k] = dst_chroma.mem[k];
      ASSERT_EQ(e.call(&p.ip, &dst_apart.img, &src_apart.img), FEN_OK);
      // The destination at the source's start and pitch (its chroma planes,
      // if any, apart).
      fen_Image dst;
      ASSERT_EQ(fen_construct_Image(&dst, p.e()), FEN_OK);
      const fen_ImageBorrow2 b2{src.img.p_dat, dst_chroma.img.p_dat_u, kPitch, dst_chroma.img.pitch_u};
      const fen_ImageBorrow1 b1{src.img.p_dat, kPitch};
      ASSERT_EQ(fen_Image_initWithPitch(&dst, W, H, dst_chroma.num_planes == 2 ? (const void *)&b2 : (const void *)&b1,
                                        F(e.dst_format)),
                FEN_OK);
      std::vector<fen_Uint8> before[3], chroma_before[3];
      for (int k = 0; k < 3; ++k) before[k] = src.mem[k], chroma_before[k] = dst_chroma.mem[k];
      const fen_Result got = e.call(&p.ip, &dst, &src.img);
      if (e.dbytes > e.sbytes) {
        ++refused;
        EXPECT_EQ(got, FEN_ERROR_PARAM);
        for (int k = 0; k < 3; ++k)
          EXPECT_TRUE(src.mem[k] == before[k] && dst_chroma.mem[k] == chroma_before[k]) << "bytes of plane " << k;
      } else {
        ++served;
        EXPECT_EQ(got, FEN_OK);
        std::vector<fen_Uint8> want = before[0];
        for (fen_Int32 y = 0; y < H; ++y)
          memcpy(want.data() + y * kPitch, (fen_Uint8 *)dst_apart.img.p_dat + y * dst_apart.img.pitch,
                 (size_t)(W * e.dbytes));
        EXPECT_TRUE(src.mem[0] == want) << "bytes differ from those of planes apart";
        for (int k = 1; k < 3; ++k)
          EXPECT_TRUE(src.mem[k] == before[k] && dst_chroma.mem[k] == dst_apart.mem[k]) << "plane " << k;
      }
      fen_destruct_Image(&dst);
    }
  EXPECT_GT(refused, 40);
  EXPECT_GT(served, 40);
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

// Calls that go plane by plane check every plane before they write the
// first: a destination whose later plane is refused (chroma rows that its
// pitch does not hold, a chroma shrink that would not shrink) leaves every
// plane as it was, with no executor and with 3 slots. The 4:2:0 copy takes
// the chroma pairs as bytes: a chroma plane at an odd address is copied.
TEST(ImageProcPointwise, LaterPlanesAreCheckedBeforeTheFirstIsWritten) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *dst, fen_Image *src)>;
  struct Entry {
    const char *name, *format;
    fen_Int32 dw, dh, sw, sh;
    int plane;  // the destination plane whose pitch is narrowed below its row (0: none)
    Call call;
    const char *dst_format = nullptr;  // of the destination, when not the source's
  } const entries[] = {
      {"gaussBlur2 4:2:0, 7x7", "YUV420_SEMIPLANAR", 32, 24, 32, 24, 1,
       [](auto ip, auto d, auto s) { return fen_ImageProc_gaussBlur2(ip, d, s, 1.2); }},
      {"gaussBlur2 4:2:0, separable", "YVU420_SEMIPLANAR", 32, 24, 32, 24, 1,
       [](auto ip, auto d, auto s) { return fen_ImageProc_gaussBlur2(ip, d, s, 2.5); }},
      {"pgaussBlur 4:2:0", "YUV420_SEMIPLANAR", 40, 40, 40, 40, 1,
       [](auto ip, auto d, auto s) { return fen_ImageProc_pgaussBlur(ip, d, s, 4.0); }},
      {"pgaussBlur planar v", "YUV420_PLANAR", 40, 40, 40, 40, 2,
       [](auto ip, auto d, auto s) { return fen_ImageProc_pgaussBlur(ip, d, s, 1.2); }},
      {"boxBlur2 4:2:0", "YUV420_SEMIPLANAR", 32, 24, 32, 24, 1,
       [](auto ip, auto d, auto s) { return fen_ImageProc_boxBlur2(ip, d, s, 5); }},
      // 7 to 6 pixels: the luma shrinks, its chroma (3 to 3) would not.
      {"shrink 4:2:0, chroma not smaller", "YUV420_SEMIPLANAR", 6, 6, 7, 7, 0,
       [](auto ip, auto d, auto s) { return fen_ImageProc_shrinkImage(ip, d, s); }},
      // The pyramid resizes into the destination (its luma alone from a
      // one-plane source) and then blurs it onto itself, which checks the
      // chroma, or the format pair.
      {"pgaussBlur FLOAT onto 4:2:0 of another size", "FLOAT", 30, 24, 40, 40, 1,
       [](auto ip, auto d, auto s) { return fen_ImageProc_pgaussBlur(ip, d, s, 4.0); }, "YUV420_SEMIPLANAR"},
      {"pgaussBlur FLOAT onto 4:2:0 of the half size", "FLOAT", 20, 20, 40, 40, 1,
       [](auto ip, auto d, auto s) { return fen_ImageProc_pgaussBlur(ip, d, s, 4.0); }, "YVU420_SEMIPLANAR"},
      {"pgaussBlur RGB888 onto BGR888 of another size", "RGB888", 30, 36, 40, 40, 0,
       [](auto ip, auto d, auto s) { return fen_ImageProc_pgaussBlur(ip, d, s, 4.0); }, "BGR888"},
      {"pgaussBlur FLOAT onto INT32 of another size", "FLOAT", 36, 30, 40, 40, 0,
       [](auto ip, auto d, auto s) { return fen_ImageProc_pgaussBlur(ip, d, s, 6.0); }, "INT32"},
      // Plane by plane: the luma would be blurred, the chroma of a 4:2:2
      // source (twice the height of the 4:2:0 destination's) not, below
      // the chroma's pyramid.
      {"pgaussBlur planar 4:2:2 onto 4:2:0", "YUV422_PLANAR", 40, 40, 40, 40, 0,
       [](auto ip, auto d, auto s) { return fen_ImageProc_pgaussBlur(ip, d, s, 1.2); }, "YUV420_PLANAR"},
  };
  std::mt19937 rng(115);
  for (const Entry &e : entries)
    for (fen_Int32 q : {0, 3}) {
      SCOPED_TRACE(testing::Message() << e.name << ", q" << q);
      Proc p(q);
      TestImage src(p.e(), e.sw, e.sh, F(e.format)), dst(p.e(), e.dw, e.dh, F(e.dst_format ? e.dst_format : e.format));
      src.random(rng);
      dst.random(rng);
      if (e.plane == 1) dst.img.pitch_u = (e.dw & ~1) - 2;
      if (e.plane == 2) dst.img.pitch_v = e.dw / 2 - 2;
      std::vector<fen_Uint8> before[2][3];
      for (int k = 0; k < 3; ++k) before[0][k] = src.mem[k], before[1][k] = dst.mem[k];
      EXPECT_EQ(e.call(&p.ip, &dst.img, &src.img), FEN_ERROR_PARAM);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(src.mem[k] == before[0][k] && dst.mem[k] == before[1][k]) << k;
    }
  // What the checks of the later stages pass is served as before: the
  // pyramid onto another size and format, and a 4:2:2 chroma through its
  // own pyramid onto the 4:2:0 chroma.
  struct Served {
    const char *src, *dst;
    fen_Int32 dw, dh, sw, sh;
    double sigma;
  } const served[] = {{"FLOAT", "UINT8", 30, 24, 40, 40, 4.0}, {"YUV422_PLANAR", "YUV420_PLANAR", 80, 80, 80, 80, 8.0}};
  for (const Served &e : served) {
    SCOPED_TRACE(testing::Message() << e.src << " onto " << e.dst);
    Proc p(0);
    TestImage src(p.e(), e.sw, e.sh, F(e.src)), dst(p.e(), e.dw, e.dh, F(e.dst));
    src.random(rng);
    dst.random(rng);
    EXPECT_EQ(fen_ImageProc_pgaussBlur(&p.ip, &dst.img, &src.img, e.sigma), FEN_OK);
  }
  for (fen_Int32 q : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "4:2:0 copy, chroma at an odd address, q" << q);
    Proc p(q);
    constexpr fen_Int32 W = 30, H = 20;
    TestImage src(p.e(), W, H, F("YVU420_SEMIPLANAR")), dst(p.e(), W, H, F("YVU420_SEMIPLANAR"));
    src.random(rng);
    dst.random(rng);
    dst.img.p_dat_u = (fen_Uint8 *)dst.img.p_dat_u + 1;
    EXPECT_EQ(fen_ImageProc_cvt(&p.ip, &dst.img, &src.img), FEN_OK);
    EXPECT_TRUE(dst.mem[0] == src.mem[0]);
    for (fen_Int32 y = 0; y < H / 2; ++y)
      EXPECT_EQ(memcmp((fen_Uint8 *)dst.img.p_dat_u + y * dst.img.pitch_u,
                       (fen_Uint8 *)src.img.p_dat_u + y * src.img.pitch_u, W), 0) << y;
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
