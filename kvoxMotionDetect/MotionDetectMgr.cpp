#include "MotionDetectMgr.h"

#include <cutils/properties.h>
#include <device_paths.h>
#include <kvox_node_log.h>
#include <string.h>

namespace KvoxCameraAlgo {

namespace {

const char kStreamSection[] = "com.kvox.feature.stream";
const char kParameterFile[] = "/vendor/etc/camera/MotionDetParameter.cfg";
constexpr int32_t kUnset = 0xFF;  // a negotiation tag that is missing or empty
constexpr int32_t kFlashStateFired = 3;
constexpr int32_t kFlashStatePartial = 4;
constexpr int32_t kRefineAlgoExposure = 14;
constexpr int32_t kRefineHdrAllowed = 4;
// The detector is handed these, not the frame's own exposure.
constexpr int64_t kDetectorExpTime = 40000000;
constexpr int32_t kDetectorIso = 600;

}  // namespace

#define MD_LOG(level, ...) KVOX_LOG(m_log, level, __VA_ARGS__)

MotionDetectMgr &MotionDetectMgr::getInstance() {
  static MotionDetectMgr instance;
  return instance;
}

MotionDetectMgr::MotionDetectMgr() {}

void MotionDetectMgr::init(const MetaSource &src) {
  uninit();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sensorIdx = 0;
  m_logEnable = property_get_bool("debug.vendor.camera.md.log", 0) != 0;
  size_t size = 0;
  const int32_t *range = static_cast<const int32_t *>(LumoNodeUtils::GetMetaData(
      0, kAndroidSensorInfoSensitivityRange, LumoMetadataStatic, src.iface, src.session, &size));
  if (range == nullptr || size < 2 * sizeof(int32_t)) {
    MD_LOG(Error, " ! pMetadataProvider.get() ");
    return;
  }
  int32_t lo, hi;
  memcpy(&lo, range, sizeof lo);
  memcpy(&hi, range + 1, sizeof hi);
  if (lo <= 0 || hi <= 0) {
    MD_LOG(Error, "Error sensitivity range");
    return;
  }
  m_minGain = 1024;
  m_baseIso = lo;
  m_maxGain = (hi / lo) * 1024;
  m_inited = true;
  MD_LOG(Info, "sensorIdx = %d, base iso = %d, min gain = %d, max gain = %d\n", m_sensorIdx, m_baseIso, m_minGain,
         m_maxGain.load());
}

void MotionDetectMgr::uninit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inited = false;
  m_runable = false;
  releaseDetector();
  MD_LOG(Info, "---");
}

void MotionDetectMgr::releaseDetector() {
  if (m_context.handle == nullptr) return;
  motion_det_release(&m_context);
  m_context = {};
}

void MotionDetectMgr::negotiate(const MetaSource &src, uint64_t requestId) {
  int32_t forcedState = property_get_int32("debug.vendor.camera.md.fennic", -1);
  if (forcedState != -1) {
    m_runable = forcedState != 0;
    return;
  }
  static const char *const kNames[] = {"refine", "motiondetect.enable", "hdr.enable", "hdrchecker.result"};
  int32_t v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = kUnset;
    uint32_t id = vendorTagId(src, kStreamSection, kNames[i]);
    if (id == 0) {
      MD_LOG(Info, "tag %s is not exist\n", kNames[i]);
      continue;
    }
    std::optional<int32_t> value = readTag<int32_t>(src, requestId, id | LumoInputMetadataMask, LumoMetadataDynamic);
    if (!value) {
      MD_LOG(Info, "metadata %s.%s is not exist\n", kStreamSection, kNames[i]);
      continue;
    }
    v[i] = *value;
  }
  const int32_t refine = v[0], appEnable = v[1], hdrMode = v[2], hdrResult = v[3];
  MD_LOG(Info, "refine %d app_enable %d hdrmode %d hdrResult %d\n", refine, appEnable, hdrMode, hdrResult);
  m_algoChangeExp = refine == kRefineAlgoExposure || hdrResult == 1;
  const bool hdrAllows = hdrMode == 0 || (hdrMode == 1 && refine != kRefineHdrAllowed);
  const int32_t flash = m_flashState.load();
  m_runable = appEnable == 1 && hdrAllows && flash != kFlashStateFired && flash != kFlashStatePartial;
}

void MotionDetectMgr::readDeviceStates(const MetaSource &src, uint64_t requestId) {
  auto input = [&](uint32_t tag) { return tag | LumoInputMetadataMask; };
  struct EnumState {
    uint32_t tag;
    std::atomic<int32_t> *member;
    const char *missing;
  };
  const EnumState states[] = {
      {kAndroidFlashState, &m_flashState, "can't get metadata ANDROID_FLASH_STATE\n"},
      {kAndroidControlAeAntibandingMode, &m_antibandingMode,
       "can't get metadata ANDROID_CONTROL_AE_ANTIBANDING_MODE\n"},
      {kAndroidStatisticsSceneFlicker, &m_sceneFlicker, "can't get metadata ANDROID_STATISTICS_SCENE_FLICKER\n"},
  };
  for (const EnumState &s : states) {
    if (std::optional<int32_t> v = readEnumTag(src, requestId, input(s.tag), LumoMetadataDynamic))
      s.member->store(*v);
    else
      MD_LOG(Info, "%s", s.missing);
  }
  if (std::optional<int64_t> v =
          readTag<int64_t>(src, requestId, input(kAndroidSensorExposureTime), LumoMetadataDynamic))
    m_exposureTime = *v;
  else
    MD_LOG(Info, "can't get metadata ANDROID_SENSOR_EXPOSURE_TIME\n");
  if (std::optional<int32_t> v =
          readTag<int32_t>(src, requestId, input(kAndroidSensorSensitivity), LumoMetadataDynamic))
    m_sensitivity = *v;
  else
    MD_LOG(Info, "can't get metadata ANDROID_SENSOR_SENSITIVITY\n");
  uint32_t refineId = vendorTagId(src, kStreamSection, "refine");
  std::optional<int32_t> refine;
  if (refineId != 0) refine = readTag<int32_t>(src, requestId, input(refineId), LumoMetadataDynamic);
  if (refine)
    m_refine = *refine;
  else
    MD_LOG(Info, "tag stream refine is not exist\n");
  MD_LOG(Info, "flashstate = %d, antibanding_mode = %d, scene_flicker = %d, refine = %d\n", m_flashState.load(),
         m_antibandingMode.load(), m_sceneFlicker.load(), m_refine);
}

