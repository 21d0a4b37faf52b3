// The grid's face terms (serial) and mesh terms (one task per node row on
// the worker pool, per-worker results merged in worker order).
#include "fen_raw_double.h"
#include "fen_virore_grid_sink.h"
#include "fen_virore_trace.h"

using fen_virore_grid::faceAt;
using fen_virore_grid::faceCount;
using fen_virore_grid::nodeAt;
using fen_virore_grid::Sink;

namespace {

constexpr fen_Float32 kMinWeight = 1e-20f;

struct EvalRecord {
  double energy;
  fen_DCMat *mat;      // matrix mode
  fen_Float32 *grad;   // 2U floats (gradient mode) or U (matrix mode)
  fen_Result status;
};

struct EvalTask {
  fen_VIRoreGrid *level;
  fen_Int32 U;
  EvalRecord *records;
  fen_Int32 num_records;
  const fen_Float32 *x;
};

// 1 / sqrt(v): the bit-pattern estimate and one Newton step.
fen_Float32 fastInverseSqrt(fen_Float32 v) {
  fen_Int32 bits;
  memcpy(&bits, &v, sizeof bits);
  bits = 0x5F3759DF - (bits >> 1);
  fen_Float32 y;
  memcpy(&y, &bits, sizeof y);
  return y * (1.5f - (v * 0.5f) * y * y);
}

const fen_PelKernel kRowKernel = {fen_VIRoreGrid_evalRowDriver, {.each = fen_VIRoreGrid_evalRow}, FEN_PEL_MODE_EACH};

// The neighbours of the direction term, as (row, column) offsets.
const fen_Int32 kDirections[5][2] = {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

}  // namespace

double fen_VIRoreGrid_evalface(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                               const fen_Float32 *x) {
  if (!fen_virore_grid::validOutputs(level, mat, grad, U, x)) return NAN;
  Sink sink{grad, mat, U};
  const fen_Int32 gw = level->nodes.width, n = gw * level->nodes.height;
  const fen_Float32 w0 = level->w[FEN_VIRORE_W_FACE], w1 = level->w[FEN_VIRORE_W_SCALE];
  for (fen_Int32 f = 0; f < faceCount(level); ++f) {
    const fen_VIRoreInfo *face = faceAt(level, f);
    const fen_Int32 m = 2 * n + 4 * f;
    const fen_Float32 a = x[m], b = x[m + 1], tx = x[m + 2], ty = x[m + 3];
    const fen_Float32 s = sqrtf(a * a + b * b);
    // At s = 0 the scale's derivative is undefined: taken as 0.
    const fen_Float32 da = s > 0.0f ? a / s : 0.0f, db = s > 0.0f ? b / s : 0.0f;
    auto scale = [&] { sink.add<2>(w1, s - 1.0f, {m, m + 1}, {da, db}, {0, 1}); };
    const fen_Int32 count = face->nodes.count < face->weights.count ? face->nodes.count : face->weights.count;
    if (count < 4) scale();
    const fen_Int32 *idx = static_cast<const fen_Int32 *>(face->nodes.storage);
    const fen_Float32 *wt = static_cast<const fen_Float32 *>(face->weights.storage);
    for (fen_Int32 k = 0; k < count; ++k) {
      if (count >= 4) scale();
      if (idx[k] < 0 || idx[k] >= n) continue;
      const fen_Int32 node = idx[k];
      const fen_Float32 *p = nodeAt(level, node / gw, node % gw);
      const fen_Float32 u = p[2], v = p[3], c = w0 * wt[k];
      const fen_Float32 rx = x[2 * node] - (tx + a * u + b * v);
      const fen_Float32 ry = x[2 * node + 1] - (ty + a * v - b * u);
      sink.add<4>(c, rx, {2 * node, m, m + 1, m + 2}, {1.0f, -u, -v, -1.0f}, {0, 0, 0, 0});
      sink.add<4>(c, ry, {2 * node + 1, m, m + 1, m + 3}, {1.0f, -v, u, -1.0f}, {0, 0, 0, 0});
    }
  }
  return sink.result();
}

namespace {

// Matrix mode: every residual through the shared sink.
struct MatrixSink : Sink {
  void begin(fen_Int32) {}
  void end() {}
};

// Energy and gradient modes. A node's own four entries (x and y of the
// gradient and of the diagonal) stay in registers while its terms run:
// every term of node n adds to n and to other nodes, never to n as the
// other one, so each entry still receives its additions in the same order
// and the result keeps every bit of the shared sink's.
struct NodeSink {
  fen_Float32 *g;  // NULL: energy mode
  fen_Int32 U;
  double energy = 0.0;
  fen_Result status = FEN_OK;
  fen_Int32 ix = 0;
  fen_Float32 gx = 0, gy = 0, hx = 0, hy = 0;

