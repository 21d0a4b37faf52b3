// The ImageProc2 3x3 maximum and minimum on the pool against the rank
// filters' reference models: every format pair, in place and out of place,
// on pools of every size from none to 16 workers, images with fewer rows
// than workers; floats dense in zeros of both signs; a pool that times out;
// the refused calls and their reports.
#include <thread>

#include "fen_test_log.h"
#include "fen_test_placements.h"
#include "image_proc2/fen_image_proc2.h"
#include "ip2_fixture.h"
#include "rank_model.h"

using namespace rank_test;

namespace {

using Filter = fen_Result (*)(fen_ImageProc2 *, fen_Image *, fen_Image *);
struct Op {
  const char *name;
  Filter fn;
  Rank rank;
};
const Op kOps[] = {
    {"max", fen_ImageProc2_filterMax3x3, Rank::kMax},
    {"min", fen_ImageProc2_filterMin3x3, Rank::kMin},
};

// Pools kept across cases: 0 none, else `workers` workers with the caller.
fen_Pel *poolOf(fen_Int32 workers) {
  static auto *pools = new std::map<fen_Int32, std::unique_ptr<ip2_test::Pool>>;  // kept to the end
  auto &p = (*pools)[workers];
  if (!p) p.reset(new ip2_test::Pool(workers));
  return p->get();
}

// One filter call checked against the model, on a pool of `workers`.
void check(const Op &op, const Pair &pr, fen_Int32 workers, int w, int h, std::mt19937 &rng, FloatNoise noise = {}) {
  SCOPED_TRACE(testing::Message() << op.name << " " << pr.src << " -> " << (pr.dst ? pr.dst : "in place") << " "
                                  << w << "x" << h << " workers " << workers << " -0 per mille " << noise.minus_zero
                                  << (noise.mostly_zeros ? " among mostly zeros" : ""));
  ip2_test::Env env(256u << 10);
  fen_ImageProc2 ip;
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  ASSERT_EQ(fen_ImageProc2_setPel(&ip, poolOf(workers)), FEN_OK);
  checkPair(op.rank, pr, &env.env, w, h, rng, [&](fen_Image *d, fen_Image *s) { return op.fn(&ip, d, s); }, noise);
  EXPECT_EQ(fen_destruct_ImageProc2(&ip), FEN_OK);
}

// Every pair of both operations on every pool size, the sizes taken in
// turn: widths around the vector blocks, heights below, at and above the
// worker counts.
TEST(ImageProc2Rank, EveryPairOperationAndWorkerCountEqualsTheReference) {
  const int widths[] = {1, 2, 3, 5, 6, 9, 17, 18, 19, 34};
  const int heights[] = {1, 2, 3, 7, 16, 17, 40};
  std::mt19937 rng(65);
  int turn = 0;
  for (const Op &op : kOps)
    for (const Pair &pr : kPairs)
      for (fen_Int32 workers = 0; workers <= 16; ++workers) {
        ++turn;
        check(op, pr, workers, widths[turn % 10], heights[turn % 7], rng);
        if (HasFatalFailure()) return;
      }
}

// Floats without NaN, where whole blocks of the inner pixels may take the
// forms of numbers: zeros of both signs (windows with and without a -0),
// infinities and subnormals, and samples mostly zeros, so that most
// results are zeros of either sign beside a -0 or not; every width past
// the third block of eight, in place and out of place, without a pool and
// in bands on pools of 3 and 8 workers.
TEST(ImageProc2Rank, FloatNumbersEqualTheReference) {
  std::mt19937 rng(70);
  const Pair &in_place = pairOf("FLOAT", nullptr), &out_of_place = pairOf("FLOAT", "FLOAT");
  const FloatNoise noises[] = {{0}, {3}, {40}, {0, true}, {20, true}, {350, true}};
  for (const Op &op : kOps)
    for (const FloatNoise &noise : noises) {
      for (int w = 1; w <= 42; ++w)
        for (int h : {1, 3, 11}) {
          check(op, (w + h) % 2 ? in_place : out_of_place, 0, w, h, rng, noise);
          if (HasFatalFailure()) return;
        }
      for (fen_Int32 workers : {3, 8})
        for (bool ip : {false, true}) {
          check(op, ip ? in_place : out_of_place, workers, 45, 59, rng, noise);
          if (HasFatalFailure()) return;
        }
    }
}

// A 16-worker pool on every height below 16, in place: the rows of bands
// that were never formed are not copied in, and the arena gets every
// scratch row back (the environment checks it).
TEST(ImageProc2Rank, FewerRowsThanWorkers) {
  std::mt19937 rng(66);
  for (const Op &op : kOps)
    for (int k = 0; k < kNumInPlace; ++k)
      for (int h = 1; h < 16; h += 1 + k % 3) check(op, kPairs[k], 16, 7 + k % 5, h, rng);
}

// An arena of the size query's answer serves the in-place call of every
// format on the largest pool (one band a row for the tall images).
TEST(ImageProc2Rank, TheSizeQueryCoversTheScratchRows) {
  std::mt19937 rng(69);
  ip2_test::Env images(1 << 20);
  for (const char *f : {"RGB888", "UINT8", "YUV420_SEMIPLANAR", "YUV422_YUYV", "YUV444_YUV", "UINT16", "INT32",
                        "FLOAT"})
    for (const Op &op : kOps) {
      const int w = 37, h = 20;
      ip2_test::Env env((size_t)fen_ImageProc2_getBufferSizeForFilter3x3(w, h));
      fen_ImageProc2 ip;
      ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, poolOf(16)), FEN_OK);
      TestImage im(&images.env, w, h, F(f), 4);
      im.random(rng);
      EXPECT_EQ(op.fn(&ip, &im.img, &im.img), FEN_OK) << f;
      EXPECT_EQ(fen_destruct_ImageProc2(&ip), FEN_OK);
    }
}

