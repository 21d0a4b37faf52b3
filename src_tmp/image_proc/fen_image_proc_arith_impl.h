// Element-wise kernels shared by the pixel arithmetic families: one serial
// map over packed rows and one banded map over pitched rows, both over the
// destination's extent, generated per (element types, operation).
#pragma once

#include <type_traits>

#include "image_proc/fen_image_proc_internal.h"

namespace fen_ip {

// Up to two sources; Op is called as op(d, a[, b]) with element values and
// writes *d. The record of the banded form.
struct MapRec {
  const fen_Image *dst, *a, *b;
  const void *param;  // the operation's constant, read by Op
  fen_RectInt32 band;
};

// The operation, planes and bounds are taken into locals: a byte store may
// alias the record, and reads through it would be repeated for every
// element, leaving 8-bit rows scalar.
template <class D, class A, class B, class Op>
void mapRows(const MapRec &r, fen_Int64 dpitch, fen_Int64 apitch, fen_Int64 bpitch) {
  const Op op = *(const Op *)r.param;
  fen_Uint8 *const dp = (fen_Uint8 *)r.dst->p_dat;
  const fen_Uint8 *const ap = (const fen_Uint8 *)r.a->p_dat, *const bp = r.b ? (const fen_Uint8 *)r.b->p_dat : nullptr;
  const fen_Int32 left = r.band.left, right = r.band.right, bottom = r.band.bottom;
  for (fen_Int32 y = r.band.top; y < bottom; ++y) {
    D *d = (D *)(dp + y * dpitch);
    const A *a = (const A *)(ap + y * apitch);
    const B *b = bp ? (const B *)(bp + y * bpitch) : nullptr;
    for (fen_Int32 x = left; x < right; ++x) {
      // Each element is read before its own position is written, so a
      // destination may be one of the sources.
      const A av = a[x];
      if constexpr (std::is_same_v<B, void>)
        op(d + x, av);
      else
        op(d + x, av, b[x]);
    }
  }
}

template <class D, class A, class B, class Op>
fen_Result mapBand(const MapRec &r) {
  mapRows<D, A, B, Op>(r, r.dst->pitch, r.a->pitch, r.b ? r.b->pitch : 0);
  return FEN_OK;
}

template <class T>
constexpr fen_Int32 sizeOf() {
  if constexpr (std::is_same_v<T, void>) return 0;
  else return (fen_Int32)sizeof(T);
}

// Runs a map serially over packed rows (element y * W + x) or in bands of
// `rule` over pitched rows. Refuses (FEN_ERROR_PARAM) images that do not
// hold the destination's extent; for the bands a source that shares a byte
// with the destination without being its plane at its pitch (a band would
// read bytes another band already wrote); serially a source element that
// the output of an earlier element would reach (in place, or a destination
// behind its source, is served).
template <class D, class A, class B, class Op>
fen_Result runMap(const fen_ImageProc *self, const fen_Image *dst, const fen_Image *a, const fen_Image *b,
                  const Op &op, bool serial, Rule rule = Rule::kEighth) {
  const fen_Int32 W = dst->width, H = dst->height;
  const bool packed = serial;
  if (!holds(dst, W, H, sizeOf<D>(), packed) || !holds(a, W, H, sizeOf<A>(), packed) ||
      (b && !holds(b, W, H, sizeOf<B>(), packed)))
    return FEN_ERROR_PARAM;
  if (serial) {
    const PlaneBytes d = packedRows(dst, W, H, sizeOf<D>());
    if (!readsNoOutput(d, sizeOf<D>(), packedRows(a, W, H, sizeOf<A>()), sizeOf<A>()) ||
        (b && !readsNoOutput(d, sizeOf<D>(), packedRows(b, W, H, sizeOf<B>()), sizeOf<B>())))
      return FEN_ERROR_PARAM;
  } else {
    const PlaneBytes d = rowsOf(dst, H, (fen_Int64)W * sizeOf<D>());
    if (!sameOrApart(d, rowsOf(a, H, (fen_Int64)W * sizeOf<A>())) ||
        (b && !sameOrApart(d, rowsOf(b, H, (fen_Int64)W * sizeOf<B>()))))
      return FEN_ERROR_PARAM;
  }
  MapRec rec{dst, a, b, &op, {0, 0, W, H}};
  if (W < 1 || H < 1) return serial ? FEN_OK : fen_ParallelExecutor_join(self->p_executor);
  if (serial) {
    mapRows<D, A, B, Op>(rec, (fen_Int64)W * sizeOf<D>(), (fen_Int64)W * sizeOf<A>(), (fen_Int64)W * sizeOf<B>());
    return FEN_OK;
  }
  return forkBands(self, Bands(rule, H, workerCount(self)), rec, taskOf<MapRec, mapBand<D, A, B, Op>>);
}

}  // namespace fen_ip
