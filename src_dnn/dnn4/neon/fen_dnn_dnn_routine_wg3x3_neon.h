// What the two tile-based Winograd conv2 routines share: init's acceptance
// and geometry, compile's operands, the tile transforms on four-lane
// channel groups, and the Winograd-domain sums of one position and block.
#pragma once

#include <stdio.h>

#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_winograd.h"

namespace fen_dnn_neon {

constexpr int32_t kWgAlphaMax = 10;    // tile 8

// Four channels or one, with one set of operations.
template <int L>
struct Lanes {
  typedef float32x4_t T;
  static T zero() { return vdupq_n_f32(0.0f); }
  static T load(const float *p) { return vld1q_f32(p); }
  static void store(float *p, T v) { vst1q_f32(p, v); }
  static T madd(T acc, T x, float m) { return vfmaq_f32(acc, x, vdupq_n_f32(m)); }
  static T add(T a, const float *b) { return vaddq_f32(a, vld1q_f32(b)); }
  template <int R>
  static T act(T v, float top) {
    return activate4<R>(v, vdupq_n_f32(top));
  }
};
template <>
struct Lanes<1> {
  typedef float T;
  static T zero() { return 0.0f; }
  static T load(const float *p) { return *p; }
  static void store(float *p, T v) { *p = v; }
  static T madd(T acc, T x, float m) { return acc + x * m; }
  static T add(T a, const float *b) { return a + *b; }
  template <int R>
  static T act(T v, float top) {
    return activate1<R>(v, top);
  }
};

// M X M^T of an n x n window X (rows and columns ld apart in floats, at
// channel c), M r x n: tmp = M X, then out = tmp M^T. Zero coefficients
// are skipped.
template <int L>
inline void congruence(typename Lanes<L>::T (*X)[kWgAlphaMax], const float *M, int32_t r, int32_t n,
                       typename Lanes<L>::T (*out)[kWgAlphaMax]) {
  typedef Lanes<L> V;
  typename V::T tmp[kWgAlphaMax][kWgAlphaMax];
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t x = 0; x < n; ++x) {
      typename V::T acc = V::zero();
      for (int32_t y = 0; y < n; ++y) {
        if (M[i * n + y] != 0.0f) acc = V::madd(acc, X[y][x], M[i * n + y]);
      }
      tmp[i][x] = acc;
    }
  }
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < r; ++j) {
      typename V::T acc = V::zero();
      for (int32_t x = 0; x < n; ++x) {
        if (M[j * n + x] != 0.0f) acc = V::madd(acc, tmp[i][x], M[j * n + x]);
      }
      out[i][j] = acc;
    }
  }
}

// The input tile of image n whose window starts at (top, left): B^T D B
// of every channel into dst[(u alpha + v) C + c]; cells outside the input
// read as 0.
template <int L>
inline void inputTileLanes(const fen_dnn_Tensor *in, int32_t n, int32_t top, int32_t left, const float *BT, int32_t alpha,
                           float *dst, int32_t c) {
  typedef Lanes<L> V;
  const int32_t H = in->shape[1], W = in->shape[2], C = in->shape[3];
  const char *image = (const char *)in->data + n * in->strides[0];
  typename V::T X[kWgAlphaMax][kWgAlphaMax], Y[kWgAlphaMax][kWgAlphaMax];
  for (int32_t y = 0; y < alpha; ++y) {
    for (int32_t x = 0; x < alpha; ++x) {
      const int32_t r = top + y, q = left + x;
      X[y][x] = r >= 0 && r < H && q >= 0 && q < W ? V::load((const float *)(image + r * in->strides[1] + q * in->strides[2]) + c)
                                                   : V::zero();
    }
  }
  congruence<L>(X, BT, alpha, alpha, Y);
  for (int32_t u = 0; u < alpha; ++u) {
    for (int32_t v = 0; v < alpha; ++v) V::store(dst + ((int64_t)u * alpha + v) * C + c, Y[u][v]);
  }
}
inline void inputTile(const fen_dnn_Tensor *in, int32_t n, int32_t top, int32_t left, const float *BT, int32_t alpha, float *dst) {
  const int32_t C = in->shape[3];
  int32_t c = 0;
  for (; c + 4 <= C; c += 4) inputTileLanes<4>(in, n, top, left, BT, alpha, dst, c);
  for (; c < C; ++c) inputTileLanes<1>(in, n, top, left, BT, alpha, dst, c);
}

// Where an output tile goes: rows [y0, y0 + m), of which it writes those
// from wy on (the rows its moved-back neighbour does not cover), columns
// alike.
struct TilePlace {
  int32_t y0, x0, wy, wx;
};
template <class T>
TilePlace placeOf(const T *self, int32_t tile_in_image) {
  const int32_t m = self->tile, row = tile_in_image / self->tiles_across, col = tile_in_image % self->tiles_across;
  TilePlace p;
  p.wy = m * row;
  p.wx = m * col;
  p.y0 = p.wy + m > self->OH ? self->OH - m : p.wy;
  p.x0 = p.wx + m > self->OW ? self->OW - m : p.wx;
  return p;
}

