// The face correction interface through the exported functions of
// libfennic_virore.so: buffer size and initialisation rules, the handle and
// parameter rules of every setter and getter, the lens-only path (equal to
// libfennic_rectiline.so's correction of the frame), face lists per frame,
// and a face near a corner made rounder while straight lines elsewhere stay
// straight. GL is Mesa's, through EGL's surfaceless platform.
#include <math.h>
#include <string.h>

#include <memory>

#include "face_api.h"
#include "rectiline_api.h"

namespace face_api_test {
namespace {

constexpr int kWidth = 480, kHeight = 320;
// Chroma of a skin tone (with luma 170: R, G, B near 208, 158, 135), the
// colour the generated networks mark.
constexpr uint8_t kSkinU = 108, kSkinV = 155;
constexpr int kNetworkHeap = 4 << 20;

fennic_RectilineFaceParams baseParams(int external = 1) {
  fennic_RectilineFaceParams p{};
  p.format = "YUV420_SEMIPLANAR";
  p.width = kWidth;
  p.height = kHeight;
  p.dfov = 100.0f;
  p.face_weight = 8;
  p.quality = 0;
  p.use_external_face_rect = external;
  p.accelerator = 4;
  return p;
}

// One instance in a work buffer of the size the library asks, with the
// generated networks passed through the option block.
struct Instance {
  std::vector<uint8_t> seg = networkFile("face_segmentation.box");
  std::vector<uint8_t> det = networkFile("face_detection.box");
  std::unique_ptr<uint8_t[]> buffer;
  fennic_RectilineFace handle = nullptr;
  uint32_t init_result = 0;
  explicit Instance(const fennic_RectilineFaceParams &p) {
    const int32_t size = api().getBufferSize(&p);
    buffer.reset(new uint8_t[size > 0 ? size : 1]);
    fennic_RectilineFaceDnnOption o{};
    o.model[0] = seg.data();
    o.model_size[0] = (int32_t)seg.size();
    o.heap_size[0] = kNetworkHeap;
    o.keep_aspect_ratio[0] = 1;
    o.model[1] = det.data();
    o.model_size[1] = (int32_t)det.size();
    o.heap_size[1] = kNetworkHeap;
    init_result = api().initializeWithDnn(&handle, buffer.get(), size, &p, &o);
  }
  ~Instance() {
    if (handle != nullptr) EXPECT_EQ(api().finalize(&handle), kOk);
  }
};

class FaceApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api().error.empty()) << api().error;
    ASSERT_FALSE(networkFile("face_segmentation.box").empty());
  }
};

