// The zoom preview through the exported fennic_Zoomlane_* functions of the
// built library: two synthetic lenses swept through the zoom ratios (no
// jump at the switch, the 61-frame colour fade), background alignment,
// three lenses, and the refusals.
#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "zoomlane/fennic_zoomlane.h"
#include "zoomlane_scene.h"

namespace {

using zoomlane_test::Frame;
using zoomlane_test::Scene;

constexpr fen_Result kOk = FEN_OK, kParam = FEN_ERROR_PARAM, kState = FEN_ERROR_STATE,
                     kUnsupported = FEN_ERROR_UNSUPPORTED;
constexpr fen_Int64 kFramePeriod = 33333333, kGyroPeriod = 5000000;
const double kNoDistortion[4] = {0, 0, 0, 0};

// Angle of view of a lens whose focal length is `zoom` times that of an
// 80-degree lens over the same width.
double narrowAngle(double zoom) { return 2.0 * atan(tan(40.0 * M_PI / 180.0) / zoom) * 180.0 / M_PI; }

// One preview handle fed like a camera host: a still gyroscope at 200 Hz,
// gravity on the accelerometer, 30 frames a second.
struct Preview {
  std::vector<uint8_t> buffer;
  fennic_Zoomlane h = nullptr;
  fen_Int64 frame_time = 1000000000, sensor_time = 1000000000 - 100000000;
  int width = 0, height = 0;

