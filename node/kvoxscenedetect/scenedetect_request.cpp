// Request processing of the scene-detection node: pass-through or analysis,
// HDR decision, scene mode and publication.
#include <MotionDetectMgr.h>
#include <cutils/properties.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "camvlumonodescenedetect.h"

namespace kvox_scenedetect {

using KvoxCameraAlgo::readEnumTag;
using KvoxCameraAlgo::readTag;

namespace {

const char kStreamSection[] = "com.kvox.feature.stream";
const char kHalSection[] = "com.kvox.hal";
constexpr uint32_t kAnalysisInterval = 5;
constexpr uint32_t kSensor582 = 0x582;
constexpr uint32_t kSensorFront576 = 0x576;
constexpr uint32_t kSensorWide583 = 0x583;
constexpr int32_t kAeModeOnAlwaysFlash = 3;
constexpr int32_t kLensFacingBack = 1;
constexpr size_t kFaceCountOffset = 8;
constexpr size_t kAecFrameControlSensitivity = 56;
constexpr size_t kOzNumInputsOffset = 4;
constexpr size_t kOzMasterCameraId = 24;
constexpr size_t kOzFirstInput = 32;
constexpr size_t kOzInputSize = 384;
constexpr int32_t kDarkshotIsoByCamera[] = {10000, 5000, 10000};
constexpr const char kHdrFormat[] = "YVU420_SEMIPLANAR";
constexpr int32_t kHdrThresholds[] = {180, 205, 180, 180};
constexpr int32_t kHdrThresholdsWide[] = {190, 210, 190, 180};
constexpr int kMarkerSize = 40;

// The crop window of the application, last read (logged only).
struct CropWindow {
  int32_t left, top, width, height;
};
CropWindow g_appCropWindow = {};

int32_t faceCount(const uint8_t *faceInfo) {
  int32_t n;
  memcpy(&n, faceInfo + kFaceCountOffset, sizeof n);
  return n;
}

// Reads a vendor tag in the request's metadata, then in its input metadata.
template <typename T>
std::optional<T> readWithFallback(const KvoxCameraAlgo::MetaSource &src, uint64_t requestId, uint32_t id) {
  if (id == 0) return std::nullopt;
  if (auto v = readTag<T>(src, requestId, id, LumoMetadataDynamic)) return v;
  return readTag<T>(src, requestId, id | LumoInputMetadataMask, LumoMetadataDynamic);
}

// Rows of bytes copied between two planes, optionally swapping every byte
// pair (NV12 <-> NV21 chroma).
void copyRows(uint8_t *dst, uint32_t dstStride, const uint8_t *src, uint32_t srcStride, uint32_t rowBytes,
              uint32_t rows, bool swapPairs) {
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t *d = dst + static_cast<size_t>(r) * dstStride;
    const uint8_t *s = src + static_cast<size_t>(r) * srcStride;
    if (!swapPairs) {
      memcpy(d, s, rowBytes);
      continue;
    }
    for (uint32_t x = 0; x + 1 < rowBytes; x += 2) {
      d[x] = s[x + 1];
      d[x + 1] = s[x];
    }
  }
}

// Bytes rows of stride reach into a plane of planeSize bytes.
bool rowsFit(uint64_t stride, uint64_t rowBytes, uint64_t rows, uint64_t planeSize) {
  return rows == 0 || (rowBytes <= stride && (rows - 1) * stride + rowBytes <= planeSize);
}

// One publication call built from the tags whose ids were found.
class Publication {
 public:
  template <typename T>
  void add(uint32_t id, const T *values, uint32_t count) {
    if (id == 0 || m_count == kMax) return;
    m_ids[m_count] = id;
    m_values[m_count] = {values, count, static_cast<uint32_t>(sizeof(T) * count)};
    ++m_count;
  }
  void publish(void *session, uint64_t requestId) const {
    if (m_count != 0) LumoNodeUtils::PublishMetaData(&g_nodeInterface, session, requestId, m_count, m_ids, m_values);
  }

 private:
  static constexpr uint32_t kMax = 4;
  uint32_t m_ids[kMax];
  LumoTagValue m_values[kMax];
  uint32_t m_count = 0;
};

}  // namespace

bool LumoSceneDetectNode::CheckDependencies(LumoNodeProcessRequestInfo *request) {
  const uint32_t tags[] = {m_aecFrameControlTagId, KvoxCameraAlgo::kAndroidSensorTimestamp,
                           KvoxCameraAlgo::kAndroidSensorExposureTime};
  uint32_t missing[3];
  uint32_t count = 0;
  for (uint32_t tag : tags) {
    // A tag the pipeline does not know cannot become available: waiting for
    // it would hold the request for ever.
    if (tag == 0) continue;
    if (LumoNodeUtils::GetMetaData(request->frameNum, tag, LumoMetadataDynamic, &g_nodeInterface, m_hLumoSession) ==
        nullptr)
      missing[count++] = tag;
  }
  if (count == 0) return true;
  LumoNodeDependencyInfo *dep = request->pDependency;
  if (dep == nullptr) {
    SD_LOG(Error, "request %llu lacks %u tags and has no dependency record",
           static_cast<unsigned long long>(request->frameNum), count);
    return false;
  }
  for (uint32_t k = 0; k < count; ++k) {
    dep->properties[k] = missing[k];
    dep->offsets[k] = 0;
  }
  dep->count = count;
  dep->hLumoSession = m_hLumoSession;
  dep->satisfySequentialExecution = 1;
  dep->hasPropertyDependency = 1;
  return false;
}

uint32_t LumoSceneDetectNode::SceneMode() {
  std::lock_guard<std::recursive_mutex> lock(m_resultLock);
  return m_sceneMode;
}

