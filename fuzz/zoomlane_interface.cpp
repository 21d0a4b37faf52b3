// Drives the zoom preview interface as a camera host does: buffer-size query,
// initialize, lens registration, settings, start, sensor samples and frames,
// queries, finalize; every value from the input, wild ones included. Every
// image plane is its own exactly sized heap block.
//
// Two handles are driven alike, call for call, and must answer alike.
//
// Oracle: each call returns 0 or an OR of the documented codes; a buffer of
// the suggested size initialises when the size is one frames can be drawn
// at (even, at least 4); a lens whose distorted radius surely rises over
// the frame registers; once start has accepted the configuration, a frame
// call made in order (every lens's sensor offsets given, all three images
// of the declared size, a finite ratio from the lowest switching ratio)
// draws and leaves its inputs untouched, except that a frame whose grid
// has no cell to draw (read back from the state: a small frame whose nodes
// all lie on its edges, moved outward, or a view turned away from the lens
// image by the motion) is refused at the rendering stage with its output
// untouched, and only such a frame; a frame that reports success has
// written every byte of the output (the two handles' outputs, filled with
// 0x00 and with 0xFF before the call, are equal, their row padding left
// alone); finalize of an initialised handle succeeds (nothing left in the
// arena).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_values.h"
#include "image/fen_image.h"
#include "zoomlane/fennic_zoomlane.h"
#include "zoomlane/fennic_zoomlane_state.h"

namespace {

using fuzz_values::expect;
using fuzz_values::wildDouble;
using fuzz_values::wildInt64;

constexpr fen_Result kDocumented = FEN_ERROR_PARAM | FEN_ERROR_STATE | FEN_ERROR_MALLOC | FEN_ERROR_UNSUPPORTED;

// 0, or an OR of documented codes (a bare 0x80000000 is none of them).
fen_Result checked(fen_Result r) {
  expect(r == FEN_OK || ((r & FEN_ERROR) && (r & ~kDocumented) == 0 && (r & ~FEN_ERROR) != 0));
  return r;
}

fen_Int32 index(FuzzedDataProvider &in, fen_Int32 n) {
  return in.ConsumeIntegralInRange<int>(0, 15) != 15 ? in.ConsumeIntegralInRange<fen_Int32>(0, n - 1)
                                                     : in.ConsumeIntegral<fen_Int32>();
}

bool rarely(FuzzedDataProvider &in) { return in.ConsumeIntegralInRange<int>(0, 15) == 15; }

// Whether the renderer draws some cell of a grid over a w x h source: one
// with its four corners inside [0, w] x [0, h], or, trimmed to the source,
// one with a corner inside [0, w - 2] x [0, h - 2] and none 2^24 px or more
// away or not a number.
bool drawsACell(const fen_Renderer2_Grid &g, double w, double h) {
  for (int j = 0; j + 1 < g.num_y; j++)
    for (int i = 0; i + 1 < g.num_x; i++) {
      int within = 0, inside = 0, near = 0;
      for (int k = 0; k < 4; k++) {
        const int n = (j + k / 2) * g.num_x + i + k % 2;
        const double x = g.p_src_x[n], y = g.p_src_y[n];
        within += x >= 0 && x <= w && y >= 0 && y <= h;
        inside += x >= 0 && x <= w - 2 && y >= 0 && y <= h - 2;
        near += fabs(x) < 16777216.0 && fabs(y) < 16777216.0;
      }
      if (within == 4 || (inside > 0 && near == 4)) return true;
    }
  return false;
}

// The grid a frame at `ratio` draws through, as the interface picks it:
// the zoom of the narrower image from a blend of 1, else the warp.
const fen_Renderer2_Grid &frameGrid(const fen_ZoomlaneInterface *s, double ratio) {
  const double *R = s->switching_ratio;
  const int pair = ratio < s->pair_switch_ratio ? 0 : 1;
  double v = (ratio - R[pair]) / (R[pair + 1] - R[pair]);
  if (v > 1.0) v = ratio / R[pair + 1];
  return (v >= 1.0 ? s->engine.zoom_params : s->engine.warp_params).grid;
}

// A YUV420_SEMIPLANAR image with padded rows, one heap block per plane.
struct Image {
  std::unique_ptr<fen_Uint8[]> plane[2];
  size_t bytes[2] = {0, 0};
  fennic_ImageBufferEx desc = {};

