// fen_DCMat and fen_VIRoreSolver: the face mesh's block-sparse normal matrix
// and its L D L^T solver.
//
// fen_DCMat holds an f32 matrix as a table of 32 x 32 blocks, row-major; a
// null entry is an all-zero block, and a block is allocated (zero-filled) by
// the first write into it. The energy terms add into one matrix per worker
// and the workers' matrices are merged with fen_DCMat_addMat.
//
// fen_VIRoreSolver factorises a symmetric matrix, reading only its upper
// triangle, as L D L^T. For every row it keeps the column intervals where L
// is non-zero (and for every column the row intervals), so elimination and
// both substitutions visit only the non-zero runs. The factor stores L in
// both triangles and 1 / D on the diagonal. The dense variant works on a
// plain row-major n x n array and follows the full elimination; the blocked
// variant works on a fen_DCMat and keeps the input's sparsity: a position
// where the input's upper triangle holds 0 stays 0 in L (fill-in dropped).
// Every allocation comes from the environment's arena.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

#define FEN_DCMAT_BLOCK_SIZE 32
// Interval lists are u16: the solver's dimension is at most this.
#define FEN_VIRORE_SOLVER_MAX_N 65535

typedef struct fen_DCMat {
  fen_Float32 **blocks;   // block_rows x block_cols entries, row-major; NULL: zero block
  fen_Int32 block_size;   // 32
  fen_Int32 block_rows;   // ceil(rows / 32)
  fen_Int32 block_cols;   // ceil(cols / 32)
  fen_Int32 rows;
  fen_Int32 cols;
  fen_Env *env;
} fen_DCMat;

// Block size 32, no table, no blocks. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_DCMat(fen_DCMat *mat, fen_Env *env);
// Frees all blocks and the table and resets the sizes. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_DCMat(fen_DCMat *mat);
// Drops what the matrix held and sizes it rows x cols with a zeroed table
// (every block absent). FEN_OK; FEN_ERROR_PARAM for NULL or a size below 1;
// FEN_ERROR_MALLOC when the table cannot be allocated (the matrix is then
// empty, 0 x 0).
FEN_API fen_Result fen_DCMat_init(fen_DCMat *mat, fen_Int32 rows, fen_Int32 cols);
// Frees every block; the table and the sizes stay. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_DCMat_clear(fen_DCMat *mat);
// Element (i, j); 0 for an absent block and for (i, j) outside the matrix.
// Never allocates.
FEN_API fen_Float32 fen_DCMat_get(const fen_DCMat *mat, fen_Int32 i, fen_Int32 j);
// Store or add v at (i, j), allocating the block when absent. FEN_OK;
// FEN_ERROR_PARAM for (i, j) outside the matrix; FEN_ERROR_MALLOC when the
// block cannot be allocated (nothing is written).
FEN_API fen_Result fen_DCMat_set(fen_DCMat *mat, fen_Int32 i, fen_Int32 j, fen_Float32 v);
FEN_API fen_Result fen_DCMat_add(fen_DCMat *mat, fen_Int32 i, fen_Int32 j, fen_Float32 v);
// Address of element (i, j). For an absent block: NULL when create is 0,
// else the block is allocated first (NULL when that fails). NULL for
// (i, j) outside the matrix.
FEN_API fen_Float32 *fen_DCMat_getPtr(fen_DCMat *mat, fen_Int32 i, fen_Int32 j, fen_Int32 create);
// dst += src, block by block: a block present in src only is copied into a
// new block of dst. FEN_OK; FEN_ERROR_PARAM for NULL or matrices of
// different sizes (dst unchanged); FEN_ERROR_MALLOC when a block of dst
// cannot be allocated (the blocks before it are already added).
FEN_API fen_Result fen_DCMat_addMat(fen_DCMat *dst, const fen_DCMat *src);

typedef struct fen_VIRoreSolver {
  fen_Env *env;
  fen_Int32 n;               // dimension of the storage (and the last factorisation)
  const void *matrix;        // the matrix last factorised (borrowed)
  fen_Float32 *dense;        // n x n factor of the dense variant
  fen_Uint16 *row_lists;     // row i at i (n + 1): count k, then k intervals [start, end)
  fen_Uint16 *col_lists;     // column i: the row intervals of L below the diagonal
  fen_DCMat factor;          // factor of the blocked variant
  fen_Int32 factored;        // 0 none, 1 dense, 2 blocked: which solve may run
} fen_VIRoreSolver;

// No storage, n 0. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_VIRoreSolver(fen_VIRoreSolver *solver, fen_Env *env);
// Frees the dense factor, both lists and the factor matrix. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_VIRoreSolver(fen_VIRoreSolver *solver);
// Free the previous storage and allocate for dimension n (the dense variant
// an n x n factor, the blocked one a factor matrix of absent blocks; both
// the two interval lists). `unused` is not read. FEN_OK; FEN_ERROR_PARAM for
// NULL or n outside 1..65535; FEN_ERROR_MALLOC when an allocation fails
// (the solver then holds no storage, n 0).
FEN_API fen_Result fen_VIRoreSolver_init(fen_VIRoreSolver *solver, const void *unused, fen_Int32 n);
FEN_API fen_Result fen_VIRoreSolver_initMat(fen_VIRoreSolver *solver, const void *unused, fen_Int32 n);
// Factorise the upper triangle of the row-major n x n array a (dense) or of
// the first n rows and columns of a (blocked), allocating through init or
// initMat when n differs from the storage's. FEN_OK; FEN_ERROR when a pivot
// vanishes (|D| below 1e-30 during the elimination or below 1e-20 at the
// end), which leaves a partial factor that the solve refuses;
// FEN_ERROR_PARAM for NULL, n outside 1..65535 or a matrix smaller than n;
// FEN_ERROR_MALLOC when storage or the elimination's scratch list cannot be
// allocated.
FEN_API fen_Result fen_VIRoreSolver_set(fen_VIRoreSolver *solver, const fen_Float32 *a, fen_Int32 n);
FEN_API fen_Result fen_VIRoreSolver_setMat(fen_VIRoreSolver *solver, const fen_DCMat *a, fen_Int32 n);
// x = A^-1 b with the last factorisation of the matching variant; x and b
// may be the same array. FEN_OK; FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE when that variant's last factorisation did not succeed
// (x unchanged).
FEN_API fen_Result fen_VIRoreSolver_solve(fen_VIRoreSolver *solver, fen_Float32 *x, const fen_Float32 *b);
FEN_API fen_Result fen_VIRoreSolver_solveMat(fen_VIRoreSolver *solver, fen_Float32 *x, const fen_Float32 *b);

// Zeroes len floats when len > 0. FEN_OK (nothing done for NULL).
FEN_API fen_Result fen_DCReal_clear0(fen_Float32 *v, fen_Int32 len);

FEN_EXTERN_C_END
