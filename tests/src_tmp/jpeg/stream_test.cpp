// Byte streams of the JPEG codec over a recording in-memory callback table:
// the 16 KB batching of file reads and writes, the compound span, memory
// streams, the endian helpers, and random read, write and seek sequences
// against a plain byte-array model.
#include <gtest/gtest.h>

#include <string.h>

#include "io_fixtures.h"
#include "jpeg/fen_istream_file.h"
#include "jpeg/fen_ostream_file.h"
#include "jpeg/fen_stream_memory.h"

namespace {

using namespace fen_jpeg_test;
using Bytes = std::vector<uint8_t>;

TEST(JpegEnvTest, CallbackTableFollowsTheArenaAndStartsEmpty) {
  static_assert(sizeof(fennic_PressjetCallbacks) == FENNIC_PRESSJET_CALLBACK_SLOTS * sizeof(void *));
  static_assert(offsetof(fen_Env, callbacks) == sizeof(fen_Heap2));
  std::vector<unsigned char> region(4096);
  fen_Env env;
  memset(&env, 0xA5, sizeof env);
  ASSERT_EQ(fen_construct_Env(&env, region.data(), fen_Uint32(region.size())), FEN_OK);
  const fennic_PressjetCallbacks empty{};
  EXPECT_EQ(memcmp(&env.callbacks, &empty, sizeof empty), 0);
  void *p = fen_Env_malloc(&env, 100);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_ERROR_STATE);  // a block left in use
  EXPECT_EQ(fen_construct_Env(&env, region.data(), 16), FEN_ERROR_PARAM);
}

struct FileStreams : ::testing::Test {
  void SetUp() override {
    env.env.callbacks = files.table();
    file = noise(50000, 7);
    files.files["in.jpg"] = file;
    fen_construct_IStreamFile(&in, &env.env);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_IStreamFile(&in), FEN_OK);
    EXPECT_EQ(files.frees, files.creates);
  }
  Bytes read(fen_Int32 n) {
    Bytes b(size_t(std::max(n, 0)));
    b.resize(size_t(fen_IStream_read(&in.ops, b.data(), n)));
    return b;
  }
  Bytes slice(size_t at, size_t n) { return Bytes(file.begin() + at, file.begin() + std::min(file.size(), at + n)); }

  IoEnv env;
  MemFiles files;
  Bytes file;
  fen_IStreamFile in;
};

TEST_F(FileStreams, SmallReadsArriveIn16KBatchesAndLargeOnesGoStraight) {
  ASSERT_EQ(fen_IStreamFile_open(&in, "in.jpg"), FEN_OK);
  Bytes got;
  for (int i = 0; i < 240; ++i) {
    Bytes b = read(128);
    got.insert(got.end(), b.begin(), b.end());
  }
  EXPECT_EQ(got, slice(0, 30720));
  auto reads = files.take('r');
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].offset, 0);
  EXPECT_EQ(reads[0].count, 16384);
  EXPECT_EQ(reads[1].offset, 16384);
  EXPECT_TRUE(files.take('s').empty());  // the file already stood there
  files.clearCalls();
  EXPECT_EQ(read(20000), slice(30720, 20000));
  reads = files.take('r');
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].count, 20000);
  EXPECT_TRUE(read(10).empty());  // end of file
}

