// Huffman tables: the typical tables against the published lists and the
// tables libjpeg-turbo builds, canonical codes against the code generation
// of ITU-T T.81 Annex C written here, decoding-table look-ups for every
// code, refused definitions, and (with libjpeg-turbo) a real scan decoded
// with the bit reader and the decoding tables.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <array>

#include "io_fixtures.h"
#include "jpeg/fen_jpeg_bit_stream.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_huffman.h"
#include "jpeg/fen_stream_memory.h"

#ifdef FEN_TEST_WITH_LIBJPEG
#include <stdio.h>

#include <jpeglib.h>

#include "libjpeg_fixtures.h"
#endif

namespace {

using namespace fen_jpeg_test;

struct Dht {
  std::array<fen_Uint8, 16> bits{};
  std::vector<fen_Uint8> values;
};

// Annex C: sizes in HUFFVAL order, then codes counting up within a size.
std::map<int, std::pair<int, int>> annexCCodes(const Dht &t) {
  std::map<int, std::pair<int, int>> out;  // symbol -> (code, length)
  int code = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < t.bits[size_t(l - 1)]; ++i) out[t.values[k++]] = {code++, l};
    code <<= 1;
  }
  return out;
}

using Start = fen_Result (*)(fen_JpegHuffmanEnc *);
const Start kStarts[4] = {fen_JpegHuffmanEnc_startLuminanceDC, fen_JpegHuffmanEnc_startChrominanceDC,
                          fen_JpegHuffmanEnc_startLuminanceAC, fen_JpegHuffmanEnc_startChrominanceAC};

struct Huffman : ::testing::Test {
  void SetUp() override {
    fen_construct_JpegHuffmanEnc(&enc, &env.env.heap);
    ASSERT_EQ(fen_JpegHuffmanEnc_init(&enc), FEN_OK);
  }
  void TearDown() override { EXPECT_EQ(fen_destruct_JpegHuffmanEnc(&enc), FEN_OK); }
  Dht typical(int which) {
    EXPECT_EQ(fen_JpegHuffmanEnc_begin(&enc), FEN_OK);
    EXPECT_EQ(kStarts[which](&enc), FEN_OK);
    Dht t;
    t.values.resize(256);
    EXPECT_EQ(fen_JpegHuffmanEnc_getHuffmanTable(&enc, t.bits.data(), t.values.data()), FEN_OK);
    t.values.resize(size_t(enc.count));
    return t;
  }
  IoEnv env;
  fen_JpegHuffmanEnc enc;
};

