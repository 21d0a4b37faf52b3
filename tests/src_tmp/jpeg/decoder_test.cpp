// The JPEG decoder's entropy decoding, headers and coefficient path. On the
// host, files made by libjpeg-turbo in the test (every sampling, grey, odd
// sizes, restart intervals, progressive, optimised tables, one scan per
// component) decode to exactly the quantised coefficients that
// jpeg_read_coefficients gives; clone strips equal the serial decode and a
// truncated file decodes what it has.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "flat_jpeg_fixtures.h"
#include "io_fixtures.h"
#include "jpeg_edit_fixtures.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_huffman.h"
#include "jpeg/fen_stream_memory.h"
#ifdef FEN_TEST_WITH_LIBJPEG
#include "libjpeg_fixtures.h"
#endif

namespace {

using namespace fen_jpeg_test;
using Bytes = std::vector<uint8_t>;

// A decoder over one memory stream, with its header and scans read.
struct Decoder {
  explicit Decoder(const Bytes &file) : env(2u << 20), data(file) {
    fen_construct_JpegDec(&dec, &env.env.heap);
    EXPECT_EQ(fen_JpegDec_init(&dec, 16, 16), FEN_OK);
    fen_construct_IStreamMemory(&mem, &env.env);
    fen_IStreamMemory_setMemory(&mem, data.data(), data.data() + data.size());
  }
  ~Decoder() {
    fen_JpegDec_end(&dec);
    fen_destruct_JpegDec(&dec);
  }
  fen_Result open(fen_Int32 scale = 0) {
    fen_Result r = fen_JpegDec_header(&dec, &mem.ops);
    if (r == FEN_OK) r = fen_JpegDec_moveToScanHead(&dec);
    if (r == FEN_OK) r = fen_JpegDec_begin(&dec, FEN_IMAGE_FORMAT_NONE, scale, 0);
    return r;
  }
  IoEnv env;
  Bytes data;
  fen_JpegDec dec;
  fen_IStreamMemory mem;
};

// Coefficient images of a decoder's frame: per component one INT32 image of
// (MCU columns x H) blocks by (MCU rows x V) block rows.
struct CoefImages {
  explicit CoefImages(const fen_JpegDec &dec) {
    for (fen_Int32 i = 0; i < dec.ncomp; ++i) {
      bw[i] = dec.mcus_x * dec.comp[i].h;
      bh[i] = dec.mcus_y * dec.comp[i].v;
      data[i].assign(size_t(bw[i]) * size_t(bh[i]) * 64, 0x5A5A5A5A);
      fen_Image &im = images[i];
      memset(&im, 0, sizeof im);
      im.width = 64 * bw[i];
      im.height = bh[i];
      im.format = FEN_IMAGE_FORMAT_INT32;
      im.p_dat = data[i].data();
      im.pitch = 256 * bw[i];
    }
  }
  const int32_t *block(int c, int bx, int by) const {
    return data[c].data() + (size_t(by) * size_t(bw[c]) + size_t(bx)) * 64;
  }
  fen_Image images[3];
  std::vector<int32_t> data[3];
  int bw[3] = {}, bh[3] = {};
};

// ---- Entropy decoders on hand-made bit strings ----------------------------

// A reader over bits given as a string of '0' and '1' (padded with ones).
struct Bits {
  explicit Bits(const char *text) : env(1u << 20) {
    fen_Uint8 byte = 0;
    int n = 0;
    for (const char *p = text; *p != 0; ++p) {
      if (*p != '0' && *p != '1') continue;
      byte = fen_Uint8((byte << 1) | (*p - '0'));
      if (++n == 8) push(byte), n = 0, byte = 0;
    }
    if (n > 0) push(fen_Uint8((byte << (8 - n)) | ((1 << (8 - n)) - 1)));
    data.insert(data.end(), 8, 0);  // data beyond the block, so positions stay inside the stream
    fen_construct_IStreamMemory(&mem, &env.env);
    fen_IStreamMemory_setMemory(&mem, data.data(), data.data() + data.size());
    fen_construct_JpegBitIStream(&bs, &env.env.heap);
    fen_JpegBitIStream_open(&bs, &mem.ops, 1);
  }
  ~Bits() { fen_destruct_JpegBitIStream(&bs); }
  void push(fen_Uint8 b) {
    data.push_back(b);
    if (b == 0xFF) data.push_back(0);
  }
  IoEnv env;
  Bytes data;
  fen_IStreamMemory mem;
  fen_JpegBitIStream bs;
};

// Table with symbols of code lengths given in order (canonical codes).
fen_JpegHuffmanDec makeTable(const std::vector<std::pair<int, int>> &length_symbol) {
  fen_Uint8 bits[16] = {};
  fen_Uint8 values[256];
  int n = 0;
  for (int l = 1; l <= 16; ++l)
    for (auto [len, sym] : length_symbol)
      if (len == l) bits[l - 1]++, values[n++] = fen_Uint8(sym);
  fen_JpegHuffmanDec t;
  fen_construct_JpegHuffmanDec(&t, nullptr);
  EXPECT_EQ(fen_JpegHuffmanDec_init(&t, bits, values), FEN_OK);
  return t;
}

const fen_Uint8 *naturalZigzag() {
  static fen_Uint8 zz[80];
  static const fen_Uint8 order[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  memcpy(zz, order, 64);
  memset(zz + 64, 63, 16);
  return zz;
}

TEST(JpegDecEntropy, DcSizeAbove15IsAnInvalidCode) {
  // DC table: symbol 16 (code 0), symbol 1 (code 1).
  const fen_JpegHuffmanDec dc = makeTable({{1, 16}, {1, 1}});
  const fen_JpegHuffmanDec ac = makeTable({{1, 0x00}, {1, 0x01}});
  Bits in("0 1111111111111111 0");
  fen_Int16 block[64];
  fen_Int32 eod = 0, pred = 7, run = 0;
  fen_JpegScanDec scan{};
  fen_JpegDecHuffmanFuncBaseline_decodeHuffman(block, &eod, &pred, &run, &in.bs, &scan, &dc, &ac, naturalZigzag(), 64);
  EXPECT_EQ(eod, 1);
  EXPECT_EQ(pred, 7);
  EXPECT_EQ(block[0], 7);
}

TEST(JpegDecEntropy, SequentialBlockAtLimitThreeConsumesTheWholeBlock) {
  // AC symbols: 0x00 EOB (code 0), 0x91 run 9 size 1 (code 10); DC: size 0 (code 0).
  const fen_JpegHuffmanDec dc = makeTable({{1, 0}, {1, 1}});
  const fen_JpegHuffmanDec ac = makeTable({{1, 0x00}, {2, 0x91}});
  // Block 1: DC 0, AC at zigzag 10 value +1, EOB. Block 2: DC 0, EOB.
  Bits in("0 10 1 0  0 0");
  fen_Int16 block[64];
  for (auto &c : block) c = 99;
  fen_Int32 eod = 0, pred = 0, run = 0;
  fen_JpegScanDec scan{};
  const fen_Uint8 *zz = naturalZigzag();
  fen_JpegDecHuffmanFuncBaseline_decodeHuffman(block, &eod, &pred, &run, &in.bs, &scan, &dc, &ac, zz, 3);
  EXPECT_EQ(block[zz[1]], 0);
  EXPECT_EQ(block[zz[2]], 0);
  EXPECT_EQ(block[zz[10]], 99) << "beyond the limit nothing is stored";
  const fen_Uint32 after_first = fen_JpegBitIStream_pos(&in.bs);
  EXPECT_EQ(after_first, 5u);
  fen_JpegDecHuffmanFuncBaseline_decodeHuffman(block, &eod, &pred, &run, &in.bs, &scan, &dc, &ac, zz, 64);
  EXPECT_EQ(eod, 0);
  EXPECT_EQ(fen_JpegBitIStream_pos(&in.bs), 7u);
}

TEST(JpegDecEntropy, RefinementPlacesOnTheRightZeroAndCorrectsOnTheWay) {
  // History in band order 0, 7, 0, 0, 3; symbol r = 2, s = 1 (code 0), EOB (code 1).
  const fen_JpegHuffmanDec ac = makeTable({{1, 0x21}, {1, 0x00}});
  // value bit 1 (+p1), correction for 7: 1; then EOB r=0: correction for 3: 0.
  Bits in("0 1 1  1 0");
  fen_Int16 block[64] = {};
  const fen_Uint8 *zz = naturalZigzag();
  const int history[5] = {0, 7, 0, 0, 3};
  for (int k = 0; k < 5; ++k) block[zz[1 + k]] = fen_Int16(history[k] * 2);
  fen_JpegScanDec scan{};
  scan.ss = 1, scan.se = 5, scan.ah = 1, scan.al = 0;
  fen_Int32 eod = 0, run = 0;
  fen_JpegDecHuffmanFuncProgressiveRefine_decodeHuffman(block, &eod, nullptr, &run, &in.bs, &scan, nullptr, &ac, zz,
                                                        64);
  EXPECT_EQ(eod, 0);
  EXPECT_EQ(block[zz[1]], 0);
  EXPECT_EQ(block[zz[2]], 15);
  EXPECT_EQ(block[zz[3]], 0);
  EXPECT_EQ(block[zz[4]], 1);
  EXPECT_EQ(block[zz[5]], 6);
  EXPECT_EQ(run, 0);
}

TEST(JpegDecEntropy, DcFirstPassAndRefinementRebuildValues) {
  const fen_JpegHuffmanDec dc = makeTable({{2, 0}, {2, 2}, {2, 3}});  // 00: 0, 01: size 2, 10: size 3
  const int values[4] = {-5, -6, 5, 6};
  for (int v : values) {
    // First pass with Al = 1 codes v >> 1 (arithmetic); refinement codes bit 0.
    const int coded = v >> 1;
    std::string bits;
    const int size = coded == 0 ? 0 : (abs(coded) < 4 ? 2 : 3);
    bits += size == 2 ? "01" : "10";
    const int raw = coded < 0 ? coded + (1 << size) - 1 : coded;
    for (int b = size - 1; b >= 0; --b) bits += char('0' + ((raw >> b) & 1));
    bits += char('0' + (v & 1));
    Bits in(bits.c_str());
    fen_Int16 block[64];
    fen_Int32 eod = 0, pred = 0, run = 0;
    fen_JpegScanDec first{};
    first.al = 1;
    fen_JpegDecHuffmanFuncProgressiveFirst_decodeHuffman(block, &eod, &pred, &run, &in.bs, &first, &dc, nullptr,
                                                         naturalZigzag(), 64);
    fen_JpegScanDec refine{};
    refine.ah = 1;
    fen_JpegDecHuffmanFuncProgressiveRefine_decodeHuffman(block, &eod, &pred, &run, &in.bs, &refine, nullptr, nullptr,
                                                          naturalZigzag(), 64);
    EXPECT_EQ(block[0], v) << bits;
    EXPECT_EQ(eod, 0);
  }
}

// ---- Headers --------------------------------------------------------------

// A minimal frame: SOI, DQT, SOF with the given component bytes, DHT, SOS
// naming the given selectors, two data bytes, EOI.
Bytes frame(fen_Uint8 sof, const std::vector<fen_Uint8> &comps, const std::vector<fen_Uint8> &selectors,
            const Bytes &extra = {}, fen_Uint8 precision = 8, int height = 17) {
  Bytes f = {0xFF, 0xD8};
  f.insert(f.end(), extra.begin(), extra.end());
  f.insert(f.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  f.insert(f.end(), 64, 1);
  const int n = int(comps.size() / 3);
  f.insert(f.end(), {0xFF, sof, 0x00, fen_Uint8(8 + 3 * n), precision, fen_Uint8(height >> 8), fen_Uint8(height), 0x00,
                     0x13, fen_Uint8(n)});
  f.insert(f.end(), comps.begin(), comps.end());
  for (fen_Uint8 tc : {0x00, 0x10}) {
    f.insert(f.end(), {0xFF, 0xC4, 0x00, 0x14, tc, 1});
    f.insert(f.end(), 15, 0);
    f.push_back(0);
  }
  const int ns = int(selectors.size());
  f.insert(f.end(), {0xFF, 0xDA, 0x00, fen_Uint8(6 + 2 * ns), fen_Uint8(ns)});
  for (fen_Uint8 s : selectors) f.insert(f.end(), {s, 0x00});
  f.insert(f.end(), {0x00, 0x3F, 0x00, 0x00, 0x00, 0xFF, 0xD9});
  return f;
}

// Adobe's APP14 segment with the given colour transform.
Bytes adobe(fen_Uint8 transform) {
  return {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, transform};
}

TEST(JpegDecHeader, FramesAndScansAcceptedOrRefused) {
  struct Case {
    const char *what;
    Bytes file;
    fen_Result header, scans;
    fen_Int32 error_status;
  };
  const Case cases[] = {
      {"ids R G B with Adobe's YCbCr transform map to slots",
       frame(0xC0, {'R', 0x22, 0, 'G', 0x11, 0, 'B', 0x11, 0}, {'R', 'G', 'B'}, adobe(1)), FEN_OK, FEN_OK, 0},
      {"ids R G B without Adobe's segment are RGB", frame(0xC0, {'R', 0x22, 0, 'G', 0x11, 0, 'B', 0x11, 0}, {'R'}),
       FEN_ERROR_IO, FEN_OK, 4096},
      {"Adobe transform 0 is RGB", frame(0xC0, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}, {1}, adobe(0)), FEN_ERROR_IO,
       FEN_OK, 4096},
      {"grey with Adobe transform 0", frame(0xC0, {1, 0x11, 0}, {1}, adobe(0)), FEN_OK, FEN_OK, 0},
      {"precision 12", frame(0xC1, {1, 0x11, 0}, {1}, {}, 12), FEN_ERROR_IO, FEN_OK, 0},
      {"height 65501", frame(0xC0, {1, 0x11, 0}, {1}, {}, 8, 65501), FEN_ERROR_IO, FEN_OK, 0},
      {"height 65500", frame(0xC0, {1, 0x11, 0}, {1}, {}, 8, 65500), FEN_OK, FEN_OK, 0},
      {"ids 1 2 3", frame(0xC0, {1, 0x21, 0, 2, 0x11, 0, 3, 0x11, 0}, {1, 2, 3}), FEN_OK, FEN_OK, 0},
      {"selector of no component", frame(0xC0, {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}, {1, 2, 4}), FEN_OK, FEN_ERROR_IO,
       0},
      {"duplicate id", frame(0xC0, {1, 0x11, 0, 1, 0x11, 0, 3, 0x11, 0}, {1}), FEN_ERROR_IO, FEN_OK, 0},
      {"two components", frame(0xC0, {1, 0x11, 0, 2, 0x11, 0}, {1}), FEN_ERROR_IO, FEN_OK, 4096},
      {"sampling 4x2", frame(0xC0, {1, 0x42, 0, 2, 0x11, 0, 3, 0x11, 0}, {1}), FEN_ERROR_IO, FEN_OK, 0},
      {"progressive V 4", frame(0xC2, {1, 0x14, 0, 2, 0x11, 0, 3, 0x11, 0}, {1}), FEN_ERROR_IO, FEN_OK, 0},
      {"sampling 3", frame(0xC0, {1, 0x31, 0, 2, 0x11, 0, 3, 0x11, 0}, {1}), FEN_ERROR_IO, FEN_OK, 0},
      {"grey 0x22 is 1x1", frame(0xC0, {9, 0x22, 0}, {9}), FEN_OK, FEN_OK, 0},
      {"junk before SOI and DAC passed over", frame(0xC0, {1, 0x11, 0}, {1}, {0xFF, 0xCC, 0x00, 0x02}), FEN_OK, FEN_OK,
       0},
      {"fill bytes before SOI and a segment", frame(0xC0, {1, 0x11, 0}, {1}, {0xFF, 0xFF, 0xFE, 0x00, 0x02}), FEN_OK,
       FEN_OK, 0},
      {"DRI of length 5", frame(0xC0, {1, 0x11, 0}, {1}, {0xFF, 0xDD, 0x00, 0x05, 0, 1, 0}), FEN_ERROR_IO, FEN_OK, 0},
      {"lossless frame", frame(0xC3, {1, 0x11, 0}, {1}), FEN_ERROR_IO, FEN_OK, 0},
  };
  for (const Case &c : cases) {
    Bytes file = c.file;
    if (strstr(c.what, "junk") != nullptr) file.insert(file.begin(), {0x12, 0xFF, 0x00, 0x34});
    if (strstr(c.what, "fill bytes") != nullptr) file.insert(file.begin(), 0xFF);
    Decoder d(file);
    EXPECT_EQ(fen_JpegDec_header(&d.dec, &d.mem.ops), c.header) << c.what;
    EXPECT_EQ(d.dec.error_status, c.error_status) << c.what;
    if (c.header != FEN_OK) continue;
    EXPECT_EQ(fen_JpegDec_moveToScanHead(&d.dec), c.scans) << c.what;
  }
  Decoder grey(frame(0xC0, {9, 0x22, 0}, {9}));
  ASSERT_EQ(grey.open(), FEN_OK);
  EXPECT_EQ(grey.dec.mcu_w, 8);
  Decoder s420(frame(0xC0, {1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0}, {1, 2, 3}));
  ASSERT_EQ(s420.open(2), FEN_OK);
  EXPECT_EQ(s420.dec.mcu_w, 16);
  EXPECT_EQ(s420.dec.mcus_x, 2);
  EXPECT_EQ(s420.dec.scaled_w, (19 + 2) / 4);  // width 19
  EXPECT_EQ(s420.dec.scans[0].limit, 5);
  EXPECT_EQ(fen_JpegDec_begin(&s420.dec, FEN_IMAGE_FORMAT_NONE, 4, 0), FEN_ERROR_UNSUPPORTED);
}

TEST(JpegDecHeader, ApplicationSegmentsAreListed) {
  const Bytes apps = {0xFF, 0xE0, 0x00, 0x05, 'J',  'F',  'X',  0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xE1,
                      0x00, 0x03, 7,    0xFF, 0xFE, 0x00, 0x03, 'c',  0xFF, 0xEF, 0x00, 0x02};
  Decoder d(frame(0xC0, {1, 0x11, 0}, {1}, apps));
  ASSERT_EQ(fen_JpegDec_header(&d.dec, &d.mem.ops), FEN_OK);
  ASSERT_EQ(d.dec.app_count, 4);
  const fen_Uint32 pos[4] = {2, 9, 13, 23};
  const int number[4] = {0, 1, 1, 15};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.dec.app_pos[i], pos[i]);
    EXPECT_EQ(d.dec.app_number[i], number[i]);
  }
  EXPECT_EQ(d.dec.app_per_number[1], 2);
  EXPECT_EQ(d.dec.app0_pos, 6);
  EXPECT_EQ(d.dec.app0_len, 3);
}

