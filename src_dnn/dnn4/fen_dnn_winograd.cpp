// Winograd transform matrices and the 2-D helper over channel-last tensors.
#include "fen_dnn_tensor_internal.h"
#include "fen_dnn_tensor_mgr.h"
#include "fen_dnn_winograd.h"

namespace {

constexpr int32_t kAlphaMax = 14;      // tile 8 with kernel 7

// Interpolation points in order of use (docs/dnn-core.md).
constexpr double kPoints[] = {0.0, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 1.5, -1.5, 5.0 / 3.0, -5.0 / 3.0, 3.0, -3.0};

struct Matrices {
  int32_t tile = 0, kernel = 0, alpha = 0;
  float BT[kAlphaMax * kAlphaMax] = {};
  float AT[8 * kAlphaMax] = {};
  float G[kAlphaMax * 7] = {};
};

// Coefficients (constant term first) of the product of (x - p_j) over the
// first n points except `skip`.
void polyFromRoots(int32_t n, int32_t skip, double *coef) {
  coef[0] = 1.0;
  int32_t degree = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (j == skip) continue;
    coef[degree + 1] = 0.0;
    for (int32_t d = degree + 1; d > 0; --d) coef[d] = coef[d - 1] - kPoints[j] * coef[d];
    coef[0] = -kPoints[j] * coef[0];
    ++degree;
  }
}

void build(Matrices *m, int32_t tile, int32_t kernel) {
  const int32_t alpha = tile + kernel - 1, n = alpha - 1;
  m->tile = tile;
  m->kernel = kernel;
  m->alpha = alpha;
  if (alpha == 1) {
    m->BT[0] = m->AT[0] = m->G[0] = 1.0f;
    return;
  }
  double coef[kAlphaMax + 1];
  for (int32_t i = 0; i < n; ++i) {
    const double p = kPoints[i];
    double q = 1.0;
    for (int32_t j = 0; j < n; ++j) {
      if (j != i) q *= p - kPoints[j];
    }
    q = 1.0 / q;
    const double s = (i == 0 && q < 0) ? -1.0 : 1.0;
    double pw = 1.0;
    for (int32_t k = 0; k < kernel; ++k, pw *= p) m->G[i * kernel + k] = (float)(s * q * pw);
    pw = 1.0;
    for (int32_t r = 0; r < tile; ++r, pw *= p) m->AT[r * alpha + i] = (float)pw;
    polyFromRoots(n, i, coef);
    for (int32_t k = 0; k < n; ++k) m->BT[i * alpha + k] = (float)(s * coef[k]);
    m->BT[i * alpha + n] = 0.0f;
  }
  m->G[n * kernel + kernel - 1] = 1.0f;
  m->AT[(tile - 1) * alpha + n] = 1.0f;
  polyFromRoots(n, -1, coef);
  for (int32_t k = 0; k <= n; ++k) m->BT[n * alpha + k] = (float)coef[k];
}

constexpr int32_t kTiles[] = {2, 4, 6, 8};
constexpr int32_t kKernels[] = {3, 5, 7};
constexpr int32_t kPairs = 4 * 3 + 1;

const Matrices *find(int32_t tile, int32_t kernel) {
  static const Matrices *const table = [] {
    static Matrices all[kPairs];
    int32_t i = 0;
    for (int32_t t : kTiles) {
      for (int32_t k : kKernels) build(&all[i++], t, k);
    }
    build(&all[i], 1, 1);
    return all;
  }();
  for (int32_t i = 0; i < kPairs; ++i) {
    if (table[i].tile == tile && table[i].kernel == kernel) return &table[i];
  }
  return nullptr;
}

bool isFloat32Shape(const fen_dnn_Tensor *t, int32_t rank, const int32_t *shape) {
  return t && t->dtype == FEN_DNN_DTYPE_FLOAT32 && t->data && fen_dnn_Tensor_isShapeOf(t, rank, shape);
}

// dst shaped float32 (rank, shape), formatting it when it is not yet.
fen_dnn_Result prepare(fen_dnn_Tensor *dst, int32_t rank, const int32_t *shape) {
  if (!dst) return FEN_DNN_ERROR_PARAM;
  if (isFloat32Shape(dst, rank, shape)) return FEN_DNN_OK;
  return fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_FLOAT32, rank, shape);
}

