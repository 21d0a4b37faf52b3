// The frame of every 3x3 rank filter, whatever its operation, layout or
// executor: band split, the out-of-place and in-place band bodies, the
// scratch images of the in-place scheme and the copy-back.
//
// In place, each band keeps unfiltered copies of the rows it still needs in
// three ring rows of its own (`tmp` rows 3k .. 3k+2, image row r in ring
// slot (r - first) mod 3, the row above the band in slot 2), writes its
// inner rows straight into the image, and parks its filtered first and last
// rows in two rows of its own (`buf` rows 2k and 2k+1). The neighbours of a
// band read only its first and last rows, which stay unfiltered in the image
// until every band has finished; then the driver copies the parked rows in.
//
// An executor adapter supplies the band count and runs the bands:
//   fen_Int32 bands(fen_Int32 height, fen_Int64 row_bytes): the band count
//     wanted for rows of row_bytes source bytes, 1 for the calling thread
//     alone (the frame keeps it within 1 .. height);
//   template <BandBody B> fen_Result run(fen_ImageProcBandContext *cx):
//     runs B(*cx, k) once for every band k in 0 .. cx->den - 1 and returns,
//     after every started band has ended, the OR of their results and of
//     its own failures (a band it could not start leaves a non-zero result);
//   void report(Step step, fen_Result r): reports a failed step of the
//     frame in the executor's own diagnostics, with its own text for it.
// Internal.
#pragma once

#include <string.h>

#include <type_traits>

#include "fen_check.h"
#include "image/fen_image.h"
#include "image/fen_image_rows.h"
#include "image_proc/fen_image_proc_rank_rows.h"

// The record that a driver shares with the bands of one call: images, the
// in-place scratch images (NULL out of place), the band count and the next
// band to claim (for executors whose tasks claim their band themselves).
typedef struct fen_ImageProcBandContext {
  fen_Image *dst;
  fen_Image *src;  // NULL in place
  fen_Image *buf;  // 2 x den parked rows; NULL out of place
  fen_Image *tmp;  // 3 x den ring rows; NULL out of place
  fen_Int32 den;
  fen_Int32 next_band;  // atomic
} fen_ImageProcBandContext;

// The source bytes from which a band of the ImageProc rank filters repays
// its fork and join, kMinBandBytes (defined with the buffered filters). A
// test may lower it so that small images take the banded paths too.
extern "C" fen_Int64 fen_ImageProc_minBandBytes;