TEST(JpegDecHeader, HeaderCacheAcceptsItsStartMarker) {
  Bytes cache = frame(0xC0, {1, 0x11, 0}, {1});
  cache[0] = 0xEE;
  Decoder plain(cache), cached(cache);
  EXPECT_EQ(fen_JpegDec_header(&plain.dec, &plain.mem.ops), FEN_ERROR_IO);
  EXPECT_EQ(fen_JpegDec_headerCache(&cached.dec, &cached.mem.ops), FEN_OK);
  EXPECT_EQ(cached.dec.header_read, 1);
}

TEST(JpegDecHeader, SeventeenthHuffmanTableIsRefused) {
  Bytes extra;
  for (int t = 0; t < 16; ++t) {
    extra.insert(extra.end(), {0xFF, 0xC4, 0x00, 0x14, fen_Uint8(t & 3), 1});
    extra.insert(extra.end(), 15, 0);
    extra.push_back(0);
  }
  Decoder d(frame(0xC0, {1, 0x11, 0}, {1}, extra));
  ASSERT_EQ(fen_JpegDec_header(&d.dec, &d.mem.ops), FEN_OK);
  EXPECT_EQ(fen_JpegDec_moveToScanHead(&d.dec), FEN_ERROR_IO);
}

TEST(JpegDecHeader, ReadFunctionsNeedAHeader) {
  Decoder d(Bytes{0x00, 0x01});
  EXPECT_EQ(fen_JpegDec_header(&d.dec, &d.mem.ops), FEN_ERROR_IO);
  EXPECT_EQ(fen_JpegDec_read(&d.dec, nullptr, 0, 0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_JpegDec_readDCTCoeffMCUScanline(&d.dec, nullptr, 0, 0), FEN_ERROR_STATE);
}

// ---- Pixels of flat-block files made here ---------------------------------

// The stream position just past restart marker k - 1 (the start of restart interval k).
size_t pos_of_row(const Bytes &f, int k) {
  int seen = 0;
  for (size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7 && ++seen == k) return i + 2;
  return f.size();
}

struct GreyImage {
  GreyImage(int w, int h) : px(size_t(w) * size_t(h), 0xA5) {
    memset(&image, 0, sizeof image);
    image.width = w, image.height = h, image.format = FEN_IMAGE_FORMAT_UINT8, image.borrowed = 1;
    image.p_dat = px.data(), image.pitch = w;
  }
  std::vector<uint8_t> px;
  fen_Image image;
};

TEST(JpegDecFlat, BlocksDecodeToTheirLevelAtEveryScaleAndInStrips) {
  const int w = 45, h = 27, bw = 6, bh = 4;
  std::vector<int> dc(size_t(bw * bh));
  for (size_t b = 0; b < dc.size(); ++b) dc[b] = 4 * int((b * 37) % 121) - 240;  // levels 128 + dc / 4
  const Bytes file = flatGreyJpeg(w, h, dc, bw);                                 // one restart interval per block row
  for (int scale = 0; scale < 4; ++scale) {
    Decoder d(file);
    ASSERT_EQ(fen_JpegDec_header(&d.dec, &d.mem.ops), FEN_OK);
    ASSERT_EQ(fen_JpegDec_moveToScanHead(&d.dec), FEN_OK);
    ASSERT_EQ(fen_JpegDec_begin(&d.dec, FEN_IMAGE_FORMAT_UINT8, scale, 0), FEN_OK);
    std::vector<fen_Uint32> pos(8);
    fen_Int32 count = 8;
    ASSERT_EQ(fen_JpegDec_scanRestartPoint(&d.dec, pos.data(), &count), FEN_OK);
    ASSERT_EQ(count, bh);
    GreyImage serial(d.dec.scaled_w, d.dec.scaled_h);
    ASSERT_EQ(fen_JpegDec_read(&d.dec, &serial.image, 0, 0), FEN_OK);
    EXPECT_EQ(fen_JpegDec_failedToRead(&d.dec), 0);
    const int n = 8 >> scale;
    int bad = 0;
    for (int y = 0; y < d.dec.scaled_h; ++y)
      for (int x = 0; x < d.dec.scaled_w; ++x)
        bad += serial.px[size_t(y * d.dec.scaled_w + x)] != 128 + dc[size_t((y / n) * bw + x / n)] / 4;
    EXPECT_EQ(bad, 0) << "scale " << scale;
    // Rows 2 and 3 by a clone from its own stream, rows 0 and 1 by the decoder.
    GreyImage strips(d.dec.scaled_w, d.dec.scaled_h);
    fen_IStreamMemory mem;
    fen_construct_IStreamMemory(&mem, &d.env.env);
    fen_IStreamMemory_setMemory(&mem, file.data(), file.data() + file.size());
    fen_JpegDec clone;
    ASSERT_EQ(fen_JpegDec_makeJpegDecClone(&clone, &d.dec, &mem.ops), FEN_OK);
    ASSERT_EQ(fen_JpegDec_setStreamPosition(&clone, pos[2]), FEN_OK);
    ASSERT_EQ(fen_JpegDec_setStreamPosition(&d.dec, pos[0]), FEN_OK);
    for (int r = 2; r < bh; ++r)
      ASSERT_EQ(fen_JpegDec_readMCUScanlineAtPosition(&clone, &strips.image, 0, 0, 0, r), FEN_OK);
    for (int r = 0; r < 2; ++r)
      ASSERT_EQ(fen_JpegDec_readMCUScanlineAtPosition(&d.dec, &strips.image, 0, 0, 0, r), FEN_OK);
    EXPECT_EQ(fen_JpegDec_closeJpegDecClone(&clone), FEN_OK);
    EXPECT_EQ(strips.px, serial.px) << "scale " << scale;
  }
  // Cut in the third block row: the first two rows decode, the rest is grey.
  const Bytes cut(file.begin(), file.begin() + long(pos_of_row(file, 2)));
  Decoder d(cut);
  ASSERT_EQ(d.open(), FEN_OK);
  ASSERT_EQ(fen_JpegDec_begin(&d.dec, FEN_IMAGE_FORMAT_UINT8, 0, 0), FEN_OK);
  GreyImage part(w, h);
  EXPECT_EQ(fen_JpegDec_read(&d.dec, &part.image, 0, 0), FEN_OK);
  EXPECT_EQ(fen_JpegDec_failedToRead(&d.dec), 1);
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(part.px[size_t(15 * w + x)], 128 + dc[size_t(bw + x / 8)] / 4);
    EXPECT_EQ(part.px[size_t(26 * w + x)], 128);
  }
}

