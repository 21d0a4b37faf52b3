// The zoom preview at the edges of its grids: where the warp of the widest
// view takes part of a cell from beyond the input, the pixels whose source
// lies inside are drawn and only those without one are black, and cells
// wholly inside keep the plain renderer's bytes; the alignment's shrunk
// images are written in full every round, whatever the work buffer held.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "renderer2/fen_renderer2.h"
#include "zoomlane/fennic_zoomlane.h"
#include "zoomlane/fen_zoomlane_internal.h"
#include "zoomlane/fennic_zoomlane_state.h"
#include "zoomlane_scene.h"

namespace {

using zoomlane_test::Frame;
using zoomlane_test::Scene;

constexpr fen_Result kOk = FEN_OK;
constexpr fen_Int64 kFramePeriod = 33333333, kGyroPeriod = 5000000;
// A pixel's source lies inside the input when it lies in the box of the
// input's pixel centres, [0, w - 1] x [0, h - 1]. The test's positions are
// the exact blend of the cell's corners; the engine's may differ from them
// by rounding, so a source counts as inside from this margin on.
constexpr double kMargin = 1.0 / 1024;
// The renderer's fixed-point positions drift from the exact blend by a few
// thousandths of a pixel across a cell, and the second row of a pair takes
// the first's, one input row lower: a pixel drawn in a partly covered cell
// has its source at most this far beyond the box.
constexpr double kBeyond = 0.25;

double narrowAngle(double zoom) { return 2.0 * atan(tan(40.0 * M_PI / 180.0) / zoom) * 180.0 / M_PI; }

// A host with two lenses (k1 of each given), its work buffer prefilled,
// turning at `rate` rad/s about the x and y axes at 200 Hz.
struct Host {
  std::vector<uint8_t> buffer;
  fennic_Zoomlane h = nullptr;
  fen_Int64 frame_time = 1000000000, sensor_time = 1000000000 - 100000000;
  double rate = 0.0;

  fen_Result open(int w, int ht, double wide_k1, double tele_k1, double zoom, uint8_t prefill, fen_Int32 mode = 0) {
    const fen_Int32 size = fennic_Zoomlane_getBufferSize(w, ht, "YUV420_SEMIPLANAR", mode);
    buffer.assign((size_t)size, prefill);
    fen_Result r = fennic_Zoomlane_initialize(&h, buffer.data(), size, w, ht, "YUV420_SEMIPLANAR", mode);
    if (r != kOk) return r;
    const double wide[4] = {wide_k1, 0, 0, 0}, tele[4] = {tele_k1, 0, 0, 0};
    r |= fennic_Zoomlane_registerLens(&h, 0, wide, 80.0);
    r |= fennic_Zoomlane_registerLens(&h, 0, tele, narrowAngle(zoom));
    for (int i = 0; i < 2; i++) r |= fennic_Zoomlane_setSensorDataProperty(&h, 0, 0, 0, i);
    r |= fennic_Zoomlane_setCoreSetting(&h, 3, 0);
    return r | fennic_Zoomlane_start(&h);
  }

  fen_Result frame(double ratio, const Frame &a, const Frame &b, Frame *out) {
    fen_Result r = kOk;
    for (; sensor_time <= frame_time + 20000000; sensor_time += kGyroPeriod) {
      r |= fennic_Zoomlane_addGyroData(&h, sensor_time, 0.6 * rate, 0.8 * rate, 0.0);
      r |= fennic_Zoomlane_addAccelerometerData(&h, sensor_time, 0.0, 9.81, 0.0);
    }
    for (int i = 0; i < 2; i++) r |= fennic_Zoomlane_setFrameProperty(&h, frame_time, 10000000, 20000000, i);
    frame_time += kFramePeriod;
    return r | fennic_Zoomlane_zoomEx(&h, &out->desc, &a.desc, &b.desc, ratio);
  }

  double ratio(int i) {
    double r = 0;
    EXPECT_EQ(fennic_Zoomlane_getSwitchingZoomRatio(&h, &r, i), kOk);
    return r;
  }

  ~Host() {
    if (h != nullptr) EXPECT_EQ(fennic_Zoomlane_finalize(&h), kOk);
  }
};

// The grid's cells: node positions and source points, with the source of
// an output pixel as the bilinear blend of its cell's corners.
struct Cells {
  const fen_Renderer2_Grid &g;
  int sw, sh;  // the source's size

