#define FP_LOG_UNIT "fpTac_assistant "
#include "fpTac_assistant.h"

#include <stdio.h>

#include "authenticate_helper.h"
#include "fpTaProxy.h"
#include "fpTa_commandprocessor.h"
#include "fpTa_entryproxy.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_sensor_basic.h"
#include "jni_util.h"
#include "fpTac_Impl.h"
#include "fp_ext_svc2_bridge.h"
#include "fp_extension.h"
#include "fp_xml_paser.h"
#include "fpdaemon_Impl.h"
#include "fp_log.h"

std::atomic<int32_t> g_enable_report_auth_result{0};
std::atomic<int32_t> g_enable_report_ext_info{0};
std::atomic<int32_t> g_cached_injection_auth_match_fid{-1};
int32_t g_inject_enabled = 0;
int32_t g_injected_fid = 0;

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
  // The callback is the framework's code; what it throws must not end the
  // worker, and with it the daemon.
  try {
    cb(r);
  } catch (...) {
    FP_LOGE("finger_detected ,exception when notify to UI");
  }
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

namespace {

constexpr int kInjectionFailed = -2015;
constexpr uint64_t kInjectionOperationId = 0x11111111;
constexpr int kInjectStartEnroll = 1, kInjectFinishEnroll = 2, kInjectGetFid = 3;
constexpr int kInjectSkipCapture = 1 << 0, kInjectPlainForm = 1 << 2, kInjectToolForm = 1 << 3;

}  // namespace

int fpTacAssistant::injection_authenticate(int clear_fifo_on_unmatch, int skip_capture) {
  g_cached_injection_auth_match_fid = -1;
  FP_LOGD("injection_authenticate invoked");
  int result = proxy->begin_authenticate(kInjectionOperationId);
  int auth_ms = 0, update_ms = 0;
  if (result != 0) {
    FP_LOGE("injection_authenticate begin_authenticate error:%d", result);
    result = kInjectionFailed;
  } else {
    result = injection_match(clear_fifo_on_unmatch, skip_capture, &auth_ms, &update_ms);
    if (result == kInjectionUpdateFailed) {
      FP_LOGD("injection_authenticate leave, ret = %d", kInjectionFailed);
      return kInjectionFailed;
    }
  }
  proxy->end_authenticate();
  g_injection_time_info = ((auth_ms & 0x7fff) << 16) | (update_ms & 0xffff);
  FP_LOGD("injection_authenticate leave, ret = %d", result);
  return result;
}

int fpTacAssistant::injection_match(int clear_fifo_on_unmatch, int skip_capture, int *auth_ms, int *update_ms) {
  AuthenticateHelper *helper = flow->get_auth_helper();
  if (helper != nullptr) helper->init_bigdata();
  if (skip_capture == 0) {
    const int captured = flow->capture_img(2, 5, false, 0);
    if (captured != 0) {
      if (captured == -2)
        FP_LOGE("inject authenticate,no inject file");
      else
        FP_LOGE("inject authenticate,other error:%d", captured);
      return kInjectionFailed;
    }
  }
  fp_lib_identify_data_t identify{};
  int fid = 0;
  hw_auth_token_t token{};
  const timeval start = ca_timer_start("fpTac_Assistant  KPI injection_authenticate time");
  const int r = proxy->authenticate(0, &identify, &fid, &token);
  *auth_ms = ca_timer_end("fpTac_Assistant  KPI injection_authenticate time", start);
  int result = identify.match_result;
  FP_LOGD("authenticate iRet = %d ,matchResult =%d", r, result);
  const bool stopped = proxy->get_stop_status() != 0;
  if (r != 0) {
    if (helper != nullptr) helper->save_2_bigdata(-1, identify.quality, 0, 3, 1, true);
    return kInjectionFailed;
  }
  if (result == 1 || result == 2) {
    g_cached_injection_auth_match_fid = fid;
    if (stopped)
      FP_LOGI("Authenticate finihsed, but canceled");
    else
      FP_LOGI("Inject_Authenticate,discard match notify msg");
    int store_ms = 0;
    if (result == 1) {
      int updated = 0;
      if (proxy->update_template(update_ms, &updated) != 0) return kInjectionUpdateFailed;
      if (updated != 0)
        proxy->store_template_timing(&store_ms);
      else
        result = 2;
    }
    int size = 0;
    proxy->get_tplt_size(&size);
    if (helper != nullptr) helper->save_2_bigdata(result, identify.quality, 0, 1, 1, true);
    FP_LOGD("injection fp_time matched, capture: %-3d, auth: %-3d, update: %-4d, store: %-4d ,tplt_size: %-8d",
            g_capture_image_time, *auth_ms, *update_ms, store_ms, size);
    return result;
  }
  if (!stopped) FP_LOGD("injection_authentication discard unmatch notify msg");
  result = map_unmatch_result(result);
  if (helper != nullptr) helper->save_2_bigdata(result, identify.quality, 0, 2, 1, true);
  if (clear_fifo_on_unmatch != 0) {
    proxy->hal_configuration(0x8005, 0);
    FP_LOGI("Clear the template fifo!!");
  }
  FP_LOGD("injection fp_time unmatch, capture: %-3d, auth: %-3d", g_capture_image_time, *auth_ms);
  return result;
}

