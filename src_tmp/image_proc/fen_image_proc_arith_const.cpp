// Pixel arithmetic with a constant and bit shifts. One operation template
// over (operation, element types); the accepted pairs are tables.
#include <math.h>

#include "image_proc/fen_image_proc_arith_impl.h"

using namespace fen_ip;

namespace {

enum class COp { kSub, kSubr, kAdd, kMul, kMax, kMin };

// The integer constant: trunc(v + eps) in double, saturated, NaN 0.
fen_Int32 intOf(fen_Float32 v, double eps) {
  const double d = (double)v + eps;
  if (d != d) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return (fen_Int32)d;
}

struct Const {
  fen_Int32 k;
  fen_Float32 v;
};

template <COp O, class D, class S>
struct ConstOp {
  Const c;
  void operator()(D *d, S s) const {
    if constexpr (std::is_same_v<D, fen_Float32>) {
      const fen_Float32 v = c.v;
      switch (O) {
        case COp::kSub: *d = s - v; break;
        case COp::kSubr: *d = v - s; break;
        case COp::kAdd: *d = s + v; break;
        case COp::kMul: *d = s * v; break;
        case COp::kMax: *d = s >= v ? s : v; break;
        case COp::kMin: *d = s <= v ? s : v; break;
      }
    } else {
      const fen_Uint32 a = (fen_Uint32)(fen_Int32)s, k = (fen_Uint32)c.k;
      fen_Int32 r = 0;
      switch (O) {
        case COp::kSub: r = (fen_Int32)(a - k); break;
        case COp::kSubr: r = (fen_Int32)(k - a); break;
        case COp::kAdd: r = (fen_Int32)(a + k); break;
        case COp::kMul: r = (fen_Int32)(a * k); break;
        case COp::kMax: r = (fen_Int32)a > c.k ? (fen_Int32)a : c.k; break;
        case COp::kMin: r = (fen_Int32)a < c.k ? (fen_Int32)a : c.k; break;
      }
      constexpr fen_Int32 hi = sizeof(D) == 1 ? 255 : 65535;
      // Narrow destinations clamp, except the maximum, the minimum and the
      // 16-bit sum, which keep the low bits.
      const bool wrap = O == COp::kMax || O == COp::kMin || (O == COp::kAdd && sizeof(D) == 2);
      if constexpr (sizeof(D) < 4)
        *d = wrap ? (D)r : (D)(r < 0 ? 0 : (r > hi ? hi : r));
      else
        *d = (D)r;
    }
  }
};

template <COp O>
fen_Result constOp(fen_Image *dst, fen_Image *src, fen_Float32 v) {
  if (!dst || !src) return FEN_ERROR_PARAM;
  const Const c{intOf(v, O == COp::kMul ? 1e-9 : 1e-5), v};
  const fen_Int32 sf = src->format, df = dst->format;
  auto run = [&](auto d, auto s) {
    using D = decltype(d);
    using S = decltype(s);
    return runMap<D, S, void>(nullptr, dst, src, nullptr, ConstOp<O, D, S>{c}, true);
  };
  if (sf == FEN_IMAGE_FORMAT_UINT8 && df == sf) return run(fen_Uint8{}, fen_Uint8{});
  if (sf == FEN_IMAGE_FORMAT_UINT8 && df == FEN_IMAGE_FORMAT_INT32) return run(fen_Int32{}, fen_Uint8{});
  if (sf == FEN_IMAGE_FORMAT_INT32 && df == sf) return run(fen_Int32{}, fen_Int32{});
  if (sf == FEN_IMAGE_FORMAT_UINT16 && df == sf && O != COp::kSubr) return run(fen_Uint16{}, fen_Uint16{});
  if (sf == FEN_IMAGE_FORMAT_FLOAT && df == sf) return run(fen_Float32{}, fen_Float32{});
  return FEN_ERROR_PARAM;
}

// Shifts: right by n >= 0 (logical for unsigned sources), left by -n.
template <class D, class S>
struct ShiftOp {
  fen_Int32 n;
  void operator()(D *d, S s) const {
    if (n >= 0)
      *d = (D)(s >> n);
    else
      *d = (D)((fen_Uint32)s << -n);
  }
};

}  // namespace

fen_Result fen_ImageProc_n_sub(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Float32 v) {
  return constOp<COp::kSub>(dst, src, v);
}
fen_Result fen_ImageProc_n_subr(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Float32 v) {
  return constOp<COp::kSubr>(dst, src, v);
}
fen_Result fen_ImageProc_n_add(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Float32 v) {
  return constOp<COp::kAdd>(dst, src, v);
}
fen_Result fen_ImageProc_n_mul(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Float32 v) {
  return constOp<COp::kMul>(dst, src, v);
}
fen_Result fen_ImageProc_n_max(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Float32 v) {
  return constOp<COp::kMax>(dst, src, v);
}
fen_Result fen_ImageProc_n_min(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Float32 v) {
  return constOp<COp::kMin>(dst, src, v);
}

fen_Result fen_ImageProc_n_shift(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n) {
  if (!self || !dst || !src || n < -31 || n > 31) return FEN_ERROR_PARAM;
  const fen_Int32 sf = src->format, df = dst->format;
  const bool luma8 = sf == FEN_IMAGE_FORMAT_UINT8 || isSemiplanar420(sf);
  auto banded = [&](auto d, auto s) {
    using D = decltype(d);
    using S = decltype(s);
    return runMap<D, S, void>(self, dst, src, nullptr, ShiftOp<D, S>{n}, false, Rule::kWorker4);
  };
  // The serial pairs shift right only.
  auto serial = [&](auto d, auto s) -> fen_Result {
    using D = decltype(d);
    using S = decltype(s);
    if (n < 0) return FEN_ERROR_PARAM;
    return runMap<D, S, void>(self, dst, src, nullptr, ShiftOp<D, S>{n}, true);
  };
  if (sf == FEN_IMAGE_FORMAT_UINT16 && df == FEN_IMAGE_FORMAT_UINT8) return banded(fen_Uint8{}, fen_Uint16{});
  if (luma8 && df == FEN_IMAGE_FORMAT_UINT16) return banded(fen_Uint16{}, fen_Uint8{});
  if (sf == FEN_IMAGE_FORMAT_UINT16 && df == FEN_IMAGE_FORMAT_UINT16) return banded(fen_Uint16{}, fen_Uint16{});
  if (sf == FEN_IMAGE_FORMAT_UINT8 && df == FEN_IMAGE_FORMAT_UINT8) return serial(fen_Uint8{}, fen_Uint8{});
  if (sf == FEN_IMAGE_FORMAT_INT32 && df == FEN_IMAGE_FORMAT_UINT8) return serial(fen_Uint8{}, fen_Int32{});
  if (luma8 && df == FEN_IMAGE_FORMAT_INT32) return serial(fen_Int32{}, fen_Uint8{});
  if (sf == FEN_IMAGE_FORMAT_INT32 && df == FEN_IMAGE_FORMAT_INT32) return serial(fen_Int32{}, fen_Int32{});
  if (sf == FEN_IMAGE_FORMAT_INT32 && df == FEN_IMAGE_FORMAT_UINT16) return serial(fen_Uint16{}, fen_Int32{});
  return FEN_ERROR_PARAM;
}
