// YUV layouts and depths: the sample mappings at their edges, the packed
// 10-bit layouts bit by bit, lossless round trips over width sweeps, the
// 4:2:2 to 4:2:0 rules, and the high-bit-depth and float colour members.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "convert_fixtures.h"

namespace {

using Conv = fen_Result (*)(fen_Image *, const fen_Image *);

uint32_t get(ConvImage &im, int p, int y, int i, int bytes) {
  const fen_Uint8 *q = im.row(p, y) + i * bytes;
  uint32_t v = 0;
  memcpy(&v, q, size_t(bytes));
  return v;
}
void put(ConvImage &im, int p, int y, int i, int bytes, uint32_t v) { memcpy(im.row(p, y) + i * bytes, &v, size_t(bytes)); }
float getf(ConvImage &im, int p, int y, int i) {
  float f;
  memcpy(&f, im.row(p, y) + 4 * i, 4);
  return f;
}
void putf(ConvImage &im, int p, int y, int i, float f) { memcpy(im.row(p, y) + 4 * i, &f, 4); }

// One sample in, one sample out, through the luma of 2x2 images.
struct MapCase {
  const char *what;
  Conv conv;
  const char *dst, *src;
  int src_bytes, dst_bytes;
  uint32_t in, out;
};

TEST(ConvertYuvDepth, SampleMappingsAtTheirEdges) {
  TestEnv env;
  const Conv r10 = fen_ImageYuv10b420Semiplanar_toYuv420Semiplanar;
  const Conv t16 = fen_ImageYuv16b422Planar_toYuv10b422planar;
  const Conv e16 = fen_ImageYuv16b422planar_toYuv422Planar;
  const MapCase kCases[] = {
      {"10>8 round", r10, "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", 2, 1, 0, 0},
      {"10>8 round", r10, "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", 2, 1, 1, 0},
      {"10>8 round", r10, "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", 2, 1, 2, 1},
      {"10>8 round", r10, "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", 2, 1, 1021, 255},
      {"10>8 round", r10, "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", 2, 1, 1022, 255},
      {"10>8 round", r10, "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", 2, 1, 1023, 255},
      {"16>10", t16, "YUV10B422_PLANAR", "YUV16B422_PLANAR", 2, 2, 0xFFBF, 1023},
      {"16>10", t16, "YUV10B422_PLANAR", "YUV16B422_PLANAR", 2, 2, 0xFFC0, 1023},
      {"16>10", t16, "YUV10B422_PLANAR", "YUV16B422_PLANAR", 2, 2, 0xFFFF, 1023},
      {"16>10", t16, "YUV10B422_PLANAR", "YUV16B422_PLANAR", 2, 2, 31, 0},
      {"16>10", t16, "YUV10B422_PLANAR", "YUV16B422_PLANAR", 2, 2, 32, 1},
      {"16>8", e16, "YUV422_PLANAR", "YUV16B422_PLANAR", 2, 1, 127, 0},
      {"16>8", e16, "YUV422_PLANAR", "YUV16B422_PLANAR", 2, 1, 128, 1},
      {"16>8", e16, "YUV422_PLANAR", "YUV16B422_PLANAR", 2, 1, 0xFEFF, 255},
      {"8>16", fen_ImageYuv444Planar_toYuv16b444Planar, "YUV16B444_PLANAR", "YUV444_PLANAR", 1, 2, 255, 0xFF00},
      {"8>10", fen_ImageYuv420Semiplanar_toYuv10b420Semiplanar, "YUV10B420_SEMIPLANAR", "YUV420_SEMIPLANAR", 1, 2,
       255, 1020},
      {"10>16", fen_ImageYuv10b422Planar_toYuv16b422planar, "YUV16B422_PLANAR", "YUV10B422_PLANAR", 2, 2, 1023,
       65472},
  };
  std::mt19937 rng(1);
  for (const MapCase &c : kCases) {
    ConvImage src(2, 2, c.src, &env.env), dst(2, 2, c.dst, &env.env);
    src.randomise(rng);
    put(src, 0, 1, 1, c.src_bytes, c.in);
    ASSERT_EQ(c.conv(&dst.img, &src.img), FEN_OK) << c.what;
    EXPECT_EQ(get(dst, 0, 1, 1, c.dst_bytes), c.out) << c.what << " of " << c.in;
  }
  // The truncating path of the packed source: bits 2 to 9 of each field.
  ConvImage packed(2, 2, "YUV10B_PACKED_LE_420S", &env.env), nv12(2, 2, "YUV420_SEMIPLANAR", &env.env);
  put(packed, 0, 0, 0, 4, 1023u | 2u << 10);
  put(packed, 0, 1, 0, 4, 0);
  put(packed, 1, 0, 0, 4, 0);
  ASSERT_EQ(fen_ImageYuv10bPacked420Semiplanar_toYuv420Semiplanar(&nv12.img, &packed.img), FEN_OK);
  EXPECT_EQ(nv12.row(0, 0)[0], 255);
  EXPECT_EQ(nv12.row(0, 0)[1], 0);
}

// Samples of the layouts in their planar order, written from the layouts'
// definitions: sample i of plane p, row y. A 420S row packs its samples three
// to a word; UYVY packs the stream U0 Y0 V0 Y1 U1 ... of a row three to a word.
bool isPacked(const char *f) { return strstr(f, "PACKED") != nullptr; }
bool isUyvyFormat(const char *f) { return strstr(f, "UYVY") != nullptr; }
uint32_t fieldOf(ConvImage &im, int p, int y, int64_t f) { return (get(im, p, y, int(f / 3), 4) >> (10 * (f % 3))) & 0x3FF; }
int64_t streamField(int p, int64_t i) { return p == 0 ? 4 * (i / 2) + (i % 2 ? 3 : 1) : 4 * i + (p == 1 ? 0 : 2); }
uint32_t sampleOf(ConvImage &im, const char *f, int bytes, int p, int y, int64_t i) {
  if (isUyvyFormat(f)) return fieldOf(im, 0, y, streamField(p, i));
  if (isPacked(f)) return fieldOf(im, p, y, i);
  return get(im, p, y, int(i), bytes);
}
// The packed words of a row from its samples: planes[0] alone for 420S, the
// three planes of the row for UYVY, where a Y past the width is 0 and a last
// group of two or four pixels is a whole group.
std::vector<uint32_t> packedWords(const char *f, const std::vector<uint32_t> planes[3], int w) {
  std::vector<uint32_t> fields;
  if (isUyvyFormat(f)) {
    for (int pair = 0; pair < (w + 1) / 2; ++pair) {
      const uint32_t y1 = 2 * pair + 1 < w ? planes[0][2 * pair + 1] : 0;
      fields.insert(fields.end(), {planes[1][pair], planes[0][2 * pair], planes[2][pair], y1});
    }
    fields.resize(12 * size_t((w + 5) / 6), 0);
  } else {
    fields = planes[0];
    fields.resize((fields.size() + 2) / 3 * 3, 0);
  }
  std::vector<uint32_t> words(fields.size() / 3);
  for (size_t k = 0; k < words.size(); ++k)
    words[k] = (fields[3 * k] & 0x3FF) | (fields[3 * k + 1] & 0x3FF) << 10 | (fields[3 * k + 2] & 0x3FF) << 20;
  return words;
}

float asFloat(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
// Float to 8 bits: the single-precision sum, clamped, rounded by the current
// (ties-to-even) mode.
uint32_t floatRule(uint32_t bits, bool chroma) {
  const float x = asFloat(bits) * 255.0f + (chroma ? 128.0f : 0.0f);
  return std::isnan(x) || x < 0.0f ? 0u : x > 255.0f ? 255u : uint32_t(nearbyintf(x));
}
// The members whose rows run through vector lanes (8 and 16-bit samples,
// packed words, floats) against the mapping rules on full-range samples
// (high bits of 10-bit samples and of packed words set too, the rules' edges
// planted), over widths around the vector steps, every plane.
TEST(ConvertYuvDepth, VectorRowsMatchTheRulesOverWidths) {
  TestEnv env;
  std::mt19937 rng(8);
  struct RowCase {
    Conv conv;
    const char *dst, *src;
    int dst_bytes, src_bytes;
    uint32_t (*rule)(uint32_t, bool chroma);
  };
  auto same = [](uint32_t v, bool) { return v & 0x3FF; };
  auto r10 = [](uint32_t v, bool) { return v < 1022 ? (v + 2) >> 2 : 255u; };
  auto e10 = [](uint32_t v, bool) { return v << 2; };
  auto t16 = [](uint32_t v, bool) { return (v << 6) & 0xFFFF; };
  auto s10 = [](uint32_t v, bool) { return v < 0xFFC0 ? (v + 32) >> 6 : 1023u; };
  auto s8 = [](uint32_t v, bool) { return v < 0xFF00 ? (v + 128) >> 8 : 255u; };
  auto e16 = [](uint32_t v, bool) { return v << 8; };
  auto f8 = [](uint32_t v, bool chroma) { return bitsOf((float(v) - (chroma ? 128.0f : 0.0f)) / 255.0f); };
  const RowCase kCases[] = {
      {fen_ImageYuv10b420Semiplanar_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", 1, 2, r10},
      {fen_ImageYuv420Semiplanar_toYuv10b420Semiplanar, "YUV10B420_SEMIPLANAR", "YUV420_SEMIPLANAR", 2, 1, e10},
      {fen_ImageYuv10b422Planar_toYuv16b422planar, "YUV16B422_PLANAR", "YUV10B422_PLANAR", 2, 2, t16},
      {fen_ImageYuv16b422Planar_toYuv10b422planar, "YUV10B422_PLANAR", "YUV16B422_PLANAR", 2, 2, s10},
      {fen_ImageYuv16b422planar_toYuv422Planar, "YUV422_PLANAR", "YUV16B422_PLANAR", 1, 2, s8},
      {fen_ImageYuv422Planar_toYuv16b422planar, "YUV16B422_PLANAR", "YUV422_PLANAR", 2, 1, e16},
      {fen_ImageYuv16b444Planar_toYuv444Planar, "YUV444_PLANAR", "YUV16B444_PLANAR", 1, 2, s8},
      {fen_ImageYuv444Planar_toYuv16b444Planar, "YUV16B444_PLANAR", "YUV444_PLANAR", 2, 1, e16},
      {fen_ImageYuv10b420Semiplanar_toYuv10bPacked420Semiplanar, "YUV10B_PACKED_LE_420S", "YUV10B420_SEMIPLANAR", 4, 2,
       same},
      {fen_ImageYuv10bPacked420Semiplanar_toYuv10b420Semiplanar, "YUV10B420_SEMIPLANAR", "YUV10B_PACKED_LE_420S", 2, 4,
       same},
      {fen_ImageYuv10bPacked420Semiplanar_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "YUV10B_PACKED_LE_420S", 1, 4,
       [](uint32_t v, bool) { return v >> 2; }},
      {fen_ImageYuv420Semiplanar_toYuv10bPacked420Semiplanar, "YUV10B_PACKED_LE_420S", "YUV420_SEMIPLANAR", 4, 1, e10},
      {fen_ImageYuv10b422planar_toYuv10bPakced422Interleaved, "YUV10B_PACKED_LE_422_UYVY", "YUV10B422_PLANAR", 4, 2,
       same},
      {fen_ImageYuv10bPacked422Interleaved_toYuv10b422Planar, "YUV10B422_PLANAR", "YUV10B_PACKED_LE_422_UYVY", 2, 4,
       same},
      {fen_ImageYuv10bPacked422Interleaved_toYuv16b422Planar, "YUV16B422_PLANAR", "YUV10B_PACKED_LE_422_UYVY", 2, 4,
       t16},
      {fen_ImageYuv16b422planar_toYuv10bPakced422Interleaved, "YUV10B_PACKED_LE_422_UYVY", "YUV16B422_PLANAR", 4, 2,
       s10},
      {fen_ImageYuv32f422planar_toYuv422Planar, "YUV422_PLANAR", "YUV32F422_PLANAR", 1, 4, floatRule},
      {fen_ImageYuv422Planar_toYuv32f422planar, "YUV32F422_PLANAR", "YUV422_PLANAR", 4, 1, f8},
  };
  const std::vector<uint32_t> kFloatEdges = floatEdges();
  const uint32_t kEdges[] = {0, 1021, 1022, 1023, 0xFEFF, 0xFF00, 0xFFBF, 0xFFC0, 0xFFFF, 255};
  std::vector<int> widths;
  for (int w = 1; w <= 40; ++w) widths.push_back(w);
  for (int w : {47, 48, 49, 50, 52, 54, 71, 72, 73, 95, 96, 97, 100, 146}) widths.push_back(w);
  for (const RowCase &c : kCases)
    for (int w : widths) {
      const int h = 3;
      ConvImage src(w, h, c.src, &env.env), dst(w, h, c.dst, &env.env);
      src.randomise(rng);
      // The unpacked side gives the planes' sample counts.
      ConvImage &flat = isPacked(c.src) ? dst : src;
      const int flat_bytes = isPacked(c.src) ? c.dst_bytes : c.src_bytes;
      const bool floats = strstr(c.src, "32F") != nullptr;
      if (!isPacked(c.src))
        for (int p = 0; p < 3; ++p)
          for (int64_t y = 0; y < extentOf(src.img, p).rows; ++y)
            for (int64_t i = 0; i < extentOf(src.img, p).row_bytes / c.src_bytes; i += 3)
              put(src, p, int(y), int(i), c.src_bytes,
                  floats ? kFloatEdges[rng() % kFloatEdges.size()]
                         : kEdges[rng() % 10] & (c.src_bytes == 1 ? 0xFF : 0xFFFF));
      ASSERT_EQ(c.conv(&dst.img, &src.img), FEN_OK);
      ASSERT_TRUE(dst.guardsIntact()) << c.src << " -> " << c.dst << " width " << w;
      const uint32_t mask = c.dst_bytes == 1 ? 0xFF : c.dst_bytes == 2 ? 0xFFFF : 0xFFFFFFFF;
      for (int64_t y = 0; y < extentOf(flat.img, 0).rows; ++y) {
        std::vector<uint32_t> want[3];
        for (int p = 0; p < 3; ++p) {
          if (y >= extentOf(flat.img, p).rows) continue;
          const int64_t n = extentOf(flat.img, p).row_bytes / flat_bytes;
          for (int64_t i = 0; i < n; ++i)
            want[p].push_back(c.rule(sampleOf(src, c.src, c.src_bytes, p, int(y), i), p != 0) & mask);
        }
        if (isPacked(c.dst)) {
          // Whole rows of words, the zero fields and words past the samples too.
          for (int p = 0; p < (isUyvyFormat(c.dst) ? 1 : 2); ++p) {
            if (y >= extentOf(dst.img, p).rows) continue;
            const std::vector<uint32_t> words = packedWords(c.dst, isUyvyFormat(c.dst) ? want : want + p, w);
            ASSERT_LE(int64_t(words.size()), extentOf(dst.img, p).row_bytes / 4);
            for (size_t k = 0; k < words.size(); ++k)
              ASSERT_EQ(get(dst, p, int(y), int(k), 4), words[k])
                  << c.src << " -> " << c.dst << " width " << w << " plane " << p << " row " << y << " word " << k;
          }
          continue;
        }
        for (int p = 0; p < 3; ++p)
          for (size_t i = 0; i < want[p].size(); ++i)
            ASSERT_EQ(get(dst, p, int(y), int(i), c.dst_bytes), want[p][i])
                << c.src << " -> " << c.dst << " width " << w << " plane " << p << " row " << y << " sample " << i
                << " of " << std::hex << sampleOf(src, c.src, c.src_bytes, p, int(y), int64_t(i));
      }
    }
}

TEST(ConvertYuvDepth, FloatSamples) {
  TestEnv env;
  const float kNan = nanf("");
  const float kLuma[] = {0.5f / 255.0f, 1.5f / 255.0f, 2.5f / 255.0f, -1.0f, 2.0f, kNan, 0.2f};
  ConvImage f(2, 1, "YUV32F422_PLANAR", &env.env), b(2, 1, "YUV422_PLANAR", &env.env);
  for (float v : kLuma) {
    putf(f, 0, 0, 0, v);
    putf(f, 1, 0, 0, 0.0f);
    putf(f, 2, 0, 0, -1.0f);
    putf(f, 0, 0, 1, 0.0f);
    ASSERT_EQ(fen_ImageYuv32f422planar_toYuv422Planar(&b.img, &f.img), FEN_OK);
    // The reference: the single-precision product, clamped, rounded by the
    // current (ties-to-even) mode.
    const float x = v * 255.0f;
    const float want = std::isnan(x) || x < 0.0f ? 0.0f : x > 255.0f ? 255.0f : nearbyintf(x);
    EXPECT_EQ(b.row(0, 0)[0], int(want)) << v;
    EXPECT_EQ(b.row(1, 0)[0], 128);
    EXPECT_EQ(b.row(2, 0)[0], 0);
  }
  b.row(0, 0)[0] = 255, b.row(1, 0)[0] = 128, b.row(2, 0)[0] = 0;
  ASSERT_EQ(fen_ImageYuv422Planar_toYuv32f422planar(&f.img, &b.img), FEN_OK);
  EXPECT_EQ(getf(f, 0, 0, 0), 1.0f);
  EXPECT_EQ(getf(f, 1, 0, 0), 0.0f);
  EXPECT_EQ(getf(f, 2, 0, 0), -128.0f / 255.0f);
}

// Every byte value in every plane, through the vector steps: the quotient by
// 255 is correctly rounded, luma and chroma.
TEST(ConvertYuvDepth, EveryByteToFloat) {
  TestEnv env;
  ConvImage b(512, 1, "YUV422_PLANAR", &env.env), f(512, 1, "YUV32F422_PLANAR", &env.env);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < (p ? 256 : 512); ++i) b.row(p, 0)[i] = fen_Uint8(i);
  ASSERT_EQ(fen_ImageYuv422Planar_toYuv32f422planar(&f.img, &b.img), FEN_OK);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 256; ++i) {
      const double exact = (i - (p ? 128.0 : 0.0)) / 255.0;
      EXPECT_EQ(getf(f, p, 0, i), float(exact)) << "plane " << p << " byte " << i;
    }
  EXPECT_TRUE(f.guardsIntact());
}

TEST(ConvertYuvDepth, PackedLayoutsBitByBit) {
  TestEnv env;
  // A 4:2:0 row of width 4: word 0 holds samples 0, 1, 2, word 1 sample 3.
  ConvImage s10(4, 2, "YUV10B420_SEMIPLANAR", &env.env, 0), p(4, 2, "YUV10B_PACKED_LE_420S", &env.env, 0);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 4; ++i) put(s10, 0, y, i, 2, uint32_t(100 * y + i + 1));
  for (int i = 0; i < 4; ++i) put(s10, 1, 0, i, 2, uint32_t(1000 + i));
  ASSERT_EQ(fen_ImageYuv10b420Semiplanar_toYuv10bPacked420Semiplanar(&p.img, &s10.img), FEN_OK);
  EXPECT_EQ(get(p, 0, 0, 0, 4), 1u | 2u << 10 | 3u << 20);
  EXPECT_EQ(get(p, 0, 0, 1, 4), 4u);
  EXPECT_EQ(get(p, 1, 0, 0, 4), 1000u | 1001u << 10 | 1002u << 20);
  EXPECT_EQ(get(p, 1, 0, 1, 4), 1003u);
  EXPECT_TRUE(p.guardsIntact());
  // UYVY of width 8: one full group, then Y6, Y7, U3, V3 and two zero words.
  ConvImage pl(8, 1, "YUV10B422_PLANAR", &env.env), u(8, 1, "YUV10B_PACKED_LE_422_UYVY", &env.env);
  for (int i = 0; i < 8; ++i) put(pl, 0, 0, i, 2, uint32_t(10 + i));
  for (int i = 0; i < 4; ++i) put(pl, 1, 0, i, 2, uint32_t(500 + i)), put(pl, 2, 0, i, 2, uint32_t(700 + i));
  ASSERT_EQ(fen_ImageYuv10b422planar_toYuv10bPakced422Interleaved(&u.img, &pl.img), FEN_OK);
  const uint32_t want[8] = {500u | 10u << 10 | 700u << 20, 11u | 501u << 10 | 12u << 20,
                            701u | 13u << 10 | 502u << 20, 14u | 702u << 10 | 15u << 20,
                            503u | 16u << 10 | 703u << 20, 17u, 0, 0};
  for (int w = 0; w < 8; ++w) EXPECT_EQ(get(u, 0, 0, w, 4), want[w]) << "word " << w;
  ConvImage y16(8, 1, "YUV16B422_PLANAR", &env.env);
  ASSERT_EQ(fen_ImageYuv10bPacked422Interleaved_toYuv16b422Planar(&y16.img, &u.img), FEN_OK);
  EXPECT_EQ(get(y16, 0, 0, 7, 2), 17u << 6);
  EXPECT_EQ(get(y16, 2, 0, 3, 2), 703u << 6);
  // Only the UYVY order is packed.
  ConvImage yuyv(8, 1, "YUV10B_PACKED_LE_422_YUYV", &env.env);
  EXPECT_EQ(fen_ImageYuv10b422planar_toYuv10bPakced422Interleaved(&yuyv.img, &pl.img), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageYuv10bPacked422Interleaved_toYuv10b422Planar(&pl.img, &yuyv.img), FEN_ERROR_UNSUPPORTED);
  EXPECT_TRUE(yuyv.guardsIntact());
}

