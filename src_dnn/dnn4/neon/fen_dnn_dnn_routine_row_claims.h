// Rows of one stage shared out by several workers, each starting on a home
// share of its own: the worker whose index owns a share takes its rows from
// the front, a unit at a time, and a worker whose share is used up takes a
// unit from the back of the share with the most left. A worker thus finds
// the rows it computed in the last run still in its own caches (taking them
// in turn made each row's input and output move between cores every run),
// and one that starts late or runs slow has its rows taken by the others a
// unit at a time. The words are reset before every run by a step that no
// claim overlaps.
#pragma once

#include <stdint.h>

#include "concurrent/fen_row_claims.h"

namespace fen_dnn_neon {

// Homes at most (workers beyond share them), and the claim words they take.
inline constexpr int32_t kRowHomes = 32;
inline constexpr int32_t kRowClaimWords = kRowHomes * fen_concurrent::RowClaims::kStride;

// The home of worker index w among homes: w modulo homes, 0 for a negative
// index.
inline int32_t rowHome(int32_t w, int32_t homes) { return w > 0 && homes > 0 ? w % homes : 0; }

// Homes [0, homes) (1 to kRowHomes) to even shares of rows [0, total)
// (total 0 to INT32_MAX); nothing else may claim meanwhile.
inline void resetRowClaims(uint64_t *words, int32_t homes, int64_t total) {
  fen_concurrent::RowClaims::share(words, homes, (fen_Int32)total);
}

// Rows [*r0, *r1) for a worker of home h (in [0, homes)): up to unit rows
// (1 or more) from the front of its own share, else from the back of the
// share with the most left (all of them when at most unit are left); false
// when no row is left in any share (*r0 and *r1 unchanged).
inline bool claimRows(uint64_t *words, int32_t homes, int32_t h, int32_t unit, int64_t *r0, int64_t *r1) {
  using fen_concurrent::RowClaims;
  fen_concurrent::RowSpan s = RowClaims::claim(RowClaims::word(words, h), unit);
  if (s.first >= s.end) s = RowClaims::takeBack(words, homes, -1, [unit](fen_Int32 most) { return most < unit ? most : unit; });
  if (s.first >= s.end) return false;
  *r0 = s.first, *r1 = s.end;
  return true;
}

}  // namespace fen_dnn_neon
