// Entry, callbacks and life cycle of the scene-detection node.
#include "camvlumonodescenedetect.h"

#include <MotionDetectMgr.h>
#include <cutils/properties.h>
#include <device_paths.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <set>
#include <system_error>

namespace kvox_scenedetect {

namespace {

const char kComponentName[] = "com.kvox.node.scenedetect";
const char kSceneModelFile[] = "/vendor/etc/camera/quantize_scene_0528_freeze_graph.tflite";
constexpr uint32_t kNodeMajorVersion = 0;
constexpr uint32_t kNodeMinorVersion = 0;
constexpr uint32_t kLeastCallbackTableSize = 152;
constexpr uint32_t kDelayedNotifyPropertyBit = 0x800;
constexpr uint32_t kCapsNoBufferNegotiation[] = {2, 4};

// Physical camera configuration as the pipeline publishes it.
constexpr size_t kCameraConfigFirstEntry = 8;
constexpr size_t kCameraConfigEntrySize = 400;
constexpr size_t kCameraConfigPrimaryId = 3208;
constexpr size_t kInputConfigFirstEntry = 8;
constexpr size_t kInputConfigEntrySize = 40;
constexpr size_t kInputConfigCameraId = 32;

const LumoVendorTagData kNodeTags[] = {
    {"SupportedFeature", LumoTagTypeInt32, 1},
    {"CurrentMode", LumoTagTypeInt32, 1},
    {"ProcessedFrameNumber", LumoTagTypeInt64, 1},
    {"FrameDimension", LumoTagTypeInt64, 2},
};
const LumoVendorTagSectionData kNodeSection[] = {
    {kComponentName, 0, sizeof kNodeTags / sizeof kNodeTags[0], kNodeTags}};
const LumoVendorTagInfo kNodeVendorTagInfo = {kNodeSection, 1};

uint32_t word32(const uint8_t *base, size_t offset) {
  uint32_t v;
  memcpy(&v, base + offset, sizeof v);
  return v;
}

// The node a request names, or null.
template <typename Info>
LumoSceneDetectNode *nodeOf(const Info *info) {
  return info != nullptr ? static_cast<LumoSceneDetectNode *>(info->hNodeSession) : nullptr;
}

// The nodes created and not yet destroyed, for the callback whose handle
// is named a session handle: a pipeline that passes its own session there
// gets a refusal instead of a read of whatever the handle points to.
std::mutex g_liveNodesLock;
std::set<const void *> g_liveNodes;

void setLive(const void *node, bool live) {
  std::lock_guard<std::mutex> lock(g_liveNodesLock);
  if (live)
    g_liveNodes.insert(node);
  else
    g_liveNodes.erase(node);
}

}  // namespace

std::atomic<bool> g_logEnable{property_get_bool("debug.vendor.camera.sceneDetect.logEnable", 0) != 0};
LumoNodeInterface g_nodeInterface = {};
uint32_t g_vendorTagBase = 0;
const KvoxCameraAlgo::LogChannel g_log = {"LumoSceneDetect", "camvlumonodescenedetect", &g_logEnable};

LumoSceneDetectNode::LumoSceneDetectNode() {
  for (int32_t &ev : m_hdrEvList) ev = kEvUnused;
  m_threadPool = std::make_unique<ThreadPool>(1);
  m_threadPool->enqueue([this] {
    int ret = m_sceneDetector.loadSceneModel(device_paths::resolve(kSceneModelFile).c_str(), 1);
    SD_LOG(Info, " SceneDetector init %s,loadSceneModel ret %d", m_sceneDetector.get_version(), ret);
  });
}

LumoSceneDetectNode::~LumoSceneDetectNode() {
  m_hLumoSession = nullptr;
  ReleaseHdrChecker();
  m_threadPool->enqueue([this] {
    KvoxCameraAlgo::MotionDetectMgr::getInstance().uninit();
    m_sceneDetector.releaseModel();
    free(m_aiBuffer);
    m_aiBuffer = nullptr;
    m_aiBufferSize = 0;
    SD_LOG(Info, " AI libs released");
  });
  // Joins the worker after it ran every queued task, the release last.
  m_threadPool.reset();
}

void LumoSceneDetectNode::ReleaseHdrChecker() {
  if (m_hdrChecker != nullptr) {
    fennic_HDRChecker_finalize(&m_hdrChecker);
    m_hdrChecker = nullptr;
  }
  free(m_hdrCheckerBuffer);
  m_hdrCheckerBuffer = nullptr;
}

void LumoSceneDetectNode::GetVendorTagBase(const char *section, const char *tag, uint32_t *id) const {
  if (LumoNodeUtils::GetVendorTagId(&g_nodeInterface, section, tag, id) != LumoResultSuccess)
    SD_LOG(Warn, " Unable to get vendor tag id %s.%s", section, tag);
}

LumoResult LumoSceneDetectNode::Create(LumoNodeCreateInfo *info) {
  m_hLumoSession = info->hLumoSession;
  m_nodeId = info->nodeId;
  m_nodeCaps = info->nodeCaps;
  m_nodeFlags = info->nodeFlags;
  if (info->pNodeProperties != nullptr) {
    for (uint32_t i = 0; i < info->nodePropertyCount; ++i) {
      const char *value = info->pNodeProperties[i].pValue;
      if (value == nullptr) continue;
      if (static_cast<uint32_t>(strtol(value, nullptr, 10)) & kDelayedNotifyPropertyBit) {
        info->nodeFlags |= LumoNodeFlagDelayedNotify;
        SD_LOG(Info, "Delayed processing notifying enabled");
      }
    }
  }
  Initialize();
  m_nodeInstanceId = info->nodeInstanceId;
  SD_LOG(Info, "Support get cameraIdInfo %p", reinterpret_cast<void *>(g_nodeInterface.pGetCameraId));
  LumoResult result = LumoResultSuccess;
  if (g_nodeInterface.pGetCameraId != nullptr) {
    m_cameraIdInfo = {sizeof(LumoCameraIdInfo), 0, 0};
    result = g_nodeInterface.pGetCameraId(m_hLumoSession, &m_cameraIdInfo);
    SD_LOG(Info, "Current cameraId is %d", m_cameraIdInfo.cameraId);
  }
  ConfigureCameraInfo();
  KvoxCameraAlgo::MotionDetectMgr::getInstance().init(meta());
  return result;
}

void LumoSceneDetectNode::Initialize() {
  m_processedFrameCount = 0;
  enableSDWithNewTag = 0;
  m_aiBuffer = nullptr;
  m_suggestedDarkshotExp = 150;
  uint32_t sleepTag = 0;
  GetVendorTagBase("org.vnlab.camera.induceSleepInLumoNode", "InduceSleep", &sleepTag);
  if (sleepTag != 0) {
    if (std::optional<uint32_t> v =
            KvoxCameraAlgo::readTag<uint32_t>(meta(), 0, sleepTag | LumoUsecaseMetadataMask, LumoMetadataDynamic))
      m_inducedSleepMs = *v;
  }
  GetVendorTagBase("org.vnlab.camera2.statsconfigs", "AECFrameControl", &m_aecFrameControlTagId);
  GetVendorTagBase("org.vnlab.camera2.ref.cropsize", "RefCropSize", &m_vendorTagReferenceCropSize);
  SD_LOG(Info, " vendorTagReferenceCropSize 0x%x", m_vendorTagReferenceCropSize);
}

const uint8_t *LumoSceneDetectNode::CameraConfiguration(const char *tag, size_t *size) const {
  uint32_t id = 0;
  GetVendorTagBase("com.vni.lumo.cameraconfiguration", tag, &id);
  if (id == 0) return nullptr;
  const void *p = LumoNodeUtils::GetMetaData(0, id | LumoUsecaseMetadataMask, LumoMetadataDynamic, &g_nodeInterface,
                                             m_hLumoSession, size);
  return p != nullptr && *size >= sizeof(uint32_t) ? static_cast<const uint8_t *>(p) : nullptr;
}

void LumoSceneDetectNode::ConfigureCameraInfo() {
  size_t size = 0;
  const uint8_t *cfg = CameraConfiguration("PhysicalCameraConfigs", &size);
  if (cfg == nullptr) {
    SD_LOG(Warn, "no PhysicalCameraConfigs tag");
    m_numLinkedCameras = 1;
    return;
  }
  m_numLinkedCameras = word32(cfg, 0);
  if (size >= kCameraConfigPrimaryId + sizeof(uint32_t)) m_primaryCameraId = word32(cfg, kCameraConfigPrimaryId);
  if (m_numLinkedCameras > kMaxLinkedCameras) {
    SD_LOG(Error, "Number of linked cameras %d, exceeds max supported linked cameras %d ", m_numLinkedCameras,
           kMaxLinkedCameras);
    return;
  }
  SD_LOG(Info, "Number of linked cameras %d, primary camera id %d ", m_numLinkedCameras, m_primaryCameraId);
  if (m_numLinkedCameras < 2) return;
  for (uint32_t i = 0; i < m_numLinkedCameras; ++i) {
    const size_t entry = kCameraConfigFirstEntry + i * kCameraConfigEntrySize;
    if (entry + sizeof(uint32_t) > size) {
      SD_LOG(Error, "PhysicalCameraConfigs holds %zu bytes, too few for camera %u", size, i);
      break;
    }
    m_linkedCameras[i] = {cfg + entry, word32(cfg, entry), 0};
    m_numFilledCameras = i + 1;
    if (m_linkedCameras[i].cameraId == m_primaryCameraId) {
      primaryCameraIndex = i;
      SD_LOG(Info, " primaryCameraIndex %d ", primaryCameraIndex);
    }
    SD_LOG(Info, " i %d, physical camera id %d ", i, m_linkedCameras[i].cameraId);
  }
  ConfigureInputBufferMapping();
}

void LumoSceneDetectNode::ConfigureInputBufferMapping() {
  size_t size = 0;
  const uint8_t *cfg = CameraConfiguration("PhysicalCameraInputConfig", &size);
  if (cfg == nullptr) {
    SD_LOG(Warn, "PhysicalCameraInputConfig metadata is NULL");
    return;
  }
  const uint32_t numConfigurations = word32(cfg, 0);
  SD_LOG(Verbose, "numConfigurations: %u", numConfigurations);
  for (uint32_t c = 0; c < numConfigurations; ++c) {
    const size_t entry = kInputConfigFirstEntry + static_cast<size_t>(c) * kInputConfigEntrySize;
    if (entry + kInputConfigEntrySize > size) {
      SD_LOG(Error, "PhysicalCameraInputConfig holds %zu bytes, too few for %u configurations", size,
             numConfigurations);
      break;
    }
    const uint32_t nodeId = word32(cfg, entry), instanceId = word32(cfg, entry + 4);
    const uint32_t bufferIndex = word32(cfg, entry + 8), cameraId = word32(cfg, entry + kInputConfigCameraId);
    SD_LOG(Info, " cfgIdx:%d,m_nodeId:%d,m_nodeInstanceId:%d,pnode:%d,pnodeInstanceId:%d", c, m_nodeId,
           m_nodeInstanceId, nodeId, instanceId);
    if (nodeId != m_nodeId || instanceId != m_nodeInstanceId) continue;
    bool found = false;
    for (uint32_t i = 0; i < m_numFilledCameras && !found; ++i) {
      if (m_linkedCameras[i].cameraId != cameraId) continue;
      m_linkedCameras[i].fullInputBufferIndex = bufferIndex;
      SD_LOG(Verbose, "Camera id %d, Full Input buffer Idx %d", cameraId, bufferIndex);
      found = true;
    }
    if (!found) SD_LOG(Warn, "No Camera Index found for camera id: %u", cameraId);
  }
}

LumoResult LumoSceneDetectNode::QueryBufferInfo(LumoNodeQueryBufferInfo *info) {
  for (uint32_t caps : kCapsNoBufferNegotiation)
    if (m_nodeCaps == caps) return LumoResultEUnsupported;
  LumoResult r = LumoNodeUtils::DefaultBufferNegotiation(info);
  if (info->pOutputPortOptions != nullptr) {
    for (uint32_t i = 0; i < info->numOutputPorts && i < kMaxOutputPorts; ++i)
      m_outputPortFlag[i] = (info->pOutputPortOptions[i].flags & LumoOutputPortFlagSkip) != 0 ? 1 : 0;
  }
  if (r != LumoResultSuccess) SD_LOG(Error, "DefaultBufferNegotiation failed: %d", r);
  return r;
}

void LumoSceneDetectNode::SetBufferInfo(const LumoNodeSetBufferPropertiesInfo *info) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_resultLock);
    if (info->pFormat != nullptr) {
      m_inputWidth = info->pFormat->width;
      m_inputHeight = info->pFormat->height;
    }
    SD_LOG(Info, " input %dx%d", m_inputWidth, m_inputHeight);
  }
  using KvoxCameraAlgo::readTag;
  const KvoxCameraAlgo::MetaSource src = meta();
  if (auto v = readTag<int32_t>(src, 0, KvoxCameraAlgo::kAndroidSensorOrientation, LumoMetadataStatic)) {
    m_sensorOrientation = *v;
    SD_LOG(Info, " SensorOrientation = %d", m_sensorOrientation);
  }
  struct Pair {
    int32_t v[2];
  };
  if (auto v = readTag<Pair>(src, 0, KvoxCameraAlgo::kAndroidSensorInfoPixelArraySize, LumoMetadataStatic)) {
    memcpy(m_pixelArraySize, v->v, sizeof m_pixelArraySize);
    SD_LOG(Info, " PixelArraySize: %dx%d", m_pixelArraySize[0], m_pixelArraySize[1]);
  }
  if (auto v = readTag<Pair>(src, 0, KvoxCameraAlgo::kAndroidSensorInfoActiveArraySize, LumoMetadataStatic)) {
    memcpy(m_activeArraySize, v->v, sizeof m_activeArraySize);
    SD_LOG(Info, " activeArraySize: %dx%d", m_activeArraySize[0], m_activeArraySize[1]);
  }
  if (auto v = KvoxCameraAlgo::readEnumTag(src, 0, KvoxCameraAlgo::kAndroidLensFacing, LumoMetadataStatic)) {
    m_lensFacing = *v;
    SD_LOG(Info, " LensFacing = %d", m_lensFacing);
  }
}

