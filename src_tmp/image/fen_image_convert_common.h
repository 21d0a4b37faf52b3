// Shared pieces of the pixel-format converters: argument checks, where the
// samples of a pixel lie in each layout, and the fixed-point colour matrices.
// Internal to the image module.
#pragma once

#include <stdint.h>
#include <string.h>

#include "image/fen_image.h"
#include "fen_neon.h"
#include "image/fen_image_geometry.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace fen_convert {

inline fen_Uint8 *planeOf(const fen_Image *image, int p) {
  return static_cast<fen_Uint8 *>(p == 0 ? image->p_dat : p == 1 ? image->p_dat_u : image->p_dat_v);
}
inline fen_Int32 pitchOf(const fen_Image *image, int p) {
  return p == 0 ? image->pitch : p == 1 ? image->pitch_u : image->pitch_v;
}
// NULL for a missing plane (an empty view has none): no offset from null.
template <typename T>
inline T *rowOf(const fen_Image *image, int p, int64_t y) {
  fen_Uint8 *plane = planeOf(image, p);
  return plane ? reinterpret_cast<T *>(plane + y * pitchOf(image, p)) : nullptr;
}

// Every plane of the image's format is present with a pitch that holds the
// groups covering its width.
inline bool holdsPlanes(const fen_Image *image) {
  const fen_ImageFormatLayout &layout = *fen_Image_getFormatLayout(image->format);
  if (image->width < 0 || image->height < 0) return false;
  for (int p = 0; p < 3; ++p) {
    if (layout.plane[p].bytes == 0) continue;
    const fen_image::PlaneExtent e = fen_image::planeExtent(layout.plane[p], image->width, image->height);
    if (e.rows == 0) continue;
    if (planeOf(image, p) == nullptr || pitchOf(image, p) < e.row_bytes) return false;
  }
  return true;
}

using FormatTest = fen_Int32 (*)(fen_Int32);

inline fen_Int32 isRgb888Layout(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_RGB888 || f == FEN_IMAGE_FORMAT_BGR888 ? FEN_TRUE : FEN_FALSE;
}

// The common precondition of the same-size converters: both images present,
// of the formats the converter serves, of one size, with their planes.
inline bool validPair(const fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok) {
  return dst != nullptr && src != nullptr && dst_ok(dst->format) && src_ok(src->format) &&
         dst->width == src->width && dst->height == src->height && holdsPlanes(dst) && holdsPlanes(src);
}

inline bool rectInside(const fen_RectInt32 &r, fen_Int32 width, fen_Int32 height) {
  return 0 <= r.left && r.left <= r.right && r.right <= width && 0 <= r.top && r.top <= r.bottom &&
         r.bottom <= height;
}

// Clears bit 0 of left and top, and of right and bottom unless they lie on
// the image's edge.
inline void roundRect420(fen_RectInt32 *r, fen_Int32 width, fen_Int32 height) {
  r->left &= ~1;
  r->top &= ~1;
  if (r->right != width) r->right &= ~1;
  if (r->bottom != height) r->bottom &= ~1;
}

// Where one component of pixel (x, y) lies: rows are divided by
// 2^row_shift, columns by 2^x_shift into groups of `group` bytes, and the
// component sits at pos[x & 1] inside its group (the two Y of a 4:2:2 pair
// differ; every other component has pos[0] == pos[1]).
struct SampleMap {
  fen_Uint8 *base = nullptr;
  int64_t pitch = 0;
  int row_shift = 0;
  int x_shift = 0;
  int group = 1;
  int pos[2] = {0, 0};
  fen_Uint8 *at(int64_t x, int64_t y) const {
    return base + (y >> row_shift) * pitch + (x >> x_shift) * group + pos[x & 1];
  }
};

struct YuvMap {
  SampleMap y, u, v;
  int cx_shift = 0;  // chroma columns per pixel column: 2^-cx_shift
  int cy_shift = 0;
};

