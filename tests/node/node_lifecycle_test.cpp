// Entry table, callback argument checks, creation and destruction.
#include <algorithm>
#include <set>

#include "elf_symbols.h"
#include "node_harness.h"

namespace node_test {
namespace {

TEST(NodeEntry, FillsOnlyTablesOfItsVersion) {
  ASSERT_NE(plugin().entry, nullptr) << dlerror();
  struct Case {
    uint32_t size, major;
    bool filled;
  };
  const Case cases[] = {{151, 0, false}, {152, 1, false}, {152, 0, true}, {sizeof(LumoNodeCallbacks), 0, true}};
  void *const pipelineSlot = reinterpret_cast<void *>(0x1234);
  for (const Case &c : cases) {
    LumoNodeCallbacks cb = {};
    cb.size = c.size;
    cb.majorVersion = c.major;
    cb.minorVersion = 7;
    for (void *&s : cb.pPipelineSlots) s = pipelineSlot;
    plugin().entry(&cb);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(cb.pCreate != nullptr, c.filled);
    EXPECT_EQ(cb.minorVersion, c.filled ? 0u : 7u);
    const PFNLUMONODECALLBACK slots[] = {
        cb.pGetCapabilities, cb.pQueryVendorTag, cb.pCreate,           cb.pDestroy,      cb.pQueryBufferInfo,
        cb.pSetBufferInfo,   cb.pProcessRequest, cb.pSetNodeInterface, cb.pFlushRequest, cb.pGetFlushResponseTime};
    for (PFNLUMONODECALLBACK s : slots) EXPECT_EQ(s != nullptr, c.filled);
    for (void *s : cb.pPipelineSlots) EXPECT_EQ(s, pipelineSlot);
  }
  plugin().entry(nullptr);  // logged, nothing else
}

TEST(NodeEntry, ExportsOnlyTheEntryAndTheOverride) {
  fen_test::ElfExports e = fen_test::readElfExports(KVOX_NODE_PLUGIN);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.defined, (std::set<std::string>{"LumoNodeEntry", "overrideAEOutputInterface"}));
}

TEST_F(NodeTest, CallbacksCheckPointerHandleAndSize) {
  void *node = create(LumoNodeFlagBypassable, 64, 48);
  ASSERT_NE(node, nullptr);
  const LumoNodeCallbacks &cb = plugin().cb;
  // A buffer larger than every request; the leading words are rewritten per case.
  struct Case {
    PFNLUMONODECALLBACK fn;
    uint32_t least;
    bool hasNode;
  };
  const Case cases[] = {
      {cb.pDestroy, sizeof(LumoNodeDestroyInfo), true},
      {cb.pQueryBufferInfo, sizeof(LumoNodeQueryBufferInfo), true},
      {cb.pSetBufferInfo, sizeof(LumoNodeSetBufferPropertiesInfo), true},
      {cb.pProcessRequest, sizeof(LumoNodeProcessRequestInfo), true},
      {cb.pFlushRequest, sizeof(LumoNodeFlushRequestInfo), true},
      {cb.pCreate, sizeof(LumoNodeCreateInfo), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.least);
    EXPECT_EQ(c.fn(nullptr), LumoResultEInvalidPointer);
    alignas(8) uint8_t raw[128] = {};
    uint32_t size = c.least - 1;
    memcpy(raw, &size, 4);
    if (c.hasNode) {
      EXPECT_EQ(c.fn(raw), LumoResultEInvalidPointer);  // no node handle
      memcpy(raw + 8, &node, sizeof node);
    }
    EXPECT_EQ(c.fn(raw), LumoResultEFailed);
  }
  EXPECT_EQ(cb.pGetCapabilities(nullptr), LumoResultEFailed);
  LumoNodeCapsInfo caps = {sizeof caps, 0};
  EXPECT_EQ(cb.pGetCapabilities(&caps), 0);

  LumoNodeResponseInfo resp = {sizeof resp, nullptr, 0};
  EXPECT_EQ(cb.pGetFlushResponseTime(nullptr), LumoResultEInvalidPointer);
  EXPECT_EQ(cb.pGetFlushResponseTime(&resp), LumoResultEInvalidPointer);
  resp.hLumoSession = node;
  for (uint32_t size : {23u, 25u}) {
    resp.size = size;
    EXPECT_EQ(cb.pGetFlushResponseTime(&resp), LumoResultEFailed);
  }
  LumoNodeFlushRequestInfo flush = {sizeof flush, node, 77};
  EXPECT_EQ(cb.pFlushRequest(&flush), 0);
  EXPECT_TRUE(logged("Flush request Id 77 from node"));
}

TEST_F(NodeTest, QueriesItsVendorTagSection) {
  LumoQueryVendorTag q = {sizeof q, nullptr};
  ASSERT_EQ(plugin().cb.pQueryVendorTag(&q), 0);
  ASSERT_NE(q.pVendorTagInfo, nullptr);
  ASSERT_EQ(q.pVendorTagInfo->numSections, 1u);
  const LumoVendorTagSectionData &s = q.pVendorTagInfo->pVendorTagDataArray[0];
  EXPECT_STREQ(s.pSectionName, kNodeSection);
  ASSERT_EQ(s.numTags, 4u);
  const char *names[] = {"SupportedFeature", "CurrentMode", "ProcessedFrameNumber", "FrameDimension"};
  const uint32_t types[] = {LumoTagTypeInt32, LumoTagTypeInt32, LumoTagTypeInt64, LumoTagTypeInt64};
  const uint32_t counts[] = {1, 1, 1, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(s.pTagData[i].pTagName, names[i]);
    EXPECT_EQ(s.pTagData[i].type, types[i]);
    EXPECT_EQ(s.pTagData[i].count, counts[i]);
  }
  LumoQueryVendorTag small = {sizeof small - 1, nullptr};
  EXPECT_EQ(plugin().cb.pQueryVendorTag(&small), LumoResultEFailed);
}

TEST_F(NodeTest, NodePropertiesMarkDelayedNotification) {
  struct Case {
    const char *value;
    bool delayed;
  };
  for (const Case &c : {Case{"2048", true}, Case{"2047", false}, Case{nullptr, false}, Case{"6144", true}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "null");
    LumoNodeProperty props[2] = {{1, "5"}, {2, c.value}};
    LumoNodeCreateInfo info = {};
    info.size = sizeof info;
    info.hLumoSession = lumo_node_test::session();
    info.nodeFlags = LumoNodeFlagBypassable;
    info.nodePropertyCount = 2;
    info.pNodeProperties = props;
    ASSERT_EQ(createRaw(info), 0);
    m_nodes.push_back(info.hNodeSession);
    EXPECT_EQ(info.nodeFlags, LumoNodeFlagBypassable | (c.delayed ? LumoNodeFlagDelayedNotify : 0u));
  }
}

TEST_F(NodeTest, FlushResponseTimeAddsTheInducedSleep) {
  const uint32_t sleepTag = *lumo_node_test::vendorTagId("org.vnlab.camera.induceSleepInLumoNode", "InduceSleep");
  for (uint32_t sleep : {0u, 20u}) {
    if (sleep != 0) lumo_node_test::setValue(LumoMetadataDynamic, sleepTag | LumoUsecaseMetadataMask, 0, sleep);
    void *node = create(0, 64, 48);
    LumoNodeResponseInfo resp = {sizeof resp, node, 0};
    ASSERT_EQ(plugin().cb.pGetFlushResponseTime(&resp), 0);
    EXPECT_EQ(resp.responseTimeInMillisec, sleep + 5);
  }
  // A handle that is no live node of the plug-in: the pipeline's own
  // session, something else, a node already destroyed.
  void *gone = create(0, 64, 48);
  destroy(gone);
  uint64_t other = 0;
  for (void *handle : {static_cast<void *>(lumo_node_test::session()), static_cast<void *>(&other), gone}) {
    if (std::find(m_nodes.begin(), m_nodes.end(), handle) != m_nodes.end()) continue;  // the address came back
    LumoNodeResponseInfo resp = {sizeof resp, handle, 99};
    EXPECT_EQ(plugin().cb.pGetFlushResponseTime(&resp), LumoResultEInvalidPointer);
    EXPECT_EQ(resp.responseTimeInMillisec, 99u);
  }
  EXPECT_TRUE(logged("is not a node of this plug-in"));
}

TEST_F(NodeTest, LinkedCameraConfiguration) {
  const uint32_t tag = *lumo_node_test::vendorTagId("com.vni.lumo.cameraconfiguration", "PhysicalCameraConfigs");
  create(0, 64, 48);
  EXPECT_TRUE(logged("no PhysicalCameraConfigs tag"));

  std::vector<uint8_t> cfg(3212, 0);
  auto put = [&](size_t at, uint32_t v) { memcpy(cfg.data() + at, &v, 4); };
  put(0, 5);
  put(3208, 2);
  lumo_node_test::setMetadata(LumoMetadataDynamic, tag | LumoUsecaseMetadataMask, 0, cfg.data(), cfg.size());
  lumo_node_test::captureLog(true);
  create(0, 64, 48);
  EXPECT_TRUE(logged("Number of linked cameras 5, exceeds max supported linked cameras 4"));

  // Two cameras (ids 0 and 2, primary 2); the input configuration maps this
  // node to camera 2's buffer 1 and names an unknown camera 9.
  put(0, 2);
  put(8, 0);
  put(408, 2);
  lumo_node_test::setMetadata(LumoMetadataDynamic, tag | LumoUsecaseMetadataMask, 0, cfg.data(), cfg.size());
  const uint32_t input = *lumo_node_test::vendorTagId("com.vni.lumo.cameraconfiguration", "PhysicalCameraInputConfig");
  std::vector<uint8_t> in(8 + 2 * 40, 0);
  auto putIn = [&](size_t at, uint32_t v) { memcpy(in.data() + at, &v, 4); };
  putIn(0, 2);
  putIn(8 + 8, 1);
  putIn(8 + 32, 2);
  putIn(48 + 32, 9);
  lumo_node_test::setMetadata(LumoMetadataDynamic, input | LumoUsecaseMetadataMask, 0, in.data(), in.size());
  lumo_node_test::captureLog(true);
  create(0, 64, 48);
  EXPECT_TRUE(logged(" primaryCameraIndex 1 "));
  EXPECT_TRUE(logged("Camera id 2, Full Input buffer Idx 1"));
  EXPECT_TRUE(logged("No Camera Index found for camera id: 9"));
}

TEST_F(NodeTest, FailedCameraIdQueryFailsCreation) {
  lumo_node_test::setCameraIdQuery(true, 7, 0);
  setInterface();
  LumoNodeCreateInfo info = {};
  info.size = sizeof info;
  info.hLumoSession = lumo_node_test::session();
  EXPECT_EQ(createRaw(info), 7);
  EXPECT_EQ(info.hNodeSession, nullptr);
  // The node was built and torn down: its model was loaded, then released.
  const auto events = scene_libs_test::detectorEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "release");
  lumo_node_test::setCameraIdQuery(true, 0, 0);
  setInterface();
}

