#define FP_LOG_UNIT "fp_ext_svc2_bridge "
#include "fp_ext_svc2_bridge.h"

#include <device_paths.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fpTac_Impl.h"
#include "fpTestIntfTaImpl.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fpdaemon_Impl.h"
#include "fpworker.h"
#include "jni_util.h"

fpExtSvc2Api fp_ext_svc2_api_inst = {};

template <typename Call>
int fpExtSvc2Bridge::library_call(Call call) {
  if (daemon == nullptr) return call(this);
  fpDameonImpl::InterruptNotice notice(*daemon);
  return call(this);
}

namespace {

fpExtSvc2Bridge *g_non_tactra_bridge = nullptr;

// Forwards to the bridge in slot 0: -2 while there is none.
template <typename Op>
int forward(Op op) {
  fpExtSvc2Bridge *bridge = fp_ext_svc2_api_inst.bridge;
  return bridge != nullptr ? bridge->library_call(op) : -2;
}

std::string lib_path(const char *folder) {
  return device_paths::resolve(std::string(folder) + (is_64bit_system() ? "/lib64/" : "/lib/") + kFpExtSvc2LibName);
}

}  // namespace

extern "C" {
int ext_svc_ctrl(int tag, int value) { return forward([&](fpExtSvc2Bridge *b) { return b->svc_ctrl(tag, value); }); }
int ext_set_property(int tag, int value) {
  return forward([&](fpExtSvc2Bridge *b) { return b->set_property(tag, value); });
}
int ext_get_size(int *width, int *height) {
  return forward([&](fpExtSvc2Bridge *b) { return b->get_size(width, height); });
}
int ext_get_img_quality(int *area, int *condition, int *quality) {
  return forward([&](fpExtSvc2Bridge *b) { return b->get_img_quality(area, condition, quality); });
}
int ext_sensor_self_test() { return forward([](fpExtSvc2Bridge *b) { return b->sensor_self_test(); }); }
int ext_sensor_check_board() { return forward([](fpExtSvc2Bridge *b) { return b->sensor_check_board(); }); }
int ext_finger_detect_test() { return forward([](fpExtSvc2Bridge *b) { return b->finger_detect_test(); }); }
int ext_cancel() { return forward([](fpExtSvc2Bridge *b) { return b->cancel(); }); }
int ext_capture_raw_image(int mode) { return forward([&](fpExtSvc2Bridge *b) { return b->capture_raw_image(mode); }); }
int ext_ext_cmd(signed char *cmd, int cmd_len, signed char **out, int *out_len) {
  return forward([&](fpExtSvc2Bridge *b) { return b->ext_cmd(cmd, cmd_len, out, out_len); });
}
int ext_ext_cmd_int(int *cmd, int count) {
  return forward([&](fpExtSvc2Bridge *b) { return b->ext_cmd_int(cmd, count); });
}

void load_extsvc2_for_non_tactra() {
  if (g_non_tactra_bridge == nullptr) g_non_tactra_bridge = new fpExtSvc2Bridge();
  FP_LOGI("load_extsvc2_for_non_tactra finished,address of theSvc2Bridge=0x%p", static_cast<void *>(g_non_tactra_bridge));
}
}

