// The 3x3 rank filters (maximum, minimum, median, cross median) against
// reference models over the clamped window: every operation, in place and
// out of place, over widths around the vector blocks, heights on both sides
// of banding and executors of every size; every format pair, byte, 16-bit,
// 32-bit and float; chroma, pitch padding and guard bytes untouched; the
// float NaN and signed-zero rules with their worked examples; the refused
// and failing calls.
#include "image_proc/fen_image_proc_rank.h"
#include "image_proc/fen_image_proc_rank_frame.h"
#include "rank_model.h"

#ifdef FEN_TEST_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace rank_test;

namespace {

using Filter = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *);

// The small images of these tests take the banded paths too: here every
// band repays its fork and join (the rule itself is tested apart).
[[maybe_unused]] const bool kEveryBandRepays = (fen_ImageProc_minBandBytes = 1, true);

struct Op {
  const char *name;
  Filter fn;
  Rank rank;
};
const Op kOps[] = {
    {"max", fen_ImageProc_filterMax3x3, Rank::kMax},
    {"min", fen_ImageProc_filterMin3x3, Rank::kMin},
    {"median", fen_ImageProc_filterMedian3x3, Rank::kMedian},
    {"cross", fen_ImageProc_filterMedianCross, Rank::kCross},
};

void check(const Op &op, const Pair &pr, fen_Int32 queue, int w, int h, std::mt19937 &rng, FloatNoise noise = {}) {
  SCOPED_TRACE(testing::Message() << op.name << " " << pr.src << " -> " << (pr.dst ? pr.dst : "in place") << " "
                                  << w << "x" << h << " queue " << queue << " -0 per mille " << noise.minus_zero);
  Proc &p = procFor(queue);
  checkPair(op.rank, pr, p.e(), w, h, rng, [&](fen_Image *d, fen_Image *s) { return op.fn(&p.ip, d, s); }, noise);
}