// Source formats whose samples carry fewer bits than their containers get
// random values of their own width.
void randomSamples(ConvImage &im, std::mt19937 &rng) {
  im.randomise(rng);
  const std::string f = fen_Image_getImageFormatStr(im.img.format);
  if (f.find("10B") == std::string::npos || f.find("PACKED") != std::string::npos) return;
  for (int p = 0; p < 3; ++p) {
    const Extent e = extentOf(im.img, p);
    for (int64_t y = 0; y < e.rows; ++y)
      for (int64_t i = 0; i < e.row_bytes / 2; ++i) put(im, p, int(y), int(i), 2, get(im, p, int(y), int(i), 2) & 0x3FF);
  }
}

struct TripCase {
  const char *a, *b;
  Conv there, back;
};

TEST(ConvertYuvDepth, LosslessRoundTrips) {
  TestEnv env;
  std::mt19937 rng(21);
  auto whole = [](fen_Result (*f)(fen_Image *, const fen_Image *, fen_RectInt32 *)) {
    return [f](fen_Image *d, const fen_Image *s) {
      fen_RectInt32 r{0, 0, s->width, s->height};
      return f(d, s, &r);
    };
  };
  const std::function<fen_Result(fen_Image *, const fen_Image *)> p2s = whole(fen_ImageYuv420Planar_toYuv420Semiplanar_withRect),
      s2p = whole(fen_ImageYuv420Semiplanar_toYuv420Planar_withRect),
      p2v = whole(fen_ImageYuv420Planar_toYvu420Semiplanar_withRect),
      v2p = whole(fen_ImageYvu420Semiplanar_toYuv420Planar_withRect);
  struct Trip {
    const char *a, *b;
    std::function<fen_Result(fen_Image *, const fen_Image *)> there, back;
  };
  const Trip kTrips[] = {
      {"YUV10B420_SEMIPLANAR", "YUV10B_PACKED_LE_420S", fen_ImageYuv10b420Semiplanar_toYuv10bPacked420Semiplanar,
       fen_ImageYuv10bPacked420Semiplanar_toYuv10b420Semiplanar},
      {"YUV10B422_PLANAR", "YUV10B_PACKED_LE_422_UYVY", fen_ImageYuv10b422planar_toYuv10bPakced422Interleaved,
       fen_ImageYuv10bPacked422Interleaved_toYuv10b422Planar},
      {"YUV10B422_PLANAR", "YUV16B422_PLANAR", fen_ImageYuv10b422Planar_toYuv16b422planar,
       fen_ImageYuv16b422Planar_toYuv10b422planar},
      {"YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", fen_ImageYuv420Semiplanar_toYuv10b420Semiplanar,
       fen_ImageYuv10b420Semiplanar_toYuv420Semiplanar},
      {"YVU420_SEMIPLANAR", "YVU10B420_SEMIPLANAR", fen_ImageYuv420Semiplanar_toYuv10b420Semiplanar,
       fen_ImageYuv10b420Semiplanar_toYuv420Semiplanar},
      {"YUV420_SEMIPLANAR", "YUV10B_PACKED_LE_420S", fen_ImageYuv420Semiplanar_toYuv10bPacked420Semiplanar,
       fen_ImageYuv10bPacked420Semiplanar_toYuv420Semiplanar},
      {"YUV422_PLANAR", "YUV16B422_PLANAR", fen_ImageYuv422Planar_toYuv16b422planar,
       fen_ImageYuv16b422planar_toYuv422Planar},
      {"YUV444_PLANAR", "YUV16B444_PLANAR", fen_ImageYuv444Planar_toYuv16b444Planar,
       fen_ImageYuv16b444Planar_toYuv444Planar},
      {"YUV422_PLANAR", "YUV32F422_PLANAR", fen_ImageYuv422Planar_toYuv32f422planar,
       fen_ImageYuv32f422planar_toYuv422Planar},
      {"YUV420_PLANAR", "YUV420_SEMIPLANAR", p2s, s2p},
      {"YUV420_PLANAR", "YVU420_SEMIPLANAR", p2v, v2p},
      {"YUV420_SEMIPLANAR", "YUV422_YUYV", fen_ImageYuv420Semiplanar_toYuv422Interleaved,
       fen_ImageYuv422Interleaved_toYuv420Semiplanar},
      {"YUV420_SEMIPLANAR", "YUV422_VUYY", fen_ImageYuv420Semiplanar_toYuv422Interleaved,
       fen_ImageYuv422Interleaved_toYuv420Semiplanar},
      {"YUV420_SEMIPLANAR", "YUV422_PLANAR", fen_ImageYuv420Semiplanar_toYuv422Planar,
       fen_ImageYuv422Planar_toYuv420Semiplanar},
  };
  for (const Trip &t : kTrips)
    for (int w = 1; w <= 14; ++w)
      for (int h : {1, 3, 4}) {
        ConvImage a(w, h, t.a, &env.env), b(w, h, t.b, &env.env), c(w, h, t.a, &env.env);
        randomSamples(a, rng);
        ASSERT_EQ(t.there(&b.img, &a.img), FEN_OK) << t.a << " -> " << t.b;
        ASSERT_EQ(t.back(&c.img, &b.img), FEN_OK) << t.b << " -> " << t.a;
        EXPECT_TRUE(b.guardsIntact()) << t.a << " -> " << t.b << " " << w << "x" << h;
        EXPECT_TRUE(c.guardsIntact()) << t.b << " -> " << t.a << " " << w << "x" << h;
        for (int p = 0; p < 3; ++p) {
          const Extent e = extentOf(a.img, p);
          for (int64_t y = 0; y < e.rows; ++y)
            ASSERT_EQ(memcmp(a.row(p, y), c.row(p, y), size_t(e.row_bytes)), 0)
                << t.a << " <-> " << t.b << " " << w << "x" << h << " plane " << p << " row " << y;
        }
      }
}