// The matrices of both axes and the operand checks a transform starts with
// (scratch NULL: none needed).
fen_dnn_Result transformOperands(const fen_dnn_Winograd2 *self, const fen_dnn_Tensor *input, int32_t rank,
                                 const int32_t *shape, const fen_dnn_Tensor *scratch, int64_t scratch_floats,
                                 const Matrices **mh, const Matrices **mw) {
  *mh = find(self->tile_size[0], self->kernel_shape[0]);
  *mw = find(self->tile_size[1], self->kernel_shape[1]);
  FEN_DNN_CHECK_RETURN(self->env, NULL == *mh || NULL == *mw, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, !isFloat32Shape(input, rank, shape), FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, scratch && (scratch->dtype != FEN_DNN_DTYPE_FLOAT32 || NULL == scratch->data ||
                                              scratch->num < scratch_floats),
                       FEN_DNN_ERROR_PARAM);
  return FEN_DNN_OK;
}

enum class Act { None, Relu, ReluMax };

template <Act A>
fen_dnn_Result congruent(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst, const int32_t *begin, const int32_t *end,
                         const int32_t *offset, const fen_dnn_Matrix *m, const fen_dnn_Tensor *bias, bool padding,
                         float max_value) {
  if (!src || !dst || !begin || !end || !offset || !m || !m->data) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = src->env;
  const int32_t r = m->rows, c = m->cols;
  FEN_DNN_CHECK_RETURN(env, src->dtype != FEN_DNN_DTYPE_FLOAT32 || src->rank != 4 || NULL == src->data,
                       FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, dst->dtype != FEN_DNN_DTYPE_FLOAT32 || dst->rank != 4 || NULL == dst->data,
                       FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, r <= 0 || c <= 0, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, begin[0] < 0 || end[0] > src->shape[0] || begin[3] < 0 || end[3] > src->shape[3],
                       FEN_DNN_ERROR_PARAM);
  if (begin[0] >= end[0] || begin[3] >= end[3]) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(env, !padding && (begin[1] < 0 || begin[2] < 0 || begin[1] + c > src->shape[1] ||
                                         begin[2] + c > src->shape[2]),
                       FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, offset[0] < 0 || offset[1] < 0 || offset[2] < 0 || offset[3] < 0 ||
                                offset[0] + end[0] - begin[0] > dst->shape[0] || offset[1] + r > dst->shape[1] ||
                                offset[2] + r > dst->shape[2] || offset[3] + end[3] - begin[3] > dst->shape[3],
                       FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, bias && (bias->dtype != FEN_DNN_DTYPE_FLOAT32 || NULL == bias->data || bias->num < end[3]),
                       FEN_DNN_ERROR_PARAM);
  constexpr int32_t kGroup = 16;
  float *tmp = (float *)fen_dnn_Env_malloc(env, (int64_t)sizeof(float) * r * c * kGroup);
  FEN_DNN_CHECK_RETURN(env, NULL == tmp, FEN_DNN_ERROR_MALLOC);
  const float *in = (const float *)src->data;
  float *out = (float *)dst->data;
  const int64_t sH = src->shape[1], sW = src->shape[2], sC = src->shape[3];
  const int64_t dH = dst->shape[1], dW = dst->shape[2], dC = dst->shape[3];
  for (int32_t b = begin[0]; b < end[0]; ++b) {
    for (int32_t k0 = begin[3]; k0 < end[3]; k0 += kGroup) {
      const int32_t g = end[3] - k0 < kGroup ? end[3] - k0 : kGroup;
      // tmp[i][x][j] = sum_y M[i][y] X[y][x] for channel k0 + j.
      for (int32_t i = 0; i < r; ++i) {
        for (int32_t x = 0; x < c; ++x) {
          for (int32_t j = 0; j < g; ++j) {
            float sum = 0.0f;
            for (int32_t y = 0; y < c; ++y) {
              const int64_t row = begin[1] + y, col = begin[2] + x;
              if (row < 0 || row >= sH || col < 0 || col >= sW) continue;
              sum += m->data[i * c + y] * in[((b * sH + row) * sW + col) * sC + k0 + j];
            }
            tmp[(i * c + x) * kGroup + j] = sum;
          }
        }
      }
      for (int32_t u = 0; u < r; ++u) {
        for (int32_t v = 0; v < r; ++v) {
          for (int32_t j = 0; j < g; ++j) {
            float sum = 0.0f;
            for (int32_t x = 0; x < c; ++x) sum += tmp[(u * c + x) * kGroup + j] * m->data[v * c + x];
            if (bias) sum += ((const float *)bias->data)[k0 + j];
            if (A != Act::None && sum < 0.0f) sum = 0.0f;
            if (A == Act::ReluMax && sum > max_value) sum = max_value;
            const int64_t ob = offset[0] + b - begin[0], oy = offset[1] + u, ox = offset[2] + v;
            out[((ob * dH + oy) * dW + ox) * dC + offset[3] + k0 + j - begin[3]] = sum;
          }
        }
      }
    }
  }
  return fen_dnn_Env_free(env, tmp);
}

}  // namespace

