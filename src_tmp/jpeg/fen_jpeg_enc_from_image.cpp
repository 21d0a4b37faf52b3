// The encoder's input functions of the colour formats: one block walk,
// instantiated per pixel source. RGB and YUV444_YUV sources resample chroma
// per 2 x 2 square or per pixel; the 4:2:2 and 4:2:0 sources copy theirs.
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "image/fen_image_convert_common.h"
#include "jpeg/fen_jpeg_enc_func.h"

namespace {

using fen_convert::rowOf;

struct Ycc {
  int y, cb, cr;
};

// BT.601 full range in Q15, rounding down.
inline int lumaOf(int r, int g, int b) { return (9798 * r + 19235 * g + 3735 * b) >> 15; }
inline Ycc yccOf(int r, int g, int b) {
  return {lumaOf(r, g, b), ((16384 * b - 10846 * g - 5538 * r) >> 15) + 128,
          ((16384 * r - 13730 * g - 2654 * b) >> 15) + 128};
}

// A block's region in image coordinates, rows [y0, y1), columns [x0, x1).
struct Region {
  int64_t x0, x1, y0, y1;
};

// The walk over the MCU's blocks common to every source: checks, the
// region of block (row i, column j), and the chroma sample of a pixel.
struct Walk {
  fen_Uint8 *const *y_blocks;
  fen_Uint8 *cb, *cr;
  const fen_Image *image;
  int64_t x_end, y_end, left, top;
  int bw, bh;