TEST(ConvertYuvLayout, ChromaRules) {
  TestEnv env;
  // 4:2:0 pair (U 100, V 200) with luma 10, 20 into UYVY: 100, 10, 200, 20.
  ConvImage nv12(2, 2, "YUV420_SEMIPLANAR", &env.env), uyvy(2, 2, "YUV422_UYVY", &env.env);
  fen_ImageYuv420Semiplanar_clear(&nv12.img, 0, 100, 200);
  nv12.row(0, 0)[0] = 10, nv12.row(0, 0)[1] = 20;
  ASSERT_EQ(fen_ImageYuv420Semiplanar_toYuv422Interleaved(&uyvy.img, &nv12.img), FEN_OK);
  EXPECT_EQ((std::vector<int>(uyvy.row(0, 0), uyvy.row(0, 0) + 4)), (std::vector<int>{100, 10, 200, 20}));
  // Interleaved to 4:2:0 ignores the odd rows' chroma.
  ConvImage yuyv(4, 2, "YUV422_YUYV", &env.env), out1(4, 2, "YUV420_SEMIPLANAR", &env.env),
      out2(4, 2, "YUV420_SEMIPLANAR", &env.env);
  std::mt19937 rng(5);
  yuyv.randomise(rng);
  ASSERT_EQ(fen_ImageYuv422Interleaved_toYuv420Semiplanar(&out1.img, &yuyv.img), FEN_OK);
  yuyv.row(0, 1)[1] ^= 0xFF, yuyv.row(0, 1)[7] ^= 0xFF;
  ASSERT_EQ(fen_ImageYuv422Interleaved_toYuv420Semiplanar(&out2.img, &yuyv.img), FEN_OK);
  EXPECT_EQ(memcmp(out1.row(1, 0), out2.row(1, 0), 4), 0);
  // Planar 4:2:2 to 4:2:0 averages row pairs rounding up; an odd last row is copied.
  ConvImage p422(2, 3, "YUV422_PLANAR", &env.env), s420(2, 3, "YUV420_SEMIPLANAR", &env.env);
  fen_ImageYuv422Planar_clear(&p422.img, 0, 0, 0);
  p422.row(1, 0)[0] = 1, p422.row(1, 1)[0] = 2, p422.row(2, 0)[0] = 3, p422.row(2, 1)[0] = 4;
  p422.row(1, 2)[0] = 77, p422.row(2, 2)[0] = 99;
  ASSERT_EQ(fen_ImageYuv422Planar_toYuv420Semiplanar(&s420.img, &p422.img), FEN_OK);
  EXPECT_EQ((std::vector<int>{s420.row(1, 0)[0], s420.row(1, 0)[1], s420.row(1, 1)[0], s420.row(1, 1)[1]}),
            (std::vector<int>{2, 4, 77, 99}));
  // Rectangles are aligned in place; a shared luma plane is left alone.
  ConvImage pl(8, 8, "YUV420_PLANAR", &env.env), sp(8, 8, "YUV420_SEMIPLANAR", &env.env);
  pl.randomise(rng);
  fen_RectInt32 r = {1, 1, 5, 5};
  ASSERT_EQ(fen_ImageYuv420Planar_toYuv420Semiplanar_withRect(&sp.img, &pl.img, &r), FEN_OK);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 4, 4}));
  EXPECT_EQ(sp.row(0, 3)[3], pl.row(0, 3)[3]);
  EXPECT_EQ(sp.row(0, 4)[0], 0xA5);
  EXPECT_EQ(sp.row(1, 1)[2], pl.row(1, 1)[1]);
  EXPECT_EQ(sp.row(1, 1)[3], pl.row(2, 1)[1]);
  EXPECT_EQ(sp.row(1, 1)[4], 0xA5);
  EXPECT_EQ(sp.row(1, 2)[0], 0xA5);
  ConvImage odd(7, 5, "YUV420_SEMIPLANAR", &env.env), oddp(7, 5, "YUV420_PLANAR", &env.env);
  odd.randomise(rng);
  oddp.img.p_dat = odd.img.p_dat, oddp.img.pitch = odd.img.pitch;  // one luma plane
  fen_RectInt32 all = {0, 0, 7, 5};
  ASSERT_EQ(fen_ImageYuv420Semiplanar_toYuv420Planar_withRect(&oddp.img, &odd.img, &all), FEN_OK);
  EXPECT_EQ(oddp.row(1, 2)[3], odd.row(1, 2)[6]);
  EXPECT_EQ(oddp.row(2, 2)[3], odd.row(1, 2)[7]);
  fen_RectInt32 outside = {0, 0, 9, 5};
  EXPECT_EQ(fen_ImageYuv420Semiplanar_toYuv420Planar_withRect(&oddp.img, &odd.img, &outside), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageYuv420Semiplanar_toYuv422Interleaved(&sp.img, &nv12.img), FEN_ERROR_UNSUPPORTED);
}

