// Packed 10-bit RGB and float RGBA to and from the high-bit-depth YUV
// layouts (full-range BT.601 with the JFIF chroma weights forward).
#include "fen_check.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

// ---- 10-bit RGB and 16-bit YUV ----

struct Rgb10 {
  int r, g, b;
};
inline Rgb10 unpackXbgr(fen_Uint32 w) { return {int((w >> 22) & 0x3FF), int((w >> 12) & 0x3FF), int((w >> 2) & 0x3FF)}; }

inline fen_Uint32 y16(const Rgb10 &c) {
  const fen_Uint32 y = fen_Uint32((9798 * c.r + 19235 * c.g + 3735 * c.b + 256) >> 9);
  return y > 65535 ? 65535 : y;
}
// Chroma of a channel sum of n pixels (n 1 or 2).
inline fen_Uint32 u16(int rs, int gs, int bs, int n) {
  return fen_Uint32(clampInt((16384 * bs - 5529 * rs - 10855 * gs + (256 * n)) >> (8 + n), -32768, 32767) + 32768);
}
inline fen_Uint32 v16(int rs, int gs, int bs, int n) {
  return fen_Uint32(clampInt((16384 * rs - 13720 * gs - 2664 * bs + (256 * n)) >> (8 + n), -32768, 32767) + 32768);
}

inline fen_Uint32 xbgr(int y, int u, int v) {
  const int up = u - 32768, vp = v - 32768;
  const int r = clampInt((16384 * y + 22970 * vp + 524288) >> 20, 0, 1023);
  const int g = clampInt((16384 * y - 5638 * up - 11700 * vp + 524288) >> 20, 0, 1023);
  const int b = clampInt((16384 * y + 29032 * up + 524288) >> 20, 0, 1023);
  return fen_Uint32(b) << 2 | fen_Uint32(g) << 12 | fen_Uint32(r) << 22;
}

// x_shift 1 for 4:2:2 (chroma of pairs), 0 for 4:4:4. A last single pixel
// of an odd 4:2:2 row takes its chroma from itself alone.
void rgb10ToYuv16(const fen_Image *dst, const fen_Image *src, int x_shift) {
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
    fen_Uint8 *py = rowOf<fen_Uint8>(dst, 0, y), *pu = rowOf<fen_Uint8>(dst, 1, y), *pv = rowOf<fen_Uint8>(dst, 2, y);
    for (int64_t x = 0; x < src->width; x += int64_t{1} << x_shift) {
      const Rgb10 a = unpackXbgr(load32(s + 4 * x));
      store16(py + 2 * x, y16(a));
      const bool pair = x_shift == 1 && x + 1 < src->width;
      Rgb10 sum = a;
      if (pair) {
        const Rgb10 b = unpackXbgr(load32(s + 4 * (x + 1)));
        store16(py + 2 * (x + 1), y16(b));
        sum = {a.r + b.r, a.g + b.g, a.b + b.b};
      }
      const int n = pair ? 2 : 1;
      store16(pu + 2 * (x >> x_shift), u16(sum.r, sum.g, sum.b, n));
      store16(pv + 2 * (x >> x_shift), v16(sum.r, sum.g, sum.b, n));
    }
  }
}

void yuv16ToRgb10(const fen_Image *dst, const fen_Image *src, int x_shift) {
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *py = rowOf<const fen_Uint8>(src, 0, y), *pu = rowOf<const fen_Uint8>(src, 1, y),
                    *pv = rowOf<const fen_Uint8>(src, 2, y);
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    for (int64_t x = 0; x < src->width; ++x)
      store32(d + 4 * x, xbgr(load16(py + 2 * x), load16(pu + 2 * (x >> x_shift)), load16(pv + 2 * (x >> x_shift))));
  }
}

// ---- Float RGBA and float / 10-bit YUV 4:2:2 ----

struct Rgbf {
  float r, g, b;
};

inline float yF(const Rgbf &c) { return (0.299f * c.r + 0.587f * c.g) + 0.114f * c.b; }
// Chroma centred on 0 of a pair's channel sums (times 0.5) or of one pixel.
inline float uPair(const Rgbf &s) { return ((-0.3312641f * s.g + -0.16873589f * s.r) + 0.5f * s.b) * 0.5f; }
inline float vPair(const Rgbf &s) { return ((0.5f * s.r + -0.41868758f * s.g) + -0.08131241f * s.b) * 0.5f; }
inline float uOne(const Rgbf &c) { return (-0.3312641f * c.g - 0.16873589f * c.r) + 0.5f * c.b; }
inline float vOne(const Rgbf &c) { return (0.5f * c.r - 0.41868758f * c.g) - 0.08131241f * c.b; }

inline fen_Uint32 to10(float v) {
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN becomes 0
  return fen_Uint32(roundEven(1023.0f * c));
}

enum class FloatOut { Float, Ten };

