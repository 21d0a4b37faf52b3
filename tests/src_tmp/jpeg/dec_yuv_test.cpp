// The decoder's YUV-type pixel writers against a model written from the
// layouts (luma and chroma addresses by the format's letters), the write
// limits with their padding column and row, and the chroma rules of the
// general writer (samples at each pixel's own position) and of the fast one
// (means of two from H0 = 1, upper rows for 4:2:0, the copied padding row),
// over samplings, scales, clipped rectangles and odd sizes; and the clears.
#include <gtest/gtest.h>

#include <string>

#include "dec_pixels_fixtures.h"
#include "image_size_fixtures.h"
#include "jpeg/fen_jpeg_dec_image_func_yuv.h"

namespace {

using namespace fen_jpeg_test;

struct Writers {
  fen_JpegDecImageFunc_ClearImage clear;
  fen_JpegDecImageFunc_ToImage all, fast;
};

Writers writersOf(const std::string &f) {
  if (f == "YUV444_YUV")
    return {fen_JpegDecImageFuncYuv444Yuv_clearImage, fen_JpegDecImageFuncYuv444Yuv_toImageAll,
            fen_JpegDecImageFuncYuv444Yuv_toImageFast};
  switch (kindOf(f)) {
    case Kind::Planar420:
      return {fen_JpegDecImageFuncYuv420Planar_clearImage, fen_JpegDecImageFuncYuv420Planar_toImageAll,
              fen_JpegDecImageFuncYuv420Planar_toImageFast};
    case Kind::Semi420:
      return {fen_JpegDecImageFuncYuv420Semiplanar_clearImage, fen_JpegDecImageFuncYuv420Semiplanar_toImageAll,
              fen_JpegDecImageFuncYuv420Semiplanar_toImageFast};
    case Kind::Planar422:
      return {fen_JpegDecImageFuncYuv422Planar_clearImage, fen_JpegDecImageFuncYuv422Planar_toImageAll,
              fen_JpegDecImageFuncYuv422Planar_toImageFast};
    case Kind::Semi422:
      return {fen_JpegDecImageFuncYuv422Semiplanar_clearImage, fen_JpegDecImageFuncYuv422Semiplanar_toImageAll,
              fen_JpegDecImageFuncYuv422Semiplanar_toImageFast};
    default:
      return {fen_JpegDecImageFuncYuv422Interleaved_clearImage, fen_JpegDecImageFuncYuv422Interleaved_toImageAll,
              fen_JpegDecImageFuncYuv422Interleaved_toImageFast};
  }
}

// The model's planes: a copy of the image's, written by sample address.
struct Model {
  std::string f;
  bool is444, half_h, half_v, semi, u_first;
  YuvAddr addr;
  std::vector<fen_Uint8> mem[3];
  int64_t pitch0;
  int64_t x_limit, y_limit;

