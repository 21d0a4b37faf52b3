// 3x3 sharpening over the two-phase row-sum ring (each band first keeps the
// row sums of the rows it shares with its neighbours, then filters its rows
// after a join, so dst may be src), and the serial 8-neighbour Laplacian.
#include "fen_neon.h"
#include "image_proc/fen_image_proc_filters.h"
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc/fen_image_proc_two_phase.h"

using namespace fen_ip;

namespace {

using F = fen_Int32;

struct PairRule {
  const char *dst, *src;
  bool sharpen, laplacian;
  int bytes;  // sample size of the first plane
};
// Accepted (dst, src) pairs; only the first plane is read and written.
const PairRule kPairs[] = {
    {"UINT8", "UINT8", true, true, 1},
    {"UINT8", "YUV420_SEMIPLANAR", true, true, 1},
    {"UINT8", "YVU420_SEMIPLANAR", true, true, 1},
    {"YUV420_PLANAR", "YUV420_PLANAR", true, false, 1},
    {"YUV420_SEMIPLANAR", "YUV420_SEMIPLANAR", true, true, 1},
    {"YVU420_SEMIPLANAR", "YVU420_SEMIPLANAR", true, true, 1},
    {"UINT16", "UINT16", false, true, 2},
    {"FLOAT", "FLOAT", false, true, 4},
};

// Sample size of an accepted pair, 0 when refused.
int pairBytes(const fen_Image *dst, const fen_Image *src, bool laplacian) {
  if (!dst || !src) return 0;
  for (const PairRule &p : kPairs)
    if ((laplacian ? p.laplacian : p.sharpen) && dst->format == fen_Image_getImageFormat(p.dst) &&
        src->format == fen_Image_getImageFormat(p.src))
      return p.bytes;
  return 0;
}

// ---- Sharpening ------------------------------------------------------------

// Ring slots: 0, 1 hold rows b-1, b; 3 holds row e; the others rotate.
constexpr int kRingRows = 4;

struct SharpenRec {
  fen_Image *dst, *src;
  fen_Uint16 *ring;
  fen_Int32 S, first, end;
  fen_RectInt32 band;  // unused: the band is first/end
};

// Row sum r[x] = s[x-1] + s[x] + s[x+1], the edges counting twice.
void rowSum3(fen_Uint16 *r, const fen_Uint8 *s, F W) {
  if (W == 1) {
    r[0] = (fen_Uint16)(3 * s[0]);
    return;
  }
  r[0] = (fen_Uint16)(2 * s[0] + s[1]);
  F x0 = 1;
  for (; x0 + 8 <= W - 1; x0 += 8)
    vst1q_u16(r + x0, vaddw_u8(vaddl_u8(vld1_u8(s + x0 - 1), vld1_u8(s + x0)), vld1_u8(s + x0 + 1)));
  for (F x = x0; x < W - 1; ++x) r[x] = (fen_Uint16)(s[x - 1] + s[x] + s[x + 1]);
  r[W - 1] = (fen_Uint16)(s[W - 2] + 2 * s[W - 1]);
}

inline F clampRow(F y, F H) { return y < 0 ? 0 : (y > H - 1 ? H - 1 : y); }

fen_Result sharpenPrepare(const SharpenRec &a) {
  const F W = a.dst->width, H = a.dst->height;
  if (a.first >= a.end) return FEN_OK;
  const fen_Image *s = a.src;
  rowSum3(a.ring, row<fen_Uint8>(s->p_dat, s->pitch, clampRow(a.first - 1, H)), W);
  rowSum3(a.ring + W, row<fen_Uint8>(s->p_dat, s->pitch, clampRow(a.first, H)), W);
  rowSum3(a.ring + 3 * W, row<fen_Uint8>(s->p_dat, s->pitch, clampRow(a.end, H)), W);
  return FEN_OK;
}

// One output sample: 9c - Sum scaled by S (Q10, via Q15) and added back,
// in 64 bits so that any strength saturates instead of wrapping; equal to
// the 32-bit form wherever that one does not overflow.
inline fen_Uint8 sharpenSample(F c, F sum, F S) {
  const fen_Int64 L = 9 * c - sum;
  fen_Int64 t = ((fen_Int64)S * 32 * L + 16384) >> 15;
  const fen_Int64 v = ((9 * c + t) * 3640 + 16384) >> 15;
  return (fen_Uint8)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Strengths up to this magnitude keep S x 32 x L and every later term of
// sharpenSample within 32 bits (|L| <= 9 x 255), so eight lanes of 32-bit
// arithmetic give its results; stronger ones stay on the 64-bit scalar form.
constexpr F kVectorStrength = 29000;
static_assert((fen_Int64)kVectorStrength * 32 * 9 * 255 + 16384 <= INT32_MAX);

// sharpenSample on eight samples; sums of the three row sums fit 16 bits.
void sharpenBlock(fen_Uint8 *d, const fen_Uint8 *c, const fen_Uint16 *up, const fen_Uint16 *mid,
                  const fen_Uint16 *down, F S) {
  const uint16x8_t sum = vaddq_u16(vaddq_u16(vld1q_u16(up), vld1q_u16(mid)), vld1q_u16(down));
  const uint16x8_t c9 = vmull_u8(vld1_u8(c), vdup_n_u8(9));
  const int16x8_t L = vsubq_s16(vreinterpretq_s16_u16(c9), vreinterpretq_s16_u16(sum));
  const int16x8_t c9s = vreinterpretq_s16_u16(c9);
  auto half = [&](int16x4_t l, int16x4_t nine_c) {
    const int32x4_t round = vdupq_n_s32(16384);
    const int32x4_t t = vshrq_n_s32(vaddq_s32(vmulq_n_s32(vmovl_s16(l), S * 32), round), 15);
    const int32x4_t v = vshrq_n_s32(vaddq_s32(vmulq_n_s32(vaddq_s32(vmovl_s16(nine_c), t), 3640), round), 15);
    return vqmovun_s32(v);  // below 0 gives 0
  };
  const uint16x8_t v = vcombine_u16(half(vget_low_s16(L), vget_low_s16(c9s)), half(vget_high_s16(L), vget_high_s16(c9s)));
  vst1_u8(d, vqmovn_u16(v));  // above 255 gives 255
}

fen_Result sharpenBand(const SharpenRec &a) {
  const F W = a.dst->width;
  const fen_Image *s = a.src;
  fen_Uint16 *slot[kRingRows];
  for (int i = 0; i < kRingRows; ++i) slot[i] = a.ring + (fen_Int64)i * W;
  fen_Uint16 *up = slot[0], *mid = slot[1], *work = slot[2];
  for (F y = a.first; y < a.end; ++y) {
    fen_Uint16 *down;
    if (y + 1 < a.end) {
      rowSum3(work, row<fen_Uint8>(s->p_dat, s->pitch, y + 1), W);
      down = work;
    } else {
      down = slot[3];
    }
    const fen_Uint8 *c = row<fen_Uint8>(s->p_dat, s->pitch, y);
    fen_Uint8 *d = row<fen_Uint8>(a.dst->p_dat, a.dst->pitch, y);
    F x0 = 0;
    if (a.S >= -kVectorStrength && a.S <= kVectorStrength)
      for (; x0 + 8 <= W; x0 += 8) sharpenBlock(d + x0, c + x0, up + x0, mid + x0, down + x0, a.S);
    for (F x = x0; x < W; ++x) d[x] = sharpenSample(c[x], (F)up[x] + mid[x] + down[x], a.S);
    fen_Uint16 *freed = up;
    up = mid;
    mid = down;
    work = freed;
  }
  return FEN_OK;
}

// ---- Laplacian -------------------------------------------------------------

template <class T>
struct LapTraits;
// Each type has the scalar sample and a block of kBlock samples at x with the
// same arithmetic (|L| of at most 8 x 255 fits 16-bit lanes, of 8 x 65535
// 32-bit lanes; the float block keeps the order of the subtractions).
template <>
struct LapTraits<fen_Uint8> {
  static constexpr F kBlock = 16;
  static void block(const fen_Uint8 *u, const fen_Uint8 *c, const fen_Uint8 *d, fen_Uint8 *o, F x) {
    uint8x16_t n[8] = {vld1q_u8(c + x - 1), vld1q_u8(c + x + 1), vld1q_u8(u + x - 1), vld1q_u8(u + x),
                       vld1q_u8(u + x + 1), vld1q_u8(d + x - 1), vld1q_u8(d + x),     vld1q_u8(d + x + 1)};
    const uint8x16_t cc = vld1q_u8(c + x);
    auto half = [&](auto get, uint8x8_t centre) {
      uint16x8_t sum = vaddl_u8(get(n[0]), get(n[1]));
      for (int k = 2; k < 8; ++k) sum = vaddw_u8(sum, get(n[k]));
      const int16x8_t L = vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(centre, 3)), vreinterpretq_s16_u16(sum));
      return vqmovun_s16(vabsq_s16(L));  // saturates at 255
    };
    auto lo = [](uint8x16_t v) { return vget_low_u8(v); };
    auto hi = [](uint8x16_t v) { return vget_high_u8(v); };
    vst1q_u8(o + x, vcombine_u8(half(lo, vget_low_u8(cc)), half(hi, vget_high_u8(cc))));
  }
  static fen_Uint8 out(const fen_Uint8 *u, const fen_Uint8 *c, const fen_Uint8 *d, F x) {
    const F L = 8 * c[x] - c[x - 1] - c[x + 1] - u[x - 1] - u[x] - u[x + 1] - d[x - 1] - d[x] - d[x + 1];
    const F m = L < 0 ? -L : L;
    return (fen_Uint8)(m > 255 ? 255 : m);
  }
};
template <>
struct LapTraits<fen_Uint16> {
  static constexpr F kBlock = 8;
  static void block(const fen_Uint16 *u, const fen_Uint16 *c, const fen_Uint16 *d, fen_Uint16 *o, F x) {
    const uint16x8_t n[8] = {vld1q_u16(c + x - 1), vld1q_u16(c + x + 1), vld1q_u16(u + x - 1), vld1q_u16(u + x),
                             vld1q_u16(u + x + 1), vld1q_u16(d + x - 1), vld1q_u16(d + x),     vld1q_u16(d + x + 1)};
    const uint16x8_t cc = vld1q_u16(c + x);
    auto half = [&](auto get, uint16x4_t centre) {
      uint32x4_t sum = vaddl_u16(get(n[0]), get(n[1]));
      for (int k = 2; k < 8; ++k) sum = vaddw_u16(sum, get(n[k]));
      const int32x4_t L = vsubq_s32(vreinterpretq_s32_u32(vshll_n_u16(centre, 3)), vreinterpretq_s32_u32(sum));
      return vmovn_u32(vreinterpretq_u32_s32(vabsq_s32(L)));  // low 16 bits
    };
    auto lo = [](uint16x8_t v) { return vget_low_u16(v); };
    auto hi = [](uint16x8_t v) { return vget_high_u16(v); };
    vst1q_u16(o + x, vcombine_u16(half(lo, vget_low_u16(cc)), half(hi, vget_high_u16(cc))));
  }
  static fen_Uint16 out(const fen_Uint16 *u, const fen_Uint16 *c, const fen_Uint16 *d, F x) {
    const F L = 8 * c[x] - c[x - 1] - c[x + 1] - u[x - 1] - u[x] - u[x + 1] - d[x - 1] - d[x] - d[x + 1];
    return (fen_Uint16)(L < 0 ? -L : L);
  }
};
template <>
struct LapTraits<fen_Float32> {
  static constexpr F kBlock = 4;
  static void block(const fen_Float32 *u, const fen_Float32 *c, const fen_Float32 *d, fen_Float32 *o, F x) {
    float32x4_t L = vmulq_n_f32(vld1q_f32(c + x), 8.0f);
    const fen_Float32 *const n[8] = {c + x - 1, c + x + 1, u + x - 1, u + x, u + x + 1, d + x - 1, d + x, d + x + 1};
    for (const fen_Float32 *p : n) L = vsubq_f32(L, vld1q_f32(p));
    vst1q_f32(o + x, L);
  }
  static fen_Float32 out(const fen_Float32 *u, const fen_Float32 *c, const fen_Float32 *d, F x) {
    fen_Float32 L = c[x] * 8.0f;
    L -= c[x - 1];
    L -= c[x + 1];
    L -= u[x - 1];
    L -= u[x];
    L -= u[x + 1];
    L -= d[x - 1];
    L -= d[x];
    L -= d[x + 1];
    return L;
  }
};

