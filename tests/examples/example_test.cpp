// The example program (the README's first command runs it through
// scripts/example) as a process into a temporary folder, under the emulator
// in the cross build. It exits with 0 and reports each library it loads; the
// files its report names are the files it wrote, each whole by its own
// header (a PPM's size from its width and height, a JPEG's markers through
// to its end and, on the host, a decode by libjpeg-turbo); every file that
// scripts/example's summary describes is among them; every picture shows
// what it should, by a measure that a grey, frozen, misplaced, turned,
// blurred or wrongly coloured picture fails; and the JPEG file decodes
// through the project's own decoder close to the picture it was made from
// in each channel, which sees a flipped data byte. The report's figures
// are left to the program: they change with its scenes.
#include <gtest/gtest.h>

#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fen_test_process.h"
#include "interface/fennic_pressjet.h"

#ifdef FEN_TEST_WITH_LIBJPEG
#include <jpeglib.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes readBytes(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string readText(const fs::path &p) {
  const Bytes b = readBytes(p);
  return std::string(b.begin(), b.end());
}

// The last lines of a text, for a failure message.
std::string tail(const std::string &text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// "" when the bytes are a binary PPM (P6, 8 bits) of exactly the size its
// header gives and its pixels are not all one byte value; else what is wrong.
std::string checkPpm(const Bytes &b) {
  std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 64));
  std::istringstream in(head);
  std::string magic;
  long w = 0, h = 0, max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6") return "no P6 header";
  if (w <= 0 || h <= 0 || max != 255) return "header " + std::to_string(w) + "x" + std::to_string(h);
  // One whitespace byte ends the header.
  const size_t data = (size_t)in.tellg() + 1, expected = data + (size_t)w * (size_t)h * 3;
  if (b.size() != expected)
    return std::to_string(b.size()) + " bytes where the header gives " + std::to_string(expected);
  if (std::all_of(b.begin() + (long)data, b.end(), [&](uint8_t v) { return v == b[data]; })) return "one colour";
  return "";
}

// "" when the bytes are a JPEG whose segments chain from its start marker to
// the end-of-image marker at its last two bytes, with a frame header of a
// width and height above 0 (*w, *h); else what is wrong.
std::string checkJpegMarkers(const Bytes &b, int *w, int *h) {
  const size_t n = b.size();
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return "no start-of-image marker";
  *w = *h = 0;
  bool scanned = false;
  for (size_t i = 2; i + 1 < n;) {
    if (b[i] != 0xFF) return "no marker at byte " + std::to_string(i);
    while (i + 1 < n && b[i + 1] == 0xFF) ++i;  // fill bytes
    const uint8_t m = b[i + 1];
    if (m == 0xD9) {
      if (i + 2 != n) return "end-of-image marker before the end";
      if (!scanned) return "no scan";
      return *w > 0 && *h > 0 ? "" : "no frame size";
    }
    if (i + 3 >= n) return "cut in a segment header";
    const size_t len = (size_t)b[i + 2] << 8 | b[i + 3];
    if (len < 2 || i + 2 + len > n) return "segment beyond the end";
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof && len >= 7) {
      *h = b[i + 5] << 8 | b[i + 6];
      *w = b[i + 7] << 8 | b[i + 8];
    }
    i += 2 + len;
    if (m != 0xDA) continue;
    // Entropy-coded data up to the next marker that is no stuffed 0 and no
    // restart marker.
    scanned = true;
    while (i + 1 < n && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7))) ++i;
  }
  return "no end-of-image marker";
}

#ifdef FEN_TEST_WITH_LIBJPEG
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf back;
};

// "" when libjpeg-turbo decodes every row of a w x h image without a
// warning; else its message.
std::string decodeJpeg(const Bytes &b, int w, int h) {
  jpeg_decompress_struct d{};
  JpegError err{};
  std::vector<JSAMPLE> row;  // made before the jump target, so the error path frees it
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->back, 1); };
  char message[JMSG_LENGTH_MAX] = "";
  if (setjmp(err.back) != 0) {
    err.mgr.format_message(reinterpret_cast<j_common_ptr>(&d), message);
    jpeg_destroy_decompress(&d);
    return std::string("libjpeg: ") + message;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, b.data(), (unsigned long)b.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  row.resize((size_t)d.output_width * (size_t)d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&d, &p, 1);
  }
  const bool size = (int)d.output_width == w && (int)d.output_height == h;
  jpeg_finish_decompress(&d);
  const long warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&d);
  if (!size) return "libjpeg: another size than the frame header's";
  return warnings == 0 ? "" : "libjpeg: " + std::to_string(warnings) + " warnings";
}
#endif

std::string checkJpeg(const Bytes &b) {
  int w = 0, h = 0;
  std::string wrong = checkJpegMarkers(b, &w, &h);
#ifdef FEN_TEST_WITH_LIBJPEG
  if (wrong.empty()) wrong = decodeJpeg(b, w, h);
#endif
  return wrong;
}

// ---- What the pictures show -------------------------------------------------
// The RGB samples of a binary PPM that checkPpm passes, with its size.
const uint8_t *ppmSamples(const Bytes &b, int *w, int *h) {
  std::istringstream in(std::string(b.begin(), b.begin() + std::min<size_t>(b.size(), 64)));
  std::string magic;
  int max = 0;
  in >> magic >> *w >> *h >> max;
  return b.data() + (size_t)in.tellg() + 1;
}

