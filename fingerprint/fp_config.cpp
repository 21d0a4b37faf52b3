// Configuration table, accessors, properties and internal hooks.
#define FP_LOG_UNIT "fp_config  "

#include "fp_config.h"

#include <cutils/properties.h>
#include <device_paths.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "fp_auth_statistical.h"
#include "fp_debug_file.h"
#include "fp_log.h"
#include "ini_parser.h"
#include "jni_util.h"

fp_config_item_t fp_system_config_table[] = {
    {"default_config_item", 0},
    {"fp_config_report_detail_msg", 0},
    {"fp_config_feature_navigator", 0},
    {"fp_config_feature_donot_rpt_nav_evt_if_no_fid", 0},
    {"fp_config_feature_disable_nav_if_screen_off", 0},
    {"fp_config_max_enroll_finger_slot_number", 5},
    {"fp_config_feature_slide_enroll", 0},
    {"fp_config_value_enroll_img_quality_bad_rpt_code", 2},
    {"fp_config_feature_enroll_capture_timeout", 0},
    {"fp_config_feature_enroll_hal_duplicate_clear", 0},
    {"fp_config_feature_auth_first_enter_nowait_up", 0},
    {"fp_config_feature_auth_unmatch_retry", 1},
    {"fp_config_feature_auth_unmatch_retry_times", 3},
    {"fp_config_feature_auth_retry_additional_2s", 0},
    {"fp_config_feature_auth_hal_control_update_tplt", 0},
    {"fp_config_feature_auth_hal_rptmsg_fingerdown", 0},
    {"fp_config_feature_auth_hal_rptmsg_fingerup", 0},
    {"fp_config_feature_behaviour_auth_no_tplts", 0},
    {"fp_config_feature_auth_hal_report_msg_order", 0x210},
    {"fp_config_feature_interrupt_status_reg", 0},
    {"fp_config_feature_enable_ext_svc2", 1},
    {"fp_config_feature_enable_block_finger_detect_test", 1},
    {"fp_config_feature_sensor_type", 0},
    {"fp_config_feature_start_svc2_if_openhal_failed", 0},
    {"fp_config_feature_enable_get_img_on_release_mode", 0},
    {"fp_config_feature_limited_memory_device", 0},
    {"fp_config_feature_auth_success_continuous", 0},
    {"fp_config_record_statistical", 0},
    {"fp_config_store_captured_img", 0},
    {"fp_config_feature_enhancement_bmp_before_save", 0},
    {"fp_config_feature_enable_sync_xml", 0},
    {"fp_config_feature_donot_req_ta_ca_cmtid_match", 0},
    {"fp_config_value_fae_version_sub", 0},
    {"fp_config_value_fae_customer_id", 0},
    {"fp_config_value_fae_product_id", 0},
    {nullptr, 0},
};

int32_t gesture_config_adjust[11] = {500, 300, 2, 2, 2, 2, 2, 2, 8, 8, 1};
int32_t gKeys[7] = {};
constinit std::atomic<int32_t> enable_logd_in_release_mode{0};

constinit fp_global_env_t fp_global_env = {
    .hooks =
        {
            .zero = 0,
            .table_size = 0,
            .unused = nullptr,
            .user_data = nullptr,
            .on_fp_init = internal_on_fp_init,
            .on_enroll_duplicate = internal_on_enroll_duplicate,
            .on_enroll_finger_same_area = internal_on_enroll_finger_same_area,
            .on_fp_deinit = internal_on_fp_deinit,
            .on_generate_img_file_name = internal_on_generate_img_file_name,
            .get_fp_debug_base_dir = internal_get_fp_debug_base_dir,
            .generate_base_dir = nullptr,
            .get_l_hal_dir = internal_get_l_hal_dir,
            .is_special_hw_token = internal_is_special_hw_token,
            .get_ini_file_full_name = internal_get_ini_file_full_name,
            .get_brightness_file_full_name = internal_get_brightness_file_full_name,
            .reserved = {},
        },
    .log_file = nullptr,
    .img_file_name = "unknown",
};

