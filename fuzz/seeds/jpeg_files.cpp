// Small JPEG files of every sampling the format allows, with and without
// restart intervals, sequential and progressive, written by libjpeg-turbo's
// encoder: the seeds of the decoder fuzzers.
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#include "fuzz_seeds.h"
#include "jpeg/libjpeg_fixtures.h"

namespace fuzz_seeds {
namespace {

enum Coding { kBaseline, kOptimized, kProgressive, kArithmetic };

struct JpegCase {
  int w, h;
  J_COLOR_SPACE space;     // JCS_GRAYSCALE, JCS_YCbCr (from RGB), JCS_RGB, JCS_CMYK
  int h0, v0, h1, v1, h2, v2;  // sampling factors of the first three components
  int quality;
  Coding coding;
  int restart_mcus, restart_rows;
  bool markers;            // a comment and an APP1 beside the defaults
};

const JpegCase kCases[] = {
    {8, 8, JCS_GRAYSCALE, 1, 1, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {33, 17, JCS_GRAYSCALE, 1, 1, 1, 1, 1, 1, 90, kBaseline, 1, 0, false},
    {40, 24, JCS_GRAYSCALE, 1, 1, 1, 1, 1, 1, 75, kProgressive, 0, 0, false},
    {23, 31, JCS_GRAYSCALE, 1, 1, 1, 1, 1, 1, 50, kOptimized, 0, 1, true},
    {16, 16, JCS_YCbCr, 1, 1, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {24, 16, JCS_YCbCr, 1, 1, 1, 1, 1, 1, 95, kBaseline, 2, 0, false},
    {17, 9, JCS_YCbCr, 1, 1, 1, 1, 1, 1, 100, kOptimized, 0, 0, false},
    {32, 24, JCS_YCbCr, 1, 1, 1, 1, 1, 1, 75, kProgressive, 0, 0, false},
    {32, 16, JCS_YCbCr, 2, 1, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {40, 16, JCS_YCbCr, 2, 1, 1, 1, 1, 1, 80, kBaseline, 0, 1, false},
    {35, 21, JCS_YCbCr, 2, 1, 1, 1, 1, 1, 60, kProgressive, 1, 0, false},
    {48, 32, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {48, 32, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 75, kBaseline, 1, 0, false},
    {64, 48, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 85, kBaseline, 3, 0, true},
    {23, 19, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 10, kOptimized, 0, 1, false},
    {48, 32, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 75, kProgressive, 0, 0, false},
    {49, 33, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 90, kProgressive, 2, 0, false},
    {1, 1, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {16, 32, JCS_YCbCr, 1, 2, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {21, 37, JCS_YCbCr, 1, 2, 1, 1, 1, 1, 70, kProgressive, 0, 1, false},
    {64, 16, JCS_YCbCr, 4, 1, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {50, 12, JCS_YCbCr, 4, 1, 1, 1, 1, 1, 75, kBaseline, 1, 0, false},
    {64, 32, JCS_YCbCr, 4, 2, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {48, 16, JCS_YCbCr, 3, 1, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {32, 32, JCS_YCbCr, 2, 2, 2, 1, 1, 2, 75, kBaseline, 0, 0, false},
    {32, 32, JCS_YCbCr, 1, 1, 2, 2, 2, 2, 75, kBaseline, 1, 0, false},
    {30, 30, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 75, kArithmetic, 0, 0, false},
    {16, 16, JCS_RGB, 1, 1, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {24, 24, JCS_RGB, 1, 1, 1, 1, 1, 1, 75, kProgressive, 1, 0, false},
    {16, 16, JCS_CMYK, 1, 1, 1, 1, 1, 1, 75, kBaseline, 0, 0, false},
    {40, 40, JCS_YCbCr, 2, 2, 1, 1, 1, 1, 95, kOptimized, 0, 2, true},
    {56, 8, JCS_YCbCr, 2, 1, 1, 1, 1, 1, 40, kBaseline, 7, 0, false},
};

// Smooth ramps with a little noise, so that both DC and AC codes vary.
Bytes picture(int w, int h, int comps, Noise &noise) {
  Bytes p(size_t(w) * size_t(h) * size_t(comps));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        p[(size_t(y) * w + x) * comps + c] = uint8_t(x * (5 + c) + y * (9 - 2 * c) + c * 60 + (noise.next() & 15));
  return p;
}

Bytes encode(const JpegCase &k, Noise &noise) {
  const int comps = k.space == JCS_GRAYSCALE ? 1 : k.space == JCS_CMYK ? 4 : 3;
  const Bytes pixels = picture(k.w, k.h, comps, noise);
  return fen_jpeg_test::encodeJpeg(
      pixels.data(), k.w, k.h, comps,
      [&k](jpeg_compress_struct *c) {
        jpeg_set_colorspace(c, k.space);
        jpeg_set_quality(c, k.quality, TRUE);
        const int sampling[3][2] = {{k.h0, k.v0}, {k.h1, k.v1}, {k.h2, k.v2}};
        for (int i = 0; i < c->num_components && i < 3; ++i)
          c->comp_info[i].h_samp_factor = sampling[i][0], c->comp_info[i].v_samp_factor = sampling[i][1];
        c->restart_interval = (unsigned)k.restart_mcus;
        c->restart_in_rows = k.restart_rows;
        c->optimize_coding = k.coding == kOptimized;
        c->arith_code = k.coding == kArithmetic;
        if (k.coding == kProgressive) jpeg_simple_progression(c);
      },
      [&k](jpeg_compress_struct *c) {
        if (!k.markers) return;
        static const char kComment[] = "seed";
        static const uint8_t kApp1[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(c, JPEG_COM, (const JOCTET *)kComment, sizeof kComment - 1);
        jpeg_write_marker(c, JPEG_APP0 + 1, kApp1, sizeof kApp1);
      });
}

}  // namespace

Seeds jpegFiles() {
  static const Seeds files = [] {
    Noise noise(0x6a706567);
    Seeds s;
    for (const JpegCase &k : kCases) s.push_back(encode(k, noise));
    return s;
  }();
  return files;
}

namespace {

// The decoder fuzzer's first byte: bits 0-1 the scale of a row decode,
// bits 2-3 the quarter turns of the coefficient blocks, bit 4 coefficients
// instead of rows, bits 5-6 the rows' output format.
struct Decode {
  const char *name;
  bool coefficients;
  int format, scale, rotation;  // format: none, RGB888, YUV420 planar, UINT8
  uint8_t option() const { return uint8_t(scale | rotation << 2 | (coefficients ? 16 : 0) | format << 5); }
};

// Every file is decoded once into RGB888 at full scale, which runs the
// block colour kernels of its sampling and (with restart intervals) the
// clone at a restart point; then once more in one of these turns, which
// the files share equally.
const Decode kFullRgb = {"RGB888 1/1", false, 1, 0, 0};
const Decode kTurns[] = {
    {"YUV420 1/1", false, 2, 0, 0},    {"UINT8 1/1", false, 3, 0, 0},  {"no output 1/1", false, 0, 0, 0},
    {"coefficients", true, 0, 0, 0},   {"RGB888 1/2", false, 1, 1, 0}, {"YUV420 1/4", false, 2, 2, 0},
    {"UINT8 1/8", false, 3, 3, 0},     {"coefficients turned 90", true, 0, 0, 1},
    {"RGB888 1/4", false, 1, 2, 0},    {"YUV420 1/8", false, 2, 3, 0}, {"UINT8 1/2", false, 3, 1, 0},
    {"coefficients turned 180", true, 0, 0, 2},
    {"RGB888 1/8", false, 1, 3, 0},    {"YUV420 1/2", false, 2, 1, 0}, {"UINT8 1/4", false, 3, 2, 0},
    {"coefficients turned 270", true, 0, 0, 3},
};
constexpr size_t kTurnCount = sizeof kTurns / sizeof kTurns[0];

}  // namespace

// Prints how many files each decode takes and how many of the files with
// restart intervals are decoded in rows.
Seeds jpegDecSeeds() {
  const Seeds files = jpegFiles();
  Seeds s;
  size_t uses[kTurnCount] = {}, restart_files = 0, restart_rows = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // A stride prime to the turns' count, so that the files of one
    // sampling, which stand together, take turns far apart.
    const size_t turn = (i * 9) % kTurnCount;
    ++uses[turn];
    const bool restarts = kCases[i].restart_mcus != 0 || kCases[i].restart_rows != 0;
    for (const Decode &d : {kFullRgb, kTurns[turn]}) {
      s.push_back(cat({d.option()}, files[i]));
      restart_rows += restarts && !d.coefficients;
    }
    restart_files += restarts;
  }
  printf("fuzz_jpeg_dec: %zu files, each as %s", files.size(), kFullRgb.name);
  for (size_t t = 0; t < kTurnCount; ++t) printf("%s %s %zu", t == 0 ? ", then" : ",", kTurns[t].name, uses[t]);
  printf("; the %zu files with restart intervals in %zu row decodes\n", restart_files, restart_rows);
  return s;
}

// The engine fuzzer takes the whole file (its fourth source), every output
// format in turn, a small output, with and without the EXIF getters.
Seeds pressjetEngineSeeds() {
  Seeds s;
  const Seeds files = jpegFiles();
  Noise noise(0x70726573);
  for (size_t i = 0; i < files.size(); ++i) {
    Session in;
    in.pick(0, 3, 3).pick(0, 14, int64_t(i % 15)).boolean(i % 3 == 0);
    in.pick(1, 64, 8 + int64_t(i % 5) * 11).pick(1, 64, 8 + int64_t(i % 7) * 7);
    const int64_t param[6][2] = {{0, 2}, {0, 3}, {0, 1}, {0, 255}, {0, 255}, {0, 255}};
    for (int k = 0; k < 6; ++k) in.wild(param[k][0], param[k][1], int64_t(i + k) % (param[k][1] + 1));
    for (int k = 0; k < 4; ++k) in.wild(0, k < 2 ? 80 : 90, k < 2 ? 2 : 40);
    in.boolean(i % 4 == 1).front(files[i]);
    s.push_back(in.finish(noise, 0));
  }
  return s;
}

}  // namespace fuzz_seeds
