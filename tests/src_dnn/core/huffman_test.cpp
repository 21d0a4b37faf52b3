// Bit streams and canonical Huffman coding: bytes written and read back at
// every bit alignment against a bit-vector model with JPEG stuffing; codes of
// the JPEG standard's example tables (ITU-T T.81 Annex K) against the
// standard's own code generation (Annex C); random symbol streams encoded
// and decoded losslessly; the table-build edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_huffman.h"

namespace {

// The bytes of a bit sequence (MSB first), 0xFF followed by a stuffing 0x00,
// the last byte padded with one bits.
std::vector<uint8_t> stuffedBytes(const std::vector<int> &bitsIn) {
  std::vector<int> bits = bitsIn;
  while (bits.size() % 8) bits.push_back(1);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b = (uint8_t)(b << 1 | bits[i + k]);
    out.push_back(b);
    if (b == 0xFF) out.push_back(0);
  }
  return out;
}

void pushBits(std::vector<int> *bits, uint32_t value, int n) {
  for (int k = n - 1; k >= 0; --k) bits->push_back((value >> k) & 1);
}

// A byte array with input and output streams over it.
struct Streams {
  fen_dnn_ByteArray bytes;
  fen_dnn_IStreamByteArray in;
  fen_dnn_OStreamByteArray out;
  explicit Streams(fen_dnn_Env *env) {
    fen_dnn_construct_ByteArray(&bytes, env);
    fen_dnn_construct_IStreamByteArray(&in, env);
    fen_dnn_construct_OStreamByteArray(&out, env);
  }
  ~Streams() {
    fen_dnn_IStreamByteArray_cleanup(&in);
    fen_dnn_OStreamByteArray_cleanup(&out);
    fen_dnn_ByteArray_cleanup(&bytes);
  }
  void startWriting() {
    ASSERT_EQ(fen_dnn_OStreamByteArray_init(&out), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_OStreamByteArray_open(&out, &bytes), FEN_DNN_OK);
  }
  std::vector<uint8_t> finishWriting() {
    fen_dnn_OStreamByteArray_close(&out);
    return std::vector<uint8_t>(bytes.data, bytes.data + bytes.length);
  }
  void startReading(const std::vector<uint8_t> &data) {
    fen_dnn_ByteArray_resize(&bytes, 0);
    fen_dnn_ByteArray_insert(&bytes, 0, data.data(), (int64_t)data.size());
    ASSERT_EQ(fen_dnn_IStreamByteArray_init(&in), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_IStreamByteArray_open(&in, &bytes), FEN_DNN_OK);
  }
  // A bit reader over data, placed at bit 0.
  void startBitReading(const std::vector<uint8_t> &data, fen_dnn_IBitStream *bits) {
    startReading(data);
    fen_dnn_construct_IBitStream(bits, &in.base);
    ASSERT_EQ(fen_dnn_IBitStream_setPos(bits, 0), FEN_DNN_OK);
  }
};

// Reads n <= 16 bits the way a caller of the bit reader does.
uint32_t readBits(fen_dnn_IBitStream *bits, int n) {
  if (bits->count < n) fen_dnn_IBitStream_fillCode(bits);
  uint32_t v = (bits->buffer >> (bits->count - n)) & ((1u << n) - 1u);
  bits->mask >>= n;
  bits->count -= n;
  bits->buffer &= bits->mask;
  return v;
}