TEST_F(FaceApi, BufferSizeRules) {
  const fennic_RectilineFaceParams base = baseParams();
  EXPECT_EQ((uint32_t)api().getBufferSize(nullptr), kParam);
  struct Case {
    const char *label;
    void (*edit)(fennic_RectilineFaceParams *);
    uint32_t expect;
  } cases[] = {
      {"width 319", [](fennic_RectilineFaceParams *p) { p->width = 319; }, kParam},
      {"width 8193", [](fennic_RectilineFaceParams *p) { p->width = 8193; }, kParam},
      {"width 321", [](fennic_RectilineFaceParams *p) { p->width = 321; }, kParam},
      {"height 318", [](fennic_RectilineFaceParams *p) { p->height = 318; }, kParam},
      {"mode 1", [](fennic_RectilineFaceParams *p) { p->distortion.mode = 1; }, kParam},
      {"planar", [](fennic_RectilineFaceParams *p) { p->format = "YUV420_PLANAR"; }, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    fennic_RectilineFaceParams p = base;
    c.edit(&p);
    EXPECT_EQ((uint32_t)api().getBufferSize(&p), c.expect) << c.label;
  }
  const int32_t external = api().getBufferSize(&base);
  ASSERT_GT(external, 50 << 20);
  fennic_RectilineFaceParams p = base;
  p.use_external_face_rect = 0;
  EXPECT_EQ(api().getBufferSize(&p) - external, 90 << 20);  // the detection arena
  p = base;
  p.accelerator = 2;
  EXPECT_EQ(api().getBufferSize(&p) - external, 70 << 20);  // 120 MiB in place of 50
  p = base;
  p.format = "YVU420_SEMIPLANAR";
  EXPECT_EQ(api().getBufferSize(&p), external);
}

TEST_F(FaceApi, InitializeRules) {
  const fennic_RectilineFaceParams base = baseParams();
  std::vector<uint8_t> buffer(1 << 20);
  fennic_RectilineFaceDnnOption none{};
  auto sentinel = reinterpret_cast<fennic_RectilineFace>(uintptr_t{0x1234});
  fennic_RectilineFace h = sentinel;
  EXPECT_EQ(api().initializeWithDnn(&h, buffer.data(), 1 << 20, nullptr, &none), kParam);
  EXPECT_EQ(api().initializeWithDnn(&h, buffer.data(), 1 << 20, &base, nullptr), kParam);
  fennic_RectilineFaceParams p = base;
  p.format = "YUV420_PLANAR";
  EXPECT_EQ(api().initialize(&h, buffer.data(), 1 << 20, &p), kUnsupported);
  EXPECT_EQ(h, sentinel);
  EXPECT_EQ(api().initialize(nullptr, buffer.data(), 1 << 20, &base), kParam);
  EXPECT_EQ(api().initialize(&h, nullptr, 1 << 20, &base), kParam);
  EXPECT_EQ(api().initialize(&h, buffer.data(), 0, &base), kParam);
  p = base;
  p.height = 321;
  EXPECT_EQ(api().initialize(&h, buffer.data(), 1 << 20, &p), kParam);
  EXPECT_EQ(h, sentinel);
  // From here on the handle is cleared.
  EXPECT_EQ(api().initialize(&h, buffer.data(), 64, &base), kSyscall);
  EXPECT_EQ(h, nullptr);
  // Accelerator 4 and above has no embedded network to load.
  h = sentinel;
  std::vector<uint8_t> big((size_t)api().getBufferSize(&base));
  EXPECT_EQ(api().initialize(&h, big.data(), (int32_t)big.size(), &base), kError);
  EXPECT_EQ(h, nullptr);
  // Distortion and inverse models of different modes.
  p = baseParams();
  p.distortion.mode = 2;
  p.distortion.center_x = 240;
  p.distortion.center_y = 160;
  {
    Instance bad(p);
    EXPECT_EQ(bad.init_result, kError);
    EXPECT_EQ(bad.handle, nullptr);
  }
  // A network file that is not one.
  std::vector<uint8_t> junk(600, 0x5A);
  fennic_RectilineFaceDnnOption o{};
  o.model[0] = junk.data();
  o.model_size[0] = (int32_t)junk.size();
  o.heap_size[0] = kNetworkHeap;
  h = sentinel;
  EXPECT_EQ(api().initializeWithDnn(&h, big.data(), (int32_t)big.size(), &base, &o), kError);
  EXPECT_EQ(h, nullptr);
  // Both networks, detection included, and a work buffer used again.
  Instance both(baseParams(0));
  EXPECT_EQ(both.init_result, kOk);
}

// The embedded networks: initialize alone, for the CPU family with its
// recipe (accelerator 0) and the large family without one (accelerator 2,
// with detection), in buffers of the size getBufferSize gives; a face frame
// through the CPU family is corrected.
TEST_F(FaceApi, EmbeddedNetworks) {
  for (int accelerator : {0, 2}) {
    SCOPED_TRACE(accelerator);
    fennic_RectilineFaceParams p = baseParams(accelerator == 0 ? 1 : 0);
    p.accelerator = accelerator;
    const int32_t size = api().getBufferSize(&p);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    fennic_RectilineFace h = nullptr;
    ASSERT_EQ(api().initialize(&h, buffer.get(), size, &p), kOk);
    ASSERT_EQ(api().setTargetSize(&h, 800), kOk);
    ASSERT_EQ(api().setLoopMax(&h, 2), kOk);
    Frame frame(kWidth, kHeight);
    frame.fill(100, 128, 128);
    for (int y = 60; y < 160; ++y)
      for (int x = 300; x < 380; ++x) frame.setPixel(x, y, 170, kSkinU, kSkinV);
    fennic_ImageBufferEx fb = frame.buffer();
    ASSERT_EQ(api().setImage(&h, &fb), kOk);
    if (accelerator == 0) {
      const fennic_FaceRect face = {300, 60, 380, 160};
      ASSERT_EQ(api().addFaceRect(&h, &face), kOk);
    }
    Frame out(kWidth, kHeight);
    fennic_ImageBufferEx ob = out.buffer();
    EXPECT_EQ(api().process(&h, &ob), kOk);
    fennic_FaceRect rects[10];
    int32_t n = 10;
    EXPECT_EQ(api().getFaceRects(&h, rects, &n), kOk);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(api().finalize(&h), kOk);
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(FaceApi, VersionAndSegmentationFlags) {
  EXPECT_STREQ(api().getVersion(), "Fennic Rectiline Ver.2.0.0 2020/3/27");
  for (auto fn : {api().getIsZQASegmentationSupported, api().getIsZQPSegmentationSupported,
                  api().getIsZQVSegmentationSupported}) {
    int32_t v = 7;
    EXPECT_EQ(fn(&v), kOk);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(fn(nullptr), kParam);
  }
}

TEST_F(FaceApi, HandleAndParameterRules) {
  Instance in(baseParams());
  ASSERT_EQ(in.init_result, kOk);
  fennic_RectilineFace *h = &in.handle;
  // Defaults.
  int32_t i = -1;
  float f = 0, a = 0, b = 0, c = 0, d = 0;
  double s = 0;
  EXPECT_EQ(api().getImageRotation(h, &i), kOk);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(api().getZoomRatio(h, &f), kOk);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(api().getLoopMax(h, &i), kOk);
  EXPECT_EQ(i, 10);
  EXPECT_EQ(api().getTargetSize(h, &i), kOk);
  EXPECT_EQ(i, 7000);
  EXPECT_EQ(api().getDfovAdjust(h, &f), kOk);
  EXPECT_EQ(f, 1.1f);
  EXPECT_EQ(api().getCorrectionStrength(h, &s), kOk);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(api().getFaceRectExtendRatio(h, &a, &b, &c, &d), kOk);
  EXPECT_EQ(std::vector<float>({a, b, c, d}), std::vector<float>({0.8f, 1.4f, 0.8f, 1.4f}));

  // Setters: value, expected result, and the value read back after it.
  struct Case {
    const char *label;
    uint32_t (*set)(fennic_RectilineFace *);
    uint32_t expect;
  } cases[] = {
      {"rotation 4", [](fennic_RectilineFace *x) { return api().setImageRotation(x, 4); }, kParam},
      {"rotation -1", [](fennic_RectilineFace *x) { return api().setImageRotation(x, -1); }, kParam},
      {"rotation 3", [](fennic_RectilineFace *x) { return api().setImageRotation(x, 3); }, kOk},
      {"zoom 0.99", [](fennic_RectilineFace *x) { return api().setZoomRatio(x, 0.99f); }, kParam},
      {"zoom 8.01", [](fennic_RectilineFace *x) { return api().setZoomRatio(x, 8.01f); }, kParam},
      {"zoom NaN", [](fennic_RectilineFace *x) { return api().setZoomRatio(x, NAN); }, kParam},
      {"zoom 8", [](fennic_RectilineFace *x) { return api().setZoomRatio(x, 8.0f); }, kOk},
      {"zoom 1", [](fennic_RectilineFace *x) { return api().setZoomRatio(x, 1.0f); }, kOk},
      {"target 99", [](fennic_RectilineFace *x) { return api().setTargetSize(x, 99); }, kParam},
      {"target 60001", [](fennic_RectilineFace *x) { return api().setTargetSize(x, 60001); }, kParam},
      {"target 1500", [](fennic_RectilineFace *x) { return api().setTargetSize(x, 1500); }, kOk},
      {"loop 0", [](fennic_RectilineFace *x) { return api().setLoopMax(x, 0); }, kParam},
      {"loop 1001", [](fennic_RectilineFace *x) { return api().setLoopMax(x, 1001); }, kParam},
      {"loop 6", [](fennic_RectilineFace *x) { return api().setLoopMax(x, 6); }, kOk},
      {"algorithm 3", [](fennic_RectilineFace *x) { return api().setRenderingAlgorithm(x, 3); }, kAlgorithm},
      {"algorithm -1", [](fennic_RectilineFace *x) { return api().setRenderingAlgorithm(x, -1); }, kAlgorithm},
      {"algorithm 0", [](fennic_RectilineFace *x) { return api().setRenderingAlgorithm(x, 0); }, kOk},
      {"ratio -0.1", [](fennic_RectilineFace *x) { return api().setFaceRectExtendRatio(x, 1, -0.1f, 1, 1); }, kParam},
      {"ratio NaN", [](fennic_RectilineFace *x) { return api().setFaceRectExtendRatio(x, 1, 1, 1, NAN); }, kParam},
      {"ratio ok", [](fennic_RectilineFace *x) { return api().setFaceRectExtendRatio(x, 0.5f, 1, 0, 2); }, kOk},
      {"dfov 2.01", [](fennic_RectilineFace *x) { return api().setDfovAdjust(x, 2.01f); }, kParam},
      {"dfov NaN", [](fennic_RectilineFace *x) { return api().setDfovAdjust(x, NAN); }, kParam},
      {"dfov -5 (engine refuses)", [](fennic_RectilineFace *x) { return api().setDfovAdjust(x, -5.0f); }, kParam},
      {"dfov 1.5", [](fennic_RectilineFace *x) { return api().setDfovAdjust(x, 1.5f); }, kOk},
      {"strength -0.1", [](fennic_RectilineFace *x) { return api().setCorrectionStrength(x, -0.1); }, kParam},
      {"strength 1.1", [](fennic_RectilineFace *x) { return api().setCorrectionStrength(x, 1.1); }, kParam},
      {"strength 0.5", [](fennic_RectilineFace *x) { return api().setCorrectionStrength(x, 0.5); }, kOk},
  };
  for (const Case &k : cases) EXPECT_EQ(k.set(h), k.expect) << k.label;
  EXPECT_EQ(api().getImageRotation(h, &i), kOk);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(api().getTargetSize(h, &i), kOk);
  EXPECT_EQ(i, 1500);
  EXPECT_EQ(api().getLoopMax(h, &i), kOk);
  EXPECT_EQ(i, 6);
  EXPECT_EQ(api().getFaceRectExtendRatio(h, &a, &b, &c, &d), kOk);
  EXPECT_EQ(std::vector<float>({a, b, c, d}), std::vector<float>({0.5f, 1, 0, 2}));
  EXPECT_EQ(api().getDfovAdjust(h, &f), kOk);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(api().getCorrectionStrength(h, &s), kOk);
  EXPECT_EQ(s, 0.5);

  // Getters refuse NULL pointers.
  EXPECT_EQ(api().getImageRotation(h, nullptr), kParam);
  EXPECT_EQ(api().getZoomRatio(h, nullptr), kParam);
  EXPECT_EQ(api().getTargetSize(h, nullptr), kParam);
  EXPECT_EQ(api().getLoopMax(h, nullptr), kParam);
  EXPECT_EQ(api().getDfovAdjust(h, nullptr), kParam);
  EXPECT_EQ(api().getCorrectionStrength(h, nullptr), kParam);
  EXPECT_EQ(api().getFaceRectExtendRatio(h, &a, nullptr, &c, &d), kParam);
  EXPECT_EQ(api().getFaceRects(h, nullptr, &i), kParam);
  EXPECT_EQ(api().addFaceRect(h, nullptr), kParam);

  // A copy of the handle fails the full check, not the flag-only one.
  fennic_RectilineFace copy = in.handle;
  Frame out(kWidth, kHeight);
  fennic_ImageBufferEx ob = out.buffer();
  EXPECT_EQ(api().process(&copy, &ob), kState);
  EXPECT_EQ(api().finalize(&copy), kState);
  EXPECT_EQ(api().setImageRotation(&copy, 1), kOk);
  EXPECT_EQ(api().getImageRotation(h, &i), kOk);
  EXPECT_EQ(i, 1);
  // No setImage yet.
  EXPECT_EQ(api().process(h, &ob), kParam);

  // A NULL handle address or handle.
  fennic_RectilineFace null_handle = nullptr;
  for (fennic_RectilineFace *x : {(fennic_RectilineFace *)nullptr, &null_handle}) {
    EXPECT_EQ(api().setImageRotation(x, 0), kParam);
    EXPECT_EQ(api().getLoopMax(x, &i), kParam);
    EXPECT_EQ(api().process(x, &ob), kParam);
    EXPECT_EQ(api().finalize(x), kParam);
    EXPECT_EQ(api().setImage(x, &ob), kParam);
  }
  // A state that is not initialised (finalize zero-fills it): argument
  // checks that come first still answer PARAM.
  Instance gone(baseParams());
  ASSERT_EQ(gone.init_result, kOk);
  fennic_RectilineFace un = gone.handle;
  ASSERT_EQ(api().finalize(&gone.handle), kOk);
  EXPECT_EQ(gone.handle, nullptr);
  EXPECT_EQ(api().setFaceRectExtendRatio(&un, -1, 0, 0, 0), kParam);
  EXPECT_EQ(api().setFaceRectExtendRatio(&un, 1, 1, 1, 1), kState);
  EXPECT_EQ(api().setZoomRatio(&un, 9.0f), kParam);
  EXPECT_EQ(api().setZoomRatio(&un, 2.0f), kState);
  EXPECT_EQ(api().setCorrectionStrength(&un, 5.0), kState);
  EXPECT_EQ(api().setImageRotation(&un, 0), kState);
}

TEST_F(FaceApi, SetImageRules) {
  Instance in(baseParams());
  ASSERT_EQ(in.init_result, kOk);
  Frame frame(kWidth, kHeight, 16);
  fennic_ImageBufferEx b = frame.buffer();
  EXPECT_EQ(api().setImage(&in.handle, nullptr), kParam);
  fennic_ImageBufferEx bad = b;
  bad.planes[0] = nullptr;
  EXPECT_EQ(api().setImage(&in.handle, &bad), kParam);
  bad = b;
  bad.width = kWidth + 2;
  EXPECT_EQ(api().setImage(&in.handle, &bad), kParam);
  bad = b;
  bad.planes[1] = nullptr;
  EXPECT_EQ(api().setImage(&in.handle, &bad), kParam);
  bad = b;
  bad.pitches[1] = kWidth - 2;
  EXPECT_EQ(api().setImage(&in.handle, &bad), kParam);
  EXPECT_EQ(api().setImage(&in.handle, &b), kOk);
  // The output must hold a frame of the configured size.
  Frame small(kWidth - 2, kHeight);
  fennic_ImageBufferEx sb = small.buffer();
  EXPECT_EQ(api().process(&in.handle, &sb), kParam);
  // A frame of the configured width and another height is refused and
  // leaves the accepted frame in place: the next process corrects that one.
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) frame.setPixel(c, r, (uint8_t)(40 + (c * 7 + r * 3) % 160), 128, 128);
  ASSERT_EQ(api().setImage(&in.handle, &b), kOk);
  Frame first(kWidth, kHeight), again(kWidth, kHeight);
  fennic_ImageBufferEx fb = first.buffer(), ab = again.buffer();
  ASSERT_EQ(api().process(&in.handle, &fb), kOk);
  for (const int height : {kHeight - 2, 2, kHeight + 2}) {
    Frame other(kWidth, height, 16);
    fennic_ImageBufferEx otherb = other.buffer();
    EXPECT_EQ(api().setImage(&in.handle, &otherb), kParam) << height;
  }
  EXPECT_EQ(api().process(&in.handle, &ab), kOk);
  EXPECT_TRUE(again.bytes == first.bytes);
}

// Faces given by the host: the list holds ten; getFaceRects reports the
// grown rectangles of the last process; drawFaceRect outlines them.
TEST_F(FaceApi, FaceListsAndDrawing) {
  Instance in(baseParams());
  ASSERT_EQ(in.init_result, kOk);
  ASSERT_EQ(api().setTargetSize(&in.handle, 800), kOk);
  ASSERT_EQ(api().setLoopMax(&in.handle, 2), kOk);
  Frame frame(kWidth, kHeight);
  frame.fill(100, 128, 128);
  fennic_ImageBufferEx fb = frame.buffer();
  ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
  for (int k = 0; k < 10; ++k) {
    const fennic_FaceRect r = {100 + 10 * k, 100, 200 + 10 * k, 200};
    EXPECT_EQ(api().addFaceRect(&in.handle, &r), kOk);
  }
  const fennic_FaceRect extra = {0, 0, 10, 10};
  EXPECT_EQ(api().addFaceRect(&in.handle, &extra), kState);
  Frame out(kWidth, kHeight);
  fennic_ImageBufferEx ob = out.buffer();
  EXPECT_EQ(api().process(&in.handle, &ob), kOk);
  fennic_FaceRect rects[10] = {};
  int32_t n = 3;
  EXPECT_EQ(api().getFaceRects(&in.handle, rects, &n), kOk);
  EXPECT_EQ(n, 3);
  // Default ratios, rotation 0: (100, 100, 200, 200) grows by 40 on the
  // left, right and bottom and by 70 at the top.
  EXPECT_EQ(std::vector<int>({rects[0].left, rects[0].top, rects[0].right, rects[0].bottom}),
            std::vector<int>({60, 30, 240, 240}));
  n = -1;
  EXPECT_EQ(api().getFaceRects(&in.handle, rects, &n), kOk);
  EXPECT_EQ(n, -1);
  n = 20;
  EXPECT_EQ(api().getFaceRects(&in.handle, rects, &n), kOk);
  EXPECT_EQ(n, 10);

  // drawFaceRect into another buffer copies the frame first.
  Frame drawn(kWidth, kHeight, 8);
  fennic_ImageBufferEx db = drawn.buffer();
  EXPECT_EQ(api().drawFaceRect(&in.handle, &db), kOk);
  EXPECT_EQ(drawn.lumaAt(60, 30), 0);
  EXPECT_EQ(drawn.lumaAt(150, 30), 0);
  EXPECT_EQ(drawn.lumaAt(60, 100), 0);
  EXPECT_EQ(drawn.lumaAt(155, 100), 100);
  EXPECT_EQ(drawn.lumaAt(5, 5), 100);

  // A new frame starts with an empty list: without addFaceRect the lens
  // correction alone runs and no face is reported.
  ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
  n = 10;
  EXPECT_EQ(api().getFaceRects(&in.handle, rects, &n), kOk);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(api().process(&in.handle, &ob), kOk);
  n = 10;
  EXPECT_EQ(api().getFaceRects(&in.handle, rects, &n), kOk);
  EXPECT_EQ(n, 0);
  // Each rotation turns the network's input and grows the side where the
  // top of the head lies by the larger ratio.
  const struct {
    int rotation;
    std::vector<int> grown;
  } turns[] = {{1, {30, 60, 240, 240}}, {2, {60, 60, 240, 270}}, {3, {60, 60, 270, 240}}, {0, {60, 30, 240, 240}}};
  for (const auto &t : turns) {
    SCOPED_TRACE(t.rotation);
    ASSERT_EQ(api().setImageRotation(&in.handle, t.rotation), kOk);
    ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
    const fennic_FaceRect face = {100, 100, 200, 200};
    ASSERT_EQ(api().addFaceRect(&in.handle, &face), kOk);
    EXPECT_EQ(api().process(&in.handle, &ob), kOk);
    n = 10;
    EXPECT_EQ(api().getFaceRects(&in.handle, rects, &n), kOk);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::vector<int>({rects[0].left, rects[0].top, rects[0].right, rects[0].bottom}), t.grown);
  }
  // Detection mode refuses host faces.
  Instance det(baseParams(0));
  ASSERT_EQ(det.init_result, kOk);
  EXPECT_EQ(api().addFaceRect(&det.handle, &extra), kState);
}

// Caller values at the edges of their types: ratios that are not finite or
// too large are refused; rectangles anywhere in 32 bits are kept as their
// part inside the frame (none left: refused), and a frame processed with
// them reports rectangles inside the frame.
TEST_F(FaceApi, ExtremeRatiosAndRectanglesStayInsideTheFrame) {
  Instance in(baseParams());
  ASSERT_EQ(in.init_result, kOk);
  fennic_RectilineFace *h = &in.handle;
  ASSERT_EQ(api().setTargetSize(h, 400), kOk);
  ASSERT_EQ(api().setLoopMax(h, 1), kOk);
  const float big[] = {INFINITY, 1e30f, FENNIC_RECTILINE_FACE_MAX_EXTEND_RATIO * 1.01f};
  for (float v : big) {
    EXPECT_EQ(api().setFaceRectExtendRatio(h, 1, 1, v, 1), kParam) << v;
    EXPECT_EQ(api().setFaceRectExtendRatio(h, v, 1, 1, 1), kParam) << v;
  }
  float a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(api().getFaceRectExtendRatio(h, &a, &b, &c, &d), kOk);
  EXPECT_EQ(std::vector<float>({a, b, c, d}), std::vector<float>({0.8f, 1.4f, 0.8f, 1.4f}));
  Frame frame(kWidth, kHeight);
  frame.fill(100, 128, 128);
  fennic_ImageBufferEx fb = frame.buffer();
  Frame out(kWidth, kHeight);
  fennic_ImageBufferEx ob = out.buffer();
  const struct {
    fennic_FaceRect rect;
    uint32_t expect;
  } rects[] = {
      {{-2147483647, -2147483647, 2147483647, 2147483647}, kOk},
      {{-2147483647 - 1, 100, 20, 2147483647}, kOk},
      {{kWidth - 10, kHeight - 10, 2147483647, 2147483647}, kOk},
      {{kWidth, 0, kWidth + 50, 50}, kParam},  // wholly right of the frame
      {{10, -60, 50, 0}, kParam},              // wholly above it
      {{200, 100, 100, 200}, kParam},          // turned inside out
  };
  for (float ratio : {FENNIC_RECTILINE_FACE_MAX_EXTEND_RATIO, 0.8f}) {
    SCOPED_TRACE(ratio);
    ASSERT_EQ(api().setFaceRectExtendRatio(h, ratio, ratio, ratio, ratio), kOk);
    ASSERT_EQ(api().setImage(h, &fb), kOk);
    int accepted = 0;
    for (const auto &r : rects) {
      EXPECT_EQ(api().addFaceRect(h, &r.rect), r.expect) << r.rect.left << " " << r.rect.top;
      accepted += r.expect == kOk;
    }
    ASSERT_EQ(api().process(h, &ob), kOk);
    fennic_FaceRect got[10];
    int32_t n = 10;
    ASSERT_EQ(api().getFaceRects(h, got, &n), kOk);
    ASSERT_EQ(n, accepted);
    for (int k = 0; k < n; ++k) {
      EXPECT_GE(got[k].left, 0) << k;
      EXPECT_GE(got[k].top, 0) << k;
      EXPECT_LE(got[k].right, kWidth) << k;
      EXPECT_LE(got[k].bottom, kHeight) << k;
      EXPECT_LT(got[k].left, got[k].right) << k;
      EXPECT_LT(got[k].top, got[k].bottom) << k;
    }
  }
}

// A frame of luma noise and chroma ramps.
void fillNoise(Frame &f, uint32_t seed) {
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      f.lumaAt(x, y) = (uint8_t)(seed >> 24);
    }
  for (int y = 0; y < f.height / 2; ++y)
    for (int x = 0; x < f.width; ++x) f.uv()[(size_t)y * f.pitch() + x] = (uint8_t)(x * 7 + y * 3);
}

