// The TA proxy that talks to the fingerprint trusted application (TA):
// owns the command processor, the device-driver object, the sensor and,
// once asked for, the factory test interface.
//
// Guarded operations log "error fpTaProxy is not inited" and return -2
// (64-bit -2 where the result is 64-bit) while the start-up has not
// completed; a proxy whose start-up failed stays usable with every guarded
// operation failing. Results are 0 or negative errno-style codes: -2 not
// initialised or a failed TA command, -5 I/O, -12 no memory, -22 invalid
// argument, -110 the TA's time-out, -601 stored templates of another
// version, -2016 cancelled through the stop flag. An answer of the TA that
// does not hold what the operation reads counts as a failed command.
//
// Called on the daemon's worker thread under the daemon lock, except
// set_stop_status (the cancelling thread).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fpTaProxy.h"
#include "fpTa_commandprocessor.h"
#include "fp_export.h"

class fpGpioHalBase;
class fpTestIntfTaImpl;
class tactraBasic;

// Which gestures the navigation serves; written by open_hal from the key
// codes.
struct fp_gesture_config_t {
  int32_t enable_direction;     // any of the four direction keys
  int32_t enable_long_press;
  int32_t enable_double_click;
  int32_t enable_click;
  int32_t enable_both_axes;     // a horizontal and a vertical key
};
extern fp_gesture_config_t gesture_config;

// Injection test state: the image index (service tag 5014) and the timing
// of the last injection test (read by tag 5024, written by the assistant).
extern int32_t g_inject_img_idx;
extern int32_t g_injection_time_info;

// Bytes moved per command in uploads and chunked image transfers.
inline constexpr size_t MAX_STORE_CHUNK = 256000;
// Largest injected image.
inline constexpr int kFpInjectImageMax = 25600;
// open_hal's answer on success.
inline constexpr int64_t kFpOpenHalToken = 0x77777777;

class fpTaEntryProxy : public fpTaProxy {
 public:
  // Makes the processor, the device-driver object and the sensor, then
  // initialises the driver, resets the chip, opens the TA, hands it the
  // keymaster's auth-token key and initialises it. The object exists also
  // when a step fails (get_init_status() 0; an opened TA session stays open
  // until destruction).
  explicit fpTaEntryProxy(fpTacImpl *owner);
  // Sends the TA its de-initialisation and closes the session; the test
  // interface outlives the proxy (its user frees it).
  ~fpTaEntryProxy() override;

  int32_t get_screen_status() override;
  // 0x77777777 after the configuration exchange, 0 when not started or the
  // TEE information does not fit this HAL.
  int64_t open_hal() override;
  int32_t close_hal() override;

  // --- Enrolment, authentication, finger ids ---
  // The challenge; 0 when the command fails.
  uint64_t pre_enroll() override;
  int32_t set_active_group(int gid, char *path) override;
  int32_t start_enroll(int gid) override;
  // -110 for the TA's time-out, -2 when the command cannot be built.
  int32_t authorize_enrol(const hw_auth_token_t *token) override;
  int32_t finish_enroll() override;
  // -2016 when stopped (nothing sent), -2 when the command fails.
  int32_t enroll_img(fp_lib_enroll_data_t *data) override;
  // The new finger id into *fid, then the template database is stored.
  int32_t enrol_store_template(int gid, int *fid) override;
  int32_t capture_img(int capture_style, int purpose, bool flag, int index) override;
  int32_t capture_img_tool(int mode, fp_capture_image_data *data) override;
  // 0, or -2 on any failure.
  int32_t begin_authenticate(uint64_t operation_id) override;
  // -2016 when stopped (nothing sent), -2 when the command fails.
  int32_t authenticate(int gid, fp_lib_identify_data_t *data, int *fid, hw_auth_token_t *token) override;
  int32_t end_authenticate() override;
  int32_t delete_fid(int gid, int fid) override;
  // 0 when the command fails.
  uint64_t get_authenticator_id() override;
  // 0 also when the command fails (*count then unchanged); -22 for null.
  int32_t get_enrolled_fid_cnts(int *count) override;
  // At most min(5, capacity) ids and the count. -22 for null pointers or a
  // capacity below 1, -12 when more fingers are enrolled than capacity
  // holds (nothing written), -2 when the command fails.
  int32_t get_enrolled_fids(int *fids, int capacity, int *count) override;
  int32_t get_cached_enroll_fid_cnt() override;
  // Re-reads the finger count into the cache; a failed query keeps the
  // cached count.
  void refresh_cached_enroll_fid_cnt();

