// The look-ahead arithmetic of decoding: where the picture lies in an
// output box, and how much of the frame an output uses.
#include "interface/fen_pressjet_engine.h"

namespace {

// Q15 position rounded up or down to a whole pixel (toward -inf, +inf).
fen_Int64 floorPixel(fen_Int64 q) { return q >> 15; }
fen_Int64 ceilPixel(fen_Int64 q) { return -((-q) >> 15); }
fen_Int32 evenDown(fen_Int32 v) { return v & ~1; }

// Reduction of the inverse transform that serves a Q15 scale: 3 up to 1/8,
// 2 up to 1/4, 1 up to 1/2, else 0.
fen_Int32 reduction(fen_Int32 s) { return s <= 0x1000 ? 3 : s <= 0x2000 ? 2 : s <= 0x4000 ? 1 : 0; }

// An edge e (Q15) against its limit n: n when it reaches it, else the
// whole pixels before it.
fen_Int32 edge(fen_Int64 e, fen_Int32 n) { return ceilPixel(e) >= n ? n : (fen_Int32)floorPixel(e); }

// Decoded x of an output column, in Q15 of decoded pixels.
fen_Int64 decodedQ15(fen_Int64 x, fen_Int64 offset, fen_Int64 inv) { return (x * 32768 - offset) * inv + 16384; }

}  // namespace

fen_Result fen_Pressjet_fitSize(fen_Int32 W, fen_Int32 H, const fen_RectInt32 *target, fen_Int32 rotation,
                                fen_Int32 format, fen_Int32 A, fen_Int32 B, fen_Int32 OW, fen_Int32 OH,
                                fen_PressjetFit *fit) {
  if (fit == NULL || W <= 0 || H <= 0 || A <= 0 || B <= 0) return FEN_ERROR_PARAM;
  fen_Int32 L = 0, T = 0, R = W, Bt = H;
  if (target != NULL && target->right > 0 && target->bottom > 0) {
    L = target->left > 0 ? target->left : 0;
    T = target->top > 0 ? target->top : 0;
    R = target->right < W ? target->right : W;
    Bt = target->bottom < H ? target->bottom : H;
  }
  if (R <= L || Bt <= T) return FEN_ERROR_PARAM;
  const bool odd = (rotation & 1) != 0;
  const fen_Int64 a = odd ? B : A, b = odd ? A : B;
  const fen_Int64 ax = (((R - L) >> 1) + a * 32768) / (R - L), ay = (((Bt - T) >> 1) + b * 32768) / (Bt - T);
  const fen_Int64 s = ax < ay ? ax : ay;
  const fen_Int32 e = reduction((fen_Int32)(s < 0x7FFFFFFF ? s : 0x7FFFFFFF));
  const fen_Int32 f = e == 3 ? 4 : e;
  const fen_Int64 Wr = (W + f) >> e, Hr = (H + f) >> e, S = s << e;
  const fen_Int32 cx = (fen_Int32)((((R + L) * s + 0x4000) >> 15) >> 1);
  const fen_Int32 cy = (fen_Int32)((((Bt + T) * s + 0x4000) >> 15) >> 1);
  // Offsets along the box's width (wo) and height (ho).
  const fen_Int32 wo = odd ? evenDown((A >> 1) - cy) : evenDown((OW >> 1) - cx);
  const fen_Int32 ho = odd ? evenDown((B >> 1) - cx) : evenDown((OH >> 1) - cy);
  const fen_Int32 we = edge(S * (odd ? Hr : Wr) + ((fen_Int64)wo << 15), A);
  const fen_Int32 he = edge(S * (odd ? Wr : Hr) + ((fen_Int64)ho << 15), B);
  fit->width = we - wo < A ? we - wo : A;
  fit->height = he - ho < B ? he - ho : B;
  fit->offset_x = evenDown((fen_Int32)((((fen_Int64)A - fit->width) * 16384 + 0x7000) >> 15));
  fit->offset_y = evenDown((fen_Int32)((((fen_Int64)B - fit->height) * 16384 + 0x7000) >> 15));
  if (fen_Image_isYuv420(format) || fen_Image_isYvu420(format)) {
    fit->width += fit->width & 1;
    fit->height += fit->height & 1;
  } else if (fen_Image_isYuv422(format) || fen_Image_isYvu422(format)) {
    fit->width += fit->width & 1;
  }
  return FEN_OK;
}

fen_Int32 fen_Pressjet_decodeAreaRatio(fen_Int32 Wo, fen_Int32 Ho, fen_Int32 W, fen_Int32 H, fen_Int32 Mw,
                                       fen_Int32 Mh, fen_Int32 scale_x, fen_Int32 scale_y, fen_Int64 offset_x,
                                       fen_Int64 offset_y, fen_Int32 rotation, const fen_RectInt32 *rect) {
  if (rect == NULL || scale_x <= 0 || scale_y <= 0 || W <= 0 || H <= 0 || Mw <= 0 || Mh <= 0) return 0;
  const fen_Int32 ex = reduction(scale_x), ey = reduction(scale_y);
  const fen_Int32 e = ex < ey ? ex : ey;
  const fen_Int64 Sx = (fen_Int64)scale_x << e, Sy = (fen_Int64)scale_y << e;
  fen_Int64 x0 = ceilPixel(offset_x), y0 = ceilPixel(offset_y);
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  fen_Int64 x1 = ceilPixel(Sx * W + offset_x), y1 = ceilPixel(Sy * H + offset_y);
  if (x1 < x0 + 1) x1 = x0 + 1;
  if (y1 < y0 + 1) y1 = y0 + 1;
  const bool odd = rotation == 90 || rotation == 270;
  const fen_Int64 xl = odd ? Ho : Wo, yl = odd ? Wo : Ho;
  if (x1 > xl) x1 = xl;
  if (y1 > yl) y1 = yl;
  if (x0 < rect->left) x0 = rect->left;
  if (x1 > rect->right) x1 = rect->right;
  if (y0 < rect->top) y0 = rect->top;
  if (y1 > rect->bottom) y1 = rect->bottom;
  const fen_Int64 ix = ((fen_Int64)1 << 30) / Sx, iy = ((fen_Int64)1 << 30) / Sy;
  const fen_Int64 mw = Mw >> e > 0 ? Mw >> e : 1, mh = Mh >> e > 0 ? Mh >> e : 1;
  const fen_Int64 c1 = ((decodedQ15(x1, offset_x, ix) >> 15) + 32767) >> 15;
  const fen_Int64 r1 = ((decodedQ15(y1, offset_y, iy) >> 15) + 32767) >> 15;
  const fen_Int64 col_end = (c1 + mw - 1) / mw, col_start = (decodedQ15(x0, offset_x, ix) >> 30) / mw;
  const fen_Int64 row_end = (r1 + mh - 1) / mh, row_start = (decodedQ15(y0, offset_y, iy) >> 30) / mh;
  fen_Int64 used = (col_end - col_start) * (row_end - row_start);
  if (used < 0) used = 0;
  const fen_Int64 total = (fen_Int64)((W + Mw - 1) / Mw) * ((H + Mh - 1) / Mh);
  return (fen_Int32)((used * 32768 + total / 2) / total);
}
