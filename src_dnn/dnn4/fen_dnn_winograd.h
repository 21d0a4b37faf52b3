// Winograd minimal filtering F(m, r) for channel-last float32 tensors: the
// transform matrices, the 2-D helper fen_dnn_Winograd2 behind the
// wg2enc / wg2conv / wg2dec layers, and the congruence transforms M X M^T
// the tile-based routines apply.
//
// Matrices (alpha = m + r - 1; points p_0 .. p_(alpha-2) and infinity, see
// docs/dnn-core.md): y = A^T [(G g) . (B^T d)] is the correlation of d
// (alpha values) with g (r taps) giving m outputs.
#pragma once

#include "fen_dnn_tensor.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Matrix {
  const float *data;                   // row-major
  int32_t rows;
  int32_t cols;
} fen_dnn_Matrix;

// Row-major float32 matrices for tile m in {2, 4, 6, 8} with kernel extent
// r in {3, 5, 7}, and for m = r = 1; NULL for every other pair.
// B^T: alpha x alpha; A^T: m x alpha; G: alpha x r.
FEN_DNN_API const float *fen_dnn_Winograd__getBT(int32_t tile, int32_t kernel);
FEN_DNN_API const float *fen_dnn_Winograd__getAT(int32_t tile, int32_t kernel);
FEN_DNN_API const float *fen_dnn_Winograd__getG(int32_t tile, int32_t kernel);

typedef struct fen_dnn_Winograd2 {
  int32_t input_shape[4];              // N, H, W, C
  int32_t pads[4];                     // top, left, bottom, right
  int32_t tile_size[2];                // mH, mW (1 where the kernel extent is below 2)
  int32_t kernel_shape[4];             // KH, KW, Cin, Cout
  int32_t alpha[2];                    // mH + KH - 1, mW + KW - 1
  int32_t tiles[2];                    // ceil(OH / mH), ceil(OW / mW)
  int32_t enc_input_shape[6];          // N, alphaH, alphaW, tilesH, tilesW, C
  int32_t product_shape[6];            // N, alphaH, alphaW, tilesH, tilesW, Cout
  int32_t output_shape[4];             // N, OH, OW, Cout
  int32_t enc_scratch_shape[2];        // alphaH, alphaW
  int32_t dec_scratch_shape[2];        // mH, alphaW
  fen_dnn_Env *env;
} fen_dnn_Winograd2;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Winograd2(fen_dnn_Winograd2 *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Winograd2_cleanup(fen_dnn_Winograd2 *self);
// 1 when strides and dilations are 1 and each axis has a tile of 2, 4, 6
// or 8 with a kernel extent of 3, 5 or 7, or a tile of 1 with extent 1.
FEN_DNN_API fen_dnn_Bool fen_dnn_Winograd2__supports(const int32_t *tile_size, const int32_t *kernel_shape,
                                                     const int32_t *strides, const int32_t *dilations);
// Validates and derives the geometry; FEN_DNN_ERROR_PARAM (logged) for an
// input extent or tile below 1, a negative pad, a kernel extent below 1,
// input channels unlike the kernel's, or an output extent below 1. The
// helper is unchanged on failure.
FEN_DNN_API fen_dnn_Result fen_dnn_Winograd2_init(fen_dnn_Winograd2 *self, const int32_t *input_shape,
                                                 const int32_t *pads, const int32_t *tile_size,
                                                 const int32_t *kernel_shape);
// Each takes float32 tensors; the destination is formatted to its shape.
// FEN_DNN_ERROR_PARAM for an operand of another shape or dtype, a scratch
// smaller than stated, or a tile/kernel pair without matrices.
// dst (alphaH, alphaW, Cin, Cout) = G_H g G_W^T per (Cin, Cout).
FEN_DNN_API fen_dnn_Result fen_dnn_Winograd2_encKernel(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst,
                                                      const fen_dnn_Tensor *kernel);
// dst (encoded input) = B_H^T D B_W for every padded tile D; scratch holds
// at least alphaH x alphaW floats.
FEN_DNN_API fen_dnn_Result fen_dnn_Winograd2_encInput(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst,
                                                     fen_dnn_Tensor *scratch, const fen_dnn_Tensor *input);
// dst (products): per alpha position and tile, the sum over input channels.
FEN_DNN_API fen_dnn_Result fen_dnn_Winograd2_conv(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst,
                                                 const fen_dnn_Tensor *input, const fen_dnn_Tensor *kernel);
// dst (output) = A_H^T P A_W per tile, cut at the output's extent; scratch
// holds at least mH x alphaW floats.
FEN_DNN_API fen_dnn_Result fen_dnn_Winograd2_decOutput(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst,
                                                      fen_dnn_Tensor *scratch, const fen_dnn_Tensor *input);

// Congruence transforms on (N, H, W, C) float32 tensors: for b in
// [begin[0], end[0]) and k in [begin[3], end[3]), X = the c x c window of
// src[b] at (begin[1], begin[2]), channel k; writes M X M^T (+ bias[k]) to
// dst[offset[0] + b - begin[0]][offset[1] + u][offset[2] + v][offset[3] + k - begin[3]].
// FEN_DNN_ERROR_PARAM when a window or destination index falls outside its
// tensor (WithPadding reads outside rows and columns as 0) or M is not r x c;
// FEN_DNN_ERROR_MALLOC when the r x c x 16 scratch cannot be had.
FEN_DNN_API fen_dnn_Result fen_dnn_Transformer_congruent(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst,
                                                        const int32_t *begin, const int32_t *end,
                                                        const int32_t *offset, const fen_dnn_Matrix *m,
                                                        const fen_dnn_Tensor *bias);
FEN_DNN_API fen_dnn_Result fen_dnn_Transformer_congruentRelu(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst,
                                                            const int32_t *begin, const int32_t *end,
                                                            const int32_t *offset, const fen_dnn_Matrix *m,
                                                            const fen_dnn_Tensor *bias);
FEN_DNN_API fen_dnn_Result fen_dnn_Transformer_congruentReluMaxValue(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst,
                                                                    const int32_t *begin, const int32_t *end,
                                                                    const int32_t *offset, const fen_dnn_Matrix *m,
                                                                    const fen_dnn_Tensor *bias, float max_value);
FEN_DNN_API fen_dnn_Result fen_dnn_Transformer_congruentWithPadding(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst,
                                                                   const int32_t *begin, const int32_t *end,
                                                                   const int32_t *offset, const fen_dnn_Matrix *m,
                                                                   const fen_dnn_Tensor *bias);

// Kernel transform for 3 x 3 kernels.
typedef struct fen_dnn_WinogradDesc {
  const float *G;                      // T x 3, row-major
  int32_t T;                           // alpha
  int32_t kernel_size;                 // 3
} fen_dnn_WinogradDesc;

// dst (or a new tensor of kernel's manager when dst is NULL) shaped float32
// (T, T, C x B), B = end - first; [u][v][c x B + j] = (G g G^T)[u][v] for
// the 3 x 3 slice g of input channel c and output channel first + j. NULL
// when the arguments do not fit or dst cannot be shaped.
FEN_DNN_API fen_dnn_Tensor *fen_dnn_Transformer_congruentWeight(const fen_dnn_Tensor *kernel, fen_dnn_Tensor *dst,
                                                               int32_t first, int32_t end,
                                                               const fen_dnn_WinogradDesc *desc);

FEN_DNN_EXTERN_C_END