TEST_F(FileStreams, OpeningTheOpenPathRewindsAndSeeksAreChecked) {
  ASSERT_EQ(fen_IStreamFile_openExt(&in, "in.jpg", 77), FEN_OK);
  EXPECT_EQ(files.last_option, 77);
  read(500);
  files.clearCalls();
  ASSERT_EQ(fen_IStreamFile_open(&in, "in.jpg"), FEN_OK);
  EXPECT_TRUE(files.take('o').empty());
  EXPECT_EQ(fen_IStreamFile_tell(&in), 0);
  EXPECT_EQ(fen_IStreamFile_seek(&in, 1234), FEN_OK);
  EXPECT_EQ(fen_IStreamFile_seek(&in, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IStreamFile_tell(&in), 1234);
  EXPECT_EQ(read(4), slice(1234, 4));
  EXPECT_EQ(fen_IStreamFile_open(&in, "missing.jpg"), FEN_ERROR_IO);
  EXPECT_TRUE(read(4).empty());
  EXPECT_EQ(fen_IStreamFile_seek(&in, 0), FEN_ERROR_IO);
  EXPECT_EQ(fen_IStreamFile_close(&in), FEN_ERROR_STATE);
}

TEST_F(FileStreams, ReadCountsOutsideWhatWasAskedDeliverNothing) {
  ASSERT_EQ(fen_IStreamFile_open(&in, "in.jpg"), FEN_OK);
  for (fen_Int32 at : {0, 40000}) {
    fen_IStreamFile_seek(&in, at);
    files.lie_once = true;
    files.lie_value = at == 0 ? 16385 : -5;
    EXPECT_TRUE(read(10).empty()) << at;
    files.clearCalls();
    // The file's position is unknown now: the next read seeks first.
    EXPECT_EQ(read(10), slice(size_t(at), 10)) << at;
    ASSERT_FALSE(files.take('s').empty());
    EXPECT_EQ(files.take('s')[0].offset, at);
  }
  files.fail_seeks = true;
  fen_IStreamFile_seek(&in, 20000);  // not buffered
  EXPECT_TRUE(read(10).empty());
}

TEST_F(FileStreams, CompoundSpanGrowsIn16KAnd1MSteps) {
  Bytes big = noise(2600000, 3);
  files.files["big.jpg"] = big;
  Bytes span(3u << 20);
  ASSERT_EQ(fen_IStreamFile_setBuffer(&in, span.data(), fen_Int32(span.size())), FEN_ERROR_STATE);
  ASSERT_EQ(fen_IStreamFile_setMode(&in, 1), FEN_OK);
  ASSERT_EQ(fen_IStreamFile_open(&in, "big.jpg"), FEN_ERROR_STATE);  // no span yet
  ASSERT_EQ(fen_IStreamFile_setBuffer(&in, span.data(), fen_Int32(span.size())), FEN_OK);
  ASSERT_EQ(fen_IStreamFile_open(&in, "big.jpg"), FEN_OK);
  EXPECT_EQ(fen_IStreamFile_setMode(&in, 0), FEN_ERROR_STATE);
  files.clearCalls();
  EXPECT_EQ(read(10), Bytes(big.begin(), big.begin() + 10));
  fen_IStreamFile_seek(&in, 70000);
  EXPECT_EQ(read(10), Bytes(big.begin() + 70000, big.begin() + 70010));
  fen_IStreamFile_seek(&in, 2599995);
  EXPECT_EQ(read(100), Bytes(big.end() - 5, big.end()));  // the file ends inside the span
  auto reads = files.take('r');
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[0].offset, 0);
  EXPECT_EQ(reads[0].count, 16384);
  EXPECT_EQ(reads[1].offset, 16384);
  EXPECT_EQ(reads[1].count, 1048576);
  EXPECT_EQ(reads[2].offset, 16384 + 1048576);
  EXPECT_EQ(memcmp(span.data(), big.data(), 10), 0);  // the span holds the file's start
  // Back to the normal buffer on the open stream: rewound.
  ASSERT_EQ(fen_IStreamFile_changeModeForce(&in, 0), FEN_OK);
  EXPECT_EQ(fen_IStreamFile_tell(&in), 0);
  EXPECT_EQ(read(20), Bytes(big.begin(), big.begin() + 20));
}

TEST_F(FileStreams, CompoundReadsPastTheSpanContinueInTheNormalBuffer) {
  Bytes span(20000);
  fen_IStreamFile_setMode(&in, 1);
  fen_IStreamFile_setBuffer(&in, span.data(), fen_Int32(span.size()));
  ASSERT_EQ(fen_IStreamFile_open(&in, "in.jpg"), FEN_OK);
  files.clearCalls();
  EXPECT_EQ(read(30000), slice(0, 30000));
  auto reads = files.take('r');
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].count, 20000);  // the span, cut to its capacity
  EXPECT_EQ(reads[1].offset, 20000);
  EXPECT_EQ(reads[1].count, 16384);
}

