// Request processing and the detection task, seen from the pipeline.
#include <device_paths_test_hooks.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>

#include "node_harness.h"

namespace node_test {
namespace {

constexpr uint32_t kW = 64, kH = 48, kStride = 80, kSlice = 52;

// The half-size semi-planar frame the detector must receive: every second
// luma sample of every second row, and every second chroma pair of every
// second chroma row, in the input's chroma order.
std::vector<uint8_t> halfSize(const Frame &f, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < h / 2; ++r)
    for (uint32_t c = 0; c < w / 2; ++c) out.push_back(f.y(2 * r, 2 * c));
  for (uint32_t r = 0; r < h / 4; ++r)
    for (uint32_t k = 0; k < w / 4; ++k) {
      out.push_back(f.uv(2 * r, 4 * k));
      out.push_back(f.uv(2 * r, 4 * k + 1));
    }
  return out;
}

class DetectionTest : public NodeTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DetectionTest, EveryFifthFrameAfterTheSkipIsDetectedAtHalfSize) {
  properties_test::seed("debug.vendor.camera.sceneDetect.startFrameSkipNum", "5");
  scene_libs_test::scriptScenes({{3, "beach", 0.9f}});
  void *node = create(LumoNodeFlagBypassable, kW, kH);
  Frame in(GetParam(), kW, kH, kStride, kSlice, 3);
  for (uint64_t f = 0; f <= 10; ++f) {
    ASSERT_EQ(process(node, f, in, nullptr, 2), 0);
    EXPECT_EQ(m_bypass[1].isBypassNeeded, 1u);
    EXPECT_EQ(m_bypass[1].selectedInputPortIndex, 1u);
  }
  uint64_t frame = 10;
  const auto status = pollPublished(node, in, frame, "scenedetect.status",
                                    [](const std::vector<int32_t> &v) { return v.size() == 1 && v[0] == 0x100; });
  EXPECT_EQ(status, std::vector<int32_t>{0x100});
  EXPECT_EQ(published32(frame, *lumo_node_test::vendorTagId(kStream, "scenedetect.result")),
            (std::vector<int32_t>{2, 0, 0, 0, 0}));
  const auto own = lumo_node_test::publications();
  destroy(node);
  // Frame 10 only; each of its two outputs is analysed, and the second one
  // hands the frame over again when the first detection has already ended.
  const auto calls = scene_libs_test::detectCalls();
  ASSERT_GE(calls.size(), 1u);
  ASSERT_LE(calls.size(), 2u);
  EXPECT_EQ(calls[0].rows, int(kH / 2));
  EXPECT_EQ(calls[0].cols, int(kW / 2));
  EXPECT_EQ(calls[0].rotate, 0);  // sensor 90, device 0: 90 degrees
  EXPECT_EQ(calls[0].image, halfSize(in, kW, kH));
  // The node's own tags on the last request.
  bool sawDimension = false;
  for (const auto &p : own) {
    if (p.requestId != frame || p.tagId != m_nodeBase + 3) continue;
    int64_t dim[2];
    ASSERT_EQ(p.bytes.size(), sizeof dim);
    memcpy(dim, p.bytes.data(), sizeof dim);
    EXPECT_EQ(dim[0], kW);
    EXPECT_EQ(dim[1], kH);
    sawDimension = true;
  }
  EXPECT_TRUE(sawDimension);
}

INSTANTIATE_TEST_SUITE_P(Nv12Nv21, DetectionTest, ::testing::Values(LumoFormatYUV420NV12, LumoFormatYUV420NV21));

// A detection handed over while the worker is still busy keeps the size of
// the frame it was made from, whatever buffer properties come before it
// runs (a larger size would have it read past the detection buffer).
TEST_F(NodeTest, QueuedDetectionKeepsTheSizeItWasMadeWith) {
  struct Held {
    Held() { scene_libs_test::holdLoad(true); }
    ~Held() { scene_libs_test::holdLoad(false); }
  } held;
  void *node = create(LumoNodeFlagBypassable, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kStride, kSlice, 5);
  ASSERT_EQ(process(node, 5, in), 0);  // queued behind the model load
  LumoNodeBufferFormat larger = {640, 480, LumoFormatYUV420NV12};
  LumoNodeSetBufferPropertiesInfo props = {sizeof props, node, &larger, 0, 0};
  ASSERT_EQ(plugin().cb.pSetBufferInfo(&props), 0);
  scene_libs_test::holdLoad(false);
  destroy(node);  // returns once the worker has run every queued task
  const auto calls = scene_libs_test::detectCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rows, int(kH / 2));
  EXPECT_EQ(calls[0].cols, int(kW / 2));
  EXPECT_EQ(calls[0].image, halfSize(in, kW, kH));
}