// Three line buffers of W + 2 samples (one replicated sample each side);
// every source row is copied once, before its output row is written.
template <class T>
void laplacian(fen_Image *dst, const fen_Image *src, T *lines) {
  const F W = dst->width, H = dst->height;
  T *buf[3] = {lines, lines + (W + 2), lines + 2 * (W + 2)};
  auto load = [&](T *b, F y) {
    memcpy(b + 1, row<T>(src->p_dat, src->pitch, clampRow(y, H)), (size_t)W * sizeof(T));
    b[0] = b[1];
    b[W + 1] = b[W];
  };
  load(buf[0], 0);  // row -1 is row 0
  load(buf[1], 0);
  for (F y = 0; y < H; ++y) {
    load(buf[2], y + 1);
    T *d = row<T>(dst->p_dat, dst->pitch, y);
    F x = 0;
    for (; x + LapTraits<T>::kBlock <= W; x += LapTraits<T>::kBlock)
      LapTraits<T>::block(buf[0] + 1, buf[1] + 1, buf[2] + 1, d, x);
    for (; x < W; ++x) d[x] = LapTraits<T>::out(buf[0] + 1, buf[1] + 1, buf[2] + 1, x);
    T *t = buf[0];
    buf[0] = buf[1];
    buf[1] = buf[2];
    buf[2] = t;
  }
}

}  // namespace