TEST_F(Huffman, TypicalTablesGiveThePublishedListsAndCanonicalCodes) {
  const Dht lum_ac = typical(2);
  EXPECT_EQ(lum_ac.bits, (std::array<fen_Uint8, 16>{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}));
  ASSERT_EQ(lum_ac.values.size(), 162u);
  EXPECT_EQ(std::vector<fen_Uint8>(lum_ac.values.begin(), lum_ac.values.begin() + 6),
            std::vector<fen_Uint8>({0x01, 0x02, 0x03, 0x00, 0x04, 0x11}));
  EXPECT_EQ(lum_ac.values.back(), 0xFA);
  // Table K.3 and K.4 by symbol.
  const int dc_lengths[2][12] = {{2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9}, {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
  for (int which = 0; which < 4; ++which) {
    const Dht t = typical(which);
    const auto codes = annexCCodes(t);
    int coded = 0;
    for (int s = 0; s < 256; ++s) {
      const fen_JpegHuffmanEncSymbol &sym = enc.symbols[s];
      coded += sym.length != 0;
      if (which < 2) {
        ASSERT_EQ(sym.length, s < 12 ? dc_lengths[which][s] : 0) << which << " " << s;
      }
      if (sym.length == 0) continue;
      ASSERT_EQ(codes.count(s), 1u) << s;
      EXPECT_EQ(sym.code, codes.at(s).first) << which << " " << s;
      EXPECT_EQ(sym.length, codes.at(s).second) << which << " " << s;
    }
    EXPECT_EQ(coded, which < 2 ? 12 : 162);
  }
}

TEST_F(Huffman, DecodingTablesResolveEveryCode) {
  std::mt19937 rng(4);
  for (int which = 0; which < 4; ++which) {
    const Dht t = typical(which);
    fen_JpegHuffmanDec dec;
    fen_construct_JpegHuffmanDec(&dec, &env.env.heap);
    ASSERT_EQ(fen_JpegHuffmanDec_init(&dec, t.bits.data(), t.values.data()), FEN_OK);
    EXPECT_EQ(dec.next_long, 256 + int(std::count_if(t.values.begin(), t.values.end(),
                                                     [&](fen_Uint8 s) { return enc.symbols[s].length > 8; })));
    for (const auto &[symbol, cl] : annexCCodes(t)) {
      const auto [code, length] = cl;
      for (int trial = 0; trial < 4; ++trial) {
        const fen_Uint32 next16 = fen_Uint32(code) << (16 - length) | (fen_Uint32(rng()) & ((1u << (16 - length)) - 1));
        fen_Int32 got_length = -1;
        ASSERT_EQ(fen_JpegHuffmanDec_decode(&dec, next16, &got_length), symbol) << which << " " << code;
        ASSERT_EQ(got_length, length);
      }
    }
    if (which == 2) {  // K.5's last code is fifteen ones and a zero
      fen_Int32 l = 0;
      EXPECT_EQ(fen_JpegHuffmanDec_decode(&dec, 0xFFFF, &l), -1);
      EXPECT_EQ(l, 0);
    }
    fen_destruct_JpegHuffmanDec(&dec);
  }
}

// The look-ahead entry of every index against the canonical codes: the code
// that begins the index, and its extra bits extended when they fit too.
TEST_F(Huffman, LookAheadEntriesHoldCodeAndExtraBits) {
  constexpr int kBits = FEN_JPEG_HUFFMAN_FAST_BITS;
  std::mt19937 rng(9);
  for (int which = 0; which < 8; ++which) {
    Dht t = typical(which % 4);
    if (which >= 4) std::shuffle(t.values.begin(), t.values.begin() + (which % 4 < 2 ? 12 : 162), rng);
    fen_JpegHuffmanDec dec;
    fen_construct_JpegHuffmanDec(&dec, &env.env.heap);
    ASSERT_EQ(fen_JpegHuffmanDec_init(&dec, t.bits.data(), t.values.data()), FEN_OK);
    std::vector<fen_Uint32> want(1u << kBits, 0);
    for (const auto &[symbol, cl] : annexCCodes(t)) {
      const auto [code, length] = cl;
      if (length > kBits) continue;
      for (int rest = 0; rest < 1 << (kBits - length); ++rest) {
        const int index = code << (kBits - length) | rest;
        const int size = symbol & 15;
        fen_Uint32 e = fen_Uint32(length) | fen_Uint32(symbol) << 8;
        if (size != 0 && length + size <= kBits) {
          const int v = rest >> (kBits - length - size);
          const int value = v >= 1 << (size - 1) ? v : v - (1 << size) + 1;
          e = fen_Uint32(length + size) | FEN_JPEG_HUFFMAN_FAST_VALUE | fen_Uint32(symbol) << 8 |
              fen_Uint32(value & 0xFFFF) << 16;
        }
        want[size_t(index)] = e;
      }
    }
    for (int i = 0; i < 1 << kBits; ++i) ASSERT_EQ(dec.fast[i], want[size_t(i)]) << which << " " << i;
    fen_destruct_JpegHuffmanDec(&dec);
  }
}

TEST(HuffmanDecTest, FastTableEdgesAndRefusedDefinitions) {
  fen_JpegHuffmanDec dec;
  fen_construct_JpegHuffmanDec(&dec, nullptr);
  std::array<fen_Uint8, 16> bits{};
  std::vector<fen_Uint8> values(300, 0x42);
  bits[0] = 1;  // one code of length 1
  ASSERT_EQ(fen_JpegHuffmanDec_init(&dec, bits.data(), values.data()), FEN_OK);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(dec.lookup[i], i < 128 ? 0x4201u : 0u) << i;
  bits = {};
  bits[9] = 3;  // three codes of length 10
  values[0] = 7, values[1] = 8, values[2] = 9;
  ASSERT_EQ(fen_JpegHuffmanDec_init(&dec, bits.data(), values.data()), FEN_OK);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(dec.lookup[i], 0u);
  fen_Int32 l = 0;
  EXPECT_EQ(fen_JpegHuffmanDec_decode(&dec, 0x0080, &l), 9);  // 0000000010
  EXPECT_EQ(l, 10);
  EXPECT_EQ(fen_JpegHuffmanDec_decode(&dec, 0x00C0, &l), -1);
  // Refused, the table untouched: more codes than the lengths leave room for
  // (3 of length 1; 1, 1 and 3 of lengths 1 to 3), and more than 256 symbols.
  const fen_JpegHuffmanDec before = dec;
  std::array<fen_Uint8, 16> over1{3};
  std::array<fen_Uint8, 16> over2{1, 1, 3};
  std::array<fen_Uint8, 16> many{};
  many[15] = 200, many[14] = 57;
  for (const auto &b : {over1, over2, many}) {
    EXPECT_EQ(fen_JpegHuffmanDec_init(&dec, b.data(), values.data()), FEN_ERROR_IO);
    EXPECT_EQ(memcmp(&dec, &before, sizeof dec), 0);
  }
  std::array<fen_Uint8, 16> full{1, 1, 2};  // complete but not over: accepted
  EXPECT_EQ(fen_JpegHuffmanDec_init(&dec, full.data(), values.data()), FEN_OK);
  EXPECT_EQ(fen_JpegHuffmanDec_init(nullptr, full.data(), values.data()), FEN_ERROR_PARAM);
}

TEST_F(Huffman, EncodingTableNeedsItsArrays) {
  fen_JpegHuffmanEnc bare;
  fen_construct_JpegHuffmanEnc(&bare, &env.env.heap);
  EXPECT_EQ(fen_JpegHuffmanEnc_startLuminanceDC(&bare), FEN_ERROR_STATE);
  EXPECT_EQ(fen_JpegHuffmanEnc_begin(&bare), FEN_ERROR_STATE);
  IoEnv tiny(2048);
  fen_JpegHuffmanEnc small;
  fen_construct_JpegHuffmanEnc(&small, &tiny.env.heap);
  EXPECT_EQ(fen_JpegHuffmanEnc_init(&small), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_destruct_JpegHuffmanEnc(&small), FEN_OK);
  EXPECT_EQ(fen_destruct_JpegHuffmanEnc(&bare), FEN_OK);
}

#ifdef FEN_TEST_WITH_LIBJPEG

Dht fromLibjpeg(const JHUFF_TBL *t) {
  Dht d;
  int n = 0;
  for (int l = 1; l <= 16; ++l) n += (d.bits[size_t(l - 1)] = t->bits[l]);
  d.values.assign(t->huffval, t->huffval + n);
  return d;
}

TEST_F(Huffman, TypicalTablesEqualLibjpegTurbos) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_YCbCr;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  const JHUFF_TBL *theirs[4] = {c.dc_huff_tbl_ptrs[0], c.dc_huff_tbl_ptrs[1], c.ac_huff_tbl_ptrs[0],
                                c.ac_huff_tbl_ptrs[1]};
  for (int which = 0; which < 4; ++which) {
    const Dht ours = typical(which), peer = fromLibjpeg(theirs[which]);
    EXPECT_EQ(ours.bits, peer.bits) << which;
    EXPECT_EQ(ours.values, peer.values) << which;
    for (const auto &[symbol, cl] : annexCCodes(peer)) {
      EXPECT_EQ(enc.symbols[symbol].code, cl.first) << which << " " << symbol;
      EXPECT_EQ(enc.symbols[symbol].length, cl.second) << which << " " << symbol;
    }
  }
  jpeg_destroy_compress(&c);
}

// A grey noise picture compressed by libjpeg-turbo at `quality`: the file,
// the coefficients libjpeg-turbo reads back, the DHT tables by class and
// number, where the scan starts, the natural index of each zigzag position.
struct RealScan {
  std::vector<uint8_t> file;
  std::vector<std::array<JCOEF, 64>> expected;
  std::map<int, fen_JpegHuffmanDec> tables;
  size_t scan = 0;
  int zigzag[64];
};

void loadRealScan(int w, int h, int quality, fen_Heap2 *heap, RealScan *r) {
  // Full-range noise at high quality; below, blocks of four noise levels from
  // flat up, so that ends of block and runs of zeros abound.
  std::vector<uint8_t> pixels = noise(size_t(w * h), 12);
  if (quality < 90)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t &p = pixels[size_t(y * w + x)];
        p = uint8_t(64 + x % 128 + (p & ((1 << 2 * ((x / 8 + y / 8) % 4)) - 1)));
      }
  r->file = encodeGreyJpeg(pixels, w, h, quality);
  const unsigned char *jpeg = r->file.data();
  const unsigned long size = r->file.size();
  std::vector<std::array<JCOEF, 64>> &expected = r->expected;
  {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg, size);
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr *coefs = jpeg_read_coefficients(&d);
    for (JDIMENSION by = 0; by < d.comp_info[0].height_in_blocks; ++by) {
      JBLOCKARRAY row = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), coefs[0], by, 1, FALSE);
      for (JDIMENSION bx = 0; bx < d.comp_info[0].width_in_blocks; ++bx) {
        std::array<JCOEF, 64> b;
        memcpy(b.data(), row[0][bx], sizeof b);
        expected.push_back(b);
      }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  // Markers: the DHT tables by class and number, and where the scan starts.
  std::map<int, fen_JpegHuffmanDec> &tables = r->tables;
  size_t &scan = r->scan;
  for (size_t p = 2; p + 4 <= size && scan == 0;) {
    const int marker = jpeg[p + 1], len = jpeg[p + 2] << 8 | jpeg[p + 3];
    if (marker == 0xC4) {
      for (size_t q = p + 4; q < p + 2 + size_t(len);) {
        const int id = jpeg[q];
        fen_JpegHuffmanDec &t = tables[id];
        fen_construct_JpegHuffmanDec(&t, heap);
        int n = 0;
        for (int i = 0; i < 16; ++i) n += jpeg[q + 1 + size_t(i)];
        ASSERT_EQ(fen_JpegHuffmanDec_init(&t, jpeg + q + 1, jpeg + q + 17), FEN_OK);
        q += 17 + size_t(n);
      }
    }
    if (marker == 0xDA) scan = p + 2 + size_t(len);
    p += 2 + size_t(len);
  }
  ASSERT_NE(scan, 0u);
  ASSERT_EQ(tables.count(0x00) + tables.count(0x10), 2u);
  int stuffed = 0;
  for (size_t p = scan; p + 1 < size; ++p) stuffed += jpeg[p] == 0xFF && jpeg[p + 1] == 0;
  EXPECT_GT(stuffed, 10);  // the case the reader must handle

  int *zigzag = r->zigzag;  // the natural index of each zigzag position
  for (int k = 0, s = 0; s < 15; ++s)
    for (int i = 0; i <= s; ++i) {
      const int a = s % 2 ? i : s - i, b = s - a;  // row, column
      if (a < 8 && b < 8) zigzag[k++] = a * 8 + b;
    }
}

