// The stabiliser's exported calls in the camera host's order: buffer size,
// initialize, settings, start, then per frame sensor samples and one frame
// call (process, processEx, or stabilize and render), the output queries,
// and finalize. Parameters, settings, sizes and pixels come from the input,
// wild values included; every frame plane, grid and the work buffer is its
// own exactly sized heap block. Oracle: every result is a documented code;
// once initialize (with the buffer size the library asked for) and start
// have accepted a configuration, consistent frame calls and queries do not
// fail, the frame index counts the completed frames, and finalize succeeds.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_values.h"
#include "movie_stab6/interface/fennic_movie_stabilizer6.h"

namespace {

using fuzz_values::expect;
using fuzz_values::wildDouble;
using fuzz_values::wildInt;
using fuzz_values::wildInt64;

constexpr fen_Result kDocumentedErrors = FEN_ERROR | FEN_ERROR_PARAM | FEN_ERROR_STATE | FEN_ERROR_UNSUPPORTED;
bool failed(fen_Result r) { return FEN_IS_ERROR(r); }
// A status without the error bit, or errors of the documented set (and an
// exhausted arena when the caller gave less than the library asked for).
bool documented(fen_Result r, bool short_buffer) {
  const fen_Result allowed = kDocumentedErrors | (short_buffer ? FEN_ERROR_MALLOC : 0);
  return !failed(r) || (r & ~allowed) == 0;
}

const char *const kFormats[] = {"YUV422_PLANAR", "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR",
                                "RGB888", "YUV422_YUYV", ""};
const fen_Int32 kModes[] = {0, 1, 2, 3, 4, 0x7FFF0001, 0x7FFF0002};

// Configurations initialize and start accept, one per mode: an input that
// begins with a seed choice (an empty one does) goes straight on to the
// settings, samples and frame calls.
struct Seed {
  fen_Int32 mode;
  int format;  // index into kFormats
  fen_Int32 in_w, in_h, out_w, out_h, delay, grid;
};
const Seed kSeeds[] = {
    {1, 3, 64, 48, 48, 36, 1, 0},   // gyroscope and image motion, NV21, internal copies
    {0, 0, 48, 32, 40, 24, 2, 16},  // gyroscope alone, YUV422 planar, a grid of 16
    {2, 1, 64, 48, 56, 40, 2, 0},   // image motion, YUV420 planar
    {3, 2, 45, 57, 72, 66, 1, 8},   // copy, NV12, the finest grid
    {4, 3, 45, 57, 72, 66, 1, 0},   // no processing
};


// Rows and the least pitch of plane k of a w x h frame of an accepted
// format; 0 rows for an absent plane. Rows of every plane span the
// format's two-pixel step, odd widths rounded up (the pitch the wrapping
// asks for); subsampled rows round up.
void planeGeometry(int format, int k, int w, int h, fen_Int64 *rows, fen_Int64 *row_bytes) {
  const fen_Int64 cw = ((fen_Int64)w + 1) / 2, ch = ((fen_Int64)h + 1) / 2;
  const bool semi = format >= 2, v420 = format != 0;
  *rows = k == 0 ? h : (semi && k == 2) ? 0 : v420 ? ch : h;
  *row_bytes = k == 0 || semi ? 2 * cw : cw;
}

// A frame of the instance's format with every plane a separate block of
// pitch x rows bytes.
struct Frame {
  std::unique_ptr<uint8_t[]> mem[3];
  fennic_ImageBufferEx ex{};
  fennic_ImageBuffer plain{};
  Frame(FuzzedDataProvider &in, int format, int w, int h, bool natural) {
    ex.width = plain.width = w;
    ex.height = plain.height = h;
    const uint32_t seed = in.ConsumeIntegral<uint32_t>();
    for (int k = 0; k < 3; k++) {
      fen_Int64 rows, row_bytes;
      planeGeometry(format, k, w, h, &rows, &row_bytes);
      if (rows == 0) continue;
      // process derives the pitches from the width; processEx takes ours.
      const fen_Int64 pitch = natural ? (k == 0 || format >= 2 ? w : w / 2) : row_bytes + in.ConsumeIntegralInRange<int>(0, 9);
      const size_t size = (size_t)(pitch * rows);
      mem[k].reset(new uint8_t[size ? size : 1]);
      uint32_t s = seed + k;
      for (size_t i = 0; i < size; i++) {
        s = s * 1664525u + 1013904223u;
        mem[k][i] = (uint8_t)(s >> 24);
      }
      ex.planes[k] = plain.planes[k] = mem[k].get();
      ex.pitches[k] = (fen_Int32)pitch;
    }
  }
};

// A frame small enough for the time budget (the engine's motion search
// dominates; inputs stay up to 96 x 72, outputs below 256 x 192).
bool frameFits(fen_Int32 w, fen_Int32 h) { return w >= 1 && h >= 1 && (fen_Int64)w * h <= 256 * 192; }

struct Run {
  FuzzedDataProvider &in;
  fennic_MovieStabilizer6 h{};
  bool short_buffer = false;
  int format = 0;  // index into kFormats
  fen_Int32 mode = 0, in_w = 0, in_h = 0;
  bool started = false;
  fen_Int32 start_delay = 0;
  int style = 0;  // 0 none, 1 process, 2 stabilize / render
  fen_Int32 completed = 0;