// The restart points are the intervals' starts in order only when the
// markers run RST0, RST1, ... and are as many as the frame implies, or
// fewer in data that end before the end marker. A marker whose code byte
// names another interval, or is no marker, leaves every pixel and is
// reported as damage.
TEST(JpegDecFlat, RestartPointsInOrderOrNot) {
  const int w = 96, h = 80, bw = 12, bh = 10;
  std::vector<int> dc(size_t(bw * bh));
  for (size_t b = 0; b < dc.size(); ++b) dc[b] = 4 * int((b * 53) % 101) - 200;
  const Bytes file = flatGreyJpeg(w, h, dc, bw);  // 10 intervals, one per block row
  const size_t m2 = pos_of_row(file, 2) - 2, m4 = pos_of_row(file, 4) - 2, m6 = pos_of_row(file, 6) - 2,
               m8 = pos_of_row(file, 8) - 2;
  auto erase = [](Bytes f, size_t at) {
    f.erase(f.begin() + long(at), f.begin() + long(at) + 2);
    return f;
  };
  auto flip = [](Bytes f, size_t at, uint8_t bits) {
    f[at] ^= bits;
    return f;
  };
  auto cut = [](const Bytes &f, size_t at) { return Bytes(f.begin(), f.begin() + long(at)); };
  Bytes made_up = file;  // damage made a marker inside the third interval
  const size_t middle = (pos_of_row(file, 2) + pos_of_row(file, 3) - 2) / 2;
  ASSERT_NE(file[middle - 1], 0xFF);
  made_up.insert(made_up.begin() + long(middle), {0xFF, 0xD2});
  struct Case {
    const char *what;
    Bytes f;
    fen_Int32 count, in_order;
    bool same_pixels;  // only the marker's number is damaged
    int damaged = 1;
  };
  const Case cases[] = {
      {"sound", file, 10, 1, true, 0},
      {"cut in interval 7", cut(file, m8 - 2), 8, 1, false},
      {"no end marker", cut(file, file.size() - 2), 10, 1, true},
      {"RST5 deleted", erase(file, m6), 9, 0, false},
      {"RST5 deleted, cut in interval 7", cut(erase(file, m6), m8 - 4), 7, 0, false},
      {"RST5 named RST4", flip(file, m6 + 1, 0x01), 10, 0, true},
      {"RST5 named RST7", flip(file, m6 + 1, 0x02), 10, 0, true},
      {"RST3 a data byte", flip(file, m4 + 1, 0x80), 9, 0, true},
      {"RST1 an end marker", flip(file, m2 + 1, 0x08), 2, 0, true},
      {"a marker made up", made_up, 11, 0, false},
  };
  Decoder sound(file);
  ASSERT_EQ(sound.open(), FEN_OK);
  ASSERT_EQ(fen_JpegDec_begin(&sound.dec, FEN_IMAGE_FORMAT_UINT8, 0, 0), FEN_OK);
  GreyImage want(w, h);
  ASSERT_EQ(fen_JpegDec_read(&sound.dec, &want.image, 0, 0), FEN_OK);
  for (const Case &c : cases) {
    Decoder d(c.f);
    ASSERT_EQ(d.open(), FEN_OK) << c.what;
    std::vector<fen_Uint32> pos(64);
    fen_Int32 count = fen_Int32(pos.size()), in_order = -1;
    fen_JpegDec_scanRestartPointInOrder(&d.dec, pos.data(), &count, &in_order);
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(in_order, c.in_order) << c.what;
    ASSERT_EQ(fen_JpegDec_begin(&d.dec, FEN_IMAGE_FORMAT_UINT8, 0, 0), FEN_OK);
    GreyImage got(w, h);
    ASSERT_EQ(fen_JpegDec_read(&d.dec, &got.image, 0, 0), FEN_OK);
    EXPECT_EQ(d.dec.damaged, c.damaged) << c.what;
    if (c.same_pixels) EXPECT_EQ(got.px, want.px) << c.what;
  }
  // A last interval cut short by the frame: 5 x 5 blocks, a restart every 7.
  Decoder d(flatGreyJpeg(40, 36, std::vector<int>(25, 8), 7));
  ASSERT_EQ(d.open(), FEN_OK);
  std::vector<fen_Uint32> pos(64);
  fen_Int32 count = fen_Int32(pos.size()), in_order = -1;
  EXPECT_EQ(fen_JpegDec_scanRestartPointInOrder(&d.dec, pos.data(), &count, &in_order), FEN_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(in_order, 1);
}

TEST(JpegDecFlat, RectanglesDecodeThroughTheMapAloneAtAnyRotation) {
  const int w = 45, h = 27, bw = 6, bh = 4;
  std::vector<int> dc(size_t(bw * bh));
  for (size_t b = 0; b < dc.size(); ++b) dc[b] = 4 * int((b * 53) % 101) - 200;
  const Bytes file = flatGreyJpeg(w, h, dc, 0);
  Decoder rec(file);
  fen_JpegMap map;
  fen_construct_JpegMap(&map, &rec.env.env.heap);
  ASSERT_EQ(fen_JpegDec_setMode(&rec.dec, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_RECORD_MAP, &map, 4), FEN_OK);
  ASSERT_EQ(rec.open(), FEN_OK);
  ASSERT_EQ(fen_JpegDec_read(&rec.dec, nullptr, 0, 0), FEN_OK);
  // Rotation r places source pixel (x, y) of the w x h picture at the
  // origin-relative spot the rectangle arithmetic assumes; a rectangle
  // picks the MCUs whose cells it meets.
  for (int rot = 0; rot < 4; ++rot) {
    Decoder d(file);
    ASSERT_EQ(fen_JpegDec_setMode(&d.dec, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_USE_MAP, &map, 4), FEN_OK);
    ASSERT_EQ(fen_JpegDec_header(&d.dec, &d.mem.ops), FEN_OK);
    ASSERT_EQ(fen_JpegDec_moveToScanHead(&d.dec), FEN_OK);
    ASSERT_EQ(fen_JpegDec_begin(&d.dec, FEN_IMAGE_FORMAT_UINT8, 0, rot), FEN_OK);
    GreyImage out(w, h);
    // Unrotated, MCU columns 2..3 and rows 1..2 of the picture; the writers
    // do not rotate, so the test reads back in picture coordinates.
    const fen_RectInt32 cells = {16, 8, 32, 24};
    const fen_RectInt32 rects[4] = {cells,
                                    {-cells.bottom, cells.left, -cells.top, cells.right},
                                    {-cells.right, -cells.bottom, -cells.left, -cells.top},
                                    {cells.top, -cells.right, cells.bottom, -cells.left}};
    ASSERT_EQ(fen_JpegDec_readMCUs(&d.dec, &out.image, 0, 0, &rects[rot]), FEN_OK);
    int bad = 0, written = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t v = out.px[size_t(y * w + x)];
        const bool inside = x / 8 >= 2 && x / 8 <= 3 && y / 8 >= 1 && y / 8 <= 2;
        // Cells on the far side of a rectangle edge are included when the
        // edge falls on them (the row and column ranges end inclusive).
        if (v != 0xA5) ++written, bad += v != 128 + dc[size_t((y / 8) * bw + x / 8)] / 4;
        if (inside) bad += v == 0xA5;
      }
    EXPECT_EQ(bad, 0) << "rotation " << rot;
    EXPECT_GE(written, 4 * 64) << "rotation " << rot;
    fen_JpegDec_end(&d.dec);
  }
  fen_destruct_JpegMap(&map);
}