TEST(BitStream, RoundTripAtEveryAlignment) {
  DnnTestEnv env;
  std::mt19937 rng(3);
  for (int lead = 0; lead < 24; ++lead) {
    std::vector<int> model;
    std::vector<std::pair<uint32_t, int>> fields;
    pushBits(&model, rng(), lead);
    Streams s(env.get());
    s.startWriting();
    fen_dnn_OBitStream w;
    fen_dnn_construct_OBitStream(&w, &s.out.base);
    ASSERT_EQ(fen_dnn_OBitStream_putBits(&w, 0, 0), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_OBitStream_putBits(&w, 0, 25), FEN_DNN_ERROR_PARAM);
    for (int i = 0; i < lead; ++i) fen_dnn_OBitStream_putBits(&w, (uint32_t)model[i], 1);
    EXPECT_EQ(fen_dnn_OBitStream_getPos(&w), lead);
    // Fields of 1 to 16 bits, many of them all ones to force stuffing.
    int64_t pos = lead;
    for (int f = 0; f < 40; ++f) {
      int n = 1 + (int)(rng() % 16);
      uint32_t v = rng() % 3 == 0 ? (1u << n) - 1u : rng() & ((1u << n) - 1u);
      fields.push_back({v, n});
      pushBits(&model, v, n);
      ASSERT_EQ(fen_dnn_OBitStream_putBits(&w, v, n), FEN_DNN_OK);
      pos += n;
    }
    // Complete bytes are out, each stuffing byte counting 8 bits.
    std::vector<uint8_t> full = stuffedBytes(std::vector<int>(model.begin(), model.begin() + pos / 8 * 8));
    EXPECT_EQ(fen_dnn_OBitStream_getPos(&w), 8 * (int64_t)full.size() + pos % 8);
    int pad = (int)((8 - model.size() % 8) % 8);
    fen_dnn_OBitStream_putBits(&w, (1u << pad) - 1u, pad);
    fen_dnn_OBitStream_getPos(&w);
    std::vector<uint8_t> written = s.finishWriting();
    ASSERT_EQ(written, stuffedBytes(model)) << "lead " << lead;

    Streams r(env.get());
    r.startReading(written);
    fen_dnn_IBitStream bits;
    fen_dnn_construct_IBitStream(&bits, &r.in.base);
    ASSERT_EQ(fen_dnn_IBitStream_setPos(&bits, (uint32_t)lead), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_IBitStream_getPos(&bits), (uint32_t)lead);
    for (auto [v, n] : fields) ASSERT_EQ(readBits(&bits, n), v);
  }
  fen_dnn_OBitStream unbound;
  fen_dnn_construct_OBitStream(&unbound, nullptr);
  EXPECT_EQ(fen_dnn_OBitStream_putBits(&unbound, 1, 4), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_OBitStream_getPos(&unbound), 0);
}

TEST(BitStream, StuffedBytePositionsAndCopies) {
  DnnTestEnv env;
  Streams s(env.get());
  fen_dnn_IBitStream bits;
  s.startBitReading({0xFF, 0x00, 0x12, 0x34, 0x56}, &bits);
  EXPECT_EQ(readBits(&bits, 16), 0xFF12u);
  EXPECT_EQ(fen_dnn_IBitStream_getPos(&bits), 24u);  // the stuffing byte counts
  ASSERT_EQ(fen_dnn_IBitStream_setPos(&bits, 13), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_IBitStream_getPos(&bits), 13u);
  // A copy reads on independently from the same place.
  fen_dnn_IStream other;
  fen_dnn_construct_IStream(&other, env.get());
  fen_dnn_IBitStream copy;
  fen_dnn_construct_IBitStream(&copy, &other);
  ASSERT_EQ(fen_dnn_IBitStream_copy(&copy, &bits), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_IBitStream_copy(&bits, &bits), FEN_DNN_OK);
  uint32_t a = readBits(&bits, 11), b = readBits(&copy, 11);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (0x001234u >> 8) & 0x7FFu);  // bit 13 lies in the stuffing byte
  fen_dnn_IStream_cleanup(&other);
  // Past the end the reader delivers zero bits.
  for (int i = 0; i < 4; ++i) readBits(&bits, 16);
  EXPECT_EQ(readBits(&bits, 16), 0u);
}

// The stream position of data bit `consumed` of a stuffed stream: data byte
// k starts where the stream holds it; past the end, zero bytes follow the
// last stream byte.
uint32_t stuffedPosition(const std::vector<uint8_t> &raw, uint64_t consumed) {
  uint64_t k = consumed / 8, at = 0;
  for (; at < raw.size() && k > 0; --k) at += raw[at] == 0xFF ? 2 : 1;
  return (uint32_t)(8 * (std::min<uint64_t>(at, raw.size()) + k) + consumed % 8);
}

