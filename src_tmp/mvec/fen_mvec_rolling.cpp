// fen_MvecRolling: rolling-shutter motion in software doubles, so that its
// results do not depend on the floating-point unit.
#include "mvec/fen_mvec.h"
#include "mvec/fen_mvec_internal.h"

using namespace fen_mvec;

extern "C" {

fen_MvecRolling *fen_create_MvecRolling(fen_Env *env) {
  return static_cast<fen_MvecRolling *>(fen_malloc(env, sizeof(fen_MvecRolling)));
}

fen_Result fen_destroy_MvecRolling(fen_Env *env, fen_MvecRolling *p) {
  return p != nullptr ? fen_free(env, p) : FEN_OK;
}

fen_Result fen_MvecRolling_copy(fen_MvecRolling *p_dst, const fen_MvecRolling *p_src) {
  *p_dst = *p_src;
  return FEN_OK;
}

fen_Result fen_MvecRolling_setIdentity(fen_MvecRolling *p) {
  *p = fen_MvecRolling{0, 0, 0, 0, dInt(1), 0};
  return FEN_OK;
}

fen_Result fen_MvecRolling_setZero(fen_MvecRolling *p) {
  *p = fen_MvecRolling{0, 0, 0, 0, 0, 0};
  return FEN_OK;
}

fen_Result fen_MvecRolling_shift(fen_MvecRolling *p, fen_Int32 dx, fen_Int32 dy) {
  p->c = dAdd(p->c, dInt(dx));
  p->f = dAdd(p->f, dInt(dy));
  return FEN_OK;
}

fen_Result fen_MvecRolling_trans(const fen_MvecRolling *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x,
                                 fen_Int32 y) {
  const fen_Double yd = dInt(y), yy = dInt(wmul(y, y));
  *p_x = fen_DoubleToInt32(dAdd(dAdd(dAdd(dMul(p->a, yy), dMul(p->b, yd)), p->c), dInt(x)));
  *p_y = fen_DoubleToInt32(dAdd(dAdd(dMul(p->d, yy), dMul(p->e, yd)), p->f));
  return FEN_OK;
}

fen_Result fen_MvecRolling_changeOrigin(fen_MvecRolling *p, fen_Int32 ox, fen_Int32 oy) {
  (void)ox;
  const fen_Double o = dInt(oy), oo = dInt(wmul(oy, oy)), two = dInt(2);
  const fen_MvecRolling s = *p;
  p->b = dAdd(dMul(dMul(two, s.a), o), s.b);
  p->c = dAdd(dAdd(dMul(s.a, oo), dMul(s.b, o)), s.c);
  p->e = dAdd(dMul(dMul(two, s.d), o), s.e);
  p->f = dSub(dAdd(dAdd(dMul(s.d, oo), dMul(s.e, o)), s.f), o);
  return FEN_OK;
}

fen_Result fen_MvecRolling_scale(fen_MvecRolling *p, fen_Int32 sx, fen_Int32 sy) {
  const fen_Double q15 = dInt(32768);
  const fen_Double X = dDiv(dInt(sx), q15), Y = dDiv(dInt(sy), q15);
  p->a = dDiv(dMul(p->a, X), dMul(Y, Y));
  p->b = dDiv(dMul(p->b, X), Y);
  p->c = dMul(p->c, X);
  p->d = dDiv(p->d, Y);
  p->f = dMul(p->f, Y);
  return FEN_OK;
}

fen_Result fen_MvecRolling_mult(fen_MvecRolling *, const fen_MvecRolling *, const fen_MvecRolling *) {
  return FEN_ERROR_UNSUPPORTED;
}

}  // extern "C"