  // Cell (i, j): corner k (TL, TR, BL, BR) as (x, y).
  void corner(int i, int j, int k, double *x, double *y) const {
    const int n = (j + k / 2) * g.num_x + i + k % 2;
    *x = g.p_src_x[n], *y = g.p_src_y[n];
  }
  bool wholly(int i, int j) const {
    for (int k = 0; k < 4; k++) {
      double x, y;
      corner(i, j, k, &x, &y);
      if (!(x >= 0 && x <= sw && y >= 0 && y <= sh)) return false;
    }
    return true;
  }
  // Visits every output pixel of every cell with its source position.
  template <typename Visit>
  void each(Visit visit) const {
    for (int j = 0; j + 1 < g.num_y; j++)
      for (int i = 0; i + 1 < g.num_x; i++) {
        const int tl = j * g.num_x + i;
        const int left = g.p_node_x[tl], top = g.p_node_y[tl];
        const int right = g.p_node_x[tl + g.num_x + 1], bottom = g.p_node_y[tl + g.num_x + 1];
        double q[8];
        for (int k = 0; k < 4; k++) corner(i, j, k, &q[2 * k], &q[2 * k + 1]);
        const bool whole = wholly(i, j);
        for (int y = top; y < bottom; y++)
          for (int x = left; x < right; x++) {
            const double u = (double)(x - left) / (right - left), v = (double)(y - top) / (bottom - top);
            double p[2];
            for (int c = 0; c < 2; c++)
              p[c] = q[c] + u * (q[2 + c] - q[c]) + v * (q[4 + c] - q[c]) + u * v * (q[6 + c] - q[4 + c] - q[2 + c] + q[c]);
            visit(x, y, p[0], p[1], whole);
          }
      }
  }
  // Within [margin, w - 1 - margin] x [margin, h - 1 - margin]: the box of
  // the input's pixel centres, less the margin (a negative margin widens it).
  bool deepInside(double x, double y, double margin) const {
    return x >= margin && x <= sw - 1 - margin && y >= margin && y <= sh - 1 - margin;
  }
};

// The frame drawn by a renderer of its own (high quality, boundary check
// clear, no pool) through the same grid into an image of w x h (0: the
// source's size): the bytes the plain render gives.
Frame plainRender(const Frame &src, const fen_Renderer2_Params *grid, int w = 0, int h = 0) {
  Frame out(w > 0 ? w : src.width, h > 0 ? h : src.height);
  std::vector<uint8_t> mem(1 << 20);
  fen_Env env;
  EXPECT_EQ(fen_construct_Env(&env, mem.data(), (fen_Uint32)mem.size()), kOk);
  fen_Renderer2 r;
  fen_Image in, dst;
  EXPECT_EQ(fen_construct_Renderer2(&r, &env), kOk);
  EXPECT_EQ(fen_Renderer2_initWithPel(&r, nullptr), kOk);
  EXPECT_EQ(fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_HQ), kOk);
  EXPECT_EQ(fen_construct_Image(&in, &env), kOk);
  EXPECT_EQ(fen_construct_Image(&dst, &env), kOk);
  EXPECT_EQ(fen_IF_initImageEx(&in, &src.desc, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), kOk);
  EXPECT_EQ(fen_IF_initImageEx(&dst, &out.desc, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), kOk);
  EXPECT_EQ(fen_Renderer2_render(&r, &dst, &in, grid), kOk);
  EXPECT_EQ(fen_destruct_Image(&in), kOk);
  EXPECT_EQ(fen_destruct_Image(&dst), kOk);
  EXPECT_EQ(fen_destruct_Renderer2(&r), kOk);
  EXPECT_EQ(fen_destruct_Env(&env), kOk);
  return out;
}

