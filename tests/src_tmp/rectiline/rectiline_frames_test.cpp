// Every configuration the engine accepts renders every output pixel, in
// every format, at odd and even sizes, with output sizes and zooms as a
// camera app combines them; what it cannot render it refuses at the call
// that sets it. All through the exported functions of the built library.
#include <gtest/gtest.h>

#include <float.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "lens_reference.h"
#include "rectiline_api.h"

namespace {

using namespace rectiline_test;

// ---- Frames of the five formats ----------------------------------------------

enum class Kind { Rgb, Planar, Semiplanar };

struct Format {
  const char *name;
  Kind kind;
};
const Format kFormats[] = {{"RGB888", Kind::Rgb},
                           {"BGR888", Kind::Rgb},
                           {"YUV420_PLANAR", Kind::Planar},
                           {"YUV420_SEMIPLANAR", Kind::Semiplanar},
                           {"YVU420_SEMIPLANAR", Kind::Semiplanar}};

// One plane: its rows, the bytes of each row that belong to the image, and
// the pitch (the natural one, or padded).
struct PlaneShape {
  int row_bytes, rows, pitch;
};

// The planes of a frame as the image model lays them out: 4:2:0 chroma has
// one sample per 2 x 2 pixels, rounded up, and the natural pitches of odd
// sizes are those of the width rounded up to even.
struct Frame {
  Kind kind;
  int w, h, n_planes;
  PlaneShape shape[3];
  std::vector<uint8_t> plane[3];

  Frame(Kind k, int w_, int h_, int padding) : kind(k), w(w_), h(h_) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, even_w = 2 * cw;
    switch (k) {
      case Kind::Rgb:
        n_planes = 1;
        shape[0] = {3 * w, h, 3 * w + padding};
        break;
      case Kind::Planar:
        n_planes = 3;
        shape[0] = {w, h, even_w + padding};
        shape[1] = shape[2] = {cw, ch, cw + padding};
        break;
      case Kind::Semiplanar:
        n_planes = 2;
        shape[0] = {w, h, even_w + padding};
        shape[1] = {2 * cw, ch, even_w + padding};
        break;
    }
    for (int p = 0; p < n_planes; ++p) plane[p].assign((size_t)shape[p].pitch * (2 * ch), 0);
  }
  uint8_t &at(int p, int x, int y) { return plane[p][(size_t)y * shape[p].pitch + x]; }
  uint8_t at(int p, int x, int y) const { return plane[p][(size_t)y * shape[p].pitch + x]; }
  // The first channel: luma, or byte 0 of an RGB pixel.
  uint8_t first(int x, int y) const { return at(0, kind == Kind::Rgb ? 3 * x : x, y); }

  fennic_ImageBuffer buffer() {
    fennic_ImageBuffer b{w, h, {}};
    for (int p = 0; p < n_planes; ++p) b.planes[p] = plane[p].data();
    return b;
  }
  fennic_ImageBufferEx bufferEx() {
    fennic_ImageBufferEx b{w, h, {}, {}};
    for (int p = 0; p < n_planes; ++p) {
      b.planes[p] = plane[p].data();
      b.pitches[p] = shape[p].pitch;
    }
    return b;
  }
  void fill(uint8_t v) {
    for (int p = 0; p < n_planes; ++p) memset(plane[p].data(), v, plane[p].size());
  }
  // The first channel smooth, the others noise: a sample taken from the
  // wrong position differs.
  static Frame pattern(Kind k, int w, int h, int padding, unsigned seed) {
    Frame f(k, w, h, padding);
    std::mt19937 rng(seed);
    for (int p = 0; p < f.n_planes; ++p)
      for (int y = 0; y < f.shape[p].rows; ++y)
        for (int x = 0; x < f.shape[p].row_bytes; ++x) f.at(p, x, y) = (uint8_t)rng();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.at(0, k == Kind::Rgb ? 3 * x : x, y) = (uint8_t)lround(lens_ref::smooth(x, y));
    return f;
  }
};

