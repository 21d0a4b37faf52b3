// The decoder's YUV-type image functions: one writer per call shape over a
// per-family output (where luma goes, where the chroma unit of a pixel goes,
// which rows and columns own chroma).
#include <string.h>

#include "jpeg/fen_jpeg_dec_image_func_yuv.h"
#include "jpeg/fen_jpeg_dec_image_walk.h"

namespace {

using fen_jpeg_dec::Mcu;
using fen_jpeg_dec::pixelRow;
using fen_jpeg_dec::Span;

enum class Kind { k444, kInterleaved, kPlanar422, kPlanar420, kSemi422, kSemi420 };

bool accepts(Kind k, fen_Int32 f) {
  switch (k) {
    case Kind::k444: return f == FEN_IMAGE_FORMAT_YUV444_YUV;
    case Kind::kInterleaved: return fen_Image_isYuv422Interleaved(f) != 0;
    case Kind::kPlanar422: return f == FEN_IMAGE_FORMAT_YUV422_PLANAR;
    case Kind::kPlanar420: return f == FEN_IMAGE_FORMAT_YUV420_PLANAR;
    case Kind::kSemi422: return f == FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR;
    case Kind::kSemi420: return f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
  }
  return false;
}

// The planes of one output image and the places of its samples.
class Out {
 public:
  Out(Kind kind, fen_Image *image) : kind_(kind), im_(image) {
    if (kind == Kind::kInterleaved) {
      fen_Int32 y0 = 0, y1 = 2, u = 1, v = 3;
      fen_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, image->format);
      y_pos_[0] = y0, y_pos_[1] = y1, u_pos_ = u, v_pos_ = v;
    }
    u_first_ = image->format != FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR && image->format != FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
  }

  bool halvesWidth() const { return kind_ != Kind::k444; }
  bool halvesHeight() const { return kind_ == Kind::kPlanar420 || kind_ == Kind::kSemi420; }
  bool semiplanar() const { return kind_ == Kind::kSemi422 || kind_ == Kind::kSemi420; }
  // Write limits: the padding column of the 4:2:x formats, the padding row
  // of the 4:2:0 ones.
  int64_t xLimit() const { return halvesWidth() ? (int64_t(im_->width) + 1) & ~int64_t(1) : im_->width; }
  int64_t yLimit() const { return halvesHeight() ? (int64_t(im_->height) + 1) & ~int64_t(1) : im_->height; }

  void luma(int64_t x, int64_t y, fen_Uint8 l) const {
    fen_Uint8 *row = pixelRow(im_->p_dat, im_->pitch, y);
    switch (kind_) {
      case Kind::k444: row[3 * x] = l; break;
      case Kind::kInterleaved: row[4 * (x >> 1) + y_pos_[x & 1]] = l; break;
      default: row[x] = l;
    }
  }

  // The chroma unit that pixel (x, y) owns (its own for 444; the group,
  // column or pair of an even x otherwise) gets both samples.
  void chromaUnit(int64_t x, int64_t y, fen_Uint8 cb, fen_Uint8 cr) const {
    const int64_t cy = halvesHeight() ? y >> 1 : y;
    switch (kind_) {
      case Kind::k444: {
        fen_Uint8 *p = pixelRow(im_->p_dat, im_->pitch, y) + 3 * x;
        p[1] = cb, p[2] = cr;
        break;
      }
      case Kind::kInterleaved: {
        fen_Uint8 *p = pixelRow(im_->p_dat, im_->pitch, y) + 4 * (x >> 1);
        p[u_pos_] = cb, p[v_pos_] = cr;
        break;
      }
      case Kind::kPlanar422:
      case Kind::kPlanar420:
        pixelRow(im_->p_dat_u, im_->pitch_u, cy)[x >> 1] = cb;
        pixelRow(im_->p_dat_v, im_->pitch_v, cy)[x >> 1] = cr;
        break;
      default: {
        fen_Uint8 *p = pixelRow(im_->p_dat_u, im_->pitch_u, cy) + (x & ~int64_t(1));
        p[0] = u_first_ ? cb : cr, p[1] = u_first_ ? cr : cb;
      }
    }
  }

