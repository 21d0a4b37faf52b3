#define FP_LOG_UNIT "fpdaemon_Impl "
#include "fpdaemon_Impl.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <device_paths.h>

#include "authenticate_helper.h"
#include "fpTa_entryproxy.h"
#include "fpTac_Impl.h"
#include "fpTac_assistant.h"
#include "fp_config.h"
#include "fp_config_external.h"
#include "fp_ext_svc2_bridge.h"
#include "fp_extension.h"
#include "fp_log.h"
#include "fpworker.h"
#include "jni_util.h"

fpDameonImpl *gp_daemon_instance = nullptr;

namespace {

struct TagName {
  int tag;
  const char *name;
};

const TagName kTagNames[] = {
    {100, "FP_SERVICE_CONTROL_CMD_NAVIGATOR_ENABLE"},
    {104, "FP_SERVICE_CONTROL_CMD_NAVIGATOR_GET_STATUS"},
    {110, "FP_SERVICE_CONTROL_CMD_CHECK_BOARD"},
    {111, "FP_SERVICE_CONTROL_CMD_SELF_TEST"},
    {112, "FP_SERVICE_CONTROL_CMD_FINGER_DETECT_TEST"},
    {113, "FP_SERVICE_CONTROL_CMD_IMAGE_CAPTURE_TEST"},
    {114, "FP_SERVICE_CONTROL_CMD_GET_HW_ID"},
    {115, "FP_SERVICE_CONTROL_CMD_GET_SENSOR_ID"},
    {121, "FP_SERVICE_CONTROL_CMD_GET_IMG_BIT_WIDTH"},
    {122, "FP_SERVICE_CONTROL_CMD_ENGINEER_MODE_ENROLL_TEST"},
    {123, "FP_SERVICE_CONTROL_CMD_TEST_DELETE_ALL_FIDS"},
    {125, "FP_SERVICE_CONTROL_CMD_TEST_DELETE_ONE_FID"},
    {126, "FP_SERVICE_CONTROL_CMD_GET_SYSTEM_INFO"},
    {199, "FP_SERVICE_CONTROL_CMD_AUTH_COLLECTION_CTRL"},
    {5000, "FP_SERVICE_CONTROL_CMD_ENROLL_PAUSE"},
    {5001, "FP_SERVICE_CONTROL_CMD_ENROLL_RESUME"},
    {5011, "FP_SERVICE_CONTROL_CMD_MISC_PRINT_SYSTEM_INFO"},
    {5012, "FP_SERVICE_CONTROL_CMD_RELEASE_MODE_ENABLE_LOGD"},
    {5013, "FP_SERVICE_CONTROL_CMD_INJECTION_CONTROL"},
    {5014, "FP_SERVICE_CONTROL_CMD_INJECTION_IMG_IDX"},
    {5015, "FP_SERVICE_CONTROL_CMD_INJECTION_AUTHENTICATE_TEST"},
    {5020, "FP_SERVICE_CONTROL_CMD_MISC_REPORT_EXT_RESULT"},
    {5021, "FP_SERVICE_CONTROL_CMD_DBG_FINGER_STATUS_VERFICATE"},
    {5022, "FP_SERVICE_CONTROL_CMD_INJECTION_ENROLL_TEST"},
    {5024, "FP_SERVICE_CONTROL_CMD_MISC_GET_INJECTION_TIME"},
    {5025, "FP_SERVICE_CONTROL_CMD_MISC_GET_ENROLLED_CNT"},
};

// Debugging tags this build does not serve: their log line, and whether the
// worker is stopped first.
struct Unsupported {
  int tag;
  const char *text;
  bool idle;
};
const Unsupported kUnsupported[] = {
    {123, "FP_SERVICE_CONTROL_CMD_TEST_DELETE_ALL_FIDS in release mode, unsupported!!", false},
    {125, "FP_SERVICE_CONTROL_CMD_TEST_DELETE_ONE_FID in release mode, unsupported!!", false},
    {5013, "FP_SERVICE_CONTROL_CMD_INJECTION_CONTROL in release mode, unsupported!!", false},
    {5015, "FP_SERVICE_CONTROL_CMD_INJECTION_AUTHENTICATE_TEST in release mode, unsupported!!", true},
    {5022, "FP_SERVICE_CONTROL_CMD_INJECTION_ENROLL_TEST in release mode, unsupported!!", false},
};

// An absolute path without ".." components.
bool plain_absolute_path(const char *path) {
  if (path[0] != '/') return false;
  for (const char *p = path; (p = strstr(p, "/..")) != nullptr; p += 3)
    if (p[3] == '/' || p[3] == '\0') return false;
  return true;
}

fpDameonImpl *self(void *daemon) { return static_cast<fpDameonImpl *>(daemon); }

constexpr int32_t kUserEnrol = 1;
constexpr int32_t kUserAuthenticate = 2;

// Logs the " fp_status: <name> enter/exit" lines around a task.
template <typename F>
void run_task(const char *name, F &&body) {
  FP_LOGI_BARE(" fp_status: %s enter", name);
  body();
  FP_LOGI_BARE(" fp_status: %s exit", name);
}

}  // namespace

