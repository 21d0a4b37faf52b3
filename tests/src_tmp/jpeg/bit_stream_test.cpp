// The JPEG bit reader and writer against a model of the entropy-coded byte
// layout: every 0xFF is followed by a byte that carries no bits, and a
// padded byte ends in one-bits.
#include <gtest/gtest.h>

#include <algorithm>

#include "io_fixtures.h"
#include "jpeg/fen_jpeg_bit_stream.h"
#include "jpeg/fen_stream_memory.h"

namespace {

using namespace fen_jpeg_test;
using Bytes = std::vector<uint8_t>;

// A memory input stream that counts the reads and seeks made on it.
struct CountingStream {
  explicit CountingStream(fen_Env *env, const Bytes &data) {
    fen_construct_IStreamMemory(&mem, env);
    fen_IStreamMemory_setMemory(&mem, data.data(), data.data() + data.size());
    ops = mem.ops;
    ops.self = this;
    ops.read = [](void *self, void *b, fen_Int32 n) {
      CountingStream *c = static_cast<CountingStream *>(self);
      ++c->reads;
      return fen_IStreamMemory_read(&c->mem, b, n);
    };
    ops.seek = [](void *self, fen_Int32 p) {
      CountingStream *c = static_cast<CountingStream *>(self);
      ++c->seeks;
      return fen_IStreamMemory_seek(&c->mem, p);
    };
    ops.tell = [](void *self) { return fen_IStreamMemory_tell(&static_cast<CountingStream *>(self)->mem); };
  }
  fen_IStream ops;
  fen_IStreamMemory mem;
  int reads = 0, seeks = 0;
};

// The bits a reader delivers from data (from offset on), each with its
// stream bit position.
struct BitModel {
  BitModel(const Bytes &data, size_t offset) {
    for (size_t i = offset; i < data.size(); ++i) {
      for (int b = 7; b >= 0; --b) {
        bits.push_back((data[i] >> b) & 1);
        pos.push_back(uint32_t(8 * i + size_t(7 - b)));
      }
      if (data[i] == 0xFF)  // fill bytes, then the byte the 0xFF skips
        for (++i; i < data.size() && data[i] == 0xFF;) ++i;
    }
  }
  std::vector<int> bits;
  std::vector<uint32_t> pos;
};

fen_Uint32 getBits(fen_JpegBitIStream *bs, int n) {
  if (bs->bits < n) fen_JpegBitIStream_fill(bs);
  const fen_Uint32 v = (bs->acc >> (bs->bits - n)) & ((1u << n) - 1u);
  bs->bits -= n;
  return v;
}

// Entropy-coded-looking bytes: noise with stuffed 0xFF 0x00 pairs and
// marker pairs, and a 0xFF as the last byte of the first block. With fill,
// runs of one to four fill bytes 0xFF precede some markers, and one run of
// four ends at stream byte fill_across, its code byte behind it (across a
// reader's block end, or at its last bytes).
Bytes scanBytes(size_t n, uint32_t seed, bool fill = false, size_t fill_across = 0) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) {
    d[i] = uint8_t(rng());
    if (d[i] == 0xFF) d[i] = 0xFE;
    if (rng() % 16 == 0 && i + (fill ? 6 : 1) < n) {
      const bool marker = rng() % 4 == 0;
      for (size_t f = marker && fill ? 1 + rng() % 4 : 0; f > 0; --f) d[i++] = 0xFF;
      d[i] = 0xFF;
      d[++i] = marker ? uint8_t(0xD0 + rng() % 8) : 0x00;
    }
  }
  d[FEN_JPEG_BIT_ISTREAM_BLOCK - 2] = 0x12;
  d[FEN_JPEG_BIT_ISTREAM_BLOCK - 1] = 0xFF;
  d[FEN_JPEG_BIT_ISTREAM_BLOCK] = 0x00;
  if (fill) {
    const size_t end = fill_across;
    d[end - 4] = 0x34;
    d[end - 3] = d[end - 2] = d[end - 1] = d[end] = 0xFF;
    d[end + 1] = 0xD5;
  }
  return d;
}

