// Four-point warp: a destination rectangle is filled row by row from a source
// quadrilateral whose edges are walked in exact Q15 steps; each row is cut
// into a fill zone, nearest-sampled border zones and a bilinear interior,
// found by clipping the row's linear source path against the source. The
// projective renders cut the destination into 128 x 128 blocks, map their
// corners through the matrix and fill each block with the same kernel. One
// template serves every sample layout.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <type_traits>

#include "fen_neon.h"
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc/fen_image_proc_warp.h"

using namespace fen_ip;

namespace {

using F = fen_Int32;
using I64 = fen_Int64;
constexpr I64 kOne = 32768;                 // one pixel in Q15
constexpr F kBlock = 128;                   // projective block side
constexpr double kMinW = 1e-16;             // smallest projective denominator
constexpr double kLimit = 1073741824.0;     // 2^30: largest Q15 corner
constexpr I64 kBlockStepLimit = 0xFFFE;     // block forms below two source pixels per pixel

struct Pt {
  I64 x, y;
};
struct Opts {
  bool fill, interp, interp_chroma, skip_border;
};

inline I64 q(I64 a, I64 b) { return a / b; }  // truncating, as C

// ---- Sample layouts --------------------------------------------------------

enum class Kind { kByte, kInt32, kUint16, kQuad };

// Sample type and channels per pixel of a kernel.
template <Kind K>
struct Layout {
  using T = std::conditional_t<K == Kind::kInt32, fen_Int32, std::conditional_t<K == Kind::kUint16, fen_Uint16, fen_Uint8>>;
  static constexpr int C = K == Kind::kQuad ? 4 : 1;
};

// Spans of one row. The valid span holds the columns whose source position
// is inside the source, the interior those whose 2x2 neighbourhood is.
struct Spans {
  I64 c, e, s1, e1;
  bool any;
};

// Narrows [B, C) to the columns whose position (x0 + (j-B)D, y0 + (j-B)E) lies
// m inside a W x H source (Q15 sizes), per the clipping rules.
void clipSpan(I64 B, I64 C, I64 x0, I64 y0, I64 x1, I64 y1, I64 D, I64 E, I64 W, I64 H, I64 m, I64 *start,
              I64 *end, bool *any) {
  I64 s = B, e = C;
  *any = true;
  if (x0 < m) s = B + q(m - x0 + D - 1, D);
  if (x1 > W - m) e = B + q(W - m - 1 - x0, D);
  if (E > 0) {
    if (y1 < 0 || y0 >= H) *any = false;
    if (y0 < m) s = std::max(s, B + q(m - y0 + E - 1, E));
    if (y1 > H - m) e = std::min(e, B + q(H - m - 1 - y0, E));
  } else if (E < 0) {
    const I64 Fs = -E;
    if (y0 < 0 || y1 >= H) *any = false;
    if (y0 >= H - m) s = std::max(s, B + q(y0 - H + m + Fs, Fs));
    if (y1 < m) e = std::min(e, B + q(y0 - m, Fs));
  } else {
    if (!(y0 >= m && y0 < H - m)) *any = false;
  }
  *start = s;
  *end = e;
}

Spans spansOf(bool clip, I64 B, I64 C, I64 x0, I64 y0, I64 x1, I64 y1, I64 D, I64 E, F W, F H) {
  Spans sp{B, C, B, C, true};
  if (!clip) return sp;
  bool va, ia;
  clipSpan(B, C, x0, y0, x1, y1, D, E, W * kOne, H * kOne, 0, &sp.c, &sp.e, &va);
  clipSpan(B, C, x0, y0, x1, y1, D, E, W * kOne, H * kOne, kOne, &sp.s1, &sp.e1, &ia);
  if (!va || sp.e <= sp.c) {
    sp = Spans{C, B, C, C, false};  // fill covers the whole row
    return sp;
  }
  // The interior lies within the valid span; an empty one sits at its start.
  sp.s1 = std::max(sp.s1, sp.c);
  sp.e1 = std::min(sp.e1, sp.e);
  if (!ia || sp.e1 <= sp.s1) sp.s1 = sp.e1 = sp.c;
  return sp;
}

template <Kind K>
struct Warp {
  using T = typename Layout<K>::T;
  static constexpr int Ch = Layout<K>::C;
  fen_Image *dst;
  const fen_Image *src;
  Opts o;
  F W, H;  // source size

  const T *srow(F y) const { return row<T>(src->p_dat, src->pitch, y); }

