// Box blurs and box sums with running sums: one line template (horizontal
// passes, transposing or not) and one column template (the vertical pass of
// the sums), each over the sample types and the output arithmetic.
#include <type_traits>

#include "fen_neon.h"
#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

// Output arithmetic of a pass from the window sum S.
enum class Mode {
  kSum,      // S itself (wrapping to the output type)
  kMul64,    // (int64 g * S) >> 15
  kU32,      // (S * g + Add) >> Shift, unsigned 32-bit
  kI32,      // (S * g + Add) >> Shift, signed 32-bit wrapping, arithmetic shift
  kFloat,    // w * S
};

struct PassRec {
  const fen_Image *out, *in;
  fen_Int32 R;
  fen_Int64 g;
  fen_Float32 w;
  fen_RectInt32 band;
};

template <Mode M, fen_Uint32 Add, int Shift, class Out, class Acc>
Out emit(Acc S, const PassRec &a) {
  if constexpr (M == Mode::kFloat) return (Out)(a.w * S);
  else if constexpr (M == Mode::kSum) return (Out)S;
  else if constexpr (M == Mode::kMul64) return (Out)(((fen_Int64)a.g * (fen_Int32)S) >> 15);
  else if constexpr (M == Mode::kU32) return (Out)(((fen_Uint32)S * (fen_Uint32)a.g + Add) >> Shift);
  else return (Out)((fen_Int32)((fen_Uint32)S * (fen_Uint32)a.g + Add) >> Shift);
}

// Lane arithmetic of the running sums: the scalar accumulator's type and
// wrapping (16-bit, 32-bit, single precision), one lane per column or row.
template <class T>
struct Lanes;
template <>
struct Lanes<fen_Uint16> {
  using V = uint16x8_t;
  static V load(const fen_Uint16 *p) { return vld1q_u16(p); }
  static void store(fen_Uint16 *p, V v) { vst1q_u16(p, v); }
  static V add(V a, V b) { return vaddq_u16(a, b); }
  static V sub(V a, V b) { return vsubq_u16(a, b); }
  // Widening products keep the wrapping product free of signed overflow in
  // the portable implementation; the low half is the wrapped product.
  static V scale(V a, fen_Int32 k) {
    return vcombine_u16(vmovn_u32(vmull_n_u16(vget_low_u16(a), (fen_Uint16)k)),
                        vmovn_u32(vmull_n_u16(vget_high_u16(a), (fen_Uint16)k)));
  }
};
template <>
struct Lanes<fen_Int32> {
  using V = uint32x4_t;
  static V load(const fen_Int32 *p) { return vld1q_u32((const uint32_t *)p); }
  static void store(fen_Int32 *p, V v) { vst1q_u32((uint32_t *)p, v); }
  static V add(V a, V b) { return vaddq_u32(a, b); }
  static V sub(V a, V b) { return vsubq_u32(a, b); }
  static V scale(V a, fen_Int32 k) {
    return vcombine_u32(vmovn_u64(vmull_n_u32(vget_low_u32(a), (fen_Uint32)k)),
                        vmovn_u64(vmull_n_u32(vget_high_u32(a), (fen_Uint32)k)));
  }
};
template <>
struct Lanes<fen_Float32> {
  using V = float32x4_t;
  static V load(const fen_Float32 *p) { return vld1q_f32(p); }
  static void store(fen_Float32 *p, V v) { vst1q_f32(p, v); }
  static V add(V a, V b) { return vaddq_f32(a, b); }
  static V sub(V a, V b) { return vsubq_f32(a, b); }
  static V scale(V a, fen_Int32 k) { return vmulq_n_f32(a, (fen_Float32)k); }
};