// ---- Against libjpeg-turbo ------------------------------------------------

#ifdef FEN_TEST_WITH_LIBJPEG

struct Settings {
  const char *what;
  int w, h;
  int comps;         // 1 grey, 3 YCbCr
  int h0, v0;        // luma factors (chroma 1x1)
  int restart_rows;  // restart_in_rows
  bool progressive, optimize, one_scan_per_comp;
};

// Steep ramps with noise (every coefficient band gets values), or, with
// smooth set, gentle ramps with a little noise.
Bytes encode(const Settings &s, uint32_t seed, bool smooth = false) {
  std::vector<uint8_t> px(size_t(s.w) * size_t(s.h) * size_t(s.comps));
  std::mt19937 rng(seed);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      for (int c = 0; c < s.comps; ++c)
        px[(size_t(y) * size_t(s.w) + size_t(x)) * size_t(s.comps) + size_t(c)] =
            smooth ? uint8_t(40 + x + y * (1 + c) + int(rng() % 4))
                   : uint8_t((x * (7 + 3 * c) + y * (5 - c) + int(rng() % 48)) & 0xFF);
  jpeg_scan_info scans[3];
  return encodeJpeg(px.data(), s.w, s.h, s.comps, [&](jpeg_compress_struct *c) {
    jpeg_set_quality(c, 90, TRUE);
    if (s.comps == 3) c->comp_info[0].h_samp_factor = s.h0, c->comp_info[0].v_samp_factor = s.v0;
    c->restart_in_rows = s.restart_rows;
    c->optimize_coding = s.optimize ? TRUE : FALSE;
    if (s.one_scan_per_comp) {
      for (int i = 0; i < s.comps; ++i) scans[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
      c->scan_info = scans;
      c->num_scans = s.comps;
    }
    if (s.progressive) jpeg_simple_progression(c);
  });
}

// libjpeg-turbo's quantised coefficients, natural order, per component.
struct PeerCoefs {
  explicit PeerCoefs(const Bytes &file) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&d);
    for (int c = 0; c < d.num_components; ++c) {
      const jpeg_component_info &ci = d.comp_info[c];
      bw[c] = int(ci.width_in_blocks), bh[c] = int(ci.height_in_blocks);
      data[c].resize(size_t(bw[c]) * size_t(bh[c]) * 64);
      for (int by = 0; by < bh[c]; ++by) {
        JBLOCKARRAY row = d.mem->access_virt_barray((j_common_ptr)&d, arrays[c], JDIMENSION(by), 1, FALSE);
        for (int bx = 0; bx < bw[c]; ++bx)
          for (int k = 0; k < 64; ++k)
            data[c][(size_t(by) * size_t(bw[c]) + size_t(bx)) * 64 + size_t(k)] = row[0][bx][k];
      }
    }
    comps = d.num_components;
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  int comps = 0;
  int bw[3] = {}, bh[3] = {};
  std::vector<int> data[3];
};

// Counts the blocks of ours that differ from the peer's.
int compareCoefs(const CoefImages &ours, const PeerCoefs &peer, int rows_from = 0, int rows_to = 1 << 30) {
  int bad = 0;
  for (int c = 0; c < peer.comps; ++c)
    for (int by = 0; by < peer.bh[c]; ++by)
      for (int bx = 0; bx < peer.bw[c]; ++bx) {
        if (by < rows_from || by >= rows_to) continue;
        const int32_t *o = ours.block(c, bx, by);
        const int *p = peer.data[c].data() + (size_t(by) * size_t(peer.bw[c]) + size_t(bx)) * 64;
        bad += memcmp(o, p, 64 * sizeof(int32_t)) != 0;
      }
  return bad;
}

const Settings kFixtures[] = {
    {"grey 61x37", 61, 37, 1, 1, 1, 0, false, false, false},
    {"4:4:4 40x24 optimised", 40, 24, 3, 1, 1, 0, false, true, false},
    {"4:2:2 45x29 restarts", 45, 29, 3, 2, 1, 1, false, false, false},
    {"4:2:0 67x35", 67, 35, 3, 2, 2, 0, false, false, false},
    {"4:4:0 33x41 restarts", 33, 41, 3, 1, 2, 2, false, false, false},
    {"4:1:1 70x18", 70, 18, 3, 4, 1, 0, false, false, false},
    {"4:2:0 one scan per component 41x35", 41, 35, 3, 2, 2, 0, false, false, true},
    {"4:2:2 one scan per component 29x17 restarts", 29, 17, 3, 2, 1, 1, false, true, true},
    {"grey progressive 43x27", 43, 27, 1, 1, 1, 0, true, false, false},
    {"4:2:0 progressive 67x35", 67, 35, 3, 2, 2, 0, true, false, false},
    {"4:4:4 progressive 24x40 restarts", 24, 40, 3, 1, 1, 1, true, false, false},
    {"4:2:2 progressive 53x31 optimised", 53, 31, 3, 2, 1, 0, true, true, false},
    {"4:4:0 progressive 31x45 restarts", 31, 45, 3, 1, 2, 1, true, false, false},
};

TEST(JpegDecPeer, CoefficientsEqualLibjpegTurbo) {
  uint32_t seed = 1;
  for (const Settings &s : kFixtures) {
    const Bytes file = encode(s, seed++);
    const PeerCoefs peer(file);
    Decoder d(file);
    ASSERT_EQ(d.open(), FEN_OK) << s.what;
    ASSERT_EQ(d.dec.ncomp, peer.comps) << s.what;
    CoefImages ours(d.dec);
    EXPECT_EQ(fen_JpegDec_readDCTCoeff(&d.dec, ours.images, 0, 0), FEN_OK) << s.what;
    EXPECT_EQ(fen_JpegDec_failedToRead(&d.dec), 0) << s.what << ": the look-ahead past the end is no failure";
    EXPECT_EQ(compareCoefs(ours, peer), 0) << s.what;
  }
}

TEST(JpegDecPeer, RotatedCoefficientsAreTheDctDomainTurns) {
  const Settings s = {"4:2:0", 32, 48, 3, 2, 2, 0, false, false, false};
  const Bytes file = encode(s, 7);
  const PeerCoefs peer(file);
  for (int rot = 1; rot <= 3; ++rot) {
    Decoder d(file);
    ASSERT_EQ(d.open(), FEN_OK);
    d.dec.rotation = rot;
    // Quarter turns swap the block grid's sides.
    CoefImages ours(d.dec);
    if (rot != 2) {
      for (int c = 0; c < 3; ++c) {
        std::swap(ours.bw[c], ours.bh[c]);
        ours.images[c].width = 64 * ours.bw[c], ours.images[c].height = ours.bh[c],
        ours.images[c].pitch = 256 * ours.bw[c];
      }
    }
    ASSERT_EQ(fen_JpegDec_readDCTCoeff(&d.dec, ours.images, 0, 0), FEN_OK);
    int bad = 0;
    for (int c = 0; c < 3; ++c)
      for (int by = 0; by < peer.bh[c]; ++by)
        for (int bx = 0; bx < peer.bw[c]; ++bx) {
          const int W = peer.bw[c], H = peer.bh[c];
          // Rotation 1 is a quarter turn counter-clockwise (the top row becomes the left column).
          const int tx = rot == 1 ? by : rot == 2 ? W - 1 - bx : H - 1 - by;
          const int ty = rot == 1 ? W - 1 - bx : rot == 2 ? H - 1 - by : bx;
          const int32_t *o = ours.block(c, tx, ty);
          const int *q = peer.data[c].data() + (size_t(by) * size_t(W) + size_t(bx)) * 64;
          for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
              const int sign_exp = rot == 1 ? v : rot == 2 ? u + v : u;
              const int src = rot == 2 ? q[8 * v + u] : q[8 * u + v];
              bad += o[8 * v + u] != ((sign_exp & 1) != 0 ? -src : src);
            }
        }
    EXPECT_EQ(bad, 0) << "rotation " << rot;
  }
}

