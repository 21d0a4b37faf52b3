// The entry TA proxy: start-up, opening and closing of the HAL side, the
// TEE information, the auth-token key, the log level and the stop flag.
#define FP_LOG_UNIT "fpTa_entryproxy "

#include "fpTa_entryproxy.h"

#include <string.h>

#include "fpGpioHal_base.h"
#include "fpTestIntfTaImpl.h"
#include "fp_config.h"
#include "fp_config_external.h"
#include "fp_log.h"
#include "fp_sensor_basic.h"
#include "fp_tee_vsee.h"
#include "ini_parser.h"

fp_gesture_config_t gesture_config = {};
int32_t g_inject_img_idx = 0;
int32_t g_injection_time_info = 0;

namespace {

constexpr char kLogLevelProperty[] = "persist.dev.fp_log_level";
constexpr int kLogLevelMin = 1;
constexpr int kLogLevelDebug = 3;
constexpr int kTagPixelWidth = 10;
constexpr int kTagLogLevel = 18;
constexpr int kSensorTypeCapacity = 0;

constexpr int kEnrollSamplesDefault = 8;
constexpr int kEnrollSamplesMin = 5;
constexpr int kEnrollSamplesMax = 25;
constexpr int kIniValueCount = 3;

// The log level applied last (the TA starts at 1).
int g_last_log_level = 1;

}  // namespace

fpTaProxy *create_ta_proxy(fpTacImpl *owner) { return new fpTaEntryProxy(owner); }

int copy_fae_info_to_driver(fpTaEntryProxy *proxy, unsigned code, void *data) {
  if (proxy == nullptr || proxy->get_gpio_hal() == nullptr) return -22;
  return proxy->get_gpio_hal()->Copy_fae_info_to_driver(code, data);
}

fpTaEntryProxy::fpTaEntryProxy(fpTacImpl *owner) : fpTaProxy(owner) {
  processor = new fpTaCmdProcessor();
  gpio_hal = new fpGpioHalBase(this);
  create_sensor_instance();
  if (start_up()) {
    init_status = 1;
    gpio_hal->EnableRportBlankOn();
    gpio_hal->DisableSPICLK();
    if (sensor != nullptr) sensor->after_sensor_open();
    FP_LOGD_BARE(" fpTaEntryProxy construct finished!");
    return;
  }
  // The TA session, when it was opened, stays open until destruction.
  FP_LOGE_BARE(" fpTaEntryProxy construct finished, but init failed");
  gpio_hal->Remove();
}

bool fpTaEntryProxy::start_up() {
  if (gpio_hal->IOCtrlInit() != 0) {
    FP_LOGE("IOCtrlInit Error!!!!!!!!");
    return false;
  }
  gpio_hal->ChipGpioReset();
  if (taOpen() != 0) {
    FP_LOGE("taOpen error!");
    return false;
  }
  if (vsee_set_auth_token_key() != 0) {
    FP_LOGE("vsee set auth token key error");
    return false;
  }
  gpio_hal->EnableSPICLK();
  const int r = processor->send_cmd_no_payload(TCI_FP_CMD_INIT);
  if (r != 0) {
    FP_LOGE("send TCI_FP_CMD_INIT Error:%d!!!!!!!!", r);
    gpio_hal->DisableSPICLK();
    return false;
  }
  return true;
}

fpTaEntryProxy::~fpTaEntryProxy() {
  processor->send_cmd_no_payload(TCI_FP_CMD_DEINIT);
  delete processor;
  taClose();
  delete gpio_hal;
  delete sensor;
}

int fpTaEntryProxy::create_sensor_instance() {
  const int type = get_fp_config_feature_sensor_type();
  // No sensor class is built into this library yet: the proxy has no
  // sensor, and its sensor operations answer -22 (unsupported). Type 0 is
  // the capacitive sensor; other types have no implementation at all.
  if (type != kSensorTypeCapacity) FP_LOGE("sensor type %d has no implementation", type);
  sensor = nullptr;
  return type;
}

bool fpTaEntryProxy::guarded() { return inited(); }

