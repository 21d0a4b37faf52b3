// TrialError: the line-fit filter, the engine's set-up, the candidate search
// on the worker pool and its budgets.
#include "concurrent/fen_pel.h"
#include "ravurezu2_fixture.h"

namespace ravurezu2_test {
namespace {

struct FilterFixture : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    ASSERT_EQ(fen_construct_Ravurezu2_TrialError_Filter(&f, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Ravurezu2_TrialError_Filter(&f), FEN_OK);
    EnvFixture::TearDown();
  }
  fen_Ravurezu2_TrialError_Filter f;
};

// The least-squares line through (a - k, trunc(32768 s_k)), read at 0: the
// tests' own regression, centred on the mean abscissa.
double regressionAtZero(const std::vector<double> &window, int a) {
  long double sx = 0, sy = 0;
  const int n = (int)window.size();
  for (int k = 0; k < n; ++k) {
    sx += a - k;
    sy += (long double)(int64_t)(window[k] * 32768.0);
  }
  const long double mx = sx / n, my = sy / n;
  long double sxy = 0, sxx = 0;
  for (int k = 0; k < n; ++k) {
    const long double dx = (a - k) - mx;
    sxy += dx * ((long double)(int64_t)(window[k] * 32768.0) - my);
    sxx += dx * dx;
  }
  const long double slope = sxy / sxx;
  return (double)((my - slope * mx) / 32768.0);
}

TEST_F(FilterFixture, LineFitIsTheLeastSquaresLineAtTheOutputFrame) {
  struct Case {
    fen_Int32 delay, num_fit, offset, abscissa;
  } cases[] = {{20, 65, 0, 20}, {100, 65, 34, 66}, {1, 65, 0, 1}, {40, 130, 0, 40}, {9, 2, 4, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " fit " << c.num_fit);
    fen_destruct_Ravurezu2_TrialError_Filter(&f);
    fen_construct_Ravurezu2_TrialError_Filter(&f, &env);
    f.delay = c.delay;
    f.num_fit = c.num_fit;
    f.num_stddev = 16;
    ASSERT_EQ(fen_Ravurezu2_TrialError_Filter_init(&f, 0.0), FEN_OK);
    EXPECT_EQ(f.size, std::max(c.delay, c.num_fit) + 9);
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(f.abscissa, c.abscissa);
    Lcg rnd(5);
    std::vector<double> history;
    for (int t = 0; t < 3 * f.size; ++t) {
      const double s = 15.0 * rnd.next() + 0.1 * t;  // a ramp under full-range noise
      history.push_back(s);
      ASSERT_EQ(fen_Ravurezu2_TrialError_Filter_preprocess(&f, s, 0, 0, 0), FEN_OK);
      if (t < c.delay) continue;  // filling
      // The window: from `offset` samples before the newest back, the first
      // sample standing in for the time before it.
      std::vector<double> window;
      for (int k = 0; k < c.num_fit; ++k) {
        const int i = t - c.offset - k;
        window.push_back(history[i >= 0 ? i : 0]);
      }
      ASSERT_NEAR(f.fit, regressionAtZero(window, c.abscissa), 1e-9) << t;
      if (t == c.delay) {
        EXPECT_EQ(f.value, f.fit);
      }
      double out;
      ASSERT_EQ(fen_Ravurezu2_TrialError_Filter_process(&f, &out, s, 0, 0, 0), FEN_OK);
    }
    EXPECT_EQ(f.count, 3 * f.size);
  }
  f.num_fit = 1;
  EXPECT_EQ(fen_Ravurezu2_TrialError_Filter_init(&f, 0.0), FEN_ERROR_PARAM);
}

TEST_F(FilterFixture, RampMovesTheOutputToTheTarget) {
  for (fen_Int32 ramp : {1, 2, 5}) {
    SCOPED_TRACE(ramp);
    f.delay = 3;
    f.num_fit = 8;
    ASSERT_EQ(fen_Ravurezu2_TrialError_Filter_init(&f, 0.0), FEN_OK);
    for (int i = 0; i < f.size; ++i) f.p_ring[i] = 100.0 + i;
    f.value = 2.0;
    f.fit = 10.0;
    f.adjustment = -1.0;
    f.num_ramp = ramp;
    f.is_restart = 1;
    for (int s = 1; s <= ramp + 2; ++s) {
      const double e = f.p_ring[((f.head - 3) % f.size + f.size) % f.size];
      double out = NAN;
      ASSERT_EQ(fen_Ravurezu2_TrialError_Filter_process(&f, &out, 0.0, 50.0, 1, -20.0), FEN_OK);
      const double expected = s < ramp ? 2.0 + (9.0 - 2.0) * s / ramp : 9.0;
      EXPECT_EQ(out, expected) << s;
      EXPECT_EQ(f.value, expected);
      EXPECT_EQ(f.residual, e - expected);
      EXPECT_EQ(f.pos_minus_output, 50.0 - expected);
      EXPECT_EQ(f.global_pos_minus_output, -20.0 - expected);
      EXPECT_EQ(f.is_restart, 0);
    }
  }
}

struct TrialErrorFixture : FacadeFixture {
  fen_Result init(fen_Int32 delay) {
    return fen_Ravurezu2_init(&r, ShakyPan::kInWidth, ShakyPan::kInHeight, ShakyPan::kOutWidth, ShakyPan::kOutHeight,
                              FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR, delay);
  }
  // Runs a pan with its gravity through a fresh engine and returns its
  // outputs; with `switch_at`, the engine starts as MidRange and becomes
  // TrialError at that frame.
  std::vector<Output> runPan(const ShakyPan &pan, fen_Int32 delay, fen_Int32 fix_level, fen_Pel *pel,
                             int switch_at = 0) {
    std::vector<Output> out;
    EXPECT_EQ(fen_Ravurezu2_setPel(&r, pel), FEN_OK);
    EXPECT_EQ(fen_Ravurezu2_setFixLevel(&r, fix_level), FEN_OK);
    EXPECT_EQ(fen_Ravurezu2_init(&r, ShakyPan::kInWidth, ShakyPan::kInHeight, ShakyPan::kOutWidth,
                                 ShakyPan::kOutHeight,
                                 switch_at > 0 ? FEN_RAVUREZU2_ALG_TYPE_MID_RANGE : FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR,
                                 delay),
              FEN_OK);
    for (size_t k = 0; k < pan.absolute.size(); ++k) {
      if ((int)k == switch_at) {
        EXPECT_EQ(fen_Ravurezu2_setAlgorithm(&r, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR), FEN_OK);
      }
      const fen_Mvec8Real m = pan.motion((int)k).toMvec();
      double g[3];
      pan.gravity((int)k, g);
      Output o{};
      EXPECT_EQ(fen_Ravurezu2_addReferenceVector(&r, g), FEN_OK);
      EXPECT_EQ(feedFrame(&r, &m, &o), FEN_OK) << k;
      out.push_back(o);
    }
    return out;
  }
};

TEST_F(TrialErrorFixture, SetUpFollowsTheDelayAndFrameRate) {
  struct Case {
    fen_Int32 delay;
    double fps;
    fen_Int32 delay0, ramp, ring, search, num_fit, num_stddev, time_budget;
  } cases[] = {
      {1, 30, 0, 1, 3, 0, 65, 16, 26666},          {15, 30, 14, 7, 31, 10, 65, 16, 26666},
      {300, 30, 256, 128, 558, 210, 65, 16, 26666}, {20, 60, 19, 9, 41, 14, 130, 32, 13333},
      {0, 30, -1, 1, 2, 0, 65, 16, 26666},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " at " << c.fps);
    ASSERT_EQ(fen_Ravurezu2_setFrameRate(&r, c.fps), FEN_OK);
    ASSERT_EQ(init(c.delay), FEN_OK);
    const fen_Ravurezu2_TrialError &e = r.engine.trial_error;
    EXPECT_EQ(e.delay0, c.delay0);
    EXPECT_EQ(e.ramp_length, c.ramp);
    EXPECT_EQ(e.filters.z.num_ramp, c.ramp);
    EXPECT_EQ(e.common.num_mvec, c.delay0 + c.delay);
    EXPECT_EQ(e.candidate_ring_size, e.common.buffer_mvec.size);
    EXPECT_EQ(e.search_length, c.search);
    EXPECT_EQ(e.filters.x.num_fit, c.num_fit);
    EXPECT_EQ(e.filters.y.num_stddev, c.num_stddev);
    EXPECT_EQ(e.last_result, 1024);
    EXPECT_EQ(e.gain, 0.3);
    EXPECT_EQ(e.roll_gain, 0.3);
    EXPECT_NEAR(e.roll_penalty_length, 2 * hypot(512, 288), 1e-9);
    EXPECT_EQ(fen_ravurezu2::frameTimeBudgetUsec(c.fps), c.time_budget);
    EXPECT_EQ(e.common.buffer_mvec.size, c.ring);
  }
  const fen_Int32 budgets[8] = {1, 64, 128, 192, 256, 384, 512, 1073741824};
  for (fen_Int32 level = 0; level < 8; ++level) {
    ASSERT_EQ(fen_Ravurezu2_setFixLevel(&r, level), FEN_OK);
    EXPECT_EQ(r.engine.trial_error.budget, budgets[level]);
  }
}

