// Packed 10-bit RGB and float RGBA to and from the high-bit-depth YUV
// layouts (full-range BT.601 with the JFIF chroma weights forward).
#include "fen_check.h"
#include "fen_neon.h"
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

// ---- Four pixels per vector lane group, the same arithmetic ----

struct Rgb10x4 {
  int32x4_t r, g, b;
};
inline Rgb10x4 unpack4(uint32x4_t w) {
  const uint32x4_t mask = vdupq_n_u32(0x3FF);
  return {vreinterpretq_s32_u32(vandq_u32(vshrq_n_u32(w, 22), mask)),
          vreinterpretq_s32_u32(vandq_u32(vshrq_n_u32(w, 12), mask)),
          vreinterpretq_s32_u32(vandq_u32(vshrq_n_u32(w, 2), mask))};
}
inline uint16x4_t y16x4(const Rgb10x4 &c) {
  int32x4_t t = vmlaq_n_s32(vmlaq_n_s32(vmulq_n_s32(c.r, 9798), c.g, 19235), c.b, 3735);
  return vqmovun_s32(vshrq_n_s32(vaddq_s32(t, vdupq_n_s32(256)), 9));  // saturates at 65535
}
// Chroma of channel sums of kN pixels: the signed 16-bit clamp, then the
// offset 32768 as a flip of the top bit.
template <int kN>
inline uint16x4_t c16x4(int32x4_t a, int32_t ka, int32x4_t b, int32_t kb, int32x4_t c, int32_t kc) {
  int32x4_t t = vmlaq_n_s32(vmlaq_n_s32(vmulq_n_s32(a, ka), b, kb), c, kc);
  t = vshrq_n_s32(vaddq_s32(t, vdupq_n_s32(256 * kN)), 8 + kN);
  return veor_u16(vreinterpret_u16_s16(vqmovn_s32(t)), vdup_n_u16(0x8000));
}
template <int kN>
inline void chroma4(const Rgb10x4 &s, fen_Uint8 *u, fen_Uint8 *v) {
  vst1_u8(u, vreinterpret_u8_u16(c16x4<kN>(s.b, 16384, s.r, -5529, s.g, -10855)));
  vst1_u8(v, vreinterpret_u8_u16(c16x4<kN>(s.r, 16384, s.g, -13720, s.b, -2664)));
}

// 4:4:4: four pixels; 4:2:2: eight pixels, even and odd ones split so that
// the pair sums are lane-wise.
inline void rgb10Block444(const fen_Uint8 *s, fen_Uint8 *y, fen_Uint8 *u, fen_Uint8 *v) {
  const Rgb10x4 c = unpack4(vreinterpretq_u32_u8(vld1q_u8(s)));
  vst1_u8(y, vreinterpret_u8_u16(y16x4(c)));
  chroma4<1>(c, u, v);
}
inline void rgb10Block422(const fen_Uint8 *s, fen_Uint8 *y, fen_Uint8 *u, fen_Uint8 *v) {
  const uint32x4x2_t w = vuzpq_u32(vreinterpretq_u32_u8(vld1q_u8(s)), vreinterpretq_u32_u8(vld1q_u8(s + 16)));
  const Rgb10x4 e = unpack4(w.val[0]), o = unpack4(w.val[1]);
  const uint16x4x2_t ys = vzip_u16(y16x4(e), y16x4(o));
  vst1q_u8(y, vreinterpretq_u8_u16(vcombine_u16(ys.val[0], ys.val[1])));
  chroma4<2>(Rgb10x4{vaddq_s32(e.r, o.r), vaddq_s32(e.g, o.g), vaddq_s32(e.b, o.b)}, u, v);
}