// Compresses a grey noise picture with libjpeg-turbo, decodes its scan with
// the bit reader and decoding tables, and compares the coefficients with
// the ones libjpeg-turbo reads back.
TEST_F(Huffman, RealScanDecodesToLibjpegTurbosCoefficients) {
  RealScan r;
  ASSERT_NO_FATAL_FAILURE(loadRealScan(64, 48, 98, &env.env.heap, &r));
  const unsigned char *jpeg = r.file.data();
  const unsigned long size = r.file.size();
  const std::vector<std::array<JCOEF, 64>> &expected = r.expected;
  std::map<int, fen_JpegHuffmanDec> &tables = r.tables;
  const size_t scan = r.scan;
  const int *zigzag = r.zigzag;
  fen_IStreamMemory mem;
  fen_construct_IStreamMemory(&mem, &env.env);
  fen_IStreamMemory_setMemory(&mem, jpeg, jpeg + size);
  fen_IStreamMemory_seek(&mem, fen_Int32(scan));
  fen_JpegBitIStream bs;
  fen_construct_JpegBitIStream(&bs, &env.env.heap);
  ASSERT_EQ(fen_JpegBitIStream_open(&bs, &mem.ops, 1), FEN_OK);
  auto bitsOf = [&](int n) -> int {
    if (n == 0) return 0;
    if (bs.bits < n) fen_JpegBitIStream_fill(&bs);
    const int v = int((bs.acc >> (bs.bits - n)) & ((1u << n) - 1));
    bs.bits -= n;
    return v;
  };
  auto symbol = [&](const fen_JpegHuffmanDec &t) {
    if (bs.bits < 16) fen_JpegBitIStream_fill(&bs);
    fen_Int32 l = 0;
    const fen_Int32 s = fen_JpegHuffmanDec_decode(&t, (bs.acc >> (bs.bits - 16)) & 0xFFFF, &l);
    bs.bits -= l;
    return s;
  };
  auto extend = [](int v, int s) { return s != 0 && v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; };
  int pred = 0;
  for (size_t b = 0; b < expected.size(); ++b) {
    std::array<int, 64> got{};
    const int s = symbol(tables[0x00]);
    ASSERT_GE(s, 0);
    pred += extend(bitsOf(s), s);
    got[0] = pred;
    for (int k = 1; k < 64;) {
      const int rs = symbol(tables[0x10]);
      ASSERT_GE(rs, 0) << b;
      if ((rs & 15) == 0) {
        if (rs != 0xF0) break;
        k += 16;
        continue;
      }
      k += rs >> 4;
      ASSERT_LT(k, 64);
      got[size_t(zigzag[k])] = extend(bitsOf(rs & 15), rs & 15);
      ++k;
    }
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[size_t(i)], expected[b][size_t(i)]) << "block " << b << " coef " << i;
  }
  fen_destruct_JpegBitIStream(&bs);
}

