// The grid's face terms (serial) and mesh terms (one task per node row on
// the worker pool, per-worker results merged in worker order).
#include "fen_raw_double.h"
#include "fen_virore_grid_sink.h"
#include "fen_virore_grid_team.h"
#include "fen_virore_trace.h"

using fen_virore_grid::faceAt;
using fen_virore_grid::faceCount;
using fen_virore_grid::nodeAt;
using fen_virore_grid::Sink;

namespace {

constexpr fen_Float32 kMinWeight = 1e-20f;

struct EvalRecord {
  double energy;
  fen_DCMat *mat;      // matrix mode
  fen_Float32 *grad;   // 2U floats (gradient mode) or U (matrix mode)
  fen_Result status;
};

// Unit vectors towards the neighbours (row offset 0 or 1, column -1..1)
// from the level's spacing; the same for every row.
struct Units {
  fen_Float32 v[2][3][2];
};

struct EvalTask {
  fen_VIRoreGrid *level;
  fen_Int32 U;
  EvalRecord *records;
  fen_Int32 num_records;
  const fen_Float32 *x;
  Units units;
};

Units unitsOf(const fen_VIRoreGrid *level) {
  Units u;
  memset(&u, 0, sizeof u);
  const fen_Float32 sx = level->sx, sy = level->sy;
  for (fen_Int32 dr = 0; dr < 2; ++dr)
    for (fen_Int32 dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      fen_Float32 h = (fen_Float32)fen_RawDouble_hypot(dc * sx, dr * sy);
      u.v[dr][dc + 1][0] = dc * sx / h;
      u.v[dr][dc + 1][1] = dr * sy / h;
    }
  return u;
}

// 1 / sqrt(v): the bit-pattern estimate and one Newton step.
fen_Float32 fastInverseSqrt(fen_Float32 v) {
  fen_Int32 bits;
  memcpy(&bits, &v, sizeof bits);
  bits = 0x5F3759DF - (bits >> 1);
  fen_Float32 y;
  memcpy(&y, &bits, sizeof y);
  return y * (1.5f - (v * 0.5f) * y * y);
}

// fmaxf(0, z) in integer operations the compilers vectorise: z when it is
// above 0 (its bits 1 .. 0x7F800000, up to +inf), else +0, also for -0 and
// NaN, as fmaxf gives.
inline fen_Float32 positivePart(fen_Float32 z) {
  fen_Uint32 bits;
  memcpy(&bits, &z, sizeof bits);
  bits &= 0u - (fen_Uint32)(bits - 1u < 0x7F800000u);
  memcpy(&z, &bits, sizeof z);
  return z;
}

const fen_PelKernel kRowKernel = {fen_VIRoreGrid_evalRowDriver, {.each = fen_VIRoreGrid_evalRow}, FEN_PEL_MODE_EACH};

// The neighbours of the direction term, as (row, column) offsets.
const fen_Int32 kDirections[5][2] = {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

}  // namespace

double fen_VIRoreGrid_evalface(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                               const fen_Float32 *x) {
  if (!fen_virore_grid::validOutputs(level, mat, grad, U, x)) return NAN;
  Sink sink{grad, mat, U};
  const fen_Int32 gw = level->nodes.width, n = gw * level->nodes.height;
  const fen_Float32 w0 = level->w[FEN_VIRORE_W_FACE], w1 = level->w[FEN_VIRORE_W_SCALE];
  for (fen_Int32 f = 0; f < faceCount(level); ++f) {
    const fen_VIRoreInfo *face = faceAt(level, f);
    const fen_Int32 m = 2 * n + 4 * f;
    const fen_Float32 a = x[m], b = x[m + 1], tx = x[m + 2], ty = x[m + 3];
    const fen_Float32 s = sqrtf(a * a + b * b);
    // At s = 0 the scale's derivative is undefined: taken as 0.
    const fen_Float32 da = s > 0.0f ? a / s : 0.0f, db = s > 0.0f ? b / s : 0.0f;
    auto scale = [&] { sink.add<2>(w1, s - 1.0f, {m, m + 1}, {da, db}, {0, 1}); };
    const fen_Int32 count = face->nodes.count < face->weights.count ? face->nodes.count : face->weights.count;
    if (count < 4) scale();
    const fen_Int32 *idx = static_cast<const fen_Int32 *>(face->nodes.storage);
    const fen_Float32 *wt = static_cast<const fen_Float32 *>(face->weights.storage);
    for (fen_Int32 k = 0; k < count; ++k) {
      if (count >= 4) scale();
      if (idx[k] < 0 || idx[k] >= n) continue;
      const fen_Int32 node = idx[k];
      const fen_Float32 *p = nodeAt(level, node / gw, node % gw);
      const fen_Float32 u = p[2], v = p[3], c = w0 * wt[k];
      const fen_Float32 rx = x[2 * node] - (tx + a * u + b * v);
      const fen_Float32 ry = x[2 * node + 1] - (ty + a * v - b * u);
      sink.add<4>(c, rx, {2 * node, m, m + 1, m + 2}, {1.0f, -u, -v, -1.0f}, {0, 0, 0, 0});
      sink.add<4>(c, ry, {2 * node + 1, m, m + 1, m + 3}, {1.0f, -v, u, -1.0f}, {0, 0, 0, 0});
    }
  }
  return sink.result();
}

namespace {

// Matrix mode: every residual through the shared sink.
struct MatrixSink : Sink {
  void begin(fen_Int32) {}
  void end() {}
};

// Energy and gradient modes. A node's own four entries (x and y of the
// gradient and of the diagonal) stay in registers while its terms run:
// every term of node n adds to n and to other nodes, never to n as the
// other one, so each entry still receives its additions in the same order
// and the result keeps every bit of the shared sink's.
struct NodeSink {
  fen_Float32 *g;  // NULL: energy mode
  fen_Int32 U;
  double energy = 0.0;
  fen_Result status = FEN_OK;
  fen_Int32 ix = 0;
  fen_Float32 gx = 0, gy = 0, hx = 0, hy = 0;

