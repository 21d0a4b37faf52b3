// Scene, motion and HDR library stand-ins: scripted answers, recorded calls.
// Each reads every byte of the image it is given, so a caller that hands a
// short buffer is caught by the address sanitizer.
#include <SceneDetector.h>
#include <fennic_hdrchecker.h>
#include <motion_det.h>
#include <scene_libs_test_hooks.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> detectorEvents;
  std::vector<scene_libs_test::SceneItem> scenes;
  int loadResult = 0;
  int loadDelayMs = 0;
  bool loadHeld = false;
  std::condition_variable loadReleased;
  std::vector<scene_libs_test::DetectCall> detectCalls;
  scene_libs_test::MotionScript motion;
  std::vector<scene_libs_test::MotionRun> motionRuns;
  scene_libs_test::MotionCounts motionCounts = {};
  scene_libs_test::HdrScript hdr;
  scene_libs_test::HdrCalls hdrCalls = {};
};

State &state() {
  static State s;
  return s;
}

uint64_t sumPlane(const uint8_t *p, int32_t width, int32_t height, int32_t pitch) {
  uint64_t sum = 0;
  if (p == nullptr) return 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) sum += p[static_cast<size_t>(y) * pitch + x];
  return sum;
}

char g_motionHandle;  // the motion detector's handle is its address

}  // namespace

// ---- Scene detector ---------------------------------------------------------

struct SceneDetector::Impl {
  std::vector<scene_libs_test::SceneItem> answer;
  std::vector<SceneDetectItem> items;
};

SceneDetector::SceneDetector() : m_impl(new Impl) {}
SceneDetector::~SceneDetector() { delete m_impl; }

int SceneDetector::loadSceneModel(const char *modelPath, int numThreads) {
  int delay;
  {
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.loadReleased.wait(lock, [&s] { return !s.loadHeld; });
    delay = s.loadDelayMs;
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.detectorEvents.push_back("load " + std::string(modelPath != nullptr ? modelPath : "") + " " +
                             std::to_string(numThreads));
  return s.loadResult;
}

SceneDetectOutput SceneDetector::detectScene(const uint8_t *yuv, int rows, int cols, int rotate) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.detectorEvents.push_back("detect");
  scene_libs_test::DetectCall call = {rows, cols, rotate, {}};
  if (yuv != nullptr && rows > 0 && cols > 0) {
    size_t n = static_cast<size_t>(rows) * cols + static_cast<size_t>(rows / 2) * cols;
    call.image.assign(yuv, yuv + n);
  }
  s.detectCalls.push_back(std::move(call));
  m_impl->answer = s.scenes;
  m_impl->items.clear();
  for (const auto &it : m_impl->answer) m_impl->items.push_back({it.labelId, it.name.c_str(), it.score});
  return {static_cast<int32_t>(m_impl->items.size()), m_impl->items.data()};
}

const char *SceneDetector::get_version() { return "scene-detector-standin-1.0"; }

int SceneDetector::releaseModel() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.detectorEvents.push_back("release");
  return 0;
}

// ---- Motion detector --------------------------------------------------------

extern "C" {

int motion_det_initialize(MotionDetContext *ctx, int32_t cameraId) {
  if (ctx == nullptr) return -1;
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.motionCounts.initialize;
  s.motionCounts.lastCameraId = cameraId;
  if (s.motion.initResult == 0) ctx->handle = &g_motionHandle;
  return s.motion.initResult;
}

int motion_det_get_customparams(MotionDetContext *ctx, const char *paramFile, int32_t mode,
                                MotionDetCustomParams *params) {
  if (ctx == nullptr || params == nullptr) return -1;
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.motionCounts.paramFile = paramFile != nullptr ? paramFile : "";
  *params = s.motion.params;
  return s.motion.paramsResult;
}

int motion_det_get_version(MotionDetContext *ctx, MotionDetVersion *version) {
  if (version == nullptr) return -1;
  snprintf(version->repoVersion, sizeof version->repoVersion, "%s", "motion-standin");
  snprintf(version->version, sizeof version->version, "%s", "1.0");
  return 0;
}

int motion_det_run_all(MotionDetContext *ctx, const uint8_t *luma, int64_t expTime, int32_t iso,
                       MotionDetResult *result) {
  if (ctx == nullptr || ctx->handle == nullptr || result == nullptr) return -1;
  uint64_t sum = sumPlane(luma, ctx->image.width, ctx->image.height, ctx->image.stride);
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.motionRuns.push_back({ctx->image, sum, expTime, iso});
  *result = s.motion.result;
  return 0;
}

int motion_det_release(MotionDetContext *ctx) {
  if (ctx == nullptr) return -1;
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.motionCounts.release;
  ctx->handle = nullptr;
  return 0;
}

// ---- HDR checker ------------------------------------------------------------

const char *fennic_HDRChecker_getVersion(void) { return "fennic_HDRChecker standin 1.0"; }

int32_t fennic_HDRChecker_getBufferSize(int32_t width, int32_t height, const char *format) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.hdr.bufferSize;
}