// ---- 10-bit RGB and float RGBA against high-bit-depth YUV ----

TEST(ConvertWide, Examples) {
  TestEnv env;
  ConvImage x(2, 1, "RGB10B_PACKED_LE_XBGR", &env.env), y444(2, 1, "YUV16B444_PLANAR", &env.env),
      y422(2, 1, "YUV16B422_PLANAR", &env.env), back(2, 1, "RGB10B_PACKED_LE_XBGR", &env.env);
  fen_ImageRgb10bPackedXbgr_clear(&x.img, 1023, 1023, 1023);
  put(x, 0, 0, 1, 4, 0);
  ASSERT_EQ(fen_ImageRgb10bPackedXbgr_toYuv16b444Planar(&y444.img, &x.img), FEN_OK);
  EXPECT_EQ((std::vector<uint32_t>{get(y444, 0, 0, 0, 2), get(y444, 1, 0, 0, 2), get(y444, 2, 0, 0, 2)}),
            (std::vector<uint32_t>{65472, 32768, 32768}));
  EXPECT_EQ((std::vector<uint32_t>{get(y444, 0, 0, 1, 2), get(y444, 1, 0, 1, 2), get(y444, 2, 0, 1, 2)}),
            (std::vector<uint32_t>{0, 32768, 32768}));
  put(y444, 0, 0, 1, 2, 65535);
  ASSERT_EQ(fen_ImageYuv16b444Planar_toRgb10bPackedXbgr(&back.img, &y444.img), FEN_OK);
  EXPECT_EQ(get(back, 0, 0, 0, 4), 0xFFFFFFFCu);
  EXPECT_EQ(get(back, 0, 0, 1, 4), 0xFFFFFFFCu);
  ASSERT_EQ(fen_ImageRgb10bPackedXbgr_toYuv16b422Planar(&y422.img, &x.img), FEN_OK);
  EXPECT_EQ(get(y422, 1, 0, 0, 2), 32768u);
  ASSERT_EQ(fen_ImageYuv16b422planar_toRgb10bPackedXbgr(&back.img, &y422.img), FEN_OK);
  EXPECT_EQ(get(back, 0, 0, 0, 4), 0xFFFFFFFCu);
  // Float RGBA to 10-bit YUV: white, black, a red pair, out-of-range and NaN.
  struct FloatCase {
    float r, g, b;
    uint32_t y, u, v;
  };
  const FloatCase kFloat[] = {{1, 1, 1, 1023, 512, 512}, {0, 0, 0, 0, 512, 512}, {1, 0, 0, 306, 339, 1023},
                              {1.5f, 1.5f, 1.5f, 1023, 512, 512}, {nanf(""), 0, 0, 0, 0, 0}};
  for (const FloatCase &c : kFloat) {
    ConvImage f(2, 1, "ARGB32F", &env.env), y10(2, 1, "YUV10B422_PLANAR", &env.env);
    fen_ImageRgba32f_clear(&f.img, c.r, c.g, c.b, 0.25f);
    ASSERT_EQ(fen_ImageRgba32f_toYuv10b422Planar(&y10.img, &f.img), FEN_OK);
    EXPECT_EQ((std::vector<uint32_t>{get(y10, 0, 0, 1, 2), get(y10, 1, 0, 0, 2), get(y10, 2, 0, 0, 2)}),
              (std::vector<uint32_t>{c.y, c.u, c.v}))
        << c.r << "," << c.g << "," << c.b;
  }
  // An odd width: the last column from its own pixel, nothing past the rows.
  ConvImage f5(5, 3, "BGRA32F", &env.env), y5(5, 3, "YUV10B422_PLANAR", &env.env);
  fen_ImageRgba32f_clear(&f5.img, 1.0f, 0.0f, 0.0f, 1.0f);
  ASSERT_EQ(fen_ImageRgba32f_toYuv10b422Planar(&y5.img, &f5.img), FEN_OK);
  EXPECT_TRUE(y5.guardsIntact());
  EXPECT_EQ((std::vector<uint32_t>{get(y5, 0, 2, 4, 2), get(y5, 1, 2, 2, 2), get(y5, 2, 2, 2, 2)}),
            (std::vector<uint32_t>{306, 339, 1023}));
  // Float YUV (0.5, 0, 0) to every float RGBA order; an odd width keeps its last column.
  for (const char *fmt : {"RGBA32F", "BGRA32F", "ARGB32F", "ABGR32F"}) {
    ConvImage yf(3, 1, "YUV32F422_PLANAR", &env.env), rgba(3, 1, fmt, &env.env);
    fen_ImageYuv32f422Planar_clear(&yf.img, 0.5f, 0.0f, 0.0f);
    ASSERT_EQ(fen_ImageYuv32f422planar_toRgba32f(&rgba.img, &yf.img), FEN_OK);
    const int a = int(std::string(fmt).find('A'));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(getf(rgba, 0, 0, 8 + k), k == a ? 1.0f : 0.5f) << fmt;
    EXPECT_TRUE(rgba.guardsIntact());
    ConvImage back_f(3, 1, "YUV32F422_PLANAR", &env.env);
    ASSERT_EQ(fen_ImageRgba32f_toYuv32f422Planar(&back_f.img, &rgba.img), FEN_OK);
    EXPECT_NEAR(getf(back_f, 0, 0, 2), 0.5f, 1e-6);
    EXPECT_NEAR(getf(back_f, 1, 0, 1), 0.0f, 1e-6);
    EXPECT_TRUE(back_f.guardsIntact());
  }
}

