// Stand-in of the platform's native handle: file descriptors, then ints.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct native_handle {
  int version;  // sizeof(native_handle_t)
  int numFds;
  int numInts;
  int data[0];
} native_handle_t;

#ifdef __cplusplus
}
#endif