  // Bilinear sample at (x, y) for the layouts other than bytes: 15-bit weights.
  void bilinear(T *d, I64 x, I64 y) const {
    const F X = (F)(x >> 15), Y = (F)(y >> 15);
    const I64 fx = x & (kOne - 1), fy = y & (kOne - 1);
    const T *r0 = srow(Y) + X * Ch, *r1 = srow(Y + 1) + X * Ch;
    for (int c = 0; c < Ch; ++c) {
      if constexpr (K == Kind::kInt32) {
        // 64-bit products: exact for every magnitude.
        const I64 t0 = ((kOne - fx) * r0[c] + fx * r0[c + Ch]) >> 15;
        const I64 t1 = ((kOne - fx) * r1[c] + fx * r1[c + Ch]) >> 15;
        d[c] = (T)((t0 * (kOne - fy) + t1 * fy) >> 15);
      } else if constexpr (K == Kind::kByte) {
        const I64 t0 = ((kOne - fx) * r0[c] + fx * r0[c + Ch]) >> 10;
        const I64 t1 = ((kOne - fx) * r1[c] + fx * r1[c + Ch]) >> 10;
        d[c] = (T)((t0 * (kOne - fy) + t1 * fy) >> 20);
      } else {
        const fen_Uint32 t0 = ((fen_Uint32)(kOne - fx) * r0[c] + (fen_Uint32)fx * r0[c + Ch]) >> 15;
        const fen_Uint32 t1 = ((fen_Uint32)(kOne - fx) * r1[c] + (fen_Uint32)fx * r1[c + Ch]) >> 15;
        d[c] = (T)((t0 * (fen_Uint32)(kOne - fy) + t1 * (fen_Uint32)fy) >> 15);
      }
    }
  }
  void nearest(T *d, I64 x, I64 y) const {
    const T *s = srow((F)(y >> 15)) + (x >> 15) * Ch;
    for (int c = 0; c < Ch; ++c) d[c] = s[c];
  }

  // Interior of a byte row: blocks of 8 in the 7-bit forms, the rest exact.
  void byteInterior(fen_Uint8 *d, I64 j, I64 J, I64 &x, I64 &y, I64 D, I64 E) const {
    if (D <= kBlockStepLimit) {
      for (; J - j >= 8; j += 8, x += 8 * D, y += 8 * E) {
        const F X = (F)(x >> 15), Y = (F)(y >> 15);
        const I64 fx = x & (kOne - 1), fy = y & (kOne - 1);
        const fen_Uint8 *r0 = srow(Y), *r1 = srow(Y + 1);
        if (fy + 8 * E >= 0 && fy + 8 * E < kOne) {
          for (int k = 0; k < 8; ++k) {
            const I64 px = (fx >> 8) + ((k * D + 128) >> 8);
            const F Xk = X + (F)(px >> 7), a = (F)(px & 127);
            const F wy = (F)((fy >> 8) + (I64)floor((double)(k * E + 128) / 256.0));
            // A zero weight reads no neighbour: the rounded position may
            // sit on the last column.
            const F h0 = (r0[Xk] * (128 - a) + (a ? r0[Xk + 1] * a : 0)) >> 7;
            const F h1 = (r1[Xk] * (128 - a) + (a ? r1[Xk + 1] * a : 0)) >> 7;
            const fen_Uint16 v = (fen_Uint16)((fen_Uint16)(h1 * wy + h0 * (128 - wy) + 64) >> 7);
            d[j + k] = (fen_Uint8)(v > 255 ? 255 : v);
          }
        } else {
          I64 px = x, py = y;
          for (int k = 0; k < 8; ++k, px += D, py += E) {
            const F Xk = (F)(px >> 15), Yk = (F)(py >> 15);
            const F a = (F)((px & (kOne - 1)) >> 8), b = (F)((py & (kOne - 1)) >> 8);
            const fen_Uint8 *s0 = srow(Yk) + Xk, *s1 = srow(Yk + 1) + Xk;
            d[j + k] = (fen_Uint8)((((128 - a) * s1[0] + a * s1[1]) * b + ((128 - a) * s0[0] + a * s0[1]) * (128 - b) +
                                    8192) >> 14);
          }
        }
      }
    }
    for (; j < J; ++j, x += D, y += E) bilinear(d + j, x, y);
  }