void MotionDetectMgr::setUpDetector(const MetaSource &src) {
  LumoCameraIdInfo id = {};
  LumoResult idResult = LumoResultSuccess;
  if (src.iface != nullptr && src.iface->pGetCameraId != nullptr) idResult = src.iface->pGetCameraId(src.session, &id);
  MD_LOG(Info, "get id %d, ret: %d", id.cameraId, idResult);
  int ret = idResult + motion_det_initialize(&m_context, static_cast<int32_t>(id.cameraId));
  MD_LOG(Info, "get motion_det_initializes %d", ret);
  ret += motion_det_get_customparams(&m_context, device_paths::resolve(kParameterFile).c_str(), 0, &m_context.params);
  const MotionDetCustomParams &p = m_context.params;
  MD_LOG(Info,
         "mtCustomerParam modeID:%d maxIso:%d frameStep:%d stableThr:%d movObjThr:%d sensitivity:%d "
         "captureIsoGain:%d verbose:%d ret:%d",
         p.modeID, p.maxIso, p.frameStep, p.stableThr, p.movObjThr, p.sensitivity, p.captureIsoGain, p.verbose, ret);
  if (ret != 0) {
    MD_LOG(Error, "init fail");
    motion_det_release(&m_context);
    m_context = {};
  }
}

void MotionDetectMgr::runDetector(const LumoNodeBuffer *input) {
  if (m_logEnable) {
    MotionDetVersion repo = {}, version = {};
    motion_det_get_version(&m_context, &repo);
    motion_det_get_version(&m_context, &version);
    MD_LOG(Info, "get motion repoversion %s verions %s", repo.repoVersion, version.version);
  }
  MD_LOG(Info, "input expTime %lld input iso %d", static_cast<long long>(kDetectorExpTime), kDetectorIso);
  if (motion_det_run_all(&m_context, input->pImageAddrs[0], kDetectorExpTime, kDetectorIso, &m_result) != 0) {
    MD_LOG(Error, "motion_det_run_all failed");
    return;
  }
  MD_LOG(Info, "get motion param movNum %d movSpeed %d captureNum %d", m_result.movNum, m_result.movSpeed,
         m_result.captureNum);
  m_suggestedExpTime = static_cast<double>(m_result.suggestion[0].expTime);
  m_motionCount = m_result.movNum;
  for (int i = 0; i < 2; ++i)
    MD_LOG(Info, "motion [%d]: expTime %lld iso %d", i, static_cast<long long>(m_result.suggestion[i].expTime),
           m_result.suggestion[i].iso);
}

// The luma plane the detector reads must lie inside the buffer.
static bool lumaFits(const LumoNodeBuffer *input) {
  if (input == nullptr || input->numberOfPlanes < 1 || input->pImageAddrs[0] == nullptr) return false;
  const LumoImageFormat &f = input->format;
  const uint64_t stride = f.planes[0].planeStride;
  return f.width != 0 && f.height != 0 && f.width <= stride && stride <= INT32_MAX && f.height <= INT32_MAX &&
         stride * f.height <= input->planeSize[0];
}

void MotionDetectMgr::process(const MetaSource &src, const LumoNodeProcessRequestInfo *request,
                              const LumoNodeBuffer *input, bool forced) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_inited) {
    MD_LOG(Info, "is not init\n");
    return;
  }
  if (request == nullptr) return;
  negotiate(src, request->frameNum);
  if (!m_runable && !forced) {
    MD_LOG(Info, "Disable run motion detect\n");
    return;
  }
  readDeviceStates(src, request->frameNum);
  if (!lumaFits(input)) {
    MD_LOG(Error, "input image does not hold its luma plane");
    return;
  }
  m_context.image = {1, static_cast<int32_t>(input->format.width), static_cast<int32_t>(input->format.height),
                     static_cast<int32_t>(input->format.planes[0].planeStride)};
  MD_LOG(Info, "mtInterface format:%d width:%d height:%d stride:%d", m_context.image.format, m_context.image.width,
         m_context.image.height, m_context.image.stride);
  if (m_context.handle == nullptr) {
    setUpDetector(src);
    return;
  }
  runDetector(input);
}

void MotionDetectMgr::updateResultToMetadata(const MetaSource &src, const LumoNodeProcessRequestInfo *request) {
  if (!m_runable || !m_inited || request == nullptr) return;
  uint32_t id = vendorTagId(src, kStreamSection, "motiondetect.result");
  if (id == 0) {
    MD_LOG(Info, "tag motiondetect.enable is not exist\n");
    return;
  }
  size_t size = 0;
  void *value = LumoNodeUtils::GetMetaData(request->frameNum, id | LumoInputMetadataMask, LumoMetadataDynamic,
                                           src.iface, src.session, &size);
  if (value == nullptr || size < sizeof(int32_t)) return;
  const int32_t count = m_motionCount;
  memcpy(value, &count, sizeof count);
  MD_LOG(Info, "update result to metadata, motion num = %d\n", count);
}

}  // namespace KvoxCameraAlgo
