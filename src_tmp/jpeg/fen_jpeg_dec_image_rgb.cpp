// The decoder's RGB-type image functions: one template over the family (how
// a pixel is stored, which kernels serve whole blocks, whether it dithers).
#include <string.h>

#include "jpeg/fen_jpeg_dec_func_neon.h"
#include "jpeg/fen_jpeg_dec_image_func_rgb.h"
#include "jpeg/fen_jpeg_dec_image_walk.h"

namespace {

using fen_jpeg_dec::Mcu;
using fen_jpeg_dec::Span;

// The scalar writers' constant terms: 128 x the Q15 multipliers.
constexpr int64_t kRConst = 5880448, kGConst = 4437504, kBConst = 7432320;

// Range-limit index of a colour sum, kept inside the table's -512..511.
int limitIndex(int64_t sum) { return int(std::clamp<int64_t>(sum >> 15, -512, 511)); }

// Noise of the scalar paths: the first state word, stepped per pixel.
struct ScalarDither {
  fen_Uint32 s;
  int64_t k;
  int64_t draw() {
    const int64_t noise = int64_t(s >> 24) * k;
    s = s * 69069u + 1u;
    return noise;
  }
};

struct Rgb {
  fen_Uint8 r, g, b;
};

Rgb convert(fen_Int32 luma, int cb, int cr, const fen_Uint8 *rl) {
  return {rl[limitIndex(luma + 45941 * cr - kRConst)], rl[limitIndex(luma - 11272 * cb - 23396 * cr + kGConst)],
          rl[limitIndex(luma + 58065 * cb - kBConst)]};
}

Rgb convertDithered(fen_Int32 luma, int cb, int cr, const fen_Uint8 *rl, int64_t noise) {
  auto channel = [rl](int64_t sum) { return rl[std::min(limitIndex(sum), 255)]; };
  return {channel(luma + 45941 * cr - kRConst + noise),
          channel(luma - 11272 * cb - 23396 * cr + kGConst + (noise >> 1)),
          channel(luma + 58065 * cb - kBConst + noise)};
}

// ---- Families -----------------------------------------------------------------
// Each: accepts(format); a per-call Store(image) with bytes per pixel, put()
// and block() (the colour kernel of a sampling for a whole 8 x 8 block).

enum Sampling { k444, k422H, k422V, k420 };

struct Rgb565Family {
  static constexpr bool kDither = false;
  static constexpr int kMinKernelRoom = 8;
  static bool accepts(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_RGB565; }
  struct Store {
    static constexpr int kBytes = 2;
    explicit Store(const fen_Image *) {}
    void put(fen_Uint8 *p, Rgb c) const {
      const unsigned word = unsigned(c.r >> 3) << 11 | unsigned(c.g >> 2) << 5 | unsigned(c.b >> 3);
      p[0] = fen_Uint8(word), p[1] = fen_Uint8(word >> 8);
    }
    fen_Result block(Sampling s, fen_Image *im, const fen_Uint8 *y, const fen_Uint8 *cb, const fen_Uint8 *cr,
                     fen_Int32 x, fen_Int32 yy, const fen_Int32 *lut, fen_Int32, fen_Uint32 *) const {
      static const decltype(&fen_JpegDecFunc_Yuv444toImageRgb565_NEON) kKernels[] = {
          fen_JpegDecFunc_Yuv444toImageRgb565_NEON, fen_JpegDecFunc_Yuv422HtoImageRgb565_NEON,
          fen_JpegDecFunc_Yuv422VtoImageRgb565_NEON, fen_JpegDecFunc_Yuv420toImageRgb565_NEON};
      return kKernels[s](im, y, cb, cr, x, yy, lut);
    }
    fen_Result pair(bool rows2, fen_Image *im, const fen_Uint8 *yl, const fen_Uint8 *yr, const fen_Uint8 *cb,
                    const fen_Uint8 *cr, fen_Int32 x, fen_Int32 yy, const fen_Int32 *lut) const {
      return (rows2 ? fen_JpegDecFunc_Yuv420toImageRgb565Pair_NEON : fen_JpegDecFunc_Yuv422HtoImageRgb565Pair_NEON)(
          im, yl, yr, cb, cr, x, yy, lut);
    }
  };
};

struct Rgb565WithDitherFamily : Rgb565Family {
  static constexpr bool kDither = true;
  struct Store : Rgb565Family::Store {
    using Rgb565Family::Store::Store;
    fen_Result block(Sampling s, fen_Image *im, const fen_Uint8 *y, const fen_Uint8 *cb, const fen_Uint8 *cr,
                     fen_Int32 x, fen_Int32 yy, const fen_Int32 *lut, fen_Int32 strength, fen_Uint32 *state) const {
      static const decltype(&fen_JpegDecFunc_Yuv444toImageRgb565WithDither_NEON) kKernels[] = {
          fen_JpegDecFunc_Yuv444toImageRgb565WithDither_NEON, fen_JpegDecFunc_Yuv422HtoImageRgb565WithDither_NEON,
          fen_JpegDecFunc_Yuv422VtoImageRgb565WithDither_NEON, fen_JpegDecFunc_Yuv420toImageRgb565WithDither_NEON};
      return kKernels[s](im, y, cb, cr, x, yy, lut, fen_Uint32(4 * strength), state);
    }
  };
};

struct Rgb888Family {
  static constexpr bool kDither = false;
  // The kernel is used only with 11 columns and rows of image from the
  // block's corner.
  static constexpr int kMinKernelRoom = 11;
  static bool accepts(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_RGB888 || f == FEN_IMAGE_FORMAT_BGR888; }
  struct Store {
    static constexpr int kBytes = 3;
    fen_Int32 ri = 0, gi = 1, bi = 2;
    explicit Store(const fen_Image *im) { fen_ImageRgb888_getRgbIndex(im, &ri, &gi, &bi); }
    void put(fen_Uint8 *p, Rgb c) const { p[ri] = c.r, p[gi] = c.g, p[bi] = c.b; }
    fen_Result block(Sampling s, fen_Image *im, const fen_Uint8 *y, const fen_Uint8 *cb, const fen_Uint8 *cr,
                     fen_Int32 x, fen_Int32 yy, const fen_Int32 *lut, fen_Int32, fen_Uint32 *) const {
      static const decltype(&fen_JpegDecFunc_Yuv444toImageRgb888_NEON) kKernels[] = {
          fen_JpegDecFunc_Yuv444toImageRgb888_NEON, fen_JpegDecFunc_Yuv422HtoImageRgb888_NEON,
          fen_JpegDecFunc_Yuv422VtoImageRgb888_NEON, fen_JpegDecFunc_Yuv420toImageRgb888_NEON};
      return kKernels[s](im, y, cb, cr, x, yy, ri, gi, bi, lut);
    }
    fen_Result pair(bool rows2, fen_Image *im, const fen_Uint8 *yl, const fen_Uint8 *yr, const fen_Uint8 *cb,
                    const fen_Uint8 *cr, fen_Int32 x, fen_Int32 yy, const fen_Int32 *lut) const {
      return (rows2 ? fen_JpegDecFunc_Yuv420toImageRgb888Pair_NEON : fen_JpegDecFunc_Yuv422HtoImageRgb888Pair_NEON)(
          im, yl, yr, cb, cr, x, yy, ri, gi, bi, lut);
    }
  };
};

struct Uint8888Family {
  static constexpr bool kDither = false;
  static constexpr int kMinKernelRoom = 8;
  static bool accepts(fen_Int32 f) { return fen_Image_isUint8888(f) != 0; }
  struct Store {
    static constexpr int kBytes = 4;
    fen_Int32 ri = 2, gi = 1, bi = 0, ai = 3;
    explicit Store(const fen_Image *im) { fen_ImageUint8888_getUint8888Index(&bi, &gi, &ri, &ai, im->format); }
    void put(fen_Uint8 *p, Rgb c) const { p[ri] = c.r, p[gi] = c.g, p[bi] = c.b, p[ai] = 255; }
    fen_Result block(Sampling s, fen_Image *im, const fen_Uint8 *y, const fen_Uint8 *cb, const fen_Uint8 *cr,
                     fen_Int32 x, fen_Int32 yy, const fen_Int32 *lut, fen_Int32, fen_Uint32 *) const {
      static const decltype(&fen_JpegDecFunc_Yuv444toImageUint8888_NEON) kKernels[] = {
          fen_JpegDecFunc_Yuv444toImageUint8888_NEON, fen_JpegDecFunc_Yuv422HtoImageUint8888_NEON,
          fen_JpegDecFunc_Yuv422VtoImageUint8888_NEON, fen_JpegDecFunc_Yuv420toImageUint8888_NEON};
      return kKernels[s](im, y, cb, cr, x, yy, ri, gi, bi, ai, lut);
    }
    fen_Result pair(bool rows2, fen_Image *im, const fen_Uint8 *yl, const fen_Uint8 *yr, const fen_Uint8 *cb,
                    const fen_Uint8 *cr, fen_Int32 x, fen_Int32 yy, const fen_Int32 *lut) const {
      return (rows2 ? fen_JpegDecFunc_Yuv420toImageUint8888Pair_NEON
                    : fen_JpegDecFunc_Yuv422HtoImageUint8888Pair_NEON)(im, yl, yr, cb, cr, x, yy, ri, gi, bi, ai, lut);
    }
  };
};

// ---- The writers ----------------------------------------------------------------

// Per-pixel writing of one call: the position rule, the conversion, the
// noise (a local copy of the first state word, stored back by the caller).
template <class Family>
struct PixelWriter {
  fen_Image *image;
  const Mcu &mcu;
  const fen_RectInt32 &rect;
  const fen_Uint8 *rl;
  const fen_Int32 *lut;
  typename Family::Store store;
  ScalarDither dither;

