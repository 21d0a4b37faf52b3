// fen_VIRoreSolver: L D L^T factorisation with per-row and per-column
// interval lists of the non-zero entries of L, in a dense and a blocked form.
#include <math.h>
#include <string.h>

#include "fen_virore_solver.h"
#include "fen_libc.h"

namespace {

constexpr float kTiny = 1e-30f;
constexpr float kTinyPivot = 1e-20f;

// Interval list: count k, then k pairs [start, end), ascending.
struct Lists {
  fen_Uint16 *rows;
  fen_Uint16 *cols;
  fen_Int32 stride;  // n + 1
  fen_Uint16 *row(fen_Int32 i) const { return rows + (size_t)i * stride; }
  fen_Uint16 *col(fen_Int32 i) const { return cols + (size_t)i * stride; }
};

// Appends index k: extends the last interval when it ends at k.
void append(fen_Uint16 *list, fen_Int32 k) {
  fen_Uint16 count = list[0];
  if (count > 0 && list[2 * count] == k) {
    list[2 * count] = (fen_Uint16)(k + 1);
    return;
  }
  list[1 + 2 * count] = (fen_Uint16)k;
  list[2 + 2 * count] = (fen_Uint16)(k + 1);
  list[0] = (fen_Uint16)(count + 1);
}

// Calls f(t) for every t covered by both lists, ascending: one merge pass
// that emits [max(starts), min(ends)) and advances the list(s) ending there.
template <typename F>
void forIntersection(const fen_Uint16 *a, const fen_Uint16 *b, F f) {
  fen_Int32 ia = 0, ib = 0;
  while (ia < a[0] && ib < b[0]) {
    fen_Int32 sa = a[1 + 2 * ia], ea = a[2 + 2 * ia], sb = b[1 + 2 * ib], eb = b[2 + 2 * ib];
    fen_Int32 s = sa > sb ? sa : sb, e = ea < eb ? ea : eb;
    for (fen_Int32 t = s; t < e; ++t) f(t);
    if (ea == e) ++ia;
    if (eb == e) ++ib;
  }
}

template <typename F>
void forList(const fen_Uint16 *a, F f) {
  for (fen_Int32 k = 0; k < a[0]; ++k)
    for (fen_Int32 t = a[1 + 2 * k]; t < a[2 + 2 * k]; ++t) f(t);
}

// The dense form: a row-major input and factor; every quotient is stored, so
// fill-in follows the full elimination.
struct DenseForm {
  static constexpr bool kKeepsSparsity = false;
  const fen_Float32 *a;
  fen_Float32 *f;
  fen_Int32 n;
  fen_Float32 input(fen_Int32 i, fen_Int32 j) const { return a[(size_t)i * n + j]; }
  fen_Float32 get(fen_Int32 i, fen_Int32 j) const { return f[(size_t)i * n + j]; }
  fen_Result put(fen_Int32 i, fen_Int32 j, fen_Float32 v) {
    f[(size_t)i * n + j] = v;
    return FEN_OK;
  }
  fen_Int32 nextColumn(fen_Int32, fen_Int32 j) const { return j; }
};

// The blocked form: columns of an absent input block are skipped whole, and
// no entry is created where the input's upper triangle holds 0.
struct BlockedForm {
  static constexpr bool kKeepsSparsity = true;
  const fen_DCMat *a;
  fen_DCMat *f;
  fen_Float32 input(fen_Int32 i, fen_Int32 j) const { return fen_DCMat_get(a, i, j); }
  fen_Float32 get(fen_Int32 i, fen_Int32 j) const { return fen_DCMat_get(f, i, j); }
  fen_Result put(fen_Int32 i, fen_Int32 j, fen_Float32 v) { return fen_DCMat_set(f, i, j, v); }
  fen_Int32 nextColumn(fen_Int32 i, fen_Int32 j) const {
    while (j < a->cols && fen_DCMat_getPtr(const_cast<fen_DCMat *>(a), i, j, 0) == nullptr)
      j = (j / FEN_DCMAT_BLOCK_SIZE + 1) * FEN_DCMAT_BLOCK_SIZE;
    return j;
  }
};

template <typename Form>
fen_Result factorise(Form &m, const Lists &l, fen_Int32 n) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < n; ++i) l.row(i)[0] = l.col(i)[0] = 0;
  for (fen_Int32 i = 0; i < n; ++i) {
    const fen_Uint16 *row_i = l.row(i);
    fen_Float32 d = m.input(i, i);
    forList(row_i, [&](fen_Int32 t) {
      fen_Float32 lit = m.get(i, t);
      d -= lit * lit * m.get(t, t);
    });
    if (Form::kKeepsSparsity && fabsf(d) < kTiny) return FEN_ERROR;
    if (FEN_IS_ERROR(ret = m.put(i, i, d))) return ret;
    // The dense form stores the vanishing pivot and stops; the final check
    // reports it.
    if (fabsf(d) < kTiny) break;
    if (fabsf(1.0f / d) < kTiny) continue;
    for (fen_Int32 j = m.nextColumn(i, i + 1); j < n; j = m.nextColumn(i, j + 1)) {
      fen_Float32 v = m.input(i, j);
      if (Form::kKeepsSparsity && fabsf(v) < kTiny) continue;
      forIntersection(row_i, l.row(j), [&](fen_Int32 t) { v -= m.get(t, t) * m.get(i, t) * m.get(j, t); });
      if (Form::kKeepsSparsity && fabsf(v) < kTiny) continue;
      fen_Float32 q = v / d;
      if (FEN_IS_ERROR(ret = m.put(j, i, q)) || FEN_IS_ERROR(ret = m.put(i, j, q))) return ret;
      if (fabsf(q) > kTiny) {
        append(l.row(j), i);
        append(l.col(i), j);
      }
    }
  }
  for (fen_Int32 i = 0; i < n; ++i) {
    fen_Float32 d = m.get(i, i);
    if (!(fabsf(d) >= kTinyPivot)) return FEN_ERROR;
    if (FEN_IS_ERROR(ret = m.put(i, i, 1.0f / d))) return ret;
  }
  return FEN_OK;
}

