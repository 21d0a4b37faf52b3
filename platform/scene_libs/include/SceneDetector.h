// Scene detector library (stand-in): classifies a semi-planar YUV 4:2:0
// frame into scene labels with a loaded model.
#pragma once

#include <stdint.h>

struct SceneDetectItem {
  int32_t labelId;
  const char *name;
  float score;
};

// The detector's answer; the items stay valid until the next call on the
// same detector.
struct SceneDetectOutput {
  int32_t count;
  const SceneDetectItem *items;
};

class SceneDetector {
 public:
  SceneDetector();
  ~SceneDetector();
  SceneDetector(const SceneDetector &) = delete;
  SceneDetector &operator=(const SceneDetector &) = delete;

  // Loads the model file; 0 on success.
  int loadSceneModel(const char *modelPath, int numThreads);
  // Classifies the rows x cols frame (luma, then interleaved chroma of
  // rows / 2 rows), turned by the rotation code (1: 0, 2: 180, 3: 270 and
  // 0: 90 degrees) before classification.
  SceneDetectOutput detectScene(const uint8_t *yuv, int rows, int cols, int rotate);
  const char *get_version();
  int releaseModel();

 private:
  struct Impl;
  Impl *m_impl;
};
