// Build-time configuration of the fingerprint HAL: the table of named
// values with one accessor per feature (a few overridden by the ini file,
// some checked against a range), the navigation's gesture thresholds and key
// codes, the debug-log switch, the system-property helpers, the internal
// hook table with its wrappers, the naming of stored capture images and the
// optional log file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "fp_config_external.h"

// The commit this build comes from. The trusted application is built with
// the same text, and the HAL works only with a trusted application of its
// own commit; the daemon also publishes it as "dev.fp_commit_id".
inline constexpr char kFpBuildCommitId[] = "7c3e9a41d5b8062f1e4a97c03b6d2e58f9a1c470";
// The HAL's version text: its own version, then the extension service's.
inline constexpr char kFpHalVersion[] = "CA:V2.2.0 SVC2:V1.8.1 7c3e9a41";
// The branch and the builder tag the build information names.
inline constexpr char kFpBuildBranch[] = "release";
inline constexpr char kFpBuilderTag[] = "fpbuild";

struct fp_config_item_t {
  const char *name;
  int32_t value;
};

// Entry 0 ("default_config_item", 0) answers every name that is not in the
// table; a null name ends it. The values are those the module is built with;
// the table is written only before use.
extern fp_config_item_t fp_system_config_table[];

// [0] long-press threshold (ms), [1] double-click threshold (ms), [2] to
// [10] the navigation's gesture parameters.
extern int32_t gesture_config_adjust[11];
// Key codes of the navigation: left, right, up, down, click, long press,
// double click; 0 (no key) until the ini file sets them.
extern int32_t gKeys[7];
// Debug lines are written while this is non-zero (0 at load).
extern std::atomic<int32_t> enable_logd_in_release_mode;

// The internal hook table, the optional log file and the name of the last
// stored capture image ("unknown" until one is generated).
struct fp_global_env_t {
  fp_hook_table_t hooks;
  FILE *log_file;
  char img_file_name[4096];
};
static_assert(sizeof(fp_global_env_t) == sizeof(fp_hook_table_t) + sizeof(FILE *) + 4096);
extern fp_global_env_t fp_global_env;

// Accessors. Each finds its entry by name once and reads the value at every
// call. The flags answer 1 when the value is non-zero, else 0.
int32_t get_fp_config_report_detail_msg();
int32_t get_fp_config_feature_navigator();  // ini "navigator" overrides
int32_t get_fp_config_feature_donot_rpt_nav_evt_if_no_fid();
int32_t get_fp_config_feature_disable_nav_if_screen_off();
int32_t get_fp_config_enroll_finger_slot_number();  // 5 to 20, else 5
int32_t get_fp_config_feature_slide_enroll();
int32_t get_fp_config_value_enroll_img_quality_bad_rpt_code();  // > 0, else 2
int32_t get_fp_config_feature_enroll_capture_timeout();          // ms, negative read as 0
int32_t get_fp_config_feature_enroll_hal_duplicate_clear();      // ini "clear_progress_on_duplicate_enroll"
int32_t get_fp_config_feature_auth_first_enter_no_waitup();      // ini "authenticate_first_enter_no_wait_up"
int32_t get_fp_config_feature_auth_unmatch_retry();
// With retry on: the value when 1 to 3, else 1 (below) or 3 (above); with
// retry off the value as it is.
int32_t get_fp_config_feature_auth_unmatch_retry_times();
int32_t get_fp_config_feature_auth_retry_additional_2s();
int32_t get_fp_config_feature_auth_hal_contorl_update_tplt();  // limited to 0 .. 3600000
int32_t get_fp_config_feature_auth_hal_rptmsg_fingerdown();    // ini "authenticate_report_finger_down_code"
int32_t get_fp_config_feature_auth_hal_rptmsg_fingerup();
int32_t get_fp_config_feature_behaviour_auth_no_tplts();
int32_t get_fp_config_feature_auth_hal_report_msg_order();
int32_t get_fp_config_feature_interrupt_status_reg();
int32_t get_fp_config_feature_enable_ext_svc2();
int32_t get_fp_config_feature_enable_block_finger_detect_test();
int32_t get_fp_config_feature_sensor_type();
int32_t get_fp_config_feature_start_svc2_if_openhal_failed();
int32_t get_fp_config_feature_enable_get_raw_img_on_release_mode();
int32_t get_fp_config_feature_limited_memory_device();
int32_t get_fp_config_feature_auth_success_continuous();
int32_t get_fp_config_feature_record_statistical();
// Captured images are stored only when both "fp_config_store_captured_img"
// and "fp_config_feature_enable_get_img_on_release_mode" are on (both off as
// built).
int32_t get_fp_config_feature_store_captured_img();
int32_t get_fp_config_feature_enhancement_bmp_before_save();
int32_t get_fp_config_feature_enable_sync_xml();
// Always 0: the commit ids of the HAL and the trusted application must match.
int32_t get_fp_config_feature_donot_req_ta_ca_cmtid_match();