// One channel of a picture (its luma, or a chroma component).
struct Plane {
  int w = 0, h = 0;
  std::vector<double> v;
  double at(int x, int y) const { return v[(size_t)y * w + x]; }
  // Bilinear sample; false outside the picture.
  bool sample(double x, double y, double *out) const {
    if (!(x >= 0 && y >= 0 && x <= w - 1 && y <= h - 1)) return false;
    const int x0 = std::min((int)x, w - 2), y0 = std::min((int)y, h - 2);
    const double a = x - x0, b = y - y0;
    *out = (at(x0, y0) * (1 - a) + at(x0 + 1, y0) * a) * (1 - b) +
           (at(x0, y0 + 1) * (1 - a) + at(x0 + 1, y0 + 1) * a) * b;
    return true;
  }
  // The tw x th tile from (x0, y0).
  Plane tile(int x0, int y0, int tw, int th) const {
    Plane t{tw, th, std::vector<double>((size_t)tw * th)};
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) t.v[(size_t)y * tw + x] = at(x0 + x, y0 + y);
    return t;
  }
};

// A picture as full-range BT.601 Y, U and V planes of its RGB samples (the
// zoom preview's own colour space, and a JPEG file's Y, Cb and Cr); from a
// file, empty planes for one that is no binary PPM.
struct Picture {
  Plane y, u, v;
  Picture tile(int x0, int y0, int tw, int th) const {
    return {y.tile(x0, y0, tw, th), u.tile(x0, y0, tw, th), v.tile(x0, y0, tw, th)};
  }
};

Picture pictureOf(const uint8_t *rgb, int w, int h) {
  Picture p;
  for (Plane *c : {&p.y, &p.u, &p.v}) *c = {w, h, std::vector<double>((size_t)w * h)};
  for (size_t i = 0; i < p.y.v.size(); ++i) {
    const double r = rgb[3 * i], g = rgb[3 * i + 1], bl = rgb[3 * i + 2];
    p.y.v[i] = 0.299 * r + 0.587 * g + 0.114 * bl;
    p.u.v[i] = 128 - 0.168736 * r - 0.331264 * g + 0.5 * bl;
    p.v.v[i] = 128 + 0.5 * r - 0.418688 * g - 0.081312 * bl;
  }
  return p;
}

Picture readPicture(const fs::path &path) {
  const Bytes b = readBytes(path);
  if (!checkPpm(b).empty()) return {};
  int w = 0, h = 0;
  const uint8_t *rgb = ppmSamples(b, &w, &h);
  return pictureOf(rgb, w, h);
}

// The luma of the binary PPM at path; empty when it is none.
Plane readLuma(const fs::path &path) { return readPicture(path).y; }

// The correlation of a picture with a view of another over the picture's
// pixels inside a border (every second pixel each way): view(x, y, &value)
// gives the other picture's value that pixel should show, false where it
// shows none. 0 for a flat picture or view.
template <typename View>
double correlation(const Plane &p, int border, View view) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (int y = border; y < p.h - border; y += 2)
    for (int x = border; x < p.w - border; x += 2) {
      double b;
      if (!view(x, y, &b)) continue;
      const double a = p.at(x, y);
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, n += 1;
    }
  const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
  return n > 0 && var > 1e-9 ? (sab - sa * sb / n) / sqrt(var) : 0;
}

// The lens correction: its output shows the straight grid of the scene
// (3 px lines at x and y = 16 mod 32, luma 20, on a ramp of luma above 95)
// where the scene has it. Of the pixels on a line's middle at least 90 % are
// dark, of those 3 px or more from every line at least 98 % are bright.
std::string straightGrid(const Plane &p, const char *name) {
  double on = 0, on_dark = 0, off = 0, off_bright = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int dx = abs((x + 16) % 32 - 16), dy = abs((y + 16) % 32 - 16);
      const bool dark = p.at(x, y) < 58;
      if (dx == 16 || dy == 16) on += 1, on_dark += dark;
      else if (dx <= 13 && dy <= 13) off += 1, off_bright += !dark;
    }
  char why[160];
  snprintf(why, sizeof why, "%s: %.3f of the grid lines' middle pixels dark, %.3f of the pixels away from them bright",
           name, on_dark / on, off_bright / off);
  return on_dark >= 0.9 * on && off_bright >= 0.98 * off ? "" : why;
}

// A linear map {a, b; d, e} about a picture's centre, from an output
// pixel's offset to the offset of the source point it shows.
struct CentredMap {
  double a, b, d, e;
};

// The view of src through m: view(x, y, &value) gives what src shows at
// output position (x, y), false where that lies outside src.
auto viewThrough(const Plane &src, CentredMap m) {
  const double cx = src.w / 2.0, cy = src.h / 2.0;
  return [&src, m, cx, cy](double x, double y, double *out) {
    return src.sample(cx + m.a * (x - cx) + m.b * (y - cy), cy + m.d * (x - cx) + m.e * (y - cy), out);
  };
}

struct Colour {
  double y, u, v;
};

// The mean colour of the view of src through m over the w x h output's
// pixels inside a border (every second pixel each way).
Colour meanColour(const Picture &src, CentredMap m, int w, int h, int border) {
  const auto y = viewThrough(src.y, m), u = viewThrough(src.u, m), v = viewThrough(src.v, m);
  Colour sum = {0, 0, 0}, c;
  double n = 0;
  for (int j = border; j < h - border; j += 2)
    for (int i = border; i < w - border; i += 2)
      if (y(i, j, &c.y) && u(i, j, &c.u) && v(i, j, &c.v)) sum.y += c.y, sum.u += c.u, sum.v += c.v, n += 1;
  return n > 0 ? Colour{sum.y / n, sum.u / n, sum.v / n} : Colour{0, 0, 0};
}