int load_ext_svc2_lib(fpExtSvc2Api *api, void **handle) {
  FP_LOGD("load_ext_svc2_lib invoked");
  if (!is_64bit_system()) FP_LOGD("32bit system");
  std::string path = lib_path("/vendor");
  void *lib = dlopen(path.c_str(), RTLD_NOW);
  if (lib == nullptr) {
    FP_LOGD(" dlopen failed can't find hal so: %s, errno= %d, reason = %s, try system dir. . . ", path.c_str(), errno,
            dlerror());
    path = lib_path("/system");
    lib = dlopen(path.c_str(), RTLD_NOW);
    if (lib == nullptr) {
      const int err = errno != 0 ? errno : ENOENT;
      FP_LOGE(" dlopen failed can't find hal so: %s, errno= %d, reason = %s, can't start ext_svc2 service",
              path.c_str(), err, dlerror());
      return -err;
    }
  }
  FP_LOGD(" dlopen for fp_ext_svc2 lib success ");
  typedef int (*add_fn)(void *);
  typedef void (*init_fn)(fpExtSvc2Api *);
  auto add = reinterpret_cast<add_fn>(dlsym(lib, "add_fp_ext_svc2"));
  auto init = reinterpret_cast<init_fn>(dlsym(lib, "init_fp_ext_svc2_api_impl"));
  int r;
  if (add == nullptr || init == nullptr) {
    FP_LOGE(" dlopen can't get funcptr");
    FP_LOGE(" add_fp_ext_svc2=%p", reinterpret_cast<void *>(add));
    FP_LOGE(" init_fp_ext_svc2_api_impl=%p", reinterpret_cast<void *>(init));
    r = -22;
  } else if (add(reinterpret_cast<void *>(init)) != 0) {
    FP_LOGE(" load_ext_svc2_lib error");
    r = -1;
  } else {
    FP_LOGD(" add_fp_ext_svc2 ok");
    init(api);
    *handle = lib;
    return 0;
  }
  dlclose(lib);
  *handle = nullptr;
  FP_LOGD(" load_ext_svc2_lib exit ret = %d", r);
  return r;
}

fpExtSvc2Bridge::fpExtSvc2Bridge(thread_task *worker, fpTacImpl *flow, fpDameonImpl *daemon)
    : worker(worker), test_intf(flow != nullptr ? flow->get_test_intf() : nullptr), daemon(daemon) {
  FP_LOGD("fpExtSvc2Bridge(...) invoked");
  fpExtSvc2Api &api = fp_ext_svc2_api_inst;
  api.svc_ctrl = ext_svc_ctrl;
  api.set_property = ext_set_property;
  api.get_size = ext_get_size;
  api.get_img_quality = ext_get_img_quality;
  api.sensor_self_test = ext_sensor_self_test;
  api.sensor_check_board = ext_sensor_check_board;
  api.finger_detect_test = ext_finger_detect_test;
  api.cancel = ext_cancel;
  api.capture_raw_image = ext_capture_raw_image;
  api.ext_cmd = ext_ext_cmd;
  api.ext_cmd_int = ext_ext_cmd_int;
  load_and_log();
}

fpExtSvc2Bridge::fpExtSvc2Bridge() {
  FP_LOGD("fpExtSvc2Bridge() constructure invoked");
  load_and_log();
}

void fpExtSvc2Bridge::load_and_log() {
  fp_ext_svc2_api_inst.bridge = this;
  if (load_ext_svc2_lib(&fp_ext_svc2_api_inst, &lib_handle) == 0)
    FP_LOGI("fpExtSvc2 add to system manager success, supporting ext service now!!");
  else
    FP_LOGE("fpExtSvc2 add to system manager failed, DO NOT supports ext service!!!");
}

fpExtSvc2Bridge::~fpExtSvc2Bridge() {
  FP_LOGD("~fpExtSvc2Bridge invoked, lib_handle = %p", lib_handle);
  if (fp_ext_svc2_api_inst.bridge == this) fp_ext_svc2_api_inst.bridge = nullptr;
  cancel();
  delete test_intf;
  if (lib_handle != nullptr) {
    // The library's callbacks go with its code.
    fp_ext_svc2_api_inst.finger_detected = nullptr;
    fp_ext_svc2_api_inst.image_captured = nullptr;
    fp_ext_svc2_api_inst.ext_info = nullptr;
    dlclose(lib_handle);
  }
}

template <typename Call>
bool fpExtSvc2Bridge::locked_idle(Call call) {
  if (daemon == nullptr) {
    FP_LOGE("daemon_instance is NULL");
    return false;
  }
  daemon->lock_mutex();
  if (worker != nullptr) daemon->goto_idle();
  if (test_intf != nullptr) call();
  if (worker != nullptr) worker->resume_thread();
  daemon->unlock_mutex();
  return true;
}

