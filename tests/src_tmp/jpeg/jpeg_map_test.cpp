// The JPEG map: group geometry, the encoder's group rhythm, the "JPM1"
// field encodings byte for byte, round trips of random maps, and damaged or
// truncated files.
#include <gtest/gtest.h>

#include <string.h>

#include "io_fixtures.h"
#include "jpeg/fen_jpeg_map.h"
#include "jpeg/fen_stream_memory.h"

namespace {

using namespace fen_jpeg_test;
using Bytes = std::vector<uint8_t>;

struct MapTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(fen_construct_JpegMap(&map, &env.env.heap), FEN_OK);
    ASSERT_EQ(fen_construct_JpegMap(&back, &env.env.heap), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_JpegMap(&map), FEN_OK);
    EXPECT_EQ(fen_destruct_JpegMap(&back), FEN_OK);
  }
  // A map of the geometry with one scan position per scan and groups.
  void make(fen_JpegMap *m, int w, int h, int mw, int mh, int comps, int scans, int group) {
    ASSERT_EQ(fen_JpegMap_init(m, w, h, mw, mh, comps), FEN_OK);
    ASSERT_EQ(fen_JpegMap_allocScanPos(m, scans), FEN_OK);
    for (int i = 0; i < scans; ++i) ASSERT_EQ(fen_JpegMap_addScanPos(m, 100 * i + 2), FEN_OK);
    ASSERT_EQ(fen_JpegMap_allocMCUGroup(m, group), FEN_OK);
  }
  // The file bytes, or the result of a write into `room` bytes.
  fen_Result write(const fen_JpegMap *m, Bytes *out, size_t room = 1 << 16) {
    out->assign(room, 0);
    fen_OStreamMemory os;
    fen_construct_OStreamMemory(&os, &env.env);
    fen_OStreamMemory_setMemory(&os, out->data(), out->data() + out->size());
    const fen_Result r = fen_JpegMap_write(m, &os.ops);
    out->resize(size_t(fen_OStreamMemory_tell(&os)));
    fen_destruct_OStreamMemory(&os);
    return r;
  }
  fen_Result read(fen_JpegMap *m, const Bytes &file) {
    fen_IStreamMemory is;
    fen_construct_IStreamMemory(&is, &env.env);
    fen_IStreamMemory_setMemory(&is, file.data(), file.data() + file.size());
    const fen_Result r = fen_JpegMap_read(m, &is.ops);
    fen_destruct_IStreamMemory(&is);
    return r;
  }
  IoEnv env;
  fen_JpegMap map, back;
};

// Header length of a map with n scans: magic, sizes, MCU size, components,
// n, positions, group size.
size_t headerBytes(int scans) { return 4 + 8 + 3 + 4 + 4 * size_t(scans) + 4; }

TEST_F(MapTest, GroupGeometryCountsMcusAndGroupsRoundingUp) {
  struct Case { int w, h, mw, mh, group, per_row, rows, groups; };
  const Case cases[] = {
      {640, 480, 16, 16, 16, 40, 30, 75},
      {641, 481, 16, 8, 16, 41, 61, 157},
      {1, 1, 8, 8, 5, 1, 1, 1},
      {100, 10, 8, 8, 1, 13, 2, 26},
  };
  for (const Case &c : cases) {
    make(&map, c.w, c.h, c.mw, c.mh, 3, 2, c.group);
    EXPECT_EQ(map.mcus_per_row, c.per_row) << c.w;
    EXPECT_EQ(map.mcu_rows, c.rows) << c.h;
    EXPECT_EQ(map.group_count, c.groups) << c.w;
    EXPECT_EQ(map.groups[map.group_count - 1].bitpos, map.bitpos_store + 2 * (c.groups - 1));
  }
}