TEST(JpegDecPeer, ReducedScaleProgressiveStaysInStep) {
  // At 1/8 scale the progressive bands beyond the limit are skipped or kept
  // whole; the DC values must still equal the peer's in every block.
  const Settings s = {"4:2:0 progressive", 67, 35, 3, 2, 2, 0, true, false, false};
  const Bytes file = encode(s, 11);
  const PeerCoefs peer(file);
  for (int scale = 1; scale <= 3; ++scale) {
    Decoder d(file);
    ASSERT_EQ(d.open(scale), FEN_OK);
    CoefImages ours(d.dec);
    ASSERT_EQ(fen_JpegDec_readDCTCoeff(&d.dec, ours.images, 0, 0), FEN_OK);
    int bad = 0;
    const int keep = scale == 1 ? 25 : scale == 2 ? 5 : 3;
    const fen_Uint8 *zz = naturalZigzag();
    for (int c = 0; c < 3; ++c)
      for (int by = 0; by < peer.bh[c]; ++by)
        for (int bx = 0; bx < peer.bw[c]; ++bx)
          for (int k = 0; k < keep; ++k)
            bad += ours.block(c, bx, by)[zz[k]] !=
                   peer.data[c][(size_t(by) * size_t(peer.bw[c]) + size_t(bx)) * 64 + zz[k]];
    EXPECT_EQ(bad, 0) << "scale " << scale;
  }
}

TEST(JpegDecPeer, CloneStripsEqualTheSerialDecode) {
  for (const Settings &s : {Settings{"4:2:0 restarts", 80, 72, 3, 2, 2, 1, false, false, false},
                            Settings{"grey restarts", 40, 40, 1, 1, 1, 1, false, true, false}}) {
    const Bytes file = encode(s, 21);
    const PeerCoefs peer(file);
    Decoder d(file);
    ASSERT_EQ(d.open(), FEN_OK);
    std::vector<fen_Uint32> pos(64);
    fen_Int32 count = fen_Int32(pos.size());
    ASSERT_EQ(fen_JpegDec_scanRestartPoint(&d.dec, pos.data(), &count), FEN_OK);
    ASSERT_EQ(count, d.dec.mcus_y) << s.what;  // one interval per MCU row
    fen_Int32 small = count - 1;
    EXPECT_EQ(fen_JpegDec_scanRestartPoint(&d.dec, pos.data(), &small), FEN_OK);
    EXPECT_EQ(small, 0) << "a list that does not fit is empty";
    count = fen_Int32(pos.size());
    ASSERT_EQ(fen_JpegDec_scanRestartPoint(&d.dec, pos.data(), &count), FEN_OK);
    CoefImages ours(d.dec);
    // Strips of MCU rows [0, 2), [2, 3), [3, end): the first by the decoder,
    // the others by clones, each from its own stream, in reverse order.
    const int starts[3] = {0, 2, 3};
    for (int strip = 2; strip >= 0; --strip) {
      const int r0 = starts[strip], r1 = strip == 2 ? d.dec.mcus_y : starts[strip + 1];
      fen_IStreamMemory mem;
      fen_construct_IStreamMemory(&mem, &d.env.env);
      fen_IStreamMemory_setMemory(&mem, file.data(), file.data() + file.size());
      fen_JpegDec clone;
      fen_JpegDec *dec = &d.dec;
      if (strip > 0) {
        ASSERT_EQ(fen_JpegDec_makeJpegDecClone(&clone, &d.dec, &mem.ops), FEN_OK);
        dec = &clone;
      }
      ASSERT_EQ(fen_JpegDec_setStreamPosition(dec, pos[size_t(r0)]), FEN_OK);
      dec->mcu_x = 0, dec->mcu_y = r0;
      for (int r = r0; r < r1; ++r) EXPECT_EQ(fen_JpegDec_readDCTCoeffMCUScanline(dec, ours.images, 0, 0), FEN_OK);
      if (strip > 0) EXPECT_EQ(fen_JpegDec_closeJpegDecClone(&clone), FEN_OK);
    }
    EXPECT_EQ(compareCoefs(ours, peer), 0) << s.what;
  }
}

TEST(JpegDecPeer, TruncatedFileDecodesWhatItHasAndReportsIt) {
  const Settings s = {"4:2:0", 64, 64, 3, 2, 2, 0, false, false, false};
  const Bytes file = encode(s, 5);
  const PeerCoefs peer(file);
  const Bytes cut(file.begin(), file.begin() + long(file.size() / 2));
  Decoder d(cut);
  ASSERT_EQ(d.open(), FEN_OK);
  CoefImages ours(d.dec);
  EXPECT_EQ(fen_JpegDec_readDCTCoeff(&d.dec, ours.images, 0, 0), FEN_OK);
  EXPECT_EQ(fen_JpegDec_failedToRead(&d.dec), 1);
  EXPECT_EQ(compareCoefs(ours, peer, 0, 1), 0) << "the first MCU row is complete";
  const int32_t *last = ours.block(0, 7, 7);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(last[k], 0) << "rows after the cut are flat";
}

TEST(JpegDecPeer, MapRecordedWhileReadingPositionsAtAnyMcu) {
  struct MapCase {
    Settings s;
    int group;  // 0: one MCU row
  };
  const MapCase cases[] = {
      {{"4:2:0 restarts", 70, 50, 3, 2, 2, 1, false, false, false}, 3},
      {{"grey progressive", 45, 37, 1, 1, 1, 0, true, false, false}, 5},
      {{"4:2:0 progressive", 70, 50, 3, 2, 2, 0, true, false, false}, 0},
  };
  for (const MapCase &mc : cases) {
    const Bytes file = encode(mc.s, 31);
    const PeerCoefs peer(file);
    Decoder rec(file);
    fen_JpegMap map;
    fen_construct_JpegMap(&map, &rec.env.env.heap);
    ASSERT_EQ(fen_JpegDec_header(&rec.dec, &rec.mem.ops), FEN_OK);
    const int group = mc.group != 0 ? mc.group : rec.dec.mcus_x;
    ASSERT_EQ(fen_JpegDec_setMode(&rec.dec, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_RECORD_MAP, &map, group),
              FEN_OK);
    fen_IStreamMemory_seek(&rec.mem, 0);
    ASSERT_EQ(rec.open(), FEN_OK) << mc.s.what;
    ASSERT_EQ(fen_JpegDec_read(&rec.dec, nullptr, 0, 0), FEN_OK);
    Decoder d(file);
    ASSERT_EQ(fen_JpegDec_setMode(&d.dec, FEN_JPEG_DEC_MODE_PIXELS | FEN_JPEG_DEC_MODE_USE_MAP, &map, group), FEN_OK);
    ASSERT_EQ(d.open(), FEN_OK) << mc.s.what;
    ASSERT_EQ(d.dec.scan_count, map.scan_count);
    CoefImages ours(d.dec);
    // Backwards and forwards, inside a group and across groups, then every MCU in order.
    std::vector<std::pair<int, int>> visits = {{3, 2}, {0, 0}, {1, 0}, {4, 3}, {2, 1}, {2, 1}, {0, 3}, {1, 3}};
    for (int y = 0; y < d.dec.mcus_y; ++y)
      for (int x = 0; x < d.dec.mcus_x; ++x) visits.push_back({x, y});
    for (auto [x, y] : visits) {
      x %= d.dec.mcus_x, y %= d.dec.mcus_y;
      ASSERT_EQ(fen_JpegMap_loadState(&map, x, y), FEN_OK);
      ASSERT_EQ(d.dec.mcu_x, x);
      ASSERT_EQ(d.dec.mcu_y, y);
      if (x == 0 && y != 0 && d.dec.map_restored == 0) fen_JpegDec_nextMCULine(&d.dec, 0);
      for (auto &plane : ours.data) std::fill(plane.begin(), plane.end(), 0x5A5A5A5A);
      const fen_RectInt32 r = {x, y, x + 1, y + 1};
      ASSERT_EQ(fen_JpegDec_decodeMCUDCTCoeff(&d.dec, ours.images, &r), FEN_OK);
      int bad = 0;
      for (int c = 0; c < peer.comps; ++c)
        for (int by = y * d.dec.comp[c].v; by < (y + 1) * d.dec.comp[c].v && by < peer.bh[c]; ++by)
          for (int bx = x * d.dec.comp[c].h; bx < (x + 1) * d.dec.comp[c].h && bx < peer.bw[c]; ++bx)
            bad += memcmp(ours.block(c, bx, by),
                          peer.data[c].data() + (size_t(by) * size_t(peer.bw[c]) + size_t(bx)) * 64, 256) != 0;
      EXPECT_EQ(bad, 0) << mc.s.what << " MCU " << x << "," << y;
    }
    fen_JpegDec_end(&d.dec);
    fen_destruct_JpegMap(&map);
  }
}

