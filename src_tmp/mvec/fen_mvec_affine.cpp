// fen_Mvec6F32: 2x3 affine motion in Q15 fixed point.
#include <string.h>

#include "fen_check.h"
#include "mvec/fen_mvec.h"
#include "mvec/fen_mvec_internal.h"

using namespace fen_mvec;

namespace {

// The low-precision product term: each factor keeps 10 fraction bits.
inline fen_Int32 lowProduct(fen_Int32 u, fen_Int32 v) { return sar(wmul(sar(u, 5), sar(v, 5)), 5); }

// The linear part of mult2 and mult3: both products summed before the shift.
void linearFull(fen_Mvec6F32 *r, const fen_Mvec6F32 &A, const fen_Mvec6F32 &B) {
  r->a = sar(wadd(wmul(A.a, B.a), wmul(A.b, B.c)), 15);
  r->b = sar(wadd(wmul(A.a, B.b), wmul(A.b, B.d)), 15);
  r->c = sar(wadd(wmul(A.c, B.a), wmul(A.d, B.c)), 15);
  r->d = sar(wadd(wmul(A.c, B.b), wmul(A.d, B.d)), 15);
}

void mult2(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 &A, const fen_Mvec6F32 &B) {
  fen_Mvec6F32 r;
  linearFull(&r, A, B);
  // The two rows pre-shift their translation terms differently.
  r.tx = wadd(wadd(A.tx, wmul(sar(A.a, 5), sar(B.tx, 10))), sar(wmul(A.b, sar(B.ty, 10)), 5));
  r.ty = wadd(wadd(A.ty, sar(wmul(A.c, sar(B.tx, 10)), 5)), wmul(sar(A.d, 5), sar(B.ty, 10)));
  *p_dst = r;
}

// The fixed-point inverse; false when the Q21 determinant is 0.
bool inverse(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 &S) {
  fen_Int32 det = sar(wsub(wmul(sar(wadd(S.a, 4), 3), sar(wadd(S.d, 4), 3)), sar(wadd(wmul(S.b, S.c), 32), 6)), 3);
  if (det == 0) return false;
  fen_Int32 r = wdiv(0x40000000, det);  // 1/det in Q9
  fen_Int32 tx_i = sar(wadd(S.tx, 0x4000), 15);
  fen_Int32 ty_i = sar(wadd(S.ty, 0x4000), 15);
  auto q = [r](fen_Int32 v) { return sar(wadd(wmul(r, v), 256), 9); };
  fen_Mvec6F32 o;
  o.a = q(S.d);
  o.b = wneg(q(S.b));
  o.c = wneg(q(S.c));
  o.d = q(S.a);
  o.tx = wsub(wmul(q(S.b), ty_i), wmul(o.a, tx_i));
  o.ty = wsub(wmul(q(S.c), tx_i), wmul(o.d, ty_i));
  *p_dst = o;
  return true;
}

}  // namespace

