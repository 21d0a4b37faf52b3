// The stabiliser's sensor input: the axis order and signs of every IMU and
// Hall code as the header documents them, and sensor trouble (no gyroscope
// sample, samples or frames out of order) reported through the failure code
// while the frame calls succeed.
#include <math.h>

#include <string>

#include "stabilizer_support.h"

namespace {

using stab_test::Frame;
using stab_test::Instance;

// The documented conventions, spelt out: code 0xN0 lists which input axis
// becomes X, Y and Z; sign bits 2, 1, 0 (IMU) and 1, 0 (Hall) negate X, Y
// and Z after the reordering.
const char *const kImuOrder[6] = {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"};
const char *const kHallOrder[2] = {"xy", "yx"};

double pick(char axis, double x, double y, double z) { return axis == 'x' ? x : axis == 'y' ? y : z; }

TEST(StabilizerSensors, EveryImuAndHallAxisCodeReordersAsDocumented) {
  Instance s;
  ASSERT_EQ(s.init(64, 48, 48, 36), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  const fen_MovieStabilizerP *p = s.state();
  const double x = 0.25, y = -1.5, z = 2.75;  // inside the gyroscope clamp, all distinct
  for (int code = 0; code < 6; code++)
    for (int signs = 0; signs < 8; signs++) {
      const int axes = code << 4 | signs;
      SCOPED_TRACE(testing::Message() << "IMU axes 0x" << std::hex << axes);
      ASSERT_EQ(fennic_MovieStabilizer6_setImuSensorAxes(&s.h, axes), FEN_OK);
      double want[3];
      for (int i = 0; i < 3; i++) want[i] = pick(kImuOrder[code][i], x, y, z) * ((signs >> (2 - i) & 1) ? -1 : 1);
      ASSERT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, x, y, z, 1000 + axes), FEN_OK);
      ASSERT_EQ(fennic_MovieStabilizer6_addAccelerometerData(&s.h, 4 * x, 4 * y, 4 * z, 1000 + axes), FEN_OK);
      const fen_MovieStabilizerSensorBank &b = p->sensor_bank[p->bank_index];
      const int g = (b.gyro.count - 1) % FEN_MSTAB6_IF_RING, a = (b.accel.count - 1) % FEN_MSTAB6_IF_RING;
      EXPECT_EQ(b.gyro.x[g], want[0]);
      EXPECT_EQ(b.gyro.y[g], want[1]);
      EXPECT_EQ(b.gyro.z[g], want[2]);
      EXPECT_EQ(b.accel.x[a], 4 * want[0]);
      EXPECT_EQ(b.accel.y[a], 4 * want[1]);
      EXPECT_EQ(b.accel.z[a], 4 * want[2]);
    }
  for (int code = 0; code < 2; code++)
    for (int signs = 0; signs < 4; signs++) {
      const int axes = code << 4 | signs;
      SCOPED_TRACE(testing::Message() << "Hall axes 0x" << std::hex << axes);
      ASSERT_EQ(fennic_MovieStabilizer6_setHallSensorAxes(&s.h, axes), FEN_OK);
      ASSERT_EQ(fennic_MovieStabilizer6_addHallData(&s.h, x, y, 1000 + axes), FEN_OK);
      const fen_MovieStabilizerSensorBank &b = p->sensor_bank[p->bank_index];
      const int k = (b.hall.count - 1) % FEN_MSTAB6_IF_RING;
      EXPECT_EQ(b.hall.x[k], pick(kHallOrder[code][0], x, y, 0) * ((signs & 2) ? -1 : 1));
      EXPECT_EQ(b.hall.y[k], pick(kHallOrder[code][1], x, y, 0) * ((signs & 1) ? -1 : 1));
    }
}

// ---- Sensor trouble ----------------------------------------------------------

constexpr fen_Int64 kT0 = 1000000000, kFramePeriod = 33333333, kGyroPeriod = 5000000, kLead = 50000000;
constexpr fen_Int32 kNoGyro = 0x8, kSensor = 0x20;

struct Trouble {
  const char *what;
  bool gyro;             // samples are given at all
  bool backwards;        // frame 2's samples include one older than the newest
  bool repeated_time;    // frame 2 carries frame 1's timestamp
  fen_Int32 want;        // sensor bits of frame 2
};

// A gyroscope-only instance fed sample by sample up to kLead past each
// frame; trouble injected at frame 2. Returns the failure codes read after
// each frame (read_after[k] false: not read after frame k); with reread,
// a second read right after each first one goes there.
std::vector<fen_Int32> runTrouble(const Trouble &c, const std::vector<bool> &read_after,
                                  std::vector<fen_Int32> *reread = nullptr) {
  Instance s;
  std::vector<fen_Int32> codes;
  EXPECT_EQ(s.init(64, 48, 48, 36, FENNIC_MOVIE_STABILIZER6_MODE_GYRO_ZOOM_SOFTGYRO), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_setRollingShutterSkew(&s.h, 0), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  fen_Int64 next = kT0 - 10 * kFramePeriod;
  Frame cur(64, 48, 90), dst(48, 36);
  fennic_ImageBufferEx cd = cur.ex(), dd = dst.ex();
  for (int k = 0; k < (int)read_after.size(); k++) {
    const fen_Int64 t = kT0 + k * kFramePeriod;
    for (; c.gyro && next < t + kLead; next += kGyroPeriod)
      EXPECT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 0.01, -0.02, 0.005, next), FEN_OK);
    if (k == 2 && c.backwards) EXPECT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 0, 0, 0, next - 3 * kGyroPeriod), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_addStartOfScanTimestamp(&s.h, k == 2 && c.repeated_time ? t - kFramePeriod : t),
              FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &dd, &cd, nullptr), FEN_OK) << k;
    fen_Int32 f = -1;
    if (read_after[k]) EXPECT_EQ(fennic_MovieStabilizer6_getFailureCode(&s.h, &f), FEN_OK);
    codes.push_back(read_after[k] ? f & (kNoGyro | kSensor) : -1);
    if (reread != nullptr) {
      fen_Int32 g = -1;
      if (read_after[k]) EXPECT_EQ(fennic_MovieStabilizer6_getFailureCode(&s.h, &g), FEN_OK);
      reread->push_back(read_after[k] ? g & (kNoGyro | kSensor) : -1);
    }
  }
  return codes;
}

