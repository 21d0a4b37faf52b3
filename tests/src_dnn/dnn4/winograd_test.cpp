// Winograd transforms against direct convolution in double precision.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_tensor_mgr.h"
#include "fen_dnn_winograd.h"

namespace {

struct Tensor {
  explicit Tensor(fen_dnn_Env *env) { fen_dnn_construct_Tensor(&t, env); }
  ~Tensor() { fen_dnn_Tensor_cleanup(&t); }
  float *f() { return (float *)t.data; }
  fen_dnn_Tensor t;
};

void fill(Tensor &x, int32_t rank, const int32_t *shape, uint32_t seed) {
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&x.t, FEN_DNN_DTYPE_FLOAT32, rank, shape));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int64_t i = 0; i < x.t.num; ++i) x.f()[i] = d(rng);
}

// The matrices the routines' Part prints for F(2, 3) and F(4, 3).
TEST(Winograd, MatricesOfSmallTilesAreTheKnownOnes) {
  const float at2[] = {1, 1, 1, 0, 0, 1, -1, 1};
  const float g2[] = {1, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0, 0, 1};
  const float bt2[] = {1, 0, -1, 0, 0, 1, 1, 0, 0, -1, 1, 0, 0, -1, 0, 1};
  const float at4[] = {1, 1, 1, 1, 1, 0, 0, 1, -1, 2, -2, 0, 0, 1, 1, 4, 4, 0, 0, 1, -1, 8, -8, 1};
  const float g4[] = {1.0f / 4, 0, 0, -1.0f / 6, -1.0f / 6, -1.0f / 6, -1.0f / 6, 1.0f / 6, -1.0f / 6,
                      1.0f / 24, 1.0f / 12, 1.0f / 6, 1.0f / 24, -1.0f / 12, 1.0f / 6, 0, 0, 1};
  const float bt4[] = {4, 0, -5, 0, 1, 0, 0, -4, -4, 1, 1, 0, 0, 4, -4, -1, 1, 0,
                       0, -2, -1, 2, 1, 0, 0, 2, -1, -2, 1, 0, 0, 4, 0, -5, 0, 1};
  struct Case {
    int32_t m;
    const float *at, *g, *bt;
  } cases[] = {{2, at2, g2, bt2}, {4, at4, g4, bt4}};
  for (const Case &c : cases) {
    const int32_t a = c.m + 2;
    const float *at = fen_dnn_Winograd__getAT(c.m, 3), *g = fen_dnn_Winograd__getG(c.m, 3),
                *bt = fen_dnn_Winograd__getBT(c.m, 3);
    ASSERT_TRUE(at && g && bt);
    for (int32_t i = 0; i < c.m * a; ++i) EXPECT_FLOAT_EQ(c.at[i], at[i]) << c.m << " AT " << i;
    for (int32_t i = 0; i < a * 3; ++i) EXPECT_FLOAT_EQ(c.g[i], g[i]) << c.m << " G " << i;
    for (int32_t i = 0; i < a * a; ++i) EXPECT_FLOAT_EQ(c.bt[i], bt[i]) << c.m << " BT " << i;
  }
  struct Pair {
    int32_t tile, kernel;
    bool present;
  } pairs[] = {{2, 3, true}, {8, 7, true}, {6, 5, true}, {1, 1, true}, {3, 3, false}, {2, 1, false}, {10, 3, false}, {2, 4, false}};
  for (const Pair &p : pairs) {
    EXPECT_EQ(p.present, fen_dnn_Winograd__getBT(p.tile, p.kernel) != nullptr) << p.tile << "x" << p.kernel;
    EXPECT_EQ(p.present, fen_dnn_Winograd__getAT(p.tile, p.kernel) != nullptr);
  }
}

// Plain loops: GCC 12's AArch64 vectoriser fails on these double reductions.
#if defined(__clang__)
#define FEN_TEST_SCALAR __attribute__((noinline))
#else
#define FEN_TEST_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))
#endif

FEN_TEST_SCALAR double maxAbsDiff(const std::vector<double> &ref, const float *got) {
  double worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = fmax(worst, fabs(ref[i] - got[i]));
  return worst;
}