TEST_F(NodeTest, DetectionRefusesFramesOutsideTheBuffer) {
  struct Case {
    const char *name;
    uint32_t propW, propH;  // the size the buffer-properties callback gave
    bool detachedChroma;    // chroma plane not behind the luma plane
    bool detected;
  };
  const Case cases[] = {
      {"fits", kW, kH, false, true},
      {"wider than the stride", kStride + 2, kH, false, false},
      {"taller than the slice", kW, kSlice + 2, false, false},
      {"chroma elsewhere", kW, kH, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scene_libs_test::reset();
    void *node = create(LumoNodeFlagBypassable, c.propW, c.propH);
    Frame in(LumoFormatYUV420NV12, kW, kH, kStride, kSlice, 7);
    std::vector<uint8_t> chroma;
    if (c.detachedChroma) {
      chroma.assign(in.buf.pImageAddrs[1], in.buf.pImageAddrs[1] + in.buf.planeSize[1]);
      in.mem.resize(in.buf.planeSize[0]);
      in.buf.pImageAddrs[0] = in.mem.data();
      in.buf.pImageAddrs[1] = chroma.data();
    }
    process(node, 5, in);
    destroy(node);
    EXPECT_EQ(scene_libs_test::detectCalls().size(), c.detected ? 1u : 0u);
  }
}

TEST_F(NodeTest, ResultMarkerIsDrawnOnTheInput) {
  properties_test::seed("persist.vendor.camera.sd.printresult", "true");
  void *node = create(LumoNodeFlagBypassable, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 7);
  const Frame before = in;
  process(node, 5, in);
  destroy(node);
  // A 40 x 40 square centred at half the stride and half the height.
  const uint32_t x0 = kW / 2 - 20, y0 = kH / 2 - 20;
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t x = 0; x < kW; ++x) {
      const bool inside = r >= y0 && r < y0 + 40 && x >= x0 && x < x0 + 40;
      const uint8_t want =
          !inside ? before.y(r, x) : (r % 2 == 0 ? (x % 2 == 0 ? 0x3C : 0x50) : (x % 2 == 0 ? 0x78 : 0xB4));
      ASSERT_EQ(in.y(r, x), want) << r << "," << x;
    }
  for (uint32_t r = 0; r < kH / 2; ++r)
    for (uint32_t x = 0; x < kW; ++x) {
      const bool inside = r >= y0 / 2 && r < y0 / 2 + 20 && x >= x0 && x < x0 + 40;
      ASSERT_EQ(in.uv(r, x), !inside ? before.uv(r, x) : (x % 2 == 0 ? 0x78 : 0x14)) << r << "," << x;
    }
}

TEST_F(NodeTest, RotationFollowsDeviceAndSensorOrientation) {
  struct Case {
    int32_t device, sensor, code;
  };
  const Case cases[] = {{90, 90, 1}, {0, 270, 3}, {180, 90, 3}, {270, 90, 2},
                        {44, 90, 0}, {45, 90, 1}, {315, 90, 0}, {-90, 90, 0}};
  const uint32_t orientation = *lumo_node_test::vendorTagId("com.kvox.hal", "DeviceOrientation");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device * 1000 + c.sensor);
    scene_libs_test::reset();
    lumo_node_test::setValue(LumoMetadataStatic, kSensorOrientation, 0, c.sensor);
    void *node = create(LumoNodeFlagBypassable, kW, kH);
    Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 1);
    setInput(5, orientation, c.device);
    process(node, 5, in);
    destroy(node);
    const auto calls = scene_libs_test::detectCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rotate, c.code);
  }
}

