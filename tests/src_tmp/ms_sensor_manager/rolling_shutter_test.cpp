// Rolling-shutter operations on a warp grid: fabrication undone by removal,
// the per-node motion times, the pool against the serial walk with the
// sensor manager's memo, boundary pull-back and failures.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "renderer2/fen_renderer2_params.h"
#include "sensor_test_support.h"

namespace {

using namespace sensor_test;

const fen_Int64 kMs = 1000000;
const double kW = 1920, kH = 1080, kCx = (kW - 1) / 2, kCy = (kH - 1) / 2;

// A camera turning at a constant rate about a fixed axis and a shift
// growing with dt: H(dt) = K R(rate dt) K^-1, shift = velocity dt.
struct Motion {
  Vec3 rate;      // rad/s
  Vec3 velocity;  // px/s in x and y (z unused)
  double f = 1000;
  std::atomic<int> calls{0};

  static fen_Result call(void *p, fen_Int64 dt, fen_Mvec8Real *h, double *sx, double *sy) {
    Motion *m = (Motion *)p;
    m->calls++;
    const double s = (double)dt / 1e9;
    const Mat3 k = homography(fromVector({m->rate[0] * s, m->rate[1] * s, m->rate[2] * s}), m->f);
    fen_Mvec8Real_setIdentity(h);
    for (int i = 0; i < 9; i++) h->m[i] = k[i];
    *sx = m->velocity[0] * s;
    *sy = m->velocity[1] * s;
    return FEN_OK;
  }
};

// A scale by 1.05 (correcting) or 1 / 1.05 (distorting) about the centre.
fen_Result lensCorrect(void *, double *x, double *y, double x0, double y0) {
  *x = kCx + (x0 - kCx) * 1.05;
  *y = kCy + (y0 - kCy) * 1.05;
  return FEN_OK;
}
fen_Result lensDistort(void *, double *x, double *y, double x0, double y0) {
  *x = kCx + (x0 - kCx) / 1.05;
  *y = kCy + (y0 - kCy) / 1.05;
  return FEN_OK;
}

struct Grid : ::testing::Test {
  void SetUp() override {
    buffer.assign(4u << 20, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
    ASSERT_EQ(fen_construct_Renderer2_Params(&grid, &env), FEN_OK);
  }
  void TearDown() override {
    if (pel) {
      EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
    }
    EXPECT_EQ(fen_destruct_Renderer2_Params(&grid), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
  void lay(fen_RectInt32 rect, fen_Int32 spacing) {
    ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &rect, spacing, spacing), FEN_OK);
  }
  fen_Pel *startPel(fen_Int32 workers) {
    if (pel) {
      EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
    }
    pel.reset(new fen_Pel);
    EXPECT_EQ(fen_construct_Pel(pel.get(), &env), FEN_OK);
    pel->params.num_cores = workers;
    EXPECT_EQ(fen_Pel_init(pel.get()), FEN_OK);
    return pel.get();
  }
  int nodes() const { return grid.grid.num_x * grid.grid.num_y; }
  std::vector<double> sources() const {
    std::vector<double> v;
    for (int k = 0; k < nodes(); k++) {
      v.push_back(grid.grid.p_src_x[k]);
      v.push_back(grid.grid.p_src_y[k]);
    }
    return v;
  }
  // Largest distance of a source point from its node.
  double offNode() const {
    double d = 0;
    for (int k = 0; k < nodes(); k++)
      d = std::max(d, std::hypot(grid.grid.p_src_x[k] - grid.grid.p_node_x[k], grid.grid.p_src_y[k] - grid.grid.p_node_y[k]));
    return d;
  }

  std::vector<fen_Uint8> buffer;
  fen_Env env;
  fen_Renderer2_Params grid;
  std::unique_ptr<fen_Pel> pel;
};

// Fabricating a frame's rolling shutter and removing it again gives back
// the grid. The removal's second pass leaves an error that grows with the
// cube of the motion: within 0.01 px for a camera turning at 0.5 rad/s and
// moving 335 px/s over a 33 ms skew, within 0.001 px at 0.4 of that; with or
// without a lens, serial or on the pool. (The nodes lie on the frame's rows:
// the removal clamps a row coefficient beyond +-0.5, the fabrication does
// not.)
TEST_F(Grid, FabricateThenRemoveIsIdentity) {
  struct Case {
    const char *name;
    double scale;  // of the motion
    bool lens;
    bool pool;
    double tolerance;
  } cases[] = {{"plain", 1.0, false, false, 0.01}, {"lens", 1.0, true, false, 0.01},
               {"lens, pool", 1.0, true, true, 0.01}, {"mild", 0.4, false, false, 0.001},
               {"mild, lens, pool", 0.4, true, true, 0.001}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lay({0, 0, 1919, 1079}, 64);
    Motion m;
    m.rate = {0.2 * c.scale, -0.35 * c.scale, 0.3 * c.scale};
    m.velocity = {300 * c.scale, -150 * c.scale, 0};
    const fen_Int64 skew = 33 * kMs;
    ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(
                  &grid, nullptr, 1920, 1080, skew, &m, Motion::call, nullptr, c.lens ? lensCorrect : nullptr),
              FEN_OK);
    EXPECT_GT(offNode(), 5.0 * c.scale);  // the distortion is there
    ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(
                  &grid, c.pool ? startPel(4) : nullptr, 1920, 1080, skew, &m, Motion::call, nullptr,
                  c.lens ? lensDistort : nullptr),
              FEN_OK);
    EXPECT_LT(offNode(), c.tolerance);
  }
}