// Bytes of the image (outside the padding) that differ between two frames.
long differingBytes(const Frame &a, const Frame &b) {
  long n = 0;
  for (int p = 0; p < a.n_planes; ++p)
    for (int y = 0; y < a.shape[p].rows; ++y)
      for (int x = 0; x < a.shape[p].row_bytes; ++x) n += a.at(p, x, y) != b.at(p, x, y);
  return n;
}

// Padding bytes that no longer hold `marker`.
long touchedPadding(const Frame &f, uint8_t marker) {
  long n = 0;
  for (int p = 0; p < f.n_planes; ++p)
    for (size_t i = 0; i < f.plane[p].size(); ++i) {
      const int x = (int)(i % f.shape[p].pitch), y = (int)(i / f.shape[p].pitch);
      if (x >= f.shape[p].row_bytes || y >= f.shape[p].rows) n += f.plane[p][i] != marker;
    }
  return n;
}

// ---- The model of the grids ------------------------------------------------

enum class Model { Barrel, Zero, TableIdentity, TableOutward };
const char *modelName(Model m) {
  static const char *const names[] = {"barrel", "zero", "table identity", "table outward"};
  return names[(int)m];
}

const lens_ref::Coefficients kBarrel = {-0.2, 0.03, 0, 0};
const double kTableRadius[] = {0, 0.25, 0.5, 0.75, 1.0};
const double kIdentityValue[] = {0, 0.25, 0.5, 0.75, 1.0};
const double kOutwardValue[] = {0, 0.3, 0.62, 0.96, 1.32};  // the corners sample far outside the input

struct Config {
  const Format *format;
  int in_w, in_h, out_w, out_h;
  double zoom;
  Model model;
  double strength;
  bool ex;  // the pitched calls, with padded rows
};

std::string describe(const Config &c) {
  char s[160];
  snprintf(s, sizeof s, "%s %dx%d -> %dx%d zoom %g %s strength %g%s", c.format->name, c.in_w, c.in_h, c.out_w,
           c.out_h, c.zoom, modelName(c.model), c.strength, c.ex ? " (Ex)" : "");
  return s;
}

fennic_RectilineParams paramsOf(const Config &c) {
  switch (c.model) {
    case Model::Barrel:
      return coefficients(c.format->name, c.in_w, c.in_h, kBarrel.k1, kBarrel.k2, kBarrel.k3, kBarrel.k4);
    case Model::Zero:
      return coefficients(c.format->name, c.in_w, c.in_h, 0);
    case Model::TableIdentity:
      return table(c.format->name, c.in_w, c.in_h, 5, kTableRadius, kIdentityValue);
    case Model::TableOutward:
      return table(c.format->name, c.in_w, c.in_h, 5, kTableRadius, kOutwardValue);
  }
  return {};
}

// The input position the corrected output (u, v) samples, in double
// precision from the grids' formulas, before the clamp to the input.
void source(const Config &c, double u, double v, double *sx, double *sy) {
  const double cix = c.in_w / 2.0, ciy = c.in_h / 2.0, cox = c.out_w / 2.0, coy = c.out_h / 2.0;
  const double dx = u - cox, dy = v - coy;
  if (c.model == Model::TableIdentity || c.model == Model::TableOutward) {
    const double *value = c.model == Model::TableIdentity ? kIdentityValue : kOutwardValue;
    const double rho = hypot(dx, dy) / hypot(cox, coy);
    int j = 1;
    while (j < 4 && kTableRadius[j] < rho) ++j;
    const double r0 = kTableRadius[j - 1], r1 = kTableRadius[j];
    const double uu = value[j - 1] + (rho - r0) / (r1 - r0) * (value[j] - value[j - 1]);
    const double s = rho > 1e-5 ? uu / rho : 1.0;
    *sx = cox + dx * s;
    *sy = coy + dy * s;
    return;
  }
  const lens_ref::Coefficients k = c.model == Model::Barrel ? kBarrel : lens_ref::Coefficients{0, 0, 0, 0};
  const double n = 1.0 / (hypot(c.in_w, c.in_h) * 0.5);
  const double m = lens_ref::centreTerm([&](double r) { return lens_ref::factor(k, r); }, n, c.out_w, c.out_h);
  const double d = 1 - (1 - m * lens_ref::inverseRatio(k, hypot(dx, dy) * n * m)) * c.strength;
  *sx = cix + dx * d;
  *sy = ciy + dy * d;
}

