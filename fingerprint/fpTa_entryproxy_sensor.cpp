// The entry TA proxy: sensor tests, TA properties, service-control tags and
// the retrieval of captured images.
#define FP_LOG_UNIT "fpTa_entryproxy "

#include <string.h>

#include "fpGpioHal_base.h"
#include "fpTa_entryproxy.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fp_sensor_basic.h"
#include "fp_xml_paser.h"
#include "jni_util.h"

namespace {

constexpr int kTagSelfTest = 3;
constexpr int kTagPixelWidth = 10;
constexpr int kTagEngineerEnroll = 13;
constexpr int kTagSystemInfo = 19;
constexpr int kGreyPixel = 127;
constexpr int kChunkOutOfStep = -505;

// The injection image: kept for the injection tests, read by nobody else.
struct {
  int32_t len;
  uint8_t data[kFpInjectImageMax];
} g_inject_image;

}  // namespace

size_t fpTaEntryProxy::image_bytes(int width, int height) const {
  if (width < 1 || height < 1) return 0;
  const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * (sensor_img_bit_width != 0 ? 2 : 1);
  return n <= kFpMaxImageBytes ? static_cast<size_t>(n) : 0;
}

int32_t fpTaEntryProxy::hal_configuration(int tag, int value) {
  if (!guarded()) return -2;
  FP_LOGD("hal_configuration enter  tag = %d value = %d ", tag, value);
  if (processor->constructSetProperityCmd(tag, value) != 0) {
    FP_LOGE("constructSetProperityCmd error");
    return -12;
  }
  uint32_t answer = 0;
  if (processor->sendCmd() != 0 || processor->process_one_par_rsp(&answer) != 0) {
    FP_LOGE("send cmd error");
    return -5;
  }
  FP_LOGD("hal_configuration tag = %d value = %d rsp = %d", tag, value, static_cast<int>(answer));
  return static_cast<int32_t>(answer);
}

int fpTaEntryProxy::check_board() {
  gpio_hal->ChipGpioReset();
  gpio_hal->EnableSPICLK();
  const int r = processor->send_cmd_no_payload(TCI_FP_CMD_CHECK_BOARD);
  if (r != 0)
    FP_LOGE("do_check_board_cmd ERROR!!");
  else
    FP_LOGD("do_check_board_cmd OK!!");
  deep_sleep();
  return r;
}

int fpTaEntryProxy::self_test() {
  gpio_hal->ChipGpioReset();
  gpio_hal->EnableSPICLK();
  int r;
  uint32_t answer = 0;
  if (processor->constructSetProperityCmd(kTagSelfTest, 0) != 0) {
    r = -2;
  } else if (processor->sendCmd() != 0 || processor->process_one_par_rsp(&answer) != 0) {
    r = -5;
  } else {
    r = static_cast<int>(answer);
    FP_LOGD("SET_PROPERTY_CMD_SELFTEST,result = %d", r);
  }
  if (r != 0) FP_LOGE("doSelftestCmd ERROR!! :%d", r);
  deep_sleep();
  return r;
}

int32_t fpTaEntryProxy::finger_detect_test() {
  if (!guarded()) return -2;
  int r = -22;
  if (sensor != nullptr)
    r = get_fp_config_feature_enable_block_finger_detect_test() ? sensor->CaptureWaitFingerDown()
                                                                  : sensor->check_finger_present_status(0);
  deep_sleep();
  return r;
}

int32_t fpTaEntryProxy::deep_sleep() {
  gpio_hal->ChipGpioReset();
  gpio_hal->SetCPUBoost(false);
  gpio_hal->EnableSPICLK();
  const int r = processor->send_cmd_no_payload(TCI_FP_CMD_DEEP_SLEEP);
  gpio_hal->DisableSPICLK();
  if (r != 0) FP_LOGE("deep_sleep ERROR!! :%d", r);
  return r;
}

int32_t fpTaEntryProxy::get_image_size(int *width, int *height) {
  if (!guarded()) return -2;
  if (width == nullptr || height == nullptr) return -22;
  if (sensor_width == 0 || sensor_height == 0) {
    int w = 0, h = 0;
    if (processor->send_cmd_no_payload(TCI_FP_CMD_GET_IMG_FORMAT) != 0 || processor->processGetImgFormatRsp(&w, &h) != 0)
      return 0;
    sensor_width = static_cast<uint32_t>(w);
    sensor_height = static_cast<uint32_t>(h);
  }
  *width = static_cast<int>(sensor_width);
  *height = static_cast<int>(sensor_height);
  return 0;
}

int32_t fpTaEntryProxy::get_image_quality(int *area, int *condition, int *quality) {
  if (!guarded()) return -2;
  if (area == nullptr || condition == nullptr || quality == nullptr) return -22;
  if (processor->send_cmd_no_payload(TCI_FP_CMD_GET_IMAGE_QUALITY) != 0 ||
      processor->processGetImageQualityRsp(area, condition, quality) != 0) {
    FP_LOGE("do_get_image_quality_cmd ERROR!!");
    return -2;
  }
  FP_LOGD("do_get_image_quality_cmd End area:%d, condition:%d, quality:%d", *area, *condition, *quality);
  return 0;
}

