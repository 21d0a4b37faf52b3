// Stand-in of the platform's pixel formats and the flexible YUV plane record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  HAL_PIXEL_FORMAT_RGBA_8888 = 1,
  HAL_PIXEL_FORMAT_YCrCb_420_SP = 0x11,  // NV21: Y, then interleaved V and U
  HAL_PIXEL_FORMAT_YCbCr_420_888 = 0x23,
  HAL_PIXEL_FORMAT_YV12 = 0x32315659,    // Y, then V and U planes
};

// Planes of a locked YUV buffer. chroma_step is the byte distance between
// neighbouring chroma samples: 1 planar, 2 interleaved.
typedef struct android_ycbcr {
  void *y;
  void *cb;
  void *cr;
  size_t ystride;
  size_t cstride;
  size_t chroma_step;
  uint32_t reserved[8];
} android_ycbcr;

#ifdef __cplusplus
}
#endif
