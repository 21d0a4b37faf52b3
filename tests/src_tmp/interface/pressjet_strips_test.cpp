// Strip decodes through fennic_Pressjet_* at odd sizes: every output format
// gives the bytes of the one-pass decode on every run, every byte written;
// output planes that share a byte are refused. Files whose scans hold stray
// markers (a code byte with bit 7 flipped, a COM or APPn segment inside the
// entropy-coded data) of a file of several scans decode with the damage
// reported and every scan read. The flat-block files are made here (every
// build); libjpeg-turbo's files and its decode of the damaged ones serve on
// the host.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fen_test_random.h"
#include "image/fen_if.h"
#include "interface/fennic_pressjet.h"

#ifdef FEN_TEST_WITH_LIBJPEG
#include "libjpeg_fixtures.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr fen_Result kOk = FEN_OK, kParam = FEN_ERROR_PARAM;

// ---- Flat-block files -------------------------------------------------------

// A sequential file of w x h pixels whose 8 x 8 blocks are flat, each at a
// level of its own (a hash of the block's place), Y with factors h0 x v0
// and chroma 1 x 1 (or grey). One interleaved scan with a restart marker
// every `restart_rows` MCU rows, or one scan per component with a marker
// every `restart_rows` block rows of its component (a DRI before each).
// With `stripes` half the blocks alternate between 65 and 192 along each
// block row (DC differences of 127 code as runs of ones: data rich in 0xFF).
struct Flat {
  int w, h;
  int h0, v0;
  int comps;
  int restart_rows;  // 0: no restart markers
  bool per_component;
  uint32_t seed;
  bool stripes = false;
};

uint8_t level(const Flat &s, int c, int bx, int by) {
  uint32_t x = s.seed ^ (uint32_t(c + 1) * 0x9E3779B9u) ^ (uint32_t(bx) * 0x85EBCA6Bu) ^ (uint32_t(by) * 0xC2B2AE35u);
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  if (s.stripes && (x & 0x100) != 0) return (bx & 1) != 0 ? 192 : 65;
  return uint8_t(16 + x % 225);
}

// Entropy-coded data: codes written MSB first, 0xFF stuffed, padded with ones.
struct BitWriter {
  Bytes &out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t code, int len) {
    for (int b = len - 1; b >= 0; --b) {
      acc = (acc << 1) | ((code >> b) & 1u);
      if (++n == 8) {
        out.push_back(uint8_t(acc));
        if (uint8_t(acc) == 0xFF) out.push_back(0);
        acc = 0, n = 0;
      }
    }
  }
  void pad() {
    if (n > 0) put(0x7F, 8 - n);
  }
};

// DC categories 0..11 have the 4-bit codes 0..11; AC codes EOB as 00.
void putBlock(BitWriter &bw, int *pred, int dc) {
  const int diff = dc - *pred, mag = diff < 0 ? -diff : diff;
  *pred = dc;
  int size = 0;
  while ((1 << size) <= mag) ++size;
  bw.put(uint32_t(size), 4);
  if (size > 0) bw.put(uint32_t(diff >= 0 ? diff : diff - 1) & ((1u << size) - 1u), size);
  bw.put(0, 2);
}

void put16(Bytes &f, int v) { f.insert(f.end(), {uint8_t(v >> 8), uint8_t(v)}); }

