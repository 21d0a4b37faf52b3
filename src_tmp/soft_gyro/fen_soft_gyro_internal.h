// Helpers shared by the SoftGyro sources (internal; inline, as every C++
// internal of the imaging base shared between sources).
#pragma once

#include <string.h>

#include "concurrent/fen_parallel_executor.h"
#include "image/fen_image.h"
#include "soft_gyro/fen_soft_gyro_fp_list.h"

namespace fen_sg {

// The worker count band splits are made for: the Pel's workers when the
// executor runs on a Pel, else the capacity of its task queue (0 for an
// executor that was never started); 1 for no executor.
inline fen_Int32 workerCount(fen_ParallelExecutor *ex) {
  if (ex == nullptr) return 1;
  if (ex->backend != nullptr) return fen_Pel_getNumberOfWorkers(ex->backend->pel);
  return fen_LinkedBlockingQueue_getCapacity(&ex->wait_queue);
}

// Forks that fit between two joins.
inline fen_Int32 forkCapacity(fen_ParallelExecutor *ex) {
  return ex->backend != nullptr ? ex->backend->queue_size : fen_LinkedBlockingQueue_getCapacity(&ex->wait_queue);
}

// Runs Body(ctx, band, bands) for every band: inline without an executor,
// else forked in batches that fit the executor's queue, each batch joined
// before the next (so the bands never overflow a queue). Returns the OR of
// the forks, joins and band results; FEN_ERROR_STATE, nothing run, for an
// executor that cannot take a task. The context must outlive the call.
template <typename Ctx, fen_Int32 (*Body)(const Ctx *, fen_Int32, fen_Int32)>
fen_Result runBands(fen_ParallelExecutor *ex, const Ctx *ctx, fen_Int32 bands) {
  struct Arg {
    const Ctx *ctx;
    fen_Int32 band, bands;
  };
  const fen_ParallelTaskRoutine task = [](void *p) -> fen_Int32 {
    const Arg *a = static_cast<const Arg *>(p);
    return Body(a->ctx, a->band, a->bands);
  };
  fen_Result ret = FEN_OK;
  if (ex == nullptr) {
    for (fen_Int32 b = 0; b < bands; ++b) ret |= (fen_Result)Body(ctx, b, bands);
    return ret;
  }
  const fen_Int32 batch = forkCapacity(ex);
  if (batch < 1) return FEN_ERROR_STATE;
  for (fen_Int32 first = 0; first < bands; first += batch) {
    bool forked = true;
    for (fen_Int32 b = first; b < bands && b < first + batch && forked; ++b) {
      const Arg arg = {ctx, b, bands};
      const fen_Result r = fen_ParallelExecutor_fork(ex, task, &arg, (fen_Int32)sizeof arg);
      ret |= r;
      forked = !FEN_IS_ERROR(r);
    }
    ret |= fen_ParallelExecutor_join(ex);
    if (!forked) break;
  }
  return ret;
}

// n zeroed elements from the arena; NULL when it has no room or the size
// passes 31 bits.
template <typename T>
inline T *allocZeroed(fen_Env *env, fen_Int64 n) {
  const fen_Int64 bytes = n * (fen_Int64)sizeof(T);
  if (n <= 0 || bytes > 0x7FFFFFF0) return nullptr;
  T *p = static_cast<T *>(fen_malloc(env, (fen_Uint32)bytes));
  if (p != nullptr) memset(p, 0, (size_t)bytes);
  return p;
}

// Returns an arena block and clears the pointer: the arena's result.
template <typename T>
inline fen_Result freeArray(fen_Env *env, T **pp) {
  const fen_Result ret = fen_free(env, *pp);
  *pp = nullptr;
  return ret;
}

// Rows [h b / n, h (b + 1) / n) of band b of n.
inline fen_Int32 bandStart(fen_Int32 h, fen_Int32 b, fen_Int32 n) { return (fen_Int32)((fen_Int64)h * b / n); }

// A UINT8 (or, with int32, INT32) image whose plane is there when it has pixels.
inline bool isPlaneImage(const fen_Image *p, fen_Int32 format) {
  return p != nullptr && p->format == format && p->width >= 0 && p->height >= 0 &&
         (p->p_dat != nullptr || p->width == 0 || p->height == 0);
}

// Row y of plane 0.
template <typename T = fen_Uint8>
inline T *row(const fen_Image *p, fen_Int32 y) {
  return reinterpret_cast<T *>((fen_Uint8 *)p->p_dat + (ptrdiff_t)y * p->pitch);
}

// x << 15 without undefined behaviour for any int32 (wraps like the target).
inline fen_Int32 toQ15(fen_Int32 v) { return (fen_Int32)((fen_Uint32)v << 15); }

// binary64 to int32 by truncation, saturating; NaN gives 0.
inline fen_Int32 truncSat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return (fen_Int32)0x80000000u;
  return (fen_Int32)v;
}

// The contrast table of the normalisation: entry v is
// clamp((K (v - mean)) >> 15, -128, 127) + 128, K = (32768 / (2 sd)) 128.
inline void fillNormTable(fen_Int32 *table, fen_Int32 mean, fen_Int32 sd) {
  const fen_Int32 k = (32768 / (2 * sd)) * 128;
  for (fen_Int32 v = 0; v < 256; ++v) {
    fen_Int32 t = (fen_Int32)(((fen_Int64)k * (v - mean)) >> 15);
    t = t < -128 ? -128 : t > 127 ? 127 : t;
    table[v] = t + 128;
  }
}

}  // namespace fen_sg

namespace fen_sg {

// Visits the offsets of a square spiral of radius r: (0, 0), then ring
// k = 1 .. r from (+k, -k+1) down to (+k, +k), left to (-k, +k), up to
// (-k, -k) and right to (+k, -k).
template <typename Visit>
inline void spiral(fen_Int32 r, Visit visit) {
  visit(0, 0);
  for (fen_Int32 k = 1; k <= r; ++k) {
    for (fen_Int32 d = -k + 1; d <= k; ++d) visit(k, d);
    for (fen_Int32 d = k - 1; d >= -k; --d) visit(d, k);
    for (fen_Int32 d = k - 1; d >= -k; --d) visit(-k, d);
    for (fen_Int32 d = -k + 1; d <= k; ++d) visit(d, -k);
  }
}

}  // namespace fen_sg

namespace fen_sg {

// A point whose tracked position is valid.
inline bool isTracked(const fen_SoftGyroFPList *l, fen_Int32 i) { return l->pos_x[i] >= 0 && l->pos_y[i] >= 0; }

// The kernel record of point i.
inline void *blockOf(const fen_SoftGyroFPList *l, fen_Int32 i) {
  return l->blocks + (size_t)i * FEN_SOFT_GYRO_BLOCK_RECORD_SIZE;
}

// The base point i mapped through a motion, Q15.
inline void predictQ15(const fen_SoftGyroFPList *l, fen_Int32 i, const fen_Mvec8Real *m, fen_Int32 *p_x,
                       fen_Int32 *p_y) {
  fen_Mvec8Real_trans2DF32(m, p_x, p_y, toQ15(l->x[i]), toQ15(l->y[i]));
}

// A Q15 position with 3 <= p / 32768 < size - 3.
inline bool insideMargin(fen_Int32 p, fen_Int32 size) {
  return p >= 3 * 32768 && (fen_Int64)p < ((fen_Int64)size - 3) * 32768;
}

}  // namespace fen_sg