// emit() on four lanes: 32-bit lanes whose low bits are the scalar result
// (a 16-bit accumulator wraps the same in their low half), float lanes.
template <Mode M, fen_Uint32 Add, int Shift, class V>
V emitLanes(V S, const PassRec &a) {
  if constexpr (M == Mode::kFloat) return vmulq_n_f32(S, a.w);
  else if constexpr (M == Mode::kSum) return S;
  else if constexpr (M == Mode::kMul64) {
    const int32x4_t s = vreinterpretq_s32_u32(S);
    const int32x2_t lo = vmovn_s64(vshrq_n_s64(vmull_n_s32(vget_low_s32(s), (fen_Int32)a.g), 15));
    const int32x2_t hi = vmovn_s64(vshrq_n_s64(vmull_n_s32(vget_high_s32(s), (fen_Int32)a.g), 15));
    return vreinterpretq_u32_s32(vcombine_s32(lo, hi));
  } else {
    const uint32x4_t p = vaddq_u32(Lanes<fen_Int32>::scale(S, (fen_Int32)a.g), vdupq_n_u32(Add));
    if constexpr (M == Mode::kU32) return vshrq_n_u32(p, Shift);
    else return vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(p), Shift));
  }
}

// Rows y .. y+3 of lineBand in the four lanes, same order of operations.
template <class In, class Out, int C, bool Transpose, Mode M, fen_Uint32 Add, int Shift>
void lineBlock4(const PassRec &a, fen_Int32 y) {
  using T = std::conditional_t<std::is_same_v<In, fen_Float32>, fen_Float32, fen_Int32>;
  using L = Lanes<T>;
  const fen_Int32 W = a.in->width, R = a.R;
  const In *s[4];
  for (int r = 0; r < 4; ++r) s[r] = row<In>(a.in->p_dat, a.in->pitch, y + r);
  auto in = [&](fen_Int32 x, int c) {
    const fen_Int64 i = (fen_Int64)(x < 0 ? 0 : (x > W - 1 ? W - 1 : x)) * C + c;
    const T v[4] = {(T)s[0][i], (T)s[1][i], (T)s[2][i], (T)s[3][i]};
    return L::load(v);
  };
  for (int c = 0; c < C; ++c) {
    typename L::V S = L::scale(in(0, c), R + 1);
    if (R >= 1) {
      S = L::add(S, in(0, c));
      for (fen_Int32 k = 1; k <= R - 1; ++k) S = L::add(S, in(k, c));
    }
    for (fen_Int32 x = 0; x < W; ++x) {
      S = L::sub(L::add(S, in(x + R, c)), in(x - R - 1, c));
      T v[4];
      L::store(v, emitLanes<M, Add, Shift>(S, a));
      for (int r = 0; r < 4; ++r) {
        Out *o = Transpose ? row<Out>(a.out->p_dat, a.out->pitch, x) + (fen_Int64)(y + r) * C
                           : row<Out>(a.out->p_dat, a.out->pitch, y + r) + (fen_Int64)x * C;
        o[c] = (Out)v[r];
      }
    }
  }
}

// Running sums along every row of the band's input rows (C channels),
// written transposed (output row x, column y) or in place of the row.
template <class In, class Out, int C, bool Transpose, Mode M, fen_Uint32 Add = 0, int Shift = 0>
fen_Result lineBand(const PassRec &a) {
  using Acc = std::conditional_t<std::is_same_v<In, fen_Float32>, fen_Float32,
                                 std::conditional_t<M == Mode::kSum && sizeof(Out) == 2, fen_Uint16, fen_Uint32>>;
  const fen_Int32 W = a.in->width, R = a.R;
  fen_Int32 y0 = a.band.top;
  for (; y0 + 4 <= a.band.bottom; y0 += 4) lineBlock4<In, Out, C, Transpose, M, Add, Shift>(a, y0);
  for (fen_Int32 y = y0; y < a.band.bottom; ++y) {
    const In *s = row<In>(a.in->p_dat, a.in->pitch, y);
    auto in = [&](fen_Int32 x, int c) -> Acc { return (Acc)s[(x < 0 ? 0 : (x > W - 1 ? W - 1 : x)) * C + c]; };
    for (int c = 0; c < C; ++c) {
      Acc S = (Acc)(in(0, c) * (Acc)(R + 1));
      if (R >= 1) {
        S = (Acc)(S + in(0, c));
        for (fen_Int32 k = 1; k <= R - 1; ++k) S = (Acc)(S + in(k, c));
      }
      for (fen_Int32 x = 0; x < W; ++x) {
        S = (Acc)((Acc)(S + in(x + R, c)) - in(x - R - 1, c));
        Out *o = Transpose ? row<Out>(a.out->p_dat, a.out->pitch, x) + (fen_Int64)y * C
                           : row<Out>(a.out->p_dat, a.out->pitch, y) + (fen_Int64)x * C;
        o[c] = emit<M, Add, Shift, Out>(S, a);
      }
    }
  }
  return FEN_OK;
}