// Solves the N x N system whose augmented rows are a (the right-hand side in
// column N) by Gaussian elimination with row pivoting.
template <int N>
void solveInPlace(double (&a)[N][N + 1], double *x) {
  for (int c = 0; c < N; ++c) {
    int p = c;
    for (int j = c + 1; j < N; ++j)
      if (fabs(a[j][c]) > fabs(a[p][c])) p = j;
    std::swap(a[c], a[p]);
    for (int j = c + 1; j < N; ++j)
      for (int k = N; k >= c; --k) a[j][k] -= a[j][c] / a[c][c] * a[c][k];
  }
  for (int c = N - 1; c >= 0; --c) {
    x[c] = a[c][N];
    for (int k = c + 1; k < N; ++k) x[c] -= a[c][k] * x[k];
    x[c] /= a[c][c];
  }
}

// Where a picture lies against the view it should show: the view's content
// moved by (dx, dy) px, turned by `turn` degrees and magnified by 1 + grow
// about the centre, with its grey levels through a gain and an offset,
// matches the picture best, where the picture's odd rows may show the
// view's points `rows` px lower than its even rows do (the shift is the
// mean of both). Least squares over the picture's pixels inside a border
// (every second column), by Gauss-Newton steps from the view itself.
struct Placement {
  double dx, dy, turn, grow, rows;
};
template <typename View>
Placement placementAgainst(const Plane &p, int border, View view) {
  const double cx = p.w / 2.0, cy = p.h / 2.0;
  // Pixel (x, y) shows the view's point cx + (1 + q3) R(q2) (x - cx, y - cy)
  // + (q0, q1), q4 / 2 lower on odd rows and higher on even ones, through
  // gain q5 and offset q6.
  double q[7] = {0, 0, 0, 0, 0, 1, 0};
  for (int step = 0; step < 30; ++step) {
    double normal[7][8] = {};
    const double c = cos(q[2]), s = sin(q[2]), m = 1 + q[3];
    for (int y = border; y < p.h - border; ++y)
      for (int x = border; x < p.w - border; x += 2) {
        const double X = x - cx, Y = y - cy, odd = y % 2 - 0.5, rx = c * X - s * Y, ry = s * X + c * Y;
        const double u = cx + m * rx + q[0], v = cy + m * ry + q[1] + q[4] * odd;
        double at, left, right, up, down;
        if (!view(u, v, &at) || !view(u - 0.5, v, &left) || !view(u + 0.5, v, &right) || !view(u, v - 0.5, &up) ||
            !view(u, v + 0.5, &down))
          continue;
        const double gx = q[5] * (right - left), gy = q[5] * (down - up);
        const double j[7] = {gx, gy, m * (gy * rx - gx * ry), gx * rx + gy * ry, gy * odd, at, 1};
        const double residual = q[5] * at + q[6] - p.at(x, y);
        for (int a = 0; a < 7; ++a) {
          for (int b = 0; b < 7; ++b) normal[a][b] += j[a] * j[b];
          normal[a][7] += j[a] * residual;
        }
      }
    double d[7], largest = 0;
    solveInPlace(normal, d);
    for (int a = 0; a < 7; ++a) q[a] -= d[a];
    for (int a = 0; a < 5; ++a) largest = fmax(largest, fabs(a == 2 || a == 3 ? 100 * d[a] : d[a]));
    if (!(largest > 1e-4)) break;
  }
  return {-q[0], -q[1], -q[2] * 180 / M_PI, 1 / (1 + q[3]) - 1, q[4]};
}

// The zoom sweep (the example's two lenses: the narrow one shows the wide
// one's scene magnified 2 times about the centre, turned by 0.0175 rad and
// 1.25 times brighter, and the lens pair switches at ratio 1.0 from 0.5).
// The narrow lens's frame is that view of the wide lens's frame, and each
// tile of the sweep is the view its ratio r asks for: from the switch the
// narrow lens zoomed by r; below it the wide lens warped by the blend
// (1 - b) I + b T of the identity and the narrow lens's view T, with
// v = (r - 0.5) / 0.5 and the weight b = v / (v + sqrt(3) (1 - v)) that the
// element-wise blend of the homogeneous matrices gives (the image
// alignment's matrix carries its normalisation, m0^2 + m4^2 + m8^2 = 1,
// about 1 / sqrt(3) for a near identity). A frame of the sweep of ratio r (a
// tile of its sheet)
// - correlates with its view by at least 0.98;
// - has its view's mean brightness (within 3 %) and colour (mean U and V
//   within 3 levels) away from the frame's border cells: the wide lens's
//   below the switch and at it (the colour match is in full there), then
//   fading to the narrow lens's own; every frame is matched to the one
//   before with 59/60, 58/60, ... of the match, so the wide lens's share
//   after k frames is the product of those weights;
// - lies where its view does: shifted at most 0.5 px, turned at most 0.2
//   degrees and magnified by at most 0.25 % (0.5 px at the corners), with
//   the renderer's row pair (which draws the odd rows of a frame below the
//   switch up to about a row off) fitted beside them and left alone.
std::string frameShowsItsView(const Picture &tile, double r, const Picture &wide, const Picture &narrow) {
  const int w = wide.y.w, h = wide.y.h, border = 40;
  const double turn = 0.0175, c = cos(turn), s = sin(turn);
  const double v = (r - 0.5) / 0.5, b = r < 1 ? v / (v + sqrt(3.0) * (1 - v)) : 1, z = r < 1 ? 1 : r;
  const double keep = r < 1 ? 1 - b : 0;
  const double diagonal = keep + b * c / 2 / z, across = b * s / 2 / z;
  const CentredMap view = {diagonal, -across, across, diagonal};
  const double got = correlation(tile.y, 4, viewThrough(wide.y, view));
  // The wide lens's share of the colour: 1 up to the frame after the
  // switch, then the product of the fade's weights.
  double share = 1;
  for (int f = 2; f <= lround((r - 1) * 100); ++f) share *= (61 - f) / 60.0;
  const Colour shows = meanColour(tile, {1, 0, 0, 1}, w, h, border), widely = meanColour(wide, view, w, h, border);
  const Colour own = r < 1 ? widely : meanColour(narrow, {1 / z, 0, 0, 1 / z}, w, h, border);
  const Colour want = {own.y + share * (widely.y - own.y), own.u + share * (widely.u - own.u),
                       own.v + share * (widely.v - own.v)};
  const Placement at = placementAgainst(tile.y, border, viewThrough(wide.y, view));
  char line[240];
  snprintf(line, sizeof line,
           "ratio %.2f: correlation %.3f, brightness %.3f of its view's, colour off by (%.1f, %.1f), moved "
           "(%.2f, %.2f) px, turned %.3f degrees (magnified %.4f, odd rows %.2f px); ",
           r, got, shows.y / want.y, shows.u - want.u, shows.v - want.v, at.dx, at.dy, at.turn, at.grow, at.rows);
  const bool sound = got >= 0.98 && fabs(shows.y / want.y - 1) <= 0.03 && fabs(shows.u - want.u) <= 3 &&
                     fabs(shows.v - want.v) <= 3 && hypot(at.dx, at.dy) <= 0.5 && fabs(at.turn) <= 0.2 &&
                     fabs(at.grow) <= 0.0025;
  return sound ? "" : line;
}