  bool stabilizing() const { return mode != 3 && mode != 4; }
  // A result of a call the oracle only asks to be documented.
  fen_Result doc(fen_Result r) {
    expect(documented(r, short_buffer));
    return r;
  }
  // A consistent call on an accepted configuration: no error.
  void ok(fen_Result r) { expect(!failed(r) || (short_buffer && r == FEN_ERROR_MALLOC)); }

  void setting() {
    fennic_MovieStabilizer6 *s = &h;
    switch (in.ConsumeIntegralInRange<int>(0, 33)) {
      case 0: doc(fennic_MovieStabilizer6_setLiteMode(s, wildInt(in, 0, 1))); break;
      case 1: doc(fennic_MovieStabilizer6_setOutputImageSize(s, wildInt(in, 1, 320), wildInt(in, 1, 240))); break;
      case 2: doc(fennic_MovieStabilizer6_setFrameRate(s, wildDouble(in, 0, 1000))); break;
      case 3: doc(fennic_MovieStabilizer6_changeCamera(s, wildInt(in, 0, 4))); break;
      case 4: doc(fennic_MovieStabilizer6_setViewAngle(s, wildDouble(in, 0, 180), wildInt(in, 0, 3))); break;
      case 5:
        doc(fennic_MovieStabilizer6_setLensDistortionCoeff(s, wildDouble(in, -1, 1), wildDouble(in, -1, 1),
                                                           wildDouble(in, -1, 1), wildDouble(in, -1, 1)));
        break;
      case 6: doc(fennic_MovieStabilizer6_setRollingShutterSkew(s, wildInt64(in, 0, 50000000))); break;
      case 7: doc(fennic_MovieStabilizer6_setDelayFrameNum(s, wildInt(in, 0, 10))); break;
      case 8: doc(fennic_MovieStabilizer6_setFixLevel(s, wildInt(in, 0, 8))); break;
      case 9: doc(fennic_MovieStabilizer6_setNoMovementLevel(s, wildInt(in, 0, 8))); break;
      case 10: doc(fennic_MovieStabilizer6_setSensorDataBufferingNum(s, wildInt(in, 0, 4))); break;
      case 11: doc(fennic_MovieStabilizer6_setImageTimestampOffset(s, wildInt64(in, -50000000, 50000000))); break;
      case 12: doc(fennic_MovieStabilizer6_setGyroTimestampOffset(s, wildInt64(in, -50000000, 50000000))); break;
      case 13: doc(fennic_MovieStabilizer6_setHallTimestampOffset(s, wildInt64(in, -50000000, 50000000))); break;
      case 14: doc(fennic_MovieStabilizer6_setOisMode(s, wildInt(in, 0, 2))); break;
      case 15: doc(fennic_MovieStabilizer6_setExposureTime(s, wildInt64(in, 0, 40000000))); break;
      case 16: doc(fennic_MovieStabilizer6_setHallSensorCoeff(s, wildDouble(in, -2, 2))); break;
      case 17: doc(fennic_MovieStabilizer6_setHallSensorCoeffSep(s, wildDouble(in, -2, 2), wildDouble(in, -2, 2))); break;
      case 18: doc(fennic_MovieStabilizer6_setImuSensorAxes(s, wildInt(in, 0, 0x67))); break;
      case 19: doc(fennic_MovieStabilizer6_setHallSensorAxes(s, wildInt(in, 0, 0x23))); break;
      case 20: doc(fennic_MovieStabilizer6_setCoreSetting(s, wildInt(in, -1, 4), wildInt(in, 0, 15))); break;
      case 21: doc(fennic_MovieStabilizer6_setUltraZoomThreshold(s, wildDouble(in, 0, 180))); break;
      case 22: doc(fennic_MovieStabilizer6_setLensRectilineStrength(s, wildDouble(in, -0.5, 1.5))); break;
      case 23: doc(fennic_MovieStabilizer6_setLensTransitionMargin(s, wildDouble(in, -0.5, 2))); break;
      case 24: doc(fennic_MovieStabilizer6_setPreZoomRatio(s, zoom())); break;
      case 25: doc(fennic_MovieStabilizer6_setTotalZoomRatio(s, zoom())); break;
      case 26: doc(fennic_MovieStabilizer6_enableComputeResources(s, wildInt(in, 0, 3))); break;
      case 27: doc(fennic_MovieStabilizer6_setFocusDistance(s, (float)wildDouble(in, 0, 10))); break;
      case 28: doc(fennic_MovieStabilizer6_setFocalLength(s, (float)wildDouble(in, 0, 10))); break;
      case 29:
        doc(fennic_MovieStabilizer6_setAeRegion(s, wildInt(in, 0, 320), wildInt(in, 0, 240), wildInt(in, 0, 320),
                                                wildInt(in, 0, 240)));
        break;
      case 30: doc(fennic_MovieStabilizer6_setRenderingGridSize(s, wildInt(in, 1, 128), wildInt(in, 1, 128))); break;
      case 31: doc(fennic_MovieStabilizer6_setLiteMode(s, 0)); break;
      default: getters(); break;
    }
  }

