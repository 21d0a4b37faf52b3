// Blending under a weight image, INT32 and FLOAT to 8 bits, and the byte
// look-up table.
#include <math.h>

#include <initializer_list>

#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

constexpr fen_Int32 U8 = FEN_IMAGE_FORMAT_UINT8, RGB = FEN_IMAGE_FORMAT_RGB888, BGR = FEN_IMAGE_FORMAT_BGR888;

// The two roundings of the blend: serial paths truncate, banded ones round.
inline fen_Uint8 mixTrunc(fen_Uint32 s1, fen_Uint32 s2, fen_Uint32 w) { return (fen_Uint8)((w * s1 + (128 - w) * s2) >> 7); }
inline fen_Uint8 mixRound(fen_Uint32 s1, fen_Uint32 s2, fen_Uint32 w) {
  return (fen_Uint8)(((128 - w) * s2 + w * s1 + 64) >> 7);
}

// Weights above 128 are outside the contract; they are taken as 128 so
// every result stays a byte.
inline fen_Uint32 weight(fen_Uint8 w) { return w > 128 ? 128 : w; }

fen_Result blendSerial(const fen_ImageProcBlendParams &p, fen_Int32 channels) {
  const fen_Int64 n = (fen_Int64)p.p_dst->width * p.p_dst->height;
  const fen_Uint8 *s1 = (const fen_Uint8 *)p.p_src1->p_dat, *s2 = (const fen_Uint8 *)p.p_src2->p_dat,
                  *w = (const fen_Uint8 *)p.p_weight->p_dat;
  fen_Uint8 *d = (fen_Uint8 *)p.p_dst->p_dat;
  // Every input of a pixel is read before its channels are written.
  for (fen_Int64 i = 0; i < n; ++i) {
    const fen_Uint32 wt = weight(w[i]);
    fen_Uint8 out[3];
    for (fen_Int32 c = 0; c < channels; ++c) out[c] = mixTrunc(s1[i * channels + c], s2[i * channels + c], wt);
    for (fen_Int32 c = 0; c < channels; ++c) d[i * channels + c] = out[c];
  }
  return FEN_OK;
}

fen_Result blendYuvBand(const fen_ImageProcBlendParams &p) {
  const fen_Image *d = p.p_dst, *a = p.p_src1, *b = p.p_src2, *w = p.p_weight;
  const fen_Int32 W = d->width, top = p.band.top > 0 ? p.band.top : 0,
                  end = p.band.bottom < d->height ? p.band.bottom : d->height;
  for (fen_Int32 y = top; y < end; ++y) {
    const fen_Uint8 *wr = row<fen_Uint8>(w->p_dat, w->pitch, y);
    const fen_Uint8 *ar = row<fen_Uint8>(a->p_dat, a->pitch, y), *br = row<fen_Uint8>(b->p_dat, b->pitch, y);
    fen_Uint8 *dr = row<fen_Uint8>(d->p_dat, d->pitch, y);
    for (fen_Int32 x = 0; x < W; ++x) dr[x] = mixRound(ar[x], br[x], weight(wr[x]));
    if (y & 1) continue;
    // Chroma byte j takes the weight of luma pixel (j, y).
    const fen_Uint8 *ac = row<fen_Uint8>(a->p_dat_u, a->pitch_u, y >> 1), *bc = row<fen_Uint8>(b->p_dat_u, b->pitch_u, y >> 1);
    fen_Uint8 *dc = row<fen_Uint8>(d->p_dat_u, d->pitch_u, y >> 1);
    for (fen_Int32 j = 0; j < W; ++j) dc[j] = mixRound(ac[j], bc[j], weight(wr[j]));
  }
  return FEN_OK;
}

fen_Result blendRgbBand(const fen_ImageProcBlendParams &p) {
  const fen_Image *d = p.p_dst, *a = p.p_src1, *b = p.p_src2, *w = p.p_weight;
  const fen_Int32 n = 3 * d->width, top = p.band.top > 0 ? p.band.top : 0,
                  end = p.band.bottom < d->height ? p.band.bottom : d->height;
  for (fen_Int32 y = top; y < end; ++y) {
    const fen_Uint8 *wr = row<fen_Uint8>(w->p_dat, w->pitch, y);
    const fen_Uint8 *ar = row<fen_Uint8>(a->p_dat, a->pitch, y), *br = row<fen_Uint8>(b->p_dat, b->pitch, y);
    fen_Uint8 *dr = row<fen_Uint8>(d->p_dat, d->pitch, y);
    for (fen_Int32 x = 0; x < n; ++x) dr[x] = mixRound(ar[x], br[x], weight(wr[x]));
  }
  return FEN_OK;
}

