// The EXIF IFDs: entry bookkeeping, the pointer entries setEntry adds,
// reading hand-laid TIFF payloads in both byte orders, and payloads whose
// counts, offsets and links point outside the segment.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "io_fixtures.h"
#include "jpeg/fen_exif.h"
#include "jpeg/fen_stream_memory.h"

namespace {

using namespace fen_jpeg_test;
using Bytes = std::vector<uint8_t>;

// A TIFF payload laid out by hand: "Exif\0\0" then the TIFF bytes, numbers
// in the chosen byte order.
struct Payload {
  bool be;
  Bytes b;
  explicit Payload(bool big) : be(big) {
    b = {'E', 'x', 'i', 'f', 0, 0};
    if (be) {
      b.insert(b.end(), {'M', 'M', 0, 0x2A});
    } else {
      b.insert(b.end(), {'I', 'I', 0x2A, 0});
    }
    u32(8);
  }
  size_t tiff() const { return b.size() - 6; }  // the next TIFF offset
  void u16(uint32_t v) {
    if (be) {
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    } else {
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
  }
  void u32(uint32_t v) {
    if (be) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  }
  void entry(uint32_t tag, uint32_t type, uint32_t count, uint32_t value) { u16(tag), u16(type), u32(count), u32(value); }
  // An inline value of up to 4 raw bytes.
  void entryRaw(uint32_t tag, uint32_t type, uint32_t count, Bytes raw) {
    u16(tag), u16(type), u32(count);
    raw.resize(4);
    b.insert(b.end(), raw.begin(), raw.end());
  }
};

struct ExifTest : ::testing::Test {
  void SetUp() override {
    for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) {
      ASSERT_EQ(fen_construct_Exif(&ifd[k], &env.env.heap), FEN_OK);
      ASSERT_EQ(fen_Exif_init(&ifd[k], k, FEN_EXIF_IFD_CAPACITY), FEN_OK);
      list[k] = &ifd[k];
    }
  }
  void TearDown() override {
    for (fen_Exif &i : ifd) EXPECT_EQ(fen_destruct_Exif(&i), FEN_OK);
  }
  void empty() {
    for (int k = 0; k < FEN_EXIF_IFD_COUNT; ++k) ASSERT_EQ(fen_Exif_init(&ifd[k], k, FEN_EXIF_IFD_CAPACITY), FEN_OK);
  }
  // Reads the payload placed at stream position `at`.
  fen_Result read(const Bytes &payload, fen_Int32 at = 20) {
    file.assign(size_t(at), 0xEE);
    file.insert(file.end(), payload.begin(), payload.end());
    fen_IStreamMemory is;
    fen_construct_IStreamMemory(&is, &env.env);
    fen_IStreamMemory_setMemory(&is, file.data(), file.data() + file.size());
    fen_IStreamMemory_seek(&is, at);
    const fen_Result r = fen_Exif_read(list, &thumb, &big, &is.ops, fen_Int32(payload.size()));
    fen_destruct_IStreamMemory(&is);
    return r;
  }
  const fen_ExifData *get(int k, int tag) {
    const fen_Int32 i = fen_Exif_find(&ifd[k], tag);
    return i < ifd[k].count ? &ifd[k].items[i] : nullptr;
  }
  IoEnv env;
  fen_Exif ifd[FEN_EXIF_IFD_COUNT];
  fen_Exif *list[FEN_EXIF_IFD_COUNT];
  fen_ExifThumbnailInfo thumb{};
  fen_Int32 big = -1;
  Bytes file;
};

TEST_F(ExifTest, EntriesKeepBytesAndTotalAsSumsOverTheEntries) {
  const uint16_t s = 7;
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_SHORT, 274, &s, 1), FEN_OK);
  EXPECT_EQ(fen_Exif_segmentLength(list), 34u);  // the 36-byte segment of one SHORT
  const char text[] = "abcd";
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_ASCII, 271, text, 5), FEN_OK);
  EXPECT_EQ(ifd[0].bytes, 12u + 12 + 5);
  EXPECT_EQ(ifd[0].total, 2u + 5);
  // Remaking with another size moves both sums.
  ASSERT_EQ(fen_Exif_setReEntry(list, 0, FEN_EXIF_ASCII, 271, "ab", 3), FEN_OK);
  EXPECT_EQ(ifd[0].bytes, 24u);
  EXPECT_EQ(ifd[0].total, 5u);
  EXPECT_EQ(fen_Exif_find(&ifd[0], 271), 1);  // kept its place
  EXPECT_EQ(fen_Exif_setReEntry(list, 0, FEN_EXIF_ASCII, 999, "ab", 3), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_Exif_del(&ifd[0], 0, 1), FEN_OK);
  EXPECT_EQ(ifd[0].count, 1);
  EXPECT_EQ(ifd[0].items[0].tag, 271);
  EXPECT_EQ(ifd[0].bytes, 12u);
  EXPECT_EQ(ifd[0].items[1].tag, 0);
  EXPECT_EQ(fen_Exif_findExistence(&ifd[0], 274), fen_Int32(FEN_ERROR_NOTFOUND));
  EXPECT_EQ(fen_Exif_findExistence(&ifd[0], 271), 0);
  // Bad types and sizes leave nothing in use; an entry remade with them
  // loses its value but stays in use, written as 12 bytes.
  EXPECT_EQ(fen_Exif_setEntry(list, 0, 13, 1, text, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(ifd[0].count, 1);
  EXPECT_EQ(fen_ExifData_init(&ifd[0].items[0], 5, 0, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(ifd[0].bytes, 12u);
  EXPECT_EQ(fen_ExifData_init(&ifd[0].items[0], 5, FEN_EXIF_DOUBLE, 8192), FEN_ERROR_IO);
  EXPECT_EQ(ifd[0].bytes, 12u);
  EXPECT_EQ(ifd[0].total, 0u);
  // An entry of tag 0, UNDEFINED and no value looks like a free slot and
  // counts like any other entry, until it is removed.
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_UNDEFINED, 0, nullptr, 0), FEN_OK);
  EXPECT_EQ(ifd[0].bytes, 24u);
  EXPECT_EQ(fen_Exif_segmentLength(list), 22u + 24);
  ASSERT_EQ(fen_Exif_del(&ifd[0], 0, 2), FEN_OK);
  EXPECT_EQ(ifd[0].bytes, 0u);
}

TEST_F(ExifTest, SetEntryAddsThePointerEntriesAndRefusesFullIfds) {
  const uint32_t v = 1;
  ASSERT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_GPS, FEN_EXIF_BYTE, 0, &v, 4), FEN_OK);
  EXPECT_NE(get(0, FEN_EXIF_TAG_GPS_IFD), nullptr);
  EXPECT_EQ(get(0, FEN_EXIF_TAG_GPS_IFD)->type, fen_Uint32{FEN_EXIF_LONG});
  EXPECT_EQ(fen_Exif_segmentLength(list), 22u + 12 + 12 + 6);
  ASSERT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_INTEROP, FEN_EXIF_ASCII, 1, "R98", 4), FEN_OK);
  EXPECT_NE(get(1, FEN_EXIF_TAG_INTEROP_IFD), nullptr);
  EXPECT_NE(get(0, FEN_EXIF_TAG_EXIF_IFD), nullptr);
  ASSERT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_INTEROP, FEN_EXIF_ASCII, 2, "R9", 3), FEN_OK);
  EXPECT_EQ(ifd[0].count, 2);
  EXPECT_EQ(ifd[1].count, 1);
  // Fill the 0th IFD: a GPS entry then still fits (its pointer exists), an
  // Exif entry on an empty Exif IFD would too, but a 65th entry does not.
  empty();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_SHORT, 100 + i, &v, 1), FEN_OK) << i;
  EXPECT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_SHORT, 1, &v, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_EXIF, FEN_EXIF_SHORT, 1, &v, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_GPS, FEN_EXIF_SHORT, 1, &v, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(ifd[FEN_EXIF_IFD_EXIF].count, 0);
  EXPECT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_1ST, FEN_EXIF_SHORT, 1, &v, 1), FEN_OK);
  // Tags are 16 bits in the file: a wider one would be written as another.
  empty();
  EXPECT_EQ(fen_Exif_setEntry(list, 4, FEN_EXIF_LONG, 0x10000 + FEN_EXIF_TAG_JPEG_IF, &v, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_LONG, -1, &v, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(ifd[0].count + ifd[4].count, 0);
  EXPECT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_LONG, 0xFFFF, &v, 1), FEN_OK);
  // The segment limit counts the value.
  empty();
  std::vector<uint8_t> big(65535 - 22 - 12);
  EXPECT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_UNDEFINED, 37500, big.data(), fen_Int32(big.size())), FEN_OK);
  EXPECT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_SHORT, 1, &v, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Exif_segmentLength(list), 65535u);
}