TEST(StabilizerSensors, SensorTroubleIsReportedBesideASuccessfulFrame) {
  const Trouble cases[] = {
      {"good samples", true, false, false, 0},
      {"no gyroscope sample at all", false, false, false, kNoGyro},
      {"a gyroscope sample older than the newest", true, true, false, kSensor},
      // Moved 1 ns past the previous frame, the frame has no sample either.
      {"a repeated frame timestamp", true, false, true, kSensor | kNoGyro},
  };
  for (const Trouble &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<fen_Int32> codes = runTrouble(c, {true, true, true, true});
    EXPECT_EQ(codes[2], c.want);
    // The frames after the trouble are good again (without samples none is).
    EXPECT_EQ(codes[3], c.gyro ? 0 : kNoGyro);
  }
}

// The troubles that set the out-of-order bit, which is held until read.
const Trouble kOutOfOrder[] = {
    {"a gyroscope sample older than the newest", true, true, false, kSensor},
    {"a repeated frame timestamp", true, false, true, kSensor | kNoGyro},
};

TEST(StabilizerSensors, SensorTroubleIsHeldUntilRead) {
  for (const Trouble &c : kOutOfOrder) {
    SCOPED_TRACE(c.what);
    // Read only after frame 4: frame 2's trouble is still there; the read
    // after frame 5 sees good frames again.
    const std::vector<fen_Int32> codes = runTrouble(c, {true, true, false, false, true, true});
    EXPECT_EQ(codes[4], c.want);
    EXPECT_EQ(codes[5], 0);
  }
}

TEST(StabilizerSensors, AReadClearsTheHeldBitsButNotTheLastFramesOwn) {
  for (const Trouble &c : kOutOfOrder) {
    SCOPED_TRACE(c.what);
    // Read twice right after the frame in trouble: its own bits show both
    // times.
    std::vector<fen_Int32> again;
    std::vector<fen_Int32> codes = runTrouble(c, {true, true, true}, &again);
    EXPECT_EQ(codes[2], c.want);
    EXPECT_EQ(again[2], c.want);
    // Read first after a good frame: the held bits show once, then only the
    // good frame's own (none).
    again.clear();
    codes = runTrouble(c, {true, true, false, true}, &again);
    EXPECT_EQ(codes[3], c.want);
    EXPECT_EQ(again[3], 0);
  }
}

}  // namespace