  void begin(fen_Int32 self_x) {
    ix = self_x;
    if (g == nullptr) return;
    gx = g[ix], gy = g[ix + 1], hx = g[U + ix], hy = g[U + ix + 1];
  }
  void end() {
    if (g == nullptr) return;
    g[ix] = gx, g[ix + 1] = gy, g[U + ix] = hx, g[U + ix + 1] = hy;
  }
  // The node's own x (0) or y (1) entries.
  fen_Float32 &grad(fen_Int32 axis) { return axis ? gy : gx; }
  fen_Float32 &diag(fen_Int32 axis) { return axis ? hy : hx; }
  void addOne(fen_Float32 c, fen_Float32 r, fen_Int32 i) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    grad(i - ix) += c * r * 1.0f;
    diag(i - ix) += c * 1.0f * 1.0f;
  }
  void addPair(fen_Float32 c, fen_Float32 r, fen_Int32 i0, fen_Int32 i1, bool) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    grad(i0 - ix) += c * r * -1.0f;
    g[i1] += c * r * 1.0f;
    diag(i0 - ix) += c * -1.0f * -1.0f;
    g[U + i1] += c * 1.0f * 1.0f;
  }
  void addSplit(fen_Float32 c, fen_Float32 r, fen_Int32, fen_Int32 x1, fen_Int32, fen_Int32 y1, fen_Float32 jx0,
                fen_Float32 jx1, fen_Float32 jy0, fen_Float32 jy1) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    gx += c * r * jx0;
    g[x1] += c * r * jx1;
    gy += c * r * jy0;
    g[y1] += c * r * jy1;
    hx += c * jx0 * jx0;
    g[U + x1] += c * jx1 * jx1;
    hy += c * jy0 * jy0;
    g[U + y1] += c * jy1 * jy1;
  }
};

// What every node of a row shares: sizes, weights, which terms are on and
// the unit vectors towards the neighbours.
struct RowSetup {
  fen_Int32 gw, gh, e;
  fen_Float32 sx, sy;
  fen_Float32 w[6];
  bool boundary, spacing, direction, line;
  fen_Float32 unit[2][3][2];
  RowSetup(const fen_VIRoreGrid *level, const Units &units, fen_Int32 row)
      : gw(level->nodes.width), gh(level->nodes.height), e(row) {
    sx = level->sx, sy = level->sy;
    memcpy(w, level->w, sizeof w);
    boundary = w[FEN_VIRORE_W_BOUNDARY] > kMinWeight;
    spacing = w[FEN_VIRORE_W_SPACING] > kMinWeight;
    direction = w[FEN_VIRORE_W_DIRECTION] > kMinWeight;
    line = w[FEN_VIRORE_W_LINE] > kMinWeight;
    memcpy(unit, units.v, sizeof unit);
  }
};