// The value of the named entry (entry 0's for an unknown or null name).
int32_t get_fp_config_value_from_desc(const char *name);
// Lists every named entry as information lines.
void print_fp_config_table();

// System properties.
// Copies the property's value into buf when it is not empty and fits with
// its terminator (length < len): 0. Otherwise -1 and buf is left unchanged;
// -22 for a null name or buffer.
int get_string_from_property(const char *name, char *buf, int len);
// -22 for null arguments, else the property is set and 0.
int set_string_property(const char *name, const char *value);
// The property's decimal value (atoi) when the name is given and the value
// is not empty, else def.
int get_int_from_property(const char *name, int def);
// Sets the property to the decimal text of value; nothing for a null name.
void set_int_property(const char *name, int value);

// Internal hooks (the slots of fp_global_env.hooks). Each forwards to the
// customer hook of the same role when that is set.
// Writes the table size into customer_callback, calls the customer's
// on_fp_init and then keeps user_data in its user-data slot. The hook's
// result (0 without hook).
int internal_on_fp_init(fp_user_data_t *user_data);
// The customer's answer, replaced by the ini keys "same_finger_on_enroll_msg_code"
// and "same_finger_on_enroll_msg_type" when the ini file is valid (then 0).
// -22 when either pointer is null (nothing written).
int internal_on_enroll_duplicate(int *msg_code, int *msg_type);
// Likewise with "same_area_on_enroll_msg_code".
int internal_on_enroll_finger_same_area(int *msg_code);
// Closes the log file; the customer's on_fp_deinit result (0 without hook).
int internal_on_fp_deinit();
// With stored images off: "/sdcard/fpImg.bmp". Otherwise the next name
// "<debug dir>/fpimg_<timestamp>_<nnnn>.<ext>" in the shared name buffer
// (a new debug directory after 5000 images).
const char *internal_on_generate_img_file_name(uint8_t *ext);
// The customer's debug directory, made (with its parents) when missing;
// "/sdcard" without hook.
const char *internal_get_fp_debug_base_dir();
// The customer's low-level module directory, else the module path of the
// platform width.
const char *internal_get_l_hal_dir();
// The customer's answer for a token of exactly 69 bytes (0 without hook);
// any other token gives 0 and an error line.
int internal_is_special_hw_token(int8_t *token, int len, uint64_t challenge);
// The customer's ini path, null without hook.
const char *internal_get_ini_file_full_name();
// The customer's brightness file, null without hook.
const char *internal_get_brightness_file_full_name(int *screen_off_value);

// The last generated capture-image name ("unknown" until the first), or
// "/sdcard/fp_img.bmp" when the name buffer is empty.
const char *get_capture_img_store_file_full_name();
// 0 "Unreport", 1 "Match   ", 2 "Unmatch ", 3 "Error   ", other "Unknown ".
const char *get_authenticate_msg_desc(int type);
// -2 when bit 1 of -result is set (results 1 and 2), else -1 (0 and 3).
int map_unmatch_result(int result);
// Byte size of the buffer into which a raw capture is retrieved: 76800.
int get_retrive_img_buffer_size();
// Receives every log line of the HAL; writes nothing.
void log_2_file(int level, const char *tag, const char *fmt, ...);
// Opens "<debug dir>/<timestamp>.log" for writing when no log file is open.
void create_log_file();