// Random reads and seeks, in both modes and with several buffer and span
// sizes, against the file's bytes.
TEST_F(FileStreams, RandomReadsAndSeeksMatchTheFile) {
  struct Case {
    fen_Int32 mode, buffer_size, span;
  };
  for (const Case c : {Case{0, 16384, 0}, Case{0, 1000, 0}, Case{1, 16384, 3000}, Case{1, 777, 60000},
                       Case{1, 16384, 80000}}) {
    std::mt19937 rng(c.span + c.buffer_size);
    Bytes span(size_t(c.span));
    ASSERT_EQ(fen_IStreamFile_setMode(&in, c.mode), FEN_OK);
    if (c.mode == 1) fen_IStreamFile_setBuffer(&in, span.data(), c.span);
    ASSERT_EQ(fen_IStreamFile_setBufferSize(&in, c.buffer_size), FEN_OK);
    ASSERT_EQ(fen_IStreamFile_open(&in, "in.jpg"), FEN_OK);
    size_t pos = 0;
    for (int step = 0; step < 400; ++step) {
      if (rng() % 4 == 0) {
        pos = rng() % (file.size() + 100);
        ASSERT_EQ(fen_IStreamFile_seek(&in, fen_Int32(pos)), FEN_OK);
      }
      const fen_Int32 n = fen_Int32(rng() % 4 == 0 ? rng() % 40000 : rng() % 300);
      ASSERT_EQ(read(n), slice(std::min(pos, file.size()), size_t(n))) << c.mode << " " << step;
      pos = size_t(fen_IStreamFile_tell(&in));
    }
    ASSERT_EQ(fen_IStreamFile_close(&in), FEN_OK);
  }
}

struct OutStreams : ::testing::Test {
  void SetUp() override {
    env.env.callbacks = files.table();
    fen_construct_OStreamFile(&out, &env.env);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_OStreamFile(&out), FEN_OK);
    EXPECT_EQ(files.frees, files.creates);
  }
  fen_Int32 write(const Bytes &b) { return fen_OStream_write(&out.ops, b.data(), fen_Int32(b.size())); }
  IoEnv env;
  MemFiles files;
  fen_OStreamFile out;
};

TEST_F(OutStreams, SmallWritesReachTheFileIn16KBatches) {
  ASSERT_EQ(fen_OStreamFile_open(&out, "out.jpg"), FEN_OK);
  const Bytes data = noise(40000, 1);
  for (size_t i = 0; i < data.size(); i += 100)
    ASSERT_EQ(write(Bytes(data.begin() + long(i), data.begin() + long(i) + 100)), 100);
  auto writes = files.take('w');
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].count, 16384);
  EXPECT_EQ(writes[1].count, 16384);
  EXPECT_EQ(fen_OStreamFile_close(&out), FEN_OK);
  writes = files.take('w');
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2].count, 40000 - 2 * 16384);
  EXPECT_EQ(files.files["out.jpg"], data);
}

TEST_F(OutStreams, SeeksOutsideTheWindowFlushAndLargeWritesGoStraight) {
  ASSERT_EQ(fen_OStreamFile_open(&out, "out.jpg"), FEN_OK);
  write(Bytes(10, 1));
  fen_OStreamFile_seek(&out, 4);
  write(Bytes(2, 2));  // inside the buffered window: nothing written yet
  EXPECT_TRUE(files.take('w').empty());
  fen_OStreamFile_seek(&out, 5000);
  write(Bytes(3, 3));
  auto writes = files.take('w');
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].count, 10);
  EXPECT_EQ(fen_OStreamFile_seek(&out, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_OStreamFile_tell(&out), 5003);
  files.clearCalls();
  EXPECT_EQ(write(Bytes(20000, 4)), 20000);
  writes = files.take('w');
  ASSERT_EQ(writes.size(), 2u);  // the 3 buffered bytes, then the large write
  EXPECT_EQ(writes[1].offset, 5003);
  EXPECT_EQ(writes[1].count, 20000);
  EXPECT_EQ(fen_OStreamFile_sync(&out), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_OStreamFile_close(&out), FEN_OK);
  const Bytes &f = files.files["out.jpg"];
  ASSERT_EQ(f.size(), 25003u);
  EXPECT_EQ(f[3], 1);
  EXPECT_EQ(f[4], 2);
  EXPECT_EQ(f[5000], 3);
  EXPECT_EQ(f[25002], 4);
}

