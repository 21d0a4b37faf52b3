// The detection task of the scene-detection node: runs the scene detector on
// the half-size frame that request processing handed over and reduces its
// answer to the published labels.
#include <cutils/properties.h>
#include <device_paths.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camvlumonodescenedetect.h"

namespace kvox_scenedetect {

namespace {

struct SceneLabel {
  const char *name;
  float floor;  // a score must exceed it while floors are on; 0 keeps every score
};

// Indexed by the published scene label index.
constexpr SceneLabel kSceneLabels[] = {
    {"nothing", 0.0f},    {"backlighting", 0.0f}, {"beach", 0.6f},     {"bluesky", 0.6f}, {"building", 0.5f},
    {"cat", 0.3f},        {"dog", 0.2f},          {"fireworks", 0.0f}, {"flower", 0.4f},  {"food", 0.5f},
    {"groupphoto", 0.0f}, {"lawn", 0.2f},         {"leaf", 0.0f},      {"macro", 0.0f},   {"night", 0.0f},
    {"plant", 0.1f},      {"portrait", 0.0f},     {"show", 0.6f},      {"snow", 0.2f},    {"streetscape", 0.6f},
    {"succulent", 0.5f},  {"sunset", 0.7f},       {"text", 0.6f},
};

// Indexed by the published food index.
constexpr const char *kFoodLabels[] = {"nothing", "apple",      "banana",     "bread",   "cake",      "ice cream",
                                       "orange",  "other_food", "peach",      "pear",    "pineapple", "pizza",
                                       "pudding", "sandwich",   "strawberry", "macaron", "mango"};

constexpr uint32_t kModesWithoutDetection = kModeHdr | kModeMacro | kModeOneFace | kModeDeepNight;  // 0xD2
const char kDumpPattern[] = "/data/vendor/camera/sceneDetect_%dx%d_%d_rotate%d.yuv";

int32_t sceneIndex(const char *name) {
  for (size_t i = 0; i < sizeof kSceneLabels / sizeof kSceneLabels[0]; ++i)
    if (strcmp(name, kSceneLabels[i].name) == 0) return static_cast<int32_t>(i);
  return 0;
}

int32_t foodIndex(const char *name) {
  for (size_t i = 0; i < sizeof kFoodLabels / sizeof kFoodLabels[0]; ++i)
    if (strcmp(name, kFoodLabels[i]) == 0) return static_cast<int32_t>(i);
  return 0;
}

// The entry with the highest score above 0 (the first of equal ones), or -1.
template <typename Entry>
int bestEntry(const Entry *entries, int32_t count) {
  float best = 0.0f;
  int at = -1;
  for (int32_t i = 0; i < count && i < kMaxSceneResults; ++i) {
    if (entries[i].score > best) {
      best = entries[i].score;
      at = i;
    }
  }
  return at;
}

// The angle by which the detector must turn the frame.
int32_t rotationAngle(int32_t deviceOrientation, int32_t sensorOrientation) {
  return deviceOrientation % 180 == 0 ? (sensorOrientation + deviceOrientation) % 360
                                      : std::abs(sensorOrientation - deviceOrientation) % 360;
}

// The detector's code for an angle: 1 for 0, 2 for 180, 3 for 270, else 0.
int32_t rotationCode(int32_t angle) {
  switch (angle) {
    case 0:
      return 1;
    case 180:
      return 2;
    case 270:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

void LumoSceneDetectNode::DumpDetectionBuffer(const Detection &detection, int32_t rotate) {
  const int32_t hw = static_cast<int32_t>(detection.width / 2), hh = static_cast<int32_t>(detection.height / 2);
  char name[256];
  snprintf(name, sizeof name, kDumpPattern, hw, hh, m_dumpCount++, rotate);
  const std::string path = device_paths::resolve(name);
  SD_LOG(Info, " dump to file %s", path.c_str());
  // Frames of the camera are private: readable by the owner and its group only.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return;
  fchmod(fd, 0640);
  size_t left = static_cast<size_t>(hw) * hh * 3 / 2;
  const uint8_t *p = detection.buffer;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

void LumoSceneDetectNode::AlgoProcess() {
  Detection detection;
  uint32_t sceneMode;
  {
    std::lock_guard<std::recursive_mutex> lock(m_resultLock);
    if (m_aiBufferQueue.empty()) return;
    detection = m_aiBufferQueue.back();
    sceneMode = m_sceneMode;
  }
  const int32_t device = m_deviceOrientation, sensor = m_sensorOrientation;
  const int32_t angle = rotationAngle(device, sensor);
  const int32_t rotate = property_get_int32("vendor.camera.sd.debug.rotate", rotationCode(angle));

  SceneResult result = {};
  if ((sceneMode & kModesWithoutDetection) == 0 && m_enableSD) {
    const SceneDetectOutput out = m_sceneDetector.detectScene(
        detection.buffer, static_cast<int>(detection.height / 2), static_cast<int>(detection.width / 2), rotate);
    SD_LOG(Info, " m_deviceOrientation %d, m_sensorOrientation %d. yuvRotate %d rotate %d", device, sensor, angle,
           rotate);
    if (property_get_bool("debug.vendor.camera.sceneDetect.dump", 0) != 0) DumpDetectionBuffer(detection, rotate);
    const bool skipFloors = property_get_bool("debug.camera.skipthre", 1) != 0;
    for (int32_t i = 0; out.items != nullptr && i < out.count; ++i) {
      const SceneDetectItem &item = out.items[i];
      const char *name = item.name != nullptr ? item.name : "nothing";
      SD_LOG(Info, " labelID=%d,sceneName=%s,scores=%f", item.labelId, name, item.score);
      if (i >= kMaxSceneResults) continue;
      SceneEntry &e = result.entries[i];
      e.labelId = item.labelId;
      e.score = item.score;
      const SceneLabel &label = kSceneLabels[sceneIndex(name)];
      const bool kept = skipFloors || label.floor == 0.0f || item.score > label.floor;
      snprintf(e.name, sizeof e.name, "%s", kept ? name : "nothing");
      result.count = i + 1;
    }
  }

  std::lock_guard<std::recursive_mutex> lock(m_resultLock);
  m_sceneResult = result;
  for (int32_t i = 0; i < result.count; ++i) {
    if (strcmp(result.entries[i].name, "nothing") != 0) {
      m_sceneMode |= kModeSceneFound;
      break;
    }
  }
  const int scene = bestEntry(m_sceneResult.entries, m_sceneResult.count);
  const int food = bestEntry(m_foodResult.entries, m_foodResult.count);
  m_publishedResult[kPublishedSceneLabel] = scene >= 0 ? sceneIndex(m_sceneResult.entries[scene].name) : 0;
  m_publishedResult[kPublishedFoodIndex] = food >= 0 ? foodIndex(m_foodResult.entries[food].name) : 0;
  m_publishedResult[kPublishedFoodId] = food >= 0 ? m_foodResult.entries[food].id : 0;
  m_publishedResult[kPublishedFoodTrailing] = m_foodResult.trailing[0];
  m_publishedResult[kPublishedFoodTrailing + 1] = m_foodResult.trailing[1];
  m_aiBufferQueue.pop_front();
}

}  // namespace kvox_scenedetect
