// Drives the zoom preview interface as a camera host does: buffer-size query,
// initialize, lens registration, settings, start, sensor samples and frames,
// queries, finalize; every value from the input, wild ones included. Every
// image plane is its own exactly sized heap block.
//
// Oracle: each call returns 0 or an OR of the documented codes; a buffer of
// the suggested size initialises; once start has accepted the configuration,
// a frame call made in order (every lens's sensor offsets given, all three
// images of the declared size, a finite ratio from the lowest switching
// ratio) draws and leaves its inputs untouched; finalize of an initialised
// handle succeeds (nothing left in the arena).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_values.h"
#include "image/fen_image.h"
#include "zoomlane/fennic_zoomlane.h"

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
  std::vector<fen_Uint8> copy() const {
    std::vector<fen_Uint8> v(plane[0].get(), plane[0].get() + bytes[0]);
    v.insert(v.end(), plane[1].get(), plane[1].get() + bytes[1]);
    return v;
  }
};

struct Host {
  FuzzedDataProvider &in;
  fennic_Zoomlane h = nullptr;
  fen_Int32 width = 0, height = 0, lenses = 0;
  bool sized = false;      // the buffer has the suggested size
  bool in_order = true;    // no call out of the documented order so far
  bool started = false;    // start returned 0 on a buffer of the suggested size
  int start_result = -1;   // -1 before start, else 0 / 1 when start failed / passed
  bool offsets[3] = {false, false, false};

  // One setting or query before start (or, out of order, after it).
  void setting() {
    fen_Int32 n = -1, k = 0;
    double d = 0.0;
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0:
        lens(wildDouble(in, 10.0, 120.0));
        break;
      case 1:
        k = index(in, 3);
        expect((checked(fennic_Zoomlane_setSwitchingZoomRatio(&h, k, wildDouble(in, 0.3, 8.0))) == FEN_OK) == (k >= 0 && k < 3));
        break;
      case 2:
        k = index(in, 3);
        expect((checked(fennic_Zoomlane_getSwitchingZoomRatio(&h, &d, k)) == FEN_OK) == (k >= 0 && k < 3));
        break;
      case 3:
        expect(checked(fennic_Zoomlane_getLensNum(&h, &n)) == FEN_OK && n == lenses);
        break;
      case 4:
        sensorOffsets(index(in, 3));
        break;
      case 5:
        d = wildDouble(in, 0.0, 1.0);
        expect((checked(fennic_Zoomlane_setWidestLensRectilineIntensity(&h, d)) == FEN_OK) == std::isfinite(d));
        break;
      case 6:
        checked(fennic_Zoomlane_setColorCorrectionEnabled(&h, in.ConsumeIntegral<fen_Int32>()));
        break;
      case 7:
        checked(fennic_Zoomlane_setCoreSetting(&h, in.ConsumeIntegralInRange<fen_Int32>(-1, 20), in.ConsumeIntegral<fen_Int32>()));
        break;
      case 8:
        expect(fennic_Zoomlane_setOisMode(&h, in.ConsumeIntegral<fen_Int32>()) == FEN_OK);
        break;
      case 9:
        k = index(in, 5);
        expect((checked(fennic_Zoomlane_setHallTimestampOffset(&h, in.ConsumeIntegral<fen_Int64>(), k)) == FEN_OK) ==
               (k >= 0 && k < 5));
        break;
      case 10:
        k = index(in, 6);
        expect((checked(fennic_Zoomlane_setHallSensorCoeff(&h, k, wildDouble(in, -2.0, 2.0))) == FEN_OK) == (k >= 0 && k < 6));
        break;
      case 11:
        k = in.ConsumeIntegralInRange<fen_Int32>(0, 0x7F);
        expect((checked(fennic_Zoomlane_setImuSensorAxes(&h, k)) == FEN_OK) == ((k & 0xF0) <= 0x50));
        break;
      case 12:
        k = in.ConsumeIntegralInRange<fen_Int32>(0, 0x3F);
        expect((checked(fennic_Zoomlane_setHallSensorAxes(&h, k)) == FEN_OK) == ((k & 0xF0) <= 0x10));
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
    double c[4];
    for (double &v : c) v = in.ConsumeBool() ? wildDouble(in, -0.2, 0.2) : 0.0;
    const fen_Int32 type = rarely(in) ? in.ConsumeIntegral<fen_Int32>() : in.ConsumeIntegralInRange<fen_Int32>(0, 2);
    const fen_Result r = checked(fennic_Zoomlane_registerLens(&h, type, c, angle));
    expect((r == FEN_OK) == (lenses < 3));
    lenses += r == FEN_OK;
  }