TEST_F(NodeTest, SceneLabelsAndScoreFloors) {
  using Items = std::vector<scene_libs_test::SceneItem>;
  struct Case {
    bool floors;
    Items items;
    int32_t label;
    bool found;  // a recorded name other than "nothing"
  };
  const Case cases[] = {
      {true, {{21, "sunset", 0.7f}}, 0, false},
      {true, {{21, "sunset", 0.71f}}, 21, true},
      {true, {{14, "night", 0.05f}}, 14, true},
      {false, {{21, "sunset", 0.2f}}, 21, true},
      {true, {{2, "beach", 0.8f}, {18, "snow", 0.8f}}, 2, true},
      {true, {{40, "unknown", 0.9f}}, 0, true},
      {true,
       {{0, "nothing", 0.1f}, {0, "nothing", 0.2f}, {0, "nothing", 0.1f}, {2, "beach", 0.9f}, {3, "bluesky", 0.9f}},
       0,
       false},
      {true, {}, 0, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n++);
    scene_libs_test::reset();
    scene_libs_test::scriptScenes(c.items);
    properties_test::seed("debug.camera.skipthre", c.floors ? "false" : "true");
    void *node = create(LumoNodeFlagBypassable, kW, kH);
    Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 2);
    uint64_t frame = 0;
    runDetections(node, in, frame, 2);
    const auto status = pollPublished(node, in, frame, "scenedetect.status", [&](const std::vector<int32_t> &v) {
      return !c.found || (v.size() == 1 && (v[0] & 0x100) != 0);
    });
    EXPECT_EQ(status, std::vector<int32_t>{c.found ? 0x100 : 0});
    EXPECT_EQ(published32(frame, *lumo_node_test::vendorTagId(kStream, "scenedetect.result")),
              (std::vector<int32_t>{c.label, 0, 0, 0, 0}));
    destroy(node);
  }
}

TEST_F(NodeTest, FaceModeSkipsTheDetector) {
  scene_libs_test::scriptScenes({{2, "beach", 0.9f}});
  const uint32_t faces = *lumo_node_test::vendorTagId("org.vnlab.camera2.oemfdresults", "OEMFDResults");
  void *node = create(LumoNodeFlagBypassable, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 2);
  std::vector<uint8_t> record(600, 0);  // longer than the node keeps
  record[8] = 1;
  for (uint64_t f : {5u, 10u}) lumo_node_test::setMetadata(LumoMetadataDynamic, faces, f, record.data(), record.size());
  process(node, 5, in);
  process(node, 10, in);
  EXPECT_EQ(published32(10, *lumo_node_test::vendorTagId(kStream, "scenedetect.status")), std::vector<int32_t>{0x10});
  EXPECT_EQ(published32(10, *lumo_node_test::vendorTagId(kStream, "scenedetect.result")),
            (std::vector<int32_t>{16, 0, 0, 0, 0}));
  destroy(node);
  EXPECT_TRUE(scene_libs_test::detectCalls().empty());
}