// The engine's sequential block decoder over a scan of many reader blocks
// and stuffed bytes (the whole-byte refills, the look-ahead entries, the end
// of block and zero-run paths) against libjpeg-turbo's coefficients.
TEST_F(Huffman, BlockDecoderReadsALongScanLikeLibjpegTurbo) {
  for (const int quality : {98, 85}) {  // dense blocks; zero runs and ends of block
  SCOPED_TRACE(quality);
  RealScan r;
  ASSERT_NO_FATAL_FAILURE(loadRealScan(320, 256, quality, &env.env.heap, &r));
  ASSERT_GT(r.file.size(), 2u * FEN_JPEG_BIT_ISTREAM_BLOCK);  // refills across reader blocks
  fen_Uint8 zigzag[64];
  for (int k = 0; k < 64; ++k) zigzag[k] = fen_Uint8(r.zigzag[k]);
  fen_IStreamMemory mem;
  fen_construct_IStreamMemory(&mem, &env.env);
  fen_IStreamMemory_setMemory(&mem, r.file.data(), r.file.data() + r.file.size());
  fen_IStreamMemory_seek(&mem, fen_Int32(r.scan));
  fen_JpegBitIStream bs;
  fen_construct_JpegBitIStream(&bs, &env.env.heap);
  ASSERT_EQ(fen_JpegBitIStream_open(&bs, &mem.ops, 1), FEN_OK);
  fen_Int32 pred = 0, eod = 0;
  for (size_t b = 0; b < r.expected.size(); ++b) {
    alignas(16) fen_Int16 got[64];
    memset(got, 0x5A, sizeof got);  // every coefficient must be written
    ASSERT_EQ(fen_JpegDecHuffmanFuncBaseline_decodeHuffman(got, &eod, &pred, nullptr, &bs, nullptr, &r.tables[0x00],
                                                           &r.tables[0x10], zigzag, 64),
              FEN_OK);
    ASSERT_EQ(eod, 0) << b;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], r.expected[b][size_t(i)]) << "block " << b << " coef " << i;
  }
  fen_destruct_JpegBitIStream(&bs);
  }
}

#endif  // FEN_TEST_WITH_LIBJPEG

}  // namespace
