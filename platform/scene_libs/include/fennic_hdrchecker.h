// HDR checker library (stand-in): counts the over- and under-exposed parts
// of a frame and tells which extra exposures an HDR capture needs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *fennic_HDRChecker;

typedef struct fennic_HDRCheckerImage {
  int32_t width;
  int32_t height;
  uint8_t *p_y;
  uint8_t *p_uv;
  uint8_t *p_v;  // null for the semi-planar formats
  int32_t pitch_y;
  int32_t pitch_uv;
} fennic_HDRCheckerImage;

const char *fennic_HDRChecker_getVersion(void);
// Work-buffer bytes for the size and format name; negative on failure.
int32_t fennic_HDRChecker_getBufferSize(int32_t width, int32_t height, const char *format);
// The following return 0 on success.
int32_t fennic_HDRChecker_initialize(fennic_HDRChecker *checker, void *buffer, int32_t bufferSize, int32_t width,
                                     int32_t height, const char *format);
int32_t fennic_HDRChecker_setSensitivity(fennic_HDRChecker *checker, int32_t sensitivity);
int32_t fennic_HDRChecker_setThreshold2(fennic_HDRChecker *checker, const int32_t thresholds[4]);
// Fills counts with EV++, EV+, EV-, EV--.
int32_t fennic_HDRChecker_evaluateEx(fennic_HDRChecker *checker, int32_t counts[4],
                                     const fennic_HDRCheckerImage *image);
int32_t fennic_HDRChecker_getMeasureValue(fennic_HDRChecker *checker, int32_t *value, int32_t index);
int32_t fennic_HDRChecker_finalize(fennic_HDRChecker *checker);

#ifdef __cplusplus
}
#endif
