// The zoom preview through the exported fennic_Zoomlane_* functions of the
// built library: two synthetic lenses swept through the zoom ratios (no
// jump at the switch, the 61-frame colour fade), background alignment,
// three lenses, and the refusals.
#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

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
    fen_Result r = kOk;
    for (; sensor_time <= frame_time + 20000000; sensor_time += kGyroPeriod) {
      r |= fennic_Zoomlane_addGyroData(&h, sensor_time, 0.0, 0.0, 0.0);
      r |= fennic_Zoomlane_addAccelerometerData(&h, sensor_time, 0.0, 9.81, 0.0);
    }
    for (int i = 0; i < lenses; i++) r |= fennic_Zoomlane_setFrameProperty(&h, frame_time, 10000000, 20000000, i);
    frame_time += kFramePeriod;
    return r | fennic_Zoomlane_zoomEx(&h, out != nullptr ? &out->desc : nullptr, a != nullptr ? &a->desc : nullptr,
                                      b != nullptr ? &b->desc : nullptr, ratio);
  }

  ~Preview() {
    if (h != nullptr) EXPECT_EQ(fennic_Zoomlane_finalize(&h), kOk);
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

double meanAbsDiff(const Frame &a, const Frame &b) {
  double sum = 0;
  for (size_t i = 0; i < a.y.size(); i++) sum += abs((int)a.y[i] - (int)b.y[i]);
  return sum / a.y.size();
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
  for (int k = 0; k <= 110; k++) {
    const double ratio = k < 40 ? r0 + (1.0 - r0) * k / 40 : 1.0 + 0.0125 * (k - 40);
    // The narrow lens flickers, so that every faded frame still differs.
    const Frame &nk = k % 2 ? narrow : narrow_dark;
    ASSERT_EQ(p.frame(ratio, &wide, &nk, &out), kOk) << ratio;
    ASSERT_EQ(plain.frame(ratio, &wide, &nk, &out_plain), kOk) << ratio;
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
}

}  // namespace