  fen_Result open(const Scene &s, fen_Int32 mode, int lenses = 2, const double *ratios = nullptr) {
    width = s.width, height = s.height;
    const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", mode);
    EXPECT_GT(size, 0);
    buffer.assign((size_t)size, 0);
    fen_Result r = fennic_Zoomlane_initialize(&h, buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", mode);
    if (r != kOk) return r;
    r |= fennic_Zoomlane_registerLens(&h, 0, kNoDistortion, 80.0);
    r |= fennic_Zoomlane_registerLens(&h, 0, kNoDistortion, narrowAngle(s.zoom));
    if (lenses == 3) r |= fennic_Zoomlane_registerLens(&h, 0, kNoDistortion, narrowAngle(3 * s.zoom));
    for (int i = 0; ratios != nullptr && i < lenses; i++) r |= fennic_Zoomlane_setSwitchingZoomRatio(&h, i, ratios[i]);
    for (int i = 0; i < lenses; i++) r |= fennic_Zoomlane_setSensorDataProperty(&h, 0, 0, 0, i);
    r |= fennic_Zoomlane_setCoreSetting(&h, 3, 0);
    return r | fennic_Zoomlane_start(&h);
  }

  fen_Result frame(double ratio, const Frame *a, const Frame *b, Frame *out, int lenses = 2) {
    return frameEx(ratio, a != nullptr ? &a->desc : nullptr, b != nullptr ? &b->desc : nullptr,
                   out != nullptr ? &out->desc : nullptr, lenses);
  }

  fen_Result frameEx(double ratio, const fennic_ImageBufferEx *a, const fennic_ImageBufferEx *b,
                     const fennic_ImageBufferEx *out, int lenses = 2) {
    fen_Result r = kOk;
    for (; sensor_time <= frame_time + 20000000; sensor_time += kGyroPeriod) {
      r |= fennic_Zoomlane_addGyroData(&h, sensor_time, 0.0, 0.0, 0.0);
      r |= fennic_Zoomlane_addAccelerometerData(&h, sensor_time, 0.0, 9.81, 0.0);
    }
    for (int i = 0; i < lenses; i++) r |= fennic_Zoomlane_setFrameProperty(&h, frame_time, 10000000, 20000000, i);
    frame_time += kFramePeriod;
    return r | fennic_Zoomlane_zoomEx(&h, out, a, b, ratio);
  }

  ~Preview() {
    if (h != nullptr) {
      EXPECT_EQ(fennic_Zoomlane_finalize(&h), kOk);
    }
  }
};

// Output position of a world point in the last frame, through the lens
// that was displayed.
// A ratio of 0 asks the wide lens's warp whatever the ratio was.
bool outputOf(Preview &p, const Scene &s, double ratio, double wx, double wy, double *x, double *y) {
  fen_Int32 found = 0;
  double lx = wx, ly = wy;
  const int lens = ratio < 1.0 ? 0 : 1;
  if (lens == 1) zoomlane_test::toNarrow(s, wx, wy, &lx, &ly);
  EXPECT_EQ(fennic_Zoomlane_getPointAfterZoom(&p.h, &found, x, y, lens, lx, ly), kOk);
  return found == 1;
}

// Mean of a plane's bytes over its central half (the fade compares whole
// frames; the centre is in view at every ratio).
double centralMean(const std::vector<uint8_t> &plane, int width, int height, int step = 1, int offset = 0) {
  double sum = 0;
  int n = 0;
  for (int y = height / 4; y < 3 * height / 4; y++)
    for (int x = width / 4 + offset; x < 3 * width / 4; x += step, n++) sum += plane[(size_t)y * width + x];
  return sum / n;
}

// Where the 24 x 24 luma patch of a around (px, py) lies in b: the shift
// (quarter pixels, up to 4 px) of least squared difference of the patches
// with their means removed (the colours may differ), b read bilinearly.
void patchShift(const Frame &a, const Frame &b, int px, int py, double *dx, double *dy) {
  const int r = 12;
  auto at = [&](const Frame &f, double x, double y) {
    const int i = (int)floor(x), j = (int)floor(y);
    const double fx = x - i, fy = y - j;
    auto p = [&](int u, int v) { return (double)f.y[(size_t)v * f.width + u]; };
    return (1 - fy) * ((1 - fx) * p(i, j) + fx * p(i + 1, j)) + fy * ((1 - fx) * p(i, j + 1) + fx * p(i + 1, j + 1));
  };
  double ma = 0;
  for (int y = -r; y < r; y++)
    for (int x = -r; x < r; x++) ma += at(a, px + x, py + y);
  ma /= 4 * r * r;
  double best = 1e300;
  for (int sy = -16; sy <= 16; sy++)
    for (int sx = -16; sx <= 16; sx++) {
      double mb = 0, e = 0;
      for (int y = -r; y < r; y++)
        for (int x = -r; x < r; x++) mb += at(b, px + x + sx / 4.0, py + y + sy / 4.0);
      mb /= 4 * r * r;
      for (int y = -r; y < r; y++)
        for (int x = -r; x < r; x++) {
          const double d = (at(a, px + x, py + y) - ma) - (at(b, px + x + sx / 4.0, py + y + sy / 4.0) - mb);
          e += d * d;
        }
      if (e < best) best = e, *dx = sx / 4.0, *dy = sy / 4.0;
    }
}

// Ratios from R0 (0.5) to 1.875 in steps of about 0.0125 (switch from lens 0 to lens 1 at
// 1.0): a fixed scene point moves at most 1 px more across the switch than
// across any other frame, and the colours fade over 61 frames. A second
// handle without colour correction gives the plain frames.
TEST(ZoomlaneApi, SweepHasNoJumpAndFadesColoursOver61Frames) {
  const Scene s;
  const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  Scene dark = s;
  dark.luma_shift = -10;
  const Frame narrow_dark = zoomlane_test::render(dark, true);
  Preview p, plain;
  ASSERT_EQ(p.open(s, 0), kOk);
  ASSERT_EQ(plain.open(s, 0), kOk);
  ASSERT_EQ(fennic_Zoomlane_setColorCorrectionEnabled(&plain.h, 0), kOk);
  double r0 = 0, r1 = 0;
  ASSERT_EQ(fennic_Zoomlane_getSwitchingZoomRatio(&p.h, &r0, 0), kOk);
  ASSERT_EQ(fennic_Zoomlane_getSwitchingZoomRatio(&p.h, &r1, 1), kOk);
  EXPECT_NEAR(r0, 0.5, 1e-6);  // the focal-length ratio, with lens 1 at 1.0
  EXPECT_EQ(r1, 1.0);

  // At the switch the narrow image is drawn unzoomed; the warp of the wide
  // image for the same frame is the full inter-lens transform. Where the two
  // put a scene point is the jump a viewer would see.
  const double points[3][2] = {{220, 165}, {100, 160}, {210, 75}};
  double last[3][2] = {}, prev_step[3] = {}, worst_jump = 0, worst_growth = 0;
  int corrected = 0, first_corrected = -1, last_corrected = -1;
  Frame out(s.width, s.height), out_plain(s.width, s.height);
  std::vector<Frame> around_switch;  // the outputs of ratios 0.975, 0.9875 and 1.0
  for (int k = 0; k <= 110; k++) {
    const double ratio = k < 40 ? r0 + (1.0 - r0) * k / 40 : 1.0 + 0.0125 * (k - 40);
    // The narrow lens flickers, so that every faded frame still differs.
    const Frame &nk = k % 2 ? narrow : narrow_dark;
    ASSERT_EQ(p.frame(ratio, &wide, &nk, &out), kOk) << ratio;
    ASSERT_EQ(plain.frame(ratio, &wide, &nk, &out_plain), kOk) << ratio;
    if (k >= 38 && k <= 40) around_switch.push_back(out);
    if (out.y != out_plain.y || out.uv != out_plain.uv) {
      corrected++;
      if (first_corrected < 0) first_corrected = k;
      last_corrected = k;
    }
    fen_Int32 fcode = -1;
    EXPECT_EQ(fennic_Zoomlane_getFcode(&p.h, &fcode), kOk);
    EXPECT_EQ(fcode, 0);
    for (int i = 0; i < 3 && ratio < 1.25; i++) {  // the points stay in view
      double x = 0, y = 0;
      ASSERT_TRUE(outputOf(p, s, ratio, points[i][0], points[i][1], &x, &y)) << ratio;
      if (ratio == 1.0) {
        double wx = 0, wy = 0;
        ASSERT_TRUE(outputOf(p, s, 0.0, points[i][0], points[i][1], &wx, &wy));
        worst_jump = fmax(worst_jump, hypot(x - wx, y - wy));
      }
      const double step = hypot(x - last[i][0], y - last[i][1]);
      if (k >= 2) worst_growth = fmax(worst_growth, step - prev_step[i]);
      prev_step[i] = step;
      last[i][0] = x, last[i][1] = y;
    }
  }
  printf("scene points at the switch: %.3f px between the wide and the narrow lens; "
         "largest frame-to-frame growth of a step %.3f px\n", worst_jump, worst_growth);
  EXPECT_LE(worst_jump, 1.0);
  EXPECT_LE(worst_growth, 1.5);
  EXPECT_EQ(first_corrected, 40);  // ratio 1.0
  EXPECT_EQ(last_corrected, 100);
  EXPECT_EQ(corrected, 61);

  // What a viewer sees at the switch, from the pixels: the colours of the
  // first frame of the narrow lens match the last one of the wide lens (the
  // lenses differ by 30 to 40 grey levels), and the picture moves from the
  // last wide frame to it by no more than it moved the frame before.
  ASSERT_EQ(around_switch.size(), 3u);
  const Frame &before = around_switch[1], &at = around_switch[2];
  const double step_y = fabs(centralMean(at.y, s.width, s.height) - centralMean(before.y, s.width, s.height));
  const double step_u = fabs(centralMean(at.uv, s.width, s.height / 2, 2) - centralMean(before.uv, s.width, s.height / 2, 2));
  const double step_v =
      fabs(centralMean(at.uv, s.width, s.height / 2, 2, 1) - centralMean(before.uv, s.width, s.height / 2, 2, 1));
  double move_jump = 0;
  const int patches[3][2] = {{110, 80}, {220, 90}, {160, 170}};
  for (const auto &q : patches) {
    double dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;
    patchShift(around_switch[0], before, q[0], q[1], &dx0, &dy0);
    patchShift(before, at, q[0], q[1], &dx1, &dy1);
    move_jump = fmax(move_jump, hypot(dx1 - dx0, dy1 - dy0));
  }
  printf("at the switch: colour steps %.2f %.2f %.2f grey levels (Y, U, V); the picture's move grows by %.2f px\n",
         step_y, step_u, step_v, move_jump);
  EXPECT_LT(step_y, 2.0);
  EXPECT_LT(step_u, 2.0);
  EXPECT_LT(step_v, 2.0);
  EXPECT_LE(move_jump, 1.5);
}

}  // namespace

namespace {

// How far the wide lens's full transform of the last frame puts three scene
// points from where the narrow lens shows them (frames at ratio 1.0).
double switchError(Preview &p, const Scene &s) {
  const double points[3][2] = {{220, 165}, {100, 160}, {210, 75}};
  double worst = 0;
  for (const auto &pt : points) {
    double wx = 0, wy = 0, nx = 0, ny = 0;
    EXPECT_TRUE(outputOf(p, s, 0.0, pt[0], pt[1], &wx, &wy));
    zoomlane_test::toNarrow(s, pt[0], pt[1], &nx, &ny);
    worst = fmax(worst, hypot(wx - nx, wy - ny));
  }
  return worst;
}

// Mode 2 never waits: the first frame draws with the nominal transform
// alone (the turn of the narrow lens is missing) unless its round finished
// before the frame's own pick-up, which a fast worker can do; later frames
// pick the finished alignment up. finalize with a round in flight waits for
// it.
TEST(ZoomlaneApi, BackgroundAlignmentIsPickedUpByLaterFrames) {
  const Scene s;
  const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  Frame out(s.width, s.height);
  for (fen_Int32 mode : {2, 7}) {  // 7: any mode above 2 schedules like 2
    Preview p;
    ASSERT_EQ(p.open(s, mode), kOk);
    ASSERT_EQ(p.frame(1.0, &wide, &narrow, &out), kOk);
    // About one degree at 150 px from the centre while the round runs, or
    // already aligned when it was done in time: never in between.
    const double first = switchError(p, s);
    EXPECT_TRUE(first > 1.5 || first <= 1.0) << first;
    double error = first;
    int frames = 1;
    for (; frames < 200 && error > 1.0; frames++) {
      usleep(5000);
      ASSERT_EQ(p.frame(1.0, &wide, &narrow, &out), kOk);
      error = switchError(p, s);
    }
    printf("mode %d: %.3f px on the first frame, %.3f px after %d frames\n", mode, first, error, frames);
    EXPECT_LE(error, 1.0);
    // A new round is queued by the next frame and left running.
    ASSERT_EQ(p.frame(1.0, &wide, &narrow, &out), kOk);
    EXPECT_EQ(fennic_Zoomlane_finalize(&p.h), kOk);
    EXPECT_EQ(p.h, nullptr);
  }
}

// Flat images give the tracker nothing to follow: the rounds fail, in the
// background or waited for, frames are still drawn, and finalize is clean.
TEST(ZoomlaneApi, FailedAlignmentLeavesFramesAndFinalize) {
  const Scene s;
  Frame flat(s.width, s.height), out(s.width, s.height);
  std::fill(flat.y.begin(), flat.y.end(), 90);
  std::fill(flat.uv.begin(), flat.uv.end(), 128);
  for (fen_Int32 mode : {2, 0, 1}) {
    Preview p;
    ASSERT_EQ(p.open(s, mode), kOk);
    for (int k = 0; k < 4; k++) {
      std::fill(out.y.begin(), out.y.end(), 0);
      ASSERT_EQ(p.frame(0.9, &flat, &flat, &out), kOk) << mode << " " << k;
      EXPECT_EQ(out.y[(size_t)s.height / 2 * s.width + s.width / 2], 90) << mode << " " << k;
      usleep(2000);
    }
    EXPECT_EQ(fennic_Zoomlane_finalize(&p.h), kOk);
    EXPECT_EQ(p.h, nullptr);
  }
}

// Start refuses lenses no frame could be drawn with: not registered widest
// first, two of one focal length, or a distortion polynomial that overflows.
// Lenses whose gyroscope clocks lie further apart than int64 spans are fine.
TEST(ZoomlaneApi, StartRefusesLensesNoFrameCouldUse) {
  const Scene s;
  const double huge_k3[4] = {0, 0, 1e300, 0};
  struct Case {
    double angle0, angle1;
    const double *coeffs1;
    fen_Int64 gyro1;
    fen_Result want;
  } const cases[] = {
      {80.0, narrowAngle(s.zoom), kNoDistortion, 0, kOk},
      {narrowAngle(s.zoom), 80.0, kNoDistortion, 0, kParam},
      {80.0, 80.0, kNoDistortion, 0, kParam},
      {80.0, narrowAngle(s.zoom), huge_k3, 0, kParam},
      {80.0, narrowAngle(s.zoom), kNoDistortion, INT64_MIN, kOk},
  };
  const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  Frame out(s.width, s.height);
  for (const Case &c : cases) {
    Preview p;
    const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", 1);
    p.buffer.assign((size_t)size, 0);
    ASSERT_EQ(fennic_Zoomlane_initialize(&p.h, p.buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 1), kOk);
    ASSERT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, kNoDistortion, c.angle0), kOk);
    ASSERT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, c.coeffs1, c.angle1), kOk);
    ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&p.h, INT64_MAX, 0, 0, 0), kOk);
    ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&p.h, c.gyro1, 0, 0, 1), kOk);
    EXPECT_EQ(fennic_Zoomlane_start(&p.h), c.want) << c.angle0 << " " << c.angle1;
    if (c.want == kOk) {
      double r0 = 0;
      ASSERT_EQ(fennic_Zoomlane_getSwitchingZoomRatio(&p.h, &r0, 0), kOk);
      EXPECT_EQ(p.frame(r0, &wide, &narrow, &out), kOk);
    }
  }
}