// K vectors of columns (8 K of 16-bit, 4 K of 32-bit samples) starting at x,
// in the same order of operations per column as the scalar loop below.
template <class T, int K>
void columnSumBlock(const PassRec &a, fen_Int32 x) {
  using L = Lanes<T>;
  constexpr int kLanes = 16 / sizeof(T);
  const fen_Int32 H = a.in->height, R = a.R;
  auto in = [&](fen_Int32 y, int k) {
    return L::load(row<T>(a.in->p_dat, a.in->pitch, y < 0 ? 0 : (y > H - 1 ? H - 1 : y)) + x + k * kLanes);
  };
  typename L::V S[K];
  for (int k = 0; k < K; ++k) {
    S[k] = L::scale(in(0, k), R + 1);
    for (fen_Int32 j = 1; j <= R; ++j) S[k] = L::add(S[k], in(j, k));
  }
  for (fen_Int32 y = 0; y < H; ++y) {
    T *o = row<T>(a.out->p_dat, a.out->pitch, y) + x;
    for (int k = 0; k < K; ++k) {
      if (y >= 1) S[k] = L::add(L::sub(S[k], in(y - R - 1, k)), in(y + R, k));
      L::store(o + k * kLanes, S[k]);
    }
  }
}

// Vertical window sums over the band's columns of the whole height.
template <class T>
fen_Result columnSumBand(const PassRec &a) {
  using Acc = std::conditional_t<std::is_same_v<T, fen_Float32>, fen_Float32,
                                 std::conditional_t<sizeof(T) == 2, fen_Uint16, fen_Uint32>>;
  constexpr fen_Int32 kLanes = 16 / sizeof(T);
  const fen_Int32 H = a.in->height, R = a.R;
  auto in = [&](fen_Int32 y, fen_Int32 x) -> Acc {
    return (Acc)row<T>(a.in->p_dat, a.in->pitch, y < 0 ? 0 : (y > H - 1 ? H - 1 : y))[x];
  };
  fen_Int32 x0 = a.band.left;
  for (; x0 + 2 * kLanes <= a.band.right; x0 += 2 * kLanes) columnSumBlock<T, 2>(a, x0);
  for (; x0 + kLanes <= a.band.right; x0 += kLanes) columnSumBlock<T, 1>(a, x0);
  for (fen_Int32 x = x0; x < a.band.right; ++x) {
    Acc S = (Acc)(in(0, x) * (Acc)(R + 1));
    for (fen_Int32 k = 1; k <= R; ++k) S = (Acc)(S + in(k, x));
    for (fen_Int32 y = 0; y < H; ++y) {
      if (y >= 1) S = (Acc)((Acc)(S - in(y - R - 1, x)) + in(y + R, x));
      row<T>(a.out->p_dat, a.out->pitch, y)[x] = (T)S;
    }
  }
  return FEN_OK;
}

