// The 3x3 rank filters (maximum, minimum, median, cross median) against a
// brute-force reference over the clamped window: every operation, in place
// and out of place, over widths around the 16-pixel vector blocks, heights
// on both sides of banding and executors of every size; every format pair;
// chroma, pitch padding and guard bytes untouched; the refused calls.
#include <algorithm>
#include <map>

#include "image_proc/fen_image_proc_rank.h"
#include "ip_fixture.h"

#ifdef FEN_TEST_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace ip_test;

namespace {

using Filter = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *);

struct Op {
  const char *name;
  Filter fn;
  bool cross;   // five-pixel cross instead of the 3x3 square
  int rank;     // index of the result among the sorted window samples; -1 the largest
};
const Op kOps[] = {
    {"max", fen_ImageProc_filterMax3x3, false, -1},
    {"min", fen_ImageProc_filterMin3x3, false, 0},
    {"median", fen_ImageProc_filterMedian3x3, false, 4},
    {"cross", fen_ImageProc_filterMedianCross, true, 2},
};

// One sample plane of a test image: `step` bytes a pixel, the sample at `offset`.
struct Plane {
  const fen_Uint8 *p;
  fen_Int32 pitch, step, offset, w, h;
  int at(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return p[(size_t)y * pitch + (size_t)x * step + offset];
  }
};

// The rank value of the window around (x, y), rows and columns clamped.
int reference(const Op &op, const Plane &s, int x, int y) {
  int v[9], n = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i)
      if (!op.cross || i == 0 || j == 0) v[n++] = s.at(x + i, y + j);
  for (int i = 1; i < n; ++i)  // insertion sort
    for (int j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
  return op.rank < 0 ? v[n - 1] : v[op.rank];
}

// How a format pair stores its samples: bytes a source pixel, bytes a
// destination pixel and which source bytes are filtered.
struct Pair {
  const char *src, *dst;  // dst NULL: in place
  int src_step, dst_step;
  unsigned filtered;
};
const Pair kPairs[] = {
    {"RGB888", nullptr, 3, 3, 7},           {"UINT8", nullptr, 1, 1, 1},
    {"YUV422_PLANAR", nullptr, 1, 1, 1},    {"YUV422_SEMIPLANAR", nullptr, 1, 1, 1},
    {"YVU422_SEMIPLANAR", nullptr, 1, 1, 1}, {"YUV420_PLANAR", nullptr, 1, 1, 1},
    {"YUV420_SEMIPLANAR", nullptr, 1, 1, 1}, {"YVU420_SEMIPLANAR", nullptr, 1, 1, 1},
    {"YUV444_PLANAR", nullptr, 1, 1, 1},    {"YUV422_YUYV", nullptr, 2, 2, 1},
    {"YUV422_YVYU", nullptr, 2, 2, 1},      {"YUV422_UYVY", nullptr, 2, 2, 2},
    {"YUV422_VYUY", nullptr, 2, 2, 2},      {"YUV444_YUV", nullptr, 3, 3, 1},
    {"YUV444_YVU", nullptr, 3, 3, 1},       {"YUV444_UYV", nullptr, 3, 3, 2},
    {"YUV444_VYU", nullptr, 3, 3, 2},       {"YUV444_UVY", nullptr, 3, 3, 4},
    {"YUV444_VUY", nullptr, 3, 3, 4},
    {"RGB888", "RGB888", 3, 3, 7},          {"UINT8", "UINT8", 1, 1, 1},
    {"YUV422_PLANAR", "UINT8", 1, 1, 1},    {"YUV422_SEMIPLANAR", "UINT8", 1, 1, 1},
    {"YVU422_SEMIPLANAR", "UINT8", 1, 1, 1}, {"YUV420_PLANAR", "UINT8", 1, 1, 1},
    {"YUV420_SEMIPLANAR", "UINT8", 1, 1, 1}, {"YVU420_SEMIPLANAR", "UINT8", 1, 1, 1},
    {"YUV444_PLANAR", "UINT8", 1, 1, 1},    {"YUV422_YUYV", "UINT8", 2, 1, 1},
    {"YUV422_YVYU", "UINT8", 2, 1, 1},      {"YUV422_UYVY", "UINT8", 2, 1, 2},
    {"YUV422_VYUY", "UINT8", 2, 1, 2},      {"YUV444_YUV", "UINT8", 3, 1, 1},
    {"YUV444_YVU", "UINT8", 3, 1, 1},       {"YUV444_UYV", "UINT8", 3, 1, 2},
    {"YUV444_VYU", "UINT8", 3, 1, 2},       {"YUV444_UVY", "UINT8", 3, 1, 4},
    {"YUV444_VUY", "UINT8", 3, 1, 4},
};
const Pair &pairOf(const char *src, const char *dst) {
  for (const Pair &p : kPairs)
    if (!strcmp(p.src, src) && ((!dst && !p.dst) || (dst && p.dst && !strcmp(p.dst, dst)))) return p;
  ADD_FAILURE() << src;
  return kPairs[0];
}

// Executors kept across cases: 0 none, n > 0 a wait queue of n places (n
// bands), n < 0 a fen_Pel back end of -n entries (2 x -n bands).
Proc &procFor(fen_Int32 queue) {
  static auto *procs = new std::map<fen_Int32, std::unique_ptr<Proc>>;  // kept to the end
  auto &p = (*procs)[queue];
  if (!p) p.reset(new Proc(queue, 8u << 20));
  return *p;
}