int32_t fennic_HDRChecker_initialize(fennic_HDRChecker *checker, void *buffer, int32_t bufferSize, int32_t width,
                                     int32_t height, const char *format) {
  if (checker == nullptr || buffer == nullptr || bufferSize <= 0) return 0x80000001;
  memset(buffer, 0xA5, static_cast<size_t>(bufferSize));  // the checker owns the whole work buffer
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.hdrCalls.initialize;
  s.hdrCalls.format = format != nullptr ? format : "";
  if (s.hdr.initResult == 0) *checker = buffer;
  return s.hdr.initResult;
}

int32_t fennic_HDRChecker_setSensitivity(fennic_HDRChecker *checker, int32_t sensitivity) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hdrCalls.sensitivity = sensitivity;
  return s.hdr.sensitivityResult;
}

int32_t fennic_HDRChecker_setThreshold2(fennic_HDRChecker *checker, const int32_t thresholds[4]) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  memcpy(s.hdrCalls.thresholds, thresholds, sizeof s.hdrCalls.thresholds);
  return s.hdr.thresholdResult;
}

int32_t fennic_HDRChecker_evaluateEx(fennic_HDRChecker *checker, int32_t counts[4],
                                     const fennic_HDRCheckerImage *image) {
  if (checker == nullptr || *checker == nullptr || counts == nullptr || image == nullptr) return 0x80000001;
  uint64_t sum = sumPlane(image->p_y, image->width, image->height, image->pitch_y) +
                 sumPlane(image->p_uv, image->width, image->height / 2, image->pitch_uv);
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.hdrCalls.evaluate;
  s.hdrCalls.lastImage = *image;
  s.hdrCalls.lastSum = sum;
  memcpy(counts, s.hdr.counts, sizeof s.hdr.counts);
  return s.hdr.evaluateResult;
}

int32_t fennic_HDRChecker_getMeasureValue(fennic_HDRChecker *checker, int32_t *value, int32_t index) {
  if (value == nullptr || index < 0 || index > 3) return 0x80000001;
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  *value = s.hdr.measures[index];
  return 0;
}

int32_t fennic_HDRChecker_finalize(fennic_HDRChecker *checker) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.hdrCalls.finalize;
  if (checker != nullptr) *checker = nullptr;
  return 0;
}

}  // extern "C"

// ---- Hooks ------------------------------------------------------------------

namespace scene_libs_test {

namespace {

// Runs f on the shared state under its lock.
template <typename F>
auto locked(F f) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return f(s);
}

}  // namespace

void reset() {
  locked([](State &s) {
    s.detectorEvents.clear();
    s.scenes.clear();
    s.loadResult = 0;
    s.loadDelayMs = 0;
    s.loadHeld = false;
    s.loadReleased.notify_all();
    s.detectCalls.clear();
    s.motion = MotionScript();
    s.motionRuns.clear();
    s.motionCounts = {};
    s.hdr = HdrScript();
    s.hdrCalls = {};
  });
}

std::vector<std::string> detectorEvents() {
  return locked([](State &s) { return s.detectorEvents; });
}
void scriptScenes(const std::vector<SceneItem> &items) {
  locked([&](State &s) { s.scenes = items; });
}
void scriptLoad(int result, int delayMs) {
  locked([&](State &s) {
    s.loadResult = result;
    s.loadDelayMs = delayMs;
  });
}
void holdLoad(bool hold) {
  locked([&](State &s) {
    s.loadHeld = hold;
    s.loadReleased.notify_all();
  });
}
std::vector<DetectCall> detectCalls() {
  return locked([](State &s) { return s.detectCalls; });
}
void scriptMotion(const MotionScript &script) {
  locked([&](State &s) { s.motion = script; });
}
std::vector<MotionRun> motionRuns() {
  return locked([](State &s) { return s.motionRuns; });
}
MotionCounts motionCounts() {
  return locked([](State &s) { return s.motionCounts; });
}
void scriptHdr(const HdrScript &script) {
  locked([&](State &s) { s.hdr = script; });
}
HdrCalls hdrCalls() {
  return locked([](State &s) { return s.hdrCalls; });
}

}  // namespace scene_libs_test
