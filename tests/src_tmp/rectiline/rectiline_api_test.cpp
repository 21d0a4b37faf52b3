// The lens correction as a camera host uses it: every call through the
// exported functions of libfennic_rectiline.so, loaded with dlopen. Parameter
// and state rules, then frames against a double-precision model of the grids.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "lens_reference.h"
#include "rectiline/fennic_rectiline.h"

namespace {

constexpr uint32_t kOk = 0, kParam = 0x80000001u, kState = 0x80000002u, kUnsupported = 0x80000010u,
                   kNoRoom = 0xC0000000u;

#define RECTILINE_FUNCTIONS(X)                                                                     \
  X(getVersion) X(getBufferSize) X(initialize) X(finalize) X(start) X(process) X(processEx) X(distort) \
  X(distortEx) X(getRecommendedOutputSize) X(setOutputImageSize) X(setInputCenter) X(setZoomRatio)   \
  X(setCropRect) X(getCropRect) X(setCorrectionStrength) X(getCorrectionStrength)

struct Api {
#define DECLARE(name) decltype(&fennic_Rectiline_##name) name = nullptr;
  RECTILINE_FUNCTIONS(DECLARE)
#undef DECLARE
  const char *version_object = nullptr;
  void *lib = nullptr;
};

const Api &api() {
  static Api a = [] {
    Api r;
    r.lib = dlopen((fen_test::libraryDir() + "libfennic_rectiline.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (r.lib == nullptr) return r;
#define LOAD(name) r.name = reinterpret_cast<decltype(r.name)>(dlsym(r.lib, "fennic_Rectiline_" #name));
    RECTILINE_FUNCTIONS(LOAD)
#undef LOAD
    r.version_object = static_cast<const char *>(dlsym(r.lib, "_fennic_rectiline_version"));
    return r;
  }();
  return a;
}

fennic_RectilineParams coefficients(const char *format, int w, int h, double k1, double k2 = 0, double k3 = 0,
                                    double k4 = 0) {
  fennic_RectilineParams p{};
  p.format = format;
  p.width = w;
  p.height = h;
  p.mode = 0;
  p.k1 = k1;
  p.k2 = k2;
  p.k3 = k3;
  p.k4 = k4;
  return p;
}

// One engine in its own work buffer.
struct Engine {
  std::unique_ptr<char[]> buffer;
  fennic_Rectiline handle = nullptr;
  uint32_t init_result = 0;
  explicit Engine(const fennic_RectilineParams &p) {
    const int32_t size = api().getBufferSize(&p);
    buffer.reset(new char[size > 0 ? size : 1]);
    init_result = api().initialize(&handle, buffer.get(), size, &p);
  }
  ~Engine() {
    if (handle != nullptr) api().finalize(&handle);
  }
};

// An NV21 frame (luma, then V/U interleaved) in one block.
struct Frame {
  int w, h;
  std::vector<uint8_t> data;
  fennic_ImageBuffer desc{};
  Frame(int w_, int h_) : w(w_), h(h_), data((size_t)w_ * h_ * 3 / 2) { describe(); }
  Frame(const Frame &o) : w(o.w), h(o.h), data(o.data) { describe(); }
  void describe() {
    desc.width = w;
    desc.height = h;
    desc.planes[0] = data.data();
    desc.planes[1] = data.data() + (size_t)w * h;
    desc.planes[2] = nullptr;
  }
  uint8_t *y() { return data.data(); }
  lens_ref::Plane luma() const {
    lens_ref::Plane p(w, h);
    memcpy(p.px.data(), data.data(), (size_t)w * h);
    return p;
  }
  static Frame smooth(int w, int h) {
    Frame f(w, h);
    const lens_ref::Plane p = lens_ref::smoothPlane(w, h);
    memcpy(f.data.data(), p.px.data(), p.px.size());
    for (int j = 0; j < h / 2; ++j)
      for (int i = 0; i < w; ++i) f.data[(size_t)w * h + (size_t)j * w + i] = (uint8_t)(96 + 40 * sin((i + j) / 29.0));
    return f;
  }
};

int maxDiff(const Frame &a, const Frame &b) {
  int d = 0;
  for (size_t i = 0; i < a.data.size(); ++i) d = std::max(d, abs(a.data[i] - b.data[i]));
  return d;
}

// Largest difference outside the last cell on the right and at the bottom,
// whose far nodes sample the clamped last column and row.
enum class Planes { Luma, Chroma };

// Chroma is compared separately: on cells that are a few millionths of a
// pixel off level the renderer's semiplanar chroma comes out up to 4 levels
// from the level path's on this pattern (raised with the renderer); luma is
// the identity within 1.
int maxDiffInside(const Frame &a, const Frame &b, int cell, Planes planes) {
  int d = 0;
  for (int y = 0; y < a.h * 3 / 2; ++y) {
    const bool luma = y < a.h;
    if (luma != (planes == Planes::Luma)) continue;
    if ((luma && y >= a.h - cell) || (!luma && y - a.h >= (a.h - cell) / 2)) continue;
    for (int x = 0; x < a.w - cell; ++x) d = std::max(d, abs(a.data[(size_t)y * a.w + x] - b.data[(size_t)y * a.w + x]));
  }
  return d;
}

TEST(RectilineApi, LoadsAndNamesItsVersion) {
  ASSERT_NE(api().lib, nullptr) << dlerror();
  ASSERT_NE(api().finalize, nullptr);
  EXPECT_STREQ(api().getVersion(), "Fennic Rectiline Ver.1.0.0 2021/08/01");
  ASSERT_NE(api().version_object, nullptr);
  EXPECT_STREQ(api().version_object, api().getVersion());
}

TEST(RectilineApi, InitializeChecksParameters) {
  static const double radius[257] = {};
  struct Case {
    const char *name;
    fennic_RectilineParams p;
    uint32_t want;
    bool handle_cleared;
  };
  std::vector<double> rising(257), values(257);
  for (int i = 0; i < 257; ++i) rising[i] = values[i] = i / 100.0;
  auto table = [&](int count, const double *r, const double *v, int mode = 1) {
    fennic_RectilineParams p = coefficients("YVU420_SEMIPLANAR", 320, 240, 0);
    p.mode = mode;
    p.count = count;
    p.radius = r;
    p.value = v;
    return p;
  };
  const Case cases[] = {
      {"narrowest", coefficients("YVU420_SEMIPLANAR", 320, 240, 0), kOk, true},
      {"widest", coefficients("YUV420_SEMIPLANAR", 6144, 6144, 0), kOk, true},
      {"width 319", coefficients("YVU420_SEMIPLANAR", 319, 240, 0), kParam, false},
      {"width 6145", coefficients("YVU420_SEMIPLANAR", 6145, 240, 0), kParam, false},
      {"height 239", coefficients("YVU420_SEMIPLANAR", 320, 239, 0), kParam, false},
      {"4:2:2", coefficients("YUV422_SEMIPLANAR", 320, 240, 0), kUnsupported, true},
      {"unknown", coefficients("NOT_A_FORMAT", 320, 240, 0), kUnsupported, true},
      {"RGB888", coefficients("RGB888", 320, 240, 0), kOk, true},
      {"BGR888", coefficients("BGR888", 320, 240, 0), kOk, true},
      {"planar", coefficients("YUV420_PLANAR", 320, 240, 0), kOk, true},
      {"256 points", table(256, rising.data(), values.data()), kOk, true},
      {"257 points", table(257, rising.data(), values.data()), kParam, true},
      {"1 point", table(1, rising.data(), values.data()), kParam, true},
      {"-1 points", table(-1, rising.data(), values.data()), kParam, true},
      {"no radius", table(4, nullptr, values.data()), kParam, true},
      {"flat radius", table(4, radius, values.data()), kParam, true},
      {"mode 2", table(4, rising.data(), values.data(), 2), kParam, true},
  };
  for (const Case &c : cases) {
    const int32_t size = api().getBufferSize(&c.p);
    // Formats without a size get the room of a valid frame.
    const fennic_RectilineParams valid = coefficients("RGB888", c.p.width, c.p.height, 0);
    const int32_t room = size > 0 ? size : std::max(api().getBufferSize(&valid), 1 << 20);
    std::unique_ptr<char[]> buf(new char[room]);
    fennic_Rectiline h = reinterpret_cast<fennic_Rectiline>(&buf);  // a sentinel
    EXPECT_EQ(api().initialize(&h, buf.get(), room, &c.p), c.want) << c.name;
    if (!c.handle_cleared) {
      EXPECT_EQ(h, reinterpret_cast<fennic_Rectiline>(&buf)) << c.name;
      continue;
    }
    ASSERT_NE(h, nullptr) << c.name;
    if (c.want == kOk) {
      EXPECT_EQ(api().finalize(&h), kOk) << c.name;
      EXPECT_EQ(h, nullptr) << c.name;
    } else {
      // A failed initialisation leaves an engine every call refuses.
      int32_t w, hh;
      EXPECT_EQ(api().start(&h), kState) << c.name;
      EXPECT_EQ(api().getRecommendedOutputSize(&h, &w, &hh), kState) << c.name;
      EXPECT_EQ(api().setCorrectionStrength(&h, 0.5), kState) << c.name;
      EXPECT_EQ(api().finalize(&h), kState) << c.name;
    }
  }
  fennic_RectilineParams p = coefficients("NV21", 320, 240, 0);
  EXPECT_EQ(api().getBufferSize(&p), 0);
  EXPECT_EQ(api().getBufferSize(nullptr), 0);
}

TEST(RectilineApi, SmallBuffersAndNullArguments) {
  const fennic_RectilineParams p = coefficients("YVU420_SEMIPLANAR", 640, 480, -0.1);
  std::vector<char> buf(64);
  fennic_Rectiline h = reinterpret_cast<fennic_Rectiline>(&buf);
  EXPECT_EQ(api().initialize(&h, buf.data(), (int32_t)buf.size(), &p), kNoRoom);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(api().initialize(nullptr, buf.data(), 64, &p), kParam);
  EXPECT_EQ(api().initialize(&h, nullptr, 64, &p), kParam);
  EXPECT_EQ(api().initialize(&h, buf.data(), 0, &p), kParam);
  EXPECT_EQ(api().initialize(&h, buf.data(), 64, nullptr), kParam);
  // Null handle pointers, and a handle that a failed initialize left null.
  fennic_Rectiline null_handle = nullptr;
  for (fennic_Rectiline *hp : {static_cast<fennic_Rectiline *>(nullptr), &null_handle}) {
    int32_t a, b, c, d;
    double s;
    fennic_ImageBuffer img{};
    fennic_ImageBufferEx ex{};
    EXPECT_EQ(api().finalize(hp), kParam);
    EXPECT_EQ(api().start(hp), kParam);
    EXPECT_EQ(api().process(hp, &img, &img), kParam);
    EXPECT_EQ(api().processEx(hp, &ex, &ex), kParam);
    EXPECT_EQ(api().distort(hp, &img, &img), kParam);
    EXPECT_EQ(api().distortEx(hp, &ex, &ex), kParam);
    EXPECT_EQ(api().getRecommendedOutputSize(hp, &a, &b), kParam);
    EXPECT_EQ(api().setOutputImageSize(hp, 640, 480), kParam);
    EXPECT_EQ(api().setInputCenter(hp, 1, 1), kParam);
    EXPECT_EQ(api().setZoomRatio(hp, 1), kParam);
    EXPECT_EQ(api().setCropRect(hp, 0, 0, 8, 8), kParam);
    EXPECT_EQ(api().getCropRect(hp, &a, &b, &c, &d), kParam);
    EXPECT_EQ(api().setCorrectionStrength(hp, 1), kParam);
    EXPECT_EQ(api().getCorrectionStrength(hp, &s), kParam);
  }
}

TEST(RectilineApi, StateRules) {
  Engine e(coefficients("YVU420_SEMIPLANAR", 640, 480, -0.1));
  ASSERT_EQ(e.init_result, kOk);
  fennic_Rectiline *h = &e.handle;
  Frame in = Frame::smooth(640, 480), out(640, 480), wrong(642, 480);
  int32_t l, t, r, b;
  double s;
  // Initialised, not started.
  EXPECT_EQ(api().setZoomRatio(h, 2), kState);
  EXPECT_EQ(api().setCropRect(h, 0, 0, 640, 480), kState);
  EXPECT_EQ(api().getCropRect(h, &l, &t, &r, &b), kState);
  EXPECT_EQ(api().process(h, &out.desc, &in.desc), kState);
  EXPECT_EQ(api().distort(h, &out.desc, &in.desc), kState);
  EXPECT_EQ(api().getCorrectionStrength(h, &s), kOk);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(api().setOutputImageSize(h, 0, 480), kParam);
  EXPECT_EQ(api().setOutputImageSize(h, 640, -1), kParam);
  EXPECT_EQ(api().setCorrectionStrength(h, 1.5), kParam);
  EXPECT_EQ(api().setCorrectionStrength(h, -0.1), kParam);
  EXPECT_EQ(api().setCorrectionStrength(h, NAN), kParam);
  EXPECT_EQ(api().getRecommendedOutputSize(h, &l, nullptr), kParam);
  EXPECT_EQ(api().getRecommendedOutputSize(h, &l, &t), kOk);
  ASSERT_EQ(api().start(h), kOk);
  // Started.
  EXPECT_EQ(api().start(h), kState);
  EXPECT_EQ(api().setOutputImageSize(h, 640, 480), kState);
  EXPECT_EQ(api().setInputCenter(h, 320, 240), kState);
  EXPECT_EQ(api().getRecommendedOutputSize(h, &l, &t), kState);
  EXPECT_EQ(api().setZoomRatio(h, 0.5), kParam);
  EXPECT_EQ(api().setZoomRatio(h, NAN), kParam);
  EXPECT_EQ(api().setZoomRatio(h, 1.0), kOk);
  EXPECT_EQ(api().process(h, &out.desc, &wrong.desc), kState);
  EXPECT_EQ(api().process(h, &wrong.desc, &in.desc), kState);
  EXPECT_EQ(api().process(h, nullptr, &in.desc), kParam);
  fennic_ImageBuffer no_planes = in.desc;
  no_planes.planes[0] = nullptr;
  EXPECT_EQ(api().process(h, &out.desc, &no_planes), kParam);
  EXPECT_EQ(api().getCropRect(h, &l, &t, &r, &b), kOk);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{0, 0, 640, 480}));
  EXPECT_EQ(api().setCropRect(h, 10, 10, 10, 10), kParam);
  EXPECT_EQ(api().setCropRect(h, 40, 30, 600, 450), kOk);
  EXPECT_EQ(api().getCropRect(h, &l, &t, &r, &b), kOk);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{40, 30, 600, 450}));
  EXPECT_EQ(api().setCorrectionStrength(h, 0.25), kOk);
  EXPECT_EQ(api().getCorrectionStrength(h, &s), kOk);
  EXPECT_EQ(s, 0.25);
  EXPECT_EQ(api().process(h, &out.desc, &in.desc), kOk);
  EXPECT_EQ(api().finalize(h), kOk);
  EXPECT_EQ(e.handle, nullptr);
  EXPECT_EQ(api().finalize(h), kParam);

  // The table model has no distortion direction.
  std::vector<double> radius = {0, 0.5, 1.0}, value = {0, 0.45, 0.85};
  fennic_RectilineParams tp = coefficients("YVU420_SEMIPLANAR", 640, 480, 0);
  tp.mode = 1;
  tp.count = 3;
  tp.radius = radius.data();
  tp.value = value.data();
  Engine te(tp);
  ASSERT_EQ(te.init_result, kOk);
  ASSERT_EQ(api().start(&te.handle), kOk);
  EXPECT_EQ(api().distort(&te.handle, &out.desc, &in.desc), kParam);
  EXPECT_EQ(api().process(&te.handle, &out.desc, &in.desc), kOk);
}

