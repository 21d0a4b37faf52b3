// Drives the built scene-detection plug-in the way the camera pipeline
// does: dlopen, entry table, node interface, create, buffers, requests,
// destroy. The pipeline's services come from the camera-node stand-in.
#pragma once

#include <cutils/properties_test_hooks.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lumo_node_interface.h>
#include <lumo_node_test_hooks.h>
#include <scene_libs_test_hooks.h>
#include <string.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace node_test {

constexpr char kStream[] = "com.kvox.feature.stream";
constexpr char kNodeSection[] = "com.kvox.node.scenedetect";

// Android tags the tests seed.
enum : uint32_t {
  kAeAntibanding = 0x10000,
  kAeMode = 0x10003,
  kFlashMode = 0x40002,
  kFocusDistance = 0x80003,
  kLensFacing = 0x80005,
  kExposureTime = 0xE0000,
  kSensitivity = 0xE0002,
  kSensorOrientation = 0xE000E,
  kTimestamp = 0xE0010,
  kSensitivityRange = 0xF0001,
};

struct Plugin {
  void *handle = nullptr;
  LumoNodeCallbacks cb = {};
  PFNLUMONODEENTRY entry = nullptr;
  void (*overrideAE)(float *, float *, uint64_t *) = nullptr;
};

inline Plugin &plugin() {
  static Plugin p = [] {
    Plugin q;
    q.handle = dlopen(KVOX_NODE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (q.handle == nullptr) return q;
    q.entry = reinterpret_cast<PFNLUMONODEENTRY>(dlsym(q.handle, "LumoNodeEntry"));
    q.overrideAE =
        reinterpret_cast<void (*)(float *, float *, uint64_t *)>(dlsym(q.handle, "overrideAEOutputInterface"));
    q.cb.size = sizeof q.cb;
    if (q.entry != nullptr) q.entry(&q.cb);
    return q;
  }();
  return p;
}

// A semi-planar (or Y8) frame in one block: luma rows of stride, then the
// chroma plane; samples from a fixed pseudo-random sequence.
struct Frame {
  std::vector<uint8_t> mem;
  LumoNodeBuffer buf = {};

  Frame(uint32_t format, uint32_t w, uint32_t h, uint32_t stride, uint32_t slice, uint32_t seed) {
    const uint64_t luma = uint64_t(stride) * slice, chroma = format == LumoFormatY8 ? 0 : luma / 2;
    mem.resize(luma + chroma);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : mem) {
      x = x * 1664525u + 1013904223u;
      b = uint8_t(x >> 24);
    }
    buf.size = sizeof buf;
    buf.format.format = format;
    buf.format.width = w;
    buf.format.height = h;
    buf.format.planes[0] = {w, h, stride, slice};
    buf.numberOfPlanes = format == LumoFormatY8 ? 1 : 2;
    buf.planeSize[0] = luma;
    buf.pImageAddrs[0] = mem.data();
    if (chroma != 0) {
      buf.format.planes[1] = {w, h / 2, stride, slice / 2};
      buf.planeSize[1] = chroma;
      buf.pImageAddrs[1] = mem.data() + luma;
    }
  }
  // A copy has its own samples.
  Frame(const Frame &o) : mem(o.mem), buf(o.buf) {
    for (uint32_t p = 0; p < buf.numberOfPlanes; ++p)
      buf.pImageAddrs[p] = mem.data() + (o.buf.pImageAddrs[p] - o.mem.data());
  }
  Frame &operator=(const Frame &) = delete;

  uint8_t y(uint32_t r, uint32_t c) const {
    return buf.pImageAddrs[0][size_t(r) * buf.format.planes[0].planeStride + c];
  }
  uint8_t uv(uint32_t r, uint32_t c) const {
    return buf.pImageAddrs[1][size_t(r) * buf.format.planes[1].planeStride + c];
  }
};

template <typename T>
inline void setInput(uint64_t request, uint32_t tag, const T &v) {
  lumo_node_test::setValue(LumoMetadataDynamic, tag | LumoInputMetadataMask, request, v);
}
inline uint32_t tagId(const char *section, const char *tag) { return lumo_node_test::addVendorTag(section, tag); }

// The int32 values of the newest publication of tag for request.
inline std::optional<std::vector<int32_t>> published32(uint64_t request, uint32_t tag) {
  std::optional<std::vector<int32_t>> out;
  for (const auto &p : lumo_node_test::publications()) {
    if (p.requestId != request || p.tagId != tag) continue;
    std::vector<int32_t> v(p.bytes.size() / 4);
    memcpy(v.data(), p.bytes.data(), v.size() * 4);
    out = v;
  }
  return out;
}

inline bool logged(const std::string &needle) {
  for (const auto &r : lumo_node_test::logRecords())
    if (r.text.find(needle) != std::string::npos) return true;
  return false;
}