// Reads the same structure laid out little- and big-endian: a 0th IFD with
// an inline SHORT, an ASCII value, the Exif pointer and a RATIONAL; the Exif
// IFD with a DOUBLE and an Interop pointer; GPS; a 1st IFD with a JPEG
// thumbnail.
TEST_F(ExifTest, ReadsBothByteOrdersIntoNativeValues) {
  for (bool be : {false, true}) {
    empty();
    Payload p(be);
    // 0th IFD at 8: 5 entries = 2 + 60 + 4 = 66 bytes, values from 74.
    p.u16(5);
    p.entry(274, FEN_EXIF_SHORT, 1, be ? 6u << 16 : 6u);
    p.entry(271, FEN_EXIF_ASCII, 6, 74);
    p.entry(282, FEN_EXIF_RATIONAL, 1, 80);
    p.entry(FEN_EXIF_TAG_EXIF_IFD, FEN_EXIF_LONG, 1, 88);
    p.entry(FEN_EXIF_TAG_GPS_IFD, FEN_EXIF_LONG, 1, 132);
    p.u32(150);  // the 1st IFD
    ASSERT_EQ(p.tiff(), 74u);
    p.b.insert(p.b.end(), {'M', 'a', 'k', 'e', 'r', 'X'});  // no terminating zero: the reader adds it
    p.u32(1), p.u32(2);
    // Exif IFD at 88: 2 entries, values at 118.
    ASSERT_EQ(p.tiff(), 88u);
    p.u16(2);
    p.entry(33434, FEN_EXIF_DOUBLE, 1, 118);
    p.entry(FEN_EXIF_TAG_INTEROP_IFD, FEN_EXIF_LONG, 1, 126);
    p.u32(0);
    ASSERT_EQ(p.tiff(), 118u);
    const double d = -1.25;
    uint64_t bits;
    memcpy(&bits, &d, 8);
    p.u32(uint32_t(bits >> 32)), p.u32(uint32_t(bits));
    if (!be) {  // little-endian DOUBLE: low word first
      p.b.resize(p.b.size() - 8);
      p.u32(uint32_t(bits)), p.u32(uint32_t(bits >> 32));
    }
    ASSERT_EQ(p.tiff(), 126u);
    p.u16(0);  // an empty Interop IFD
    p.u32(0);
    ASSERT_EQ(p.tiff(), 132u);
    p.u16(1);
    p.entryRaw(0, FEN_EXIF_BYTE, 4, {2, 3, 0, 0});
    p.u32(0);
    ASSERT_EQ(p.tiff(), 150u);
    p.u16(2);
    p.entry(FEN_EXIF_TAG_JPEG_IF, FEN_EXIF_LONG, 1, 180);
    p.entry(FEN_EXIF_TAG_JPEG_IF_LENGTH, FEN_EXIF_LONG, 1, 4);
    p.u32(0);
    p.b.resize(6 + 180);
    p.b.insert(p.b.end(), {0xFF, 0xD8, 0xFF, 0xD9});
    ASSERT_EQ(read(p.b), FEN_OK) << be;
    EXPECT_EQ(big, be ? 1 : 0);
    ASSERT_EQ(ifd[0].count, 3);  // the pointers are taken out
    EXPECT_EQ(get(0, FEN_EXIF_TAG_EXIF_IFD), nullptr);
    EXPECT_EQ(*static_cast<uint16_t *>(get(0, 274)->data), 6);
    EXPECT_STREQ(static_cast<char *>(get(0, 271)->data), "Maker");
    EXPECT_EQ(get(0, 271)->offset, 20u + 6 + 74);
    const uint32_t *r = static_cast<uint32_t *>(get(0, 282)->data);
    EXPECT_EQ(r[0], 1u);
    EXPECT_EQ(r[1], 2u);
    double got;
    memcpy(&got, get(1, 33434)->data, 8);
    EXPECT_EQ(got, -1.25);
    EXPECT_EQ(ifd[1].count, 1);
    EXPECT_EQ(ifd[2].count, 0);
    EXPECT_EQ(static_cast<uint8_t *>(get(3, 0)->data)[1], 3);
    EXPECT_EQ(thumb.kind, 2);
    EXPECT_EQ(thumb.position, 20 + 6 + 180);
    EXPECT_EQ(thumb.length, 4);
    EXPECT_EQ(ifd[0].bytes, 12u * 3 + 6 + 8);
  }
}