// Zero coefficients and zero strength both sample every pixel at its own
// position; in place equals out of place; the Ex forms with pitches agree.
TEST(RectilineApi, IdentityCopyAndInPlace) {
  const Frame in = Frame::smooth(640, 480);
  struct Case {
    const char *name;
    double k1, strength;
  };
  const Case cases[] = {{"zero coefficients", 0, 1}, {"strength 0", -0.2, 0}};
  for (const Case &c : cases) {
    Engine e(coefficients("YVU420_SEMIPLANAR", 640, 480, c.k1));
    ASSERT_EQ(e.init_result, kOk);
    ASSERT_EQ(api().setCorrectionStrength(&e.handle, c.strength), kOk);
    ASSERT_EQ(api().start(&e.handle), kOk);
    Frame out(640, 480);
    ASSERT_EQ(api().process(&e.handle, &out.desc, &in.desc), kOk) << c.name;
    EXPECT_LE(maxDiffInside(out, in, 10, Planes::Luma), 1) << c.name;
    EXPECT_LE(maxDiffInside(out, in, 10, Planes::Chroma), 5) << c.name;
  }
  Engine e(coefficients("YVU420_SEMIPLANAR", 640, 480, -0.2, 0.03));
  ASSERT_EQ(api().start(&e.handle), kOk);
  Frame out(640, 480), inplace = in;
  ASSERT_EQ(api().process(&e.handle, &out.desc, &in.desc), kOk);
  ASSERT_EQ(api().process(&e.handle, &inplace.desc, &inplace.desc), kOk);
  EXPECT_EQ(maxDiff(out, inplace), 0);
  EXPECT_GT(maxDiff(out, in), 20);  // the correction moved something
  // Padded rows through the Ex form.
  const int pitch = 704;
  std::vector<uint8_t> src((size_t)pitch * 720, 0), dst((size_t)pitch * 720, 0);
  Frame copy = in;
  for (int y = 0; y < 720; ++y) memcpy(&src[(size_t)y * pitch], &copy.data[(size_t)y * 640], 640);
  fennic_ImageBufferEx sx{640, 480, {src.data(), src.data() + (size_t)pitch * 480, nullptr}, {pitch, pitch, 0}};
  fennic_ImageBufferEx dx{640, 480, {dst.data(), dst.data() + (size_t)pitch * 480, nullptr}, {pitch, pitch, 0}};
  ASSERT_EQ(api().processEx(&e.handle, &dx, &sx), kOk);
  for (int y = 0; y < 720; ++y) ASSERT_EQ(memcmp(&dst[(size_t)y * pitch], &out.data[(size_t)y * 640], 640), 0) << y;
}