int fpTacAssistant::injection_enroll(int operation) {
  FP_LOGD("injection_enroll invoked");
  if (operation == kInjectStartEnroll) {
    FP_LOGD("injection_enroll start_enroll");
    return proxy->start_enroll(0);
  }
  if (operation == kInjectFinishEnroll) {
    FP_LOGD("injection_enroll finish_enroll");
    return proxy->finish_enroll();
  }
  if (operation == kInjectGetFid) {
    FP_LOGD("injection_enroll get_injected_fid: 0x%x", g_injected_fid);
    return g_injected_fid;
  }
  const bool tool = (operation & kInjectToolForm) != 0;
  if (!tool && (operation & kInjectPlainForm) == 0) return -22;
  const char *form = tool ? "capture tool " : "";
  FP_LOGD("%sinjection_enroll enroll_img, operation=%d", form, operation);
  if ((operation & kInjectSkipCapture) == 0) {
    const int captured = flow->capture_img(3, 5, false, 0);
    if (captured != 0) {
      FP_LOGE("%s injection_capture_img error result = %d", form, captured);
      return captured < 1 ? captured : -22;
    }
  }
  big_data_result_t *record = reset_global_big_data_result();
  fp_lib_enroll_data_t data{};
  const timeval start = ca_timer_start(nullptr);
  const int r = proxy->enroll_img(&data);
  const int enroll_ms = ca_timer_end(nullptr, start);
  const int result = data.enroll_result;
  if (r != 0 || (tool ? result != 0 && result != 1 : result < 0)) {
    FP_LOGE("%s injection_enroll_img error ret = %d ,result = %d", form, r, result);
    return -22;
  }
  g_injection_time_info = enroll_ms;
  const bool statistics = get_fp_config_feature_record_statistical() != 0;
  if (statistics) fill_enroll_record(record, data);
  if (data.enrolled_cnt != data.total_cnt) {
    if (statistics) log_statistical_result(record);
    if (!tool)
      FP_LOGD("injection fp_time enroll enrolled_cnt: %-2d, capture: %-3d, %s: %-3d", data.enrolled_cnt,
              g_capture_image_time,
              result == 1 ? "same area check time" : result == 3 ? "dup finger check time" : "enroll time", enroll_ms);
    return data.total_cnt - data.enrolled_cnt;
  }
  int fid = 0;
  const timeval store_start = ca_timer_start(nullptr);
  const int stored = proxy->enrol_store_template(0, &fid);
  const int store_ms = ca_timer_end(nullptr, store_start);
  g_injected_fid = fid;
  record->fid = static_cast<uint32_t>(fid);
  if (statistics) log_statistical_result(record);
  int ret = 0;
  if (stored != 0) {
    FP_LOGE("%sinjection_enroll store templates error", form);
    ret = -22;
  }
  flow->refresh_authenticator_id();
  FP_LOGD("injection fp_time enroll enrolled_cnt: %-2d, capture: %-3d, enroll time: %-3d, store: %-4d",
          data.enrolled_cnt, g_capture_image_time, enroll_ms, store_ms);
  g_injection_time_info = ((store_ms & 0x7fff) << 16) | (g_injection_time_info & 0xffff);
  return ret;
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