// The EV list and HDR decision for sensor, sensitivity, lux, faces, the
// checker's counts and the MFNR input count, with "hdr.enable" 2.
TEST_F(NodeTest, HdrEvLists) {
  struct Case {
    int32_t sensor, iso;
    float lux;
    int32_t faces;
    std::array<int32_t, 4> counts;
    int N;
    std::vector<int32_t> ev;  // empty: no HDR published
  };
  const Case cases[] = {
      {0x582, 399, 250.0f, 0, {1, 0, 0, 0}, 3, {4, 4, 4, 0}},
      {0x582, 399, 250.0f, 0, {1, 0, 0, 0}, 5, {}},
      {0x582, 399, 100.0f, 0, {0, 1, 1, 0}, 3, {6, 6, 6, -12, 0}},
      {0x582, 400, 100.0f, 0, {1, 0, 0, 1}, 0, {-21}},
      {0x100, 2001, 0.0f, 0, {0, 0, 0, 1}, 3, {-21, 0, 0, 0}},
      {0x100, 1401, 0.0f, 2, {1, 0, 0, 1}, 3, {3, -18, 0, 0, 0}},
      {0x576, 3600, 0.0f, 0, {0, 1, 0, 0}, 2, {6, 0, 0}},
      {0x583, 1000, 0.0f, 0, {1, 0, 0, 1}, 3, {8, -30, 0, 0, 0}},
      {0x583, 999, 0.0f, 1, {0, 0, 1, 1}, 3, {-24, 0, 0, 0}},
      {0x100, 100, 0.0f, 0, {1, 0, 0, 1}, 7, {}},  // 9 entries: refused
      {0x100, 100, 0.0f, 0, {0, 0, 0, 0}, 3, {}},
  };
  const uint32_t sensorId = *lumo_node_test::vendorTagId("com.kvox.hal", "sensorId");
  const uint32_t lux = *lumo_node_test::vendorTagId("com.vni.lumo.statsaec", "AecLux");
  const uint32_t hdr = *lumo_node_test::vendorTagId(kStream, "hdr.enable");
  const uint32_t faces = *lumo_node_test::vendorTagId("org.vnlab.camera2.oemfdresults", "OEMFDResults");
  const uint32_t evTag = *lumo_node_test::vendorTagId(kStream, "hdrchecker.ev");
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    const uint64_t f = 5 * uint64_t(++n);  // each case publishes for its own request
    scene_libs_test::reset();
    scene_libs_test::HdrScript script;
    memcpy(script.counts, c.counts.data(), sizeof script.counts);
    scene_libs_test::scriptHdr(script);
    properties_test::seed("debug.vendor.camera.fennicHDR.MFNRInputNum", std::to_string(c.N));
    void *node = create(LumoNodeFlagBypassable, kW, kH);
    Frame in(LumoFormatYUV420NV21, kW, kH, kStride, kSlice, 4);
    setInput(f, sensorId, c.sensor);
    setInput(f, kSensitivity, c.iso);
    setInput(f, lux, c.lux);
    setInput(f, hdr, int32_t(2));
    std::vector<uint8_t> record(496, 0);
    memcpy(record.data() + 8, &c.faces, 4);
    lumo_node_test::setMetadata(LumoMetadataDynamic, faces | LumoInputMetadataMask, f, record.data(), record.size());
    process(node, f, in);
    // HDR state 2 always marks the mode.
    EXPECT_EQ(published32(f, *lumo_node_test::vendorTagId(kStream, "scenedetect.status")), std::vector<int32_t>{0x80});
    const auto ev = published32(f, evTag);
    if (c.ev.empty()) {
      EXPECT_FALSE(ev.has_value());
    } else {
      EXPECT_EQ(ev, c.ev);
      EXPECT_EQ(published32(f, *lumo_node_test::vendorTagId(kStream, "hdrchecker.frameCount")),
                std::vector<int32_t>{int32_t(c.ev.size())});
      EXPECT_EQ(published32(f, *lumo_node_test::vendorTagId(kStream, "hdrchecker.result")), std::vector<int32_t>{1});
    }
    const auto calls = scene_libs_test::hdrCalls();
    EXPECT_EQ(calls.format, "YVU420_SEMIPLANAR");
    const std::array<int32_t, 4> wantThr =
        c.sensor == 0x583 ? std::array<int32_t, 4>{190, 210, 190, 180} : std::array<int32_t, 4>{180, 205, 180, 180};
    EXPECT_EQ(memcmp(calls.thresholds, wantThr.data(), sizeof calls.thresholds), 0);
    EXPECT_EQ(calls.lastImage.pitch_y, int32_t(kStride));
    EXPECT_EQ(calls.lastImage.p_uv, in.buf.pImageAddrs[1]);
    destroy(node);
    EXPECT_EQ(scene_libs_test::hdrCalls().finalize, 1);
  }
}

TEST_F(NodeTest, HdrCheckerFailureFinalisesAndRetries) {
  scene_libs_test::HdrScript script;
  script.evaluateResult = 5;
  scene_libs_test::scriptHdr(script);
  const uint32_t hdr = *lumo_node_test::vendorTagId(kStream, "hdr.enable");
  void *node = create(LumoNodeFlagBypassable, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 4);
  for (uint64_t f : {5u, 10u}) {
    setInput(f, hdr, int32_t(1));
    process(node, f, in);
  }
  auto calls = scene_libs_test::hdrCalls();
  EXPECT_EQ(calls.initialize, 2);
  EXPECT_EQ(calls.finalize, 2);
  EXPECT_TRUE(logged(" HDR evaluation error"));
  destroy(node);
}