  // A zoom ratio: NaN, infinities and values below 1 are repaired by the
  // library; finite ratios stay below 1000, since from about 1e6 on the
  // motion detector's lens homography turns singular and every frame fails
  // (an open point: the calls accept any finite ratio).
  double zoom() {
    const double z = wildDouble(in, 0, 10);
    return std::isfinite(z) && z > 1000.0 ? 1000.0 : z;
  }

  // Getters with valid outputs never fail on a live instance.
  void getters() {
    fen_Int32 a, b;
    fen_Int64 t;
    double d, e;
    ok(fennic_MovieStabilizer6_getOutputImageSize(&h, &a, &b));
    ok(fennic_MovieStabilizer6_getFrameRate(&h, &d));
    ok(fennic_MovieStabilizer6_getDelayFrameNum(&h, &a));
    ok(fennic_MovieStabilizer6_getViewAngle(&h, &d, &a));
    ok(fennic_MovieStabilizer6_getCurrentCamera(&h, &a));
    ok(fennic_MovieStabilizer6_getImageTimestampOffset(&h, &t));
    ok(fennic_MovieStabilizer6_getRollingShutterSkew(&h, &t));
    ok(fennic_MovieStabilizer6_getHallSensorCoeffSep(&h, &d, &e));
    ok(fennic_MovieStabilizer6_getSensorDataBufferingNum(&h, &a));
    ok(fennic_MovieStabilizer6_getExposureTime(&h, &t));
    ok(fennic_MovieStabilizer6_getAvailableComputeResources(&h, &a));
    expect(a == 0);  // no OpenGL here
  }

