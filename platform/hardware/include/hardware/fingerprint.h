// Fingerprint HAL records of module API 2.1 (stand-in for the platform's
// fingerprint.h on machines without it): the message the HAL reports and the
// device record the fingerprint service drives.
#pragma once

#include <hardware/hardware.h>
#include <hardware/hw_auth_token.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FINGERPRINT_HARDWARE_MODULE_ID "fingerprint"
#define FINGERPRINT_MODULE_API_VERSION_2_1 HARDWARE_MODULE_API_VERSION(2, 1)
#define HARDWARE_MODULE_API_VERSION(maj, min) HARDWARE_MAKE_API_VERSION(maj, min)

typedef enum fingerprint_msg_type {
  FINGERPRINT_ERROR = -1,
  FINGERPRINT_ACQUIRED = 1,
  FINGERPRINT_TEMPLATE_ENROLLING = 3,
  FINGERPRINT_TEMPLATE_REMOVED = 4,
  FINGERPRINT_AUTHENTICATED = 5,
  FINGERPRINT_TEMPLATE_ENUMERATING = 6,
} fingerprint_msg_type_t;

typedef enum fingerprint_error {
  FINGERPRINT_ERROR_HW_UNAVAILABLE = 1,
  FINGERPRINT_ERROR_UNABLE_TO_PROCESS = 2,
  FINGERPRINT_ERROR_TIMEOUT = 3,
  FINGERPRINT_ERROR_NO_SPACE = 4,
  FINGERPRINT_ERROR_CANCELED = 5,
  FINGERPRINT_ERROR_UNABLE_TO_REMOVE = 6,
} fingerprint_error_t;

typedef enum fingerprint_acquired_info {
  FINGERPRINT_ACQUIRED_GOOD = 0,
  FINGERPRINT_ACQUIRED_PARTIAL = 1,
  FINGERPRINT_ACQUIRED_INSUFFICIENT = 2,
  FINGERPRINT_ACQUIRED_IMAGER_DIRTY = 3,
  FINGERPRINT_ACQUIRED_TOO_SLOW = 4,
  FINGERPRINT_ACQUIRED_TOO_FAST = 5,
  FINGERPRINT_ACQUIRED_DETECTED = 6,
} fingerprint_acquired_info_t;

typedef struct fingerprint_finger_id {
  uint32_t gid;
  uint32_t fid;
} fingerprint_finger_id_t;

typedef struct fingerprint_enroll {
  fingerprint_finger_id_t finger;
  uint32_t samples_remaining;
  uint64_t msg;  // vendor specific
} fingerprint_enroll_t;

typedef struct fingerprint_removed {
  fingerprint_finger_id_t finger;
  uint32_t remaining_templates;
} fingerprint_removed_t;

typedef struct fingerprint_enumerated {
  fingerprint_finger_id_t finger;
  uint32_t remaining_templates;
} fingerprint_enumerated_t;

typedef struct fingerprint_acquired {
  int32_t acquired_info;
} fingerprint_acquired_t;

typedef struct fingerprint_authenticated {
  fingerprint_finger_id_t finger;
  hw_auth_token_t hat;
} fingerprint_authenticated_t;

// The type, then the data from byte 8.
typedef struct fingerprint_msg {
  int32_t type;  // one fingerprint_msg_type_t
  union {
    int32_t error;  // one fingerprint_error_t
    fingerprint_enroll_t enroll;
    fingerprint_enumerated_t enumerated;
    fingerprint_removed_t removed;
    fingerprint_acquired_t acquired;
    fingerprint_authenticated_t authenticated;
  } data;
} fingerprint_msg_t;

typedef void (*fingerprint_notify_t)(const fingerprint_msg_t *msg);

typedef struct fingerprint_device {
  struct hw_device_t common;
  fingerprint_notify_t notify;
  int (*set_notify)(struct fingerprint_device *dev, fingerprint_notify_t notify);
  uint64_t (*pre_enroll)(struct fingerprint_device *dev);
  int (*enroll)(struct fingerprint_device *dev, const hw_auth_token_t *hat, uint32_t gid, uint32_t timeout_sec);
  int (*post_enroll)(struct fingerprint_device *dev);
  uint64_t (*get_authenticator_id)(struct fingerprint_device *dev);
  int (*cancel)(struct fingerprint_device *dev);
  int (*enumerate)(struct fingerprint_device *dev);
  int (*remove)(struct fingerprint_device *dev, uint32_t gid, uint32_t fid);
  int (*set_active_group)(struct fingerprint_device *dev, uint32_t gid, const char *store_path);
  int (*authenticate)(struct fingerprint_device *dev, uint64_t operation_id, uint32_t gid);
  void *reserved[4];
} fingerprint_device_t;

typedef struct fingerprint_module {
  struct hw_module_t common;
} fingerprint_module_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#ifdef __LP64__
static_assert(sizeof(fingerprint_msg_t) == 88, "the message is 88 bytes");
static_assert(sizeof(fingerprint_device_t) == 240, "the device record is 240 bytes");
#endif
static_assert(offsetof(fingerprint_msg_t, data) == 8, "the data start at byte 8");
#endif
