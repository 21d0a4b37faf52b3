// The stabiliser against a model of its own: a camera on a pure rotation (a
// slow pan with 1.5 to 7 Hz hand shake about all three axes, roll
// included), integrated here in fine steps from its body rates, looking at
// a textured plane that repeats nowhere. The gyroscope samples are the same
// body rates. What each output frame shows is read from the library's
// source grid through the model's orientation of the frame it was drawn
// from, so the measure does not depend on the picture: the shake must drop
// and the pan must stay, in gyroscope mode and in image mode.
#include <math.h>

#include <array>
#include <vector>

#include "stabilizer_support.h"

namespace {

using stab_test::Frame;
using stab_test::Instance;

constexpr int kW = 320, kH = 240, kCropW = 256, kCropH = 192, kFrames = 48, kDelay = 12;
constexpr fen_Int64 kT0 = 1000000000, kPeriod = 33333333, kGyroPeriod = 5000000;
constexpr double kPanRate = 0.15;  // rad/s about Y: the view turns right

using Mat = std::array<double, 9>;  // row major

Mat mul(const Mat &a, const Mat &b) {
  Mat r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
  return r;
}

// exp([v]x): the rotation by |v| about v (Rodrigues).
Mat expRotation(const double v[3]) {
  const double a = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (a < 1e-300) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double x = v[0] / a, y = v[1] / a, z = v[2] / a, c = cos(a), s = sin(a), t = 1 - c;
  return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,  //
          t * x * y + s * z, t * y * y + c,     t * y * z - s * x,  //
          t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

// Body rates (rad/s) about the camera's X (right), Y (down) and Z (into the
// scene): the documented axes, order code 0x00.
struct Shake {
  double amplitude, hz, phase;
};
const Shake kShake[3][2] = {{{0.008, 1.7, 0.3}, {0.004, 4.3, 1.1}},
                            {{0.008, 2.3, 2.0}, {0.003, 6.1, 0.5}},
                            {{0.015, 1.5, 0.9}, {0.008, 3.7, 2.6}}};
void rates(double t_sec, double w[3]) {
  for (int a = 0; a < 3; a++) {
    w[a] = a == 1 ? kPanRate : 0.0;
    for (const Shake &s : kShake[a]) w[a] += s.amplitude * 2 * M_PI * s.hz * cos(2 * M_PI * s.hz * t_sec + s.phase);
  }
}

// Camera-to-world orientation at frame times, C' = C [w]x, integrated in
// steps of at most 0.1 ms with the rate at each step's middle.
std::vector<Mat> orientations() {
  std::vector<Mat> out;
  Mat C = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  fen_Int64 t = kT0;
  for (int k = 0; k < kFrames; k++) {
    const fen_Int64 end = kT0 + k * kPeriod;
    const int n = (int)((end - t + 99999) / 100000);
    for (int i = 0; i < n; i++) {
      const double h = (double)(end - t) / (n - i) * 1e-9;
      double w[3];
      rates((t - kT0) * 1e-9 + h / 2, w);
      const double v[3] = {w[0] * h, w[1] * h, w[2] * h};
      C = mul(C, expRotation(v));
      t += (fen_Int64)llround(h * 1e9);
    }
    t = end;
    out.push_back(C);
  }
  return out;
}

double focal() { return kH * 0.5 / tan(22.5 * M_PI / 180); }  // 45 degrees vertical

// Value noise of two unrelated cell sizes on a hashed lattice: no period.
double lattice(long long ix, long long iy, unsigned salt) {
  unsigned long long h = (unsigned long long)ix * 0x9E3779B97F4A7C15ull ^ (unsigned long long)iy * 0xC2B2AE3D27D4EB4Full ^ salt;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return (double)(h & 0xFF);
}
double noise(double x, double y, double cell, unsigned salt) {
  x /= cell;
  y /= cell;
  const double fx = floor(x), fy = floor(y), u = x - fx, v = y - fy;
  const long long ix = (long long)fx, iy = (long long)fy;
  return (lattice(ix, iy, salt) * (1 - u) + lattice(ix + 1, iy, salt) * u) * (1 - v) +
         (lattice(ix, iy + 1, salt) * (1 - u) + lattice(ix + 1, iy + 1, salt) * u) * v;
}
double texture(double x, double y) { return 0.55 * noise(x, y, 5.0, 1) + 0.45 * noise(x, y, 23.0, 2); }

// The world ray of input pixel (px, py) of a frame with orientation C.
void worldRay(const Mat &C, double px, double py, double d[3]) {
  const double f = focal(), c[3] = {(px - (kW - 1) / 2.0) / f, (py - (kH - 1) / 2.0) / f, 1.0};
  for (int i = 0; i < 3; i++) d[i] = C[i * 3] * c[0] + C[i * 3 + 1] * c[1] + C[i * 3 + 2] * c[2];
}

// Frame of orientation C: the plane z = 1 of the world, in pixels of f.
Frame render(const Mat &C) {
  Frame fr(kW, kH);
  const double f = focal();
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      double d[3];
      worldRay(C, x, y, d);
      fr.y(x, y) = (uint8_t)lround(texture(f * d[0] / d[2], f * d[1] / d[2]));
    }
  return fr;
}

// Where a view looks: yaw and pitch of the ray at the output centre, roll
// of the output's horizontal through it.
struct View {
  double yaw, pitch, roll;
};
View viewOf(const Mat &C, double cx, double cy, double rx, double ry) {
  double c[3], r[3];
  worldRay(C, cx, cy, c);
  worldRay(C, rx, ry, r);
  const double px = r[0] / r[2] - c[0] / c[2], py = r[1] / r[2] - c[1] / c[2];
  return {atan2(c[0], c[2]), atan2(c[1], c[2]), atan2(py, px)};
}

// Frame-to-frame motion of a sequence of angles: its mean step (the pan)
// and the spread of the steps about it (the jitter).
struct Steps {
  double jitter, mean;
};
Steps steps(const std::vector<double> &v) {
  const int n = (int)v.size() - 1;
  double sum = 0, sq = 0;
  for (int k = 0; k < n; k++) sum += v[k + 1] - v[k];
  for (int k = 0; k < n; k++) sq += (v[k + 1] - v[k] - sum / n) * (v[k + 1] - v[k] - sum / n);
  return {sqrt(sq / n), sum / n};
}

struct Track {
  std::vector<View> raw, out;  // per drawn frame: the unstabilised centre crop, the output
};

Track stabilise(int mode, const std::vector<Mat> &C, const std::vector<Frame> &frames) {
  Track run;
  Instance s;
  EXPECT_EQ(s.init(kW, kH, kCropW, kCropH, mode), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_setViewAngle(&s.h, 45.0, 1), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_setRollingShutterSkew(&s.h, 0), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_setDelayFrameNum(&s.h, kDelay), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  fen_Int32 nx = 0, ny = 0;
  EXPECT_EQ(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&s.h, &nx, &ny), FEN_OK);
  std::vector<fen_Int32> nodes(2 * (size_t)nx * ny);
  std::vector<double> src(nodes.size());
  fennic_RenderingGrid gn{nx, ny, nodes.data()}, gs{nx, ny, src.data()};
  EXPECT_EQ(fennic_MovieStabilizer6_getRenderingGrid(&s.h, &gn), FEN_OK);
  // The node nearest the output centre and one a few nodes to its right.
  int centre = 0;
  for (int k = 1; k < nx * ny; k++)
    if (hypot(nodes[2 * k] - kCropW / 2.0, nodes[2 * k + 1] - kCropH / 2.0) <
        hypot(nodes[2 * centre] - kCropW / 2.0, nodes[2 * centre + 1] - kCropH / 2.0))
      centre = k;
  const int right = centre + 3 < (centre / nx + 1) * nx ? centre + 3 : centre - 3;
  fen_Int64 next = kT0 - 500000000;
  Frame dst(kCropW, kCropH);
  for (int k = 0; k < kFrames; k++) {
    const fen_Int64 t = kT0 + k * kPeriod;
    for (; next < t + 60000000; next += kGyroPeriod) {
      double w[3];
      rates((next - kT0) * 1e-9, w);
      EXPECT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, w[0], w[1], w[2], next), FEN_OK);
    }
    EXPECT_EQ(fennic_MovieStabilizer6_addStartOfScanTimestamp(&s.h, t), FEN_OK);
    Frame cur = frames[k], dly = frames[k >= kDelay ? k - kDelay : 0];
    fennic_ImageBufferEx d = dst.ex(), c = cur.ex(), p = dly.ex();
    EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, &p), FEN_OK) << k;
    if (k < kDelay) continue;
    EXPECT_EQ(fennic_MovieStabilizer6_getRenderingSourceGrid(&s.h, &gs), FEN_OK);
    const Mat &Cj = C[k - kDelay];
    run.out.push_back(viewOf(Cj, src[2 * centre], src[2 * centre + 1], src[2 * right], src[2 * right + 1]));
    const double ox = (kW - kCropW) / 2.0, oy = (kH - kCropH) / 2.0;
    run.raw.push_back(viewOf(Cj, nodes[2 * centre] + ox, nodes[2 * centre + 1] + oy, nodes[2 * right] + ox,
                             nodes[2 * right + 1] + oy));
  }
  return run;
}