  int32_t nav_loop() override;
  int32_t set_stop_status(bool stop) override;
  fpTestIntf *get_test_intf() override;

  // --- Sensor tests, configuration, images ---
  int32_t service_control(int tag, int value) override;
  int32_t get_image_quality(int *area, int *condition, int *quality) override;
  int32_t get_image_size(int *width, int *height) override;
  // Sets a TA property: the TA's answer word; -12 when the command cannot
  // be built, -5 when it fails.
  int32_t hal_configuration(int tag, int value) override;
  int32_t finger_detect_test() override;
  int32_t finger_detect_val_debug(int gain, int shift, int pixctl, uint8_t *buf, int size) override;
  int32_t deep_sleep() override;
  int check_board();
  int self_test();
  int dbg_finger_status_verficate(int value);
  // The last capture's image: with the raw-image feature the bytes inside
  // the processor's answer copy (must_free 0), else a grey image of the
  // sensor's size from fp_malloc (must_free 1). 0; -12 without memory;
  // -22 when the image size is unknown. A failed retrieval leaves *out.
  int retrive_bmp(uint8_t **out, size_t *len, int enhancement, int &must_free);
  // The same in chunks of MAX_STORE_CHUNK into one fp_malloc buffer the
  // caller frees; -2 for a chunk of the wrong size, -505 when the TA's
  // remaining count is out of step.
  int split_transfer_bmp(uint8_t **out, size_t *len, int enhancement);
  // Saves the last capture's image at path: 0, or -22 without image.
  int get_captured_img_from_ta(uint8_t *path);
  const char *get_img_suffix();
  // Keeps len bytes (0 to kFpInjectImageMax; else nothing) as the
  // injection image.
  void inject_img_data(int width, int height, int len, uint8_t *data);
  int after_image_captured();

  // --- Template storage ---
  int32_t update_template(int *elapsed, int *is_update) override;
  int32_t store_template_timing(int *elapsed) override;
  int32_t get_tplt_size(int *size) override;
  // A buffer of (count + 1) words, the count first, from malloc.
  int32_t get_subtemplates_id(uint8_t **out, uint32_t *size) override;
  int store_template();
  int load_template();
  // A database file and its ".bak" copy (device paths).
  int read_file(const char *path, char **data, size_t *size);
  int saveTpls2File(char *path, uint8_t *data, int len);
  int send_block_upack_to_ta(uint8_t *data, size_t size, fp_send_data_type_t type);
  int get_ree_fs_ops(fp_ree_fs_operation *ops);

  void dump_system() override;
  int32_t report_key_event(int key, int value) override;
  void ta_update_sn(int sn) override;

  int vsee_set_auth_token_key();
  int get_system_info();
  void check_log_level();
  int create_sensor_instance();

  // The chip values of the TEE information (0 until read).
  uint32_t get_chip_revision() const { return chip_revision; }
  uint32_t get_chip_hardware_id() const { return chip_hardware_id; }
  uint32_t get_chip_sensor_id() const { return chip_sensor_id; }
  fpGpioHalBase *get_gpio_hal() const { return gpio_hal; }

 private:
  // Construction steps 3 to 9: whether the start-up completed.
  bool start_up();
  bool guarded();
  // The byte size of the sensor image (0 when unknown or too large).
  size_t image_bytes(int width, int height) const;
  // Reads the finger count into *count (unchanged on failure): whether it
  // was read.
  bool read_fid_count(int *count);

  fpTaCmdProcessor *processor = nullptr;
  fpGpioHalBase *gpio_hal = nullptr;
  tactraBasic *sensor = nullptr;
  char template_path[4096] = {};
  uint32_t chip_revision = 0;
  uint32_t chip_hardware_id = 0;
  uint32_t chip_sensor_id = 0;
  fpTestIntfTaImpl *test_intf = nullptr;
  uint32_t cached_enrolled_fid_num = 0;
  int32_t tee_enroll_cnt = -1;
};

// Makes the entry proxy for owner (it exists even when its start-up failed).
fpTaProxy *create_ta_proxy(fpTacImpl *owner);
// Hands code and data to the device-driver object of proxy: its result;
// -22 for a proxy without one.
FP_EXPORT int copy_fae_info_to_driver(fpTaEntryProxy *proxy, unsigned code, void *data);
