// Test hooks of the scene-library stand-ins: script their answers and
// inspect the calls they received. Process-wide, guarded by one lock.
#pragma once

#include <fennic_hdrchecker.h>
#include <motion_det.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace scene_libs_test {

// Forgets every call and script (detector answers nothing, every call
// succeeds, HDR counts are zero, no motion).
void reset();

// The ordered events of the scene detector: "load <path> <threads>",
// "detect", "release".
std::vector<std::string> detectorEvents();
struct SceneItem {
  int32_t labelId;
  std::string name;
  float score;
};
void scriptScenes(const std::vector<SceneItem> &items);
void scriptLoad(int result, int delayMs);
// While held, a model load waits (the caller's worker stays busy with it);
// releasing lets waiting loads go on. reset() releases.
void holdLoad(bool hold);
struct DetectCall {
  int rows;
  int cols;
  int rotate;
  std::vector<uint8_t> image;  // rows x cols luma, then rows / 2 x cols chroma
};
std::vector<DetectCall> detectCalls();

// Motion detector.
struct MotionScript {
  int initResult = 0;
  int paramsResult = 0;
  MotionDetCustomParams params = {};
  MotionDetResult result = {};
};
void scriptMotion(const MotionScript &script);
struct MotionRun {
  MotionDetImage image;
  uint64_t lumaSum;  // sum of the luma samples inside the image
  int64_t expTime;
  int32_t iso;
};
std::vector<MotionRun> motionRuns();
struct MotionCounts {
  int initialize;
  int release;
  int32_t lastCameraId;
  std::string paramFile;
};
MotionCounts motionCounts();

// HDR checker.
struct HdrScript {
  int32_t counts[4] = {0, 0, 0, 0};
  int32_t measures[4] = {0, 0, 0, 0};
  int32_t bufferSize = 4096;
  int32_t initResult = 0;
  int32_t sensitivityResult = 0;
  int32_t thresholdResult = 0;
  int32_t evaluateResult = 0;
};
void scriptHdr(const HdrScript &script);
struct HdrCalls {
  int initialize;
  int finalize;
  int evaluate;
  std::string format;
  int32_t thresholds[4];
  int32_t sensitivity;
  fennic_HDRCheckerImage lastImage;
  uint64_t lastSum;  // sum of luma and chroma samples inside the image
};
HdrCalls hdrCalls();

}  // namespace scene_libs_test
