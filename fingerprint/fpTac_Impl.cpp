#define FP_LOG_UNIT "fpTac_Impl "
#include "fpTac_Impl.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "authenticate_helper.h"
#include "fpTaProxy.h"
#include "fpTa_entryproxy.h"
#include "fpTac_assistant.h"
#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fp_sensor_basic.h"
#include "fp_timer.h"
#include "fpdaemon_Impl.h"
#include "jni_util.h"

uint32_t g_match_behavior_record = 0;

namespace {

// Capture attempts of one enrolment step when the image quality is too poor.
constexpr int kQualityRetries = 6;
// Consecutive failed captures before an enrolment gives up.
constexpr int kEnrollRetryBudget = 100;
constexpr int kCapturePoor = 8;
constexpr int kTaTimeout = -110;

// Enrol results of the TA.
enum : int32_t { kEnrollAccepted = 0, kEnrollSameArea = 1, kEnrollDuplicate = 3, kEnrollLowCoverage = 8 };

const char *const kAcquireNames[] = {
    "FINGERPRINT_ACQUIRED_GOOD",         "FINGERPRINT_ACQUIRED_PARTIAL",  "FINGERPRINT_ACQUIRED_INSUFFICIENT",
    "FINGERPRINT_ACQUIRED_IMAGER_DIRTY", "FINGERPRINT_ACQUIRED_TOO_SLOW", "FINGERPRINT_ACQUIRED_TOO_FAST",
    "FINGERPRINT_ACQUIRED_DETECTED",
};

void sleep_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace

void fill_enroll_record(big_data_result_t *record, const fp_lib_enroll_data_t &data) {
  set_big_data_timestamp(record);
  record->type = 'E';
  record->cur_enroll_step = static_cast<uint8_t>(data.enrolled_cnt);
  record->total_enroll_steps = static_cast<uint8_t>(data.total_cnt);
  record->score = data.statistic_value;
  record->result = data.enroll_result;
  record->fid = 0;
  const char *name = get_capture_img_store_file_full_name();
  snprintf(record->img_file_name, sizeof record->img_file_name, "%s", name != nullptr ? name : "");
  FP_LOGD("statical-> %s %c 0x%x %d %d %d %d %s", record->timestamp_text, record->type, record->fid,
          record->cur_enroll_step, record->total_enroll_steps, record->score, record->result, record->img_file_name);
}

// The sensor's acquired messages reach the platform through the flow.
void notify_acquired_to_owner(fpTacImpl *owner, int code) {
  if (owner != nullptr) owner->send_acquired(code);
}

fpTacImpl::fpTacImpl(fpDameonImpl *daemon) : daemon(daemon) {
  FP_LOGD("fpTacImpl constructor invoked");
  proxy = create_ta_proxy(this);
  if (proxy->get_init_status() == 0) {
    FP_LOGE_BARE("fpTaProxy error fpTaProxy is not inited");
    return;
  }
  assistant = new fpTacAssistant(this, proxy, daemon);
  if (get_fp_config_feature_enroll_capture_timeout() > 0) {
    capture_timer = new fp_timer();
    capture_timer->set_handler(this, enroll_capture_timeout_handler);
  }
  helper = new AuthenticateHelper(this, daemon, proxy);
}

void fpTacImpl::release_capture_timer() {
  delete capture_timer;
  capture_timer = nullptr;
}

fpTacImpl::~fpTacImpl() {
  FP_LOGD("fpTacImpl destructor invoked");
  // The timer first: its handler must not run against a flow being torn down.
  release_capture_timer();
  daemon = nullptr;
  delete assistant;
  assistant = nullptr;
  delete proxy;
  proxy = nullptr;
  active_gid = -1;
  delete helper;
  helper = nullptr;
}

int64_t fpTacImpl::open_hal() {
  const int64_t r = proxy->open_hal();
  if (r != 0) {
    FP_LOGI("open_hal invoked,system config information:");
    print_system_info();
  } else {
    print_basic_info();
    FP_LOGE("open_hal invoked,but open failed");
  }
  return r;
}

int32_t fpTacImpl::close_hal() {
  FP_LOGD("close_hal invoked");
  proxy->close_hal();
  return 0;
}

void fpTacImpl::set_stop_status(bool stop) {
  FP_LOGD("set_stop_status invoked new_status= %d", stop ? 1 : 0);
  proxy->set_stop_status(stop);
}

uint64_t fpTacImpl::get_authenticator_id() {
  FP_LOGD(" get_authenticator_id invoked iRet=%lu ", static_cast<unsigned long>(authenticator_id_cached.load()));
  return authenticator_id_cached;
}

uint64_t fpTacImpl::pre_enroll() {
  cached_pre_enroll_value = proxy->pre_enroll();
  return cached_pre_enroll_value;
}

int32_t fpTacImpl::set_active_group(int gid, char *path) {
  active_gid = gid;
  const int32_t r = proxy->set_active_group(gid, path);
  authenticator_id_cached = proxy->get_authenticator_id();
  FP_LOGD("enrolled fid cnt:%d", proxy->get_cached_enroll_fid_cnt());
  return r;
}

int32_t fpTacImpl::get_enrolled_fids(int *fids, int capacity, int *count) {
  FP_LOGD("get_enrolled_fids invoked");
  return proxy->get_enrolled_fids(fids, capacity, count);
}

int32_t fpTacImpl::authenticate(uint64_t operation_id, int gid) {
  return helper != nullptr ? helper->authenticate_entrance(operation_id, gid) : -2;
}

int32_t fpTacImpl::navigation_loop() { return proxy->nav_loop(); }

void fpTacImpl::finger_detect(void (*cb)(int)) {
  if (assistant != nullptr) assistant->finger_detect(cb);
}

int32_t fpTacImpl::push_gain_shift_pixctl(int gain, int shift, int pixctl, char *buf, int size) {
  return proxy->finger_detect_val_debug(gain, shift, pixctl, reinterpret_cast<uint8_t *>(buf), size);
}

fpTestIntf *fpTacImpl::get_test_intf() { return proxy->get_test_intf(); }

int32_t fpTacImpl::injection_authenticate(int clear_fifo_on_unmatch, int skip_capture) {
  return assistant != nullptr ? assistant->injection_authenticate(clear_fifo_on_unmatch, skip_capture) : -22;
}

void fpTacImpl::refresh_authenticator_id() { authenticator_id_cached = proxy->get_authenticator_id(); }

int32_t fpTacImpl::injection_enroll(int operation) {
  return assistant != nullptr ? assistant->injection_enroll(operation) : -22;
}

void fpTacImpl::notify_msg(fingerprint_msg_t *msg) {
  if (msg == nullptr) {
    FP_LOGE(" notify_msg but buffer is null");
    return;
  }
  if (daemon != nullptr) daemon->notify(msg);
}

// --- Messages --------------------------------------------------------------------

const char *fpTacImpl::get_acquire_msg_desc(int code) {
  if (code >= 0 && code < static_cast<int>(sizeof kAcquireNames / sizeof kAcquireNames[0])) return kAcquireNames[code];
  return "FINGERPRINT_ACQUIRED_ODM_DEFINE";
}

void fpTacImpl::construct_acquire_msg(fingerprint_msg_t *msg, int code) {
  memset(msg, 0, sizeof *msg);
  FP_LOGI(" construct_acquire_msg,Acquirecode=%d->%s", code, get_acquire_msg_desc(code));
  msg->type = FINGERPRINT_ACQUIRED;
  msg->data.acquired.acquired_info = code;
}

void fpTacImpl::construct_error_msg(fingerprint_msg_t *msg, int code) {
  memset(msg, 0, sizeof *msg);
  FP_LOGI(" construct_error_msg,ErrorCode=%d", code);
  msg->type = FINGERPRINT_ERROR;
  msg->data.error = code;
}

void fpTacImpl::construct_enrolling_msg(fingerprint_msg_t *msg, int gid, int fid, int enrolled, int total) {
  memset(msg, 0, sizeof *msg);
  FP_LOGI(" construct_enrolling_msg,gid=%d, fid = 0x%x, iCurEnrolledCnt=%d,iTotalEnrollCnt=%d", gid, fid, enrolled,
          total);
  msg->type = FINGERPRINT_TEMPLATE_ENROLLING;
  msg->data.enroll.finger.gid = static_cast<uint32_t>(gid);
  msg->data.enroll.finger.fid = static_cast<uint32_t>(fid);
  const bool first_without_clear = enrolled == 0 && !get_fp_config_feature_enroll_hal_duplicate_clear();
  msg->data.enroll.samples_remaining = static_cast<uint32_t>(first_without_clear ? total - 1 : total - enrolled);
}

void fpTacImpl::construct_remove_msg(fingerprint_msg_t *msg, int gid, int fid, int remaining) {
  memset(msg, 0, sizeof *msg);
  FP_LOGI(" construct_remove_msg,gid=%d, fid = 0x%x, remaining = %d", gid, fid, remaining);
  msg->type = FINGERPRINT_TEMPLATE_REMOVED;
  msg->data.removed.finger.gid = static_cast<uint32_t>(gid);
  msg->data.removed.finger.fid = static_cast<uint32_t>(fid);
  msg->data.removed.remaining_templates = static_cast<uint32_t>(remaining);
}

void fpTacImpl::construct_enumerating_msg(fingerprint_msg_t *msg, int gid, int fid, int remaining) {
  memset(msg, 0, sizeof *msg);
  FP_LOGI(" construct_enumerating_msg,gid = %d ,fid=0x%x,remaining=%d", gid, fid, remaining);
  msg->type = FINGERPRINT_TEMPLATE_ENUMERATING;
  msg->data.enumerated.finger.gid = static_cast<uint32_t>(gid);
  msg->data.enumerated.finger.fid = static_cast<uint32_t>(fid);
  msg->data.enumerated.remaining_templates = static_cast<uint32_t>(remaining);
}

void fpTacImpl::construct_match_msg(fingerprint_msg_t *msg, int gid, int fid, const hw_auth_token_t *hat) {
  memset(msg, 0, sizeof *msg);
  FP_LOGI(" construct_match_msg,ifid=0x%x", fid);
  msg->type = FINGERPRINT_AUTHENTICATED;
  msg->data.authenticated.finger.gid = static_cast<uint32_t>(gid);
  msg->data.authenticated.finger.fid = static_cast<uint32_t>(fid);
  if (hat != nullptr) memcpy(&msg->data.authenticated.hat, hat, sizeof *hat);
  g_match_behavior_record = (g_match_behavior_record << 1) | (fid != 0 ? 1u : 0u);
  process_match_record_pattern();
}

void fpTacImpl::send_acquired(int code) {
  fingerprint_msg_t msg;
  construct_acquire_msg(&msg, code);
  notify_msg(&msg);
}

void fpTacImpl::send_error(int code) {
  fingerprint_msg_t msg;
  construct_error_msg(&msg, code);
  notify_msg(&msg);
}

void fpTacImpl::send_enrolling(int gid, int fid, int enrolled, int total) {
  fingerprint_msg_t msg;
  construct_enrolling_msg(&msg, gid, fid, enrolled, total);
  notify_msg(&msg);
}

void fpTacImpl::enroll_capture_timeout_handler(void *flow) {
  auto *self = static_cast<fpTacImpl *>(flow);
  self->send_error(FINGERPRINT_ERROR_TIMEOUT);
  if (self->daemon != nullptr) self->daemon->cancel();
}

// --- Capture and enrolment --------------------------------------------------------

int32_t fpTacImpl::capture_img(int capture_style, int purpose, bool flag, int index) {
  FP_LOGD("capture_img,capturestyle = %d", capture_style);
  int32_t r = 0;
  for (int attempt = 0; attempt < kQualityRetries; ++attempt) {
    r = proxy->capture_img(capture_style, purpose, flag, index);
    FP_LOGD(" after capture_img,captureRet = %d", r);
    if (r == 0) {
      send_acquired(FINGERPRINT_ACQUIRED_GOOD);
      return 0;
    }
    if (r != kCapturePoor) return r;
    capture_style &= ~1;
  }
  FP_LOGI("enroll capture_img quality too bad !");
  send_acquired(FINGERPRINT_ACQUIRED_INSUFFICIENT);
  return kCapturePoor;
}

int32_t fpTacImpl::enroll_capture(int style, bool slide, int index) {
  const int timeout_s = get_fp_config_feature_enroll_capture_timeout();
  if (timeout_s > 0 && capture_timer != nullptr) {
    capture_timer->start_timer(timeout_s * 1000);
    const int32_t r = capture_img(style, 2, slide, index);
    capture_timer->cancel_timer();
    return r;
  }
  return capture_img(style, 2, slide, index);
}

int32_t fpTacImpl::finish_enroll(int32_t result) {
  proxy->finish_enroll();
  authenticator_id_cached = proxy->get_authenticator_id();
  proxy->deep_sleep();
  FP_LOGD("tac enroll finished");
  return result;
}

int32_t fpTacImpl::enroll(const hw_auth_token_t *hat, int gid, int) {
  const int timeout_s = get_fp_config_feature_enroll_capture_timeout();
  const bool slide = get_fp_config_feature_slide_enroll() != 0;
  const int style = slide ? 2 : 3;
  FP_LOGD(" enroll() invoked, capture_timeout_config:%d", timeout_s);
  if (proxy->get_db_exception_flag() != 0) {
    FP_LOGE("Current template version is not compatible! please delete all fingers and reboot your phone.");
    return -601;
  }
  if (get_fp_config_feature_enable_sync_xml()) {
    const timeval start = ca_timer_start("sync fp list");
    assistant->sync_fp_with_xml(active_gid);
    ca_timer_end("sync fp list time:", start);
  }
  const int32_t auth = proxy->authorize_enrol(hat);
  FP_LOGD(" authorize_enrol invoked");
  if (auth != 0) {
    FP_LOGI(" authorize_enrol failed: %d !!!!!!!", auth);
    send_error(auth == kTaTimeout ? FINGERPRINT_ERROR_TIMEOUT : FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
    authenticator_id_cached = proxy->get_authenticator_id();
    proxy->deep_sleep();
    return -22;
  }

  int fid = 0;
  int index = 0;
  bool restart = true;
  int last_reported = 0;
  int budget = kEnrollRetryBudget;
  for (;;) {
    if (restart) {
      restart = false;
      fid = 0;
      if (proxy->start_enroll(gid) < 0) {
        send_error(FINGERPRINT_ERROR_NO_SPACE);
        return finish_enroll(-28);
      }
      last_reported = 0;
      enroll_running.store(1);
      budget = kEnrollRetryBudget;
    }
    const int32_t captured = enroll_capture(style, slide, index);
    index = slide && captured != kFpFingerMoved ? index + 1 : 0;
    FP_LOGD("after capture_img ca_malloc_cnt=%d", get_malloc_cnt());
    if (captured != 0) {
      FP_LOGE("capture_img error, errcode=%d", captured);
      if (captured == kFpStopped) {
        log_cancel_enroll_statistical_info();
        return finish_enroll(kFpStopped);
      }
      sleep_ms(20);
      if (--budget > 0) continue;
      FP_LOGE("enroll capture_img exhaust the retry times, report hw error!!");
      send_error(FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
      return finish_enroll(captured);
    }
    if (enroll_running.load() == 0) {
      FP_LOGD("enroll is paused, just capture image and wait to resume");
      sleep_ms(50);
      budget = kEnrollRetryBudget;
      continue;
    }

    big_data_result_t *record = get_big_data_result();
    reset_global_big_data_result();
    fp_lib_enroll_data_t data = {};
    const timeval start = ca_timer_start("enrollimage");
    const int32_t enrolled_r = proxy->enroll_img(&data);
    const int enroll_ms = ca_timer_end(" KPI enrollimage time", start);
    // A stopped or failed call leaves a cleared record, which would read as
    // a finished enrolment of 0 samples and be stored: end here instead.
    if (enrolled_r == kFpStopped) {
      log_cancel_enroll_statistical_info();
      return finish_enroll(kFpStopped);
    }
    if (enrolled_r != 0) {
      FP_LOGE("enroll_img error:%d", enrolled_r);
      send_error(FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
      return finish_enroll(enrolled_r);
    }
    const int result = data.enroll_result, enrolled = data.enrolled_cnt, total = data.total_cnt;
    const bool recorded = result == kEnrollAccepted || result == kEnrollSameArea || result == kEnrollDuplicate ||
                          result == kEnrollLowCoverage;
    if (recorded && get_fp_config_feature_record_statistical()) {
      fill_enroll_record(record, data);
      if (result != kEnrollAccepted) log_statistical_result(record);
    }

    if (result == kEnrollDuplicate) {
      int code = 0, type = 0;
      const bool clear = get_fp_config_feature_enroll_hal_duplicate_clear() != 0;
      if (fp_global_env.hooks.on_enroll_duplicate != nullptr) fp_global_env.hooks.on_enroll_duplicate(&code, &type);
      FP_LOGD("fp_time enroll duplicate finger detected, time:%-3d", enroll_ms);
      if (code != 0 && clear) {
        send_enrolling(gid, fid, 0, total);
        restart = true;
        continue;
      }
      if (code != 0) type != 0 ? send_error(code) : send_acquired(code);
    } else if (result == kEnrollSameArea) {
      int code = 0;
      if (fp_global_env.hooks.on_enroll_finger_same_area != nullptr) fp_global_env.hooks.on_enroll_finger_same_area(&code);
      if (code != 0) send_acquired(code);
      FP_LOGD("fp_time enroll same area detected, time:%-3d", enroll_ms);
    } else if (result == kEnrollLowCoverage) {
      FP_LOGD("fp_time enroll low coverage detected, time:%-3d", enroll_ms);
      send_acquired(FINGERPRINT_ACQUIRED_PARTIAL);
    } else if (result < 0) {
      send_error(FINGERPRINT_ERROR_UNABLE_TO_PROCESS);
      return finish_enroll(0);
    } else if (result != kEnrollAccepted) {
      FP_LOGD(" enroll_img enroll_result = %d, report quality bad msg and then retry capture", result);
      send_acquired(get_fp_config_value_enroll_img_quality_bad_rpt_code());
      budget = kEnrollRetryBudget;
      continue;
    } else if (last_reported <= enrolled) {
      if (enrolled != total) {
        FP_LOGD("fp_time enroll enrolled_cnt: %-2d, capture: %-3d, enroll time: %-3d", enrolled, g_capture_image_time,
                enroll_ms);
        log_statistical_result(record);
        if (!proxy->get_stop_status()) send_enrolling(gid, fid, enrolled, total);
        last_reported = enrolled;
      } else {
        // Store.
        const timeval store_start = ca_timer_start("store template");
        const int32_t stored = proxy->enrol_store_template(gid, &fid);
        const int store_ms = ca_timer_end("store template", store_start);
        if (stored != 0) {
          FP_LOGE("store template error:%d", stored);
          send_error(stored == kTaTimeout ? FINGERPRINT_ERROR_TIMEOUT : FINGERPRINT_ERROR_NO_SPACE);
        } else if (fid == 0) {
          FP_LOGE("before store template,but found fid = 0, can't process this situation,exit enroll function with "
                  "error");
          send_error(FINGERPRINT_ERROR_NO_SPACE);
        } else {
          FP_LOGD("fp_time enroll enrolled_cnt: %-2d, capture: %-3d, enroll time: %-3d, store: %-4d", enrolled,
                  g_capture_image_time, enroll_ms, store_ms);
          record->fid = static_cast<uint32_t>(fid);
          log_statistical_result(record);
          if (proxy->get_stop_status()) {
            FP_LOGI("after store template,but receive stop enroll command,exit enroll function and delete fid=0x%x", fid);
            log_cancel_enroll_statistical_info();
            delete_fid(gid, fid, false);
          } else {
            send_enrolling(gid, fid, enrolled, enrolled);
            if (g_enable_report_ext_info)
              fp_ext_info_reporter::construct_send_fid_msg(assistant, 2, fid, proxy->get_cached_enroll_fid_cnt());
          }
        }
        last_reported = enrolled;
        // The store ends the enrolment whatever its result.
        return finish_enroll(stored);
      }
    }
    // Next.
    if (enrolled >= total) return finish_enroll(0);
    budget = kEnrollRetryBudget;
  }
}

// --- Enumeration and removal ------------------------------------------------------

int32_t fpTacImpl::enumerate() {
  int fids[kFpMaxFids] = {};
  int count = 0;
  get_enrolled_fids(fids, kFpMaxFids, &count);
  count = std::clamp(count, 0, FINGER_MAX_COUNT);
  fingerprint_msg_t msg;
  if (count == 0) {
    construct_enumerating_msg(&msg, active_gid, 0, 0);
    notify_msg(&msg);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    if (proxy->get_stop_status()) {
      FP_LOGD("enumerating is interrupted");
      return kFpStopped;
    }
    construct_enumerating_msg(&msg, active_gid, fids[i], count - 1 - i);
    notify_msg(&msg);
  }
  return 0;
}

int32_t fpTacImpl::delete_fid(int gid, int fid, bool notify) {
  FP_LOGD("delete_fid igid:%d, ifid: 0x%x invoked", gid, fid);
  int fids[kFpMaxFids] = {};
  int count = 0;
  int32_t result = 0;
  int remaining = 0;
  fingerprint_msg_t msg;
  if (proxy->get_enrolled_fids(fids, kFpMaxFids, &count) != 0) {
    FP_LOGE("get_enrolled_fids error");
    result = -5;
    if (notify) send_error(FINGERPRINT_ERROR_UNABLE_TO_REMOVE);
  } else if (count = std::clamp(count, 0, FINGER_MAX_COUNT); fid == 0) {
    FP_LOGI("delete_fid all fids invoked");
    remaining = count;
    if (count == 0 && notify) {
      construct_remove_msg(&msg, gid, 0, 0);
      notify_msg(&msg);
    }
    for (int i = 0; i < count; ++i) {
      if (proxy->get_stop_status()) {
        FP_LOGE("cancel received when delete fid = 0");
        result = kFpStopped;
        break;
      }
      FP_LOGD("delete_fid fid: 0x%x", fids[i]);
      if (proxy->delete_fid(gid, fids[i]) != 0) {
        FP_LOGE("Remove fid:%d failed!!", fids[i]);
        result = -5;
        if (notify) send_error(FINGERPRINT_ERROR_UNABLE_TO_REMOVE);
        break;
      }
      log_delete_fid_statistical_info(static_cast<unsigned>(fids[i]));
      remaining = std::max(remaining - 1, 0);
      if (notify) {
        construct_remove_msg(&msg, gid, fids[i], remaining);
        notify_msg(&msg);
      }
    }
  } else if (std::find(fids, fids + count, fid) == fids + count) {
    // Nothing of that id is enrolled: reported as not found, not as removed.
    FP_LOGE("delete_fid fid: 0x%x is not enrolled", fid);
    result = -2;
    if (notify) send_error(FINGERPRINT_ERROR_UNABLE_TO_REMOVE);
  } else if (proxy->delete_fid(gid, fid) != 0) {
    result = -5;
    if (notify) send_error(FINGERPRINT_ERROR_UNABLE_TO_REMOVE);
  } else {
    log_delete_fid_statistical_info(static_cast<unsigned>(fid));
    if (notify) {
      construct_remove_msg(&msg, gid, fid, 0);
      notify_msg(&msg);
    }
    // The last finger is gone: the group's store is cleared.
    if (count == 1) proxy->delete_fid(gid, 0);
  }
  fp_ext_info_reporter::construct_send_fid_msg(assistant, 1, fid, remaining);
  authenticator_id_cached = proxy->get_authenticator_id();
  return result;
}

// --- Service control and information ---------------------------------------------

int32_t fpTacImpl::service_control(int tag, int value) {
  FP_LOGD("service_control invoked tag=%d, value=%d", tag, value);
  switch (tag) {
    case 5000:
      FP_LOGD("service_control pause enroll");
      enroll_running.store(0);
      return 0;
    case 5001:
      FP_LOGD("service_control resume enroll");
      enroll_running.store(1);
      return 0;
    case 199:
      return helper != nullptr ? helper->auth_collection_ctrl(199, value) : -2;
    default:
      return proxy->service_control(tag, value);
  }
}

void fpTacImpl::print_basic_info() {
  FP_LOGI("H-hal BUILD  INFO   main version:%s", kFpHalVersion);
  FP_LOGI("git branch    :%s", kFpBuildBranch);
  FP_LOGI("commit id     :%s", kFpBuildCommitId);
  FP_LOGI("Android Ver   :%d", 10);
  FP_LOGI("Who compile .a:%s", kFpBuilderTag);
  FP_LOGI("TEE_NAME      :%s", "vsee");
  FP_LOGI("Mode          :Release");
}

int fpTacImpl::print_system_info() {
  print_basic_info();
  print_fp_config_table();
  FP_LOGI("support FEATURE_TEE_STORAGE: true");
  int code = 0, type = 0;
  if (fp_global_env.hooks.on_enroll_duplicate != nullptr) fp_global_env.hooks.on_enroll_duplicate(&code, &type);
  FP_LOGI("on_enroll_duplicate code:%d type:%d", code, type);
  code = 0;
  if (fp_global_env.hooks.on_enroll_finger_same_area != nullptr) fp_global_env.hooks.on_enroll_finger_same_area(&code);
  FP_LOGI("on_enroll_finger_same_area code:%d", code);
  return 0;
}

void fpTacImpl::dump_system() {
  print_system_info();
  FP_LOGI("authenticator_id_cached = %lu", static_cast<unsigned long>(authenticator_id_cached.load()));
  FP_LOGI("cached_pre_enroll_value = %lu", static_cast<unsigned long>(cached_pre_enroll_value));
  proxy->dump_system();
}