// Direct correlation (stride 1, zero padding) in double precision.
FEN_TEST_SCALAR std::vector<double> direct(const float *in, const float *w, int32_t N, int32_t H, int32_t W, int32_t C,
                           const int32_t *k, const int32_t *pads, int32_t OH, int32_t OW) {
  const int32_t KH = k[0], KW = k[1], K = k[3];
  std::vector<double> out((size_t)N * OH * OW * K, 0.0);
  for (int32_t n = 0; n < N; ++n)
    for (int32_t y = 0; y < OH; ++y)
      for (int32_t x = 0; x < OW; ++x)
        for (int32_t o = 0; o < K; ++o) {
          double s = 0;
          for (int32_t ky = 0; ky < KH; ++ky)
            for (int32_t kx = 0; kx < KW; ++kx) {
              int32_t iy = y + ky - pads[0], ix = x + kx - pads[1];
              if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
              for (int32_t c = 0; c < C; ++c)
                s += (double)in[((n * H + iy) * W + ix) * C + c] * w[((ky * KW + kx) * C + c) * K + o];
            }
          out[((size_t)(n * OH + y) * OW + x) * K + o] = s;
        }
  return out;
}

// Encode input, encode kernel, multiply and decode reproduce the direct
// convolution for F(m, 3) and, more loosely, F(m, 5) and F(m, 7).
TEST(Winograd, TwoDimensionalPipelineMatchesDirectConvolution) {
  DnnTestEnv env(8 << 20);
  struct Case {
    int32_t tile, kh, kw, H, W, C, K;
    int32_t pads[4];
    double tol;
  } cases[] = {
      {2, 3, 3, 7, 6, 3, 2, {1, 1, 1, 1}, 1e-5}, {4, 3, 3, 9, 8, 2, 3, {0, 1, 2, 0}, 1e-4},
      {6, 3, 3, 11, 13, 2, 2, {1, 1, 1, 1}, 1e-3}, {8, 3, 3, 12, 10, 2, 2, {1, 0, 1, 2}, 1e-2},
      {2, 5, 5, 8, 8, 2, 2, {2, 2, 2, 2}, 1e-4},  {4, 7, 7, 10, 9, 1, 2, {3, 3, 3, 3}, 5e-2},
      {4, 3, 1, 8, 5, 2, 3, {1, 0, 1, 0}, 1e-4},  // width 1: tile width forced to 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "F(" << c.tile << ", " << c.kh << "x" << c.kw << ")");
    const int32_t input_shape[4] = {2, c.H, c.W, c.C}, kernel_shape[4] = {c.kh, c.kw, c.C, c.K};
    const int32_t tile[2] = {c.tile, c.tile};
    fen_dnn_Winograd2 wg;
    fen_dnn_construct_Winograd2(&wg, env.get());
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_init(&wg, input_shape, c.pads, tile, kernel_shape));
    if (c.kw == 1) {
      EXPECT_EQ(1, wg.tile_size[1]);
    }
    Tensor in(env.get()), w(env.get()), enc(env.get()), encw(env.get()), prod(env.get()), out(env.get()),
        s1(env.get()), s2(env.get());
    fill(in, 4, input_shape, 1);
    fill(w, 4, kernel_shape, 2);
    fill(s1, 2, wg.enc_scratch_shape, 3);
    fill(s2, 2, wg.dec_scratch_shape, 4);
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_encInput(&wg, &enc.t, &s1.t, &in.t));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_encKernel(&wg, &encw.t, &w.t));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_conv(&wg, &prod.t, &enc.t, &encw.t));
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_decOutput(&wg, &out.t, &s2.t, &prod.t));
    ASSERT_TRUE(fen_dnn_Tensor_isShapeOf(&out.t, 4, wg.output_shape));
    std::vector<double> ref = direct(in.f(), w.f(), 2, c.H, c.W, c.C, kernel_shape, c.pads, wg.output_shape[1],
                                     wg.output_shape[2]);
    EXPECT_LT(maxAbsDiff(ref, out.f()), c.tol);
    // Too small a scratch, and a tile without matrices, are refused.
    const int32_t one[1] = {1};
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(&s1.t, FEN_DNN_DTYPE_FLOAT32, 1, one));
    EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Winograd2_encInput(&wg, &enc.t, &s1.t, &in.t));
    EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Winograd2_decOutput(&wg, &out.t, &s1.t, &prod.t));
    const int32_t odd[2] = {3, 3};
    ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_init(&wg, input_shape, c.pads, odd, kernel_shape));
    EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Winograd2_encKernel(&wg, &encw.t, &w.t));
    fen_dnn_Winograd2_cleanup(&wg);
  }
}