  Image(FuzzedDataProvider &in, fen_Int32 w, fen_Int32 h) {
    const fen_Int32 fmt = FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR;
    const fen_Int32 pad = in.ConsumeIntegralInRange<fen_Int32>(0, 2) * 8;
    const fen_Uint8 seed = in.ConsumeIntegral<fen_Uint8>();
    desc.width = w, desc.height = h;
    for (int p = 0; p < 2; p++) {
      const fen_Int32 rows = fen_Image_getSize(w, h, fmt, p == 0 ? 1 : 6);
      desc.pitches[p] = fen_Image_getSize(w, h, fmt, p == 0 ? 4 : 7) + pad;
      bytes[p] = (size_t)desc.pitches[p] * rows;
      plane[p].reset(new fen_Uint8[bytes[p] ? bytes[p] : 1]);
      for (size_t k = 0; k < bytes[p]; k++) plane[p][k] = (fen_Uint8)(seed + k * 7 + (k >> 5) * 13);
      desc.planes[p] = plane[p].get();
    }
  }
  Image() = default;
  // Another image of the same layout and bytes.
  Image twin() const {
    Image t;
    t.desc = desc;
    for (int p = 0; p < 2; p++) {
      t.bytes[p] = bytes[p];
      t.plane[p].reset(new fen_Uint8[bytes[p] ? bytes[p] : 1]);
      memcpy(t.plane[p].get(), plane[p].get(), bytes[p]);
      t.desc.planes[p] = t.plane[p].get();
    }
    return t;
  }
  void fill(fen_Uint8 v) {
    for (int p = 0; p < 2; p++) memset(plane[p].get(), v, bytes[p]);
  }
  // Row bytes of plane p: the pixels (width bytes) or the padding after them.
  template <typename Visit>
  void rows(Visit visit) const {
    for (int p = 0; p < 2; p++)
      for (size_t row = 0; desc.pitches[p] > 0 && row < bytes[p] / (size_t)desc.pitches[p]; row++) {
        const fen_Uint8 *r = plane[p].get() + row * (size_t)desc.pitches[p];
        visit(r, (size_t)desc.width, (size_t)desc.pitches[p]);
      }
  }
  std::vector<fen_Uint8> pixels() const {
    std::vector<fen_Uint8> v;
    rows([&](const fen_Uint8 *r, size_t w, size_t) { v.insert(v.end(), r, r + w); });
    return v;
  }
  bool paddingIs(fen_Uint8 b) const {
    bool same = true;
    rows([&](const fen_Uint8 *r, size_t w, size_t pitch) {
      for (size_t k = w; k < pitch; k++) same = same && r[k] == b;
    });
    return same;
  }
  std::vector<fen_Uint8> copy() const {
    std::vector<fen_Uint8> v(plane[0].get(), plane[0].get() + bytes[0]);
    v.insert(v.end(), plane[1].get(), plane[1].get() + bytes[1]);
    return v;
  }
};

struct Host {
  FuzzedDataProvider &in;
  fennic_Zoomlane h[2] = {nullptr, nullptr};
  fen_Int32 width = 0, height = 0, lenses = 0;
  bool sized = false;      // the buffer has the suggested size
  bool in_order = true;    // no call out of the documented order so far
  bool started = false;    // start returned 0 on a buffer of the suggested size
  int start_result = -1;   // -1 before start, else 0 / 1 when start failed / passed
  bool offsets[3] = {false, false, false};

  // One call on both handles (its values drawn before): one answer.
  template <typename Call>
  fen_Result both(Call call) {
    const fen_Result r = checked(call(&h[0]));
    expect(checked(call(&h[1])) == r);
    return r;
  }

