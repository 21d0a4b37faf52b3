// Drives the lens correction interface as the camera stack does: size query,
// initialise, setters and getters, start, frames of every accepted format,
// finalise; parameters, settings and sizes come from the input, wild values
// included. Every image plane is its own exactly sized heap block. Beyond "no
// crash" it checks the interface's promises and traps on a broken one:
// documented result codes only, a consistent call on an accepted
// configuration succeeds, getters give back what was set, every output pixel
// is written, the input is left alone and an identity grid returns the frame.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "fuzz_values.h"
#include "rectiline/fennic_rectiline.h"
#include "rectiline/fennic_rectiline_engine.h"

namespace {

using fuzz_values::expect;
using fuzz_values::wildDouble;
using fuzz_values::wildInt;

constexpr fen_Result kOk = FEN_OK, kParam = FEN_ERROR_PARAM, kState = FEN_ERROR_STATE,
                     kMalloc = FEN_ERROR_MALLOC, kUnsupported = FEN_ERROR_UNSUPPORTED,
                     kNoRoom = FEN_ERROR_SYSCALL;

bool oneOf(fen_Result r, std::initializer_list<fen_Result> codes) {
  for (fen_Result c : codes)
    if (r == c) return true;
  return false;
}

// Accepted names first; then names the interface must refuse.
const char *const kNames[] = {"RGB888", "BGR888", "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR",
                              "YUV422_SEMIPLANAR", "UINT8", "NONE", "", nullptr};
constexpr int kAccepted = 5;

// Frames stay small: inputs at most 352 x 264, outputs at most 352 x 264.
constexpr int kMaxFrameW = 352, kMaxFrameH = 264;

// One frame of a format, each plane its own block of exactly the bytes the
// descriptor declares (pitch x rows, the last row without its padding).
struct Frame {
  std::vector<std::unique_ptr<fen_Uint8[]>> mem;
  std::vector<size_t> bytes;
  fennic_ImageBuffer buf = {};
  fennic_ImageBufferEx ex = {};
  int planes = 0;
  Frame(FuzzedDataProvider &in, int w, int h, fen_Int32 format, bool pitched) {
    buf.width = ex.width = w;
    buf.height = ex.height = h;
    // The image model's own plane geometry (rows and row bytes aligned to
    // the format), as a caller sizes its planes.
    const int sel_rows[3] = {1, 6, 9}, sel_row[3] = {4, 7, 10};
    for (int k = 0; k < 3; k++) {
      const int rows = fen_Image_getSize(w, h, format, sel_rows[k]);
      const int row = fen_Image_getSize(w, h, format, sel_row[k]);
      if (rows <= 0 || row <= 0) continue;
      const int pitch = row + (pitched ? in.ConsumeIntegralInRange<int>(0, 9) : 0);
      const size_t size = (size_t)pitch * (rows - 1) + row;
      mem.emplace_back(new fen_Uint8[size]);
      bytes.push_back(size);
      for (size_t i = 0; i < size; i++) mem.back()[i] = (fen_Uint8)(i * 131 + k * 17 + (i >> 9));
      if (in.remaining_bytes() > 0) mem.back()[in.ConsumeIntegralInRange<size_t>(0, size - 1)] = in.ConsumeIntegral<fen_Uint8>();
      buf.planes[k] = ex.planes[k] = mem.back().get();
      ex.pitches[k] = pitch;
      planes = k + 1;
    }
  }
  void fill(fen_Uint8 v) {
    for (size_t k = 0; k < mem.size(); k++) memset(mem[k].get(), v, bytes[k]);
  }
  std::vector<std::vector<fen_Uint8>> save() const {
    std::vector<std::vector<fen_Uint8>> v;
    for (size_t k = 0; k < mem.size(); k++) v.emplace_back(mem[k].get(), mem[k].get() + bytes[k]);
    return v;
  }
  bool same(const std::vector<std::vector<fen_Uint8>> &v) const {
    for (size_t k = 0; k < mem.size(); k++)
      if (memcmp(mem[k].get(), v[k].data(), bytes[k]) != 0) return false;
    return true;
  }
  // Calls `same(plane, offset, bytes)` on every row of pixels of every
  // plane (alignment padding and pitch slack excluded).
  template <class F>
  bool eachPixelRow(fen_Int32 format, F same) const {
    const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(format);
    for (int k = 0; k < planes; k++) {
      const fen_ImageFormatLayoutGroup &q = l->plane[k];
      const size_t rows = (size_t)((buf.height + (1 << q.row_shift) - 1) >> q.row_shift) * q.rows;
      const size_t row = (size_t)q.bytes * ((buf.width + q.pixels - 1) / q.pixels);
      for (size_t r = 0; r < rows; r++)
        if (!same(k, r * ex.pitches[k], row, r)) return false;
    }
    return true;
  }
  bool samePixels(fen_Int32 format, const std::vector<std::vector<fen_Uint8>> &v) const {
    return eachPixelRow(format, [&](int k, size_t at, size_t n, size_t) { return memcmp(mem[k].get() + at, v[k].data() + at, n) == 0; });
  }
  bool samePixels(fen_Int32 format, const Frame &o) const {
    return eachPixelRow(format, [&](int k, size_t at, size_t n, size_t r) {
      return memcmp(mem[k].get() + at, o.mem[k].get() + r * o.ex.pitches[k], n) == 0;
    });
  }
};

// What the fuzzer knows of the engine, mirrored from the calls it made.
struct Model {
  fen_Int32 in_w, in_h, out_w, out_h, format;
  bool table;
  bool zero_model;  // coefficients all zero in single precision
  double in_cx, in_cy, out_cx, out_cy;
  double strength = 1.0, grid_strength = 1.0;
  double zoom = 1.0;
  fen_Int32 crop[4];
  bool started = false, grid_ready = false, full_buffer = false;
  // Output pixels left to render for this input: a full 320 x 240 render
  // costs several milliseconds under the sanitizers.
  long budget = 160000;
};

// One frame call; mostly consistent, sometimes of the wrong size, with a
// missing plane or (pitched) with a pitch below the row.
void frameCall(FuzzedDataProvider &in, fennic_Rectiline *h, Model &m, bool distort, bool pitched) {
  const int flaw = in.ConsumeIntegralInRange<int>(0, 11);
  if (m.budget < (long)m.out_w * m.out_h) return;
  int iw = m.in_w, ih = m.in_h, ow = m.out_w, oh = m.out_h;
  if (flaw == 1) iw += in.ConsumeBool() ? 1 : -1;
  if (flaw == 2) oh += in.ConsumeBool() ? 1 : -1;
  if (iw < 1 || oh < 1 || iw > kMaxFrameW + 1 || ih > kMaxFrameH || ow > kMaxFrameW || oh > kMaxFrameH + 1) return;
  const bool in_place = flaw == 0 && iw == ow && ih == oh;
  Frame src(in, iw, ih, m.format, pitched);
  Frame dst(in, ow, oh, m.format, pitched);
  Frame *out = in_place ? &src : &dst;
  const fen_Uint8 canary = in.ConsumeIntegral<fen_Uint8>();
  if (!in_place) dst.fill(canary);
  if (flaw == 3) {
    Frame &f = in.ConsumeBool() ? src : dst;
    const int k = in.ConsumeIntegralInRange<int>(0, f.planes - 1);
    f.buf.planes[k] = f.ex.planes[k] = nullptr;
  }
  const bool short_pitch = flaw == 4 && pitched;
  if (short_pitch) src.ex.pitches[0] = fen_Image_getFormatLayout(m.format)->plane[0].bytes * iw - 1;
  const auto input = src.save();
  auto call = [&](Frame *o) {
    if (pitched)
      return distort ? fennic_Rectiline_distortEx(h, &o->ex, &src.ex) : fennic_Rectiline_processEx(h, &o->ex, &src.ex);
    return distort ? fennic_Rectiline_distort(h, &o->buf, &src.buf) : fennic_Rectiline_process(h, &o->buf, &src.buf);
  };
  const fen_Result r = call(out);
  m.budget -= (long)ow * oh;
  expect(oneOf(r, {kOk, kParam, kState, kMalloc, kUnsupported}));
  if (!m.started) return expect(r == kState || (flaw == 3 && r == kParam));
  if (flaw == 1 || flaw == 2) return expect(r == kState);
  if (flaw == 3 || short_pitch) return expect(r == kParam);
  if (distort && m.table) return expect(r == kParam);
  if (distort) {
    m.grid_ready = r != kParam;
    m.grid_strength = m.strength;
  }
  if (!m.grid_ready) return expect(r == kState);
  // An accepted configuration renders every consistent frame.
  expect(r == kOk);
  if (in_place) return;
  expect(src.same(input));
  if ((m.budget -= (long)ow * oh) < 0) return;
  // Every output pixel is written: a render over another canary gives the
  // same frame.
  const auto first = dst.save();
  dst.fill((fen_Uint8)~canary);
  expect(call(&dst) == kOk && dst.samePixels(m.format, first));
  // A grid that samples every pixel at its own position gives the frame back.
  const bool full_crop = m.crop[0] == 0 && m.crop[1] == 0 && m.crop[2] == m.in_w && m.crop[3] == m.in_h;
  const bool identity = !m.table && (m.zero_model || m.grid_strength == 0.0) && full_crop && m.in_w == m.out_w &&
                        m.in_h == m.out_h && m.in_cx == m.out_cx && m.in_cy == m.out_cy &&
                        m.zoom > 1.0 - 1e-6 && m.zoom < 1.0 + 1e-6;
  if (identity) expect(dst.samePixels(m.format, src));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  expect(strcmp(fennic_Rectiline_getVersion(), "Fennic Rectiline Ver.1.0.0 2021/08/01") == 0);

  // Parameters.
  const int name = in.ConsumeIntegralInRange<int>(0, 9);
  fennic_RectilineParams p = {};
  p.format = kNames[name];
  p.width = in.ConsumeIntegralInRange<int>(0, 15) == 15 ? wildInt(in, 0, 7000) : 320 + in.ConsumeIntegralInRange<int>(0, kMaxFrameW - 320);
  p.height = in.ConsumeIntegralInRange<int>(0, 15) == 15 ? wildInt(in, 0, 7000) : 240 + in.ConsumeIntegralInRange<int>(0, kMaxFrameH - 240);
  const int mode_pick = in.ConsumeIntegralInRange<int>(0, 9);
  p.mode = mode_pick < 5 ? 0 : mode_pick < 9 ? 1 : wildInt(in, -2, 3);
  std::vector<double> radius, value;
  bool table_ok = false;
  if (p.mode == FENNIC_RECTILINE_MODE_TABLE) {
    p.count = in.ConsumeIntegralInRange<int>(0, 7) == 7 ? wildInt(in, -2, 260) : in.ConsumeIntegralInRange<int>(2, 12);
    const int n = p.count > 0 && p.count <= 300 ? p.count : 0;
    radius.resize(n);
    value.resize(n);
    double r = in.ConsumeBool() ? wildDouble(in, -1, 1) : 0.0;
    for (int i = 0; i < n; i++) {
      radius[i] = r;
      value[i] = in.ConsumeIntegralInRange<int>(0, 15) == 15 ? wildDouble(in, -10, 10) : r * (0.7 + 0.6 * in.ConsumeProbability<double>());
      r += in.ConsumeIntegralInRange<int>(0, 15) == 15 ? wildDouble(in, -1, 1) : 0.05 + in.ConsumeProbability<double>() * 0.5;
    }
    p.radius = n > 0 || in.ConsumeBool() ? radius.data() : nullptr;
    p.value = n > 0 || in.ConsumeBool() ? value.data() : nullptr;
    table_ok = p.count >= 2 && p.count <= FENNIC_RECTILINE_MAX_TABLE_POINTS;
    for (int i = 0; table_ok && i < p.count; i++)
      table_ok = std::isfinite(radius[i]) && std::isfinite(value[i]) && (i == 0 || radius[i] > radius[i - 1]);
  } else {
    double *k[4] = {&p.k1, &p.k2, &p.k3, &p.k4};
    for (double *c : k) *c = in.ConsumeIntegralInRange<int>(0, 9) == 9 ? wildDouble(in, -1, 1) : (in.ConsumeProbability<double>() - 0.5) * (in.ConsumeBool() ? 0.6 : 0.0);
  }

  const bool size_ok = p.width >= 320 && p.width <= 6144 && p.height >= 240 && p.height <= 6144;
  const fen_Int32 suggested = fennic_Rectiline_getBufferSize(&p);
  expect((suggested > 0) == (size_ok && name < kAccepted));
  expect(fennic_Rectiline_getBufferSize(nullptr) == 0);
  // Large valid sizes are only sized, not built: frames stay small.
  if (size_ok && (p.width > kMaxFrameW || p.height > kMaxFrameH)) return 0;

  // The work buffer: mostly the suggested size, sometimes short or wild.
  fen_Int32 bytes = suggested;
  const int buffer_pick = in.ConsumeIntegralInRange<int>(0, 9);
  if (buffer_pick == 1) bytes = (fen_Int32)sizeof(fen_RectilineEngine) + in.ConsumeIntegralInRange<int>(-8, 8);
  if (buffer_pick == 2) bytes = suggested - in.ConsumeIntegralInRange<int>(1, 1 << 22);
  if (buffer_pick == 3) bytes = wildInt(in, -2, 64);
  if (buffer_pick == 4 && suggested > 0) bytes = suggested + in.ConsumeIntegralInRange<int>(1, 64);
  // One block reused by every input (fresh pages cost more than the engine's
  // whole set-up); all but the bytes handed over are poisoned, so the
  // sanitizer still sees any access outside them.
  static std::vector<char> block(64 << 20);
  const int shift = in.ConsumeIntegralInRange<int>(0, 7);
  if (bytes > 0 && (size_t)bytes + shift > block.size()) return 0;
  void *buffer = bytes > 0 || in.ConsumeBool() ? block.data() + shift : nullptr;
  struct Fence {
    Fence(char *at, fen_Int32 bytes) {
      ASAN_POISON_MEMORY_REGION(block.data(), block.size());
      if (bytes > 0) ASAN_UNPOISON_MEMORY_REGION(at, bytes);
    }
    ~Fence() { ASAN_UNPOISON_MEMORY_REGION(block.data(), block.size()); }
  } fence(block.data() + shift, bytes);
  fennic_Rectiline h = (fennic_Rectiline)(uintptr_t)0x10;
  const fen_Result ir = fennic_Rectiline_initialize(&h, buffer, bytes, &p);
  expect(oneOf(ir, {kOk, kParam, kNoRoom, kUnsupported, kMalloc}));
  const bool params_ok = size_ok && name < kAccepted &&
                         (p.mode == 0 ? std::isfinite(p.k1) && std::isfinite(p.k2) && std::isfinite(p.k3) && std::isfinite(p.k4)
                                      : p.mode == 1 && table_ok);
  if (ir == kOk) expect(params_ok && bytes >= (fen_Int32)sizeof(fen_RectilineEngine));
  if (buffer == nullptr || bytes < 1 || !size_ok) {
    expect(ir == kParam && h == (fennic_Rectiline)(uintptr_t)0x10);
    return 0;
  }
  // A buffer of the suggested size always holds the engine.
  if (suggested > 0 && bytes >= suggested) expect(ir != kNoRoom && ir != kMalloc);
  if (name >= kAccepted) expect(ir == kUnsupported || ir == kNoRoom);
  if (ir != kOk) {
    // A refused engine refuses every later call.
    if (h != nullptr) {
      double s;
      expect(fennic_Rectiline_getCorrectionStrength(&h, &s) == kState);
      expect(fennic_Rectiline_start(&h) == kState);
      expect(fennic_Rectiline_finalize(&h) == kState);
    }
    return 0;
  }
  expect(h != nullptr);

  Model m = {};
  m.in_w = m.out_w = p.width;
  m.in_h = m.out_h = p.height;
  m.format = fen_Image_getImageFormat(p.format);
  m.table = p.mode == FENNIC_RECTILINE_MODE_TABLE;
  m.zero_model = m.table || ((float)p.k1 == 0.0f && (float)p.k2 == 0.0f && (float)p.k3 == 0.0f && (float)p.k4 == 0.0f);
  m.in_cx = m.out_cx = p.width * 0.5;
  m.in_cy = m.out_cy = p.height * 0.5;
  m.crop[0] = m.crop[1] = 0;
  m.crop[2] = p.width;
  m.crop[3] = p.height;
  m.full_buffer = suggested > 0 && bytes >= suggested;
  double s;
  fen_Int32 c[4];

  // Mostly a small output: renders cost time.
  if (in.ConsumeIntegralInRange<int>(0, 3) != 3) {
    const fen_Int32 w = in.ConsumeIntegralInRange<fen_Int32>(1, 200), hh = in.ConsumeIntegralInRange<fen_Int32>(1, 150);
    expect(fennic_Rectiline_setOutputImageSize(&h, w, hh) == kOk);
    m.out_w = w, m.out_h = hh, m.out_cx = w * 0.5, m.out_cy = hh * 0.5;
  }

  // Before start.
  for (int ops = in.ConsumeIntegralInRange<int>(0, 4); ops > 0; ops--) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {
        fen_Int32 w = -1, hh = -1;
        expect(fennic_Rectiline_getRecommendedOutputSize(&h, &w, &hh) == kOk);
        expect(w > 0 && hh > 0);
        if (in.ConsumeBool() && w <= kMaxFrameW && hh <= kMaxFrameH) {
          expect(fennic_Rectiline_setOutputImageSize(&h, w, hh) == kOk);
          m.out_w = w, m.out_h = hh, m.out_cx = w * 0.5, m.out_cy = hh * 0.5;
        }
        break;
      }
      case 1: {
        const fen_Int32 w = wildInt(in, 1, kMaxFrameW), hh = wildInt(in, 1, kMaxFrameH);
        const fen_Result r = fennic_Rectiline_setOutputImageSize(&h, w, hh);
        expect(r == (w > 0 && hh > 0 ? kOk : kParam));
        if (r == kOk) m.out_w = w, m.out_h = hh, m.out_cx = w * 0.5, m.out_cy = hh * 0.5;
        break;
      }
      case 2: {
        double x = wildDouble(in, -10, kMaxFrameW + 10), y = wildDouble(in, -10, kMaxFrameH + 10);
        // A hair below a whole pixel: half-axes of next to no extent.
        if (in.ConsumeIntegralInRange<int>(0, 3) == 3) x = std::ceil(x) - 1e-9, y = std::ceil(y) - 1e-9;
        const fen_Result r = fennic_Rectiline_setInputCenter(&h, x, y);
        const bool ok = std::isfinite(x) && std::isfinite(y) && x <= 16777216.0 && y <= 16777216.0;
        expect(r == (ok ? kOk : kParam));
        if (ok) m.in_cx = m.out_cx = x, m.in_cy = m.out_cy = y;
        break;
      }
      case 3:
      case 4: {
        const double v = wildDouble(in, 0, 1);
        const fen_Result r = fennic_Rectiline_setCorrectionStrength(&h, v);
        expect(r == (v >= 0.0 && v <= 1.0 ? kOk : kParam));
        if (r == kOk) m.strength = v;
        expect(fennic_Rectiline_getCorrectionStrength(&h, &s) == kOk && (s == m.strength));
        break;
      }
      case 5:
        expect(fennic_Rectiline_setZoomRatio(&h, 2.0) == kState);
        expect(fennic_Rectiline_getCropRect(&h, &c[0], &c[1], &c[2], &c[3]) == kState);
        expect(fennic_Rectiline_setCropRect(&h, 0, 0, 8, 8) == kState);
        break;
      case 6:
        frameCall(in, &h, m, in.ConsumeBool(), in.ConsumeBool());
        break;
      default:
        expect(fennic_Rectiline_getRecommendedOutputSize(&h, nullptr, &c[0]) == kParam);
        expect(fennic_Rectiline_getCorrectionStrength(&h, nullptr) == kParam);
        expect(fennic_Rectiline_start(nullptr) == kParam);
        break;
    }
  }

  // Defaults are resolved at start.
  if (m.in_cx < 0) m.in_cx = m.in_w * 0.5;
  if (m.in_cy < 0) m.in_cy = m.in_h * 0.5;
  if (m.out_cx < 0) m.out_cx = m.in_cx * m.out_w / m.in_w;
  if (m.out_cy < 0) m.out_cy = m.in_cy * m.out_h / m.in_h;
  const fen_Result sr = fennic_Rectiline_start(&h);
  expect(oneOf(sr, {kOk, kParam, kMalloc, kState}));
  // A small output on a buffer of the suggested size always starts.
  if (m.full_buffer && m.out_w <= kMaxFrameW && m.out_h <= kMaxFrameH) expect(sr == kOk);
  m.started = sr == kOk;
  m.grid_ready = m.started;
  m.grid_strength = m.strength;
  if (m.started) expect(fennic_Rectiline_start(&h) == kState);

  // Running.
  for (int ops = in.ConsumeIntegralInRange<int>(1, 5); ops > 0; ops--) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {
        const double z = in.ConsumeBool() ? wildDouble(in, 0.5, 4) : 1.0 + in.ConsumeProbability<double>() * 3;
        const fen_Result r = fennic_Rectiline_setZoomRatio(&h, z);
        expect(oneOf(r, {kOk, kParam, kState}));
        if (!(z >= 1.0 && std::isfinite(z))) expect(r == kParam);
        else if (!m.started) expect(r == kState);
        if (r == kOk) m.zoom = z;
        break;
      }
      case 1: {
        fen_Int32 q[4];
        for (fen_Int32 &v : q) v = wildInt(in, -40, 400);
        const fen_Result r = fennic_Rectiline_setCropRect(&h, q[0], q[1], q[2], q[3]);
        const bool rect_ok = q[2] > q[0] && q[3] > q[1];
        expect(oneOf(r, {kOk, kParam, kState}));
        if (!rect_ok) expect(r == kParam);
        else if (!m.started) expect(r == kState);
        if (rect_ok && m.started) {
          memcpy(m.crop, q, sizeof q);
          m.grid_ready = r == kOk;
          m.grid_strength = m.strength;
          // Table grids ignore the rectangle: they rebuild as at start.
          if (m.table) expect(r == kOk);
        }
        break;
      }
      case 2: {
        const fen_Result r = fennic_Rectiline_getCropRect(&h, &c[0], &c[1], &c[2], &c[3]);
        expect(r == (m.started ? kOk : kState));
        if (r == kOk) expect(memcmp(c, m.crop, sizeof c) == 0);
        break;
      }
      case 3: {
        const double v = wildDouble(in, 0, 1);
        const fen_Result r = fennic_Rectiline_setCorrectionStrength(&h, v);
        expect(r == (v >= 0.0 && v <= 1.0 ? kOk : kParam));
        if (r == kOk) m.strength = v;
        expect(fennic_Rectiline_getCorrectionStrength(&h, &s) == kOk && s == m.strength);
        break;
      }
      case 4:
        expect(fennic_Rectiline_setOutputImageSize(&h, 320, 240) == (m.started ? kState : kOk));
        if (!m.started) m.out_w = 320, m.out_h = 240, m.out_cx = 160, m.out_cy = 120;
        break;
      default:
        frameCall(in, &h, m, in.ConsumeIntegralInRange<int>(0, 3) == 0, in.ConsumeBool());
        break;
    }
  }

  expect(fennic_Rectiline_finalize(&h) == kOk && h == nullptr);
  expect(fennic_Rectiline_finalize(&h) == kParam);
  return 0;
}