// libjpeg-turbo's decode with the fast integer transform and no fancy
// upsampling: interleaved RGB (or grey) at 1 / 2^scale, or the raw
// component planes (width x height each, MCU padding dropped).
struct PeerPixels {
  PeerPixels(const Bytes &file, int scale, bool raw) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.scale_num = 1, d.scale_denom = 1u << scale;
    d.raw_data_out = raw ? TRUE : FALSE;
    jpeg_start_decompress(&d);
    w = int(d.output_width), h = int(d.output_height), comps = d.output_components;
    if (!raw) {
      px.resize(size_t(w) * size_t(h) * size_t(comps));
      while (d.output_scanline < d.output_height) {
        JSAMPROW row = px.data() + size_t(d.output_scanline) * size_t(w) * size_t(comps);
        jpeg_read_scanlines(&d, &row, 1);
      }
    } else {
      const int vmax = d.max_v_samp_factor;
      for (int c = 0; c < d.num_components; ++c) {
        pw[c] = int(d.comp_info[c].downsampled_width), ph[c] = int(d.comp_info[c].downsampled_height);
        const int rows = int(d.comp_info[c].height_in_blocks + 16) * 8;
        stride[c] = int(d.comp_info[c].width_in_blocks + 4) * 8;
        planes[c].assign(size_t(stride[c]) * size_t(rows), 0);
      }
      while (d.output_scanline < d.output_height) {
        std::vector<JSAMPROW> rows[3];
        JSAMPARRAY arrays[3];
        for (int c = 0; c < d.num_components; ++c) {
          const int n = d.comp_info[c].v_samp_factor * 8;
          const int y0 = int(d.output_scanline) * d.comp_info[c].v_samp_factor / vmax;
          for (int r = 0; r < n; ++r) rows[c].push_back(planes[c].data() + size_t(y0 + r) * size_t(stride[c]));
          arrays[c] = rows[c].data();
        }
        jpeg_read_raw_data(&d, arrays, JDIMENSION(vmax * 8));
      }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  int w = 0, h = 0, comps = 0;
  std::vector<uint8_t> px;
  std::vector<uint8_t> planes[3];
  int pw[3] = {}, ph[3] = {}, stride[3] = {};
};

// Squared error and largest difference over a w x h area of two planes.
struct Diff {
  double sq = 0;
  long n = 0;
  int max = 0;
  void add(const uint8_t *a, int pitch_a, const uint8_t *b, int pitch_b, int w, int h, int step = 1) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * step; ++x) {
        const int d =
            std::abs(int(a[size_t(y) * size_t(pitch_a) + size_t(x)]) - int(b[size_t(y) * size_t(pitch_b) + size_t(x)]));
        sq += double(d) * d, ++n, max = std::max(max, d);
      }
  }
  double psnr() const { return sq == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * double(n) / sq); }
};

// Our decode of a whole file into an image of the given format and size.
struct OurPixels {
  OurPixels(const Bytes &file, int format, int scale) : d(file) {
    EXPECT_EQ(fen_JpegDec_header(&d.dec, &d.mem.ops), FEN_OK);
    EXPECT_EQ(fen_JpegDec_moveToScanHead(&d.dec), FEN_OK);
    EXPECT_EQ(fen_JpegDec_begin(&d.dec, format, scale, 0), FEN_OK);
    w = d.dec.scaled_w, h = d.dec.scaled_h;
    memset(&image, 0, sizeof image);
    image.width = w, image.height = h, image.format = format, image.borrowed = 1;
    const int cw = (w + 1) / 2, ch = format == FEN_IMAGE_FORMAT_YUV420_PLANAR ? (h + 1) / 2 : h;
    const int bpp = format == FEN_IMAGE_FORMAT_RGB888 ? 3 : 1;
    planes[0].assign(size_t(w + 1) * bpp * size_t(h + 1), 0xA5);
    image.p_dat = planes[0].data(), image.pitch = (w + 1) * bpp;
    if (format == FEN_IMAGE_FORMAT_YUV420_PLANAR) {
      planes[1].assign(size_t(cw) * size_t(ch), 0xA5), planes[2].assign(size_t(cw) * size_t(ch), 0xA5);
      image.p_dat_u = planes[1].data(), image.p_dat_v = planes[2].data(), image.pitch_u = image.pitch_v = cw;
    }
  }
  Decoder d;
  int w = 0, h = 0;
  fen_Image image;
  std::vector<uint8_t> planes[3];
};

// Full decodes at every scale beside libjpeg-turbo's fast decode (smooth
// pictures at the reduced scales, where the transforms differ by design).
TEST(JpegDecPeer, PixelsAtEveryScaleMatchLibjpegTurbo) {
  uint32_t seed = 100;
  for (const Settings &s : kFixtures) {
    for (int scale = 0; scale < 4; ++scale) {
      const Bytes file = encode(s, seed++, scale > 0);
      const PeerPixels peer(file, scale, false);
      OurPixels ours(file, s.comps == 1 ? FEN_IMAGE_FORMAT_UINT8 : FEN_IMAGE_FORMAT_RGB888, scale);
      ASSERT_EQ(fen_JpegDec_read(&ours.d.dec, &ours.image, 0, 0), FEN_OK);
      Diff diff;
      const int w = std::min(ours.w, peer.w), h = std::min(ours.h, peer.h);
      diff.add(ours.planes[0].data(), ours.image.pitch, peer.px.data(), peer.w * peer.comps, w, h, peer.comps);
      // Full size: 48.5 dB or better, at most 4 levels (the transforms and
      // colour conversion round differently). Reduced sizes: libjpeg-turbo
      // uses accurate reduced transforms and, without fancy upsampling,
      // decodes subsampled chroma with a larger transform instead of
      // replicating it, so colour files keep 42 dB (4:2:0 at 1/8: 36 dB, 8
      // levels) while grey ones keep 49 dB.
      const bool full = scale == 0 || s.comps == 1;
      EXPECT_GE(diff.psnr(), full ? 45.0 : 36.0) << s.what << " scale " << scale;
      EXPECT_LE(diff.max, full ? 4 : 8) << s.what << " scale " << scale;
    }
  }
}

TEST(JpegDecPeer, Yuv420MatchesTheRawPlanes) {
  const Settings s = {"4:2:0", 67, 35, 3, 2, 2, 0, false, false, false};
  const Bytes file = encode(s, 41);
  const PeerPixels peer(file, 0, true);
  OurPixels ours(file, FEN_IMAGE_FORMAT_YUV420_PLANAR, 0);
  ASSERT_EQ(fen_JpegDec_read(&ours.d.dec, &ours.image, 0, 0), FEN_OK);
  Diff diff;
  diff.add(ours.planes[0].data(), ours.image.pitch, peer.planes[0].data(), peer.stride[0], s.w, s.h);
  for (int c = 1; c < 3; ++c)
    diff.add(ours.planes[c].data(), ours.image.pitch_u, peer.planes[c].data(), peer.stride[c], peer.pw[c], peer.ph[c]);
  EXPECT_GE(diff.psnr(), 45.0);
  EXPECT_LE(diff.max, 4);
}

// Decodes a file whose restart intervals are MCU rows into out in strips
// from its restart points: strip k covers rows starts[k] up to starts[k + 1]
// (the frame's end for the last), every strip but the first on a clone
// with its own stream, the clones' strips first. The damage bits of the
// decoder and the clones, ORed.
fen_Int32 decodeInStrips(OurPixels *out, const Bytes &file, std::vector<int> starts) {
  fen_JpegDec *dec = &out->d.dec;
  std::vector<fen_Uint32> pos(64);
  fen_Int32 count = fen_Int32(pos.size());
  EXPECT_EQ(fen_JpegDec_scanRestartPoint(dec, pos.data(), &count), FEN_OK);
  EXPECT_EQ(count, dec->mcus_y);
  if (count != dec->mcus_y) return -1;
  starts.push_back(dec->mcus_y);
  fen_Int32 damaged = 0;
  for (size_t strip = starts.size() - 1; strip-- > 0;) {
    fen_IStreamMemory mem;
    fen_construct_IStreamMemory(&mem, &out->d.env.env);
    fen_IStreamMemory_setMemory(&mem, file.data(), file.data() + file.size());
    fen_JpegDec clone;
    fen_JpegDec *worker = dec;
    if (strip > 0) {
      EXPECT_EQ(fen_JpegDec_makeJpegDecClone(&clone, dec, &mem.ops), FEN_OK);
      worker = &clone;
    }
    EXPECT_EQ(fen_JpegDec_setStreamPosition(worker, pos[size_t(starts[strip])]), FEN_OK);
    for (int r = starts[strip]; r < starts[strip + 1]; ++r)
      EXPECT_EQ(fen_JpegDec_readMCUScanlineAtPosition(worker, &out->image, 0, 0, 0, r), FEN_OK);
    damaged |= worker->damaged;
    if (strip > 0) EXPECT_EQ(fen_JpegDec_closeJpegDecClone(&clone), FEN_OK);
  }
  return damaged;
}

TEST(JpegDecPeer, PixelStripsOfClonesEqualTheSerialDecode) {
  const Settings s = {"4:2:0 restarts", 75, 70, 3, 2, 2, 1, false, false, false};
  const Bytes file = encode(s, 51);
  for (int scale : {0, 1}) {
    OurPixels serial(file, FEN_IMAGE_FORMAT_RGB888, scale);
    ASSERT_EQ(fen_JpegDec_read(&serial.d.dec, &serial.image, 0, 0), FEN_OK);
    OurPixels strips(file, FEN_IMAGE_FORMAT_RGB888, scale);
    // Strips [0, 1), [1, 3), [3, end).
    decodeInStrips(&strips, file, {0, 1, 3});
    EXPECT_EQ(strips.planes[0], serial.planes[0]) << "scale " << scale;
  }
}

TEST(JpegDecPeer, TruncatedFileEndsInFlatGreyRows) {
  const Settings s = {"4:2:0", 64, 64, 3, 2, 2, 0, false, false, false};
  const Bytes file = encode(s, 5);
  const Bytes cut(file.begin(), file.begin() + long(file.size() / 2));
  OurPixels whole(file, FEN_IMAGE_FORMAT_RGB888, 0), part(cut, FEN_IMAGE_FORMAT_RGB888, 0);
  ASSERT_EQ(fen_JpegDec_read(&whole.d.dec, &whole.image, 0, 0), FEN_OK);
  ASSERT_EQ(fen_JpegDec_read(&part.d.dec, &part.image, 0, 0), FEN_OK);
  EXPECT_EQ(fen_JpegDec_failedToRead(&part.d.dec), 1);
  const size_t row_bytes = size_t(part.image.pitch);
  EXPECT_TRUE(
      std::equal(whole.planes[0].begin(), whole.planes[0].begin() + long(16 * row_bytes), part.planes[0].begin()))
      << "the first MCU row is complete";
  for (int y = 48; y < 64; ++y)
    for (int x = 0; x < 3 * 64; ++x) ASSERT_EQ(part.planes[0][size_t(y) * row_bytes + size_t(x)], 128) << x << "," << y;
}