namespace {

constexpr int kImagesPerDirectory = 5000;

// Guards the image counter with the name buffer, and the log file handle.
std::mutex g_img_name_mutex;
std::mutex g_log_file_mutex;
int g_img_counter = 0;

int findConfigIndex(const char *name) {
  if (name == nullptr) return 0;
  for (int i = 0; fp_system_config_table[i].name != nullptr; ++i)
    if (strcmp(fp_system_config_table[i].name, name) == 0) return i;
  return 0;
}

// One table entry; its index is found when the accessor first runs (the
// function-local static makes that once, also with several threads).
class ConfigItem {
 public:
  explicit ConfigItem(const char *name) : index_(findConfigIndex(name)) {}
  int32_t value() const { return fp_system_config_table[index_].value; }

 private:
  int index_;
};

}  // namespace

#define FP_CONFIG_FLAG(accessor, name)       \
  int32_t accessor() {                       \
    static const ConfigItem item(name);      \
    return item.value() != 0 ? 1 : 0;        \
  }
#define FP_CONFIG_VALUE(accessor, name)      \
  int32_t accessor() {                       \
    static const ConfigItem item(name);      \
    return item.value();                     \
  }

FP_CONFIG_FLAG(get_fp_config_report_detail_msg, "fp_config_report_detail_msg")
FP_CONFIG_FLAG(get_fp_config_feature_donot_rpt_nav_evt_if_no_fid, "fp_config_feature_donot_rpt_nav_evt_if_no_fid")
FP_CONFIG_FLAG(get_fp_config_feature_disable_nav_if_screen_off, "fp_config_feature_disable_nav_if_screen_off")
FP_CONFIG_FLAG(get_fp_config_feature_slide_enroll, "fp_config_feature_slide_enroll")
FP_CONFIG_FLAG(get_fp_config_feature_auth_unmatch_retry, "fp_config_feature_auth_unmatch_retry")
FP_CONFIG_FLAG(get_fp_config_feature_auth_retry_additional_2s, "fp_config_feature_auth_retry_additional_2s")
FP_CONFIG_VALUE(get_fp_config_feature_auth_hal_rptmsg_fingerup, "fp_config_feature_auth_hal_rptmsg_fingerup")
FP_CONFIG_FLAG(get_fp_config_feature_behaviour_auth_no_tplts, "fp_config_feature_behaviour_auth_no_tplts")
FP_CONFIG_VALUE(get_fp_config_feature_auth_hal_report_msg_order, "fp_config_feature_auth_hal_report_msg_order")
FP_CONFIG_FLAG(get_fp_config_feature_interrupt_status_reg, "fp_config_feature_interrupt_status_reg")
FP_CONFIG_FLAG(get_fp_config_feature_enable_ext_svc2, "fp_config_feature_enable_ext_svc2")
FP_CONFIG_FLAG(get_fp_config_feature_enable_block_finger_detect_test,
               "fp_config_feature_enable_block_finger_detect_test")
FP_CONFIG_VALUE(get_fp_config_feature_sensor_type, "fp_config_feature_sensor_type")
FP_CONFIG_FLAG(get_fp_config_feature_start_svc2_if_openhal_failed, "fp_config_feature_start_svc2_if_openhal_failed")
FP_CONFIG_FLAG(get_fp_config_feature_enable_get_raw_img_on_release_mode,
               "fp_config_feature_enable_get_img_on_release_mode")
FP_CONFIG_FLAG(get_fp_config_feature_limited_memory_device, "fp_config_feature_limited_memory_device")
FP_CONFIG_FLAG(get_fp_config_feature_auth_success_continuous, "fp_config_feature_auth_success_continuous")
FP_CONFIG_FLAG(get_fp_config_feature_record_statistical, "fp_config_record_statistical")
FP_CONFIG_FLAG(get_fp_config_feature_enhancement_bmp_before_save, "fp_config_feature_enhancement_bmp_before_save")
FP_CONFIG_FLAG(get_fp_config_feature_enable_sync_xml, "fp_config_feature_enable_sync_xml")

int32_t get_fp_config_feature_donot_req_ta_ca_cmtid_match() { return 0; }

int32_t get_fp_config_feature_store_captured_img() {
  static const ConfigItem item("fp_config_store_captured_img");
  return item.value() != 0 && get_fp_config_feature_enable_get_raw_img_on_release_mode() ? 1 : 0;
}