template <typename Form>
void substitute(const Form &m, const Lists &l, fen_Int32 n, fen_Float32 *x, const fen_Float32 *b) {
  if (x != b) memmove(x, b, (size_t)n * sizeof(fen_Float32));
  for (fen_Int32 i = 0; i < n; ++i) {
    fen_Float32 s = x[i];
    forList(l.row(i), [&](fen_Int32 t) { s -= m.get(i, t) * x[t]; });
    x[i] = s;
  }
  for (fen_Int32 i = 0; i < n; ++i) x[i] *= m.get(i, i);
  for (fen_Int32 j = n - 1; j >= 0; --j) {
    fen_Float32 s = x[j];
    forList(l.col(j), [&](fen_Int32 t) { s -= m.get(t, j) * x[t]; });
    x[j] = s;
  }
}

Lists lists(const fen_VIRoreSolver *s) { return {s->row_lists, s->col_lists, s->n + 1}; }

void freeStorage(fen_VIRoreSolver *s) {
  if (s->dense != nullptr) fen_free(s->env, s->dense);
  if (s->row_lists != nullptr) fen_free(s->env, s->row_lists);
  if (s->col_lists != nullptr) fen_free(s->env, s->col_lists);
  fen_destruct_DCMat(&s->factor);
  s->dense = nullptr;
  s->row_lists = s->col_lists = nullptr;
  s->n = 0;
  s->factored = 0;
}

void *allocBytes(fen_Env *env, fen_Uint64 bytes) {
  return bytes > 0xFFFFFFFFu ? nullptr : fen_malloc(env, (fen_Uint32)bytes);
}