// The mesh terms of node (e, o) into sink.
template <class S>
void nodeTerms(S &sink, const fen_VIRoreGrid *level, const RowSetup &rs, const fen_Float32 *X, fen_Int32 o) {
  const fen_Int32 gw = rs.gw, gh = rs.gh, e = rs.e;
  const fen_Float32 sx = rs.sx, sy = rs.sy;
  const fen_Float32 *w = rs.w;
  const fen_Int32 n = e * gw + o, ix = 2 * n, iy = ix + 1;
  const fen_Float32 x = X[ix], y = X[iy], *reg = nodeAt(level, e, o);
  sink.begin(ix);
  if (rs.boundary) {
    const fen_Float32 c = w[FEN_VIRORE_W_BOUNDARY];
    if ((e == 0 || e == gh - 1) && o > 0 && o < gw - 1) sink.addOne(c, y - reg[1], iy);
    if ((o == 0 || o == gw - 1) && e > 0 && e < gh - 1) sink.addOne(c, x - reg[0], ix);
  }
  if (rs.spacing) {
    const fen_Float32 c = w[FEN_VIRORE_W_SPACING];
    for (fen_Int32 lower = 0; lower < 2; ++lower) {
      if (lower ? e >= gh - 1 : o >= gw - 1) continue;
      const fen_Int32 jx = 2 * (lower ? n + gw : n + 1), jy = jx + 1;
      const fen_Float32 rx = positivePart(X[jx] - x - 0.98f * sx), ry = positivePart(X[jy] - y - 0.98f * sy);
      sink.addPair(c, rx, ix, jx, true);
      sink.addPair(c, ry, iy, jy, true);
    }
  }
  if (rs.direction) {
    const fen_Float32 c = w[FEN_VIRORE_W_DIRECTION] / 4.0f;
    for (const auto &d : kDirections) {
      const fen_Int32 e2 = e + d[0], o2 = o + d[1];
      if (e2 >= gh || o2 < 0 || o2 >= gw) continue;
      const fen_Int32 jx = 2 * (e2 * gw + o2), jy = jx + 1;
      const fen_Float32 dx = rs.unit[d[0]][d[1] + 1][0], dy = rs.unit[d[0]][d[1] + 1][1];
      const fen_Float32 r = dx * (X[jy] - y) - dy * (X[jx] - x);
      sink.addSplit(c, r, ix, jx, iy, jy, dy, -dy, -dx, dx);
    }
  }
  if (rs.line) {
    const fen_Float32 c = 4.0f * w[FEN_VIRORE_W_LINE];
    for (fen_Int32 m = 1; m <= 6; ++m) {
      for (fen_Int32 column = 0; column < 2; ++column) {
        const fen_Int32 far_e = column ? e + 2 * m : e, far_o = column ? o : o + 2 * m;
        if (far_e >= gh || far_o >= gw) continue;
        const fen_Int32 near = column ? n + m * gw : n + m;
        const fen_Int32 kx = 2 * (far_e * gw + far_o), jx = 2 * near;
        const fen_Float32 lx = X[kx] - x, ly = X[kx + 1] - y;
        const fen_Float32 inv = fastInverseSqrt(lx * lx + ly * ly), fx = lx * inv, fy = ly * inv;
        const fen_Float32 r = fx * (X[jx + 1] - y) - fy * (X[jx] - x);
        sink.addSplit(c, r, ix, jx, iy, jx + 1, fy, -fy, -fx, fx);
      }
    }
  }
  sink.end();
}

// The nodes 1 .. gw - 2 of a row have the same terms but for the row lines,
// which end one by one towards the row's end: a line of step m runs while
// o + 2m < gw. For a run of them the residuals and their products are
// formed first, a node at a time for all terms of one kind (independent
// work, which the compiler vectorises; a line only over the nodes it has),
// and then added node by node in the order nodeTerms adds them. Every product is the one
// nodeTerms forms: a negated derivative only negates the product (exact),
// and a derivative's square is the same for either sign; so every sum gets
// the same addends in the same order, and keeps every bit.
constexpr fen_Int32 kRun = 32;
constexpr fen_Int32 kLines = 12;

// Which terms the nodes 0 < o < gw - 1 of a row have and their partners'
// offsets in nodes; line l only for the nodes below line_end[l].
struct InteriorTerms {
  bool lower;           // a row below: lower spacing, lower directions
  fen_Int32 line_count;  // line terms in nodeTerms' order (row, column per m)
  fen_Int32 line_near[kLines], line_far[kLines], line_end[kLines];
  explicit InteriorTerms(const RowSetup &rs) {
    lower = rs.e < rs.gh - 1;
    line_count = 0;
    for (fen_Int32 m = 1; m <= 6; ++m)
      for (fen_Int32 column = 0; column < 2; ++column) {
        if (column ? rs.e + 2 * m >= rs.gh : 1 + 2 * m >= rs.gw) continue;
        line_near[line_count] = column ? m * rs.gw : m;
        line_far[line_count] = column ? 2 * m * rs.gw : 2 * m;
        line_end[line_count] = column ? rs.gw : rs.gw - 2 * m;
        ++line_count;
      }
  }
  // Nodes of the run from o0 of count nodes that have line l.
  fen_Int32 lineNodes(fen_Int32 l, fen_Int32 o0, fen_Int32 count) const {
    const fen_Int32 n = line_end[l] - o0;
    return n < 0 ? 0 : (n < count ? n : count);
  }
};