// The grid step the engine lays over an output: about sixty cells along the
// longer side, 8 to 64 pixels.
int gridStep(int w, int h) { return std::min(64, std::max(8, (std::max(w, h) / 60) & ~1)); }

// The centre crop of the zoom, as the engine takes it from the corrected
// frame of the output's size: left, top, width, height.
void zoomView(const Config &c, int *l, int *t, int *vw, int *vh) {
  const int cw = (int)nearbyintf((float)(c.out_w / c.zoom)), ch = (int)nearbyintf((float)(c.out_h / c.zoom));
  *l = ((c.out_w / 2) - (cw / 2) + 1) & ~1;
  *t = ((c.out_h / 2) - (ch / 2) + 1) & ~1;
  *vw = cw & ~1;
  *vh = ch & ~1;
}

bool unitZoom(double zoom) { return zoom > 1 - 1e-6 && zoom < 1 + 1e-6; }

// The largest difference of the output's first channel from the model (the
// corrected frame sampled through the zoom's resize with aligned pixel
// centres), over pixels whose source lies away from the input's edges: near
// them the grid clamps at its nodes while the model clamps per pixel.
int worstAgainstModel(const Config &c, const Frame &in, const Frame &out) {
  lens_ref::Plane src(c.in_w, c.in_h);
  for (int y = 0; y < c.in_h; ++y)
    for (int x = 0; x < c.in_w; ++x) src.at(x, y) = in.first(x, y);
  int l = 0, t = 0, vw = c.out_w, vh = c.out_h;
  if (!unitZoom(c.zoom)) zoomView(c, &l, &t, &vw, &vh);
  const double margin = gridStep(c.out_w, c.out_h) + 4;
  int worst = 0;
  for (int y = 0; y < c.out_h; y += 5)
    for (int x = 0; x < c.out_w; x += 5) {
      const double u = l + std::clamp((x + 0.5) * vw / c.out_w - 0.5, 0.0, vw - 1.0);
      const double v = t + std::clamp((y + 0.5) * vh / c.out_h - 0.5, 0.0, vh - 1.0);
      double sx, sy;
      source(c, u, v, &sx, &sy);
      if (sx < margin || sy < margin || sx > c.in_w - 1 - margin || sy > c.in_h - 1 - margin) continue;
      // Nor near the output's last cells, whose far nodes the grid clamps.
      if (u > c.out_w - margin || v > c.out_h - margin) continue;
      worst = std::max(worst, (int)ceil(fabs(out.first(x, y) - src.sample(sx, sy)) - 0.5));
    }
  return worst;
}

// ---- Rendering one configuration ------------------------------------------------

class RectilineFrames : public LibraryTest {
 protected:
  // Starts an engine for the configuration; false (with a failure) when it
  // refuses.
  static bool startEngine(const Config &c, Engine *e) {
    EXPECT_EQ(e->init_result, kOk) << describe(c);
    if (e->init_result != kOk) return false;
    const uint32_t r[] = {api().setOutputImageSize(&e->handle, c.out_w, c.out_h),
                          api().setCorrectionStrength(&e->handle, c.strength), api().start(&e->handle)};
    for (uint32_t v : r) EXPECT_EQ(v, kOk) << describe(c);
    return r[0] == kOk && r[1] == kOk && r[2] == kOk && zoomTo(c, e);
  }