  bool region(int i, int j, Region *r) const {
    r->y0 = std::max<int64_t>(0, top + 8 * i);
    r->y1 = std::min<int64_t>(top + 8 * i + 8, y_end);
    r->x0 = std::max<int64_t>(0, left + 8 * j);
    r->x1 = std::min<int64_t>(left + 8 * j + 8, x_end);
    return r->y0 < image->height && r->x0 < image->width && r->y1 > r->y0 && r->x1 > r->x0 &&
           y_blocks[2 * i + j] != nullptr;
  }
  // Index in the chroma blocks of the pixel at (px, py) of block (i, j).
  int chromaAt(int i, int j, const Region &r, int64_t px, int64_t py) const {
    return int((8 * i + py - r.y0) >> (bh - 1)) * 8 + int((8 * j + px - r.x0) >> (bw - 1));
  }
  void putChroma(int at, int cb_value, int cr_value) const {
    cb[at] = fen_Uint8(cb_value), cr[at] = fen_Uint8(cr_value);
  }
};

bool validArgs(fen_Uint8 *const *y_blocks, const fen_Uint8 *cb, const fen_Uint8 *cr, const fen_Image *image,
               fen_Int32 bw, fen_Int32 bh, bool (*serves)(fen_Int32)) {
  return y_blocks != nullptr && cb != nullptr && cr != nullptr && image != nullptr && serves(image->format) &&
         fen_convert::holdsPlanes(image) && bw >= 1 && bw <= 2 && bh >= 1 && bh <= 2;
}

// ---- Sources with a colour per pixel ---------------------------------------

// Three components of a pixel: R, G, B, or Y, U, V.
struct Triple {
  int a, b, c;
};

struct Rgb565Source {
  static constexpr bool kRgb = true;
  static bool serves(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_RGB565; }
  explicit Rgb565Source(const fen_Image *) {}
  // Each field at the middle of its step.
  static Triple at(const fen_Uint8 *row, int64_t x) {
    const int p = row[2 * x] | row[2 * x + 1] << 8;
    return {8 * (p >> 11) + 4, 4 * ((p >> 5) & 63) + 2, 8 * (p & 31) + 4};
  }
};

struct Rgb888Source {
  static constexpr bool kRgb = true;
  static bool serves(fen_Int32 f) { return fen_convert::isRgb888Layout(f) != 0; }
  fen_Int32 r = 0, g = 1, b = 2;
  explicit Rgb888Source(const fen_Image *image) { fen_ImageRgb888_getRgbIndex(image, &r, &g, &b); }
  Triple at(const fen_Uint8 *row, int64_t x) const {
    const fen_Uint8 *p = row + 3 * x;
    return {p[r], p[g], p[b]};
  }
};

struct Uint8888Source {
  static constexpr bool kRgb = true;
  static bool serves(fen_Int32 f) {
    fen_Int32 b, g, r, a;
    return fen_ImageUint8888_getUint8888Index(&b, &g, &r, &a, f) == FEN_OK;
  }
  fen_Int32 r = 0, g = 0, b = 0;
  explicit Uint8888Source(const fen_Image *image) {
    fen_Int32 a;
    fen_ImageUint8888_getUint8888Index(&b, &g, &r, &a, image->format);
  }
  Triple at(const fen_Uint8 *row, int64_t x) const {
    const fen_Uint8 *p = row + 4 * x;
    return {p[r], p[g], p[b]};
  }
};

struct Yuv444Source {
  static constexpr bool kRgb = false;
  static bool serves(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV444_YUV; }
  explicit Yuv444Source(const fen_Image *) {}
  static Triple at(const fen_Uint8 *row, int64_t x) { return {row[3 * x], row[3 * x + 1], row[3 * x + 2]}; }
};

// The vector path of RGB565: a block eight columns wide with 8 x 8 pixels
// readable from its top left, in an MCU one block wide.
bool rgb565Vector(const Walk &w, int i, const Region &r) {
  if (w.image->format != FEN_IMAGE_FORMAT_RGB565 || w.bw != 1 || r.x1 - r.x0 != 8 ||
      w.image->width - r.x0 < 8 || w.image->height - r.y0 < 8)
    return false;
  fen_Uint8 *block = w.y_blocks[2 * i];
  if (w.bh == 1)
    fen_JpegEncFunc_Rgb565toImageYuv444_NEON(block, w.cb, w.cr, w.image, fen_Int32(r.x0), fen_Int32(r.y0),
                                             fen_Int32(r.x1), fen_Int32(r.y1));
  else
    fen_JpegEncFunc_Rgb565toImageYuv422_NEON(block, w.cb + 32 * i, w.cr + 32 * i, w.image, fen_Int32(r.x0),
                                             fen_Int32(r.y0), fen_Int32(r.x1), fen_Int32(r.y1));
  return true;
}

// The vector path of the three- and four-byte RGB inputs: a whole 8 x 8
// block, its squares' chroma spread over the samples they cover.
template <typename Source>
bool rgbVector(const Walk &w, const Source &src, int i, int j, const Region &r) {
  if constexpr (!std::is_same_v<Source, Rgb888Source> && !std::is_same_v<Source, Uint8888Source>) {
    return false;
  } else {
    if (r.x1 - r.x0 != 8 || r.y1 - r.y0 != 8) return false;
    constexpr fen_Int32 kBytes = std::is_same_v<Source, Rgb888Source> ? 3 : 4;
    fen_Uint8 cb[16], cr[16];
    fen_JpegEncFunc_rgbSquares_NEON(w.y_blocks[2 * i + j], cb, cr, rowOf<const fen_Uint8>(w.image, 0, r.y0) + kBytes * r.x0,
                                    w.image->pitch, kBytes, src.r, src.g, src.b);
    for (int sy = 0; sy < 4; ++sy)
      for (int sx = 0; sx < 4; ++sx) {
        const int at = w.chromaAt(i, j, r, r.x0 + 2 * sx, r.y0 + 2 * sy);
        for (int dy = 0; dy < 3 - w.bh; ++dy)
          for (int dx = 0; dx < 3 - w.bw; ++dx) w.putChroma(at + 8 * dy + dx, cb[4 * sy + sx], cr[4 * sy + sx]);
      }
    return true;
  }
}

// A whole 4:2:0 MCU inside the picture in one call, no chroma scatter.
template <typename Source>
bool rgbMcuVector(const Walk &w, const Source &src) {
  if constexpr (!std::is_same_v<Source, Rgb888Source> && !std::is_same_v<Source, Uint8888Source>) {
    return false;
  } else {
    if (w.bw != 2 || w.bh != 2 || w.left < 0 || w.top < 0 || w.left + 16 > w.x_end || w.top + 16 > w.y_end)
      return false;
    for (int k = 0; k < 4; ++k)
      if (w.y_blocks[k] == nullptr) return false;
    constexpr fen_Int32 kBytes = std::is_same_v<Source, Rgb888Source> ? 3 : 4;
    fen_JpegEncFunc_rgbMcu420_NEON(w.y_blocks, w.cb, w.cr, rowOf<const fen_Uint8>(w.image, 0, w.top) + kBytes * w.left,
                                   w.image->pitch, kBytes, src.r, src.g, src.b);
    return true;
  }
}

template <typename Source>
void gatherColour(const Walk &w) {
  const Source src(w.image);
  if (rgbMcuVector(w, src)) return;
  for (int i = 0; i < w.bh; ++i)
    for (int j = 0; j < w.bw; ++j) {
      Region r;
      if (!w.region(i, j, &r) || rgb565Vector(w, i, r) || rgbVector(w, src, i, j, r)) continue;
      fen_Uint8 *block = w.y_blocks[2 * i + j];
      if ((r.x1 - r.x0) % 2 == 0 && (r.y1 - r.y0) % 2 == 0) {
        // 2 x 2 squares: own luma, one chroma pair from the square's mean.
        for (int64_t py = r.y0; py < r.y1; py += 2) {
          const fen_Uint8 *row0 = rowOf<const fen_Uint8>(w.image, 0, py);
          const fen_Uint8 *row1 = rowOf<const fen_Uint8>(w.image, 0, py + 1);
          fen_Uint8 *out = block + (py - r.y0) * 8;
          for (int64_t px = r.x0; px < r.x1; px += 2) {
            const Triple p[4] = {src.at(row0, px), src.at(row0, px + 1), src.at(row1, px), src.at(row1, px + 1)};
            const int sa = p[0].a + p[1].a + p[2].a + p[3].a, sb = p[0].b + p[1].b + p[2].b + p[3].b,
                      sc = p[0].c + p[1].c + p[2].c + p[3].c;
            const int64_t col = px - r.x0;
            Ycc c;
            if constexpr (Source::kRgb) {
              for (int k = 0; k < 4; ++k) out[(k >> 1) * 8 + col + (k & 1)] = fen_Uint8(lumaOf(p[k].a, p[k].b, p[k].c));
              c = yccOf((sa + 2) >> 2, (sb + 2) >> 2, (sc + 2) >> 2);
            } else {
              for (int k = 0; k < 4; ++k) out[(k >> 1) * 8 + col + (k & 1)] = fen_Uint8(p[k].a);
              c = {0, sb >> 2, sc >> 2};
            }
            // The samples under the square: 2 x 2, 1 x 2, 2 x 1 or one.
            const int at = w.chromaAt(i, j, r, px, py);
            for (int dy = 0; dy < 3 - w.bh; ++dy)
              for (int dx = 0; dx < 3 - w.bw; ++dx) w.putChroma(at + 8 * dy + dx, c.cb, c.cr);
          }
        }
      } else {
        // Each pixel its own chroma; pixels sharing a sample overwrite it.
        for (int64_t py = r.y0; py < r.y1; ++py) {
          const fen_Uint8 *row = rowOf<const fen_Uint8>(w.image, 0, py);
          for (int64_t px = r.x0; px < r.x1; ++px) {
            const Triple p = src.at(row, px);
            const Ycc c = Source::kRgb ? yccOf(p.a, p.b, p.c) : Ycc{p.a, p.b, p.c};
            block[(py - r.y0) * 8 + px - r.x0] = fen_Uint8(c.y);
            w.putChroma(w.chromaAt(i, j, r, px, py), c.cb, c.cr);
          }
        }
      }
    }
}

// ---- Sources with subsampled chroma ----------------------------------------

// Where a 4:2:2 or 4:2:0 layout keeps its samples.
struct SubsampledLayout {
  enum Kind { kInterleaved, kPlanar, kSemiplanar } kind;
  bool half_height;  // 4:2:0
};

template <SubsampledLayout::Kind kKind, bool kHalfHeight>
struct SubsampledSource {
  fen_Int32 y0 = 0, y1 = 0, u = 0, v = 0;  // interleaved positions; semiplanar: u, v in a pair
  explicit SubsampledSource(const fen_Image *image) {
    const fen_Int32 f = image->format;
    if (kKind == SubsampledLayout::kInterleaved) fen_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, f);
    const bool vu = f == FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
    if (kKind == SubsampledLayout::kSemiplanar) u = vu ? 1 : 0, v = vu ? 0 : 1;
  }
};