TEST(Winograd, InitRefusesAndDerivesGeometry) {
  DnnTestEnv env;
  struct Case {
    int32_t input[4], pads[4], tile[2], kernel[4];
    const char *message;  // NULL: accepted
  } cases[] = {
      {{1, 8, 8, 16}, {0, 0, 0, 0}, {4, 4}, {3, 3, 16, 32}, nullptr},
      {{1, 0, 8, 16}, {0, 0, 0, 0}, {4, 4}, {3, 3, 16, 32}, "'i_input_shape[i] <= 0' causes 'return FEN_DNN_ERROR_PARAM'."},
      {{1, 8, 8, 16}, {0, -1, 0, 0}, {4, 4}, {3, 3, 16, 32}, "'i_pads[i] < 0'"},
      {{1, 8, 8, 16}, {0, 0, 0, 0}, {0, 4}, {3, 3, 16, 32}, "'i_tile_size[i] <= 0'"},
      {{1, 8, 8, 16}, {0, 0, 0, 0}, {4, 4}, {3, -3, 16, 32}, "'i_kernel_shape[i] <= 0'"},
      {{1, 56, 56, 64}, {0, 0, 0, 0}, {3, 3}, {4, 4, 4, 4}, "'i_input_shape[3] != i_kernel_shape[2]'"},
  };
  for (const Case &c : cases) {
    fen_dnn_Winograd2 wg;
    fen_dnn_construct_Winograd2(&wg, env.get());
    fen_dnn_Result r = fen_dnn_Winograd2_init(&wg, c.input, c.pads, c.tile, c.kernel);
    if (!c.message) {
      ASSERT_EQ(FEN_DNN_OK, r);
      const int32_t enc[6] = {1, 6, 6, 2, 2, 16}, prod[6] = {1, 6, 6, 2, 2, 32}, out[4] = {1, 6, 6, 32};
      EXPECT_EQ(0, memcmp(enc, wg.enc_input_shape, sizeof(enc)));
      EXPECT_EQ(0, memcmp(prod, wg.product_shape, sizeof(prod)));
      EXPECT_EQ(0, memcmp(out, wg.output_shape, sizeof(out)));
    } else {
      EXPECT_EQ(FEN_DNN_ERROR_PARAM, r) << c.message;
      EXPECT_TRUE(env.logged(c.message)) << c.message;
    }
  }
  struct Support {
    int32_t tile[2], kernel[4], strides[2], dilations[2];
    fen_dnn_Bool ok;
  } supports[] = {
      {{4, 4}, {3, 3, 1, 1}, {1, 1}, {1, 1}, 1}, {{8, 1}, {7, 1, 1, 1}, {1, 1}, {1, 1}, 1},
      {{4, 4}, {3, 3, 1, 1}, {2, 1}, {1, 1}, 0}, {{4, 4}, {3, 3, 1, 1}, {1, 1}, {1, 2}, 0},
      {{3, 4}, {3, 3, 1, 1}, {1, 1}, {1, 1}, 0}, {{4, 4}, {1, 3, 1, 1}, {1, 1}, {1, 1}, 0},
      {{2, 2}, {9, 3, 1, 1}, {1, 1}, {1, 1}, 0},
  };
  for (const Support &s : supports) EXPECT_EQ(s.ok, fen_dnn_Winograd2__supports(s.tile, s.kernel, s.strides, s.dilations));
}

