// The encoder's per-block steps against the reference model: the forward DCT
// with quantisation bit for bit on noise and steep ramps, the Huffman block
// coder on its edge cases, and the RGB565 vector formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "enc_model.h"
#include "jpeg/fen_jpeg_bit_stream.h"
#include "jpeg/fen_jpeg_enc.h"
#include "jpeg/fen_stream_memory.h"

namespace {

using namespace fen_jpeg_test;

// The encoder's reciprocal table (block layout) of a quality.
std::array<fen_Int32, 64> blockRecip(int t, int quality) {
  const std::array<int32_t, 64> natural = modelRecip(t, quality);
  std::array<fen_Int32, 64> out{};
  for (int n = 0; n < 64; ++n) out[size_t(8 * (n % 8) + n / 8)] = natural[size_t(n)];
  return out;
}

struct alignas(16) Aligned {
  fen_Int16 consts[FEN_JPEG_ENC_FDCT_CONSTS_BYTES / 2];
  fen_Int32 recip[64];
  fen_Int16 coef[64];
  fen_Uint8 block[64];
};

TEST(JpegEncKernels, ForwardDctMatchesModelBitForBit) {
  Aligned a;
  fen_JpegEncFunc_fillForwardDCTConsts(a.consts);
  std::mt19937 rng(5);
  const int kQualities[] = {1, 20, 64, 90, 128, 200, 250, 256};
  for (int quality : kQualities)
    for (int t = 0; t < 2; ++t) {
      const std::array<fen_Int32, 64> recip = blockRecip(t, quality);
      std::copy(recip.begin(), recip.end(), a.recip);
      const std::array<int32_t, 64> natural = modelRecip(t, quality);
      for (int trial = 0; trial < 300; ++trial) {
        // Full-range noise, steep ramps in both directions, checkerboards
        // and flat extremes.
        for (int k = 0; k < 64; ++k) {
          const int r = k / 8, c = k % 8;
          switch (trial % 5) {
            case 0: case 1: a.block[k] = fen_Uint8(rng()); break;
            case 2: a.block[k] = fen_Uint8(std::clamp(int(trial * 7 % 256) + 36 * (c - r), 0, 255)); break;
            case 3: a.block[k] = (r + c) % 2 ? 255 : 0; break;
            default: a.block[k] = fen_Uint8(trial % 2 ? 255 : 0); break;
          }
        }
        ASSERT_EQ(fen_JpegEncFunc_forwardDCT_SIMD(a.coef, nullptr, a.block, a.recip, 1, a.consts), FEN_OK);
        const std::array<int16_t, 64> want = modelCoefficients(a.block, natural);
        for (int n = 0; n < 64; ++n)
          ASSERT_EQ(a.coef[8 * (n % 8) + n / 8], want[size_t(n)])
              << "quality " << quality << " table " << t << " trial " << trial << " (v, u) = (" << n / 8 << ", "
              << n % 8 << ")";
      }
    }
}

TEST(JpegEncKernels, FlatBlocksGiveTheirDcOnly) {
  Aligned a;
  fen_JpegEncFunc_fillForwardDCTConsts(a.consts);
  const struct {
    int value, quality, dc;
  } kCases[] = {{128, 90, 0}, {255, 256, 1016}, {0, 256, -1024}, {255, 128, 1016 / 16}};
  for (const auto &c : kCases) {
    const std::array<fen_Int32, 64> recip = blockRecip(0, c.quality);
    std::copy(recip.begin(), recip.end(), a.recip);
    memset(a.block, c.value, 64);
    fen_JpegEncFunc_forwardDCT_SIMD(a.coef, nullptr, a.block, a.recip, 1, a.consts);
    EXPECT_EQ(a.coef[0], c.dc) << c.value << " at quality " << c.quality;
    for (int k = 1; k < 64; ++k) EXPECT_EQ(a.coef[k], 0) << k;
  }
}

// A bit string of codes and values coded by hand from the tables.
struct Bits {
  std::string s;
  void code(const fen_JpegHuffmanEnc &t, int symbol) { put(t.symbols[symbol].code, t.symbols[symbol].length); }
  void put(int v, int n) {
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  }
  // One block coefficient by coefficient, the DC difference to *pred (which
  // follows the clamped difference), AC values clamped to 10 bits.
  void block(const fen_JpegHuffmanEnc &dc, const fen_JpegHuffmanEnc &ac, const fen_Int16 *coef,
             const fen_Uint8 *order, int *pred) {
    const int diff = std::clamp(coef[0] - *pred, -2047, 2047);
    *pred += diff;
    const int dsize = diff == 0 ? 0 : 32 - __builtin_clz(unsigned(std::abs(diff)));
    code(dc, dsize);
    put(diff < 0 ? diff - 1 : diff, dsize);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
      int v = coef[order[k]];
      if (v == 0) {
        ++run;
        continue;
      }
      for (; run >= 16; run -= 16) code(ac, 0xF0);
      v = std::clamp(v, -1023, 1023);
      const int size = 32 - __builtin_clz(unsigned(std::abs(v)));
      code(ac, run * 16 + size);
      put(v < 0 ? v - 1 : v, size);
      run = 0;
    }
    if (run > 0) code(ac, 0x00);
  }
  // Padded with one-bits, 0x00 after every 0xFF.
  std::vector<uint8_t> bytes() const {
    std::string p = s;
    while (p.size() % 8) p += '1';
    std::vector<uint8_t> out;
    for (size_t i = 0; i < p.size(); i += 8) {
      out.push_back(uint8_t(std::stoi(p.substr(i, 8), nullptr, 2)));
      if (out.back() == 0xFF) out.push_back(0);
    }
    return out;
  }
};