// The 10-bit members bit for bit against the fixed-point rules, over widths
// around the vector blocks of 4 and 8 pixels.
int64_t fdiv(int64_t v, int s) { return v >= 0 ? v >> s : -((-v + (int64_t{1} << s) - 1) >> s); }
int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

TEST(ConvertWide, TenBitMembersMatchTheRulesOverWidths) {
  TestEnv env;
  std::mt19937 rng(33);
  for (int w = 1; w <= 20; ++w) {
    ConvImage x(w, 2, "RGB10B_PACKED_LE_XBGR", &env.env), y444(w, 2, "YUV16B444_PLANAR", &env.env),
        y422(w, 2, "YUV16B422_PLANAR", &env.env), b444(w, 2, "RGB10B_PACKED_LE_XBGR", &env.env),
        b422(w, 2, "RGB10B_PACKED_LE_XBGR", &env.env);
    x.randomise(rng);
    ASSERT_EQ(fen_ImageRgb10bPackedXbgr_toYuv16b444Planar(&y444.img, &x.img), FEN_OK);
    ASSERT_EQ(fen_ImageRgb10bPackedXbgr_toYuv16b422Planar(&y422.img, &x.img), FEN_OK);
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < w; ++i) {
        const uint32_t word = get(x, 0, y, i, 4);
        const int64_t r = (word >> 22) & 0x3FF, g = (word >> 12) & 0x3FF, b = (word >> 2) & 0x3FF;
        ASSERT_EQ(get(y444, 0, y, i, 2), uint32_t(std::min<int64_t>(fdiv(9798 * r + 19235 * g + 3735 * b + 256, 9), 65535)));
        ASSERT_EQ(get(y444, 1, y, i, 2),
                  uint32_t(clamp64(fdiv(16384 * b - 5529 * r - 10855 * g + 256, 9), -32768, 32767) + 32768));
        ASSERT_EQ(get(y444, 2, y, i, 2),
                  uint32_t(clamp64(fdiv(16384 * r - 13720 * g - 2664 * b + 256, 9), -32768, 32767) + 32768));
      }
    y444.randomise(rng);  // the inverse from arbitrary samples
    ASSERT_EQ(fen_ImageYuv16b444Planar_toRgb10bPackedXbgr(&b444.img, &y444.img), FEN_OK);
    ASSERT_EQ(fen_ImageYuv16b422planar_toRgb10bPackedXbgr(&b422.img, &y422.img), FEN_OK);
    for (ConvImage *im : {&y444, &y422, &b444, &b422}) EXPECT_TRUE(im->guardsIntact()) << "width " << w;
    auto rgb = [&](int y, int i, int64_t c[3]) {
      const uint32_t word = get(x, 0, y, i, 4);
      c[0] = (word >> 22) & 0x3FF, c[1] = (word >> 12) & 0x3FF, c[2] = (word >> 2) & 0x3FF;
    };
    auto word = [](int64_t Y, int64_t U, int64_t V) {
      const int64_t u = U - 32768, v = V - 32768;
      const int64_t r = clamp64(fdiv(16384 * Y + 22970 * v + 524288, 20), 0, 1023);
      const int64_t g = clamp64(fdiv(16384 * Y - 5638 * u - 11700 * v + 524288, 20), 0, 1023);
      const int64_t b = clamp64(fdiv(16384 * Y + 29032 * u + 524288, 20), 0, 1023);
      return uint32_t(b << 2 | g << 12 | r << 22);
    };
    for (int y = 0; y < 2; ++y) {
      for (int i = 0; i < w; ++i) {
        int64_t c[3];
        rgb(y, i, c);
        const uint32_t yy = uint32_t(std::min<int64_t>(fdiv(9798 * c[0] + 19235 * c[1] + 3735 * c[2] + 256, 9), 65535));
        ASSERT_EQ(get(y422, 0, y, i, 2), yy) << "width " << w << " pixel " << i;
        ASSERT_EQ(get(b444, 0, y, i, 4), word(get(y444, 0, y, i, 2), get(y444, 1, y, i, 2), get(y444, 2, y, i, 2)))
            << "width " << w << " pixel " << i;
        ASSERT_EQ(get(b422, 0, y, i, 4), word(get(y422, 0, y, i, 2), get(y422, 1, y, i / 2, 2), get(y422, 2, y, i / 2, 2)))
            << "width " << w << " pixel " << i;
      }
      for (int k = 0; k < (w + 1) / 2; ++k) {
        int64_t a[3], b[3], n = 2 * k + 1 < w ? 2 : 1;
        rgb(y, 2 * k, a);
        if (n == 2) rgb(y, 2 * k + 1, b);
        for (int j = 0; j < 3; ++j) a[j] += n == 2 ? b[j] : 0;
        const int64_t s = 8 + n, round = 256 * n;
        const uint32_t u = uint32_t(clamp64(fdiv(16384 * a[2] - 5529 * a[0] - 10855 * a[1] + round, int(s)), -32768, 32767) + 32768);
        const uint32_t v = uint32_t(clamp64(fdiv(16384 * a[0] - 13720 * a[1] - 2664 * a[2] + round, int(s)), -32768, 32767) + 32768);
        ASSERT_EQ(get(y422, 1, y, k, 2), u) << "width " << w << " pair " << k;
        ASSERT_EQ(get(y422, 2, y, k, 2), v) << "width " << w << " pair " << k;
      }
    }
  }
}