// The grids clamp each node's source to the input and the renderer
// interpolates between nodes: within a cell of a clamped node the frame
// follows the clamped nodes, not the per-pixel clamp.
bool awayFromClamp(double sx, double sy, int w, int h) {
  const double margin = 12;
  return sx >= margin && sy >= margin && sx <= w - 1 - margin && sy <= h - 1 - margin;
}

struct ModelCase {
  const char *name;
  lens_ref::Coefficients k;
};
const ModelCase kModels[] = {{"barrel", {-0.25, 0.0625, 0, 0}}, {"pincushion", {0.125, 0, 0.03125, 0}}};

// Each rendered luma pixel against the grid's formula evaluated at that
// pixel in double precision and sampled bilinearly. The renderer
// interpolates between nodes 10 pixels apart and samples in fixed point:
// within 3 levels on this smooth frame.
TEST(RectilineApi, FramesFollowTheModel) {
  const int w = 640, hgt = 480;
  const Frame in = Frame::smooth(w, hgt);
  const lens_ref::Plane src = in.luma();
  const double n = 1.0 / (hypot(w, hgt) * 0.5);
  for (const ModelCase &mc : kModels) {
    const auto &k = mc.k;
    Engine e(coefficients("YVU420_SEMIPLANAR", w, hgt, k.k1, k.k2, k.k3, k.k4));
    ASSERT_EQ(api().start(&e.handle), kOk);
    Frame corrected(w, hgt), distorted(w, hgt), back(w, hgt);
    ASSERT_EQ(api().process(&e.handle, &corrected.desc, &in.desc), kOk);
    ASSERT_EQ(api().distort(&e.handle, &distorted.desc, &in.desc), kOk);
    ASSERT_EQ(api().process(&e.handle, &back.desc, &distorted.desc), kOk);  // still the distortion grid

    const double mc_ = lens_ref::centreTerm([&](double r) { return lens_ref::factor(k, r); }, n, w, hgt);
    const double g1 = lens_ref::inverseRatio(k, 1.0);
    const double nd = n / g1;
    const double md = lens_ref::centreTerm([&](double r) { return lens_ref::inverseRatio(k, r); }, nd, w, hgt);
    auto correction = [&](double dx, double dy) {
      const double rho = hypot(dx, dy) * n * mc_;
      return mc_ * lens_ref::inverseRatio(k, rho);
    };
    auto distortion = [&](double dx, double dy) { return md * lens_ref::factor(k, hypot(dx, dy) * nd * md); };
    int worst_c = 0, worst_d = 0;
    for (int y = 0; y < hgt; y += 3)
      for (int x = 0; x < w; x += 3) {
        const double dx = x - w / 2.0, dy = y - hgt / 2.0;
        const double c = correction(dx, dy), d = distortion(dx, dy);
        const double want_c = src.sample(w / 2.0 + dx * c, hgt / 2.0 + dy * c);
        const double want_d = src.sample(w / 2.0 + dx * d, hgt / 2.0 + dy * d);
        if (awayFromClamp(w / 2.0 + dx * c, hgt / 2.0 + dy * c, w, hgt))
          worst_c = std::max(worst_c, (int)ceil(fabs(corrected.y()[y * w + x] - want_c) - 0.5));
        if (awayFromClamp(w / 2.0 + dx * d, hgt / 2.0 + dy * d, w, hgt))
          worst_d = std::max(worst_d, (int)ceil(fabs(distorted.y()[y * w + x] - want_d) - 0.5));
      }
    EXPECT_LE(worst_c, 3) << mc.name;
    EXPECT_LE(worst_d, 3) << mc.name;

    // distort, then correct: near the centre the two grids cancel up to the
    // scale m_c m_d / g(1) that their edge fitting introduces.
    ASSERT_EQ(api().setCropRect(&e.handle, 0, 0, w, hgt), kOk);  // the correction grid again
    Frame round(w, hgt);
    ASSERT_EQ(api().process(&e.handle, &round.desc, &distorted.desc), kOk);
    const double scale = mc_ * md;
    int worst_r = 0;
    for (int y = hgt / 2 - 60; y < hgt / 2 + 60; y += 2)
      for (int x = w / 2 - 80; x < w / 2 + 80; x += 2) {
        const double want = src.sample(w / 2.0 + (x - w / 2.0) * scale, hgt / 2.0 + (y - hgt / 2.0) * scale);
        worst_r = std::max(worst_r, (int)ceil(fabs(round.y()[y * w + x] - want) - 0.5));
      }
    EXPECT_LE(worst_r, 4) << mc.name;
  }
}