// A pass over eighth bands of its input rows (or columns for the column sums).
fen_Result runPass(const fen_ImageProc *self, fen_ParallelTaskRoutine task, const fen_Image *out,
                   const fen_Image *in, fen_Int32 R, fen_Int64 g, fen_Float32 w, bool columns = false) {
  PassRec rec{out, in, R, g, w, {0, 0, in->width, in->height}};
  if (columns) return forkBands(self, Bands(Rule::kEighthColumns, in->width, 1), rec, task, true);
  return forkBands(self, Bands(Rule::kEighth, in->height, 1), rec, task);
}
fen_Result runInline(fen_ParallelTaskRoutine task, const fen_Image *out, const fen_Image *in, fen_Int32 R, fen_Int64 g,
                     fen_Float32 w) {
  PassRec rec{out, in, R, g, w, {0, 0, in->width, in->height}};
  return (fen_Result)task(&rec);
}

template <class Rec, fen_Result (*Fn)(const Rec &)>
constexpr fen_ParallelTaskRoutine T = taskOf<Rec, Fn>;

// Two transposing passes through an arena temporary.
struct TwoPass {
  fen_Int32 tmp_format, in_bytes, out_bytes;
  fen_ParallelTaskRoutine p1, p2;
  fen_Int64 g1, g2;
};

fen_Result twoPass(const fen_ImageProc *self, const fen_Image *dst, const fen_Image *src, const TwoPass &tp,
                   fen_Int32 R, fen_Float32 w, bool serial) {
  fen_Result ret = FEN_OK;
  fen_Image tmp, in = *src;
  const fen_Int32 W = dst->width, H = dst->height;
  FEN_CHECK_COND(ret, holds(dst, W, H, tp.out_bytes) && holds(src, W, H, tp.in_bytes), FEN_ERROR_PARAM, L_exit);
  if (W == 0 || H == 0) goto L_exit;
  in.width = W;
  in.height = H;
  FEN_CHECK(ret, fen_construct_Image(&tmp, self->p_env), L_exit);
  FEN_CHECK(ret, fen_Image_init(&tmp, H, W, nullptr, tp.tmp_format), L_exit_tmp);
  if (serial) {
    FEN_CHECK(ret, runInline(tp.p1, &tmp, &in, R, tp.g1, w), L_exit_tmp);
    FEN_CHECK(ret, runInline(tp.p2, dst, &tmp, R, tp.g2, w), L_exit_tmp);
  } else {
    FEN_CHECK(ret, runPass(self, tp.p1, &tmp, &in, R, tp.g1, w), L_exit_tmp);
    FEN_CHECK(ret, runPass(self, tp.p2, dst, &tmp, R, tp.g2, w), L_exit_tmp);
  }
L_exit_tmp:
  ret |= fen_destruct_Image(&tmp);
L_exit:
  return ret;
}

fen_Int64 weightOf(fen_Int64 scale, fen_Int32 n) { return n == 0 ? 0 : scale / n; }
fen_Float32 floatWeight(fen_Int32 n) { return 1.0f / (fen_Float32)n; }

constexpr fen_Int32 U8 = FEN_IMAGE_FORMAT_UINT8, U16 = FEN_IMAGE_FORMAT_UINT16, I32 = FEN_IMAGE_FORMAT_INT32,
                    F32 = FEN_IMAGE_FORMAT_FLOAT, RGB = FEN_IMAGE_FORMAT_RGB888, U88 = FEN_IMAGE_FORMAT_UINT88;