// The sweep's sheet (ratios 0.5, 0.7, 0.9 and 0.99 above, 1.0, 1.1, 1.3 and
// 1.6 below) and the strip of the frames registered about the switch
// (0.98, 0.99, 1.0 and 1.01), each frame held to its view.
std::string sweepShowsTheViews(const fs::path &dir) {
  const Picture wide = readPicture(dir / "zoomlane_wide.ppm"), narrow = readPicture(dir / "zoomlane_narrow.ppm");
  const int w = wide.y.w, h = wide.y.h;
  if (w == 0 || narrow.y.w != w || narrow.y.h != h) return "sizes of the lenses' frames";
  const double turn = 0.0175, c = cos(turn), s = sin(turn);
  std::string wrong;
  char line[120];
  const double narrowed = correlation(narrow.y, 4, viewThrough(wide.y, {c / 2, -s / 2, s / 2, c / 2}));
  snprintf(line, sizeof line, "narrow lens %.3f; ", narrowed);
  wrong += narrowed >= 0.98 ? "" : line;
  const struct {
    const char *file;
    int rows;
    std::vector<double> ratios;  // row by row
  } sheets[] = {{"zoomlane_sweep.ppm", 2, {0.5, 0.7, 0.9, 0.99, 1.0, 1.1, 1.3, 1.6}},
                {"zoomlane_switch.ppm", 1, {0.98, 0.99, 1.0, 1.01}}};
  for (const auto &sheet : sheets) {
    const Picture frames = readPicture(dir / sheet.file);
    if (frames.y.w != 4 * w || frames.y.h != sheet.rows * h) {
      wrong += std::string(sheet.file) + ": size; ";
      continue;
    }
    for (size_t k = 0; k < sheet.ratios.size(); ++k) {
      const std::string seen =
          frameShowsItsView(frames.tile((int)k % 4 * w, (int)k / 4 * h, w, h), sheet.ratios[k], wide, narrow);
      wrong += seen.empty() ? "" : std::string(sheet.file) + " " + seen;
    }
  }
  return wrong;
}

// The stabiliser's strip: six unstabilised centre crops above the
// stabilised outputs of the same frames. The outputs are steady (mean
// absolute luma difference of neighbours inside a 16 px border at most 4
// grey levels, where the crops differ by about 17) yet not repeated (at
// least 0.2), and each shows its frame (its best correlation with the crop
// above, over shifts of up to 12 px, at least 0.9).
std::string stripIsSteady(const fs::path &dir) {
  const Plane strip = readLuma(dir / "stabilizer_strip.ppm");
  const int n = 6, w = strip.w / n, h = strip.h / 2;
  if (strip.w != n * 256 || h != 192) return "size";
  std::string wrong;
  char line[120];
  for (int i = 0; i < n; ++i) {
    const Plane crop = strip.tile(i * w, 0, w, h), out = strip.tile(i * w, h, w, h);
    double best = -1;
    for (int dy = -12; dy <= 12; ++dy)
      for (int dx = -12; dx <= 12; ++dx)
        best = std::max(best, correlation(out, 16, [&](int x, int y, double *v) {
                          return crop.sample(x + dx, y + dy, v);
                        }));
    snprintf(line, sizeof line, "output %d shows its frame by %.3f; ", i, best);
    wrong += best >= 0.9 ? "" : line;
    if (i == 0) continue;
    const Plane before = strip.tile((i - 1) * w, h, w, h);
    double sum = 0, count = 0;
    for (int y = 16; y < h - 16; ++y)
      for (int x = 16; x < w - 16; ++x) sum += fabs(out.at(x, y) - before.at(x, y)), count += 1;
    snprintf(line, sizeof line, "outputs %d and %d differ by %.2f; ", i - 1, i, sum / count);
    wrong += sum / count <= 4 && sum / count >= 0.2 ? "" : line;
  }
  return wrong;
}

// The ratio of the principal axes of a face-correction frame's face (its
// only luma above 150), from the second moments of those pixels; 0 when
// fewer than 1000 pixels are that bright.
double faceRatio(const Plane &p) {
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      if (p.at(x, y) > 150) n += 1, sx += x, sy += y, sxx += (double)x * x, syy += (double)y * y, sxy += (double)x * y;
  if (n < 1000) return 0;
  const double mx = sx / n, my = sy / n, cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
  const double mean = (cxx + cyy) / 2, half = hypot((cxx - cyy) / 2, cxy);
  return sqrt((mean + half) / (mean - half));
}