// Terms of one run of up to kRun nodes: energies (f32, c r^2) and the
// gradient products.
struct RunTerms {
  fen_Float32 eb[kRun], qb[kRun];                 // boundary: c r
  fen_Float32 es[2][2][kRun], qs[2][2][kRun];     // spacing [lower][axis]: c r
  fen_Float32 ed[5][kRun], ad[5][kRun], bd[5][kRun];  // direction: c r dy, c r dx
  fen_Float32 el[kLines][kRun], al[kLines][kRun], bl[kLines][kRun];  // lines: c r fy, c r fx
  fen_Float32 hxl[kLines][kRun], hyl[kLines][kRun];  // lines: c fy fy, c fx fx
};

template <bool Grad>
void formRun(RunTerms &t, const fen_VIRoreGrid *level, const RowSetup &rs, const InteriorTerms &it,
             const fen_Float32 *X, fen_Int32 o0, fen_Int32 count) {
  const fen_Int32 gw = rs.gw, n0 = rs.e * gw + o0;
  const fen_Float32 *P = X + 2 * n0;  // node k of the run at P[2k], P[2k + 1]
  if (rs.boundary && (rs.e == 0 || rs.e == rs.gh - 1)) {
    const fen_Float32 c = rs.w[FEN_VIRORE_W_BOUNDARY];
    const fen_Float32 *reg = nodeAt(level, rs.e, o0);
    for (fen_Int32 k = 0; k < count; ++k) {
      const fen_Float32 r = P[2 * k + 1] - reg[4 * k + 1];
      t.eb[k] = c * (r * r);
      t.qb[k] = c * r * 1.0f;
    }
  }
  if (rs.spacing) {
    const fen_Float32 c = rs.w[FEN_VIRORE_W_SPACING], gx = 0.98f * rs.sx, gy = 0.98f * rs.sy;
    for (fen_Int32 lower = 0; lower < (it.lower ? 2 : 1); ++lower) {
      const fen_Float32 *Q = P + 2 * (lower ? gw : 1);
      for (fen_Int32 k = 0; k < count; ++k) {
        const fen_Float32 rx = positivePart(Q[2 * k] - P[2 * k] - gx);
        const fen_Float32 ry = positivePart(Q[2 * k + 1] - P[2 * k + 1] - gy);
        t.es[lower][0][k] = c * (rx * rx);
        t.es[lower][1][k] = c * (ry * ry);
        if (Grad) t.qs[lower][0][k] = c * rx, t.qs[lower][1][k] = c * ry;
      }
    }
  }
  if (rs.direction) {
    const fen_Float32 c = rs.w[FEN_VIRORE_W_DIRECTION] / 4.0f;
    for (fen_Int32 d = 0; d < (it.lower ? 5 : 2); ++d) {
      const fen_Int32 dr = kDirections[d][0], dc = kDirections[d][1];
      const fen_Float32 dx = rs.unit[dr][dc + 1][0], dy = rs.unit[dr][dc + 1][1];
      const fen_Float32 *Q = P + 2 * (dr * gw + dc);
      for (fen_Int32 k = 0; k < count; ++k) {
        const fen_Float32 r = dx * (Q[2 * k + 1] - P[2 * k + 1]) - dy * (Q[2 * k] - P[2 * k]);
        t.ed[d][k] = c * (r * r);
        if (Grad) t.ad[d][k] = c * r * dy, t.bd[d][k] = c * r * dx;
      }
    }
  }
  if (rs.line) {
    const fen_Float32 c = 4.0f * rs.w[FEN_VIRORE_W_LINE];
    for (fen_Int32 l = 0; l < it.line_count; ++l) {
      const fen_Float32 *Near = P + 2 * it.line_near[l], *Far = P + 2 * it.line_far[l];
      const fen_Int32 nodes = it.lineNodes(l, o0, count);
      for (fen_Int32 k = 0; k < nodes; ++k) {
        const fen_Float32 x = P[2 * k], y = P[2 * k + 1];
        const fen_Float32 lx = Far[2 * k] - x, ly = Far[2 * k + 1] - y;
        const fen_Float32 inv = fastInverseSqrt(lx * lx + ly * ly), fx = lx * inv, fy = ly * inv;
        const fen_Float32 r = fx * (Near[2 * k + 1] - y) - fy * (Near[2 * k] - x);
        t.el[l][k] = c * (r * r);
        if (Grad) {
          t.al[l][k] = c * r * fy, t.bl[l][k] = c * r * fx;
          t.hxl[l][k] = c * fy * fy, t.hyl[l][k] = c * fx * fx;
        }
      }
    }
  }
}