const float *fen_dnn_Winograd__getBT(int32_t tile, int32_t kernel) {
  const Matrices *m = find(tile, kernel);
  return m ? m->BT : nullptr;
}
const float *fen_dnn_Winograd__getAT(int32_t tile, int32_t kernel) {
  const Matrices *m = find(tile, kernel);
  return m ? m->AT : nullptr;
}
const float *fen_dnn_Winograd__getG(int32_t tile, int32_t kernel) {
  const Matrices *m = find(tile, kernel);
  return m ? m->G : nullptr;
}

fen_dnn_Result fen_dnn_construct_Winograd2(fen_dnn_Winograd2 *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Winograd2_cleanup(fen_dnn_Winograd2 *self) {
  if (self) fen_dnn_construct_Winograd2(self, self->env);
  return FEN_DNN_OK;
}

fen_dnn_Bool fen_dnn_Winograd2__supports(const int32_t *tile_size, const int32_t *kernel_shape, const int32_t *strides,
                                         const int32_t *dilations) {
  if (!tile_size || !kernel_shape || !strides || !dilations) return FEN_DNN_FALSE;
  for (int32_t i = 0; i < 2; ++i) {
    if (strides[i] != 1 || dilations[i] != 1) return FEN_DNN_FALSE;
    const int32_t t = tile_size[i], k = kernel_shape[i];
    if (!((t == 1 && k == 1) || (k != 1 && find(t, k)))) return FEN_DNN_FALSE;
  }
  return FEN_DNN_TRUE;
}

fen_dnn_Result fen_dnn_Winograd2_init(fen_dnn_Winograd2 *self, const int32_t *i_input_shape, const int32_t *i_pads,
                                      const int32_t *i_tile_size, const int32_t *i_kernel_shape) {
  if (!self || !i_input_shape || !i_pads || !i_tile_size || !i_kernel_shape) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = self->env;
  for (int32_t i = 0; i < 4; ++i) {
    FEN_DNN_CHECK_RETURN(env, i_input_shape[i] <= 0, FEN_DNN_ERROR_PARAM);
    FEN_DNN_CHECK_RETURN(env, i_pads[i] < 0, FEN_DNN_ERROR_PARAM);
    FEN_DNN_CHECK_RETURN(env, i_kernel_shape[i] <= 0, FEN_DNN_ERROR_PARAM);
  }
  for (int32_t i = 0; i < 2; ++i) FEN_DNN_CHECK_RETURN(env, i_tile_size[i] <= 0, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, i_input_shape[3] != i_kernel_shape[2], FEN_DNN_ERROR_PARAM);
  int32_t tile[2], alpha[2], out[2], tiles[2];
  for (int32_t i = 0; i < 2; ++i) {
    const int64_t padded = (int64_t)i_input_shape[1 + i] + i_pads[i] + i_pads[2 + i];
    FEN_DNN_CHECK_RETURN(env, padded < i_kernel_shape[i] || padded > INT32_MAX, FEN_DNN_ERROR_PARAM);
    tile[i] = i_kernel_shape[i] < 2 ? 1 : i_tile_size[i];
    FEN_DNN_CHECK_RETURN(env, (int64_t)tile[i] + i_kernel_shape[i] - 1 > INT32_MAX, FEN_DNN_ERROR_PARAM);
    alpha[i] = tile[i] + i_kernel_shape[i] - 1;
    out[i] = (int32_t)(padded - i_kernel_shape[i] + 1);
    tiles[i] = (out[i] - 1) / tile[i] + 1;
  }
  memcpy(self->input_shape, i_input_shape, sizeof(self->input_shape));
  memcpy(self->pads, i_pads, sizeof(self->pads));
  memcpy(self->kernel_shape, i_kernel_shape, sizeof(self->kernel_shape));
  const int32_t n = i_input_shape[0], cin = i_input_shape[3], cout = i_kernel_shape[3];
  for (int32_t i = 0; i < 2; ++i) {
    self->tile_size[i] = tile[i];
    self->alpha[i] = alpha[i];
    self->tiles[i] = tiles[i];
  }
  const int32_t enc[6] = {n, alpha[0], alpha[1], tiles[0], tiles[1], cin};
  const int32_t prod[6] = {n, alpha[0], alpha[1], tiles[0], tiles[1], cout};
  const int32_t output[4] = {n, out[0], out[1], cout};
  memcpy(self->enc_input_shape, enc, sizeof(enc));
  memcpy(self->product_shape, prod, sizeof(prod));
  memcpy(self->output_shape, output, sizeof(output));
  self->enc_scratch_shape[0] = alpha[0];
  self->enc_scratch_shape[1] = alpha[1];
  self->dec_scratch_shape[0] = tile[0];
  self->dec_scratch_shape[1] = alpha[1];
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Winograd2_encKernel(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst, const fen_dnn_Tensor *kernel) {
  if (!self || !dst) return FEN_DNN_ERROR_PARAM;
  const Matrices *mh, *mw;
  fen_dnn_Result ret = transformOperands(self, kernel, 4, self->kernel_shape, nullptr, 0, &mh, &mw);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const int32_t KH = self->kernel_shape[0], KW = self->kernel_shape[1], C = self->kernel_shape[2];
  const int32_t K = self->kernel_shape[3], aH = self->alpha[0], aW = self->alpha[1];
  const int32_t shape[4] = {aH, aW, C, K};
  ret = prepare(dst, 4, shape);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const float *g = (const float *)kernel->data;
  float *u = (float *)dst->data;
  const int64_t CK = (int64_t)C * K;
  for (int64_t ck = 0; ck < CK; ++ck) {
    for (int32_t a = 0; a < aH; ++a) {
      for (int32_t b = 0; b < aW; ++b) {
        float sum = 0.0f;
        for (int32_t y = 0; y < KH; ++y) {
          float row = 0.0f;
          for (int32_t x = 0; x < KW; ++x) row += g[(y * KW + x) * CK + ck] * mw->G[b * KW + x];
          sum += mh->G[a * KH + y] * row;
        }
        u[(a * aW + b) * CK + ck] = sum;
      }
    }
  }
  return ret;
}

fen_dnn_Result fen_dnn_Winograd2_encInput(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst, fen_dnn_Tensor *scratch,
                                          const fen_dnn_Tensor *input) {
  if (!self || !dst || !scratch) return FEN_DNN_ERROR_PARAM;
  const int32_t aH = self->alpha[0], aW = self->alpha[1];
  const Matrices *mh, *mw;
  fen_dnn_Result ret = transformOperands(self, input, 4, self->input_shape, scratch, (int64_t)aH * aW, &mh, &mw);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret = prepare(dst, 6, self->enc_input_shape);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const int64_t N = self->input_shape[0], H = self->input_shape[1], W = self->input_shape[2], C = self->input_shape[3];
  const int64_t tH = self->tiles[0], tW = self->tiles[1];
  const float *in = (const float *)input->data;
  float *out = (float *)dst->data, *t = (float *)scratch->data;
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t ty = 0; ty < tH; ++ty) {
      for (int64_t tx = 0; tx < tW; ++tx) {
        const int64_t y0 = ty * self->tile_size[0] - self->pads[0], x0 = tx * self->tile_size[1] - self->pads[1];
        for (int64_t c = 0; c < C; ++c) {
          // t[u][x] = sum_y BT_H[u][y] D[y][x]
          for (int32_t u = 0; u < aH; ++u) {
            for (int32_t x = 0; x < aW; ++x) {
              float sum = 0.0f;
              const int64_t col = x0 + x;
              for (int32_t y = 0; y < aH; ++y) {
                const int64_t row = y0 + y;
                if (row < 0 || row >= H || col < 0 || col >= W) continue;
                sum += mh->BT[u * aH + y] * in[((n * H + row) * W + col) * C + c];
              }
              t[u * aW + x] = sum;
            }
          }
          for (int32_t u = 0; u < aH; ++u) {
            for (int32_t v = 0; v < aW; ++v) {
              float sum = 0.0f;
              for (int32_t x = 0; x < aW; ++x) sum += t[u * aW + x] * mw->BT[v * aW + x];
              out[((((n * aH + u) * aW + v) * tH + ty) * tW + tx) * C + c] = sum;
            }
          }
        }
      }
    }
  }
  return ret;
}