TEST_F(ExifTest, StripThumbnailWhenTheJpegTagsAreMissingOrOutside) {
  for (uint32_t jpeg_at : {0u, 4000u}) {
    empty();
    Payload p(false);
    p.u16(0);
    p.u32(14);
    p.u16(4);
    p.entry(FEN_EXIF_TAG_JPEG_IF, FEN_EXIF_LONG, 1, jpeg_at);
    p.entry(FEN_EXIF_TAG_JPEG_IF_LENGTH, FEN_EXIF_LONG, 1, 10);
    p.entry(FEN_EXIF_TAG_STRIP_OFFSETS, FEN_EXIF_LONG, 1, 70);
    p.entry(FEN_EXIF_TAG_STRIP_BYTE_COUNTS, FEN_EXIF_LONG, 1, 6);
    p.u32(0);
    p.b.resize(6 + 76);
    ASSERT_EQ(read(p.b, 0), FEN_OK);
    EXPECT_EQ(thumb.kind, 1);
    EXPECT_EQ(thumb.position, 6 + 70);
    EXPECT_EQ(thumb.length, 6);
  }
}

TEST_F(ExifTest, DamagedPayloadsStopWithIoAndNeverReadOutside) {
  struct Case { const char *what; std::function<void(Payload &)> edit; fen_Result want; };
  // The base: 0th IFD with one 8-byte value at 26, link to a 1st IFD at 34.
  auto base = [](Payload &p) {
    p.u16(1);
    p.entry(282, FEN_EXIF_RATIONAL, 1, 26);
    p.u32(0);
    p.u32(1), p.u32(1);
  };
  const Case cases[] = {
      {"good", [](Payload &) {}, FEN_OK},
      {"value past the end", [](Payload &p) { p.b.resize(p.b.size() - 1); }, FEN_ERROR_IO},
      {"offset near 4 GB", [](Payload &p) { memset(&p.b[6 + 18], 0xFF, 4); }, FEN_ERROR_IO},
      {"count x size wraps 32 bits", [](Payload &p) { memcpy(&p.b[6 + 14], "\x00\x00\x00\x20", 4); }, FEN_ERROR_IO},
      {"count of 4 G", [](Payload &p) { memset(&p.b[6 + 14], 0xFF, 4); }, FEN_ERROR_IO},
      {"directory past the end", [](Payload &p) { p.b[6 + 4] = 200; }, FEN_ERROR_IO},
      {"entries past the end", [](Payload &p) { p.b[6 + 8] = 2, p.b.resize(6 + 26); }, FEN_ERROR_IO},
      {"link past the end", [](Payload &p) { p.b.resize(6 + 8 + 2 + 12 + 2); }, FEN_ERROR_IO},
      {"unknown type", [](Payload &p) { p.b[6 + 12] = 13; }, FEN_ERROR_PARAM},
      {"1st IFD outside", [](Payload &p) { p.b[6 + 22] = 0x70; }, FEN_ERROR_IO},
      {"1st IFD is the 0th", [](Payload &p) { p.b[6 + 22] = 8; }, FEN_OK},
      {"bad magic", [](Payload &p) { p.b[8] = 0x2B; }, FEN_ERROR_IO},
      {"nine bytes", [](Payload &p) { p.b.resize(9); }, FEN_ERROR_IO},
      {"not Exif", [](Payload &p) { p.b[0] = 'e'; }, FEN_ERROR_IO},
  };
  for (const Case &c : cases) {
    empty();
    Payload p(false);
    base(p);
    c.edit(p);
    EXPECT_EQ(read(p.b), c.want) << c.what;
  }
  // 65 entries stop with FEN_ERROR_STATE after 64.
  empty();
  Payload p(true);
  p.u16(65);
  for (int i = 0; i < 65; ++i) p.entry(i + 1, FEN_EXIF_SHORT, 1, 0);
  p.u32(0);
  EXPECT_EQ(read(p.b), FEN_ERROR_STATE);
  EXPECT_EQ(ifd[0].count, 64);
  // A length above 65536 or a missing 0th IFD.
  list[0] = nullptr;
  EXPECT_EQ(read(p.b), FEN_ERROR_PARAM);
  list[0] = &ifd[0];
  EXPECT_EQ(fen_Exif_read(list, &thumb, &big, nullptr, 10), FEN_ERROR_PARAM);
}