// Adds a formed run in nodeTerms' order.
template <bool Grad>
void addRun(NodeSink &sink, const RunTerms &t, const RowSetup &rs, const InteriorTerms &it, fen_Int32 o0,
            fen_Int32 count) {
  const fen_Int32 gw = rs.gw, U = sink.U;
  const bool boundary = rs.boundary && (rs.e == 0 || rs.e == rs.gh - 1);
  const fen_Int32 spacing_pairs = rs.spacing ? (it.lower ? 2 : 1) : 0;
  const fen_Int32 directions = rs.direction ? (it.lower ? 5 : 2) : 0;
  const fen_Int32 lines = rs.line ? it.line_count : 0;
  const fen_Float32 cb = rs.w[FEN_VIRORE_W_BOUNDARY], cs = rs.w[FEN_VIRORE_W_SPACING];
  const fen_Float32 cd = rs.w[FEN_VIRORE_W_DIRECTION] / 4.0f;
  fen_Float32 hxd[5], hyd[5];
  fen_Int32 dpart[5];
  for (fen_Int32 d = 0; d < 5; ++d) {
    const fen_Int32 dr = kDirections[d][0], dc = kDirections[d][1];
    const fen_Float32 dx = rs.unit[dr][dc + 1][0], dy = rs.unit[dr][dc + 1][1];
    hxd[d] = cd * dy * dy;
    hyd[d] = cd * -dx * -dx;
    dpart[d] = 2 * (dr * gw + dc);
  }
  double energy = sink.energy;
  fen_Float32 *g = sink.g;
  for (fen_Int32 k = 0; k < count; ++k) {
    const fen_Int32 ix = 2 * (rs.e * gw + o0 + k);
    fen_Float32 gx = 0, gy = 0, hx = 0, hy = 0;
    if (Grad) gx = g[ix], gy = g[ix + 1], hx = g[U + ix], hy = g[U + ix + 1];
    if (boundary) {
      energy += (double)t.eb[k];
      if (Grad) gy += t.qb[k], hy += cb * 1.0f * 1.0f;
    }
    for (fen_Int32 lower = 0; lower < spacing_pairs; ++lower) {
      const fen_Int32 jx = ix + 2 * (lower ? gw : 1);
      energy += (double)t.es[lower][0][k];
      if (Grad) {
        const fen_Float32 q = t.qs[lower][0][k];
        gx += q * -1.0f, g[jx] += q * 1.0f, hx += cs * -1.0f * -1.0f, g[U + jx] += cs * 1.0f * 1.0f;
      }
      energy += (double)t.es[lower][1][k];
      if (Grad) {
        const fen_Float32 q = t.qs[lower][1][k];
        gy += q * -1.0f, g[jx + 1] += q * 1.0f, hy += cs * -1.0f * -1.0f, g[U + jx + 1] += cs * 1.0f * 1.0f;
      }
    }
    for (fen_Int32 d = 0; d < directions; ++d) {
      energy += (double)t.ed[d][k];
      if (!Grad) continue;
      const fen_Int32 jx = ix + dpart[d];
      const fen_Float32 a = t.ad[d][k], b = t.bd[d][k];
      gx += a, g[jx] += -a, gy += -b, g[jx + 1] += b;
      hx += hxd[d], g[U + jx] += hxd[d], hy += hyd[d], g[U + jx + 1] += hyd[d];
    }
    for (fen_Int32 l = 0; l < lines; ++l) {
      if (o0 + k >= it.line_end[l]) continue;
      energy += (double)t.el[l][k];
      if (!Grad) continue;
      const fen_Int32 jx = ix + 2 * it.line_near[l];
      const fen_Float32 a = t.al[l][k], b = t.bl[l][k], hxv = t.hxl[l][k], hyv = t.hyl[l][k];
      gx += a, g[jx] += -a, gy += -b, g[jx + 1] += b;
      hx += hxv, g[U + jx] += hxv, hy += hyv, g[U + jx + 1] += hyv;
    }
    if (Grad) g[ix] = gx, g[ix + 1] = gy, g[U + ix] = hx, g[U + ix + 1] = hy;
  }
  sink.energy = energy;
}