fen_dnn_Result fen_dnn_Winograd2_conv(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst, const fen_dnn_Tensor *input,
                                      const fen_dnn_Tensor *kernel) {
  if (!self || !dst) return FEN_DNN_ERROR_PARAM;
  const int32_t aH = self->alpha[0], aW = self->alpha[1];
  const int32_t C = self->kernel_shape[2], K = self->kernel_shape[3];
  const int32_t kshape[4] = {aH, aW, C, K};
  FEN_DNN_CHECK_RETURN(self->env, !isFloat32Shape(input, 6, self->enc_input_shape), FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, !isFloat32Shape(kernel, 4, kshape), FEN_DNN_ERROR_PARAM);
  fen_dnn_Result ret = prepare(dst, 6, self->product_shape);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const int64_t N = self->input_shape[0], T = (int64_t)self->tiles[0] * self->tiles[1];
  const float *in = (const float *)input->data, *w = (const float *)kernel->data;
  float *out = (float *)dst->data;
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t uv = 0; uv < (int64_t)aH * aW; ++uv) {
      const float *wk = w + uv * C * K;
      for (int64_t t = 0; t < T; ++t) {
        const float *x = in + ((n * aH * aW + uv) * T + t) * C;
        float *y = out + ((n * aH * aW + uv) * T + t) * K;
        for (int32_t k = 0; k < K; ++k) {
          float sum = 0.0f;
          for (int32_t c = 0; c < C; ++c) sum += x[c] * wk[(int64_t)c * K + k];
          y[k] = sum;
        }
      }
    }
  }
  return ret;
}