  void begin(fen_Int32 self_x) {
    ix = self_x;
    if (g == nullptr) return;
    gx = g[ix], gy = g[ix + 1], hx = g[U + ix], hy = g[U + ix + 1];
  }
  void end() {
    if (g == nullptr) return;
    g[ix] = gx, g[ix + 1] = gy, g[U + ix] = hx, g[U + ix + 1] = hy;
  }
  // The node's own x (0) or y (1) entries.
  fen_Float32 &grad(fen_Int32 axis) { return axis ? gy : gx; }
  fen_Float32 &diag(fen_Int32 axis) { return axis ? hy : hx; }
  void addOne(fen_Float32 c, fen_Float32 r, fen_Int32 i) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    grad(i - ix) += c * r * 1.0f;
    diag(i - ix) += c * 1.0f * 1.0f;
  }
  void addPair(fen_Float32 c, fen_Float32 r, fen_Int32 i0, fen_Int32 i1, bool) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    grad(i0 - ix) += c * r * -1.0f;
    g[i1] += c * r * 1.0f;
    diag(i0 - ix) += c * -1.0f * -1.0f;
    g[U + i1] += c * 1.0f * 1.0f;
  }
  void addSplit(fen_Float32 c, fen_Float32 r, fen_Int32, fen_Int32 x1, fen_Int32, fen_Int32 y1, fen_Float32 jx0,
                fen_Float32 jx1, fen_Float32 jy0, fen_Float32 jy1) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    gx += c * r * jx0;
    g[x1] += c * r * jx1;
    gy += c * r * jy0;
    g[y1] += c * r * jy1;
    hx += c * jx0 * jx0;
    g[U + x1] += c * jx1 * jx1;
    hy += c * jy0 * jy0;
    g[U + y1] += c * jy1 * jy1;
  }
};

// The mesh terms of row e into sink, every node's own residuals in turn.
template <class S>
void rowTerms(S &sink, const fen_VIRoreGrid *level, const fen_Float32 *X, fen_Int32 e) {
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  const fen_Float32 sx = level->sx, sy = level->sy;
  fen_Float32 w[6];
  memcpy(w, level->w, sizeof w);

  // Unit vectors towards the neighbours (row offset 0 or 1, column -1..1).
  fen_Float32 unit[2][3][2] = {};
  for (fen_Int32 dr = 0; dr < 2; ++dr)
    for (fen_Int32 dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      fen_Float32 h = (fen_Float32)fen_RawDouble_hypot(dc * sx, dr * sy);
      unit[dr][dc + 1][0] = dc * sx / h;
      unit[dr][dc + 1][1] = dr * sy / h;
    }

  for (fen_Int32 o = 0; o < gw; ++o) {
    const fen_Int32 n = e * gw + o, ix = 2 * n, iy = ix + 1;
    const fen_Float32 x = X[ix], y = X[iy], *reg = nodeAt(level, e, o);
    sink.begin(ix);
    if (w[FEN_VIRORE_W_BOUNDARY] > kMinWeight) {
      const fen_Float32 c = w[FEN_VIRORE_W_BOUNDARY];
      if ((e == 0 || e == gh - 1) && o > 0 && o < gw - 1) sink.addOne(c, y - reg[1], iy);
      if ((o == 0 || o == gw - 1) && e > 0 && e < gh - 1) sink.addOne(c, x - reg[0], ix);
    }
    if (w[FEN_VIRORE_W_SPACING] > kMinWeight) {
      const fen_Float32 c = w[FEN_VIRORE_W_SPACING];
      for (fen_Int32 lower = 0; lower < 2; ++lower) {
        if (lower ? e >= gh - 1 : o >= gw - 1) continue;
        const fen_Int32 jx = 2 * (lower ? n + gw : n + 1), jy = jx + 1;
        const fen_Float32 rx = fmaxf(0.0f, X[jx] - x - 0.98f * sx), ry = fmaxf(0.0f, X[jy] - y - 0.98f * sy);
        sink.addPair(c, rx, ix, jx, true);
        sink.addPair(c, ry, iy, jy, true);
      }
    }
    if (w[FEN_VIRORE_W_DIRECTION] > kMinWeight) {
      const fen_Float32 c = w[FEN_VIRORE_W_DIRECTION] / 4.0f;
      for (const auto &d : kDirections) {
        const fen_Int32 e2 = e + d[0], o2 = o + d[1];
        if (e2 >= gh || o2 < 0 || o2 >= gw) continue;
        const fen_Int32 jx = 2 * (e2 * gw + o2), jy = jx + 1;
        const fen_Float32 dx = unit[d[0]][d[1] + 1][0], dy = unit[d[0]][d[1] + 1][1];
        const fen_Float32 r = dx * (X[jy] - y) - dy * (X[jx] - x);
        sink.addSplit(c, r, ix, jx, iy, jy, dy, -dy, -dx, dx);
      }
    }
    if (w[FEN_VIRORE_W_LINE] > kMinWeight) {
      const fen_Float32 c = 4.0f * w[FEN_VIRORE_W_LINE];
      for (fen_Int32 m = 1; m <= 6; ++m) {
        for (fen_Int32 column = 0; column < 2; ++column) {
          const fen_Int32 far_e = column ? e + 2 * m : e, far_o = column ? o : o + 2 * m;
          if (far_e >= gh || far_o >= gw) continue;
          const fen_Int32 near = column ? n + m * gw : n + m;
          const fen_Int32 kx = 2 * (far_e * gw + far_o), jx = 2 * near;
          const fen_Float32 lx = X[kx] - x, ly = X[kx + 1] - y;
          const fen_Float32 inv = fastInverseSqrt(lx * lx + ly * ly), fx = lx * inv, fy = ly * inv;
          const fen_Float32 r = fx * (X[jx + 1] - y) - fy * (X[jx] - x);
          sink.addSplit(c, r, ix, jx, iy, jx + 1, fy, -fy, -fx, fx);
        }
      }
    }
    sink.end();
  }
}

}  // namespace

