#define FP_LOG_UNIT "fpTac_assistant "
#include "fpTac_assistant.h"

#include "fpTaProxy.h"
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

void fpTacAssistant::sync_fp_with_xml(int user_id) { FP_LOGD("sync_fp_with_xml user:%d, no finger list service", user_id); }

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

int fpTacAssistant::report_auth_result(int, int) { return 0; }

namespace fp_ext_info_reporter {

static int refuse() {
  if (g_enable_report_ext_info == 0) return -1;
  FP_LOGE("do not support report ext info in release mode");
  return -22;
}

int construct_send_fid_msg(fpTacAssistant *, int, int, int) { return refuse(); }
int construct_send_authenticate_msg(fpTacAssistant *, int, int, int, int, int, int) { return refuse(); }

}  // namespace fp_ext_info_reporter