struct BitReader : ::testing::Test {
  void SetUp() override { ASSERT_EQ(fen_construct_JpegBitIStream(&bs, &env.env.heap), FEN_OK); }
  void TearDown() override { EXPECT_EQ(fen_destruct_JpegBitIStream(&bs), FEN_OK); }
  IoEnv env;
  fen_JpegBitIStream bs;
};

// Every bit at its position, also behind runs of fill bytes (a fill byte
// and the 0xFF after it stand for one loaded 0xFF at the run's start),
// whether the run goes on across the reader's block end or ends in front
// of it while the reader loads the next block.
TEST_F(BitReader, DeliversUnstuffedBitsAndRestoresEveryPosition) {
  const size_t start = 5, block_end = start + 2 * FEN_JPEG_BIT_ISTREAM_BLOCK;
  const struct {
    bool fill;
    size_t run_end;
  } cases[] = {{false, 0}, {true, block_end}, {true, block_end - 2}, {true, block_end - 3}, {true, block_end - 4},
               {true, block_end - 5}};
  for (const auto &c : cases) {
    const bool fill = c.fill;
    const Bytes data = scanBytes(3 * FEN_JPEG_BIT_ISTREAM_BLOCK + 500, 11, fill, c.run_end);
    const BitModel model(data, start);
    for (fen_Uint32 seek_mode : {0u, 1u}) {
      CountingStream s(&env.env, data);
      fen_IStream_seek(&s.ops, fen_Int32(start));
      ASSERT_EQ(fen_JpegBitIStream_open(&bs, &s.ops, seek_mode), FEN_OK);
      EXPECT_EQ(fen_JpegBitIStream_pos(&bs), 8 * start);
      std::mt19937 rng(seek_mode);
      size_t k = 0;
      while (k + 16 < model.bits.size()) {
        const fen_Uint32 p = fen_JpegBitIStream_pos(&bs);
        ASSERT_EQ(p, model.pos[k]) << k << " fill " << fill << " run end " << c.run_end;
        if (rng() % 3 == 0) ASSERT_EQ(fen_JpegBitIStream_setPos(&bs, p), FEN_OK);
        const int n = 1 + int(rng() % 16);
        fen_Uint32 want = 0;
        for (int i = 0; i < n; ++i) want = want << 1 | fen_Uint32(model.bits[k + size_t(i)]);
        ASSERT_EQ(getBits(&bs, n), want) << "bit " << k << " seek_mode " << seek_mode << " fill " << fill;
        k += size_t(n);
      }
      fen_JpegBitIStream_close(&bs);
    }
  }
}

TEST_F(BitReader, SetPosReadsOnlyWhatItMust) {
  const Bytes data = scanBytes(4 * FEN_JPEG_BIT_ISTREAM_BLOCK, 5);
  const BitModel model(data, 0);
  CountingStream s(&env.env, data);
  ASSERT_EQ(fen_JpegBitIStream_open(&bs, &s.ops, 1), FEN_OK);
  struct Case {
    size_t bit;  // an index into the model
    int reads, seeks;
  };
  // The first bit at or after a byte position.
  auto at = [&](size_t byte) {
    return size_t(std::lower_bound(model.pos.begin(), model.pos.end(), uint32_t(8 * byte)) - model.pos.begin());
  };
  // A data byte inside the block, one in the next block, one far away, and
  // one back in the first block.
  const size_t block = FEN_JPEG_BIT_ISTREAM_BLOCK;
  for (const Case c : {Case{at(800) + 3, 0, 0}, Case{at(block + 700) + 5, 1, 0}, Case{at(3 * block + 50), 1, 1},
                       Case{5, 1, 1}}) {
    s.reads = s.seeks = 0;
    ASSERT_EQ(fen_JpegBitIStream_setPos(&bs, model.pos[c.bit]), FEN_OK);
    EXPECT_EQ(s.reads, c.reads) << c.bit;
    EXPECT_EQ(s.seeks, c.seeks) << c.bit;
    fen_Uint32 want = 0;
    for (int i = 0; i < 12; ++i) want = want << 1 | fen_Uint32(model.bits[c.bit + size_t(i)]);
    EXPECT_EQ(getBits(&bs, 12), want) << c.bit;
  }
}