bool LumoSceneDetectNode::FlushInProgress() const {
  LumoFlushStatus status = {sizeof status, 0, 0};
  if (g_nodeInterface.pGetFlushStatus == nullptr ||
      g_nodeInterface.pGetFlushStatus(m_hLumoSession, &status) != LumoResultSuccess)
    return false;
  return status.flushInProgress != 0;
}

void LumoSceneDetectNode::ReadFrameControls(uint64_t requestId) {
  const KvoxCameraAlgo::MetaSource src = meta();
  zoomRatio = 1.0f;
  uint32_t zoomId = KvoxCameraAlgo::vendorTagId(src, "com.fp.camera", "zoomRatio");
  if (zoomId != 0) {
    if (auto v = readWithFallback<float>(src, requestId, zoomId))
      zoomRatio = *v;
    else
      SD_LOG(Info, " can not got zoomRatio");
  }
  uint32_t luxId = KvoxCameraAlgo::vendorTagId(src, "com.vni.lumo.statsaec", "AecLux");
  if (luxId != 0) {
    if (auto v = readTag<float>(src, requestId, luxId | LumoInputMetadataMask, LumoMetadataDynamic))
      mAecLux = *v;
    else
      SD_LOG(Info, " mAecLux Get Failed");
  }
}

void LumoSceneDetectNode::ProcessRequest(LumoNodeProcessRequestInfo *request) {
  const uint64_t frame = request->frameNum;
  const bool realTime = (m_nodeFlags & LumoNodeFlagRealTime) != 0;
  const bool bypassable = (m_nodeFlags & LumoNodeFlagBypassable) != 0;
  if (realTime && !CheckDependencies(request)) return;
  if (m_inducedSleepMs != 0 && !realTime) {
    SD_LOG(Info, "Induced extra sleep in ms %u", m_inducedSleepMs);
    LumoNodeUtils::SleepMicroseconds(std::min<uint32_t>(m_inducedSleepMs, UINT32_MAX / 1000) * 1000u);
  }
  LumoNodeBuffer *input =
      request->inputNum > 0 && request->phInputBuffer != nullptr ? request->phInputBuffer[0] : nullptr;
  auto &motion = KvoxCameraAlgo::MotionDetectMgr::getInstance();
  for (uint32_t i = 0; i < request->outputNum; ++i) {
    if (i < kMaxOutputPorts && m_outputPortFlag[i] != 0) break;
    if (FlushInProgress()) {
      SD_LOG(Info, "Flush is in Progress for the session, aborting");
      break;
    }
    const int32_t skip = property_get_int32("debug.vendor.camera.sceneDetect.startFrameSkipNum", 0);
    const bool enabled = property_get_bool("debug.vendor.camera.sceneDetect.enable", 1) != 0;
    ReadFrameControls(frame);
    if (!bypassable) {
      if (i == 0) CopyImage(request);
      continue;
    }
    if (request->pBypassData != nullptr) {
      request->pBypassData[i].isBypassNeeded = 1;
      request->pBypassData[i].selectedInputPortIndex = i;
    }
    checkEnable(frame);
    if (frame % kAnalysisInterval == 0 && enabled && static_cast<int64_t>(frame) > skip) {
      SD_LOG(Info, " ======frameNum:%d,IsRealTime:%d,outputNum:%d,IsBypassableNode:%d,sceneMode:0x%x",
             static_cast<int>(frame), realTime, request->outputNum, bypassable, SceneMode());
      getCurrentMasterCameraId(frame);
      getMetaDataInfo(frame);
      getFaceInfo(frame);
      getDeviceOrientation(frame);
      if (zoomRatio <= 1.0f) checkHDR(input);
      checkSceneMode(frame);
      if (property_get_bool("persist.vendor.camera.sd.printresult", 0) != 0) drawResultMarker(input);
      std::lock_guard<std::recursive_mutex> lock(m_resultLock);
      if (m_enableSD && m_aiBufferQueue.empty() && getBuffer(input)) {
        m_aiBufferQueue.push_back({m_aiBuffer, m_inputWidth, m_inputHeight});
        if (!m_threadPool->enqueue([this] { AlgoProcess(); }).valid()) m_aiBufferQueue.pop_back();
      }
    }
    const bool forced = zoomRatio <= 1.0f &&
                        mAecLux <= static_cast<float>(property_get_int32("debug.camera.motiondetect.enablelux", 250)) &&
                        m_numLinkedCameras >= 2;
    motion.process(meta(), request, input, forced);
    motion.updateResultToMetadata(meta(), request);
  }
  ++m_processedFrameCount;
  UpdateMetaData(frame);
}