// A task that holds its worker until `release` is set.
std::atomic<int> holding{0};
std::atomic<bool> release{false};
fen_Result hold(void *, fen_Int32, const fen_PelContext *) {
  holding.fetch_add(1);
  while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return FEN_OK;
}

// The pool's workers held by other work: the call times out, its band
// tasks never run, its scratch rows go back to the arena, and nothing of it
// runs once the workers are free again.
TEST(ImageProc2Rank, ATimedOutCallLeavesNoTaskBehind) {
  ip2_test::Env pool_env(1 << 16), env(1 << 20);
  fen_Pel pel{};
  ASSERT_EQ(fen_construct_Pel(&pel, &pool_env.env), FEN_OK);
  pel.params.num_cores = 2;
  pel.params.caller_joins = 0;
  pel.params.timeout_msec = 100;
  ASSERT_EQ(fen_Pel_init(&pel), FEN_OK);
  holding = 0;
  release = false;
  static constexpr fen_PelKernel kHold = fen_PelKernelFor<hold>();
  ASSERT_EQ(fen_Pel_enqueueKernel(&pel, &kHold, nullptr, 2, 0, nullptr, nullptr), FEN_OK);
  while (holding.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  fen_ImageProc2 ip;
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  ASSERT_EQ(fen_ImageProc2_setPel(&ip, &pel), FEN_OK);
  std::mt19937 rng(67);
  for (const Op &op : kOps)
    for (bool in_place : {true, false}) {
      TestImage src(&env.env, 9, 12, F("UINT8"), 3), dst(&env.env, 9, 12, F("UINT8"), 3),
          before(&env.env, 9, 12, F("UINT8"), 3);
      src.random(rng);
      dst.random(rng);
      TestImage &out = in_place ? src : dst;
      before.copyFrom(out);
      EXPECT_TRUE(FEN_IS_ERROR(op.fn(&ip, &out.img, &src.img) & FEN_ERROR_TIMEOUT)) << op.name;
      EXPECT_TRUE(out.samePixels(before)) << op.name << (in_place ? " in place" : "");
    }
  release = true;
  EXPECT_EQ(fen_Pel_finish(&pel), FEN_OK);
  EXPECT_EQ(holding.load(), 2) << "only the holding tasks ran";
  EXPECT_EQ(fen_destruct_ImageProc2(&ip), FEN_OK);
  EXPECT_EQ(fen_destruct_Pel(&pel), FEN_OK);
}

// Refused calls return their code, leave both images as they were and print
// the stabiliser build's report naming the check; an arena too small for
// the scratch rows reports the driver's call.
// Planes that share a byte without being one plane at one pitch are
// refused before a byte is written; planes that share none (side by side in
// one buffer, the fields of a frame) are filtered as planes apart are.
TEST(ImageProc2Rank, PlanesSharingNoByteAreServedAndOthersRefused) {
  std::mt19937 rng(69);
  for (const Op &op : kOps)
    for (fen_Int32 workers : {0, 3}) {
      SCOPED_TRACE(testing::Message() << op.name << ", workers " << workers);
      ip2_test::Env env(1 << 20);
      fen_ImageProc2 ip;
      ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, poolOf(workers)), FEN_OK);
      fen_test::LogCapture log;  // the refusals' check reports
      const fen_test::PlacedPlane plane{37, 23, "UINT8", 0};
      fen_test::expectPlacements(
          &env.env, plane, plane, nullptr, [&](fen_Image *a, fen_Image *b, fen_Image *) { return op.fn(&ip, a, b); },
          FEN_ERROR_PARAM, rng);
      EXPECT_EQ(fen_destruct_ImageProc2(&ip), FEN_OK);
    }
}