// With a zero skew every node gets the centre-time motion and shift; the
// second pass runs only for nodes whose row moved by 1e-6 or more.
TEST_F(Grid, ZeroSkewAppliesCentreMotion) {
  lay({0, 0, 1920, 1080}, 128);
  struct Fixed {
    fen_Mvec8Real h;
    double sx, sy;
    std::atomic<int> calls{0};
    std::atomic<int> nonzero_dt{0};
    static fen_Result call(void *p, fen_Int64 dt, fen_Mvec8Real *h, double *sx, double *sy) {
      Fixed *f = (Fixed *)p;
      f->calls++;
      f->nonzero_dt += dt != 0;
      *h = f->h;
      *sx = f->sx;
      *sy = f->sy;
      return FEN_OK;
    }
  } still, moving;
  fen_Mvec8Real_setIdentity(&still.h);
  still.sx = still.sy = 0;
  ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&grid, nullptr, 1920, 1080, 0, &still,
                                                                               Fixed::call, nullptr, nullptr),
            FEN_OK);
  EXPECT_EQ(still.calls, nodes());
  EXPECT_EQ(offNode(), 0.0);

  fen_Mvec8Real_setIdentity(&moving.h);
  moving.h.m[1] = 0.01;   // x' = x + 0.01 y
  moving.h.m[5] = -3.0;   // y' = y - 3
  moving.sx = 1.5;
  moving.sy = -2.0;
  ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&grid, nullptr, 1920, 1080, 0, &moving,
                                                                               Fixed::call, nullptr, nullptr),
            FEN_OK);
  EXPECT_EQ(moving.calls, 2 * nodes());
  EXPECT_EQ(moving.nonzero_dt, 0);
  for (int k = 0; k < nodes(); k++) {
    const double x = grid.grid.p_node_x[k] - kCx, y = grid.grid.p_node_y[k] - kCy;
    EXPECT_DOUBLE_EQ(grid.grid.p_src_x[k], x + 0.01 * y + kCx + 1.5);
    EXPECT_DOUBLE_EQ(grid.grid.p_src_y[k], y - 3.0 + kCy - 2.0);
  }
}

// The first query of a node asks for dt = u * skew, u its row relative to
// the centre over the height, clamped to [-0.5, 0.5].
TEST_F(Grid, RowCoefficient) {
  struct Case {
    double y;
    fen_Int64 want_dt;
  } cases[] = {
      {-10.0, -5000000},                                       // above the frame: clamped
      {0.0, (fen_Int64)((0 - kCy) / kH * 10000000.0)},         // top row: close to -0.5
      {kH - 1, (fen_Int64)((kH - 1 - kCy) / kH * 10000000.0)},  // bottom row: close to 0.5
      {2000.0, 5000000},
  };
  lay({0, 0, 8, 8}, 8);  // 2 x 2 nodes; node 0 is used
  for (const Case &c : cases) {
    struct First {
      fen_Int64 dt = 0;
      int calls = 0;
      static fen_Result call(void *p, fen_Int64 dt, fen_Mvec8Real *h, double *sx, double *sy) {
        First *f = (First *)p;
        if (f->calls++ == 0) f->dt = dt;
        fen_Mvec8Real_setIdentity(h);
        *sx = *sy = 0;
        return FEN_OK;
      }
    } first;
    for (int k = 0; k < 4; k++) grid.grid.p_src_y[k] = c.y;
    ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(
                  &grid, nullptr, 1920, 1080, 10 * kMs, &first, First::call, nullptr, nullptr),
              FEN_OK);
    EXPECT_EQ(first.dt, c.want_dt) << c.y;
  }
}