// A bit writer open on a memory stream of size bytes.
struct MemoryBitWriter {
  std::vector<uint8_t> out;
  fen_OStreamMemory os;
  fen_JpegBitOStream bits;
  fen_Result result;
  MemoryBitWriter(TestEnv *env, size_t size) : out(size, 0xAA) {
    fen_construct_OStreamMemory(&os, &env->env);
    fen_OStreamMemory_setMemory(&os, out.data(), out.data() + out.size());
    result = fen_construct_JpegBitOStream(&bits, &env->env.heap);
    if (result == FEN_OK) result = fen_JpegBitOStream_open(&bits, &os.ops);
  }
  ~MemoryBitWriter() {
    fen_destruct_JpegBitOStream(&bits);
    fen_destruct_OStreamMemory(&os);
  }
  std::vector<uint8_t> written() {
    return std::vector<uint8_t>(out.begin(), out.begin() + fen_OStreamMemory_tell(&os));
  }
};

TEST(JpegEncKernels, HuffmanCoderEdgeCases) {
  TestEnv env;
  fen_JpegHuffmanEnc dc, ac;
  fen_construct_JpegHuffmanEnc(&dc, &env.env.heap);
  fen_construct_JpegHuffmanEnc(&ac, &env.env.heap);
  ASSERT_EQ(fen_JpegHuffmanEnc_init(&dc) | fen_JpegHuffmanEnc_init(&ac), FEN_OK);
  fen_JpegHuffmanEnc_startLuminanceDC(&dc);
  fen_JpegHuffmanEnc_startLuminanceAC(&ac);
  fen_Uint8 order[80];
  for (int k = 0; k < 64; ++k) {
    const int n = modelZigzag(k);
    order[k] = fen_Uint8(8 * (n % 8) + n / 8);
  }
  // Blocks in natural order, with the DC predictor before them.
  struct Case {
    const char *what;
    int pred;
    std::vector<std::pair<int, int>> values;  // (zigzag position, value)
  };
  const Case kCases[] = {
      {"flat: DC size 0 and EOB", 0, {}},
      {"negative DC difference", 40, {{0, 7}}},
      {"only the last coefficient: three ZRLs, run 14, no EOB", 0, {{63, 1}}},
      {"a run of exactly 16 ending the block is an EOB", 0, {{47, -3}}},
      {"a run of 16 inside: one ZRL", 0, {{17, 5}, {63, -1023}}},
      {"values beyond 10 bits are clamped", 0, {{1, 4000}, {2, -4000}}},
  };
  for (const Case &c : kCases) {
    fen_Int16 coef[64] = {};
    for (auto [k, v] : c.values) coef[order[k]] = fen_Int16(v);
    Bits want;
    int model_pred = c.pred;
    want.block(dc, ac, coef, order, &model_pred);

    MemoryBitWriter w(&env, 256);
    ASSERT_EQ(w.result, FEN_OK);
    fen_Int16 pred = fen_Int16(c.pred);
    ASSERT_EQ(fen_JpegEncFunc_huffmanEncBaseline(&w.bits, &pred, &dc, &ac, coef, order, nullptr), FEN_OK);
    fen_JpegBitOStream_fill_code(&w.bits);
    EXPECT_EQ(pred, coef[0]) << c.what;
    EXPECT_EQ(w.written(), want.bytes()) << c.what;
  }
  fen_destruct_JpegHuffmanEnc(&dc);
  fen_destruct_JpegHuffmanEnc(&ac);
}