// M X M^T per window and channel, with bias, activations and padding,
// against a double-precision loop; and the kernel transform of the layouts.
TEST(Winograd, CongruenceTransformsAndWeights) {
  DnnTestEnv env(4 << 20);
  Tensor src(env.get()), dst(env.get()), bias(env.get());
  const int32_t sshape[4] = {2, 7, 7, 20}, dshape[4] = {3, 6, 6, 24}, bshape[1] = {20};
  fill(src, 4, sshape, 5);
  fill(dst, 4, dshape, 6);
  fill(bias, 1, bshape, 7);
  const float *bt = fen_dnn_Winograd__getBT(2, 3), *at = fen_dnn_Winograd__getAT(4, 3);
  fen_dnn_Matrix mb = {bt, 4, 4}, ma = {at, 4, 6};
  struct Case {
    const fen_dnn_Matrix *m;
    int32_t begin[4], end[4], offset[4];
    int kind;  // 0 plain, 1 relu, 2 relu max, 3 padding
    bool with_bias;
  } cases[] = {
      {&mb, {0, 1, 2, 0}, {2, 0, 0, 20}, {1, 1, 2, 4}, 0, true},
      {&ma, {1, 0, 1, 3}, {2, 0, 0, 19}, {0, 0, 0, 0}, 1, true},
      {&ma, {0, 1, 0, 0}, {1, 0, 0, 17}, {2, 2, 2, 1}, 2, false},
      {&mb, {0, -1, 5, 2}, {2, 0, 0, 20}, {0, 0, 1, 0}, 3, true},
  };
  for (const Case &c : cases) {
    std::vector<float> before(dst.f(), dst.f() + dst.t.num);
    const fen_dnn_Tensor *b = c.with_bias ? &bias.t : nullptr;
    fen_dnn_Result r = c.kind == 0   ? fen_dnn_Transformer_congruent(&src.t, &dst.t, c.begin, c.end, c.offset, c.m, b)
                       : c.kind == 1 ? fen_dnn_Transformer_congruentRelu(&src.t, &dst.t, c.begin, c.end, c.offset, c.m, b)
                       : c.kind == 2 ? fen_dnn_Transformer_congruentReluMaxValue(&src.t, &dst.t, c.begin, c.end, c.offset, c.m, b, 0.5f)
                                     : fen_dnn_Transformer_congruentWithPadding(&src.t, &dst.t, c.begin, c.end, c.offset, c.m, b);
    ASSERT_EQ(FEN_DNN_OK, r) << c.kind;
    const int32_t R = c.m->rows, C = c.m->cols;
    std::vector<float> expect = before;
    for (int32_t n = c.begin[0]; n < c.end[0]; ++n)
      for (int32_t k = c.begin[3]; k < c.end[3]; ++k)
        for (int32_t u = 0; u < R; ++u)
          for (int32_t v = 0; v < R; ++v) {
            double s = 0;
            for (int32_t y = 0; y < C; ++y)
              for (int32_t x = 0; x < C; ++x) {
                int32_t iy = c.begin[1] + y, ix = c.begin[2] + x;
                if (iy < 0 || iy >= 7 || ix < 0 || ix >= 7) continue;
                s += (double)c.m->data[u * C + y] * src.f()[((n * 7 + iy) * 7 + ix) * 20 + k] * c.m->data[v * C + x];
              }
            if (b) s += bias.f()[k];
            if (c.kind == 1 || c.kind == 2) s = fmax(s, 0.0);
            if (c.kind == 2) s = fmin(s, 0.5);
            int32_t on = c.offset[0] + n - c.begin[0], oy = c.offset[1] + u, ox = c.offset[2] + v,
                    ok = c.offset[3] + k - c.begin[3];
            expect[((on * 6 + oy) * 6 + ox) * 24 + ok] = (float)s;
          }
    for (int64_t i = 0; i < dst.t.num; ++i) ASSERT_NEAR(expect[i], dst.f()[i], 1e-4) << c.kind << " at " << i;
  }
  // Windows and destinations outside their tensors are refused untouched.
  const int32_t begin[4] = {0, 4, 0, 0}, end[4] = {1, 0, 0, 4}, offset[4] = {0, 0, 0, 0}, far[4] = {0, 3, 0, 0};
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Transformer_congruent(&src.t, &dst.t, begin, end, offset, &mb, nullptr));
  EXPECT_EQ(FEN_DNN_ERROR_PARAM, fen_dnn_Transformer_congruent(&src.t, &dst.t, offset, end, far, &ma, nullptr));

  // Kernel transform: (G g G^T)[u][v] per input channel c and output channel first + j.
  fen_dnn_TensorMgr mgr;
  fen_dnn_construct_TensorMgr(&mgr, env.get());
  fen_dnn_Tensor *kernel = fen_dnn_TensorMgr_createTensor(&mgr, "kernel");
  const int32_t kshape[4] = {3, 3, 3, 10};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Tensor_format(kernel, FEN_DNN_DTYPE_FLOAT32, 4, kshape));
  for (int64_t i = 0; i < kernel->num; ++i) ((float *)kernel->data)[i] = (float)((i * 37) % 11) - 5.0f;
  const fen_dnn_WinogradDesc desc = {fen_dnn_Winograd__getG(4, 3), 6, 3};
  fen_dnn_Tensor *u = fen_dnn_Transformer_congruentWeight(kernel, nullptr, 4, 7, &desc);
  ASSERT_NE(nullptr, u);
  const int32_t ushape[3] = {6, 6, 9};
  ASSERT_TRUE(fen_dnn_Tensor_isShapeOf(u, 3, ushape));
  Tensor encw(env.get());
  fen_dnn_Winograd2 wg;
  fen_dnn_construct_Winograd2(&wg, env.get());
  const int32_t ishape[4] = {1, 6, 6, 3}, pads[4] = {0, 0, 0, 0}, tile[2] = {4, 4};
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_init(&wg, ishape, pads, tile, kshape));
  ASSERT_EQ(FEN_DNN_OK, fen_dnn_Winograd2_encKernel(&wg, &encw.t, kernel));
  for (int32_t a = 0; a < 36; ++a)
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t j = 0; j < 3; ++j)
        ASSERT_FLOAT_EQ(encw.f()[(a * 3 + c) * 10 + 4 + j], ((float *)u->data)[a * 9 + c * 3 + j]);
  EXPECT_EQ(nullptr, fen_dnn_Transformer_congruentWeight(kernel, nullptr, 7, 11, &desc));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_TensorMgr_destroyTensor(&mgr, u));
  EXPECT_EQ(FEN_DNN_OK, fen_dnn_TensorMgr_cleanup(&mgr));
}

}  // namespace
