// The operation flow: carries out the fingerprint operations that the daemon
// queues on its worker thread or runs under its lock (opening, enrolment,
// enumeration, removal, the authenticator id, the active group, pause and
// resume of enrolment, the service-control tags that reach the TA), and
// builds every message the HAL reports.
//
// Owns the TA proxy (made by create_ta_proxy, which starts the TA), the
// assistant, the enrolment capture timer and the authentication helper.
// Used by one thread at a time (the worker, or a caller under the daemon
// lock), except tags 5000/5001 (the enrol running flag, atomic) and the
// capture timer's handler, which goes through the daemon's cancel.
//
// Results: 0, or negative errno-style codes: -5 a removal failed, -22 the
// enrolment was not authorised, -28 an enrolment could not start, -110 the
// TA's time-out, -601 stored templates of another version, -2016 cancelled.
#pragma once

#include <hardware/fingerprint.h>
#include <stdint.h>

#include <atomic>

#include "fp_export.h"

class AuthenticateHelper;
struct big_data_result_t;
struct fp_lib_enroll_data_t;
class fpDameonImpl;
class fpTaProxy;
class fpTacAssistant;
class fpTestIntf;
class fp_timer;

// Shift register of match outcomes (1 recognised, 0 rejected; latest in
// bit 0), read by the daemon's pattern check.
extern uint32_t g_match_behavior_record;

// The initial authenticator id, before the TA has been asked.
inline constexpr uint64_t kFpInitialAuthenticatorId = 0x0123456789ABCDEFull;
// The most finger ids enumeration and removal read.
inline constexpr int kFpMaxFids = 20;

// Fills the statistics record of one enrolment step (type 'E', the steps,
// the score, the result, fid 0 and the current capture image's name).
void fill_enroll_record(big_data_result_t *record, const fp_lib_enroll_data_t &data);

class fpTacImpl {
 public:
  // Makes the proxy (starting the TA). When the proxy's start-up failed the
  // flow has no assistant, timer or helper: only open_hal (which then gives
  // 0) may be called before it is destroyed.
  explicit fpTacImpl(fpDameonImpl *daemon);
  virtual ~fpTacImpl();
  fpTacImpl(const fpTacImpl &) = delete;
  fpTacImpl &operator=(const fpTacImpl &) = delete;

  // The proxy's answer: 0x77777777 opened, 0 failed.
  int64_t open_hal();
  int32_t close_hal();  // 0
  void set_stop_status(bool stop);
  uint64_t get_authenticator_id();
  // The challenge (kept for the dump).
  uint64_t pre_enroll();
  // The proxy's result; refreshes the authenticator id.
  int32_t set_active_group(int gid, char *path);
  int32_t get_enrolled_fids(int *fids, int capacity, int *count);
  // Runs one enrolment to its end, reporting through messages: 0 stored;
  // -22 not authorised; -28 not started; -601; -2016 cancelled; a store
  // failure; or the last capture failure after 100 in a row.
  int32_t enroll(const hw_auth_token_t *hat, int gid, int timeout);
  // The authentication helper's request.
  int32_t authenticate(uint64_t operation_id, int gid);
  // One enumerating message per finger (one with fid 0 for none): 0, or
  // -2016 when stopped.
  int32_t enumerate();
  // Removes fid (0: every finger) from gid, with messages when notify is
  // set: 0; -5 when the TA fails; -2 (not found) for a fid that is not
  // enrolled, reported as error 6; -2016 when stopped.
  int32_t delete_fid(int gid, int fid, bool notify);
  // Captures one image, retrying up to six times on quality 8: 0 (acquired
  // good sent), 8 (acquired insufficient sent), or the proxy's failure.
  int32_t capture_img(int capture_style, int purpose, bool flag, int index);
  // The assistant's injection tests (-22 without an assistant).
  int32_t injection_authenticate(int clear_fifo_on_unmatch, int skip_capture);
  int32_t injection_enroll(int operation);
  // Takes the proxy's current authenticator id as the cached one.
  void refresh_authenticator_id();
  int32_t navigation_loop();
  void finger_detect(void (*cb)(int));
  // 5000 pause and 5001 resume enrolment (0), 199 the helper's counters,
  // any other tag the proxy's.
  int32_t service_control(int tag, int value);
  int32_t push_gain_shift_pixctl(int gain, int shift, int pixctl, char *buf, int size);
  fpTestIntf *get_test_intf();
  // Hands msg to the daemon (nothing for null).
  void notify_msg(fingerprint_msg_t *msg);
  void print_basic_info();
  int print_system_info();  // 0
  void dump_system();

  // Destroys the capture timer, waiting for a running expiry (which goes
  // through the daemon's cancel). The daemon calls it, with the worker
  // idle, before it tears the worker down.
  void release_capture_timer();

  fpTaProxy *get_proxy() const { return proxy; }
  fpTacAssistant *get_assistant() const { return assistant; }
  AuthenticateHelper *get_auth_helper() const { return helper; }
  int get_active_group() const { return active_gid; }

  // Message constructors: clear all 88 bytes, log one line, fill.
  static void construct_acquire_msg(fingerprint_msg_t *msg, int code);
  static void construct_error_msg(fingerprint_msg_t *msg, int code);
  // Samples remaining: total - enrolled, or total - 1 for enrolled 0 while
  // the duplicate-clear feature is off.
  static void construct_enrolling_msg(fingerprint_msg_t *msg, int gid, int fid, int enrolled, int total);
  static void construct_remove_msg(fingerprint_msg_t *msg, int gid, int fid, int remaining);
  static void construct_enumerating_msg(fingerprint_msg_t *msg, int gid, int fid, int remaining);
  // Also shifts the outcome into g_match_behavior_record and checks the
  // pattern.
  static void construct_match_msg(fingerprint_msg_t *msg, int gid, int fid, const hw_auth_token_t *hat);
  static const char *get_acquire_msg_desc(int code);

  // Builds and sends one message.
  void send_acquired(int code);
  void send_error(int code);

  // The capture timer's expiry: time-out, then the daemon's cancel.
  static void enroll_capture_timeout_handler(void *flow);

 private:
  // One capture of the enrolment, under the capture timer when configured.
  int32_t enroll_capture(int style, bool slide, int index);
  // Finish of an enrolment: finish, refresh the id, deep sleep.
  int32_t finish_enroll(int32_t result);
  void send_enrolling(int gid, int fid, int enrolled, int total);

  fpDameonImpl *daemon;
  fpTaProxy *proxy = nullptr;
  fpTacAssistant *assistant = nullptr;
  fp_timer *capture_timer = nullptr;
  AuthenticateHelper *helper = nullptr;
  std::atomic<uint8_t> enroll_running{1};
  int32_t active_gid = -1;
  std::atomic<uint64_t> authenticator_id_cached{kFpInitialAuthenticatorId};
  uint64_t cached_pre_enroll_value = 0;
};