const char *get_tag_desc(int tag) {
  for (const TagName &t : kTagNames)
    if (t.tag == tag) return t.name;
  return "unknown tag";
}

// The command processor reports every sequence number to the TA proxy.
void driver_update_sn(int sn) {
  fpDameonImpl *d = gp_daemon_instance;
  if (d != nullptr && d->get_flow() != nullptr && d->get_flow()->get_proxy() != nullptr)
    d->get_flow()->get_proxy()->ta_update_sn(sn);
}

void process_match_record_pattern() {
  const uint32_t bits = g_match_behavior_record & kFpMatchRecordMask;
  FP_LOGI(" g_match_behavior_record: 0x%x", bits);
  if (gp_daemon_instance != nullptr && bits == kFpMatchDumpPattern) gp_daemon_instance->dump_system();
}

void set_dev_property(fpDameonImpl *daemon) {
  set_string_property("dev.fp_commit_id", kFpBuildCommitId);
  FP_LOGD(" set property commitid =%s", kFpBuildCommitId);
  const int hw_id = daemon->get_flow()->service_control(114, 0);
  char text[16];
  snprintf(text, sizeof text, "%d", hw_id);
  set_string_property("dev.fp_hw_id", text);
  FP_LOGD(" set property fp_hw_id =0x%x", hw_id);
  set_string_property("dev.fp_tee_platform", "vsee");
  FP_LOGD(" set property fp_tee_platform =%s", "vsee");
}

// --- Tasks ---------------------------------------------------------------------

void fpDameonImpl::enroll_callback(void *daemon) {
  fpDameonImpl *d = self(daemon);
  run_task("enroll", [d] { d->flow->enroll(&d->auth_token, d->mgid, d->mtimeout); });
  d->user_op = 0;
}

void fpDameonImpl::authenticate_function(void *daemon) {
  fpDameonImpl *d = self(daemon);
  run_task("authenticate", [d] { d->flow->authenticate(d->operation_id, d->mgid); });
  d->user_op = 0;
}

void fpDameonImpl::enumerate_function(void *daemon) {
  fpDameonImpl *d = self(daemon);
  run_task("enumerate", [d] { d->flow->enumerate(); });
}

void fpDameonImpl::delete_fid_callback(void *daemon) {
  fpDameonImpl *d = self(daemon);
  d->flow->delete_fid(d->mgid, d->mfid, true);
  FP_LOGD("remove_function exit");
}

void fpDameonImpl::finger_detect_function(void *daemon) {
  fpDameonImpl *d = self(daemon);
  run_task("finger_detect", [d] { d->flow->finger_detect(d->finger_detect_cb); });
}

void fpDameonImpl::navigation(void *daemon) {
  fpDameonImpl *d = self(daemon);
  run_task("navigation", [d] { d->flow->navigation_loop(); });
}

// --- Life cycle -------------------------------------------------------------------

fpDameonImpl::fpDameonImpl(void *vm) : java_vm(static_cast<JavaVM *>(vm)) {
  FP_LOGI("H-hal BUILD  INFO   main version:%s", kFpHalVersion);
  memset(&the_fp_user_data, 0, sizeof the_fp_user_data);
  worker = new thread_task(java_vm);
  worker->set_thread_task(nullptr, nullptr);
  worker->set_thread_default_task(nullptr, nullptr);
  flow = new fpTacImpl(this);
}

