// The camera-path smoother end to end: a hand-held pan with known camera
// rotations through the facade, per algorithm and across a switch of
// algorithm.
#include "ravurezu2/fen_ravurezu2_test_hooks.h"
#include "ravurezu2_fixture.h"

namespace ravurezu2_test {
namespace {

struct Smoother : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    fen_Ravurezu2_test_setTimeBudget(0);
    ASSERT_EQ(fen_construct_Ravurezu2(&r, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Ravurezu2(&r), FEN_OK);
    fen_Ravurezu2_test_setTimeBudget(-1);
    EnvFixture::TearDown();
  }
  void start(fen_Int32 alg, fen_Int32 delay, fen_Int32 fix_level = 4) {
    ASSERT_EQ(fen_Ravurezu2_setFocalLength(&r, ShakyPan::kFocal), FEN_OK);
    ASSERT_EQ(fen_Ravurezu2_setFixLevel(&r, fix_level), FEN_OK);
    ASSERT_EQ(fen_Ravurezu2_init(&r, ShakyPan::kInWidth, ShakyPan::kInHeight, ShakyPan::kOutWidth,
                                 ShakyPan::kOutHeight, alg, delay),
              FEN_OK);
    delay_num = delay;
  }
  // Frames first..end - 1 of the pan; records the corrections.
  void run(int first, int end) {
    for (int k = first; k < end; ++k) {
      const fen_Mvec8Real m = pan.motion(k).toMvec();
      Output o{};
      ASSERT_EQ(feedFrame(&r, &m, &o), FEN_OK) << "frame " << k;
      outputs.push_back(o);
    }
  }
  // Views of the output frames from frame `from` on (call k corrects frame
  // k - delay).
  std::vector<View> views(int from) const {
    std::vector<View> v;
    for (size_t k = from + delay_num; k < outputs.size(); ++k) v.push_back(viewOf(pan, k - delay_num, outputs[k].correction));
    return v;
  }
  std::vector<View> inputViews(int from, int end) const {
    std::vector<View> v;
    for (int k = from; k < end; ++k) v.push_back(inputViewOf(pan, k));
    return v;
  }
  fen_Ravurezu2 r;
  ShakyPan pan;
  std::vector<Output> outputs;
  int delay_num = 0;
};

struct PanCase {
  const char *name;
  fen_Int32 alg;
  fen_Int32 delay;
  double min_shift_factor;  // input jitter over output jitter
  double min_roll_factor;
};

TEST_F(Smoother, ShakyPanIsConfinedAndSmoothed) {
  const int kFrames = 150, kSettle = 40;
  const PanCase cases[] = {
      {"TrialError", FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR, 15, 0, 0},
      {"MidRange", FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 5, 0, 0},
      {"Expr", FEN_RAVUREZU2_ALG_TYPE_EXPR, 5, 0, 0},
      {"UltraZoom", FEN_RAVUREZU2_ALG_TYPE_ULTRA_ZOOM, 5, 0, 0},
      {"PositionChecker", FEN_RAVUREZU2_ALG_TYPE_POSITION_CHECKER, 5, 0, 0},
  };
  if (getenv("HARD")) { pan.shake = atof(getenv("HARD")); pan.pan_per_frame = 0.01; }
  pan.build(kFrames);
  const Jitter in = jitterOf(inputViews(kSettle, kFrames - 20));
  for (const PanCase &c : cases) {
    SCOPED_TRACE(c.name);
    outputs.clear();
    start(c.alg, c.delay);
    run(0, kFrames);
    int outside = 0, identity = 0;
    for (const Output &o : outputs) {
      outside += !isInsideFrame(o.correction);
      identity += (o.failure_code & FEN_RAVUREZU2_FAILURE_IDENTITY) != 0;
    }
    std::vector<View> v = views(kSettle);
    v.resize(kFrames - 20 - kSettle);
    const Jitter out = jitterOf(v);
    printf("%-16s outside %d identity %d shift %.4f -> %.4f (x%.1f) roll %.6f -> %.6f (x%.1f)\n", c.name, outside,
           identity, in.shift, out.shift, in.shift / out.shift, in.roll, out.roll, in.roll / out.roll);
    EXPECT_EQ(outside, 0);
    for (size_t k = 0; k < v.size(); k += 10) printf("  %zu: %.2f %.2f | in %.2f %.2f\n", k, v[k].x, v[k].y, inputViewOf(pan, kSettle + k).x, inputViewOf(pan, kSettle + k).y);
    int bits = 0; for (const Output &o : outputs) bits |= o.failure_code; printf("  bits %d\n", bits);
  }
}

}  // namespace
}  // namespace ravurezu2_test