void rgbafToYuv422(const fen_Image *dst, const fen_Image *src, FloatOut out) {
  fen_Int32 ri, gi, bi, ai;
  fen_ImageRgba32f_getIndex(&ri, &gi, &bi, &ai, src->format);
  auto pixel = [&](const fen_Uint8 *p) { return Rgbf{loadF(p + 4 * ri), loadF(p + 4 * gi), loadF(p + 4 * bi)}; };
  auto put = [&](fen_Uint8 *row, int64_t i, float v, float offset) {
    if (out == FloatOut::Float) storeF(row + 4 * i, v);
    else store16(row + 2 * i, to10(v + offset));
  };
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
    fen_Uint8 *py = rowOf<fen_Uint8>(dst, 0, y), *pu = rowOf<fen_Uint8>(dst, 1, y), *pv = rowOf<fen_Uint8>(dst, 2, y);
    for (int64_t x = 0; x < src->width; x += 2) {
      const Rgbf a = pixel(s + 16 * x);
      put(py, x, yF(a), 0.0f);
      if (x + 1 < src->width) {
        const Rgbf b = pixel(s + 16 * (x + 1));
        put(py, x + 1, yF(b), 0.0f);
        const Rgbf sum{a.r + b.r, a.g + b.g, a.b + b.b};
        put(pu, x >> 1, uPair(sum), 0.5f);
        put(pv, x >> 1, vPair(sum), 0.5f);
      } else {
        put(pu, x >> 1, uOne(a), 0.5f);
        put(pv, x >> 1, vOne(a), 0.5f);
      }
    }
  }
}

void yuvfToRgbaf(const fen_Image *dst, const fen_Image *src) {
  fen_Int32 ri, gi, bi, ai;
  fen_ImageRgba32f_getIndex(&ri, &gi, &bi, &ai, dst->format);
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *py = rowOf<const fen_Uint8>(src, 0, y), *pu = rowOf<const fen_Uint8>(src, 1, y),
                    *pv = rowOf<const fen_Uint8>(src, 2, y);
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    for (int64_t x = 0; x < src->width; ++x) {
      const float Y = loadF(py + 4 * x), U = loadF(pu + 4 * (x >> 1)), V = loadF(pv + 4 * (x >> 1));
      fen_Uint8 *p = d + 16 * x;
      storeF(p + 4 * ri, Y + 1.402f * V);
      storeF(p + 4 * gi, (Y - 0.3441363f * U) - 0.7141363f * V);
      storeF(p + 4 * bi, Y + 1.772f * U);
      storeF(p + 4 * ai, 1.0f);
    }
  }
}

template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) { return f == kFormat; }
fen_Int32 isRgba32f(fen_Int32 f) { return f >= FEN_IMAGE_FORMAT_RGBA32F && f <= FEN_IMAGE_FORMAT_ABGR32F; }
constexpr auto isXbgr = isFormat<FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR>;

template <class Run>
fen_Result checked(fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok, Run run) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, validPair(dst, dst_ok, src, src_ok), FEN_ERROR_PARAM, L_end);
  run();
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_ImageRgb10bPackedXbgr_toYuv16b444Planar(fen_Image *dst, const fen_Image *src) {
  return checked(dst, isFormat<FEN_IMAGE_FORMAT_YUV16B444_PLANAR>, src, isXbgr, [&] { rgb10ToYuv16(dst, src, 0); });
}
fen_Result fen_ImageRgb10bPackedXbgr_toYuv16b422Planar(fen_Image *dst, const fen_Image *src) {
  return checked(dst, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>, src, isXbgr, [&] { rgb10ToYuv16(dst, src, 1); });
}
fen_Result fen_ImageYuv16b444Planar_toRgb10bPackedXbgr(fen_Image *dst, const fen_Image *src) {
  return checked(dst, isXbgr, src, isFormat<FEN_IMAGE_FORMAT_YUV16B444_PLANAR>, [&] { yuv16ToRgb10(dst, src, 0); });
}
fen_Result fen_ImageYuv16b422planar_toRgb10bPackedXbgr(fen_Image *dst, const fen_Image *src) {
  return checked(dst, isXbgr, src, isFormat<FEN_IMAGE_FORMAT_YUV16B422_PLANAR>, [&] { yuv16ToRgb10(dst, src, 1); });
}
fen_Result fen_ImageRgba32f_toYuv10b422Planar(fen_Image *dst, const fen_Image *src) {
  return checked(dst, isFormat<FEN_IMAGE_FORMAT_YUV10B422_PLANAR>, src, isRgba32f,
                 [&] { rgbafToYuv422(dst, src, FloatOut::Ten); });
}
fen_Result fen_ImageRgba32f_toYuv32f422Planar(fen_Image *dst, const fen_Image *src) {
  return checked(dst, isFormat<FEN_IMAGE_FORMAT_YUV32F422_PLANAR>, src, isRgba32f,
                 [&] { rgbafToYuv422(dst, src, FloatOut::Float); });
}
fen_Result fen_ImageYuv32f422planar_toRgba32f(fen_Image *dst, const fen_Image *src) {
  return checked(dst, isRgba32f, src, isFormat<FEN_IMAGE_FORMAT_YUV32F422_PLANAR>, [&] { yuvfToRgbaf(dst, src); });
}

}  // extern "C"
