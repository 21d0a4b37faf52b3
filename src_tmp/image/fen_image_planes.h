// Whether two planes of bytes share a byte: the test behind every refusal
// of written planes that overlap what a call reads or writes. Inline only:
// several library builds share it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fen_types.h"

namespace fen_image {

// The bytes of one plane that a call reads or writes: `rows` rows of `row`
// bytes from p, `pitch` apart.
struct PlaneBytes {
  const void *p;
  fen_Int64 pitch;
  fen_Int32 rows;
  fen_Int64 row;
};
inline bool empty(const PlaneBytes &a) { return !a.p || a.rows <= 0 || a.row <= 0; }
// Rows [y, y + rows) of plane a, bytes [x, x + bytes) of each: the part of a
// plane that a call reads or writes. The part lies within a (the caller's
// bounds); an empty part spans nothing.
inline PlaneBytes partOf(const PlaneBytes &a, fen_Int32 y, fen_Int32 rows, fen_Int64 x, fen_Int64 bytes) {
  if (empty(a) || rows <= 0 || bytes <= 0) return PlaneBytes{nullptr, 0, 0, 0};
  return {(const fen_Uint8 *)a.p + (fen_Int64)y * a.pitch + x, a.pitch, rows, bytes};
}
// Whether two planes share a byte. Rows of a start at pa + i Pa (i < a.rows)
// and hold a.row bytes, rows of b alike. Planes whose spans (first byte of
// the first row to past the last row) do not meet share none: the usual
// case, planes in separate buffers, decided in constant time and in 128
// bits, so that no start, pitch or row count can overflow. Planes whose
// spans meet lie less than the two spans apart. At one pitch P (or where a
// plane has a single row, whose pitch does not matter) they share a byte
// exactly when some row shift k = j - i that both planes have puts b's row
// j over a's row i: -b.row < d + k P < a.row, d = pb - pa, which the
// smallest k past the lower bound decides in constant time. At two pitches
// (interleaved planes of one buffer) each row of the plane with fewer rows
// is tested so against the other plane: exact, and no dearer than the
// call's own pass over those rows. A plane of rows at a pitch below 1 is
// taken as sharing (no plane the calls accept).
using Int128 = __int128;
// The row tests in an integer type I that holds twice the sum of the two
// spans: no value they form is larger.
template <class I>
inline bool rowShiftMeets(I d, I pitch, fen_Int32 a_rows, I a_row, fen_Int32 b_rows, I b_row) {
  const I lo = -b_row - d;  // d + k pitch > -b_row: k > lo / pitch
  I k = lo / pitch;
  if (k * pitch <= lo) ++k;  // the smallest k past lo / pitch (truncation rounds towards 0)
  if (k < 1 - (I)a_rows) k = 1 - (I)a_rows;
  return k <= (I)b_rows - 1 && d + k * pitch < a_row;
}
template <class I>
inline bool rowsMeet(const PlaneBytes &a, const PlaneBytes &b, I d) {
  const I pa = a.rows > 1 ? a.pitch : b.pitch, pb = b.rows > 1 ? b.pitch : pa;
  if (pa == pb) return rowShiftMeets<I>(d, pa, a.rows, a.row, b.rows, b.row);
  if (a.rows <= b.rows) {
    for (fen_Int32 i = 0; i < a.rows; ++i)
      if (rowShiftMeets<I>(d - i * pa, pb, 1, a.row, b.rows, b.row)) return true;
  } else {
    for (fen_Int32 j = 0; j < b.rows; ++j)
      if (rowShiftMeets<I>(-d - j * pb, pa, 1, b.row, a.rows, a.row)) return true;
  }
  return false;
}
inline bool shareByte(const PlaneBytes &a, const PlaneBytes &b) {
  if (empty(a) || empty(b)) return false;
  if ((a.rows > 1 && a.pitch < 1) || (b.rows > 1 && b.pitch < 1)) return true;
  const Int128 sa = (Int128)(a.rows - 1) * a.pitch + a.row, sb = (Int128)(b.rows - 1) * b.pitch + b.row;
  const Int128 d = (Int128)(uintptr_t)b.p - (Int128)(uintptr_t)a.p;
  if (d >= sa || -d >= sb) return false;
  if (a.rows == 1 && b.rows == 1) return true;
  // Below 2^61 every value of the row tests stays below 2^63.
  if (sa + sb < ((Int128)1 << 61)) return rowsMeet<fen_Int64>(a, b, (fen_Int64)d);
  return rowsMeet<Int128>(a, b, d);
}
// Written planes share no byte with each other (tasks writing one would
// write bytes that tasks writing another write at the same time).
template <size_t N>
inline bool writtenApart(const PlaneBytes (&w)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (shareByte(w[i], w[j])) return false;
  return true;
}

}  // namespace fen_image