// The position after every read. The reads clear what they consume, as the
// decoder does, so a partly read 0xFF no longer looks like one.
TEST(BitStream, PositionAfterEveryReadOverStuffedBytes) {
  DnnTestEnv env;
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> streams = {
      {0xFF, 0x00, 0x12, 0x34, 0x56}, {0x12, 0xFF, 0x00, 0xFF, 0x00, 0x34}, {0x55, 0xFF}, {0xFF, 0x00}};
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> s;
    for (int k = 0; k < 40; ++k) {
      s.push_back(rng() % 3 == 0 ? 0xFF : (uint8_t)rng());
      if (s.back() == 0xFF) s.push_back(0);
    }
    streams.push_back(s);
  }
  for (const std::vector<uint8_t> &raw : streams) {
    size_t data_bytes = 0;
    for (size_t at = 0; at < raw.size(); at += raw[at] == 0xFF ? 2 : 1) ++data_bytes;
    for (int pattern = 0; pattern < 3; ++pattern) {
      Streams s(env.get());
      fen_dnn_IBitStream bits;
      s.startBitReading(raw, &bits);
      uint32_t consumed = 0;
      while (consumed < 8 * (data_bytes + 4)) {
        int n = pattern == 0 ? 4 : pattern == 1 ? 1 + (int)(rng() % 16) : 1;
        readBits(&bits, n);
        consumed += (uint32_t)n;
        ASSERT_EQ(fen_dnn_IBitStream_getPos(&bits), stuffedPosition(raw, consumed))
            << "after " << consumed << " bits of " << raw.size() << " bytes, pattern " << pattern;
      }
    }
  }
}

struct Table {
  const char *name;
  std::vector<uint8_t> counts;  // 16
  std::vector<uint8_t> values;
};

std::vector<uint8_t> iota(int n) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = (uint8_t)i;
  return v;
}

