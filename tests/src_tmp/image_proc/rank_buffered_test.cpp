// The buffered rank filters (3x3 maximum and minimum, 5x5 maximum) against
// a reference over the clamped window: serially, in bands on executors of
// every size, in place and out of place, on byte and float samples (NaNs
// and signed zeros by the compare-and-select order); padding, guards and
// chroma untouched; refusals, arena and fork failures, and the arena size
// the size query promises.
#include "image_proc/fen_image_proc_rank.h"
#include "rank_model.h"

using namespace rank_test;

namespace {

using Filter = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *);

struct Buffered {
  const char *name;
  Filter fn;
  int radius;
  bool largest;
};
const Buffered kFilters[] = {
    {"max3x3", fen_ImageProc_filterRankMax3x3, 1, true},
    {"min3x3", fen_ImageProc_filterRankMin3x3, 1, false},
    {"max5x5", fen_ImageProc_filterRankMax5x5, 2, true},
};

// The window's extreme: integers by value; floats by compare and select
// along each window row from the left, then over the rows from the top.
fen_Uint32 reference(const Buffered &f, const Plane &s, int x, int y) {
  const int r = f.radius;
  if (s.kind == Kind::kF32) {
    auto pick = f.largest ? selMax : selMin;
    fen_Uint32 out = 0;
    for (int i = -r; i <= r; ++i) {
      fen_Uint32 v = s.bits(x - r, y + i);
      for (int j = -r + 1; j <= r; ++j) v = pick(v, s.bits(x + j, y + i));
      out = i == -r ? v : pick(out, v);
    }
    return out;
  }
  fen_Int64 v = s.value(x, y);
  for (int i = -r; i <= r; ++i)
    for (int j = -r; j <= r; ++j) v = f.largest ? std::max(v, s.value(x + j, y + i)) : std::min(v, s.value(x + j, y + i));
  return (fen_Uint32)v;
}

struct Pair {
  const char *dst, *src;
};
const Pair kPairs[] = {{"UINT8", "UINT8"}, {"UINT8", "YUV420_SEMIPLANAR"}, {"UINT8", "YVU420_SEMIPLANAR"}, {"FLOAT", "FLOAT"}};

// Filters one noise image and checks every byte: the destination's samples
// equal the reference, its padding and guards and (out of place) the whole
// source, (in place) the source's chroma keep their values. In place the
// destination is a UINT8 or FLOAT image over the source's plane 0.
void check(const Buffered &f, const Pair &pr, bool in_place, fen_Int32 queue, int w, int h, std::mt19937 &rng) {
  SCOPED_TRACE(testing::Message() << f.name << " " << pr.src << " -> " << pr.dst << (in_place ? " in place " : " ")
                                  << w << "x" << h << " queue " << queue);
  Proc &p = procFor(queue);
  const bool f32 = !strcmp(pr.dst, "FLOAT");
  const int bytes = f32 ? 4 : 1;
  TestImage src(p.e(), w, h, F(pr.src), 3 * bytes), orig(p.e(), w, h, F(pr.src), 3 * bytes),
      sep(p.e(), w, h, F(pr.dst), 5 * bytes);
  src.random(rng);
  if (f32) fillFloat(src, rng);
  orig.copyFrom(src);
  sep.random(rng);
  fen_Image over = src.img;  // the destination sharing plane 0
  over.format = F(pr.dst);
  over.p_dat_u = over.p_dat_v = nullptr;
  over.pitch_u = over.pitch_v = 0;
  fen_Image &out = in_place ? over : sep.img;
  std::vector<fen_Uint8> want = in_place ? src.mem[0] : sep.mem[0];

  ASSERT_EQ(f.fn(&p.ip, &out, &src.img), FEN_OK);

  EXPECT_TRUE(src.guardsIntact() && sep.guardsIntact());
  for (int pl = 1; pl < src.num_planes; ++pl) EXPECT_EQ(src.mem[pl], orig.mem[pl]) << "chroma";
  if (!in_place) EXPECT_TRUE(src.samePixels(orig)) << "the source changed";
  const Plane sp{orig.mem[0].data(), orig.img.pitch, 1, 0, w, h, f32 ? Kind::kF32 : Kind::kU8};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const fen_Uint32 v = reference(f, sp, x, y);
      memcpy(&want[(size_t)y * out.pitch + (size_t)x * bytes], &v, bytes);
    }
  const std::vector<fen_Uint8> &got = in_place ? src.mem[0] : sep.mem[0];
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "row " << i / out.pitch << " byte " << i % out.pitch;
}