// The sensor manager as the motion source: the 16 pool tasks query its memo
// concurrently (rebuilt by whichever task comes first) and give the bytes of
// the serial walk.
TEST_F(Grid, PoolMatchesSerialWithSensorManager) {
  fen_MSSensorManager sm;
  ASSERT_EQ(fen_construct_MSSensorManager(&sm, &env), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_init(&sm, 1920, 1080), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_setFocalLength(&sm, 1400.0), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_setRollingShutterSkew(&sm, 30 * kMs), FEN_OK);
  const Stream s = Stream::uniform(
      [](double t) { return Vec3{0.7 * std::sin(t * 2e-8), -0.4, 0.5 * std::cos(t * 1.5e-8)}; }, 0, 2500000, 200);
  for (size_t k = 0; k < s.t.size(); k++) {
    const Vec3 w = s.at(k);
    ASSERT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, s.t[k], w[0], w[1], w[2]), FEN_OK);
  }
  for (fen_Int64 t = 0; t < 500 * kMs; t += 3 * kMs) fen_MSSensorManager_addHallSensorData(&sm, t, 1e-9 * t, -0.5);
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 200 * kMs), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 233 * kMs), FEN_OK);
  struct Query {
    fen_MSSensorManager *sm;
    static fen_Result call(void *p, fen_Int64 dt, fen_Mvec8Real *h, double *sx, double *sy) {
      return fen_MSSensorManager_calcMotionFromCenter(((Query *)p)->sm, dt, 1, h, sx, sy);
    }
  } query{&sm};

  lay({0, 0, 1920, 1080}, 16);
  fen_Pel *p = startPel(4);
  ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&grid, p, 1920, 1080, 30 * kMs,
                                                                               &query, Query::call, nullptr, lensDistort),
            FEN_OK);
  const std::vector<double> pooled = sources();
  EXPECT_GT(offNode(), 1.0);
  lay({0, 0, 1920, 1080}, 16);
  ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&grid, nullptr, 1920, 1080, 30 * kMs,
                                                                               &query, Query::call, nullptr, lensDistort),
            FEN_OK);
  const std::vector<double> serial = sources();
  ASSERT_EQ(pooled.size(), serial.size());
  EXPECT_EQ(std::memcmp(pooled.data(), serial.data(), pooled.size() * sizeof(double)), 0);
  fen_Int32 failure = -1;
  fen_MSSensorManager_getFailureCode(&sm, &failure);
  EXPECT_EQ(failure, 0);
  EXPECT_EQ(fen_destruct_MSSensorManager(&sm), FEN_OK);
}

// Pulling source points back into (0, 0, 1000, 1000).
TEST_F(Grid, BoundaryPullBack) {
  const fen_RectInt32 rect = {0, 0, 1000, 1000};
  auto clamp = [](double v) { return std::min(1000.0, std::max(0.0, v)); };
  struct Case {
    const char *name;
    std::function<double(double)> src;  // source x from node x
    std::function<double(double, double)> want;  // from node x and source x
  } cases[] = {
      {"2 px left: uniform shift", [](double x) { return x < 500 ? x - 2 : x - 1; },
       [&](double, double s) { return clamp(s + 2); }},
      {"0.5 px left: fading", [](double x) { return x - 0.5; },
       [&](double x, double s) { return 1000 - 2 * x >= 0 ? clamp(s + 0.5 * (1000 - 2 * x) / 1000) : s; }},
      {"both sides: two fading corrections", [](double x) { return x * 1.01 - 3; },
       [&](double x, double s) {
         if (1000 - 2 * x >= 0) s = clamp(s + 3 * (1000 - 2 * x) / 1000);
         if (2 * x - 1000 >= 0) s = clamp(s - 7 * (2 * x - 1000) / 1000);
         return s;
       }},
      {"inside: unchanged", [](double x) { return x * 0.99 + 1; }, [](double, double s) { return s; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int axis = 0; axis < 2; axis++) {
      lay(rect, 100);
      const fen_Renderer2_Grid &g = grid.grid;
      double *src = axis == 0 ? g.p_src_x : g.p_src_y;
      const fen_Int32 *node = axis == 0 ? g.p_node_x : g.p_node_y;
      for (int k = 0; k < nodes(); k++) src[k] = c.src(node[k]);
      const std::vector<double> before(src, src + nodes());
      ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_adjustToBoundary(&grid, &rect), FEN_OK);
      for (int k = 0; k < nodes(); k++) ASSERT_NEAR(src[k], c.want(node[k], before[k]), 1e-12) << axis << " " << k;
    }
  }
  // A rectangle without width leaves x alone (no division by its width).
  lay(rect, 100);
  for (int k = 0; k < nodes(); k++) grid.grid.p_src_x[k] = grid.grid.p_node_x[k] - 3.0;
  const fen_RectInt32 flat = {0, 0, 0, 1000};
  ASSERT_EQ(fen_MSSensorManager_Renderer2_Params_adjustToBoundary(&grid, &flat), FEN_OK);
  for (int k = 0; k < nodes(); k++) ASSERT_EQ(grid.grid.p_src_x[k], grid.grid.p_node_x[k] - 3.0);
  // No nodes: nothing to do.
  fen_Renderer2_Params empty;
  ASSERT_EQ(fen_construct_Renderer2_Params(&empty, &env), FEN_OK);
  EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_adjustToBoundary(&empty, &rect), FEN_OK);
  Motion m;
  EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&empty, nullptr, 64, 64, kMs, &m,
                                                                               Motion::call, nullptr, nullptr),
            FEN_OK);
  EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(&empty, nullptr, 64, 64, kMs, &m,
                                                                                  Motion::call, nullptr, nullptr),
            FEN_OK);
  EXPECT_EQ(m.calls, 0);
}