// Without faces (host mode, no rectangles; detection mode, nothing found)
// the output is the lens correction of libfennic_rectiline.so. The frame for
// detection is grey (no skin tones to find).
TEST_F(FaceApi, LensOnlyPathEqualsTheLensCorrection) {
  using rectiline_test::Engine;
  ASSERT_TRUE(rectiline_test::api().error.empty()) << rectiline_test::api().error;
  Frame frame(kWidth, kHeight);
  fillNoise(frame, 7);
  for (int external : {1, 0}) {
    SCOPED_TRACE(external ? "host faces" : "detection");
    if (external == 0) memset(frame.uv(), 128, (size_t)frame.pitch() * kHeight / 2);
    fennic_RectilineFaceParams p = baseParams(external);
    p.distortion.coef[0] = -0.12;
    p.distortion.coef[1] = 0.02;
    ASSERT_EQ(api().getInverseDistortionParam(&p.inverse_distortion, &p.distortion, kWidth, kHeight), kOk);
    Instance in(p);
    ASSERT_EQ(in.init_result, kOk);
    fennic_ImageBufferEx fb = frame.buffer();
    ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
    Frame out(kWidth, kHeight, 6);
    fennic_ImageBufferEx ob = out.buffer();
    ASSERT_EQ(api().process(&in.handle, &ob), kOk);

    Engine lens(rectiline_test::coefficients("YUV420_SEMIPLANAR", kWidth, kHeight, -0.12, 0.02));
    ASSERT_EQ(lens.init_result, kOk);
    ASSERT_EQ(rectiline_test::api().start(&lens.handle), kOk);
    Frame expect(kWidth, kHeight, 6);
    fennic_ImageBufferEx eb = expect.buffer();
    ASSERT_EQ(rectiline_test::api().processEx(&lens.handle, &eb, &fb), kOk);
    EXPECT_TRUE(out.bytes == expect.bytes);
    int differ = 0;
    for (size_t k = 0; k < frame.bytes.size(); ++k) differ += out.bytes[k] != frame.bytes[k];
    EXPECT_GT(differ, (int)frame.bytes.size() / 2);  // the lens model did something
  }
}

