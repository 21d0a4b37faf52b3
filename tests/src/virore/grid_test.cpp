// Mesh-level energy terms: for every term alone and all together, the
// energy, the gradient and Gauss-Newton diagonal (gradient mode) and the
// gradient and matrix (matrix mode) against an independent model of the
// residuals whose derivatives are taken by finite differences; the gradient
// also against finite differences of the evaluator's own energy. Then the
// two start vectors and the documented edge cases.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "concurrent/fen_pel.h"
#include "fen_heap2.h"
#include "fen_raw_double.h"
#include "fen_virore_grid.h"
#include "virore_test_util.h"

namespace {

using virore_test::EnvFixture;
using virore_test::Lcg;
using Vec = std::vector<double>;

// One residual of the model: its weight, its value as a function of the
// unknowns, the unknowns it involves and their product groups.
struct Residual {
  double c;
  std::function<double(const Vec &)> r;      // value
  std::function<double(const Vec &)> inner;  // differentiated instead of r when set (max(0, z))
  std::vector<int> idx;
  std::vector<int> group;
  bool matrix_if_positive = false;
  bool derivs = true;        // false: energy only
  bool matrix = true;        // false: no matrix-mode derivatives
};

struct Expected {
  double energy = 0;
  Vec grad, diag, mgrad, mat;  // mat U x U row-major
};

Expected expect(const std::vector<Residual> &rs, const Vec &x) {
  const int U = (int)x.size();
  Expected e;
  e.grad.assign(U, 0), e.diag.assign(U, 0), e.mgrad.assign(U, 0), e.mat.assign((size_t)U * U, 0);
  for (const Residual &res : rs) {
    double r = res.r(x);
    e.energy += res.c * r * r;
    if (!res.derivs) continue;
    std::vector<double> J;
    for (int k : res.idx) {
      Vec p = x, m = x;
      const double h = 1e-3;
      p[k] += h, m[k] -= h;
      const auto &f = res.inner ? res.inner : res.r;
      J.push_back((f(p) - f(m)) / (2 * h));
    }
    for (size_t k = 0; k < J.size(); ++k) {
      e.grad[res.idx[k]] += res.c * r * J[k];
      e.diag[res.idx[k]] += res.c * J[k] * J[k];
    }
    if (!res.matrix || (res.matrix_if_positive && !(r > 0))) continue;
    for (size_t p = 0; p < J.size(); ++p) {
      e.mgrad[res.idx[p]] += res.c * r * J[p];
      for (size_t q = 0; q < J.size(); ++q)
        if (res.group[p] == res.group[q]) e.mat[(size_t)res.idx[p] * U + res.idx[q]] += res.c * J[p] * J[q];
    }
  }
  return e;
}

struct Level {
  int gw, gh;
  float sx, sy;
  std::vector<float> node;  // x, y, u, v per node
  struct Face {
    std::vector<int> nodes;
    std::vector<float> weights;
  };
  std::vector<Face> faces;
  float w[6];
  int N() const { return gw * gh; }
  int U() const { return 2 * N() + 4 * (int)faces.size(); }
  double X(int n) const { return node[4 * n]; }
  double Y(int n) const { return node[4 * n + 1]; }
};

// Residuals of the face terms, written from their definitions.
void faceResiduals(const Level &L, std::vector<Residual> &out) {
  for (size_t f = 0; f < L.faces.size(); ++f) {
    const int m = 2 * L.N() + 4 * (int)f;
    const auto &face = L.faces[f];
    Residual scale{L.w[1], [m](const Vec &x) { return (double)std::sqrt((float)(x[m] * x[m] + x[m + 1] * x[m + 1])) - 1; },
                   nullptr, {m, m + 1}, {0, 1}};
    int count = face.nodes.size() < 4 ? 1 : (int)face.nodes.size();
    for (int k = 0; k < count; ++k) out.push_back(scale);
    for (size_t k = 0; k < face.nodes.size(); ++k) {
      const int n = face.nodes[k];
      const double u = L.node[4 * n + 2], v = L.node[4 * n + 3], c = L.w[0] * face.weights[k];
      out.push_back({c, [=](const Vec &x) { return x[2 * n] - (x[m + 2] + x[m] * u + x[m + 1] * v); }, nullptr,
                     {2 * n, m, m + 1, m + 2}, {0, 0, 0, 0}});
      out.push_back({c, [=](const Vec &x) { return x[2 * n + 1] - (x[m + 3] + x[m] * v - x[m + 1] * u); }, nullptr,
                     {2 * n + 1, m, m + 1, m + 3}, {0, 0, 0, 0}});
    }
  }
}

// A residual d x (offset of node b from node a) with d fixed.
Residual cross(double c, int a, int b, double dx, double dy) {
  return {c, [=](const Vec &x) { return dx * (x[2 * b + 1] - x[2 * a + 1]) - dy * (x[2 * b] - x[2 * a]); }, nullptr,
          {2 * a, 2 * b, 2 * a + 1, 2 * b + 1}, {0, 0, 1, 1}};
}

float fastInverseSqrt(float v) {
  int32_t i;
  std::memcpy(&i, &v, 4);
  i = 0x5F3759DF - (i >> 1);
  float y;
  std::memcpy(&y, &i, 4);
  return y * (1.5f - v * 0.5f * y * y);
}

// Residuals of the row-parallel mesh terms. The straight-line directions
// are taken at x0 and held fixed.
void meshResiduals(const Level &L, const Vec &x0, std::vector<Residual> &out) {
  const int gw = L.gw, gh = L.gh;
  for (int e = 0; e < gh; ++e)
    for (int o = 0; o < gw; ++o) {
      const int n = e * gw + o;
      if (L.w[3] > 1e-20) {
        const double X = L.X(n), Y = L.Y(n);
        if ((e == 0 || e == gh - 1) && o > 0 && o < gw - 1)
          out.push_back({L.w[3], [=](const Vec &x) { return x[2 * n + 1] - Y; }, nullptr, {2 * n + 1}, {0}});
        if ((o == 0 || o == gw - 1) && e > 0 && e < gh - 1)
          out.push_back({L.w[3], [=](const Vec &x) { return x[2 * n] - X; }, nullptr, {2 * n}, {0}});
      }
      if (L.w[2] > 1e-20) {
        for (int nb : {o + 1 < gw ? n + 1 : -1, e + 1 < gh ? n + gw : -1}) {
          if (nb < 0) continue;
          for (int axis = 0; axis < 2; ++axis) {
            const double gap = 0.98 * (axis ? (double)L.sy : (double)L.sx);
            auto z = [=](const Vec &x) { return x[2 * nb + axis] - x[2 * n + axis] - (float)gap; };
            Residual r{L.w[2], [z](const Vec &x) { return std::max(0.0, z(x)); }, z, {2 * n + axis, 2 * nb + axis}, {0, 0}};
            r.matrix_if_positive = true;
            out.push_back(r);
          }
        }
      }
      if (L.w[4] > 1e-20) {
        const int off[5][2] = {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
        for (const auto &d : off) {
          if (e + d[0] >= gh || o + d[1] < 0 || o + d[1] >= gw) continue;
          double vx = d[1] * (double)L.sx, vy = d[0] * (double)L.sy, h = std::hypot(vx, vy);
          out.push_back(cross(L.w[4] / 4.0, n, (e + d[0]) * gw + o + d[1], vx / h, vy / h));
        }
      }
      if (L.w[5] > 1e-20) {
        for (int m = 1; m <= 6; ++m)
          for (int col = 0; col < 2; ++col) {
            int fe = col ? e + 2 * m : e, fo = col ? o : o + 2 * m;
            if (fe >= gh || fo >= gw) continue;
            int far = fe * gw + fo, near = col ? n + m * gw : n + m;
            float lx = (float)(x0[2 * far] - x0[2 * n]), ly = (float)(x0[2 * far + 1] - x0[2 * n + 1]);
            float inv = fastInverseSqrt(lx * lx + ly * ly);
            out.push_back(cross(4.0 * L.w[5], n, near, lx * inv, ly * inv));
          }
      }
    }
}

Level randomLevel(int gw, int gh, Lcg &rng);

struct Grid : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    ASSERT_EQ(fen_construct_VIRoreGrid(&grid, &env), FEN_OK);
    pel = std::make_unique<fen_Pel>();
    ASSERT_EQ(virore_test::startPool(pel.get(), &env, 3), FEN_OK);
  }
  void TearDown() override {
    fen_destruct_Pel(pel.get());
    fen_destruct_VIRoreGrid(&grid);
    EnvFixture::TearDown();
  }
  // Loads the model level into the grid object.
  void load(const Level &L) {
    ASSERT_EQ(fen_VIRoreGrid_init(&grid, L.gw, L.gh), FEN_OK);
    for (int n = 0; n < L.N(); ++n) {
      float *p = reinterpret_cast<float *>(static_cast<uint8_t *>(grid.nodes.p_dat) + (n / L.gw) * grid.nodes.pitch) +
                 4 * (n % L.gw);
      for (int k = 0; k < 4; ++k) p[k] = L.node[4 * n + k];
    }
    ASSERT_EQ(fen_ArrayList_resize(&grid.faces, (int)L.faces.size()), FEN_OK);
    for (size_t f = 0; f < L.faces.size(); ++f) {
      fen_VIRoreInfo *info = static_cast<fen_VIRoreInfo *>(grid.faces.storage) + f;
      ASSERT_EQ(fen_construct_VIRoreInfo(info, &env), FEN_OK);
      for (size_t k = 0; k < L.faces[f].nodes.size(); ++k) {
        ASSERT_EQ(fen_ArrayList_add(&info->nodes, &L.faces[f].nodes[k]), FEN_OK);
        ASSERT_EQ(fen_ArrayList_add(&info->weights, &L.faces[f].weights[k]), FEN_OK);
      }
    }
    grid.sx = L.sx, grid.sy = L.sy;
    std::copy(L.w, L.w + 6, grid.w);
  }
  // A random gw x gh level with every mesh term on, loaded.
  Level loadEveryTerm(int gw, int gh, Lcg &rng) {
    Level L = randomLevel(gw, gh, rng);
    const float weights[6] = {0, 0, 0.7f, 1.3f, 1.7f, 0.45f};
    std::copy(weights, weights + 6, L.w);
    load(L);
    return L;
  }
  fen_VIRoreGrid grid;
  std::unique_ptr<fen_Pel> pel;
};