int32_t get_fp_config_feature_enroll_capture_timeout() {
  static const ConfigItem item("fp_config_feature_enroll_capture_timeout");
  return item.value() < 0 ? 0 : item.value();
}

int32_t get_fp_config_enroll_finger_slot_number() {
  static const ConfigItem item("fp_config_max_enroll_finger_slot_number");
  const int32_t v = item.value();
  if (v >= 5 && v <= 20) return v;
  FP_LOGE("\n\n\n\n fp config ERROR %s invoked, but number should be [5,20], current is:%d, force return 5 "
          "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n\n",
          "int32_t get_fp_config_enroll_finger_slot_number()", v);
  return 5;
}

int32_t get_fp_config_value_enroll_img_quality_bad_rpt_code() {
  static const ConfigItem item("fp_config_value_enroll_img_quality_bad_rpt_code");
  const int32_t v = item.value();
  if (v > 0) return v;
  FP_LOGE("\n\n\n\n fp config ERROR %s invoked, but number should > 0, current is:%d, force return 2 "
          "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n\n",
          "int32_t get_fp_config_value_enroll_img_quality_bad_rpt_code()", v);
  return 2;
}

int32_t get_fp_config_feature_auth_unmatch_retry_times() {
  static const ConfigItem item("fp_config_feature_auth_unmatch_retry_times");
  const int32_t v = item.value();
  if (!get_fp_config_feature_auth_unmatch_retry() || (v >= 1 && v <= 3)) return v;
  FP_LOGI("caution configuratin item FP_CONFIG_FEATURE_AUTH_UNMATCH_RETRY_TIMES and                  "
          "FP_CONFIG_FEATURE_AUTH_UNMATCH_RETRY is misconfigured, check it");
  return v <= 0 ? 1 : 3;
}

int32_t get_fp_config_feature_auth_hal_contorl_update_tplt() {
  static const ConfigItem item("fp_config_feature_auth_hal_control_update_tplt");
  const int32_t v = item.value();
  if (v > 3600000) return 3600000;
  if (v < 0) {
    FP_LOGE("feature_auth_hal_contorl_update_tplt should >= 0");
    return 0;
  }
  return v;
}

// Entries that the ini file may override: the table value, or the ini
// parser's cached answer (the table value as its default) when the ini file
// is valid. T is bool for the flags.
#define FP_CONFIG_INI_OVERRIDE(accessor, T, name, ini_getter, debug_text) \
  int32_t accessor() {                                                     \
    static const ConfigItem item(name);                                    \
    const T table = static_cast<T>(item.value());                          \
    iniParser *ini = iniParser::getInstance();                             \
    if (!ini->is_ini_file_valid()) return table;                           \
    const T v = ini->ini_getter(table);                                    \
    FP_LOGD(debug_text, v, table);                                         \
    return v;                                                              \
  }

FP_CONFIG_INI_OVERRIDE(get_fp_config_feature_navigator, bool, "fp_config_feature_navigator", get_navigator_cfg,
                       "customer cfg navigator state:%d, override the cfg table value %d ")
FP_CONFIG_INI_OVERRIDE(get_fp_config_feature_auth_first_enter_no_waitup, bool,
                       "fp_config_feature_auth_first_enter_nowait_up", get_authenticate_first_enter_no_wait_up_cfg,
                       "customer first enter no wait finger down:%d, override the cfg table value %d ")
FP_CONFIG_INI_OVERRIDE(get_fp_config_feature_enroll_hal_duplicate_clear, bool,
                       "fp_config_feature_enroll_hal_duplicate_clear", get_clear_enroll_progress_on_duplicate_cfg,
                       "customer enroll duplicate clear cfg:%d, override the cfg table value %d ")
FP_CONFIG_INI_OVERRIDE(get_fp_config_feature_auth_hal_rptmsg_fingerdown, int32_t,
                       "fp_config_feature_auth_hal_rptmsg_fingerdown", get_finger_down_msg_code,
                       "customer finger down msg code:%d, override the cfg table value %d ")