// Shape of a bright region: the ratio of the principal axes of its second
// moments (1 for a disc).
struct Blob {
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  void add(double x, double y) {
    n += 1, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
  }
  double elongation() const {
    const double mx = sx / n, my = sy / n;
    const double a = sxx / n - mx * mx, c = syy / n - my * my, b = sxy / n - mx * my;
    const double t = sqrt((a - c) * (a - c) / 4 + b * b);
    return sqrt(((a + c) / 2 + t) / ((a + c) / 2 - t));
  }
};

constexpr uint8_t kFaceLuma = 170, kBackLuma = 100, kLineLuma = 20;

// Elongation of the face-coloured pixels (luma near kFaceLuma) in the top
// right quarter.
double faceElongation(Frame &f) {
  Blob blob;
  for (int y = 0; y < f.height / 2; ++y)
    for (int x = f.width / 2; x < f.width; ++x)
      if (abs(f.lumaAt(x, y) - kFaceLuma) < 25) blob.add(x, y);
  return blob.n > 50 ? blob.elongation() : 0;
}

// Worst distance of the dark line's centre points, column by column over
// [x0, x1) and rows [y0, y1), from their least-squares straight line
// (transposed: row by row over [x0, x1), columns [y0, y1)).
double lineDeviation(Frame &f, int x0, int x1, int y0, int y1, bool transposed = false) {
  std::vector<double> xs, ys;
  for (int x = x0; x < x1; ++x) {
    double w = 0, wy = 0;
    for (int y = y0; y < y1; ++y) {
      const int v = transposed ? f.lumaAt(y, x) : f.lumaAt(x, y);
      const double d = v < 60 ? 60.0 - v : 0;
      w += d, wy += d * y;
    }
    if (w > 0) xs.push_back(x), ys.push_back(wy / w);
  }
  if (xs.size() < 10) return 1e9;
  double n = (double)xs.size(), mx = 0, my = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
  mx /= n, my /= n;
  for (size_t i = 0; i < xs.size(); ++i) sxx += (xs[i] - mx) * (xs[i] - mx), sxy += (xs[i] - mx) * (ys[i] - my);
  const double slope = sxy / sxx;
  double worst = 0;
  for (size_t i = 0; i < xs.size(); ++i) worst = fmax(worst, fabs(ys[i] - (my + slope * (xs[i] - mx))));
  return worst;
}