fpDameonImpl::~fpDameonImpl() {
  FP_LOGD("~fpDameonImpl destructure invoked");
  // The services call into the worker and the flow.
  delete ext_svc;
  ext_svc = nullptr;
  delete ext_svc2;
  ext_svc2 = nullptr;
  if (worker != nullptr) {
    worker->set_thread_default_task(nullptr, nullptr);
    goto_idle();
    // A capture time-out that fires now still finds the worker.
    flow->release_capture_timer();
    delete worker;
    worker = nullptr;
  }
  delete flow;
  flow = nullptr;
  if (gp_daemon_instance == this) gp_daemon_instance = nullptr;
}

bool fpDameonImpl::on_worker_thread() const { return worker != nullptr && worker->on_worker(); }

fpDameonImpl::InterruptNotice::InterruptNotice(fpDameonImpl &daemon) : daemon_(daemon) {
  std::lock_guard<std::mutex> guard(daemon.notice_lock);
  daemon.notice_threads.push_back(std::this_thread::get_id());
}

fpDameonImpl::InterruptNotice::~InterruptNotice() {
  std::lock_guard<std::mutex> guard(daemon_.notice_lock);
  std::vector<std::thread::id> &threads = daemon_.notice_threads;
  threads.erase(std::find(threads.rbegin(), threads.rend(), std::this_thread::get_id()).base() - 1);
}

bool fpDameonImpl::inside_notice() {
  std::lock_guard<std::mutex> guard(notice_lock);
  return std::find(notice_threads.begin(), notice_threads.end(), std::this_thread::get_id()) != notice_threads.end();
}

void fpDameonImpl::goto_idle() {
  FP_LOGD("goto_idle ");
  if (inside_notice() && user_op.exchange(0) != 0) {
    FP_LOGI("an extension command ends the running operation");
    fingerprint_msg_t msg;
    fpTacImpl::construct_error_msg(&msg, FINGERPRINT_ERROR_CANCELED);
    notify(&msg);
  }
  flow->set_stop_status(true);
  if (ext_svc != nullptr) ext_svc->hold_reports(true);
  worker->pause_thread();
  if (ext_svc != nullptr) ext_svc->hold_reports(false);
  flow->set_stop_status(false);
}

void fpDameonImpl::queue(task_fn task) {
  worker->set_thread_task(task, this);
  // Without a worker the operation never runs, so it cannot be running.
  if (worker->resume_thread() != 0) user_op = 0;
}

// --- Operations -------------------------------------------------------------------

int64_t fpDameonImpl::open_hal() {
  FP_LOGI("fp_operation:open_hal");
  int64_t r;
  {
    std::lock_guard<std::mutex> guard(lock);
    r = flow->open_hal();
  }
  if (r != 0 && g_hal_normal_mode == 1 && get_fp_config_feature_navigator()) {
    FP_LOGD("enable navgigator task");
    service_control(100, 1);
  }
  return r;
}

int32_t fpDameonImpl::close_hal() {
  FP_LOGI("fp_operation:close_hal");
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  const int32_t r = flow->close_hal();
  worker->resume_thread();
  return r;
}

uint64_t fpDameonImpl::pre_enroll() {
  FP_LOGI("fp_operation:pre_enroll");
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  const uint64_t r = flow->pre_enroll();
  worker->resume_thread();
  return r;
}

int32_t fpDameonImpl::post_enroll() {
  FP_LOGI("fp_operation:post_enroll");
  return 0;
}

int32_t fpDameonImpl::enroll(const hw_auth_token_t *hat, int gid, int timeout) {
  FP_LOGI("fp_operation:enroll,gid=%d, timeout=%d", gid, timeout);
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  if (hat != nullptr)
    memcpy(&auth_token, hat, sizeof auth_token);
  else
    memset(&auth_token, 0, sizeof auth_token);
  mgid = gid;
  mtimeout = timeout;
  user_op = kUserEnrol;
  queue(enroll_callback);
  return 0;
}

int32_t fpDameonImpl::authenticate(uint64_t op, int gid) {
  FP_LOGI("fp_operation:authenticate, gid:%d", gid);
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  int32_t expected = 1;
  if (start_svc2_flag.compare_exchange_strong(expected, 0)) set_dev_property(this);
  operation_id = op;
  mgid = gid;
  user_op = kUserAuthenticate;
  queue(authenticate_function);
  return 0;
}