TEST_F(OutStreams, FailedWritesAndOpensAreReported) {
  ASSERT_EQ(fen_OStreamFile_open(&out, "out.jpg"), FEN_OK);
  files.short_writes = true;
  EXPECT_EQ(write(Bytes(100, 1)), 100);
  EXPECT_EQ(fen_OStreamFile_close(&out), FEN_ERROR_IO);
  files.short_writes = false;
  files.fail_opens = true;
  EXPECT_EQ(fen_OStreamFile_open(&out, "x.jpg"), FEN_ERROR_IO);
  EXPECT_EQ(write(Bytes(1, 1)), 0);
  files.fail_opens = false;
  fen_OStreamFile orphan;
  IoEnv bare;  // no callbacks: no handle cell
  fen_construct_OStreamFile(&orphan, &bare.env);
  EXPECT_EQ(fen_OStreamFile_open(&orphan, "x.jpg"), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_OStreamFile(&orphan), FEN_OK);
}

TEST_F(OutStreams, DeferredStreamKeepsEverythingInItsBuffer) {
  ASSERT_EQ(fen_OStreamFile_setBufferSize(&out, 64, 1), FEN_OK);
  ASSERT_EQ(fen_OStreamFile_open(&out, "mem.jpg"), FEN_OK);
  EXPECT_TRUE(files.take('o').empty());
  EXPECT_EQ(fen_OStreamFile_setBufferSize(&out, 128, 1), FEN_ERROR_STATE);
  EXPECT_EQ(write(Bytes(60, 9)), 60);
  EXPECT_EQ(write(Bytes(10, 9)), 0);
  EXPECT_EQ(fen_OStreamFile_seek(&out, 65), 0xFFFFFFFFu);
  EXPECT_EQ(fen_OStreamFile_seek(&out, 62), FEN_OK);  // the fill follows
  fen_Uint8 *buffer = nullptr;
  fen_Int32 size = 0;
  ASSERT_EQ(fen_OStreamFile_closeAndProcessBuffer(&out, &buffer, &size), FEN_OK);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 62);
  EXPECT_EQ(buffer[59], 9);
  EXPECT_EQ(fen_Env_free(&env.env, buffer), FEN_OK);
  EXPECT_TRUE(files.take('w').empty());
}

// Random writes and seeks against a byte array with the file's semantics
// (a seek past the end leaves a hole of zeros).
TEST_F(OutStreams, RandomWritesAndSeeksMatchAModel) {
  for (fen_Int32 buffer_size : {16384, 100}) {
    std::mt19937 rng(buffer_size);
    Bytes model;
    ASSERT_EQ(fen_OStreamFile_setBufferSize(&out, buffer_size, 0), FEN_OK);
    ASSERT_EQ(fen_OStreamFile_open(&out, "r.jpg"), FEN_OK);
    size_t pos = 0;
    for (int step = 0; step < 300; ++step) {
      if (rng() % 5 == 0) {
        pos = rng() % (model.size() + 50);
        ASSERT_EQ(fen_OStreamFile_seek(&out, fen_Int32(pos)), FEN_OK);
      }
      const Bytes b = noise(rng() % 8 == 0 ? rng() % 30000 : rng() % 200, uint32_t(step));
      ASSERT_EQ(write(b), fen_Int32(b.size()));
      if (model.size() < pos + b.size()) model.resize(pos + b.size());
      std::copy(b.begin(), b.end(), model.begin() + long(pos));
      pos += b.size();
    }
    ASSERT_EQ(fen_OStreamFile_close(&out), FEN_OK);
    ASSERT_EQ(files.files["r.jpg"], model) << buffer_size;
  }
}