// Three lenses whose switching ratios for lenses 1 and 2 lie so far apart
// that the zoom at the switch between them has no inverse (a scale of
// (R1 + R2) / 2 R1 beyond about 10^8): start refuses them, where a frame of
// that pair used to fail with a bare error code; ratios 10^6 apart start
// and draw the pair.
TEST(ZoomlaneApi, StartRefusesSwitchingRatiosNoZoomCanInvert) {
  const Scene s;
  const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  Frame out(s.width, s.height);
  const struct {
    double r2;
    fen_Result want;
  } cases[] = {{1e6, kOk}, {1e9, kParam}, {1e30, kParam}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.r2);
    const double ratios[3] = {0.5, 1.0, c.r2};
    Preview p;
    ASSERT_EQ(p.open(s, 0, 3, ratios), c.want);
    if (c.want == kOk) EXPECT_EQ(p.frame(0.5 + 0.5 * c.r2, &narrow, &narrow, &out, 3), kOk);
  }
}

// Lens models whose distorted radius folds back or overflows between the
// centre and the corners are refused when they are registered; a strong
// barrel that stays rising is taken.
TEST(ZoomlaneApi, RegisterLensRefusesModelsNoFrameCanUse) {
  const Scene s;
  const double folds[4] = {1e10, -1e10, 0, 0}, turns[4] = {-2, 0, 0, 0}, nan[4] = {0, NAN, 0, 0},
               huge[4] = {0, 0, 0, INFINITY}, barrel[4] = {2, 0, 0, 0}, mild[4] = {-0.3, 0.05, 0, 0};
  const struct {
    const double *coeffs;
    fen_Result want;
  } cases[] = {{folds, kParam}, {turns, kParam}, {nan, kParam}, {huge, kParam}, {barrel, kOk}, {mild, kOk}};
  for (const auto &c : cases) {
    Preview p;
    const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", 0);
    p.buffer.assign((size_t)size, 0);
    ASSERT_EQ(fennic_Zoomlane_initialize(&p.h, p.buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 0), kOk);
    EXPECT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, c.coeffs, 80.0), c.want) << c.coeffs[0];
    fen_Int32 n = -1;
    ASSERT_EQ(fennic_Zoomlane_getLensNum(&p.h, &n), kOk);
    EXPECT_EQ(n, c.want == kOk ? 1 : 0);
  }
}