  // The zoom of a started engine changed to the configuration's.
  static bool zoomTo(const Config &c, Engine *e) {
    const uint32_t r = api().setZoomRatio(&e->handle, c.zoom);
    EXPECT_EQ(r, kOk) << describe(c);
    return r == kOk;
  }

  // One frame call, in the configuration's form.
  static uint32_t call(const Config &c, Engine *e, Frame &out, Frame &in, bool distort) {
    if (c.ex) {
      const fennic_ImageBufferEx o = out.bufferEx(), i = in.bufferEx();
      return distort ? api().distortEx(&e->handle, &o, &i) : api().processEx(&e->handle, &o, &i);
    }
    const fennic_ImageBuffer o = out.buffer(), i = in.buffer();
    return distort ? api().distort(&e->handle, &o, &i) : api().process(&e->handle, &o, &i);
  }

  // Renders `in` into an output pre-filled with `marker`.
  static Frame render(const Config &c, Engine *e, Frame &in, uint8_t marker, bool distort) {
    Frame out(in.kind, c.out_w, c.out_h, padding(c));
    out.fill(marker);
    EXPECT_EQ(call(c, e, out, in, distort), kOk) << describe(c) << (distort ? " distort" : "");
    return out;
  }

  // The input of a configuration: natural pitches, or padded rows for the
  // pitched calls.
  static int padding(const Config &c) { return c.ex ? 24 : 0; }
  static Frame input(const Config &c, unsigned seed) {
    return Frame::pattern(c.format->kind, c.in_w, c.in_h, padding(c), seed);
  }

  // The same frame rendered in place equals `out`.
  static void expectInPlace(const Config &c, Engine *e, const Frame &in, const Frame &out, bool distort = false) {
    Frame inplace = in;
    EXPECT_EQ(call(c, e, inplace, inplace, distort), kOk) << describe(c);
    EXPECT_EQ(differingBytes(inplace, out), 0) << describe(c) << " in place";
  }

  // Every byte of the image written (two markers give one result), no
  // padding byte touched; returns the frame.
  static Frame renderFully(const Config &c, Engine *e, Frame &in, bool distort = false) {
    Frame a = render(c, e, in, 0x00, distort), b = render(c, e, in, 0xFF, distort);
    EXPECT_EQ(differingBytes(a, b), 0) << describe(c) << ": bytes left unwritten" << (distort ? " (distort)" : "");
    EXPECT_EQ(touchedPadding(a, 0x00) + touchedPadding(b, 0xFF), 0) << describe(c) << ": padding written";
    return a;
  }
};

// Zoom 1, 2 and 4 onto outputs smaller than, equal to and larger than the
// input, at odd and even sizes: every pixel written, the picture where the
// model puts it, in place equal to out of place. The formats take turns
// (every format meets odd and even sizes in the tests below); one engine
// per output size runs the three zooms.
TEST_F(RectilineFrames, EveryZoomAndOutputSizeRendersEveryPixel) {
  struct Sizes {
    int in_w, in_h, out_w[3], out_h[3];
  };
  const Sizes sizes[] = {{320, 240, {161, 320, 400}, {121, 240, 300}}, {321, 241, {160, 321, 401}, {120, 241, 301}}};
  int index = 0;
  for (const Sizes &s : sizes)
    for (int o = 0; o < 3; ++o) {
      const Format &f = kFormats[index % 5];
      Config c = {&f, s.in_w, s.in_h, s.out_w[o], s.out_h[o], 1.0, Model::Barrel, 1.0, (index++ & 1) != 0};
      Frame in = input(c, 7);
      Engine e(paramsOf(c));
      if (!startEngine(c, &e)) return;
      for (double zoom : {1.0, 2.0, 4.0}) {
        c.zoom = zoom;
        if (!zoomTo(c, &e)) return;
        const Frame out = renderFully(c, &e, in);
        EXPECT_LE(worstAgainstModel(c, in, out), 3) << describe(c);
        if (c.out_w == c.in_w && c.out_h == c.in_h) expectInPlace(c, &e, in, out);
      }
    }
}