Bytes flatJpeg(const Flat &s) {
  const int nc = s.comps;
  const int hf[3] = {nc == 1 ? 1 : s.h0, 1, 1}, vf[3] = {nc == 1 ? 1 : s.v0, 1, 1};
  const int hmax = hf[0], vmax = vf[0];
  const int mcus_x = (s.w + 8 * hmax - 1) / (8 * hmax), mcus_y = (s.h + 8 * vmax - 1) / (8 * vmax);
  Bytes f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  f.insert(f.end(), 64, 8);  // a quantiser of 8: a flat block's samples are 128 + its DC
  f.insert(f.end(), {0xFF, 0xC0});
  put16(f, 8 + 3 * nc);
  f.push_back(8);
  put16(f, s.h);
  put16(f, s.w);
  f.push_back(uint8_t(nc));
  for (int c = 0; c < nc; ++c) f.insert(f.end(), {uint8_t(c + 1), uint8_t((hf[c] << 4) | vf[c]), 0});
  f.insert(f.end(), {0xFF, 0xC4, 0x00, 31, 0x00});
  for (int l = 1; l <= 16; ++l) f.push_back(l == 4 ? 12 : 0);
  for (int v = 0; v < 12; ++v) f.push_back(uint8_t(v));
  f.insert(f.end(), {0xFF, 0xC4, 0x00, 21, 0x10});
  for (int l = 1; l <= 16; ++l) f.push_back(l == 2 ? 2 : 0);
  f.insert(f.end(), {0x00, 0x01});
  auto sos = [&](std::initializer_list<int> cs, int interval) {
    if (interval > 0) {
      f.insert(f.end(), {0xFF, 0xDD, 0x00, 0x04});
      put16(f, interval);
    }
    f.insert(f.end(), {0xFF, 0xDA});
    put16(f, 6 + 2 * int(cs.size()));
    f.push_back(uint8_t(cs.size()));
    for (int c : cs) f.insert(f.end(), {uint8_t(c + 1), 0x00});
    f.insert(f.end(), {0x00, 0x3F, 0x00});
  };
  // Units (MCUs or blocks) in raster order, a restart marker every `interval`.
  auto code = [&](int units, int interval, auto unit) {
    BitWriter bw{f};
    int pred[3] = {0, 0, 0};
    for (int u = 0; u < units; ++u) {
      if (interval > 0 && u > 0 && u % interval == 0) {
        bw.pad();
        f.insert(f.end(), {0xFF, uint8_t(0xD0 + (u / interval - 1) % 8)});
        pred[0] = pred[1] = pred[2] = 0;
      }
      unit(bw, pred, u);
    }
    bw.pad();
  };
  if (!s.per_component) {
    const int interval = s.restart_rows * mcus_x;
    sos(nc == 1 ? std::initializer_list<int>{0} : std::initializer_list<int>{0, 1, 2}, interval);
    code(mcus_x * mcus_y, interval, [&](BitWriter &bw, int *pred, int u) {
      const int mx = u % mcus_x, my = u / mcus_x;
      for (int c = 0; c < nc; ++c)
        for (int v = 0; v < vf[c]; ++v)
          for (int k = 0; k < hf[c]; ++k)
            putBlock(bw, &pred[c], level(s, c, mx * hf[c] + k, my * vf[c] + v) - 128);
    });
  } else {
    for (int c = 0; c < nc; ++c) {
      const int bw_c = ((s.w * hf[c] + hmax - 1) / hmax + 7) / 8, bh_c = ((s.h * vf[c] + vmax - 1) / vmax + 7) / 8;
      const int interval = s.restart_rows * bw_c;
      sos({c}, interval);
      code(bw_c * bh_c, interval, [&](BitWriter &bw, int *pred, int u) {
        putBlock(bw, &pred[0], level(s, c, u % bw_c, u / bw_c) - 128);
      });
    }
  }
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// ---- Decoding through the engine --------------------------------------------

// Every format the engine decodes to, and RGB565 with dither.
struct Format {
  const char *name;
  fen_Int32 dither;
};
const Format kFormats[] = {
    {"RGB565", 0},           {"RGB565", 200},         {"RGB888", 0},           {"BGR888", 0},
    {"BGRA8888", 0},         {"BRGA8888", 0},         {"GBRA8888", 0},         {"GRBA8888", 0},
    {"RBGA8888", 0},         {"RGBA8888", 0},         {"ABGR8888", 0},         {"ABRG8888", 0},
    {"AGBR8888", 0},         {"AGRB8888", 0},         {"ARBG8888", 0},         {"ARGB8888", 0},
    {"YUV422_YUYV", 0},      {"YUV422_YVYU", 0},      {"YUV422_YYUV", 0},      {"YUV422_YYVU", 0},
    {"YUV422_VYUY", 0},      {"YUV422_UYVY", 0},      {"YUV422_VUYY", 0},      {"YUV422_UVYY", 0},
    {"YUV422_PLANAR", 0},    {"YUV422_SEMIPLANAR", 0}, {"YVU422_SEMIPLANAR", 0}, {"YUV420_PLANAR", 0},
    {"YUV420_SEMIPLANAR", 0}, {"YVU420_SEMIPLANAR", 0}, {"YUV444_YUV", 0},
};

// The planes of a w x h image of a format in one buffer, as the image model
// lays them out (with the padding column and row of the 4:2:x formats).
struct Layout {
  size_t y = 0, u = 0, v = 0, uv = 0;
  size_t total() const { return y + u + v + uv; }
};
Layout layoutOf(int w, int h, const char *format) {
  Layout l;
  l.y = size_t(fen_IF_getImageSizeY(w, h, format));
  l.u = size_t(fen_IF_getImageSizeU(w, h, format));
  l.v = size_t(fen_IF_getImageSizeV(w, h, format));
  if (l.u == 0) l.uv = size_t(fen_IF_getImageSizeUV(w, h, format));
  return l;
}

struct Decoded {
  fen_Result start = -1, bind = -1, process = -1;
  fen_Int32 status = -1;
  Bytes out;  // every plane, prefilled with `fill`
};

// Decodes jpeg from memory at its own size into format over the work
// buffer getBufferSize recommends, the planes in one buffer as the image
// model lays them out.
Decoded decode(const Bytes &jpeg, int w, int h, const Format &format, uint8_t fill) {
  Decoded d;
  Bytes buffer(fennic_Pressjet_getBufferSize(format.name, w, h, w, h, 1));
  fennic_PressjetCallbacks cb = {};
  fennic_Pressjet e = nullptr;
  EXPECT_EQ(fennic_Pressjet_initialize(&e, buffer.data(), fen_Uint32(buffer.size()), &cb), kOk);
  const fennic_JpegDecodeParam p = {1, 0, 1, format.dither, 0, 0};
  EXPECT_EQ(fennic_Pressjet_setImageFormat(&e, format.name), kOk);
  EXPECT_EQ(fennic_Pressjet_setDecodeParam(&e, &p), kOk);
  EXPECT_EQ(fennic_Pressjet_setFunction(&e, 1), kOk);
  EXPECT_EQ(fennic_Pressjet_setInputData(&e, jpeg.data(), fen_Int32(jpeg.size())), kOk);
  d.start = fennic_Pressjet_start(&e);
  if (d.start == kOk) {
    const Layout l = layoutOf(w, h, format.name);
    d.out.assign(l.total(), fill);
    uint8_t *base = d.out.data();
    fennic_ImageBuffer out = {w, h, {base, l.total() > l.y ? base + l.y : nullptr, l.v > 0 ? base + l.y + l.u : nullptr}};
    d.bind = fennic_Pressjet_setOutputImage(&e, &out);
    if (d.bind == kOk) d.process = fennic_Pressjet_process(&e);
  }
  EXPECT_EQ(fennic_Pressjet_getErrorStatus(&e, &d.status), kOk);
  fennic_Pressjet_stop(&e);
  EXPECT_EQ(fennic_Pressjet_finalize(&e), kOk);
  return d;
}

// ---- Strips at odd sizes ------------------------------------------------------

struct OddCase {
  const char *what;
  Flat file;  // with restart markers
};

#ifdef __aarch64__
constexpr int kRuns = 2;  // under emulation: two runs and the two prefills
#else
constexpr int kRuns = 4;
#endif

// A file with a restart marker every MCU row (or two) and an odd width or
// height decodes in strips on every worker of the engine's pool; in every
// format each run gives the bytes of the same picture coded without
// restart markers (decoded in one pass), whatever the output held before:
// no byte is left out, none differs from run to run. Dithered RGB565 draws
// its noise per strip, so its runs are compared with each other.
TEST(PressjetStrips, EveryFormatGivesTheOnePassBytesAtOddSizes) {
  const OddCase cases[] = {
      {"720x479 4:2:0, every row", {720, 479, 2, 2, 3, 1, false, 1}},
      {"721x480 4:2:0, every row", {721, 480, 2, 2, 3, 1, false, 2}},
      {"1001x999 4:2:2, every two rows", {1001, 999, 2, 1, 3, 2, false, 3}},
      {"333x257 4:4:4, every row", {333, 257, 1, 1, 3, 1, false, 4}},
      {"97x165 4:4:0, every row", {97, 165, 1, 2, 3, 1, false, 5}},
      {"77x41 grey, every row", {77, 41, 1, 1, 1, 1, false, 6}},
  };
  for (const OddCase &c : cases) {
    Flat plain = c.file;
    plain.restart_rows = 0;
    const Bytes one_pass = flatJpeg(plain), strips = flatJpeg(c.file);
    for (const Format &format : kFormats) {
      const std::string what = std::string(c.what) + ", " + format.name + (format.dither ? " dithered" : "");
      const Decoded ref = decode(format.dither ? strips : one_pass, c.file.w, c.file.h, format, 0x00);
      ASSERT_EQ(ref.process, kOk) << what;
      ASSERT_EQ(ref.status, 0) << what;
      for (int run = 0; run < kRuns; ++run) {
        const Decoded d = decode(strips, c.file.w, c.file.h, format, uint8_t(0xFF - run));
        ASSERT_EQ(d.process, kOk) << what;
        EXPECT_EQ(d.status, 0) << what;
        if (d.out == ref.out) continue;
        size_t at = 0;
        while (d.out[at] == ref.out[at]) ++at;
        ADD_FAILURE() << what << ", run " << run << ": byte " << at << " of " << d.out.size() << " is "
                      << int(d.out[at]) << ", one pass " << int(ref.out[at]);
        break;
      }
    }
  }
}

// The planes of an output share no byte, in the extents the image model
// gives them: a luma plane without its padding row or column with the
// chroma behind it (where the strips would write one byte from two tasks,
// and even one pass puts luma into chroma), or chroma planes that overlap,
// are refused at binding, and sound planes then serve; planes side by side
// in the rows of one buffer are served, to the bytes of the planes apart.
TEST(PressjetStrips, OutputPlanesThatShareAByteAreRefused) {
  struct Case {
    const char *what, *format;
    int w, h;
    size_t u, v;  // offsets of planes 1 and 2 in the buffer (v 0: none); Y at 0
    fen_Int32 pitch_y, pitch_u, pitch_v;
    fen_Result bind;
  };
  const size_t we = 722, he = 480;
  const Case cases[] = {
      {"4:2:0 semiplanar, chroma behind w x h", "YUV420_SEMIPLANAR", 720, 479, 720 * 479, 0, 720, 720, 0, kParam},
      {"4:2:0 semiplanar, chroma behind the odd rows", "YVU420_SEMIPLANAR", 721, 479, we * 479, 0, 722, 722, 0, kParam},
      {"4:2:0 planar, U behind w x h", "YUV420_PLANAR", 720, 479, 720 * 479, 720 * 479 + 360 * 240, 720, 360, 360, kParam},
      {"4:2:0 planar, V over U's last row", "YUV420_PLANAR", 721, 480, we * he, we * he + 361 * 239, 722, 361, 361, kParam},
      {"4:2:2 semiplanar, chroma behind w x h", "YUV422_SEMIPLANAR", 721, 479, 721 * 479, 0, 722, 722, 0, kParam},
      {"4:2:2 planar, V inside U's rows", "YUV422_PLANAR", 721, 479, we * 479, we * 479 + 300, 722, 361, 361, kParam},
      {"4:2:0 semiplanar, apart", "YUV420_SEMIPLANAR", 721, 479, we * he, 0, 722, 722, 0, kOk},
      {"4:2:0 semiplanar, side by side in rows", "YUV420_SEMIPLANAR", 721, 479, we, 0, 2 * 722, 2 * 722, 0, kOk},
      {"4:2:2 planar, U and V side by side in rows", "YUV422_PLANAR", 721, 479, we * 479, we * 479 + 361, 722, 722, 722,
       kOk},
  };
  for (const Case &c : cases) {
    const Bytes file = flatJpeg(Flat{c.w, c.h, 2, 2, 3, 1, false, 7});
    const Layout l = layoutOf(c.w, c.h, c.format);
    Bytes out(l.total() + 2 * we * he, 0x5A);
    fennic_ImageBufferEx planes = {c.w, c.h, {out.data(), out.data() + c.u, c.v > 0 ? out.data() + c.v : nullptr},
                                   {c.pitch_y, c.pitch_u, c.pitch_v}};
    Bytes buffer(fennic_Pressjet_getBufferSize(c.format, c.w, c.h, c.w, c.h, 1));
    fennic_PressjetCallbacks cb = {};
    fennic_Pressjet e = nullptr;
    ASSERT_EQ(fennic_Pressjet_initialize(&e, buffer.data(), fen_Uint32(buffer.size()), &cb), kOk);
    const fennic_JpegDecodeParam p = {1, 0, 1, 0, 0, 0};
    ASSERT_EQ(fennic_Pressjet_setImageFormat(&e, c.format), kOk);
    ASSERT_EQ(fennic_Pressjet_setDecodeParam(&e, &p), kOk);
    ASSERT_EQ(fennic_Pressjet_setFunction(&e, 1), kOk);
    ASSERT_EQ(fennic_Pressjet_setInputData(&e, file.data(), fen_Int32(file.size())), kOk);
    ASSERT_EQ(fennic_Pressjet_start(&e), kOk);
    EXPECT_EQ(fennic_Pressjet_setOutputImageEx(&e, &planes), c.bind) << c.what;
    if (c.bind != kOk) {
      EXPECT_EQ(fennic_Pressjet_process(&e), FEN_ERROR_STATE) << c.what << ": nothing is bound";
      fennic_ImageBuffer sound = {c.w, c.h, {out.data(), out.data() + l.y, l.v ? out.data() + l.y + l.u : nullptr}};
      EXPECT_EQ(fennic_Pressjet_setOutputImage(&e, &sound), kOk) << c.what;
    }
    EXPECT_EQ(fennic_Pressjet_process(&e), kOk) << c.what;
    fennic_Pressjet_stop(&e);
    EXPECT_EQ(fennic_Pressjet_finalize(&e), kOk);
    if (c.bind != kOk) continue;
    const Decoded apart = decode(file, c.w, c.h, Format{c.format, 0}, 0x00);
    ASSERT_EQ(apart.process, kOk);
    // Plane by plane, row by row: (offset, pitch, rows) here and in the layout.
    const size_t at[3] = {0, c.u, c.v}, pitch[3] = {size_t(c.pitch_y), size_t(c.pitch_u), size_t(c.pitch_v)},
                 apart_at[3] = {0, l.y, l.y + l.u}, bytes[3] = {l.y, l.u + l.uv, l.v};
    const int rows[3] = {fen_IF_getImageLinesY(c.h, c.format), fen_IF_getImageLinesU(c.h, c.format),
                         fen_IF_getImageLinesV(c.h, c.format)};
    for (int q = 0; q < 3; ++q) {
      if (bytes[q] == 0) continue;
      const size_t row = bytes[q] / size_t(rows[q]);
      for (int y = 0; y < rows[q]; ++y)
        ASSERT_EQ(memcmp(&out[at[q] + size_t(y) * pitch[q]], &apart.out[apart_at[q] + size_t(y) * row], row), 0)
            << c.what << ": plane " << q << " row " << y;
    }
  }
}

// ---- Stray markers in a file of several scans ---------------------------------

// Offsets at which the restart intervals of scan `scan` (from 0) of a sound
// file begin: behind its header, then behind each restart marker, up to the
// marker that ends its data (the last entry).
std::vector<size_t> scanIntervals(const Bytes &f, int scan) {
  std::vector<size_t> starts;
  size_t i = 0;
  for (int seen = -1; i + 3 < f.size() && seen < scan; ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xDA && ++seen == scan) i += 2 + ((size_t(f[i + 2]) << 8) | f[i + 3]);
  starts.push_back(--i + 1);
  for (++i; i + 1 < f.size(); ++i) {
    if (f[i] != 0xFF || f[i + 1] == 0x00) continue;
    if (f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) {
      starts.push_back(i + 2);
    } else if (f[i + 1] != 0xFF) {
      starts.push_back(i);
      break;
    }
  }
  return starts;
}

enum class Stray { kRestartCode, kStuffedZero, kCom, kApp1, kApp15, kComBeforeMarker };

const char *strayName(Stray s) {
  static const char *const kNames[] = {"bit 7 of a restart marker's code", "bit 7 of a stuffed zero",
                                       "COM inside an interval",           "APP1 inside an interval",
                                       "APP15 inside an interval",          "COM in front of a restart marker"};
  return kNames[int(s)];
}

// The file with a stray marker in interval k of scan `scan` (for a stuffed
// zero: the first one from interval k on, *k moved to its interval); an
// empty file when there is no such place.
Bytes withStray(const Bytes &f, int scan, int *k, Stray stray) {
  const std::vector<size_t> starts = scanIntervals(f, scan);
  const size_t intervals = starts.size() - 1;
  if (size_t(*k) >= intervals) return {};
  Bytes b = f;
  const Bytes com = {0xFF, 0xFE, 0x00, 0x06, 'n', 'o', 't', 'e'};
  const Bytes app1 = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0x00, 0x00};
  const Bytes app15 = {0xFF, 0xEF, 0x00, 0x03, 0x2A};
  switch (stray) {
    case Stray::kRestartCode:
      if (size_t(*k) + 1 >= intervals) return {};
      b[starts[size_t(*k) + 1] - 1] ^= 0x80;
      return b;
    case Stray::kStuffedZero:
      for (size_t i = starts[size_t(*k)]; i + 1 < starts.back(); ++i) {
        if (f[i] != 0xFF || f[i + 1] != 0x00) continue;
        while (size_t(*k) + 1 < intervals && starts[size_t(*k) + 1] <= i) ++*k;
        b[i + 1] = 0x80;
        return b;
      }
      return {};
    case Stray::kComBeforeMarker: {
      if (size_t(*k) + 1 >= intervals) return {};
      b.insert(b.begin() + long(starts[size_t(*k) + 1] - 2), com.begin(), com.end());
      return b;
    }
    default: {
      size_t m = (starts[size_t(*k)] + starts[size_t(*k) + 1]) / 2;
      while (f[m] == 0xFF || f[m - 1] == 0xFF) ++m;
      const Bytes &seg = stray == Stray::kCom ? com : stray == Stray::kApp1 ? app1 : app15;
      b.insert(b.begin() + long(m), seg.begin(), seg.end());
      return b;
    }
  }
}