// Failures: a callback's code ends the walk (nodes not reached keep their
// points) and errors print the failed-call lines; a status code stops the
// fabrication without a line.
TEST_F(Grid, Failures) {
  struct Failing {
    int fail_at;
    fen_Result code;
    int calls = 0;
    static fen_Result call(void *p, fen_Int64, fen_Mvec8Real *h, double *sx, double *sy) {
      Failing *f = (Failing *)p;
      if (f->calls++ == f->fail_at) return f->code;
      fen_Mvec8Real_setIdentity(h);
      h->m[2] = 5;  // every node moves 5 px right
      *sx = *sy = 0;
      return FEN_OK;
    }
  };
  LogCapture log;
  lay({0, 0, 640, 480}, 64);
  {
    Failing f{6, FEN_ERROR_PARAM};
    EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&grid, nullptr, 640, 480, kMs, &f,
                                                                                 Failing::call, nullptr, nullptr),
              FEN_ERROR_PARAM);
    // One pass per node (only x moves, the row stays): node 6 failed.
    for (int k = 0; k < nodes(); k++)
      EXPECT_EQ(grid.grid.p_src_x[k], grid.grid.p_node_x[k] + (k < 6 ? 5 : 0)) << k;
    EXPECT_EQ(log.count("kernel_refine_each_func(): `p_arg->p_func_calc_motion( p_arg->p_calc_motion"), 1);
  }
  log.clear();
  {
    lay({0, 0, 640, 480}, 64);
    Motion m;
    auto failingLens = [](void *, double *, double *, double, double) -> fen_Result { return FEN_ERROR_STATE; };
    EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&grid, nullptr, 640, 480, kMs, &m,
                                                                                 Motion::call, nullptr, failingLens),
              FEN_ERROR_STATE);
    EXPECT_EQ(log.count("calc_coeff(): `p_arg->p_func_lens( p_arg->p_lens, &xd, &yd, x0, y0 )' failed"), 1);
    EXPECT_EQ(log.count("kernel_refine_each_func(): `calc_coeff( p_arg, x0, y0, &u )' failed"), 1);
    EXPECT_EQ(offNode(), 0.0);
  }
  log.clear();
  {
    Failing f{5, FEN_STATUS_UNFINISHED};
    EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(&grid, nullptr, 640, 480, kMs, &f,
                                                                                    Failing::call, nullptr, nullptr),
              FEN_STATUS_UNFINISHED);
    for (int k = 0; k < nodes(); k++)
      EXPECT_EQ(grid.grid.p_src_x[k], grid.grid.p_node_x[k] + (k < 5 ? -5 : 0)) << k;
    EXPECT_TRUE(log.lines().empty());
  }
  {
    auto singular = [](void *, fen_Int64, fen_Mvec8Real *h, double *sx, double *sy) -> fen_Result {
      std::memset(h, 0, sizeof *h);
      *sx = *sy = 0;
      return FEN_OK;
    };
    EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(&grid, nullptr, 640, 480, kMs,
                                                                                    nullptr, singular, nullptr, nullptr),
              FEN_ERROR);
    EXPECT_EQ(log.count("`fen_Mvec8Real_inv( &h, &h )' failed (returns 0x80000000)"), 1);
  }
  Motion m;
  EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(nullptr, nullptr, 640, 480, kMs, &m,
                                                                               Motion::call, nullptr, nullptr),
            FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(&grid, nullptr, 640, 0, kMs, &m,
                                                                               Motion::call, nullptr, nullptr),
            FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(&grid, nullptr, 640, 480, kMs, &m,
                                                                                  nullptr, nullptr, nullptr),
            FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSSensorManager_Renderer2_Params_adjustToBoundary(&grid, nullptr), FEN_ERROR_PARAM);
}

}  // namespace