fen_Result fen_VIRoreGrid_evalRow(void *task_arg, fen_Int32 e, const fen_PelContext *ctx) {
  const EvalTask *task = static_cast<const EvalTask *>(task_arg);
  const fen_Int32 worker = ctx != nullptr ? ctx->worker_id : 0;
  if (worker < 0 || worker >= task->num_records) return FEN_ERROR_STATE;
  EvalRecord *rec = &task->records[worker];
  double energy;
  fen_Result status;
  if (rec->mat != nullptr) {
    MatrixSink sink{{rec->grad, rec->mat, task->U}};
    rowTerms(sink, task->level, task->x, e);
    energy = sink.energy, status = sink.status;
  } else {
    NodeSink sink{rec->grad, task->U};
    rowTerms(sink, task->level, task->x, e);
    energy = sink.energy, status = sink.status;
  }
  rec->energy += energy;
  rec->status |= status;
  return status;
}

fen_Result fen_VIRoreGrid_evalRowDriver(const fen_PelContext *ctx, void *task, fen_Int32 *next, fen_Int32 end,
                                        fen_Uint32 affinity_mask, fen_Int32 *bound) {
  return fen_PelDrive<fen_VIRoreGrid_evalRow>(ctx, task, next, end, affinity_mask, bound);
}

namespace {

// grad[i] += records[0].grad[i], then records[1]'s and so on, for each i;
// Clear leaves every merged record's gradient zeroed for its next use.
template <bool Clear>
void mergeInOrder(fen_Float32 *grad, const EvalRecord *records, fen_Int32 count, fen_Int32 len) {
  constexpr fen_Int32 kBlock = 1024;
  for (fen_Int32 start = 0; start < len; start += kBlock) {
    const fen_Int32 end = start + kBlock < len ? start + kBlock : len;
    for (fen_Int32 k = 0; k < count; ++k) {
      fen_Float32 *src = records[k].grad;
      for (fen_Int32 i = start; i < end; ++i) {
        grad[i] += src[i];
        if (Clear) src[i] = 0.0f;
      }
    }
  }
}

void freeRecords(fen_Env *env, EvalRecord *records, fen_Int32 count) {
  for (fen_Int32 k = 0; k < count; ++k) {
    if (records[k].grad != nullptr) fen_free(env, records[k].grad);
    if (records[k].mat != nullptr) {
      fen_destruct_DCMat(records[k].mat);
      fen_free(env, records[k].mat);
    }
  }
  fen_free(env, records);
}

// Zeroed gradients of grad_len floats (none for 0) and, for mat, matrices of
// its size, into the zeroed records. FEN_OK or the first failure; the
// records made so far stay for freeRecords.
fen_Result setUpRecords(fen_Env *env, EvalRecord *records, fen_Int32 workers, fen_Int32 grad_len,
                        const fen_DCMat *mat) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 k = 0; k < workers && !FEN_IS_ERROR(ret); ++k) {
    if (grad_len > 0) {
      records[k].grad = static_cast<fen_Float32 *>(fen_malloc(env, (fen_Uint32)grad_len * sizeof(fen_Float32)));
      if (records[k].grad == nullptr) return ret | FEN_ERROR_MALLOC;
      fen_DCReal_clear0(records[k].grad, grad_len);
    }
    if (mat != nullptr) {
      records[k].mat = static_cast<fen_DCMat *>(fen_malloc(env, sizeof(fen_DCMat)));
      if (records[k].mat == nullptr) return ret | FEN_ERROR_MALLOC;
      fen_construct_DCMat(records[k].mat, env);
      ret |= fen_DCMat_init(records[k].mat, mat->rows, mat->cols);
    }
  }
  return ret;
}

