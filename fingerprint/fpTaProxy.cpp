// The null TA proxy.
#define FP_LOG_UNIT "fpTaProxy "

#include "fpTaProxy.h"

#include "fp_log.h"

fpTaProxy::fpTaProxy(fpTacImpl *owner) : owner(owner) {}

fpTaProxy::~fpTaProxy() = default;

bool fpTaProxy::inited() {
  if (init_status != 0) return true;
  FP_LOGE("error fpTaProxy is not inited");
  return false;
}

// A guarded operation of the null object: 1 when not initialised, else 0.
#define FP_NULL_GUARDED (inited() ? 0 : 1)

int32_t fpTaProxy::get_screen_status() { return -1; }
int64_t fpTaProxy::open_hal() { return 0; }
int32_t fpTaProxy::close_hal() { return 0; }
uint64_t fpTaProxy::pre_enroll() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::post_enroll() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::set_active_group(int, char *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::start_enroll(int) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::authorize_enrol(const hw_auth_token_t *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::finish_enroll() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::enroll_img(fp_lib_enroll_data_t *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::enrol_store_template(int, int *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::capture_img(int, int, bool, int) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::force_move_finger_up() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::capture_img_tool(int, fp_capture_image_data *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::begin_authenticate(uint64_t) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::authenticate(int, fp_lib_identify_data_t *, int *, hw_auth_token_t *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::update_template(int *, int *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::end_authenticate() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::delete_fid(int, int) { return FP_NULL_GUARDED; }
uint64_t fpTaProxy::get_authenticator_id() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::get_enrolled_fid_cnts(int *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::get_enrolled_fids(int *, int, int *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::nav_loop() { return FP_NULL_GUARDED; }

int32_t fpTaProxy::set_stop_status(bool stop) {
  stop_status = stop ? 1 : 0;
  return FP_NULL_GUARDED;
}

int32_t fpTaProxy::get_stop_status() { return stop_status.load(); }
int32_t fpTaProxy::get_init_status() { return init_status; }
fpTestIntf *fpTaProxy::get_test_intf() { return nullptr; }
int32_t fpTaProxy::service_control(int, int) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::get_image_quality(int *, int *, int *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::get_image_size(int *, int *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::hal_configuration(int, int) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::finger_detect_test() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::finger_detect_val_debug(int, int, int, uint8_t *, int) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::deep_sleep() { return FP_NULL_GUARDED; }
int32_t fpTaProxy::store_template_timing(int *) { return FP_NULL_GUARDED; }
int32_t fpTaProxy::get_cached_enroll_fid_cnt() { return 0; }
int32_t fpTaProxy::report_key_event(int, int) { return 0; }
int32_t fpTaProxy::get_tplt_size(int *) { return 0; }
int32_t fpTaProxy::get_db_exception_flag() { return static_cast<int32_t>(db_exception_flag); }
int32_t fpTaProxy::get_subtemplates_id(uint8_t **, uint32_t *) { return FP_NULL_GUARDED; }

void fpTaProxy::dump_common() {
  FP_LOGI("sensor_width = %d", static_cast<int>(sensor_width));
  FP_LOGI("sensor_height = %d", static_cast<int>(sensor_height));
  FP_LOGI("sensor_img_bit_width = %d", static_cast<int>(sensor_img_bit_width));
  FP_LOGI("db_exception_flag = %d", static_cast<int>(db_exception_flag));
}

void fpTaProxy::dump_system() { dump_common(); }
void fpTaProxy::ta_update_sn(int) {}
int32_t fpTaProxy::recved_byte_data_cmd(int, int, uint8_t *, int, uint8_t **, uint32_t *) { return 0; }