// The face correction: the face near the corner, stretched 1.5 times along
// the radius before, is at most 1.4 times as long as wide after.
std::string faceIsLessStretched(const fs::path &dir) {
  const double before = faceRatio(readLuma(dir / "face_before.ppm"));
  const double after = faceRatio(readLuma(dir / "face_after.ppm"));
  char line[120];
  snprintf(line, sizeof line, "the face's axis ratio %.3f before, %.3f after", before, after);
  return before >= 1.45 && after >= 1 && after <= 1.4 ? "" : line;
}

// The lens correction's output shows the straight grid, and its input (the
// barrel lens's frame) does not.
std::string lensGridIsStraight(const fs::path &dir) {
  const std::string after = straightGrid(readLuma(dir / "rectiline_after.ppm"), "output");
  const std::string before = straightGrid(readLuma(dir / "rectiline_before.ppm"), "input");
  return after + (before.empty() ? "the input shows the straight grid too" : "");
}

// ---- Block by block against a reference ------------------------------------
// The R, G and B planes of the binary PPM at path; none when it is no PPM.
std::vector<Plane> readRgb(const fs::path &path) {
  const Bytes b = readBytes(path);
  if (!checkPpm(b).empty()) return {};
  int w = 0, h = 0;
  const uint8_t *rgb = ppmSamples(b, &w, &h);
  std::vector<Plane> p(3, Plane{w, h, std::vector<double>((size_t)w * h)});
  for (size_t i = 0; i < (size_t)w * h; ++i)
    for (int c = 0; c < 3; ++c) p[c].v[i] = rgb[3 * i + c];
  return p;
}

constexpr int kBlock = 32;

// How far each channel of a kBlock x kBlock block of a picture lies from
// its reference: the mean absolute difference of its pixels, and the mean
// difference (what the block's colour is off by).
struct BlockFigures {
  std::vector<double> absolute, mean;
};

// The figures of a's block at (bx, by) against ref's pixels (dx, dy) px
// away; pixels whose counterpart lies outside ref are left out (255 each
// when all are).
BlockFigures blockFigures(const Plane *a, const Plane *ref, size_t channels, int bx, int by, int dx, int dy) {
  BlockFigures f{std::vector<double>(channels, 0), std::vector<double>(channels, 0)};
  double n = 0;
  for (int y = by; y < by + kBlock; ++y)
    for (int x = bx; x < bx + kBlock; ++x) {
      if (x + dx < 0 || y + dy < 0 || x + dx >= ref[0].w || y + dy >= ref[0].h) continue;
      for (size_t c = 0; c < channels; ++c) {
        const double d = a[c].at(x, y) - ref[c].at(x + dx, y + dy);
        f.absolute[c] += fabs(d), f.mean[c] += d;
      }
      n += 1;
    }
  for (size_t c = 0; c < channels; ++c) {
    f.absolute[c] = n > 0 ? f.absolute[c] / n : 255;
    f.mean[c] = n > 0 ? f.mean[c] / n : 255;
  }
  return f;
}

// The mean absolute difference of plane a's block at (bx, by) from ref's
// pixels (dx, dy) px away, every second pixel each way from the block's
// corner; pixels whose counterpart lies outside ref are left out (255 when
// all are). The shift search's inner loop.
double searchError(const Plane &a, const Plane &ref, int bx, int by, int dx, int dy) {
  auto first = [](int from, int lowest) { return from >= lowest ? from : from + (lowest - from + 1) / 2 * 2; };
  const int x0 = first(bx, -dx), y0 = first(by, -dy);
  const int x1 = std::min(bx + kBlock, ref.w - dx), y1 = std::min(by + kBlock, ref.h - dy);
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; y += 2) {
    const double *pa = a.v.data() + (size_t)y * a.w, *pr = ref.v.data() + (size_t)(y + dy) * ref.w;
    for (int x = x0; x < x1; x += 2) sum += fabs(pa[x] - pr[x + dx]), ++n;
  }
  return n > 0 ? sum / n : 255;
}

// The worst figure over a picture's blocks and the block it is in.
struct Worst {
  double value = 0;
  int x = 0, y = 0;
};

// Each channel's bounds: every block's mean absolute difference and the
// size of its mean difference.
struct ChannelBounds {
  char name;
  double absolute, mean;
};