// At the lowest ratio the frame is the widest lens's own view, corrected
// for its distortion and rolling shutter: undistorted or mildly barrelled,
// held still or turning by hand, its border cells are partly outside the
// input. No pixel whose source lies inside is black, none of a partly
// covered cell whose source lies beyond is drawn, and every cell wholly
// inside has the plain render's bytes (luma and chroma).
TEST(ZoomlaneEdges, WidestViewIsBlackOnlyWhereNoSourceExists) {
  const int sizes[][2] = {{640, 480}, {1920, 1080}};
  const struct {
    double k1, rate;
  } cases[] = {{0.0, 0.0}, {0.0, 0.1}, {0.005, 0.0}, {0.005, 0.1}};
  long long total_wrong = 0, total_black = 0;
  for (const auto &size : sizes) {
    Scene s;
    s.width = size[0], s.height = size[1];
    // The narrower lens's image is only aligned with at this ratio: any
    // image of the size serves.
    const Frame wide = zoomlane_test::render(s, false);
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", k1 " << c.k1 << ", " << c.rate << " rad/s");
      Host host;
      host.rate = c.rate;
      // At the lowest ratio the frame does not wait for the alignment (mode 2).
      ASSERT_EQ(host.open(s.width, s.height, c.k1, 0.0, s.zoom, 0, 2), kOk);
      const double r0 = host.ratio(0);
      Frame out(s.width, s.height);
      long long wrong = 0, blacks = 0, changed = 0, sourceless = 0;
      for (int f = 0; f < 10; f++) {
        ASSERT_EQ(host.frame(r0, wide, wide, &out), kOk) << f;
        const fen_Renderer2_Params *grid = &host.h->engine.warp_params;
        const Cells cells{grid->grid, s.width, s.height};
        const Frame plain = plainRender(wide, grid);
        cells.each([&](int x, int y, double sx, double sy, bool whole) {
          const size_t i = (size_t)y * s.width + x, ic = (size_t)(y / 2) * s.width + (x & ~1);
          const bool black = out.y[i] == 0;
          wrong += black && cells.deepInside(sx, sy, kMargin);
          blacks += black;
          sourceless += !whole && !black && !cells.deepInside(sx, sy, -kBeyond);
          if (whole)
            changed += out.y[i] != plain.y[i] || out.uv[ic] != plain.uv[ic] || out.uv[ic + 1] != plain.uv[ic + 1];
        });
      }
      printf("%d x %d, k1 %.3f, %.1f rad/s, 10 frames: %lld black pixels, %lld of them with a source inside, "
             "%lld drawn without one\n", s.width, s.height, c.k1, c.rate, blacks, wrong, sourceless);
      total_wrong += wrong, total_black += blacks;
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(sourceless, 0);
      EXPECT_EQ(changed, 0);
    }
  }
  printf("in all: %lld black pixels, %lld of them with a source inside\n", total_black, total_wrong);
}

// The alignment's shrunk images of two handles whose work buffers were
// prefilled with 0x00 and 0xFF, after five frames of identical calls: no
// byte of either kept its prefill (no scene byte is 0xFF), both are equal,
// and so are the alignments they gave. Pincushion tele lenses (their
// corrected view reaches beyond the image), held still or turning by hand.
TEST(ZoomlaneEdges, AlignmentImagesAreWrittenInFull) {
  struct Case {
    double wide_k1, tele_k1, rate;
  };
  const Case cases[] = {{0.0, -0.02, 0.0}, {0.0, -0.005, 0.1}, {0.005, -0.02, 0.1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "k1 " << c.wide_k1 << ", " << c.tele_k1 << ", " << c.rate << " rad/s");
    const Scene s;
    const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
    Host host[2];
    Frame out[2] = {Frame(s.width, s.height), Frame(s.width, s.height)};
    for (int k = 0; k < 2; k++) {
      host[k].rate = c.rate;
      ASSERT_EQ(host[k].open(s.width, s.height, c.wide_k1, c.tele_k1, s.zoom, k ? 0xFF : 0x00), kOk);
    }
    const double ratio = 0.5 * (host[0].ratio(0) + host[0].ratio(1));
    for (int f = 0; f < 5; f++)
      for (int k = 0; k < 2; k++) ASSERT_EQ(host[k].frame(ratio, wide, narrow, &out[k]), kOk) << f;
    long long kept = 0, differ = 0, wrong = 0;
    for (int lens = 0; lens < 2; lens++) {
      const fen_Zoomlane_Slot &sa = host[0].h->engine.slots[lens], &sb = host[1].h->engine.slots[lens];
      const fen_Image &a = sa.shrunk_image, &b = sb.shrunk_image;
      ASSERT_GT(a.width, 0);
      auto at = [](const fen_Image &img, int x, int y) { return ((const uint8_t *)img.p_dat)[(size_t)y * img.pitch + x]; };
      for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) kept += at(b, x, y) == 0xFF, differ += at(a, x, y) != at(b, x, y);
      // The shrunk images are drawn from the shrunk lens images, of their size.
      const Cells cells{sa.shrunk_params.grid, a.width, a.height};
      cells.each([&](int x, int y, double sx, double sy, bool) { wrong += at(a, x, y) == 0 && cells.deepInside(sx, sy, kMargin); });
    }
    printf("k1 %.3f, %.3f, %.1f rad/s: %lld prefill bytes left, %lld bytes differ, %lld black with a source inside\n",
           c.wide_k1, c.tele_k1, c.rate, kept, differ, wrong);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(wrong, 0);
    const fen_Mvec8Real &ma = host[0].h->engine.pairs[0].align_mvec, &mb = host[1].h->engine.pairs[0].align_mvec;
    for (int k = 0; k < 9; k++) EXPECT_EQ(ma.m[k], mb.m[k]) << k;
    EXPECT_TRUE(out[0].y == out[1].y && out[0].uv == out[1].uv);
  }
}