// A face as a wide-angle rectilinear frame shows it off the centre: an
// ellipse centred at (cx, cy), stretched along the radius from the frame's
// centre, in a skin tone (so the networks mark it).
void paintFace(Frame &frame, double cx, double cy, double along, double across) {
  const double ux = (cx - frame.width / 2.0), uy = (cy - frame.height / 2.0), ul = hypot(ux, uy);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const double dx = x - cx, dy = y - cy;
      const double p = (dx * ux + dy * uy) / ul, q = (-dx * uy + dy * ux) / ul;
      if ((p / along) * (p / along) + (q / across) * (q / across) <= 1) frame.setPixel(x, y, kFaceLuma, kSkinU, kSkinV);
    }
}

// A face as a wide-angle rectilinear frame shows it near a corner: an
// ellipse stretched along the radius from the centre, in a skin tone (so
// the networks mark it), and two dark straight lines far from it.
struct CornerFace {
  static constexpr double cx = 385, cy = 75, along = 52, across = 34;
  Frame frame{kWidth, kHeight};
  CornerFace() {
    frame.fill(kBackLuma, 128, 128);
    paintFace(frame, cx, cy, along, across);
    for (int x = 20; x < 200; ++x) frame.setPixel(x, 250, kLineLuma, 128, 128), frame.setPixel(x, 251, kLineLuma, 128, 128);
    for (int y = 180; y < 300; ++y) frame.setPixel(60, y, kLineLuma, 128, 128), frame.setPixel(61, y, kLineLuma, 128, 128);
  }
  // The ellipse's bounding box: half extents sqrt(a^2 c^2 + b^2 s^2) along
  // each axis for the ellipse turned by (c, s).
  std::vector<double> box() const {
    const double ux = (cx - kWidth / 2.0), uy = (cy - kHeight / 2.0), ul = hypot(ux, uy);
    const double c = ux / ul, s = uy / ul;
    const double hx = sqrt(along * along * c * c + across * across * s * s);
    const double hy = sqrt(along * along * s * s + across * across * c * c);
    return {cx - hx, cy - hy, cx + hx, cy + hy};
  }
};

