// The assistant of the operation flow: finger detection for factory tools,
// the image-area ratio of a match, and the reporting of authentication
// results and extended information to the extension services.
//
#pragma once

#include <stdint.h>

#include <atomic>

class fpDameonImpl;
class fpTaProxy;
class fpTacImpl;

// Written by the daemon's tags 5018 and 5020 on the callers' threads, read
// here and by the flow on the worker.
extern std::atomic<int32_t> g_enable_report_auth_result;
extern std::atomic<int32_t> g_enable_report_ext_info;
// The fid of the last match, -1 after an authentication starts (read by
// service-control tag 5026 on other threads, without the daemon lock).
extern std::atomic<int32_t> g_cached_injection_auth_match_fid;
// Whether an injection test runs (only logged outside the injection tests).
extern int32_t g_inject_enabled;
// The fid stored by the last completed injection enrolment.
extern int32_t g_injected_fid;

// The most finger ids compared by sync_fp_with_xml on each side.
inline constexpr int kMaxSyncedFingers = 20;

class fpTacAssistant {
 public:
  // None of the three objects is owned.
  fpTacAssistant(fpTacImpl *flow, fpTaProxy *proxy, fpDameonImpl *daemon) : flow(flow), proxy(proxy), daemon(daemon) {}
  virtual ~fpTacAssistant() = default;
  fpTacAssistant(const fpTacAssistant &) = delete;
  fpTacAssistant &operator=(const fpTacAssistant &) = delete;

  // Runs the proxy's finger-detect test and hands its result to cb (not for
  // a cancelled test, -2016; nothing without cb). An exception that cb
  // throws is caught and logged.
  void finger_detect(void (*cb)(int));
  // Compares the enrolled fingers with those the user's settings file
  // lists: one error line per enrolled finger the file lacks. Changes
  // nothing on either side.
  void sync_fp_with_xml(int user_id);
  // area (blocks of 400 pixels) as a percentage of the sensor, 0 to 100.
  int get_img_ratio(int area);
  // With g_enable_report_auth_result: report 14 (fid, 0) through the
  // socket service (to a trusted client only), sub id 100 with {8, fid,
  // value} through the bridge. 0.
  int report_auth_result(int fid, int value);
  // With g_enable_report_ext_info: info (a length word, then the bytes) to
  // both services, each when it exists (the socket service's to a trusted
  // client only). 0.
  int report_ext_info(int subid, int *info);
  // With g_enable_report_ext_info: the image to the bridge. 0.
  int send_captured_img_passively(int result, char *data, int length);
  // A test authentication of the injected image (captured first unless
  // skip_capture): the match result (1 or 2 matched, the fid cached in
  // g_cached_injection_auth_match_fid, nothing sent to the framework), the
  // mapped unmatch result, or -2015 when a step failed. With
  // clear_fifo_on_unmatch a rejection clears the TA's template fifo.
  int injection_authenticate(int clear_fifo_on_unmatch, int skip_capture);
  // A test enrolment step: operation 1 starts, 2 finishes, 3 gives the fid
  // of the last completed injection enrolment; bit 3 (the capture-tool
  // form) or bit 2 enrols one image (captured first unless bit 0 is set):
  // the steps remaining, 0 when the template was stored, the capture's
  // failure or -22. Any other operation: -22.
  int injection_enroll(int operation);

 private:
  // Steps 3 to 6 of injection_authenticate: the result, or
  // kInjectionUpdateFailed when the template update failed (the
  // authentication is then not ended).
  static constexpr int kInjectionUpdateFailed = -0x7fff;
  int injection_match(int clear_fifo_on_unmatch, int skip_capture, int *auth_ms, int *update_ms);

  fpTacImpl *flow;
  fpTaProxy *proxy;
  fpDameonImpl *daemon;
};

// Extended-information messages: -1 when reporting is off, else -22 (not
// served in release builds, logged).
namespace fp_ext_info_reporter {
int construct_send_fid_msg(fpTacAssistant *assistant, int kind, int fid, int count);
int construct_send_authenticate_msg(fpTacAssistant *assistant, int fid, int match_result, int capture_ms, int auth_ms,
                                    int update_ms, int store_ms);
// Always refused: -22 (logged).
int construct_send_coordinate_msg(fpTacAssistant *assistant, int x, int y);
}  // namespace fp_ext_info_reporter
