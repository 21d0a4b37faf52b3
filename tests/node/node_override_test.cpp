// The motion-detect manager and the exported auto-exposure override.
#include <cmath>

#include "node_harness.h"

namespace node_test {
namespace {

constexpr uint32_t kW = 64, kH = 48, kStride = 72;

class OverrideTest : public NodeTest {
 protected:
  // A node whose motion detector is set up (first request) and has run
  // once (second request) with the scripted result.
  void SetUp() override {
    NodeTest::SetUp();
    properties_test::seed("debug.vendor.camera.md.fennic", "1");
    m_node = create(LumoNodeFlagBypassable, kW, kH);
    process(m_node, ++m_frame, m_in);
  }

  // The detector sees `moving` objects and suggests S ns; the request
  // carries the anti-banding mode.
  void detect(int32_t moving, int64_t S, uint8_t antibanding = 1) {
    scene_libs_test::MotionScript script;
    script.result.movNum = moving;
    script.result.suggestion[0] = {S, 800};
    scene_libs_test::scriptMotion(script);
    setInput(m_frame + 1, kAeAntibanding, antibanding);
    process(m_node, ++m_frame, m_in);
  }

  void *m_node = nullptr;
  uint64_t m_frame = 0;
  Frame m_in{LumoFormatYUV420NV12, kW, kH, kStride, kH, 9};
};

TEST_F(OverrideTest, RuleVectors) {
  struct Case {
    uint64_t T, S;
    uint8_t antibanding;  // 1: 50 Hz (P 10 ms), 2: 60 Hz (P 8.333333 ms)
    float G;
    uint64_t exposure;
    double gainRatio;  // new gain / G, 0: unchanged
  };
  const Case cases[] = {
      {60000000, 20000000, 1, 1.0f, 30000000, 2.0},    {45000000, 20000000, 1, 1.0f, 20000000, 2.25},
      {15000000, 10000000, 1, 1.0f, 4000000, 3.75},    {5000000, 1000000, 1, 1.0f, 2000000, 2.5},
      {5000000, 3000000, 1, 1.0f, 3000000, 5.0 / 3.0}, {60000000, 70000000, 1, 1.0f, 60000000, 0},  // S above 30 ms
      {70000000, 20000000, 1, 1.0f, 70000000, 0},      {20000000, 25000000, 1, 1.0f, 20000000, 0},  // T at most S
      {18000000, 10000000, 1, 1.0f, 4000000, 4.5},     {18000000, 10000000, 2, 1.0f, 8333333, 18000000.0 / 8333333.0},
      {60000000, 20000000, 1, 10.0f, 30000000, 1.6},  // clamped to the maximum gain 16
      // Kept by the rule: the gain stays as it was, above the maximum too.
      {70000000, 20000000, 1, 20.0f, 70000000, 0},     {20000000, 25000000, 1, 20.0f, 20000000, 0},
  };
  ASSERT_NE(plugin().overrideAE, nullptr);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n++);
    detect(2, int64_t(c.S), c.antibanding);
    float iso = 321.0f, gain = c.G;
    uint64_t exposure = c.T;
    plugin().overrideAE(&iso, &gain, &exposure);
    EXPECT_EQ(iso, 321.0f);
    if (c.gainRatio == 0) {
      EXPECT_EQ(exposure, c.T);
      EXPECT_EQ(gain, c.G);
      continue;
    }
    EXPECT_EQ(exposure, c.exposure);
    EXPECT_NEAR(gain, c.G * c.gainRatio, 1e-5 * c.G * c.gainRatio);
  }
}

TEST_F(OverrideTest, NoMotionOrDisabledLeavesValues) {
  struct Case {
    int32_t moving;
    const char *disable;
  };
  for (const Case &c : {Case{0, "0"}, Case{2, "1"}}) {
    properties_test::seed("debug.vendor.camera.md.disableOverrideAE", c.disable);
    detect(c.moving, 20000000);
    float iso = 100.0f, gain = 1.0f;
    uint64_t exposure = 60000000;
    plugin().overrideAE(&iso, &gain, &exposure);
    EXPECT_EQ(exposure, 60000000u);
    EXPECT_EQ(gain, 1.0f);
  }
  plugin().overrideAE(nullptr, nullptr, nullptr);
}

