// Rows of one stage shared out by several workers, each starting on a home
// range of its own: the worker whose index owns a range takes its rows from
// the front, and a worker whose range is used up takes rows from the back
// of the range with the most left. A worker thus finds the rows it computed
// in the last run still in its own caches (taking them in turn made each
// row's input and output move between cores every run), and one that starts
// late or runs slow has its rows taken by the others a unit at a time.
//
// Each range is one 64-bit word, the next unclaimed row in the high half
// and the end in the low half, on a cache line of its own; every claim is
// one compare-and-swap, so each row is handed out once however the claims
// race. The words are plain memory reached through atomic references,
// reset before every run by a step that no claim overlaps.
#pragma once

#include <stdint.h>

#include <atomic>

namespace fen_dnn_neon {

// Homes at most (workers beyond share them), and the words' spacing in
// 64-bit words: one cache line each.
inline constexpr int32_t kRowHomes = 32;
inline constexpr int32_t kRowHomeSpacing = 8;
inline constexpr int32_t kRowClaimWords = kRowHomes * kRowHomeSpacing;

// The home of worker index w among homes: w modulo homes, 0 for a negative
// index.
inline int32_t rowHome(int32_t w, int32_t homes) { return w > 0 && homes > 0 ? w % homes : 0; }

// Homes [0, homes) (1 to kRowHomes) to even shares of rows [0, total),
// total at most INT32_MAX; nothing else may claim meanwhile.
inline void resetRowClaims(uint64_t *words, int32_t homes, int64_t total) {
  for (int32_t h = 0; h < homes; ++h) {
    const uint64_t begin = (uint64_t)(total * h / homes), end = (uint64_t)(total * (h + 1) / homes);
    std::atomic_ref<uint64_t>(words[h * kRowHomeSpacing]).store(begin << 32 | end, std::memory_order_relaxed);
  }
}

// Rows [*r0, *r1) for a worker of home h (in [0, homes)): up to unit rows
// (1 or more) from the front of its own range, else from the back of the
// range with the most left (all of them when at most unit are left); false
// when no row is left in any range (*r0 and *r1 unchanged).
inline bool claimRows(uint64_t *words, int32_t homes, int32_t h, int32_t unit, int64_t *r0, int64_t *r1) {
  std::atomic_ref<uint64_t> own(words[h * kRowHomeSpacing]);
  uint64_t w = own.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t next = w >> 32, end = w & 0xffffffffu;
    if (next >= end) break;
    const uint64_t take = end - next < (uint64_t)unit ? end - next : (uint64_t)unit;
    if (own.compare_exchange_weak(w, (next + take) << 32 | end, std::memory_order_relaxed)) {
      *r0 = (int64_t)next, *r1 = (int64_t)(next + take);
      return true;
    }
  }
  for (;;) {
    int32_t best = -1;
    uint64_t best_word = 0, most = 0;
    for (int32_t v = 0; v < homes; ++v) {
      const uint64_t x = std::atomic_ref<uint64_t>(words[v * kRowHomeSpacing]).load(std::memory_order_relaxed);
      const uint64_t next = x >> 32, end = x & 0xffffffffu;
      if (next < end && end - next > most) best = v, best_word = x, most = end - next;
    }
    if (best < 0) return false;
    const uint64_t next = best_word >> 32, end = best_word & 0xffffffffu;
    const uint64_t take = most <= (uint64_t)unit ? most : (uint64_t)unit;
    std::atomic_ref<uint64_t> victim(words[best * kRowHomeSpacing]);
    if (victim.compare_exchange_strong(best_word, next << 32 | (end - take), std::memory_order_relaxed)) {
      *r0 = (int64_t)(end - take), *r1 = (int64_t)end;
      return true;
    }
  }
}

}  // namespace fen_dnn_neon
