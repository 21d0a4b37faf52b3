// The sensor base: the capture flow shared by every sensor type.
#define FP_LOG_UNIT " fp_sensor_basic "

#include "fp_sensor_basic.h"

#include <stdio.h>
#include <string.h>

#include "fpGpioHal_base.h"
#include "fpTa_commandprocessor.h"
#include "fpTa_entryproxy.h"
#include "fp_config.h"
#include "fp_log.h"
#include "jni_util.h"

int32_t g_capture_image_time = 0;

__attribute__((weak)) void notify_acquired_to_owner(fpTacImpl *, int) {}

namespace {

constexpr int kStopped = -2016;
constexpr int kFingerMoved = -151;
constexpr int kLowQuality = -8;
constexpr int kNotEnoughFinger = 11;
constexpr int kTagCheckFingerDown = 1000;
constexpr int kWaitModeHardwareCac = 3;
constexpr int kToolPurpose = 3;

// The capture's result for the TA's status: 1 (finger lost) -151, 8 and 9
// (low quality) -8, others unchanged.
int capture_result(int status) {
  if (status == 1) return kFingerMoved;
  if (status == 8 || status == 9) return kLowQuality;
  return status;
}

}  // namespace

int tactraBasic::CaptureWaitFingerDown() { return -2; }
int tactraBasic::CaptureWaitFingerUp() { return -2; }
int tactraBasic::check_finger_present_status(int) { return -2; }

int tactraBasic::CaptureImageExecution(int, int, bool, int) {
  const timeval start = ca_timer_start(nullptr);
  const int r = processor->send_cmd_no_payload(TCI_FP_CMD_CAPTURE_IMAGE);
  g_capture_image_time = ca_timer_end("KPI capture image end", start);
  return r;
}

int tactraBasic::capture_img(int capture_style, int purpose, bool flag, int index) {
  const int down_code = get_fp_config_feature_auth_hal_rptmsg_fingerdown();
  const int up_code = get_fp_config_feature_auth_hal_rptmsg_fingerup();
  FP_LOGI("capture_img invoked capture_style=%d,capture_purpose=%d", capture_style, purpose);
  const bool wait_for_finger = (capture_style & 2) != 0;
  int result = 0;
  if ((capture_style & 1) != 0) {
    result = CaptureWaitFingerUp();
    if (result == kStopped)
      FP_LOGD("CaptureWaitFingerUp be stopped!!!");
    else if (result != 0)
      FP_LOGE("CaptureWaitFingerUp error:%d", result);
  }
  bool finger_came = false;
  if (result == 0) {
    const int present = check_finger_present_status(0);
    if (present < 0) {
      result = present;
    } else if (present == kNotEnoughFinger && !wait_for_finger) {
      result = kFingerMoved;
    } else if (present != 0 && wait_for_finger) {
      result = CaptureWaitFingerDown();
      finger_came = result == 0;
    } else {
      finger_came = present == 0 && wait_for_finger;
    }
  }
  if (result == 0) {
    if (finger_came) {
      if (down_code > 0) notify_acquired_to_owner(owner, down_code);
    } else if (sensor_info == 0) {
      FP_LOGD("sw start hardware cac.");
      result = processor->send_cmd_one_par(TCI_FP_CMD_WAIT_FOR_FINGER, kWaitModeHardwareCac);
    }
  }
  if (result == 0) {
    gpio->SetCPUBoost(true);
    const int status = CaptureImageExecution(capture_style, purpose, flag, index);
    if (status == 0 && up_code > 0) notify_acquired_to_owner(owner, up_code);
    on_capture_img_finished(status, nullptr);
    if (status != 0) FP_LOGE("CaptureImageExecution error:%d", status);
    result = capture_result(status);
  }
  FP_LOGD("Capture Image End!!!!!!!res:%d", result);
  return result;
}

int tactraBasic::on_capture_img_finished(int, char *) {
  if (!get_fp_config_feature_store_captured_img()) return 0;
  char suffix[8] = {};
  snprintf(suffix, sizeof suffix, "%s", proxy->get_img_suffix());
  if (fp_global_env.hooks.on_generate_img_file_name != nullptr)
    fp_global_env.hooks.on_generate_img_file_name(reinterpret_cast<uint8_t *>(suffix));
  char path[sizeof fp_global_env.img_file_name];
  snprintf(path, sizeof path, "%s", get_capture_img_store_file_full_name());
  proxy->get_captured_img_from_ta(reinterpret_cast<uint8_t *>(path));
  return 0;
}

int tactraBasic::capture_img_tool(int flags, fp_capture_image_data *data) {
  if (data == nullptr) return -22;
  int status = 0;
  int style;
  if ((flags & 4) != 0) {
    style = (flags & 2) != 0 ? 0 : 2;
  } else {
    status = CaptureWaitFingerUp();
    if (status != 0) FP_LOGE("CaptureWaitFingerUp error, status:%d", status);
    style = (flags & 2) != 0 ? 1 : 3;
  }
  if (status == 0 && (flags & 2) == 0) {
    status = CaptureWaitFingerDown();
    if (status != 0) FP_LOGE("CaptureWaitFingerDown error status:%d!", status);
  }
  if (status == 0) {
    gpio->DisableSPICLK();
    gpio->ChipGpioReset();
    gpio->EnableSPICLK();
    if (processor->send_cmd_no_payload(TCI_FP_CMD_WAKEUP) != 0) {
      FP_LOGE("send TCI_FP_CMD_WAKEUP error!");
      status = -2;
    } else {
      status = CaptureImageExecution(style, kToolPurpose, false, 0);
    }
  }
  if (status != kStopped) fetch_tool_image(flags & 1, data);
  data->result = status;
  return status;
}

void tactraBasic::fetch_tool_image(int enhancement, fp_capture_image_data *data) {
  int width = 0, height = 0;
  proxy->get_image_size(&width, &height);
  data->len = 0;
  uint8_t *image = nullptr;
  size_t len = 0;
  int must_free = 0;
  if (get_fp_config_feature_limited_memory_device()) {
    if (proxy->split_transfer_bmp(&image, &len, enhancement) == 0) must_free = 1;
  } else {
    proxy->retrive_bmp(&image, &len, enhancement, must_free);
  }
  if (image != nullptr && data->buf != nullptr) {
    // The callers' buffers hold get_retrive_img_buffer_size() bytes.
    const size_t room = static_cast<size_t>(get_retrive_img_buffer_size());
    if (len > room) FP_LOGE("captured image of %zu bytes cut to the buffer's %zu bytes", len, room);
    const size_t n = len < room ? len : room;
    memcpy(data->buf, image, n);
    data->len = static_cast<int32_t>(n);
  }
  FP_LOGD("get bmp content OK!:width:%d, height:%d, len:%zu", width, height, len);
  if (must_free) fp_free(image);
}

int tactraBasic::service_control(int tag, int) {
  if (tag != kTagCheckFingerDown) return -22;
  const int r = check_finger_present_status(0);
  proxy->deep_sleep();
  FP_LOGD("check finger down result: %d", r);
  return r;
}

int tactraBasic::nav_loop() {
  FP_LOGI("nav_loop unsupported");
  return -22;
}

int tactraBasic::recved_byte_data_cmd(int, int, unsigned char *, int, unsigned char **, unsigned int *) { return -22; }

int tactraBasic::get_sensor_specific_para(int *out) {
  if (out == nullptr) return -22;
  *out = 0;
  return 0;
}

void tactraBasic::after_sensor_open() {}