  // One setting or query before start (or, out of order, after it).
  void setting() {
    fen_Int32 n = -1, k = 0, v = 0;
    fen_Int64 t = 0;
    double d = 0.0;
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0:
        lens(wildDouble(in, 10.0, 120.0));
        break;
      case 1:
        k = index(in, 3);
        d = wildDouble(in, 0.3, 8.0);
        expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setSwitchingZoomRatio(z, k, d); }) == FEN_OK) ==
               (k >= 0 && k < 3));
        break;
      case 2:
        k = index(in, 3);
        expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_getSwitchingZoomRatio(z, &d, k); }) == FEN_OK) ==
               (k >= 0 && k < 3));
        break;
      case 3:
        expect(both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_getLensNum(z, &n); }) == FEN_OK && n == lenses);
        break;
      case 4:
        sensorOffsets(index(in, 3));
        break;
      case 5:
        d = wildDouble(in, 0.0, 1.0);
        expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setWidestLensRectilineIntensity(z, d); }) ==
                FEN_OK) == std::isfinite(d));
        break;
      case 6:
        v = in.ConsumeIntegral<fen_Int32>();
        both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setColorCorrectionEnabled(z, v); });
        break;
      case 7:
        k = in.ConsumeIntegralInRange<fen_Int32>(-1, 20);
        v = in.ConsumeIntegral<fen_Int32>();
        both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setCoreSetting(z, k, v); });
        break;
      case 8:
        v = in.ConsumeIntegral<fen_Int32>();
        expect(both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setOisMode(z, v); }) == FEN_OK);
        break;
      case 9:
        k = index(in, 5);
        t = in.ConsumeIntegral<fen_Int64>();
        expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setHallTimestampOffset(z, t, k); }) == FEN_OK) ==
               (k >= 0 && k < 5));
        break;
      case 10:
        k = index(in, 6);
        d = wildDouble(in, -2.0, 2.0);
        expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setHallSensorCoeff(z, k, d); }) == FEN_OK) ==
               (k >= 0 && k < 6));
        break;
      case 11:
        k = in.ConsumeIntegralInRange<fen_Int32>(0, 0x7F);
        expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setImuSensorAxes(z, k); }) == FEN_OK) ==
               ((k & 0xF0) <= 0x50));
        break;
      case 12:
        k = in.ConsumeIntegralInRange<fen_Int32>(0, 0x3F);
        expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setHallSensorAxes(z, k); }) == FEN_OK) ==
               ((k & 0xF0) <= 0x10));
        break;
      case 13:
        frameProperty();
        break;
      default:
        sample();
        break;
    }
  }

  void lens(double angle) {
    // k1 from a mild pincushion to a strong barrel, the others small.
    double c[4];
    for (int k = 0; k < 4; k++) c[k] = in.ConsumeBool() ? (k == 0 ? wildDouble(in, -0.3, 2.5) : wildDouble(in, -0.2, 0.2)) : 0.0;
    const fen_Int32 type = rarely(in) ? in.ConsumeIntegral<fen_Int32>() : in.ConsumeIntegralInRange<fen_Int32>(0, 2);
    const fen_Result r = both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_registerLens(z, type, c, angle); });
    // The radius t (1 + k1 t^2 + .. + k4 t^8) surely rises up to the corner
    // (t = 1) when its slope 1 + 3 k1 t^2 + .. + 9 k4 t^8 cannot reach 0.
    const double slope = 3 * fabs(c[0]) + 5 * fabs(c[1]) + 7 * fabs(c[2]) + 9 * fabs(c[3]);
    expect(r != FEN_OK || lenses < 3);
    if (lenses < 3 && slope < 0.99) expect(r == FEN_OK);
    lenses += r == FEN_OK;
  }

  void sensorOffsets(fen_Int32 lens) {
    const fen_Int64 gyro = wildInt64(in, -1000000, 1000000), frame = wildInt64(in, -1000000, 1000000);
    const fen_Int32 at_end = in.ConsumeIntegralInRange<fen_Int32>(0, 2) - 1;
    const fen_Result r = both(
        [&](fennic_Zoomlane *z) { return fennic_Zoomlane_setSensorDataProperty(z, gyro, frame, at_end, lens); });
    expect((r == FEN_OK) == (lens >= 0 && lens < 3));
    if (r == FEN_OK) offsets[lens] = true;
  }

  // The host's set-up: its lenses widest first, their offsets, ratios now
  // and then, and any other settings.
  void setUp() {
    const int n = 2 + in.ConsumeIntegralInRange<int>(0, 1) + (rarely(in) ? in.ConsumeIntegralInRange<int>(-2, 2) : 0);
    double angle = in.ConsumeFloatingPointInRange<double>(60.0, 100.0);
    for (int i = 0; i < n; i++, angle *= in.ConsumeFloatingPointInRange<double>(0.2, 0.9)) lens(rarely(in) ? wildDouble(in, -10, 200) : angle);
    for (int i = 0; i < n; i++)
      if (!rarely(in)) sensorOffsets(i);
    if (in.ConsumeBool())
      for (int i = 0; i < n; i++) {
        const double d = wildDouble(in, 0.3, 8.0);
        both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setSwitchingZoomRatio(z, i, d); });
      }
    for (int k = in.ConsumeIntegralInRange<int>(0, 8); k > 0; k--) setting();
  }

  void frameProperty() {
    const fen_Int32 lens = index(in, 3);
    const fen_Int64 t = wildInt64(in, 0, 4000000000LL);
    const fen_Int64 e = wildInt64(in, 0, 40000000), s = wildInt64(in, 0, 40000000);
    expect((both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_setFrameProperty(z, t, e, s, lens); }) == FEN_OK) ==
           (lens >= 0 && lens < 3));
  }

  void sample() {
    const fen_Int64 t = wildInt64(in, 0, 4000000000LL);
    const double x = wildDouble(in, -4, 4), y = wildDouble(in, -4, 4), z = wildDouble(in, -12, 12);
    fen_Result r = FEN_OK;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: r = both([&](fennic_Zoomlane *p) { return fennic_Zoomlane_addGyroData(p, t, x, y, z); }); break;
      case 1: r = both([&](fennic_Zoomlane *p) { return fennic_Zoomlane_addAccelerometerData(p, t, x, y, z); }); break;
      default: {
        const fen_Int32 lens = index(in, 3);
        r = both([&](fennic_Zoomlane *p) { return fennic_Zoomlane_addHallData(p, t, lens, x, y); });
        if (lens < 0 || lens > 2) return expect(r == FEN_ERROR_PARAM);
      }
    }
    // The sensor lock exists from start on.
    if (start_result != 0) expect(start_result == 1 ? r == FEN_OK : r != FEN_OK);
  }

  void frame() {
    for (int k = in.ConsumeIntegralInRange<int>(0, 6); k > 0; k--) in.ConsumeBool() ? sample() : frameProperty();
    // Mostly the declared size; sometimes another one, which is refused.
    const bool odd = rarely(in);
    const fen_Int32 w = odd ? in.ConsumeIntegralInRange<fen_Int32>(1, 64) : width;
    const fen_Int32 hh = odd ? in.ConsumeIntegralInRange<fen_Int32>(1, 64) : height;
    Image out0(in, w, hh), a(in, w, hh), b(in, w, hh);
    Image out1 = out0.twin();
    out0.fill(0x00), out1.fill(0xFF);
    const int given = rarely(in) ? in.ConsumeIntegralInRange<int>(0, 7) : 7;
    double R[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_getSwitchingZoomRatio(z, &R[i], i); });
    const double top = lenses == 3 ? R[2] : R[1];
    const double ratio = !in.ConsumeBool() ? R[0] + (top * 1.5 - R[0]) * in.ConsumeProbability<double>() : wildDouble(in, 0.0, 10.0);
    const std::vector<fen_Uint8> a0 = a.copy(), b0 = b.copy();
    const fennic_ImageBufferEx *pa = given & 2 ? &a.desc : nullptr, *pb = given & 4 ? &b.desc : nullptr;
    const fen_Result r = checked(fennic_Zoomlane_zoomEx(&h[0], given & 1 ? &out0.desc : nullptr, pa, pb, ratio));
    expect(checked(fennic_Zoomlane_zoomEx(&h[1], given & 1 ? &out1.desc : nullptr, pa, pb, ratio)) == r);
    expect(a.copy() == a0 && b.copy() == b0);
    // Drawn means written: every pixel byte, and no padding byte.
    if (r == FEN_OK && (given & 1)) expect(out0.pixels() == out1.pixels() && out0.paddingIs(0x00) && out1.paddingIs(0xFF));
    // With two lenses the last ratio (about 9.2e18) stands for "never": a
    // ratio from there on is out of range.
    bool due = started && in_order && !odd && given == 7 && ratio >= R[0] && ratio < (lenses == 3 ? INFINITY : R[2]);
    for (int i = 0; i < lenses; i++) due = due && offsets[i];
    // A frame whose grid has no cell to draw (both handles made the same
    // one) is refused, and only such a frame: one with a side of 36 px or
    // less whose nodes all lie on its edges, moved outward, or one whose
    // view the motion turned away from the lens image.
    const bool empty = due && !drawsACell(frameGrid(h[0], ratio), width, height);
    fen_Int32 fcode = 0;
    expect(both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_getFcode(z, &fcode); }) == FEN_OK);
    if (empty) {
      expect(r == FEN_ERROR_PARAM && (fcode & 0x4003) == 0x4000);
      const std::vector<fen_Uint8> p0 = out0.pixels(), p1 = out1.pixels();
      expect(p0 == std::vector<fen_Uint8>(p0.size(), 0x00) && p1 == std::vector<fen_Uint8>(p1.size(), 0xFF));
    } else {
      expect(!due || r == FEN_OK);
    }
    fen_Int32 found = 0, c[8];
    double x = 0.0, y = 0.0;
    const fen_Int32 lens = index(in, 3);
    const double px = wildDouble(in, 0, width), py = wildDouble(in, 0, height);
    const fen_Result q = both([&](fennic_Zoomlane *z) { return fennic_Zoomlane_getPointAfterZoom(z, &found, &x, &y, lens, px, py); });
    expect(q != FEN_OK || found == 0 || found == 1);
    both([&](fennic_Zoomlane *z) {
      return fennic_Zoomlane_getZoomCropCorner(z, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
    });
    if (r == FEN_OK) expect((fcode & 0x4003) == 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_values::fullLengthInputs(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  expect(strcmp(fennic_Zoomlane_getVersion(), "Fennic Zoomlane ver.1.x 2021/08/01") == 0);
  const char *const formats[] = {"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "UINT8", "NO_SUCH_FORMAT"};
  const char *format = formats[rarely(in) ? in.ConsumeIntegralInRange<int>(1, 3) : 0];
  const bool wild_size = rarely(in);
  const fen_Int32 w = wild_size ? in.ConsumeIntegral<fen_Int32>() : 96 - in.ConsumeIntegralInRange<fen_Int32>(0, 95);
  const fen_Int32 h = wild_size ? in.ConsumeIntegral<fen_Int32>() : 64 - in.ConsumeIntegralInRange<fen_Int32>(0, 63);
  const fen_Int32 mode = rarely(in) ? in.ConsumeIntegral<fen_Int32>() : in.ConsumeIntegralInRange<fen_Int32>(0, 3);
  const fen_Int32 suggested = fennic_Zoomlane_getBufferSize(w, h, format, mode);
  expect(suggested >= 0);
  if (w < 1 || h < 1) expect(suggested == 0);
  if (!wild_size && format == formats[0]) expect(suggested > 0);
  if (w < 1 || h < 1 || w > 96 || h > 64) return 0;  // frames stay small and fast

  Host host{in};
  host.width = w, host.height = h;
  // The buffer: the suggested size, or short by a fuzzed amount.
  const fen_Int32 short_by = !rarely(in) ? 0 : in.ConsumeIntegralInRange<fen_Int32>(0, suggested > 0 ? suggested : 4096);
  const fen_Int32 bytes = (suggested > 0 ? suggested : 4096) - short_by;
  std::unique_ptr<fen_Uint8[]> buffer(new fen_Uint8[bytes > 0 ? bytes : 1]);
  std::unique_ptr<fen_Uint8[]> buffer2(new fen_Uint8[bytes > 0 ? bytes : 1]);
  host.sized = suggested > 0 && short_by == 0;
  fennic_Zoomlane dummy = (fennic_Zoomlane)buffer.get(), dummy2 = (fennic_Zoomlane)buffer2.get();
  const fen_Result init = checked(fennic_Zoomlane_initialize(&dummy, buffer.get(), bytes, w, h, format, mode));
  expect(checked(fennic_Zoomlane_initialize(&dummy2, buffer2.get(), bytes, w, h, format, mode)) == init);
  // 4:2:0 frames of whole chroma pairs and of the renderer's 2 x 2 cells.
  const bool drawable = w >= 4 && h >= 4 && w % 2 == 0 && h % 2 == 0;
  if (host.sized && format == formats[0] && drawable) expect(init == FEN_OK);
  if (!drawable) expect(init != FEN_OK);
  expect((init == FEN_OK) == (dummy != nullptr) && (init == FEN_OK) == (dummy2 != nullptr));
  if (init != FEN_OK) return 0;
  host.h[0] = dummy, host.h[1] = dummy2;

  host.setUp();
  // Background alignment on more than one worker would make the run depend
  // on timing: one worker (the caller) in those modes.
  if (mode != 0 && mode != 1) host.both([](fennic_Zoomlane *z) { return fennic_Zoomlane_setCoreSetting(z, 1, 0); });
  host.start_result = host.both([](fennic_Zoomlane *z) { return fennic_Zoomlane_start(z); }) == FEN_OK;
  host.started = host.start_result == 1 && host.sized;
  for (int f = 1 + in.ConsumeIntegralInRange<int>(0, 3); f > 0; f--) {
    if (rarely(in)) {
      host.in_order = false;
      host.setting();
    }
    host.frame();
  }
  for (fennic_Zoomlane &z : host.h) {
    expect(checked(fennic_Zoomlane_finalize(&z)) == FEN_OK && z == nullptr);
    expect(fennic_Zoomlane_zoomEx(&z, nullptr, nullptr, nullptr, 1.0) == FEN_ERROR_PARAM);
  }
  return 0;
}