fen_dnn_Result fen_dnn_Winograd2_decOutput(fen_dnn_Winograd2 *self, fen_dnn_Tensor *dst, fen_dnn_Tensor *scratch,
                                           const fen_dnn_Tensor *input) {
  if (!self || !dst || !scratch) return FEN_DNN_ERROR_PARAM;
  const int32_t aH = self->alpha[0], aW = self->alpha[1], mH = self->tile_size[0], mW = self->tile_size[1];
  const Matrices *mh, *mw;
  fen_dnn_Result ret = transformOperands(self, input, 6, self->product_shape, scratch, (int64_t)mH * aW, &mh, &mw);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret = prepare(dst, 4, self->output_shape);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const int64_t N = self->output_shape[0], OH = self->output_shape[1], OW = self->output_shape[2];
  const int64_t K = self->output_shape[3], tH = self->tiles[0], tW = self->tiles[1];
  const float *in = (const float *)input->data;
  float *out = (float *)dst->data, *t = (float *)scratch->data;
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t ty = 0; ty < tH; ++ty) {
      for (int64_t tx = 0; tx < tW; ++tx) {
        for (int64_t k = 0; k < K; ++k) {
          for (int32_t i = 0; i < mH; ++i) {
            for (int32_t v = 0; v < aW; ++v) {
              float sum = 0.0f;
              for (int32_t u = 0; u < aH; ++u) {
                sum += mh->AT[i * aH + u] * in[((((n * aH + u) * aW + v) * tH + ty) * tW + tx) * K + k];
              }
              t[i * aW + v] = sum;
            }
          }
          for (int32_t i = 0; i < mH; ++i) {
            const int64_t y = ty * mH + i;
            if (y >= OH) break;
            for (int32_t j = 0; j < mW; ++j) {
              const int64_t x = tx * mW + j;
              if (x >= OW) break;
              float sum = 0.0f;
              for (int32_t v = 0; v < aW; ++v) sum += t[i * aW + v] * mw->AT[j * aW + v];
              out[((n * OH + y) * OW + x) * K + k] = sum;
            }
          }
        }
      }
    }
  }
  return ret;
}