  // Right border zone of a byte row, nearest, in blocks of 8 where it can.
  void byteRightBorder(fen_Uint8 *d, I64 j, I64 e, I64 &x, I64 &y, I64 D, I64 E) const {
    if (D <= kBlockStepLimit) {
      for (; e - j >= 8; j += 8, x += 8 * D, y += 8 * E) {
        const I64 fy = y & (kOne - 1);
        if (fy + 8 * E >= 0 && fy + 8 * E < kOne) {
          const F X = (F)(x >> 15);
          const fen_Uint8 *r0 = srow((F)(y >> 15));
          for (int k = 0; k < 8; ++k) {
            const I64 px = ((x & (kOne - 1)) >> 8) + ((k * D + 128) >> 8);
            const F Xk = std::min(X + (F)(px >> 7), W - 1);  // the rounding never leaves the row
            d[j + k] = r0[Xk];
          }
        } else {
          for (int k = 0; k < 8; ++k) nearest(d + j + k, x + k * D, y + k * E);
        }
      }
    }
    for (; j < e; ++j, x += D, y += E) nearest(d + j, x, y);
  }

  void setZero(T *d, I64 a, I64 b) const {
    for (I64 j = a; j < b; ++j)
      for (int c = 0; c < Ch; ++c) d[j * Ch + c] = 0;
  }

  // One destination row of luma (or of the single plane).
  void drawRow(T *d, const Spans &sp, I64 B, I64 C, I64 lo, I64 hi, I64 x0, I64 y0, I64 D, I64 E) const {
    auto clampTo = [&](I64 v) { return std::min(std::max(v, lo), hi); };
    if (o.fill) setZero(d, clampTo(B), clampTo(sp.c));
    if (sp.e > sp.c) {
      const I64 I = o.interp ? sp.s1 : sp.c, J = o.interp ? sp.e1 : sp.c;
      // Zones clipped to the destination columns; positions advance from B.
      const I64 z[4] = {clampTo(sp.c), clampTo(I), clampTo(J), clampTo(sp.e)};
      I64 x = x0 + (z[0] - B) * D, y = y0 + (z[0] - B) * E;
      const bool skip = K == Kind::kByte && o.skip_border;
      for (I64 j = z[0]; j < z[1]; ++j, x += D, y += E) {
        if (!skip) nearest(d + j * Ch, x, y);
        else if (o.fill) setZero(d, j, j + 1);
      }
      if constexpr (K == Kind::kByte) {
        byteInterior(d, z[1], z[2], x, y, D, E);
      } else {
        for (I64 j = z[1]; j < z[2]; ++j, x += D, y += E) bilinear(d + j * Ch, x, y);
      }
      if (skip) {
        if (o.fill) setZero(d, z[2], z[3]);
      } else if constexpr (K == Kind::kByte) {
        byteRightBorder(d, z[2], z[3], x, y, D, E);
      } else {
        for (I64 j = z[2]; j < z[3]; ++j, x += D, y += E) nearest(d + j * Ch, x, y);
      }
    }
    if (o.fill && sp.e < dst->width) setZero(d, clampTo(sp.e), clampTo(C));
  }

  // Interpolated chroma from rows r0 and r1 at one fraction (wx, wy from 0
  // to 32): byte k from bytes k and k + 2 of both rows.
  static fen_Uint8 blendByte(const fen_Uint8 *r0, const fen_Uint8 *r1, int k, F wx, F wy) {
    const F g0 = (r0[k] * wy + r1[k] * (32 - wy) + 4) >> 3;
    const F g1 = (r0[k + 2] * wy + r1[k + 2] * (32 - wy) + 4) >> 3;
    return (fen_Uint8)((g0 * wx + g1 * (32 - wx) + 64) >> 7);
  }
  // The first n of the 8 bytes of four pairs, in 16-bit lanes: every sum
  // stays below 2^15, so the lanes give blendByte's bytes. All 10 source
  // bytes of each row are read before a byte is written.
  static void blendFour(fen_Uint8 *out, int n, const fen_Uint8 *r0, const fen_Uint8 *r1, F wx, F wy) {
    const uint16x8_t a0 = vmovl_u8(vld1_u8(r0)), a2 = vmovl_u8(vld1_u8(r0 + 2));
    const uint16x8_t b0 = vmovl_u8(vld1_u8(r1)), b2 = vmovl_u8(vld1_u8(r1 + 2));
    const uint16_t p = (uint16_t)wy, q = (uint16_t)(32 - wy), s = (uint16_t)wx, t = (uint16_t)(32 - wx);
    const uint16x8_t g0 = vshrq_n_u16(vmlaq_n_u16(vmlaq_n_u16(vdupq_n_u16(4), a0, p), b0, q), 3);
    const uint16x8_t g1 = vshrq_n_u16(vmlaq_n_u16(vmlaq_n_u16(vdupq_n_u16(4), a2, p), b2, q), 3);
    const uint8x8_t v = vmovn_u16(vshrq_n_u16(vmlaq_n_u16(vmlaq_n_u16(vdupq_n_u16(64), g0, s), g1, t), 7));
    if (n == 8) {
      vst1_u8(out, v);
    } else {
      fen_Uint8 lanes[8];
      vst1_u8(lanes, v);
      memcpy(out, lanes, (size_t)n);
    }
  }