struct StrayCase {
  int scan, interval;
  Stray stray;
};

// The rows an interval of a scan reaches first: `mcu_rows_per_interval`
// MCU rows per interval of an interleaved scan; for a scan of one
// component, `rows` block rows per interval and v block rows per MCU row.
struct ScanRows {
  int mcu_h;
  int block_rows_per_interval;  // 0: an interleaved scan of whole MCU rows
  int v;
  int firstRow(int k) const { return block_rows_per_interval == 0 ? mcu_h * k : mcu_h * (k * block_rows_per_interval / v); }
};

// Every stray marker of `cases` in the data of `file` (w x h, YUV420_PLANAR
// output): start and process succeed, the error status reports damage, and
// every plane's rows above the first MCU row the damaged interval reaches
// are those of the sound file: the scans behind the damage were read (the
// chroma rows above it come from them). Rows from there on may differ.
void expectStrayMarkersReported(const Bytes &file, int w, int h, const std::vector<StrayCase> &cases,
                                const std::vector<ScanRows> &scans, const char *what) {
  const Format format = {"YUV420_PLANAR", 0};
  const Decoded clean = decode(file, w, h, format, 0x00);
  ASSERT_EQ(clean.process, kOk) << what;
  ASSERT_EQ(clean.status, 0) << what;
  int tried = 0;
  for (const StrayCase &c : cases) {
    int k = c.interval;
    const Bytes bad = withStray(file, c.scan, &k, c.stray);
    if (bad.empty()) continue;
    ++tried;
    const std::string where = std::string(what) + ": " + strayName(c.stray) + ", scan " + std::to_string(c.scan) +
                              ", interval " + std::to_string(k);
    const Decoded d = decode(bad, w, h, format, 0x00);
    ASSERT_EQ(d.start, kOk) << where;
    EXPECT_EQ(d.process, kOk) << where;
    EXPECT_EQ(d.status, FENNIC_PRESSJET_ERROR_DAMAGED) << where;
    const size_t rows = size_t(scans[size_t(c.scan)].firstRow(k));
    const size_t y = size_t(w) * size_t(h), u = y / 4;
    EXPECT_EQ(memcmp(d.out.data(), clean.out.data(), rows * size_t(w)), 0) << where << ": Y above row " << rows;
    for (size_t plane : {y, y + u})
      EXPECT_EQ(memcmp(d.out.data() + plane, clean.out.data() + plane, rows / 2 * size_t(w / 2)), 0)
          << where << ": chroma above row " << rows;
  }
  EXPECT_GE(tried, int(cases.size()) / 2) << what << ": the file offers the places";
}

