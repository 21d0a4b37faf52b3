// Customer hooks of this product and their defaults.
#define FP_LOG_UNIT "fp_config_external "

#include "fp_config_external.h"

#include <stdio.h>
#include <string.h>

#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_log.h"
#include "jni_util.h"

fp_user_data_t the_fp_user_data;
const char *brightness_file = nullptr;
int screen_off_value = 0;

namespace {

char g_debug_base_dir[4096];

}  // namespace

constinit fp_hook_table_t customer_callback = {
    .zero = 0,
    .table_size = 0,
    .unused = nullptr,
    .user_data = nullptr,
    .on_fp_init = customer_on_fp_init,
    .on_enroll_duplicate = customer_on_enroll_duplicate,
    .on_enroll_finger_same_area = customer_on_enroll_finger_same_area,
    .on_fp_deinit = nullptr,
    .on_generate_img_file_name = nullptr,
    .get_fp_debug_base_dir = customer_get_fp_debug_base_dir,
    .generate_base_dir = customer_generate_base_dir,
    .get_l_hal_dir = nullptr,
    .is_special_hw_token = customer_is_special_hw_token,
    .get_ini_file_full_name = customer_get_ini_file_full_name,
    .get_brightness_file_full_name = customer_get_brightness_file_full_name,
    .reserved = {},
};

int customer_on_fp_init(fp_user_data_t *ud) {
  if (ud == nullptr) return -22;
  customer_callback.table_size = sizeof(fp_hook_table_t);
  FP_LOGD(" hardware_id: 0x%x,sensor id: 0x%x", ud->chip_hardware_id, ud->chip_sensor_id);
  if (ud->chip_hardware_id == kFpChipHwIdTurned)
    customer_nav_gKey_rotation_direction(static_cast<int>(ud->chip_hardware_id));
  customer_generate_base_dir();
  FP_LOGI("FAE additional info output:");
  FP_LOGI("CA FAE BUILD INFO   sub  version:0x%x", 0);
  FP_LOGI("CA FAE BUILD INFO   customer id :0x%x", 0);
  FP_LOGI("CA FAE BUILD INFO   product  id :0x%x", 0);
  return 0;
}

int customer_on_enroll_duplicate(int *code, int *type) {
  if (code == nullptr || type == nullptr) return -22;
  *code = 1015;
  *type = 0;
  return 0;
}

int customer_on_enroll_finger_same_area(int *code) {
  if (code == nullptr) return -22;
  *code = 1016;
  return 0;
}

const char *customer_get_fp_debug_base_dir() { return g_debug_base_dir; }

void customer_generate_base_dir() {
  char stamp[22];
  memset(g_debug_base_dir, 0, sizeof g_debug_base_dir);
  snprintf(g_debug_base_dir, sizeof g_debug_base_dir, "/sdcard/fp_data/fp_debug_%s",
           get_current_timestamp(stamp, sizeof stamp));
  FP_LOGD("customer_generate_base_dir invoked,fp_debug_base_dir->%s", g_debug_base_dir);
}

int customer_is_special_hw_token(int8_t *, int, uint64_t) { return 0; }

const char *customer_get_ini_file_full_name() { return "/system/data/tactra.ini"; }

const char *customer_get_brightness_file_full_name(int *off_value) {
  if (off_value != nullptr) *off_value = 0;
  return nullptr;
}

void customer_nav_gKey_rotation_direction(int hardware_id) {
  FP_LOGD("current hardware_id is 0x%x", hardware_id);
  if (static_cast<uint32_t>(hardware_id) == kFpChipHwIdUpright) {
    FP_LOGI("nav 0° rotation");
  } else if (static_cast<uint32_t>(hardware_id) == kFpChipHwIdTurned) {
    FP_LOGI("nav 90° rotation");
    const int32_t left = gKeys[0], right = gKeys[1], up = gKeys[2], down = gKeys[3];
    gKeys[0] = down;
    gKeys[1] = up;
    gKeys[2] = left;
    gKeys[3] = right;
  }
}

const char *customer_get_dummytee_low_level_hal_name() {
  return is_64bit_system() ? "/vendor/lib64/hw/tactra_module.default.so" : "/vendor/lib/hw/tactra_module.default.so";
}

// The module unit's renaming; referenced weakly so that programs built
// without the module unit (the unit tests) still link.
extern "C" int rename_hal_module_id(const char *id) __attribute__((weak));

namespace {

// Run at library load, in this order: announce the build, then take the
// screen's brightness file from the hooks (both tables are constant
// initialised, so they are complete before any initialiser runs).
struct CustomerUnitLoad {
  CustomerUnitLoad() {
    FP_LOGI("hal FAE compile time:%s", __DATE__ " " __TIME__);
    FP_LOGD("force set hal module id to %s", "tactra_fingerprint");
    if (rename_hal_module_id != nullptr) rename_hal_module_id("tactra_fingerprint");
    if (fp_global_env.hooks.get_brightness_file_full_name != nullptr)
      brightness_file = fp_global_env.hooks.get_brightness_file_full_name(&screen_off_value);
  }
} g_customer_unit_load;

}  // namespace