// Resets every stand-in, registers the vendor tags a pipeline of this
// device knows and hands the plug-in the pipeline's interface.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(plugin().handle, nullptr) << dlerror();
    properties_test::reset();
    scene_libs_test::reset();
    lumo_node_test::reset();
    lumo_node_test::captureLog(true);
    properties_test::seed("persist.vendor.camera.sd.enable", "1");
    for (const char *t : {"refine", "motiondetect.enable", "hdr.enable", "hdrchecker.result", "hdrchecker.frameCount",
                          "hdrchecker.ev", "scenedetect.status", "scenedetect.enable", "scenedetect.result",
                          "scenedetect.suggesteddarkshotexp", "motiondetect.result"})
      tagId(kStream, t);
    const char *const others[][2] = {{"com.fp.camera", "zoomRatio"},
                                     {"com.vni.lumo.statsaec", "AecLux"},
                                     {"com.kvox.hal", "sensorId"},
                                     {"com.kvox.hal", "DeviceOrientation"},
                                     {"com.vni.cropregions", "crop_regions"},
                                     {"org.vnlab.camera2.oemfdresults", "OEMFDResults"},
                                     {"org.vnlab.camera2.statsconfigs", "AECFrameControl"},
                                     {"org.vnlab.camera2.ref.cropsize", "RefCropSize"},
                                     {"org.vnlab.camera.induceSleepInLumoNode", "InduceSleep"},
                                     {"com.vni.lumo.cameraconfiguration", "PhysicalCameraConfigs"},
                                     {"com.vni.lumo.cameraconfiguration", "PhysicalCameraInputConfig"}};
    for (const auto &o : others) tagId(o[0], o[1]);
    m_nodeBase = lumo_node_test::addVendorSection(kNodeSection, 4);
    const int32_t range[2] = {100, 1600};
    lumo_node_test::setMetadata(LumoMetadataStatic, kSensitivityRange, 0, range, sizeof range);
    lumo_node_test::setValue(LumoMetadataStatic, kSensorOrientation, 0, int32_t(90));
    setInterface();
  }

  void TearDown() override {
    while (!m_nodes.empty()) destroy(m_nodes.back());
    lumo_node_test::captureLog(false);
  }

  // Hands the plug-in the pipeline's interface (again, after the pipeline
  // changed a slot).
  void setInterface() {
    ASSERT_EQ(plugin().cb.pSetNodeInterface(const_cast<LumoNodeInterface *>(lumo_node_test::pipelineInterface())), 0);
  }

  LumoResult createRaw(LumoNodeCreateInfo &info) { return plugin().cb.pCreate(&info); }

  void *create(uint32_t flags, uint32_t w, uint32_t h, uint32_t caps = 0) {
    LumoNodeCreateInfo info = {};
    info.size = sizeof info;
    info.hLumoSession = lumo_node_test::session();
    info.nodeFlags = flags;
    info.nodeCaps = caps;
    EXPECT_EQ(createRaw(info), 0);
    if (info.hNodeSession == nullptr) return nullptr;
    m_nodes.push_back(info.hNodeSession);
    LumoNodeBufferFormat format = {w, h, LumoFormatYUV420NV12};
    LumoNodeSetBufferPropertiesInfo props = {sizeof props, info.hNodeSession, &format, 0, 0};
    EXPECT_EQ(plugin().cb.pSetBufferInfo(&props), 0);
    return info.hNodeSession;
  }

  void destroy(void *node) {
    LumoNodeDestroyInfo info = {sizeof info, node};
    EXPECT_EQ(plugin().cb.pDestroy(&info), 0);
    EXPECT_EQ(info.hNodeSession, nullptr);
    std::erase(m_nodes, node);
  }

  // One request with one input and nOutputs outputs (the first one given).
  LumoResult process(void *node, uint64_t frame, Frame &in, Frame *out = nullptr, uint32_t nOutputs = 1,
                     LumoNodeDependencyInfo *dep = nullptr) {
    LumoNodeBuffer *inputs[1] = {&in.buf};
    std::vector<LumoNodeBuffer *> outputs(nOutputs, out != nullptr ? &out->buf : nullptr);
    m_bypass.assign(nOutputs, LumoNodeBypassInfo{0, 0, 0});
    LumoNodeProcessRequestInfo r = {};
    r.size = sizeof r;
    r.hNodeSession = node;
    r.frameNum = frame;
    r.pDependency = dep;
    r.inputNum = 1;
    r.phInputBuffer = inputs;
    r.outputNum = nOutputs;
    r.phOutputBuffer = outputs.data();
    r.pBypassData = m_bypass.data();
    return plugin().cb.pProcessRequest(&r);
  }

  // Sends analysed requests (ids that are multiples of 5) until the
  // detector has been called `count` times in all. A detection is handed
  // over only after the previous task ended, so reaching count + 1 proves
  // that task `count` stored its result.
  void runDetections(void *node, Frame &in, uint64_t &frame, size_t count) {
    for (int i = 0; i < 2000 && scene_libs_test::detectCalls().size() < count; ++i) {
      frame = (frame / 5 + 1) * 5;
      process(node, frame, in);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(scene_libs_test::detectCalls().size(), count);
  }

  // Sends requests that are not analysed until the values published for
  // stream tag satisfy pred (or a time-out); returns the last ones.
  template <typename Pred>
  std::vector<int32_t> pollPublished(void *node, Frame &in, uint64_t &frame, const char *tag, Pred pred) {
    const uint32_t id = *lumo_node_test::vendorTagId(kStream, tag);
    std::vector<int32_t> last;
    for (int i = 0; i < 2000; ++i) {
      if (++frame % 5 == 0) ++frame;
      process(node, frame, in);
      last = published32(frame, id).value_or(std::vector<int32_t>());
      if (pred(last)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return last;
  }

  uint32_t m_nodeBase = 0;
  std::vector<void *> m_nodes;
  std::vector<LumoNodeBypassInfo> m_bypass;
};

}  // namespace node_test