TEST_F(TrialErrorFixture, NullMotionReturnsTheCorrectionWithoutFeeding) {
  ASSERT_EQ(init(6), FEN_OK);
  ShakyPan pan;
  pan.build(20);
  for (int k = 0; k < 20; ++k) {
    const fen_Mvec8Real m = pan.motion(k).toMvec();
    Output o;
    ASSERT_EQ(feedFrame(&r, &m, &o), FEN_OK);
  }
  const fen_Ravurezu2_TrialError before = r.engine.trial_error;
  fen_Mvec8Real out;
  ASSERT_EQ(fen_Ravurezu2_deshake(&r, &out, nullptr), FEN_OK);
  EXPECT_EQ(memcmp(&out, &before.common.mvec, sizeof(out)), 0);
  EXPECT_EQ(memcmp(&before.filters, &r.engine.trial_error.filters, sizeof(before.filters)), 0);
  EXPECT_EQ(before.num_frames, r.engine.trial_error.num_frames);
  EXPECT_EQ(r.engine.trial_error.timer.state, 0) << "the timer stops on every way out";
}

// A pool in the test's arena.
struct Pool {
  explicit Pool(fen_Env *env, fen_Int32 cores) : pel(new fen_Pel) {
    EXPECT_EQ(fen_construct_Pel(pel.get(), env), FEN_OK);
    pel->params.num_cores = cores;
    pel->params.timeout_msec = 60000;  // sanitizers and qemu on a loaded machine
    EXPECT_EQ(fen_Pel_init(pel.get()), FEN_OK);
  }
  ~Pool() { EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK); }
  std::unique_ptr<fen_Pel> pel;
};