// MCU rows of two decodes that differ.
std::vector<int> rowsThatDiffer(const OurPixels &a, const OurPixels &b) {
  std::vector<int> rows;
  const int mh = a.d.dec.scaled_mcu_h;
  const size_t pitch = size_t(a.image.pitch);
  for (int r = 0; r * mh < a.h; ++r) {
    const size_t from = size_t(r * mh) * pitch, to = std::min(size_t((r + 1) * mh), size_t(a.h)) * pitch;
    if (!std::equal(a.planes[0].begin() + long(from), a.planes[0].begin() + long(to), b.planes[0].begin() + long(from)))
      rows.push_back(r);
  }
  return rows;
}

// Stream byte of the middle of restart interval k (0: the first) of a file.
size_t middleOfInterval(const Bytes &f, int k) {
  size_t sos = 0;
  for (size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xDA) sos = i + 2 + ((size_t(f[i + 2]) << 8) | f[i + 3]);
  const size_t a = k == 0 ? sos : pos_of_row(f, k), b = pos_of_row(f, k + 1) - 2;
  size_t m = (a + b) / 2;
  while (f[m] == 0xFF || f[m - 1] == 0xFF || (f[m] ^ 0x55) == 0xFF) ++m;  // keep the byte stuffing intact
  return m;
}

// One damaged byte costs at most two restart intervals (one MCU row each):
// after them the picture is exactly the undamaged one, and the damage is
// reported. Damage to a marker itself loses its interval, not the rest.
TEST(JpegDecPeer, RestartMarkersContainDamage) {
  struct DamageCase {
    Settings s;
    bool hit_marker;  // damage the 0xFF of the marker that ends the fifth interval
    int scale;
  };
  const DamageCase cases[] = {
      {{"4:2:0 restarts", 96, 128, 3, 2, 2, 1, false, false, false}, false, 0},
      {{"4:2:0 restarts, 1/2", 96, 128, 3, 2, 2, 1, false, false, false}, false, 1},
      {{"grey restarts", 64, 96, 1, 1, 1, 1, false, true, false}, false, 0},
      {{"4:2:2 restarts, marker", 80, 96, 3, 2, 1, 1, false, false, false}, true, 0},
      {{"4:4:4 one scan per component restarts", 48, 80, 3, 1, 1, 1, false, false, true}, false, 0},
      {{"4:2:0 progressive restarts", 96, 128, 3, 2, 2, 1, true, false, false}, false, 0},
  };
  for (const DamageCase &c : cases) {
    const Bytes file = encode(c.s, 61);
    Bytes bad = file;
    if (c.hit_marker)
      bad[pos_of_row(file, 5) - 2] ^= 0x55;  // RST4 becomes two data bytes
    else
      bad[middleOfInterval(file, 4)] ^= 0x55;
    const int format = c.s.comps == 1 ? FEN_IMAGE_FORMAT_UINT8 : FEN_IMAGE_FORMAT_RGB888;
    OurPixels clean(file, format, c.scale), damaged(bad, format, c.scale);
    ASSERT_EQ(fen_JpegDec_read(&clean.d.dec, &clean.image, 0, 0), FEN_OK);
    ASSERT_EQ(fen_JpegDec_read(&damaged.d.dec, &damaged.image, 0, 0), FEN_OK) << c.s.what;
    EXPECT_EQ(clean.d.dec.damaged, 0) << c.s.what;
    EXPECT_EQ(damaged.d.dec.damaged, 1) << c.s.what;
    const std::vector<int> rows = rowsThatDiffer(clean, damaged);
    ASSERT_FALSE(rows.empty()) << c.s.what;
    EXPECT_LE(rows.size(), 2u) << c.s.what << ": first damaged row " << rows[0] << ", last " << rows.back();
    EXPECT_GE(rows[0], 4) << c.s.what;
  }
}

// A restart marker whose code byte is damaged (it names another interval,
// or is no marker at all) still stands where the interval ends: every pixel
// stays as it is, and the damage is reported.
TEST(JpegDecPeer, DamagedMarkerCodesAreReported) {
  const Settings files[] = {
      {"4:2:0 restarts", 96, 128, 3, 2, 2, 1, false, false, false},
      {"4:2:2 one scan per component restarts", 45, 61, 3, 2, 1, 1, false, false, true},
      {"4:2:0 progressive restarts", 96, 128, 3, 2, 2, 1, true, false, false},
  };
  for (const Settings &s : files) {
    const Bytes file = encode(s, 62);
    OurPixels clean(file, FEN_IMAGE_FORMAT_RGB888, 0);
    ASSERT_EQ(fen_JpegDec_read(&clean.d.dec, &clean.image, 0, 0), FEN_OK);
    ASSERT_EQ(clean.d.dec.damaged, 0) << s.what;
    for (uint8_t flip : {0x01, 0x02, 0x80}) {
      Bytes bad = file;
      bad[pos_of_row(file, 5) - 1] ^= flip;
      OurPixels ours(bad, FEN_IMAGE_FORMAT_RGB888, 0);
      ASSERT_EQ(fen_JpegDec_read(&ours.d.dec, &ours.image, 0, 0), FEN_OK);
      EXPECT_EQ(ours.d.dec.damaged, 1) << s.what << ", flip " << int(flip);
      EXPECT_TRUE(ours.planes[0] == clean.planes[0]) << s.what << ", flip " << int(flip);
    }
  }
}

// A file cut at every byte of its entropy-coded data: the MCUs whose data
// lies before the cut decode without damage although the look-ahead reads
// past it (also when an MCU ends exactly at the cut), and the first MCU
// that needs a bit behind it is damaged, however few it needs. Flat blocks
// with optimised tables: the most frequent codes are the all-zero ones, so
// an MCU cut short often completes from one or two bits of padding.
TEST(JpegDecPeer, CutsAtEveryByteDamageTheFirstMcuThatReachesThem) {
  struct CutCase {
    int comps, period, level, quality;
  };
  int exact = 0;
  for (const CutCase &c : {CutCase{1, 5, 24, 75}, CutCase{1, 3, 40, 90}, CutCase{1, 7, 8, 50}, CutCase{3, 4, 30, 80}}) {
    const int w = 96, h = 32;
    std::vector<uint8_t> px(size_t(w) * h * size_t(c.comps));
    for (size_t i = 0; i < px.size(); ++i) {
      const int x = int(i / size_t(c.comps)) % w, y = int(i / size_t(c.comps)) / w;
      px[i] = uint8_t(128 + c.level * (((x / 8) * 7 + (y / 8) * 3 + int(i % size_t(c.comps))) % c.period == 0));
    }
    const Bytes file = encodeJpeg(px.data(), w, h, c.comps, [&](jpeg_compress_struct *j) {
      jpeg_set_quality(j, c.quality, TRUE);
      j->optimize_coding = TRUE;
    });
    // The bit position after every MCU of the whole file.
    Decoder whole(file);
    ASSERT_EQ(whole.open(), FEN_OK);
    const fen_Int32 mcus = whole.dec.mcus_x * whole.dec.mcus_y;
    const fen_Uint32 data = fen_JpegBitIStream_pos(&whole.dec.scans[0].bits1) / 8;
    std::vector<fen_Uint32> ends(static_cast<size_t>(mcus));
    for (fen_Int32 m = 0; m < mcus; ++m) {
      ASSERT_EQ(fen_JpegDec_decodeMCU(&whole.dec, nullptr, nullptr), FEN_OK);
      ends[size_t(m)] = fen_JpegBitIStream_pos(&whole.dec.scans[0].bits1);
    }
    ASSERT_EQ(fen_JpegDec_failedToRead(&whole.dec), 0);
    for (fen_Uint32 cut = data + 1; cut * 8 < ends.back(); ++cut) {
      const Bytes part(file.begin(), file.begin() + long(cut));
      Decoder d(part);
      ASSERT_EQ(d.open(), FEN_OK);
      for (fen_Int32 m = 0; m < mcus; ++m) {
        ASSERT_EQ(fen_JpegDec_decodeMCU(&d.dec, nullptr, nullptr), FEN_OK);
        const bool complete = ends[size_t(m)] <= 8 * cut;
        exact += ends[size_t(m)] == 8 * cut;
        EXPECT_EQ(fen_JpegDec_failedToRead(&d.dec), complete ? 0 : 1)
            << c.comps << " " << c.period << ": cut after " << cut - data << " bytes, MCU " << m << " ends at bit "
            << ends[size_t(m)] - 8 * data;
        if (!complete) break;
      }
    }
  }
  EXPECT_GT(exact, 0) << "some MCU ends where a byte does";
}

// 1 when libjpeg-turbo refuses the file, or reads it only with a warning
// (a strict reader refuses it then).
bool peerRefuses(const Bytes &file) { return fen_jpeg_test::peerWarnings(file.data(), file.size()) != 0; }

// Offset of the Ss byte of scan `scan` (counted from 0).
size_t scanParameters(const Bytes &f, int scan) {
  int seen = 0;
  for (size_t i = 0; i + 3 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xDA && seen++ == scan) return i + 2 + ((size_t(f[i + 2]) << 8) | f[i + 3]) - 3;
  return 0;
}