EvalRecord *allocRecords(fen_Env *env, fen_Int32 workers) {
  EvalRecord *records = static_cast<EvalRecord *>(fen_malloc(env, (fen_Uint32)(workers * sizeof(EvalRecord))));
  if (records != nullptr) memset(records, 0, workers * sizeof(EvalRecord));
  return records;
}

}  // namespace

fen_Result fen_VIRoreGrid_keepWorkerBuffers(fen_VIRoreGrid *level) {
  if (level == nullptr || level->nodes.p_dat == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = fen_VIRoreGrid_releaseWorkerBuffers(level);
  const fen_Int32 workers = fen_Pel_getNumberOfWorkers(level->pel);
  const fen_Int32 len = 2 * fen_VIRoreGrid_getUnknownCount(level);
  if (workers < 1) return FEN_ERROR_PARAM;
  EvalRecord *records = allocRecords(level->env, workers);
  if (records == nullptr) return FEN_ERROR_MALLOC;
  ret |= setUpRecords(level->env, records, workers, len, nullptr);
  if (FEN_IS_ERROR(ret)) {
    freeRecords(level->env, records, workers);
    return ret;
  }
  level->kept_records = records;
  level->kept_workers = workers;
  level->kept_len = len;
  return ret;
}

fen_Result fen_VIRoreGrid_releaseWorkerBuffers(fen_VIRoreGrid *level) {
  if (level == nullptr) return FEN_ERROR_PARAM;
  if (level->kept_records != nullptr)
    freeRecords(level->env, static_cast<EvalRecord *>(level->kept_records), level->kept_workers);
  level->kept_records = nullptr;
  level->kept_workers = level->kept_len = 0;
  return FEN_OK;
}

double fen_VIRoreGrid_eval(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                           const fen_Float32 *x) {
  if (!fen_virore_grid::validOutputs(level, mat, grad, U, x)) return NAN;
  fen_VIRoreTrace trace;
  fen_VIRoreTrace_beginBatch(&trace, "src/virore/fen_virore_grid", "fen_VIRoreGrid_eval");
  fen_Env *env = level->env;
  const fen_Int32 workers = fen_Pel_getNumberOfWorkers(level->pel);
  const fen_Int32 grad_len = grad == nullptr ? 0 : (mat == nullptr ? 2 * U : U);
  // The kept records serve gradient mode; they arrive with zeroed gradients.
  const bool kept = mat == nullptr && grad_len > 0 && level->kept_records != nullptr &&
                    level->kept_workers == workers && level->kept_len == grad_len;
  fen_Result ret = FEN_OK;
  double energy = 0.0;
  EvalRecord *records = kept ? static_cast<EvalRecord *>(level->kept_records) : allocRecords(env, workers);
  fen_VIRoreTrace_point(&trace, 1271);
  if (records == nullptr) {
    fen_VIRoreTrace_flush(&trace);
    return NAN;
  }
  if (kept) {
    for (fen_Int32 k = 0; k < workers; ++k) records[k].energy = 0.0, records[k].status = FEN_OK;
  } else {
    ret |= setUpRecords(env, records, workers, grad_len, mat);
  }
  fen_VIRoreTrace_point(&trace, 1289);
  if (!FEN_IS_ERROR(ret)) {
    EvalTask task = {level, U, records, workers, x};
    ret |= fen_Pel_execute(level->pel, &kRowKernel, &task, level->nodes.height);
  }
  fen_VIRoreTrace_point(&trace, 1294);
  if (mat != nullptr) {
    for (fen_Int32 k = 0; k < workers && !FEN_IS_ERROR(ret); ++k) {
      energy += records[k].energy;
      ret |= records[k].status;
      for (fen_Int32 i = 0; i < grad_len; ++i) grad[i] += records[k].grad[i];
      ret |= fen_DCMat_addMat(mat, records[k].mat);
    }
  } else {
    // The records up to the first failing one, as the matrix mode takes
    // them; each entry then gets them in worker order in one pass.
    fen_Int32 merged = 0;
    for (; merged < workers && !FEN_IS_ERROR(ret); ++merged) {
      energy += records[merged].energy;
      ret |= records[merged].status;
    }
    if (kept) {
      mergeInOrder<true>(grad, records, merged, grad_len);
      for (fen_Int32 k = merged; k < workers; ++k) fen_DCReal_clear0(records[k].grad, grad_len);
    } else if (grad_len > 0) {
      mergeInOrder<false>(grad, records, merged, grad_len);
    }
  }
  fen_VIRoreTrace_point(&trace, 1318);
  if (!kept) freeRecords(env, records, workers);
  fen_VIRoreTrace_point(&trace, 1329);
  fen_VIRoreTrace_flush(&trace);
  return FEN_IS_ERROR(ret) ? NAN : energy;
}
