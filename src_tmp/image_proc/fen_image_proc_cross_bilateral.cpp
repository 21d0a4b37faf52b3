// Cross-bilateral filter by intensity levels: per level the range-weighted
// source and its weights are blurred with box sums and accumulated under a
// triangle around the level; the result is their quotient. Row bands of the
// 4-row worker rule; each band writes only its rows of the float images.
#include <math.h>

#include "fen_bits.h"
#include "fen_raw_double.h"
#include "image_proc/fen_image_proc_filters.h"
#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

using F = fen_Int32;
constexpr F kLevelStep = 32;   // levels 0, 32, .., 256
constexpr F kLastLevel = 256;
constexpr double kWeightFloor = 1e-9;  // keeps every weight above zero

enum class Pass { kWeights, kAccumulate };

struct CbRec {
  fen_Image *J, *Wt, *SUM, *WSUM;
  const fen_Image *src, *guide;
  const fen_Float32 *table;  // range weights or triangle
  Pass pass;
  fen_RectInt32 band;
};

fen_Result cbBand(const CbRec &r) {
  const F W = r.src->width;
  for (F y = r.band.top; y < r.band.bottom; ++y) {
    const fen_Uint8 *g = row<fen_Uint8>(r.guide->p_dat, r.guide->pitch, y);
    fen_Float32 *j = row<fen_Float32>(r.J->p_dat, r.J->pitch, y), *w = row<fen_Float32>(r.Wt->p_dat, r.Wt->pitch, y);
    if (r.pass == Pass::kWeights) {
      const fen_Uint8 *s = row<fen_Uint8>(r.src->p_dat, r.src->pitch, y);
      for (F x = 0; x < W; ++x) {
        j[x] = r.table[g[x]] * (fen_Float32)s[x];
        w[x] = r.table[g[x]];
      }
    } else {
      fen_Float32 *S = row<fen_Float32>(r.SUM->p_dat, r.SUM->pitch, y);
      fen_Float32 *WS = row<fen_Float32>(r.WSUM->p_dat, r.WSUM->pitch, y);
      for (F x = 0; x < W; ++x) {
        S[x] += r.table[g[x]] * j[x];
        WS[x] += r.table[g[x]] * w[x];
      }
    }
  }
  return FEN_OK;
}

// ---- Quarter resolution ------------------------------------------------------

constexpr F kQuarterStep = 42;  // levels 0, 42, .., 252
constexpr F kQuarterLast = 252;
constexpr int kQuarterBoxes = 6;

struct QRec {
  fen_Image *Jq, *Wq, *SUM, *WSUM;
  const fen_Image *src, *guide;
  const fen_Uint8 *T0, *T1;
  F level;
  fen_RectInt32 band;
};

inline F rangeWeight(const QRec &r, F g) {
  const F m = g > r.level ? g - r.level : r.level - g;
  return (m & 7) * r.T1[m >> 3] + (8 - (m & 7)) * r.T0[m >> 3];
}

// Quarter rows [band.top, band.bottom): each cell gathers 4x4 source pixels.
fen_Result qCellsBand(const QRec &r) {
  const F W = r.src->width, H = r.src->height, Wq = r.Jq->width;
  const F c1 = (Wq - 1) & ~3, c2 = Wq & ~3;
  for (F j = r.band.top; j < r.band.bottom; ++j) {
    fen_Float32 *J = row<fen_Float32>(r.Jq->p_dat, r.Jq->pitch, j), *Wt = row<fen_Float32>(r.Wq->p_dat, r.Wq->pitch, j);
    for (F i = 0; i < Wq; ++i) {
      const int kind = (i < c1 && Wq >= 5) ? 0 : (i < c2 ? 1 : 2);
      fen_Int64 sj = 0, sw = 0;
      for (F dy = 0; dy < 4; ++dy) {
        const F y = std::min(4 * j + dy, H - 1);
        const fen_Uint8 *s = row<fen_Uint8>(r.src->p_dat, r.src->pitch, y);
        const fen_Uint8 *g = row<fen_Uint8>(r.guide->p_dat, r.guide->pitch, y);
        for (F dx = 0; dx < (kind == 2 ? 1 : 4); ++dx) {
          const F x = std::min(4 * i + dx, W - 1);  // cells past the row end replicate its last column
          const F V = rangeWeight(r, g[x]);
          const F w = kind == 0 ? (V + 16) >> 5 : (kind == 1 ? V >> 5 : 4 * (V >> 5));
          sj += (fen_Int64)w * s[x];
          sw += w;
        }
      }
      J[i] = (fen_Float32)sj;
      Wt[i] = (fen_Float32)sw;
    }
  }
  return FEN_OK;
}