namespace fen_rank {

using fen_image::row;
using BandBody = fen_Result (*)(const fen_ImageProcBandContext &cx, fen_Int32 k);

// The steps of the in-place scheme that can fail, as the frame reports them.
enum class Step { kInitBuf, kInitTmp, kSerialBand, kRecycleBuf, kRecycleTmp, kNumSteps };

// Bands start from 256 rows; smaller images run on the calling thread.
constexpr fen_Int32 kMinBandedRows = 256;

// A band repays its fork and join (tens of microseconds) from about 1 MiB
// of source rows: a full-HD byte frame takes two bands, its float frame
// eight.
constexpr fen_Int64 kMinBandBytes = 1 << 20;

// The bands of a frame of `rows` rows of `row_bytes` source bytes on
// `workers` workers: 1 below min_rows rows or with fewer than two workers;
// else one per worker, at most one per min_band_bytes of rows (rounded to
// the nearest, at least one), one per row and max_bands.
inline fen_Int32 bandsWorthForking(fen_Int32 workers, fen_Int32 rows, fen_Int64 row_bytes, fen_Int32 min_rows,
                                   fen_Int64 min_band_bytes, fen_Int32 max_bands) {
  if (workers < 2 || rows < min_rows || rows < 1) return 1;
  const fen_Int64 bytes = (fen_Int64)rows * (row_bytes > 0 ? row_bytes : 0);
  const fen_Int64 by_bytes = min_band_bytes > 0 ? (bytes + min_band_bytes / 2) / min_band_bytes : (fen_Int64)rows;
  fen_Int64 n = workers;
  if (n > by_bytes) n = by_bytes;
  if (n > max_bands) n = max_bands;
  if (n > rows) n = rows;
  return n < 1 ? 1 : (fen_Int32)n;
}

struct Rows {
  fen_Int32 first, end;
};

// Band k of den over H rows: (k H + den / 2) / den up to the next band's
// first row, so the bands differ by at most one row and cover 0 .. H-1.
inline fen_Int32 bandFirst(fen_Int32 k, fen_Int32 H, fen_Int32 den) {
  return (fen_Int32)(((fen_Int64)k * H + den / 2) / den);
}
inline Rows band(fen_Int32 k, fen_Int32 H, fen_Int32 den) { return {bandFirst(k, H, den), bandFirst(k + 1, H, den)}; }

// Rows b of a FLOAT image from the source into the same destination rows
// by filterRow's rules: the vector blocks (pixels 1 .. 4m) in strips of
// kStripRows output rows (fen_image_proc_rank_fast.h), the other pixels row
// by row as filterRow has them.
template <class Op, class L>
void sharedRowFolds(const fen_Image &S, const fen_Image &D, Rows b) {
  using T = fen_Float32;
  constexpr fen_Int32 N = 4;
  const fen_Int32 W = D.width, H = D.height, m = (W - 2) / N;
  auto src = [&](fen_Int32 y) { return row<T>(S.p_dat, S.pitch, y < 0 ? 0 : (y >= H ? H - 1 : y)); };
  for (fen_Int32 y = b.first; y < b.end; ++y) {
    T *out = row<T>(D.p_dat, D.pitch, y);
    const T *u = src(y - 1), *c = src(y), *d = src(y + 1);
    pixel<Op, L>(out, u, c, d, 0, 0, 1);
    for (fen_Int32 x = N * m + 1; x < W - 1; ++x) pixel<Op, L>(out, u, c, d, x, x - 1, x + 1);
    pixel<Op, L>(out, u, c, d, W - 1, W - 2, W - 1);
  }
  for (fen_Int32 y0 = b.first; y0 < b.end; y0 += kStripRows) {
    const fen_Int32 g = b.end - y0 < kStripRows ? b.end - y0 : kStripRows;
    const T *in[kStripRows + 2];
    T *out[kStripRows];
    for (fen_Int32 i = 0; i < g + 2; ++i) in[i] = src(y0 - 1 + i);
    for (fen_Int32 i = 0; i < g; ++i) out[i] = row<T>(D.p_dat, D.pitch, y0 + i);
    stripColumns<Op>(out, in, g, 1, 1 + N * m, exactF32<Op>);
  }
}

// Rows of band k from the source into the same destination rows; the rows
// above and below come from the source, clamped at the image's edges.
template <class Op, class L>
fen_Result bandOutOfPlace(const fen_ImageProcBandContext &cx, fen_Int32 k) {
  using T = typename L::T;
  const fen_Image &S = *cx.src, &D = *cx.dst;
  const fen_Int32 W = D.width, H = D.height;
  const Rows b = band(k, H, cx.den);
  if constexpr (std::is_same<T, fen_Float32>::value && L::kFold == Fold::kRows && Op::kShareRowFolds) {
    if (W >= 6) {
      sharedRowFolds<Op, L>(S, D, b);
      return FEN_OK;
    }
  }
  for (fen_Int32 y = b.first; y < b.end; ++y)
    filterRow<Op, L>(row<T>(D.p_dat, D.pitch, y), row<T>(S.p_dat, S.pitch, y > 0 ? y - 1 : 0),
                     row<T>(S.p_dat, S.pitch, y), row<T>(S.p_dat, S.pitch, y + 1 < H ? y + 1 : H - 1), W);
  return FEN_OK;
}

// Band k in place by the ring scheme (see the top of this file). Every image
// row enters the ring before the row above it is written, so each window
// is read from unfiltered rows; a band of one row parks it in its last-row
// slot only.
template <class Op, class L>
fen_Result bandInPlace(const fen_ImageProcBandContext &cx, fen_Int32 k) {
  using T = typename L::T;
  static_assert(L::kDstStep == L::kSrcStep, "in place a pixel keeps its layout");
  fen_Image &I = *cx.dst;
  const fen_Int32 W = I.width, H = I.height;
  const Rows b = band(k, H, cx.den);
  if (b.first >= b.end) return FEN_OK;
  const size_t bytes = (size_t)W * L::kSrcPixelBytes;
  T *ring[3], *park[2];
  for (int i = 0; i < 3; ++i) ring[i] = row<T>(cx.tmp->p_dat, cx.tmp->pitch, 3 * k + i);
  for (int i = 0; i < 2; ++i) park[i] = row<T>(cx.buf->p_dat, cx.buf->pitch, 2 * k + i);
  auto image = [&](fen_Int32 y) { return row<T>(I.p_dat, I.pitch, y); };
  auto keep = [&](fen_Int32 y, T *slot) { memcpy(slot, image(y), bytes); };

  // up, mid, down: the ring slots of rows y-1, y, y+1 (clamped).
  const fen_Int32 y0 = b.first, y1 = b.end;
  T *up = ring[0], *mid = ring[0], *down = ring[0];
  keep(y0, ring[0]);
  if (y0 > 0) keep(y0 - 1, up = ring[2]);
  if (y0 + 1 < H) keep(y0 + 1, down = ring[1]);
  if (y1 == y0 + 1) {
    filterRow<Op, L>(park[1], up, mid, down, W);
    return FEN_OK;
  }
  filterRow<Op, L>(park[0], up, mid, down, W);
  // Rotate: the slot of row y-2 takes row y+1.
  for (fen_Int32 y = y0 + 1;; ++y) {
    T *freed = up == mid ? ring[2] : up;  // row 0 has no row above: slot 2 is free
    up = mid;
    mid = down;
    const bool last = y == y1 - 1;
    if (y + 1 < H) {
      keep(y + 1, freed);
      down = freed;
    }
    filterRow<Op, L>(last ? park[1] : image(y), up, mid, down, W);
    if (last) return FEN_OK;
  }
}

// Copies the parked rows of every band that holds rows into the image: a
// band's first row from its first slot, its last row from its last slot (a
// band of one row from its last slot alone). Empty bands write nothing.
template <class L>
void copyBack(const fen_ImageProcBandContext &cx) {
  fen_Image &I = *cx.dst;
  const size_t bytes = (size_t)I.width * L::kSrcPixelBytes;
  for (fen_Int32 k = 0; k < cx.den; ++k) {
    const Rows b = band(k, I.height, cx.den);
    if (b.end - b.first >= 2)
      memcpy(row<fen_Uint8>(I.p_dat, I.pitch, b.first), row<fen_Uint8>(cx.buf->p_dat, cx.buf->pitch, 2 * k), bytes);
    if (b.end > b.first)
      memcpy(row<fen_Uint8>(I.p_dat, I.pitch, b.end - 1), row<fen_Uint8>(cx.buf->p_dat, cx.buf->pitch, 2 * k + 1),
             bytes);
  }
}

// The driver of one operation and layout (dst and src already checked: same
// size, a listed pair, planes that hold the rows). In place (equal plane-0
// pointers) the scratch images come from env's arena; out of place nothing
// is allocated. Results: FEN_OK; FEN_ERROR_MALLOC when the arena cannot
// hold the scratch rows (image untouched); the OR of the executor's
// failures and of the bands' results, in place then without the copy-back
// (the parked first and last rows of every band keep their old values);
// failures of releasing the scratch images. Each failed step is handed to
// exec.report(step, result) before the clean-up. A layout whose pixel
// becomes one UINT8 sample is never routed in place (its two formats
// differ), so it has no in-place scheme.
template <class Op, class L, class Exec>
fen_Result filter(Exec &exec, fen_Env *env, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  const fen_Int32 W = dst->width, H = dst->height;
  // A count below 1 (an executor never initialised) runs serially; more
  // bands than rows would only add empty bands and scratch rows.
  fen_Int32 den = exec.bands(H, (fen_Int64)W * L::kSrcPixelBytes);
  if (den < 1) den = 1;
  if (den > H) den = H;
  // ORs r into ret; an error is reported and ends the steps.
  auto failed = [&](fen_Result r, Step step) {
    ret |= r;
    if (FEN_IS_ERROR(r)) exec.report(step, r);
    return FEN_IS_ERROR(r);
  };
  fen_Image buf, tmp;  // constructing an image that is given cannot fail
  fen_construct_Image(&buf, env);
  fen_construct_Image(&tmp, env);
  {
    fen_ImageProcBandContext cx{dst, src, nullptr, nullptr, den, 0};
    if (dst->p_dat != src->p_dat) {
      if (den > 1)
        ret |= exec.template run<bandOutOfPlace<Op, L>>(&cx);
      else
        ret |= bandOutOfPlace<Op, L>(cx, 0);
      goto L_exit;
    }
    if constexpr (L::kDstStep == L::kSrcStep) {
      if (failed(fen_Image_init(&buf, W, 2 * den, nullptr, dst->format), Step::kInitBuf)) goto L_exit;
      if (failed(fen_Image_init(&tmp, W, 3 * den, nullptr, src->format), Step::kInitTmp)) goto L_exit;
      cx.src = nullptr;
      cx.buf = &buf;
      cx.tmp = &tmp;
      if (den > 1)
        ret |= exec.template run<bandInPlace<Op, L>>(&cx);
      else if (failed(bandInPlace<Op, L>(cx, 0), Step::kSerialBand))
        goto L_exit;
      // A status (bit 31 clear) of the bands also keeps the parked rows out.
      if (ret != FEN_OK) goto L_exit;
      copyBack<L>(cx);
      if (failed(fen_Image_recycle(&buf), Step::kRecycleBuf)) goto L_exit;
      if (failed(fen_Image_recycle(&tmp), Step::kRecycleTmp)) goto L_exit;
    }
  }
L_exit:
  ret |= fen_destruct_Image(&buf);
  ret |= fen_destruct_Image(&tmp);
  return ret;
}

}  // namespace fen_rank