// Every whole kBlock x kBlock block of the picture a against ref (of one
// size and channel count), each at the shift of at most `reach` px each
// way at which its first channel matches best (even shifts every second
// pixel, then the best one's neighbours): "" when each channel's worst
// blocks are within its bounds, else their figures.
std::string blocksWithin(const std::vector<Plane> &a, const std::vector<Plane> &ref, int reach,
                         const std::vector<ChannelBounds> &bounds) {
  if (a.size() != bounds.size() || ref.size() != bounds.size() || a[0].w != ref[0].w || a[0].h != ref[0].h)
    return "sizes";
  std::vector<Worst> absolute(a.size()), mean(a.size());
  int moved = 0;
  for (int by = 0; by + kBlock <= a[0].h; by += kBlock)
    for (int bx = 0; bx + kBlock <= a[0].w; bx += kBlock) {
      int sx = 0, sy = 0;
      double best = searchError(a[0], ref[0], bx, by, 0, 0);
      auto tryShift = [&](int dx, int dy, int *tx, int *ty) {
        const double e = searchError(a[0], ref[0], bx, by, dx, dy);
        if (e < best - 1e-9) best = e, *tx = dx, *ty = dy;
      };
      for (int dy = -reach / 2 * 2; dy <= reach; dy += 2)
        for (int dx = -reach / 2 * 2; dx <= reach; dx += 2) tryShift(dx, dy, &sx, &sy);
      int rx = sx, ry = sy;
      for (int k = 0; k < 9 && reach > 0; ++k) {
        const int dx = sx + k % 3 - 1, dy = sy + k / 3 - 1;
        if (abs(dx) <= reach && abs(dy) <= reach) tryShift(dx, dy, &rx, &ry);
      }
      moved = std::max(moved, std::max(abs(rx), abs(ry)));
      const BlockFigures f = blockFigures(a.data(), ref.data(), a.size(), bx, by, rx, ry);
      for (size_t c = 0; c < a.size(); ++c) {
        if (f.absolute[c] > absolute[c].value) absolute[c] = {f.absolute[c], bx, by};
        if (fabs(f.mean[c]) > fabs(mean[c].value)) mean[c] = {f.mean[c], bx, by};
      }
    }
  std::string wrong;
  char line[160];
  for (size_t c = 0; c < a.size(); ++c) {
    snprintf(line, sizeof line, "%c: block (%d, %d) off by %.2f on average, block (%d, %d) by %.2f in its mean; ",
             bounds[c].name, absolute[c].x, absolute[c].y, absolute[c].value, mean[c].x, mean[c].y, mean[c].value);
    wrong += absolute[c].value <= bounds[c].absolute && fabs(mean[c].value) <= bounds[c].mean ? "" : line;
  }
  if (!wrong.empty()) wrong += "blocks matched at shifts up to " + std::to_string(moved) + " px";
  return wrong;
}

// The lens correction's straight scene, drawn here from what it shows: a
// grid of 3 px dark lines (20 in each channel) at x and y = 16 mod 32 on a
// colour ramp, red rising from 60 to 220 left to right, green falling from
// 200 to 100 top to bottom, blue 180; each pixel the mean of 4 x 4 points.
std::vector<Plane> straightScene(int w, int h) {
  // Each column's four points across: on a line or not, and their red; each
  // row's four down: on a line or not, and their green.
  struct Points {
    bool line[4];
    double ramp[4];
  };
  auto points = [](int n, double from, double by) {
    std::vector<Points> p((size_t)n);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k) {
        const double t = i + (k - 1.5) / 4;
        p[(size_t)i].line[k] = fabs(t - 32 * floor(t / 32) - 16) < 1.2;
        p[(size_t)i].ramp[k] = floor(from + by * std::clamp(t / n, 0.0, 1.0));
      }
    return p;
  };
  const std::vector<Points> across = points(w, 60, 160), down = points(h, 200, -100);
  std::vector<Plane> p(3, Plane{w, h, std::vector<double>((size_t)w * h)});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Points &cx = across[(size_t)x], &cy = down[(size_t)y];
      double rgb[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const bool line = cx.line[i] || cy.line[j];
          rgb[0] += line ? 20 : cx.ramp[i];
          rgb[1] += line ? 20 : cy.ramp[j];
          rgb[2] += line ? 20 : 180;
        }
      for (int c = 0; c < 3; ++c) p[c].v[(size_t)y * w + x] = rgb[c] / 16;
    }
  return p;
}

// The lens correction's output against the straight scene in place, block
// by block in each of its channels (R, G, B): every 32 x 32 block within a
// mean absolute difference of 10 and a mean difference of 3 (clean: at
// most 7.7, in the right-hand blocks, where the ramp's red against the
// dark lines is strongest, and 1.9). Swapped or flat channels, a flipped
// or turned frame, or a block left black fail.
std::string lensMatchesTheScene(const fs::path &dir) {
  const std::vector<Plane> after = readRgb(dir / "rectiline_after.ppm");
  if (after.empty()) return "no picture";
  return blocksWithin(after, straightScene(after[0].w, after[0].h), 0, {{'R', 10, 3}, {'G', 10, 3}, {'B', 10, 3}});
}

// The face correction's output against its input, block by block in each
// channel (Y, U, V): it remaps the whole frame by a few pixels (up to 16)
// and reshapes the face, so each 32 x 32 block is held to the input's block
// at the shift that suits its luma best. Every block's luma lies within a
// mean absolute difference of 20 (clean: at most 14.6, where a grid line
// crosses a block at a slant) and within 8 in its mean (5.0), its chroma
// within 3 and 3 (1.7 and 1.7, at the face's edge). A grey face, a frame
// upside down or a face moved off its place fail.
std::string faceMatchesItsFrame(const fs::path &dir) {
  const Picture before = readPicture(dir / "face_before.ppm"), after = readPicture(dir / "face_after.ppm");
  if (after.y.w == 0 || before.y.w != after.y.w || before.y.h != after.y.h) return "sizes";
  return blocksWithin({after.y, after.u, after.v}, {before.y, before.u, before.v}, 16,
                      {{'Y', 20, 8}, {'U', 3, 3}, {'V', 3, 3}});
}

// The face correction's output is as sharp as its input: its grid lines
// (2 px of luma 20 on a ramp of 90 to 130) keep at least 0.4 times as many
// pixels darker than 40 as the input has (clean: 0.66; the remap draws
// part of each line across two pixels). A 3 x 3 blur lifts the lines to
// about 50 and keeps 0.024, which block means and mean differences miss.
std::string faceIsAsSharp(const fs::path &dir) {
  auto dark = [](const Plane &p) {
    return (double)std::count_if(p.v.begin(), p.v.end(), [](double v) { return v < 40; });
  };
  const double before = dark(readLuma(dir / "face_before.ppm")), after = dark(readLuma(dir / "face_after.ppm"));
  char line[120];
  snprintf(line, sizeof line, "%.0f pixels darker than 40 before, %.0f after (%.3f of them)", before, after,
           before > 0 ? after / before : 0);
  return before > 0 && after >= 0.4 * before ? "" : line;
}