// The camera host's example: a wide-angle frame with a face near a corner
// and a grid of dark lines every 64 pixels, luma 20 at its darkest.
struct GridScene {
  int width, height;
  double cx, cy, along, across;
  Frame frame;
  GridScene(int w, int h, double fx, double fy, double a, double c)
      : width(w), height(h), cx(fx), cy(fy), along(a), across(c), frame(w, h) {
    const double ux = cx - w / 2.0, uy = cy - h / 2.0, ul = hypot(ux, uy);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dx = x - cx, dy = y - cy, p = (dx * ux + dy * uy) / ul, q = (-dx * uy + dy * ux) / ul;
        const bool face = (p / along) * (p / along) + (q / across) * (q / across) <= 1;
        const bool line = x % 64 < 2 || y % 64 < 2;
        if (face) frame.setPixel(x, y, kFaceLuma, kSkinU, kSkinV);
        else frame.setPixel(x, y, line ? kLineLuma : (uint8_t)(90 + 40 * x / w), 128, 128);
      }
  }
  fennic_FaceRect face() const {
    return {(int)(cx - along), (int)(cy - along), (int)(cx + along), (int)(cy + along)};
  }
};

// Corrects a scene with its face given by the host, at the interface's
// default mesh settings.
void correctScene(GridScene &scene, Frame &out, float dfov = 100.0f) {
  fennic_RectilineFaceParams p = baseParams();
  p.width = scene.width, p.height = scene.height, p.dfov = dfov;
  Instance in(p);
  ASSERT_EQ(in.init_result, kOk);
  fennic_ImageBufferEx fb = scene.frame.buffer();
  ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
  const fennic_FaceRect rect = scene.face();
  ASSERT_EQ(api().addFaceRect(&in.handle, &rect), kOk);
  fennic_ImageBufferEx ob = out.buffer();
  ASSERT_EQ(api().process(&in.handle, &ob), kOk);
}