// Progressive scan headers and quantisation tables that break the format's
// rules are refused where the header is read, as libjpeg-turbo refuses (or
// only warns about) them.
TEST(JpegDecHeader, ScanParametersAndTablesThatBreakTheRulesAreRefused) {
  const Bytes sequential = encode({"grey", 24, 16, 1, 1, 1, 0, false, false, false}, 81);  // for the table
  // The library's progression for 4:2:0: DC of all three (Al 1), Y AC 1-5
  // (Al 2), Cr and Cb AC (Al 1), Y AC 6-63 (Al 2), Y AC refinement 2 to 1,
  // DC refinement, Cr, Cb and Y AC refinements to 0.
  const Bytes progressive = encode({"4:2:0", 40, 24, 3, 2, 2, 0, true, false, false}, 82);
  // Spectral selection alone: grey DC, then AC 1-63, both at Al 0.
  static const jpeg_scan_info kSpectral[] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
  std::vector<uint8_t> px(24 * 16);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
  const Bytes spectral = encodeJpeg(px.data(), 24, 16, 1, [](jpeg_compress_struct *c) {
    c->scan_info = kSpectral;
    c->num_scans = 2;
  });
  struct Case {
    const char *what;
    int file;  // 1 the library's progression, 2 spectral selection alone
    int scan, at;  // scan, byte after its Ss (0 Ss, 1 Se, 2 Ah and Al)
    fen_Uint8 value;
  };
  const Case cases[] = {
      {"DC band with Se 64", 1, 0, 1, 64},
      {"DC band with Se 5", 1, 0, 1, 5},
      {"DC Al 14", 1, 0, 2, 0x0E},
      {"AC Ss 6 above Se 5", 1, 1, 0, 6},
      {"AC Se 64", 1, 1, 1, 64},
      {"refinement Ah 2 Al 0", 1, 5, 2, 0x20},
      {"refinement Ah 3 Al 2 after Al 2", 1, 5, 2, 0x32},
      {"first pass over a coded band", 1, 4, 0, 1},
      {"AC Al 14, never refined", 2, 1, 2, 0x0E},
  };
  for (const Case &c : cases) {
    Bytes f = c.file == 1 ? progressive : spectral;
    const size_t at = scanParameters(f, c.scan);
    ASSERT_GT(at, 0u) << c.what;
    if (c.at < 0) {
      f[at] = c.value, f[at + 1] = fen_Uint8(c.value - 1);
    } else {
      f[at + size_t(c.at)] = c.value;
    }
    EXPECT_TRUE(peerRefuses(f)) << c.what;
    Decoder d(f);
    EXPECT_EQ(d.open(), FEN_ERROR_IO) << c.what;
  }
  // An AC band of two components: the Cr AC scan names Cb as well.
  Bytes two = progressive;
  const size_t cr = scanParameters(two, 2);
  ASSERT_EQ(two[cr - 4], 8);  // its length: one component, Cr (identifier 3)
  ASSERT_EQ(two[cr - 2], 3);
  two[cr - 4] = 10, two[cr - 3] = 2;
  two.insert(two.begin() + long(cr - 2), {2, two[cr - 1]});  // Cb, then Cr
  EXPECT_TRUE(peerRefuses(two));
  EXPECT_EQ(Decoder(two).open(), FEN_ERROR_IO);
  // A 16-bit table in the length of an 8-bit one.
  Bytes wide = sequential;
  for (size_t i = 0; i + 4 < wide.size(); ++i)
    if (wide[i] == 0xFF && wide[i + 1] == 0xDB) {
      ASSERT_EQ(wide[i + 3], 67);
      wide[i + 4] |= 0x10;
      break;
    }
  EXPECT_TRUE(peerRefuses(wide));
  Decoder w(wide);
  EXPECT_EQ(fen_JpegDec_header(&w.dec, &w.mem.ops), FEN_ERROR_IO);
  // The files themselves are read by both.
  for (const Bytes *f : {&sequential, &progressive, &spectral}) {
    EXPECT_FALSE(peerRefuses(*f));
    EXPECT_EQ(Decoder(*f).open(), FEN_OK);
  }
}

// A sequential scan header is read by the low six bits of Ss and Se, with
// Ss of the file's first scan taken as 0, and refused only when Se is
// below Ss; stray Ss, Se, Ah and Al leave the decode as it is: the scan
// codes every position at full precision (libjpeg-turbo warns and decodes
// alike).
TEST(JpegDecHeader, StrayFieldsOfSequentialScansAreIgnored) {
  const Bytes one = encode({"4:2:0", 333, 257, 3, 2, 2, 0, false, false, false}, 91);
  const Bytes per_component = encode({"4:2:2 one scan per component", 61, 37, 3, 2, 1, 0, false, false, true}, 92);
  struct Case {
    const char *what;
    bool per_component;
    int scan;
    fen_Uint8 ss, se, ahal;
    bool refused;
  };
  const Case cases[] = {
      {"Ah 1", false, 0, 0, 63, 0x10, false},
      {"Al 1", false, 0, 0, 63, 0x01, false},
      {"Se 80", false, 0, 0, 80, 0x00, false},
      {"Ss 5, Se 3", false, 0, 5, 3, 0x00, false},
      {"Ah 15, Al 15", false, 0, 0, 63, 0xFF, false},
      {"second scan Ss 5, Al 2", true, 1, 5, 63, 0x02, false},
      {"third scan Ss 64, Se 127", true, 2, 64, 127, 0x30, false},
      {"second scan Ss 6, Se 5", true, 1, 6, 5, 0x00, true},
      {"third scan Ss 63, Se 66", true, 2, 63, 66, 0x00, true},
  };
  for (const Case &c : cases) {
    const Bytes &clean = c.per_component ? per_component : one;
    Bytes f = clean;
    const size_t at = scanParameters(f, c.scan);
    ASSERT_GT(at, 0u) << c.what;
    f[at] = c.ss, f[at + 1] = c.se, f[at + 2] = c.ahal;
    if (c.refused) {
      EXPECT_EQ(Decoder(f).open(), FEN_ERROR_IO) << c.what;
      continue;
    }
    OurPixels want(clean, FEN_IMAGE_FORMAT_RGB888, 0), got(f, FEN_IMAGE_FORMAT_RGB888, 0);
    ASSERT_EQ(fen_JpegDec_read(&want.d.dec, &want.image, 0, 0), FEN_OK);
    ASSERT_EQ(fen_JpegDec_read(&got.d.dec, &got.image, 0, 0), FEN_OK) << c.what;
    EXPECT_EQ(got.planes[0], want.planes[0]) << c.what;
    EXPECT_EQ(got.d.dec.damaged, 0) << c.what;
    EXPECT_EQ(PeerPixels(f, 0, false).px, PeerPixels(clean, 0, false).px) << c.what;
  }
}

// Fill bytes before restart markers change nothing: every pixel is the one
// of the file without them, no damage is reported, the restart points are
// found, and strips started at them decode the same. Runs of fill bytes
// that end just before, at and just behind the end of the reader's first
// block are among them.
TEST(JpegDecPeer, FillBytesBeforeRestartMarkersChangeNothing) {
  struct FillCase {
    Settings s;
    int fill;
    int block_end;  // > -9: the run of the marker before the reader's first block end ends this far behind it
  };
  const FillCase cases[] = {
      {{"4:2:0 restarts", 96, 128, 3, 2, 2, 1, false, false, false}, 1, -9},
      {{"grey restarts", 64, 72, 1, 1, 1, 1, false, true, false}, 3, -9},
      {{"4:2:2 one scan per component restarts", 45, 61, 3, 2, 1, 1, false, false, true}, 2, -9},
      {{"4:2:0 progressive restarts", 96, 128, 3, 2, 2, 1, true, false, false}, 2, -9},
      {{"4:4:0 progressive restarts", 57, 90, 3, 1, 2, 2, true, false, false}, 1, -9},
      {{"4:4:4 restarts", 160, 160, 3, 1, 1, 1, false, false, false}, 0, -2},
      {{"4:4:4 restarts", 160, 160, 3, 1, 1, 1, false, false, false}, 0, -1},
      {{"4:4:4 restarts", 160, 160, 3, 1, 1, 1, false, false, false}, 0, 0},
      {{"4:4:4 restarts", 160, 160, 3, 1, 1, 1, false, false, false}, 1, 1},
      {{"4:4:4 restarts", 160, 160, 3, 1, 1, 1, false, false, false}, 0, 2},
  };
  for (const FillCase &c : cases) {
    const Bytes file = encode(c.s, 71);
    Bytes filled = withFillBytes(file, c.fill);
    if (c.block_end > -9) {
      // The marker whose 0xFF is the last one before the block end, and the
      // run that makes its last 0xFF stand block_end bytes behind the end.
      size_t sos = 0;
      for (size_t i = 0; i + 1 < filled.size() && sos == 0; ++i)
        if (filled[i] == 0xFF && filled[i + 1] == 0xDA) sos = i + 2 + ((size_t(filled[i + 2]) << 8) | filled[i + 3]);
      const size_t end = sos + 4096;
      int k = 0;
      size_t p = 0;
      for (int m = 1; pos_of_row(filled, m) - 2 - size_t(c.fill) < end; ++m) k = m, p = pos_of_row(filled, m) - 2;
      ASSERT_GT(k, 0) << c.s.what;
      const size_t first_ff = p - size_t(c.fill);
      filled = withFillBytes(file, c.fill, k, int(end - 1 + size_t(c.block_end) - first_ff));
    }
    ASSERT_GT(filled.size(), file.size()) << c.s.what;
    const PeerPixels peer_clean(file, 0, false), peer_filled(filled, 0, false);
    ASSERT_EQ(peer_filled.px, peer_clean.px) << c.s.what << ": the peer reads them alike";
    const int format = c.s.comps == 1 ? FEN_IMAGE_FORMAT_UINT8 : FEN_IMAGE_FORMAT_RGB888;
    OurPixels clean(file, format, 0), ours(filled, format, 0);
    ASSERT_EQ(fen_JpegDec_read(&clean.d.dec, &clean.image, 0, 0), FEN_OK);
    ASSERT_EQ(fen_JpegDec_read(&ours.d.dec, &ours.image, 0, 0), FEN_OK);
    EXPECT_EQ(ours.d.dec.damaged, 0) << c.s.what << " " << c.block_end;
    EXPECT_TRUE(rowsThatDiffer(clean, ours).empty()) << c.s.what << " " << c.block_end << ": rows from "
                                                     << rowsThatDiffer(clean, ours)[0];
    if (c.s.progressive || c.s.one_scan_per_comp) continue;
    // Strips of the filled file from its restart points.
    OurPixels strips(filled, format, 0);
    EXPECT_EQ(decodeInStrips(&strips, filled, {0, strips.d.dec.mcus_y / 2}), 0) << c.s.what;
    EXPECT_TRUE(rowsThatDiffer(clean, strips).empty()) << c.s.what << " " << c.block_end;
  }
}

#endif  // FEN_TEST_WITH_LIBJPEG

}  // namespace