// What a frame writes: two handles fed alike, their outputs filled with 0x00
// and with 0xFF before every frame, give the same bytes on every frame that
// succeeds, also where a strong barrel lens has nothing to show (the frame
// beyond its image) and across the switch, whose colour match reads the
// previous output.
TEST(ZoomlaneApi, EveryOutputByteIsWritten) {
  const Scene s;
  const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  // k1 of the wide and of the narrow lens.
  const double lenses[][2] = {{0, 0}, {0, 2}, {-0.3, 0}, {0, 20}};
  for (const auto &k1 : lenses) {
    SCOPED_TRACE(testing::Message() << "k1 " << k1[0] << ", " << k1[1]);
    const double coeffs[2][4] = {{k1[0], 0, 0, 0}, {k1[1], 0, 0, 0}};
    Preview p[2];
    for (Preview &q : p) {
      q.width = s.width, q.height = s.height;
      const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", 0);
      q.buffer.assign((size_t)size, 0);
      ASSERT_EQ(fennic_Zoomlane_initialize(&q.h, q.buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 0),
                kOk);
      ASSERT_EQ(fennic_Zoomlane_registerLens(&q.h, 0, coeffs[0], 80.0), kOk);
      ASSERT_EQ(fennic_Zoomlane_registerLens(&q.h, 0, coeffs[1], narrowAngle(s.zoom)), kOk);
      for (int i = 0; i < 2; i++) ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&q.h, 0, 0, 0, i), kOk);
      ASSERT_EQ(fennic_Zoomlane_setCoreSetting(&q.h, 2, 0), kOk);
      ASSERT_EQ(fennic_Zoomlane_start(&q.h), kOk);
    }
    Frame out[2] = {Frame(s.width, s.height), Frame(s.width, s.height)};
    int drawn = 0;
    for (double ratio : {0.5, 0.8, 0.99, 1.0, 1.3, 0.9, 2.0}) {
      fen_Result r[2];
      for (int k = 0; k < 2; k++) {
        std::fill(out[k].y.begin(), out[k].y.end(), (uint8_t)(k ? 0xFF : 0x00));
        std::fill(out[k].uv.begin(), out[k].uv.end(), (uint8_t)(k ? 0xFF : 0x00));
        r[k] = p[k].frame(ratio, &wide, &narrow, &out[k]);
      }
      fen_Int32 fcode = -1;
      EXPECT_EQ(fennic_Zoomlane_getFcode(&p[0].h, &fcode), kOk);
      EXPECT_EQ(r[0], r[1]) << ratio;
      if (r[0] != kOk) {
        EXPECT_NE(fcode, 0) << ratio;
        continue;
      }
      drawn++;
      EXPECT_EQ(fcode, 0) << ratio;
      size_t stale = 0;
      for (size_t i = 0; i < out[0].y.size(); i++) stale += out[0].y[i] != out[1].y[i];
      for (size_t i = 0; i < out[0].uv.size(); i++) stale += out[0].uv[i] != out[1].uv[i];
      EXPECT_EQ(stale, 0u) << ratio;
    }
    EXPECT_GT(drawn, 0);
  }
}

