// The factory test interface: the sensor tests that the extension services
// reach without the whole TA proxy. fpTestIntf is the interface and a null
// implementation; fpTestIntfTaImpl forwards to the entry proxy. The callers
// run their commands under the daemon lock.
#pragma once

#include <stdint.h>

#include "fpTaProxy.h"

class fpTaEntryProxy;

class fpTestIntf {
 public:
  fpTestIntf() = default;
  virtual ~fpTestIntf();
  fpTestIntf(const fpTestIntf &) = delete;
  fpTestIntf &operator=(const fpTestIntf &) = delete;

  // Null implementation: 160 x 160, 0.
  virtual int do_get_size_cmd(int *width, int *height);
  // The rest answer 0 and write nothing.
  virtual int do_set_property_cmd(int tag, int value);
  virtual int do_get_image_quality_cmd(int *area, int *condition, int *quality);
  virtual int capture_image_func(int mode, fp_capture_image_data *data);
  virtual int do_selftest_cmd(int *result);
  virtual int do_checkboard_cmd(int *result);
  virtual int finger_detect_func(int, int *result);
  virtual int do_ext_cmd(int subcommand, int additional_len, uint8_t *data, uint8_t **out, uint32_t *out_len);
};

class fpTestIntfTaImpl : public fpTestIntf {
 public:
  fpTestIntfTaImpl() = default;
  ~fpTestIntfTaImpl() override;
  void setTaProxy(fpTaEntryProxy *proxy) { ta_proxy = proxy; }

  // The proxy's get_image_size, hal_configuration, get_image_quality and
  // capture_img_tool, results unchanged (-22 before setTaProxy).
  int do_get_size_cmd(int *width, int *height) override;
  int do_set_property_cmd(int tag, int value) override;
  int do_get_image_quality_cmd(int *area, int *condition, int *quality) override;
  int capture_image_func(int mode, fp_capture_image_data *data) override;
  // The proxy's self_test, check_board and finger_detect_test: the result
  // is stored in *result (when given) and returned.
  int do_selftest_cmd(int *result) override;
  int do_checkboard_cmd(int *result) override;
  int finger_detect_func(int, int *result) override;
  // *out null and *out_len 0 first (both must be given, else -22). data
  // holds additional_len bytes. Sub-command 1: three words width, height,
  // length, then the image, which the proxy keeps as the injection image
  // (a length beyond the bytes given is refused with -22); 0. Sub-command
  // 4: the proxy's get_subtemplates_id into *out (the caller frees it with
  // free). Any other: -1.
  int do_ext_cmd(int subcommand, int additional_len, uint8_t *data, uint8_t **out, uint32_t *out_len) override;

 private:
  fpTaEntryProxy *ta_proxy = nullptr;
};
