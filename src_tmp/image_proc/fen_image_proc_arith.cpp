// Pixel arithmetic between images: one operation template over (operation,
// element types); each operation's accepted pairs are a table of (A format,
// destination format, how it runs). B must have A's format.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <initializer_list>

#include "image_proc/fen_image_proc_arith_impl.h"

using namespace fen_ip;

namespace {

enum class BOp { kAdd, kSub, kAbsSub, kMul, kDiv, kMax, kMin, kMla };

template <BOp O, class D, class S>
struct BinOp {
  void operator()(D *d, S a, S b) const {
    if constexpr (std::is_same_v<D, fen_Float32>) {
      switch (O) {
        case BOp::kAdd: *d = a + b; break;
        case BOp::kSub: *d = a - b; break;
        case BOp::kAbsSub: *d = fabsf(a - b); break;
        case BOp::kMul: *d = a * b; break;
        case BOp::kDiv: *d = a / b; break;
        case BOp::kMax: *d = a >= b ? a : b; break;
        case BOp::kMin: *d = a <= b ? a : b; break;
        case BOp::kMla: {
          const fen_Float32 p = a * b;  // two roundings (the build never fuses)
          *d = *d + p;
          break;
        }
      }
    } else {
      const fen_Uint32 x = (fen_Uint32)(fen_Int32)a, y = (fen_Uint32)(fen_Int32)b;
      const fen_Int32 sa = (fen_Int32)x, sb = (fen_Int32)y, diff = (fen_Int32)(x - y);
      fen_Int64 r = 0;
      switch (O) {
        case BOp::kAdd: r = (fen_Int32)(x + y); break;
        case BOp::kSub:
          // 8- and 16-bit results clamp to 0..255 (UINT16 too); UINT8 -> INT32 at 0.
          if constexpr (sizeof(D) < 4) r = diff < 0 ? 0 : (diff > 255 ? 255 : diff);
          else if constexpr (sizeof(S) == 1) r = diff < 0 ? 0 : diff;
          else r = diff;
          break;
        case BOp::kAbsSub: r = diff < 0 ? (fen_Int32)(0u - (fen_Uint32)diff) : diff; break;
        case BOp::kMul:
          if constexpr (sizeof(D) == 2) r = (fen_Int64)x * y > 65535 ? 65535 : (fen_Int64)x * y;
          else r = (fen_Int32)(x * y);
          break;
        case BOp::kDiv:
          r = sb == 0 ? 0 : (sa == INT32_MIN && sb == -1 ? INT32_MIN : sa / sb);
          break;
        case BOp::kMax: r = sa > sb ? sa : sb; break;
        case BOp::kMin: r = sa < sb ? sa : sb; break;
        case BOp::kMla: break;
      }
      *d = (D)r;
    }
  }
};

// How a pair runs.
enum class Run { kSerial, kEighth, kWorker4, kColourDiff };
struct PairCase {
  fen_Int32 a, d;  // A format, destination format (0: the same as A)
  Run run;
};
constexpr fen_Int32 U8 = FEN_IMAGE_FORMAT_UINT8, U16 = FEN_IMAGE_FORMAT_UINT16, I32 = FEN_IMAGE_FORMAT_INT32,
                    F32 = FEN_IMAGE_FORMAT_FLOAT, YUV = FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR,
                    YVU = FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;

// Per operation the pairs it accepts (A -> destination).
struct OpTable {
  BOp op;
  PairCase pairs[12];
};
const OpTable kTables[] = {
    {BOp::kAdd, {{U8, U8, Run::kSerial}, {YUV, U8, Run::kSerial}, {YVU, U8, Run::kSerial}, {YUV, YUV, Run::kSerial},
                 {YVU, YVU, Run::kSerial}, {U8, I32, Run::kSerial}, {I32, I32, Run::kSerial}, {F32, F32, Run::kEighth}}},
    {BOp::kSub, {{U8, U8, Run::kSerial}, {YUV, U8, Run::kSerial}, {YUV, YUV, Run::kSerial}, {YVU, YVU, Run::kSerial},
                 {U8, I32, Run::kSerial}, {I32, I32, Run::kSerial}, {U16, U16, Run::kSerial}, {F32, F32, Run::kEighth}}},
    {BOp::kAbsSub, {{U8, U8, Run::kSerial}, {YUV, U8, Run::kColourDiff}, {YVU, U8, Run::kColourDiff},
                    {YUV, YUV, Run::kSerial}, {YVU, YVU, Run::kSerial}, {U8, I32, Run::kSerial},
                    {I32, I32, Run::kSerial}, {U16, U16, Run::kSerial}, {F32, F32, Run::kSerial}}},
    {BOp::kMul, {{U8, U8, Run::kSerial}, {U8, I32, Run::kSerial}, {I32, I32, Run::kSerial}, {U16, U16, Run::kSerial},
                 {F32, F32, Run::kEighth}}},
    {BOp::kDiv, {{I32, I32, Run::kSerial}, {F32, F32, Run::kEighth}}},
    {BOp::kMax, {{U8, U8, Run::kSerial}, {U8, I32, Run::kSerial}, {I32, I32, Run::kSerial}, {F32, F32, Run::kSerial}}},
    {BOp::kMin, {{U8, U8, Run::kWorker4}, {U8, I32, Run::kSerial}, {I32, I32, Run::kWorker4},
                 {U16, U16, Run::kWorker4}, {F32, F32, Run::kWorker4}}},
    {BOp::kMla, {{F32, F32, Run::kEighth}}},
};

// ---- Colour-difference map -------------------------------------------------

struct DiffRec {
  const fen_Image *dst, *a, *b;
  fen_Int32 v_first;
  fen_RectInt32 band;
};

fen_Result colourDiffBand(const DiffRec &r) {
  const fen_Int32 W = r.dst->width, H = r.dst->height, vec = 8 * (W / 8), even = W & ~1;
  for (fen_Int32 i = r.band.top; i < r.band.bottom; i += 2)
    for (fen_Int32 y : {i, i + 1 < H ? i + 1 : H - 1}) {
      const fen_Uint8 *ya = row<fen_Uint8>(r.a->p_dat, r.a->pitch, y), *yb = row<fen_Uint8>(r.b->p_dat, r.b->pitch, y);
      const fen_Uint8 *ca = row<fen_Uint8>(r.a->p_dat_u, r.a->pitch_u, i >> 1);
      const fen_Uint8 *cb = row<fen_Uint8>(r.b->p_dat_u, r.b->pitch_u, i >> 1);
      fen_Uint8 *d = row<fen_Uint8>(r.dst->p_dat, r.dst->pitch, y);
      auto px = [&](fen_Int32 x) {
        const fen_Int32 j = x & ~1, dY = ya[x] - yb[x];
        const fen_Int32 dU = ca[j + r.v_first] - cb[j + r.v_first], dV = ca[j + 1 - r.v_first] - cb[j + 1 - r.v_first];
        fen_Int32 m;
        if (x < vec) {
          m = abs(64 * dY + 89 * dV);
          m = std::max(m, abs(64 * dY - 22 * dU - 45 * dV));
          m = std::max(m, abs(64 * dY + 113 * dU));
          m = (m + 32) >> 6;
        } else {
          const fen_Int32 tR = (45941 * dV + 16384) >> 15, tG = (16384 - 23396 * dV - 11272 * dU) >> 15,
                          tB = (58065 * dU + 16384) >> 15;
          m = std::max(abs(dY + tR), std::max(abs(dY + tG), abs(dY + tB)));
        }
        d[x] = (fen_Uint8)(m < 255 ? m : 255);
      };
      for (fen_Int32 x = 0; x < (vec > even ? vec : even); ++x) px(x);
      if (W & 1) {
        if (W == 1)
          px(0);
        else
          d[W - 1] = d[W - 2];
      }
    }
  return FEN_OK;
}

template <BOp O, class D, class S>
fen_Result runOp(const fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b, Run run) {
  const Rule rule = run == Run::kWorker4 ? Rule::kWorker4 : Rule::kEighth;
  return runMap<D, S, S>(self, dst, a, b, BinOp<O, D, S>{}, run == Run::kSerial, rule);
}

template <BOp O>
fen_Result binary(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  const PairCase *pc = nullptr;
  if (!dst || !a || !b) return FEN_ERROR_PARAM;
  for (const OpTable &t : kTables)
    if (t.op == O)
      for (const PairCase &p : t.pairs)
        if (p.a != 0 && p.a == a->format && p.d == dst->format) pc = &p;
  if (!pc || b->format != a->format) return FEN_ERROR_PARAM;
  if (pc->run != Run::kSerial && !self) return FEN_ERROR_PARAM;
  const fen_Int32 af = a->format, df = dst->format;
  if (pc->run == Run::kColourDiff) {
    const fen_Int32 W = dst->width, H = dst->height;
    if (!holds(dst, W, H, 1) || !holds(a, W, H, 1) || !holds(b, W, H, 1) || !holdsUV(a, W, H) || !holdsUV(b, W, H))
      return FEN_ERROR_PARAM;
    // The bands read luma and chroma of both sources.
    if (!planesSameOrApart(dst, 1, a, 3, W, H) || !planesSameOrApart(dst, 1, b, 3, W, H)) return FEN_ERROR_PARAM;
    return forkBands(self, Bands(Rule::kQuarter, H, 1), DiffRec{dst, a, b, af == YVU, {0, 0, W, 0}},
                     taskOf<DiffRec, colourDiffBand>);
  }
  if constexpr (O == BOp::kMla) return runOp<O, fen_Float32, fen_Float32>(self, dst, a, b, pc->run);
  else {
    if (af == F32) return runOp<O, fen_Float32, fen_Float32>(self, dst, a, b, pc->run);
    if (af == I32) return runOp<O, fen_Int32, fen_Int32>(self, dst, a, b, pc->run);
    if (af == U16) return runOp<O, fen_Uint16, fen_Uint16>(self, dst, a, b, pc->run);
    if (df == I32) return runOp<O, fen_Int32, fen_Uint8>(self, dst, a, b, pc->run);
    return runOp<O, fen_Uint8, fen_Uint8>(self, dst, a, b, pc->run);
  }
}

template <class D, class S>
struct AbsOp {
  void operator()(D *d, S s) const {
    if constexpr (std::is_same_v<S, fen_Float32>)
      *d = fabsf(s);
    else if constexpr (std::is_same_v<S, fen_Int32>)
      *d = (D)(s < 0 ? 0u - (fen_Uint32)s : (fen_Uint32)s);
    else
      *d = (D)s;
  }
};

}  // namespace

