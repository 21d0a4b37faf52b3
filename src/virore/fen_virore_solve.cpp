// fen_VIRore: the coarse-to-fine solve schedule and the level solve
// (diagonal-scaled descent, then Levenberg-Marquardt on the coarsest level).
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "fen_check.h"
#include "fen_libc.h"
#include "fen_virore.h"
#include "fen_virore_grid_sink.h"
#include "fen_virore_trace.h"

using fen_virore_grid::faceAt;
using fen_virore_grid::faceCount;
using fen_virore_grid::nodeAt;

namespace {

constexpr fen_Int32 kTries = 10;
constexpr fen_Int32 kLmIterations = 5;
constexpr const char *kTracePath = "src/virore/fen_virore";

// The level's energy at x, adding into the outputs the mode asks for.
double energy(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U, const fen_Float32 *x) {
  const double face = fen_VIRoreGrid_evalface(level, mat, grad, U, x);
  return face + fen_VIRoreGrid_eval(level, mat, grad, U, x);
}

// The solve's buffers, all from the arena.
struct Buffers {
  fen_Env *env;
  fen_Float32 *x, *candidate, *grad, *grad_other, *step;
  fen_Result release() {
    fen_Result ret = FEN_OK;
    for (fen_Float32 *p : {x, candidate, grad, grad_other, step})
      if (p != nullptr) ret |= fen_free(env, p);
    return ret;
  }
};

fen_Float32 *allocate(fen_Env *env, fen_Int64 floats) {
  if (floats * (fen_Int64)sizeof(fen_Float32) > 0x7fffffff) return nullptr;
  return static_cast<fen_Float32 *>(fen_malloc(env, (fen_Uint32)(floats * sizeof(fen_Float32))));
}

// Diagonal-scaled descent for `budget` iterations. lambda carries over.
void descend(fen_VIRoreGrid *level, Buffers &b, fen_Int32 U, fen_Int32 budget, double &lambda,
             fen_VIRoreTrace &trace) {
  double E = energy(level, nullptr, b.grad, U, b.x);
  for (fen_Int32 it = 0; it < budget; ++it) {
    bool accepted = false;
    for (fen_Int32 t = 0; t < kTries && !accepted; ++t) {
      const fen_Float32 scale = (fen_Float32)(1.0 + lambda);
      for (fen_Int32 k = 0; k < U; ++k) {
        const fen_Float32 denominator = scale * b.grad[U + k];
        b.candidate[k] = (denominator == 0.0f || isnan(denominator)) ? b.x[k] : b.x[k] - b.grad[k] / denominator;
      }
      fen_VIRoreTrace_point(&trace, 738);
      fen_DCReal_clear0(b.grad_other, 2 * U);
      const double E1 = energy(level, nullptr, b.grad_other, U, b.candidate);
      fen_VIRoreTrace_point(&trace, 740);
      if (E1 < E) {
        fen_Float32 *swap = b.x;
        b.x = b.candidate;
        b.candidate = swap;
        swap = b.grad;
        b.grad = b.grad_other;
        b.grad_other = swap;
        E = E1;
        lambda = fmax(lambda * 0.1, 1e-20);
        accepted = true;
      } else {
        lambda = fmin(lambda * 10.0, 1e20);
      }
    }
    fen_VIRoreTrace_point(&trace, 787);
    if (!accepted) break;
  }
}

// Five Levenberg-Marquardt iterations with the sparse factorisation.
fen_Result levenbergMarquardt(fen_VIRoreGrid *level, Buffers &b, fen_Int32 U, double lambda) {
  fen_Result ret = FEN_OK;
  fen_DCMat mat;
  fen_VIRoreSolver solver;
  fen_construct_DCMat(&mat, level->env);
  fen_construct_VIRoreSolver(&solver, level->env);
  FEN_CHECK(ret, fen_DCMat_init(&mat, U, U), exit);
  for (fen_Int32 it = 0; it < kLmIterations; ++it) {
    fen_DCReal_clear0(b.grad, U);
    fen_DCMat_clear(&mat);
    const double E0 = energy(level, &mat, b.grad, U, b.x);
    for (fen_Int32 t = 0; t < kTries; ++t) {
      bool improved = false;
      for (fen_Int32 k = 0; k < U; ++k) ret |= fen_DCMat_add(&mat, k, k, (fen_Float32)lambda);
      if (fen_VIRoreSolver_setMat(&solver, &mat, U) == FEN_OK &&
          fen_VIRoreSolver_solveMat(&solver, b.step, b.grad) == FEN_OK) {
        for (fen_Int32 k = 0; k < U; ++k) b.candidate[k] = b.x[k] - b.step[k];
        improved = energy(level, nullptr, nullptr, U, b.candidate) < E0;
      }
      if (improved) {
        memcpy(b.x, b.candidate, sizeof(fen_Float32) * U);
        lambda = fmax(lambda * 0.1, 1e-30);
        break;
      }
      lambda = fmin(lambda * 8.0, 1e30);
    }
  }
exit:
  fen_destruct_VIRoreSolver(&solver);
  fen_destruct_DCMat(&mat);
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_VIRore_solve(fen_VIRore *e) {
  FEN_REQUIRE(e != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(e->initialised, FEN_ERROR_STATE);
  const fen_Int32 L = e->loop_max;
  e->loop_max = 16 * L;
  (void)fen_VIRore_solve_grid(e, &e->grids[3], nullptr);
  (void)fen_VIRore_solve_grid(e, &e->grids[2], &e->grids[3]);
  e->loop_max /= 4;
  (void)fen_VIRore_solve_grid(e, &e->grids[1], &e->grids[2]);
  e->loop_max /= 4;
  (void)fen_VIRore_solve_grid(e, &e->grids[0], &e->grids[1]);
  e->loop_max = L;
  return FEN_OK;
}

fen_Result fen_VIRore_solve_grid(fen_VIRore *e, fen_VIRoreGrid *level, const fen_VIRoreGrid *coarser) {
  fen_Result ret = FEN_OK;
  fen_VIRoreTrace trace;
  FEN_REQUIRE(e != nullptr && level != nullptr && level->nodes.p_dat != nullptr, FEN_ERROR_PARAM);
  const fen_Int32 N = level->nodes.width * level->nodes.height, F = faceCount(level);
  const fen_Int32 U = 2 * N + 4 * F;
  Buffers b = {e->env, nullptr, nullptr, nullptr, nullptr, nullptr};
  double lambda = 0.01;
  // The level's lines and those of its evaluations leave together, in
  // their order, when the buffer fills and at the end.
  fen_VIRoreTrace_beginBatch(&trace, kTracePath, "fen_VIRore_solve_grid");
  level->trace = &trace;
  FEN_COPY_BYTES(level->w, e->weights, sizeof(level->w));
  level->pel = e->pel;
  FEN_CHECK_VALUE(ret, (b.x = allocate(e->env, U)) != nullptr, FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret, (b.candidate = allocate(e->env, U)) != nullptr, FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret, (b.grad = allocate(e->env, 2 * (fen_Int64)U)) != nullptr, FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret, (b.grad_other = allocate(e->env, 2 * (fen_Int64)U)) != nullptr, FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret, (b.step = allocate(e->env, U)) != nullptr, FEN_ERROR_MALLOC, exit);
  if (coarser != nullptr)
    ret |= fen_VIRoreGrid_resizeParam(b.x, level, coarser);
  else
    ret |= fen_VIRoreGrid_faceparam(level, b.x);
  fen_DCReal_clear0(b.grad, 2 * U);
  // The descent's evaluations share one set of per-worker gradients, made
  // where the first evaluation would make its own and released before the
  // factorisation, so the arena never holds more than before; when they
  // cannot be made, each evaluation tries on its own. The pool's workers
  // are held for the whole descent, so that its many short evaluations
  // meet at a barrier instead of each executing on the pool; without them
  // each evaluation executes as before.
  if (fen_VIRoreGrid_keepWorkerBuffers(level) == FEN_OK) (void)fen_VIRoreGrid_holdWorkers(level);
  descend(level, b, U, e->loop_max, lambda, trace);
  ret |= fen_VIRoreGrid_releaseWorkers(level);
  ret |= fen_VIRoreGrid_releaseWorkerBuffers(level);
  // The sparse factorisation's dimension is bounded by its u16 lists.
  if (coarser == nullptr && U <= 65535) ret |= levenbergMarquardt(level, b, U, lambda);
  for (fen_Int32 n = 0; n < N; ++n) {
    fen_Float32 *node = nodeAt(level, n / level->nodes.width, n % level->nodes.width);
    node[2] = b.x[2 * n];
    node[3] = b.x[2 * n + 1];
  }
  for (fen_Int32 f = 0; f < F; ++f) {
    fen_VIRoreInfo *face = faceAt(level, f);
    const fen_Float32 *p = b.x + 2 * N + 4 * f;
    face->a = p[0];
    face->b = p[1];
    face->tx = p[2];
    face->ty = p[3];
  }
exit:
  ret |= fen_VIRoreGrid_releaseWorkers(level);
  ret |= fen_VIRoreGrid_releaseWorkerBuffers(level);
  level->trace = nullptr;
  fen_VIRoreTrace_flush(&trace);
  return ret | b.release();
}

}  // extern "C"