  // The one chroma byte of pixel (x, y): U from even and V from odd columns
  // (semiplanar: the byte the layout puts at column x); both for 444.
  void chromaByte(int64_t x, int64_t y, fen_Uint8 cb, fen_Uint8 cr) const {
    const int64_t cy = halvesHeight() ? y >> 1 : y;
    const bool even = (x & 1) == 0;
    switch (kind_) {
      case Kind::k444: chromaUnit(x, y, cb, cr); break;
      case Kind::kInterleaved:
        pixelRow(im_->p_dat, im_->pitch, y)[4 * (x >> 1) + (even ? u_pos_ : v_pos_)] = even ? cb : cr;
        break;
      case Kind::kPlanar422:
      case Kind::kPlanar420:
        if (even)
          pixelRow(im_->p_dat_u, im_->pitch_u, cy)[x >> 1] = cb;
        else
          pixelRow(im_->p_dat_v, im_->pitch_v, cy)[x >> 1] = cr;
        break;
      default: pixelRow(im_->p_dat_u, im_->pitch_u, cy)[x] = even == u_first_ ? cb : cr;
    }
  }

  // Whether pixel (x, y) owns a chroma unit.
  bool ownsChroma(int64_t x, int64_t y) const {
    return kind_ == Kind::k444 || ((x & 1) == 0 && (!halvesHeight() || (y & 1) == 0));
  }

 private:
  Kind kind_;
  fen_Image *im_;
  int y_pos_[2] = {0, 2};
  int u_pos_ = 1, v_pos_ = 3;
  bool u_first_ = true;
};

bool check(Kind kind, fen_Image *image, const fen_RectInt32 *rect, const fen_Uint8 *const *yb,
           const fen_Uint8 *const *cbb, const fen_Uint8 *const *crb, const fen_Int32 (&f)[6], fen_Int32 shift,
           const fen_Int32 *lut, bool fast, Mcu *mcu) {
  return lut != nullptr &&
         fen_jpeg_dec::checkCall(image, rect, yb, cbb, crb, f, shift, fast,
                                 [kind](fen_Int32 format) { return accepts(kind, format); }, mcu);
}

fen_Result clearImage(Kind kind, fen_Image *image, const fen_RectInt32 *rect) {
  if (image == nullptr || rect == nullptr || !accepts(kind, image->format) || !fen_convert::holdsPlanes(image))
    return FEN_ERROR_PARAM;
  const Out out(kind, image);
  const fen_RectInt32 r = fen_jpeg_dec::cutRect(*rect, out.xLimit(), out.yLimit());
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x) {
      out.luma(x, y, 0);
      if (out.ownsChroma(x, y)) out.chromaUnit(x, y, 128, 128);
    }
  return FEN_OK;
}

// Every sampling, every pixel by the sample-position rule.
fen_Result toImageAll(Kind kind, FEN_JPEG_DEC_TO_IMAGE_PARAMS) {
  (void)range_limit, (void)dither_strength, (void)dither_state;
  Mcu mcu;
  const fen_Int32 f[6] = {h0, v0, h1, v1, h2, v2};
  if (!check(kind, image, rect, y_blocks, cb_blocks, cr_blocks, f, shift, luma_table, false, &mcu))
    return FEN_ERROR_PARAM;
  const Out out(kind, image);
  const fen_RectInt32 &r = *rect;
  fen_jpeg_dec::walkBlocks(r, mcu.v_max, mcu.h_max, mcu.n, std::min<int64_t>(r.right, out.xLimit()),
                           std::min<int64_t>(r.bottom, out.yLimit()), [&](int, int, const Span &s) {
                             for (int64_t y = s.y0; y < s.y1; ++y)
                               for (int64_t x = s.x0; x < s.x1; ++x) {
                                 const int64_t u = x - r.left, v = y - r.top;
                                 out.luma(x, y, fen_Uint8(luma_table[mcu.sample(0, u, v)]));
                                 const fen_Uint8 cb = mcu.sample(1, u, v), cr = mcu.sample(2, u, v);
                                 if (out.semiplanar())
                                   out.chromaByte(x, y, cb, cr);
                                 else if (out.ownsChroma(x, y))
                                   out.chromaUnit(x, y, cb, cr);
                               }
                           });
  return FEN_OK;
}

// Chroma of the fast writer at MCU position (u, v): the chroma block's row
// v >> (V0 - 1); for 4:2:x outputs from H0 = 1 the mean (rounded down) of
// the samples at u and u + 1 (kept inside the MCU), else the sample at
// u >> (H0 - 1).
fen_Uint8 fastChroma(const fen_Uint8 *block, const Mcu &mcu, bool halves_width, int64_t u, int64_t v) {
  const fen_Uint8 *row = block + ((v >> (mcu.v_max - 1)) * 8);
  if (halves_width && mcu.h_max == 1) return fen_Uint8((row[u] + row[std::min<int64_t>(u + 1, mcu.n - 1)]) >> 1);
  return row[u >> (mcu.h_max - 1)];
}