  // Chroma row of a semiplanar destination (pairs of bytes treated alike).
  void drawChromaRow(F i, bool clip, const Spans &luma, I64 B, I64 C, I64 x0, I64 y0, I64 x1, I64 y1, I64 D,
                     I64 E) const {
    const F dcw = (dst->width + 1) / 2, scw = (W + 1) / 2, sch = (H + 1) / 2;
    fen_Uint8 *d = row<fen_Uint8>(dst->p_dat_u, dst->pitch_u, i / 2);
    I64 c = luma.c, e = luma.e, I = luma.s1, J = luma.e1;
    bool any = luma.any;
    if (clip) {
      // A position is valid while its chroma pair exists (the luma size
      // rounded up to even) and interior while the next pair and row exist.
      const I64 W2 = 2 * (I64)scw * kOne, H2 = 2 * (I64)sch * kOne;
      I64 vs, ve, is, ie;
      bool va, ia;
      clipSpan(B, C, x0, y0, x1, y1, D, E, W2, H2, 0, &vs, &ve, &va);
      clipSpan(B, C, x0, y0, x1, y1, D, E, W2 - 2 * kOne, H2 - 2 * kOne, 0, &is, &ie, &ia);
      any = va && ve > vs;
      if (!any && !o.fill) return;
      if (!any) vs = C, ve = B;
      if (!ia || !any) is = ie = vs;
      c = (vs + 1) & ~(I64)1;
      e = ve & ~(I64)1;
      I = (std::max(is, vs) + 1) & ~(I64)1;
      J = std::min(ie, ve) & ~(I64)1;
    } else if (!o.interp) {
      I = J = c;
    }
    // Bytes of the rectangle's pairs: a clipped span can run past column C
    // when the step is far below a pixel, and nothing is drawn there.
    const I64 bytes = std::min(2 * (I64)dcw, (C + 1) & ~(I64)1);
    auto fill128 = [&](I64 from, I64 n) {
      for (I64 b = std::max<I64>(from, 0); b < from + n && b < bytes; ++b) d[b] = 128;
    };
    if (o.fill && c > B) fill128(B & ~(I64)1, c - B);
    if (any && e > c) {
      const I64 I2 = o.interp_chroma ? std::max(c, std::min(I, e)) : e;
      const I64 J2 = o.interp_chroma ? std::max(I2, std::min(J, e)) : e;
      I64 x = x0 + (c - B) * D, y = y0 + (c - B) * E;
      const fen_Uint8 *P = (const fen_Uint8 *)src->p_dat_u;
      auto prow = [&](I64 yc) { return P + (I64)src->pitch_u * yc; };
      for (I64 j = c & ~(I64)1; j < e && j < C && (j >> 1) < dcw;) {
        if (j < 0) {  // columns left of the destination: advance only
          j += 2, x += 2 * D, y += 2 * E;
          continue;
        }
        const I64 Xc = x >> 16, Yc = y >> 16, fxc = (x >> 1) & (kOne - 1), fyc = (y >> 1) & (kOne - 1);
        fen_Uint8 *out = d + (j & ~(I64)1);
        if (j >= I2 && j < J2) {
          const fen_Uint8 *r0 = prow(Yc) + 2 * Xc, *r1 = prow(Yc + 1) + 2 * Xc;
          if (J2 - j > 8) {
            // Four pairs at once when the step is one source pair per pair
            // and the rows stay; else only the first pair of the same sums.
            const bool four = fxc + 4 * D >= 4 * kOne && fxc + 4 * D < 5 * kOne && fyc + 4 * E >= 0 &&
                              fyc + 4 * E < kOne && Xc + 4 < scw && (j >> 1) + 4 <= dcw;
            const F wx = (F)((kOne - fxc) >> 10), wy = (F)((kOne - fyc) >> 10);
            // The bound is tested once a group: a whole group where it fits,
            // only the bytes inside the rectangle where it ends in the group.
            // One pair always fits (j < C and both even).
            if (!four) {
              out[0] = blendByte(r0, r1, 0, wx, wy), out[1] = blendByte(r0, r1, 1, wx, wy);
            } else {
              blendFour(out, j + 8 <= bytes ? 8 : (int)(bytes - j), r0, r1, wx, wy);
            }
            const int pairs = four ? 4 : 1;
            j += 2 * pairs, x += 2 * D * pairs, y += 2 * E * pairs;
            continue;
          }
          for (int k = 0; k < 2; ++k) {
            const I64 t0 = ((kOne - fxc) * r0[k] + fxc * r0[k + 2]) >> 10;
            const I64 t1 = ((kOne - fxc) * r1[k] + fxc * r1[k + 2]) >> 10;
            out[k] = (fen_Uint8)((t0 * (kOne - fyc) + t1 * fyc) >> 20);
          }
        } else {
          const fen_Uint8 *s = prow(std::min<I64>(Yc, sch - 1)) + 2 * std::min<I64>(Xc, scw - 1);
          out[0] = s[0];
          out[1] = s[1];
        }
        j += 2, x += 2 * D, y += 2 * E;
      }
    }
    if (o.fill && e < dst->width && C > e) fill128(e & ~(I64)1, (std::max<I64>(C - e, 2) + 1) & ~(I64)1);
  }