int fpTaEntryProxy::vsee_set_auth_token_key() {
  uint8_t *key = nullptr;
  uint32_t key_len = 0;
  int r = fp_vsee_km_get_encapsulated_key(&key, &key_len);
  if (r != 0) {
    FP_LOGE("can not get auth token from keymaster, %d", r);
    return -2;
  }
  if (processor->constructSetAuthTokenKeyCmd(key, static_cast<int>(key_len)) != 0) {
    r = -12;
  } else if (processor->sendCmd() != 0) {
    FP_LOGE("SEND VSEE SET AUTH TOKEN KEY CMD failed");
    r = -5;
  } else {
    // The TA's answer does not stop the start-up.
    uint32_t answer = 0;
    if (processor->process_one_par_rsp(&answer) == 0)
      FP_LOGI("SET AUTH TOKEN KEY, result = %d", static_cast<int>(answer));
    r = 0;
  }
  processor->clearCmdBuffer();
  fp_vsee_km_release_encapsulated_key(key);
  return r;
}

int fpTaEntryProxy::get_system_info() {
  FP_LOGI("------------TEE system info BEGIN---------------------");
  int r = processor->send_cmd_no_payload(TCI_FP_CMD_GET_TEE_INFO);
  if (r != 0) return r;
  int cac_mode = 0, cal_done = 0;
  r = processor->process_get_tee_info_rsp(&chip_revision, &chip_hardware_id, &chip_sensor_id, &cac_mode,
                                          &tee_enroll_cnt, &cal_done);
  if (r != 0) {
    FP_LOGE("CA/TA commit id check error! Please confirm whether A and B's version is same!");
    return r;
  }
  if (sensor != nullptr) {
    sensor->set_sensor_info(cac_mode);
    if (cal_done == 0) sensor->set_sensor_cal_data(static_cast<unsigned short>(chip_hardware_id & 0xFFFF));
  }
  FP_LOGI("------------TEE system info OVER---------------------");
  return 0;
}

void fpTaEntryProxy::check_log_level() {
  const int level = get_int_from_property(kLogLevelProperty, -1);
  if (level < kLogLevelMin) return;
  if (level > kLogLevelDebug) {
    FP_LOGE_BARE("invalid log_level:%d", level);
    return;
  }
  FP_LOGI_BARE("current log level:%d, last log level:%d", level, g_last_log_level);
  if (level == g_last_log_level) return;
  g_last_log_level = level;
  enable_logd_in_release_mode = level == kLogLevelDebug ? 1 : 0;
  hal_configuration(kTagLogLevel, level);
}

int64_t fpTaEntryProxy::open_hal() {
  iniParser *ini = iniParser::getInstance();
  if (init_status == 0) {
    FP_LOGE_BARE("open_hal but initilized is false");
    return 0;
  }
  check_log_level();
  if (processor->send_cmd_no_payload(TCI_FP_CMD_GET_VERSION) == 0) processor->processGetVersionRsp();
  const int width = hal_configuration(kTagPixelWidth, 0);
  if (width == 1 || width == 16) sensor_img_bit_width = 1;
  FP_LOGD("sensor_img_bit_width:%d bits per pixel", sensor_img_bit_width != 0 ? 16 : 8);
  if (get_system_info() != 0) {
    FP_LOGE_BARE("open_hal: get_system_info failed!");
    return 0;
  }

  // The key codes come afresh from the ini file at every open, before the
  // start-up hook turns them for a turned sensor: so the turn applies once
  // to the file's codes and is neither lost nor repeated by a re-open.
  const bool ini_valid = ini->is_ini_file_valid();
  for (int32_t &k : gKeys) k = 0;
  if (ini_valid) ini->config_navigator_parameter();

  the_fp_user_data.proxy = this;
  the_fp_user_data.chip_hardware_id = chip_hardware_id;
  the_fp_user_data.chip_sensor_id = chip_sensor_id;
  if (fp_global_env.hooks.on_fp_init != nullptr) fp_global_env.hooks.on_fp_init(&the_fp_user_data);
  int same_area = 0, same_finger = 0, type = 0;
  if (fp_global_env.hooks.on_enroll_finger_same_area != nullptr)
    fp_global_env.hooks.on_enroll_finger_same_area(&same_area);
  if (fp_global_env.hooks.on_enroll_duplicate != nullptr) fp_global_env.hooks.on_enroll_duplicate(&same_finger, &type);

  const bool horizontal = gKeys[0] != 0 || gKeys[1] != 0;
  const bool vertical = gKeys[2] != 0 || gKeys[3] != 0;
  gesture_config.enable_direction = horizontal || vertical ? 1 : 0;
  gesture_config.enable_long_press = gKeys[5] != 0 ? 1 : 0;
  gesture_config.enable_double_click = gKeys[6] != 0 ? 1 : 0;
  gesture_config.enable_click = gKeys[4] != 0 ? 1 : 0;
  gesture_config.enable_both_axes = horizontal && vertical ? 1 : 0;
  gpio_hal->InitInputDev();

  fp_cmd_ta_feature_config cfg = {};
  cfg.enrol_same_finger_detect = same_finger != 0 ? 1 : 0;
  cfg.enrol_same_area_detect = same_area != 0 ? 1 : 0;
  cfg.enable_direction = gesture_config.enable_direction;
  if (ini_valid) {
    cfg.value_count = kIniValueCount;
    int samples = ini->get_int_value(kFpIniSection, "enroll_sample_number", kEnrollSamplesDefault);
    if (samples < kEnrollSamplesMin || samples > kEnrollSamplesMax) {
      FP_LOGE("user cfg item:%s( %d) is invalid, use default:%d", "enroll_sample_number", samples,
              kEnrollSamplesDefault);
      samples = kEnrollSamplesDefault;
    }
    cfg.enroll_sample_number = samples;
    cfg.verify_anti_water = ini->get_int_value(kFpIniSection, "verify_anti_water", 0);
    cfg.enroll_challenge_expire_time = ini->get_int_value(kFpIniSection, "enroll_challenge_expire_time", 0);
  } else {
    FP_LOGD("customer has no ini file");
  }
  if (processor->construct_ta_feature_config_cmd(&cfg) != 0)
    FP_LOGE("construct_ta_feature_config_cmd error");
  else
    processor->sendCmd();
  FP_LOGD("configure ta:enrol_same_finger_detect=%d,enrol_same_area_detect=%d, gesture_config.enable_direction:%d",
          cfg.enrol_same_finger_detect, cfg.enrol_same_area_detect, gesture_config.enable_direction);
  return kFpOpenHalToken;
}