// Long streams of blocks of every kind through one writer, against the
// model bit for bit: sparse and dense blocks, runs of 16 and more, values
// at the last position, clamped values, DC differences of every size, and
// blocks of the longest all-ones codes with all-ones values (runs of 0xFF
// bytes to stuff), with padding at random points as restart markers need,
// in scan order and in natural order, and with both table pairs.
TEST(JpegEncKernels, HuffmanCoderStreamsMatchTheModel) {
  TestEnv env;
  fen_JpegHuffmanEnc tables[4];
  for (fen_JpegHuffmanEnc &t : tables) {
    fen_construct_JpegHuffmanEnc(&t, &env.env.heap);
    ASSERT_EQ(fen_JpegHuffmanEnc_init(&t), FEN_OK);
  }
  fen_JpegHuffmanEnc_startLuminanceDC(&tables[0]);
  fen_JpegHuffmanEnc_startLuminanceAC(&tables[1]);
  fen_JpegHuffmanEnc_startChrominanceDC(&tables[2]);
  fen_JpegHuffmanEnc_startChrominanceAC(&tables[3]);
  fen_Uint8 orders[2][64];
  for (int k = 0; k < 64; ++k) {
    const int n = modelZigzag(k);
    orders[0][k] = fen_Uint8(8 * (n % 8) + n / 8);
    orders[1][k] = fen_Uint8(n);
  }
  std::mt19937 rng(86);
  const auto value = [&](int bits) {
    const int v = int(rng() % (1u << bits)) + 1;
    return rng() % 2 ? v : -v;
  };
  for (int round = 0; round < 8; ++round) {
    const fen_JpegHuffmanEnc &dc = tables[2 * (round % 2)], &ac = tables[2 * (round % 2) + 1];
    const fen_Uint8 *order = orders[round / 4];
    MemoryBitWriter w(&env, 1 << 20);
    ASSERT_EQ(w.result, FEN_OK);
    fen_JpegBitOStream &bits = w.bits;
    Bits want;
    std::vector<uint8_t> expect;
    fen_Int16 pred = 0;
    int model_pred = 0;
    for (int n = 0; n < 1500; ++n) {
      fen_Int16 coef[64] = {};
      const int kind = int(rng() % 6);
      if (kind == 0) {  // sparse, long runs
        for (int i = int(rng() % 4); i > 0; --i) coef[order[1 + rng() % 63]] = fen_Int16(value(int(rng() % 10)));
      } else if (kind == 1) {  // dense, small values
        for (int k = 1; k < 64; ++k) coef[order[k]] = fen_Int16(rng() % 3 ? value(int(rng() % 3)) : 0);
      } else if (kind == 2) {  // the last position, beyond 10 bits
        coef[order[63]] = fen_Int16(value(int(rng() % 15)));
        if (rng() % 2) coef[order[1 + rng() % 62]] = fen_Int16(value(14));
      } else if (kind == 3) {  // run 15 of size 10 and the largest value: 0xFF bytes
        for (int k = 16; k < 64; k += 16) coef[order[k]] = 1023;
        coef[order[63]] = fen_Int16(rng() % 2 ? 1023 : 4000);
      } else if (kind == 4) {  // every size, every run
        for (int k = 1; k < 64; k += 1 + int(rng() % 20)) coef[order[k]] = fen_Int16(value(int(rng() % 10)));
      }  // kind 5: DC only
      coef[0] = fen_Int16(std::clamp(model_pred + value(int(rng() % 12)), -32768, 32767));
      if (rng() % 50 == 0) coef[0] = fen_Int16(rng() % 2 ? 32767 : -32768);
      ASSERT_EQ(fen_JpegEncFunc_huffmanEncBaseline(&bits, &pred, &dc, &ac, coef, order, nullptr), FEN_OK);
      want.block(dc, ac, coef, order, &model_pred);
      ASSERT_EQ(pred, model_pred) << "block " << n;
      if (rng() % 100 == 0) {
        fen_JpegBitOStream_fill_code(&bits);
        const std::vector<uint8_t> b = want.bytes();
        expect.insert(expect.end(), b.begin(), b.end());
        want.s.clear();
      }
    }
    fen_JpegBitOStream_fill_code(&bits);
    const std::vector<uint8_t> b = want.bytes();
    expect.insert(expect.end(), b.begin(), b.end());
    const std::vector<uint8_t> out = w.written();
    ASSERT_EQ(out.size(), expect.size()) << "round " << round;
    EXPECT_TRUE(out == expect) << "round " << round << ": first difference at byte "
                               << std::mismatch(out.begin(), out.end(), expect.begin()).first - out.begin();
  }
  for (fen_JpegHuffmanEnc &t : tables) fen_destruct_JpegHuffmanEnc(&t);
}

TEST(JpegEncKernels, Rgb565VectorPathsUseTheRawFieldFormulas) {
  std::mt19937 rng(9);
  Image im(8, 8, "RGB565", true);
  im.random(rng);
  // White in the corner: 250 here, 253 on the scalar path.
  im.row(0, 0)[0] = 0xFF, im.row(0, 0)[1] = 0xFF;
  const Pixels px(im);
  for (int tall = 0; tall < 2; ++tall) {
    fen_Uint8 y[64] = {}, cb[64] = {}, cr[64] = {};
    (tall ? fen_JpegEncFunc_Rgb565toImageYuv422_NEON : fen_JpegEncFunc_Rgb565toImageYuv444_NEON)(y, cb, cr, &im.img,
                                                                                                 0, 0, 8, 8);
    EXPECT_EQ(y[0], 250);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const Ycc want = modelYcc565Raw(px.word565(c, r));
        EXPECT_EQ(y[8 * r + c], want.y) << r << "," << c;
        if (tall && r % 2) continue;
        const int at = 8 * (tall ? r / 2 : r) + c;
        EXPECT_EQ(cb[at], want.cb) << r << "," << c;
        EXPECT_EQ(cr[at], want.cr) << r << "," << c;
      }
  }
  EXPECT_EQ(px.ycc(0, 0).y, 253);
}

}  // namespace
