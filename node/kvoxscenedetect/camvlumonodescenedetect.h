// The scene-detection node of the camera pipeline: classifies preview frames
// with the scene detector, decides the HDR exposure steps with the HDR
// checker and publishes both as vendor tags.
#pragma once

#include <SceneDetector.h>
#include <fennic_hdrchecker.h>
#include <kvox_metadata.h>
#include <kvox_node_log.h>
#include <lumo_node_interface.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "ThreadPool.h"

// The plug-in's exported entry: fills the pipeline's callback table.
extern "C" __attribute__((visibility("default"))) void LumoNodeEntry(LumoNodeCallbacks *callbacks);

namespace kvox_scenedetect {

extern std::atomic<bool> g_logEnable;
extern LumoNodeInterface g_nodeInterface;
extern uint32_t g_vendorTagBase;
extern const KvoxCameraAlgo::LogChannel g_log;

#define SD_LOG(level, ...) KVOX_LOG(::kvox_scenedetect::g_log, level, __VA_ARGS__)

constexpr int kEvListSize = 9;
constexpr int32_t kEvUnused = 0xFF;
constexpr int kMaxLinkedCameras = 4;
constexpr int kMaxOutputPorts = 5;
constexpr int kMaxSceneResults = 3;
constexpr size_t kFaceInfoSize = 496;
constexpr size_t kLabelNameSize = 256;

// Scene mode bits.
enum : uint32_t {
  kModeLowLight = 0x1,
  kModeDeepNight = 0x2,
  kModeFlash = 0x4,
  kModeMarkerAlt = 0x8,
  kModeOneFace = 0x10,
  kModeFaces = 0x30,
  kModeMacro = 0x40,
  kModeHdr = 0x80,
  kModeSceneFound = 0x100,
};

struct SceneEntry {
  int32_t labelId;
  char name[kLabelNameSize];
  float score;
};

struct SceneResult {
  int32_t count;
  SceneEntry entries[kMaxSceneResults];
};

struct FoodEntry {
  char name[kLabelNameSize];
  int32_t id;
  float score;
};

struct FoodResult {
  int32_t count;
  FoodEntry entries[kMaxSceneResults];
  int32_t trailing[2];
};

// The five values of "scenedetect.result": scene label index, food index,
// food id and the food result's two trailing values.
enum PublishedValue {
  kPublishedSceneLabel,
  kPublishedFoodIndex,
  kPublishedFoodId,
  kPublishedFoodTrailing,
  kPublishedCount = 5
};

// A frame handed to the detection task: the half-size detection buffer and
// the input size it was made from (later buffer properties do not change
// what the task reads).
struct Detection {
  uint8_t *buffer;
  uint32_t width;
  uint32_t height;
};

struct LinkedCamera {
  const uint8_t *pCameraConfig;  // the camera's entry in the physical-camera configuration
  uint32_t cameraId;             // read from that entry when it was filled
  uint32_t fullInputBufferIndex;
};

class LumoSceneDetectNode {
 public:
  // Starts the node's worker and queues the scene-model load on it.
  // Throws std::bad_alloc or std::system_error when memory or the worker
  // cannot be had.
  LumoSceneDetectNode();
  // Finalises the HDR checker, queues the release of the model and the
  // detection buffer, and returns once the worker has run every queued task.
  virtual ~LumoSceneDetectNode();
  LumoSceneDetectNode(const LumoSceneDetectNode &) = delete;
  LumoSceneDetectNode &operator=(const LumoSceneDetectNode &) = delete;

  // Creation steps after construction: copies the request's values, may OR
  // the delayed-notify flag into info->nodeFlags, reads the vendor tags and
  // the camera configuration and initialises the motion manager. Returns
  // the camera-id query's result (0 without the query).
  LumoResult Create(LumoNodeCreateInfo *info);
  // 2 for the capability values 2 and 4 (nothing negotiated), otherwise the
  // default negotiation's result; keeps bit 1 of the first five ports' flags.
  LumoResult QueryBufferInfo(LumoNodeQueryBufferInfo *info);
  // Takes the input size (under m_resultLock, as request processing reads
  // it) and the sensor's static values (each kept when absent).
  void SetBufferInfo(const LumoNodeSetBufferPropertiesInfo *info);
  // The per-request work: pass-through or analysis, motion detection and
  // publication. May throw std::bad_alloc.
  void ProcessRequest(LumoNodeProcessRequestInfo *request);
  uint64_t FlushResponseTimeMs() const { return static_cast<uint64_t>(m_inducedSleepMs) + 5; }