// Four words from Y and from the chroma of each pixel (U', V' centred).
inline uint32x4_t xbgr4(uint16x4_t y16, int32x4_t up, int32x4_t vp) {
  const int32x4_t y = vmulq_n_s32(vreinterpretq_s32_u32(vmovl_u16(y16)), 16384);
  const int32x4_t round = vdupq_n_s32(524288), lo = vdupq_n_s32(0), hi = vdupq_n_s32(1023);
  auto channel = [&](int32x4_t t) {
    return vreinterpretq_u32_s32(vminq_s32(vmaxq_s32(vshrq_n_s32(vaddq_s32(t, round), 20), lo), hi));
  };
  const uint32x4_t r = channel(vmlaq_n_s32(y, vp, 22970));
  const uint32x4_t g = channel(vmlaq_n_s32(vmlaq_n_s32(y, up, -5638), vp, -11700));
  const uint32x4_t b = channel(vmlaq_n_s32(y, up, 29032));
  return vorrq_u32(vorrq_u32(vshlq_n_u32(b, 2), vshlq_n_u32(g, 12)), vshlq_n_u32(r, 22));
}
inline int32x4_t centred(uint16x4_t c) {
  return vsubq_s32(vreinterpretq_s32_u32(vmovl_u16(c)), vdupq_n_s32(32768));
}
inline void yuv16Block444(const fen_Uint8 *y, const fen_Uint8 *u, const fen_Uint8 *v, fen_Uint8 *d) {
  const uint16x4_t u4 = vreinterpret_u16_u8(vld1_u8(u)), v4 = vreinterpret_u16_u8(vld1_u8(v));
  vst1q_u8(d, vreinterpretq_u8_u32(xbgr4(vreinterpret_u16_u8(vld1_u8(y)), centred(u4), centred(v4))));
}
inline void yuv16Block422(const fen_Uint8 *y, const fen_Uint8 *u, const fen_Uint8 *v, fen_Uint8 *d) {
  const int32x4_t up = centred(vreinterpret_u16_u8(vld1_u8(u))), vp = centred(vreinterpret_u16_u8(vld1_u8(v)));
  const int32x4x2_t u2 = vzipq_s32(up, up), v2 = vzipq_s32(vp, vp);
  vst1q_u8(d, vreinterpretq_u8_u32(xbgr4(vreinterpret_u16_u8(vld1_u8(y)), u2.val[0], v2.val[0])));
  vst1q_u8(d + 16, vreinterpretq_u8_u32(xbgr4(vreinterpret_u16_u8(vld1_u8(y + 8)), u2.val[1], v2.val[1])));
}