FEN_EXTERN_C_BEGIN

fen_Result fen_ImageProc_filterSharpen(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 S) {
  fen_Result ret = FEN_OK;
  fen_Uint16 *ring = nullptr;
  F W, H, n;
  FEN_CHECK_VALUE(ret, self && pairBytes(dst, src, false) == 1, FEN_ERROR_PARAM, L_epilogue);
  W = dst->width;
  H = dst->height;
  FEN_CHECK_VALUE(ret, holds(dst, W, H, 1) && holds(src, W, H, 1), FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_VALUE(ret, samePlaneOrApart(dst, W, src, W), FEN_ERROR_PARAM, L_epilogue);
  if (W == 0 || H == 0) goto L_epilogue;
  n = workerCount(self);
  if (n < 1 || n > H) n = n < 1 ? 1 : H;  // an empty band needs no task; none is not an option
  ring = (fen_Uint16 *)arenaAlloc(self, (fen_Int64)n * kRingRows * W * 2);
  FEN_CHECK_VALUE(ret, ring, FEN_ERROR_MALLOC, L_epilogue);
  {
    SharpenRec rec{dst, src, ring, S, 0, H, {0, 0, 0, 0}};
    if (n == 1) {
      sharpenPrepare(rec);
      sharpenBand(rec);
    } else {
      ret |= forkTwoPhases<SharpenRec, sharpenPrepare, sharpenBand>(
          self, H, n, rec, [&](SharpenRec &r, F k, Span sp) {
            r.ring = ring + (fen_Int64)k * kRingRows * W;
            r.first = sp.first;
            r.end = sp.end;
          });
    }
  }
L_epilogue:
  ret |= arenaFree(self, ring);
  return ret;
}

fen_Result fen_ImageProc_filterLaplacian(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  void *lines = nullptr;
  int bytes = pairBytes(dst, src, true);
  F W, H;
  FEN_CHECK_VALUE(ret, self && bytes, FEN_ERROR_PARAM, L_epilogue);
  W = dst->width;
  H = dst->height;
  FEN_CHECK_VALUE(ret, holds(dst, W, H, bytes) && holds(src, W, H, bytes), FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_VALUE(ret, samePlaneOrApart(dst, (fen_Int64)W * bytes, src, (fen_Int64)W * bytes), FEN_ERROR_PARAM,
                  L_epilogue);
  if (W == 0 || H == 0) goto L_epilogue;  // no row to fetch
  lines = arenaAlloc(self, (fen_Int64)3 * (W + 2) * bytes);
  FEN_CHECK_VALUE(ret, lines, FEN_ERROR_MALLOC, L_epilogue);
  if (bytes == 1)
    laplacian(dst, src, (fen_Uint8 *)lines);
  else if (bytes == 2)
    laplacian(dst, src, (fen_Uint16 *)lines);
  else
    laplacian(dst, src, (fen_Float32 *)lines);
L_epilogue:
  ret |= arenaFree(self, lines);
  return ret;
}

FEN_EXTERN_C_END
