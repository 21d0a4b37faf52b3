// Motion detector library (stand-in): counts moving objects across the
// luma frames it is given and suggests shorter exposures.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MotionDetImage {
  int32_t format;  // 1: 8-bit luma
  int32_t width;
  int32_t height;
  int32_t stride;
} MotionDetImage;

typedef struct MotionDetCustomParams {
  int32_t modeID;
  int32_t maxIso;
  int32_t frameStep;
  int32_t stableThr;
  int32_t movObjThr;
  int32_t sensitivity;
  int32_t captureIsoGain;
  int32_t verbose;
} MotionDetCustomParams;

typedef struct MotionDetSuggestion {
  int64_t expTime;  // ns
  int32_t iso;
} MotionDetSuggestion;

typedef struct MotionDetResult {
  int32_t movNum;
  int32_t movSpeed;
  int32_t captureNum;
  MotionDetSuggestion suggestion[2];
} MotionDetResult;

// The caller's context: handle is non-null while the detector is set up.
typedef struct MotionDetContext {
  void *handle;
  MotionDetImage image;
  MotionDetCustomParams params;
} MotionDetContext;

typedef struct MotionDetVersion {
  char repoVersion[64];
  char version[64];
} MotionDetVersion;

// Each returns 0 on success.
int motion_det_initialize(MotionDetContext *ctx, int32_t cameraId);
int motion_det_get_customparams(MotionDetContext *ctx, const char *paramFile, int32_t mode,
                                MotionDetCustomParams *params);
int motion_det_get_version(MotionDetContext *ctx, MotionDetVersion *version);
// Reads ctx->image's luma plane at luma.
int motion_det_run_all(MotionDetContext *ctx, const uint8_t *luma, int64_t expTime, int32_t iso,
                       MotionDetResult *result);
int motion_det_release(MotionDetContext *ctx);

#ifdef __cplusplus
}
#endif
