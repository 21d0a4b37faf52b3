// A face rectangle of the face correction interface, in pixels of the input
// frame; right and bottom are the far edges.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fennic_FaceRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} fennic_FaceRect;

#ifdef __cplusplus
}
#endif