fen_Result allocate(fen_VIRoreSolver *s, fen_Int32 n, bool blocked) {
  if (s == nullptr || n < 1 || n > FEN_VIRORE_SOLVER_MAX_N) return FEN_ERROR_PARAM;
  freeStorage(s);
  fen_Uint64 list_bytes = (fen_Uint64)n * (fen_Uint64)(n + 1) * sizeof(fen_Uint16);
  s->row_lists = static_cast<fen_Uint16 *>(allocBytes(s->env, list_bytes));
  s->col_lists = static_cast<fen_Uint16 *>(allocBytes(s->env, list_bytes));
  bool ok = s->row_lists != nullptr && s->col_lists != nullptr;
  if (ok && blocked) {
    ok = fen_DCMat_init(&s->factor, n, n) == FEN_OK;
  } else if (ok) {
    s->dense = static_cast<fen_Float32 *>(allocBytes(s->env, (fen_Uint64)n * n * sizeof(fen_Float32)));
    ok = s->dense != nullptr;
  }
  if (!ok) {
    freeStorage(s);
    return FEN_ERROR_MALLOC;
  }
  s->n = n;
  return FEN_OK;
}

}  // namespace

fen_Result fen_construct_VIRoreSolver(fen_VIRoreSolver *solver, fen_Env *env) {
  if (solver == nullptr) return FEN_ERROR_PARAM;
  FEN_ZERO_OBJECT(solver);
  solver->env = env;
  return fen_construct_DCMat(&solver->factor, env);
}

fen_Result fen_destruct_VIRoreSolver(fen_VIRoreSolver *solver) {
  if (solver == nullptr) return FEN_ERROR_PARAM;
  freeStorage(solver);
  return FEN_OK;
}

fen_Result fen_VIRoreSolver_init(fen_VIRoreSolver *solver, const void *, fen_Int32 n) {
  return allocate(solver, n, false);
}

fen_Result fen_VIRoreSolver_initMat(fen_VIRoreSolver *solver, const void *, fen_Int32 n) {
  return allocate(solver, n, true);
}

fen_Result fen_VIRoreSolver_set(fen_VIRoreSolver *solver, const fen_Float32 *a, fen_Int32 n) {
  if (solver == nullptr || a == nullptr || n < 1 || n > FEN_VIRORE_SOLVER_MAX_N) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  if (n != solver->n || solver->dense == nullptr) {
    if (FEN_IS_ERROR(ret = fen_VIRoreSolver_init(solver, a, n))) return ret;
  }
  solver->factored = 0;
  solver->matrix = a;
  memset(solver->dense, 0, (size_t)n * n * sizeof(fen_Float32));
  DenseForm m{a, solver->dense, n};
  if (FEN_IS_ERROR(ret = factorise(m, lists(solver), n))) return ret;
  solver->factored = 1;
  return FEN_OK;
}

fen_Result fen_VIRoreSolver_setMat(fen_VIRoreSolver *solver, const fen_DCMat *a, fen_Int32 n) {
  if (solver == nullptr || a == nullptr || n < 1 || n > FEN_VIRORE_SOLVER_MAX_N || a->blocks == nullptr ||
      a->rows < n || a->cols < n)
    return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  if (n != solver->n || solver->factor.blocks == nullptr) {
    if (FEN_IS_ERROR(ret = fen_VIRoreSolver_initMat(solver, a, n))) return ret;
  }
  solver->factored = 0;
  solver->matrix = a;
  fen_DCMat_clear(&solver->factor);
  BlockedForm m{a, &solver->factor};
  if (FEN_IS_ERROR(ret = factorise(m, lists(solver), n))) return ret;
  solver->factored = 2;
  return FEN_OK;
}

fen_Result fen_VIRoreSolver_solve(fen_VIRoreSolver *solver, fen_Float32 *x, const fen_Float32 *b) {
  if (solver == nullptr || x == nullptr || b == nullptr) return FEN_ERROR_PARAM;
  if (solver->factored != 1) return FEN_ERROR_STATE;
  DenseForm m{nullptr, solver->dense, solver->n};
  substitute(m, lists(solver), solver->n, x, b);
  return FEN_OK;
}

fen_Result fen_VIRoreSolver_solveMat(fen_VIRoreSolver *solver, fen_Float32 *x, const fen_Float32 *b) {
  if (solver == nullptr || x == nullptr || b == nullptr) return FEN_ERROR_PARAM;
  if (solver->factored != 2) return FEN_ERROR_STATE;
  BlockedForm m{nullptr, &solver->factor};
  substitute(m, lists(solver), solver->n, x, b);
  return FEN_OK;
}