// A flat-block file of one scan per component, a restart marker every block
// row of each, its data rich in stuffed 0xFF bytes (which a walk that takes
// the byte behind a stuffed zero as a marker's code reads as segments). Every stray marker in the data of its first scan (each
// restart marker's code byte and each stuffed zero with bit 7 flipped, COM
// and APPn segments inside intervals and in front of a marker) and some in
// the second.
TEST(PressjetStrayMarkers, ScansOfOneComponentReadOnAndReportTheDamage) {
  const int w = 640, h = 480;
  const Bytes file = flatJpeg(Flat{w, h, 2, 2, 3, 1, true, 11, true});
  std::vector<StrayCase> cases;
  for (int k = 0; k < 60; ++k) cases.push_back({0, k, Stray::kRestartCode});
  for (int k = 0; k < 60; k += 4) cases.push_back({0, k, Stray::kStuffedZero});
  for (int k : {2, 17, 33, 50}) cases.push_back({0, k, Stray::kCom});
  cases.push_back({0, 25, Stray::kApp1});
  cases.push_back({0, 41, Stray::kApp15});
  cases.push_back({0, 12, Stray::kComBeforeMarker});
  for (Stray s : {Stray::kRestartCode, Stray::kCom, Stray::kApp1}) cases.push_back({1, 12, s});
  // Y: one block row per interval, two per MCU row; chroma: one MCU row.
  expectStrayMarkersReported(file, w, h, cases, {{16, 1, 2}, {16, 1, 1}, {16, 1, 1}}, "flat, one scan per component");
}