TEST(MemoryStreamTest, InputReadsSeeksAndEndianReaders) {
  IoEnv env;
  const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};
  fen_IStreamMemory in;
  fen_construct_IStreamMemory(&in, &env.env);
  ASSERT_EQ(fen_IStreamMemory_setMemory(&in, data.data(), data.data() + data.size()), FEN_OK);
  fen_IStream *s = &in.ops;
  fen_Uint16 v16 = 0;
  fen_IStream_read16BE(s, &v16);
  EXPECT_EQ(v16, 0x1234);
  fen_IStream_seek(s, 0);
  fen_IStream_read16LE(s, &v16);
  EXPECT_EQ(v16, 0x3412);
  fen_Uint32 v32 = 0;
  fen_IStream_read32BE(s, &v32);
  EXPECT_EQ(v32, 0x56789ABCu);
  fen_IStream_seek(s, 0);
  fen_Uint64 v64 = 0;
  fen_IStream_read64LE(s, &v64);
  EXPECT_EQ(v64, 0xF0DEBC9A78563412ull);
  fen_IStream_read32BE(s, &v32);  // two bytes left: the missing ones read as 0
  EXPECT_EQ(v32, 0x11220000u);
  fen_IStream_seek(s, 7);
  Bytes five(5);
  EXPECT_EQ(fen_IStream_read(s, five.data(), 5), 3);
  EXPECT_EQ(fen_IStream_read(s, five.data(), -1), 0);
  EXPECT_EQ(fen_IStream_seek(s, 1000), FEN_OK);
  EXPECT_EQ(fen_IStream_tell(s), 10);
  EXPECT_EQ(fen_IStream_seek(s, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IStream_tell(s), 10);
  EXPECT_EQ(in.ops.open(in.ops.self, "dummy.tmp"), FEN_OK);
  EXPECT_EQ(fen_IStream_tell(s), 0);
}

TEST(MemoryStreamTest, OutputDropsOverflowKeepsHighWaterAndSyncs) {
  IoEnv env;
  MemFiles files;
  env.env.callbacks = files.table();
  Bytes block(10, 0xEE);
  fen_OStreamMemory out;
  fen_construct_OStreamMemory(&out, &env.env);
  ASSERT_EQ(fen_OStreamMemory_setMemory(&out, block.data(), block.data() + block.size()), FEN_OK);
  EXPECT_EQ(fen_OStreamMemory_sync(&out), FEN_ERROR_STATE);  // no name yet
  ASSERT_EQ(fen_OStreamMemory_open(&out, "m.jpg"), FEN_OK);
  fen_OStream *s = &out.ops;
  const fen_Uint64 v = 0x0102030405060708ull;
  EXPECT_EQ(fen_OStream_write64BE(s, &v), FEN_OK);
  const fen_Uint32 v258 = 258;
  EXPECT_EQ(fen_OStream_write32BE(s, &v258), FEN_ERROR_IO);
  EXPECT_EQ(Bytes(block.begin() + 8, block.end()), Bytes({0, 0}));
  EXPECT_EQ(fen_OStream_seek(s, 11), FEN_ERROR_IO);
  EXPECT_EQ(fen_OStream_seek(s, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_OStream_seek(s, 2), FEN_OK);
  const fen_Uint16 v16 = 0xAABB;
  EXPECT_EQ(fen_OStream_write16LE(s, &v16), FEN_OK);
  EXPECT_EQ(out.high, block.data() + 10);  // not lowered by the write behind it
  EXPECT_EQ(block[2], 0xBB);
  ASSERT_EQ(fen_OStreamMemory_sync(&out), FEN_OK);
  EXPECT_EQ(files.files["m.jpg"], block);
  EXPECT_EQ(fen_OStreamMemory_sync(&out), FEN_ERROR_STATE);  // already synced
  ASSERT_EQ(fen_OStreamMemory_open(&out, "m.jpg"), FEN_OK);    // same name: rewound, unsynced
  EXPECT_EQ(fen_OStream_tell(s), 0);
  files.short_writes = true;
  EXPECT_EQ(fen_OStreamMemory_sync(&out), FEN_ERROR_IO);
  EXPECT_EQ(fen_destruct_OStreamMemory(&out), FEN_OK);
  EXPECT_EQ(files.frees, files.creates);
}

}  // namespace