// The sample maps of an 8-bit YUV image (YUV444 interleaved and planar,
// YUV422 interleaved, planar and semiplanar, YUV420 planar and semiplanar);
// false for any other format.
inline bool yuvMapOf(const fen_Image *image, YuvMap *m) {
  const fen_Int32 f = image->format;
  fen_Int32 y0, y1, u, v;
  auto plane = [&](SampleMap &s, int p, int row_shift, int x_shift, int group, int pos) {
    s.base = planeOf(image, p);
    s.pitch = pitchOf(image, p);
    s.row_shift = row_shift;
    s.x_shift = x_shift;
    s.group = group;
    s.pos[0] = s.pos[1] = pos;
  };
  *m = YuvMap{};
  plane(m->y, 0, 0, 0, 1, 0);
  if (fen_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, f) == FEN_OK) {
    plane(m->y, 0, 0, 1, 4, y0);
    m->y.pos[1] = y1;
    plane(m->u, 0, 0, 1, 4, u);
    plane(m->v, 0, 0, 1, 4, v);
    m->cx_shift = 1;
    return true;
  }
  if (fen_ImageYuv444Interleaved_getYuvIndex(&y0, &u, &v, f) == FEN_OK) {
    plane(m->y, 0, 0, 0, 3, y0);
    plane(m->u, 0, 0, 0, 3, u);
    plane(m->v, 0, 0, 0, 3, v);
    return true;
  }
  struct Planar {
    fen_Int32 format;
    int cx_shift, cy_shift;
    int u_plane, u_pos, v_plane, v_pos, group;
  };
  static constexpr Planar kPlanar[] = {
      {FEN_IMAGE_FORMAT_YUV444_PLANAR, 0, 0, 1, 0, 2, 0, 1},
      {FEN_IMAGE_FORMAT_YUV422_PLANAR, 1, 0, 1, 0, 2, 0, 1},
      {FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, 1, 0, 1, 0, 1, 1, 2},
      {FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR, 1, 0, 1, 1, 1, 0, 2},
      {FEN_IMAGE_FORMAT_YUV420_PLANAR, 1, 1, 1, 0, 2, 0, 1},
      {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, 1, 1, 1, 0, 1, 1, 2},
      {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 1, 1, 1, 1, 1, 0, 2},
  };
  for (const Planar &q : kPlanar) {
    if (q.format != f) continue;
    plane(m->u, q.u_plane, q.cy_shift, q.cx_shift, q.group, q.u_pos);
    plane(m->v, q.v_plane, q.cy_shift, q.cx_shift, q.group, q.v_pos);
    m->cx_shift = q.cx_shift;
    m->cy_shift = q.cy_shift;
    return true;
  }
  return false;
}

// The chroma of a 4:2:0 image: planar U and V planes, or one semiplanar
// plane of pairs in either order. uAt and vAt address the sample of the 2x2
// block that holds pixel (x, y).
template <bool kSemi, bool kVFirst>
struct Chroma420Planes {
  static constexpr int kStep = kSemi ? 2 : 1;
  fen_Uint8 *u, *v;
  int64_t pitch_u, pitch_v;
  explicit Chroma420Planes(const fen_Image *image) {
    if (kSemi) {
      // An empty image has no chroma plane to step into.
      fen_Uint8 *c = planeOf(image, 1);
      u = c != nullptr ? c + (kVFirst ? 1 : 0) : nullptr;
      v = c != nullptr ? c + (kVFirst ? 0 : 1) : nullptr;
      pitch_u = pitch_v = pitchOf(image, 1);
    } else {
      u = planeOf(image, 1), v = planeOf(image, 2);
      pitch_u = pitchOf(image, 1), pitch_v = pitchOf(image, 2);
    }
  }
  fen_Uint8 *uAt(int64_t x, int64_t y) const { return u + (y >> 1) * pitch_u + (x >> 1) * kStep; }
  fen_Uint8 *vAt(int64_t x, int64_t y) const { return v + (y >> 1) * pitch_v + (x >> 1) * kStep; }
};

// Byte positions of R, G, B (and A, -1 when absent) of an 8-bit RGB pixel.
struct RgbMap {
  int bpp = 3;
  int r = 0, g = 1, b = 2, a = -1;
};

// RGB888 order (bytes R, G, B whatever the format says).
inline RgbMap rgb888Order() { return RgbMap{}; }
// RGB888 or BGR888 by the image's format.
inline RgbMap rgb888Of(const fen_Image *image) {
  RgbMap m;
  fen_ImageRgb888_getRgbIndex(image, &m.r, &m.g, &m.b);
  if (image->format != FEN_IMAGE_FORMAT_BGR888) m = RgbMap{};
  return m;
}
// A 4x8-bit order; B, G, R at bytes 0, 1, 2 for a 4-byte format outside the
// twelve.
inline RgbMap uint8888Of(fen_Int32 format) {
  RgbMap m{4, 2, 1, 0, 3};
  fen_ImageUint8888_getUint8888Index(&m.b, &m.g, &m.r, &m.a, format);
  return m;
}

// ---- Colour matrices ----------------------------------------------------------

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// 15-bit forward matrix; chroma of a channel sum of n pixels (n 1 or 2).
inline int y15(int r, int g, int b) { return (9798 * r + 19235 * g + 3735 * b) >> 15; }
inline int u15(int rs, int gs, int bs, int shift) {
  return clampInt((16384 * bs - 5538 * rs - 10846 * gs) >> shift, -128, 127) + 128;
}
inline int v15(int rs, int gs, int bs, int shift) {
  return clampInt((16384 * rs - 13730 * gs - 2654 * bs) >> shift, -128, 127) + 128;
}

// 8-bit forward matrix of the 4:2:0 targets; chroma from channel averages.
inline int y8(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }
inline int u8(int r, int g, int b) {
  const int v = (32768 + 128 * b - 43 * r - 85 * g + 128) >> 8;
  return v > 255 ? 255 : v;
}
inline int v8(int r, int g, int b) {
  const int v = (32768 + 128 * r - 107 * g - 21 * b + 128) >> 8;
  return v > 255 ? 255 : v;
}