// Sizes no frame could be drawn at are refused by initialize (4:2:0 frames
// have even sizes; the renderer needs cells of 2 x 2); a frame after a
// start that failed is refused, never drawn.
TEST(ZoomlaneApi, InitializeRefusesOddSizesAndFramesNeedAStart) {
  const struct {
    int w, h;
    fen_Result want;
  } sizes[] = {{321, 241, kParam}, {321, 240, kParam}, {320, 241, kParam}, {2, 2, kParam},
               {640, 2, kParam},   {4, 4, kOk},        {320, 240, kOk}};
  for (const auto &c : sizes) {
    const fen_Int32 size = fennic_Zoomlane_getBufferSize(c.w, c.h, "YUV420_SEMIPLANAR", 0);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> buffer((size_t)size);
    fennic_Zoomlane h = (fennic_Zoomlane)buffer.data();
    EXPECT_EQ(fennic_Zoomlane_initialize(&h, buffer.data(), size, c.w, c.h, "YUV420_SEMIPLANAR", 0), c.want)
        << c.w << "x" << c.h;
    if (c.want != kOk) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    EXPECT_EQ(fennic_Zoomlane_finalize(&h), kOk);
  }
  const Scene s;
  const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  Frame out(s.width, s.height);
  Preview p;
  const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", 0);
  p.buffer.assign((size_t)size, 0);
  ASSERT_EQ(fennic_Zoomlane_initialize(&p.h, p.buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 0), kOk);
  EXPECT_EQ(p.frame(0.8, &wide, &narrow, &out), kState);  // no start yet
  // Registered narrowest first: start fails after the engine is set up.
  ASSERT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, kNoDistortion, narrowAngle(s.zoom)), kOk);
  ASSERT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, kNoDistortion, 80.0), kOk);
  for (int i = 0; i < 2; i++) ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&p.h, 0, 0, 0, i), kOk);
  ASSERT_EQ(fennic_Zoomlane_start(&p.h), kParam);
  std::fill(out.y.begin(), out.y.end(), 7);
  for (double ratio : {0.8, 1.0, 2.0}) EXPECT_EQ(p.frame(ratio, &wide, &narrow, &out), kState) << ratio;
  EXPECT_TRUE(std::all_of(out.y.begin(), out.y.end(), [](uint8_t v) { return v == 7; }));
}