int32_t fpDameonImpl::enumerate() {
  FP_LOGI("fp_operation:enumerate");
  if (set_active_group_invoked == 0) set_active_group(0, kFpDefaultStorePath);
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  queue(enumerate_function);
  return 0;
}

int32_t fpDameonImpl::delete_fid(int gid, int fid) {
  FP_LOGI("fp_operation:delete_fid,gid:%d,fid:%d", gid, fid);
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  mfid = fid;
  mgid = gid;
  queue(delete_fid_callback);
  return 0;
}

int32_t fpDameonImpl::finger_detect(void (*cb)(int)) {
  FP_LOGI("fp_operation:finger_detect");
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  finger_detect_cb = cb;
  queue(finger_detect_function);
  return 0;
}

int32_t fpDameonImpl::cancel() {
  FP_LOGI("fp_operation:cancel");
  std::lock_guard<std::mutex> guard(lock);
  fingerprint_msg_t msg;
  fpTacImpl::construct_error_msg(&msg, FINGERPRINT_ERROR_CANCELED);
  notify(&msg);
  goto_idle();
  worker->resume_thread();
  return 0;
}

uint64_t fpDameonImpl::get_authenticator_id() {
  FP_LOGI("fp_operation:get_authenticator_id");
  std::lock_guard<std::mutex> guard(lock);
  const uint64_t id = flow->get_authenticator_id();
  FP_LOGD("get_authenticator_id, result:%lu ", static_cast<unsigned long>(id));
  return id;
}

int32_t fpDameonImpl::get_enrolled_fids(int *fids, int capacity, int *count) {
  FP_LOGI("fp_operation:get_enrolled_fids");
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  const int32_t r = flow->get_enrolled_fids(fids, capacity, count);
  worker->resume_thread();
  return r;
}

int32_t fpDameonImpl::set_active_group(int gid, const char *path) {
  FP_LOGI("fp_operation:set_active_group,gid:%d,path:%s", gid, path != nullptr ? path : "(null)");
  if (path == nullptr) {
    FP_LOGE("set_active_group invoked, but path is null");
    return -22;
  }
  // The path names the group's store; it must not lead elsewhere.
  if (!plain_absolute_path(path)) {
    FP_LOGE("set_active_group invoked, but path %s is not a plain absolute path", path);
    return -22;
  }
  if (access(device_paths::resolve(path).c_str(), W_OK) != 0) {
    FP_LOGE("set_active_group invoked, but path %s is unwritable", path);
    return -22;
  }
  cached_gid = gid;
  snprintf(cached_path, sizeof cached_path, "%s", path);
  FP_LOGD("cached gid:%d, path:%s", cached_gid, cached_path);
  int32_t r;
  {
    std::lock_guard<std::mutex> guard(lock);
    goto_idle();
    r = flow->set_active_group(gid, cached_path);
    create_ext_svc();
    worker->resume_thread();
  }
  set_active_group_invoked = 1;
  return r;
}

int32_t fpDameonImpl::push_gain_shift_pixctl(int gain, int shift, int pixctl, char *buf, int size) {
  FP_LOGI("fp_operation:push_gain_shift_pixctl, gain,shift,pixctl:[%d,%d,%d]", gain, shift, pixctl);
  std::lock_guard<std::mutex> guard(lock);
  goto_idle();
  const int32_t r = flow->push_gain_shift_pixctl(gain, shift, pixctl, buf, size);
  worker->resume_thread();
  return r;
}

int32_t fpDameonImpl::notify(const fingerprint_msg_t *msg) {
  const fp_notify_cb_t cb = notify_cb.load();
  if (cb == nullptr) return 0;
  // The worker's environment is valid only on the worker: any other thread
  // (a cancel) uses its own, attached for the call when it has none.
  JNIEnv *env = nullptr;
  bool attached = false;
  if (java_vm != nullptr && java_vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) {
    env = nullptr;
    attached = java_vm->AttachCurrentThread(&env, nullptr) == JNI_OK;
  }
  cb(msg, env);
  if (attached) java_vm->DetachCurrentThread();
  return 0;
}