void LumoSceneDetectNode::CopyImage(LumoNodeProcessRequestInfo *request) {
  if (request->inputNum == 0 || request->outputNum == 0 || request->phInputBuffer == nullptr ||
      request->phOutputBuffer == nullptr || request->phInputBuffer[0] == nullptr ||
      request->phOutputBuffer[0] == nullptr) {
    SD_LOG(Error, "Invalid argument: no input or output buffer");
    return;
  }
  LumoNodeBuffer *in = request->phInputBuffer[0];
  LumoNodeBuffer *out = request->phOutputBuffer[0];
  if (out->numberOfPlanes < in->numberOfPlanes) {
    SD_LOG(Error, "Invalid argument: output numberOfPlanes is smaller than input");
    return;
  }
  const uint32_t planes = std::min(in->numberOfPlanes, LumoMaxPlanes);
  for (uint32_t p = 0; p < planes; ++p) {
    if (in->pImageAddrs[p] == nullptr || out->pImageAddrs[p] == nullptr) {
      SD_LOG(Error, "Invalid argument: plane %u has no address", p);
      return;
    }
  }
  if (g_nodeInterface.pCacheOps != nullptr) g_nodeInterface.pCacheOps(in, 1, 0);
  const uint32_t inFmt = in->format.format, outFmt = out->format.format;
  const bool convert = (inFmt == LumoFormatYUV420NV12 && outFmt == LumoFormatYUV420NV21) ||
                       (inFmt == LumoFormatYUV420NV21 && outFmt == LumoFormatYUV420NV12);
  const bool outYuvOrY8 = outFmt == LumoFormatY8 || outFmt == LumoFormatYUV420NV12 || outFmt == LumoFormatYUV420NV21;
  const LumoPlaneLayout &inY = in->format.planes[0];
  const LumoPlaneLayout &outY = out->format.planes[0];
  const bool sameLayout = inY.planeStride == outY.planeStride && inY.sliceHeight == outY.sliceHeight;
  if (convert) SD_LOG(Info, " Convert");

  if (sameLayout || !outYuvOrY8) {
    // Whole planes; with conversion the chroma rows of half the height get
    // their pairs swapped.
    for (uint32_t p = 0; p < planes; ++p) {
      const bool swapChroma = convert && p == 1;
      const uint64_t bytes =
          swapChroma ? static_cast<uint64_t>(inY.planeStride) * (in->format.height / 2) : in->planeSize[p];
      if (bytes > in->planeSize[p] || bytes > out->planeSize[p]) {
        SD_LOG(Error, "plane %u of %llu bytes does not fit the output's %llu", p,
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(out->planeSize[p]));
        return;
      }
    }
    for (uint32_t p = 0; p < planes; ++p) {
      if (convert && p == 1)
        copyRows(out->pImageAddrs[1], inY.planeStride, in->pImageAddrs[1], inY.planeStride, inY.planeStride,
                 in->format.height / 2, true);
      else
        memcpy(out->pImageAddrs[p], in->pImageAddrs[p], in->planeSize[p]);
    }
    uint8_t *addrs[LumoMaxPlanes];
    memcpy(addrs, out->pImageAddrs, sizeof addrs);
    out->format = in->format;
    out->numberOfPlanes = in->numberOfPlanes;
    memcpy(out->planeSize, in->planeSize, sizeof out->planeSize);
    memcpy(out->pImageAddrs, addrs, sizeof addrs);
  } else {
    // Row by row: each side keeps its own stride. A chroma row of the
    // semi-planar formats holds as many bytes as a luma row; it has half the
    // rows.
    struct PlaneCopy {
      uint32_t inStride, outStride, rowBytes, rows;
    };
    PlaneCopy copies[LumoMaxPlanes];
    const uint32_t lumaRows = std::min(inY.height, outY.height);
    for (uint32_t p = 0; p < planes; ++p) {
      const bool chroma = p > 0 && inFmt != LumoFormatY8;
      copies[p] = {inY.planeStride, outY.planeStride, std::min(inY.planeStride, outY.planeStride),
                   chroma ? lumaRows / 2 : lumaRows};
      if (!rowsFit(copies[p].inStride, copies[p].rowBytes, copies[p].rows, in->planeSize[p]) ||
          !rowsFit(copies[p].outStride, copies[p].rowBytes, copies[p].rows, out->planeSize[p])) {
        SD_LOG(Error, "plane %u rows do not fit the buffers", p);
        return;
      }
    }
    for (uint32_t p = 0; p < planes; ++p)
      copyRows(out->pImageAddrs[p], copies[p].outStride, in->pImageAddrs[p], copies[p].inStride, copies[p].rowBytes,
               copies[p].rows, convert && p == 1);
    out->format.format = inFmt;
    out->format.width = in->format.width;
    for (uint32_t p = 0; p < planes; ++p) out->format.planes[p].width = in->format.planes[p].width;
  }
  if (g_nodeInterface.pCacheOps != nullptr) g_nodeInterface.pCacheOps(out, 0, 1);
}

void LumoSceneDetectNode::checkEnable(uint64_t requestId) {
  const KvoxCameraAlgo::MetaSource src = meta();
  // m_enableSD is stored once, at the end: the detection task reads it
  // meanwhile and must not see a passing false.
  uint32_t sdId = KvoxCameraAlgo::vendorTagId(src, kStreamSection, "scenedetect.enable");
  if (sdId != 0) {
    if (auto v = readTag<int32_t>(src, requestId, sdId | LumoInputMetadataMask, LumoMetadataDynamic)) {
      enableSDWithNewTag = *v;
      if (*v != 1) SD_LOG(Info, " enableSDWithNewTag = %d", *v);
    }
  }
  const bool fromStream = (enableSDWithNewTag & 1) != 0;
  mHDREnableState = 0;
  uint32_t hdrId = KvoxCameraAlgo::vendorTagId(src, kStreamSection, "hdr.enable");
  if (hdrId != 0) {
    if (auto v = readTag<int32_t>(src, requestId, hdrId | LumoInputMetadataMask, LumoMetadataDynamic))
      mHDREnableState = *v;
  }
  m_enableSD = property_get_bool("persist.vendor.camera.sd.enable", fromStream ? 1 : 0) != 0;
}