fen_Result fen_ImageProc_abs(fen_ImageProc *, fen_Image *dst, fen_Image *src) {
  if (!dst || !src) return FEN_ERROR_PARAM;
  const fen_Int32 sf = src->format, df = dst->format;
  if (sf == I32 && df == U8) return runMap<fen_Uint8, fen_Int32, void>(nullptr, dst, src, nullptr, AbsOp<fen_Uint8, fen_Int32>{}, true);
  if (sf == U8 && df == I32) return runMap<fen_Int32, fen_Uint8, void>(nullptr, dst, src, nullptr, AbsOp<fen_Int32, fen_Uint8>{}, true);
  if (sf == I32 && df == I32) return runMap<fen_Int32, fen_Int32, void>(nullptr, dst, src, nullptr, AbsOp<fen_Int32, fen_Int32>{}, true);
  if (sf == F32 && df == F32)
    return runMap<fen_Float32, fen_Float32, void>(nullptr, dst, src, nullptr, AbsOp<fen_Float32, fen_Float32>{}, true);
  return FEN_ERROR_PARAM;
}

fen_Result fen_ImageProc_add(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kAdd>(self, dst, a, b);
}
fen_Result fen_ImageProc_sub(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kSub>(self, dst, a, b);
}
fen_Result fen_ImageProc_abssub(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kAbsSub>(self, dst, a, b);
}
fen_Result fen_ImageProc_mul(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kMul>(self, dst, a, b);
}
fen_Result fen_ImageProc_div(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kDiv>(self, dst, a, b);
}
fen_Result fen_ImageProc_max(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kMax>(self, dst, a, b);
}
fen_Result fen_ImageProc_min(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kMin>(self, dst, a, b);
}
fen_Result fen_ImageProc_mla(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b) {
  return binary<BOp::kMla>(self, dst, a, b);
}