// Quarter index and weights of the quarter to the left/above of pixel p:
// centres at 4i + 1.5; pixels 2 + 4i + k take (7 - 2k) / 8 and (2k + 1) / 8.
inline void upIndex(F p, F n, F *i0, F *i1, fen_Float32 *w0, fen_Float32 *w1) {
  if (p < 2) {
    *i0 = *i1 = 0;
    *w0 = 1.0f;
    *w1 = 0.0f;
    return;
  }
  const F i = (p - 2) >> 2, k = (p - 2) & 3;
  *i0 = std::min(i, n - 1);
  *i1 = std::min(i + 1, n - 1);
  *w0 = (fen_Float32)(7 - 2 * k) / 8.0f;
  *w1 = (fen_Float32)(2 * k + 1) / 8.0f;
}

fen_Result qAccumulateBand(const QRec &r) {
  const F W = r.src->width, Wq = r.Jq->width, Hq = r.Jq->height;
  for (F y = r.band.top; y < r.band.bottom; ++y) {
    F j0, j1;
    fen_Float32 v0, v1;
    upIndex(y, Hq, &j0, &j1, &v0, &v1);
    const fen_Float32 *J0 = row<fen_Float32>(r.Jq->p_dat, r.Jq->pitch, j0), *J1 = row<fen_Float32>(r.Jq->p_dat, r.Jq->pitch, j1);
    const fen_Float32 *W0 = row<fen_Float32>(r.Wq->p_dat, r.Wq->pitch, j0), *W1 = row<fen_Float32>(r.Wq->p_dat, r.Wq->pitch, j1);
    const fen_Uint8 *g = row<fen_Uint8>(r.guide->p_dat, r.guide->pitch, y);
    fen_Float32 *S = row<fen_Float32>(r.SUM->p_dat, r.SUM->pitch, y), *WS = row<fen_Float32>(r.WSUM->p_dat, r.WSUM->pitch, y);
    for (F x = 0; x < W; ++x) {
      const F d = g[x] > r.level ? g[x] - r.level : r.level - g[x];
      if (d >= kQuarterStep) continue;
      const fen_Float32 u = (fen_Float32)(kQuarterStep - d);
      F i0, i1;
      fen_Float32 h0, h1;
      upIndex(x, Wq, &i0, &i1, &h0, &h1);
      const fen_Float32 ju = (J0[i0] * h0 + J0[i1] * h1) * v0 + (J1[i0] * h0 + J1[i1] * h1) * v1;
      const fen_Float32 wu = (W0[i0] * h0 + W0[i1] * h1) * v0 + (W1[i0] * h0 + W1[i1] * h1) * v1;
      S[x] += u * ju;
      WS[x] += u * wu;
    }
  }
  return FEN_OK;
}

}  // namespace

FEN_EXTERN_C_BEGIN