int32_t get_fp_config_value_from_desc(const char *name) {
  const int idx = findConfigIndex(name);
  const int32_t v = fp_system_config_table[idx].value;
  FP_LOGD("%s, idx:%d->%d(0x%x)", name != nullptr ? name : "(null)", idx, v, v);
  return v;
}

void print_fp_config_table() {
  FP_LOGI("fp_system_config_table: ");
  for (int i = 0; fp_system_config_table[i].name != nullptr; ++i)
    FP_LOGI("\t\t%s : %d(0x%x) ", fp_system_config_table[i].name, fp_system_config_table[i].value,
            fp_system_config_table[i].value);
}

int get_string_from_property(const char *name, char *buf, int len) {
  if (name == nullptr || buf == nullptr) return -22;
  // Read into a buffer of the property size, so that a short buffer of the
  // caller is never overrun.
  char value[PROPERTY_VALUE_MAX] = {};
  const int n = property_get(name, value, "");
  if (n <= 0 || n >= len) return -1;
  memcpy(buf, value, static_cast<size_t>(n) + 1);
  return 0;
}

int set_string_property(const char *name, const char *value) {
  if (name == nullptr || value == nullptr) return -22;
  property_set(name, value);
  return 0;
}

int get_int_from_property(const char *name, int def) {
  char value[256] = {};
  if (name == nullptr) return def;
  property_get(name, value, "");
  if (value[0] == '\0') return def;
  return atoi(value);
}

void set_int_property(const char *name, int value) {
  if (name == nullptr) return;
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  property_set(name, text);
}

int internal_on_fp_init(fp_user_data_t *user_data) {
  customer_callback.table_size = sizeof(fp_hook_table_t);
  FP_LOGD("internal_on_fp_init invoked");
  if (customer_callback.on_fp_init == nullptr) return 0;
  const int r = customer_callback.on_fp_init(user_data);
  customer_callback.user_data = user_data;
  return r;
}

int internal_on_enroll_duplicate(int *msg_code, int *msg_type) {
  if (msg_code == nullptr || msg_type == nullptr) return -22;
  int code = 0, type = 0, r = 0;
  if (customer_callback.on_enroll_duplicate != nullptr) {
    r = customer_callback.on_enroll_duplicate(&code, &type);
    *msg_code = code;
    *msg_type = type;
  }
  iniParser *ini = iniParser::getInstance();
  if (!ini->is_ini_file_valid()) return r;
  *msg_code = ini->get_same_finger_msg_code(code);
  *msg_type = ini->get_same_finger_msg_type(type);
  FP_LOGD("customer enroll duplicate finger msg code:%d, override the cfg table value %d ", *msg_code, code);
  return 0;
}

int internal_on_enroll_finger_same_area(int *msg_code) {
  if (msg_code == nullptr) return -22;
  int code = 0, r = 0;
  if (customer_callback.on_enroll_finger_same_area != nullptr) {
    r = customer_callback.on_enroll_finger_same_area(&code);
    *msg_code = code;
  }
  iniParser *ini = iniParser::getInstance();
  if (!ini->is_ini_file_valid()) return r;
  *msg_code = ini->get_same_area_msg_code(code);
  FP_LOGD("customer enroll same area msg code:%d, override the cfg table value %d ", *msg_code, code);
  return 0;
}

int internal_on_fp_deinit() {
  {
    std::lock_guard<std::mutex> lock(g_log_file_mutex);
    if (fp_global_env.log_file != nullptr) {
      fclose(fp_global_env.log_file);
      fp_global_env.log_file = nullptr;
    }
  }
  return customer_callback.on_fp_deinit != nullptr ? customer_callback.on_fp_deinit() : 0;
}

const char *internal_on_generate_img_file_name(uint8_t *ext) {
  if (!get_fp_config_feature_store_captured_img()) return "/sdcard/fpImg.bmp";
  std::lock_guard<std::mutex> lock(g_img_name_mutex);
  if (++g_img_counter > kImagesPerDirectory) {
    if (customer_callback.generate_base_dir != nullptr) customer_callback.generate_base_dir();
    FP_LOGD("previous dir stroe image > %d, generate new dir", kImagesPerDirectory);
    g_img_counter = 0;
  }
  char stamp[22];
  memset(fp_global_env.img_file_name, 0, sizeof fp_global_env.img_file_name);
  snprintf(fp_global_env.img_file_name, sizeof fp_global_env.img_file_name, "%s/fpimg_%s_%04d.%s",
           internal_get_fp_debug_base_dir(), get_current_timestamp(stamp, sizeof stamp), g_img_counter,
           ext != nullptr ? reinterpret_cast<const char *>(ext) : "");
  FP_LOGD("get image name:%s\n", fp_global_env.img_file_name);
  return fp_global_env.img_file_name;
}

