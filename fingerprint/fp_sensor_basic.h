// The sensor object: turns the trusted application's low-level commands into
// waiting for a finger, waiting for its lift and capturing one image, each
// wait asleep in the device driver's interrupt wait so that it can be
// cancelled. tactraBasic holds what every sensor keeps and the operations
// the TA proxy calls; the TA proxy makes the sensor of the configured type
// and owns it.
#pragma once

#include <stdint.h>

#include "fpTaProxy.h"

class fpGpioHalBase;
class fpTaCmdProcessor;
class fpTaEntryProxy;
class fpTacImpl;

class tactraBasic {
 public:
  // None of the four objects is owned.
  tactraBasic(fpTaCmdProcessor *processor, fpGpioHalBase *gpio, fpTaEntryProxy *proxy, fpTacImpl *owner)
      : processor(processor), gpio(gpio), proxy(proxy), owner(owner) {}
  virtual ~tactraBasic() = default;
  tactraBasic(const tactraBasic &) = delete;
  tactraBasic &operator=(const tactraBasic &) = delete;

  // In slot order. Results: 0 success, -2 a TA command failed, -8 low
  // image quality, -22 unsupported, -151 finger moved or lifted too early,
  // -2016 stopped through the proxy's stop flag, 11 not (enough) finger,
  // 2018 the wait ended because the screen came on.
  virtual int CaptureWaitFingerDown() = 0;
  virtual int CaptureWaitFingerUp() = 0;
  // mode 0: is a finger down; 2: has it been lifted.
  virtual int check_finger_present_status(int mode) = 0;
  virtual int CaptureImageExecution(int style, int purpose, bool flag, int index) = 0;
  // capture_style bit 0: first wait for the lift; bit 1: wait for the finger.
  virtual int capture_img(int capture_style, int purpose, bool flag, int index) = 0;
  virtual int on_capture_img_finished(int reason, char *text) = 0;
  // flags bit 0 enhance, bit 1 no finger-down wait, bit 2 no lift wait first.
  virtual int capture_img_tool(int flags, fp_capture_image_data *data) = 0;
  virtual int service_control(int tag, int value) = 0;
  virtual int nav_loop() = 0;
  virtual int recved_byte_data_cmd(int a, int b, unsigned char *in, int in_len, unsigned char **out,
                                   unsigned int *out_len) = 0;
  virtual int get_sensor_specific_para(int *out) = 0;
  virtual void after_sensor_open() = 0;

  // The TA's CAC mode (-1 until the proxy reads the TEE information).
  void set_sensor_info(int info) { sensor_info = info; }
  // Nothing to do for the sensors of this build.
  int set_sensor_cal_data(unsigned short) { return 0; }

 protected:
  fpTaCmdProcessor *processor;
  fpGpioHalBase *gpio;
  fpTaEntryProxy *proxy;
  fpTacImpl *owner;
  int32_t sensor_info = -1;
};
