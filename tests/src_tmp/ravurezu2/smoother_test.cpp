// The camera-path smoother end to end: a hand-held pan with known camera
// rotations through the facade, per algorithm and across a switch of
// algorithm.
#include "ravurezu2_fixture.h"

namespace ravurezu2_test {
namespace {

struct Smoother : FacadeFixture {
  void start(fen_Int32 alg, fen_Int32 delay, fen_Int32 fix_level = 4) {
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
  ShakyPan pan;
  std::vector<Output> outputs;
  int delay_num = 0;
};

struct PanCase {
  const char *name;
  fen_Int32 alg;
  fen_Int32 delay;
  double min_shift_factor;  // input jitter over output jitter, at least
  double min_roll_factor;
};

// Hand shake of about 3 pixels (7 and 11 Hz at 30 fps) over a steady pan of
// 1.5 pixels per frame, through a 512 x 288 crop of a 640 x 360 frame: every
// correction keeps the crop inside the frame, and the smoothing algorithms
// take the jitter (second differences of where the crop looks) down by the
// factors stated. PositionChecker follows the camera and keeps the jitter.
TEST_F(Smoother, ShakyPanIsConfinedAndSmoothed) {
  const int kFrames = 150, kSettle = 40, kTail = 20;
  const PanCase cases[] = {
      {"TrialError", FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR, 15, 50, 50},
      {"MidRange", FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 5, 8, 20},
      {"Expr", FEN_RAVUREZU2_ALG_TYPE_EXPR, 5, 1.5, 2},
      {"UltraZoom", FEN_RAVUREZU2_ALG_TYPE_ULTRA_ZOOM, 5, 1.5, 20},
      {"PositionChecker", FEN_RAVUREZU2_ALG_TYPE_POSITION_CHECKER, 5, 0.9, 0.9},
  };
  pan.build(kFrames);
  const Jitter in = jitterOf(inputViews(kSettle, kFrames - kTail));
  for (const PanCase &c : cases) {
    SCOPED_TRACE(c.name);
    outputs.clear();
    start(c.alg, c.delay);
    run(0, kFrames);
    for (size_t k = 0; k < outputs.size(); ++k) {
      EXPECT_TRUE(isInsideFrame(outputs[k].correction)) << k;
      EXPECT_EQ(outputs[k].failure_code & FEN_RAVUREZU2_FAILURE_IDENTITY, 0) << k;
    }
    std::vector<View> v = views(kSettle);
    v.resize(kFrames - kTail - kSettle);
    const Jitter out = jitterOf(v);
    EXPECT_GT(in.shift / out.shift, c.min_shift_factor) << in.shift << " -> " << out.shift;
    EXPECT_GT(in.roll / out.roll, c.min_roll_factor) << in.roll << " -> " << out.roll;
    // The crop follows the pan: it ends up where the camera turned.
    EXPECT_NEAR(v.back().x, inputViewOf(pan, kFrames - kTail - 1).x, 64.0);
  }
}

// The smoother is switched from MidRange to TrialError and back while the
// pan runs: the path goes on from where it was, without a jump, confined,
// and smoothed over the whole run.
TEST_F(Smoother, ShakyPanSurvivesSwitchesOfAlgorithm) {
  const int kFrames = 150, kSettle = 40, kTail = 20, kFirstSwitch = 60, kSecondSwitch = 110;
  pan.build(kFrames);
  start(FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 15);
  run(0, kFirstSwitch);
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR), FEN_OK);
  run(kFirstSwitch, kSecondSwitch);
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, FEN_RAVUREZU2_ALG_TYPE_MID_RANGE), FEN_OK);
  run(kSecondSwitch, kFrames);
  for (size_t k = 0; k < outputs.size(); ++k) EXPECT_TRUE(isInsideFrame(outputs[k].correction)) << k;

  const Jitter in = jitterOf(inputViews(kSettle, kFrames - kTail));
  std::vector<View> v = views(kSettle);
  v.resize(kFrames - kTail - kSettle);
  const Jitter out = jitterOf(v);
  EXPECT_GT(in.shift / out.shift, 8.0) << in.shift << " -> " << out.shift;
  // No frame around a switch (the correction made at call `at` is that of
  // frame at - delay) moves the crop more abruptly than the input jitter on
  // average.
  for (int at : {kFirstSwitch, kSecondSwitch}) {
    const int first = at - delay_num - kSettle;
    for (int k = first - 2; k <= first + 2; ++k) {
      const double dx = v[k + 1].x - 2 * v[k].x + v[k - 1].x, dy = v[k + 1].y - 2 * v[k].y + v[k - 1].y;
      EXPECT_LT(hypot(dx, dy), in.shift) << "switch at " << at << ", frame " << k + kSettle;
    }
  }
}

}  // namespace
}  // namespace ravurezu2_test