// Filters one random image by one pair and checks every byte of the result:
// filtered samples equal the reference, every other byte (chroma planes,
// packed chroma, pitch padding, rows of alignment, guards) keeps its value.
void check(const Op &op, const Pair &pr, fen_Int32 queue, int w, int h, std::mt19937 &rng) {
  SCOPED_TRACE(testing::Message() << op.name << " " << pr.src << " -> " << (pr.dst ? pr.dst : "in place") << " "
                                  << w << "x" << h << " queue " << queue);
  Proc &p = procFor(queue);
  TestImage src(p.e(), w, h, F(pr.src), 3);
  src.random(rng);
  TestImage orig(p.e(), w, h, F(pr.src), 3);
  orig.copyFrom(src);
  std::unique_ptr<TestImage> sep;
  if (pr.dst) {
    sep.reset(new TestImage(p.e(), w, h, F(pr.dst), 5));
    sep->random(rng);
  }
  TestImage &out = pr.dst ? *sep : src;
  TestImage before(p.e(), w, h, F(pr.dst ? pr.dst : pr.src), pr.dst ? 5 : 3);
  before.copyFrom(out);

  ASSERT_EQ(op.fn(&p.ip, &out.img, &src.img), FEN_OK);

  if (pr.dst) {
    EXPECT_TRUE(src.samePixels(orig)) << "the source changed";
  }
  EXPECT_TRUE(out.guardsIntact());
  for (int pl = 1; pl < out.num_planes; ++pl) EXPECT_EQ(out.mem[pl], before.mem[pl]) << "plane " << pl;
  const fen_Int32 pitch = out.img.pitch;
  const std::vector<fen_Uint8> &got = out.mem[0], &old = before.mem[0];
  for (size_t i = 0; i < out.plane_bytes[0]; ++i) {
    const int y = (int)(i / pitch), b = (int)(i % pitch), x = b / pr.dst_step, s = b % pr.dst_step;
    int want = old[i];
    if (y < h && x < w) {
      const int ch = pr.dst_step == 1 ? __builtin_ctz(pr.filtered) : s;
      if ((pr.filtered >> ch) & 1u) {
        const Plane sp{orig.mem[0].data(), orig.img.pitch, pr.src_step, ch, w, h};
        want = reference(op, sp, x, y);
      }
    }
    ASSERT_EQ(got[i], want) << "row " << y << " byte " << b;
  }
}

TEST(ImageProcRank, EveryOperationWidthHeightAndExecutorEqualsTheReference) {
  const int widths[] = {2, 3, 5, 6, 9, 10, 17, 18, 19, 33, 34};
  const int heights[] = {1, 2, 3, 255, 256, 259};
  // The byte-plane formats in turn, in place and into UINT8.
  const char *planes[] = {"UINT8", "YUV420_SEMIPLANAR", "YUV422_PLANAR", "YVU420_SEMIPLANAR", "YUV444_PLANAR"};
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
            const fen_Int32 q = queues[qi], w = widths[wi];
            if (h >= 255 && wi % 3 != qi % 3) continue;
            const char *f = planes[turn++ % 5];
            check(op, pairOf(f, in_place ? nullptr : "UINT8"), q, w, h, rng);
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
      i420(p.e(), 20, 6, F("YUV420_PLANAR"));
  for (TestImage *t : {&a, &b, &c, &d, &nv12, &nv12b, &yuyv, &yuyv2, &bgr, &i420}) t->random(rng);
  TestImage a0(p.e(), 20, 6, F("UINT8"), 4), b0(p.e(), 20, 6, F("UINT8"), 4);
  a0.copyFrom(a);
  b0.copyFrom(b);
  // An empty image and a view over a's own rows (overlapping, different start).
  fen_Image empty, zero_w, view, shared_y, packed_y, narrow;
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
      {"short pitch", &p.ip, &narrow, &a.img, FEN_ERROR_PARAM},
  };
  for (const Op &op : kOps)
    for (const Case &k : cases) {
      EXPECT_EQ(op.fn(k.self, k.dst, k.src), k.want) << op.name << ": " << k.what;
      EXPECT_TRUE(a.samePixels(a0) && b.samePixels(b0)) << op.name << ": " << k.what;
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
    const Plane sp{(const fen_Uint8 *)src.img.p_dat, src.img.pitch, 1, 0, w, h};
    for (const Op &op : kOps) {
      if (op.cross) continue;
      const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
      if (op.rank < 0)
        cv::dilate(m, want, k, {-1, -1}, 1, cv::BORDER_REPLICATE);
      else if (op.rank == 0)
        cv::erode(m, want, k, {-1, -1}, 1, cv::BORDER_REPLICATE);
      else
        cv::medianBlur(m, want, 3);
      ASSERT_EQ(op.fn(&p.ip, &dst.img, &src.img), FEN_OK);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(reference(op, sp, x, y), want.at<fen_Uint8>(y, x)) << op.name << " " << x << "," << y;
          ASSERT_EQ(dst.at<fen_Uint8>(x, y), want.at<fen_Uint8>(y, x)) << op.name << " " << x << "," << y;
        }
    }
  }
}
#endif

}  // namespace