template <SubsampledLayout::Kind kKind, bool kHalfHeight>
void gatherSubsampled(const Walk &w) {
  const SubsampledSource<kKind, kHalfHeight> src(w.image);
  for (int i = 0; i < w.bh; ++i)
    for (int j = 0; j < w.bw; ++j) {
      Region r;
      if (!w.region(i, j, &r)) continue;
      fen_Uint8 *block = w.y_blocks[2 * i + j];
      const int64_t n = r.x1 - r.x0;
      for (int64_t py = r.y0; py < r.y1; ++py) {
        const fen_Uint8 *luma = rowOf<const fen_Uint8>(w.image, 0, py);
        fen_Uint8 *out = block + (py - r.y0) * 8;
        const int64_t cy = kHalfHeight ? py / 2 : py;
        const fen_Uint8 *cu, *cv;
        int64_t step = 1;
        if (kKind == SubsampledLayout::kInterleaved) {
          for (int64_t px = r.x0; px < r.x1; ++px) out[px - r.x0] = luma[(px >> 1) * 4 + ((px & 1) ? src.y1 : src.y0)];
          cu = luma + src.u, cv = luma + src.v, step = 4;
        } else {
          memcpy(out, luma + r.x0, size_t(n));
          if (kKind == SubsampledLayout::kPlanar) {
            cu = rowOf<const fen_Uint8>(w.image, 1, cy), cv = rowOf<const fen_Uint8>(w.image, 2, cy);
          } else {
            const fen_Uint8 *pair = rowOf<const fen_Uint8>(w.image, 1, cy);
            cu = pair + src.u, cv = pair + src.v, step = 2;
          }
        }
        // Later rows and columns overwrite a shared sample (4:2:2 with a
        // 16-high MCU keeps the odd row's chroma).
        for (int64_t px = r.x0; px < r.x1; ++px) {
          const int64_t c = (px >> 1) * step;
          w.putChroma(w.chromaAt(i, j, r, px, py), cu[c], cv[c]);
        }
      }
    }
}