fen_dnn_Result fen_dnn_Transformer_congruent(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst, const int32_t *begin,
                                             const int32_t *end, const int32_t *offset, const fen_dnn_Matrix *m,
                                             const fen_dnn_Tensor *bias) {
  return congruent<Act::None>(src, dst, begin, end, offset, m, bias, false, 0.0f);
}
fen_dnn_Result fen_dnn_Transformer_congruentRelu(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst, const int32_t *begin,
                                                 const int32_t *end, const int32_t *offset, const fen_dnn_Matrix *m,
                                                 const fen_dnn_Tensor *bias) {
  return congruent<Act::Relu>(src, dst, begin, end, offset, m, bias, false, 0.0f);
}
fen_dnn_Result fen_dnn_Transformer_congruentReluMaxValue(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst,
                                                         const int32_t *begin, const int32_t *end,
                                                         const int32_t *offset, const fen_dnn_Matrix *m,
                                                         const fen_dnn_Tensor *bias, float max_value) {
  return congruent<Act::ReluMax>(src, dst, begin, end, offset, m, bias, false, max_value);
}
fen_dnn_Result fen_dnn_Transformer_congruentWithPadding(const fen_dnn_Tensor *src, fen_dnn_Tensor *dst,
                                                        const int32_t *begin, const int32_t *end,
                                                        const int32_t *offset, const fen_dnn_Matrix *m,
                                                        const fen_dnn_Tensor *bias) {
  return congruent<Act::None>(src, dst, begin, end, offset, m, bias, true, 0.0f);
}

fen_dnn_Tensor *fen_dnn_Transformer_congruentWeight(const fen_dnn_Tensor *kernel, fen_dnn_Tensor *dst, int32_t first,
                                                    int32_t end, const fen_dnn_WinogradDesc *desc) {
  if (!kernel || !desc || !desc->G || desc->T <= 0 || desc->kernel_size != 3) return NULL;
  if (kernel->dtype != FEN_DNN_DTYPE_FLOAT32 || kernel->rank != 4 || !kernel->data || kernel->shape[0] != 3 ||
      kernel->shape[1] != 3 || first < 0 || end > kernel->shape[3] || first >= end) {
    return NULL;
  }
  const int32_t T = desc->T, C = kernel->shape[2], K = kernel->shape[3], B = end - first;
  if ((int64_t)C * B > INT32_MAX) return NULL;
  fen_dnn_Tensor *made = NULL;
  if (!dst) {
    if (!kernel->mgr) return NULL;
    dst = made = fen_dnn_TensorMgr_createTensor(kernel->mgr, NULL);
    if (!dst) return NULL;
  }
  const int32_t shape[3] = {T, T, C * B};
  if (FEN_DNN_IS_ERROR(fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_FLOAT32, 3, shape))) {
    if (made) fen_dnn_TensorMgr_destroyTensor(kernel->mgr, made);
    return NULL;
  }
  const float *g = (const float *)kernel->data, *G = desc->G;
  float *u = (float *)dst->data;
  const int64_t CK = (int64_t)C * K, CB = (int64_t)C * B;
  for (int32_t c = 0; c < C; ++c) {
    for (int32_t j = 0; j < B; ++j) {
      const int64_t ck = (int64_t)c * K + first + j;
      for (int32_t a = 0; a < T; ++a) {
        for (int32_t b = 0; b < T; ++b) {
          float sum = 0.0f;
          for (int32_t y = 0; y < 3; ++y) {
            float row = 0.0f;
            for (int32_t x = 0; x < 3; ++x) row += g[(y * 3 + x) * CK + ck] * G[b * 3 + x];
            sum += G[a * 3 + y] * row;
          }
          u[((int64_t)a * T + b) * CB + (int64_t)c * B + j] = sum;
        }
      }
    }
  }
  return dst;
}