 private:
  KvoxCameraAlgo::MetaSource meta() const { return {&g_nodeInterface, m_hLumoSession}; }
  void GetVendorTagBase(const char *section, const char *tag, uint32_t *id) const;
  void Initialize();
  // A use-case tag of "com.vni.lumo.cameraconfiguration" holding at least
  // its leading count word, or null.
  const uint8_t *CameraConfiguration(const char *tag, size_t *size) const;
  void ConfigureCameraInfo();
  void ConfigureInputBufferMapping();

  // Request processing.
  bool CheckDependencies(LumoNodeProcessRequestInfo *request);
  bool FlushInProgress() const;
  uint32_t SceneMode();  // m_sceneMode, read under m_resultLock
  void ReadFrameControls(uint64_t requestId);
  void CopyImage(LumoNodeProcessRequestInfo *request);
  void checkEnable(uint64_t requestId);
  void getCurrentMasterCameraId(uint64_t requestId);
  void getMetaDataInfo(uint64_t requestId);
  void getFaceInfo(uint64_t requestId);
  void getDeviceOrientation(uint64_t requestId);
  void checkHDR(const LumoNodeBuffer *input);
  void buildEvList(const int32_t counts[4]);
  void checkSceneMode(uint64_t requestId);
  void drawResultMarker(LumoNodeBuffer *input);
  bool getBuffer(LumoNodeBuffer *input);
  void UpdateMetaData(uint64_t requestId);
  void ReleaseHdrChecker();

  // Detection task, on the pool worker.
  void AlgoProcess();
  void DumpDetectionBuffer(const Detection &detection, int32_t rotate);

  void *m_hLumoSession = nullptr;
  uint32_t m_nodeId = 0;
  uint32_t m_nodeCaps = 0;
  uint32_t m_nodeFlags = 0;
  uint32_t m_inputWidth = 0;   // guarded by m_resultLock
  uint32_t m_inputHeight = 0;
  uint32_t m_outputPortFlag[kMaxOutputPorts] = {};
  uint64_t m_processedFrameCount = 0;
  uint32_t m_inducedSleepMs = 0;
  std::deque<Detection> m_aiBufferQueue;  // guarded by m_resultLock
  SceneDetector m_sceneDetector;
  std::unique_ptr<ThreadPool> m_threadPool;
  std::atomic<bool> m_enableSD{false};
  int32_t enableSDWithNewTag = 0;
  uint32_t m_dumpCount = 0;
  int32_t m_lensFacing = 1;
  int32_t m_pixelArraySize[2] = {};
  int32_t m_activeArraySize[2] = {};
  SceneResult m_sceneResult = {};
  FoodResult m_foodResult = {};
  int32_t m_publishedResult[kPublishedCount] = {};
  uint32_t m_sceneMode = 0;
  int32_t m_hdrEvList[kEvListSize];
  int32_t m_isNeedHDR = 0;
  uint8_t *m_aiBuffer = nullptr;
  size_t m_aiBufferSize = 0;
  int32_t m_suggestedDarkshotExp = 150;
  std::recursive_mutex m_resultLock;  // "SceneDetect"
  float mAecLux = 1.0f;
  float zoomRatio = 1.0f;
  uint32_t m_aecFrameControlTagId = 0;
  uint32_t m_vendorTagReferenceCropSize = 0;
  LumoCameraIdInfo m_cameraIdInfo = {sizeof(LumoCameraIdInfo), 0, 0};
  uint32_t m_nodeInstanceId = 0;
  LinkedCamera m_linkedCameras[kMaxLinkedCameras] = {};
  uint32_t m_numLinkedCameras = 0;
  uint32_t m_numFilledCameras = 0;  // entries of m_linkedCameras that were filled
  uint32_t m_primaryCameraId = 0;
  uint32_t primaryCameraIndex = 0;
  int32_t m_masterCameraId = 0;
  int32_t m_masterCameraIndex = 0;
  uint8_t m_faceInfo[kFaceInfoSize] = {};
  std::atomic<int32_t> m_deviceOrientation{0};
  int32_t m_sensorOrientation = 90;
  int32_t m_iso = 100;
  int32_t m_sensorId = 0;
  int32_t m_flashMode = 0;
  int32_t m_aeMode = 0;
  int32_t mHDREnableState = 0;
  int32_t m_isHDRDetected = 0;
  fennic_HDRChecker m_hdrChecker = nullptr;
  void *m_hdrCheckerBuffer = nullptr;
};

}  // namespace kvox_scenedetect