TEST(ImageProc2Rank, RefusedCallsReportAndLeaveTheImages) {
  ip2_test::Env env(1 << 20);
  fen_ImageProc2 ip;
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  std::mt19937 rng(68);
  TestImage a(&env.env, 8, 6, F("UINT8"), 3), b(&env.env, 8, 6, F("UINT8"), 3), narrow(&env.env, 7, 6, F("UINT8"), 3),
      low(&env.env, 8, 5, F("UINT8"), 3), yuv(&env.env, 8, 6, F("YUV420_SEMIPLANAR"), 3),
      yuv2(&env.env, 8, 6, F("YUV420_SEMIPLANAR"), 3), u16(&env.env, 8, 6, F("UINT16"), 3);
  for (TestImage *t : {&a, &b, &yuv, &yuv2}) t->random(rng);
  TestImage a0(&env.env, 8, 6, F("UINT8"), 3), b0(&env.env, 8, 6, F("UINT8"), 3);
  a0.copyFrom(a);
  b0.copyFrom(b);
  fen_Image empty = a.img;
  empty.height = 0;
  fen_Image overlap = b.img;
  overlap.p_dat = (fen_Uint8 *)a.img.p_dat + a.img.pitch;
  fen_Image repitched = a.img;  // a's plane at another pitch: not "in place"
  repitched.pitch = a.img.pitch - 1;
  struct Case {
    const char *text;
    fen_ImageProc2 *self;
    fen_Image *dst, *src;
    fen_Result want;
  } cases[] = {
      {"`p_dimg != 0' is false, jump to L_exit.", &ip, nullptr, nullptr, FEN_ERROR_PARAM},
      {"`p_simg != 0' is false, jump to L_exit.", &ip, &a.img, nullptr, FEN_ERROR_PARAM},
      {"`(0 < p_dimg->width) && (0 < p_dimg->height)' is false, jump to L_exit.", &ip, &empty, &empty,
       FEN_ERROR_UNSUPPORTED},
      {"`(p_dimg->width == p_simg->width )' is false, jump to L_exit.", &ip, &narrow.img, &low.img,
       FEN_ERROR_UNSUPPORTED},
      {"`(p_dimg->height == p_simg->height)' is false, jump to L_exit.", &ip, &low.img, &a.img,
       FEN_ERROR_UNSUPPORTED},
      {"`FEN_ERROR_UNSUPPORTED' failed (returns 0x80000010), jump to L_exit.", &ip, &yuv2.img, &yuv.img,
       FEN_ERROR_UNSUPPORTED},
      {"`FEN_ERROR_UNSUPPORTED' failed (returns 0x80000010), jump to L_exit.", &ip, &u16.img, &a.img,
       FEN_ERROR_UNSUPPORTED},
      {"`filter_3x3_u8(self, p_dimg, p_simg)' failed (returns 0x80000001), jump to L_exit.", &ip, &overlap,
       &a.img, FEN_ERROR_PARAM},
      {"`filter_3x3_u8(self, p_dimg, p_simg)' failed (returns 0x80000001), jump to L_exit.", &ip, &repitched,
       &a.img, FEN_ERROR_PARAM},
      {"`self != 0' is false, jump to L_exit.", nullptr, &b.img, &a.img, FEN_ERROR_PARAM},
  };
  for (const Op &op : kOps)
    for (const Case &c : cases) {
      fen_test::LogCapture log;
      EXPECT_EQ(op.fn(c.self, c.dst, c.src), c.want) << op.name << " " << c.text;
      const std::string file = op.rank == Rank::kMax ? "fen_image_proc2_filter_max_3x3.cpp:"
                                                     : "fen_image_proc2_filter_min_3x3.cpp:";
      const std::string func = op.rank == Rank::kMax ? "fen_ImageProc2_filterMax3x3" : "fen_ImageProc2_filterMin3x3";
      const auto lines = log.lines();
      ASSERT_FALSE(lines.empty()) << c.text;
      const std::string &last = lines.back();
      EXPECT_EQ(last.rfind(file, 0), 0u) << last;
      EXPECT_NE(last.find(":" + func + "(): " + c.text), std::string::npos) << last;
      EXPECT_TRUE(a.samePixels(a0) && b.samePixels(b0));
    }

  // The scratch rows do not fit: the driver's own report, then the entry's.
  ip2_test::Env tiny(4096);
  fen_ImageProc2 small;
  ASSERT_EQ(fen_construct_ImageProc2(&small, &tiny.env), FEN_OK);
  TestImage big(&env.env, 4000, 4, F("UINT8"), 0), big0(&env.env, 4000, 4, F("UINT8"), 0);
  big.random(rng);
  big0.copyFrom(big);
  for (const Op &op : kOps) {
    fen_test::LogCapture log;
    EXPECT_EQ(op.fn(&small, &big.img, &big.img), FEN_ERROR_MALLOC);
    EXPECT_TRUE(big.samePixels(big0));
    EXPECT_EQ(log.count("fen_image_proc2_filter_3x3_impl.h:"), 1) << testing::PrintToString(log.lines());
    EXPECT_EQ(log.count(":filter_3x3_u8(): `fen_Image_init(&buf, w, 2 * den, NULL, dst->format)' failed (returns "
                        "0x80000004), jump to L_exit."),
              1);
    EXPECT_EQ(log.count("`filter_3x3_u8(self, p_dimg, p_simg)' failed (returns 0x80000004), jump to L_exit."), 1);
  }
}

}  // namespace