// A^T M A of the sums src[(u alpha + v) K + k] plus the bias, the fused
// ReLU, written to output pixels of the place from (wy, wx) on.
template <int L, int R>
inline void outputTileLanes(const float *src, const float *AT, int32_t m, int32_t alpha, int32_t K, int32_t k, const float *bias,
                            float top, fen_dnn_Tensor *out, int32_t n, const TilePlace &p) {
  typedef Lanes<L> V;
  typename V::T X[kWgAlphaMax][kWgAlphaMax], Y[kWgAlphaMax][kWgAlphaMax];
  for (int32_t u = 0; u < alpha; ++u) {
    for (int32_t v = 0; v < alpha; ++v) X[u][v] = V::load(src + ((int64_t)u * alpha + v) * K + k);
  }
  // A^T is m x alpha: the congruence of an alpha x alpha window.
  congruence<L>(X, AT, m, alpha, Y);
  char *image = (char *)out->data + n * out->strides[0];
  for (int32_t i = p.wy - p.y0; i < m; ++i) {
    for (int32_t j = p.wx - p.x0; j < m; ++j) {
      typename V::T y = bias ? V::add(Y[i][j], bias + k) : Y[i][j];
      V::store((float *)(image + (int64_t)(p.y0 + i) * out->strides[1] + (int64_t)(p.x0 + j) * out->strides[2]) + k,
               V::template act<R>(y, top));
    }
  }
}
template <int R>
inline void outputTile(const float *src, const float *AT, int32_t m, int32_t alpha, const float *bias, float top, fen_dnn_Tensor *out,
                       int32_t n, const TilePlace &p) {
  const int32_t K = out->shape[3];
  int32_t k = 0;
  for (; k + 4 <= K; k += 4) outputTileLanes<4, R>(src, AT, m, alpha, K, k, bias, top, out, n, p);
  for (; k < K; ++k) outputTileLanes<1, R>(src, AT, m, alpha, K, k, bias, top, out, n, p);
}
typedef void (*OutputTileFn)(const float *, const float *, int32_t, int32_t, const float *, float, fen_dnn_Tensor *, int32_t,
                             const TilePlace &);
template <class T>
OutputTileFn outputTileFor(const T *self) {
  static const OutputTileFn forms[3] = {outputTile<0>, outputTile<1>, outputTile<2>};
  return forms[activationForm(self->obj->has_relu, self->obj->relu_max_value)];
}

// Output block b of k channels: its width and first channel.
inline void blockOf(const int32_t block_ends[5], int32_t K, int32_t b, int32_t *width, int32_t *first) {
  static const int32_t widths[5] = {32, 16, 8, 4, 1};
  int32_t s = 0;
  while (s < 4 && b >= block_ends[s]) ++s;
  *width = widths[s];
  *first = s == 0 ? 32 * b : s == 4 ? K - K % 4 + (b - block_ends[3]) : K - K % widths[s - 1];
}

// The sums of one Winograd position over slots tiles: for each slot s,
// out[s slot_out + k0 .. + W) = sum over c of in[s slot_in + c] w[c W ..],
// from 0, input channels in chunks of chunk.
template <int W>
void positionSums(const float *in, int64_t slot_in, float *out, int64_t slot_out, int32_t slots, const float *w, int32_t C,
                  int32_t chunk) {
  for (int32_t s = 0; s < slots; ++s) {
    Block<W> zero;
    zero.zero();
    zero.store(out + s * slot_out);
  }
  for (int32_t c0 = 0; c0 < C; c0 += chunk) {
    const int32_t c1 = C - c0 > chunk ? c0 + chunk : C;
    for (int32_t s = 0; s < slots; ++s) {
      Block<W> acc;
      acc.load(out + s * slot_out);
      madd(acc, in + s * slot_in, w, c0, c1);
      acc.store(out + s * slot_out);
    }
  }
}
typedef void (*PositionSumsFn)(const float *, int64_t, float *, int64_t, int32_t, const float *, int32_t, int32_t);
inline PositionSumsFn positionSumsOf(int32_t width) {
  return width == 32 ? positionSums<32> : width == 16 ? positionSums<16> : width == 8 ? positionSums<8> : width == 4 ? positionSums<4>
                                                                                                                  : positionSums<1>;
}

// Channels per chunk for a block of width w: cache / (4 w), at least one.
inline int32_t chunkOf(int32_t cache, int32_t width) { return cache / (4 * width) > 1 ? cache / (4 * width) : 1; }

