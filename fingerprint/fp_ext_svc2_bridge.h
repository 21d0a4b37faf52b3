// The second extension service bridge: the factory and tool services
// offered through the optional library kFpExtSvc2LibName instead of the
// extension socket. The HAL loads the library at run time and hands it one
// table of function pointers, fp_ext_svc2_api_inst: the HAL's entry points
// go in, the library's three report callbacks come back. The library's own
// threads call the entry points; everything that reaches the sensor runs
// under the daemon lock.
#pragma once

#include <stdint.h>

#include "fp_export.h"

class fpDameonImpl;
class fpExtSvc2Bridge;
class fpTacImpl;
class fpTestIntf;
class thread_task;

inline constexpr char kFpExtSvc2LibName[] = "libfp_ext_svc2.so";
// The sub id of an authentication result among the extended information.
inline constexpr int kFpExtInfoAuthResult = 100;

// The table shared with the library: 17 pointer slots (136 bytes).
struct fpExtSvc2Api {
  fpExtSvc2Bridge *bridge;  // HAL: the current bridge, null while none
  void (*finger_detected)(int value);                        // library
  void (*image_captured)(int result, char *image, int length);  // library
  void (*ext_info)(int *block, int length);                   // library
  int (*svc_ctrl)(int tag, int value);
  int (*set_property)(int tag, int value);
  int (*get_size)(int *width, int *height);
  int (*get_img_quality)(int *area, int *condition, int *quality);
  int (*sensor_self_test)();
  int (*sensor_check_board)();
  int (*finger_detect_test)();
  int (*cancel)();
  int (*capture_raw_image)(int mode);
  // cmd holds the sub-command word, the length word n, then n bytes; at
  // most cmd_len bytes are read.
  int (*ext_cmd)(signed char *cmd, int cmd_len, signed char **out, int *out_len);
  int (*ext_cmd_int)(int *cmd, int count);
  void *reserved[2];
};
static_assert(sizeof(fpExtSvc2Api) == 136, "the library expects 17 slots");

extern "C" {
FP_EXPORT extern fpExtSvc2Api fp_ext_svc2_api_inst;

// Entry points stored in the table: each forwards to the bridge in slot 0,
// -2 while there is none. Without a daemon: -1 (svc_ctrl, set_property,
// get_size, get_img_quality, sensor_self_test, sensor_check_board), 0
// (finger_detect_test, cancel, capture_raw_image) or -22 (ext_cmd). An
// enrolment or authentication of the framework that one of them stops is
// reported to the framework as FINGERPRINT_ERROR_CANCELED, as cancel does.
FP_EXPORT int ext_svc_ctrl(int tag, int value);
FP_EXPORT int ext_set_property(int tag, int value);
FP_EXPORT int ext_get_size(int *width, int *height);
FP_EXPORT int ext_get_img_quality(int *area, int *condition, int *quality);
FP_EXPORT int ext_sensor_self_test();
FP_EXPORT int ext_sensor_check_board();
FP_EXPORT int ext_finger_detect_test();
FP_EXPORT int ext_cancel();
FP_EXPORT int ext_capture_raw_image(int mode);
FP_EXPORT int ext_ext_cmd(signed char *cmd, int cmd_len, signed char **out, int *out_len);
FP_EXPORT int ext_ext_cmd_int(int *cmd, int count);

// Creates a bridge without daemon for the rest of the process (used when
// opening the HAL failed).
FP_EXPORT void load_extsvc2_for_non_tactra();
}

class fpExtSvc2Bridge {
 public:
  // Fills the HAL's slots, puts itself into slot 0 and loads the library.
  // None of the three is owned; the flow's test interface is.
  fpExtSvc2Bridge(thread_task *worker, fpTacImpl *flow, fpDameonImpl *daemon);
  // Without daemon, worker or test interface; the HAL's slots stay as they
  // are.
  fpExtSvc2Bridge();
  // Clears slot 0, stops the worker's task, destroys the test interface and
  // closes the library (clearing the library's callback slots).
  virtual ~fpExtSvc2Bridge();
  fpExtSvc2Bridge(const fpExtSvc2Bridge &) = delete;
  fpExtSvc2Bridge &operator=(const fpExtSvc2Bridge &) = delete;

  int svc_ctrl(int tag, int value);
  int set_property(int tag, int value);
  int get_size(int *width, int *height);
  int get_img_quality(int *area, int *condition, int *quality);
  int sensor_self_test();
  int sensor_check_board();
  int finger_detect_test();
  int cancel();
  int capture_raw_image(int mode);
  // -22 for a null cmd or out pointer, a cmd_len below 8 or a length word
  // outside 0 .. cmd_len - 8.
  int ext_cmd(signed char *cmd, int cmd_len, signed char **out, int *out_len);
  int ext_cmd_int(int *cmd, int count);  // -22

  // Through the library's callbacks (nothing when the slot is empty): 0;
  // report_ext_info -12 without memory. info holds a length word n, then n
  // bytes; the library gets subid, then (n > 0) n and the bytes.
  int send_captured_image_passively(int result, char *data, int length);
  int report_ext_info(int subid, int *info);

  // Worker tasks (the argument is the bridge).
  static void finger_detect_func_bridge(void *bridge);
  static void capture_image_func_bridge(void *bridge);

  bool library_loaded() const { return lib_handle != nullptr; }

  // Runs call(this), the bridge operation of an entry point, as a call of
  // the library: an enrolment or authentication of the framework that it
  // stops is reported (fpDameonImpl::InterruptNotice). Its result. Used by
  // the entry points only (defined beside them).
  template <typename Call>
  int library_call(Call call);

 private:
  void load_and_log();
  // Under the daemon lock with the worker stopped: call; false (logged)
  // without a daemon.
  template <typename Call>
  bool locked_idle(Call call);
  // Under the daemon lock: stops the worker, sets the capture mode the task
  // reads, queues task, resumes it.
  bool locked_queue(void (*task)(void *), int32_t mode = 0);

  thread_task *worker = nullptr;
  fpTestIntf *test_intf = nullptr;
  fpDameonImpl *daemon = nullptr;
  int32_t capture_mode = 0;
  void *lib_handle = nullptr;
};

// Loads the library (the vendor folder first, then the system folder),
// calls its add_fp_ext_svc2 and hands it api through
// init_fp_ext_svc2_api_impl. 0; the negative errno when no library opens;
// -22 when a symbol is missing, -1 when add_fp_ext_svc2 answers non-zero
// (the library is closed again then). *handle receives the library.
int load_ext_svc2_lib(fpExtSvc2Api *api, void **handle);