// Nodes 1 .. gw - 2 in runs.
template <bool Grad>
void innerNodes(NodeSink &sink, const fen_VIRoreGrid *level, const RowSetup &rs, const fen_Float32 *X) {
  RunTerms t;
  const InteriorTerms it(rs);
  const fen_Int32 end = rs.gw - 1;
  for (fen_Int32 o0 = 1; o0 < end; o0 += kRun) {
    const fen_Int32 count = end - o0 < kRun ? end - o0 : kRun;
    formRun<Grad>(t, level, rs, it, X, o0, count);
    addRun<Grad>(sink, t, rs, it, o0, count);
  }
}

// The mesh terms of row e into sink, every node's own residuals in turn.
template <class S>
void rowTerms(S &sink, const fen_VIRoreGrid *level, const Units &units, const fen_Float32 *X, fen_Int32 e) {
  const RowSetup rs(level, units, e);
  for (fen_Int32 o = 0; o < rs.gw; ++o) nodeTerms(sink, level, rs, X, o);
}

// The first and last node of a row, with their boundary terms and missing
// neighbours, take the general path; the nodes between the formed one.
void rowTerms(NodeSink &sink, const fen_VIRoreGrid *level, const Units &units, const fen_Float32 *X, fen_Int32 e) {
  const RowSetup rs(level, units, e);
  if (rs.gw < 3) {
    for (fen_Int32 o = 0; o < rs.gw; ++o) nodeTerms(sink, level, rs, X, o);
    return;
  }
  nodeTerms(sink, level, rs, X, 0);
  if (sink.g != nullptr)
    innerNodes<true>(sink, level, rs, X);
  else
    innerNodes<false>(sink, level, rs, X);
  nodeTerms(sink, level, rs, X, rs.gw - 1);
}

}  // namespace

fen_Result fen_VIRoreGrid_evalRow(void *task_arg, fen_Int32 e, const fen_PelContext *ctx) {
  const EvalTask *task = static_cast<const EvalTask *>(task_arg);
  const fen_Int32 worker = ctx != nullptr ? ctx->worker_id : 0;
  if (worker < 0 || worker >= task->num_records) return FEN_ERROR_STATE;
  EvalRecord *rec = &task->records[worker];
  double energy;
  fen_Result status;
  if (rec->mat != nullptr) {
    MatrixSink sink{{rec->grad, rec->mat, task->U}};
    rowTerms(sink, task->level, task->units, task->x, e);
    energy = sink.energy, status = sink.status;
  } else {
    NodeSink sink{rec->grad, task->U};
    rowTerms(sink, task->level, task->units, task->x, e);
    energy = sink.energy, status = sink.status;
  }
  rec->energy += energy;
  rec->status |= status;
  return status;
}

fen_Result fen_VIRoreGrid_evalRowDriver(const fen_PelContext *ctx, void *task, fen_Int32 *next, fen_Int32 end,
                                        fen_Uint32 affinity_mask, fen_Int32 *bound) {
  return fen_PelDrive<fen_VIRoreGrid_evalRow>(ctx, task, next, end, affinity_mask, bound);
}