// fennic_read_jpeg reads such a file as the engine does, and reports it.
TEST(PressjetStrayMarkers, ReadJpegReportsAStrayMarker) {
  const int w = 160, h = 128;
  const Bytes file = flatJpeg(Flat{w, h, 2, 2, 3, 1, true, 12});
  int k = 6;
  const Bytes bad = withStray(file, 0, &k, Stray::kCom);
  const Decoded engine = decode(bad, w, h, Format{"YUV420_PLANAR", 0}, 0x00);
  ASSERT_EQ(engine.process, kOk);
  const char *dir = getenv("TMPDIR");
  const std::string path = std::string(dir ? dir : "/tmp") + "/pressjet_stray_" + std::to_string(getpid()) + ".jpg";
  FILE *out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(fwrite(bad.data(), 1, bad.size(), out), bad.size());
  ASSERT_EQ(fclose(out), 0);
  Bytes pixels(engine.out.size(), 0x5A);
  fennic_ImageBuffer image = {w, h, {pixels.data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_read_jpeg(&image, path.c_str(), "YUV420_PLANAR"), kOk);
  EXPECT_EQ(fennic_read_jpeg_getErrorStatus(), FENNIC_PRESSJET_ERROR_DAMAGED);
  EXPECT_EQ(pixels, engine.out);
  unlink(path.c_str());
}

#ifdef FEN_TEST_WITH_LIBJPEG

// libjpeg-turbo's files of a noisy 4:2:0 picture with a restart marker
// every row: one scan per component, and progressive. Stray markers in the
// first scan (and in the second) decode with the damage reported; the peer
// reads every one of these files too, with warnings.
TEST(PressjetStrayMarkers, PeerFilesOfSeveralScansReadOnAndReportTheDamage) {
  const int w = 320, h = 240;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  fen_test::Lcg rng(21);
  for (uint8_t &v : rgb) v = uint8_t(rng.uniform(0, 256));
  jpeg_scan_info per_component[3];
  const Bytes separate = fen_jpeg_test::encodeJpeg(rgb.data(), w, h, 3, [&](jpeg_compress_struct *c) {
    jpeg_set_quality(c, 90, TRUE);
    c->restart_in_rows = 1;
    for (int i = 0; i < 3; ++i) per_component[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
    c->scan_info = per_component;
    c->num_scans = 3;
  });
  const Bytes progressive = fen_jpeg_test::encodeJpeg(rgb.data(), w, h, 3, [&](jpeg_compress_struct *c) {
    jpeg_set_quality(c, 90, TRUE);
    c->restart_in_rows = 1;
    jpeg_simple_progression(c);
  });
  // Places by the intervals of the first and second scan.
  auto casesOf = [](const Bytes &f) {
    const int n = int(scanIntervals(f, 0).size()) - 1, m = int(scanIntervals(f, 1).size()) - 1;
    std::vector<StrayCase> cases;
    for (int k = 1; k + 1 < n; k += 3) cases.push_back({0, k, Stray::kRestartCode});
    for (int k = 0; k < n; k += (n + 3) / 4) cases.push_back({0, k, Stray::kStuffedZero});
    for (int k : {n / 5, n / 2, 4 * n / 5}) cases.push_back({0, k, Stray::kCom});
    cases.push_back({0, n / 3, Stray::kApp1});
    cases.push_back({0, 2 * n / 3, Stray::kComBeforeMarker});
    for (Stray s : {Stray::kRestartCode, Stray::kCom}) cases.push_back({1, m / 2, s});
    return cases;
  };
  // One scan per component: Y one block row per interval (two per MCU row),
  // chroma one MCU row. Progressive: the first scan (DC of all components)
  // and the second one MCU row per interval.
  expectStrayMarkersReported(separate, w, h, casesOf(separate), {{16, 1, 2}, {16, 1, 1}, {16, 1, 1}},
                             "libjpeg, one scan per component");
  expectStrayMarkersReported(progressive, w, h, casesOf(progressive), {{16, 0, 1}, {16, 1, 2}}, "libjpeg, progressive");
  for (const Bytes *f : {&separate, &progressive})
    for (Stray s : {Stray::kRestartCode, Stray::kStuffedZero, Stray::kCom, Stray::kApp1}) {
      int k = 2;
      const Bytes bad = withStray(*f, 0, &k, s);
      if (bad.empty()) continue;  // a scan of DC alone may hold no stuffed zero
      EXPECT_GT(fen_jpeg_test::peerWarnings(bad.data(), bad.size()), 0) << strayName(s);
    }
}

#endif  // FEN_TEST_WITH_LIBJPEG

}  // namespace