fen_Result fen_ImageProc_fastCrossBilateral(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Image *guide,
                                            fen_Int32 a, double sigma) {
  fen_Result ret = FEN_OK;
  fen_Image img[4];  // Jq, Wq, SUM, WSUM
  int made = 0;
  F W = 0, H = 0, Wq = 0, Hq = 0, s = 0, n = 1;
  fen_Uint8 T0[32], T1[32];
  FEN_CHECK_VALUE(ret, self && dst && src && guide && sigma > 0 && isfinite(sigma), FEN_ERROR_PARAM, L_exit);
  W = src->width;
  H = src->height;
  FEN_CHECK_VALUE(ret, holds(src, W, H, 1) && holds(guide, W, H, 1) && holds(dst, W, H, 1), FEN_ERROR_PARAM, L_exit);
  if (W == 0 || H == 0) goto L_exit;
  Wq = (W + 3) / 4;
  Hq = (H + 3) / 4;
  {
    const fen_Int64 box = (((fen_Int64)a * fen_isqrt(Wq * Wq + Hq * Hq)) >> 15) + 1;
    FEN_CHECK_VALUE(ret, Wq < 16384 && Hq < 16384 && box >= 1 && box <= INT32_MAX, FEN_ERROR_PARAM, L_exit);
    s = (F)(box | 1);
    const fen_Float32 sf = (fen_Float32)sigma;
    const double kappa = (double)(1.0f / ((sf + sf) * sf));
    for (int k = 0; k < 32; ++k) {
      T0[k] = (fen_Uint8)(fen_RawDouble_exp(-((double)(64 * k * k) * kappa)) * 255);
      T1[k] = (fen_Uint8)(fen_RawDouble_exp(-((double)((8 * k + 8) * (8 * k + 8)) * kappa)) * 255);
    }
  }
  for (; made < 4; ++made) {
    fen_construct_Image(&img[made], self->p_env);
    FEN_CHECK(ret, fen_Image_init(&img[made], made < 2 ? Wq : W, made < 2 ? Hq : H, nullptr,
                                  fen_Image_getImageFormat("FLOAT")),
              L_exit_made);
  }
  FEN_CHECK(ret, fen_ImageProc_clearY(self, &img[2], 0), L_exit);
  FEN_CHECK(ret, fen_ImageProc_clearY(self, &img[3], 0), L_exit);
  n = workerCount(self);
  for (F L = 0; L <= kQuarterLast; L += kQuarterStep) {
    QRec rec{&img[0], &img[1], &img[2], &img[3], src, guide, T0, T1, L, {0, 0, Wq, 0}};
    FEN_CHECK(ret, forkBands(self, Bands(Rule::kEighth, Hq, n), rec, taskOf<QRec, qCellsBand>), L_exit);
    for (int k = 0; k < 2 * kQuarterBoxes; ++k)
      FEN_CHECK(ret, fen_ImageProc_boxSum(self, &img[k / kQuarterBoxes], &img[k / kQuarterBoxes], s), L_exit);
    rec.band.right = W;
    FEN_CHECK(ret, forkBands(self, Bands(Rule::kEighth, H, n), rec, taskOf<QRec, qAccumulateBand>), L_exit);
  }
  FEN_CHECK(ret, fen_ImageProc_div(self, &img[2], &img[2], &img[3]), L_exit);
  FEN_CHECK(ret, fen_ImageProc_ImageFloat_toUint8(self, dst, &img[2], 0, 255), L_exit);
  goto L_exit;
L_exit_made:
  ++made;
L_exit:
  while (made-- > 0) fen_destruct_Image(&img[made]);
  return ret;
}