// Widths around the vector blocks (16 and 32 bytes, 4 floats) and below the
// windows, heights below and above the band counts; no executor, one band,
// three, more bands than rows, the 16-band ceiling, a Pel back end.
TEST(ImageProcRankBuffered, EveryPathEqualsTheReference) {
  const int widths[] = {1, 2, 3, 4, 5, 6, 9, 15, 16, 17, 18, 21, 31, 32, 33, 37, 64, 70};
  const int heights[] = {1, 2, 3, 5, 40};
  const fen_Int32 queues[] = {0, 1, 3, 20, -4};
  std::mt19937 rng(70);
  int turn = 0;
  for (const Buffered &f : kFilters)
    for (const Pair &pr : kPairs)
      for (bool in_place : {false, true})
        for (int w : widths)
          for (int h : heights) {
            check(f, pr, in_place, queues[turn++ % 5], w, h, rng);
            if (HasFatalFailure()) return;
          }
}

// The same float image through every path gives the same bits, NaNs and
// signed zeros included.
TEST(ImageProcRankBuffered, FloatPathsAgree) {
  std::mt19937 rng(71);
  for (const Buffered &f : kFilters)
    for (fen_Int32 q : {0, 3, 20, -4})
      for (bool in_place : {false, true}) {
        check(f, kPairs[3], in_place, q, 19, 23, rng);
        if (HasFatalFailure()) return;
      }
}

TEST(ImageProcRankBuffered, WorkedValues) {
  Proc &p = procFor(0);
  auto run = [&](Filter fn, int w, int h, std::vector<int> in) {
    TestImage im(p.e(), w, h, F("UINT8"), 2);
    for (int i = 0; i < w * h; ++i) im.at<fen_Uint8>(i % w, i / w) = (fen_Uint8)in[i];
    EXPECT_EQ(fn(&p.ip, &im.img, &im.img), FEN_OK);
    std::vector<int> out;
    for (int i = 0; i < w * h; ++i) out.push_back(im.at<fen_Uint8>(i % w, i / w));
    return out;
  };
  using V = std::vector<int>;
  // 5x5, width 6: column 5 takes columns 3 to 5, column 3 columns 1 to 5.
  EXPECT_EQ(run(fen_ImageProc_filterRankMax5x5, 6, 1, {9, 1, 2, 3, 4, 5}), (V{9, 9, 9, 5, 5, 5}));
  // Three rows: every output row takes all three.
  EXPECT_EQ(run(fen_ImageProc_filterRankMax5x5, 1, 3, {1, 7, 2}), (V{7, 7, 7}));
  // One row: horizontal neighbours only.
  EXPECT_EQ(run(fen_ImageProc_filterRankMin3x3, 4, 1, {200, 0x80, 0x7F, 0xFF}), (V{0x80, 0x7F, 0x7F, 0x7F}));
  EXPECT_EQ(run(fen_ImageProc_filterRankMax3x3, 3, 2, {1, 2, 3, 4, 5, 6}), (V{5, 6, 6, 5, 6, 6}));
}