// Switching ratios R = (0.6, 1.0, 3.0): pair 1 from 2.0 on; 1.5 zooms lens
// 1 by 1.5, 3.5 zooms lens 2 by 3.5 / 3; from (3 + 2 - 1) / 3 times R2 the
// wide image of the last pair is not needed.
TEST(ZoomlaneApi, ThreeLensesUseTheirPairsAndZooms) {
  Scene s;
  Scene tele = s;
  tele.zoom = 6.0, tele.turn = 0.0;
  const double ratios[3] = {0.6, 1.0, 3.0};
  const Frame wide = zoomlane_test::render(s, false), mid = zoomlane_test::render(s, true);
  const Frame far = zoomlane_test::render(tele, true);
  Frame out(s.width, s.height);
  Preview p;
  ASSERT_EQ(p.open(s, 0, 3, ratios), kOk);
  double got = 0;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(fennic_Zoomlane_getSwitchingZoomRatio(&p.h, &got, i), kOk);
    EXPECT_EQ(got, ratios[i]);
  }
  const double cx = s.width / 2.0, cy = s.height / 2.0;
  fen_Int32 found = 0;
  double x = 0, y = 0;
  ASSERT_EQ(p.frame(1.5, &wide, &mid, &out, 3), kOk);
  ASSERT_EQ(fennic_Zoomlane_getPointAfterZoom(&p.h, &found, &x, &y, 1, cx + 30, cy - 20), kOk);
  EXPECT_EQ(found, 1);
  EXPECT_NEAR(x, cx + 45, 1e-6);
  EXPECT_NEAR(y, cy - 30, 1e-6);
  EXPECT_EQ(fennic_Zoomlane_getPointAfterZoom(&p.h, &found, &x, &y, 2, cx, cy), kUnsupported);
  ASSERT_EQ(p.frame(2.5, &mid, &far, &out, 3), kOk);  // pair 1, blend 0.75
  EXPECT_EQ(fennic_Zoomlane_getPointAfterZoom(&p.h, &found, &x, &y, 0, cx, cy), kUnsupported);
  ASSERT_EQ(fennic_Zoomlane_getPointAfterZoom(&p.h, &found, &x, &y, 1, cx, cy), kOk);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(p.frame(3.5, &mid, &far, &out, 3), kOk);
  fen_Int32 c[8] = {};
  ASSERT_EQ(fennic_Zoomlane_getZoomCropCorner(&p.h, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]), kOk);
  const double inv = 3.0 / 3.5;
  const double ex[8] = {cx * (1 - inv), cy * (1 - inv), cx + (s.width - cx) * inv, cy * (1 - inv),
                        cx * (1 - inv), cy + (s.height - cy) * inv, cx + (s.width - cx) * inv, cy + (s.height - cy) * inv};
  for (int i = 0; i < 8; i++) EXPECT_EQ(c[i], (fen_Int32)lround(ex[i])) << i;
  // Past the tele-alone ratio the wide image may be left out.
  EXPECT_EQ(p.frame(4.0, nullptr, &far, &out, 3), kOk);
  EXPECT_EQ(p.frame(3.9, nullptr, &far, &out, 3), kParam);
}