std::vector<double> component(const std::vector<View> &v, double View::*c, size_t from) {
  std::vector<double> out;
  for (size_t k = from; k < v.size(); k++) out.push_back(v[k].*c);
  return out;
}

TEST(StabilizerRotationModel, ShakeDropsAndThePanStaysOnATexturedScene) {
  const std::vector<Mat> C = orientations();
  std::vector<Frame> frames;
  for (const Mat &m : C) frames.push_back(render(m));
  struct Case {
    const char *what;
    int mode;
    double min_drop;  // raw over stabilised shake, yaw / pitch and roll
  } cases[] = {{"gyroscope", FENNIC_MOVIE_STABILIZER6_MODE_GYRO_ZOOM_SOFTGYRO, 4.0},
               {"image", FENNIC_MOVIE_STABILIZER6_MODE_IMAGE, 4.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Track run = stabilise(c.mode, C, frames);
    ASSERT_EQ(run.out.size(), (size_t)(kFrames - kDelay));
    const size_t from = 8;  // the smoother's start-up
    for (double View::*axis : {&View::yaw, &View::pitch, &View::roll}) {
      const Steps raw = steps(component(run.raw, axis, from)), out = steps(component(run.out, axis, from));
      const char *name = axis == &View::yaw ? "yaw" : axis == &View::pitch ? "pitch" : "roll";
      SCOPED_TRACE(name);
      printf("%s %s: jitter raw %.6f out %.6f (x%.1f), step raw %.6f out %.6f\n", c.what, name, raw.jitter,
             out.jitter, raw.jitter / out.jitter, raw.mean, out.mean);
      EXPECT_GT(raw.jitter, 0.001);  // the shake is there
      EXPECT_GT(raw.jitter, c.min_drop * out.jitter);
      if (axis == &View::yaw) {
        // The pan is kept: the output turns at the camera's rate.
        EXPECT_NEAR(raw.mean, kPanRate * kPeriod * 1e-9, 0.1 * kPanRate * kPeriod * 1e-9);
        EXPECT_NEAR(out.mean, raw.mean, 0.2 * raw.mean);  // a lock would not move
      }
    }
  }
}

}  // namespace
