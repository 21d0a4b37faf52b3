// The sensor object: turns the trusted application's low-level commands into
// waiting for a finger, waiting for its lift and capturing one image, each
// wait asleep in the device driver's interrupt wait so that it can be
// cancelled from another thread (the proxy's set_stop_status). tactraBasic
// holds what every sensor keeps and the capture flow; the sensor types
// derive from it (fp_sensor_capacity.h). The TA proxy makes the sensor of
// the configured type and owns it; every operation runs on the operation
// thread under the daemon lock.
//
// Results: 0 success, -2 a TA command could not be sent (or a wait this
// class does not implement), -8 low image quality, -22 unsupported, -151
// finger moved or lifted too early, -2016 stopped through the proxy's stop
// flag, 11 not (enough) finger, 2018 a wait ended because the screen came
// on.
#pragma once

#include <stdint.h>

#include "fpTaProxy.h"
#include "fp_export.h"

class fpGpioHalBase;
class fpTaCmdProcessor;
class fpTaEntryProxy;
class fpTacImpl;

// The capture results the operation flow acts on.
inline constexpr int kFpStopped = -2016;      // stopped through the proxy's stop flag
inline constexpr int kFpFingerMoved = -151;   // finger moved or lifted too early

// Milliseconds the last image capture took (written by every capture, read
// by enrolment, authentication and the assistant on the same thread).
FP_EXPORT extern int32_t g_capture_image_time;

// Reports an acquired message with code to the operation flow that owns the
// sensor (construct_acquire_msg, then notify_msg). The operation-flow unit
// defines it; until that is linked in, a default that reports nothing
// stands in.
void notify_acquired_to_owner(fpTacImpl *owner, int code);

class tactraBasic {
 public:
  // None of the four objects is owned.
  tactraBasic(fpTaCmdProcessor *processor, fpGpioHalBase *gpio, fpTaEntryProxy *proxy, fpTacImpl *owner)
      : processor(processor), gpio(gpio), proxy(proxy), owner(owner) {}
  virtual ~tactraBasic() = default;
  tactraBasic(const tactraBasic &) = delete;
  tactraBasic &operator=(const tactraBasic &) = delete;

  // In slot order.
  // The finger waits and the presence check of a sensor type; -2 here.
  virtual int CaptureWaitFingerDown();
  virtual int CaptureWaitFingerUp();
  // mode 0: is a finger down; 2: has it been lifted.
  virtual int check_finger_present_status(int mode);
  // Sends the capture command and keeps its time in g_capture_image_time:
  // the TA's status (0 captured, 1 finger lost, 8 or 9 low quality, other
  // failures).
  virtual int CaptureImageExecution(int style, int purpose, bool flag, int index);
  // capture_style bit 0: first wait for the lift; bit 1: wait for the
  // finger to come down (else a missing finger is -151). Reports the
  // configured finger-down and finger-up acquired codes to the owner.
  virtual int capture_img(int capture_style, int purpose, bool flag, int index);
  // Stores the captured image when that is configured: 0.
  virtual int on_capture_img_finished(int reason, char *text);
  // The factory capture. flags bit 0 enhance, bit 1 no finger-down wait,
  // bit 2 no lift wait first. Unless stopped, the image is fetched and
  // copied into data->buf, at most get_retrive_img_buffer_size() bytes
  // (the size of the callers' buffers), data->len set to the bytes copied.
  // The status is stored in data->result and returned; -22 for null data.
  virtual int capture_img_tool(int flags, fp_capture_image_data *data);
  // Tag 1000: one presence check, then deep sleep; the check's result.
  // Any other tag: -22.
  virtual int service_control(int tag, int value);
  // -22 here.
  virtual int nav_loop();
  virtual int recved_byte_data_cmd(int a, int b, unsigned char *in, int in_len, unsigned char **out,
                                   unsigned int *out_len);  // -22
  // *out = 0: 0 (-22 for null).
  virtual int get_sensor_specific_para(int *out);
  virtual void after_sensor_open();  // nothing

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

 private:
  // Fetches the last capture's image into data (step 4 of the factory
  // capture).
  void fetch_tool_image(int enhancement, fp_capture_image_data *data);
};