// Float RGBA to 10-bit YUV bit for bit against the single-precision rules
// (in their order of operations), over widths around the 8-pixel block.
uint32_t ten(float v) {
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return uint32_t(nearbyintf(1023.0f * c));
}

// Float results compare bit for bit; any NaN matches any NaN (the compilers
// may pick either operand's NaN payload).
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

// Float RGBA to 10-bit and float YUV 4:2:2, and float YUV back to every
// float RGBA order, against the rules (in their order of operations) on
// values around 0..1 with NaNs and infinities, over widths around the
// 8-pixel block.
TEST(ConvertWide, FloatMembersMatchTheRulesOverWidths) {
  TestEnv env;
  std::mt19937 rng(34);
  std::uniform_real_distribution<float> value(-0.2f, 1.2f);
  const float kOdd[] = {nanf(""), INFINITY, -INFINITY, 1e-40f, -0.0f};
  auto pick = [&](int i) { return i % 23 == 7 ? kOdd[rng() % 5] : value(rng); };
  for (int w = 1; w <= 20; ++w) {
    ConvImage f(w, 2, "BGRA32F", &env.env), y10(w, 2, "YUV10B422_PLANAR", &env.env),
        yf(w, 2, "YUV32F422_PLANAR", &env.env);
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 4 * w; ++i) putf(f, 0, y, i, pick(i));
    ASSERT_EQ(fen_ImageRgba32f_toYuv10b422Planar(&y10.img, &f.img), FEN_OK);
    ASSERT_EQ(fen_ImageRgba32f_toYuv32f422Planar(&yf.img, &f.img), FEN_OK);
    EXPECT_TRUE(y10.guardsIntact());
    EXPECT_TRUE(yf.guardsIntact());
    // Sample i of plane p: the rule's value v, offset for the 10-bit form.
    auto check = [&](int p, int y, int i, float v, float offset) {
      ASSERT_EQ(get(y10, p, y, i, 2), ten(v + offset)) << "width " << w << " plane " << p << " sample " << i;
      ASSERT_TRUE(sameFloat(getf(yf, p, y, i), v)) << "width " << w << " plane " << p << " sample " << i << ": "
                                                   << getf(yf, p, y, i) << " for " << v;
    };
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < w; i += 2) {
        const float r = getf(f, 0, y, 4 * i + 2), g = getf(f, 0, y, 4 * i + 1), b = getf(f, 0, y, 4 * i);
        check(0, y, i, (0.299f * r + 0.587f * g) + 0.114f * b, 0.0f);
        if (i + 1 < w) {
          const float r2 = getf(f, 0, y, 4 * i + 6), g2 = getf(f, 0, y, 4 * i + 5), b2 = getf(f, 0, y, 4 * i + 4);
          check(0, y, i + 1, (0.299f * r2 + 0.587f * g2) + 0.114f * b2, 0.0f);
          const float sr = r + r2, sg = g + g2, sb = b + b2;
          check(1, y, i / 2, ((-0.3312641f * sg + -0.16873589f * sr) + 0.5f * sb) * 0.5f, 0.5f);
          check(2, y, i / 2, ((0.5f * sr + -0.41868758f * sg) + -0.08131241f * sb) * 0.5f, 0.5f);
        } else {
          check(1, y, i / 2, (-0.3312641f * g - 0.16873589f * r) + 0.5f * b, 0.5f);
          check(2, y, i / 2, (0.5f * r - 0.41868758f * g) - 0.08131241f * b, 0.5f);
        }
      }
    // And back, from float YUV with the same kind of values.
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < 2; ++y)
        for (int i = 0; i < (p == 0 ? w : (w + 1) / 2); ++i) putf(yf, p, y, i, pick(i + 3 * p));
    for (const char *fmt : {"RGBA32F", "ABGR32F"}) {
      ConvImage rgba(w, 2, fmt, &env.env);
      ASSERT_EQ(fen_ImageYuv32f422planar_toRgba32f(&rgba.img, &yf.img), FEN_OK);
      EXPECT_TRUE(rgba.guardsIntact());
      const bool abgr = fmt[0] == 'A';
      for (int y = 0; y < 2; ++y)
        for (int i = 0; i < w; ++i) {
          const float Y = getf(yf, 0, y, i), U = getf(yf, 1, y, i / 2), V = getf(yf, 2, y, i / 2);
          const float want[4] = {Y + 1.402f * V, (Y - 0.3441363f * U) - 0.7141363f * V, Y + 1.772f * U, 1.0f};
          const int lane[4] = {abgr ? 3 : 0, abgr ? 2 : 1, abgr ? 1 : 2, abgr ? 0 : 3};
          for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(sameFloat(getf(rgba, 0, y, 4 * i + lane[k]), want[k]))
                << fmt << " width " << w << " pixel " << i << " channel " << k;
        }
    }
  }
}

