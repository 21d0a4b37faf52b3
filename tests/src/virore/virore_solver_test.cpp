// Block-sparse matrix and L D L^T solver: solutions against Eigen's dense
// solve on random symmetric positive-definite systems, the kept sparsity of
// the blocked form, vanishing pivots and the matrix's block bookkeeping.
#include <Eigen/Dense>

#include <cmath>
#include <vector>

#include "fen_heap2.h"
#include "fen_virore_solver.h"
#include "virore_test_util.h"

namespace {

using virore_test::EnvFixture;
using virore_test::Lcg;
using Dense = Eigen::MatrixXd;

struct Solver : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    fen_construct_VIRoreSolver(&solver, &env);
    fen_construct_DCMat(&mat, &env);
  }
  void TearDown() override {
    fen_destruct_VIRoreSolver(&solver);
    fen_destruct_DCMat(&mat);
    EnvFixture::TearDown();
  }
  void load(const Dense &a) {
    ASSERT_EQ(fen_DCMat_init(&mat, (int)a.rows(), (int)a.cols()), FEN_OK);
    for (int i = 0; i < a.rows(); ++i)
      for (int j = 0; j < a.cols(); ++j)
        if (a(i, j) != 0.0) {
          ASSERT_EQ(fen_DCMat_set(&mat, i, j, (float)a(i, j)), FEN_OK);
        }
  }
  fen_VIRoreSolver solver;
  fen_DCMat mat;
};

// A symmetric positive-definite matrix whose non-zeros follow `pattern`
// (symmetric): random off-diagonal entries and a dominant diagonal.
template <typename P>
Dense spd(int n, Lcg &rng, P pattern) {
  Dense a = Dense::Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (pattern(i, j)) a(i, j) = a(j, i) = rng.uniform(-1.0, 1.0);
  for (int i = 0; i < n; ++i) a(i, i) = a.row(i).cwiseAbs().sum() + rng.uniform(0.5, 2.0);
  return a;
}

Eigen::VectorXd randomVector(int n, Lcg &rng) {
  Eigen::VectorXd b(n);
  for (int i = 0; i < n; ++i) b(i) = rng.uniform(-10.0, 10.0);
  return b;
}

double relativeError(const std::vector<float> &x, const Eigen::VectorXd &want) {
  double e = 0.0;
  for (int i = 0; i < want.size(); ++i) e = std::max(e, std::fabs(x[i] - want(i)));
  return e / want.cwiseAbs().maxCoeff();
}

struct SystemCase {
  const char *name;
  int n;
  int band;        // entries with |i - j| <= band; -1 block-tridiagonal 32 x 32 blocks; -2, -3 arrows
  bool blocked;    // also solved in the blocked form (exact where the pattern has no fill-in)
};

const SystemCase kSystems[] = {
    {"dense 1", 1, 0, true},          {"dense 7", 7, 7, true},           {"dense 90", 90, 90, false},
    {"tridiagonal 100", 100, 1, true}, {"band 9 of 150", 150, 9, true},  {"band 40 of 97", 97, 40, true},
    {"block tridiagonal 160", 160, -1, true}, {"block tridiagonal 33", 33, -1, true},
    {"arrow 124", 124, -2, true},      {"gapped arrow 40", 40, -3, true},
};

TEST_F(Solver, MatchesEigenOnRandomSpdSystems) {
  Lcg rng(55);
  for (const SystemCase &c : kSystems) {
    SCOPED_TRACE(c.name);
    Dense a = spd(c.n, rng, [&](int i, int j) {
      if (c.band >= 0) return j - i <= c.band;
      if (c.band == -1) return std::abs(i / 32 - j / 32) <= 1;
      // Like the mesh's face unknowns: diagonal blocks of 20 nodes and four
      // last rows tied to every other block, so rows hold several runs.
      if (c.band == -2) {
        if (j >= c.n - 4) return i >= c.n - 4 || (i / 20) % 2 == 0;
        return i / 20 == j / 20;
      }
      // Two last rows over uncoupled nodes: one tied to every other pair of
      // them, one to all, so the merge meets runs that end before the other's.
      return j == c.n - 1 || (j == c.n - 2 && (i / 2) % 2 == 0);
    });
    Eigen::VectorXd b = randomVector(c.n, rng);
    Eigen::VectorXd want = a.ldlt().solve(b);
    // The solver reads the matrix in f32: compare with Eigen on the same values.
    Dense af = a.cast<float>().cast<double>();
    want = af.ldlt().solve(b.cast<float>().cast<double>());

    std::vector<float> flat(c.n * c.n), bf(c.n), x(c.n, -7.0f);
    for (int i = 0; i < c.n; ++i) {
      bf[i] = (float)b(i);
      for (int j = 0; j < c.n; ++j) flat[i * c.n + j] = (float)a(i, j);
    }
    ASSERT_EQ(fen_VIRoreSolver_set(&solver, flat.data(), c.n), FEN_OK);
    ASSERT_EQ(fen_VIRoreSolver_solve(&solver, x.data(), bf.data()), FEN_OK);
    EXPECT_LT(relativeError(x, want), 2e-5);
    // In place.
    ASSERT_EQ(fen_VIRoreSolver_solve(&solver, bf.data(), bf.data()), FEN_OK);
    EXPECT_EQ(bf, x);

    if (!c.blocked) continue;
    load(a);
    for (int i = 0; i < c.n; ++i) bf[i] = (float)b(i);
    std::fill(x.begin(), x.end(), -7.0f);
    ASSERT_EQ(fen_VIRoreSolver_setMat(&solver, &mat, c.n), FEN_OK);
    ASSERT_EQ(fen_VIRoreSolver_solveMat(&solver, x.data(), bf.data()), FEN_OK);
    EXPECT_LT(relativeError(x, want), 2e-5);
    // The factor keeps the input's pattern: nothing outside it.
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j)
        if (a(i, j) == 0.0) {
          ASSERT_EQ(fen_DCMat_get(&solver.factor, i, j), 0.0f) << i << "," << j;
        }
  }
}