Level randomLevel(int gw, int gh, Lcg &rng) {
  Level L{gw, gh, 30.0f, 25.0f, {}, {}, {}};
  for (int e = 0; e < gh; ++e)
    for (int o = 0; o < gw; ++o) {
      float x = 10 + o * L.sx, y = 20 + e * L.sy;
      L.node.insert(L.node.end(), {x, y, x + (float)rng.uniform(-4, 4), y + (float)rng.uniform(-4, 4)});
    }
  // A face of three nodes (scale term once) and one of twelve.
  L.faces.push_back({{1, 2, gw + 1}, {0.5f, 1.0f, 0.25f}});
  Level::Face big;
  for (int e = 1; e < 4; ++e)
    for (int o = 2; o < 6; ++o) big.nodes.push_back(e * gw + o), big.weights.push_back((float)rng.uniform(0.1, 1));
  L.faces.push_back(big);
  return L;
}

Vec randomUnknowns(const Level &L, Lcg &rng) {
  Vec x;
  for (int n = 0; n < L.N(); ++n) {
    x.push_back((float)(L.X(n) + rng.uniform(-5, 5)));
    x.push_back((float)(L.Y(n) + rng.uniform(-5, 5)));
  }
  for (size_t f = 0; f < L.faces.size(); ++f)
    for (double v : {rng.uniform(0.9, 1.1), rng.uniform(-0.1, 0.1), rng.uniform(-3, 3), rng.uniform(-3, 3)})
      x.push_back((float)v);
  return x;
}