void LumoSceneDetectNode::getCurrentMasterCameraId(uint64_t requestId) {
  if (m_numLinkedCameras < 2) return;
  const KvoxCameraAlgo::MetaSource src = meta();
  uint32_t ozId = KvoxCameraAlgo::vendorTagId(src, "com.vni.lumo.multicamerainputmetadata", "InputMetadataOpticalZoom");
  size_t size = 0;
  const uint8_t *oz =
      ozId == 0 ? nullptr
                : static_cast<const uint8_t *>(LumoNodeUtils::GetMetaData(
                      requestId, ozId | LumoInputMetadataMask, LumoMetadataDynamic, src.iface, src.session, &size));
  if (oz == nullptr || size < kOzMasterCameraId + sizeof(int32_t)) {
    SD_LOG(Info, "pInputMetaOZ is null");
  } else if (oz[kOzNumInputsOffset] == 0) {
    SD_LOG(Error, "Invalid number of inputs");
  } else {
    const uint32_t numInputs = oz[kOzNumInputsOffset];
    for (uint32_t k = 0; k < numInputs; ++k) {
      const size_t at = kOzFirstInput + static_cast<size_t>(k) * kOzInputSize;
      if (at + 3 * sizeof(int32_t) > size) break;
      int32_t rec[3];
      memcpy(rec, oz + at, sizeof rec);
      SD_LOG(Verbose, "SAT Num of Input %d, Camera Id %d: leftxtop %d x %d", k, rec[0], rec[1], rec[2]);
    }
    memcpy(&m_masterCameraId, oz + kOzMasterCameraId, sizeof m_masterCameraId);
    m_masterCameraIndex = -1;
    for (uint32_t i = 0; i < m_numFilledCameras; ++i)
      if (static_cast<int32_t>(m_linkedCameras[i].cameraId) == m_masterCameraId) {
        m_masterCameraIndex = static_cast<int32_t>(i);
        break;
      }
    SD_LOG(Info, " current masterId:%d,index:%d,OzNumInputs:%d", m_masterCameraId, m_masterCameraIndex, numInputs);
  }
  struct Ids {
    int32_t v[3];
  };
  uint32_t idsId = KvoxCameraAlgo::vendorTagId(src, "com.vni.lumo.multicamerainfo", "MultiCameraIds");
  std::optional<Ids> ids;
  if (idsId != 0) ids = readTag<Ids>(src, requestId, idsId | LumoInputMetadataMask, LumoMetadataDynamic);
  if (ids)
    SD_LOG(Info, " current id:%d,logic id:%d,master id:%d", ids->v[0], ids->v[1], ids->v[2]);
  else
    SD_LOG(Info, "not found MultiCameraIds");
}

void LumoSceneDetectNode::getMetaDataInfo(uint64_t requestId) {
  const KvoxCameraAlgo::MetaSource src = meta();
  if (auto v = readWithFallback<int32_t>(src, requestId, KvoxCameraAlgo::kAndroidSensorSensitivity))
    m_iso = *v;
  else
    SD_LOG(Info, " can't got iso tag");
  if (auto v = readWithFallback<int32_t>(src, requestId, KvoxCameraAlgo::vendorTagId(src, kHalSection, "sensorId")))
    m_sensorId = *v;
  else
    SD_LOG(Info, " can not got sensorId tag");
  if (auto v = readWithFallback<uint8_t>(src, requestId, KvoxCameraAlgo::kAndroidFlashMode))
    m_flashMode = *v;
  else
    SD_LOG(Info, " can't got flashMode tag");
  if (auto v = readWithFallback<uint8_t>(src, requestId, KvoxCameraAlgo::kAndroidControlAeMode))
    m_aeMode = *v;
  else
    SD_LOG(Info, " can't got aeMode tag");
}

void LumoSceneDetectNode::getFaceInfo(uint64_t requestId) {
  const KvoxCameraAlgo::MetaSource src = meta();
  memset(m_faceInfo, 0, sizeof m_faceInfo);
  // Request metadata first, then (logging the retry) the input metadata.
  auto find = [&](uint32_t id, const char *retryMessage, size_t *size) -> const uint8_t * {
    if (id == 0) return nullptr;
    void *p = LumoNodeUtils::GetMetaData(requestId, id, LumoMetadataDynamic, src.iface, src.session, size);
    if (p == nullptr) {
      SD_LOG(Info, "%s", retryMessage);
      p = LumoNodeUtils::GetMetaData(requestId, id | LumoInputMetadataMask, LumoMetadataDynamic, src.iface, src.session,
                                     size);
    }
    return static_cast<const uint8_t *>(p);
  };
  size_t size = 0;
  const uint8_t *crop = find(KvoxCameraAlgo::vendorTagId(src, "com.vni.cropregions", "crop_regions"),
                             " try get crop regions with input mask", &size);
  if (crop != nullptr && size >= sizeof g_appCropWindow) {
    memcpy(&g_appCropWindow, crop, sizeof g_appCropWindow);
    SD_LOG(Info, " appCropWindow.left,top,width,height(%d,%d,%d,%d)", g_appCropWindow.left, g_appCropWindow.top,
           g_appCropWindow.width, g_appCropWindow.height);
  } else {
    SD_LOG(Info, " crop regions NOT FOUND");
  }
  const uint8_t *faces = find(KvoxCameraAlgo::vendorTagId(src, "org.vnlab.camera2.oemfdresults", "OEMFDResults"),
                              " try get face info with input mask", &size);
  if (faces != nullptr) {
    memcpy(m_faceInfo, faces, std::min(size, sizeof m_faceInfo));
    SD_LOG(Info, " FACEROI CNT %d", faceCount(m_faceInfo));
  } else {
    SD_LOG(Info, " FACEROI NOT FOUND");
  }
}