// init's part both routines share: bind, the refusals (a 3 x 3 float
// kernel of rank 4, strides and dilations 1, a tile with matrices that both
// output extents reach), the tuning values, matrices and tile counts.
template <class T>
fen_dnn_Result initTiles(T *self, fen_dnn_DnnRoutine *routine) {
  fen_dnn_routines::bind(self, routine);
  const fen_dnn_DnnLayerConv2 *c = self->obj;
  if (!c || !c->kernel || !c->input || !c->output || c->kernel->rank != 4 || c->kernel->shape[0] != 3 || c->kernel->shape[1] != 3 ||
      c->input->rank != 4 || c->output->rank != 4 || c->strides[0] != 1 || c->strides[1] != 1 || c->dilations[0] != 1 ||
      c->dilations[1] != 1)
    return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Result ret = readTuning(self->env, routine, "cache", 1, &self->cache);
  ret |= readTuning(self->env, routine, "tile_size", 0, &self->tile);
  if (ret) return ret;
  const int32_t m = self->tile;
  if (m != 2 && m != 4 && m != 6 && m != 8) return FEN_DNN_ERROR_UNSUPPORTED;
  self->alpha = m + 2;
  self->alpha2 = self->alpha * self->alpha;
  self->AT = {fen_dnn_Winograd__getAT(m, 3), m, self->alpha};
  self->G = {fen_dnn_Winograd__getG(m, 3), self->alpha, 3};
  self->BT = {fen_dnn_Winograd__getBT(m, 3), self->alpha, self->alpha};
  self->OH = c->output->shape[1];
  self->OW = c->output->shape[2];
  if (!self->AT.data || !self->BT.data || self->OH < m || self->OW < m) return FEN_DNN_ERROR_UNSUPPORTED;
  self->tiles_down = (self->OH - 1) / m + 1;
  self->tiles_across = (self->OW - 1) / m + 1;
  const int64_t per_image = (int64_t)self->tiles_down * self->tiles_across, total = per_image * c->output->shape[0];
  FEN_DNN_CHECK_RETURN(self->env, total > INT32_MAX / self->alpha2, FEN_DNN_ERROR_STATE);
  self->tiles_per_image = (int32_t)per_image;
  self->tiles_total = (int32_t)total;
  return FEN_DNN_OK;
}

// compile's part both share: format text, blobs, the kernel set under
// "kernel" or "weight", the bias, and checks that they serve the
// geometry.
template <class T>
fen_dnn_Result takeTileOperands(T *self) {
  snprintf(self->format, sizeof self->format, "float32_wg3x3_tile%d", self->tile);
  fen_dnn_Result ret = fen_dnn_routines::takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  ret = fen_dnn_routines::checkFloat32(self->env, self->input, self->output, self->obj->kernel, self->obj->bias);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", self->format);
  if (!self->kernel) self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "weight", self->format);
  FEN_DNN_CHECK_RETURN(self->env, !self->kernel, FEN_DNN_ERROR_STATE);
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, self->obj->bias && !self->bias, FEN_DNN_ERROR_STATE);
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int32_t C = in->shape[3], K = out->shape[3];
  bool fits = in->rank == 4 && out->rank == 4 && in->shape[0] == out->shape[0] && out->shape[1] == self->OH && out->shape[2] == self->OW &&
              (!self->bias || self->bias->num >= K);
  channelBlocks(K, self->block_ends);
  fits = fits && self->kernel->tensors.length == self->block_ends[4];
  for (int32_t b = 0; fits && b < self->block_ends[4]; ++b) {
    int32_t w, k0;
    blockOf(self->block_ends, K, b, &w, &k0);
    const fen_dnn_Tensor *t = (const fen_dnn_Tensor *)self->kernel->tensors.items[b];
    fits = t && t->data && t->dtype == FEN_DNN_DTYPE_FLOAT32 && t->rank == 3 && t->shape[0] == self->alpha &&
           t->shape[1] == self->alpha && t->shape[2] == (int64_t)C * w;
  }
  FEN_DNN_CHECK_RETURN(self->env, !fits, FEN_DNN_ERROR_STATE);
  return FEN_DNN_OK;
}

// The geometry queries: tile t's output rectangle, and its input window.
template <class T>
fen_dnn_Result tileOutput(const T *self, int32_t t, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1) {
  const TilePlace p = placeOf(self, t);
  *x0 = p.x0, *y0 = p.y0, *x1 = p.x0 + self->tile, *y1 = p.y0 + self->tile;
  return FEN_DNN_OK;
}
template <class T>
fen_dnn_Result tileInput(const T *self, int32_t t, int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1) {
  tileOutput(self, t, x0, y0, x1, y1);
  const int32_t top = self->obj->pads[0], left = self->obj->pads[1];
  *x0 -= left, *y0 -= top, *x1 = *x1 - left + 2, *y1 = *y1 - top + 2;
  return FEN_DNN_OK;
}

}  // namespace fen_dnn_neon