// Semiplanar 4:2:0 planes of w x h at their natural pitches, in either
// chroma order, prefilled; the image borrows them.
struct Planes {
  std::vector<uint8_t> y, uv;
  fen_Image img;
  Planes(int w, int h, fen_Int32 format, uint8_t prefill) : y((size_t)w * h, prefill), uv((size_t)w * (h / 2), prefill) {
    void *planes[2] = {y.data(), uv.data()};
    EXPECT_EQ(fen_construct_Image(&img, nullptr), kOk);
    EXPECT_EQ(fen_Image_init(&img, w, h, planes, format), kOk);
  }
  Planes(const Frame &f, fen_Int32 format) : Planes(f.width, f.height, format, 0) { y = f.y, uv = f.uv, bind(); }
  void bind() {
    void *planes[2] = {y.data(), uv.data()};
    EXPECT_EQ(fen_Image_init(&img, img.width, img.height, planes, img.format), kOk);
  }
  ~Planes() { EXPECT_EQ(fen_destruct_Image(&img), kOk); }
};

// The colour-correction fit input at the lowest ratio, turning by hand,
// through undistorted, barrelled and pincushion widest lenses, after each
// of four frames, into destinations of both semiplanar formats prefilled
// with 0x07 and 0xFE: no prefill byte is left; each destination is black
// (luma 0, chroma 128) exactly where its frame is, where the grid has no
// source: no pixel with a source inside is black, none of a partly covered
// cell with a source beyond is drawn, a block whose luma is black has black
// chroma; its cells wholly inside have the plain render's bytes.
TEST(ZoomlaneEdges, FitInputIsWrittenInFullAndBlackOnlyWhereNoSourceExists) {
  const struct {
    int w, h;
    double k1;
  } cases[] = {{640, 480, 0.0}, {640, 480, 0.005}, {640, 480, -0.02}, {1280, 720, 0.0}};
  const fen_Int32 formats[] = {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR};
  const uint8_t prefills[] = {0x07, 0xFE};
  for (const auto &c : cases) {
    Scene s;
    s.width = c.w, s.height = c.h;
    const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
    Host host;
    host.rate = 0.5;
    ASSERT_EQ(host.open(s.width, s.height, c.k1, 0.0, s.zoom, 0, 2), kOk);
    fen_Zoomlane *e = &host.h->engine;
    const int fw = e->fit_input_width, fh = e->fit_input_height;
    Frame out(s.width, s.height);
    long long frame_black = 0, fit_black[2] = {}, pixels = 0;
    for (int f = 0; f < 4; f++) {
      ASSERT_EQ(host.frame(host.ratio(0), wide, narrow, &out), kOk) << f;
      frame_black += std::count(out.y.begin(), out.y.end(), 0);
      for (fen_Int32 format : formats)
        for (uint8_t prefill : prefills) {
          SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", k1 " << c.k1 << ", frame " << f << ", format "
                                          << format << ", prefill " << (int)prefill);
          Planes src[2] = {Planes(wide, format), Planes(narrow, format)};
          Planes dst[2] = {Planes(fw, fh, format, prefill), Planes(fw, fh, format, prefill)};
          ASSERT_EQ(fen_Zoomlane_getColorCorrectionFitInput(e, &dst[0].img, &src[0].img, &dst[1].img, &src[1].img), kOk);
          for (int k = 0; k < 2; k++) {
            const Planes &d = dst[k];
            const Frame plain = plainRender(k == 0 ? wide : narrow, &e->fit_params[k], fw, fh);
            const Cells cells{e->fit_params[k].grid, s.width, s.height};
            // The renderer's row pairs at the fit input's scale: the second
            // row takes the first's positions one input row lower, scale - 1
            // rows above its own source.
            const double beyond = kBeyond + (double)s.width / fw - 1;
            long long kept = 0, wrong = 0, sourceless = 0, changed = 0, grey = 0;
            for (uint8_t b : d.y) kept += b == prefill;
            for (uint8_t b : d.uv) kept += b == prefill;
            cells.each([&](int x, int y, double sx, double sy, bool whole) {
              const size_t i = (size_t)y * fw + x, ic = (size_t)(y / 2) * fw + (x & ~1);
              const bool black = d.y[i] == 0;
              wrong += black && cells.deepInside(sx, sy, kMargin);
              sourceless += !whole && !black && !cells.deepInside(sx, sy, -beyond);
              fit_black[k] += black;
              // The plain render's chroma is in the source's order, as the destination's.
              if (whole) changed += d.y[i] != plain.y[i] || d.uv[ic] != plain.uv[ic] || d.uv[ic + 1] != plain.uv[ic + 1];
            });
            for (int y = 0; y + 1 < fh; y += 2)
              for (int x = 0; x + 1 < fw; x += 2) {
                const size_t i = (size_t)y * fw + x, ic = (size_t)(y / 2) * fw + x;
                if ((d.y[i] | d.y[i + 1] | d.y[i + fw] | d.y[i + fw + 1]) == 0)
                  grey += d.uv[ic] != 128 || d.uv[ic + 1] != 128;
              }
            EXPECT_EQ(kept, 0) << k;
            EXPECT_EQ(wrong, 0) << k;
            EXPECT_EQ(sourceless, 0) << k;
            EXPECT_EQ(grey, 0) << k;
            EXPECT_EQ(changed, 0) << k;
          }
          pixels += (long long)fw * fh;
        }
    }
    const double frame_share = 100.0 * frame_black / (4.0 * s.width * s.height);
    printf("%d x %d, k1 %.3f: frame %.2f %% black, fit input %.2f %% (wide lens) and %.2f %% (narrow lens)\n", c.w,
           c.h, c.k1, frame_share, 100.0 * fit_black[0] / pixels, 100.0 * fit_black[1] / pixels);
  }
}