// Every output pixel comes from the frame: an input without black pixels
// gives an output without black pixels, also where the mesh's edge runs
// close to the frame's edge.
TEST_F(FaceApi, OutputHasNoUncoveredPixels) {
  const struct {
    int w, h;
    double cx, cy, along, across;
  } cases[] = {{640, 480, 520, 100, 70, 46}, {480, 320, 90, 250, 52, 34}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " face at " << c.cx << "," << c.cy);
    GridScene scene(c.w, c.h, c.cx, c.cy, c.along, c.across);
    Frame out(c.w, c.h);
    memset(out.bytes.data(), 0, out.bytes.size());
    correctScene(scene, out);
    int black = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        if (out.lumaAt(x, y) == 0 && black++ == 0) first_x = x, first_y = y;
    EXPECT_EQ(black, 0) << "first at " << first_x << "," << first_y;
  }
}

// Long lines of a frame: dark rows (luma 20) and bright columns (240) over
// the whole frame, two pixels wide, and a face near the top right corner.
struct LineScene {
  static constexpr int kRows[] = {40, 100, 160, 220, 280}, kColumns[] = {40, 120, 200, 280, 360, 440};
  static constexpr double cx = 385, cy = 75, along = 52, across = 34;
  Frame frame{kWidth, kHeight};
  LineScene() {
    frame.fill(kBackLuma, 128, 128);
    for (int y : kRows)
      for (int x = 0; x < kWidth; ++x) frame.setPixel(x, y, kLineLuma, 128, 128), frame.setPixel(x, y + 1, kLineLuma, 128, 128);
    for (int x : kColumns)
      for (int y = 0; y < kHeight; ++y) frame.setPixel(x, y, 240, 128, 128), frame.setPixel(x + 1, y, 240, 128, 128);
    paintFace(frame, cx, cy, along, across);
  }
};

// The centre line of one long line of the output, followed from the middle
// of the frame outwards: per column (per row when transposed) the weighted
// centre of the line's pixels within 4 pixels of the last one found. Returns
// the worst distance of those centres from their least-squares straight
// line, and the share of the frame the line was followed over.
double followedLineDeviation(Frame &f, double start, bool dark, bool transposed, double *span) {
  const int n = transposed ? f.height : f.width, across = transposed ? f.width : f.height;
  auto weight = [&](int along, int at) {
    const int v = transposed ? f.lumaAt(at, along) : f.lumaAt(along, at);
    return dark ? (v < 60 ? 60.0 - v : 0.0) : (v > 200 ? v - 200.0 : 0.0);
  };
  std::vector<double> xs, ys;
  for (int dir : {-1, 1}) {
    double pos = start;
    for (int a = n / 2 + (dir > 0); a >= 0 && a < n; a += dir) {
      double w = 0, wy = 0;
      for (int b = (int)pos - 4; b <= (int)pos + 4; ++b)
        if (b >= 0 && b < across) w += weight(a, b), wy += weight(a, b) * b;
      if (w < 30) continue;  // hidden (under the face) or lost
      pos = wy / w;
      xs.push_back(a), ys.push_back(pos);
    }
  }
  *span = (double)xs.size() / n;
  if (xs.size() < 10) return 1e9;
  double m = (double)xs.size(), mx = 0, my = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
  mx /= m, my /= m;
  for (size_t i = 0; i < xs.size(); ++i) sxx += (xs[i] - mx) * (xs[i] - mx), sxy += (xs[i] - mx) * (ys[i] - my);
  double worst = 0;
  for (size_t i = 0; i < xs.size(); ++i) worst = fmax(worst, fabs(ys[i] - (my + sxy / sxx * (xs[i] - mx))));
  return worst;
}