fen_Result toImageFast(Kind kind, FEN_JPEG_DEC_TO_IMAGE_PARAMS) {
  (void)range_limit, (void)dither_strength, (void)dither_state;
  Mcu mcu;
  const fen_Int32 f[6] = {h0, v0, h1, v1, h2, v2};
  if (!check(kind, image, rect, y_blocks, cb_blocks, cr_blocks, f, shift, luma_table, true, &mcu))
    return FEN_ERROR_PARAM;
  const Out out(kind, image);
  const fen_RectInt32 &r = *rect;
  const int64_t x_limit = std::min<int64_t>(r.right, out.xLimit()), y_limit = std::min<int64_t>(r.bottom, out.yLimit());
  if (shift == 3) {
    // One pixel per luma block; the MCU's single chroma samples.
    const fen_Uint8 cb = cb_blocks[0][0], cr = cr_blocks[0][0];
    for (int64_t i = 0; i < v0; ++i)
      for (int64_t j = 0; j < h0; ++j) {
        const int64_t x = int64_t(r.left) + j, y = int64_t(r.top) + i;
        if (x < 0 || y < 0 || x >= x_limit || y >= y_limit) continue;
        out.luma(x, y, fen_Uint8(luma_table[y_blocks[i * h0 + j][0]]));
        if (!out.halvesHeight() || (y & 1) == 0) out.chromaByte(x, y, cb, cr);
      }
    return FEN_OK;
  }
  const bool odd_height = out.halvesHeight() && (image->height & 1) != 0;
  fen_jpeg_dec::walkBlocks(r, v0, h0, mcu.n, x_limit, y_limit, [&](int, int, const Span &s) {
    for (int64_t y = s.y0; y < s.y1; ++y) {
      const int64_t v = y - r.top;
      // The last image row of an odd height, alone in its pair, also fills
      // the padding row below it.
      const bool copy_down = odd_height && y + 1 == image->height && y + 1 >= s.y1;
      for (int64_t x = s.x0; x < s.x1; ++x) {
        const int64_t u = x - r.left;
        const fen_Uint8 l = fen_Uint8(luma_table[mcu.sample(0, u, v)]);
        out.luma(x, y, l);
        if (copy_down) out.luma(x, y + 1, l);
        if (out.ownsChroma(x, y))
          out.chromaUnit(x, y, fastChroma(cb_blocks[0], mcu, out.halvesWidth(), u, v),
                         fastChroma(cr_blocks[0], mcu, out.halvesWidth(), u, v));
      }
    }
  });
  return FEN_OK;
}

}  // namespace

extern "C" {

#define FEN_YUV_WRITERS_(name, kind)                                                                          \
  fen_Result fen_JpegDecImageFunc##name##_clearImage(fen_Image *image, const fen_RectInt32 *rect) {          \
    return clearImage(kind, image, rect);                                                                     \
  }                                                                                                           \
  fen_Result fen_JpegDecImageFunc##name##_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {                         \
    return toImageAll(kind, image, y_blocks, cb_blocks, cr_blocks, rect, h0, v0, h1, v1, h2, v2, shift,       \
                      range_limit, luma_table, dither_strength, dither_state);                                \
  }                                                                                                           \
  fen_Result fen_JpegDecImageFunc##name##_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {                        \
    return toImageFast(kind, image, y_blocks, cb_blocks, cr_blocks, rect, h0, v0, h1, v1, h2, v2, shift,      \
                       range_limit, luma_table, dither_strength, dither_state);                               \
  }
FEN_YUV_WRITERS_(Yuv422Interleaved, Kind::kInterleaved)
FEN_YUV_WRITERS_(Yuv422Planar, Kind::kPlanar422)
FEN_YUV_WRITERS_(Yuv422Semiplanar, Kind::kSemi422)
FEN_YUV_WRITERS_(Yuv420Planar, Kind::kPlanar420)
FEN_YUV_WRITERS_(Yuv420Semiplanar, Kind::kSemi420)
FEN_YUV_WRITERS_(Yuv444Yuv, Kind::k444)
#undef FEN_YUV_WRITERS_

}  // extern "C"