int32_t fpTaEntryProxy::finger_detect_val_debug(int gain, int shift, int pixctl, uint8_t *, int size) {
  if (!guarded()) return -2;
  FP_LOGD("finger_detect_val_debug gain:%d, shift:%d, pixctl:%d, size:%d", gain, shift, pixctl, size);
  FP_LOGI("%s is disabled in release mode", __PRETTY_FUNCTION__);
  return -22;
}

int fpTaEntryProxy::dbg_finger_status_verficate(int) {
  FP_LOGI("dbg_finger_status_verficate unsupported in release mode!!");
  return -2;
}

int32_t fpTaEntryProxy::service_control(int tag, int value) {
  if (!guarded()) return -2;
  FP_LOGD("fpTaEntryProxy::service_control invoked,para1= %d,para2 = %d", tag, value);
  // Tags the proxy answers itself; the name is logged with the result of
  // the first group.
  struct Tag {
    int tag;
    const char *logged_name;  // null: no result line
    int32_t (*answer)(fpTaEntryProxy *, int);
  };
  static const Tag kTags[] = {
      {110, "FP_SERVICE_CONTROL_CMD_CHECK_BOARD", [](fpTaEntryProxy *p, int) { return p->check_board(); }},
      {111, "FP_SERVICE_CONTROL_CMD_SELF_TEST", [](fpTaEntryProxy *p, int) { return p->self_test(); }},
      {112, "FP_SERVICE_CONTROL_CMD_FINGER_DETECT_TEST",
       [](fpTaEntryProxy *p, int) { return p->finger_detect_test(); }},
      {113, nullptr,
       [](fpTaEntryProxy *, int) {
         FP_LOGE("Can not perform capture image test in Release mode");
         return -22;
       }},
      {114, "FP_SERVICE_CONTROL_CMD_GET_HW_ID",
       [](fpTaEntryProxy *p, int) { return static_cast<int32_t>(p->chip_hardware_id); }},
      {115, "FP_SERVICE_CONTROL_CMD_GET_SENSOR_ID",
       [](fpTaEntryProxy *p, int) { return static_cast<int32_t>(p->chip_sensor_id); }},
      {116, nullptr, [](fpTaEntryProxy *, int) { return get_fp_config_feature_sensor_type(); }},
      {121, "FP_SERVICE_CONTROL_CMD_GET_IMG_BIT_WIDTH",
       [](fpTaEntryProxy *p, int) { return p->hal_configuration(kTagPixelWidth, 0); }},
      {122, nullptr,
       [](fpTaEntryProxy *p, int v) {
         p->hal_configuration(kTagEngineerEnroll, v);
         FP_LOGD(" FP_SERVICE_CONTROL_CMD_ENGINEER_MODE_ENROLL_TEST , ret = %d", 0);
         return 0;
       }},
      {124, nullptr, [](fpTaEntryProxy *p, int) { return p->tee_enroll_cnt; }},
      {126, nullptr,
       [](fpTaEntryProxy *p, int v) { return v >= 1 && v <= 3 ? p->hal_configuration(kTagSystemInfo, v) : -22; }},
      {5014, nullptr,
       [](fpTaEntryProxy *, int v) {
         g_inject_img_idx = v;
         return 0;
       }},
      {5021, nullptr, [](fpTaEntryProxy *p, int v) { return p->dbg_finger_status_verficate(v); }},
      {5024, nullptr, [](fpTaEntryProxy *, int) { return g_injection_time_info; }},
      {5025, nullptr, [](fpTaEntryProxy *p, int) { return static_cast<int32_t>(p->cached_enrolled_fid_num); }},
  };
  for (const Tag &t : kTags) {
    if (t.tag != tag) continue;
    const int32_t r = t.answer(this, value);
    if (t.logged_name != nullptr) FP_LOGD("service_control %s received,result = %d", t.logged_name, r);
    return r;
  }
  return sensor != nullptr ? sensor->service_control(tag, value) : -22;
}

int fpTaEntryProxy::retrive_bmp(uint8_t **out, size_t *len, int enhancement, int &must_free) {
  if (out == nullptr || len == nullptr) return -22;
  if (get_fp_config_feature_enable_get_raw_img_on_release_mode()) {
    uint8_t *data = nullptr;
    uint64_t n = 0;
    if (processor->send_cmd_one_par(TCI_FP_CMD_RETRIEVE_IMG, enhancement) != 0 ||
        processor->process_retrive_bmp_rsp(&data, &n) != 0)
      return 0;
    *out = data;
    *len = static_cast<size_t>(n);
    must_free = 0;
    FP_LOGD("retrive bmp buffer len = %zu, sensor_bit_width = %d, img_enhancement=%d", *len,
            static_cast<int>(sensor_img_bit_width), enhancement);
    return 0;
  }
  int width = 0, height = 0;
  get_image_size(&width, &height);
  FP_LOGI("get img in Release mode, return pure gray image data");
  const size_t n = image_bytes(width, height);
  if (n == 0) return -22;
  auto *grey = static_cast<uint8_t *>(fp_malloc(n));
  if (grey == nullptr) return -12;
  memset(grey, kGreyPixel, n);
  *out = grey;
  *len = n;
  must_free = 1;
  return 0;
}

