// Factory test interface.
#define FP_LOG_UNIT "fpTestIntfTaImpl "

#include "fpTestIntfTaImpl.h"

#include <string.h>

#include "fpTa_entryproxy.h"
#include "fp_log.h"

namespace {

constexpr int kNullImageSide = 160;
constexpr int kExtInjectImage = 1;
constexpr int kExtSubTemplates = 4;
constexpr int kInjectHeader = 12;

}  // namespace

fpTestIntf::~fpTestIntf() = default;

int fpTestIntf::do_get_size_cmd(int *width, int *height) {
  if (width != nullptr) *width = kNullImageSide;
  if (height != nullptr) *height = kNullImageSide;
  return 0;
}

int fpTestIntf::do_set_property_cmd(int, int) { return 0; }
int fpTestIntf::do_get_image_quality_cmd(int *, int *, int *) { return 0; }
int fpTestIntf::capture_image_func(int, fp_capture_image_data *) { return 0; }
int fpTestIntf::do_selftest_cmd(int *) { return 0; }
int fpTestIntf::do_checkboard_cmd(int *) { return 0; }
int fpTestIntf::finger_detect_func(int, int *) { return 0; }
int fpTestIntf::do_ext_cmd(int, int, uint8_t *, uint8_t **, uint32_t *) { return 0; }

fpTestIntfTaImpl::~fpTestIntfTaImpl() = default;

int fpTestIntfTaImpl::do_get_size_cmd(int *width, int *height) {
  FP_LOGD("do_get_size_cmd invoked");
  return ta_proxy != nullptr ? ta_proxy->get_image_size(width, height) : -22;
}

int fpTestIntfTaImpl::do_set_property_cmd(int tag, int value) {
  FP_LOGD("do_set_property_cmd invoked");
  return ta_proxy != nullptr ? ta_proxy->hal_configuration(tag, value) : -22;
}

int fpTestIntfTaImpl::do_get_image_quality_cmd(int *area, int *condition, int *quality) {
  FP_LOGD("do_get_image_quality_cmd invoked");
  return ta_proxy != nullptr ? ta_proxy->get_image_quality(area, condition, quality) : -22;
}

int fpTestIntfTaImpl::capture_image_func(int mode, fp_capture_image_data *data) {
  FP_LOGD("capture_image_func invoked");
  return ta_proxy != nullptr ? ta_proxy->capture_img_tool(mode, data) : -22;
}

namespace {

int stored(int r, int *result) {
  if (result != nullptr) *result = r;
  return r;
}

}  // namespace

int fpTestIntfTaImpl::do_selftest_cmd(int *result) {
  FP_LOGD("do_selftest_cmd invoked");
  return stored(ta_proxy != nullptr ? ta_proxy->self_test() : -22, result);
}

int fpTestIntfTaImpl::do_checkboard_cmd(int *result) {
  FP_LOGD("do_checkboard_cmd invoked");
  return stored(ta_proxy != nullptr ? ta_proxy->check_board() : -22, result);
}

int fpTestIntfTaImpl::finger_detect_func(int, int *result) {
  FP_LOGD("finger_detect_func invoked");
  return stored(ta_proxy != nullptr ? ta_proxy->finger_detect_test() : -22, result);
}

int fpTestIntfTaImpl::do_ext_cmd(int subcommand, int additional_len, uint8_t *data, uint8_t **out,
                                 uint32_t *out_len) {
  FP_LOGD("do_ext_cmd invoked subid = %d, additional_len = %d", subcommand, additional_len);
  if (out == nullptr || out_len == nullptr) return -22;
  *out = nullptr;
  *out_len = 0;
  if (ta_proxy == nullptr) return -22;
  if (subcommand == kExtInjectImage) {
    int32_t words[3];
    if (data == nullptr || additional_len < kInjectHeader) return -22;
    memcpy(words, data, sizeof words);
    if (words[2] < 0 || words[2] > additional_len - kInjectHeader) {
      FP_LOGE("do_ext_cmd image of %d bytes, but %d given", words[2], additional_len - kInjectHeader);
      return -22;
    }
    ta_proxy->inject_img_data(words[0], words[1], words[2], data + kInjectHeader);
    return 0;
  }
  if (subcommand == kExtSubTemplates) {
    int32_t para = 0;
    if (data != nullptr && additional_len >= 4) memcpy(&para, data, sizeof para);
    FP_LOGD("do_ext_cmd get sub templates id para:%d", para);
    return ta_proxy->get_subtemplates_id(out, out_len);
  }
  FP_LOGE("do_ext_cmd invoked unknown subid = %d, ingore it", subcommand);
  return -1;
}