  static YuvAddr addrOf(const Image &im) {
    const int64_t p[3] = {im.pitch(0), im.pitch(1), im.pitch(2)};
    return YuvAddr(im.name == "YUV444_YUV" ? "YUV422_PLANAR" : im.name, p);
  }
  explicit Model(const Image &im)
      : f(im.name), is444(f == "YUV444_YUV"), half_h(!is444), half_v(!is444 && kindOf(f) == Kind::Planar420),
        semi(false), u_first(f.rfind("YVU", 0) != 0), addr(addrOf(im)), pitch0(im.pitch(0)) {
    half_v = !is444 && (kindOf(f) == Kind::Planar420 || kindOf(f) == Kind::Semi420);
    semi = !is444 && (kindOf(f) == Kind::Semi420 || kindOf(f) == Kind::Semi422);
    for (int p = 0; p < 3; ++p) mem[p] = im.mem[p];
    x_limit = half_h ? (im.img.width + 1) & ~1 : im.img.width;
    y_limit = half_v ? (im.img.height + 1) & ~1 : im.img.height;
  }
  fen_Uint8 &at(std::pair<int, int64_t> a) { return mem[a.first][size_t(a.second)]; }
  void luma(int64_t x, int64_t y, int l) {
    if (is444)
      mem[0][size_t(y * pitch0 + 3 * x)] = fen_Uint8(l);
    else
      at(addr.luma(x, y)) = fen_Uint8(l);
  }
  // Both samples of the chroma unit of pixel (x, y).
  void unit(int64_t x, int64_t y, int cb, int cr) {
    if (is444) {
      mem[0][size_t(y * pitch0 + 3 * x + 1)] = fen_Uint8(cb), mem[0][size_t(y * pitch0 + 3 * x + 2)] = fen_Uint8(cr);
      return;
    }
    const int64_t cy = half_v ? y >> 1 : y;
    at(addr.chroma(0, x >> 1, cy)) = fen_Uint8(semi && !u_first ? cr : cb);
    at(addr.chroma(1, x >> 1, cy)) = fen_Uint8(semi && !u_first ? cb : cr);
  }
  // The one chroma byte of pixel (x, y).
  void byte(int64_t x, int64_t y, int cb, int cr) {
    if (is444) return unit(x, y, cb, cr);
    const int64_t cy = half_v ? y >> 1 : y;
    const int k = int(x & 1);
    if (semi)
      at(addr.chroma(k, x >> 1, cy)) = fen_Uint8((k == 0) == u_first ? cb : cr);
    else
      at(addr.chroma(k, x >> 1, cy)) = fen_Uint8(k == 0 ? cb : cr);
  }
  bool owns(int64_t x, int64_t y) const { return is444 || ((x & 1) == 0 && (!half_v || (y & 1) == 0)); }
};

void modelWrite(Model &m, bool fast, const Factors &f, int shift, const fen_RectInt32 &r, const McuBlocks &b,
                const fen_Int32 *lut, int64_t height) {
  const int n = 8 >> shift;
  const int64_t xl = std::min<int64_t>(r.right, m.x_limit), yl = std::min<int64_t>(r.bottom, m.y_limit);
  if (fast && shift == 3) {
    for (int i = 0; i < f.v[0]; ++i)
      for (int j = 0; j < f.h[0]; ++j) {
        const int64_t x = r.left + j, y = r.top + i;
        if (x < 0 || y < 0 || x >= xl || y >= yl) continue;
        m.luma(x, y, lut[b.ptr[0][i * f.h[0] + j][0]] & 0xFF);
        if (!m.half_v || y % 2 == 0) m.byte(x, y, b.ptr[1][0][0], b.ptr[2][0][0]);
      }
    return;
  }
  const int rows = fast ? f.v[0] : f.vMax(), cols = fast ? f.h[0] : f.hMax();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const int64_t bx = r.left + int64_t(j) * n, by = r.top + int64_t(i) * n;
      const int64_t x0 = std::max<int64_t>(bx, 0), x1 = std::min(bx + n, xl);
      const int64_t y0 = std::max<int64_t>(by, 0), y1 = std::min(by + n, yl);
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
          const int64_t u = x - r.left, v = y - r.top;
          const int l = lut[ruleSample(b, f, n, 0, u, v)] & 0xFF;
          m.luma(x, y, l);
          if (!fast) {
            const int cb = ruleSample(b, f, n, 1, u, v), cr = ruleSample(b, f, n, 2, u, v);
            if (m.semi)
              m.byte(x, y, cb, cr);
            else if (m.owns(x, y))
              m.unit(x, y, cb, cr);
            continue;
          }
          // Fast: the last row of an odd 4:2:0 height also fills the padding
          // row when this block does not reach it.
          if (m.half_v && height % 2 == 1 && y + 1 == height && y1 <= height) m.luma(x, y + 1, l);
          if (!m.owns(x, y)) continue;
          auto chroma = [&](int comp) {
            const fen_Uint8 *row = b.ptr[comp][0] + (v >> (f.v[0] - 1)) * 8;
            if (m.half_h && f.h[0] == 1) return (row[u] + row[std::min<int64_t>(u + 1, n - 1)]) >> 1;
            return int(row[u >> (f.h[0] - 1)]);
          };
          m.unit(x, y, chroma(1), chroma(2));
        }
    }
}