// The segment written into a memory file behind SOI (at stream position 2).
Bytes writeSegment(ExifTest *t, bool be, Bytes tail = {}, fen_Result *result = nullptr) {
  Bytes out(70000, 0);
  out[0] = 0xFF, out[1] = 0xD8;
  fen_OStreamMemory os;
  fen_construct_OStreamMemory(&os, &t->env.env);
  fen_OStreamMemory_setMemory(&os, out.data(), out.data() + out.size());
  fen_OStreamMemory_seek(&os, 2);
  const fen_Result r = fen_ExifList_write(t->list, &os.ops, be ? 1 : 0);
  if (result != nullptr) *result = r;
  EXPECT_EQ(r, FEN_OK);
  if (!tail.empty()) {
    fen_OStream_write(&os.ops, tail.data(), fen_Int32(tail.size()));
    const fen_Uint32 grown = fen_Exif_segmentLength(t->list) + fen_Uint32(tail.size());
    EXPECT_EQ(fen_Exif_updateSize(t->list, &os.ops, grown, be ? 1 : 0), FEN_OK);
    EXPECT_EQ(fen_OStreamMemory_tell(&os), fen_Int32(2 + fen_Exif_segmentLength(t->list) + 2 + tail.size()));
  }
  out.resize(size_t(fen_OStreamMemory_tell(&os)));
  fen_destruct_OStreamMemory(&os);
  return out;
}

