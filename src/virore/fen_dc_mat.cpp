// fen_DCMat: block-sparse f32 matrix of 32 x 32 blocks.
#include <string.h>

#include "fen_virore_solver.h"
#include "fen_libc.h"

namespace {

constexpr fen_Int32 kB = FEN_DCMAT_BLOCK_SIZE;
constexpr fen_Uint32 kBlockBytes = kB * kB * sizeof(fen_Float32);

bool inside(const fen_DCMat *mat, fen_Int32 i, fen_Int32 j) {
  return mat != nullptr && mat->blocks != nullptr && i >= 0 && j >= 0 && i < mat->rows && j < mat->cols;
}

// The table entry of the block holding (i, j); the column count is the
// table's stride, which for the square matrices of the solver equals the
// row count.
fen_Float32 **slot(const fen_DCMat *mat, fen_Int32 i, fen_Int32 j) {
  return &mat->blocks[(i / kB) * mat->block_cols + j / kB];
}

fen_Float32 *newBlock(fen_Env *env) {
  fen_Float32 *b = static_cast<fen_Float32 *>(fen_malloc(env, kBlockBytes));
  if (b != nullptr) memset(b, 0, kBlockBytes);
  return b;
}

void freeBlocks(fen_DCMat *mat) {
  if (mat->blocks == nullptr) return;
  fen_Int32 count = mat->block_rows * mat->block_cols;
  for (fen_Int32 k = 0; k < count; ++k) {
    if (mat->blocks[k] != nullptr) fen_free(mat->env, mat->blocks[k]);
    mat->blocks[k] = nullptr;
  }
}

void freeTable(fen_DCMat *mat) {
  freeBlocks(mat);
  if (mat->blocks != nullptr) fen_free(mat->env, mat->blocks);
  mat->blocks = nullptr;
  mat->block_rows = mat->block_cols = mat->rows = mat->cols = 0;
}

}  // namespace

fen_Result fen_construct_DCMat(fen_DCMat *mat, fen_Env *env) {
  if (mat == nullptr) return FEN_ERROR_PARAM;
  FEN_ZERO_OBJECT(mat);
  mat->block_size = kB;
  mat->env = env;
  return FEN_OK;
}

fen_Result fen_destruct_DCMat(fen_DCMat *mat) {
  if (mat == nullptr) return FEN_ERROR_PARAM;
  freeTable(mat);
  return FEN_OK;
}

fen_Result fen_DCMat_init(fen_DCMat *mat, fen_Int32 rows, fen_Int32 cols) {
  if (mat == nullptr || rows < 1 || cols < 1) return FEN_ERROR_PARAM;
  freeTable(mat);
  fen_Int64 br = (rows + (fen_Int64)kB - 1) / kB, bc = (cols + (fen_Int64)kB - 1) / kB;
  fen_Uint64 bytes = (fen_Uint64)(br * bc) * sizeof(fen_Float32 *);
  if (bytes > 0xFFFFFFFFu) return FEN_ERROR_MALLOC;
  mat->blocks = static_cast<fen_Float32 **>(fen_malloc(mat->env, (fen_Uint32)bytes));
  if (mat->blocks == nullptr) return FEN_ERROR_MALLOC;
  memset(mat->blocks, 0, (size_t)bytes);
  mat->block_rows = (fen_Int32)br;
  mat->block_cols = (fen_Int32)bc;
  mat->rows = rows;
  mat->cols = cols;
  return FEN_OK;
}

fen_Result fen_DCMat_clear(fen_DCMat *mat) {
  if (mat == nullptr) return FEN_ERROR_PARAM;
  freeBlocks(mat);
  return FEN_OK;
}

fen_Float32 fen_DCMat_get(const fen_DCMat *mat, fen_Int32 i, fen_Int32 j) {
  if (!inside(mat, i, j)) return 0.0f;
  const fen_Float32 *b = *slot(mat, i, j);
  return b == nullptr ? 0.0f : b[(i & (kB - 1)) * kB + (j & (kB - 1))];
}

fen_Float32 *fen_DCMat_getPtr(fen_DCMat *mat, fen_Int32 i, fen_Int32 j, fen_Int32 create) {
  if (!inside(mat, i, j)) return nullptr;
  fen_Float32 **s = slot(mat, i, j);
  if (*s == nullptr) {
    if (!create) return nullptr;
    if ((*s = newBlock(mat->env)) == nullptr) return nullptr;
  }
  return *s + (i & (kB - 1)) * kB + (j & (kB - 1));
}

fen_Result fen_DCMat_set(fen_DCMat *mat, fen_Int32 i, fen_Int32 j, fen_Float32 v) {
  if (!inside(mat, i, j)) return FEN_ERROR_PARAM;
  fen_Float32 *p = fen_DCMat_getPtr(mat, i, j, 1);
  if (p == nullptr) return FEN_ERROR_MALLOC;
  *p = v;
  return FEN_OK;
}

fen_Result fen_DCMat_add(fen_DCMat *mat, fen_Int32 i, fen_Int32 j, fen_Float32 v) {
  if (!inside(mat, i, j)) return FEN_ERROR_PARAM;
  fen_Float32 *p = fen_DCMat_getPtr(mat, i, j, 1);
  if (p == nullptr) return FEN_ERROR_MALLOC;
  *p += v;
  return FEN_OK;
}

fen_Result fen_DCMat_addMat(fen_DCMat *dst, const fen_DCMat *src) {
  if (dst == nullptr || src == nullptr || dst->rows != src->rows || dst->cols != src->cols) return FEN_ERROR_PARAM;
  if (src->blocks == nullptr) return FEN_OK;
  fen_Int32 count = src->block_rows * src->block_cols;
  for (fen_Int32 k = 0; k < count; ++k) {
    const fen_Float32 *s = src->blocks[k];
    if (s == nullptr) continue;
    fen_Float32 *d = dst->blocks[k];
    if (d == nullptr) {
      if ((d = static_cast<fen_Float32 *>(fen_malloc(dst->env, kBlockBytes))) == nullptr) return FEN_ERROR_MALLOC;
      memcpy(d, s, kBlockBytes);
      dst->blocks[k] = d;
    } else {
      for (fen_Int32 e = 0; e < kB * kB; ++e) d[e] += s[e];
    }
  }
  return FEN_OK;
}

fen_Result fen_DCReal_clear0(fen_Float32 *v, fen_Int32 len) {
  if (v != nullptr && len > 0) memset(v, 0, (size_t)len * sizeof(fen_Float32));
  return FEN_OK;
}