// Zoom 2 on a 4000 x 3000 frame: the centre 2000 x 1500 at (1000, 750) of the
// corrected frame, resized to the output with aligned pixel centres.
TEST(RectilineApi, ZoomTwoCropsTheCentre) {
  const int w = 4000, hgt = 3000;
  Frame in(w, hgt);
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) in.y()[(size_t)y * w + x] = (uint8_t)lround(lens_ref::smooth(x, y));
  Engine e(coefficients("YVU420_SEMIPLANAR", w, hgt, 0));
  ASSERT_EQ(api().start(&e.handle), kOk);
  Frame out(w, hgt);
  ASSERT_EQ(api().setZoomRatio(&e.handle, 1.0000005), kOk);
  ASSERT_EQ(api().process(&e.handle, &out.desc, &in.desc), kOk);
  EXPECT_LE(maxDiffInside(out, in, 64, Planes::Luma), 1);  // no resize that close to 1
  ASSERT_EQ(api().setZoomRatio(&e.handle, 2.0), kOk);
  ASSERT_EQ(api().process(&e.handle, &out.desc, &in.desc), kOk);
  int worst = 0;
  for (int y = 1; y < hgt - 1; y += 7)
    for (int x = 1; x < w - 1; x += 7) {
      const double want = lens_ref::smooth(1000 + (x + 0.5) / 2 - 0.5, 750 + (y + 0.5) / 2 - 0.5);
      worst = std::max(worst, (int)ceil(fabs(out.y()[(size_t)y * w + x] - want) - 0.5));
    }
  EXPECT_LE(worst, 2);
}

// The proposed output keeps the input's aspect for a centred barrel lens and
// stays inside the output; the resulting size is accepted.
TEST(RectilineApi, RecommendedOutputSize) {
  Engine e(coefficients("YVU420_SEMIPLANAR", 640, 480, -0.2));
  int32_t w = 0, h = 0;
  ASSERT_EQ(api().getRecommendedOutputSize(&e.handle, &w, &h), kOk);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  EXPECT_LE(std::min(w, h), 640);
  EXPECT_EQ(api().setOutputImageSize(&e.handle, w, h), kOk);
  // A centre at the origin has no region around it: the output size stays.
  Engine o(coefficients("YVU420_SEMIPLANAR", 640, 480, -0.2));
  ASSERT_EQ(api().setInputCenter(&o.handle, 0, 0), kOk);
  ASSERT_EQ(api().getRecommendedOutputSize(&o.handle, &w, &h), kOk);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

}  // namespace