// Bands where they repay their fork and join: from 256 rows, at most one
// per worker, about one per MiB of source rows.
TEST(ImageProcRank, BandsOnlyWhereTheyRepayTheirForkAndJoin) {
  using fen_rank::bandsWorthForking;
  using fen_rank::kMinBandBytes;
  using fen_rank::kMinBandedRows;
  for (fen_Int32 workers = 1; workers <= 16; ++workers) {
    EXPECT_EQ(bandsWorthForking(workers, 255, 1 << 20, kMinBandedRows, kMinBandBytes, INT32_MAX), 1) << workers;
    EXPECT_EQ(bandsWorthForking(workers, 256, 1 << 20, kMinBandedRows, kMinBandBytes, INT32_MAX), workers) << workers;
    EXPECT_EQ(bandsWorthForking(workers, 256, 1 << 20, kMinBandedRows, kMinBandBytes, 16), workers) << workers;
    // 256 rows of 4 KiB: one MiB, one band.
    EXPECT_EQ(bandsWorthForking(workers, 256, 4096, kMinBandedRows, kMinBandBytes, INT32_MAX), 1) << workers;
  }
  struct Case {
    fen_Int32 workers, rows;
    fen_Int64 row_bytes;
    fen_Int32 min_rows, max_bands, bands;
  } cases[] = {
      {4, 1080, 1920, 256, INT32_MAX, 2},       // full-HD bytes: two bands of about 1 MiB
      {16, 1080, 1920, 256, INT32_MAX, 2},
      {4, 1080, 7680, 256, INT32_MAX, 4},       // full-HD floats: eight MiB
      {16, 1080, 7680, 256, INT32_MAX, 8},
      {16, 1080, 7680, 256, 5, 5},              // the ceiling
      {1, 1080, 7680, 256, INT32_MAX, 1},       // one worker never bands
      {0, 1080, 7680, 256, INT32_MAX, 1},       // an executor without workers
      {8, 1, 1 << 30, 1, INT32_MAX, 1},         // one band per row at most
      {8, 3, 1 << 30, 1, INT32_MAX, 3},
      {8, 256, 1536, 256, INT32_MAX, 1},        // 0.375 MiB rounds to no band: one
      {8, 256, 6144, 256, INT32_MAX, 2},        // 1.5 MiB rounds to two
      {8, 300, -5, 256, INT32_MAX, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bandsWorthForking(c.workers, c.rows, c.row_bytes, c.min_rows, kMinBandBytes, c.max_bands), c.bands)
        << c.workers << " workers, " << c.rows << " rows of " << c.row_bytes;
}

TEST(ImageProcRank, EveryOperationWidthHeightAndExecutorEqualsTheReference) {
  const int widths[] = {2, 3, 5, 6, 9, 10, 17, 18, 19, 33, 34};
  const int heights[] = {1, 2, 3, 255, 256, 259};
  std::mt19937 rng(63);
  int turn = 0;
  for (const Op &op : kOps)
    for (bool in_place : {true, false})
      for (int h : heights) {
        // none, 1, 3, 7, H and more than H bands; a Pel back end of 8 entries.
        const fen_Int32 queues[] = {0, 1, 3, 7, h, h + 5, -4};
        for (int qi = 0; qi < 7; ++qi)
          for (int wi = 0; wi < 11; ++wi) {
            // Tall images are the expensive ones: each takes a third of the
            // widths with each executor, every width with some of them.
            // Every layout comes in turn.
            const fen_Int32 q = queues[qi], w = widths[wi];
            if (h >= 255 && wi % 3 != qi % 3) continue;
            const int k = turn++ % kNumInPlace;
            check(op, kPairs[in_place ? k : kNumInPlace + k], q, w, h, rng);
            if (HasFatalFailure()) return;
          }
      }
}

TEST(ImageProcRank, EveryFormatPairEqualsTheReference) {
  std::mt19937 rng(64);
  const int sizes[][2] = {{1, 4}, {2, 1}, {17, 3}, {18, 5}, {33, 2}, {35, 256}};
  for (const Op &op : kOps)
    for (const Pair &pr : kPairs)
      for (const auto &s : sizes) {
        check(op, pr, s[1] >= 256 ? 3 : 0, s[0], s[1], rng);
        if (HasFatalFailure()) return;
      }
}

// Every width up to past the third vector block, where the float rows
// change between the IEEE and the select form, on NaN-rich noise; and tall
// images in bands of every kind, in place and out of place.
TEST(ImageProcRank, FloatFormsFollowTheWidth) {
  std::mt19937 rng(68);
  const Pair &in_place = pairOf("FLOAT", nullptr), &out_of_place = pairOf("FLOAT", "FLOAT");
  for (const Op &op : kOps) {
    for (int w = 1; w <= 22; ++w)
      for (int h : {1, 2, 4}) {
        check(op, w % 2 ? in_place : out_of_place, 0, w, h, rng);
        if (HasFatalFailure()) return;
      }
    for (fen_Int32 q : {3, 261, -4})
      for (int w : {6, 13}) {
        check(op, q == 3 ? out_of_place : in_place, q, w, 256, rng);
        if (HasFatalFailure()) return;
      }
  }
}

// Runs a filter on a FLOAT image of the given rows of bits, in place and
// out of place (both must agree), and returns the result's bits.
std::vector<fen_Uint32> runFloat(Filter fn, int w, int h, const std::vector<fen_Uint32> &in) {
  Proc &p = procFor(0);
  TestImage a(p.e(), w, h, F("FLOAT"), 8), b(p.e(), w, h, F("FLOAT"), 4);
  for (int i = 0; i < w * h; ++i) memcpy(&a.at<fen_Float32>(i % w, i / w), &in[i], 4);
  EXPECT_EQ(fn(&p.ip, &b.img, &a.img), FEN_OK);
  EXPECT_EQ(fn(&p.ip, &a.img, &a.img), FEN_OK);
  std::vector<fen_Uint32> out(w * h);
  for (int i = 0; i < w * h; ++i) {
    memcpy(&out[i], &a.at<fen_Float32>(i % w, i / w), 4);
    fen_Uint32 o;
    memcpy(&o, &b.at<fen_Float32>(i % w, i / w), 4);
    EXPECT_EQ(o, out[i]) << "in place and out of place differ at " << i;
  }
  return out;
}

// Floats without NaN, where whole blocks of the inner pixels may take the
// forms of numbers: zeros of both signs (windows with and without a -0),
// infinities and subnormals, every width past the third block of eight, in
// place and out of place, serial and in bands.
TEST(ImageProcRank, FloatNumbersEqualTheReference) {
  std::mt19937 rng(69);
  const Pair &in_place = pairOf("FLOAT", nullptr), &out_of_place = pairOf("FLOAT", "FLOAT");
  for (const Op &op : kOps)
    for (int minus_zero : {0, 3, 40}) {
      const FloatNoise noise{minus_zero};
      for (int w = 1; w <= 42; ++w)
        for (int h : {1, 3, 11}) {
          check(op, (w + h) % 2 ? in_place : out_of_place, 0, w, h, rng, noise);
          if (HasFatalFailure()) return;
        }
      for (fen_Int32 q : {3, -4})
        for (bool ip : {false, true}) {
          check(op, ip ? in_place : out_of_place, q, 45, 259, rng, noise);
          if (HasFatalFailure()) return;
        }
    }
}

// The worked float examples: NaNs and signed zeros through both forms.
TEST(ImageProcRank, FloatGoldenVectors) {
  constexpr fen_Uint32 N = 0x7FC00000u, S = 0x7F800001u, Q = 0x7FC00001u, Z = 0x00000000u, M = 0x80000000u;
  constexpr fen_Uint32 One = 0x3F800000u, Two = 0x40000000u, Three = 0x40400000u, Four = 0x40800000u,
                       Five = 0x40A00000u, Nine = 0x41100000u, Inf = 0x7F800000u, NInf = 0xFF800000u;
  using V = std::vector<fen_Uint32>;
  const Filter med = fen_ImageProc_filterMedian3x3, max = fen_ImageProc_filterMax3x3,
               min = fen_ImageProc_filterMin3x3, cross = fen_ImageProc_filterMedianCross;
  // Median: columns 1 to 4 pass on every NaN of their window, the select
  // columns drop a lone NaN unless it is the window's lower right sample.
  V img(21, One);
  img[7 + 1] = img[7 + 5] = N;
  EXPECT_EQ(runFloat(med, 7, 3, img), (V{N, N, N, One, N, One, One, One, N, N, One, N, One, One,  //
                                        One, N, N, One, N, One, One}));
  // A signalling NaN comes out of the IEEE form quieted, of the select form as it is.
  EXPECT_EQ(runFloat(med, 6, 2, V(12, S)), (V{S, Q, Q, Q, Q, S, S, Q, Q, Q, Q, S}));
  // Zeros of both signs: the select form keeps the window's upper left sample.
  EXPECT_EQ(runFloat(med, 3, 3, V{M, Z, Z, Z, Z, M, Z, M, Z}), (V{M, M, Z, M, M, Z, Z, Z, Z}));
  // The IEEE columns count the negative zeros of their window.
  EXPECT_EQ(runFloat(med, 6, 3, V{M, M, M, M, M, M, Z, Z, Z, Z, Z, Z, M, M, Z, M, M, Z}),
            (V{M, M, M, M, M, M, M, M, M, M, M, M, Z, Z, Z, Z, Z, Z}));
  EXPECT_EQ(runFloat(med, 2, 1, V{N, One}), (V{One, One}));
  EXPECT_EQ(runFloat(med, 2, 1, V{One, N}), (V{N, N}));
  EXPECT_EQ(runFloat(med, 2, 1, V{M, Z}), (V{M, M}));
  EXPECT_EQ(runFloat(med, 2, 1, V{Z, M}), (V{Z, Z}));
  EXPECT_EQ(runFloat(med, 3, 1, V{Five, One, Nine}), (V{Five, Five, Nine}));
  EXPECT_EQ(runFloat(med, 3, 3, V{Inf, NInf, Inf, NInf, Inf, NInf, Inf, NInf, Inf})[4], Inf);
  // Maximum, select form only below width 6.
  EXPECT_EQ(runFloat(max, 3, 1, V{N, One, Two}), (V{One, Two, Two}));
  EXPECT_EQ(runFloat(max, 3, 1, V{One, N, Two}), (V{N, Two, Two}));
  EXPECT_EQ(runFloat(max, 3, 1, V{M, Z, M}), (V{M, M, Z}));
  // Width 6: pixels 1 to 4 in the IEEE form; a NaN at 2 reaches 1 to 3 only.
  const V row6 = runFloat(max, 6, 1, V{One, Two, N, Three, Four, Five});
  EXPECT_EQ(row6, (V{Two, N, N, N, Five, Five}));
  EXPECT_EQ(runFloat(max, 6, 1, V{M, M, Z, M, M, M})[1], Z);
  // Minimum, select form (pixel (1, 1) of 3 x 3): a NaN drops what precedes it.
  EXPECT_EQ(runFloat(min, 3, 3, V{One, Five, N, Three, Three, Three, Four, Four, Four})[4], Three);
  EXPECT_EQ(runFloat(min, 3, 3, V{One, One, One, Three, Three, N, Four, Four, Four})[4], Four);
  EXPECT_EQ(runFloat(min, 3, 3, V{One, N, Five, Nine, Nine, Nine, Nine, Nine, Nine})[4], Five);
  EXPECT_EQ(runFloat(min, 3, 3, V{One, One, One, One, One, One, One, One, N})[4], N);
  EXPECT_EQ(runFloat(min, 3, 3, V{Z, Z, M, Z, Z, M, Z, Z, M})[4], Z);
  // Minimum in the IEEE form (pixel 1 of width 6): -0 wins over +0, any NaN wins.
  EXPECT_EQ(runFloat(min, 6, 1, V{Z, Z, M, Z, Z, Z})[1], M);
  EXPECT_EQ(runFloat(min, 6, 1, V{One, One, One, One, N, One})[3], N);
  // Cross median: ties come out as their value.
  EXPECT_EQ(runFloat(cross, 3, 3, V{Nine, Two, Nine, Five, Two, One, Nine, Two, Nine})[4], Two);
}

// Integer samples of every width compare in their own order.
TEST(ImageProcRank, WideIntegerOrder) {
  Proc &p = procFor(0);
  auto run = [&](Filter fn, const char *format, std::vector<fen_Int64> in) {
    const int w = (int)in.size();
    TestImage im(p.e(), w, 1, F(format), 4);
    for (int x = 0; x < w; ++x) {
      if (!strcmp(format, "UINT16"))
        im.at<fen_Uint16>(x, 0) = (fen_Uint16)in[x];
      else
        im.at<fen_Int32>(x, 0) = (fen_Int32)in[x];
    }
    EXPECT_EQ(fn(&p.ip, &im.img, &im.img), FEN_OK);
    for (int x = 0; x < w; ++x) in[x] = !strcmp(format, "UINT16") ? im.at<fen_Uint16>(x, 0) : im.at<fen_Int32>(x, 0);
    return in;
  };
  using V = std::vector<fen_Int64>;
  EXPECT_EQ(run(fen_ImageProc_filterMax3x3, "UINT16", {65535, 32768, 1}), (V{65535, 65535, 32768}));
  EXPECT_EQ(run(fen_ImageProc_filterMin3x3, "UINT16", {0xFFFF, 0x8000, 0x7FFF}), (V{0x8000, 0x7FFF, 0x7FFF}));
  EXPECT_EQ(run(fen_ImageProc_filterMax3x3, "INT32", {-1, 0, INT32_MIN}), (V{0, 0, 0}));
  EXPECT_EQ(run(fen_ImageProc_filterMin3x3, "INT32", {-1, 5, INT32_MAX}), (V{-1, -1, 5}));
  EXPECT_EQ(run(fen_ImageProc_filterMedian3x3, "UINT16", {5, 1, 9}), (V{5, 5, 9}));
  EXPECT_EQ(run(fen_ImageProc_filterMax3x3, "INT32", {INT32_MIN, INT32_MIN}), (V{INT32_MIN, INT32_MIN}));
}

// Steep patterns where the rank matters: a lone extreme vanishes under the
// median and the cross, spreads under the maximum; worked values.
TEST(ImageProcRank, WorkedValues) {
  Proc &p = procFor(0);
  auto run = [&](Filter fn, int w, int h, std::vector<int> in) {
    TestImage im(p.e(), w, h, F("UINT8"), 2);
    for (int i = 0; i < w * h; ++i) im.at<fen_Uint8>(i % w, i / w) = (fen_Uint8)in[i];
    EXPECT_EQ(fn(&p.ip, &im.img, &im.img), FEN_OK);
    std::vector<int> out;
    for (int i = 0; i < w * h; ++i) out.push_back(im.at<fen_Uint8>(i % w, i / w));
    return out;
  };
  EXPECT_EQ(run(fen_ImageProc_filterMedian3x3, 3, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90}),
            (std::vector<int>{20, 30, 30, 40, 50, 60, 70, 70, 80}));
  EXPECT_EQ(run(fen_ImageProc_filterMedian3x3, 2, 2, {200, 7, 3, 100}), (std::vector<int>{100, 7, 7, 100}));
  EXPECT_EQ(run(fen_ImageProc_filterMax3x3, 4, 1, {0, 255, 0, 0}), (std::vector<int>{255, 255, 255, 0}));
  EXPECT_EQ(run(fen_ImageProc_filterMin3x3, 3, 1, {0x80, 0x7F, 0x90}), (std::vector<int>{0x7F, 0x7F, 0x7F}));
  EXPECT_EQ(run(fen_ImageProc_filterMedianCross, 3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0}), std::vector<int>(9, 0));
  EXPECT_EQ(run(fen_ImageProc_filterMedianCross, 3, 1, {9, 1, 5}), (std::vector<int>{9, 1, 5}));
  // Width 1: each pixel's window is its own column.
  EXPECT_EQ(run(fen_ImageProc_filterMin3x3, 1, 4, {5, 9, 2, 7}), (std::vector<int>{5, 2, 2, 2}));
  EXPECT_EQ(run(fen_ImageProc_filterMedian3x3, 1, 4, {5, 9, 2, 7}), (std::vector<int>{5, 5, 7, 7}));
}