// The APP1 payload of a written file (behind the marker and length).
Bytes payloadOf(const Bytes &file) { return Bytes(file.begin() + 6, file.end()); }

TEST_F(ExifTest, WritesTheSmallestSegmentsByteForByte) {
  const uint16_t s = 0x0102;
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_SHORT, 0x0112, &s, 1), FEN_OK);
  const Bytes le = {0xFF, 0xD8, 0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                    1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(writeSegment(this, false), le);
  const Bytes be = {0xFF, 0xD8, 0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
                    0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(writeSegment(this, true), be);
  // Empty IFDs: the 0th is still written, count 0 and link 0.
  empty();
  const Bytes none = {0xFF, 0xD8, 0xFF, 0xE1, 0, 22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
                      0, 0, 0, 0, 0, 0};
  EXPECT_EQ(writeSegment(this, false), none);
}

TEST_F(ExifTest, WritesPointersInlineValuesAndTheValueArea) {
  const uint8_t b = 9;
  ASSERT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_GPS, FEN_EXIF_BYTE, 0, &b, 1), FEN_OK);
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_ASCII, 305, "abc", 4), FEN_OK);
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_ASCII, 306, "abcd", 5), FEN_OK);
  const uint32_t half[2] = {1, 2};
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_RATIONAL, 282, half, 1), FEN_OK);
  const Bytes f = writeSegment(this, false);
  const Bytes p = payloadOf(f);
  // 0th IFD at 8: GPS pointer, 305 inline, 306 at 8 + 2 + 48 + 4 = 62, 282 at 67.
  auto at = [&](size_t tiff) { return &p[6 + tiff]; };
  EXPECT_EQ(Bytes(at(10), at(22)), (Bytes{0x25, 0x88, 4, 0, 1, 0, 0, 0, 62 + 13, 0, 0, 0}));  // GPS at 8 + 54 + 13
  EXPECT_EQ(Bytes(at(22), at(34)), (Bytes{0x31, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}));
  EXPECT_EQ(Bytes(at(34), at(46)), (Bytes{0x32, 0x01, 2, 0, 5, 0, 0, 0, 62, 0, 0, 0}));
  EXPECT_EQ(Bytes(at(46), at(58)), (Bytes{0x1A, 0x01, 5, 0, 1, 0, 0, 0, 67, 0, 0, 0}));
  EXPECT_EQ(Bytes(at(62), at(75)), (Bytes{'a', 'b', 'c', 'd', 0, 1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(Bytes(at(75), at(77)), (Bytes{1, 0}));  // the GPS IFD's count
  // One GPS entry on empty IFDs: the GPS IFD follows the 0th at 8 + 12 + 6.
  empty();
  ASSERT_EQ(fen_Exif_setEntry(list, FEN_EXIF_IFD_GPS, FEN_EXIF_BYTE, 0, &b, 1), FEN_OK);
  const Bytes g = payloadOf(writeSegment(this, true));
  EXPECT_EQ(Bytes(&g[6 + 18], &g[6 + 22]), (Bytes{0, 0, 0, 26}));
}

TEST_F(ExifTest, PrintImMatchingEntriesFollowTheByteOrderAndAPartialTailStaysRaw) {
  Bytes v = {'P', 'r', 'i', 'n', 't', 'I', 'M', 0, '0', '3', '0', '0', 0, 0, 2, 0,  // count 2
             1, 0, 4, 3, 2, 1, 0xAA, 0xBB};                                          // one entry, 2 raw bytes
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_UNDEFINED, FEN_EXIF_TAG_PRINT_IM, v.data(), fen_Int32(v.size())),
            FEN_OK);
  const Bytes p = payloadOf(writeSegment(this, true));
  const Bytes want = {'P', 'r', 'i', 'n', 't', 'I', 'M', 0, '0', '3', '0', '0', 0, 0, 0, 2,
                      0, 1, 1, 2, 3, 4, 0xAA, 0xBB};
  EXPECT_EQ(Bytes(p.begin() + 6 + 26, p.begin() + 6 + 26 + 24), want);
  // Shorter than the count field: raw.
  empty();
  ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_UNDEFINED, FEN_EXIF_TAG_PRINT_IM, v.data(), 15), FEN_OK);
  const Bytes q = payloadOf(writeSegment(this, true));
  EXPECT_EQ(Bytes(q.begin() + 6 + 26, q.end()), Bytes(v.begin(), v.begin() + 15));
}