// The project's own decoder's picture (fennic_read_jpeg of the zoom
// library's codec, RGB) of the w x h JPEG file at path in *rgb; "" when it
// reports no damage, else its result and error status.
std::string decodeWithOwnDecoder(const fs::path &path, int w, int h, std::vector<uint8_t> *rgb) {
  rgb->assign((size_t)w * h * 3, 0);
  fennic_ImageBuffer image = {w, h, {rgb->data(), nullptr, nullptr}};
  const fen_Result r = fennic_read_jpeg(&image, path.c_str(), "RGB888");
  const fen_Int32 status = fennic_read_jpeg_getErrorStatus();
  char line[120];
  snprintf(line, sizeof line, "own decoder: result 0x%08X, error status 0x%X", (unsigned)r, (unsigned)status);
  return r == FEN_OK && status == 0 ? "" : line;
}

// The peak signal-to-noise ratio (dB) of n samples against n others.
double psnr(const uint8_t *a, const uint8_t *b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se > 0 ? 10 * log10(255.0 * 255.0 * (double)n / se) : 99.0;
}

// A decoded picture against the picture it was made from, in each of the
// file's channels on its own (Y, Cb, Cr): "" when every channel's PSNR is
// at least its floor and its mean difference lies within 2 levels below
// the picture and none above, else their figures. A rounding decoder of
// the same method (libjpeg-turbo's fast integer transform, chroma
// replicated) sits about 1 level below this picture in each channel, the
// encoder's share (its conversion truncates too); the project's decoder
// truncates its colour conversion and sits half a level lower again in
// luma. Clean: Y 38.7 dB and -1.48, Cb 39.4 dB and -1.03, Cr 37.4 dB and
// -0.97. Cb or Cr 4 levels off fails its mean, the chroma one column off
// the PSNR of both, the chroma times 0.9 Cb's mean and PSNR.
std::string channelsClose(const Picture &got, const Picture &want) {
  const struct {
    const char *name;
    const Plane Picture::*plane;
    double floor;
  } channels[] = {{"Y", &Picture::y, 36}, {"Cb", &Picture::u, 38}, {"Cr", &Picture::v, 36}};
  std::string wrong;
  for (const auto &c : channels) {
    const Plane &a = got.*c.plane, &b = want.*c.plane;
    if (a.v.empty() || a.v.size() != b.v.size()) return "sizes";
    double se = 0, sum = 0;
    for (size_t i = 0; i < a.v.size(); ++i) {
      const double d = a.v[i] - b.v[i];
      se += d * d, sum += d;
    }
    const double n = (double)a.v.size(), db = se > 0 ? 10 * log10(255.0 * 255.0 * n / se) : 99.0, mean = sum / n;
    char line[120];
    snprintf(line, sizeof line, "%s: %.2f dB (at least %.0f), mean off by %.3f; ", c.name, db, c.floor, mean);
    wrong += db >= c.floor && mean >= -2 && mean <= 0 ? "" : line;
  }
  return wrong;
}

// The JPEG with the bits of one entropy-coded byte near the middle of its
// scan flipped (a byte that neither is nor follows 0xFF, nor becomes 0xFF).
// That mostly throws the entropy code out of step up to the next restart
// marker, which a decoder reports; where the code falls back into step
// within a block, only the exact decode shows the change.
Bytes withFlippedDataByte(Bytes b) {
  size_t scan = 0;
  for (size_t i = 2; i + 3 < b.size(); i += 2 + ((size_t)b[i + 2] << 8 | b[i + 3]))
    if (b[i + 1] == 0xDA) {
      scan = i + 2 + ((size_t)b[i + 2] << 8 | b[i + 3]);
      break;
    }
  for (size_t i = scan + (b.size() - 2 - scan) / 2; scan > 0 && i + 2 < b.size(); ++i)
    if (b[i] != 0xFF && b[i] != 0 && b[i - 1] != 0xFF) {
      b[i] ^= 0xFF;
      break;
    }
  return b;
}

// Each kind of file the program writes, by extension, and its check.
const struct {
  const char *extension;
  std::string (*check)(const Bytes &);
} kKinds[] = {{".ppm", checkPpm}, {".jpg", checkJpeg}};

// The names of the files that scripts/example's summary describes (its
// table of what each output file shows).
std::set<std::string> describedFiles() {
  std::istringstream script(readText(FEN_EXAMPLE_SCRIPT));
  const std::regex entry(R"(^\s*\[([A-Za-z0-9_.-]+)\]=)");
  std::set<std::string> names;
  bool inTable = false;
  for (std::string line; std::getline(script, line);) {
    if (line.rfind("declare -A shows=(", 0) == 0) inTable = true;
    else if (inTable && line == ")") break;
    std::smatch m;
    if (inTable && std::regex_search(line, m, entry)) names.insert(m[1]);
  }
  return names;
}