TEST_F(NodeTest, DestroyWaitsForTheModelLoad) {
  scene_libs_test::scriptLoad(-3, 150);  // a slow load that fails
  void *node = create(0, 64, 48);
  destroy(node);
  const auto events = scene_libs_test::detectorEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "load /vendor/etc/camera/quantize_scene_0528_freeze_graph.tflite 1");
  EXPECT_EQ(events[1], "release");
  EXPECT_TRUE(logged("loadSceneModel ret -3"));
  EXPECT_TRUE(logged(" AI libs released"));
}

TEST_F(NodeTest, BufferNegotiationReadsPortFlags) {
  void *node = create(LumoNodeFlagBypassable, 64, 48);
  LumoNodeOutputPortOptions ports[2] = {};
  ports[0].requirement = {16, 16, 4000, 3000, 1920, 1080};
  ports[1].requirement = {32, 8, 2000, 4000, 640, 480};
  LumoNodeInputPortOptions inputPort = {};
  LumoNodeQueryBufferInfo q = {sizeof q, node, 2, ports, 1, &inputPort};
  ASSERT_EQ(plugin().cb.pQueryBufferInfo(&q), 0);
  const LumoBufferRequirement want = {32, 16, 2000, 3000, 1920, 1080};
  EXPECT_EQ(memcmp(&inputPort.requirement, &want, sizeof want), 0);

  // A first port that the pipeline serves elsewhere: no output is
  // processed, the metadata is still published.
  ports[0].flags = LumoOutputPortFlagSkip;
  ASSERT_EQ(plugin().cb.pQueryBufferInfo(&q), 0);
  Frame in(LumoFormatYUV420NV12, 64, 48, 64, 48, 1);
  ASSERT_EQ(process(node, 10, in), 0);
  EXPECT_EQ(m_bypass[0].isBypassNeeded, 0u);
  EXPECT_TRUE(published32(10, m_nodeBase + 1).has_value());
  destroy(node);
  EXPECT_TRUE(scene_libs_test::detectCalls().empty());

  for (uint32_t caps : {2u, 4u}) {
    void *other = create(0, 64, 48, caps);
    LumoNodeQueryBufferInfo q2 = {sizeof q2, other, 2, ports, 1, &inputPort};
    EXPECT_EQ(plugin().cb.pQueryBufferInfo(&q2), LumoResultEUnsupported);
  }
}

}  // namespace
}  // namespace node_test