TEST(ImageProcRank, RefusedCallsLeaveBothImagesUntouched) {
  Proc &p = procFor(0);
  std::mt19937 rng(65);
  TestImage a(p.e(), 20, 6, F("UINT8"), 4), b(p.e(), 20, 6, F("UINT8"), 4), c(p.e(), 21, 6, F("UINT8")),
      d(p.e(), 20, 7, F("UINT8")), nv12(p.e(), 20, 6, F("YUV420_SEMIPLANAR")), nv12b(p.e(), 20, 6, F("YUV420_SEMIPLANAR")),
      yuyv(p.e(), 20, 6, F("YUV422_YUYV")), yuyv2(p.e(), 20, 6, F("YUV422_YUYV")), bgr(p.e(), 20, 6, F("BGR888")),
      i420(p.e(), 20, 6, F("YUV420_PLANAR")), f32(p.e(), 20, 6, F("FLOAT"), 8), u16(p.e(), 20, 6, F("UINT16")),
      i32(p.e(), 20, 6, F("INT32"));
  for (TestImage *t : {&a, &b, &c, &d, &nv12, &nv12b, &yuyv, &yuyv2, &bgr, &i420, &f32, &u16, &i32}) t->random(rng);
  TestImage a0(p.e(), 20, 6, F("UINT8"), 4), b0(p.e(), 20, 6, F("UINT8"), 4), f0(p.e(), 20, 6, F("FLOAT"), 8),
      i0(p.e(), 20, 6, F("INT32"));
  a0.copyFrom(a);
  b0.copyFrom(b);
  f0.copyFrom(f32);
  i0.copyFrom(i32);
  // An empty image and a view over a's own rows (overlapping, different start).
  fen_Image empty, zero_w, view, shared_y, packed_y, narrow, misaligned;
  fen_construct_Image(&empty, p.e());
  fen_construct_Image(&zero_w, p.e());
  zero_w = a.img;
  zero_w.width = 0;
  fen_construct_Image(&view, nullptr);
  ASSERT_EQ(fen_Image_initSubImage(&view, &a.img, 1, 0, 19, 6), FEN_OK);
  view.width = 20;  // the same size as b, one byte on from a
  shared_y = a.img;  // a UINT8 image over the luma plane of an NV12 image
  shared_y.p_dat = nv12.img.p_dat;
  shared_y.pitch = nv12.img.pitch;
  packed_y = a.img;  // a UINT8 image sharing the YUYV image's plane
  packed_y.p_dat = yuyv.img.p_dat;
  narrow = b.img;  // a pitch that does not hold a row
  narrow.pitch = 10;
  fen_Image repitched = b.img;  // b's plane at another pitch: not "in place"
  repitched.pitch = b.img.pitch - 4;
  misaligned = f32.img;  // float samples two bytes off their alignment
  misaligned.p_dat = (fen_Uint8 *)f32.img.p_dat + 2;
  misaligned.width = 19;
  struct Case {
    const char *what;
    fen_ImageProc *self;
    fen_Image *dst, *src;
    fen_Result want;
  } cases[] = {
      {"null destination", &p.ip, nullptr, &a.img, FEN_ERROR_PARAM},
      {"null source", &p.ip, &b.img, nullptr, FEN_ERROR_PARAM},
      {"null object", nullptr, &b.img, &a.img, FEN_ERROR_PARAM},
      {"empty destination", &p.ip, &empty, &a.img, FEN_ERROR_UNSUPPORTED},
      {"zero width", &p.ip, &zero_w, &b.img, FEN_ERROR_UNSUPPORTED},
      {"widths differ", &p.ip, &c.img, &a.img, FEN_ERROR_UNSUPPORTED},
      {"heights differ", &p.ip, &d.img, &a.img, FEN_ERROR_UNSUPPORTED},
      {"two NV12 images", &p.ip, &nv12b.img, &nv12.img, FEN_ERROR_UNSUPPORTED},
      {"two YUYV images", &p.ip, &yuyv2.img, &yuyv.img, FEN_ERROR_UNSUPPORTED},
      {"UINT8 over NV12 luma", &p.ip, &shared_y, &nv12.img, FEN_ERROR_UNSUPPORTED},
      {"UINT8 over YUYV", &p.ip, &packed_y, &yuyv.img, FEN_ERROR_UNSUPPORTED},
      {"BGR888", &p.ip, &bgr.img, &bgr.img, FEN_ERROR_UNSUPPORTED},
      {"UINT8 to I420", &p.ip, &i420.img, &a.img, FEN_ERROR_UNSUPPORTED},
      {"overlapping images", &p.ip, &view, &a.img, FEN_ERROR_PARAM},
      {"one plane at two pitches", &p.ip, &repitched, &b.img, FEN_ERROR_PARAM},
      {"one plane at two pitches, the other way", &p.ip, &b.img, &repitched, FEN_ERROR_PARAM},
      {"short pitch", &p.ip, &narrow, &a.img, FEN_ERROR_PARAM},
      {"FLOAT to UINT8", &p.ip, &a.img, &f32.img, FEN_ERROR_UNSUPPORTED},
      {"UINT16 to INT32", &p.ip, &i32.img, &u16.img, FEN_ERROR_UNSUPPORTED},
      {"UINT8 to FLOAT", &p.ip, &f32.img, &a.img, FEN_ERROR_UNSUPPORTED},
      {"misaligned floats", &p.ip, &misaligned, &misaligned, FEN_ERROR_PARAM},
  };
  for (const Op &op : kOps)
    for (const Case &k : cases) {
      EXPECT_EQ(op.fn(k.self, k.dst, k.src), k.want) << op.name << ": " << k.what;
      EXPECT_TRUE(a.samePixels(a0) && b.samePixels(b0) && f32.samePixels(f0) && i32.samePixels(i0))
          << op.name << ": " << k.what;
    }
}