// Banded blend of the 4:2:0 semiplanar or (wrapper only) RGB888 images.
fen_Result blendBanded(fen_ImageProcBlendParams *p, bool rgb) {
  const fen_Image *d = p->p_dst;
  const fen_Int32 W = d->width, H = d->height, bytes = rgb ? 3 : 1;
  for (const fen_Image *img : {p->p_dst, p->p_src1, p->p_src2})
    if (!holds(img, W, H, bytes) || (!rgb && !holdsUV(img, W, H))) return FEN_ERROR_PARAM;
  if (!holds(p->p_weight, W, H, bytes)) return FEN_ERROR_PARAM;
  if (p->p_src2->format != p->p_src1->format) return FEN_ERROR_PARAM;
  // Each band reads its rows of both sources and of the weights (its
  // chroma rows too) after other bands began writing theirs.
  const fen_Uint32 planes = rgb ? 1 : 3;
  for (const fen_Image *in : {p->p_src1, p->p_src2})
    if (!planesSameOrApart(d, planes, in, planes, W, H)) return FEN_ERROR_PARAM;
  PlaneBytes written[3], weights[3] = {rowsOf(p->p_weight, H, (fen_Int64)W * bytes), {}, {}};
  planesOf(d, planes, W, H, written);
  if (!planesSameOrApart(written, weights)) return FEN_ERROR_PARAM;
  const fen_ParallelTaskRoutine task = rgb ? taskOf<fen_ImageProcBlendParams, blendRgbBand>
                                           : taskOf<fen_ImageProcBlendParams, blendYuvBand>;
  p->band.left = 0;
  p->band.right = W;
  // The caller's record keeps the last band handed over.
  return forkBandsWith(p->p_proc, Bands(Rule::kEighth, H, 1), *p, task, false,
                       [&](fen_ImageProcBlendParams &r, fen_Int32) { p->band = r.band; });
}

struct TableRec {
  const fen_Image *dst, *src;
  const fen_Uint8 *table;
  fen_Int32 count;
  fen_RectInt32 band;
};

// The record is read into locals once: a byte store may alias it.
fen_Result tableBand(const TableRec &a) {
  const fen_Uint8 *const table = a.table;
  const void *const src = a.src->p_dat;
  void *const dst = a.dst->p_dat;
  const fen_Int32 last = a.count - 1, spitch = a.src->pitch, dpitch = a.dst->pitch, left = a.band.left,
                  right = a.band.right, bottom = a.band.bottom;
  for (fen_Int32 y = a.band.top; y < bottom; ++y) {
    const fen_Uint8 *s = row<fen_Uint8>(src, spitch, y);
    fen_Uint8 *d = row<fen_Uint8>(dst, dpitch, y);
    for (fen_Int32 x = left; x < right; ++x) d[x] = table[s[x] < last ? s[x] : last];
  }
  return FEN_OK;
}

}  // namespace

fen_Result fen_ImageProc_blend(fen_ImageProc *self, fen_Image *dst, fen_Image *src1, fen_Image *src2,
                               fen_Image *weight_image) {
  if (!self || !dst || !src1 || !src2 || !weight_image) return FEN_ERROR_PARAM;
  const fen_Int32 f = dst->format;
  fen_ImageProcBlendParams p{self, dst, src1, src2, weight_image, {0, 0, 0, 0}};
  if (src1->format != f) return FEN_ERROR_PARAM;
  if (isSemiplanar420(f)) return blendBanded(&p, false);
  if (f != U8 && f != RGB && f != BGR) return FEN_ERROR_PARAM;
  const fen_Int32 ch = f == U8 ? 1 : 3, W = dst->width, H = dst->height;
  if (src2->format != f || !holds(dst, W, H, ch, true) || !holds(src1, W, H, ch, true) ||
      !holds(src2, W, H, ch, true) || !holds(weight_image, W, H, 1, true))
    return FEN_ERROR_PARAM;
  // The serial pass reads a pixel's inputs before it writes the pixel: a
  // destination in place or behind its inputs is served, one that earlier
  // output would reach is not.
  const PlaneBytes d = packedRows(dst, W, H, ch);
  if (!readsNoOutput(d, ch, packedRows(src1, W, H, ch), ch) || !readsNoOutput(d, ch, packedRows(src2, W, H, ch), ch) ||
      !readsNoOutput(d, ch, packedRows(weight_image, W, H, 1), 1))
    return FEN_ERROR_PARAM;
  return blendSerial(p, ch);
}

fen_Result fen_ImageProc_blendImageWrapper(fen_ImageProcBlendParams *params) {
  if (!params || !params->p_proc || !params->p_dst || !params->p_src1 || !params->p_src2 || !params->p_weight)
    return FEN_ERROR_PARAM;
  const fen_Int32 f = params->p_dst->format;
  if (isSemiplanar420(f)) return blendBanded(params, false);
  if (f == RGB) return blendBanded(params, true);
  return FEN_ERROR_PARAM;
}