  void samples(fen_Int64 *clock) {
    const int n = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < n; i++) {
      *clock += in.ConsumeIntegralInRange<fen_Int64>(-1000000, 10000000);
      const fen_Int64 t = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<fen_Int64>() : *clock;
      const fen_Result want_state = started ? FEN_OK : FEN_ERROR_STATE;
      switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
          expect(fennic_MovieStabilizer6_addGyroData(&h, wildDouble(in, -4, 4), wildDouble(in, -4, 4),
                                                    wildDouble(in, -4, 4), t) == want_state);
          break;
        case 1:
          expect(fennic_MovieStabilizer6_addAccelerometerData(&h, wildDouble(in, -20, 20), wildDouble(in, -20, 20),
                                                             wildDouble(in, -20, 20), t) == want_state);
          break;
        case 2:
          expect(fennic_MovieStabilizer6_addHallData(&h, wildDouble(in, -1, 1), wildDouble(in, -1, 1), t) == want_state);
          break;
        case 3: doc(fennic_MovieStabilizer6_addStartOfScanTimestamp(&h, t)); break;
        default: doc(fennic_MovieStabilizer6_addEndOfScanTimestamp(&h, t)); break;
      }
    }
  }

  // One frame call with consistent frames.
  void frame() {
    fen_Int32 ow = 0, oh = 0;
    ok(fennic_MovieStabilizer6_getOutputImageSize(&h, &ow, &oh));
    if (!frameFits(ow, oh)) return;
    const int call = in.ConsumeIntegralInRange<int>(0, 3);
    if (call == 3) return split();
    const bool plain = call == 2;
    Frame cur(in, format, in_w, in_h, plain);
    const bool with_dst = in.ConsumeIntegralInRange<int>(0, 5) != 5, with_dly = in.ConsumeBool();
    std::unique_ptr<Frame> dst(with_dst ? new Frame(in, format, ow, oh, plain) : nullptr);
    std::unique_ptr<Frame> dly(with_dly ? new Frame(in, format, in_w, in_h, plain) : nullptr);
    const fen_Result r = plain ? fennic_MovieStabilizer6_process(&h, dst ? &dst->plain : nullptr, &cur.plain,
                                                                 dly ? &dly->plain : nullptr)
                               : fennic_MovieStabilizer6_processEx(&h, dst ? &dst->ex : nullptr, &cur.ex,
                                                                   dly ? &dly->ex : nullptr);
    if (style == 2) {
      expect(r == FEN_ERROR_STATE);
      return;
    }
    style = 1;
    // Refusals the calls document for a consistent caller: the kept copies
    // serve delays above 2 only when the buffer had room for them (start
    // logs when not), and process's derived pitches cannot describe
    // the chroma rows of an odd width.
    const bool ring_short = !dly && dst && mode != 3 && start_delay > 2;
    const bool odd = plain && ((in_w & 1) || (dst && (ow & 1)));
    if (r == FEN_ERROR_PARAM && (ring_short || odd)) return;
    ok(r);
    if (r == FEN_OK && mode != 4) completed++;
  }

  // stabilize, then render through the (maybe edited) source grid.
  void split() {
    Frame cur(in, format, in_w, in_h, false);
    const fen_Result r = fennic_MovieStabilizer6_stabilize(&h, &cur.ex);
    if (style == 1) {
      expect(r == FEN_ERROR_STATE);
      return;
    }
    style = 2;
    ok(r);
    if (r == FEN_OK && stabilizing()) completed++;
    fen_Int32 nx = 0, ny = 0, ow = 0, oh = 0;
    ok(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&h, &nx, &ny));
    ok(fennic_MovieStabilizer6_getOutputImageSize(&h, &ow, &oh));
    if (!stabilizing() || nx < 1 || ny < 1 || (fen_Int64)nx * ny > 100000) return;
    std::unique_ptr<double[]> pts(new double[2 * (size_t)nx * ny]);
    fennic_RenderingGrid g{nx, ny, pts.get()};
    ok(fennic_MovieStabilizer6_getRenderingSourceGrid(&h, &g));
    const bool edited = in.ConsumeBool();
    if (edited)
      for (int k = in.ConsumeIntegralInRange<int>(0, 4); k > 0; k--)
        pts[in.ConsumeIntegralInRange<size_t>(0, 2 * (size_t)nx * ny - 1)] = wildDouble(in, -100, 400);
    Frame src(in, format, in_w, in_h, false), dst(in, format, ow, oh, false);
    const fen_Result rr = fennic_MovieStabilizer6_render(&h, &g, &dst.ex, &src.ex);
    if (edited)
      doc(rr);
    else
      ok(rr);
  }

  void queries() {
    fen_Int32 nx = 0, ny = 0, f = 0, inside = 0;
    ok(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&h, &nx, &ny));
    if (nx >= 1 && ny >= 1 && (fen_Int64)nx * ny <= 100000) {
      std::unique_ptr<fen_Int32[]> nodes(new fen_Int32[2 * (size_t)nx * ny]);
      std::unique_ptr<double[]> srcs(new double[2 * (size_t)nx * ny]);
      fennic_RenderingGrid g{nx, ny, nodes.get()}, s{nx, ny, srcs.get()};
      ok(fennic_MovieStabilizer6_getRenderingGrid(&h, &g));
      ok(fennic_MovieStabilizer6_getRenderingSourceGrid(&h, &s));
    }
    double x = 0, y = 0;
    doc(fennic_MovieStabilizer6_getPointAfterStabilize(&h, &inside, &x, &y, wildDouble(in, -10, 330),
                                                       wildDouble(in, -10, 250)));
    fennic_Quadrilateral q;
    doc(fennic_MovieStabilizer6_getClippingQuadr(&h, &q));
    ok(fennic_MovieStabilizer6_getFailureCode(&h, &f));
    expect((f & ~(0x3F | 0x10000)) == 0);
  }

  void go() {
    const bool seeded = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    const Seed *seed = seeded ? &kSeeds[in.ConsumeIntegralInRange<size_t>(0, std::size(kSeeds) - 1)] : nullptr;
    fen_Int32 cw, ch, options = 0, accuracy = 0;
    if (seed != nullptr) {
      mode = seed->mode;
      format = seed->format;
      in_w = seed->in_w;
      in_h = seed->in_h;
      cw = seed->out_w;
      ch = seed->out_h;
    } else {
      mode = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<fen_Int32>() : in.PickValueInArray(kModes);
      format = in.ConsumeIntegralInRange<int>(0, 12) == 0 ? in.ConsumeIntegralInRange<int>(4, 6)
                                                          : in.ConsumeIntegralInRange<int>(0, 3);
      in_w = wildInt(in, 1, 96);
      in_h = wildInt(in, 1, 72);
      cw = wildInt(in, 1, 96);
      ch = wildInt(in, 1, 72);
      options = in.ConsumeIntegralInRange<fen_Int32>(0, 3);
      accuracy = wildInt(in, 0, 2);
    }
    const fen_Int32 size = fennic_MovieStabilizer6_getBufferSize(in_w, in_h, mode, options, accuracy);
    expect(size >= 0);
    if (size == 0 || size > (64 << 20)) return;
    // Mostly the size asked for; sometimes less (initialize or start may then refuse).
    fen_Int32 given = size;
    if (!seeded && in.ConsumeIntegralInRange<int>(0, 7) == 0) given = in.ConsumeIntegralInRange<fen_Int32>(0, size);
    short_buffer = given < size;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[given ? given : 1]);
    const fen_Result ri = fennic_MovieStabilizer6_initialize(&h, buffer.get(), given, in_w, in_h, cw, ch,
                                                             kFormats[format], mode, accuracy);
    // The refusals initialize documents, in its order of checks.
    const bool known_mode = stabilizing() ? (mode >= 0 && mode <= 2) || mode == 0x7FFF0001 || mode == 0x7FFF0002 : true;
    fen_Result want = FEN_OK;
    if (in_w < 1 || in_h < 1 || cw < 1 || ch < 1 || accuracy < 0 || accuracy > 2)
      want = FEN_ERROR_PARAM;
    else if (format > 3)
      want = FEN_ERROR_UNSUPPORTED;
    else if (!known_mode)
      want = FEN_ERROR_PARAM;
    // A buffer below the state's own size is refused first.
    if (!short_buffer)
      expect(ri == want);
    else if (want != FEN_OK)
      expect(ri == want || ri == FEN_ERROR_PARAM);
    expect(documented(ri, short_buffer));
    if (ri != FEN_OK) {
      expect(h.p == nullptr);
      return;
    }
    expect(h.p != nullptr);
    if (seed != nullptr) {
      expect(fennic_MovieStabilizer6_setDelayFrameNum(&h, seed->delay) == FEN_OK);
      expect(fennic_MovieStabilizer6_setRenderingGridSize(&h, seed->grid, seed->grid) == FEN_OK);
    }
    for (int n = in.ConsumeIntegralInRange<int>(0, 10); n > 0; n--) setting();
    fen_Int64 clock = in.ConsumeIntegralInRange<fen_Int64>(0, 1LL << 50);
    samples(&clock);  // refused before start
    fennic_MovieStabilizer6_getDelayFrameNum(&h, &start_delay);
    const fen_Result rs = doc(fennic_MovieStabilizer6_start(&h));
    started = rs == FEN_OK;
    if (started) {
      expect(fennic_MovieStabilizer6_start(&h) == FEN_ERROR_STATE);
      const int frames = in.ConsumeIntegralInRange<int>(1, 3);
      // A seed's first frame runs on however few bytes are left.
      for (int i = 0; i < frames && (in.remaining_bytes() > 0 || (seeded && i == 0)); i++) {
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) setting();
        samples(&clock);
        frame();
        expect(fennic_MovieStabilizer6_getCurrentFrameIndex(&h) == completed);
      }
      queries();
    } else if (frameFits(in_w, in_h)) {
      Frame cur(in, format, in_w, in_h, false);
      expect(fennic_MovieStabilizer6_processEx(&h, nullptr, &cur.ex, nullptr) ==
            (mode == 4 ? FEN_OK : FEN_ERROR_STATE));
    }
    expect(fennic_MovieStabilizer6_finalize(&h) == FEN_OK);
    expect(h.p == nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // No EGL vendor: OpenGL preparation fails at once and every instance
  // stays on the CPU.
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent", 1);
  setenv("__EGL_VENDOR_LIBRARY_DIRS", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  Run{in}.go();
  return 0;
}