// The mesh keeps the long lines of the frame straight while the face near
// the corner is made rounder: each dark row and bright column of the
// output, followed over the frame, stays close to a straight line.
TEST_F(FaceApi, LongLinesStayStraight) {
  Instance in(baseParams());
  ASSERT_EQ(in.init_result, kOk);
  ASSERT_EQ(api().setTargetSize(&in.handle, 3000), kOk);
  LineScene scene;
  fennic_ImageBufferEx fb = scene.frame.buffer();
  ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
  const fennic_FaceRect rect = {(int)(LineScene::cx - LineScene::along), (int)(LineScene::cy - LineScene::along),
                                (int)(LineScene::cx + LineScene::along), (int)(LineScene::cy + LineScene::along)};
  ASSERT_EQ(api().addFaceRect(&in.handle, &rect), kOk);
  Frame out(kWidth, kHeight);
  fennic_ImageBufferEx ob = out.buffer();
  ASSERT_EQ(api().process(&in.handle, &ob), kOk);
  if (const char *dump = getenv("FACE_API_DUMP")) {
    if (FILE *pgm = fopen(dump, "wb")) {
      fprintf(pgm, "P5 %d %d 255\n", kWidth, kHeight);
      for (int y = 0; y < kHeight; ++y) fwrite(&out.lumaAt(0, y), 1, kWidth, pgm);
      fclose(pgm);
    }
  }
  // Where each line crosses the middle column (row) of the output.
  auto crossings = [&](bool dark, bool transposed) {
    std::vector<double> at;
    const int n = transposed ? kWidth : kHeight;
    for (int b = 0; b < n; ++b) {
      const int v = transposed ? out.lumaAt(b, kHeight / 2) : out.lumaAt(kWidth / 2, b);
      const bool on = dark ? v < 60 : v > 200;
      if (on && (b == 0 || at.empty() || b - at.back() > 6)) at.push_back(b);
    }
    return at;
  };
  // Lines that pass by the face bend a little with it; those in the half of
  // the frame away from it (rows below 0.4 of the height, columns left of
  // 0.65 of the width) stay within a pixel.
  double worst = 0, worst_far = 0;
  int lines = 0, far = 0;
  for (bool transposed : {false, true}) {
    for (double start : crossings(!transposed, transposed)) {
      double span = 0;
      const double d = followedLineDeviation(out, start + 1, !transposed, transposed, &span);
      if (span < 0.5) continue;
      printf("%s line at %.0f: %.3f px over %.0f%%\n", transposed ? "column" : "row", start, d, 100 * span);
      worst = fmax(worst, d);
      lines++;
      if (transposed ? start < 0.65 * kWidth : start > 0.4 * kHeight) worst_far = fmax(worst_far, d), far++;
    }
  }
  printf("%d long lines, worst deviation %.3f px; %d away from the face, worst %.3f px\n", lines, worst, far,
         worst_far);
  EXPECT_GE(lines, 10);
  EXPECT_GE(far, 6);
  EXPECT_LT(worst, 2.5);
  EXPECT_LT(worst_far, 1.0);
}

// The detection network finds the marked face: with the extend ratios at 0
// the face list holds its box, which is the ellipse's bounding box within
// a few pixels (the network's grid cell is 30 x 20 frame pixels).
TEST_F(FaceApi, DetectionFindsTheMarkedFace) {
  Instance in(baseParams(0));
  ASSERT_EQ(in.init_result, kOk);
  ASSERT_EQ(api().setFaceRectExtendRatio(&in.handle, 0, 0, 0, 0), kOk);
  ASSERT_EQ(api().setTargetSize(&in.handle, 800), kOk);
  ASSERT_EQ(api().setLoopMax(&in.handle, 2), kOk);
  CornerFace face;
  fennic_ImageBufferEx fb = face.frame.buffer();
  ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
  Frame out(kWidth, kHeight);
  fennic_ImageBufferEx ob = out.buffer();
  ASSERT_EQ(api().process(&in.handle, &ob), kOk);
  fennic_FaceRect rects[10];
  int32_t n = 10;
  ASSERT_EQ(api().getFaceRects(&in.handle, rects, &n), kOk);
  ASSERT_EQ(n, 1);
  const std::vector<double> want = face.box();
  const int got[4] = {rects[0].left, rects[0].top, rects[0].right, rects[0].bottom};
  printf("detected %d %d %d %d, ellipse box %.1f %.1f %.1f %.1f\n", got[0], got[1], got[2], got[3], want[0], want[1],
         want[2], want[3]);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 6.0) << k;
}

// With the face given by the host or found by the detection network, the
// segmentation network's mask of the skin-coloured ellipse steers the
// correction: the ellipse becomes rounder, straight lines stay straight.
TEST_F(FaceApi, FaceNearCornerBecomesRounderLinesStayStraight) {
  for (int external : {1, 0}) {
    SCOPED_TRACE(external ? "host faces" : "detection");
    Instance in(baseParams(external));
    ASSERT_EQ(in.init_result, kOk);
    ASSERT_EQ(api().setTargetSize(&in.handle, 3000), kOk);
    CornerFace face;
    Frame &frame = face.frame;
    const double before = faceElongation(frame);
    ASSERT_GT(before, 1.4);

    fennic_ImageBufferEx fb = frame.buffer();
    ASSERT_EQ(api().setImage(&in.handle, &fb), kOk);
    const double cx = CornerFace::cx, cy = CornerFace::cy, along = CornerFace::along;
    const fennic_FaceRect rect = {(int)(cx - along), (int)(cy - along), (int)(cx + along), (int)(cy + along)};
    if (external) ASSERT_EQ(api().addFaceRect(&in.handle, &rect), kOk);
    Frame out(kWidth, kHeight);
    fennic_ImageBufferEx ob = out.buffer();
    ASSERT_EQ(api().process(&in.handle, &ob), kOk);
    if (const char *dump = getenv("FACE_API_DUMP")) {
      if (FILE *pgm = fopen(dump, "wb")) {
        fprintf(pgm, "P5 %d %d 255\n", kWidth, 2 * kHeight);
        for (int y = 0; y < kHeight; ++y) fwrite(&frame.lumaAt(0, y), 1, kWidth, pgm);
        for (int y = 0; y < kHeight; ++y) fwrite(&out.lumaAt(0, y), 1, kWidth, pgm);
        fclose(pgm);
      }
    }
    const double after = faceElongation(out);
    printf("face elongation %.3f -> %.3f\n", before, after);
    ASSERT_GT(after, 0.0);
    EXPECT_LT(after, before - 0.1);
    // The horizontal line (rows near 250 of the frame; the render's crop
    // moves and scales it) and the vertical one, each within a pixel of
    // straight.
    double horizontal = 1e9;
    for (int y0 = 150; y0 < kHeight - 60; y0 += 20) horizontal = fmin(horizontal, lineDeviation(out, 90, 180, y0, y0 + 60));
    double vertical = 1e9;
    for (int x0 = 0; x0 < 140; x0 += 20) vertical = fmin(vertical, lineDeviation(out, 175, 235, x0, x0 + 60, true));
    printf("line deviation %.3f, %.3f\n", horizontal, vertical);
    EXPECT_LT(horizontal, 1.0);
    EXPECT_LT(vertical, 1.0);
  }
}

}  // namespace
}  // namespace face_api_test