// Sums with separate horizontal and vertical sizes.
fen_Result boxSums(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 nx, fen_Int32 ny, bool u16_ok,
                   fen_Int32 rgb_limit) {
  fen_Result ret = FEN_OK;
  fen_Image tmp;
  fen_Int32 W, H, sf;
  FEN_CHECK_COND(ret, self && dst && src && nx >= 1 && ny >= 1, FEN_ERROR_PARAM, L_exit);
  W = dst->width;
  H = dst->height;
  sf = src->format;
  if (sf == RGB && dst->format == FEN_IMAGE_FORMAT_RGB161616) {
    const TwoPass tp{FEN_IMAGE_FORMAT_RGB161616, 3, 6, T<PassRec, lineBand<fen_Uint8, fen_Uint16, 3, true, Mode::kSum>>,
                     T<PassRec, lineBand<fen_Uint16, fen_Uint16, 3, true, Mode::kSum>>, 0, 0};
    FEN_CHECK_COND(ret, nx <= rgb_limit && ny <= rgb_limit, FEN_ERROR_PARAM, L_exit);
    // Separate sizes: the two passes take their own half-widths.
    FEN_CHECK_COND(ret, holds(dst, W, H, 6) && holds(src, W, H, 3), FEN_ERROR_PARAM, L_exit);
    if (W == 0 || H == 0) goto L_exit;
    FEN_CHECK(ret, fen_construct_Image(&tmp, self->p_env), L_exit);
    FEN_CHECK(ret, fen_Image_init(&tmp, H, W, nullptr, FEN_IMAGE_FORMAT_RGB161616), L_exit_tmp);
    {
      fen_Image in = *src;
      in.width = W;
      in.height = H;
      FEN_CHECK(ret, runPass(self, tp.p1, &tmp, &in, (nx - 1) >> 1, 0, 0), L_exit_tmp);
      FEN_CHECK(ret, runPass(self, tp.p2, dst, &tmp, (ny - 1) >> 1, 0, 0), L_exit_tmp);
    }
    goto L_exit_tmp;
  }
  {
    struct Case {
      fen_Int32 format, bytes;
      fen_ParallelTaskRoutine rows, cols;
    } const cases[] = {
        {I32, 4, T<PassRec, lineBand<fen_Int32, fen_Int32, 1, false, Mode::kSum>>, T<PassRec, columnSumBand<fen_Int32>>},
        {U16, 2, T<PassRec, lineBand<fen_Uint16, fen_Uint16, 1, false, Mode::kSum>>, T<PassRec, columnSumBand<fen_Uint16>>},
        {F32, 4, T<PassRec, lineBand<fen_Float32, fen_Float32, 1, false, Mode::kSum>>,
         T<PassRec, columnSumBand<fen_Float32>>},
    };
    const Case *c = nullptr;
    for (const Case &k : cases)
      if (k.format == sf && dst->format == sf && (k.format != U16 || u16_ok)) c = &k;
    FEN_CHECK_COND(ret, c, FEN_ERROR_PARAM, L_exit);
    FEN_CHECK_COND(ret, holds(dst, W, H, c->bytes) && holds(src, W, H, c->bytes), FEN_ERROR_PARAM, L_exit);
    if (W == 0 || H == 0) goto L_exit;
    FEN_CHECK(ret, fen_construct_Image(&tmp, self->p_env), L_exit);
    FEN_CHECK(ret, fen_Image_init(&tmp, W, H, nullptr, sf), L_exit_tmp);
    {
      fen_Image in = *src;
      in.width = W;
      in.height = H;
      FEN_CHECK(ret, runPass(self, c->rows, &tmp, &in, nx / 2, 0, 0), L_exit_tmp);
      FEN_CHECK(ret, runPass(self, c->cols, dst, &tmp, ny / 2, 0, 0, true), L_exit_tmp);
    }
  }
L_exit_tmp:
  ret |= fen_destruct_Image(&tmp);
L_exit:
  return ret;
}

}  // namespace