  void sensorOffsets(fen_Int32 lens) {
    const fen_Int64 gyro = wildInt64(in, -1000000, 1000000), frame = wildInt64(in, -1000000, 1000000);
    const fen_Result r = checked(fennic_Zoomlane_setSensorDataProperty(&h, gyro, frame, in.ConsumeIntegralInRange<fen_Int32>(0, 2) - 1, lens));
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
      for (int i = 0; i < n; i++) checked(fennic_Zoomlane_setSwitchingZoomRatio(&h, i, wildDouble(in, 0.3, 8.0)));
    for (int k = in.ConsumeIntegralInRange<int>(0, 8); k > 0; k--) setting();
  }

  void frameProperty() {
    const fen_Int32 lens = index(in, 3);
    const fen_Int64 t = wildInt64(in, 0, 4000000000LL);
    const fen_Int64 e = wildInt64(in, 0, 40000000), s = wildInt64(in, 0, 40000000);
    expect((checked(fennic_Zoomlane_setFrameProperty(&h, t, e, s, lens)) == FEN_OK) == (lens >= 0 && lens < 3));
  }

  void sample() {
    const fen_Int64 t = wildInt64(in, 0, 4000000000LL);
    const double x = wildDouble(in, -4, 4), y = wildDouble(in, -4, 4), z = wildDouble(in, -12, 12);
    fen_Result r = FEN_OK;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: r = checked(fennic_Zoomlane_addGyroData(&h, t, x, y, z)); break;
      case 1: r = checked(fennic_Zoomlane_addAccelerometerData(&h, t, x, y, z)); break;
      default: {
        const fen_Int32 lens = index(in, 3);
        r = checked(fennic_Zoomlane_addHallData(&h, t, lens, x, y));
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
    Image out(in, w, hh), a(in, w, hh), b(in, w, hh);
    const int given = rarely(in) ? in.ConsumeIntegralInRange<int>(0, 7) : 7;
    double R[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) checked(fennic_Zoomlane_getSwitchingZoomRatio(&h, &R[i], i));
    const double top = lenses == 3 ? R[2] : R[1];
    const double ratio = !in.ConsumeBool() ? R[0] + (top * 1.5 - R[0]) * in.ConsumeProbability<double>() : wildDouble(in, 0.0, 10.0);
    const std::vector<fen_Uint8> a0 = a.copy(), b0 = b.copy();
    const fen_Result r = checked(fennic_Zoomlane_zoomEx(&h, given & 1 ? &out.desc : nullptr, given & 2 ? &a.desc : nullptr,
                                                        given & 4 ? &b.desc : nullptr, ratio));
    expect(a.copy() == a0 && b.copy() == b0);
    // With two lenses the last ratio (about 9.2e18) stands for "never": a
    // ratio from there on is out of range.
    bool due = started && in_order && !odd && given == 7 && ratio >= R[0] && ratio < (lenses == 3 ? INFINITY : R[2]);
    for (int i = 0; i < lenses; i++) due = due && offsets[i];
    expect(!due || r == FEN_OK);
    fen_Int32 found = 0, c[8], fcode = 0;
    double x = 0.0, y = 0.0;
    const fen_Int32 lens = index(in, 3);
    const fen_Result q = checked(fennic_Zoomlane_getPointAfterZoom(&h, &found, &x, &y, lens, wildDouble(in, 0, width), wildDouble(in, 0, height)));
    expect(q != FEN_OK || found == 0 || found == 1);
    checked(fennic_Zoomlane_getZoomCropCorner(&h, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]));
    expect(checked(fennic_Zoomlane_getFcode(&h, &fcode)) == FEN_OK);
    if (r == FEN_OK) expect((fcode & 0x4003) == 0);
  }
};

}  // namespace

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
  host.sized = suggested > 0 && short_by == 0;
  fennic_Zoomlane dummy = (fennic_Zoomlane)buffer.get();
  const fen_Result init = checked(fennic_Zoomlane_initialize(&dummy, buffer.get(), bytes, w, h, format, mode));
  if (host.sized && format == formats[0]) expect(init == FEN_OK);
  expect((init == FEN_OK) == (dummy != nullptr));
  if (init != FEN_OK) return 0;
  host.h = dummy;

  host.setUp();
  // Background alignment on more than one worker would make the run depend
  // on timing: one worker (the caller) in those modes.
  if (mode != 0 && mode != 1) checked(fennic_Zoomlane_setCoreSetting(&host.h, 1, 0));
  host.start_result = checked(fennic_Zoomlane_start(&host.h)) == FEN_OK;
  host.started = host.start_result == 1 && host.sized;
  for (int f = 1 + in.ConsumeIntegralInRange<int>(0, 3); f > 0; f--) {
    if (rarely(in)) {
      host.in_order = false;
      host.setting();
    }
    host.frame();
  }
  expect(checked(fennic_Zoomlane_finalize(&host.h)) == FEN_OK && host.h == nullptr);
  expect(fennic_Zoomlane_zoomEx(&host.h, nullptr, nullptr, nullptr, 1.0) == FEN_ERROR_PARAM);
  return 0;
}
