// The lens correction as a camera host uses it: every call through the
// exported functions of libfennic_rectiline.so, loaded with dlopen. Parameter
// and state rules, then frames against a double-precision model of the grids.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "lens_reference.h"
#include "rectiline_api.h"

namespace {

using namespace rectiline_test;

class RectilineApi : public LibraryTest {};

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

TEST_F(RectilineApi, LoadsAndNamesItsVersion) {
  ASSERT_NE(api().lib, nullptr) << dlerror();
  ASSERT_NE(api().finalize, nullptr);
  EXPECT_STREQ(api().getVersion(), "Fennic Rectiline Ver.1.0.0 2021/08/01");
  ASSERT_NE(api().version_object, nullptr);
  EXPECT_STREQ(api().version_object, api().getVersion());
}

TEST_F(RectilineApi, InitializeChecksParameters) {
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

TEST_F(RectilineApi, SmallBuffersAndNullArguments) {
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

TEST_F(RectilineApi, StateRules) {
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
TEST_F(RectilineApi, IdentityCopyAndInPlace) {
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
TEST_F(RectilineApi, FramesFollowTheModel) {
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

// Zoom 2 on a 1600 x 1200 frame: the centre 800 x 600 at (400, 300) of the
// corrected frame, resized to the output with aligned pixel centres.
TEST_F(RectilineApi, ZoomTwoCropsTheCentre) {
  const int w = 1600, hgt = 1200;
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
      const double want = lens_ref::smooth(400 + (x + 0.5) / 2 - 0.5, 300 + (y + 0.5) / 2 - 0.5);
      worst = std::max(worst, (int)ceil(fabs(out.y()[(size_t)y * w + x] - want) - 0.5));
    }
  EXPECT_LE(worst, 2);
}

// The lens model on its own, from the library's exported model functions,
// in an arena of its own.
struct LensModel {
  std::vector<uint8_t> heap = std::vector<uint8_t>(64 << 10);
  fen_Env env;
  fen_Vistarc4Rectiline model;
  explicit LensModel(const lens_ref::Coefficients &k) {
    const float kf[4] = {(float)k.k1, (float)k.k2, (float)k.k3, (float)k.k4};
    EXPECT_EQ(api().fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size()), kOk);
    EXPECT_EQ(api().fen_construct_Vistarc4Rectiline(&model, &env), kOk);
    EXPECT_EQ(api().fen_Vistarc4Rectiline_setParam4(&model, kf), kOk);
  }
  ~LensModel() {
    api().fen_destruct_Vistarc4Rectiline(&model);
    api().fen_destruct_Env(&env);
  }
  float f(double r) const { return api().fen_Vistarc4Rectiline_get(&model, (float)r); }
  float g(double t) const { return api().fen_Vistarc4Rectiline_getinv(&model, (float)t); }
};

// The proposal written out from its definition: along each half-axis the
// last position whose mapped point stays 2 pixels inside the output, then
// the aspect of those half-axes scaled to the output's longer side.
void recommendedSize(const LensModel &lens, double cix, double ciy, double cox, double coy, int wout, int hout,
                     int *w, int *h) {
  const double a = hypot(cox, coy);
  const float n = (float)(1 / a), q = (float)(hypot(cix, ciy) / a), e = lens.f(1.0);
  auto last = [&](double ci, double co, int size) {
    int lo = (int)co, hi = size;
    while (lo + 1 < hi) {
      const int mid = (lo + hi) / 2;
      const float mapped = (float)(ci + (mid - co) * e * lens.g((mid - co) * n * e) * q);
      (mapped + 2 > size ? hi : lo) = mid;
    }
    return lo;
  };
  const double ex = last(cix, cox, wout) - cox, ey = last(ciy, coy, hout) - coy;
  *w = ex > ey ? (int)(ex / ey * hout) : wout;
  *h = ex > ey ? hout : (int)(ey / ex * wout);
}

// Proposals against the formula, for landscape and portrait frames, lenses
// both ways, an off-centre lens and a changed output size; each proposal is
// then accepted and renders.
TEST_F(RectilineApi, RecommendedOutputSizeFollowsItsFormula) {
  struct Case {
    int w, h;
    lens_ref::Coefficients k;
    double cx, cy;    // input centre, or negative: the default
    int out_w, out_h;  // output size set first, or 0
    int want_w, want_h;  // where the issue reported them: the odd proposals
  };
  const Case cases[] = {
      {640, 480, {-0.2, 0, 0, 0}, -1, -1, 0, 0, 0, 0},
      {640, 480, {0.1, 0, 0, 0}, -1, -1, 0, 0, 657, 480},
      {1920, 1080, {-0.2, 0, 0, 0}, -1, -1, 0, 0, 1921, 1080},
      {480, 640, {-0.2, 0.03, 0, 0}, -1, -1, 0, 0, 0, 0},
      {640, 480, {-0.25, 0.0625, 0, 0}, 300, 260, 0, 0, 0, 0},
      {640, 480, {0.125, 0, 0.03125, 0}, -1, -1, 800, 450, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k1 " << c.k.k1);
    Engine e(coefficients("YUV420_SEMIPLANAR", c.w, c.h, c.k.k1, c.k.k2, c.k.k3, c.k.k4));
    ASSERT_EQ(e.init_result, kOk);
    double cix = c.w / 2.0, ciy = c.h / 2.0, cox = cix, coy = ciy;
    int wout = c.w, hout = c.h;
    if (c.cx >= 0) {
      ASSERT_EQ(api().setInputCenter(&e.handle, c.cx, c.cy), kOk);
      cix = cox = c.cx;
      ciy = coy = c.cy;
    }
    if (c.out_w > 0) {
      ASSERT_EQ(api().setOutputImageSize(&e.handle, c.out_w, c.out_h), kOk);
      wout = c.out_w;
      hout = c.out_h;
      cox = wout / 2.0;
      coy = hout / 2.0;
    }
    int32_t w = 0, h = 0, want_w, want_h;
    ASSERT_EQ(api().getRecommendedOutputSize(&e.handle, &w, &h), kOk);
    recommendedSize(LensModel(c.k), cix, ciy, cox, coy, wout, hout, &want_w, &want_h);
    EXPECT_EQ(w, want_w);
    EXPECT_EQ(h, want_h);
    if (c.want_w > 0) {
      EXPECT_EQ(w, c.want_w);
      EXPECT_EQ(h, c.want_h);
    }
    // Odd or even, the proposal is a size the engine renders.
    ASSERT_EQ(api().setOutputImageSize(&e.handle, w, h), kOk);
    ASSERT_EQ(api().start(&e.handle), kOk);
    Frame in = Frame::smooth(c.w, c.h);
    std::vector<uint8_t> out((size_t)(w + 1) * (h + 1) * 3 / 2);
    fennic_ImageBuffer o{w, h, {out.data(), out.data() + (size_t)((w + 1) & ~1) * ((h + 1) & ~1), nullptr}};
    EXPECT_EQ(api().process(&e.handle, &o, &in.desc), kOk);
  }
  // A centre at the origin has no region around it: the output size stays.
  Engine o(coefficients("YVU420_SEMIPLANAR", 640, 480, -0.2));
  int32_t w = 0, h = 0;
  ASSERT_EQ(api().setInputCenter(&o.handle, 0, 0), kOk);
  ASSERT_EQ(api().getRecommendedOutputSize(&o.handle, &w, &h), kOk);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Nor has a region a hair high (the centre just below a whole pixel),
  // whose aspect would ask for more than 32 bits of width.
  Engine thin(coefficients("RGB888", 320, 240, -0.2));
  ASSERT_EQ(api().setOutputImageSize(&thin.handle, 320, 4), kOk);
  ASSERT_EQ(api().setInputCenter(&thin.handle, 160, 2 - 1e-9), kOk);
  ASSERT_EQ(api().getRecommendedOutputSize(&thin.handle, &w, &h), kOk);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 4);
}

// Two renders of `in` over different backgrounds: every pixel written.
void expectEveryPixelRendered(fennic_Rectiline *handle, const Frame &in, const char *name) {
  Frame a(in.w, in.h), b(in.w, in.h);
  memset(b.data.data(), 0xFF, b.data.size());
  EXPECT_EQ(api().process(handle, &a.desc, &in.desc), kOk) << name;
  EXPECT_EQ(api().process(handle, &b.desc, &in.desc), kOk) << name;
  EXPECT_EQ(maxDiff(a, b), 0) << name << ": pixels left unwritten";
}

// Values the engine cannot render are refused by the call that sets them,
// which leaves the engine as it was; the extremes it accepts render.
TEST_F(RectilineApi, RefusesWhatItCannotRender) {
  const double inf = INFINITY, nan = NAN;
  struct InitCase {
    const char *name;
    fennic_RectilineParams p;
  };
  const double radius[] = {0, 0.5, 1}, huge_value[] = {0, 1e307, 2e307}, inf_radius[] = {0, 0.5, inf};
  const double values[] = {0, 0.5, 1};
  const InitCase inits[] = {
      {"k1 NaN", coefficients("RGB888", 320, 240, nan)},
      {"k2 infinite", coefficients("RGB888", 320, 240, -0.1, inf)},
      {"k3 minus infinity", coefficients("RGB888", 320, 240, -0.1, 0, -inf)},
      {"k4 beyond single precision", coefficients("RGB888", 320, 240, 0, 0, 0, 1e39)},
      {"table extrapolated beyond double", table("RGB888", 320, 240, 3, radius, huge_value)},
      {"table radius infinite", table("RGB888", 320, 240, 3, inf_radius, values)},
  };
  for (const InitCase &c : inits) {
    Engine e(c.p);
    EXPECT_EQ(e.init_result, kParam) << c.name;
    EXPECT_EQ(api().start(&e.handle), kState) << c.name;
  }

  struct SetCase {
    const char *name;
    bool started;  // the call needs a started engine
    uint32_t (*call)(fennic_Rectiline *);
    uint32_t want;
  };
  const SetCase sets[] = {
      {"centre NaN", false, [](fennic_Rectiline *h) { return api().setInputCenter(h, NAN, 100); }, kParam},
      {"centre infinite", false, [](fennic_Rectiline *h) { return api().setInputCenter(h, 100, INFINITY); }, kParam},
      {"centre minus infinity", false, [](fennic_Rectiline *h) { return api().setInputCenter(h, -INFINITY, 1); }, kParam},
      {"centre far out", false, [](fennic_Rectiline *h) { return api().setInputCenter(h, 1e30, 100); }, kParam},
      {"centre negative (default)", false, [](fennic_Rectiline *h) { return api().setInputCenter(h, -1, -1); }, kOk},
      {"strength NaN", false, [](fennic_Rectiline *h) { return api().setCorrectionStrength(h, NAN); }, kParam},
      {"output width 0", false, [](fennic_Rectiline *h) { return api().setOutputImageSize(h, 0, 10); }, kParam},
      {"zoom NaN", true, [](fennic_Rectiline *h) { return api().setZoomRatio(h, NAN); }, kParam},
      {"zoom infinite", true, [](fennic_Rectiline *h) { return api().setZoomRatio(h, INFINITY); }, kParam},
      {"zoom below 1", true, [](fennic_Rectiline *h) { return api().setZoomRatio(h, 0.999); }, kParam},
      {"zoom to a view under 2 pixels", true, [](fennic_Rectiline *h) { return api().setZoomRatio(h, 1e9); }, kParam},
      {"zoom to a view of 2 rows", true, [](fennic_Rectiline *h) { return api().setZoomRatio(h, 120); }, kOk},
      {"crop inverted", true,
       [](fennic_Rectiline *h) { return api().setCropRect(h, INT_MAX, INT_MAX, INT_MIN, INT_MIN); }, kParam},
      {"crop empty", true, [](fennic_Rectiline *h) { return api().setCropRect(h, 10, 10, 10, 200); }, kParam},
      {"crop of every int", true,
       [](fennic_Rectiline *h) { return api().setCropRect(h, INT_MIN, INT_MIN, INT_MAX, INT_MAX); }, kOk},
      {"crop off the input", true, [](fennic_Rectiline *h) { return api().setCropRect(h, -900, 700, -100, 900); }, kOk},
  };
  Frame in = Frame::smooth(320, 240);
  for (const SetCase &c : sets) {
    Engine e(coefficients("YUV420_SEMIPLANAR", 320, 240, -0.2));
    ASSERT_EQ(e.init_result, kOk);
    if (c.started) {
      ASSERT_EQ(api().start(&e.handle), kOk);
    }
    EXPECT_EQ(c.call(&e.handle), c.want) << c.name;
    if (!c.started) {
      ASSERT_EQ(api().start(&e.handle), kOk) << c.name;
    }
    // Refused or not, the engine renders every pixel of the frame.
    expectEveryPixelRendered(&e.handle, in, c.name);
  }

  // Output sizes whose grid or work image the engine cannot hold are
  // refused by start, which changes nothing: a fitting size starts after.
  struct OutCase {
    int w, h;
    uint32_t want;
  };
  const OutCase outs[] = {{8192, 8192, kParam}, {6000, 6000, kMalloc}, {1, 1, kOk}, {2, 3, kOk}};
  for (const OutCase &c : outs) {
    Engine e(coefficients("RGB888", 320, 240, -0.2));
    ASSERT_EQ(api().setOutputImageSize(&e.handle, c.w, c.h), kOk);
    EXPECT_EQ(api().start(&e.handle), c.want) << c.w << "x" << c.h;
    if (c.want == kOk) continue;
    ASSERT_EQ(api().setOutputImageSize(&e.handle, 320, 240), kOk);
    EXPECT_EQ(api().start(&e.handle), kOk) << c.w << "x" << c.h;
  }
}

// Every table that initialise accepts starts and renders every pixel, also
// when its arithmetic overflows: sources beyond the input clamp to its edge.
TEST_F(RectilineApi, AcceptedTablesStartAndRender) {
  struct Case {
    const char *name;
    std::vector<double> radius, value;
    double cx, cy;  // input centre; negative: the default
  };
  const Case cases[] = {
      {"values far beyond the image", {16777217, 16777217.549993336}, {16777217, -1e300}, -1, -1},
      {"a steep segment on the centre's axes", {0, 1e-300}, {0, 1e306}, -1, -1},
      {"centre at the origin", {0, 0.5, 1}, {0, 0.5, 1}, 0, 0},
      {"flat table, centre at the origin", {0, 1}, {0.5, 0.5}, 0, 0},
  };
  Frame in = Frame::smooth(320, 240);
  for (const Case &c : cases) {
    Engine e(table("YVU420_SEMIPLANAR", 320, 240, (int)c.radius.size(), c.radius.data(), c.value.data()));
    ASSERT_EQ(e.init_result, kOk) << c.name;
    ASSERT_EQ(api().setInputCenter(&e.handle, c.cx, c.cy), kOk) << c.name;
    EXPECT_EQ(api().start(&e.handle), kOk) << c.name;
    expectEveryPixelRendered(&e.handle, in, c.name);
    EXPECT_EQ(api().setCropRect(&e.handle, 0, 0, 320, 240), kOk) << c.name;
  }
}

// A centre as far off the output as setInputCenter accepts puts the output's
// edges where the single-precision lens model overflows: the engine still
// starts and renders every pixel.
TEST_F(RectilineApi, FarCentreStartsAndRenders) {
  Frame in = Frame::smooth(320, 240);
  Engine e(coefficients("YVU420_SEMIPLANAR", 320, 240, 0, 0, -0.3, -1));
  ASSERT_EQ(e.init_result, kOk);
  ASSERT_EQ(api().setInputCenter(&e.handle, 160, 16777216.0), kOk);
  ASSERT_EQ(api().start(&e.handle), kOk);
  expectEveryPixelRendered(&e.handle, in, "far centre");
  for (double strength : {1.0, 0.5, 0.0}) {
    ASSERT_EQ(api().setCorrectionStrength(&e.handle, strength), kOk);
    Frame a(320, 240), b(320, 240);
    memset(b.data.data(), 0xFF, b.data.size());
    EXPECT_EQ(api().distort(&e.handle, &a.desc, &in.desc), kOk) << strength;
    EXPECT_EQ(api().distort(&e.handle, &b.desc, &in.desc), kOk) << strength;
    EXPECT_EQ(maxDiff(a, b), 0) << strength << ": pixels left unwritten";
  }
}

// Laying a new grid frees the old arrays first: an arena of one grid's
// worth (the size the grid asks for) holds every re-layout.
TEST_F(RectilineApi, GridRelayoutFitsOneGridsWorth) {
  std::vector<uint8_t> heap(api().fen_Renderer2_Params_getBufferSize() + FEN_HEAP2_RANGE_OVERHEAD);
  fen_Env env;
  ASSERT_EQ(api().fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size()), kOk);
  fen_Renderer2_Params grid;
  ASSERT_EQ(api().fen_construct_Renderer2_Params(&grid, &env), kOk);
  // 16384 nodes each: 128 x 128, 256 x 64, and back.
  const fen_RectInt32 square = {0, 0, 127 * 8, 127 * 8}, wide = {0, 0, 255 * 8, 63 * 8};
  for (const fen_RectInt32 *r : {&square, &wide, &square}) {
    EXPECT_EQ(api().fen_Renderer2_Params_initWithGridSize(&grid, r, 8, 8), kOk);
    EXPECT_EQ(grid.grid.num_x * grid.grid.num_y, 16384);
  }
  EXPECT_EQ(api().fen_destruct_Renderer2_Params(&grid), kOk);
  EXPECT_EQ(api().fen_destruct_Env(&env), kOk);

  std::vector<uint8_t> bare(api().fen_Renderer2_GridWrapper_getBufferSize(100, 50) + FEN_HEAP2_RANGE_OVERHEAD);
  ASSERT_EQ(api().fen_construct_Env(&env, bare.data(), (fen_Uint32)bare.size()), kOk);
  fen_Renderer2_GridWrapper wrapper;
  ASSERT_EQ(api().fen_construct_Renderer2_GridWrapper(&wrapper, &env), kOk);
  EXPECT_EQ(api().fen_Renderer2_GridWrapper_init(&wrapper, 100, 50), kOk);
  EXPECT_EQ(api().fen_Renderer2_GridWrapper_init(&wrapper, 50, 100), kOk);
  EXPECT_EQ(api().fen_destruct_Renderer2_GridWrapper(&wrapper), kOk);
  EXPECT_EQ(api().fen_destruct_Env(&env), kOk);
}

}  // namespace
