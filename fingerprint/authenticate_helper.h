// The authentication helper: runs one authentication request on the
// daemon's worker thread. It captures images, asks the TA to match them,
// reports a match with its auth token, decides when and how a rejection is
// reported (retry counts, a two-second retry window, the screen state, a
// configurable order of rejection messages), updates the stored template
// after a match when enough time has passed, and keeps counters and
// statistics of every attempt.
//
// A request runs until a match (unless continuous authentication is
// configured), a cancel (the proxy's stop flag and its -2016) or a fatal TA
// error.
#pragma once

#include <hardware/fingerprint.h>
#include <stdint.h>
#include <sys/time.h>

#include "fpTa_commandprocessor.h"
#include "fp_export.h"

class fpDameonImpl;
class fpTaProxy;
class fpTacAssistant;
class fpTacImpl;

// The screen state an outside writer may publish (non-zero: on). While it
// is 0 the helper asks the device driver's screen state (the screen
// monitor, or the frame-buffer blank file).
FP_EXPORT extern int32_t g_screen_on_off_status;

// Rejection results are negated bit sets of these.
enum : int32_t {
  kFpUnmatchNotMatched = 1,
  kFpUnmatchNoFinger = 2,
  kFpUnmatchLowCoverage = 4,
  kFpUnmatchImageDirty = 8,
};

class AuthenticateHelper {
 public:
  // Reads the configuration; none of the objects is owned.
  AuthenticateHelper(fpTacImpl *flow, fpDameonImpl *daemon, fpTaProxy *proxy);
  virtual ~AuthenticateHelper() = default;
  AuthenticateHelper(const AuthenticateHelper &) = delete;
  AuthenticateHelper &operator=(const AuthenticateHelper &) = delete;

  // One request: -601 for templates of another version (error 2 sent);
  // -2016 cancelled during a capture; -2 for a capture failure of -2 or a
  // failed begin-authenticate; else 0.
  int32_t authenticate_entrance(uint64_t operation_id, int gid);
  // Tag 199: value 0 clears the five counters (0); 1 matches, 2 rejection
  // reports, 3 low-coverage reports, 4 image-dirty reports, 5 no-finger
  // sequences; any other tag or value -2.
  int auth_collection_ctrl(int tag, int value);
  // Writes the values and a timestamp into the statistics record and logs
  // it.
  void save_2_bigdata(int match_result, int quality, int unmatch_retry_cnt, int report_msg, int capture_retry_cnt,
                      bool with_image_name);
  // Resets the statistics record as an authentication record.
  void init_bigdata();

  // Rearranges the process's rejection-message order from an order value
  // (three hexadecimal positions; a position outside the table leaves its
  // slot unchanged) once per process; for tests, forgets that it was done.
  static void reset_msg_order_for_test();

 private:
  int32_t internal_authenticate(uint64_t operation_id);
  int32_t authenticate_main();
  void match_flow(const fp_lib_identify_data_t &data, int fid);
  void unmatch_flow(const fp_lib_identify_data_t &data);
  void rpt_special_unmatch_msg();
  void finger_move_on_capture_img();
  void reset_retry_status();
  void reset_auth_status();
  int capture_img_on_no_fids();
  bool screen_on();

  fpTacImpl *flow;
  fpDameonImpl *daemon;
  fpTaProxy *proxy;
  fpTacAssistant *assistant;
  fingerprint_msg_t msg{};
  hw_auth_token_t token{};
  int32_t cfg_enable_retry;
  int32_t cfg_retry_additional_2s;
  int32_t cfg_report_unmatch_cnt_threshold;
  int32_t cfg_first_enter_no_waitup;
  int32_t cfg_no_tplts_behaviour;
  int32_t cfg_continuous;
  int32_t cfg_update_interval_ms;
  timeval last_match_time{};
  timeval retry_2s_start{};
  int32_t status_2s_retry_going = 0;
  int32_t status_capture_retry_time_cnt = 0;
  int32_t status_no_finger_time_cnt = 0;
  int32_t status_cached_match_result = 0;
  int32_t match_result = 0;
  int32_t status_unmatch_retry_cnt = 0;
  int32_t m_template_update = 0;
  int32_t capture_style = 3;
  int32_t gid = 0;
  int32_t auth_time_ms = 0;
  int32_t last_quality = 0;
  int32_t cnt_unmatch_reports = 0;
  int32_t cnt_matches = 0;
  int32_t cnt_low_coverage = 0;
  int32_t cnt_image_dirty = 0;
  int32_t cnt_no_finger = 0;
};