// The 10-bit members against a double-precision BT.601 within one 10-bit
// level (64 in 16-bit units), over odd widths.
TEST(ConvertWide, WithinOneLevelOfTheRealMatrix) {
  TestEnv env;
  std::mt19937 rng(31);
  const int w = 9, h = 3;
  ConvImage x(w, h, "RGB10B_PACKED_LE_XBGR", &env.env), y444(w, h, "YUV16B444_PLANAR", &env.env),
      y422(w, h, "YUV16B422_PLANAR", &env.env);
  x.randomise(rng);
  ASSERT_EQ(fen_ImageRgb10bPackedXbgr_toYuv16b444Planar(&y444.img, &x.img), FEN_OK);
  ASSERT_EQ(fen_ImageRgb10bPackedXbgr_toYuv16b422Planar(&y422.img, &x.img), FEN_OK);
  EXPECT_TRUE(y422.guardsIntact());
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      const uint32_t word = get(x, 0, y, i, 4);
      const double R = (word >> 22) & 0x3FF, G = (word >> 12) & 0x3FF, B = (word >> 2) & 0x3FF;
      EXPECT_NEAR(get(y444, 0, y, i, 2) / 64.0, 0.299 * R + 0.587 * G + 0.114 * B, 1.0);
      EXPECT_NEAR((get(y444, 1, y, i, 2) - 32768.0) / 64.0, -0.168736 * R - 0.331264 * G + 0.5 * B, 1.0);
      EXPECT_NEAR((get(y444, 2, y, i, 2) - 32768.0) / 64.0, 0.5 * R - 0.418688 * G - 0.081312 * B, 1.0);
    }
  ConvImage back(w, h, "RGB10B_PACKED_LE_XBGR", &env.env);
  ASSERT_EQ(fen_ImageYuv16b444Planar_toRgb10bPackedXbgr(&back.img, &y444.img), FEN_OK);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i)
      for (int s : {2, 12, 22})
        EXPECT_NEAR(int((get(back, 0, y, i, 4) >> s) & 0x3FF), int((get(x, 0, y, i, 4) >> s) & 0x3FF), 2);
}

}  // namespace
