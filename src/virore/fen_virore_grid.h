// fen_VIRoreGrid: one level of the face correction mesh and its energy.
//
// A level holds gw x gh nodes as the pixels of an RGBA32F image (f32 x, y:
// the regular position; u, v: the target, later the solved position), a
// UINT8 face mask, the faces that took nodes of the level and the six
// energy weights. The unknown vector of a level has U = 2N + 4F floats:
// (x, y) of every node in row-major order, then (a, b, tx, ty) of every face
// in list order; a face's similarity maps a target (u, v) to
// (a u + b v + tx, -b u + a v + ty).
//
// Every term is a weighted squared residual c r^2. The evaluators work in
// one of three modes, chosen by the outputs passed:
//   energy   (gradient NULL, matrix NULL): the energy only;
//   gradient (gradient of 2U floats, matrix NULL): adds c r J into the first
//            U floats and the diagonal c J^2 of the Gauss-Newton matrix into
//            the second U;
//   matrix   (gradient of U floats and a U x U fen_DCMat): adds c r J into
//            the gradient and c J J^T into the matrix.
// Gradients and matrices are those of the half energy. The evaluators add
// into what the caller passes; they return the energy, or NaN (nothing
// added, or a partial sum in the outputs) when U does not match the level,
// a matrix comes without a gradient, memory runs out or the pool fails.
#pragma once

#include "collection/fen_arraylist.h"
#include "concurrent/fen_pel.h"
#include "fen_virore_solver.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// Levels of fewer nodes evaluate on the caller: their rows take less time
// than handing them to the pool.
#define FEN_VIRORE_GRID_INLINE_NODES 256

// Weight indices.
#define FEN_VIRORE_W_FACE 0
#define FEN_VIRORE_W_SCALE 1
#define FEN_VIRORE_W_SPACING 2
#define FEN_VIRORE_W_BOUNDARY 3
#define FEN_VIRORE_W_DIRECTION 4
#define FEN_VIRORE_W_LINE 5

// One face on one level: the nodes it took (row-major indices) with their
// weights, and its similarity parameters.
typedef struct fen_VIRoreInfo {
  fen_ArrayList nodes;    // fen_Int32
  fen_ArrayList weights;  // fen_Float32, parallel to nodes
  fen_Float32 a, b, tx, ty;
  fen_Env *env;
} fen_VIRoreInfo;

// Empty lists and the identity (1, 0, 0, 0). FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_VIRoreInfo(fen_VIRoreInfo *info, fen_Env *env);
// Destroys both lists. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_VIRoreInfo(fen_VIRoreInfo *info);

typedef struct fen_VIRoreGrid {
  fen_Env *env;
  fen_Pel *pel;           // set before each evaluation; NULL runs the rows inline
  fen_Image nodes;        // RGBA32F gw x gh: x, y, u, v per node
  fen_Image face_mask;    // UINT8 gw x gh: 1 at nodes some face took
  fen_ArrayList faces;    // fen_VIRoreInfo
  fen_Float32 sx, sy;     // regular node spacing
  fen_Float32 w[6];       // energy weights (FEN_VIRORE_W_*)
  // Per-worker records and gradients kept across the gradient-mode
  // evaluations of one level solve (fen_VIRoreGrid_keepWorkerBuffers);
  // NULL: each evaluation allocates its own.
  void *kept_records;
  fen_Int32 kept_workers;  // worker count they were made for
  fen_Int32 kept_len;      // floats of each gradient (2U)
  // The pool's workers held across those evaluations
  // (fen_VIRoreGrid_holdWorkers); NULL: each evaluation executes on the pool.
  struct fen_VIRoreTeam *team;
  // A batch the evaluations' timing lines join (fen_virore_trace.h), set by
  // the level solve; NULL: each evaluation writes its own.
  struct fen_VIRoreTrace *trace;
} fen_VIRoreGrid;

// Stores env, constructs both images and an empty face list. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_VIRoreGrid(fen_VIRoreGrid *level, fen_Env *env);
// Destroys both images, every face record, the face list and kept worker
// buffers. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_VIRoreGrid(fen_VIRoreGrid *level);
// Empties the face list and makes both images gw x gh in the arena, the
// mask cleared to 0. FEN_OK; FEN_ERROR_PARAM for NULL or a size below 1;
// FEN_ERROR_MALLOC when an image cannot be allocated.
FEN_API fen_Result fen_VIRoreGrid_init(fen_VIRoreGrid *level, fen_Int32 gw, fen_Int32 gh);

// Empties the face list and clears the face mask; the nodes stay. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_VIRoreGrid_clearFaces(fen_VIRoreGrid *level);

// Node count N and unknown count 2N + 4F of the level.
FEN_API fen_Int32 fen_VIRoreGrid_getUnknownCount(const fen_VIRoreGrid *level);