// Every type in both orders, all five IFDs, a maker note, a PrintImageMatching
// value and a thumbnail: written, the thumbnail appended and the lengths
// patched, then read back.
TEST_F(ExifTest, WrittenSegmentsReadBackWithThumbnailAndMakerNote) {
  for (bool be : {false, true}) {
    empty();
    const uint8_t bytes[3] = {1, 2, 3};
    const uint16_t shorts[3] = {1, 0x8001, 65535};
    const uint32_t longs[2] = {0x01020304, 0xFFFFFFFF};
    const int32_t srat[4] = {-1, 3, 7, -9};
    const float fl[2] = {1.5f, -0.25f};
    const double db[2] = {3.141592653589793, -1e300};
    const uint8_t note[7] = {'N', 'o', 't', 'e', 0, 1, 2};
    ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_ASCII, 271, "Maker", 6), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_SHORT, 274, shorts, 3), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 1, FEN_EXIF_BYTE, 1, bytes, 3), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 1, FEN_EXIF_LONG, 2, longs, 2), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 1, FEN_EXIF_SRATIONAL, 3, srat, 2), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 1, FEN_EXIF_FLOAT, 4, fl, 2), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 1, FEN_EXIF_DOUBLE, 5, db, 2), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 2, FEN_EXIF_SSHORT, 6, shorts, 1), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 3, FEN_EXIF_SLONG, 7, longs, 1), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 4, FEN_EXIF_SHORT, 259, shorts, 1), FEN_OK);
    // An entry without tag, type or value, and DOUBLE entries of the
    // thumbnail's tags ahead of the LONG ones: the thumbnail still holds.
    ASSERT_EQ(fen_Exif_setEntry(list, 4, FEN_EXIF_UNDEFINED, 0, nullptr, 0), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 4, FEN_EXIF_DOUBLE, FEN_EXIF_TAG_JPEG_IF_LENGTH, db, 1), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 4, FEN_EXIF_DOUBLE, FEN_EXIF_TAG_JPEG_IF, db + 1, 1), FEN_OK);
    const uint8_t print_im[28] = {'P', 'r', 'i', 'n', 't', 'I', 'M', 0, '0', '3', '0', '0', 0, 0, 2, 0,
                                  1, 0, 4, 3, 2, 1, 0x10, 0x20, 8, 7, 6, 5};
    ASSERT_EQ(fen_Exif_setEntry(list, 0, FEN_EXIF_UNDEFINED, FEN_EXIF_TAG_PRINT_IM, print_im, 28), FEN_OK);
    const uint32_t zero = 0;
    ASSERT_EQ(fen_Exif_setEntry(list, 4, FEN_EXIF_LONG, FEN_EXIF_TAG_JPEG_IF, &zero, 1), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 4, FEN_EXIF_LONG, FEN_EXIF_TAG_JPEG_IF_LENGTH, &zero, 1), FEN_OK);
    ASSERT_EQ(fen_Exif_setEntry(list, 1, FEN_EXIF_UNDEFINED, FEN_EXIF_TAG_MAKER_NOTE, note, 1), FEN_OK);
    fen_Int32 note_at = 0;
    ASSERT_EQ(fen_Exif_getMakerNoteOffset(list, &note_at), FEN_OK);
    ASSERT_EQ(fen_Exif_setReEntry(list, 1, FEN_EXIF_UNDEFINED, FEN_EXIF_TAG_MAKER_NOTE, note, 7), FEN_OK);
    const Bytes thumbnail = {0xFF, 0xD8, 0xFF, 0xD9, 0x00};
    const Bytes f = writeSegment(this, be, thumbnail);
    const fen_Uint32 length = fen_Uint32(f[4]) << 8 | f[5];
    EXPECT_EQ(length + 4, f.size());
    // Fresh IFDs, then the reader over the written payload.
    empty();
    fen_IStreamMemory is;
    fen_construct_IStreamMemory(&is, &env.env);
    fen_IStreamMemory_setMemory(&is, f.data(), f.data() + f.size());
    fen_IStreamMemory_seek(&is, 6);
    ASSERT_EQ(fen_Exif_read(list, &thumb, &big, &is.ops, fen_Int32(length - 2)), FEN_OK) << be;
    fen_destruct_IStreamMemory(&is);
    EXPECT_EQ(big, be ? 1 : 0);
    EXPECT_EQ(thumb.kind, 2);
    EXPECT_EQ(Bytes(f.begin() + thumb.position, f.begin() + thumb.position + thumb.length), thumbnail);
    auto same = [&](int k, int tag, const void *want, size_t n) {
      const fen_ExifData *e = get(k, tag);
      ASSERT_NE(e, nullptr) << k << " " << tag;
      ASSERT_EQ(e->len, n);
      EXPECT_EQ(memcmp(e->data, want, n), 0) << k << " " << tag << " " << be;
    };
    same(0, 271, "Maker", 6);
    same(0, 274, shorts, 6);
    same(1, 1, bytes, 3);
    same(1, 2, longs, 8);
    same(1, 3, srat, 16);
    same(1, 4, fl, 8);
    same(1, 5, db, 16);
    same(2, 6, shorts, 2);
    same(3, 7, longs, 4);
    same(4, 259, shorts, 2);
    same(4, FEN_EXIF_TAG_JPEG_IF_LENGTH, db, 8);
    same(4, FEN_EXIF_TAG_JPEG_IF, db + 1, 8);
    same(0, FEN_EXIF_TAG_PRINT_IM, print_im, 28);
    same(1, FEN_EXIF_TAG_MAKER_NOTE, note, 7);
    EXPECT_EQ(fen_Int32(get(1, FEN_EXIF_TAG_MAKER_NOTE)->offset), note_at);
  }
}

}  // namespace