// ---- Callbacks ------------------------------------------------------------------

namespace {

// Checks a request structure that carries a node handle: 5 for a null
// request or node, 1 when smaller than least (logging smallMessage).
template <typename Info>
LumoResult checkNodeRequest(const Info *info, uint32_t least, const char *invalidMessage, const char *smallMessage) {
  if (info == nullptr || info->hNodeSession == nullptr) {
    SD_LOG(Error, "%s", invalidMessage);
    return LumoResultEInvalidPointer;
  }
  if (info->size < least) {
    SD_LOG(Error, "%s", smallMessage);
    return LumoResultEFailed;
  }
  return LumoResultSuccess;
}

LumoResult SceneDetectNodeGetCaps(void *request) {
  if (request == nullptr) {
    SD_LOG(Error, "Invalid argument: pCapsInfo is NULL");
    SD_LOG(Error, "LUMONODECAPSINFO is smaller than expected");
    return LumoResultEFailed;
  }
  return LumoResultSuccess;
}

LumoResult SceneDetectNodeQueryVendorTag(void *request) {
  return LumoNodeUtils::QueryVendorTag(static_cast<LumoQueryVendorTag *>(request), &kNodeVendorTagInfo);
}

LumoResult SceneDetectNodeCreate(void *request) {
  auto *info = static_cast<LumoNodeCreateInfo *>(request);
  if (info == nullptr) {
    SD_LOG(Error, "Invalid argument: pTagTypeInfo is NULL");
    return LumoResultEInvalidPointer;
  }
  if (info->size < sizeof(LumoNodeCreateInfo)) {
    SD_LOG(Error, "LUMONODECREATEINFO is smaller than expected");
    return LumoResultEFailed;
  }
  LumoSceneDetectNode *node = nullptr;
  LumoResult result;
  try {
    node = new LumoSceneDetectNode();
    result = node->Create(info);
  } catch (const std::exception &e) {
    // The node block, its worker or a container could not be had.
    SD_LOG(Error, "node creation failed: %s", e.what());
    delete node;
    return LumoResultEFailed;
  }
  if (result != LumoResultSuccess) {
    delete node;
    return result;
  }
  setLive(node, true);
  info->hNodeSession = node;
  return LumoResultSuccess;
}

LumoResult SceneDetectNodeDestroy(void *request) {
  auto *info = static_cast<LumoNodeDestroyInfo *>(request);
  SD_LOG(Info, "+++");
  LumoResult r = checkNodeRequest(info, sizeof(LumoNodeDestroyInfo), "Invalid argument: pDestroyInfo is NULL",
                                  "LUMONODEDESTROYINFO is smaller than expected");
  if (r == LumoResultSuccess) {
    setLive(info->hNodeSession, false);
    delete nodeOf(info);
    info->hNodeSession = nullptr;
  }
  SD_LOG(Info, "---");
  return r;
}

LumoResult SceneDetectNodeQueryBufferInfo(void *request) {
  auto *info = static_cast<LumoNodeQueryBufferInfo *>(request);
  LumoResult r = checkNodeRequest(info, sizeof(LumoNodeQueryBufferInfo), "Invalid argument",
                                  "LUMONODEQUERYBUFFERINFO is smaller than expected");
  return r != LumoResultSuccess ? r : nodeOf(info)->QueryBufferInfo(info);
}

LumoResult SceneDetectNodeSetBufferInfo(void *request) {
  auto *info = static_cast<LumoNodeSetBufferPropertiesInfo *>(request);
  LumoResult r = checkNodeRequest(info, sizeof(LumoNodeSetBufferPropertiesInfo), "Invalid argument",
                                  "LUMONODESETBUFFERPROPERTIESINFO is smaller than expected");
  if (r == LumoResultSuccess) nodeOf(info)->SetBufferInfo(info);
  return r;
}

LumoResult SceneDetectNodeProcRequest(void *request) {
  auto *info = static_cast<LumoNodeProcessRequestInfo *>(request);
  LumoResult r = checkNodeRequest(info, sizeof(LumoNodeProcessRequestInfo), "Invalid argument",
                                  "LUMONODEPROCESSREQUESTINFO is smaller than expected");
  if (r != LumoResultSuccess) return r;
  try {
    nodeOf(info)->ProcessRequest(info);
  } catch (const std::exception &e) {
    SD_LOG(Error, "request %llu failed: %s", static_cast<unsigned long long>(info->frameNum), e.what());
    return LumoResultEFailed;
  }
  return LumoResultSuccess;
}

LumoResult SceneDetectNodeSetNodeInterface(void *request) {
  return LumoNodeUtils::SetNodeInterface(static_cast<const LumoNodeInterface *>(request), kComponentName,
                                         &g_nodeInterface, &g_vendorTagBase);
}

LumoResult SceneDetectNodeFlushRequest(void *request) {
  auto *info = static_cast<LumoNodeFlushRequestInfo *>(request);
  LumoResult r = checkNodeRequest(info, sizeof(LumoNodeFlushRequestInfo), "Invalid argument",
                                  "LUMONODEFLUSHREQUESTINFO is smaller than expected");
  if (r == LumoResultSuccess)
    SD_LOG(Info, "Flush request Id %lu from node", static_cast<unsigned long>(info->frameNum));
  return r;
}

LumoResult SceneDetectNodeGetFlushResponseTime(void *request) {
  auto *info = static_cast<LumoNodeResponseInfo *>(request);
  if (info == nullptr) {
    SD_LOG(Error, "pInfo is NULL");
    return LumoResultEInvalidPointer;
  }
  if (info->hLumoSession == nullptr) {
    SD_LOG(Error, "pInfo %p pInfo->hLumoSession is NULL", static_cast<void *>(info));
    return LumoResultEInvalidPointer;
  }
  SD_LOG(Verbose, "pInfo %p pInfo->hLumoSession %p", static_cast<void *>(info), info->hLumoSession);
  if (info->size != sizeof(LumoNodeResponseInfo)) {
    SD_LOG(Error, "LUMONODERESPONSEINFO %u is smaller than expected %u", info->size,
           static_cast<uint32_t>(sizeof(LumoNodeResponseInfo)));
    return LumoResultEFailed;
  }
  // The handle must be one of this plug-in's live nodes (the pipeline hands
  // the node's own handle here); the node cannot go while the lock is held.
  std::lock_guard<std::mutex> lock(g_liveNodesLock);
  if (g_liveNodes.count(info->hLumoSession) == 0) {
    SD_LOG(Error, "pInfo->hLumoSession %p is not a node of this plug-in", info->hLumoSession);
    return LumoResultEInvalidPointer;
  }
  info->responseTimeInMillisec = static_cast<LumoSceneDetectNode *>(info->hLumoSession)->FlushResponseTimeMs();
  return LumoResultSuccess;
}

}  // namespace

}  // namespace kvox_scenedetect