void fpDameonImpl::create_ext_svc() {
  if (ext_svc != nullptr || ext_svc2 != nullptr) return;
  if (get_fp_config_feature_enable_ext_svc2()) {
    FP_LOGD("start svc2 mode test service");
    ext_svc2 = new fpExtSvc2Bridge(worker, flow, this);
  } else {
    FP_LOGD("start socket mode test service");
    ext_svc = new fpExtension(worker, flow, this);
  }
}

int32_t fpDameonImpl::service_control(int tag, int value) {
  FP_LOGI("fp_operation:service_control,tag,value:[%d,%d], ca_malloc_cnt:%d", tag, value, get_malloc_cnt());
  int32_t r = 0;
  if (tag == 5000 || tag == 5001) {
    FP_LOGD("receive FP_SERVICE_CONTROL_CMD_ENROLL_PAUSE or FP_SERVICE_CONTROL_CMD_ENROLL_RESUME, just set value and "
            "return");
    r = flow->service_control(tag, value);
  } else if (tag == 5026) {
    r = g_cached_injection_auth_match_fid.load();
  } else {
    std::lock_guard<std::mutex> guard(lock);
    const Unsupported *unsupported = nullptr;
    for (const Unsupported &u : kUnsupported)
      if (u.tag == tag) unsupported = &u;
    if (tag == 123) FP_LOGD("service_control delete all enrolled fids");
    if (tag == 125) FP_LOGD("service_control delete one enrolled fid: 0x%x", value);
    if (unsupported != nullptr) {
      if (unsupported->idle) goto_idle();
      FP_LOGI("%s", unsupported->text);
      if (unsupported->idle) worker->resume_thread();
      r = -1;
    } else if (tag == 100) {
      if (!get_fp_config_feature_navigator()) {
        FP_LOGI("navigator is not enable, but received FP_SERVICE_CONTROL_CMD_NAVIGATOR_ENABLE cmd");
      } else {
        goto_idle();
        worker->set_thread_default_task(value != 0 ? navigation : nullptr, this);
        worker->resume_thread();
      }
    } else if (tag == 104) {
      r = worker->has_default_task() ? 1 : 0;
    } else if (tag == 126 && value == 0) {
      r = 0;
    } else if (tag == 199) {
      r = flow->service_control(199, value);
    } else if (tag == 5011) {
      goto_idle();
      flow->print_system_info();
      worker->resume_thread();
    } else if (tag == 5012) {
      enable_logd_in_release_mode = value;
      FP_LOGI("FP_SERVICE_CONTROL_CMD_RELEASE_MODE_ENABLE_LOGD enable_logd_in_release_mode = %d", value);
    } else if (tag == 5018) {
      g_enable_report_auth_result = value;
    } else if (tag == 5020) {
      g_enable_report_ext_info = value;
    } else {
      goto_idle();
      r = flow->service_control(tag, value);
      worker->resume_thread();
    }
  }
  FP_LOGI("fp_operation:service_control,tag,tagname,value,result:[%d:%s,%d,%d]", tag, get_tag_desc(tag), value, r);
  return r;
}

void fpDameonImpl::dump_system() {
  FP_LOGI("--------------dump system info----------------");
  FP_LOGI("enable_logd_in_release_mode = %d", static_cast<int>(enable_logd_in_release_mode));
  FP_LOGI("g_hal_normal_mode = %d", g_hal_normal_mode.load());
  FP_LOGI("g_inject_enabled = %d", g_inject_enabled);
  FP_LOGI("g_inject_img_idx = %d", g_inject_img_idx);
  FP_LOGI("g_enable_report_auth_result = %d", g_enable_report_auth_result.load());
  FP_LOGI("g_enable_report_ext_info = %d", g_enable_report_ext_info.load());
  FP_LOGI("mgid = %d", mgid);
  FP_LOGI("mfid = %d", mfid);
  FP_LOGI("mtimeout = %d", mtimeout);
  FP_LOGI("start_svc2_flag = %d", start_svc2_flag.load());
  FP_LOGI("set_active_group_invoked = %d", set_active_group_invoked.load());
  flow->dump_system();
  FP_LOGI("-----------------dump over-------------------");
}