// A frame with a side of 36 px or less can have no cell to draw: at 42 x 10
// one row of two cells whose six nodes all lie on the frame's edges, which
// a pincushion lens's correction moves outward. That frame is refused at
// the rendering stage with its output untouched; the same frame through an
// undistorted or a barrelled lens is drawn.
TEST(ZoomlaneEdges, SmallFrameWithNoCellToDrawIsRefused) {
  const struct {
    double k1;
    bool drawn;
  } cases[] = {{0.0, true}, {0.05, true}, {-0.2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.k1);
    Scene s;
    s.width = 42, s.height = 10;
    const Frame wide = zoomlane_test::render(s, false), narrow = zoomlane_test::render(s, true);
    Host host;
    ASSERT_EQ(host.open(s.width, s.height, c.k1, 0.0, s.zoom, 0), kOk);
    Frame out(s.width, s.height);
    std::fill(out.y.begin(), out.y.end(), 0x5A);
    std::fill(out.uv.begin(), out.uv.end(), 0x5A);
    const fen_Result r = host.frame(host.ratio(0), wide, narrow, &out);
    fen_Int32 fcode = -1;
    ASSERT_EQ(fennic_Zoomlane_getFcode(&host.h, &fcode), kOk);
    EXPECT_EQ(r, c.drawn ? kOk : FEN_ERROR_PARAM);
    EXPECT_EQ(fcode, c.drawn ? 0 : 0x4000);
    const bool untouched = std::all_of(out.y.begin(), out.y.end(), [](uint8_t v) { return v == 0x5A; }) &&
                           std::all_of(out.uv.begin(), out.uv.end(), [](uint8_t v) { return v == 0x5A; });
    EXPECT_EQ(untouched, !c.drawn);
  }
}