fen_Result fen_ImageProc_boxBlur(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n) {
  fen_Result ret = FEN_OK;
  const TwoPass *tp = nullptr;
  fen_Int32 sf, df;
  FEN_CHECK_COND(ret, self && dst && src && n >= 1, FEN_ERROR_PARAM, L_exit);
  sf = src->format;
  df = dst->format;
  {
    const fen_Int64 d = weightOf(32768, n);
    static_assert(sizeof(fen_Int64) == 8);
    const TwoPass u8{I32, 1, 1, T<PassRec, lineBand<fen_Uint8, fen_Int32, 1, true, Mode::kMul64>>,
                     T<PassRec, lineBand<fen_Int32, fen_Uint8, 1, true, Mode::kU32, 0, 15>>, d, d};
    const TwoPass i32{I32, 4, 4, T<PassRec, lineBand<fen_Int32, fen_Int32, 1, true, Mode::kMul64>>,
                      T<PassRec, lineBand<fen_Int32, fen_Int32, 1, true, Mode::kMul64>>, d, d};
    const TwoPass u16{U16, 2, 2, T<PassRec, lineBand<fen_Uint16, fen_Uint16, 1, true, Mode::kU32, 0, 15>>,
                      T<PassRec, lineBand<fen_Uint16, fen_Uint16, 1, true, Mode::kU32, 0, 15>>, d, d};
    const TwoPass f32{F32, 4, 4, T<PassRec, lineBand<fen_Float32, fen_Float32, 1, true, Mode::kFloat>>,
                      T<PassRec, lineBand<fen_Float32, fen_Float32, 1, true, Mode::kFloat>>, 0, 0};
    if ((sf == U8 || isSemiplanar420(sf)) && sf == df) tp = &u8;
    else if (sf == I32 && df == I32) tp = &i32;
    else if (sf == U16 && df == U16) tp = &u16;
    else if (sf == F32 && df == F32) tp = &f32;
    FEN_CHECK_COND(ret, tp, FEN_ERROR_UNSUPPORTED, L_exit);
    FEN_CHECK(ret, twoPass(self, dst, src, *tp, (n - 1) >> 1, floatWeight(n), true), L_exit);
  }
L_exit:
  return ret;
}