void LumoSceneDetectNode::getDeviceOrientation(uint64_t requestId) {
  const KvoxCameraAlgo::MetaSource src = meta();
  uint32_t id = KvoxCameraAlgo::vendorTagId(src, kHalSection, "DeviceOrientation");
  int32_t o = m_deviceOrientation;
  if (id != 0) {
    if (auto v = readWithFallback<int32_t>(src, requestId, id))
      o = *v;
    else
      SD_LOG(Info, " can not got m_deviceOrientation tag");
  }
  if (o >= 45 && o <= 134)
    o = 90;
  else if (o >= 135 && o <= 224)
    o = 180;
  else if (o >= 225 && o <= 314)
    o = 270;
  else
    o = 0;
  m_deviceOrientation = o;
  SD_LOG(Info, " m_deviceOrientation = %d", o);
}

void LumoSceneDetectNode::checkHDR(const LumoNodeBuffer *input) {
  SD_LOG(Info, " E");
  std::lock_guard<std::recursive_mutex> lock(m_resultLock);
  for (int32_t &ev : m_hdrEvList) ev = kEvUnused;
  m_isHDRDetected = 0;
  if (mHDREnableState == 0) {
    SD_LOG(Info, " X");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  if (input == nullptr || input->numberOfPlanes < 2) {
    SD_LOG(Error, " no semi-planar input image");
    return;
  }
  const uint32_t width = input->format.width, height = input->format.height;
  const uint32_t stride = input->format.planes[0].planeStride;
  if (width == 0 || height == 0 || stride > INT32_MAX || height > INT32_MAX || input->pImageAddrs[0] == nullptr ||
      input->pImageAddrs[1] == nullptr || !rowsFit(stride, width, height, input->planeSize[0]) ||
      !rowsFit(stride, width, height / 2, input->planeSize[1])) {
    SD_LOG(Error, " input image %ux%u stride %u does not fit its planes", width, height, stride);
    return;
  }
  const int32_t *thresholds = m_sensorId == static_cast<int32_t>(kSensorWide583) ? kHdrThresholdsWide : kHdrThresholds;
  SD_LOG(Info, " %s", fennic_HDRChecker_getVersion());
  if (m_hdrChecker == nullptr) {
    const int32_t size = fennic_HDRChecker_getBufferSize(width, height, kHdrFormat);
    if (size < 0) {
      SD_LOG(Error, " getBufferSize failed: %d", size);
      return;
    }
    free(m_hdrCheckerBuffer);
    m_hdrCheckerBuffer = malloc(size > 0 ? size : 1);
    if (m_hdrCheckerBuffer == nullptr) {
      SD_LOG(Error, " memory allocation error");
      return;
    }
    const int32_t r = fennic_HDRChecker_initialize(&m_hdrChecker, m_hdrCheckerBuffer, size, width, height, kHdrFormat);
    if (r != 0) {
      SD_LOG(Error, " initialize error: %x", r);
      m_hdrChecker = nullptr;
      ReleaseHdrChecker();
      return;
    }
  }
  fennic_HDRCheckerImage image = {
      static_cast<int32_t>(width),  static_cast<int32_t>(height), input->pImageAddrs[0], input->pImageAddrs[1], nullptr,
      static_cast<int32_t>(stride), static_cast<int32_t>(stride)};
  int32_t counts[4] = {0, 0, 0, 0};
  int32_t r = fennic_HDRChecker_setSensitivity(&m_hdrChecker, 1);
  if (r != 0) SD_LOG(Error, " Setting sensitivity error: %x", r);
  if (r == 0 && (r = fennic_HDRChecker_setThreshold2(&m_hdrChecker, thresholds)) != 0)
    SD_LOG(Error, " Setting threshold error: %x", r);
  if (r == 0 && (r = fennic_HDRChecker_evaluateEx(&m_hdrChecker, counts, &image)) != 0)
    SD_LOG(Error, " HDR evaluation error");
  if (r != 0) {
    ReleaseHdrChecker();
    return;
  }
  if (counts[0] == 0 && counts[1] == 0 && counts[2] == 0 && counts[3] == 0) {
    SD_LOG(Info, " No additional images are required.");
  } else {
    SD_LOG(Info, " EV++:%d, EV+:%d, EV-:%d, EV--:%d", counts[0], counts[1], counts[2], counts[3]);
    m_isHDRDetected = 1;
    SD_LOG(Info, " ******* Evaluation result *******");
    int32_t measures[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < 4; ++k) {
      SD_LOG(Info, "  threshold[%d]: %d", k, thresholds[k]);
      fennic_HDRChecker_getMeasureValue(&m_hdrChecker, &measures[k], k);
    }
    SD_LOG(Info, "   ++: %d", measures[0]);
    SD_LOG(Info, "    +: %d", measures[1]);
    SD_LOG(Info, "    -: %d", measures[2]);
    SD_LOG(Info, "   --: %d", measures[3]);
    SD_LOG(Info, " *********************************");
    buildEvList(counts);
  }
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  SD_LOG(Info, " m_isHDRDetected %d", m_isHDRDetected);
  SD_LOG(Info, " TOTAL TIME: %lldms", ms);
  SD_LOG(Info, " X");
}

void LumoSceneDetectNode::buildEvList(const int32_t counts[4]) {
  const int32_t evPP = counts[0], evP = counts[1], evM = counts[2], evMM = counts[3];
  const int32_t N = property_get_int32("debug.vendor.camera.fennicHDR.MFNRInputNum", 3);
  const bool faces = faceCount(m_faceInfo) > 0;
  const float lux = mAecLux;
  // Positive steps: {value when EV++ is set, value when only EV+ is set,
  // repetitions, whether one closing 0 replaces the N zeros}.
  struct Positive {
    int32_t ifPlusPlus, ifPlus, repeat;
    bool closingZero;
  };
  Positive pos = {0, 0, 0, false};
  if (m_sensorId == static_cast<int32_t>(kSensor582)) {
    if (m_iso < 400) {
      if (lux < 200.0f)
        pos = {8, 6, 3, true};
      else if (lux < 280.0f)
        pos = {4, 2, 3, true};
      else
        pos = {6, 4, 3, true};
    }
  } else if (m_sensorId == static_cast<int32_t>(kSensorFront576)) {
    if (m_iso <= 3600) pos = {8, 6, 1, false};
  } else if (faces) {
    pos = m_iso < 1401 ? Positive{8, 6, 1, false} : Positive{3, 2, 1, false};
  } else if (m_iso <= 2000) {
    pos = {8, 6, 1, false};
  }
  int32_t list[64];
  int n = 0;
  bool closingZero = false;
  if (pos.repeat > 0 && (evPP != 0 || evP != 0)) {
    for (int k = 0; k < pos.repeat; ++k) list[n++] = evPP != 0 ? pos.ifPlusPlus : pos.ifPlus;
    closingZero = pos.closingZero;
  }
  int32_t negative = 0;
  if (m_sensorId == static_cast<int32_t>(kSensorWide583)) {
    const int32_t deep = faces ? -24 : (m_iso >= 1000 ? -30 : -24);
    negative = evMM != 0 ? deep : (evM != 0 ? -12 : 0);
  } else {
    negative = evMM != 0 ? (faces ? -18 : -21) : (evM != 0 ? -12 : 0);
  }
  if (negative != 0) list[n++] = negative;
  const int64_t zeros = closingZero ? 1 : std::max<int64_t>(N, 0);
  if (n + zeros > kEvListSize - 1) {
    // The list keeps one entry for its terminator.
    SD_LOG(Error, " EV list of %lld entries exceeds %d, refused", static_cast<long long>(n + zeros), kEvListSize - 1);
    m_isHDRDetected = 0;
    return;
  }
  for (int64_t k = 0; k < zeros; ++k) list[n++] = 0;
  for (int k = 0; k < n; ++k) m_hdrEvList[k] = list[k];
  if (n <= N) m_isHDRDetected = 0;
}

void LumoSceneDetectNode::checkSceneMode(uint64_t requestId) {
  using namespace KvoxCameraAlgo;
  const MetaSource src = meta();
  int32_t sensitivity = 0;
  if (m_aecFrameControlTagId == 0) {
    SD_LOG(Info, " m_aecFrameControlTagId is 0");
  } else {
    struct AecFrameControl {
      uint8_t bytes[kAecFrameControlSensitivity + sizeof(float)];
    };
    if (auto v = readWithFallback<AecFrameControl>(src, requestId, m_aecFrameControlTagId)) {
      float gain;
      memcpy(&gain, v->bytes + kAecFrameControlSensitivity, sizeof gain);
      const float s = gain * 100.0f;
      sensitivity = std::isfinite(s) && std::fabs(s) < 2.0e9f ? static_cast<int32_t>(s) : 0;
    } else {
      SD_LOG(Info, " can not got AECFrameControl tag");
    }
  }
  uint32_t expTime = 0;
  if (auto v = readWithFallback<int64_t>(src, requestId, kAndroidSensorExposureTime))
    expTime = static_cast<uint32_t>(*v);
  else
    SD_LOG(Info, " can not got exp_time tag");
  bool flashAlwaysOn = false;
  if (auto v = readEnumTag(src, requestId, kAndroidControlAeMode | LumoInputMetadataMask, LumoMetadataDynamic))
    flashAlwaysOn = *v == kAeModeOnAlwaysFlash;
  else
    SD_LOG(Info, " can not got ae_mode tag");
  float lux = 0.0f;
  if (auto v = readWithFallback<float>(src, requestId, vendorTagId(src, "com.vni.lumo.statsaec", "AecLux")))
    lux = *v;
  else
    SD_LOG(Info, " can not got lux tag");
  float focusDistance = -1.0f;
  if (auto v = readWithFallback<float>(src, requestId, kAndroidLensFocusDistance))
    focusDistance = *v != 0.0f ? 100.0f / *v : INFINITY;
  else
    SD_LOG(Info, " can not got focus_distance tag");
  const float zoomLimit = m_numLinkedCameras >= 2 ? 1.66f : 1.0f;
  const int32_t faces = faceCount(m_faceInfo);

  std::lock_guard<std::recursive_mutex> lock(m_resultLock);
  uint32_t mode = 0;
  m_isNeedHDR = 0;
  const int32_t camera = m_numLinkedCameras < 2 ? static_cast<int32_t>(m_cameraIdInfo.cameraId) : m_masterCameraId;
  const int32_t darkIndex = std::clamp(camera, 0, 2);
  const int32_t darkThreshold =
      property_get_int32("persist.vendor.camera.darkshot.iso", kDarkshotIsoByCamera[darkIndex]);
  const bool needDark = darkThreshold < m_iso;
  SD_LOG(Info, " final darkshot threshold:%d, needDark:%d cam id:%d", darkThreshold, needDark, camera);
  int32_t luxLimit = property_get_int32("debug.camera.rear.deepnight.enablelux", 405);
  if (m_sensorId == static_cast<int32_t>(kSensorFront576))
    luxLimit = property_get_int32("debug.camera.front.deepnight.enablelux", 440);
  else if (m_sensorId == static_cast<int32_t>(kSensorWide583))
    luxLimit = property_get_int32("debug.camera.wide.deepnight.enablelux", 445);
  const bool bright = lux >= static_cast<float>(luxLimit);

  enum class Check { None, Flash, Night } next = Check::None;
  if (flashAlwaysOn || zoomRatio > zoomLimit || mHDREnableState < 0 || mHDREnableState > 2) {
    next = bright ? Check::Flash : Check::Night;
  } else if (mHDREnableState == 0) {
    next = bright ? Check::Flash : Check::Night;
  } else if (mHDREnableState == 2) {
    mode |= kModeHdr;
    if (!needDark && m_isHDRDetected != 0) m_isNeedHDR = m_isHDRDetected;
  } else if (bright && m_flashMode != 0) {
    mode |= kModeFlash;
  } else if (m_isHDRDetected != 0) {
    m_isNeedHDR = m_isHDRDetected;
    mode |= kModeHdr;
  } else {
    next = bright ? Check::Flash : Check::Night;
  }
  if (next == Check::Flash) {
    if (m_flashMode != 0 || m_sensorId == static_cast<int32_t>(kSensorFront576))
      mode |= kModeFlash;
    else
      next = Check::Night;
  }
  if (next == Check::Night) {
    const bool back = m_lensFacing == kLensFacingBack;
    const int32_t midIso = property_get_int32("debug.camera.midnight.enableiso", back ? 2400 : 2000);
    const int32_t lowIso = property_get_int32("debug.camera.lownight.enableiso", back ? 1200 : 800);
    if (sensitivity >= midIso && expTime >= (back ? 50000000u : 33000000u))
      mode |= kModeDeepNight;
    else if (sensitivity >= lowIso && expTime >= (back ? 40000000u : 30000000u))
      mode |= kModeLowLight;
    if (faces == 1)
      mode |= kModeOneFace;
    else if (faces >= 2)
      mode |= kModeFaces;
    if (focusDistance > 0.0f && focusDistance < 10.0f) mode |= kModeMacro;
  }
  m_sceneMode =
      static_cast<uint32_t>(property_get_int32("persist.vendor.camera.sd.forcescene", static_cast<int32_t>(mode)));
  SD_LOG(Info,
         " m_sensorId:0x%x, m_iso:%d, sensitivity %d, exp_time %u, lux %f, zoomRatio %lf, needFlash:%d, "
         "m_flashMode:%d, m_aeMode:%d focusDistance %f, faceCount %d, isFlashAlwaysOn %d, mHDREnableState %d, "
         "m_isNeedHDR %d, final mode 0x%x",
         m_sensorId, m_iso, sensitivity, expTime, lux, static_cast<double>(zoomRatio), (mode & kModeFlash) != 0,
         m_flashMode, m_aeMode, focusDistance, faces, flashAlwaysOn, mHDREnableState, m_isNeedHDR, m_sceneMode);
}

void LumoSceneDetectNode::drawResultMarker(LumoNodeBuffer *input) {
  if (input == nullptr || input->numberOfPlanes < 2 || input->pImageAddrs[0] == nullptr ||
      input->pImageAddrs[1] == nullptr)
    return;
  const uint32_t stride = input->format.planes[0].planeStride, height = input->format.height;
  if (stride < kMarkerSize || height < kMarkerSize || !rowsFit(stride, stride, height, input->planeSize[0]) ||
      !rowsFit(stride, stride, height / 2, input->planeSize[1]))
    return;
  const uint32_t x0 = (stride / 2 - kMarkerSize / 2) & ~1u, y0 = (height / 2 - kMarkerSize / 2) & ~1u;
  uint8_t chromaPair[2] = {0x78, 0x14};
  if (SceneMode() & kModeMarkerAlt) chromaPair[0] = 0xFF;
  for (uint32_t y = y0; y < y0 + kMarkerSize; ++y) {
    uint8_t *row = input->pImageAddrs[0] + static_cast<size_t>(y) * stride;
    const uint8_t a = (y & 1) ? 0x78 : 0x3C, b = (y & 1) ? 0xB4 : 0x50;
    for (uint32_t x = x0; x + 1 < x0 + kMarkerSize; x += 2) {
      row[x] = a;
      row[x + 1] = b;
    }
  }
  for (uint32_t y = y0 / 2; y < (y0 + kMarkerSize) / 2; ++y) {
    uint8_t *row = input->pImageAddrs[1] + static_cast<size_t>(y) * stride;
    for (uint32_t x = x0; x + 1 < x0 + kMarkerSize; x += 2) {
      row[x] = chromaPair[0];
      row[x + 1] = chromaPair[1];
    }
  }
}

bool LumoSceneDetectNode::getBuffer(LumoNodeBuffer *input) {
  if (input == nullptr || input->numberOfPlanes < 1 || input->pImageAddrs[0] == nullptr) return false;
  const uint64_t stride = input->format.planes[0].planeStride, slice = input->format.planes[0].sliceHeight;
  const uint32_t w = m_inputWidth, h = m_inputHeight;
  SD_LOG(Info, " getAiBuffer w*h %d*%d stride*slice %d*%d ratio %d", w, h, static_cast<int>(stride),
         static_cast<int>(slice), 2);
  // The half-size frame reads rows below h and columns below w of the luma
  // plane and, from stride x slice bytes past the luma address, h / 2 chroma
  // rows; all of it must lie inside the buffer's planes.
  const uint8_t *luma = input->pImageAddrs[0];
  const uint64_t chromaOffset = stride * slice;
  const uint64_t chromaBytes = stride * (h / 2);
  bool chromaInPlane0 = chromaOffset + chromaBytes <= input->planeSize[0];
  bool chromaInPlane1 =
      input->numberOfPlanes >= 2 && input->pImageAddrs[1] == luma + chromaOffset && chromaBytes <= input->planeSize[1];
  if (w < 2 || h < 2 || w > stride || h > slice || stride * h > input->planeSize[0] ||
      (h >= 4 && !chromaInPlane0 && !chromaInPlane1)) {
    SD_LOG(Error, " input %ux%u does not fit the buffer (stride %llu slice %llu)", w, h,
           static_cast<unsigned long long>(stride), static_cast<unsigned long long>(slice));
    return false;
  }
  const uint64_t bytes = stride * slice * 3 / 2;
  if (m_aiBuffer == nullptr || m_aiBufferSize < bytes) {
    free(m_aiBuffer);
    m_aiBuffer = static_cast<uint8_t *>(malloc(bytes));
    m_aiBufferSize = m_aiBuffer != nullptr ? bytes : 0;
    if (m_aiBuffer == nullptr) {
      SD_LOG(Error, " detection buffer of %llu bytes not allocated", static_cast<unsigned long long>(bytes));
      return false;
    }
    SD_LOG(Info, " planeSize[0] %zu planeSize[1] %zu w*h %d,addrDiff %d", static_cast<size_t>(input->planeSize[0]),
           static_cast<size_t>(input->planeSize[1]), static_cast<int>(w * h),
           input->numberOfPlanes >= 2 ? static_cast<int>(input->pImageAddrs[1] - luma) : 0);
  }
  const uint32_t hw = w / 2, hh = h / 2;
  for (uint32_t r = 0; r < hh; ++r) {
    const uint8_t *src = luma + 2 * r * stride;
    uint8_t *dst = m_aiBuffer + static_cast<size_t>(r) * hw;
    for (uint32_t c = 0; c < hw; ++c) dst[c] = src[2 * c];
  }
  if (h >= 4) {
    const uint8_t *chroma = luma + chromaOffset;
    uint8_t *dst = m_aiBuffer + static_cast<size_t>(hh) * hw;
    for (uint32_t r = 0; r < h / 4; ++r) {
      const uint8_t *src = chroma + 2 * r * stride;
      for (uint32_t k = 0; k < w / 4; ++k) {
        dst[r * hw + 2 * k] = src[4 * k];
        dst[r * hw + 2 * k + 1] = src[4 * k + 1];
      }
    }
  }
  if (g_nodeInterface.pCacheOps != nullptr) g_nodeInterface.pCacheOps(input, 0, 1);
  return true;
}

void LumoSceneDetectNode::UpdateMetaData(uint64_t requestId) {
  const KvoxCameraAlgo::MetaSource src = meta();
  auto stream = [&](const char *tag) { return KvoxCameraAlgo::vendorTagId(src, kStreamSection, tag); };
  {
    std::lock_guard<std::recursive_mutex> lock(m_resultLock);
    int32_t length = 0;
    while (length < kEvListSize && m_hdrEvList[length] != kEvUnused) ++length;
    if (m_isNeedHDR != 0) {
      const int32_t *e = m_hdrEvList;
      SD_LOG(Info, " HDRChecker result:needHDR %d, hdrFrameCount %d, EV(%d,%d,%d,%d,%d,%d,%d)", m_isNeedHDR, length,
             e[0], e[1], e[2], e[3], e[4], e[5], e[6]);
      Publication hdr;
      hdr.add(stream("hdrchecker.frameCount"), &length, 1);
      hdr.add(stream("hdrchecker.ev"), m_hdrEvList, static_cast<uint32_t>(length));
      hdr.add(stream("hdrchecker.result"), &m_isNeedHDR, 1);
      hdr.publish(m_hLumoSession, requestId);
    }
    int32_t result[kPublishedCount];
    memcpy(result, m_publishedResult, sizeof result);
    const int32_t mode = static_cast<int32_t>(m_sceneMode);
    if (m_sceneMode == kModeMacro)
      result[kPublishedSceneLabel] = 13;
    else if (m_sceneMode == kModeFaces)
      result[kPublishedSceneLabel] = 10;
    else if (m_sceneMode == kModeOneFace)
      result[kPublishedSceneLabel] = 16;
    else if (m_sceneMode & (kModeLowLight | kModeDeepNight | kModeFlash))
      result[kPublishedSceneLabel] = 14;
    Publication scene;
    scene.add(stream("scenedetect.status"), &mode, 1);
    scene.add(stream("scenedetect.enable"), &enableSDWithNewTag, 1);
    scene.add(stream("scenedetect.result"), result, kPublishedCount);
    if (m_suggestedDarkshotExp > 14) scene.add(stream("scenedetect.suggesteddarkshotexp"), &m_suggestedDarkshotExp, 1);
    scene.publish(m_hLumoSession, requestId);

    const int32_t supported = 1;
    const int64_t dimension[2] = {m_inputWidth, m_inputHeight};
    const int64_t processed = static_cast<int64_t>(m_processedFrameCount);
    Publication own;
    own.add(g_vendorTagBase + 0, &supported, 1);
    own.add(g_vendorTagBase + 1, &mode, 1);
    own.add(g_vendorTagBase + 2, &processed, 1);
    own.add(g_vendorTagBase + 3, dimension, 2);
    own.publish(m_hLumoSession, requestId);
  }
  LumoFlushStatus status = {sizeof status, 0, 0};
  if (g_nodeInterface.pGetFlushStatus == nullptr ||
      g_nodeInterface.pGetFlushStatus(m_hLumoSession, &status) != LumoResultSuccess)
    return;
  if (status.flushInProgress != 0)
    SD_LOG(Info, "Flush is in Progress for the session, aborting");
  else if (status.lastFlushedRequestId != 0 && status.lastFlushedRequestId != requestId)
    SD_LOG(Verbose, "Last Request Id flushed %lu", static_cast<unsigned long>(status.lastFlushedRequestId));
}

}  // namespace kvox_scenedetect
