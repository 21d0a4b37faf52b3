// Band machinery and plane helpers shared by the ImageProc operations.
// Internal linkage or inline only: two library builds share the sources.
#pragma once

#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "concurrent/fen_row_claims.h"
#include "fen_check.h"
#include "fen_heap2.h"
#include "image_proc/fen_image_proc.h"
#include "image/fen_image_geometry.h"
#include "image/fen_image_planes.h"
#include "image/fen_image_rows.h"

// The checks that a stage runs before it writes, for calls of several
// stages that check the later ones before an earlier one writes: FEN_OK
// where the stage would run, else its refusal, nothing written.
// The 7x7 Gaussian of dst's sample form (UINT16, UINT88; any other: 8-bit).
extern "C" __attribute__((visibility("hidden"))) fen_Result fen_ImageProc_gaussian7x7Refusal(
    const fen_ImageProc *self, const fen_Image *dst, const fen_Image *src);
// fen_ImageProc_resizeImage between different sizes (equal sizes, a copy or
// a conversion that checks before it writes: FEN_OK here).
extern "C" __attribute__((visibility("hidden"))) fen_Result fen_ImageProc_resizeRefusal(
    fen_ImageProc *self, const fen_Image *dst, const fen_Image *src);

namespace fen_ip {

// ---- Band rules -----------------------------------------------------------
// How an extent (rows, or columns for strips) is cut into bands.
enum class Rule {
  kEighth,         // step ((E + 7) / 8 + 3) & ~3
  kEighthColumns,  // step ((E + 7) / 8 + 7) & ~7
  kQuarter,        // step ((E + 3) / 4 + 3) & ~3
  kPair,           // step ((E + 7) / 8) & ~1, at least 2 (heights 1 to 8 would not advance)
  kWorker,         // n bands, edges ceil(k E / n)
  kWorker4,        // n bands, edges k E / n rounded up to a multiple of 4
};

// Rows or columns [first, end) of a band.
using Span = fen_concurrent::RowSpan;

// Worker count of an object: 1 without an executor, else the Pel back end's
// task slots or the wait queue's capacity (may be below 1).
inline fen_Int32 workerCount(const fen_ImageProc *self) {
  fen_ParallelExecutor *ex = self->p_executor;
  if (!ex) return 1;
  if (ex->backend) return ex->backend->queue_size;
  return fen_LinkedBlockingQueue_getCapacity(&ex->wait_queue);
}

// Bands of an extent: count() bands, band k is at(k).
struct Bands {
  Rule rule;
  fen_Int32 extent, n, step;
  Bands(Rule r, fen_Int32 e, fen_Int32 workers) : rule(r), extent(e < 0 ? 0 : e), n(workers), step(0) {
    const fen_Int32 E = extent;
    switch (r) {
      case Rule::kEighth: step = ((E + 7) / 8 + 3) & ~3; break;
      case Rule::kEighthColumns: step = ((E + 7) / 8 + 7) & ~7; break;
      case Rule::kQuarter: step = ((E + 3) / 4 + 3) & ~3; break;
      case Rule::kPair: step = ((E + 7) / 8) & ~1; if (step < 2) step = 2; break;
      default: break;
    }
  }
  bool stepped() const { return rule != Rule::kWorker && rule != Rule::kWorker4; }
  fen_Int32 count() const {
    if (stepped()) return extent < 1 ? 0 : (extent + step - 1) / step;
    return n < 1 ? 0 : n;
  }
  Span at(fen_Int32 k) const {
    const fen_Int64 E = extent;
    if (stepped()) {
      const fen_Int64 a = (fen_Int64)k * step, b = a + step;
      return Span{(fen_Int32)a, (fen_Int32)(b < E ? b : E)};
    }
    if (rule == Rule::kWorker) {
      auto edge = [&](fen_Int64 j) { fen_Int64 v = (j * E + n - 1) / n; return (fen_Int32)(v < E ? v : E); };
      return Span{edge(k), edge(k + 1)};
    }
    auto r4 = [&](fen_Int64 j) { fen_Int64 v = ((j * E / n) + 3) & ~(fen_Int64)3; return (fen_Int32)(v < E ? v : E); };
    return Span{r4(k), r4(k + 1)};
  }
};

// Hands one band to the executor. A full task queue (FEN_ERROR_STATE) is
// drained by a join and the band forked again, so any executor size serves
// any band count; the join's result is kept in *joined.
inline fen_Result forkOne(const fen_ImageProc *self, fen_ParallelTaskRoutine task, const void *rec, fen_Int32 size,
                          fen_Result *joined) {
  fen_Result r = fen_ParallelExecutor_fork(self->p_executor, task, rec, size);
  if (r == FEN_ERROR_STATE && self->p_executor) {
    *joined |= fen_ParallelExecutor_join(self->p_executor);
    r = fen_ParallelExecutor_fork(self->p_executor, task, rec, size);
  }
  return r;
}

// Forks `task` once per band with a copy of rec whose band (rows, or columns
// for column rules) is set and which each(rec, k) may complete (a band's own
// scratch slice), in increasing order, then joins. Returns the OR of every
// fork and of the joins. Rec has a fen_RectInt32 member `band`.
template <class Rec, class Each>
fen_Result forkBandsWith(const fen_ImageProc *self, const Bands &bands, Rec rec, fen_ParallelTaskRoutine task,
                         bool columns, Each each) {
  fen_Result ret = FEN_OK;
  const fen_Int32 count = bands.count();
  for (fen_Int32 k = 0; k < count; ++k) {
    const Span s = bands.at(k);
    if (columns) {
      rec.band.left = s.first;
      rec.band.right = s.end;
    } else {
      rec.band.top = s.first;
      rec.band.bottom = s.end;
    }
    each(rec, k);
    const fen_Result r = forkOne(self, task, &rec, (fen_Int32)sizeof(rec), &ret);
    ret |= r;
    if (FEN_IS_ERROR(r) && self->p_executor) break;  // the remaining bands would fail alike
  }
  return ret | fen_ParallelExecutor_join(self->p_executor);
}

template <class Rec>
fen_Result forkBands(const fen_ImageProc *self, const Bands &bands, Rec rec, fen_ParallelTaskRoutine task,
                     bool columns = false) {
  return forkBandsWith(self, bands, rec, task, columns, [](Rec &, fen_Int32) {});
}

// A task routine over a record type: fen_Int32 routine(void *) calling fn(rec).
template <class Rec, fen_Result (*Fn)(const Rec &)>
fen_Int32 taskOf(void *arg) {
  return (fen_Int32)Fn(*(const Rec *)arg);
}

// ---- Planes ----------------------------------------------------------------

using fen_image::row;

// Plane 0 of img holds w x h elements of `bytes` each, rows `pitch` apart
// (packed: pitch taken as w x bytes), and a plane of 16- or 32-bit samples
// (fen_image::sampleAlignment) and its pitch are aligned for them, since
// typed loads of misaligned samples are undefined. Every operation checks
// its planes here.
inline bool holds(const fen_Image *img, fen_Int32 w, fen_Int32 h, fen_Int32 bytes, bool packed = false) {
  if (!img || img->width < 0 || img->height < 0 || w < 0 || h < 0) return false;
  if (w == 0 || h == 0) return true;
  if (!img->p_dat || img->width < w || img->height < h) return false;
  const fen_Int32 a = fen_image::sampleAlignment(img->format);
  if ((fen_Uint64)(uintptr_t)img->p_dat % a != 0 || (!packed && img->pitch % a != 0)) return false;
  return packed || (fen_Int64)img->pitch >= (fen_Int64)w * bytes;
}
// Plane 0 and its pitch suit samples of `bytes` (typed loads of misaligned
// samples are undefined).
inline bool alignedFor(const fen_Image *img, fen_Int32 bytes) {
  return (fen_Uint64)(uintptr_t)img->p_dat % bytes == 0 && img->pitch % bytes == 0;
}
// The plane byte test (image/fen_image_planes.h).
using fen_image::empty;
using fen_image::Int128;
using fen_image::PlaneBytes;
using fen_image::rowShiftMeets;
using fen_image::shareByte;
using fen_image::writtenApart;
// The first `rows` rows of plane 0 of img, `row` bytes each.
inline PlaneBytes rowsOf(const fen_Image *img, fen_Int32 rows, fen_Int64 row) {
  return {img->p_dat, img->pitch, rows, row};
}
// Plane 0 of img over its height.
inline PlaneBytes plane0(const fen_Image *img, fen_Int64 row) { return rowsOf(img, img->height, row); }
// Plane `index` of img (0 the luma or only plane, 1 p_dat_u, 2 p_dat_v) as
// its format lays it out for w x h pixels (plane 0 over h rows: the layout
// would round an odd 4:2:0 height up); an absent plane spans nothing.
inline PlaneBytes planeOf(const fen_Image *img, fen_Int32 index, fen_Int32 w, fen_Int32 h) {
  static constexpr fen_Int32 kRows[3] = {1, 6, 9}, kRowBytes[3] = {4, 7, 10};
  const void *p = index == 0 ? img->p_dat : (index == 1 ? img->p_dat_u : img->p_dat_v);
  const fen_Int32 pitch = index == 0 ? img->pitch : (index == 1 ? img->pitch_u : img->pitch_v);
  const fen_Int32 row = fen_Image_getSize(w, h, img->format, kRowBytes[index]);
  return {p, pitch, index == 0 ? (row > 0 ? h : 0) : fen_Image_getSize(w, h, img->format, kRows[index]), row};
}
inline bool samePlane(const PlaneBytes &a, const PlaneBytes &b) { return a.p == b.p && a.pitch == b.pitch; }
// Two planes share no byte (an empty one touches none): planes side by side
// in the rows of one buffer, or the two fields of one frame, are apart.
inline bool disjoint(const PlaneBytes &a, const PlaneBytes &b) { return !shareByte(a, b); }
// A written plane is the read plane in place or shares no byte with it.
// In place means at the same start and pitch with rows no wider than the
// source's, the same count of elements no wider than those they replace:
// each element is read before its output reaches it, and bands own their
// rows. A wider element written left to right would overwrite source
// elements not yet read; planes that share a byte otherwise, or one plane
// at two pitches, would have bytes read after another row's output reached
// them, and banded output would depend on the executor. Empty planes touch
// no memory.
inline bool sameOrApart(const PlaneBytes &dst, const PlaneBytes &src) {
  if (empty(dst) || empty(src)) return true;
  return dst.p == src.p ? dst.pitch == src.pitch && dst.row <= src.row : disjoint(dst, src);
}
// Plane 0 of a and of b over their rows (row bytes a_row and b_row, the
// images' heights) share no byte.
inline bool planesApart(const fen_Image *a, fen_Int64 a_row, const fen_Image *b, fen_Int64 b_row) {
  return disjoint(plane0(a, a_row), plane0(b, b_row));
}
// Plane 0 of dst and plane 0 of src, as sameOrApart.
inline bool samePlaneOrApart(const fen_Image *dst, fen_Int64 dst_row, const fen_Image *src, fen_Int64 src_row) {
  return sameOrApart(plane0(dst, dst_row), plane0(src, src_row));
}
// Whether the spans (first byte to past the last row's end) of all
// non-empty planes of d and s lie apart from each other: planes of separate
// buffers, which share no byte. False where a plane of several rows has a
// pitch below 1 (the byte test decides those).
inline bool spansApart(const PlaneBytes (&d)[3], const PlaneBytes (&s)[3]) {
  Int128 first[6], end[6];
  fen_Int32 n = 0;
  for (const PlaneBytes *set : {d, s})
    for (fen_Int32 i = 0; i < 3; ++i) {
      const PlaneBytes &p = set[i];
      if (empty(p)) continue;
      if (p.rows > 1 && p.pitch < 1) return false;
      first[n] = (Int128)(uintptr_t)p.p;
      end[n] = first[n] + (Int128)(p.rows - 1) * p.pitch + p.row;
      ++n;
    }
  for (fen_Int32 i = 0; i < n; ++i)
    for (fen_Int32 j = i + 1; j < n; ++j)
      if (first[i] < end[j] && first[j] < end[i]) return false;
  return true;
}
// The planes a call writes (d) against the planes it reads (s), both by
// plane index (an empty entry: not touched): a plane against its namesake
// as sameOrApart; against another plane apart, unless the written plane is
// its namesake in place (then the pair is the source's own layout); and
// the written planes apart from each other. Planes of separate buffers,
// the usual case, are told by their spans alone.
inline bool planesSameOrApart(const PlaneBytes (&d)[3], const PlaneBytes (&s)[3]) {
  if (spansApart(d, s)) return true;
  for (fen_Int32 i = 0; i < 3; ++i) {
    const bool in_place = !empty(d[i]) && samePlane(d[i], s[i]);
    for (fen_Int32 j = 0; j < 3; ++j)
      if (i == j ? !sameOrApart(d[i], s[j]) : !in_place && !disjoint(d[i], s[j])) return false;
  }
  return writtenApart(d);
}
// Plane 0 of img as a call reads or writes it: its width and height in
// elements of `bytes` (packed: rows w x bytes apart, whatever its pitch).
// A negative size spans nothing.
inline PlaneBytes elementsOf(const fen_Image *img, fen_Int32 bytes, bool packed = false) {
  const fen_Int64 row = (fen_Int64)img->width * bytes;
  return {img->p_dat, packed ? row : img->pitch, img->height, row};
}
// H packed rows of W elements of `bytes` from plane 0 of img (rows W x bytes
// apart, whatever its pitch or width).
inline PlaneBytes packedRows(const fen_Image *img, fen_Int32 W, fen_Int32 H, fen_Int32 bytes) {
  const fen_Int64 row = (fen_Int64)W * bytes;
  return {img->p_dat, row, H, row};
}
// The planes a call writes (d) share no byte with the planes it reads (s)
// nor with each other (empty entries touch nothing). For calls that cannot
// run in place: a resize, shrink or rotation reads source rows that the
// output of other rows (or other bands) would reach.
template <size_t N, size_t M>
inline bool writtenApartFrom(const PlaneBytes (&d)[N], const PlaneBytes (&s)[M]) {
  for (const PlaneBytes &w : d)
    for (const PlaneBytes &r : s)
      if (shareByte(w, r)) return false;
  return writtenApart(d);
}
// Whether a serial pass that, row by row and left to right, reads element
// (y, x) of s and then writes element (y, x) of d never reads a byte it has
// already written (in place, or a destination behind its source, is such a
// pass; a destination ahead of it is not). d and s hold the same rows of
// the same count of elements, d_elem and s_elem bytes each. Exact: read row
// y meets no earlier written row, and within the row element j (from D
// bytes past the written row's start) none of the j elements written before.
inline bool readsNoOutput(const PlaneBytes &d, fen_Int64 d_elem, const PlaneBytes &s, fen_Int64 s_elem) {
  if (!shareByte(d, s)) return true;
  if (d_elem < 1 || s_elem < 1 || (s.rows > 1 && (d.pitch < 1 || s.pitch < 1))) return false;
  const fen_Int64 n = d.row / d_elem, k = d_elem - s_elem;
  const fen_Int64 base = (fen_Int64)((uintptr_t)s.p - (uintptr_t)d.p);  // planes that share a byte lie close
  for (fen_Int32 y = 0; y < s.rows; ++y) {
    const fen_Int64 r = base + y * s.pitch;  // read row y from the first written row
    if (y > 0 && rowShiftMeets(-r, d.pitch, 1, s.row, y, d.row)) return false;
    // Element j reads [D + j s_elem, D + (j + 1) s_elem) after [0, j d_elem)
    // was written: j k > D and (j + 1) s_elem > -D, for some j in [1, n).
    const fen_Int64 D = r - y * d.pitch;
    if (n < 2) continue;
    if (k >= 0) {
      if ((n - 1) * k > D && n * s_elem > -D) return false;
    } else if (D < 0) {
      const fen_Int64 j_last = (-D - 1) / -k, j_first = -D / s_elem;  // j k > D up to j_last; B from j_first
      if ((j_first > 1 ? j_first : 1) <= (j_last < n - 1 ? j_last : n - 1)) return false;
    }
  }
  return true;
}
// The planes of img in `planes` (bit i: plane i) over w x h pixels of its format.
inline void planesOf(const fen_Image *img, fen_Uint32 planes, fen_Int32 w, fen_Int32 h, PlaneBytes (&out)[3]) {
  for (fen_Int32 i = 0; i < 3; ++i) out[i] = planes >> i & 1 ? planeOf(img, i, w, h) : PlaneBytes{};
}
// The planes of dst that a call writes against the planes of src it reads,
// as above, over w x h pixels of their formats.
inline bool planesSameOrApart(const fen_Image *dst, fen_Uint32 dst_planes, const fen_Image *src, fen_Uint32 src_planes,
                              fen_Int32 w, fen_Int32 h) {
  PlaneBytes d[3], s[3];
  planesOf(dst, dst_planes, w, h, d);
  planesOf(src, src_planes, w, h, s);
  return planesSameOrApart(d, s);
}
// For a call that finishes plane i (0 luma, 1 and 2 chroma, of `planes`)
// before it reads plane i + 1: no written plane shares a byte with a later
// source plane or with another written plane (a plane against its own
// source plane is the plane pass's business).
// The planes are taken over dw x dh and sw x sh pixels of their formats.
inline bool laterPlanesApart(const fen_Image *dst, fen_Int32 dw, fen_Int32 dh, const fen_Image *src, fen_Int32 sw,
                             fen_Int32 sh, fen_Uint32 planes) {
  PlaneBytes d[3], s[3];
  planesOf(dst, planes, dw, dh, d);
  planesOf(src, planes, sw, sh, s);
  for (fen_Int32 i = 0; i < 3; ++i)
    for (fen_Int32 j = i + 1; j < 3; ++j)
      if (shareByte(d[i], s[j])) return false;
  return writtenApart(d);
}
// The bytes of each plane (by plane index) that fen_Image_copy touches: the
// groups that cover the image's width in the rows that cover its height.
inline void copiedPlanes(const fen_Image *img, PlaneBytes (&out)[3]) {
  const fen_ImageFormatLayout *layout = fen_Image_getFormatLayout(img->format);
  const void *const p[3] = {img->p_dat, img->p_dat_u, img->p_dat_v};
  const fen_Int32 pitch[3] = {img->pitch, img->pitch_u, img->pitch_v};
  for (fen_Int32 i = 0; i < 3; ++i) {
    const fen_image::PlaneExtent e = fen_image::planeExtent(layout->plane[i], img->width, img->height);
    out[i] = {p[i], pitch[i], (fen_Int32)e.rows, e.row_bytes};
  }
}
// The equal-size resizes between equal formats: fen_Image_copy (its bytes
// and results) by the copy conversion's rule, every plane in place at its
// source plane's start and pitch or apart from every source plane, the
// written planes apart (planesSameOrApart); `refusal`, nothing written, for
// any other shared byte. fen_Image_copy stops at a luma in place: planes
// apart beside it are copied here.
inline fen_Result copyInPlaceOrApart(fen_Image *dst, const fen_Image *src, fen_Result refusal) {
  PlaneBytes d[3], s[3];
  bool rest = false;  // a plane beside a luma in place to copy
  copiedPlanes(dst, d);
  copiedPlanes(src, s);
  if (!planesSameOrApart(d, s)) return refusal;
  for (fen_Int32 i = 1; i < 3; ++i)
    rest = rest || (dst->p_dat == src->p_dat && s[i].rows > 0 && !samePlane(d[i], s[i]));
  if (!rest) return fen_Image_copy(dst, src);
  if (dst->width < 1 || dst->height < 1) return FEN_ERROR_PARAM;
  for (fen_Int32 i = 1; i < 3; ++i)
    if (s[i].rows > 0 && !(d[i].p && s[i].p && d[i].pitch >= d[i].row && s[i].pitch >= s[i].row))
      return FEN_ERROR_PARAM;
  for (fen_Int32 i = 1; i < 3; ++i)
    if (s[i].rows > 0 && !samePlane(d[i], s[i]))
      for (fen_Int32 y = 0; y < d[i].rows; ++y)
        memcpy(row<fen_Uint8>((void *)d[i].p, (fen_Int32)d[i].pitch, y),
               row<fen_Uint8>(s[i].p, (fen_Int32)s[i].pitch, y), (size_t)d[i].row);
  return FEN_OK;
}
// Chroma plane of a 4:2:0 semiplanar image covering w x h pixels.
inline bool holdsUV(const fen_Image *img, fen_Int32 w, fen_Int32 h) {
  if (w == 0 || h == 0) return true;
  return img->p_dat_u && (fen_Int64)img->pitch_u >= (((fen_Int64)w + 1) & ~1);
}

inline bool isSemiplanar420(fen_Int32 f) {
  return f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}

inline fen_Int32 clampU8(fen_Int32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Arena helpers of an object.
inline void *arenaAlloc(const fen_ImageProc *self, fen_Int64 bytes) {
  if (bytes < 0 || bytes > INT32_MAX) return nullptr;
  return fen_Heap2_malloc(&self->p_env->heap, (fen_Uint32)bytes);
}
inline fen_Result arenaFree(const fen_ImageProc *self, void *p) {
  return p ? fen_Heap2_free(&self->p_env->heap, p) : FEN_OK;
}

}  // namespace fen_ip