// A grid point that is not finite, or 2^24 px or more away, stands for a
// point far outside: the cells around it are black and every other cell
// has the bytes of the intact grid (the identity); only a grid with no cell
// left to draw is refused. 96 x 96 luma, cells of 32 px, the node at
// (32, 32) moved.
TEST(ZoomlaneEdges, PointsThatAreNotFiniteBlackenTheirCells) {
  const int n = 96;
  std::vector<uint8_t> mem(1 << 20);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, mem.data(), (fen_Uint32)mem.size()), kOk);
  fen_Renderer2 r;
  fen_Renderer2_Params grid;
  fen_Image src, dst, ref;
  ASSERT_EQ(fen_construct_Renderer2(&r, &env), kOk);
  ASSERT_EQ(fen_Renderer2_initWithPel(&r, nullptr), kOk);
  ASSERT_EQ(fen_construct_Renderer2_Params(&grid, &env), kOk);
  const fen_RectInt32 rect = {0, 0, n, n};
  ASSERT_EQ(fen_construct_Image(&src, &env), kOk);
  ASSERT_EQ(fen_construct_Image(&dst, &env), kOk);
  ASSERT_EQ(fen_Image_init(&src, n, n, NULL, FEN_IMAGE_FORMAT_UINT8), kOk);
  ASSERT_EQ(fen_Image_init(&dst, n, n, NULL, FEN_IMAGE_FORMAT_UINT8), kOk);
  ASSERT_EQ(fen_construct_Image(&ref, &env), kOk);
  ASSERT_EQ(fen_Image_init(&ref, n, n, NULL, FEN_IMAGE_FORMAT_UINT8), kOk);
  auto px = [](const fen_Image &img, int x, int y) -> uint8_t & { return ((uint8_t *)img.p_dat)[(size_t)y * img.pitch + x]; };
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) px(src, x, y) = (uint8_t)(1 + (x * 7 + y * 13) % 250);
  auto black = [](fen_Image *img) { return fen_ImageUint8_clear(img, 0); };
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &rect, 32, 32), kOk);
  ASSERT_EQ(fen_Renderer2_render(&r, &ref, &src, &grid), kOk);
  for (double bad : {(double)NAN, (double)INFINITY, 1e30, 16777216.0}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &rect, 32, 32), kOk);
    fen_Renderer2_Grid &g = grid.grid;
    ASSERT_EQ(g.num_x, 4);
    g.p_src_x[g.num_x + 1] = bad;
    const fen_zoomlane::Coverage c = fen_zoomlane::coverageOf(g, n, n);
    EXPECT_EQ(c, fen_zoomlane::Coverage::kPartly);
    ASSERT_EQ(fen_ImageUint8_clear(&dst, 0x5A), kOk);
    ASSERT_EQ(fen_zoomlane::renderCovered(&r, &dst, &src, &grid, c, black), kOk);
    EXPECT_EQ(r.boundary_check, 0);
    long long wrong = 0;
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const bool around = x < 64 && y < 64;  // the four cells touching the node
        wrong += px(dst, x, y) != (around ? 0 : px(ref, x, y));
      }
    EXPECT_EQ(wrong, 0);
    // Every point so: nothing to draw.
    for (int k = 0; k < g.num_x * g.num_y; k++) g.p_src_y[k] = bad;
    EXPECT_EQ(fen_zoomlane::coverageOf(g, n, n), fen_zoomlane::Coverage::kNone);
  }
  EXPECT_EQ(fen_destruct_Image(&src), kOk);
  EXPECT_EQ(fen_destruct_Image(&dst), kOk);
  EXPECT_EQ(fen_destruct_Image(&ref), kOk);
  EXPECT_EQ(fen_destruct_Renderer2_Params(&grid), kOk);
  EXPECT_EQ(fen_destruct_Renderer2(&r), kOk);
  EXPECT_EQ(fen_destruct_Env(&env), kOk);
}

}  // namespace