int fpTaEntryProxy::split_transfer_bmp(uint8_t **out, size_t *len, int enhancement) {
  if (out == nullptr || len == nullptr) return -22;
  int width = 0, height = 0;
  get_image_size(&width, &height);
  const size_t n = image_bytes(width, height);
  if (n == 0) return -22;
  auto *buf = static_cast<uint8_t *>(fp_malloc(n));
  if (buf == nullptr) return -12;
  if (!get_fp_config_feature_enable_get_raw_img_on_release_mode()) {
    FP_LOGI("get img in Release mode, return pure gray image data");
    memset(buf, kGreyPixel, n);
  } else {
    for (size_t filled = 0, remaining = n; remaining != 0;) {
      const size_t expected = remaining < MAX_STORE_CHUNK ? remaining : MAX_STORE_CHUNK;
      FP_LOGD("remaining:%zd, chunk_size:%zd, buff_len:%zd, MAX_STORE_CHUNK:%d", remaining, expected, filled,
              static_cast<int>(MAX_STORE_CHUNK));
      const int r = processor->send_cmd_one_par(TCI_FP_CMD_GET_IMG_CHUNK, enhancement);
      if (r != 0) {
        FP_LOGE("send TCI_FP_CMD_GET_IMG_CHUNK error:%d", r);
        fp_free(buf);
        return r;
      }
      uint8_t *data = nullptr;
      uint64_t got = 0;
      uint32_t ta_remaining = 0;
      if (processor->process_get_byte_array_rsp(&data, &got, &ta_remaining) != 0 || data == nullptr ||
          got != expected) {
        FP_LOGE("get template array failed! chunk_size:%zu, buff_len:%zu", expected, filled);
        fp_free(buf);
        return -2;
      }
      remaining -= expected;
      if (ta_remaining != remaining) {
        FP_LOGE("%s, remaning data size out of sync, expected %zu, got %d", __PRETTY_FUNCTION__, remaining,
                static_cast<int>(ta_remaining));
        fp_free(buf);
        return kChunkOutOfStep;
      }
      memcpy(buf + filled, data, expected);
      filled += expected;
      FP_LOGD("get template array OK! buff_len:%zu", filled);
    }
  }
  *out = buf;
  *len = n;
  return 0;
}

int fpTaEntryProxy::get_captured_img_from_ta(uint8_t *path) {
  const int enhancement = get_fp_config_feature_enhancement_bmp_before_save();
  int width = 0, height = 0;
  uint8_t *data = nullptr;
  size_t len = 0;
  int must_free = 0;
  if (get_image_size(&width, &height) == 0) {
    if (get_fp_config_feature_limited_memory_device()) {
      if (split_transfer_bmp(&data, &len, enhancement) == 0) must_free = 1;
    } else {
      retrive_bmp(&data, &len, enhancement, must_free);
    }
  }
  if (data == nullptr || len == 0 || width < 1) {
    if (must_free) fp_free(data);
    FP_LOGE("retrive image error");
    return -22;
  }
  const int bmp_height = static_cast<int>(len / static_cast<size_t>(width));
  FP_LOGD("retrive bmp size = %zu,sensor_img_bit_width= %d, save_bmp_height= %d", len,
          static_cast<int>(sensor_img_bit_width), bmp_height);
  const char *file = reinterpret_cast<const char *>(path);
  if (sensor_img_bit_width != 0)
    TIFFSaveFile(width, height, 16, data, file);
  else
    save_bmp(file, data, width, bmp_height);
  if (must_free) fp_free(data);
  return 0;
}

const char *fpTaEntryProxy::get_img_suffix() { return sensor_img_bit_width != 0 ? "tiff" : "bmp"; }

void fpTaEntryProxy::inject_img_data(int, int, int len, uint8_t *data) {
  if (len < 0 || len > kFpInjectImageMax || (data == nullptr && len != 0)) {
    FP_LOGE("inject_img_data too long, cant perform injectin test!!");
    return;
  }
  FP_LOGD("inject_img_data invoked, data_len = %d", len);
  g_inject_image.len = len;
  if (len != 0) memcpy(g_inject_image.data, data, static_cast<size_t>(len));
}

int fpTaEntryProxy::after_image_captured() {
  FP_LOGD("after_image_captured invoked, inject img to ta,idx = %d", g_inject_img_idx);
  return get_stop_status() ? -2016 : 0;
}
