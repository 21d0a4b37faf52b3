// Area shrink (fractional coverage weights, one template over the sample
// type), whole-block shrink of packed RGB, and the 2:1 shrink of 4:2:0
// semiplanar images.
#include <type_traits>

#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

// Coverage of destination column (or row) i: first and last source index
// with their 8-bit weights (indices between weigh 256).
struct Cover {
  fen_Int32 first, last, w_first, w_last;
  fen_Int64 total() const {
    return (fen_Int64)w_first + w_last + 256 * (fen_Int64)(last - first - 1 > 0 ? last - first - 1 : 0);
  }
  fen_Int32 weight(fen_Int32 i) const { return i == first ? w_first : (i == last ? w_last : 256); }
};
Cover columnCover(fen_Int32 sw, fen_Int32 dw, fen_Int32 x) {
  const fen_Int64 q = ((fen_Int64)sw * 32768 - 1) / dw, E = x * q, F = E + q;
  return Cover{(fen_Int32)(E >> 15), (fen_Int32)(F >> 15), 256 - (fen_Int32)((E >> 7) & 255), (fen_Int32)((F >> 7) & 255)};
}
Cover rowCover(fen_Int32 sh, fen_Int32 dh, fen_Int32 y) {
  const fen_Int64 m = ((fen_Int64)sh * 32768 * y - 1) / dh, e = ((fen_Int64)sh * 32768 * (y + 1) - 1) / dh;
  auto clampRow = [&](fen_Int64 v) { v >>= 15; return (fen_Int32)(v < 0 ? 0 : (v > sh - 1 ? sh - 1 : v)); };
  return Cover{clampRow(m), clampRow(e), 256 - (fen_Int32)((m >> 7) & 255), (fen_Int32)((e >> 7) & 255)};
}

struct ShrinkRec {
  const fen_Image *dst, *src;
  fen_RectInt32 band;
};

// C channels of sample type S; sums in 64 bits (floats in double).
template <class S, int C>
fen_Result shrinkBand(const ShrinkRec &r) {
  const fen_Image &d = *r.dst, &s = *r.src;
  for (fen_Int32 y = r.band.top; y < r.band.bottom; ++y) {
    const Cover cy = rowCover(s.height, d.height, y);
    S *o = row<S>(d.p_dat, d.pitch, y);
    for (fen_Int32 x = 0; x < d.width; ++x) {
      const Cover cx = columnCover(s.width, d.width, x);
      const fen_Int64 J = cx.total() * cy.total();
      const fen_Int64 a = ((fen_Int64)1 << 30) / J;
      for (int c = 0; c < C; ++c) {
        using Acc = std::conditional_t<std::is_same_v<S, fen_Float32>, double, fen_Int64>;
        Acc L = 0;
        for (fen_Int32 sy = cy.first; sy <= cy.last; ++sy) {
          const S *in = row<S>(s.p_dat, s.pitch, sy);
          Acc rs = 0;
          for (fen_Int32 sx = cx.first; sx <= cx.last; ++sx) rs += (Acc)in[sx * C + c] * cx.weight(sx);
          L += rs * cy.weight(sy);
        }
        if constexpr (std::is_same_v<S, fen_Float32>) {
          o[x * C + c] = (fen_Float32)((double)a * L / (double)((fen_Int64)1 << 30));
        } else {
          const __int128 v = ((__int128)a * L + ((fen_Int64)1 << 29)) >> 30;
          if constexpr (std::is_same_v<S, fen_Int32>)
            o[x * C + c] = (S)v;
          else
            o[x * C + c] = (S)(v > (fen_Int64)(S)~(S)0 ? (S)~(S)0 : (S)v);
        }
      }
    }
  }
  return FEN_OK;
}

// The area shrink's checks, before it writes (a 4:2:0 call checks its
// chroma here before it writes the luma).
template <class S, int C>
fen_Result areaShrinkRefusal(const fen_Image *dst, const fen_Image *src) {
  const fen_Int32 dw = dst->width, dh = dst->height, sw = src->width, sh = src->height;
  constexpr fen_Int32 bytes = sizeof(S) * C;
  if (!holds(dst, dw, dh, bytes) || !holds(src, sw, sh, bytes)) return FEN_ERROR_PARAM;
  if (dw == 0 || dh == 0) return FEN_OK;
  // Strictly smaller both ways, and at most 128 source pixels per
  // destination pixel (the bound of the 8-bit weighted sums).
  if (dw >= sw || dh >= sh) return FEN_ERROR_PARAM;
  if (((fen_Int64)sw / dw + 2) * ((fen_Int64)sh / dh + 2) > 128) return FEN_ERROR_PARAM;
  return FEN_OK;
}