// In place with an arena too small for the scratch rows: FEN_ERROR_MALLOC,
// image untouched. On an executor that was shut down no band runs: the
// status comes back and the image is untouched; nothing stays allocated
// (the fixtures' arenas must be empty at the end).
TEST(ImageProcRank, FailuresKeepTheImage) {
  std::mt19937 rng(66);
  {
    Proc p(0, 4096);
    TestImage im(p.e(), 2000, 8, F("UINT8")), im0(p.e(), 2000, 8, F("UINT8"));
    im.random(rng);
    im0.copyFrom(im);
    for (const Op &op : kOps) {
      EXPECT_EQ(op.fn(&p.ip, &im.img, &im.img), FEN_ERROR_MALLOC) << op.name;
      EXPECT_TRUE(im.samePixels(im0));
    }
  }
  for (fen_Int32 q : {4, -4}) {
    Proc p(q);
    ASSERT_EQ(fen_ParallelExecutor_shutdown(p.x.get()), FEN_OK);
    TestImage im(p.e(), 40, 300, F("UINT8")), im0(p.e(), 40, 300, F("UINT8"));
    im.random(rng);
    im0.copyFrom(im);
    for (const Op &op : kOps) {
      const fen_Result r = op.fn(&p.ip, &im.img, &im.img);
      EXPECT_FALSE(FEN_IS_ERROR(r)) << op.name;
      EXPECT_NE(r & 0x00020000u, 0u) << op.name;
      EXPECT_TRUE(im.samePixels(im0)) << op.name;
    }
  }
}

