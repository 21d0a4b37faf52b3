#define FP_LOG_UNIT "fpTac_assistant "
#include "fpTac_assistant.h"

#include <stdio.h>

#include "fpTaProxy.h"
#include "fpTac_Impl.h"
#include "fp_ext_svc2_bridge.h"
#include "fp_extension.h"
#include "fp_xml_paser.h"
#include "fpdaemon_Impl.h"
#include "fp_log.h"

int32_t g_enable_report_auth_result = 0;
int32_t g_enable_report_ext_info = 0;
int32_t g_cached_injection_auth_match_fid = -1;
int32_t g_inject_enabled = 0;

void fpTacAssistant::finger_detect(void (*cb)(int)) {
  FP_LOGD("finger_detect invoked");
  const int r = proxy->finger_detect_test();
  if (cb == nullptr) {
    FP_LOGE("finger_detected ,but cb is null, can't report to UI");
    return;
  }
  if (r == -2016) {
    FP_LOGD("finger_detect canceled by user");
    return;
  }
  cb(r);
}

void fpTacAssistant::sync_fp_with_xml(int user_id) {
  char path[128];
  snprintf(path, sizeof path, "/data/system/users/%d/settings_fingerprint.xml", user_id);
  FP_LOGD("current user fp setting xml:%s", path);
  int db[kMaxSyncedFingers] = {};
  int db_count = 0;
  int r = flow->get_enrolled_fids(db, kMaxSyncedFingers, &db_count);
  if (r != 0) {
    FP_LOGE("get_enrolled_fids error:%d", r);
    return;
  }
  int xml[kMaxSyncedFingers] = {};
  int xml_count = kMaxSyncedFingers;
  r = get_fp_list_from_xml(path, xml, &xml_count);
  if (r != 0) {
    FP_LOGE("get_fp_list_from_xml error:%d", r);
    return;
  }
  db_count = db_count < 0 ? 0 : db_count > kMaxSyncedFingers ? kMaxSyncedFingers : db_count;
  FP_LOGD(" fp list in db, total:%d", db_count);
  for (int i = 0; i < db_count; ++i) FP_LOGD("          :%x", db[i]);
  FP_LOGD(" fp list in xml, total:%d", xml_count);
  for (int i = 0; i < xml_count; ++i) FP_LOGD("          :%x", xml[i]);
  for (int i = 0; i < db_count; ++i) {
    bool listed = false;
    for (int j = 0; j < xml_count; ++j) listed = listed || xml[j] == db[i];
    if (!listed) FP_LOGE("found a misSync fid:%x,how to process it? TBD", db[i]);
  }
}

int fpTacAssistant::get_img_ratio(int area) {
  int width = 160, height = 160;
  if (proxy->get_image_size(&width, &height) != 0) return 0;
  const float sensor_area = static_cast<float>(width) * static_cast<float>(height) / 400.0f;
  if (sensor_area <= 0.0f) return 0;
  const float ratio = static_cast<float>(area) * 100.0f / sensor_area;
  const int r = ratio <= 0.0f ? 0 : ratio >= 100.0f ? 100 : static_cast<int>(ratio);
  FP_LOGD("sensor width:%d, height=%d, sensor area = %f,img area:%d, img ratio:%d", width, height,
          static_cast<double>(sensor_area), area, r);
  return r;
}

int fpTacAssistant::report_auth_result(int fid, int value) {
  if (g_enable_report_auth_result == 0 || daemon == nullptr) return 0;
  if (fpExtension *svc = daemon->get_ext_svc()) svc->report_auth_result(fid, 0);
  if (fpExtSvc2Bridge *bridge = daemon->get_ext_svc2()) {
    int block[3] = {8, fid, value};
    bridge->report_ext_info(kFpExtInfoAuthResult, block);
  }
  return 0;
}

int fpTacAssistant::report_ext_info(int subid, int *info) {
  if (g_enable_report_ext_info == 0 || daemon == nullptr) return 0;
  if (fpExtension *svc = daemon->get_ext_svc()) svc->report_ext_info(subid, info);
  if (fpExtSvc2Bridge *bridge = daemon->get_ext_svc2()) bridge->report_ext_info(subid, info);
  return 0;
}

int fpTacAssistant::send_captured_img_passively(int result, char *data, int length) {
  if (g_enable_report_ext_info == 0 || daemon == nullptr) return 0;
  if (fpExtSvc2Bridge *bridge = daemon->get_ext_svc2()) bridge->send_captured_image_passively(result, data, length);
  return 0;
}

namespace fp_ext_info_reporter {

static int refusal() {
  FP_LOGE_BARE("fp_ext_info_reporter do not support report ext info in release mode");
  return -22;
}

static int refuse() { return g_enable_report_ext_info == 0 ? -1 : refusal(); }

int construct_send_fid_msg(fpTacAssistant *, int, int, int) { return refuse(); }
int construct_send_authenticate_msg(fpTacAssistant *, int, int, int, int, int, int) { return refuse(); }
int construct_send_coordinate_msg(fpTacAssistant *, int, int) { return refusal(); }

}  // namespace fp_ext_info_reporter