class Example : public ::testing::Test {
 protected:
  // The program runs once, into dir_/out; its report and trace lines are
  // kept beside that folder.
  static void SetUpTestSuite() {
    std::string t = (fs::temp_directory_path() / "example_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    fs::create_directory(dir_ / "out");
    const std::string out = (dir_ / "report.txt").string(), err = (dir_ / "trace.txt").string();
    status_ = fen_test::runProgram(FEN_TEST_EMULATOR, FEN_EXAMPLE_PATH, {(dir_ / "out").string()}, out, err);
    ASSERT_NE(status_, -1) << "the example program did not start";
    report_ = readText(out);
    trace_ = readText(err);
  }
  // The folder stays when a test failed, for a look at what was written.
  static void TearDownTestSuite() {
    if (!::testing::UnitTest::GetInstance()->Failed()) fs::remove_all(dir_);
    else printf("the example's output, report and trace lines stay in %s\n", dir_.c_str());
  }

  // The files the report names in the output folder, each once.
  static std::set<std::string> listedFiles() {
    const std::string folder = (dir_ / "out").string() + "/";
    std::set<std::string> names;
    for (size_t at = report_.find(folder); at != std::string::npos; at = report_.find(folder, at + 1)) {
      size_t end = at + folder.size();
      while (end < report_.size() && (isalnum((unsigned char)report_[end]) || strchr("_.-", report_[end]))) ++end;
      std::string name = report_.substr(at + folder.size(), end - at - folder.size());
      while (!name.empty() && name.back() == '.') name.pop_back();  // a sentence's full stop
      if (!name.empty()) names.insert(name);
    }
    return names;
  }

  static fs::path dir_;
  static int status_;
  static std::string report_, trace_;
};

fs::path Example::dir_;
int Example::status_ = -1;
std::string Example::report_, Example::trace_;

TEST_F(Example, ExitsWithZeroAndReportsEachLibrary) {
  EXPECT_EQ(status_, 0) << "report:\n" << report_ << "\nlast trace lines:\n" << tail(trace_, 30);
  // Each library's heading, in the order the program loads them, with its
  // report indented under it.
  std::vector<std::string> lines;
  std::istringstream in(report_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t next = 0;
  for (const char *lib : {"libfennic_rectiline.so", "libfennic_movie_stabilizer6.so", "libfennic_zoomlane.so",
                          "libfennic_virore.so"}) {
    const auto heading = std::find(lines.begin() + (long)next, lines.end(), lib);
    ASSERT_NE(heading, lines.end()) << lib << " is not reported, or not in order:\n" << report_;
    next = (size_t)(heading - lines.begin()) + 1;
    ASSERT_LT(next, lines.size());
    EXPECT_EQ(lines[next].rfind("  ", 0), 0u) << lib << " has no report under it";
  }
}

TEST_F(Example, EveryFileTheReportNamesIsWholeAndNoOtherIsWritten) {
  const std::set<std::string> listed = listedFiles();
  ASSERT_FALSE(listed.empty()) << "the report names no file:\n" << report_;
  for (const std::string &name : listed) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / "out" / name;
    ASSERT_TRUE(fs::is_regular_file(path)) << "named in the report, not written";
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const auto &k) { return path.extension() == k.extension; });
    ASSERT_NE(kind, std::end(kKinds)) << "no check for this kind of file";
    EXPECT_EQ(kind->check(readBytes(path)), "");
  }
  for (const auto &entry : fs::directory_iterator(dir_ / "out"))
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " written but not named";
}

// Each picture shows what it should, by a measure that a grey, frozen or
// misplaced picture fails.
TEST_F(Example, EveryPictureShowsWhatItShould) {
  const struct {
    const char *what;
    std::string (*check)(const fs::path &);
  } checks[] = {{"lens correction", lensGridIsStraight},
                {"stabiliser", stripIsSteady},
                {"zoom sweep", sweepShowsTheViews},
                {"face correction", faceIsLessStretched},
                {"lens correction's colours", lensMatchesTheScene},
                {"face correction's colours", faceMatchesItsFrame},
                {"face correction's sharpness", faceIsAsSharp}};
  for (const auto &c : checks) EXPECT_EQ(c.check(dir_ / "out"), "") << c.what;
}

// The JPEG file is whole (on the host libjpeg-turbo decodes it without a
// warning) and the project's own decoder decodes it without damage, at
// least 30 dB (PSNR over every RGB sample) from the picture it was made
// from and close to it in each of Y, Cb and Cr on its own; the same file
// with one data byte flipped is found: that decoder reports damage or
// decodes another picture than the file as written.
TEST_F(Example, TheJpegDecodesCloseToItsPicture) {
  const Bytes jpeg = readBytes(dir_ / "out" / "rectiline_after.jpg");
  const Bytes ppm = readBytes(dir_ / "out" / "rectiline_after.ppm");
  ASSERT_EQ(checkPpm(ppm), "");
  EXPECT_EQ(checkJpeg(jpeg), "");
  int w = 0, h = 0;
  const uint8_t *want = ppmSamples(ppm, &w, &h);
  const fs::path path = dir_ / "decoded.jpg";
  auto decode = [&](const Bytes &bytes, std::vector<uint8_t> *rgb) {
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    return decodeWithOwnDecoder(path, w, h, rgb);
  };
  std::vector<uint8_t> clean, flipped;
  ASSERT_EQ(decode(jpeg, &clean), "") << "as written";
  EXPECT_GE(psnr(clean.data(), want, clean.size()), 30.0) << "as written";
  EXPECT_EQ(channelsClose(pictureOf(clean.data(), w, h), pictureOf(want, w, h)), "") << "as written";
  const Bytes damaged = withFlippedDataByte(jpeg);
  ASSERT_NE(damaged, jpeg) << "no data byte to flip";
  const std::string found = decode(damaged, &flipped);
  EXPECT_TRUE(!found.empty() || flipped != clean) << "one data byte flipped: the project's decoder sees no change";
}

// The summary of scripts/example shows each file with what it shows: each
// file it describes is written, and each file written has its description.
TEST_F(Example, TheSummaryDescribesEveryFileWritten) {
  const std::set<std::string> described = describedFiles(), listed = listedFiles();
  ASSERT_FALSE(described.empty()) << "no table of output files in " << FEN_EXAMPLE_SCRIPT;
  for (const std::string &name : described) EXPECT_TRUE(listed.count(name)) << name << " described, not written";
  for (const std::string &name : listed) EXPECT_TRUE(described.count(name)) << name << " written, not described";
}

}  // namespace