// Refusals of the life cycle, the setters and the frame call; a first frame
// below the lowest ratio does not spoil the later ones.
TEST(ZoomlaneApi, RefusesBadCallsAndRecovers) {
  const Scene s;
  EXPECT_STREQ(fennic_Zoomlane_getVersion(), "Fennic Zoomlane ver.1.x 2021/08/01");
  EXPECT_EQ(fennic_Zoomlane_getBufferSize(320, 240, "NO_SUCH_FORMAT", 0), 0);
  EXPECT_EQ(fennic_Zoomlane_getBufferSize(0, 240, "YUV420_SEMIPLANAR", 0), 0);
  std::vector<uint8_t> small(64);
  fennic_Zoomlane h = (fennic_Zoomlane)small.data();
  EXPECT_EQ(fennic_Zoomlane_initialize(&h, small.data(), 64, 320, 240, "YUV420_SEMIPLANAR", 0), kParam);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(fennic_Zoomlane_initialize(nullptr, small.data(), 64, 320, 240, "YUV420_SEMIPLANAR", 0), kParam);

  // Calls on a NULL handle address or a finalized handle.
  fennic_Zoomlane none = nullptr;
  fen_Int32 n = 0;
  double d = 0;
  EXPECT_EQ(fennic_Zoomlane_registerLens(nullptr, 0, kNoDistortion, 60), kParam);
  EXPECT_EQ(fennic_Zoomlane_getLensNum(&none, &n), kParam);
  EXPECT_EQ(fennic_Zoomlane_setCoreSetting(nullptr, 1, 0), kParam);
  EXPECT_EQ(fennic_Zoomlane_setCoreSetting(&none, 1, 0), kState);
  EXPECT_EQ(fennic_Zoomlane_addGyroData(&none, 0, 0, 0, 0), kState);
  EXPECT_EQ(fennic_Zoomlane_getFcode(&none, &n), kState);
  EXPECT_EQ(fennic_Zoomlane_zoomEx(&none, nullptr, nullptr, nullptr, 1.0), kParam);
  EXPECT_EQ(fennic_Zoomlane_finalize(&none), kParam);
  EXPECT_EQ(fennic_Zoomlane_setOisMode(nullptr, 3), kOk);

  Preview p;
  const fen_Int32 size = fennic_Zoomlane_getBufferSize(s.width, s.height, "YUV420_SEMIPLANAR", 1);
  p.buffer.assign((size_t)size, 0);
  EXPECT_EQ(fennic_Zoomlane_initialize(&p.h, p.buffer.data(), size, s.width, s.height, "YVU420_SEMIPLANAR", 1),
            kUnsupported);
  ASSERT_EQ(fennic_Zoomlane_initialize(&p.h, p.buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 1), kOk);
  EXPECT_EQ(fennic_Zoomlane_addGyroData(&p.h, 0, 0, 0, 0), kState);  // before start
  EXPECT_EQ(fennic_Zoomlane_setImuSensorAxes(&p.h, 0x60), kParam);
  EXPECT_EQ(fennic_Zoomlane_setImuSensorAxes(&p.h, 0x54), kOk);
  EXPECT_EQ(fennic_Zoomlane_setImuSensorAxes(&p.h, 0x00), kOk);
  EXPECT_EQ(fennic_Zoomlane_setHallSensorAxes(&p.h, 0x20), kParam);
  EXPECT_EQ(fennic_Zoomlane_setHallSensorAxes(&p.h, 0x13), kOk);
  struct IndexCase {
    fen_Result got, want;
  } const cases[] = {
      {fennic_Zoomlane_setSwitchingZoomRatio(&p.h, 3, 1.0), kParam},
      {fennic_Zoomlane_setSwitchingZoomRatio(&p.h, -1, 1.0), kParam},
      {fennic_Zoomlane_getSwitchingZoomRatio(&p.h, &d, 3), kParam},
      {fennic_Zoomlane_setFrameProperty(&p.h, 0, 0, 0, 3), kParam},
      {fennic_Zoomlane_setSensorDataProperty(&p.h, 0, 0, 0, 3), kParam},
      {fennic_Zoomlane_setHallTimestampOffset(&p.h, 0, 5), kParam},
      {fennic_Zoomlane_setHallSensorCoeff(&p.h, 6, 1.0), kParam},
      {fennic_Zoomlane_addHallData(&p.h, 0, 3, 0, 0), kParam},
      {fennic_Zoomlane_setHallTimestampOffset(&p.h, 0, 4), kOk},
      {fennic_Zoomlane_setHallSensorCoeff(&p.h, 5, 1.0), kOk},
      {fennic_Zoomlane_setWidestLensRectilineIntensity(&p.h, NAN), kParam},
      {fennic_Zoomlane_setWidestLensRectilineIntensity(&p.h, INFINITY), kParam},
      {fennic_Zoomlane_setWidestLensRectilineIntensity(&p.h, 0.5), kOk},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) EXPECT_EQ(cases[i].got, cases[i].want) << i;
  for (int i = 0; i < 3; i++) EXPECT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, kNoDistortion, 80.0 - 20 * i), kOk);
  EXPECT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, kNoDistortion, 10.0), kParam);
  EXPECT_EQ(fennic_Zoomlane_getLensNum(&p.h, &n), kOk);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(fennic_Zoomlane_finalize(&p.h), kOk);
  EXPECT_EQ(p.h, nullptr);

  // Two lenses; lens 1 has no sensor offsets yet.
  ASSERT_EQ(fennic_Zoomlane_initialize(&p.h, p.buffer.data(), size, s.width, s.height, "YUV420_SEMIPLANAR", 1), kOk);
  ASSERT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, kNoDistortion, 80.0), kOk);
  ASSERT_EQ(fennic_Zoomlane_registerLens(&p.h, 0, kNoDistortion, narrowAngle(s.zoom)), kOk);
  ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&p.h, 0, 0, 0, 0), kOk);
  ASSERT_EQ(fennic_Zoomlane_start(&p.h), kOk);
  const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
  Frame out(s.width, s.height), odd(s.width + 2, s.height);
  EXPECT_EQ(p.frame(0.8, &wide, &narrow, &out), kState);
  ASSERT_EQ(fennic_Zoomlane_setSensorDataProperty(&p.h, 0, 0, 0, 1), kOk);
  EXPECT_EQ(p.frame(0.3, &wide, &narrow, &out), kParam);  // below R0 = 0.5
  EXPECT_EQ(p.frame(0.8, &wide, &narrow, &out), kOk);
  EXPECT_EQ(p.frame(0.8, &out, &narrow, &out), kParam);  // the output is an input
  {
    // Frames laid in one buffer, the wide lens first, the narrow one last:
    // the output is refused, untouched, where it shares a byte with a lens
    // image (also the one not drawn at this ratio) or its planes share one,
    // and served where it stands beside them.
    const size_t luma = (size_t)s.width * s.height, frame = luma * 3 / 2;
    std::vector<uint8_t> buf(frame * 5, 0x5A);
    const auto at = [&](size_t y, size_t uv) {
      return fennic_ImageBufferEx{s.width, s.height, {buf.data() + y, buf.data() + uv, nullptr}, {s.width, s.width, 0}};
    };
    const fennic_ImageBufferEx lens_a = at(0, luma), lens_b = at(3 * frame, 3 * frame + luma);
    memcpy(buf.data(), wide.y.data(), luma);
    memcpy(buf.data() + luma, wide.uv.data(), luma / 2);
    memcpy(buf.data() + 3 * frame, narrow.y.data(), luma);
    memcpy(buf.data() + 3 * frame + luma, narrow.uv.data(), luma / 2);
    struct Case {
      size_t y, uv;
      bool apart;
    } const cases[] = {
        {luma / 2, frame + luma, false},              // output luma over the drawn lens's luma
        {frame, luma + luma / 4, false},              // output chroma over its chroma
        {frame + 1, frame + luma / 2, false},         // output chroma over its own luma
        {frame, 3 * frame + luma + luma / 4, false},  // output chroma over the other lens's chroma
        {frame, frame + luma, true},                  // between them, planes apart
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
      const Case c = cases[i];
      const fennic_ImageBufferEx o = at(c.y, c.uv);
      const std::vector<uint8_t> before = buf;
      EXPECT_EQ(p.frameEx(0.8, &lens_a, &lens_b, &o), c.apart ? kOk : kParam) << i;
      if (!c.apart) EXPECT_TRUE(buf == before) << i;
    }
  }
  EXPECT_EQ(p.frame(0.8, &wide, &odd, &out), kParam);
  EXPECT_EQ(p.frame(0.8, nullptr, &narrow, &out), kParam);  // the wide image is needed
  EXPECT_EQ(p.frame(1.3, nullptr, &narrow, &out), kOk);      // R1 + 0.25 and more: not
  fen_Int32 found = 7, fcode = -1;
  double x = -1, y = -1;
  EXPECT_EQ(fennic_Zoomlane_getPointAfterZoom(&p.h, &found, &x, &y, 5, 1, 1), kOk);
  EXPECT_EQ(found, 7);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(fennic_Zoomlane_getPointAfterZoom(&p.h, &found, &x, &y, 2, 1, 1), kUnsupported);
  EXPECT_EQ(fennic_Zoomlane_getFcode(&p.h, &fcode), kOk);
  EXPECT_EQ(fcode, 0);
}

}  // namespace