TEST_F(MapTest, ScanPositionsCarryTheOffsetAndRefuseOverflow) {
  ASSERT_EQ(fen_JpegMap_setOffsetForEnc(&map, 20), FEN_OK);
  ASSERT_EQ(fen_JpegMap_init(&map, 16, 16, 8, 8, 1), FEN_OK);
  EXPECT_EQ(map.offset, 20);  // init keeps it
  EXPECT_EQ(fen_JpegMap_allocMCUGroup(&map, 4), FEN_ERROR_STATE);  // no scan yet
  ASSERT_EQ(fen_JpegMap_allocScanPos(&map, 2), FEN_OK);
  EXPECT_EQ(fen_JpegMap_addScanPos(&map, 5), FEN_OK);
  EXPECT_EQ(fen_JpegMap_addScanPos(&map, 7), FEN_OK);
  EXPECT_EQ(fen_JpegMap_addScanPos(&map, 9), FEN_ERROR_STATE);
  EXPECT_EQ(map.scan_count, 2);
  EXPECT_EQ(fen_JpegMap_scanPos(&map, 0), 25);
  EXPECT_EQ(fen_JpegMap_scanPos(&map, 1), 27);
  EXPECT_EQ(fen_JpegMap_scanPos(&map, 2), -1);
  EXPECT_EQ(fen_JpegMap_scanPos(&map, -1), -1);
  EXPECT_EQ(fen_JpegMap_allocMCUGroup(&map, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegMap_init(&map, 16, 16, 8, 8, 4), FEN_ERROR_PARAM);
  // No geometry: the groups have nothing to count.
  ASSERT_EQ(fen_JpegMap_init(&map, 16, 0, 8, 8, 1), FEN_OK);
  EXPECT_EQ(map.width, 0);
  ASSERT_EQ(fen_JpegMap_allocScanPos(&map, 1), FEN_OK);
  ASSERT_EQ(fen_JpegMap_addScanPos(&map, 0), FEN_OK);
  EXPECT_EQ(fen_JpegMap_allocMCUGroup(&map, 1), FEN_ERROR_STATE);
  // A geometry whose group store does not fit 32 bits.
  ASSERT_EQ(fen_JpegMap_init(&map, 0x7FFFFFFF, 0x7FFFFFFF, 1, 1, 1), FEN_OK);
  ASSERT_EQ(fen_JpegMap_allocScanPos(&map, 1), FEN_OK);
  ASSERT_EQ(fen_JpegMap_addScanPos(&map, 0), FEN_OK);
  EXPECT_EQ(fen_JpegMap_allocMCUGroup(&map, 1), FEN_ERROR_PARAM);
}

TEST_F(MapTest, ExhaustedArenaGivesMallocAndInitFreesWhatWasHad) {
  IoEnv small(4096);
  fen_JpegMap m;
  fen_construct_JpegMap(&m, &small.env.heap);
  EXPECT_EQ(fen_JpegMap_allocScanPos(&m, 100000), FEN_ERROR_MALLOC);
  EXPECT_EQ(m.scan_cap, 0);
  ASSERT_EQ(fen_JpegMap_init(&m, 4000, 3000, 8, 8, 3), FEN_OK);
  ASSERT_EQ(fen_JpegMap_allocScanPos(&m, 1), FEN_OK);
  ASSERT_EQ(fen_JpegMap_addScanPos(&m, 0), FEN_OK);
  EXPECT_EQ(fen_JpegMap_allocMCUGroup(&m, 1), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_destruct_JpegMap(&m), FEN_OK);
  EXPECT_EQ(fen_Heap2_getUsedSize(&small.env.heap), 0u);
}

TEST_F(MapTest, EncoderFillsOneGroupPerGroupSizeMcus) {
  make(&map, 64, 8, 8, 8, 3, 1, 3);  // 8 MCUs, 3 groups
  ASSERT_EQ(fen_JpegMap_begin(&map, nullptr), FEN_OK);
  EXPECT_EQ(map.position, -1);
  const fen_Int32 runs[1] = {0};
  for (int k = 0; k < 4; ++k) {  // group_size + 1 calls
    const fen_Int16 dc[3] = {fen_Int16(k), fen_Int16(-k), fen_Int16(100 + k)};
    ASSERT_EQ(fen_JpegMap_saveState4Enc(&map, 1000 + k, dc, runs), FEN_OK);
  }
  EXPECT_EQ(map.cur, map.groups + 2);
  EXPECT_EQ(map.position, 2);
  EXPECT_EQ(map.groups[0].bitpos[0], 1000);
  EXPECT_EQ(map.groups[1].bitpos[0], 1003);
  EXPECT_EQ(map.groups[1].dc[1], -3);
  EXPECT_EQ(map.groups[1].dc[2], 103);
  EXPECT_EQ(map.groups[2].bitpos[0], 0);
  for (int k = 4; k < 8; ++k) {
    const fen_Int16 dc[3] = {0, 0, 0};
    ASSERT_EQ(fen_JpegMap_saveState4Enc(&map, 2000 + k, dc, runs), FEN_OK);
  }
  EXPECT_EQ(map.groups[2].bitpos[0], 2006);
  const fen_Int16 dc[3] = {0, 0, 0};
  EXPECT_EQ(fen_JpegMap_saveState4Enc(&map, 0, dc, runs), FEN_OK);  // rest of the last group
  EXPECT_EQ(fen_JpegMap_saveState4Enc(&map, 0, dc, runs), FEN_ERROR_STATE);  // a ninth group start
}

// The group bytes of a one-group map with the given first-group values.
Bytes groupBytes(MapTest *t, int comps, int scans, fen_Int32 bitpos, fen_Int32 dc0, fen_Int32 run1) {
  fen_JpegMap m;
  fen_construct_JpegMap(&m, &t->env.env.heap);
  t->make(&m, 8, 8, 8, 8, comps, scans, 1);
  for (int j = 0; j < scans; ++j) m.groups[0].bitpos[j] = bitpos;
  m.groups[0].dc[0] = dc0;
  if (scans > 1) m.groups[0].runs[1] = run1;
  Bytes out;
  EXPECT_EQ(t->write(&m, &out), FEN_OK);
  fen_destruct_JpegMap(&m);
  return Bytes(out.begin() + long(headerBytes(scans)), out.end());
}

TEST_F(MapTest, FieldEncodingsTakeTheirShortFormsUpToTheEscapes) {
  struct Case { fen_Int32 bitpos, dc, run; Bytes group; };
  const Case cases[] = {
      {0xFFFE, 0, 0, {0xFF, 0xFE, 0x00, 0xFF, 0xFE, 0x00}},
      {0xFFFF, 0, 0, {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00}},
      {-1, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {0, -127, 254, {0x00, 0x00, 0x81, 0x00, 0x00, 0xFE}},
      {0, -128, 255, {0x00, 0x00, 0x80, 0xFF, 0x80, 0x00, 0x00, 0xFF, 0x00, 0xFF}},
      {0, 127, 0xFFFE, {0x00, 0x00, 0x7F, 0x00, 0x00, 0xFF, 0xFF, 0xFE}},
      {0, 32767, 0xFFFF, {0x00, 0x00, 0x80, 0x7F, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
      {0, -32768, 0, {0x00, 0x00, 0x80, 0x80, 0x00, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(groupBytes(this, 1, 2, c.bitpos, c.dc, c.run), c.group) << c.bitpos << " " << c.dc << " " << c.run;
  }
}

TEST_F(MapTest, HeaderIsBigEndianWithTheRecordedPositions) {
  ASSERT_EQ(fen_JpegMap_setOffsetForEnc(&map, 0x10), FEN_OK);
  make(&map, 0x0280, 0x01E0, 16, 8, 3, 2, 0x1234);
  Bytes out;
  ASSERT_EQ(write(&map, &out), FEN_OK);
  const Bytes head = {'J', 'P', 'M', '1', 0, 0, 2, 0x80, 0, 0, 1, 0xE0, 16, 8, 3, 0, 0, 0, 2,
                      0, 0, 0, 0x12, 0, 0, 0, 0x76, 0, 0, 0x12, 0x34};
  ASSERT_GE(out.size(), head.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + long(head.size())), head);
}

TEST_F(MapTest, RandomMapsRoundTripRecordForRecord) {
  std::mt19937 rng(45);
  struct Shape { int w, h, mw, mh, comps, scans, group; };
  const Shape shapes[] = {{640, 480, 16, 16, 3, 1, 16}, {333, 77, 8, 8, 1, 4, 3}, {96, 96, 16, 8, 2, 10, 1},
                          {4000, 16, 8, 16, 3, 2, 7}};
  for (const Shape &s : shapes) {
    make(&map, s.w, s.h, s.mw, s.mh, s.comps, s.scans, s.group);
    // Rising positions with short and long steps, predictors and runs over
    // the whole range.
    std::vector<fen_Int32> at(size_t(s.scans), 0);
    for (fen_Int32 g = 0; g < map.group_count; ++g) {
      for (int j = 0; j < s.scans; ++j) {
        at[size_t(j)] += rng() % 4 == 0 ? fen_Int32(rng() % 0x200000) : fen_Int32(rng() % 3000);
        map.groups[g].bitpos[j] = rng() % 50 == 0 ? fen_Int32(rng()) : at[size_t(j)];
        if (j > 0) map.groups[g].runs[j] = fen_Int32(rng() >> (rng() % 32));
      }
      for (int c = 0; c < s.comps; ++c) map.groups[g].dc[c] = fen_Int32(rng()) >> (rng() % 32);
    }
    Bytes file;
    ASSERT_EQ(write(&map, &file), FEN_OK);
    ASSERT_EQ(read(&back, file), FEN_OK);
    EXPECT_EQ(back.width, s.w);
    EXPECT_EQ(back.height, s.h);
    EXPECT_EQ(back.mcu_width, s.mw);
    EXPECT_EQ(back.components, s.comps);
    ASSERT_EQ(back.scan_count, s.scans);
    ASSERT_EQ(back.group_count, map.group_count);
    EXPECT_EQ(back.group_size, s.group);
    for (int j = 0; j < s.scans; ++j) EXPECT_EQ(back.scan_pos[j], map.scan_pos[j]);
    for (fen_Int32 g = 0; g < map.group_count; ++g) {
      for (int j = 0; j < s.scans; ++j) {
        ASSERT_EQ(back.groups[g].bitpos[j], map.groups[g].bitpos[j]) << g << " " << j;
        if (j > 0) {
          ASSERT_EQ(back.groups[g].runs[j], map.groups[g].runs[j]) << g << " " << j;
        }
      }
      for (int c = 0; c < s.comps; ++c) ASSERT_EQ(back.groups[g].dc[c], map.groups[g].dc[c]) << g << " " << c;
    }
    // Every shorter room fails the write with FEN_ERROR_IO, every shorter
    // file fails the read with FEN_ERROR_IO.
    if (s.scans == 4) {
      for (size_t n = 0; n < file.size(); ++n) {
        Bytes cut;
        EXPECT_EQ(write(&map, &cut, n), FEN_ERROR_IO) << n;
        EXPECT_EQ(read(&back, Bytes(file.begin(), file.begin() + long(n))), FEN_ERROR_IO) << n;
      }
    }
  }
}

TEST_F(MapTest, ReadRefusesAWrongMagicAndHeadersOutOfRange) {
  make(&map, 64, 64, 8, 8, 3, 2, 4);
  Bytes good;
  ASSERT_EQ(write(&map, &good), FEN_OK);
  ASSERT_EQ(read(&back, good), FEN_OK);
  // The offset is added again on reading.
  back.offset = 0;
  ASSERT_EQ(fen_JpegMap_setOffsetForEnc(&back, 3), FEN_OK);
  ASSERT_EQ(read(&back, good), FEN_OK);
  EXPECT_EQ(back.scan_pos[1], map.scan_pos[1] + 3);
  struct Case { size_t at; Bytes bytes; fen_Result want; };
  const Case cases[] = {
      {0, {'J', 'P', 'M', '2'}, FEN_ERROR_PARAM},
      {4, {0x80, 0, 0, 0}, FEN_ERROR_PARAM},   // width above 0x7FFFFFFF
      {8, {0, 0, 0, 0}, FEN_ERROR_PARAM},      // height 0
      {12, {0}, FEN_ERROR_PARAM},              // MCU width 0
      {14, {4}, FEN_ERROR_PARAM},              // four components
      {15, {0x80, 0, 0, 0}, FEN_ERROR_PARAM},  // scan count above 0x7FFFFFFF
      {15, {0, 0, 0, 0}, FEN_ERROR_STATE},     // groups without scans
      {15, {0x01, 0, 0, 0}, FEN_ERROR_MALLOC}, // more positions than the arena holds
      {27, {0, 0, 0, 0}, FEN_ERROR_PARAM},     // group size 0
      {4, {0x7F, 0xFF, 0xFF, 0xFF}, FEN_ERROR_MALLOC},  // groups beyond the arena
  };
  for (const Case &c : cases) {
    Bytes f = good;
    memcpy(f.data() + c.at, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(read(&back, f), c.want) << c.at;
  }
}

TEST_F(MapTest, OneScanPositionsCoverWholeMcuRows) {
  make(&map, 64, 64, 8, 8, 1, 1, 4);  // 8 x 8 MCUs, 16 groups of half a row
  for (fen_Int32 g = 0; g < map.group_count; ++g) map.groups[g].bitpos[0] = 800 * g + 8;
  fen_Int32 start = 0, end = 0;
  const fen_RectInt32 rows2to3 = {8, 16, 40, 32};  // MCU rows 2 and 3
  ASSERT_EQ(fen_JpegMap_getPosition(&map, &rows2to3, &start, &end), FEN_OK);
  EXPECT_EQ(start, (800 * 4 + 8) / 8);  // group of MCU 16
  // e = 4 x 8 + 1 = 33, u = ceil(33 / 4) = 9, end at group 10.
  EXPECT_EQ(end, (800 * 10 + 8) / 8);
  const fen_RectInt32 last = {0, 56, 64, 64};
  ASSERT_EQ(fen_JpegMap_getPosition(&map, &last, &start, &end), FEN_OK);
  EXPECT_EQ(end, 0x7FFFFFFF);
  // Two scans: the smallest first position, open end.
  make(&back, 64, 64, 8, 8, 1, 2, 4);
  back.groups[0].bitpos[0] = 900;
  back.groups[0].bitpos[1] = 88;
  ASSERT_EQ(fen_JpegMap_getPosition(&back, &last, &start, &end), FEN_OK);
  EXPECT_EQ(start, 11);
  EXPECT_EQ(end, 0x7FFFFFFF);
}

}  // namespace
