// Customer hooks: the decisions a device maker adapts without touching the
// core (ini file location, debug directory, enrolment messages for a
// duplicate finger and a repeated area, the screen's brightness file, a
// start-up hook that sees the sensor's ids).
//
// The core never calls `customer_callback` itself: it calls the internal
// table at the start of `fp_global_env` (fp_config.h), whose wrappers call
// the customer's functions and apply the ini file's overrides. Every caller
// tests a slot for null first; a null slot means the caller's default.
#pragma once

#include <stdint.h>

#include "fp_export.h"

class fpTaProxy;

// The chip hardware ids of the sensor family that decide how the navigation
// keys are turned: the sensor mounted upright and the sensor mounted a
// quarter turn round (the trusted application reports one of them).
inline constexpr uint32_t kFpChipHwIdUpright = 0x7310;
inline constexpr uint32_t kFpChipHwIdTurned = 0x7311;

// What the start-up hook sees of the sensor (filled by the TA proxy just
// before it calls on_fp_init).
struct fp_user_data_t {
  uint64_t unused;
  fpTaProxy *proxy;
  uint32_t chip_hardware_id;
  uint32_t chip_sensor_id;
  uint8_t reserved[64];
};
static_assert(sizeof(fp_user_data_t) == 88);

// 27 pointer-sized slots; 14 to 26 are reserved (null).
struct fp_hook_table_t {
  int32_t zero;        // always 0
  int32_t table_size;  // sizeof(fp_hook_table_t), written when on_fp_init runs
  void *unused;
  fp_user_data_t *user_data;  // the record last given to on_fp_init
  int (*on_fp_init)(fp_user_data_t *user_data);
  int (*on_enroll_duplicate)(int *code, int *type);
  int (*on_enroll_finger_same_area)(int *code);
  int (*on_fp_deinit)();
  const char *(*on_generate_img_file_name)(uint8_t *suffix);
  const char *(*get_fp_debug_base_dir)();
  void (*generate_base_dir)();
  const char *(*get_l_hal_dir)();
  int (*is_special_hw_token)(int8_t *token, int len, uint64_t challenge);
  const char *(*get_ini_file_full_name)();
  const char *(*get_brightness_file_full_name)(int *screen_off_value);
  void *reserved[13];
};
static_assert(sizeof(fp_hook_table_t) == 27 * sizeof(void *));

// The customer's table: the first eight customer functions below.
extern fp_hook_table_t customer_callback;
// Cleared by the daemon's constructor, filled by the proxy before on_fp_init.
extern fp_user_data_t the_fp_user_data;
// Set at library load from the brightness hook: the screen's brightness file
// (null: none) and the brightness that means the screen is off.
extern const char *brightness_file;
extern int screen_off_value;

// Writes the table size into customer_callback, turns the navigation keys
// for the turned sensor and makes a new debug directory. -22 for a null
// record (nothing done), else 0.
FP_EXPORT int customer_on_fp_init(fp_user_data_t *ud);
// The acquired message for a duplicate finger: code 1015, type 0. -22 when
// either pointer is null (nothing written), else 0.
FP_EXPORT int customer_on_enroll_duplicate(int *code, int *type);
// The acquired message for a finger on the same area again: 1016. -22 for a
// null pointer, else 0.
FP_EXPORT int customer_on_enroll_finger_same_area(int *code);
// The debug directory made by the last customer_generate_base_dir ("" before).
FP_EXPORT const char *customer_get_fp_debug_base_dir();
// Names a new debug directory "/sdcard/fp_data/fp_debug_<timestamp>"
// (the directory itself is made when first used).
FP_EXPORT void customer_generate_base_dir();
// 0: no token is special.
FP_EXPORT int customer_is_special_hw_token(int8_t *token, int len, uint64_t challenge);
// "/system/data/tactra.ini".
FP_EXPORT const char *customer_get_ini_file_full_name();
// No brightness file: stores 0 through a non-null pointer, returns null.
FP_EXPORT const char *customer_get_brightness_file_full_name(int *screen_off_value);
// For kFpChipHwIdTurned turns the four direction keys of gKeys a quarter
// turn (new left, right, up, down = old down, up, left, right); any other id
// leaves them.
FP_EXPORT void customer_nav_gKey_rotation_direction(int hardware_id);
// The low-level module of the platform width (not called by the library).
FP_EXPORT const char *customer_get_dummytee_low_level_hal_name();