const char *kFormats[] = {"YUV422_YUYV",   "YUV422_YVYU",       "YUV422_YYUV",       "YUV422_YYVU",
                          "YUV422_VYUY",   "YUV422_UYVY",       "YUV422_VUYY",       "YUV422_UVYY",
                          "YUV422_PLANAR", "YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR", "YUV420_PLANAR",
                          "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "YUV444_YUV"};

const Factors kSamplings[] = {{{1, 1, 1}, {1, 1, 1}}, {{2, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {2, 1, 1}},
                              {{2, 1, 1}, {2, 1, 1}}, {{1, 0, 0}, {1, 0, 0}}, {{4, 1, 1}, {1, 1, 1}},
                              {{1, 1, 1}, {4, 1, 1}}, {{3, 1, 1}, {1, 1, 1}}, {{1, 2, 1}, {1, 2, 1}},
                              {{2, 1, 2}, {1, 2, 1}}, {{2, 4, 1}, {2, 1, 1}}};

TEST(JpegDecYuvWriters, MatchTheModelOnEverySamplingScaleAndRectangle) {
  std::mt19937 rng(4600);
  const int kCorners[][2] = {{0, 0}, {16, 8}, {-3, -5}, {5, 3}, {24, 20}, {-9, 14}, {32, 24}};
  const int kSizes[][2] = {{37, 29}, {36, 28}, {37, 28}};
  int count = 0;
  for (const char *format : kFormats)
    for (const Factors &f : kSamplings)
      for (int shift = 0; shift < 4; ++shift)
        for (const auto &corner : kCorners)
          for (int part = 0; part < 2; ++part)
            for (int fast = 0; fast < 2; ++fast) {
              if (fast && !f.fast()) continue;
              const int cw = (8 * f.hMax()) >> shift, ch = (8 * f.vMax()) >> shift;
              const int vw = part ? ((std::max(1, cw - 3) + 1) & ~1) : cw, vh = part ? std::max(1, ch - 5) : ch;
              const fen_RectInt32 r{corner[0], corner[1], corner[0] + vw, corner[1] + vh};
              const int w = kSizes[count % 3][0], h = kSizes[count % 3][1];
              ++count;
              Image im(w, h, format, false, 3);
              im.random(rng);
              McuBlocks b(rng);
              std::vector<fen_Int32> lut(256);
              for (int i = 0; i < 256; ++i) lut[size_t(i)] = count % 2 ? i : fen_Int32(rng());
              Model m(im);
              modelWrite(m, fast != 0, f, shift, r, b, lut.data(), h);
              const Writers wr = writersOf(format);
              // The range limit and dither arguments are not read.
              ASSERT_EQ((fast ? wr.fast : wr.all)(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, f.h[0], f.v[0], f.h[1],
                                                  f.v[1], f.h[2], f.v[2], shift, nullptr, lut.data(), 0, nullptr),
                        FEN_OK);
              for (int p = 0; p < 3; ++p)
                ASSERT_EQ(im.mem[p], m.mem[p])
                    << format << (fast ? " fast" : " all") << " plane " << p << " " << w << "x" << h << " H0 "
                    << f.h[0] << " V0 " << f.v[0] << " H1 " << f.h[1] << " V1 " << f.v[1] << " shift " << shift
                    << " rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
            }
}

TEST(JpegDecYuvWriters, ClearsFillBlackWithNeutralChroma) {
  std::mt19937 rng(8);
  const fen_RectInt32 kRects[] = {{0, 0, 16, 4}, {2, 1, 11, 6}, {-4, -2, 40, 40}, {6, 3, 6, 9}};
  for (const char *format : kFormats)
    for (const fen_RectInt32 &r : kRects) {
      Image im(13, 7, format, false, 2);
      im.random(rng);
      Model m(im);
      for (int64_t y = std::max(r.top, 0); y < std::min<int64_t>(r.bottom, m.y_limit); ++y)
        for (int64_t x = std::max(r.left, 0); x < std::min<int64_t>(r.right, m.x_limit); ++x) {
          m.luma(x, y, 0);
          if (m.owns(x, y)) m.unit(x, y, 128, 128);
        }
      ASSERT_EQ(writersOf(format).clear(&im.img, &r), FEN_OK);
      for (int p = 0; p < 3; ++p) ASSERT_EQ(im.mem[p], m.mem[p]) << format << " plane " << p << " rect " << r.left;
    }
  // 16 pixels of "YUV420_PLANAR": 8 U and 8 V bytes in the chroma row.
  Image im(20, 4, "YUV420_PLANAR", false, 0);
  for (int p = 0; p < 3; ++p) std::fill(im.mem[p].begin(), im.mem[p].end(), 7);
  const fen_RectInt32 r{2, 0, 18, 2};
  ASSERT_EQ(fen_JpegDecImageFuncYuv420Planar_clearImage(&im.img, &r), FEN_OK);
  for (int p = 1; p < 3; ++p)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(im.row(p, 0)[x], x >= 1 && x < 9 ? 128 : 7) << p << " " << x;
}

TEST(JpegDecYuvWriters, ChromaResamplingCases) {
  std::mt19937 rng(12);
  McuBlocks b(rng);
  std::vector<fen_Int32> lut(256);
  for (int i = 0; i < 256; ++i) lut[size_t(i)] = i;
  // A 4:2:0 MCU to "YUV420_PLANAR" at full scale: U and V are Cb and Cr.
  {
    Image im(16, 16, "YUV420_PLANAR", false, 0);
    const fen_RectInt32 r{0, 0, 16, 16};
    ASSERT_EQ(fen_JpegDecImageFuncYuv420Planar_toImageFast(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 2, 2, 1, 1, 1,
                                                           1, 0, nullptr, lut.data(), 0, nullptr),
              FEN_OK);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(im.row(1, y)[x], b.ptr[1][0][8 * y + x]);
        ASSERT_EQ(im.row(2, y)[x], b.ptr[2][0][8 * y + x]);
      }
  }
  // A 4:4:4 MCU to "YUV420_SEMIPLANAR": U is the mean of two neighbouring Cb
  // samples of the even row.
  {
    Image im(8, 8, "YUV420_SEMIPLANAR", false, 0);
    const fen_RectInt32 r{0, 0, 8, 8};
    ASSERT_EQ(fen_JpegDecImageFuncYuv420Semiplanar_toImageFast(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1,
                                                               1, 1, 0, nullptr, lut.data(), 0, nullptr),
              FEN_OK);
    for (int cy = 0; cy < 4; ++cy)
      for (int cx = 0; cx < 4; ++cx) {
        const fen_Uint8 *cb = b.ptr[1][0] + 16 * cy + 2 * cx, *cr = b.ptr[2][0] + 16 * cy + 2 * cx;
        ASSERT_EQ(im.row(1, cy)[2 * cx], (cb[0] + cb[1]) / 2);
        ASSERT_EQ(im.row(1, cy)[2 * cx + 1], (cr[0] + cr[1]) / 2);
      }
  }
  // 4:1:1 (H0 = 4) to "YUV422_PLANAR": chroma column cx is Cb column cx >> 1.
  {
    Image im(32, 8, "YUV422_PLANAR", false, 0);
    const fen_RectInt32 r{0, 0, 32, 8};
    ASSERT_EQ(fen_JpegDecImageFuncYuv422Planar_toImageAll(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 4, 1, 1, 1, 1, 1,
                                                          0, nullptr, lut.data(), 0, nullptr),
              FEN_OK);
    for (int y = 0; y < 8; ++y)
      for (int cx = 0; cx < 16; ++cx) ASSERT_EQ(im.row(1, y)[cx], b.ptr[1][0][8 * y + (cx >> 1)]);
  }
  // An odd height: the 4:2:0 fast writer copies the last row's luma into the
  // padding row; the 4:2:2 one writes nothing below the last row.
  for (const char *format : {"YUV420_PLANAR", "YUV422_PLANAR"}) {
    Image im(8, 7, format, false, 0);
    for (auto &v : im.mem[0]) v = 3;
    const fen_RectInt32 r{0, 0, 8, 7};
    ASSERT_EQ(writersOf(format).fast(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 0, nullptr,
                                     lut.data(), 0, nullptr),
              FEN_OK);
    const bool pad = std::string(format) == "YUV420_PLANAR";
    ASSERT_EQ(im.shape[0].rows, pad ? 8 : 7);
    if (pad)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(im.row(0, 7)[x], b.ptr[0][0][48 + x]);
  }
}

TEST(JpegDecYuvWriters, RefuseCallsOutsideTheContract) {
  std::mt19937 rng(1);
  McuBlocks b(rng);
  std::vector<fen_Int32> lut(256, 0);
  Image im(16, 16, "YUV420_PLANAR", false, 0), rgb(16, 16, "RGB888", false, 0);
  const fen_RectInt32 r{0, 0, 16, 16};
  for (const char *format : kFormats) {
    const Writers w = writersOf(format);
    EXPECT_EQ(w.clear(&rgb.img, &r), FEN_ERROR_PARAM);
    EXPECT_EQ(w.all(&rgb.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 0, nullptr, lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
  }
  const Writers w = writersOf("YUV420_PLANAR");
  for (int fast = 0; fast < 2; ++fast) {
    auto f = fast ? w.fast : w.all;
    EXPECT_EQ(f(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(f(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 1, 1, 1, 1, 1, 1, 5, nullptr, lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(f(&im.img, b.ptr[0], b.ptr[1], nullptr, &r, 1, 1, 1, 1, 1, 1, 0, nullptr, lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(f(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 3, 2, 1, 1, 1, 1, 0, nullptr, lut.data(), 0, nullptr),
              FEN_ERROR_PARAM);
  }
  EXPECT_EQ(w.fast(&im.img, b.ptr[0], b.ptr[1], b.ptr[2], &r, 4, 1, 1, 1, 1, 1, 0, nullptr, lut.data(), 0, nullptr),
            FEN_ERROR_PARAM);
  EXPECT_EQ(w.clear(nullptr, &r), FEN_ERROR_PARAM);
  EXPECT_EQ(w.clear(&im.img, nullptr), FEN_ERROR_PARAM);
}

}  // namespace