// x_shift 1 for 4:2:2 (chroma of pairs), 0 for 4:4:4. A last single pixel
// of an odd 4:2:2 row takes its chroma from itself alone. Vector blocks of 4
// (4:4:4) or 8 (4:2:2) pixels first, the rest pixel by pixel.
void rgb10ToYuv16(const fen_Image *dst, const fen_Image *src, int x_shift) {
  const int64_t block = x_shift == 1 ? 8 : 4;
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
    fen_Uint8 *py = rowOf<fen_Uint8>(dst, 0, y), *pu = rowOf<fen_Uint8>(dst, 1, y), *pv = rowOf<fen_Uint8>(dst, 2, y);
    int64_t x = 0;
    for (; x + block <= src->width; x += block) {
      const int64_t c = 2 * (x >> x_shift);
      if (x_shift == 1) rgb10Block422(s + 4 * x, py + 2 * x, pu + c, pv + c);
      else rgb10Block444(s + 4 * x, py + 2 * x, pu + c, pv + c);
    }
    for (; x < src->width; x += int64_t{1} << x_shift) {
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
  const int64_t block = x_shift == 1 ? 8 : 4;
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *py = rowOf<const fen_Uint8>(src, 0, y), *pu = rowOf<const fen_Uint8>(src, 1, y),
                    *pv = rowOf<const fen_Uint8>(src, 2, y);
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    int64_t x = 0;
    for (; x + block <= src->width; x += block) {
      const int64_t c = 2 * (x >> x_shift);
      if (x_shift == 1) yuv16Block422(py + 2 * x, pu + c, pv + c, d + 4 * x);
      else yuv16Block444(py + 2 * x, pu + c, pv + c, d + 4 * x);
    }
    for (; x < src->width; ++x)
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

// The 10-bit path four samples at a time: the same single-precision
// operations in the same order; the clamp selects so that NaN gives 0.
inline uint16x4_t to10x4(float32x4_t v) {
  const uint32x4_t positive = vcgtq_f32(v, vdupq_n_f32(0.0f));
  const float32x4_t c = vbslq_f32(positive, vminq_f32(v, vdupq_n_f32(1.0f)), vdupq_n_f32(0.0f));
  const float32x4_t big = vdupq_n_f32(16777216.0f);
  return vmovn_u32(vcvtq_u32_f32(vaddq_f32(vsubq_f32(vmulq_n_f32(c, 1023.0f), big), big)));
}

// Four float pixels to their four channels and back: one 4x4 transposition
// (rows are read and written as bytes, they need no alignment).
inline void transpose4(float32x4_t m[4]) {
  const float32x4x2_t ab = vtrnq_f32(m[0], m[1]), cd = vtrnq_f32(m[2], m[3]);
  m[0] = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  m[1] = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  m[2] = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  m[3] = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}
inline void channels4(const fen_Uint8 *p, float32x4_t ch[4]) {
  for (int k = 0; k < 4; ++k) ch[k] = vreinterpretq_f32_u8(vld1q_u8(p + 16 * k));
  transpose4(ch);
}
inline void storePixels4(fen_Uint8 *p, float32x4_t ch[4]) {
  transpose4(ch);
  for (int k = 0; k < 4; ++k) vst1q_u8(p + 16 * k, vreinterpretq_u8_f32(ch[k]));
}

// Eight float RGBA pixels into Y of each and chroma of each pair (centred on
// 0): the same single-precision operations in the same order.
struct YuvLanes {
  float32x4_t y[2], u, v;
};
inline YuvLanes rgbafBlock(const fen_Uint8 *s, int ri, int gi, int bi) {
  float32x4_t lo[4], hi[4];
  channels4(s, lo);
  channels4(s + 64, hi);
  auto luma = [](float32x4_t r, float32x4_t g, float32x4_t b) {
    return vaddq_f32(vaddq_f32(vmulq_n_f32(r, 0.299f), vmulq_n_f32(g, 0.587f)), vmulq_n_f32(b, 0.114f));
  };
  auto sum = [&](int c) {
    const float32x4x2_t eo = vuzpq_f32(lo[c], hi[c]);
    return vaddq_f32(eo.val[0], eo.val[1]);
  };
  const float32x4_t r = sum(ri), g = sum(gi), b = sum(bi);
  return YuvLanes{
      {luma(lo[ri], lo[gi], lo[bi]), luma(hi[ri], hi[gi], hi[bi])},
      vmulq_n_f32(vaddq_f32(vaddq_f32(vmulq_n_f32(g, -0.3312641f), vmulq_n_f32(r, -0.16873589f)), vmulq_n_f32(b, 0.5f)),
                  0.5f),
      vmulq_n_f32(vaddq_f32(vaddq_f32(vmulq_n_f32(r, 0.5f), vmulq_n_f32(g, -0.41868758f)), vmulq_n_f32(b, -0.08131241f)),
                  0.5f)};
}
// Eight pixels to 10-bit Y and four pair chroma samples, or to floats.
inline void rgbafBlock10(const fen_Uint8 *s, int ri, int gi, int bi, fen_Uint8 *y, fen_Uint8 *u, fen_Uint8 *v) {
  const YuvLanes c = rgbafBlock(s, ri, gi, bi);
  const float32x4_t half = vdupq_n_f32(0.5f);
  vst1q_u8(y, vreinterpretq_u8_u16(vcombine_u16(to10x4(c.y[0]), to10x4(c.y[1]))));
  vst1_u8(u, vreinterpret_u8_u16(to10x4(vaddq_f32(c.u, half))));
  vst1_u8(v, vreinterpret_u8_u16(to10x4(vaddq_f32(c.v, half))));
}
inline void rgbafBlockF(const fen_Uint8 *s, int ri, int gi, int bi, fen_Uint8 *y, fen_Uint8 *u, fen_Uint8 *v) {
  const YuvLanes c = rgbafBlock(s, ri, gi, bi);
  vst1q_u8(y, vreinterpretq_u8_f32(c.y[0]));
  vst1q_u8(y + 16, vreinterpretq_u8_f32(c.y[1]));
  vst1q_u8(u, vreinterpretq_u8_f32(c.u));
  vst1q_u8(v, vreinterpretq_u8_f32(c.v));
}

// Eight float YUV pixels (four chroma samples) to float RGBA in the
// destination's channel order.
inline void yuvfBlock(const fen_Uint8 *py, const fen_Uint8 *pu, const fen_Uint8 *pv, const int idx[4], fen_Uint8 *d) {
  const float32x4_t u = vreinterpretq_f32_u8(vld1q_u8(pu)), v = vreinterpretq_f32_u8(vld1q_u8(pv));
  const float32x4x2_t u2 = vzipq_f32(u, u), v2 = vzipq_f32(v, v);
  for (int h = 0; h < 2; ++h) {
    const float32x4_t Y = vreinterpretq_f32_u8(vld1q_u8(py + 16 * h)), U = u2.val[h], V = v2.val[h];
    float32x4_t ch[4];
    ch[idx[0]] = vaddq_f32(Y, vmulq_n_f32(V, 1.402f));
    ch[idx[1]] = vsubq_f32(vsubq_f32(Y, vmulq_n_f32(U, 0.3441363f)), vmulq_n_f32(V, 0.7141363f));
    ch[idx[2]] = vaddq_f32(Y, vmulq_n_f32(U, 1.772f));
    ch[idx[3]] = vdupq_n_f32(1.0f);
    storePixels4(d + 64 * h, ch);
  }
}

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
    int64_t x = 0;
    if (out == FloatOut::Ten)
      for (; x + 8 <= src->width; x += 8) rgbafBlock10(s + 16 * x, ri, gi, bi, py + 2 * x, pu + x, pv + x);
    else
      for (; x + 8 <= src->width; x += 8) rgbafBlockF(s + 16 * x, ri, gi, bi, py + 4 * x, pu + 2 * x, pv + 2 * x);
    for (; x < src->width; x += 2) {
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
  const int idx[4] = {ri, gi, bi, ai};
  for (int64_t y = 0; y < src->height; ++y) {
    const fen_Uint8 *py = rowOf<const fen_Uint8>(src, 0, y), *pu = rowOf<const fen_Uint8>(src, 1, y),
                    *pv = rowOf<const fen_Uint8>(src, 2, y);
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    int64_t x = 0;
    for (; x + 8 <= src->width; x += 8) yuvfBlock(py + 4 * x, pu + 2 * x, pv + 2 * x, idx, d + 16 * x);
    for (; x < src->width; ++x) {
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