TEST_F(BitReader, StuffingMarkersAndTheEndOfTheData) {
  const Bytes data = {0xFF, 0x00, 0xFF, 0xD3, 0x81};
  CountingStream s(&env.env, data);
  ASSERT_EQ(fen_JpegBitIStream_open(&bs, &s.ops, 1), FEN_OK);
  EXPECT_EQ(fen_JpegBitIStream_pos(&bs), 0u);  // a 0xFF at the stream's start
  EXPECT_EQ(getBits(&bs, 8), 0xFFu);  // the 0x00 carries nothing
  EXPECT_EQ(getBits(&bs, 8), 0xFFu);  // a marker reads as ones, its code byte dropped
  EXPECT_EQ(getBits(&bs, 8), 0x81u);
  // Past the end: zero bits, and the reader stays inside its buffer.
  for (int i = 0; i < 3 * FEN_JPEG_BIT_ISTREAM_BLOCK; ++i) ASSERT_EQ(getBits(&bs, 8), 0u);
  fen_JpegBitIStream short_one;
  ASSERT_EQ(fen_construct_JpegBitIStream(&short_one, &env.env.heap), FEN_OK);
  const Bytes pair = {0x12, 0x34};
  CountingStream two(&env.env, pair);
  EXPECT_EQ(fen_JpegBitIStream_open(&short_one, &two.ops, 1), FEN_ERROR_IO);
  EXPECT_EQ(getBits(&short_one, 16), 0x1234u);
  EXPECT_EQ(fen_JpegBitIStream_open(&short_one, nullptr, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_JpegBitIStream(&short_one), FEN_OK);
}

TEST_F(BitReader, CopyHandsOverTheReadingState) {
  const Bytes data = scanBytes(2 * FEN_JPEG_BIT_ISTREAM_BLOCK, 9);
  CountingStream s(&env.env, data);
  fen_JpegBitIStream twin;
  ASSERT_EQ(fen_construct_JpegBitIStream(&twin, &env.env.heap), FEN_OK);
  ASSERT_EQ(fen_JpegBitIStream_open(&bs, &s.ops, 0), FEN_OK);
  ASSERT_EQ(fen_JpegBitIStream_open(&twin, &s.ops, 0), FEN_OK);
  for (int i = 0; i < 3000; ++i) getBits(&bs, 13);
  ASSERT_EQ(fen_JpegBitIStream_copy(&twin, &bs), FEN_OK);
  EXPECT_EQ(fen_JpegBitIStream_pos(&twin), fen_JpegBitIStream_pos(&bs));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(getBits(&twin, 11), getBits(&bs, 11)) << i;
  EXPECT_EQ(fen_JpegBitIStream_copy(&twin, &twin), FEN_OK);
  EXPECT_EQ(fen_JpegBitIStream_copy(nullptr, &bs), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_JpegBitIStream(&twin), FEN_OK);
}

struct BitWriter : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(fen_construct_JpegBitOStream(&bw, &env.env.heap), FEN_OK);
    fen_construct_OStreamMemory(&out, &env.env);
    fen_OStreamMemory_setMemory(&out, block.data(), block.data() + block.size());
    fen_OStreamMemory_open(&out, "scan");
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_JpegBitOStream(&bw), FEN_OK);
    fen_destruct_OStreamMemory(&out);
  }
  Bytes written() const { return Bytes(block.data(), static_cast<const uint8_t *>(out.high)); }
  Bytes tail(size_t n) const {
    const Bytes w = written();
    return Bytes(w.end() - long(n), w.end());
  }
  IoEnv env;
  Bytes block = Bytes(1 << 16);
  fen_OStreamMemory out;
  fen_JpegBitOStream bw;
};