template <class S, int C>
fen_Result areaShrink(const fen_ImageProc *self, const fen_Image *dst, const fen_Image *src) {
  const fen_Int32 dw = dst->width, dh = dst->height;
  const fen_Result refused = areaShrinkRefusal<S, C>(dst, src);
  if (refused != FEN_OK) return refused;
  if (dw == 0 || dh == 0) return FEN_OK;
  return forkBands(self, Bands(Rule::kEighth, dh, 1), ShrinkRec{dst, src, {0, 0, dw, 0}}, taskOf<ShrinkRec, shrinkBand<S, C>>);
}

// Whole blocks of fx x fy pixels, packed RGB rows.
fen_Result blockShrinkRgb(const fen_ImageProc *, const fen_Image *dst, const fen_Image *src) {
  const fen_Int32 dw = dst->width, dh = dst->height, sw = src->width, sh = src->height;
  if (!holds(dst, dw, dh, 3, true) || !holds(src, sw, sh, 3, true)) return FEN_ERROR_PARAM;
  if (dw == 0 || dh == 0) return FEN_OK;
  const fen_Int32 fx = sw / dw, fy = sh / dh;
  const fen_Int64 blk = (fen_Int64)fx * fy;
  const fen_Uint32 w = blk != 0 ? (fen_Uint32)(32768 / blk) : 0;
  const fen_Uint8 *s = (const fen_Uint8 *)src->p_dat;
  fen_Uint8 *d = (fen_Uint8 *)dst->p_dat;
  for (fen_Int32 y = 0; y < dh; ++y)
    for (fen_Int32 x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) {
        fen_Uint32 S = 0;
        for (fen_Int32 j = 0; j < fy; ++j)
          for (fen_Int32 i = 0; i < fx; ++i) S += s[((fen_Int64)(y * fy + j) * sw + x * fx + i) * 3 + c];
        d[((fen_Int64)y * dw + x) * 3 + c] = (fen_Uint8)((S * w + 16384) >> 15);
      }
  return FEN_OK;
}

fen_Result chromaView(fen_Image *view, const fen_Image *img) {
  const fen_ImageBorrow1 b{img->p_dat_u, img->pitch_u};
  return fen_Image_initWithPitch(view, img->width / 2, img->height / 2, &b, FEN_IMAGE_FORMAT_UINT88);
}

struct HalfRec {
  const fen_Image *dst, *src;
  fen_RectInt32 band;
};

fen_Result shrink2Band(const HalfRec &r) {
  const fen_Image &d = *r.dst, &s = *r.src;
  for (fen_Int32 y = r.band.top; y < r.band.bottom; ++y) {
    const fen_Uint8 *s0 = row<fen_Uint8>(s.p_dat, s.pitch, 2 * y), *s1 = row<fen_Uint8>(s.p_dat, s.pitch, 2 * y + 1);
    fen_Uint8 *o = row<fen_Uint8>(d.p_dat, d.pitch, y);
    for (fen_Int32 x = 0; x < d.width; ++x)
      o[x] = (fen_Uint8)((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1]) >> 2);
    if (y & 1) continue;
    // Chroma is subsampled: pair j from source pair 2j of source chroma row y.
    const fen_Uint8 *sc = row<fen_Uint8>(s.p_dat_u, s.pitch_u, y);
    fen_Uint8 *dc = row<fen_Uint8>(d.p_dat_u, d.pitch_u, y >> 1);
    for (fen_Int32 j = 0; j < ((d.width + 1) & ~1); j += 2) {
      dc[j] = sc[2 * j];
      dc[j + 1] = sc[2 * j + 1];
    }
  }
  return FEN_OK;
}

// The shrinks by destination format (with the source's format equal, or a
// 4:2:0 semiplanar source for a UINT8 destination: its luma).
struct ShrinkCase {
  fen_Int32 format;
  fen_Result (*luma)(const fen_ImageProc *, const fen_Image *, const fen_Image *);
  fen_Int32 bytes;
  bool packed, chroma;  // packed rows (pitch w x bytes); interleaved chroma pairs too
};
const ShrinkCase kShrinks[] = {
    {FEN_IMAGE_FORMAT_UINT8, areaShrink<fen_Uint8, 1>, 1, false, false},
    {FEN_IMAGE_FORMAT_RGB888, blockShrinkRgb, 3, true, false},
    {FEN_IMAGE_FORMAT_BGR888, blockShrinkRgb, 3, true, false},
    {FEN_IMAGE_FORMAT_UINT16, areaShrink<fen_Uint16, 1>, 2, false, false},
    {FEN_IMAGE_FORMAT_INT32, areaShrink<fen_Int32, 1>, 4, false, false},
    {FEN_IMAGE_FORMAT_FLOAT, areaShrink<fen_Float32, 1>, 4, false, false},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, areaShrink<fen_Uint8, 1>, 1, false, true},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, areaShrink<fen_Uint8, 1>, 1, false, true},
};

}  // namespace