const char *internal_get_fp_debug_base_dir() {
  if (customer_callback.get_fp_debug_base_dir == nullptr) return "/sdcard";
  const char *dir = customer_callback.get_fp_debug_base_dir();
  if (dir != nullptr && access(device_paths::resolve(dir).c_str(), F_OK) == 0) return dir;
  if (customer_callback.generate_base_dir != nullptr) customer_callback.generate_base_dir();
  dir = customer_callback.get_fp_debug_base_dir();
  if (dir == nullptr) return nullptr;
  FP_LOGI("%s dir is not exist, create it", dir);
  recursive_create_path(dir);
  return dir;
}

const char *internal_get_l_hal_dir() {
  if (customer_callback.get_l_hal_dir != nullptr) {
    const char *dir = customer_callback.get_l_hal_dir();
    if (dir != nullptr) return dir;
  }
  return is_64bit_system() ? "/vendor/lib64/hw/tactra_module.default.so" : "/vendor/lib/hw/tactra_module.default.so";
}

int internal_is_special_hw_token(int8_t *token, int len, uint64_t challenge) {
  if (token == nullptr || len != 69) {
    FP_LOGE("invalid input para");
    return 0;
  }
  if (customer_callback.is_special_hw_token == nullptr) return 0;
  return (customer_callback.is_special_hw_token(token, len, challenge) & 0xff) != 0 ? 1 : 0;
}

const char *internal_get_ini_file_full_name() {
  return customer_callback.get_ini_file_full_name != nullptr ? customer_callback.get_ini_file_full_name() : nullptr;
}

const char *internal_get_brightness_file_full_name(int *off_value) {
  return customer_callback.get_brightness_file_full_name != nullptr
             ? customer_callback.get_brightness_file_full_name(off_value)
             : nullptr;
}

const char *get_capture_img_store_file_full_name() {
  return fp_global_env.img_file_name[0] != '\0' ? fp_global_env.img_file_name : "/sdcard/fp_img.bmp";
}

const char *get_authenticate_msg_desc(int type) {
  static const char *const kWords[] = {"Unreport", "Match   ", "Unmatch ", "Error   "};
  return type >= 0 && type < 4 ? kWords[type] : "Unknown ";
}

int map_unmatch_result(int result) { return ((0u - static_cast<unsigned>(result)) & 2u) != 0 ? -2 : -1; }

int get_retrive_img_buffer_size() { return 76800; }

void log_2_file(int, const char *, const char *, ...) {}

void create_log_file() {
  std::lock_guard<std::mutex> lock(g_log_file_mutex);
  if (fp_global_env.log_file != nullptr) return;
  const char *dir = fp_global_env.hooks.get_fp_debug_base_dir != nullptr ? fp_global_env.hooks.get_fp_debug_base_dir()
                                                                         : nullptr;
  if (dir == nullptr) return;
  char stamp[25];
  std::string path = std::string(dir) + "/" + get_current_timestamp(stamp, sizeof stamp) + ".log";
  // Owner and group only: the debug directory lies in shared storage.
  const int fd = fp_open_debug_file(device_paths::resolve(path), 0660, false, false);
  fp_global_env.log_file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (fd >= 0 && fp_global_env.log_file == nullptr) close(fd);
  FP_LOGD("open log file :%p, errno:%d, reason:%s", static_cast<void *>(fp_global_env.log_file), errno,
          strerror(errno));
}

bool fp_debug_log_enabled() { return enable_logd_in_release_mode.load(std::memory_order_relaxed) != 0; }

void fp_log_print(int priority, const char *tag, const char *fmt, ...) {
  char text[4096];  // the Android log's own record limit
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  __android_log_write(priority, tag, text);
  log_2_file(priority, tag, "%s", text);
}