// Unknowns spread over the full range the bit-exact tests use.
std::vector<float> noisyUnknowns(const Level &L, Lcg &rng) {
  Vec xd = randomUnknowns(L, rng);
  for (double &v : xd) v += rng.uniform(-40, 40);
  return std::vector<float>(xd.begin(), xd.end());
}

using Evaluator = double (*)(fen_VIRoreGrid *, fen_DCMat *, fen_Float32 *, fen_Int32, const fen_Float32 *);

void near(double got, double want, double scale, const char *what, int i) {
  ASSERT_NEAR(got, want, 1e-4 * (1 + std::fabs(want)) + 1e-5 * scale) << what << " " << i;
}

// Runs one evaluator in its three modes against the model.
void checkModes(Grid &g, Evaluator eval, const Vec &xd, const Expected &want, bool true_gradient) {
  const int U = (int)xd.size();
  std::vector<float> x(xd.begin(), xd.end());
  double gscale = 0;
  for (double v : want.grad) gscale = std::max(gscale, std::fabs(v));

  double energy = eval(&g.grid, nullptr, nullptr, U, x.data());
  ASSERT_NEAR(energy, want.energy, 1e-5 * (1 + want.energy));

  std::vector<float> grad(2 * U, 0.0f);
  ASSERT_NEAR(eval(&g.grid, nullptr, grad.data(), U, x.data()), energy, 1e-9 * (1 + energy));
  for (int i = 0; i < U; ++i) {
    near(grad[i], want.grad[i], gscale, "gradient", i);
    near(grad[U + i], want.diag[i], 0, "diagonal", i);
  }

  fen_DCMat mat;
  fen_construct_DCMat(&mat, &g.env);
  ASSERT_EQ(fen_DCMat_init(&mat, U, U), FEN_OK);
  std::vector<float> mgrad(U, 0.0f);
  ASSERT_NEAR(eval(&g.grid, &mat, mgrad.data(), U, x.data()), energy, 1e-9 * (1 + energy));
  for (int i = 0; i < U; ++i) {
    near(mgrad[i], want.mgrad[i], gscale, "matrix-mode gradient", i);
    for (int j = 0; j < U; ++j) near(fen_DCMat_get(&mat, i, j), want.mat[(size_t)i * U + j], 0, "matrix", i * U + j);
  }
  fen_destruct_DCMat(&mat);

  if (!true_gradient) return;
  // The gradient of the half energy, by central differences of the
  // evaluator's own energy.
  for (int i = 0; i < U; ++i) {
    std::vector<float> p = x, m = x;
    const float h = 0.01f;
    p[i] += h, m[i] -= h;
    double fd = (eval(&g.grid, nullptr, nullptr, U, p.data()) - eval(&g.grid, nullptr, nullptr, U, m.data())) /
                (2.0 * ((double)p[i] - m[i]));
    ASSERT_NEAR(fd, grad[i], 2e-3 * (1 + std::fabs(grad[i])) + 1e-4 * gscale) << "finite difference " << i;
  }
}

TEST_F(Grid, EveryTermInEveryModeMatchesFiniteDifferences) {
  Lcg rng(107);
  Level L = randomLevel(8, 7, rng);
  const Vec x = randomUnknowns(L, rng);
  struct TermCase {
    const char *name;
    Evaluator eval;
    float w[6];
    bool true_gradient;
  };
  const TermCase cases[] = {
      {"face pull", fen_VIRoreGrid_evalface, {1.5f, 0, 0, 0, 0, 0}, true},
      {"face scale", fen_VIRoreGrid_evalface, {0, 3.0f, 0, 0, 0, 0}, true},
      {"face terms", fen_VIRoreGrid_evalface, {0.8f, 2.0f, 0, 0, 0, 0}, true},
      {"spacing", fen_VIRoreGrid_eval, {0, 0, 0.7f, 0, 0, 0}, true},
      {"boundary", fen_VIRoreGrid_eval, {0, 0, 0, 1.3f, 0, 0}, true},
      {"direction", fen_VIRoreGrid_eval, {0, 0, 0, 0, 2.0f, 0}, true},
      {"lines", fen_VIRoreGrid_eval, {0, 0, 0, 0, 0, 0.5f}, false},
      {"mesh terms", fen_VIRoreGrid_eval, {0, 0, 0.3f, 0.4f, 1.0f, 0.2f}, false},
  };
  for (fen_Pel *pool : {static_cast<fen_Pel *>(nullptr), pel.get()}) {
    for (const TermCase &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (pool ? " on the pool" : " inline"));
      std::copy(c.w, c.w + 6, L.w);
      load(L);
      grid.pel = pool;
      std::vector<Residual> rs;
      if (c.eval == fen_VIRoreGrid_evalface) faceResiduals(L, rs);
      else meshResiduals(L, x, rs);
      checkModes(*this, c.eval, x, expect(rs, x), c.true_gradient);
      if (HasFatalFailure()) return;
    }
  }
}

