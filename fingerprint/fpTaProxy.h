// The interface through which every fingerprint operation reaches the
// trusted application (TA), and its null object.
//
// fpTaProxy answers every operation harmlessly, so that a caller holding a
// proxy that could not start still gets defined results: guarded operations
// log "error fpTaProxy is not inited" and return 1 while init_status is 0,
// else 0; the others give the defaults noted below. fpTaEntryProxy
// (fpTa_entryproxy.h) is the real implementation.
//
// The proxy has no lock: operations arrive on the daemon's worker thread or
// under the daemon lock; only set_stop_status comes from the cancelling
// thread, and the stop flag is atomic.
#pragma once

#include <hardware/hw_auth_token.h>
#include <stdint.h>

#include <atomic>

#include "fpTa_commandprocessor.h"

class fpTacImpl;
class fpTestIntf;

// A factory capture: its result, the image length in bytes and the caller's
// image buffer.
struct fp_capture_image_data {
  int32_t result;
  int32_t len;
  uint8_t *buf;
};

class fpTaProxy {
 public:
  explicit fpTaProxy(fpTacImpl *owner = nullptr);
  virtual ~fpTaProxy();
  fpTaProxy(const fpTaProxy &) = delete;
  fpTaProxy &operator=(const fpTaProxy &) = delete;

  // The 43 operations, in slot order. Null object: "guarded" as in the file
  // comment; other defaults as noted.
  virtual int32_t get_screen_status();  // -1
  virtual int64_t open_hal();           // 0
  virtual int32_t close_hal();          // 0
  virtual uint64_t pre_enroll();        // guarded
  virtual int32_t post_enroll();        // guarded
  virtual int32_t set_active_group(int gid, char *path);
  virtual int32_t start_enroll(int gid);
  virtual int32_t authorize_enrol(const hw_auth_token_t *token);
  virtual int32_t finish_enroll();
  virtual int32_t enroll_img(fp_lib_enroll_data_t *data);
  virtual int32_t enrol_store_template(int gid, int *fid);
  virtual int32_t capture_img(int capture_style, int purpose, bool flag, int index);
  virtual int32_t force_move_finger_up();
  virtual int32_t capture_img_tool(int mode, fp_capture_image_data *data);
  virtual int32_t begin_authenticate(uint64_t operation_id);
  virtual int32_t authenticate(int gid, fp_lib_identify_data_t *data, int *fid, hw_auth_token_t *token);
  virtual int32_t update_template(int *elapsed, int *is_update);
  virtual int32_t end_authenticate();
  virtual int32_t delete_fid(int gid, int fid);
  virtual uint64_t get_authenticator_id();
  virtual int32_t get_enrolled_fid_cnts(int *count);
  virtual int32_t get_enrolled_fids(int *fids, int capacity, int *count);
  virtual int32_t nav_loop();
  // Stores the flag, then guarded.
  virtual int32_t set_stop_status(bool stop);
  virtual int32_t get_stop_status();  // the flag
  virtual int32_t get_init_status();  // the flag
  virtual fpTestIntf *get_test_intf();  // null
  virtual int32_t service_control(int tag, int value);
  virtual int32_t get_image_quality(int *area, int *condition, int *quality);
  virtual int32_t get_image_size(int *width, int *height);
  virtual int32_t hal_configuration(int tag, int value);
  virtual int32_t finger_detect_test();
  virtual int32_t finger_detect_val_debug(int gain, int shift, int pixctl, uint8_t *buf, int size);
  virtual int32_t deep_sleep();
  virtual int32_t store_template_timing(int *elapsed);
  virtual int32_t get_cached_enroll_fid_cnt();  // 0
  virtual int32_t report_key_event(int key, int value);  // 0
  virtual int32_t get_tplt_size(int *size);  // 0
  virtual int32_t get_db_exception_flag();   // the flag
  virtual int32_t get_subtemplates_id(uint8_t **out, uint32_t *size);
  // Logs the image size, the pixel width and the template flag.
  virtual void dump_system();
  virtual void ta_update_sn(int sn);  // nothing
  virtual int32_t recved_byte_data_cmd(int a, int b, uint8_t *in, int in_len, uint8_t **out,
                                       uint32_t *out_len);  // 0

 protected:
  // False (after the not-initialised log) while init_status is 0.
  bool inited();
  // The four lines both dump_system variants write.
  void dump_common();

  uint32_t sensor_img_bit_width = 0;  // 1: 16-bit pixels
  fpTacImpl *owner;
  std::atomic<uint8_t> stop_status{0};
  uint8_t init_status = 0;
  uint32_t sensor_width = 0;
  uint32_t sensor_height = 0;
  uint32_t db_exception_flag = 0;
};