bool fpExtSvc2Bridge::locked_queue(void (*task)(void *), int32_t mode) {
  if (daemon == nullptr) {
    FP_LOGE("daemon_instance is NULL");
    return false;
  }
  daemon->lock_mutex();
  if (worker != nullptr) {
    daemon->goto_idle();
    // Set only once the previous task has ended: each capture runs in the
    // mode of the call that queued it.
    capture_mode = mode;
    worker->set_thread_task(task, this);
    worker->resume_thread();
  }
  daemon->unlock_mutex();
  return true;
}

int fpExtSvc2Bridge::svc_ctrl(int tag, int value) {
  FP_LOGD("svc_ctrl,tag=%d,value = %d", tag, value);
  if (daemon == nullptr) {
    FP_LOGE("daemon_instance is NULL");
    return -1;
  }
  const int r = daemon->service_control(tag, value);
  FP_LOGD("svc_ctrl,ret = %d,tag=%d,value = %d", r, tag, value);
  return r;
}

int fpExtSvc2Bridge::set_property(int tag, int value) {
  FP_LOGD("set_property,tag=%d,value=%d", tag, value);
  int r = -1;
  if (!locked_idle([&] { r = test_intf->do_set_property_cmd(tag, value); })) return -1;
  FP_LOGD("set_property,tag=%d,value=%d-->%d", tag, value, r);
  return r;
}

int fpExtSvc2Bridge::get_size(int *width, int *height) {
  FP_LOGD("get_size");
  int r = -1;
  if (!locked_idle([&] { r = test_intf->do_get_size_cmd(width, height); })) return -1;
  FP_LOGD("get_size,ret=%d,width=%d, height=%d", r, width != nullptr ? *width : 0, height != nullptr ? *height : 0);
  return r;
}

int fpExtSvc2Bridge::get_img_quality(int *area, int *condition, int *quality) {
  FP_LOGD("get_img_quality invoked");
  int r = -1;
  if (!locked_idle([&] { r = test_intf->do_get_image_quality_cmd(area, condition, quality); })) return -1;
  FP_LOGD("get_img_quality,ret=%d,area=%d,codition=%d,quality=%d", r, area != nullptr ? *area : 0,
          condition != nullptr ? *condition : 0, quality != nullptr ? *quality : 0);
  return r;
}

int fpExtSvc2Bridge::sensor_self_test() {
  FP_LOGD("sensor_self_test");
  int result = -1;
  locked_idle([&] { test_intf->do_selftest_cmd(&result); });
  FP_LOGD("sensor_self_test result = %d", result);
  return result;
}

int fpExtSvc2Bridge::sensor_check_board() {
  FP_LOGD("sensor_check_board");
  int result = -1;
  locked_idle([&] { test_intf->do_checkboard_cmd(&result); });
  FP_LOGD("sensor_check_board test_result = %d", result);
  return result;
}

int fpExtSvc2Bridge::finger_detect_test() {
  FP_LOGD("finger_detect_test");
  locked_queue(finger_detect_func_bridge);
  return 0;
}

int fpExtSvc2Bridge::cancel() {
  FP_LOGD("cancel");
  if (daemon != nullptr && worker != nullptr) {
    daemon->goto_idle();
    worker->resume_thread();
  }
  return 0;
}

int fpExtSvc2Bridge::capture_raw_image(int mode) {
  FP_LOGD("capture_raw_image,mode = %d", mode);
  locked_queue(capture_image_func_bridge, mode);
  return 0;
}