// ITU-T T.81 Annex K, tables K.3, K.4 and K.5.
const std::vector<Table> &jpegTables() {
  static const std::vector<Table> tables = {
      {"DcLuminance", {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, iota(12)},
      {"DcChrominance", {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, iota(12)},
      {"AcLuminance",
       {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
       {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
        0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
        0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
        0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
        0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
        0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
        0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
        0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
        0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
  };
  return tables;
}

// Annex C: HUFFSIZE and HUFFCODE, symbol -> (code, length).
std::map<int, std::pair<uint32_t, int>> annexCCodes(const Table &t) {
  std::map<int, std::pair<uint32_t, int>> out;
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t.counts[len - 1]; ++i) out[t.values[k++]] = {code++, len};
    code <<= 1;
  }
  return out;
}

class JpegTable : public ::testing::TestWithParam<Table> {};

TEST_P(JpegTable, EncodesAndDecodesRandomSymbolStreams) {
  const Table &t = GetParam();
  DnnTestEnv env;
  auto ref = annexCCodes(t);
  fen_dnn_HuffmanEnc enc;
  fen_dnn_construct_HuffmanEnc(&enc, env.get());
  ASSERT_EQ(fen_dnn_HuffmanEnc_setHuffmanTable(&enc, t.counts.data(), t.values.data()), FEN_DNN_OK);
  EXPECT_EQ(enc.coded_num, (int)t.values.size());
  for (int s = 0; s < 256; ++s) {
    auto it = ref.find(s);
    EXPECT_EQ(enc.entries[s].length, it == ref.end() ? 0 : it->second.second) << s;
    if (it != ref.end()) EXPECT_EQ(enc.entries[s].code, it->second.first) << s;
  }
  uint8_t counts[16], values[256];
  ASSERT_EQ(fen_dnn_HuffmanEnc_getHuffmanTable(&enc, counts, values), FEN_DNN_OK);
  EXPECT_EQ(std::vector<uint8_t>(counts, counts + 16), t.counts);
  EXPECT_EQ(std::vector<uint8_t>(values, values + t.values.size()), t.values);

  fen_dnn_HuffmanDec dec0, dec;
  fen_dnn_construct_HuffmanDec(&dec0, env.get());
  fen_dnn_construct_HuffmanDec(&dec, env.get());
  ASSERT_EQ(fen_dnn_HuffmanDec_setHuffmanTable(&dec0, t.counts.data(), t.values.data()), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_HuffmanDec_initWithHuffmanDec(&dec, &dec0), FEN_DNN_OK);
  EXPECT_EQ(dec.next_slot, 512 + (int)t.values.size());

  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    std::vector<int> symbols;
    for (int i = 0; i < 2000; ++i) symbols.push_back(t.values[rng() % t.values.size()]);
    Streams s(env.get());
    s.startWriting();
    fen_dnn_OBitStream w;
    fen_dnn_construct_OBitStream(&w, &s.out.base);
    std::vector<int> model;
    for (int sym : symbols) {
      const fen_dnn_HuffmanEncEntry &e = enc.entries[sym];
      ASSERT_EQ(fen_dnn_OBitStream_putBits(&w, e.code, e.length), FEN_DNN_OK);
      pushBits(&model, e.code, e.length);
    }
    int pad = (int)((8 - model.size() % 8) % 8);
    fen_dnn_OBitStream_putBits(&w, (1u << pad) - 1u, pad);
    fen_dnn_OBitStream_getPos(&w);
    std::vector<uint8_t> written = s.finishWriting();
    ASSERT_EQ(written, stuffedBytes(model));

    Streams r(env.get());
    fen_dnn_IBitStream bits;
    r.startBitReading(written, &bits);
    int64_t consumed = 0;
    for (int sym : symbols) {
      if (bits.count < 16) fen_dnn_IBitStream_fillCode(&bits);
      int32_t entry = dec.table[(bits.buffer >> (bits.count - 9)) & 0x1FF];
      int32_t got;
      if (entry) {
        int len = entry & 0xFF;
        got = entry >> 8;
        bits.mask >>= len;
        bits.count -= len;
        bits.buffer &= bits.mask;
      } else {
        got = fen_dnn_HuffmanDec_decodeSymbol(&dec, &bits);
      }
      ASSERT_EQ(got, sym);
      consumed += enc.entries[sym].length;
      ASSERT_EQ(fen_dnn_IBitStream_getPos(&bits), stuffedPosition(written, (uint64_t)consumed));
    }
  }
  fen_dnn_HuffmanDec_cleanup(&dec);
  fen_dnn_HuffmanDec_cleanup(&dec0);
  fen_dnn_HuffmanEnc_cleanup(&enc);
}

INSTANTIATE_TEST_SUITE_P(AnnexK, JpegTable, ::testing::ValuesIn(jpegTables()),
                         [](const ::testing::TestParamInfo<Table> &info) { return std::string(info.param.name); });

TEST(Huffman, TableBuildEdgeCases) {
  DnnTestEnv env;
  fen_dnn_HuffmanDec dec;
  fen_dnn_construct_HuffmanDec(&dec, env.get());
  const Table &dc = jpegTables()[0];
  ASSERT_EQ(fen_dnn_HuffmanDec_setHuffmanTable(&dec, dc.counts.data(), dc.values.data()), FEN_DNN_OK);
  for (int e = 0; e < 128; ++e) EXPECT_EQ(dec.table[e], 2 | 0 << 8);
  EXPECT_EQ(dec.table[510], 9 | 11 << 8);
  EXPECT_EQ(dec.table[511], 0);  // no code of all ones

  // More one-bit codes than there are: the build stops, the result is 0.
  uint8_t bad[16] = {3};
  uint8_t vals[3] = {7, 8, 9};
  EXPECT_EQ(fen_dnn_HuffmanDec_setHuffmanTable(&dec, bad, vals), FEN_DNN_OK);
  EXPECT_EQ(dec.table[0], 1 | 7 << 8);
  EXPECT_EQ(dec.table[256], 1 | 8 << 8);
  EXPECT_EQ(dec.next_slot, 512);
  EXPECT_EQ(dec.table[512], 0);

  // More symbols than slots are refused, the table unchanged.
  uint8_t many[16] = {};
  many[15] = 255;
  many[14] = 2;
  std::vector<uint8_t> values(257, 1);
  EXPECT_EQ(fen_dnn_HuffmanDec_setHuffmanTable(&dec, many, values.data()), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(dec.table[0], 1 | 7 << 8);
  fen_dnn_HuffmanEnc enc;
  fen_dnn_construct_HuffmanEnc(&enc, env.get());
  EXPECT_EQ(fen_dnn_HuffmanEnc_getHuffmanTable(&enc, many, values.data()), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_HuffmanEnc_setHuffmanTable(&enc, many, values.data()), FEN_DNN_ERROR_PARAM);

  // Unsorted values within one length come back sorted.
  uint8_t counts[16] = {0, 3};
  uint8_t unsorted[3] = {9, 2, 5};
  ASSERT_EQ(fen_dnn_HuffmanEnc_setHuffmanTable(&enc, counts, unsorted), FEN_DNN_OK);
  uint8_t out_counts[16], out_values[256];
  ASSERT_EQ(fen_dnn_HuffmanEnc_getHuffmanTable(&enc, out_counts, out_values), FEN_DNN_OK);
  EXPECT_EQ(out_counts[1], 3);
  EXPECT_EQ(std::vector<uint8_t>(out_values, out_values + 3), (std::vector<uint8_t>{2, 5, 9}));
  EXPECT_EQ(enc.entries[2].code, 0u);
  EXPECT_EQ(enc.entries[9].code, 2u);
  ASSERT_EQ(fen_dnn_HuffmanEnc_clear(&enc), FEN_DNN_OK);
  EXPECT_EQ(enc.coded_num, 0);
  fen_dnn_HuffmanEnc_cleanup(&enc);

  // Nine valid bits left at the end: zero bits are appended, then a code
  // matches or -1 comes back without consuming.
  const Table &ac = jpegTables()[2];
  ASSERT_EQ(fen_dnn_HuffmanDec_setHuffmanTable(&dec, ac.counts.data(), ac.values.data()), FEN_DNN_OK);
  auto annex = annexCCodes(ac);
  ASSERT_EQ(annex[0x82], (std::pair<uint32_t, int>{0x7FC0u, 15}));
  {
    // 00000000 00000001 11111111: after 15 bits the last nine are ones and
    // the stream ends; the zero bits appended complete 0x82's code.
    Streams s(env.get());
    s.startReading({0x00, 0x01, 0xFF, 0x00});
    fen_dnn_IBitStream bits;
    fen_dnn_construct_IBitStream(&bits, &s.in.base);
    ASSERT_EQ(fen_dnn_IBitStream_setPos(&bits, 0), FEN_DNN_OK);
    bits.mask >>= 15;
    bits.count -= 15;
    bits.buffer &= bits.mask;
    ASSERT_EQ(bits.count, 9);
    EXPECT_EQ(fen_dnn_HuffmanDec_decodeSymbol(&dec, &bits), 0x82);
    EXPECT_EQ(bits.count, 17 - 15);
  }
  {
    // Sixteen ones are no code: -1, nothing consumed.
    Streams s(env.get());
    s.startReading({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
    fen_dnn_IBitStream bits;
    fen_dnn_construct_IBitStream(&bits, &s.in.base);
    ASSERT_EQ(fen_dnn_IBitStream_setPos(&bits, 0), FEN_DNN_OK);
    readBits(&bits, 8);
    ASSERT_EQ(bits.count, 16);
    EXPECT_EQ(fen_dnn_HuffmanDec_decodeSymbol(&dec, &bits), -1);
    EXPECT_EQ(bits.count, 16);
  }
  fen_dnn_HuffmanDec_cleanup(&dec);
}

}  // namespace