// The serial evaluators, with their own residuals.
TEST_F(Grid, SerialEvaluatorsMatchFiniteDifferences) {
  Lcg rng(108);
  Level L = randomLevel(7, 6, rng);
  const Vec x = randomUnknowns(L, rng);
  const float w[6] = {0, 0, 0.6f, 0.9f, 1.7f, 0};
  std::copy(w, w + 6, L.w);
  load(L);
  const int gw = L.gw, gh = L.gh;

  std::vector<Residual> grid_rs;
  for (int e = 0; e < gh; ++e)
    for (int o = 0; o < gw; ++o) {
      const int n = e * gw + o;
      const double X = L.X(n), Y = L.Y(n);
      if (e == 0 || e == gh - 1) grid_rs.push_back({w[3], [=](const Vec &v) { return v[2 * n + 1] - Y; }, nullptr, {2 * n + 1}, {0}});
      if (o == 0 || o == gw - 1) grid_rs.push_back({w[3], [=](const Vec &v) { return v[2 * n] - X; }, nullptr, {2 * n}, {0}});
      for (int nb : {o + 1 < gw ? n + 1 : -1, e + 1 < gh ? n + gw : -1}) {
        if (nb < 0) continue;
        for (int a = 0; a < 2; ++a)
          grid_rs.push_back({w[2], [=](const Vec &v) { return v[2 * n + a] - v[2 * nb + a]; }, nullptr,
                             {2 * n + a, 2 * nb + a}, {0, 0}});
      }
      if (e >= 2 && e <= gh - 3 && o >= 2 && o <= gw - 3) {
        Residual rx{10, [=](const Vec &v) { return v[2 * n] - 0.5 * (v[2 * (n - gw)] + v[2 * (n + gw)]); }, nullptr,
                    {2 * n, 2 * (n - gw), 2 * (n + gw)}, {0, 0, 0}};
        Residual ry{10, [=](const Vec &v) { return v[2 * n + 1] - 0.5 * (v[2 * n - 1] + v[2 * n + 3]); }, nullptr,
                    {2 * n + 1, 2 * n - 1, 2 * n + 3}, {0, 0, 0}};
        rx.matrix = ry.matrix = false;
        grid_rs.push_back(rx);
        grid_rs.push_back(ry);
      }
    }
  std::vector<Residual> line_rs, line2_rs;
  for (int e = 0; e < gh; ++e)
    for (int o = 0; o < gw; ++o) {
      const int n = e * gw + o;
      for (int e2 = e; e2 <= e + 2 && e2 < gh; ++e2)
        for (int o2 = std::max(0, o - 2); o2 <= o + 2 && o2 < gw; ++o2) {
          if (e2 == e && o2 == o) continue;
          const int b = e2 * gw + o2;
          double dx = L.X(b) - L.X(n), dy = L.Y(b) - L.Y(n), h = std::hypot(dx, dy);
          line_rs.push_back(cross(w[4], n, b, dx / h, dy / h));
        }
      for (int i = -1; i <= 1; ++i)
        for (int k = -1; k <= 1; ++k) {
          const int fe = e + 2 * i, fo = o + 2 * k;
          if ((i == 0 && k == 0) || fe < 0 || fe >= gh || fo < 0 || fo >= gw) continue;
          const int far = fe * gw + fo;
          double fx = x[2 * far] - x[2 * n], fy = x[2 * far + 1] - x[2 * n + 1], h = std::hypot(fx, fy);
          line2_rs.push_back(cross(w[4], n, (e + i) * gw + o + k, fx / h, fy / h));
        }
    }
  {
    SCOPED_TRACE("evalgrid");
    checkModes(*this, fen_VIRoreGrid_evalgrid, x, expect(grid_rs, x), true);
  }
  {
    SCOPED_TRACE("evalline");
    checkModes(*this, fen_VIRoreGrid_evalline, x, expect(line_rs, x), true);
  }
  {
    SCOPED_TRACE("evalline2");
    checkModes(*this, fen_VIRoreGrid_evalline2, x, expect(line2_rs, x), false);
  }
}

// The mesh terms in single precision exactly as the evaluator defines their
// sums: row by row, node by node, each residual's energy in double and its
// gradient and diagonal additions in the order of its unknowns, the rows'
// energies added in row order (one worker takes every row).
double exactMeshTerms(const Level &L, const std::vector<float> &X, std::vector<float> *g) {
  const int gw = L.gw, gh = L.gh, U = L.U();
  auto add = [&](double &energy, float c, float r, std::initializer_list<int> idx, std::initializer_list<float> J) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    auto j = J.begin();
    for (int i : idx) (*g)[i] += c * r * *j++;
    j = J.begin();
    for (int i : idx) (*g)[U + i] += c * *j * *j, ++j;
  };
  float unit[2][3][2] = {};
  for (int dr = 0; dr < 2; ++dr)
    for (int dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      const float h = (float)fen_RawDouble_hypot(dc * L.sx, dr * L.sy);
      unit[dr][dc + 1][0] = dc * L.sx / h, unit[dr][dc + 1][1] = dr * L.sy / h;
    }
  const int off[5][2] = {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  double total = 0;
  for (int e = 0; e < gh; ++e) {
    double energy = 0;
    for (int o = 0; o < gw; ++o) {
      const int n = e * gw + o, ix = 2 * n, iy = ix + 1;
      const float x = X[ix], y = X[iy];
      if (L.w[3] > 1e-20f) {
        if ((e == 0 || e == gh - 1) && o > 0 && o < gw - 1) add(energy, L.w[3], y - L.node[4 * n + 1], {iy}, {1.0f});
        if ((o == 0 || o == gw - 1) && e > 0 && e < gh - 1) add(energy, L.w[3], x - L.node[4 * n], {ix}, {1.0f});
      }
      if (L.w[2] > 1e-20f)
        for (int lower = 0; lower < 2; ++lower) {
          if (lower ? e >= gh - 1 : o >= gw - 1) continue;
          const int jx = 2 * (lower ? n + gw : n + 1);
          const float rx = fmaxf(0.0f, X[jx] - x - 0.98f * L.sx), ry = fmaxf(0.0f, X[jx + 1] - y - 0.98f * L.sy);
          add(energy, L.w[2], rx, {ix, jx}, {-1.0f, 1.0f});
          add(energy, L.w[2], ry, {iy, jx + 1}, {-1.0f, 1.0f});
        }
      if (L.w[4] > 1e-20f)
        for (const auto &d : off) {
          if (e + d[0] >= gh || o + d[1] < 0 || o + d[1] >= gw) continue;
          const int jx = 2 * ((e + d[0]) * gw + o + d[1]);
          const float dx = unit[d[0]][d[1] + 1][0], dy = unit[d[0]][d[1] + 1][1];
          add(energy, L.w[4] / 4.0f, dx * (X[jx + 1] - y) - dy * (X[jx] - x), {ix, jx, iy, jx + 1}, {dy, -dy, -dx, dx});
        }
      if (L.w[5] > 1e-20f)
        for (int m = 1; m <= 6; ++m)
          for (int col = 0; col < 2; ++col) {
            const int fe = col ? e + 2 * m : e, fo = col ? o : o + 2 * m;
            if (fe >= gh || fo >= gw) continue;
            const int kx = 2 * (fe * gw + fo), jx = 2 * (col ? n + m * gw : n + m);
            const float lx = X[kx] - x, ly = X[kx + 1] - y, inv = fastInverseSqrt(lx * lx + ly * ly);
            const float fx = lx * inv, fy = ly * inv;
            add(energy, 4.0f * L.w[5], fx * (X[jx + 1] - y) - fy * (X[jx] - x), {ix, jx, iy, jx + 1}, {fy, -fy, -fx, fx});
          }
    }
    total += energy;
  }
  return total;
}

