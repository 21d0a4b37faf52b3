// Stand-in of the platform's native window buffer, the record EGL images are
// made from (EGL_NATIVE_BUFFER_ANDROID).
#pragma once

#include <stdint.h>

#include <cutils/native_handle.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_NATIVE_BUFFER_MAGIC 0x5f626672  // '_bfr'

typedef struct android_native_base_t {
  int magic;
  int version;
  void *reserved[4];
  void (*incRef)(struct android_native_base_t *base);
  void (*decRef)(struct android_native_base_t *base);
} android_native_base_t;

typedef struct ANativeWindowBuffer {
  struct android_native_base_t common;
  int width;
  int height;
  int stride;  // pixels
  int format;
  int usage_deprecated;
  uintptr_t layerCount;
  void *reserved[1];
  const native_handle_t *handle;
  uint64_t usage;
  void *reserved_proc[8 - (sizeof(uint64_t) / sizeof(void *))];
} ANativeWindowBuffer;

typedef ANativeWindowBuffer ANativeWindowBuffer_t;

#ifdef __cplusplus
}
#endif