// Refused calls: FEN_ERROR_PARAM before anything is read, written or taken
// from the arena.
TEST(ImageProcRankBuffered, RefusedCallsChangeNothing) {
  Proc &p = procFor(3);
  std::mt19937 rng(72);
  TestImage a(p.e(), 20, 6, F("UINT8"), 4), b(p.e(), 20, 6, F("UINT8"), 4), c(p.e(), 21, 6, F("UINT8")),
      i420(p.e(), 20, 6, F("YUV420_PLANAR")), rgb(p.e(), 20, 6, F("RGB888")), i32(p.e(), 20, 6, F("INT32")),
      f(p.e(), 20, 6, F("FLOAT"), 8), b0(p.e(), 20, 6, F("UINT8"), 4), f0(p.e(), 20, 6, F("FLOAT"), 8);
  for (TestImage *t : {&a, &b, &c, &i420, &rgb, &i32, &f}) t->random(rng);
  b0.copyFrom(b);
  f0.copyFrom(f);
  fen_Image zero_w = a.img, narrow = a.img, view, misaligned = f.img;
  zero_w.width = 0;
  narrow.pitch = 10;
  fen_construct_Image(&view, nullptr);
  ASSERT_EQ(fen_Image_initSubImage(&view, &b.img, 1, 0, 19, 6), FEN_OK);
  view.width = 20;  // overlapping b one byte on
  fen_Image repitched = b.img;  // b's plane read at another pitch
  repitched.pitch = b.img.pitch - 1;
  misaligned.p_dat = (fen_Uint8 *)f.img.p_dat + 2;
  misaligned.width = 19;
  struct Case {
    const char *what;
    fen_ImageProc *self;
    fen_Image *dst, *src;
  } cases[] = {
      {"null object", nullptr, &b.img, &a.img},
      {"null destination", &p.ip, nullptr, &a.img},
      {"null source", &p.ip, &b.img, nullptr},
      {"UINT8 from YUV420_PLANAR", &p.ip, &b.img, &i420.img},
      {"FLOAT from UINT8", &p.ip, &f.img, &a.img},
      {"RGB888", &p.ip, &rgb.img, &rgb.img},
      {"INT32", &p.ip, &i32.img, &i32.img},
      {"widths differ", &p.ip, &b.img, &c.img},
      {"zero width", &p.ip, &zero_w, &zero_w},
      {"short pitch", &p.ip, &b.img, &narrow},
      {"overlapping images", &p.ip, &view, &b.img},
      {"in place at two pitches", &p.ip, &repitched, &b.img},
      {"misaligned floats", &p.ip, &misaligned, &misaligned},
  };
  const fen_Uint32 used = fen_Heap2_getUsedSize(&p.e()->heap);
  for (const Buffered &bf : kFilters)
    for (const Case &k : cases) {
      EXPECT_EQ(bf.fn(k.self, k.dst, k.src), FEN_ERROR_PARAM) << bf.name << ": " << k.what;
      EXPECT_TRUE(b.samePixels(b0) && f.samePixels(f0)) << bf.name << ": " << k.what;
      EXPECT_EQ(fen_Heap2_getUsedSize(&p.e()->heap), used) << bf.name << ": " << k.what;
    }
}

// An arena too small for the ring or the copy: FEN_ERROR_MALLOC, image
// untouched. A fork that fails after others succeeded (a Pel back end of 8
// entries, 8 bands of 32 rows, already holding 3 forks): the 5 bands
// forked are filtered and joined, the others keep their rows, and the
// fork's code comes back. A shut-down executor: its status, image
// untouched. Every arena is empty at the end (the fixtures check it).
TEST(ImageProcRankBuffered, FailuresAreReported) {
  std::mt19937 rng(73);
  for (fen_Int32 q : {0, 3}) {
    Proc p(q, 4096);
    TestImage im(p.e(), 1500, 8, F("UINT8")), im0(p.e(), 1500, 8, F("UINT8"));
    im.random(rng);
    im0.copyFrom(im);
    for (const Buffered &f : kFilters) {
      EXPECT_EQ(f.fn(&p.ip, &im.img, &im.img), FEN_ERROR_MALLOC) << f.name << " queue " << q;
      EXPECT_TRUE(im.samePixels(im0));
    }
  }
  for (const Buffered &f : kFilters) {
    if (f.radius != 1) continue;  // the 5x5 filter never forks
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << f.name << (in_place ? " in place" : " out of place"));
      runWithFailingFork(f.fn, in_place, 19, 256, 5, rng, [&](int x, int y, const Plane &sp, TestImage &before) {
        return y < 5 * 32 ? (fen_Uint8)reference(f, sp, x, y) : before.at<fen_Uint8>(x, y);
      });
      if (HasFatalFailure()) return;
    }
  }
  {
    Proc p(4);
    ASSERT_EQ(fen_ParallelExecutor_shutdown(p.x.get()), FEN_OK);
    TestImage im(p.e(), 40, 30, F("UINT8")), im0(p.e(), 40, 30, F("UINT8"));
    im.random(rng);
    im0.copyFrom(im);
    for (const Buffered &f : kFilters) {
      if (f.radius != 1) continue;
      const fen_Result r = f.fn(&p.ip, &im.img, &im.img);
      EXPECT_NE(r & 0x00020000u, 0u) << f.name;
      EXPECT_TRUE(im.samePixels(im0)) << f.name;
    }
  }
}