TEST_F(Solver, OneByOneAndVanishingPivots) {
  const float five = 5.0f, one = 1.0f;
  float x = 0.0f;
  ASSERT_EQ(fen_VIRoreSolver_set(&solver, &five, 1), FEN_OK);
  EXPECT_FLOAT_EQ(solver.dense[0], 0.2f);
  ASSERT_EQ(fen_VIRoreSolver_solve(&solver, &x, &one), FEN_OK);
  EXPECT_FLOAT_EQ(x, 0.2f);

  // A zero on the first diagonal entry, and a matrix that becomes singular
  // in the second step; neither factor may be solved with.
  const float first[4] = {0.0f, 1.0f, 1.0f, 2.0f};
  const float second[4] = {1.0f, 2.0f, 2.0f, 4.0f};
  for (const float *a : {first, second}) {
    ASSERT_EQ(fen_VIRoreSolver_set(&solver, a, 2), FEN_ERROR);
    float xs[2] = {3.0f, 3.0f}, bs[2] = {1.0f, 1.0f};
    EXPECT_EQ(fen_VIRoreSolver_solve(&solver, xs, bs), FEN_ERROR_STATE);
    EXPECT_EQ(xs[0], 3.0f);
    load(Dense{{a[0], a[1]}, {a[2], a[3]}});
    ASSERT_EQ(fen_VIRoreSolver_setMat(&solver, &mat, 2), FEN_ERROR);
    EXPECT_EQ(fen_VIRoreSolver_solveMat(&solver, xs, bs), FEN_ERROR_STATE);
  }
  EXPECT_EQ(fen_VIRoreSolver_set(&solver, first, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreSolver_set(&solver, nullptr, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreSolver_init(&solver, nullptr, 65536), FEN_ERROR_PARAM);
  load(Dense::Identity(3, 3));
  EXPECT_EQ(fen_VIRoreSolver_setMat(&solver, &mat, 4), FEN_ERROR_PARAM) << "matrix smaller than n";
}

// A(1, 2) = 0 with A(0, 1), A(0, 2) non-zero: the dense form fills L(2, 1)
// in, the blocked form leaves it 0.
TEST_F(Solver, BlockedFormDropsFillIn) {
  const Dense a{{4.0, 1.0, 2.0}, {1.0, 5.0, 0.0}, {2.0, 0.0, 6.0}};
  std::vector<float> flat(9);
  for (int k = 0; k < 9; ++k) flat[k] = (float)a(k / 3, k % 3);
  ASSERT_EQ(fen_VIRoreSolver_set(&solver, flat.data(), 3), FEN_OK);
  const double d0 = 4.0, l10 = 0.25, l20 = 0.5, d1 = 5.0 - l10 * l10 * d0;
  EXPECT_NEAR(solver.dense[2 * 3 + 1], -d0 * l10 * l20 / d1, 1e-6);
  EXPECT_NEAR(solver.dense[1 * 3 + 2], -d0 * l10 * l20 / d1, 1e-6);
  load(a);
  ASSERT_EQ(fen_VIRoreSolver_setMat(&solver, &mat, 3), FEN_OK);
  EXPECT_EQ(fen_DCMat_get(&solver.factor, 2, 1), 0.0f);
  EXPECT_FLOAT_EQ(fen_DCMat_get(&solver.factor, 2, 0), 0.5f);
  EXPECT_FLOAT_EQ(fen_DCMat_get(&solver.factor, 0, 0), 0.25f);
}

TEST_F(Solver, MatrixBlocks) {
  ASSERT_EQ(fen_DCMat_init(&mat, 70, 70), FEN_OK);
  EXPECT_EQ(mat.block_rows, 3);
  const uint32_t used = fen_Heap2_getUsedSize(&env.heap);
  EXPECT_EQ(fen_DCMat_get(&mat, 69, 40), 0.0f);
  EXPECT_EQ(fen_DCMat_getPtr(&mat, 69, 40, 0), nullptr);
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), used) << "reading allocates nothing";
  // Outside the matrix: nothing read or written.
  EXPECT_EQ(fen_DCMat_get(&mat, 70, 0), 0.0f);
  EXPECT_EQ(fen_DCMat_get(&mat, -1, 0), 0.0f);
  EXPECT_EQ(fen_DCMat_set(&mat, 0, 70, 1.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_DCMat_add(&mat, 0, -1, 1.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_DCMat_getPtr(&mat, 96, 0, 1), nullptr);

  ASSERT_EQ(fen_DCMat_set(&mat, 33, 65, 2.0f), FEN_OK);
  ASSERT_EQ(fen_DCMat_add(&mat, 33, 65, 0.5f), FEN_OK);
  ASSERT_EQ(fen_DCMat_add(&mat, 0, 1, 1.5f), FEN_OK);
  EXPECT_EQ(fen_DCMat_get(&mat, 33, 65), 2.5f);
  EXPECT_EQ(*fen_DCMat_getPtr(&mat, 33, 65, 0), 2.5f);
  EXPECT_EQ(fen_DCMat_get(&mat, 65, 33), 0.0f);
  EXPECT_NE(mat.blocks[1 * 3 + 2], nullptr);

  fen_DCMat sum;
  fen_construct_DCMat(&sum, &env);
  ASSERT_EQ(fen_DCMat_init(&sum, 70, 70), FEN_OK);
  ASSERT_EQ(fen_DCMat_set(&sum, 0, 1, 1.0f), FEN_OK);
  ASSERT_EQ(fen_DCMat_addMat(&sum, &mat), FEN_OK);
  ASSERT_EQ(fen_DCMat_addMat(&sum, &mat), FEN_OK);
  EXPECT_EQ(fen_DCMat_get(&sum, 33, 65), 5.0f) << "copied into an empty block, then added";
  EXPECT_EQ(fen_DCMat_get(&sum, 0, 1), 4.0f);
  fen_DCMat other;
  fen_construct_DCMat(&other, &env);
  ASSERT_EQ(fen_DCMat_init(&other, 70, 69), FEN_OK);
  EXPECT_EQ(fen_DCMat_addMat(&sum, &other), FEN_ERROR_PARAM);
  fen_destruct_DCMat(&other);
  fen_destruct_DCMat(&sum);

  ASSERT_EQ(fen_DCMat_clear(&mat), FEN_OK);
  EXPECT_EQ(mat.rows, 70);
  for (int i = 0; i < 70; ++i)
    for (int j = 0; j < 70; ++j) ASSERT_EQ(fen_DCMat_get(&mat, i, j), 0.0f);
  EXPECT_EQ(fen_DCMat_init(&mat, 0, 5), FEN_ERROR_PARAM);

  float v[5] = {1, 2, 3, 4, 5};
  fen_DCReal_clear0(v, 4);
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(v[4], 5.0f);
  fen_DCReal_clear0(v, -1);
}

// An arena too small for the storage or for the factor's blocks: reported,
// never written past.
struct SmallArena : Solver {
  uint32_t bytes() const override { return 64u << 10; }
};

TEST_F(SmallArena, AllocationFailuresAreReported) {
  EXPECT_EQ(fen_VIRoreSolver_init(&solver, nullptr, 300), FEN_ERROR_MALLOC);
  EXPECT_EQ(solver.n, 0);
  EXPECT_EQ(fen_DCMat_init(&mat, 1 << 14, 1 << 14), FEN_ERROR_MALLOC);
  // The factor's blocks do not fit what is left once the storage is made.
  ASSERT_EQ(fen_DCMat_init(&mat, 64, 64), FEN_OK);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(fen_DCMat_set(&mat, i, i, 4.0f), FEN_OK);
  ASSERT_EQ(fen_VIRoreSolver_initMat(&solver, nullptr, 64), FEN_OK);
  void *filler = fen_malloc(&env, fen_Heap2_getFreeSize(&env.heap) - 2048);
  ASSERT_NE(filler, nullptr);
  EXPECT_EQ(fen_VIRoreSolver_setMat(&solver, &mat, 64), FEN_ERROR_MALLOC);
  float x[64] = {}, b[64] = {};
  EXPECT_EQ(fen_VIRoreSolver_solveMat(&solver, x, b), FEN_ERROR_STATE);
  fen_free(&env, filler);
  ASSERT_EQ(fen_VIRoreSolver_setMat(&solver, &mat, 64), FEN_OK);
  b[5] = 2.0f;
  ASSERT_EQ(fen_VIRoreSolver_solveMat(&solver, x, b), FEN_OK);
  EXPECT_FLOAT_EQ(x[5], 0.5f);
}

}  // namespace