fen_Result fen_ImageProc_CrossBilateral(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Image *guide,
                                        fen_Int32 b, double sigma) {
  fen_Result ret = FEN_OK;
  fen_Image img[4];  // J, Wt, SUM, WSUM
  int made = 0;
  F W = 0, H = 0, s = 0, n = 1;
  double kappa = 0;
  FEN_CHECK_VALUE(ret, self && dst && src && guide && sigma > 0 && isfinite(sigma), FEN_ERROR_PARAM, L_exit);
  W = src->width;
  H = src->height;
  FEN_CHECK_VALUE(ret, holds(src, W, H, 1) && holds(guide, W, H, 1) && holds(dst, W, H, 1), FEN_ERROR_PARAM, L_exit);
  if (W == 0 || H == 0) goto L_exit;
  {
    const fen_Int64 area = (fen_Int64)W * H;
    FEN_CHECK_VALUE(ret, area <= INT32_MAX, FEN_ERROR_PARAM, L_exit);
    const fen_Int64 box = (((fen_Int64)b * fen_isqrt((fen_Int32)area)) >> 15) + 1;
    FEN_CHECK_VALUE(ret, box >= 1 && box <= INT32_MAX, FEN_ERROR_PARAM, L_exit);
    s = (F)(box | 1);
    const fen_Float32 sf = (fen_Float32)sigma;
    kappa = (double)(1.0f / ((sf + sf) * sf));
  }
  for (; made < 4; ++made) {
    fen_construct_Image(&img[made], self->p_env);
    FEN_CHECK(ret, fen_Image_init(&img[made], W, H, nullptr, fen_Image_getImageFormat("FLOAT")), L_exit_made);
  }
  FEN_CHECK(ret, fen_ImageProc_clearY(self, &img[2], 0), L_exit);
  FEN_CHECK(ret, fen_ImageProc_clearY(self, &img[3], 0), L_exit);
  n = workerCount(self);
  if (n < 1) n = 1;
  for (F L = 0; L <= kLastLevel; L += kLevelStep) {
    fen_Float32 wr[256], tri[256];
    for (F i = 0; i < 256; ++i) {
      wr[i] = (fen_Float32)(fen_RawDouble_exp(-((double)((i - L) * (i - L)) * kappa)) * 255 + kWeightFloor);
      const F d = i > L ? i - L : L - i;
      tri[i] = d < kLevelStep ? (fen_Float32)(kLevelStep - d) : 0.0f;
    }
    CbRec rec{&img[0], &img[1], &img[2], &img[3], src, guide, wr, Pass::kWeights, {0, 0, W, 0}};
    FEN_CHECK(ret, forkBands(self, Bands(Rule::kWorker4, H, n), rec, taskOf<CbRec, cbBand>), L_exit);
    for (int k = 0; k < 4; ++k) FEN_CHECK(ret, fen_ImageProc_boxSum(self, &img[k / 2], &img[k / 2], s), L_exit);
    rec.table = tri;
    rec.pass = Pass::kAccumulate;
    FEN_CHECK(ret, forkBands(self, Bands(Rule::kWorker4, H, n), rec, taskOf<CbRec, cbBand>), L_exit);
  }
  FEN_CHECK(ret, fen_ImageProc_div(self, &img[2], &img[2], &img[3]), L_exit);
  FEN_CHECK(ret, fen_ImageProc_ImageFloat_toUint8(self, dst, &img[2], 0, 255), L_exit);
  goto L_exit;
L_exit_made:
  ++made;  // the image whose initialisation failed is constructed
L_exit:
  while (made-- > 0) fen_destruct_Image(&img[made]);
  return ret;
}

// Reduced forms: the filter on copies shrunk by `div`, resized back.
static fen_Result crossBilateralReduced(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Image *guide,
                                        fen_Int32 b, double sigma, fen_Int32 div) {
  fen_Result ret = FEN_OK;
  fen_Image small_src, small_guide;
  int made = 0;
  FEN_CHECK_VALUE(ret, self && dst && src && guide && src->width / div > 0 && src->height / div > 0,
                  FEN_ERROR_PARAM, L_exit);
  fen_construct_Image(&small_src, self->p_env);
  fen_construct_Image(&small_guide, self->p_env);
  made = 1;
  FEN_CHECK(ret, fen_Image_init(&small_src, src->width / div, src->height / div, nullptr, fen_Image_getImageFormat("UINT8")),
            L_exit);
  FEN_CHECK(ret, fen_Image_init(&small_guide, src->width / div, src->height / div, nullptr,
                                fen_Image_getImageFormat("UINT8")),
            L_exit);
  FEN_CHECK(ret, fen_ImageProc_resizeImage(self, &small_src, src), L_exit);
  FEN_CHECK(ret, fen_ImageProc_resizeImage(self, &small_guide, guide), L_exit);
  FEN_CHECK(ret, fen_ImageProc_CrossBilateral(self, &small_src, &small_src, &small_guide, b, sigma), L_exit);
  FEN_CHECK(ret, fen_ImageProc_resizeImage(self, dst, &small_src), L_exit);
L_exit:
  if (made) {
    fen_destruct_Image(&small_guide);
    fen_destruct_Image(&small_src);
  }
  return ret;
}

fen_Result fen_ImageProc_fastCrossBilateral2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Image *guide,
                                             fen_Int32 b, double sigma) {
  return crossBilateralReduced(self, dst, src, guide, b, sigma, 3);
}

fen_Result fen_ImageProc_fastCrossBilateral3(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Image *guide,
                                             fen_Int32 b, double sigma) {
  return crossBilateralReduced(self, dst, src, guide, b, sigma, 2);
}

FEN_EXTERN_C_END