namespace {

// grad[i] += records[0].grad[i], then records[1]'s and so on, for each i of
// the blocks first .. end - 1 of kMergeBlock entries; Clear leaves every
// merged record's gradient zeroed for its next use. Every entry gets its
// additions in worker order whichever blocks run together.
constexpr fen_Int32 kMergeBlock = 1024;

template <bool Clear>
void mergeBlocks(fen_Float32 *grad, const EvalRecord *records, fen_Int32 count, fen_Int32 len, fen_Int32 first,
                 fen_Int32 end_block) {
  for (fen_Int32 b = first; b < end_block; ++b) {
    const fen_Int32 start = b * kMergeBlock, end = start + kMergeBlock < len ? start + kMergeBlock : len;
    for (fen_Int32 k = 0; k < count; ++k) {
      fen_Float32 *src = records[k].grad;
      for (fen_Int32 i = start; i < end; ++i) {
        grad[i] += src[i];
        if (Clear) src[i] = 0.0f;
      }
    }
  }
}

fen_Int32 mergeBlockCount(fen_Int32 len) { return (len + kMergeBlock - 1) / kMergeBlock; }

template <bool Clear>
void mergeInOrder(fen_Float32 *grad, const EvalRecord *records, fen_Int32 count, fen_Int32 len) {
  mergeBlocks<Clear>(grad, records, count, len, 0, mergeBlockCount(len));
}

// A team's view of one evaluation: rows, then merge blocks.
struct TeamJob {
  EvalTask *task;
  fen_Float32 *grad;
  fen_Int32 merged, len;
};

fen_Result teamRow(void *arg, fen_Int32 row, fen_Int32 member) {
  const TeamJob *job = static_cast<const TeamJob *>(arg);
  const fen_PelContext ctx = {nullptr, member, job->task->level->nodes.height, 0};
  return fen_VIRoreGrid_evalRow(job->task, row, &ctx);
}

fen_Result teamMerge(void *arg, fen_Int32 block, fen_Int32) {
  const TeamJob *job = static_cast<const TeamJob *>(arg);
  mergeBlocks<true>(job->grad, job->task->records, job->merged, job->len, block, block + 1);
  return FEN_OK;
}

// Rows in order on the caller as worker 0.
fen_Result inlineRows(EvalTask *task) {
  const fen_PelContext ctx = {nullptr, 0, task->level->nodes.height, 0};
  fen_Result ret = FEN_OK;
  for (fen_Int32 e = 0; e < task->level->nodes.height; ++e) ret |= fen_VIRoreGrid_evalRow(task, e, &ctx);
  return ret;
}

bool runsInline(const fen_VIRoreGrid *level, fen_Int32 workers) {
  return workers <= 1 || level->nodes.width * level->nodes.height < FEN_VIRORE_GRID_INLINE_NODES;
}

void freeRecords(fen_Env *env, EvalRecord *records, fen_Int32 count) {
  for (fen_Int32 k = 0; k < count; ++k) {
    if (records[k].grad != nullptr) fen_free(env, records[k].grad);
    if (records[k].mat != nullptr) {
      fen_destruct_DCMat(records[k].mat);
      fen_free(env, records[k].mat);
    }
  }
  fen_free(env, records);
}

// Zeroed gradients of grad_len floats (none for 0) and, for mat, matrices of
// its size, into the zeroed records. FEN_OK or the first failure; the
// records made so far stay for freeRecords.
fen_Result setUpRecords(fen_Env *env, EvalRecord *records, fen_Int32 workers, fen_Int32 grad_len,
                        const fen_DCMat *mat) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 k = 0; k < workers && !FEN_IS_ERROR(ret); ++k) {
    if (grad_len > 0) {
      records[k].grad = static_cast<fen_Float32 *>(fen_malloc(env, (fen_Uint32)grad_len * sizeof(fen_Float32)));
      if (records[k].grad == nullptr) return ret | FEN_ERROR_MALLOC;
      fen_DCReal_clear0(records[k].grad, grad_len);
    }
    if (mat != nullptr) {
      records[k].mat = static_cast<fen_DCMat *>(fen_malloc(env, sizeof(fen_DCMat)));
      if (records[k].mat == nullptr) return ret | FEN_ERROR_MALLOC;
      fen_construct_DCMat(records[k].mat, env);
      ret |= fen_DCMat_init(records[k].mat, mat->rows, mat->cols);
    }
  }
  return ret;
}

EvalRecord *allocRecords(fen_Env *env, fen_Int32 workers) {
  EvalRecord *records = static_cast<EvalRecord *>(fen_malloc(env, (fen_Uint32)(workers * sizeof(EvalRecord))));
  if (records != nullptr) memset(records, 0, workers * sizeof(EvalRecord));
  return records;
}

}  // namespace

