// The assistant of the operation flow: finger detection for factory tools,
// the image-area ratio of a match, and the reporting of authentication
// results and extended information to the extension services.
//
// This unit holds what the operation flow and the authentication helper
// call; the extension services and the injection tests are not part of it.
#pragma once

#include <stdint.h>

class fpDameonImpl;
class fpTaProxy;
class fpTacImpl;

// Written by the daemon's tags 5018 and 5020, read here and by the flow.
extern int32_t g_enable_report_auth_result;
extern int32_t g_enable_report_ext_info;
// The fid of the last match, -1 after an authentication starts (read by
// service-control tag 5026 on other threads).
extern int32_t g_cached_injection_auth_match_fid;
// Whether an injection test runs (only logged outside the injection tests).
extern int32_t g_inject_enabled;

class fpTacAssistant {
 public:
  // None of the three objects is owned.
  fpTacAssistant(fpTacImpl *flow, fpTaProxy *proxy, fpDameonImpl *daemon) : flow(flow), proxy(proxy), daemon(daemon) {}
  virtual ~fpTacAssistant() = default;
  fpTacAssistant(const fpTacAssistant &) = delete;
  fpTacAssistant &operator=(const fpTacAssistant &) = delete;

  // Runs the proxy's finger-detect test and hands its result to cb (not for
  // a cancelled test, -2016; nothing without cb).
  void finger_detect(void (*cb)(int));
  // Brings the stored finger list of user_id in line with the TA: nothing
  // to do while no finger list service exists (logged).
  void sync_fp_with_xml(int user_id);
  // area (blocks of 400 pixels) as a percentage of the sensor, 0 to 100.
  int get_img_ratio(int area);
  // Hands a match result to the extension services when reporting is on;
  // no service exists here, so nothing is sent. 0.
  int report_auth_result(int fid, int value);

 private:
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
}  // namespace fp_ext_info_reporter
