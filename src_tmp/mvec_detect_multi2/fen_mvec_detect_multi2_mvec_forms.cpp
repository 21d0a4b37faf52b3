// The detector's operations on the shared motion matrices: Q15 affine
// compositions and the resolution changes in Q15 and in doubles.
#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"

namespace {

typedef __int128 Wide;

// The low 32 bits of a wide value, as two's complement.
fen_Int32 lo32(Wide v) { return (fen_Int32)(fen_Uint32)(unsigned __int128)v; }
fen_Int32 add32(fen_Int32 a, Wide b) { return lo32((Wide)a + b); }
// (a b + c d) >> 15 with exact products.
Wide dot15(fen_Int32 a, fen_Int32 b, fen_Int32 c, fen_Int32 d) { return ((Wide)a * b + (Wide)c * d) >> 15; }

fen_Mvec6F32 mult6(const fen_Mvec6F32 &a, const fen_Mvec6F32 &b) {
  fen_Mvec6F32 r;
  r.a = lo32(dot15(a.a, b.a, a.b, b.c));
  r.b = lo32(dot15(a.a, b.b, a.b, b.d));
  r.tx = add32(a.tx, dot15(a.a, b.tx, a.b, b.ty));
  r.c = lo32(dot15(a.c, b.a, a.d, b.c));
  r.d = lo32(dot15(a.c, b.b, a.d, b.d));
  r.ty = add32(a.ty, dot15(a.c, b.tx, a.d, b.ty));
  return r;
}

// S1 (full image to the image shrunk by r with origin o) and S2, its
// reverse, in Q15.
fen_Mvec6F32 shrinkQ15(fen_Int32 r, fen_Int32 ox, fen_Int32 oy) {
  const fen_Int64 f = 0x4000 / r - 0x4000, s = 0x8000 / r;
  return fen_Mvec6F32{(fen_Int32)s, 0, lo32(f - (fen_Int64)ox * 0x8000 / r), 0, (fen_Int32)s,
                      lo32(f - (fen_Int64)oy * 0x8000 / r)};
}
fen_Mvec6F32 expandQ15(fen_Int32 r, fen_Int32 ox, fen_Int32 oy) {
  const fen_Int64 f = 0x4000 / r - 0x4000, s = (fen_Int64)r * 0x8000;
  return fen_Mvec6F32{lo32(s), 0, lo32((fen_Int64)ox * 0x8000 - f * r), 0, lo32(s),
                      lo32((fen_Int64)oy * 0x8000 - f * r)};
}
const fen_Mvec6F32 kDownQ15 = {0x4000, 0, -0x6000, 0, 0x4000, -0x6000};
const fen_Mvec6F32 kUpQ15 = {0x10000, 0, 0xC000, 0, 0x10000, 0xC000};

// L . (M . R), the right-hand product first.
fen_Mvec6F32 sandwich6(const fen_Mvec6F32 &l, const fen_Mvec6F32 &m, const fen_Mvec6F32 &r) {
  return mult6(l, mult6(m, r));
}

fen_Mvec8Real affine8(double a, double tx, double ty) {
  fen_Mvec8Real m;
  fen_Mvec8Real_setIdentity(&m);
  m.m[0] = m.m[4] = a;
  m.m[2] = tx;
  m.m[5] = ty;
  return m;
}
fen_Mvec8Real shrinkReal(fen_Int32 r, fen_Int32 ox, fen_Int32 oy) {
  const double h = 0.5 / r - 0.5;
  fen_Mvec8Real m = affine8(1.0 / r, h - (double)ox / r, 0.0);
  m.m[5] = h - (double)oy / r;
  return m;
}
fen_Mvec8Real expandReal(fen_Int32 r, fen_Int32 ox, fen_Int32 oy) {
  const double h = 0.5 / r - 0.5;
  fen_Mvec8Real m = affine8((double)r, (double)ox - r * h, 0.0);
  m.m[5] = (double)oy - r * h;
  return m;
}

fen_Result sandwich8(fen_Mvec8Real *dst, const fen_Mvec8Real &l, const fen_Mvec8Real *m, const fen_Mvec8Real &r) {
  fen_Mvec8Real t;
  fen_Result ret = fen_Mvec8Real_mult(&t, m, &r);
  ret |= fen_Mvec8Real_mult(dst, &l, &t);
  return ret;
}

}  // namespace