  // The four-point kernel: destination points dp, source points sp (TL, BL, TR, BR).
  void draw(const Pt *dp, const Pt *sp) const {
    const bool chroma = K == Kind::kByte && isSemiplanar420(dst->format);
    bool clip = false;
    for (int k = 0; k < 4; ++k)
      if (sp[k].x < kOne || sp[k].x > (W - 3) * kOne || sp[k].y < kOne || sp[k].y > (H - 3) * kOne) clip = true;
    const I64 r0 = dp[0].y >> 15, n = (dp[1].y >> 15) - r0;
    const I64 B = dp[0].x >> 15, C = dp[2].x >> 15;
    if (n <= 0 || C <= B) return;
    const I64 dxl = q(sp[1].x - sp[0].x, n), dyl = q(sp[1].y - sp[0].y, n);
    const I64 dxr = q(sp[3].x - sp[2].x, n), dyr = q(sp[3].y - sp[2].y, n);
    const I64 lo = std::max<I64>(B, 0), hi = std::min<I64>(C, dst->width);
    for (I64 i = 0; i < n; ++i) {
      const I64 yd = r0 + i;
      if (yd < 0) continue;
      if (yd >= dst->height) break;
      const I64 x0 = sp[0].x + i * dxl, y0 = sp[0].y + i * dyl;
      const I64 x1 = sp[2].x + i * dxr, y1 = sp[2].y + i * dyr;
      const I64 D = q(x1 - x0, C - B), E = q(y1 - y0, C - B);
      if (D < 1) continue;  // mirrored or degenerate
      const Spans s = spansOf(clip, B, C, x0, y0, x1, y1, D, E, W, H);
      if (!s.any && !o.fill) continue;
      drawRow(row<T>(dst->p_dat, dst->pitch, (F)yd), s, B, C, lo, hi, x0, y0, D, E);
      if (chroma && (yd & 1) == 0) drawChromaRow((F)yd, clip, s, B, C, x0, y0, x1, y1, D, E);
    }
  }
};

// ---- Format table -------------------------------------------------------------

using DrawFn = void (*)(fen_Image *, const fen_Image *, const Opts &, const Pt *, const Pt *);

template <Kind K>
void drawWith(fen_Image *dst, const fen_Image *src, const Opts &o, const Pt *dp, const Pt *sp) {
  Warp<K>{dst, src, o, src->width, src->height}.draw(dp, sp);
}

struct KernelChoice {
  DrawFn fn;
  int bytes;  // per pixel of the first plane
};

// Kernel of a format for the four-point (with4) or the projective functions.
KernelChoice kernelOf(F f, bool with4) {
  if (f == fen_Image_getImageFormat("UINT8") || isSemiplanar420(f)) return {drawWith<Kind::kByte>, 1};
  if (f == fen_Image_getImageFormat("INT32")) return {drawWith<Kind::kInt32>, 4};
  if (with4 && f == fen_Image_getImageFormat("UINT16")) return {drawWith<Kind::kUint16>, 2};
  if (!with4 && fen_Image_isUint8888(f)) return {drawWith<Kind::kQuad>, 4};
  return {nullptr, 0};
}

// Checks shared by all three functions; the kernel through *k.
fen_Result checkImages(const fen_ImageProc *self, const fen_Image *dst, const fen_Image *src, bool with4,
                       KernelChoice *k) {
  if (!self || !dst || !src || dst->format != src->format) return FEN_ERROR_PARAM;
  *k = kernelOf(src->format, with4);
  if (!k->fn) return FEN_ERROR_UNSUPPORTED;
  for (const fen_Image *im : {dst, src}) {
    if (!holds(im, im->width, im->height, k->bytes)) return FEN_ERROR_PARAM;
    if (isSemiplanar420(im->format) && !holdsUV(im, im->width, im->height)) return FEN_ERROR_PARAM;
  }
  return FEN_OK;
}

// ---- What a call reads and writes ------------------------------------------------

// The source positions that a call's quads sample and the destination
// pixels they write. A quad with destination corners dp and source corners
// sp (TL, BL, TR, BR) writes rows [dp[0].y >> 15, dp[1].y >> 15) and
// columns [dp[0].x >> 15, dp[2].x >> 15) (its chroma the pairs of those
// columns in the even rows) and samples only positions on the linear paths
// of its edges and rows, whose steps truncate towards the start: positions
// inside the bounding box of sp.
struct Reach {
  bool bounded = true;                     // false: a node that no box bounds
  bool any = false;                        // some quad writes
  I64 sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;  // source positions, Q15, inclusive
  I64 dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;  // destination pixels [dx0, dx1) x [dy0, dy1), unclipped
  void add(const Pt *dp, const Pt *sp) {
    const I64 r0 = dp[0].y >> 15, r1 = dp[1].y >> 15, B = dp[0].x >> 15, C = dp[2].x >> 15;
    if (r1 <= r0 || C <= B) return;  // the kernel draws nothing
    I64 x0 = sp[0].x, x1 = x0, y0 = sp[0].y, y1 = y0;
    for (int k = 1; k < 4; ++k) {
      x0 = std::min(x0, sp[k].x), x1 = std::max(x1, sp[k].x);
      y0 = std::min(y0, sp[k].y), y1 = std::max(y1, sp[k].y);
    }
    if (!any) {  // a node met before the first drawn quad stays unbounded
      *this = Reach{bounded, true, x0, y0, x1, y1, B, r0, C, r1};
      return;
    }
    sx0 = std::min(sx0, x0), sy0 = std::min(sy0, y0), sx1 = std::max(sx1, x1), sy1 = std::max(sy1, y1);
    dx0 = std::min(dx0, B), dy0 = std::min(dy0, r0), dx1 = std::max(dx1, C), dy1 = std::max(dy1, r1);
  }
};

inline I64 clampI(I64 v, I64 lo, I64 hi) { return std::min(std::max(v, lo), hi); }

// Rows [y0, y1) and units [x0, x1) of a plane of `rows` rows of `units`
// units of `unit` bytes, clipped to the plane.
PlaneBytes partIn(const PlaneBytes &plane, I64 y0, I64 y1, I64 rows, I64 x0, I64 x1, I64 units, I64 unit) {
  y0 = clampI(y0, 0, rows), y1 = clampI(y1, 0, rows), x0 = clampI(x0, 0, units), x1 = clampI(x1, 0, units);
  return fen_image::partOf(plane, (F)y0, (F)(y1 - y0), x0 * unit, (x1 - x0) * unit);
}

// A destination plane that shares a byte with a source plane, or with the
// other destination plane, would have bytes read after (or while) another
// pixel's output reached them, by four bands at once: refused
// (FEN_ERROR_PARAM) where the bytes the call writes meet the bytes it can
// read or each other. Planes apart are served at once; otherwise the reach
// (its grid evaluated once more, nothing written) bounds both: the pixels of
// the box of source positions and the next column and row (the bilinear
// neighbour; the nearest and rounded forms stay inside it), and of the
// chroma the pairs and rows of half those positions and the next pair and
// row; written, the quads' rectangle and its pairs from the first column's
// to the last column's. A reach that no box bounds refuses any shared byte.
template <class ReachOf>
fen_Result checkPlacement(const fen_Image *dst, const fen_Image *src, const KernelChoice &k, ReachOf reachOf) {
  const bool chroma = isSemiplanar420(src->format);
  PlaneBytes written[3], read[3];
  planesOf(dst, chroma ? 3 : 1, dst->width, dst->height, written);
  planesOf(src, chroma ? 3 : 1, src->width, src->height, read);
  if (writtenApartFrom(written, read)) return FEN_OK;
  const Reach r = reachOf();
  if (!r.bounded) return FEN_ERROR_PARAM;
  if (!r.any) return FEN_OK;
  const I64 dw = dst->width, dh = dst->height, W = src->width, H = src->height;
  PlaneBytes w[2] = {}, s[2] = {};
  w[0] = partIn(written[0], r.dy0, r.dy1, dh, r.dx0, r.dx1, dw, k.bytes);
  s[0] = partIn(read[0], r.sy0 >> 15, (r.sy1 >> 15) + 2, H, r.sx0 >> 15, (r.sx1 >> 15) + 2, W, k.bytes);
  if (chroma) {
    // Chroma rows of the even luma rows; pairs, 2 bytes each.
    w[1] = partIn(written[1], (r.dy0 + 1) >> 1, (r.dy1 + 1) >> 1, (dh + 1) / 2, r.dx0 >> 1, (r.dx1 + 1) >> 1,
                  (dw + 1) / 2, 2);
    s[1] = partIn(read[1], r.sy0 >> 16, (r.sy1 >> 16) + 2, (H + 1) / 2, r.sx0 >> 16, (r.sx1 >> 16) + 2, (W + 1) / 2,
                  2);
  }
  return writtenApartFrom(w, s) ? FEN_OK : FEN_ERROR_PARAM;
}

// ---- Projective bands ------------------------------------------------------------

struct RenderRec {
  fen_Image *dst;
  const fen_Image *src;
  const fen_Mvec8Real *m;
  Opts o;
  DrawFn fn;
  F first, end;
};

// The first rows of the four bands and the end, on 32-row steps.
void bandLimits(F height, F (&lim)[5]) {
  const I64 h = height;
  const F v[5] = {0, (F)((h / 4) & ~31), (F)((h / 2) & ~31), (F)((3 * h / 4) & ~31), (F)h};
  for (int b = 0; b < 5; ++b) lim[b] = v[b];
}

// Calls each(bx, by, x1, y1) for the blocks [bx, x1) x [by, y1) of rows
// [first, end) of a w x h destination, in the order a band draws them.
template <class Each>
void forEachBlock(F w, F h, F first, F end, Each each) {
  for (I64 by = first; by < end; by += kBlock) {
    const F y1 = (F)std::min<I64>(std::min<I64>(by + kBlock, end), h);
    for (I64 bx = 0; bx < w; bx += kBlock) each((F)bx, (F)by, (F)std::min<I64>(bx + kBlock, w), y1);
  }
}

enum class Corners { kDrawn, kSkipped, kUnbounded };

// Maps the corners of the block [bx, x1) x [by, y1) through m: dp the
// destination corners, sp the source corners (Q15), TL, BL, TR, BR. A
// corner whose denominator is at most kMinW or that lands beyond kLimit
// skips the block (negated tests, so that NaN does too); a corner that is
// not finite is one that no box bounds.
Corners blockCorners(const double *m, F bx, F by, F x1, F y1, Pt *dp, Pt *sp) {
  const F cx[4] = {bx, bx, x1, x1}, cy[4] = {by, y1, by, y1};
  Corners r = Corners::kDrawn;
  for (int k = 0; k < 4; ++k) {
    const double X = cx[k], Y = cy[k];
    const double ww = m[8] + (m[6] * X + m[7] * Y);
    const double u = (m[2] + (m[0] * X + m[1] * Y)) * 32768.0 / ww;
    const double v = (m[5] + (m[3] * X + m[4] * Y)) * 32768.0 / ww;
    if (!isfinite(u) || !isfinite(v)) return Corners::kUnbounded;
    if (!(ww > kMinW) || !(u <= kLimit) || !(v >= -kLimit) || !(v <= kLimit) || !(u >= -kLimit)) {
      r = Corners::kSkipped;
      continue;
    }
    sp[k] = Pt{(I64)(F)(u + 0.5), (I64)(F)(v + 0.5)};
    dp[k] = Pt{(I64)cx[k] << 15, (I64)cy[k] << 15};
  }
  return r;
}

fen_Result renderBand(const RenderRec &a) {
  if (a.src->width < 1 || a.src->height < 1) return FEN_OK;  // nothing to sample
  forEachBlock(a.dst->width, a.dst->height, a.first, a.end, [&](F bx, F by, F x1, F y1) {
    Pt dp[4], sp[4];
    if (blockCorners(a.m->m, bx, by, x1, y1, dp, sp) == Corners::kDrawn) a.fn(a.dst, a.src, a.o, dp, sp);
  });
  return FEN_OK;
}

// What the bands draw: every block of every band, as they map it.
Reach renderReach(const fen_Image *dst, const fen_Image *src, const fen_Mvec8Real *matrix) {
  Reach r;
  if (src->width < 1 || src->height < 1) return r;  // nothing drawn
  F lim[5];
  bandLimits(dst->height, lim);
  for (int b = 0; b < 4; ++b)
    forEachBlock(dst->width, dst->height, lim[b], lim[b + 1], [&](F bx, F by, F x1, F y1) {
      Pt dp[4], sp[4];
      const Corners c = blockCorners(matrix->m, bx, by, x1, y1, dp, sp);
      if (c == Corners::kUnbounded) r.bounded = false;
      if (c == Corners::kDrawn) r.add(dp, sp);
    });
  return r;
}

fen_Result renderWith(fen_ImageProc *self, const Opts &o, bool need_block, fen_Image *dst, const fen_Image *src,
                      const fen_Mvec8Real *matrix) {
  fen_Result ret = FEN_OK;
  KernelChoice k{nullptr, 0};
  void *block = nullptr;
  auto reach = [&] { return renderReach(dst, src, matrix); };
  FEN_CHECK(ret, checkImages(self, dst, src, false, &k), L_epilogue);
  FEN_CHECK_VALUE(ret, matrix, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK(ret, checkPlacement(dst, src, k, reach), L_epilogue);
  // The kernels keep nothing in the block; it is held for the call as the
  // work-buffer accounting expects.
  block = arenaAlloc(self, ((I64)src->width + 8) * 8);
  if (need_block) FEN_CHECK_VALUE(ret, block, FEN_ERROR_MALLOC, L_epilogue);
  {
    F lim[5];
    bandLimits(dst->height, lim);
    RenderRec rec{dst, src, matrix, o, k.fn, 0, 0};
    for (int b = 0; b < 4; ++b) {
      rec.first = lim[b];
      rec.end = lim[b + 1];
      const fen_Result r = forkOne(self, taskOf<RenderRec, renderBand>, &rec, sizeof rec, &ret);
      ret |= r;
      if (FEN_IS_ERROR(r)) break;  // the bands already forked are joined below
    }
    ret |= fen_ParallelExecutor_join(self->p_executor);
  }
L_epilogue:
  if (self) ret |= arenaFree(self, block);
  return ret;
}

}  // namespace

FEN_EXTERN_C_BEGIN

fen_Result fen_ImageProc_render_with4Points(fen_ImageProc *self, fen_Image *dst, const fen_Int32 *dst_x,
                                            const fen_Int32 *dst_y, const fen_Image *src, const fen_Int32 *src_x,
                                            const fen_Int32 *src_y) {
  fen_Result ret = FEN_OK;
  KernelChoice k{nullptr, 0};
  void *block = nullptr;
  Pt dp[4], sp[4];
  const bool drawn = src && src->width >= 1 && src->height >= 1;  // else nothing to sample
  auto reach = [&] {
    Reach r;
    if (drawn) r.add(dp, sp);
    return r;
  };
  FEN_CHECK_VALUE(ret, dst_x && dst_y && src_x && src_y, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK(ret, checkImages(self, dst, src, true, &k), L_epilogue);
  for (int i = 0; i < 4; ++i) {
    dp[i] = Pt{dst_x[i], dst_y[i]};
    sp[i] = Pt{src_x[i], src_y[i]};
  }
  FEN_CHECK(ret, checkPlacement(dst, src, k, reach), L_epilogue);
  block = arenaAlloc(self, (I64)src->width * 2 + 16);
  FEN_CHECK_VALUE(ret, block, FEN_ERROR_MALLOC, L_epilogue);
  if (drawn) k.fn(dst, src, Opts{true, true, true, false}, dp, sp);
L_epilogue:
  if (self) ret |= arenaFree(self, block);
  return ret;
}

fen_Result fen_ImageProc_render(fen_ImageProc *self, fen_Image *dst, const fen_Image *src,
                                const fen_Mvec8Real *matrix) {
  return renderWith(self, Opts{true, true, false, false}, false, dst, src, matrix);
}

fen_Result fen_ImageProc_render_wParam(fen_ImageProc *self, const fen_Int32 *options, fen_Image *dst,
                                       const fen_Image *src, const fen_Mvec8Real *matrix) {
  if (!options) return FEN_ERROR_PARAM;
  return renderWith(self, Opts{options[0] != 0, options[1] != 0, options[2] != 0, options[3] != 0}, true, dst, src,
                    matrix);
}

FEN_EXTERN_C_END