#include "jpeg/fen_jfif_thumbnail.h"

namespace {

using namespace fen_jpeg_test;

// The JFIF thumbnail: the RGB triples of a 3 x 2 thumbnail, the JFXX and
// unknown identifiers, and payloads that end early.
TEST(JfifThumbnailTest, ReadsTheRgbThumbnailAndRefusesOtherPayloads) {
  IoEnv env;
  std::vector<uint8_t> rgb = noise(3 * 2 * 3, 5);
  std::vector<uint8_t> app0 = {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 3, 2};
  app0.insert(app0.end(), rgb.begin(), rgb.end());
  struct Case { std::vector<uint8_t> bytes; fen_Result want; };
  std::vector<Case> cases = {
      {app0, FEN_OK},
      {std::vector<uint8_t>(app0.begin(), app0.end() - 1), FEN_ERROR_IO},
      {std::vector<uint8_t>(app0.begin(), app0.begin() + 10), FEN_ERROR_IO},
      {{'J', 'F', 'X', 'X', 0, 0x10}, FEN_ERROR_UNSUPPORTED},
      {{'J', 'F', 'I', 'F', 1, 0}, FEN_ERROR_STATE},
      {{'E', 'x', 'i', 'f', 0}, FEN_ERROR_STATE},
  };
  for (const Case &c : cases) {
    fen_Image image;
    fen_construct_Image(&image, &env.env);
    fen_IStreamMemory is;
    fen_construct_IStreamMemory(&is, &env.env);
    fen_IStreamMemory_setMemory(&is, c.bytes.data(), c.bytes.data() + c.bytes.size());
    EXPECT_EQ(fen_JFIFThumbnail_read(&image, &is.ops), c.want) << c.bytes.size();
    if (c.want == FEN_OK) {
      EXPECT_EQ(image.width, 3);
      EXPECT_EQ(image.height, 2);
      EXPECT_EQ(image.format, fen_Image_getImageFormat("RGB888"));
      for (int y = 0; y < 2; ++y)
        EXPECT_EQ(memcmp(static_cast<uint8_t *>(image.p_dat) + y * image.pitch, &rgb[size_t(y) * 9], 9), 0);
    }
    fen_destruct_IStreamMemory(&is);
    EXPECT_EQ(fen_destruct_Image(&image), FEN_OK);
  }
}

}  // namespace
