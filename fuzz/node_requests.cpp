// Drives the scene-detection node with arbitrary buffer descriptions (every
// plane allocated with exactly the bytes its description claims), node
// flags, buffer sizes and metadata records. Any result is fine; a crash or
// an access outside the planes is not.
#include <cutils/properties_test_hooks.h>
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <lumo_node_interface.h>
#include <lumo_node_test_hooks.h>
#include <scene_libs_test_hooks.h>

#include <string>
#include <vector>

namespace {

const LumoNodeCallbacks &callbacks() {
  static LumoNodeCallbacks cb = [] {
    LumoNodeCallbacks c = {};
    c.size = sizeof c;
    void *h = dlopen(KVOX_NODE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) abort();
    reinterpret_cast<PFNLUMONODEENTRY>(dlsym(h, "LumoNodeEntry"))(&c);
    return c;
  }();
  return cb;
}

// A buffer whose planes are separate allocations of exactly planeSize bytes,
// or one allocation with the chroma plane right behind the luma plane.
struct FuzzBuffer {
  std::vector<std::vector<uint8_t>> planes;
  LumoNodeBuffer buf = {};

  explicit FuzzBuffer(FuzzedDataProvider &in) {
    buf.size = sizeof buf;
    buf.format.format = in.ConsumeIntegralInRange<uint32_t>(0, 5);
    buf.format.width = in.ConsumeIntegralInRange<uint32_t>(0, 300);
    buf.format.height = in.ConsumeIntegralInRange<uint32_t>(0, 300);
    buf.numberOfPlanes = in.ConsumeIntegralInRange<uint32_t>(0, 3);
    for (LumoPlaneLayout &p : buf.format.planes)
      p = {in.ConsumeIntegralInRange<uint32_t>(0, 300), in.ConsumeIntegralInRange<uint32_t>(0, 300),
           in.ConsumeIntegralInRange<uint32_t>(0, 320), in.ConsumeIntegralInRange<uint32_t>(0, 320)};
    const bool contiguous = in.ConsumeBool();
    for (uint32_t p = 0; p < buf.numberOfPlanes; ++p)
      buf.planeSize[p] = in.ConsumeIntegralInRange<uint64_t>(0, 160000);
    if (contiguous && buf.numberOfPlanes >= 2) {
      planes.emplace_back(buf.planeSize[0] + buf.planeSize[1], uint8_t(7));
      buf.pImageAddrs[0] = planes[0].data();
      buf.pImageAddrs[1] = planes[0].data() + buf.planeSize[0];
      for (uint32_t p = 2; p < buf.numberOfPlanes; ++p) {
        planes.emplace_back(buf.planeSize[p], uint8_t(9));
        buf.pImageAddrs[p] = planes.back().data();
      }
    } else {
      for (uint32_t p = 0; p < buf.numberOfPlanes; ++p) {
        planes.emplace_back(buf.planeSize[p], uint8_t(p));
        buf.pImageAddrs[p] = planes.back().data();
      }
    }
    // An empty plane has no address the node may use.
    for (uint32_t p = 0; p < buf.numberOfPlanes; ++p)
      if (buf.planeSize[p] == 0) buf.pImageAddrs[p] = nullptr;
  }
};

void seedRecord(FuzzedDataProvider &in, const char *section, const char *tag, uint32_t mask, uint64_t request) {
  const uint32_t id = lumo_node_test::addVendorTag(section, tag);
  if (!in.ConsumeBool()) return;
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
  lumo_node_test::setMetadata(LumoMetadataDynamic, id | mask, request, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const LumoNodeCallbacks &cb = callbacks();
  properties_test::reset();
  lumo_node_test::reset();
  scene_libs_test::reset();
  properties_test::seed("persist.vendor.camera.sd.enable", "1");
  properties_test::seed("persist.vendor.camera.sd.printresult", in.ConsumeBool() ? "1" : "0");
  properties_test::seed("debug.vendor.camera.md.fennic", in.ConsumeBool() ? "1" : "-1");
  properties_test::seed("debug.vendor.camera.fennicHDR.MFNRInputNum",
                        std::to_string(in.ConsumeIntegralInRange<int>(-3, 12)));
  const int32_t range[2] = {100, in.ConsumeIntegralInRange<int32_t>(0, 3200)};
  lumo_node_test::setMetadata(LumoMetadataStatic, 0xF0001, 0, range, sizeof range);
  seedRecord(in, "com.vni.lumo.cameraconfiguration", "PhysicalCameraConfigs", LumoUsecaseMetadataMask, 0);
  seedRecord(in, "com.vni.lumo.cameraconfiguration", "PhysicalCameraInputConfig", LumoUsecaseMetadataMask, 0);
  lumo_node_test::addVendorSection("com.kvox.node.scenedetect", 4);
  cb.pSetNodeInterface(const_cast<LumoNodeInterface *>(lumo_node_test::pipelineInterface()));

  LumoNodeCreateInfo create = {};
  create.size = sizeof create;
  create.hLumoSession = lumo_node_test::session();
  create.nodeFlags = in.ConsumeBool() ? LumoNodeFlagBypassable : 0;
  if (cb.pCreate(&create) != 0) return 0;
  LumoNodeBufferFormat format = {in.ConsumeIntegralInRange<uint32_t>(0, 320),
                                 in.ConsumeIntegralInRange<uint32_t>(0, 320), LumoFormatYUV420NV12};
  LumoNodeSetBufferPropertiesInfo props = {sizeof props, create.hNodeSession, &format, 0, 0};
  cb.pSetBufferInfo(&props);

  for (uint64_t frame = 4; frame <= 6 && in.remaining_bytes() > 0; ++frame) {
    seedRecord(in, "org.vnlab.camera2.oemfdresults", "OEMFDResults", 0, frame);
    seedRecord(in, "com.vni.lumo.multicamerainputmetadata", "InputMetadataOpticalZoom", LumoInputMetadataMask, frame);
    seedRecord(in, "com.kvox.feature.stream", "hdr.enable", LumoInputMetadataMask, frame);
    seedRecord(in, "com.kvox.hal", "sensorId", LumoInputMetadataMask, frame);
    scene_libs_test::HdrScript hdr;
    for (int32_t &c : hdr.counts) c = in.ConsumeIntegralInRange<int32_t>(0, 2);
    scene_libs_test::scriptHdr(hdr);
    FuzzBuffer input(in);
    FuzzBuffer output(in);
    LumoNodeBuffer *inputs[1] = {&input.buf};
    LumoNodeBuffer *outputs[2] = {&output.buf, &output.buf};
    LumoNodeBypassInfo bypass[2] = {};
    LumoNodeProcessRequestInfo r = {};
    r.size = sizeof r;
    r.hNodeSession = create.hNodeSession;
    r.frameNum = frame;
    r.inputNum = 1;
    r.phInputBuffer = inputs;
    r.outputNum = in.ConsumeIntegralInRange<uint32_t>(0, 2);
    r.phOutputBuffer = outputs;
    r.pBypassData = bypass;
    cb.pProcessRequest(&r);
    // The detection task reads the node's own copy; the input may go now.
  }
  LumoNodeDestroyInfo destroy = {sizeof destroy, create.hNodeSession};
  cb.pDestroy(&destroy);
  return 0;
}