TEST_F(BitWriter, PadsWithOnesStuffsAndFlushes) {
  const Bytes head(7, 0x11);
  fen_OStream_write(&out.ops, head.data(), 7);
  ASSERT_EQ(fen_JpegBitOStream_open(&bw, &out.ops), FEN_OK);
  EXPECT_EQ(fen_JpegBitOStream_pos(&bw), 8u * 7);
  fen_JpegBitOStream_put(&bw, 0x5, 3);  // 101
  EXPECT_EQ(fen_JpegBitOStream_fill_code(&bw), FEN_OK);
  EXPECT_EQ(written(), Bytes({0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xBF}));
  fen_JpegBitOStream_put(&bw, 0xFF, 8);
  fen_JpegBitOStream_put(&bw, 0x3, 2);
  EXPECT_EQ(fen_JpegBitOStream_pos(&bw), 8u * (8 + 2) + 2);  // the stuffed byte counts
  fen_JpegBitOStream_fill_code(&bw);
  EXPECT_EQ(tail(4), Bytes({0xFF, 0x00, 0xFF, 0x00}));  // 11 padded to 0xFF
  fen_JpegBitOStream_put(&bw, 0x7F, 7);  // pads to 0xFF, stuffed as well
  fen_JpegBitOStream_close(&bw);
  EXPECT_EQ(tail(2), Bytes({0xFF, 0x00}));
  const size_t before = written().size();
  EXPECT_EQ(fen_JpegBitOStream_fill_code(&bw), FEN_OK);  // nothing pending: nothing written
  EXPECT_EQ(written().size(), before);
}

// Random codes with padding at random points: the bytes equal the model's
// and the reader gives the codes back.
TEST_F(BitWriter, RandomCodesRoundTripThroughTheReader) {
  std::mt19937 rng(21);
  ASSERT_EQ(fen_JpegBitOStream_open(&bw, &out.ops), FEN_OK);
  std::vector<int> bits;  // the model's bit string, padding included
  std::vector<std::pair<fen_Uint32, int>> codes;
  Bytes model;
  auto modelBytes = [&] {
    for (size_t i = 0; i + 8 <= bits.size(); i += 8) {
      uint8_t b = 0;
      for (size_t j = 0; j < 8; ++j) b = uint8_t(b << 1 | bits[i + j]);
      model.push_back(b);
      if (b == 0xFF) model.push_back(0);
    }
    bits.clear();
  };
  for (int i = 0; i < 20000; ++i) {
    const int n = 1 + int(rng() % 16);
    // Codes of ones make plenty of 0xFF bytes.
    const fen_Uint32 code = rng() % 3 == 0 ? (1u << n) - 1 : fen_Uint32(rng()) & ((1u << n) - 1);
    fen_JpegBitOStream_put(&bw, code, n);
    codes.push_back({code, n});
    for (int b = n - 1; b >= 0; --b) bits.push_back(int(code >> b) & 1);
    if (rng() % 500 == 0) {
      fen_JpegBitOStream_fill_code(&bw);
      while (bits.size() % 8 != 0) bits.push_back(1);
      codes.push_back({0, -1});  // a padded boundary
    }
  }
  fen_JpegBitOStream_close(&bw);
  while (bits.size() % 8 != 0) bits.push_back(1);
  modelBytes();
  ASSERT_EQ(written(), model);

  fen_JpegBitIStream bs;
  ASSERT_EQ(fen_construct_JpegBitIStream(&bs, &env.env.heap), FEN_OK);
  const Bytes data = written();
  CountingStream s(&env.env, data);
  ASSERT_EQ(fen_JpegBitIStream_open(&bs, &s.ops, 1), FEN_OK);
  for (const auto &[code, n] : codes) {
    if (n < 0) {
      bs.bits -= bs.bits % 8;  // skip the padding
      continue;
    }
    ASSERT_EQ(getBits(&bs, n), code);
  }
  EXPECT_EQ(fen_destruct_JpegBitIStream(&bs), FEN_OK);
}

}  // namespace