// Energy and gradient modes keep every bit of those sums, on full-range
// unknowns and with every term on, whether the rows run inline or on a pool
// of one worker.
TEST_F(Grid, MeshTermsKeepEveryBitOfTheirDefinedSums) {
  Lcg rng(131);
  Level L = randomLevel(37, 23, rng);
  const float weights[6] = {0, 0, 0.7f, 1.3f, 1.7f, 0.45f};
  std::copy(weights, weights + 6, L.w);
  Vec xd = randomUnknowns(L, rng);
  for (double &v : xd) v += rng.uniform(-40, 40);
  const std::vector<float> x(xd.begin(), xd.end());
  const int U = L.U();
  load(L);
  std::vector<float> want(2 * U, 0.0f);
  const double want_energy = exactMeshTerms(L, x, &want);
  ASSERT_EQ(exactMeshTerms(L, x, nullptr), want_energy);
  auto one = std::make_unique<fen_Pel>();
  ASSERT_EQ(fen_construct_Pel(one.get(), &env), FEN_OK);
  one->params.num_cores = 1;
  ASSERT_EQ(fen_Pel_init(one.get()), FEN_OK);
  for (fen_Pel *pool : {static_cast<fen_Pel *>(nullptr), one.get()}) {
    SCOPED_TRACE(pool ? "pool of one" : "inline");
    grid.pel = pool;
    EXPECT_EQ(fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U, x.data()), want_energy);
    std::vector<float> got(2 * U, 0.0f);
    EXPECT_EQ(fen_VIRoreGrid_eval(&grid, nullptr, got.data(), U, x.data()), want_energy);
    EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0);
  }
  grid.pel = nullptr;
  fen_destruct_Pel(one.get());
}

// Worker buffers kept across evaluations: every evaluation still gives the
// defined bits (so the merge leaves them zeroed), in the arena's own sizes;
// a level whose unknown count changed allocates per evaluation again.
TEST_F(Grid, KeptWorkerBuffersKeepEveryBitAcrossEvaluations) {
  Lcg rng(137);
  Level L = randomLevel(29, 17, rng);
  const float weights[6] = {0, 0, 0.7f, 1.3f, 1.7f, 0.45f};
  std::copy(weights, weights + 6, L.w);
  load(L);
  const int U = L.U();
  auto one = std::make_unique<fen_Pel>();
  ASSERT_EQ(fen_construct_Pel(one.get(), &env), FEN_OK);
  one->params.num_cores = 1;
  ASSERT_EQ(fen_Pel_init(one.get()), FEN_OK);
  for (fen_Pel *pool : {static_cast<fen_Pel *>(nullptr), one.get(), pel.get()}) {
    SCOPED_TRACE(pool == nullptr ? "inline" : (pool == one.get() ? "pool of one" : "pool of three"));
    grid.pel = pool;
    const uint32_t before = fen_Heap2_getUsedSize(&env.heap);
    ASSERT_EQ(fen_VIRoreGrid_keepWorkerBuffers(&grid), FEN_OK);
    ASSERT_NE(grid.kept_records, nullptr);
    EXPECT_EQ(grid.kept_workers, fen_Pel_getNumberOfWorkers(pool));
    EXPECT_EQ(grid.kept_len, 2 * U);
    const uint32_t kept = fen_Heap2_getUsedSize(&env.heap);
    for (int round = 0; round < 3; ++round) {
      Vec xd = randomUnknowns(L, rng);
      for (double &v : xd) v += rng.uniform(-40, 40);
      const std::vector<float> x(xd.begin(), xd.end());
      std::vector<float> want(2 * U, 0.0f), got(2 * U, 0.0f);
      const double want_energy = exactMeshTerms(L, x, &want);
      const double got_energy = fen_VIRoreGrid_eval(&grid, nullptr, got.data(), U, x.data());
      // Nothing allocated or left behind by an evaluation on kept buffers.
      EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), kept);
      if (pool == pel.get()) {
        // Rows go to workers as they come: the sums are defined up to order.
        EXPECT_NEAR(got_energy, want_energy, 1e-9 * std::fabs(want_energy)) << round;
        for (int i = 0; i < 2 * U; ++i)
          ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << round << " " << i;
        continue;
      }
      EXPECT_EQ(got_energy, want_energy) << round;
      EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0) << round;
    }
    // Energy mode keeps its own path and still adds nothing to a gradient.
    const std::vector<float> x0(U, 0.5f);
    EXPECT_FALSE(std::isnan(fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U, x0.data())));
    EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), kept);
    EXPECT_EQ(fen_VIRoreGrid_releaseWorkerBuffers(&grid), FEN_OK);
    EXPECT_EQ(grid.kept_records, nullptr);
    EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), before);
    EXPECT_EQ(fen_VIRoreGrid_releaseWorkerBuffers(&grid), FEN_OK);
  }
  // Kept for another U: the evaluation makes its own and leaves the kept ones.
  grid.pel = one.get();
  ASSERT_EQ(fen_VIRoreGrid_keepWorkerBuffers(&grid), FEN_OK);
  Level smaller = randomLevel(11, 9, rng);
  std::copy(weights, weights + 6, smaller.w);
  const void *records = grid.kept_records;
  const int kept_len = grid.kept_len;
  load(smaller);
  {
    Vec xd = randomUnknowns(smaller, rng);
    const std::vector<float> x(xd.begin(), xd.end());
    std::vector<float> want(2 * smaller.U(), 0.0f), got(2 * smaller.U(), 0.0f);
    const double want_energy = exactMeshTerms(smaller, x, &want);
    const uint32_t used = fen_Heap2_getUsedSize(&env.heap);
    EXPECT_EQ(fen_VIRoreGrid_eval(&grid, nullptr, got.data(), smaller.U(), x.data()), want_energy);
    EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0);
    EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), used);
    EXPECT_EQ(grid.kept_records, records);
    EXPECT_EQ(grid.kept_len, kept_len);
  }
  EXPECT_EQ(fen_VIRoreGrid_releaseWorkerBuffers(&grid), FEN_OK);
  EXPECT_EQ(fen_VIRoreGrid_keepWorkerBuffers(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreGrid_releaseWorkerBuffers(nullptr), FEN_ERROR_PARAM);
  grid.pel = nullptr;
  fen_destruct_Pel(one.get());
}