TEST_F(NodeTest, SceneModeDecisions) {
  struct Case {
    const char *name;
    uint8_t aeMode;  // 3: flash always on
    uint8_t flashMode;
    float lux;
    float aecGain;  // sensitivity / 100
    int64_t exposure;
    float diopters;  // 0: tag absent
    int32_t hdrState;
    int32_t mode;
    int32_t label;
  };
  const Case cases[] = {
      {"flash always on, dark: deep night", 3, 0, 100.0f, 24.0f, 50000000, 0, 0, 0x2, 14},
      {"deep night needs the long exposure", 3, 0, 100.0f, 24.0f, 49999999, 0, 0, 0x1, 14},
      {"low light", 0, 0, 100.0f, 12.0f, 40000000, 0, 0, 0x1, 14},
      {"bright with flash", 0, 1, 500.0f, 0.0f, 0, 0, 0, 0x4, 14},
      {"bright without flash goes to the night check", 0, 0, 500.0f, 0.0f, 0, 0, 0, 0, 0},
      {"macro", 0, 0, 100.0f, 0.0f, 0, 20.0f, 0, 0x40, 13},
      {"far focus", 0, 0, 100.0f, 0.0f, 0, 5.0f, 0, 0, 0},
      {"hdr 1 bright with flash", 0, 1, 500.0f, 0.0f, 0, 0, 1, 0x4, 14},
      {"hdr 2", 0, 0, 0.0f, 24.0f, 50000000, 0, 2, 0x80, 0},
  };
  const uint32_t lux = *lumo_node_test::vendorTagId("com.vni.lumo.statsaec", "AecLux");
  const uint32_t aec = *lumo_node_test::vendorTagId("org.vnlab.camera2.statsconfigs", "AECFrameControl");
  const uint32_t hdr = *lumo_node_test::vendorTagId(kStream, "hdr.enable");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    void *node = create(LumoNodeFlagBypassable, kW, kH);
    Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 4);
    setInput(5, kAeMode, c.aeMode);
    setInput(5, kFlashMode, c.flashMode);
    setInput(5, lux, c.lux);
    std::vector<uint8_t> aecRecord(64, 0);
    memcpy(aecRecord.data() + 56, &c.aecGain, 4);
    lumo_node_test::setMetadata(LumoMetadataDynamic, aec, 5, aecRecord.data(), aecRecord.size());
    setInput(5, kExposureTime, c.exposure);
    if (c.diopters != 0) setInput(5, kFocusDistance, c.diopters);
    setInput(5, hdr, c.hdrState);
    process(node, 5, in);
    EXPECT_EQ(published32(5, *lumo_node_test::vendorTagId(kStream, "scenedetect.status")),
              std::vector<int32_t>{c.mode});
    EXPECT_EQ(published32(5, m_nodeBase + 1), std::vector<int32_t>{c.mode});
    EXPECT_EQ((*published32(5, *lumo_node_test::vendorTagId(kStream, "scenedetect.result")))[0], c.label);
    destroy(node);
  }
  properties_test::seed("persist.vendor.camera.sd.forcescene", "64");
  void *node = create(LumoNodeFlagBypassable, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 4);
  process(node, 5, in);
  EXPECT_EQ(published32(5, m_nodeBase + 1), std::vector<int32_t>{64});
}