// An executor that was constructed but never initialised has no workers:
// both rank families run serially on it and give the serial result.
TEST(ImageProcRankBuffered, ANeverInitialisedExecutorRunsSerially) {
  Proc serial(0);
  Env xenv(1 << 20);
  fen_ParallelExecutor idle{};
  ASSERT_EQ(fen_construct_ParallelExecutor(&idle, &xenv.env), FEN_OK);
  fen_ImageProc ip;
  fen_construct_ImageProc(&ip, serial.e());
  fen_ImageProc_setParallelExecutor(&ip, &idle);
  const Filter filters[] = {fen_ImageProc_filterRankMax3x3, fen_ImageProc_filterRankMin3x3,
                            fen_ImageProc_filterRankMax5x5, fen_ImageProc_filterMax3x3,
                            fen_ImageProc_filterMin3x3,     fen_ImageProc_filterMedian3x3,
                            fen_ImageProc_filterMedianCross};
  std::mt19937 rng(91);
  for (const char *format : {"UINT8", "FLOAT"}) {
    TestImage src(serial.e(), 37, 300, F(format)), want(serial.e(), 37, 300, F(format)),
        got(serial.e(), 37, 300, F(format));
    src.random(rng);
    for (size_t i = 0; i < sizeof filters / sizeof filters[0]; ++i) {
      SCOPED_TRACE(testing::Message() << format << " filter " << i);
      ASSERT_EQ(filters[i](&serial.ip, &want.img, &src.img), FEN_OK);
      EXPECT_EQ(filters[i](&ip, &got.img, &src.img), FEN_OK);
      EXPECT_TRUE(got.samePixels(want));
    }
  }
  fen_destruct_ImageProc(&ip);
  EXPECT_EQ(fen_destruct_ParallelExecutor(&idle), FEN_OK);
}

// An arena of exactly the size the query gives (and the arena's own range
// overhead) serves every filter, serially and in the most bands.
TEST(ImageProcRankBuffered, TheSizeQueryCoversEveryPath) {
  std::mt19937 rng(74);
  for (const Pair &pr : kPairs)
    for (fen_Int32 q : {0, 40}) {
      const int w = 333, h = 61;
      const fen_Int32 need = fen_ImageProc_filterRank_getBufferSize(w, h, F(pr.src));
      ASSERT_GT(need, fen_Image_getSize(w, h, F(pr.src), 0));
      Proc p(q, (size_t)need + FEN_HEAP2_RANGE_OVERHEAD);
      Proc room(0);
      TestImage src(room.e(), w, h, F(pr.src)), dst(room.e(), w, h, F(pr.dst));
      src.random(rng);
      for (const Buffered &f : kFilters) EXPECT_EQ(f.fn(&p.ip, &dst.img, &src.img), FEN_OK) << f.name << " " << pr.src;
    }
  EXPECT_EQ(fen_ImageProc_filterRank_getBufferSize(10, 10, F("NO_SUCH_FORMAT")), 64);
  EXPECT_EQ(fen_ImageProc_filterRank_getBufferSize(7, 5, F("YUV420_PLANAR")), 72 + 64);
}

}  // namespace