// A fork that fails after others succeeded ends the forking: the bands
// forked run and are joined, the others keep their rows, in place every
// band's first and last rows stay as they were (no copy-back), and the
// fork's code comes back. A Pel back end of 8 entries (8 bands of 32 rows)
// that already holds 3 forks takes 5 more.
TEST(ImageProcRank, AForkFailingAfterOthersKeepsTheRestOfTheImage) {
  std::mt19937 rng(69);
  const int rows_per_band = 32, forked = 5;
  for (const Op &op : kOps)
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << op.name << (in_place ? " in place" : " out of place"));
      runWithFailingFork(op.fn, in_place, 21, 8 * rows_per_band, forked, rng,
                         [&](int x, int y, const Plane &sp, TestImage &before) {
                           const int k = y / rows_per_band, first = k * rows_per_band;
                           const bool filtered =
                               k < forked && (!in_place || (y != first && y != first + rows_per_band - 1));
                           return filtered ? (fen_Uint8)reference(op.rank, sp, x, y) : before.at<fen_Uint8>(x, y);
                         });
      if (HasFatalFailure()) return;
    }
}

#ifdef FEN_TEST_WITH_OPENCV
// The reference and the filters against OpenCV's morphology and median
// (3x3, replicated borders) on full-range noise, once.
TEST(ImageProcRank, ReferenceAgreesWithOpenCv) {
  Proc &p = procFor(0);
  std::mt19937 rng(67);
  for (const auto &s : {std::pair{37, 29}, std::pair{2, 2}, std::pair{64, 3}}) {
    const int w = s.first, h = s.second;
    TestImage src(p.e(), w, h, F("UINT8")), dst(p.e(), w, h, F("UINT8"));
    src.random(rng);
    cv::Mat m(h, w, CV_8UC1, src.img.p_dat, src.img.pitch), want;
    const Plane sp{(const fen_Uint8 *)src.img.p_dat, src.img.pitch, 1, 0, w, h, Kind::kU8};
    for (const Op &op : kOps) {
      if (op.rank == Rank::kCross) continue;
      const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
      if (op.rank == Rank::kMax)
        cv::dilate(m, want, k, {-1, -1}, 1, cv::BORDER_REPLICATE);
      else if (op.rank == Rank::kMin)
        cv::erode(m, want, k, {-1, -1}, 1, cv::BORDER_REPLICATE);
      else
        cv::medianBlur(m, want, 3);
      ASSERT_EQ(op.fn(&p.ip, &dst.img, &src.img), FEN_OK);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(reference(op.rank, sp, x, y), want.at<fen_Uint8>(y, x)) << op.name << " " << x << "," << y;
          ASSERT_EQ(dst.at<fen_Uint8>(x, y), want.at<fen_Uint8>(y, x)) << op.name << " " << x << "," << y;
        }
    }
  }
}
#endif

}  // namespace