TEST_F(OverrideTest, StreamNegotiationDecidesWhetherToOverride) {
  properties_test::seed("debug.vendor.camera.md.fennic", "-1");
  const uint32_t refine = *lumo_node_test::vendorTagId(kStream, "refine");
  const uint32_t app = *lumo_node_test::vendorTagId(kStream, "motiondetect.enable");
  const uint32_t hdr = *lumo_node_test::vendorTagId(kStream, "hdr.enable");
  struct Case {
    int32_t refine, app, hdr;
    bool overrides;
  };
  const Case cases[] = {{0, 1, 0, true}, {0, 0, 0, false},  {4, 1, 1, false},
                        {0, 1, 1, true}, {14, 1, 0, false}, {0, 1, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.refine * 100 + c.app * 10 + c.hdr);
    setInput(m_frame + 1, refine, c.refine);
    setInput(m_frame + 1, app, c.app);
    setInput(m_frame + 1, hdr, c.hdr);
    detect(2, 20000000);
    float iso = 100.0f, gain = 1.0f;
    uint64_t exposure = 60000000;
    plugin().overrideAE(&iso, &gain, &exposure);
    EXPECT_EQ(exposure, c.overrides ? 30000000u : 60000000u);
  }
}

TEST_F(OverrideTest, DetectorSeesTheLumaAndTheResultIsWrittenBack) {
  const uint32_t result = *lumo_node_test::vendorTagId(kStream, "motiondetect.result");
  lumo_node_test::setValue(LumoMetadataDynamic, result | LumoInputMetadataMask, m_frame + 1, int32_t(-1));
  detect(3, 20000000);
  EXPECT_EQ(lumo_node_test::metadata(LumoMetadataDynamic, result | LumoInputMetadataMask, m_frame),
            std::vector<uint8_t>({3, 0, 0, 0}));
  const auto runs = scene_libs_test::motionRuns();
  ASSERT_FALSE(runs.empty());
  const auto &run = runs.back();
  EXPECT_EQ(run.image.format, 1);
  EXPECT_EQ(run.image.width, int32_t(kW));
  EXPECT_EQ(run.image.height, int32_t(kH));
  EXPECT_EQ(run.image.stride, int32_t(kStride));
  EXPECT_EQ(run.expTime, 40000000);
  EXPECT_EQ(run.iso, 600);
  uint64_t sum = 0;
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t c = 0; c < kW; ++c) sum += m_in.y(r, c);
  EXPECT_EQ(run.lumaSum, sum);
  const auto counts = scene_libs_test::motionCounts();
  EXPECT_EQ(counts.initialize, 1);
  EXPECT_EQ(counts.paramFile, "/vendor/etc/camera/MotionDetParameter.cfg");
  destroy(m_node);
  EXPECT_EQ(scene_libs_test::motionCounts().release, 1);
  // Released and not initialised: the override stays off.
  float iso = 100.0f, gain = 1.0f;
  uint64_t exposure = 60000000;
  plugin().overrideAE(&iso, &gain, &exposure);
  EXPECT_EQ(exposure, 60000000u);
}

TEST_F(OverrideTest, FailedDetectorSetUpIsRetried) {
  destroy(m_node);
  scene_libs_test::reset();
  scene_libs_test::MotionScript script;
  script.paramsResult = -1;
  scene_libs_test::scriptMotion(script);
  m_node = create(LumoNodeFlagBypassable, kW, kH);
  process(m_node, ++m_frame, m_in);
  process(m_node, ++m_frame, m_in);
  const auto counts = scene_libs_test::motionCounts();
  EXPECT_EQ(counts.initialize, 2);
  EXPECT_EQ(counts.release, 2);
  EXPECT_TRUE(scene_libs_test::motionRuns().empty());
  EXPECT_TRUE(logged("init fail"));
}

}  // namespace
}  // namespace node_test