fen_Result fen_ImageProc_boxBlur2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n) {
  fen_Result ret = FEN_OK;
  fen_Int32 sf, df;
  FEN_CHECK_COND(ret, self && dst && src && n >= 1, FEN_ERROR_PARAM, L_exit);
  sf = src->format;
  df = dst->format;
  {
    const fen_Int64 g10 = weightOf(1024, n), g20 = weightOf(1048576, n), g15 = weightOf(32768, n);
    const TwoPass rgb{FEN_IMAGE_FORMAT_RGB161616, 3, 3,
                      T<PassRec, lineBand<fen_Uint8, fen_Uint16, 3, true, Mode::kU32, 512, 10>>,
                      T<PassRec, lineBand<fen_Uint16, fen_Uint8, 3, true, Mode::kU32, 0x80000, 20>>, g10, g20};
    const TwoPass u8{U16, 1, 1, T<PassRec, lineBand<fen_Uint8, fen_Uint16, 1, true, Mode::kU32, 512, 10>>,
                     T<PassRec, lineBand<fen_Uint16, fen_Uint8, 1, true, Mode::kU32, 0x80000, 20>>, g10, g20};
    const TwoPass i32{I32, 4, 4, T<PassRec, lineBand<fen_Int32, fen_Int32, 1, true, Mode::kI32, 0x4000, 15>>,
                      T<PassRec, lineBand<fen_Int32, fen_Int32, 1, true, Mode::kI32, 0x4000, 15>>, g15, g15};
    const TwoPass u16{U16, 2, 2, T<PassRec, lineBand<fen_Uint16, fen_Uint16, 1, true, Mode::kU32, 0x4000, 15>>,
                      T<PassRec, lineBand<fen_Uint16, fen_Uint16, 1, true, Mode::kU32, 0x4000, 15>>, g15, g15};
    const TwoPass f32{F32, 4, 4, T<PassRec, lineBand<fen_Float32, fen_Float32, 1, true, Mode::kFloat>>,
                      T<PassRec, lineBand<fen_Float32, fen_Float32, 1, true, Mode::kFloat>>, 0, 0};
    const TwoPass u88{I32, 2, 2, T<PassRec, lineBand<fen_Uint8, fen_Uint16, 2, true, Mode::kU32, 512, 10>>,
                      T<PassRec, lineBand<fen_Uint16, fen_Uint8, 2, true, Mode::kU32, 0x80000, 20>>, g10, g20};
    const fen_Float32 w = floatWeight(n);
    const fen_Int32 R = (n - 1) >> 1;
    if (sf == RGB && df == RGB) {
      FEN_CHECK(ret, twoPass(self, dst, src, rgb, R, w, false), L_exit);
    } else if (df == U8 && (sf == U8 || isSemiplanar420(sf))) {
      FEN_CHECK(ret, twoPass(self, dst, src, u8, R, w, false), L_exit);
    } else if (isSemiplanar420(sf) && sf == df) {
      // Luma, then the chroma pairs (each channel alone) with box ((n >> 1) + 1) | 1.
      const fen_Int32 n2 = ((n >> 1) + 1) | 1;
      const TwoPass uv{I32, 2, 2, T<PassRec, lineBand<fen_Uint8, fen_Uint16, 2, true, Mode::kU32, 0x4000, 15>>,
                       T<PassRec, lineBand<fen_Uint16, fen_Uint8, 2, true, Mode::kU32, 0x4000, 15>>,
                       weightOf(32768, n2), weightOf(32768, n2)};
      fen_Image dv, sv;
      // Each plane's passes read it whole before they write: only the luma,
      // written before the chroma is read, must stay off the chroma planes.
      FEN_CHECK_COND(ret, laterPlanesApart(dst, dst->width, dst->height, src, dst->width, dst->height, 3), FEN_ERROR_PARAM, L_exit);
      // The chroma rows are checked before the luma is written.
      FEN_CHECK_COND(ret, holdsUV(dst, dst->width, dst->height) && holdsUV(src, dst->width, dst->height),
                     FEN_ERROR_PARAM, L_exit);
      FEN_CHECK(ret, twoPass(self, dst, src, u8, R, w, false), L_exit);
      FEN_CHECK(ret, fen_construct_Image(&dv, self->p_env), L_exit);
      FEN_CHECK(ret, fen_construct_Image(&sv, self->p_env), L_exit_dv);
      {
        const fen_ImageBorrow1 db{dst->p_dat_u, dst->pitch_u}, sb{src->p_dat_u, src->pitch_u};
        FEN_CHECK(ret, fen_Image_initWithPitch(&dv, dst->width >> 1, dst->height >> 1, &db, U88), L_exit_sv);
        FEN_CHECK(ret, fen_Image_initWithPitch(&sv, dst->width >> 1, dst->height >> 1, &sb, U88), L_exit_sv);
      }
      FEN_CHECK(ret, twoPass(self, &dv, &sv, uv, (n2 - 1) >> 1, w, false), L_exit_sv);
    L_exit_sv:
      ret |= fen_destruct_Image(&sv);
    L_exit_dv:
      ret |= fen_destruct_Image(&dv);
    } else if (sf == I32 && df == I32) {
      FEN_CHECK(ret, twoPass(self, dst, src, i32, R, w, false), L_exit);
    } else if (sf == U16 && df == U16) {
      FEN_CHECK(ret, twoPass(self, dst, src, u16, R, w, false), L_exit);
    } else if (sf == F32 && df == F32) {
      FEN_CHECK(ret, twoPass(self, dst, src, f32, R, w, false), L_exit);
    } else if (sf == U88 && df == U88) {
      FEN_CHECK(ret, twoPass(self, dst, src, u88, R, w, false), L_exit);
    } else {
      FEN_CHECK_COND(ret, false, FEN_ERROR_PARAM, L_exit);
    }
  }
L_exit:
  return ret;
}

fen_Result fen_ImageProc_boxSum(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n) {
  return boxSums(self, dst, src, n, n, true, 15);
}

fen_Result fen_ImageProc_boxSum2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 nx, fen_Int32 ny) {
  return boxSums(self, dst, src, nx, ny, false, 25);
}