// Start vector of the coarsest level (U floats): every node at its regular
// position, pulled (weight 64 x its face weight against 0.01) to where its
// face's rigid fit maps its target back; faces of fewer than 9 nodes keep
// (1, 0, 0, 0). FEN_OK; FEN_ERROR_PARAM for NULL or an empty level;
// FEN_ERROR_MALLOC when the arena cannot serve the accumulators or the fit;
// a failed fit's result (that face then keeps (1, 0, 0, 0)).
FEN_API fen_Result fen_VIRoreGrid_faceparam(fen_VIRoreGrid *level, fen_Float32 *x);
// Start vector of a finer level: every node bilinearly (Q15 positions) from
// the coarser level's solved (u, v); face f's parameters from face f of the
// coarser level ((1, 0, 0, 0) for a face the coarser level lacks). FEN_OK;
// FEN_ERROR_PARAM for NULL or an empty level.
FEN_API fen_Result fen_VIRoreGrid_resizeParam(fen_Float32 *x, const fen_VIRoreGrid *level,
                                             const fen_VIRoreGrid *coarser);

// Face terms (serial): per face the scale term w1 (|(a, b)| - 1)^2, once for
// a face of fewer than 4 nodes, else once per node; per face node the pull
// w0 x weight x |node - similarity(target)|^2.
FEN_API double fen_VIRoreGrid_evalface(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                                       const fen_Float32 *x);
// Mesh terms, one task per node row on the level's pool, per-worker results
// merged in worker order: boundary (w3), spacing (w2), neighbour direction
// (w4 / 4) and straight lines (4 w5). A term whose weight is at most 1e-20
// adds nothing. A pool of one worker, and a level of fewer than
// FEN_VIRORE_GRID_INLINE_NODES nodes on any pool, run the rows in order on
// the caller as worker 0 (the sums of a pool of one). Writes five timing
// lines (fen_virore_trace.h).
FEN_API double fen_VIRoreGrid_eval(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                                   const fen_Float32 *x);
// Allocates, for the workers of level->pel and the level's current U, the
// records and zeroed 2U-float gradients that fen_VIRoreGrid_eval otherwise
// allocates and frees in every gradient-mode evaluation, in the same order
// and sizes, so an arena that held one evaluation holds them. An evaluation
// with a gradient of 2U floats then uses them (and leaves them zeroed); other
// modes, or a pool or U that no longer matches, allocate as before. Releases
// buffers kept before. FEN_OK; FEN_ERROR_PARAM for NULL or an empty level;
// FEN_ERROR_MALLOC (nothing kept, nothing left allocated).
FEN_API fen_Result fen_VIRoreGrid_keepWorkerBuffers(fen_VIRoreGrid *level);
// Frees kept worker buffers; nothing for none. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_VIRoreGrid_releaseWorkerBuffers(fen_VIRoreGrid *level);
// Holds the workers of level->pel for the gradient-mode evaluations on kept
// buffers that follow, so each of them costs a barrier instead of a pool
// execute (fen_virore_grid_team.h); rows still go to workers as they come.
// Nothing is held for a pool of one worker or a level small enough to run
// inline. Releases workers held before. FEN_OK (also when nothing is held);
// FEN_ERROR_PARAM for NULL or an empty level; the team's failure (nothing
// held: the evaluations execute on the pool as before).
FEN_API fen_Result fen_VIRoreGrid_holdWorkers(fen_VIRoreGrid *level);
// Gives held workers back; nothing for none. FEN_OK; FEN_ERROR_PARAM for
// NULL; the pool's wait for the helpers.
FEN_API fen_Result fen_VIRoreGrid_releaseWorkers(fen_VIRoreGrid *level);
// Serial evaluators of further mesh terms (not used by the engine):
// boundary with corners (w3), springs to the right and lower neighbours
// (w2) and, with weight 10 and in energy and gradient mode only, the
// deviation from the mean of the vertical and horizontal neighbours;
FEN_API double fen_VIRoreGrid_evalgrid(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                                       const fen_Float32 *x);
// the direction between regular positions kept for every node in the rows
// e .. e + 2 and columns o - 2 .. o + 2 (w4);
FEN_API double fen_VIRoreGrid_evalline(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                                       const fen_Float32 *x);
// each of the eight neighbours kept on the line to the node two steps away
// (w4; the line's direction held fixed in the derivatives).
FEN_API double fen_VIRoreGrid_evalline2(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                                        const fen_Float32 *x);

// The row kernel of fen_VIRoreGrid_eval: body (task record, row, context)
// and its per-index driver (fen_PelDriver contract, concurrent/fen_pel.h).
FEN_API fen_Result fen_VIRoreGrid_evalRow(void *task, fen_Int32 row, const fen_PelContext *ctx);
FEN_API fen_Result fen_VIRoreGrid_evalRowDriver(const fen_PelContext *ctx, void *task, fen_Int32 *next,
                                                fen_Int32 end, fen_Uint32 affinity_mask, fen_Int32 *bound);

FEN_EXTERN_C_END