int fpExtSvc2Bridge::ext_cmd(signed char *cmd, int cmd_len, signed char **out, int *out_len) {
  FP_LOGD("ext_cmd invoked,cmd_len = %d", cmd_len);
  if (cmd == nullptr || out == nullptr || out_len == nullptr || cmd_len < 8) return -22;
  int32_t header[2];
  memcpy(header, cmd, sizeof header);
  // The length word must fit the bytes the caller handed over.
  if (header[1] < 0 || header[1] > cmd_len - 8) {
    FP_LOGE("ext_cmd length %d exceeds cmd_len %d", header[1], cmd_len);
    return -22;
  }
  *out = nullptr;
  *out_len = 0;
  int r = -22;
  uint8_t *data = nullptr;
  uint32_t data_len = 0;
  locked_idle([&] {
    r = test_intf->do_ext_cmd(header[0], header[1], reinterpret_cast<uint8_t *>(cmd + 8), &data, &data_len);
  });
  *out = reinterpret_cast<signed char *>(data);
  *out_len = static_cast<int>(data_len);
  FP_LOGD(" do_ext_cmd result=%d,*ret_data_len=%d,*ret_data=%p", r, *out_len, static_cast<void *>(*out));
  return r;
}

int fpExtSvc2Bridge::ext_cmd_int(int *, int count) {
  FP_LOGD("ext_cmd_int invoked,cmd_cnt = %d, not implemented", count);
  locked_idle([] {});
  return -22;
}

void fpExtSvc2Bridge::finger_detect_func_bridge(void *arg) {
  auto *self = static_cast<fpExtSvc2Bridge *>(arg);
  int value = -1;
  if (self->test_intf != nullptr) self->test_intf->finger_detect_func(0, &value);
  FP_LOGD("fp_svc_passive_rpt finger detected :%d", value);
  if (fp_ext_svc2_api_inst.finger_detected != nullptr) fp_ext_svc2_api_inst.finger_detected(value);
}

void fpExtSvc2Bridge::capture_image_func_bridge(void *arg) {
  auto *self = static_cast<fpExtSvc2Bridge *>(arg);
  FP_LOGD("capture_image_func_bridge, ca_malloc_cnt:%d", get_malloc_cnt());
  const int size = get_retrive_img_buffer_size();
  auto *buf = static_cast<char *>(fp_malloc(static_cast<size_t>(size)));
  fp_capture_image_data data{-16, 0, reinterpret_cast<uint8_t *>(buf)};
  if (buf == nullptr) {
    data.result = -12;
  } else {
    memset(buf, 0, static_cast<size_t>(size));
    if (self->test_intf != nullptr) self->test_intf->capture_image_func(self->capture_mode, &data);
  }
  if (fp_ext_svc2_api_inst.image_captured != nullptr) {
    FP_LOGD("fp_svc_passive_rpt img captured result = %d, img_len=%d", data.result, data.len);
    const int length = data.len < 0 ? 0 : data.len > size ? size : data.len;
    fp_ext_svc2_api_inst.image_captured(data.result, buf, length);
  }
  fp_free(buf);
}

int fpExtSvc2Bridge::send_captured_image_passively(int result, char *data, int length) {
  if (fp_ext_svc2_api_inst.image_captured != nullptr) {
    FP_LOGD("send_captured_image_passively img captured result = %d, img_len=%d", result, length);
    fp_ext_svc2_api_inst.image_captured(result, data, length);
  }
  return 0;
}

int fpExtSvc2Bridge::report_ext_info(int subid, int *info) {
  const int length = info != nullptr && info[0] > 0 ? info[0] : 0;
  FP_LOGD("fp_svc_passive_rpt ext_info, subid:%d, additional_len:%d ", subid, length);
  if (fp_ext_svc2_api_inst.ext_info == nullptr) return 0;
  auto *block = static_cast<uint8_t *>(calloc(static_cast<size_t>(length) + 8, 1));
  if (block == nullptr) {
    FP_LOGE("allocate memory error");
    return -12;
  }
  memcpy(block, &subid, sizeof subid);
  if (length > 0) {
    memcpy(block + 4, &length, sizeof length);
    memcpy(block + 8, info + 1, static_cast<size_t>(length));
  }
  fp_ext_svc2_api_inst.ext_info(reinterpret_cast<int *>(block), length + 8);
  free(block);
  return 0;
}