// A node that cannot be bypassed copies its input into output 0.
TEST_F(NodeTest, PassThroughCopiesAndConverts) {
  struct Case {
    uint32_t inFormat, outFormat, inStride, outStride;
  };
  const Case cases[] = {
      {LumoFormatYUV420NV12, LumoFormatYUV420NV12, kW, kW},
      {LumoFormatYUV420NV12, LumoFormatYUV420NV21, kW, kW},
      {LumoFormatYUV420NV21, LumoFormatYUV420NV12, kStride, kStride},
      {LumoFormatYUV420NV12, LumoFormatYUV420NV12, kStride, kW},
      {LumoFormatYUV420NV21, LumoFormatYUV420NV12, kW, kStride},
      {LumoFormatY8, LumoFormatY8, kStride, kW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inFormat * 1000 + c.outStride);
    void *node = create(0, kW, kH);
    Frame in(c.inFormat, kW, kH, c.inStride, kH, 5);
    Frame out(c.outFormat, kW, kH, c.outStride, kH, 6);
    const bool swap = c.inFormat != c.outFormat;
    process(node, 5, in, &out, 1);
    EXPECT_EQ(out.buf.format.format, c.inFormat);
    for (uint32_t r = 0; r < kH; ++r)
      for (uint32_t x = 0; x < kW; ++x) ASSERT_EQ(out.y(r, x), in.y(r, x)) << r << "," << x;
    if (c.inFormat != LumoFormatY8) {
      for (uint32_t r = 0; r < kH / 2; ++r)
        for (uint32_t x = 0; x < kW; ++x) ASSERT_EQ(out.uv(r, x), in.uv(r, swap ? x ^ 1 : x)) << r << "," << x;
    }
    destroy(node);
  }
  // An output with fewer planes, or planes too small, is left alone.
  void *node = create(0, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 5);
  Frame y8(LumoFormatY8, kW, kH, kW, kH, 6);
  const auto before = y8.mem;
  process(node, 5, in, &y8, 1);
  EXPECT_EQ(y8.mem, before);
  Frame small(LumoFormatYUV420NV12, kW, kH, kW, kH, 6);
  small.buf.planeSize[1] -= 2;
  const auto smallBefore = small.mem;
  process(node, 6, in, &small, 1);
  EXPECT_EQ(small.mem, smallBefore);
}

TEST_F(NodeTest, RealTimeNodeWaitsForItsDependencies) {
  void *node = create(LumoNodeFlagRealTime | LumoNodeFlagBypassable, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kW, kH, 5);
  const uint32_t aec = *lumo_node_test::vendorTagId("org.vnlab.camera2.statsconfigs", "AECFrameControl");
  lumo_node_test::setValue(LumoMetadataDynamic, kExposureTime, 5, int64_t(1000));
  LumoNodeDependencyInfo dep = {};
  dep.size = sizeof dep;
  process(node, 5, in, nullptr, 1, &dep);
  EXPECT_EQ(dep.count, 2u);
  EXPECT_EQ(dep.properties[0], aec);
  EXPECT_EQ(dep.properties[1], uint32_t(kTimestamp));
  EXPECT_EQ(dep.offsets[0], 0u);
  EXPECT_EQ(dep.hLumoSession, lumo_node_test::session());
  EXPECT_EQ(dep.satisfySequentialExecution, 1u);
  EXPECT_EQ(dep.hasPropertyDependency, 1u);
  EXPECT_FALSE(published32(5, m_nodeBase + 1).has_value());
  lumo_node_test::setValue(LumoMetadataDynamic, aec, 5, std::array<uint8_t, 64>{});
  lumo_node_test::setValue(LumoMetadataDynamic, kTimestamp, 5, int64_t(1));
  dep = {};
  process(node, 5, in, nullptr, 1, &dep);
  EXPECT_EQ(dep.count, 0u);
  EXPECT_TRUE(published32(5, m_nodeBase + 1).has_value());
}

TEST_F(NodeTest, FrameDumpsArePrivate) {
  char tmpl[] = "/tmp/node_dump_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ASSERT_EQ(system(("mkdir -p " + root + "/data/vendor/camera").c_str()), 0);
  device_paths_test::setRoot(root);
  properties_test::seed("debug.vendor.camera.sceneDetect.dump", "1");
  void *node = create(LumoNodeFlagBypassable, kW, kH);
  Frame in(LumoFormatYUV420NV12, kW, kH, kStride, kSlice, 8);
  process(node, 5, in);
  destroy(node);
  const std::string path = root + "/data/vendor/camera/sceneDetect_32x24_0_rotate0.yuv";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, halfSize(in, kW, kH));
  device_paths_test::setRoot("");
  ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

}  // namespace
}  // namespace node_test