extern "C" {

fen_Mvec6F32 *fen_create_Mvec6F32(fen_Env *env) {
  return static_cast<fen_Mvec6F32 *>(fen_malloc(env, sizeof(fen_Mvec6F32)));
}

fen_Int32 fen_destroy_Mvec6F32(fen_Env *env, fen_Mvec6F32 *p) {
  if (p != nullptr) (void)fen_free(env, p);
  return 1;
}

fen_Result fen_Mvec6F32_copy(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src) {
  *p_dst = *p_src;
  return FEN_OK;
}

fen_Result fen_Mvec6F32_setIdentity(fen_Mvec6F32 *p) {
  *p = fen_Mvec6F32{0x8000, 0, 0, 0, 0x8000, 0};
  return FEN_OK;
}

fen_Result fen_Mvec6F32_setZero(fen_Mvec6F32 *p) {
  *p = fen_Mvec6F32{0, 0, 0, 0, 0, 0};
  return FEN_OK;
}

fen_Result fen_Mvec6F32_shift(fen_Mvec6F32 *p, fen_Int32 dx, fen_Int32 dy) {
  p->tx = wadd(p->tx, wshl(dx, 15));
  p->ty = wadd(p->ty, wshl(dy, 15));
  return FEN_OK;
}

fen_Result fen_Mvec6F32_trans(const fen_Mvec6F32 *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y) {
  fen_Int32 xo = sar(wadd(wadd(wadd(wmul(p->a, x), wmul(p->b, y)), p->tx), 0x4000), 15);
  fen_Int32 yo = sar(wadd(wadd(wadd(wmul(p->c, x), wmul(p->d, y)), p->ty), 0x4000), 15);
  *p_x = xo;
  *p_y = yo;
  return FEN_OK;
}

fen_Result fen_Mvec6F32_changeOrigin(fen_Mvec6F32 *p, fen_Int32 ox, fen_Int32 oy) {
  p->tx = wadd(p->tx, wsub(wadd(wmul(p->a, ox), wmul(p->b, oy)), wmul(ox, 32768)));
  p->ty = wadd(p->ty, wsub(wadd(wmul(p->c, ox), wmul(p->d, oy)), wmul(oy, 32768)));
  return FEN_OK;
}

fen_Result fen_Mvec6F32_scale(fen_Mvec6F32 *p, fen_Int32 sx, fen_Int32 sy) {
  p->b = sar(wmul(wdiv(wshl(sx, 8), sy), p->b), 8);
  p->c = sar(wmul(wdiv(wshl(sy, 8), sx), p->c), 8);
  p->tx = wmul(sar(p->tx, 8), sar(sx, 7));
  p->ty = wmul(sar(p->ty, 8), sar(sy, 7));
  return FEN_OK;
}

fen_Result fen_Mvec6F32_mult(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2) {
  FEN_REQUIRE(p_dst != nullptr && p_src1 != nullptr && p_src2 != nullptr, FEN_ERROR_PARAM);
  const fen_Mvec6F32 A = *p_src1, B = *p_src2;
  fen_Mvec6F32 r;
  r.a = wadd(lowProduct(A.a, B.a), lowProduct(A.b, B.c));
  r.b = wadd(lowProduct(A.a, B.b), lowProduct(A.b, B.d));
  r.tx = wadd(wadd(A.tx, lowProduct(A.a, B.tx)), lowProduct(A.b, B.ty));
  r.c = wadd(lowProduct(A.c, B.a), lowProduct(A.d, B.c));
  r.d = wadd(lowProduct(A.c, B.b), lowProduct(A.d, B.d));
  r.ty = wadd(wadd(A.ty, lowProduct(A.c, B.tx)), lowProduct(A.d, B.ty));
  *p_dst = r;
  return FEN_OK;
}

fen_Result fen_Mvec6F32_mult2(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2) {
  FEN_REQUIRE(p_dst != nullptr && p_src1 != nullptr && p_src2 != nullptr, FEN_ERROR_PARAM);
  mult2(p_dst, *p_src1, *p_src2);
  return FEN_OK;
}

fen_Result fen_Mvec6F32_mult3(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2) {
  FEN_REQUIRE(p_dst != nullptr && p_src1 != nullptr && p_src2 != nullptr, FEN_ERROR_PARAM);
  const fen_Mvec6F32 A = *p_src1, B = *p_src2;
  fen_Mvec6F32 r;
  linearFull(&r, A, B);
  r.tx = wadd(A.tx, sar(wadd(wmul(sar(A.a, 5), sar(B.tx, 5)), sar(wmul(A.b, B.ty), 10)), 5));
  r.ty = wadd(A.ty, sar(wadd(wmul(sar(A.d, 5), sar(B.ty, 5)), sar(wmul(A.c, B.tx), 10)), 5));
  *p_dst = r;
  return FEN_OK;
}

fen_Result fen_Mvec6F32_multDouble(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2) {
  const fen_Mvec6F32 A = *p_src1, B = *p_src2;
  auto F = [](fen_Int32 v) { return fen_F32ToDouble(v); };
  auto dot = [&](fen_Int32 u0, fen_Int32 v0, fen_Int32 u1, fen_Int32 v1) {
    return fen_DoubleToF32(dAdd(dMul(F(u0), F(v0)), dMul(F(u1), F(v1))));
  };
  fen_Mvec6F32 r;
  r.a = dot(A.a, B.a, A.b, B.c);
  r.b = dot(A.a, B.b, A.b, B.d);
  r.c = dot(A.c, B.a, A.d, B.c);
  r.d = dot(A.c, B.b, A.d, B.d);
  r.tx = wadd(A.tx, dot(A.a, B.tx, A.b, B.ty));
  r.ty = wadd(A.ty, dot(A.c, B.tx, A.d, B.ty));
  *p_dst = r;
  return FEN_OK;
}

fen_Result fen_Mvec6F32_inv(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src) {
  FEN_REQUIRE(p_dst != nullptr && p_src != nullptr, FEN_ERROR_PARAM);
  // Reading the source into a local first also makes p_dst == p_src safe.
  return inverse(p_dst, *p_src) ? FEN_OK : FEN_ERROR;
}

fen_Result fen_Mvec6F32_inv2(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src) {
  FEN_REQUIRE(p_dst != nullptr && p_src != nullptr, FEN_ERROR_PARAM);
  const fen_Double a = fen_F32ToDouble(p_src->a), b = fen_F32ToDouble(p_src->b), tx = fen_F32ToDouble(p_src->tx);
  const fen_Double c = fen_F32ToDouble(p_src->c), d = fen_F32ToDouble(p_src->d), ty = fen_F32ToDouble(p_src->ty);
  const fen_Double det = dSub(dMul(a, d), dMul(b, c));
  if (dIsZero(det)) return FEN_ERROR;
  const fen_Double h = dDiv(dInt(1), det);
  const fen_Double a1 = dMul(d, h), b1 = dNeg(dMul(b, h)), c1 = dNeg(dMul(c, h)), d1 = dMul(a, h);
  const fen_Double tx1 = dNeg(dAdd(dMul(a1, tx), dMul(b1, ty)));
  const fen_Double ty1 = dNeg(dAdd(dMul(c1, tx), dMul(d1, ty)));
  *p_dst = fen_Mvec6F32{fen_DoubleToF32(a1), fen_DoubleToF32(b1), fen_DoubleToF32(tx1),
                        fen_DoubleToF32(c1), fen_DoubleToF32(d1), fen_DoubleToF32(ty1)};
  return FEN_OK;
}

fen_Result fen_Mvec6F32_div(fen_Mvec6F32 *p_dst, const fen_Mvec6F32 *p_src1, const fen_Mvec6F32 *p_src2) {
  FEN_REQUIRE(p_dst != nullptr && p_src1 != nullptr && p_src2 != nullptr, FEN_ERROR_PARAM);
  fen_Mvec6F32 inv;
  if (!inverse(&inv, *p_src2)) return FEN_ERROR;
  mult2(p_dst, *p_src1, inv);
  return FEN_OK;
}

}  // extern "C"