extern "C" {

// ---- fen_Mvec6F32 ------------------------------------------------------------

fen_Result fen_MvecDetectMulti2_Mvec6F32_mult(fen_Mvec6F32 *dst, const fen_Mvec6F32 *a, const fen_Mvec6F32 *b) {
  if (dst == nullptr || a == nullptr || b == nullptr) return FEN_ERROR_PARAM;
  *dst = mult6(*a, *b);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_inv(fen_Mvec6F32 *dst, const fen_Mvec6F32 *p) {
  if (dst == nullptr || p == nullptr) return FEN_ERROR_PARAM;
  const fen_Mvec6F32 m = *p;
  const Wide det = (Wide)m.a * m.d - (Wide)m.b * m.c;
  if (det == 0) {
    fen_Mvec6F32_setIdentity(dst);
    return FEN_ERROR_PARAM;
  }
  // Left shifts as products: the operands may be negative.
  const Wide q30 = (Wide)1 << 30, q15 = 0x8000;
  dst->a = lo32((Wide)m.d * q30 / det);
  dst->b = lo32(-((Wide)m.b * q30 / det));
  dst->c = lo32(-((Wide)m.c * q30 / det));
  dst->d = lo32((Wide)m.a * q30 / det);
  dst->tx = lo32(((Wide)m.b * m.ty - (Wide)m.d * m.tx) * q15 / det);
  dst->ty = lo32(-(((Wide)m.a * m.ty - (Wide)m.c * m.tx) * q15 / det));
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_transF32(const fen_Mvec6F32 *m, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x0,
                                                  fen_Int32 y0) {
  if (m == nullptr || p_x == nullptr || p_y == nullptr) return FEN_ERROR_PARAM;
  *p_x = add32(m->tx, dot15(m->a, x0, m->b, y0));
  *p_y = add32(m->ty, dot15(m->c, x0, m->d, y0));
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_changeOrigin(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 ox,
                                                      fen_Int32 oy) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  const fen_Mvec6F32 s = *m;
  *dst = s;
  dst->tx = lo32((Wide)s.tx + dot15(s.a, ox, s.b, oy) - ox);
  dst->ty = lo32((Wide)s.ty + dot15(s.c, ox, s.d, oy) - oy);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_shiftF32(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 dx,
                                                  fen_Int32 dy) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  *dst = *m;
  dst->tx = add32(dst->tx, dx);
  dst->ty = add32(dst->ty, dy);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_output(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 ratio,
                                                fen_Int32 ox, fen_Int32 oy) {
  if (dst == nullptr || m == nullptr || ratio < 1) return FEN_ERROR_PARAM;
  *dst = sandwich6(expandQ15(ratio, ox, oy), *m, shrinkQ15(ratio, ox, oy));
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_input(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 ratio, fen_Int32 ox,
                                               fen_Int32 oy) {
  if (dst == nullptr || m == nullptr || ratio < 1) return FEN_ERROR_PARAM;
  *dst = sandwich6(shrinkQ15(ratio, ox, oy), *m, expandQ15(ratio, ox, oy));
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_upscale(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  *dst = sandwich6(kUpQ15, *m, kDownQ15);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_setBase(fen_Mvec6F32 *dst, const fen_Mvec6F32 *m, fen_Int32 n) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  fen_Mvec6F32 r = *m;
  for (fen_Int32 i = 0; i < n; i++) r = sandwich6(kDownQ15, r, kUpQ15);
  *dst = r;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec6F32_toMvec8Real(fen_Mvec8Real *dst, const fen_Mvec6F32 *m) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  const fen_Mvec6F32 s = *m;
  fen_Mvec8Real_setIdentity(dst);
  const fen_Int32 v[6] = {s.a, s.b, s.tx, s.c, s.d, s.ty};
  for (int i = 0; i < 6; i++) dst->m[i] = v[i] / 32768.0;
  return FEN_OK;
}

// ---- fen_Mvec8Real -------------------------------------------------------------

fen_Result fen_MvecDetectMulti2_Mvec8Real_toMvec6F32(fen_Mvec6F32 *dst, const fen_Mvec8Real *m) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  fen_Int32 v[6];
  for (int i = 0; i < 6; i++) v[i] = fen_mvec::toInt32(m->m[i] * 32768 / m->m[8]);
  *dst = fen_Mvec6F32{v[0], v[1], v[2], v[3], v[4], v[5]};
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec8Real_normalize(fen_Mvec8Real *dst, const fen_Mvec8Real *m) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  fen_Mvec8Real r = *m;
  const double w = r.m[8];
  for (int i = 0; i < 9; i++) r.m[i] /= w;
  *dst = r;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec8Real_changeOrigin(fen_Mvec8Real *dst, const fen_Mvec8Real *m, double ox,
                                                       double oy) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  return fen_Ravurezu2_Util_Mvec8Real_changeOrigin(dst, m, ox, oy);
}

fen_Result fen_MvecDetectMulti2_Mvec8Real_shiftF32(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 dx,
                                                   fen_Int32 dy) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  *dst = *m;
  dst->m[2] += dst->m[8] * dx / 32768;
  dst->m[5] += dst->m[8] * dy / 32768;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Mvec8Real_output(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 ratio,
                                                 fen_Int32 ox, fen_Int32 oy) {
  if (dst == nullptr || m == nullptr || ratio < 1) return FEN_ERROR_PARAM;
  return sandwich8(dst, expandReal(ratio, ox, oy), m, shrinkReal(ratio, ox, oy));
}

fen_Result fen_MvecDetectMulti2_Mvec8Real_input(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 ratio,
                                                fen_Int32 ox, fen_Int32 oy) {
  if (dst == nullptr || m == nullptr || ratio < 1) return FEN_ERROR_PARAM;
  return sandwich8(dst, shrinkReal(ratio, ox, oy), m, expandReal(ratio, ox, oy));
}

fen_Result fen_MvecDetectMulti2_Mvec8Real_upscale(fen_Mvec8Real *dst, const fen_Mvec8Real *m) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  return sandwich8(dst, affine8(2.0, 1.5, 1.5), m, affine8(0.5, -0.75, -0.75));
}

fen_Result fen_MvecDetectMulti2_Mvec8Real_setBase(fen_Mvec8Real *dst, const fen_Mvec8Real *m, fen_Int32 n) {
  if (dst == nullptr || m == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  fen_Mvec8Real r = *m;
  const fen_Mvec8Real d = affine8(0.5, -0.75, -0.75), u = affine8(2.0, 1.5, 1.5);
  for (fen_Int32 i = 0; i < n; i++) ret |= sandwich8(&r, d, &r, u);
  *dst = r;
  return ret;
}

}  // extern "C"