// A level of fewer nodes than the inline limit runs its rows on the caller
// even on a pool of three: every mode then keeps the defined sums' bits.
TEST_F(Grid, SmallLevelsKeepEveryBitOnAnyPool) {
  Lcg rng(139);
  const Level L = loadEveryTerm(13, 11, rng);
  ASSERT_LT(L.N(), FEN_VIRORE_GRID_INLINE_NODES);
  const int U = L.U();
  grid.pel = pel.get();
  for (int kept = 0; kept < 2; ++kept) {
    SCOPED_TRACE(kept ? "kept buffers, workers held" : "own buffers");
    if (kept) {
      ASSERT_EQ(fen_VIRoreGrid_keepWorkerBuffers(&grid), FEN_OK);
      ASSERT_EQ(fen_VIRoreGrid_holdWorkers(&grid), FEN_OK);
      EXPECT_EQ(grid.team, nullptr);  // nothing to hold for rows the caller runs
    }
    for (int round = 0; round < 3; ++round) {
      const std::vector<float> x = noisyUnknowns(L, rng);
      std::vector<float> want(2 * U, 0.0f), got(2 * U, 0.0f);
      const double want_energy = exactMeshTerms(L, x, &want);
      EXPECT_EQ(fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U, x.data()), want_energy) << round;
      EXPECT_EQ(fen_VIRoreGrid_eval(&grid, nullptr, got.data(), U, x.data()), want_energy) << round;
      EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0) << round;
    }
  }
  EXPECT_EQ(fen_VIRoreGrid_releaseWorkers(&grid), FEN_OK);
  EXPECT_EQ(fen_VIRoreGrid_releaseWorkerBuffers(&grid), FEN_OK);
  // Matrix mode: the same gradient and matrix as rows run inline.
  const std::vector<float> x = noisyUnknowns(L, rng);
  std::vector<float> grads[2];
  fen_DCMat mats[2];
  double energies[2];
  for (int k = 0; k < 2; ++k) {
    grid.pel = k == 0 ? nullptr : pel.get();
    grads[k].assign(U, 0.0f);
    fen_construct_DCMat(&mats[k], &env);
    ASSERT_EQ(fen_DCMat_init(&mats[k], U, U), FEN_OK);
    energies[k] = fen_VIRoreGrid_eval(&grid, &mats[k], grads[k].data(), U, x.data());
  }
  EXPECT_EQ(energies[1], energies[0]);
  EXPECT_EQ(memcmp(grads[1].data(), grads[0].data(), sizeof(float) * U), 0);
  for (int i = 0; i < U; ++i)
    for (int j = 0; j < U; ++j) {
      const float a = fen_DCMat_get(&mats[0], i, j), b = fen_DCMat_get(&mats[1], i, j);
      ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << i << " " << j;
    }
  for (fen_DCMat &m : mats) fen_destruct_DCMat(&m);
  grid.pel = nullptr;
}

// Workers held across a descent's evaluations: a pool of one holds nothing
// and keeps every bit; a pool of three runs every evaluation through the
// held workers (rows and merge), giving the sums up to their order, and
// nothing of the team stays once they are given back.
TEST_F(Grid, HeldWorkersServeEveryEvaluationOfADescent) {
  Lcg rng(149);
  const Level L = loadEveryTerm(41, 29, rng);
  ASSERT_GE(L.N(), FEN_VIRORE_GRID_INLINE_NODES);
  const int U = L.U();
  auto one = std::make_unique<fen_Pel>();
  ASSERT_EQ(virore_test::startPool(one.get(), &env, 1), FEN_OK);
  for (fen_Pel *pool : {one.get(), pel.get()}) {
    SCOPED_TRACE(pool == one.get() ? "pool of one" : "pool of three");
    grid.pel = pool;
    const uint32_t before = fen_Heap2_getUsedSize(&env.heap);
    ASSERT_EQ(fen_VIRoreGrid_keepWorkerBuffers(&grid), FEN_OK);
    ASSERT_EQ(fen_VIRoreGrid_holdWorkers(&grid), FEN_OK);
    EXPECT_EQ(grid.team != nullptr, pool == pel.get());
    const uint32_t held = fen_Heap2_getUsedSize(&env.heap);
    for (int round = 0; round < 20; ++round) {
      const std::vector<float> x = noisyUnknowns(L, rng);
      std::vector<float> want(2 * U, 0.0f), got(2 * U, 0.0f);
      // What the caller's gradient held before stays under the sum.
      for (int i = 0; i < 2 * U; ++i) got[i] = want[i] = (float)(i % 7) - 3.0f;
      const double want_energy = exactMeshTerms(L, x, nullptr);
      std::vector<float> terms(2 * U, 0.0f);
      exactMeshTerms(L, x, &terms);
      for (int i = 0; i < 2 * U; ++i) want[i] += terms[i];
      const double got_energy = fen_VIRoreGrid_eval(&grid, nullptr, got.data(), U, x.data());
      EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), held);
      if (pool == one.get()) {
        EXPECT_EQ(got_energy, want_energy) << round;
        EXPECT_EQ(memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0) << round;
        continue;
      }
      EXPECT_NEAR(got_energy, want_energy, 1e-9 * std::fabs(want_energy)) << round;
      for (int i = 0; i < 2 * U; ++i)
        ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << round << " " << i;
    }
    // Energy mode beside the held workers.
    const std::vector<float> x0(U, 0.5f);
    EXPECT_FALSE(std::isnan(fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U, x0.data())));
    EXPECT_EQ(fen_VIRoreGrid_releaseWorkers(&grid), FEN_OK);
    EXPECT_EQ(grid.team, nullptr);
    EXPECT_EQ(fen_VIRoreGrid_releaseWorkers(&grid), FEN_OK);
    EXPECT_EQ(fen_VIRoreGrid_releaseWorkerBuffers(&grid), FEN_OK);
    EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), before);
  }
  EXPECT_EQ(fen_VIRoreGrid_holdWorkers(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreGrid_releaseWorkers(nullptr), FEN_ERROR_PARAM);
  grid.pel = nullptr;
  fen_destruct_Pel(one.get());
}