extern "C" void LumoNodeEntry(LumoNodeCallbacks *callbacks) {
  using namespace kvox_scenedetect;
  if (callbacks == nullptr) {
    SD_LOG(Error, "Invalid Argument: %p", static_cast<void *>(callbacks));
    return;
  }
  if (callbacks->majorVersion != kNodeMajorVersion || callbacks->size < kLeastCallbackTableSize) {
    SD_LOG(Error, "Lumo API major version doesn't match (%d:%d) vs (%d:%d)", callbacks->majorVersion,
           callbacks->minorVersion, kNodeMajorVersion, kNodeMinorVersion);
    return;
  }
  callbacks->majorVersion = kNodeMajorVersion;
  callbacks->minorVersion = kNodeMinorVersion;
  callbacks->pGetCapabilities = SceneDetectNodeGetCaps;
  callbacks->pQueryVendorTag = SceneDetectNodeQueryVendorTag;
  callbacks->pCreate = SceneDetectNodeCreate;
  callbacks->pDestroy = SceneDetectNodeDestroy;
  callbacks->pQueryBufferInfo = SceneDetectNodeQueryBufferInfo;
  callbacks->pSetBufferInfo = SceneDetectNodeSetBufferInfo;
  callbacks->pProcessRequest = SceneDetectNodeProcRequest;
  callbacks->pSetNodeInterface = SceneDetectNodeSetNodeInterface;
  callbacks->pFlushRequest = SceneDetectNodeFlushRequest;
  callbacks->pGetFlushResponseTime = SceneDetectNodeGetFlushResponseTime;
}