bool servesInterleaved(fen_Int32 f) {
  fen_Int32 a, b, c, d;
  return fen_ImageYuv422Interleaved_getYuvIndex(&a, &b, &c, &d, f) == FEN_OK;
}
bool serves422Planar(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV422_PLANAR; }
bool serves420Planar(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV420_PLANAR; }
bool serves422Semiplanar(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR;
}
bool serves420Semiplanar(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}

constexpr auto kInterleaved422 = gatherSubsampled<SubsampledLayout::kInterleaved, false>;
constexpr auto kPlanar422 = gatherSubsampled<SubsampledLayout::kPlanar, false>;
constexpr auto kSemiplanar422 = gatherSubsampled<SubsampledLayout::kSemiplanar, false>;
constexpr auto kPlanar420 = gatherSubsampled<SubsampledLayout::kPlanar, true>;
constexpr auto kSemiplanar420 = gatherSubsampled<SubsampledLayout::kSemiplanar, true>;

template <bool (*kServes)(fen_Int32), void (*kGather)(const Walk &)>
fen_Result fromImage(fen_Uint8 *const *y_blocks, fen_Uint8 *cb, fen_Uint8 *cr, const fen_Image *image,
                     fen_Int32 right_end, fen_Int32 bottom_end, fen_Int32 left, fen_Int32 top, fen_Int32 bw,
                     fen_Int32 bh) {
  if (!validArgs(y_blocks, cb, cr, image, bw, bh, kServes)) return FEN_ERROR_PARAM;
  // Nothing past the image is read, whatever the region's ends say.
  const Walk w{y_blocks, cb, cr, image, std::min(right_end, image->width), std::min(bottom_end, image->height),
               left, top, bw, bh};
  kGather(w);
  return FEN_OK;
}

}  // namespace

extern "C" {

#define FEN_JPEG_ENC_FROM_IMAGE_DEF_(name, serves, gather)                                                    \
  fen_Result name(fen_Uint8 *const *y_blocks, fen_Uint8 *cb, fen_Uint8 *cr, const fen_Image *image,          \
                  fen_Int32 right_end, fen_Int32 bottom_end, fen_Int32 left, fen_Int32 top, fen_Int32 bw,    \
                  fen_Int32 bh) {                                                                             \
    return fromImage<serves, gather>(y_blocks, cb, cr, image, right_end, bottom_end, left, top, bw, bh);     \
  }
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageRgb565, Rgb565Source::serves, gatherColour<Rgb565Source>)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageRgb888, Rgb888Source::serves, gatherColour<Rgb888Source>)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageUint8888, Uint8888Source::serves,
                             gatherColour<Uint8888Source>)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageYuv444Yuv, Yuv444Source::serves, gatherColour<Yuv444Source>)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageYuv422Interleaved, servesInterleaved,
                             kInterleaved422)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageYuv422Planar, serves422Planar,
                             kPlanar422)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageYuv422Semiplanar, serves422Semiplanar,
                             kSemiplanar422)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageYuv420Planar, serves420Planar,
                             kPlanar420)
FEN_JPEG_ENC_FROM_IMAGE_DEF_(fen_JpegEncFunc_fromImageYuv420Semiplanar, serves420Semiplanar,
                             kSemiplanar420)
#undef FEN_JPEG_ENC_FROM_IMAGE_DEF_

}  // extern "C"
