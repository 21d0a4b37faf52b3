#define FP_LOG_UNIT "authenticate_helper "
#include "authenticate_helper.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "fpTaProxy.h"
#include "fpTac_Impl.h"
#include "fpTac_assistant.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fp_sensor_basic.h"
#include "jni_util.h"

int32_t g_screen_on_off_status = 0;

namespace {

constexpr int kStyleNormal = 3;
constexpr int kStyleAfterLift = 2;
constexpr int kStyleRetry = 0;
constexpr int kRetryWindowMs = 2000;
constexpr int kNoFingerWindowCaptures = 9;
// TA property that clears its queue of templates to update.
constexpr int kClearTemplateFifo = 0x8005;

// Rejection messages in the order they are tried: the bits each reports.
int32_t g_msg_order[3] = {kFpUnmatchLowCoverage, kFpUnmatchImageDirty, kFpUnmatchNotMatched};
bool g_msg_order_arranged = false;
std::mutex g_msg_order_mutex;

void arrange_msg_order() {
  std::lock_guard<std::mutex> lock(g_msg_order_mutex);
  if (g_msg_order_arranged) return;
  g_msg_order_arranged = true;
  const int v = get_fp_config_feature_auth_hal_report_msg_order();
  FP_LOGD("msg order before %d,%d,%d", g_msg_order[0], g_msg_order[1], g_msg_order[2]);
  if (v >= 0) {
    const struct {
      int slot;
      int32_t code;
    } places[] = {{v / 256, kFpUnmatchLowCoverage}, {(v % 256) / 16, kFpUnmatchImageDirty}, {v % 16, kFpUnmatchNotMatched}};
    for (const auto &p : places)
      if (p.slot >= 0 && p.slot < 3) g_msg_order[p.slot] = p.code;
  }
  FP_LOGD("msg order after   %d,%d,%d,", g_msg_order[0], g_msg_order[1], g_msg_order[2]);
}

int elapsed_ms(const timeval &from, const timeval &to) { return ca_timer_delta_ms(from, to); }

timeval now() {
  timeval t{};
  gettimeofday(&t, nullptr);
  return t;
}

void sleep_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace

void AuthenticateHelper::reset_msg_order_for_test() {
  std::lock_guard<std::mutex> lock(g_msg_order_mutex);
  g_msg_order[0] = kFpUnmatchLowCoverage;
  g_msg_order[1] = kFpUnmatchImageDirty;
  g_msg_order[2] = kFpUnmatchNotMatched;
  g_msg_order_arranged = false;
}

AuthenticateHelper::AuthenticateHelper(fpTacImpl *flow, fpDameonImpl *daemon, fpTaProxy *proxy)
    : flow(flow), daemon(daemon), proxy(proxy), assistant(flow->get_assistant()) {
  cfg_enable_retry = get_fp_config_feature_auth_unmatch_retry();
  cfg_retry_additional_2s = cfg_enable_retry ? get_fp_config_feature_auth_retry_additional_2s() : 0;
  cfg_report_unmatch_cnt_threshold = cfg_enable_retry ? get_fp_config_feature_auth_unmatch_retry_times() : 1;
  cfg_first_enter_no_waitup = get_fp_config_feature_auth_first_enter_no_waitup();
  cfg_no_tplts_behaviour = get_fp_config_feature_behaviour_auth_no_tplts();
  cfg_continuous = get_fp_config_feature_auth_success_continuous();
  cfg_update_interval_ms = get_fp_config_feature_auth_hal_contorl_update_tplt();
}

bool AuthenticateHelper::screen_on() {
  if (g_screen_on_off_status != 0) return true;
  return proxy->get_screen_status() == 1;
}

int AuthenticateHelper::auth_collection_ctrl(int tag, int value) {
  int ret = -2;
  if (tag == 199) {
    int32_t *const counters[] = {nullptr, &cnt_matches, &cnt_unmatch_reports, &cnt_low_coverage, &cnt_image_dirty,
                                 &cnt_no_finger};
    if (value == 0) {
      for (int32_t *c : counters)
        if (c != nullptr) *c = 0;
      ret = 0;
    } else if (value > 0 && value < 6) {
      ret = *counters[value];
    }
  }
  FP_LOGD(" auth_collection_ctrl:tag, value, ret = [%d, %d, %d]", tag, value, ret);
  return ret;
}

void AuthenticateHelper::init_bigdata() { reset_global_big_data_result()->type = 'A'; }

void AuthenticateHelper::save_2_bigdata(int result, int quality, int unmatch_retry_cnt, int report_msg,
                                        int capture_retry_cnt, bool with_image_name) {
  big_data_result_t *record = get_big_data_result();
  set_big_data_timestamp(record);
  record->type = 'A';
  record->result = result;
  record->quality = quality;
  record->retry_cnt = static_cast<uint8_t>(unmatch_retry_cnt);
  record->msg_type = static_cast<uint8_t>(report_msg);
  record->finger_status = static_cast<uint8_t>(capture_retry_cnt);
  if (with_image_name) {
    const char *name = get_capture_img_store_file_full_name();
    snprintf(record->img_file_name, sizeof record->img_file_name, "%s", name != nullptr ? name : "");
  }
  log_statistical_result(record);
}

int32_t AuthenticateHelper::authenticate_entrance(uint64_t operation_id, int group) {
  gid = group;
  if (proxy->get_db_exception_flag() != 0) {
    FP_LOGE("Template version is uncompatiable! Delete all fingers and reboot your phone.");
    flow->send_error(FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
    return -601;
  }
  // The proxy leaves the count alone when the TA cannot tell it; then the
  // count the proxy last read stands, not "no finger".
  int count = -1;
  proxy->get_enrolled_fid_cnts(&count);
  if (count < 0) count = proxy->get_cached_enroll_fid_cnt();
  FP_LOGD(" %s invoked, enrolled_fid_cnts:%d ", __func__, count);
  if (count < 1) return capture_img_on_no_fids();
  return internal_authenticate(operation_id);
}

int32_t AuthenticateHelper::internal_authenticate(uint64_t operation_id) {
  int32_t r = proxy->begin_authenticate(operation_id);
  if (r != 0) {
    FP_LOGE("begin_authenticate error:%d", r);
    flow->send_error(FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
  } else {
    r = authenticate_main();
  }
  if (m_template_update == 0) sleep_ms(15);
  proxy->end_authenticate();
  proxy->deep_sleep();
  FP_LOGD("%s leave, ret = %d", __func__, r);
  return r;
}

void AuthenticateHelper::reset_auth_status() {
  m_template_update = 1;
  auth_time_ms = 0;
  memset(&msg, 0, sizeof msg);
  memset(&token, 0, sizeof token);
  g_cached_injection_auth_match_fid = -1;
  reset_retry_status();
  if (cfg_first_enter_no_waitup) capture_style = kStyleAfterLift;
}

void AuthenticateHelper::reset_retry_status() {
  retry_2s_start = {};
  FP_LOGD("reset_retry_status status_no_finger_time_cnt : status_capture_retry_time_cnt= [%d : %d]",
          status_no_finger_time_cnt, status_capture_retry_time_cnt);
  if (status_no_finger_time_cnt > 0 && status_no_finger_time_cnt >= status_capture_retry_time_cnt - 1) {
    ++cnt_no_finger;
    FP_LOGD(" noFinger cnt inc: now=%d", cnt_no_finger);
  }
  status_unmatch_retry_cnt = 0;
  status_no_finger_time_cnt = 0;
  status_capture_retry_time_cnt = 0;
  status_2s_retry_going = 0;
  status_cached_match_result = 0;
  capture_style = kStyleNormal;
}

int32_t AuthenticateHelper::authenticate_main() {
  reset_auth_status();
  int32_t ret = 0;
  for (;;) {
    FP_LOGD("ca_malloc_cnt =%d", get_malloc_cnt());
    init_bigdata();
    const int32_t r = flow->capture_img(capture_style, 1, cfg_enable_retry != 0, status_capture_retry_time_cnt);
    ++status_capture_retry_time_cnt;
    if (r == kFpFingerMoved) {
      finger_move_on_capture_img();
      continue;
    }
    if (r == kFpStopped) {
      ret = r;
      break;
    }
    if (r == -2) {
      flow->send_error(FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
      FP_LOGE("capture image with ret = %d, report to UI:FINGERPRINT_ERROR_UNABLE_TO_PROCESS", r);
      ret = -2;
      break;
    }
    if (r != 0) {
      FP_LOGD("capture image retry");
      flow->send_acquired(FINGERPRINT_ACQUIRED_IMAGER_DIRTY);
      sleep_ms(20);
      continue;
    }
    fp_lib_identify_data_t data = {};
    int fid = 0;
    const timeval start = ca_timer_start("authenticate");
    const int32_t rc = proxy->authenticate(gid, &data, &fid, &token);
    auth_time_ms = ca_timer_end("authenticate", start);
    match_result = data.match_result;
    last_quality = data.quality;
    FP_LOGI(" KPI authenticate result=%s , time:%-5d, image quality:%d, area:%d(%d%%), retry_cnt:%d",
            match_result >= 1 ? "match" : "unmatch", auth_time_ms, data.quality, data.coverage,
            assistant->get_img_ratio(data.coverage), status_capture_retry_time_cnt - 1);
    if (rc == kFpStopped) {
      FP_LOGE("authenticate canceld ,exit authenticate process");
      break;
    }
    if (rc != 0) {
      save_2_bigdata(-1, 0, status_unmatch_retry_cnt, 3, status_capture_retry_time_cnt, true);
      flow->send_error(FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
      break;
    }
    if (match_result == 1 || match_result == 2) {
      match_flow(data, fid);
      reset_retry_status();
      if (cfg_continuous == 0) break;
      FP_LOGD("auth_config_match_continuous_auth set, retry authenticate");
      continue;
    }
    unmatch_flow(data);
  }
  FP_LOGD("%s exit with ret = %d", __func__, ret);
  return ret;
}

void AuthenticateHelper::match_flow(const fp_lib_identify_data_t &data, int fid) {
  if (!proxy->get_stop_status()) {
    fpTacImpl::construct_match_msg(&msg, gid, fid, &token);
    flow->notify_msg(&msg);
    assistant->report_auth_result(fid, 0);
    ++cnt_matches;
  } else {
    FP_LOGI("Authenticate finihsed result: match, but canceled");
  }
  g_cached_injection_auth_match_fid = fid;
  const timeval t = now();
  const int elapsed = elapsed_ms(last_match_time, t);
  last_match_time = t;
  if (cfg_update_interval_ms > 0) m_template_update = cfg_update_interval_ms < elapsed ? 1 : 0;
  if (data.match_result == 2) m_template_update = 0;
  FP_LOGD("time_elpased_from_last_auth = %d,match_result = %d, m_template_update value = %d", elapsed,
          data.match_result, m_template_update);
  int update_code = 2, update_ms = 0, store_ms = 0;
  if (m_template_update == 0) {
    FP_LOGD("No need to update template!");
  } else {
    int updated = 0;
    const int32_t r = proxy->update_template(&update_ms, &updated);
    if (r == -22) {
      FP_LOGD("update template failed,erro_code = %d!", r);
    } else if (updated != 0) {
      proxy->store_template_timing(&store_ms);
    }
    update_code = updated != 0 ? 1 : 2;
  }
  save_2_bigdata(update_code, data.quality, status_unmatch_retry_cnt, 1, status_capture_retry_time_cnt, true);
  log_statistical_seperator_line(get_big_data_result());
  fp_ext_info_reporter::construct_send_authenticate_msg(assistant, fid, data.match_result, g_capture_image_time,
                                                        auth_time_ms, update_ms, store_ms);
  FP_LOGD("fp_time matched, capture: %-3d, auth: %-3d, update: %-4d, store: %-4d ,tplt_size: %-8d", g_capture_image_time,
          auth_time_ms, update_ms, store_ms, 0);
}

void AuthenticateHelper::unmatch_flow(const fp_lib_identify_data_t &data) {
  const int entry_count = status_unmatch_retry_cnt;
  FP_LOGD("fp_time unmatch, capture: %-3d, auth: %-3d", g_capture_image_time, auth_time_ms);
  status_cached_match_result = -data.match_result;
  const bool on = screen_on();
  FP_LOGD("status_cached_match_result=%d,g_screen_on_off_status = %d", status_cached_match_result, on ? 1 : 0);
  bool report = false;
  if (!on && (status_cached_match_result & kFpUnmatchNoFinger)) {
    // The unmatch count did not move, so this attempt reports nothing.
    ++status_no_finger_time_cnt;
  } else {
    if (on && (status_cached_match_result & kFpUnmatchNoFinger)) {
      FP_LOGD("authenticate result includes none finger in screen on status, clear no finger flag!");
      status_cached_match_result = (status_cached_match_result & ~kFpUnmatchNoFinger) | kFpUnmatchNotMatched;
      FP_LOGD("              modified matchResult = %d", status_cached_match_result);
    }
    ++status_unmatch_retry_cnt;
    report = cfg_enable_retry == 0 || status_unmatch_retry_cnt == cfg_report_unmatch_cnt_threshold;
  }
  FP_LOGD("authenticate unmatch mr=%d,tmp_times=%d,ut=%d,nrm=%d,status_no_finger_time_cnt=%d,"
          "status_capture_retry_time_cnt = %d",
          status_cached_match_result, status_unmatch_retry_cnt, cfg_report_unmatch_cnt_threshold, report ? 1 : 0,
          status_no_finger_time_cnt, status_capture_retry_time_cnt);
  const int m = (status_cached_match_result & kFpUnmatchNoFinger) ? -2 : -1;
  if (report) {
    if (!proxy->get_stop_status()) rpt_special_unmatch_msg();
    FP_LOGD("make statistical info img_quality = %d ,status_unmatch_retry_cnt =%d,report_msg = %d", data.quality,
            status_unmatch_retry_cnt, 2);
    save_2_bigdata(m, data.quality, entry_count, 2, status_capture_retry_time_cnt, true);
    fp_ext_info_reporter::construct_send_authenticate_msg(assistant, 0, -status_cached_match_result,
                                                          g_capture_image_time, auth_time_ms, 0, 0);
    if (cfg_enable_retry && cfg_retry_additional_2s) {
      FP_LOGD("status_2s_retry_going = 1, start additonal 2s retry");
      retry_2s_start = now();
      capture_style = kStyleRetry;
      status_2s_retry_going = 1;
    } else {
      reset_retry_status();
      log_statistical_seperator_line(get_big_data_result());
    }
  } else {
    save_2_bigdata(m, data.quality, entry_count, 0, status_capture_retry_time_cnt, true);
    fp_ext_info_reporter::construct_send_authenticate_msg(assistant, 0, -status_cached_match_result,
                                                          g_capture_image_time, auth_time_ms, 0, 0);
    if (cfg_enable_retry == 0) {
      reset_retry_status();
      log_statistical_seperator_line(get_big_data_result());
    } else {
      capture_style = kStyleRetry;
      if (status_2s_retry_going &&
          (elapsed_ms(retry_2s_start, now()) >= kRetryWindowMs || status_no_finger_time_cnt > kNoFingerWindowCaptures)) {
        reset_retry_status();
        log_statistical_seperator_line(get_big_data_result());
        FP_LOGD("stop retry due to 2s retry finished.");
      }
    }
  }
  FP_LOGD(" authenticate unmatch retry status_unmatch_retry_cnt=%d,capture_style= %d", status_unmatch_retry_cnt,
          capture_style);
  if (capture_style == kStyleNormal) {
    proxy->hal_configuration(kClearTemplateFifo, 0);
    FP_LOGD(" Clear the template fifo!!, capture style:%d", capture_style);
  }
}

void AuthenticateHelper::rpt_special_unmatch_msg() {
  arrange_msg_order();
  int32_t order[3];
  {
    std::lock_guard<std::mutex> lock(g_msg_order_mutex);
    memcpy(order, g_msg_order, sizeof order);
  }
  for (const int32_t code : order) {
    if ((status_cached_match_result & code) == 0) continue;
    if (code == kFpUnmatchLowCoverage) {
      FP_LOGD("rpt LOW_COVERAGE msg!");
      flow->send_acquired(FINGERPRINT_ACQUIRED_PARTIAL);
      ++cnt_low_coverage;
    } else if (code == kFpUnmatchImageDirty) {
      FP_LOGD("rpt IMG_DIRTY msg!");
      flow->send_acquired(FINGERPRINT_ACQUIRED_IMAGER_DIRTY);
      ++cnt_image_dirty;
    } else {
      FP_LOGD("rpt NO_MATCH msg!");
      fpTacImpl::construct_match_msg(&msg, gid, 0, &token);
      flow->notify_msg(&msg);
      assistant->report_auth_result(0, 0);
      ++cnt_unmatch_reports;
    }
    return;
  }
  FP_LOGE("CAUTION:%s not report any msg match_result is:%d", __func__, status_cached_match_result);
}

void AuthenticateHelper::finger_move_on_capture_img() {
  FP_LOGD("enter finger move flow,cfg_enable_retry=%d,status_unmatch_retry_cnt = %d,"
          "cfg_report_unmatch_cnt_threshold = %d",
          cfg_enable_retry, status_unmatch_retry_cnt, cfg_report_unmatch_cnt_threshold);
  if (cfg_enable_retry && status_unmatch_retry_cnt > 0 && status_unmatch_retry_cnt < cfg_report_unmatch_cnt_threshold) {
    rpt_special_unmatch_msg();
    big_data_result_t *record = get_big_data_result();
    snprintf(record->img_file_name, sizeof record->img_file_name, "%s", "finger_moveup_no_img");
    save_2_bigdata(-1, 0, status_unmatch_retry_cnt, 2, status_capture_retry_time_cnt, false);
  } else if (status_unmatch_retry_cnt == 0) {
    FP_LOGD("capture_image return finger move, no perform authentiacte");
    flow->send_acquired(FINGERPRINT_ACQUIRED_TOO_FAST);
  }
  log_statistical_seperator_line(get_big_data_result());
  proxy->hal_configuration(kClearTemplateFifo, 0);
  reset_retry_status();
  capture_style = kStyleAfterLift;
  FP_LOGD("fingerup detected,status_unmatch_retry_cnt=%d,capture_style=%d", status_unmatch_retry_cnt, capture_style);
  proxy->deep_sleep();
}

int AuthenticateHelper::capture_img_on_no_fids() {
  capture_style = cfg_first_enter_no_waitup ? kStyleAfterLift : kStyleNormal;
  const auto once = [this] {
    const int32_t r = flow->capture_img(capture_style, 1, false, 0);
    proxy->deep_sleep();
    return r;
  };
  if (cfg_no_tplts_behaviour == 0) {
    if (once() != kFpStopped && cfg_continuous)
      while (once() != kFpStopped) {
      }
  } else if (cfg_continuous) {
    while (once() != kFpStopped) {
    }
  }
  return 0;
}