fen_Result fen_VIRoreGrid_keepWorkerBuffers(fen_VIRoreGrid *level) {
  if (level == nullptr || level->nodes.p_dat == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = fen_VIRoreGrid_releaseWorkerBuffers(level);
  const fen_Int32 workers = fen_Pel_getNumberOfWorkers(level->pel);
  const fen_Int32 len = 2 * fen_VIRoreGrid_getUnknownCount(level);
  if (workers < 1) return FEN_ERROR_PARAM;
  EvalRecord *records = allocRecords(level->env, workers);
  if (records == nullptr) return FEN_ERROR_MALLOC;
  ret |= setUpRecords(level->env, records, workers, len, nullptr);
  if (FEN_IS_ERROR(ret)) {
    freeRecords(level->env, records, workers);
    return ret;
  }
  level->kept_records = records;
  level->kept_workers = workers;
  level->kept_len = len;
  return ret;
}

fen_Result fen_VIRoreGrid_releaseWorkerBuffers(fen_VIRoreGrid *level) {
  if (level == nullptr) return FEN_ERROR_PARAM;
  if (level->kept_records != nullptr)
    freeRecords(level->env, static_cast<EvalRecord *>(level->kept_records), level->kept_workers);
  level->kept_records = nullptr;
  level->kept_workers = level->kept_len = 0;
  return FEN_OK;
}

fen_Result fen_VIRoreGrid_holdWorkers(fen_VIRoreGrid *level) {
  if (level == nullptr || level->nodes.p_dat == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = fen_VIRoreGrid_releaseWorkers(level);
  if (runsInline(level, fen_Pel_getNumberOfWorkers(level->pel))) return ret;
  return ret | fen_VIRoreTeam_start(&level->team, level->env, level->pel);
}

fen_Result fen_VIRoreGrid_releaseWorkers(fen_VIRoreGrid *level) {
  if (level == nullptr) return FEN_ERROR_PARAM;
  return fen_VIRoreTeam_stop(&level->team);
}

double fen_VIRoreGrid_eval(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                           const fen_Float32 *x) {
  if (!fen_virore_grid::validOutputs(level, mat, grad, U, x)) return NAN;
  fen_VIRoreTrace trace;
  fen_VIRoreTrace_beginBatch(&trace, "src/virore/fen_virore_grid", "fen_VIRoreGrid_eval");
  trace.outer = level->trace;
  fen_Env *env = level->env;
  const fen_Int32 workers = fen_Pel_getNumberOfWorkers(level->pel);
  const fen_Int32 grad_len = grad == nullptr ? 0 : (mat == nullptr ? 2 * U : U);
  // The kept records serve gradient mode; they arrive with zeroed gradients.
  const bool kept = mat == nullptr && grad_len > 0 && level->kept_records != nullptr &&
                    level->kept_workers == workers && level->kept_len == grad_len;
  // Rows on the caller fill record 0 only.
  const bool on_caller = runsInline(level, workers);
  const fen_Int32 used = on_caller ? 1 : workers;
  fen_VIRoreTeam *team = kept && !on_caller && fen_VIRoreTeam_getMembers(level->team) == workers ? level->team
                                                                                                  : nullptr;
  fen_Result ret = FEN_OK;
  double energy = 0.0;
  EvalRecord *records = kept ? static_cast<EvalRecord *>(level->kept_records) : allocRecords(env, used);
  fen_VIRoreTrace_point(&trace, 1271);
  if (records == nullptr) {
    fen_VIRoreTrace_flush(&trace);
    return NAN;
  }
  if (kept) {
    for (fen_Int32 k = 0; k < used; ++k) records[k].energy = 0.0, records[k].status = FEN_OK;
  } else {
    ret |= setUpRecords(env, records, used, grad_len, mat);
  }
  fen_VIRoreTrace_point(&trace, 1289);
  EvalTask task = {level, U, records, used, x, unitsOf(level)};
  TeamJob job = {&task, grad, 0, grad_len};
  if (!FEN_IS_ERROR(ret)) {
    if (on_caller)
      ret |= inlineRows(&task);
    else if (team != nullptr)
      ret |= fen_VIRoreTeam_run(team, teamRow, &job, level->nodes.height);
    else
      ret |= fen_Pel_execute(level->pel, &kRowKernel, &task, level->nodes.height);
  }
  fen_VIRoreTrace_point(&trace, 1294);
  if (mat != nullptr) {
    for (fen_Int32 k = 0; k < used && !FEN_IS_ERROR(ret); ++k) {
      energy += records[k].energy;
      ret |= records[k].status;
      for (fen_Int32 i = 0; i < grad_len; ++i) grad[i] += records[k].grad[i];
      ret |= fen_DCMat_addMat(mat, records[k].mat);
    }
  } else {
    // The records up to the first failing one, as the matrix mode takes
    // them; each entry then gets them in worker order in one pass.
    fen_Int32 merged = 0;
    for (; merged < used && !FEN_IS_ERROR(ret); ++merged) {
      energy += records[merged].energy;
      ret |= records[merged].status;
    }
    job.merged = merged;
    if (kept) {
      // The team's merge blocks are disjoint: each entry keeps its order.
      if (team != nullptr && merged == used)
        ret |= fen_VIRoreTeam_run(team, teamMerge, &job, mergeBlockCount(grad_len));
      else
        mergeInOrder<true>(grad, records, merged, grad_len);
      for (fen_Int32 k = merged; k < used; ++k) fen_DCReal_clear0(records[k].grad, grad_len);
    } else if (grad_len > 0) {
      mergeInOrder<false>(grad, records, merged, grad_len);
    }
  }
  fen_VIRoreTrace_point(&trace, 1318);
  if (!kept) freeRecords(env, records, used);
  fen_VIRoreTrace_point(&trace, 1329);
  fen_VIRoreTrace_flush(&trace);
  return FEN_IS_ERROR(ret) ? NAN : energy;
}