// A pan whose shake exceeds the crop margin, so the candidates search and
// correct their targets on most frames.
ShakyPan hardPan(int frames) {
  ShakyPan pan;
  pan.shake = 0.07;
  pan.pan_per_frame = 0.01;
  pan.build(frames);
  return pan;
}

// Every candidate works on its own copy of the path state and of the frame
// ring its simulated frames write: the output is the same without a pool,
// with pools of any size and from run to run. The second scenario comes in
// through a switch from MidRange, whose shorter frame ring the trials'
// extrapolated frames wrap around.
TEST_F(TrialErrorFixture, SameOutputWithAndWithoutThePool) {
  const ShakyPan pan = hardPan(70);
  struct Scenario {
    fen_Int32 delay;
    int switch_at;
  } scenarios[] = {{15, 0}, {40, 45}};
  for (const Scenario &s : scenarios) {
    SCOPED_TRACE(s.delay);
    const std::vector<Output> alone = runPan(pan, s.delay, 4, nullptr, s.switch_at);
    int searched = 0;
    for (const Output &o : alone) {
      EXPECT_TRUE(isInsideFrame(o.correction));
      searched += (o.failure_code & FEN_RAVUREZU2_FAILURE_CONFINED) != 0;
    }
    EXPECT_GT(searched, 0) << "the pan must drive the search into the margins";
    for (fen_Int32 cores : {1, 3, 8, 8}) {
      SCOPED_TRACE(cores);
      Pool pool(&env, cores);
      const std::vector<Output> pooled = runPan(pan, s.delay, 4, pool.pel.get(), s.switch_at);
      ASSERT_EQ(pooled.size(), alone.size());
      for (size_t k = 0; k < alone.size(); ++k) {
        ASSERT_EQ(memcmp(&pooled[k].correction, &alone[k].correction, sizeof(fen_Mvec8Real)), 0) << k;
        ASSERT_EQ(pooled[k].failure_code, alone[k].failure_code) << k;
      }
      EXPECT_EQ(fen_Ravurezu2_setPel(&r, nullptr), FEN_OK);
    }
  }
}

