// Adaptive 7x7 sharpening: both Gaussians of a pixel from one pass over the
// source (two row rings of Q5 horizontal results), combined per pixel with a
// dead zone. One template over the luma layout of a row: every byte, every
// second byte (from 0 or 1), or two of each 4-byte group (bytes 0-1 or 2-3).
// Which columns use the 16-bit split arithmetic is part of the result and
// follows the layout.
#include "image_proc/fen_image_proc_filters.h"
#include "image_proc/fen_image_proc_gauss_taps.h"
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc/fen_image_proc_two_phase.h"

using namespace fen_ip;

namespace {

using F = fen_Int32;
constexpr int kRingRows = 10;  // slots 0-5 band top, 6 working, 7-9 band end

// Luma byte position of pixel x in a row: stride and offset per pixel, or
// pairs in 4-byte groups; and whether the split forms apply.
struct LumaLayout {
  int step, first;  // byte of pixel x: step * x + first (pairs: 0)
  int pair_first;   // pairs: byte of pixel x = (x / 2) * 4 + pair_first + (x & 1); -1 if not paired
  bool split;
  F at(F x) const { return pair_first < 0 ? step * x + first : (x >> 1) * 4 + pair_first + (x & 1); }
  F rowBytes(F W) const { return pair_first < 0 ? step * (W - 1) + first + 1 : (W + 1) / 2 * 4; }
};
constexpr LumaLayout kPlain{1, 0, -1, true}, kYcyc{2, 0, -1, true}, kCycy{2, 1, -1, true};
constexpr LumaLayout kYycc{0, 0, 0, false}, kCcyy{0, 0, 2, false};

struct FormatRule {
  const char *name;
  LumaLayout lay;
};
const FormatRule kFormats[] = {
    {"YUV422_YUYV", kYcyc},       {"YUV422_YVYU", kYcyc},       {"YUV422_UYVY", kCycy},
    {"YUV422_VYUY", kCycy},       {"YUV422_YYUV", kYycc},       {"YUV422_YYVU", kYycc},
    {"YUV422_VUYY", kCcyy},       {"YUV422_UVYY", kCcyy},       {"YUV422_PLANAR", kPlain},
    {"YUV422_SEMIPLANAR", kPlain}, {"YUV420_PLANAR", kPlain},   {"YUV420_SEMIPLANAR", kPlain},
    {"YVU422_SEMIPLANAR", kPlain}, {"YVU420_SEMIPLANAR", kPlain}, {"UINT8", kPlain},
};

const LumaLayout *layoutOf(F format) {
  for (const FormatRule &r : kFormats)
    if (fen_Image_getImageFormat(r.name) == format) return &r.lay;
  return nullptr;
}

inline fen_Int16 sat16(fen_Int64 v) { return (fen_Int16)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline fen_Int16 mulM(fen_Int32 a, fen_Int32 t) { return sat16(((fen_Int64)a * t) >> 15); }
inline fen_Int16 mulR(fen_Int32 a, fen_Int32 t) { return sat16(((fen_Int64)a * t + 16384) >> 15); }

// Horizontal pass of one luma row into Q5 values, borders replicated.
void rowKernel(fen_Int16 *out, const fen_Uint8 *s, F W, const LumaLayout &L, const Taps &k) {
  auto Y = [&](F x) -> fen_Int32 { return s[L.at(x < 0 ? 0 : (x > W - 1 ? W - 1 : x))]; };
  const F split_end = (L.split && W >= 17) ? 4 + 8 * ((W - 16 + 7) / 8) : 4;
  for (F x = 0; x < W; ++x) {
    if (x >= 4 && x < split_end) {
      fen_Int16 h = mulM((fen_Int16)(Y(x) << 5), k.t[0]);
      for (int j = 1; j <= 3; ++j) h = (fen_Int16)(h + mulM((fen_Int16)((Y(x - j) + Y(x + j)) << 5), k.t[j]));
      out[x] = h;
    } else {
      fen_Int32 acc = k.t[0] * Y(x);
      for (int j = 1; j <= 3; ++j) acc += k.t[j] * (Y(x - j) + Y(x + j));
      out[x] = (fen_Int16)((acc + 512) >> 10);
    }
  }
}

struct AdaRec {
  fen_Image *dst, *src;
  fen_Int16 *ring1, *ring2;
  const Taps *a, *b;
  fen_Int32 gain, T, first, end;
  const LumaLayout *lay;
};

inline F clampRow(F y, F H) { return y < 0 ? 0 : (y > H - 1 ? H - 1 : y); }

fen_Result adaPrepare(const AdaRec &r) {
  const F W = r.dst->width, H = r.dst->height;
  if (r.first >= r.end) return FEN_OK;
  for (int ring = 0; ring < 2; ++ring) {
    fen_Int16 *base = ring ? r.ring2 : r.ring1;
    const Taps &k = ring ? *r.b : *r.a;
    auto put = [&](int slot, F y) {
      rowKernel(base + (fen_Int64)slot * W, row<fen_Uint8>(r.src->p_dat, r.src->pitch, clampRow(y, H)), W, *r.lay, k);
    };
    for (int i = 0; i < 6; ++i) put(i, r.first - 3 + i);
    for (int i = 0; i < 3; ++i) put(7 + i, r.end + i);
  }
  return FEN_OK;
}

// One output sample from the two windows (rows y-3 .. y+3 at column x).
inline fen_Uint8 combineRounded(const fen_Int16 *const *w1, const fen_Int16 *const *w2, F x, const Taps &a,
                                const Taps &b, fen_Int32 gain, fen_Int32 T) {
  fen_Int32 s1 = a.t[0] * w1[3][x], s2 = b.t[0] * w2[3][x];
  for (int j = 1; j <= 3; ++j) {
    s1 += a.t[j] * (w1[3 - j][x] + w1[3 + j][x]);
    s2 += b.t[j] * (w2[3 - j][x] + w2[3 + j][x]);
  }
  const fen_Int32 G1 = (s1 + 16384) >> 15, G2 = (s2 + 16384) >> 15;
  const fen_Int64 D = (fen_Int32)((((fen_Int64)(G2 - G1) * gain) + 128) >> 8);
  const fen_Int64 lim = 32 * (fen_Int64)T;
  const fen_Int64 C = D - std::min(std::max(D, -lim), lim);
  const fen_Int64 v = G1 + C + 16;
  return (fen_Uint8)(v < 0 ? 0 : std::min<fen_Int64>(v >> 5, 255));
}

inline fen_Uint8 combineSplit(const fen_Int16 *const *w1, const fen_Int16 *const *w2, F x, const Taps &a,
                              const Taps &b, fen_Int32 gain, fen_Int32 T) {
  fen_Int16 g1 = mulM(w1[3][x], a.t[0]), g2 = mulM(w2[3][x], b.t[0]);
  for (int j = 1; j <= 3; ++j) {
    g1 = (fen_Int16)(g1 + mulR((fen_Int16)(w1[3 - j][x] + w1[3 + j][x]), a.t[j]));
    g2 = (fen_Int16)(g2 + mulR((fen_Int16)(w2[3 - j][x] + w2[3 + j][x]), b.t[j]));
  }
  const fen_Int16 d = (fen_Int16)(g2 - g1);
  const fen_Int16 e = mulR(sat16(16 * (fen_Int32)d), (fen_Int16)(8 * gain));
  const fen_Int16 L = (fen_Int16)std::abs((fen_Int32)(fen_Int16)(32 * T));
  const fen_Int16 c = std::min(std::max(e, (fen_Int16)-L), L);
  const fen_Int32 v = (fen_Int16)(g1 + (fen_Int16)(e - c));
  const fen_Int32 o = (v + 16) >> 5;
  return (fen_Uint8)(o < 0 ? 0 : (o > 255 ? 255 : o));
}

fen_Result adaBand(const AdaRec &r) {
  const F W = r.dst->width;
  const LumaLayout &L = *r.lay;
  const F split = L.split ? 8 * (W / 8) : 0;
  fen_Int16 *w1[7], *w2[7];
  for (int i = 0; i < 6; ++i) {
    w1[i] = r.ring1 + (fen_Int64)i * W;
    w2[i] = r.ring2 + (fen_Int64)i * W;
  }
  fen_Int16 *work1 = r.ring1 + 6 * (fen_Int64)W, *work2 = r.ring2 + 6 * (fen_Int64)W;
  for (F y = r.first; y < r.end; ++y) {
    const F below = y + 3;
    if (below < r.end) {
      const fen_Uint8 *s = row<fen_Uint8>(r.src->p_dat, r.src->pitch, below);
      rowKernel(work1, s, W, L, *r.a);
      rowKernel(work2, s, W, L, *r.b);
      w1[6] = work1;
      w2[6] = work2;
    } else {
      w1[6] = r.ring1 + (fen_Int64)(7 + below - r.end) * W;
      w2[6] = r.ring2 + (fen_Int64)(7 + below - r.end) * W;
    }
    fen_Uint8 *d = row<fen_Uint8>(r.dst->p_dat, r.dst->pitch, y);
    for (F x = 0; x < W; ++x)
      d[L.at(x)] = x < split ? combineSplit(w1, w2, x, *r.a, *r.b, r.gain, r.T)
                             : combineRounded(w1, w2, x, *r.a, *r.b, r.gain, r.T);
    work1 = w1[0];
    work2 = w2[0];
    for (int i = 0; i < 6; ++i) {
      w1[i] = w1[i + 1];
      w2[i] = w2[i + 1];
    }
  }
  return FEN_OK;
}

fen_Result adaSharp(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 T, double sigma1, double sigma2,
                    double gain) {
  fen_Result ret = FEN_OK;
  fen_Int16 *ring = nullptr;
  const LumaLayout *lay = nullptr;
  F W, H, n;
  const Taps a = tapsOf(sigma1, 3), b = tapsOf(sigma2, 3);
  const double g = gain * 256;
  const fen_Int32 gq = !(g == g) ? 0 : (g >= 2147483647.0 ? INT32_MAX : (g <= -2147483648.0 ? INT32_MIN : (fen_Int32)g));
  FEN_CHECK_VALUE(ret, self && dst && src, FEN_ERROR_PARAM, L_epilogue);
  lay = layoutOf(src->format);
  FEN_CHECK_VALUE(ret, lay, FEN_ERROR_UNSUPPORTED, L_epilogue);
  // The row kernel and the band pass follow one layout: dst must match src.
  FEN_CHECK_VALUE(ret, dst->format == src->format && dst->width == src->width && dst->height == src->height,
                  FEN_ERROR_PARAM, L_epilogue);
  W = dst->width;
  H = dst->height;
  FEN_CHECK_VALUE(ret, W >= 0 && H >= 0, FEN_ERROR_PARAM, L_epilogue);
  if (W == 0 || H == 0) goto L_epilogue;
  FEN_CHECK_VALUE(ret, dst->p_dat && src->p_dat && dst->pitch >= lay->rowBytes(W) && src->pitch >= lay->rowBytes(W),
                  FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_VALUE(ret, samePlaneOrApart(dst, lay->rowBytes(W), src, lay->rowBytes(W)), FEN_ERROR_PARAM, L_epilogue);
  n = workerCount(self);
  if (n < 1) n = 1;
  if (n > H) n = H;
  ring = (fen_Int16 *)arenaAlloc(self, (fen_Int64)n * W * 40);
  FEN_CHECK_VALUE(ret, ring, FEN_ERROR_MALLOC, L_epilogue);
  {
    const AdaRec rec{dst, src, nullptr, nullptr, &a, &b, gq, T, 0, 0, lay};
    ret |= forkTwoPhases<AdaRec, adaPrepare, adaBand>(self, H, n, rec, [&](AdaRec &r, F k, Span sp) {
      r.ring1 = ring + (fen_Int64)k * W * kRingRows;
      r.ring2 = ring + (fen_Int64)(n + k) * W * kRingRows;
      r.first = sp.first;
      r.end = sp.end;
    });
  }
L_epilogue:
  if (self) ret |= arenaFree(self, ring);
  return ret;
}

}  // namespace

FEN_EXTERN_C_BEGIN

fen_Result fen_ImageProc_filterAdaSharp7x7_uint8(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 T,
                                                 double sigma1, double sigma2, double gain) {
  return adaSharp(self, dst, src, T, sigma1, sigma2, gain);
}

fen_Result fen_ImageProc_filterAdaSharp7x7_uint8Ycyc(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                     double sigma1, double sigma2, double gain) {
  return adaSharp(self, dst, src, FEN_IMAGEPROC_ADASHARP_YCYC_LIMIT, sigma1, sigma2, gain);
}

FEN_EXTERN_C_END