// Inverse matrices: the three chroma terms that are added to Y.
struct ChromaTerms {
  int r, g, b;
};
inline ChromaTerms terms7(int u, int v) {
  const int up = u - 128, vp = v - 128;
  return {(179 * vp + 64) >> 7, (64 - 44 * up - 91 * vp) >> 7, (227 * up + 64) >> 7};
}
inline ChromaTerms terms15(int u, int v) {
  const int up = u - 128, vp = v - 128;
  return {(45941 * vp) >> 15, -((11272 * up + 23396 * vp) >> 15), (58065 * up) >> 15};
}
inline void putRgb(fen_Uint8 *px, const RgbMap &m, int y, const ChromaTerms &t) {
  px[m.r] = static_cast<fen_Uint8>(clampInt(y + t.r, 0, 255));
  px[m.g] = static_cast<fen_Uint8>(clampInt(y + t.g, 0, 255));
  px[m.b] = static_cast<fen_Uint8>(clampInt(y + t.b, 0, 255));
  if (m.a >= 0) px[m.a] = 255;
}

// Nearest integer, ties to even, of a value in [0, 2^23]: x - 2^24 lies where
// single-precision steps are exactly 1, so the subtraction rounds it.
inline float roundEven(float x) { return (x - 16777216.0f) + 16777216.0f; }

// The byte of a float: y clamped to [0, 255] (a NaN to 0), rounded half to
// even. Rounding first gives the same byte, the clamp's ends being whole
// numbers: 2^23 + y rounds y, and 2^23 + r has r in its low bits. The clamp
// compares the sum's bits plus 2^23 - 1 as signed integers: they order as
// the floats from +0 to +inf, and every negative float and NaN wraps to a
// negative integer or below the bits of 2^23. Only integer selections, so
// loops of it vectorise: GCC, keeping float comparisons exact under
// trapping maths, leaves those as branches.
inline fen_Uint8 floatToByte(float y) {
  const float r = y + 8388608.0f;
  fen_Uint32 bits;
  memcpy(&bits, &r, 4);
  const fen_Int32 i = static_cast<fen_Int32>(bits + 0x007FFFFFu);
  const fen_Int32 lo = i > 0x4B7FFFFF ? i : 0x4B7FFFFF;
  const fen_Int32 c = lo < 0x4B8000FE ? lo : 0x4B8000FE;
  return static_cast<fen_Uint8>(c - 0x4B7FFFFF);
}
#if defined(__aarch64__)
// floatToByte on eight lanes, in order: the conversion rounds half to even,
// gives 0 for a NaN and saturates, and the saturating narrows clamp.
inline uint8x8_t bytesOf8(float32x4_t lo, float32x4_t hi) {
  return vqmovun_s16(vcombine_s16(vqmovn_s32(vcvtnq_s32_f32(lo)), vqmovn_s32(vcvtnq_s32_f32(hi))));
}
inline uint8x16_t bytesOf16(const float32x4_t x[4]) {
  return vcombine_u8(bytesOf8(x[0], x[1]), bytesOf8(x[2], x[3]));
}
#elif defined(__AVX2__)
// floatToByte on 32 lanes, in order. The minimum returns its second operand
// when either is a NaN, so a NaN stays one and all above 255 becomes 255;
// the conversion rounds half to even (the default rounding mode) and gives
// INT32_MIN for a NaN or a float beyond the int range; the saturating packs
// take every negative lane to 0. The packs work in 128-bit halves: dword k of
// their result holds lanes 0-3 of y[k] for k < 4, lanes 4-7 of y[k - 4] after.
inline __m256i bytesOf32(const __m256 y[4]) {
  __m256i i[4];
  for (int k = 0; k < 4; ++k) i[k] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(255.0f), y[k]));
  const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(i[0], i[1]), _mm256_packs_epi32(i[2], i[3]));
  return _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
// The bytes of x * scale + offset for the 32 floats at s, the product and
// the sum each rounded, as the scalar rules do.
inline void affineBytes32(fen_Uint8 *d, const fen_Uint8 *s, float scale, float offset) {
  __m256 y[4];
  for (int k = 0; k < 4; ++k)
    y[k] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(reinterpret_cast<const float *>(s + 32 * k)),
                                       _mm256_set1_ps(scale)),
                         _mm256_set1_ps(offset));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), bytesOf32(y));
}
#endif

inline fen_Uint16 load16(const fen_Uint8 *p) { fen_Uint16 v; memcpy(&v, p, 2); return v; }
inline fen_Uint32 load32(const fen_Uint8 *p) { fen_Uint32 v; memcpy(&v, p, 4); return v; }
inline float loadF(const fen_Uint8 *p) { float v; memcpy(&v, p, 4); return v; }
inline void store16(fen_Uint8 *p, fen_Uint32 v) { fen_Uint16 w = static_cast<fen_Uint16>(v); memcpy(p, &w, 2); }
inline void store32(fen_Uint8 *p, fen_Uint32 v) { memcpy(p, &v, 4); }
inline void storeF(fen_Uint8 *p, float v) { memcpy(p, &v, 4); }

}  // namespace fen_convert