  void write(int64_t x, int64_t y) {
    const int64_t u = x - rect.left, v = y - rect.top;
    const fen_Int32 luma = lut[mcu.sample(0, u, v)];
    const int cb = mcu.sample(1, u, v), cr = mcu.sample(2, u, v);
    const Rgb c = Family::kDither ? convertDithered(luma, cb, cr, rl, dither.draw()) : convert(luma, cb, cr, rl);
    store.put(fen_jpeg_dec::pixelRow(image->p_dat, image->pitch, y) + x * Family::Store::kBytes, c);
  }
  void rows(const Span &s) {
    for (int64_t y = s.y0; y < s.y1; ++y)
      for (int64_t x = s.x0; x < s.x1; ++x) write(x, y);
  }
  // Two rows and two columns a step: upper left, upper right, lower left,
  // lower right (only the order of the noise differs from rows()).
  void pairs(const Span &s) {
    for (int64_t y = s.y0; y < s.y1; y += 2)
      for (int64_t x = s.x0; x < s.x1; x += 2) write(x, y), write(x + 1, y), write(x, y + 1), write(x + 1, y + 1);
  }
};

template <class Family>
bool check(fen_Image *image, const fen_RectInt32 *rect, const fen_Uint8 *const *yb, const fen_Uint8 *const *cbb,
           const fen_Uint8 *const *crb, const fen_Int32 (&f)[6], fen_Int32 shift, const fen_Uint8 *rl,
           const fen_Int32 *lut, fen_Uint32 *state, bool fast, Mcu *mcu) {
  return rl != nullptr && lut != nullptr && (!Family::kDither || state != nullptr) &&
         fen_jpeg_dec::checkCall(image, rect, yb, cbb, crb, f, shift, fast, Family::accepts, mcu);
}

// Checks a writer call and runs body(writer, mcu) with the call's pixel
// writer; the dither word goes back to the state afterwards.
template <class Family, class Body>
fen_Result runWriter(bool fast, FEN_JPEG_DEC_TO_IMAGE_PARAMS, Body body) {
  Mcu mcu;
  const fen_Int32 f[6] = {h0, v0, h1, v1, h2, v2};
  if (!check<Family>(image, rect, y_blocks, cb_blocks, cr_blocks, f, shift, range_limit, luma_table, dither_state, fast,
                     &mcu))
    return FEN_ERROR_PARAM;
  PixelWriter<Family> w{image,
                        mcu,
                        *rect,
                        range_limit,
                        luma_table,
                        typename Family::Store(image),
                        {Family::kDither ? dither_state[0] : 0u, int64_t(dither_strength) * 4}};
  body(w, mcu);
  if (Family::kDither) dither_state[0] = w.dither.s;
  return FEN_OK;
}

template <class Family>
fen_Result toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {
  return runWriter<Family>(
      false, image, y_blocks, cb_blocks, cr_blocks, rect, h0, v0, h1, v1, h2, v2, shift, range_limit, luma_table,
      dither_strength, dither_state, [&](PixelWriter<Family> &w, const Mcu &mcu) {
        fen_jpeg_dec::walkBlocks(*rect, mcu.v_max, mcu.h_max, mcu.n, std::min(rect->right, image->width),
                                 std::min(rect->bottom, image->height), [&](int, int, const Span &s) { w.rows(s); });
      });
}

template <class Family>
fen_Result toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {
  return runWriter<Family>(
      true, image, y_blocks, cb_blocks, cr_blocks, rect, h0, v0, h1, v1, h2, v2, shift, range_limit, luma_table,
      dither_strength, dither_state, [&](PixelWriter<Family> &w, const Mcu &mcu) {
        const int64_t x_limit = std::min(rect->right, image->width), y_limit = std::min(rect->bottom, image->height);
        if (shift == 3) {
          // One pixel per luma block.
          for (int64_t i = 0; i < std::min<int64_t>(v0, int64_t(rect->bottom) - rect->top); ++i)
            for (int64_t j = 0; j < std::min<int64_t>(h0, int64_t(rect->right) - rect->left); ++j) {
              const int64_t x = rect->left + j, y = rect->top + i;
              if (x >= 0 && y >= 0 && x < image->width && y < image->height) w.write(x, y);
            }
          return;
        }
        const Sampling sampling = Sampling((h0 == 2 ? 1 : 0) + (v0 == 2 ? 2 : 0));
        auto fits = [&](int64_t bx, int64_t by) {
          return bx >= 0 && by >= 0 && bx + 8 <= x_limit && by + 8 <= y_limit &&
                 image->width - bx >= Family::kMinKernelRoom && image->height - by >= Family::kMinKernelRoom;
        };
        int64_t paired_row = -1;  // the block row whose two blocks went as one pair
        fen_jpeg_dec::walkBlocks(*rect, v0, h0, mcu.n, x_limit, y_limit, [&](int i, int j, const Span &s) {
          const int64_t bx = int64_t(rect->left) + int64_t(j) * 8, by = int64_t(rect->top) + int64_t(i) * 8;
          if (paired_row == i) return;
          // Both blocks of a block row at once where they share the chroma
          // row and fit as single blocks would (same bytes, one chroma pass).
          if (!Family::kDither && shift == 0 && h0 == 2 && j == 0 && fits(bx, by) && fits(bx + 8, by)) {
            w.store.pair(v0 == 2, image, y_blocks[i * h0], y_blocks[i * h0 + 1], cb_blocks[0] + 32 * i,
                         cr_blocks[0] + 32 * i, fen_Int32(bx), fen_Int32(by), luma_table);
            paired_row = i;
            return;
          }
          const bool whole = shift == 0 && s.x0 == bx && s.y0 == by && s.x1 == bx + 8 && s.y1 == by + 8;
          if (whole && image->width - bx >= Family::kMinKernelRoom && image->height - by >= Family::kMinKernelRoom) {
            // The kernel draws from all four state words, starting from the
            // first word as the scalar pixels left it.
            if (Family::kDither) dither_state[0] = w.dither.s;
            // The chroma of a right-hand block starts 4 samples in, of a lower
            // one 4 rows down.
            const int chroma = 4 * j + 32 * i;
            w.store.block(sampling, image, y_blocks[i * h0 + j], cb_blocks[0] + chroma, cr_blocks[0] + chroma,
                          fen_Int32(bx), fen_Int32(by), luma_table, dither_strength, dither_state);
            if (Family::kDither) w.dither.s = dither_state[0];
          } else if (h0 == 2 && (s.y1 - s.y0) % 2 == 0 && (s.x1 - s.x0) % 2 == 0) {
            w.pairs(s);
          } else {
            w.rows(s);
          }
        });
      });
}

template <class Family>
bool checkClear(const fen_Image *image, const fen_RectInt32 *rect) {
  return image != nullptr && rect != nullptr && Family::accepts(image->format) && fen_convert::holdsPlanes(image);
}

template <class Family>
fen_Result clearWithZeros(fen_Image *image, const fen_RectInt32 *rect) {
  if (!checkClear<Family>(image, rect)) return FEN_ERROR_PARAM;
  const fen_RectInt32 r = fen_jpeg_dec::cutRect(*rect, image->width, image->height);
  for (int64_t y = r.top; y < r.bottom && r.left < r.right; ++y)
    memset(fen_jpeg_dec::pixelRow(image->p_dat, image->pitch, y) + int64_t(r.left) * Family::Store::kBytes, 0,
           size_t(int64_t(r.right) - r.left) * Family::Store::kBytes);
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Result fen_JpegDecImageFuncRgb565_clearImage(fen_Image *image, const fen_RectInt32 *rect) {
  if (!checkClear<Rgb565Family>(image, rect)) return FEN_ERROR_PARAM;
  const fen_RectInt32 r = fen_jpeg_dec::cutRect(*rect, image->width, image->height);
  return fen_JpegDecFunc_clearImageRgb565_NEON(image, &r);
}

fen_Result fen_JpegDecImageFuncUint8888_clearImage(fen_Image *image, const fen_RectInt32 *rect) {
  if (!checkClear<Uint8888Family>(image, rect)) return FEN_ERROR_PARAM;
  const fen_RectInt32 r = fen_jpeg_dec::cutRect(*rect, image->width, image->height);
  return fen_JpegDecFunc_clearImageUint8888_NEON(image, &r);
}

fen_Result fen_JpegDecImageFuncRgb565WithDither_clearImage(fen_Image *image, const fen_RectInt32 *rect) {
  return clearWithZeros<Rgb565WithDitherFamily>(image, rect);
}
fen_Result fen_JpegDecImageFuncRgb888_clearImage(fen_Image *image, const fen_RectInt32 *rect) {
  return clearWithZeros<Rgb888Family>(image, rect);
}

#define FEN_RGB_WRITERS_(name)                                                                                   \
  fen_Result fen_JpegDecImageFunc##name##_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {                             \
    return toImageAll<name##Family>(image, y_blocks, cb_blocks, cr_blocks, rect, h0, v0, h1, v1, h2, v2, shift,  \
                                    range_limit, luma_table, dither_strength, dither_state);                     \
  }                                                                                                              \
  fen_Result fen_JpegDecImageFunc##name##_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {                            \
    return toImageFast<name##Family>(image, y_blocks, cb_blocks, cr_blocks, rect, h0, v0, h1, v1, h2, v2, shift, \
                                     range_limit, luma_table, dither_strength, dither_state);                    \
  }
FEN_RGB_WRITERS_(Rgb565)
FEN_RGB_WRITERS_(Rgb565WithDither)
FEN_RGB_WRITERS_(Rgb888)
FEN_RGB_WRITERS_(Uint8888)
#undef FEN_RGB_WRITERS_

}  // extern "C"