int32_t fpTaEntryProxy::close_hal() {
  if (fp_global_env.hooks.on_fp_deinit != nullptr) fp_global_env.hooks.on_fp_deinit();
  return 0;
}

int32_t fpTaEntryProxy::get_screen_status() { return gpio_hal != nullptr ? gpio_hal->get_screen_status() : -1; }

int32_t fpTaEntryProxy::set_stop_status(bool stop) {
  FP_LOGD("set_stop_status:%d", stop ? 1 : 0);
  gpio_hal->LockPollMutex();
  stop_status = stop ? 1 : 0;
  inited();
  if (stop)
    gpio_hal->CancelWaitFingerDown();
  else
    gpio_hal->CancelClear();
  gpio_hal->UnLockPollMutex();
  return 0;
}

fpTestIntf *fpTaEntryProxy::get_test_intf() {
  if (test_intf == nullptr) {
    test_intf = new fpTestIntfTaImpl();
    test_intf->setTaProxy(this);
  }
  return test_intf;
}

int32_t fpTaEntryProxy::capture_img(int capture_style, int purpose, bool flag, int index) {
  if (!guarded()) return -2;
  return sensor != nullptr ? sensor->capture_img(capture_style, purpose, flag, index) : -22;
}

int32_t fpTaEntryProxy::capture_img_tool(int mode, fp_capture_image_data *data) {
  if (!guarded()) return -2;
  return sensor != nullptr ? sensor->capture_img_tool(mode, data) : -22;
}

int32_t fpTaEntryProxy::nav_loop() {
  if (!guarded()) return -2;
  return sensor != nullptr ? sensor->nav_loop() : -22;
}

int32_t fpTaEntryProxy::report_key_event(int key, int) {
  gpio_hal->click_key(static_cast<unsigned>(key), 1);
  gpio_hal->click_key(static_cast<unsigned>(key), 0);
  return 0;
}

void fpTaEntryProxy::ta_update_sn(int sn) {
  if (gpio_hal != nullptr) gpio_hal->UpdateDriverSn(sn);
}

void fpTaEntryProxy::dump_system() {
  dump_common();
  int size = 0;
  if (get_tplt_size(&size) != 0) size = 0;
  FP_LOGI("chip_revision = 0x%x", chip_revision);
  FP_LOGI("chip_hardware_id = 0x%x", chip_hardware_id);
  FP_LOGI("chip_sensor_id = 0x%x", chip_sensor_id);
  FP_LOGI("cached_enrolled_fid_num = %d", static_cast<int>(cached_enrolled_fid_num));
  FP_LOGI("total template size = %d", size);
  iniParser *ini = iniParser::getInstance();
  if (ini->is_ini_file_valid()) ini->dump_user_cfg_file();
}