namespace {
// The serial map to bytes reads each sample before it writes its byte: a
// destination in place or behind its source is served, one that earlier
// output would reach is not.
bool toUint8Apart(const fen_Image *dst, const fen_Image *src) {
  const fen_Int32 W = dst->width, H = dst->height;
  return readsNoOutput(rowsOf(dst, H, W), 1, rowsOf(src, H, (fen_Int64)W * 4), 4);
}
}  // namespace

fen_Result fen_ImageProc_ImageInt32_toUint8(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Int32 lo, fen_Int32 hi) {
  if (!dst || !src) return FEN_ERROR_PARAM;
  const fen_Int32 W = dst->width, H = dst->height;
  if (!holds(dst, W, H, 1) || !holds(src, W, H, 4) || !alignedFor(src, 4) || !toUint8Apart(dst, src))
    return FEN_ERROR_PARAM;
  if (W < 1 || H < 1) return FEN_OK;
  if (!(hi > lo)) {
    lo = hi = *(const fen_Int32 *)src->p_dat;
    for (fen_Int32 y = 0; y < H; ++y)
      for (fen_Int32 x = 0; x < W; ++x) {
        const fen_Int32 v = row<fen_Int32>(src->p_dat, src->pitch, y)[x];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
  }
  const fen_Int32 d = (fen_Int32)((fen_Uint32)hi - (fen_Uint32)lo);
  const fen_Int32 q = d == 0 ? 0 : (fen_Int32)(1048576 / (fen_Int64)d);
  for (fen_Int32 y = 0; y < H; ++y) {
    const fen_Int32 *s = row<fen_Int32>(src->p_dat, src->pitch, y);
    fen_Uint8 *o = row<fen_Uint8>(dst->p_dat, dst->pitch, y);
    for (fen_Int32 x = 0; x < W; ++x) {
      const fen_Int64 p = (fen_Int64)q * ((fen_Int64)s[x] - lo);
      // Below the range gives 0, as the float mapping does.
      o[x] = p < 0 ? 0 : (p >= (1 << 20) ? 255 : (fen_Uint8)(p >> 12));
    }
  }
  return FEN_OK;
}

fen_Result fen_ImageProc_ImageFloat_toUint8(fen_ImageProc *, fen_Image *dst, fen_Image *src, fen_Int32 lo, fen_Int32 hi) {
  if (!dst || !src) return FEN_ERROR_PARAM;
  const fen_Int32 W = dst->width, H = dst->height;
  if (!holds(dst, W, H, 1) || !holds(src, W, H, 4) || !alignedFor(src, 4) || !toUint8Apart(dst, src))
    return FEN_ERROR_PARAM;
  if (W < 1 || H < 1) return FEN_OK;
  fen_Float32 mn, mx;
  if (hi > lo) {
    mn = (fen_Float32)lo;
    mx = (fen_Float32)hi;
  } else {
    mn = mx = *(const fen_Float32 *)src->p_dat;
    for (fen_Int32 y = 0; y < H; ++y)
      for (fen_Int32 x = 0; x < W; ++x) {
        const fen_Float32 v = row<fen_Float32>(src->p_dat, src->pitch, y)[x];
        if (v >= mx) mx = v;
        if (v <= mn) mn = v;
      }
  }
  fen_Float32 range = mx - mn;
  if ((double)range < 1e-9) range = (fen_Float32)((double)mn + 1e-9) - mn;
  const fen_Float32 scale = 255.0f / range;
  for (fen_Int32 y = 0; y < H; ++y) {
    const fen_Float32 *s = row<fen_Float32>(src->p_dat, src->pitch, y);
    fen_Uint8 *o = row<fen_Uint8>(dst->p_dat, dst->pitch, y);
    for (fen_Int32 x = 0; x < W; ++x) {
      const fen_Float32 m = scale * (s[x] - mn);
      o[x] = m >= 0 && m <= 255 ? (fen_Uint8)m : (m > 255 ? 255 : 0);
    }
  }
  return FEN_OK;
}

fen_Result fen_ImageProc_table(fen_ImageProc *self, fen_Image *dst, fen_Image *src, const fen_Uint8 *table,
                               fen_Int32 count) {
  if (!self || !dst || !src) return FEN_ERROR_PARAM;
  if (dst->format != U8 || src->format != U8) return FEN_ERROR_UNSUPPORTED;
  if (count <= 32) return FEN_OK;
  if (count > 256 || !table) return FEN_ERROR_PARAM;
  const fen_Int32 W = dst->width, H = dst->height;
  if (!holds(dst, W, H, 1) || !holds(src, W, H, 1) || !sameOrApart(rowsOf(dst, H, W), rowsOf(src, H, W)))
    return FEN_ERROR_PARAM;
  return forkBands(self, Bands(Rule::kWorker4, H, workerCount(self)), TableRec{dst, src, table, count, {0, 0, W, 0}},
                   taskOf<TableRec, tableBand>);
}
