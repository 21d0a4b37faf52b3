// Rows of one call shared out between its tasks while they run. Internal.
//
// Each task owns one 64-bit word: the next row it has not claimed (low half)
// and its end (high half). A task claims rows from the front of its word; one
// whose rows are all claimed takes rows from the back of the fullest word. A
// task that starts late or runs slow (a busy core, a preempted thread) then
// delays the call by a few rows instead of its whole share. Every change to
// a word with rows left is one compare-and-swap, so each row is handed out
// exactly once however the claims race. The words sit a cache line apart,
// as each is written mostly by its own task.
#pragma once

#include "fen_types.h"

namespace fen_concurrent {

struct RowSpan {
  fen_Int32 first, end;  // empty when first >= end
};

struct RowClaims {
  static constexpr fen_Int32 kStride = 8;  // words per cache line

  static fen_Uint64 pack(fen_Int32 next, fen_Int32 end) { return (fen_Uint64)(fen_Uint32)end << 32 | (fen_Uint32)next; }
  static fen_Int32 next(fen_Uint64 w) { return (fen_Int32)(fen_Uint32)w; }
  static fen_Int32 end(fen_Uint64 w) { return (fen_Int32)(w >> 32); }
  static fen_Uint64 *word(fen_Uint64 *claims, fen_Int32 k) { return claims + (fen_Int64)k * kStride; }

  // Word w to rows s; no claim may race with it unless w has no rows left
  // and only its own task stores into it.
  static void set(fen_Uint64 *w, RowSpan s) { __atomic_store_n(w, pack(s.first, s.end), __ATOMIC_RELEASE); }

  // Words [0, n) (n at least 1) to even shares of rows [0, total) (total
  // 0 to 2^31 - 1); nothing may claim meanwhile.
  static void share(fen_Uint64 *claims, fen_Int32 n, fen_Int32 total) {
    for (fen_Int32 k = 0; k < n; ++k)
      set(word(claims, k), RowSpan{(fen_Int32)((fen_Int64)total * k / n), (fen_Int32)((fen_Int64)total * (k + 1) / n)});
  }

  // Up to unit (at least 1) rows from the front of word w, or an empty span.
  static RowSpan claim(fen_Uint64 *w, fen_Int32 unit) {
    fen_Uint64 v = __atomic_load_n(w, __ATOMIC_ACQUIRE);
    for (;;) {
      const fen_Int32 a = next(v), e = end(v);
      if (a >= e) return RowSpan{a, a};
      const fen_Int32 b = e - a > unit ? a + unit : e;
      if (__atomic_compare_exchange_n(w, &v, pack(b, e), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return RowSpan{a, b};
    }
  }

  // take(most) rows (1 to most) from the back of the word among [0, n)
  // other than skip (-1: none) with the most rows left, most of them; an
  // empty span when no rows are left.
  template <class Take>
  static RowSpan takeBack(fen_Uint64 *claims, fen_Int32 n, fen_Int32 skip, Take take) {
    for (;;) {
      fen_Int32 best = -1, most = 0;
      fen_Uint64 seen = 0;
      for (fen_Int32 j = 0; j < n; ++j) {
        const fen_Uint64 v = __atomic_load_n(word(claims, j), __ATOMIC_ACQUIRE);
        if (j != skip && end(v) - next(v) > most) {
          best = j;
          most = end(v) - next(v);
          seen = v;
        }
      }
      if (best < 0) return RowSpan{0, 0};
      const fen_Int32 cut = end(seen) - take(most);
      if (__atomic_compare_exchange_n(word(claims, best), &seen, pack(next(seen), cut), false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE))
        return RowSpan{cut, end(seen)};
    }
  }
};

}  // namespace fen_concurrent