TEST_F(Grid, EdgeCases) {
  Lcg rng(109);
  Level L = randomLevel(8, 7, rng);
  // Undeformed mesh, spacing alone: every pair keeps 0.02 of the spacing in
  // its own axis.
  for (float &w : L.w) w = 0;
  L.w[2] = 0.0001f;
  load(L);
  Vec reg;
  for (int n = 0; n < L.N(); ++n) reg.push_back(L.X(n)), reg.push_back(L.Y(n));
  for (int k = 0; k < 4 * (int)L.faces.size(); ++k) reg.push_back(k % 4 == 0);
  std::vector<float> xr(reg.begin(), reg.end());
  const int U = L.U();
  double want = 0.0001 * ((L.gw - 1) * L.gh * std::pow(0.02 * 30, 2) + L.gw * (L.gh - 1) * std::pow(0.02 * 25, 2));
  EXPECT_NEAR(fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U, xr.data()), want, 1e-5 * want);

  // Weights at or below 1e-20 add nothing, not even diagonal entries.
  L.w[2] = 1e-20f;
  L.w[3] = 0;
  load(L);
  std::vector<float> g(2 * U, 0.0f);
  EXPECT_EQ(fen_VIRoreGrid_eval(&grid, nullptr, g.data(), U, xr.data()), 0.0);
  for (float v : g) ASSERT_EQ(v, 0.0f);

  // The scale term: once for a 3-node face, once per node from 4 nodes on.
  for (float &w : L.w) w = 0;
  L.w[1] = 2.0f;
  for (int nodes : {3, 4}) {
    Level l2 = L;
    l2.faces.resize(1);
    l2.faces[0].nodes.resize(nodes, 1);
    l2.faces[0].weights.resize(nodes, 1.0f);
    load(l2);
    std::vector<float> xs(l2.U(), 0.0f);
    xs[2 * l2.N()] = 1.1f;
    EXPECT_NEAR(fen_VIRoreGrid_evalface(&grid, nullptr, nullptr, l2.U(), xs.data()),
                (nodes == 3 ? 1 : nodes) * 2.0 * 0.1 * 0.1, 1e-6) << nodes;
  }

  // Five timing lines per mesh evaluation.
  load(L);
  testing::internal::CaptureStderr();
  fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U, xr.data());
  std::string log = testing::internal::GetCapturedStderr();
  int at = 0;
  for (int point : {1271, 1289, 1294, 1318, 1329}) {
    std::string head = "src/virore/fen_virore_grid : fen_VIRoreGrid_eval: " + std::to_string(point) + " ";
    size_t pos = log.find(head, at);
    ASSERT_NE(pos, std::string::npos) << head;
    at = (int)pos;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
  // Each line is byte for byte what the stream's "%s : %s: %d %f %f\n" makes.
  for (size_t from = 0, to; (to = log.find('\n', from)) != std::string::npos; from = to + 1) {
    const std::string line = log.substr(from, to + 1 - from);
    const std::string head = "src/virore/fen_virore_grid : fen_VIRoreGrid_eval: ";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    int point = 0;
    double step = 0, total = 0;
    ASSERT_EQ(sscanf(line.c_str() + head.size(), "%d %lf %lf", &point, &step, &total), 3) << line;
    char again[256];
    snprintf(again, sizeof again, "%s : %s: %d %f %f\n", "src/virore/fen_virore_grid", "fen_VIRoreGrid_eval", point,
             step, total);
    EXPECT_EQ(line, again);
  }

  // A standard error stream without a descriptor still gets every line.
  {
    char *text = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&text, &size);
    ASSERT_NE(memory, nullptr);
    FILE *saved = stderr;
    stderr = memory;
    fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U, xr.data());
    stderr = saved;
    fclose(memory);
    const std::string kept(text, size);
    free(text);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 5) << kept;
    EXPECT_EQ(kept.rfind("src/virore/fen_virore_grid : fen_VIRoreGrid_eval: 1271 ", 0), 0u) << kept;
  }

  // An arena that cannot hold the per-worker gradients: NaN, nothing left behind.
  grid.pel = pel.get();
  void *filler = fen_malloc(&env, fen_Heap2_getFreeSize(&env.heap) - 256);
  ASSERT_NE(filler, nullptr);
  const uint32_t used = fen_Heap2_getUsedSize(&env.heap);
  EXPECT_TRUE(std::isnan(fen_VIRoreGrid_eval(&grid, nullptr, g.data(), U, xr.data())));
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), used);
  fen_free(&env, filler);

  // Outputs that do not fit the level are refused.
  EXPECT_TRUE(std::isnan(fen_VIRoreGrid_eval(&grid, nullptr, nullptr, U - 1, xr.data())));
  fen_DCMat mat;
  fen_construct_DCMat(&mat, &env);
  ASSERT_EQ(fen_DCMat_init(&mat, U - 1, U - 1), FEN_OK);
  EXPECT_TRUE(std::isnan(fen_VIRoreGrid_evalface(&grid, &mat, g.data(), U, xr.data())));
  EXPECT_TRUE(std::isnan(fen_VIRoreGrid_evalgrid(&grid, &mat, nullptr, U, xr.data())));
  fen_destruct_DCMat(&mat);
}