// Zero coefficients give the frame back byte for byte (chroma included: its
// noise has a value of its own per sample) in every format at odd and even
// sizes, through process, its pitched form, in place and through distort;
// so does a lens at strength 0.
TEST_F(RectilineFrames, IdentityGivesTheFrameBack) {
  int index = 0;
  for (const Format &f : kFormats)
    for (int odd = 0; odd < 2; ++odd) {
      const int w = 320 + odd, h = 240 + odd;
      const Config c = {&f, w, h, w, h, 1.0, Model::Zero, 1.0, (index++ & 1) != 0};
      Frame in = input(c, 11);
      Engine e(paramsOf(c));
      if (!startEngine(c, &e)) return;
      EXPECT_EQ(differingBytes(renderFully(c, &e, in), in), 0) << describe(c);
      expectInPlace(c, &e, in, in);
      EXPECT_EQ(differingBytes(renderFully(c, &e, in, true), in), 0) << describe(c) << " distort";
      expectInPlace(c, &e, in, in, true);
    }
  for (const Config &c : {Config{&kFormats[0], 320, 240, 320, 240, 1.0, Model::Barrel, 0.0, false},
                          Config{&kFormats[4], 321, 241, 321, 241, 1.0, Model::Barrel, 0.0, true}}) {
    Frame in = input(c, 11);
    Engine e(paramsOf(c));
    if (!startEngine(c, &e)) return;
    EXPECT_EQ(differingBytes(renderFully(c, &e, in), in), 0) << describe(c);
    expectInPlace(c, &e, in, in);
  }
}

// The table model: an identity table and one whose border samples far
// outside the input write every pixel and follow the table, at odd and
// even sizes, zoomed or not, the formats taking turns.
TEST_F(RectilineFrames, TablesRenderEveryPixel) {
  int index = 0;
  for (Model model : {Model::TableIdentity, Model::TableOutward})
    for (int odd = 0; odd < 2; ++odd)
      for (double zoom : {1.0, 2.0}) {
        const int w = 320 + odd, h = 240 + odd;
        const Config c = {&kFormats[index % 5], w, h, w, h, zoom, model, 1.0, (index & 1) != 0};
        ++index;
        Frame in = input(c, 13);
        Engine e(paramsOf(c));
        if (!startEngine(c, &e)) return;
        const Frame out = renderFully(c, &e, in);
        EXPECT_LE(worstAgainstModel(c, in, out), 3) << describe(c);
      }
  // 640 x 480: nodes a hair above or below the input's edges must not leave
  // cells unwritten.
  const Config big = {&kFormats[3], 640, 480, 640, 480, 1.0, Model::TableIdentity, 1.0, false};
  Frame in = input(big, 17);
  Engine e(paramsOf(big));
  if (!startEngine(big, &e)) return;
  renderFully(big, &e, in);
}

// Outputs of a few pixels, down to one: every pixel written, zoomed where
// the view keeps two pixels a side.
TEST_F(RectilineFrames, TinyOutputsRenderEveryPixel) {
  struct Tiny {
    int w, h;
    double zoom;
  };
  const Tiny tiny[] = {{1, 1, 1}, {2, 3, 1}, {7, 5, 1}, {4, 4, 2}, {9, 6, 1.5}};
  int index = 0;
  for (const Tiny &t : tiny) {
    const Config c = {&kFormats[index % 5], 320, 240, t.w, t.h, t.zoom, Model::Barrel, 1.0, (index & 1) != 0};
    ++index;
    Frame in = input(c, 19);
    Engine e(paramsOf(c));
    if (!startEngine(c, &e)) return;
    renderFully(c, &e, in);
  }
}

}  // namespace