// The time budget makes the search depend on the machine: only that it
// ends, with a confined view, is tested.
TEST_F(TrialErrorFixture, TimeBudgetEndsTheSearch) {
  const ShakyPan pan = hardPan(40);
  for (fen_Int32 usec : {1, -1}) {
    SCOPED_TRACE(usec);
    fen_Ravurezu2_test_setTimeBudget(&r, usec);
    const std::vector<Output> out = runPan(pan, 12, 7, nullptr);
    ASSERT_EQ(out.size(), 40u);
    for (const Output &o : out) EXPECT_TRUE(isInsideFrame(o.correction));
  }
}

// The budget belongs to the instance: setting one leaves another alone, and
// an engine rebuilt by a switch of algorithm keeps its instance's.
TEST_F(TrialErrorFixture, TimeBudgetIsPerInstance) {
  fen_Ravurezu2 other;
  ASSERT_EQ(fen_construct_Ravurezu2(&other, &env), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_setFocalLength(&other, ShakyPan::kFocal), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_init(&other, ShakyPan::kInWidth, ShakyPan::kInHeight, ShakyPan::kOutWidth,
                               ShakyPan::kOutHeight, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR, 12),
            FEN_OK);
  ASSERT_EQ(init(12), FEN_OK);
  EXPECT_EQ(r.engine.trial_error.time_budget_usec, 0);  // the fixture's: off
  EXPECT_EQ(other.engine.trial_error.time_budget_usec, -1);
  fen_Ravurezu2_test_setTimeBudget(&other, 5);
  EXPECT_EQ(r.engine.trial_error.time_budget_usec, 0);
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&other, FEN_RAVUREZU2_ALG_TYPE_MID_RANGE), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&other, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR), FEN_OK);
  EXPECT_EQ(other.engine.trial_error.time_budget_usec, 5);
  EXPECT_EQ(fen_destruct_Ravurezu2(&other), FEN_OK);
}

TEST_F(TrialErrorFixture, StillCameraKeepsTheView) {
  ASSERT_EQ(fen_Ravurezu2_setNoMovementLevel(&r, 7), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_setFixLevel(&r, 4), FEN_OK);
  ASSERT_EQ(init(10), FEN_OK);
  int kept = 0;
  fen_Mvec8Real previous{};
  for (int k = 0; k < 60; ++k) {
    const fen_Mvec8Real m = homography(rotation(k % 2 ? 2e-5 : -2e-5, 0, 0), ShakyPan::kFocal).toMvec();
    Output o;
    ASSERT_EQ(feedFrame(&r, &m, &o), FEN_OK);
    if (o.failure_code & FEN_RAVUREZU2_FAILURE_STILL) {
      ++kept;
      EXPECT_EQ(memcmp(&previous, &o.correction, sizeof(previous)), 0) << k;
    }
    previous = o.correction;
  }
  EXPECT_GT(kept, 20);
}

}  // namespace
}  // namespace ravurezu2_test