fen_Result fen_ImageProc_shrinkImage(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  if (!self || !dst || !src) return FEN_ERROR_PARAM;
  const fen_Int32 df = dst->format, sf = src->format;
  const ShrinkCase *sc = nullptr;
  if (df == sf || (df == FEN_IMAGE_FORMAT_UINT8 && isSemiplanar420(sf)))
    for (const ShrinkCase &c : kShrinks)
      if (c.format == df) sc = &c;
  if (!sc) return FEN_ERROR;
  fen_Result ret = FEN_OK;
  fen_Image dv, sv;
  FEN_CHECK(ret, fen_construct_Image(&dv, self->p_env), L_exit);
  FEN_CHECK(ret, fen_construct_Image(&sv, self->p_env), L_exit_dv);
  if (sc->chroma) {
    FEN_CHECK(ret, chromaView(&dv, dst), L_exit_sv);
    FEN_CHECK(ret, chromaView(&sv, src), L_exit_sv);
  }
  {
    // Bands read source rows that other bands' output would reach: no
    // destination plane may share a byte with a source plane (in place
    // included) or with the other destination plane.
    const PlaneBytes written[2] = {elementsOf(dst, sc->bytes, sc->packed), sc->chroma ? elementsOf(&dv, 2) : PlaneBytes{}};
    const PlaneBytes read[2] = {elementsOf(src, sc->bytes, sc->packed), sc->chroma ? elementsOf(&sv, 2) : PlaneBytes{}};
    FEN_CHECK_COND(ret, writtenApartFrom(written, read), FEN_ERROR_PARAM, L_exit_sv);
  }
  // The chroma's checks run before the luma is written.
  if (sc->chroma) FEN_CHECK(ret, (areaShrinkRefusal<fen_Uint8, 2>(&dv, &sv)), L_exit_sv);
  FEN_CHECK(ret, sc->luma(self, dst, src), L_exit_sv);
  if (sc->chroma) FEN_CHECK(ret, (areaShrink<fen_Uint8, 2>(self, &dv, &sv)), L_exit_sv);
L_exit_sv:
  ret |= fen_destruct_Image(&sv);
L_exit_dv:
  ret |= fen_destruct_Image(&dv);
L_exit:
  return ret;
}

fen_Result fen_ImageProc_shrink2(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  if (!self || !dst || !src) return FEN_ERROR_PARAM;
  if (!isSemiplanar420(src->format)) return FEN_OK;  // nothing for other sources
  const fen_Int32 dw = dst->width, dh = dst->height;
  if (!holds(dst, dw, dh, 1) || !holdsUV(dst, dw, dh) || !holds(src, 2 * dw, 2 * dh, 1) || !holdsUV(src, 2 * dw, 2 * dh))
    return FEN_ERROR_PARAM;
  // A band reads rows 2y and 2y + 1 of the source, which other bands' rows
  // (and chroma rows) would reach: no destination plane may share a byte
  // with a source plane (in place included) or the other destination plane.
  // Of the source's chroma the even rows below dh are read.
  if (dw > 0 && dh > 0) {
    const fen_Int64 pairs = ((fen_Int64)dw + 1) & ~1;
    const PlaneBytes written[2] = {rowsOf(dst, dh, dw), {dst->p_dat_u, dst->pitch_u, (dh + 1) / 2, pairs}};
    const PlaneBytes read[2] = {rowsOf(src, 2 * dh, 2 * (fen_Int64)dw),
                                {src->p_dat_u, 2 * (fen_Int64)src->pitch_u, (dh + 1) / 2, 2 * pairs}};
    if (!writtenApartFrom(written, read)) return FEN_ERROR_PARAM;
  }
  return forkBands(self, Bands(Rule::kWorker, dh, workerCount(self)), HalfRec{dst, src, {0, 0, dw, 0}},
                   taskOf<HalfRec, shrink2Band>);
}