TEST_F(Grid, CoarsestStartFitsFaces) {
  Lcg rng(110);
  Level L = randomLevel(9, 8, rng);
  L.faces.clear();
  // Face 0 of 8 nodes: identity, nodes at their regular positions. Face 1
  // of 12 nodes whose targets are a rotation and shift of their positions:
  // its similarity maps them back. Face 2 of 9 nodes with scaled targets:
  // its nodes are pulled to where the rigid fit maps their targets.
  const double th = 0.05, ct = std::cos(th), st = std::sin(th);
  Level::Face f0, f1, f2;
  for (int k = 0; k < 8; ++k) f0.nodes.push_back(k), f0.weights.push_back(1.0f);
  for (int e = 2; e < 5; ++e)
    for (int o = 1; o < 5; ++o) {
      int n = e * L.gw + o;
      f1.nodes.push_back(n), f1.weights.push_back(0.5f);
      L.node[4 * n + 2] = (float)(ct * L.X(n) - st * L.Y(n) + 7);
      L.node[4 * n + 3] = (float)(st * L.X(n) + ct * L.Y(n) - 4);
    }
  for (int e = 5; e < 8; ++e)
    for (int o = 5; o < 8; ++o) {
      int n = e * L.gw + o;
      f2.nodes.push_back(n), f2.weights.push_back(0.75f);
      L.node[4 * n + 2] = (float)(1.2 * L.X(n) - 40);
      L.node[4 * n + 3] = (float)(1.2 * L.Y(n) - 30);
    }
  L.faces = {f0, f1, f2};
  load(L);
  std::vector<float> x(L.U(), -1.0f);
  ASSERT_EQ(fen_VIRoreGrid_faceparam(&grid, x.data()), FEN_OK);
  const float *p0 = &x[2 * L.N()], *p1 = p0 + 4, *p2 = p0 + 8;
  EXPECT_EQ(p0[0], 1.0f);
  EXPECT_EQ(p0[1], 0.0f);
  EXPECT_EQ(p0[3], 0.0f);
  EXPECT_NEAR(p1[0], ct, 1e-4);
  EXPECT_NEAR(p1[1], st, 1e-4);
  for (int n = 0; n < L.N(); ++n) {
    bool in2 = std::find(f2.nodes.begin(), f2.nodes.end(), n) != f2.nodes.end();
    if (!in2) {
      ASSERT_NEAR(x[2 * n], L.X(n), 2e-3) << n;
      ASSERT_NEAR(x[2 * n + 1], L.Y(n), 2e-3) << n;
      continue;
    }
    double u = L.node[4 * n + 2], v = L.node[4 * n + 3];
    double X = p2[0] * u + p2[1] * v + p2[2], Y = -p2[1] * u + p2[0] * v + p2[3];
    double w = 64 * 0.75;
    ASSERT_NEAR(x[2 * n], (0.01 * L.X(n) + w * X) / (0.01 + w), 2e-2) << n;
    ASSERT_NEAR(x[2 * n + 1], (0.01 * L.Y(n) + w * Y) / (0.01 + w), 2e-2) << n;
  }
}

TEST_F(Grid, FinerStartEnlargesTheCoarserSolution) {
  fen_VIRoreGrid coarse;
  ASSERT_EQ(fen_construct_VIRoreGrid(&coarse, &env), FEN_OK);
  ASSERT_EQ(fen_VIRoreGrid_init(&coarse, 3, 3), FEN_OK);
  for (int e = 0; e < 3; ++e)
    for (int o = 0; o < 3; ++o) {
      float *p = reinterpret_cast<float *>(static_cast<uint8_t *>(coarse.nodes.p_dat) + e * coarse.nodes.pitch) + 4 * o;
      p[2] = 5.0f + 10.0f * o + (o == 2 ? 1.0f : 0.0f);
      p[3] = 7.0f + 20.0f * e;
    }
  ASSERT_EQ(fen_ArrayList_resize(&coarse.faces, 1), FEN_OK);
  fen_VIRoreInfo *cf = static_cast<fen_VIRoreInfo *>(coarse.faces.storage);
  fen_construct_VIRoreInfo(cf, &env);
  cf->a = 0.9f, cf->b = 0.1f, cf->tx = 3, cf->ty = -2;

  Level L{5, 5, 1, 1, std::vector<float>(4 * 25), {Level::Face{}}, {}};
  load(L);
  std::vector<float> x(L.U());
  ASSERT_EQ(fen_VIRoreGrid_resizeParam(x.data(), &grid, &coarse), FEN_OK);
  for (int e = 0; e < 5; ++e)
    for (int o = 0; o < 5; ++o) {
      float fx = (o % 2) * 0.5f;
      int c0 = o / 2, c1 = std::min(c0 + 1, 2);
      auto u = [](int c) { return 5.0f + 10.0f * c + (c == 2 ? 1.0f : 0.0f); };
      ASSERT_FLOAT_EQ(x[2 * (e * 5 + o)], (1 - fx) * u(c0) + fx * u(c1)) << e << "," << o;
      ASSERT_FLOAT_EQ(x[2 * (e * 5 + o) + 1], 7.0f + 10.0f * e);
    }
  EXPECT_EQ(x[50], 0.9f);
  EXPECT_EQ(x[53], -2.0f);
  // One row: the coarser level's first row only.
  Level row{5, 1, 1, 1, std::vector<float>(4 * 5), {}, {}};
  load(row);
  std::vector<float> xr(10);
  ASSERT_EQ(fen_VIRoreGrid_resizeParam(xr.data(), &grid, &coarse), FEN_OK);
  for (int o = 0; o < 5; ++o) EXPECT_EQ(xr[2 * o + 1], 7.0f);
  fen_destruct_VIRoreGrid(&coarse);
}

}  // namespace
