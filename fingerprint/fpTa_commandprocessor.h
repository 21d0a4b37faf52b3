// The command protocol of the fingerprint trusted application (TA): command
// ids, the records of its answers, and the processor that builds a command,
// stamps its sequence number, sends it through the transport
// (fp_tee_vsee.h) and reads the fields of the answer.
//
// A command is a byte sequence whose first word is the command id; an
// answer is the TA's payload, whose first word repeats the command id and
// whose fields start at offset 4. All words are 32-bit little-endian.
//
// Commands are strictly sequential (one built, sent and answered before the
// next is built): the caller serialises them (the daemon lock and the
// worker thread). The processor has no lock.
#pragma once

#include <hardware/hw_auth_token.h>
#include <stddef.h>
#include <stdint.h>

enum fp_ta_cmd_id : int32_t {
  TCI_FP_CMD_INIT = 0,
  TCI_FP_CMD_DEINIT = 1,
  TCI_FP_CMD_SET_ACTIVE_GROUP = 2,
  TCI_FP_CMD_PRE_ENROLL = 3,
  TCI_FP_CMD_DELETE_FID = 4,
  TCI_FP_CMD_STORE_DB = 5,
  TCI_FP_CMD_WAIT_FOR_FINGER = 6,
  TCI_FP_CMD_CHECK_FINGER_PRESENT = 7,
  TCI_FP_CMD_CAPTURE_IMAGE = 8,
  TCI_FP_CMD_START_ENROLL = 9,
  TCI_FP_CMD_ENROLL_IMG = 10,
  TCI_FP_CMD_BEGIN_AUTH = 11,
  TCI_FP_CMD_AUTHENTICATE = 12,
  TCI_FP_CMD_END_AUTH = 13,
  TCI_FP_CMD_GET_ENROLLED_FIDS = 14,
  TCI_FP_CMD_GET_REL_COORDS = 15,
  TCI_FP_CMD_GET_IMAGE_QUALITY = 16,
  TCI_FP_CMD_GET_SUBTEMPLATES_ID = 17,
  TCI_FP_CMD_SET_PROPERTY = 18,
  TCI_FP_CMD_GET_IMG_FORMAT = 21,
  TCI_FP_CMD_CHECK_BOARD = 22,
  TCI_FP_CMD_GET_VERSION = 23,
  TCI_FP_CMD_AUTHORIZE_ENROL = 24,
  TCI_FP_CMD_GET_AUTHENTICATOR_ID = 25,
  TCI_FP_CMD_WAKEUP = 26,
  TCI_FP_CMD_READ_REG = 29,
  TCI_FP_CMD_GET_TEE_INFO = 30,
  TCI_FP_CMD_INJECT_LOAD = 31,
  TCI_FP_CMD_END_ENROL = 32,
  TCI_FP_CMD_GET_TPLT_SIZE = 33,
  TCI_FP_CMD_LOAD_TEMPLATE = 34,
  TCI_FP_CMD_SET_AUTH_TOKEN_KEY = 35,
  TCI_FP_CMD_GET_IMG_CHUNK = 36,
  TCI_FP_CMD_UPDATE_TEMPLATE = 37,
  TCI_FP_CMD_GET_ENROLLED_FID_CNT = 38,
  TCI_FP_CMD_TA_FEATURE_CONFIG = 39,
  TCI_FP_CMD_RETRIEVE_IMG = 40,
  TCI_FP_CMD_DEEP_SLEEP = 42,
  TCI_FP_CMD_SEND_BLOCK = 44,
  TCI_FP_CMD_GET_REE_FS_OPS = 45,
};

// TA response codes besides 0 (success) that the HAL interprets.
inline constexpr int32_t kFpTaTimeout = -502;        // reported by enrolment as -110
inline constexpr int32_t kFpTaTemplateVersion = -601;  // stored templates of another version

// Answer of TCI_FP_CMD_ENROLL_IMG: seven words.
struct fp_lib_enroll_data_t {
  int32_t last_progress;
  int32_t statistic_value;  // goes into the statistics record
  int32_t enroll_result;    // 0 accepted, 1 same area, 3 duplicate, 8 low coverage, < 0 error
  int32_t enrolled_cnt;     // samples enrolled so far
  int32_t total_cnt;        // samples needed
  int32_t reserved[2];
};
static_assert(sizeof(fp_lib_enroll_data_t) == 28);

// Answer of TCI_FP_CMD_AUTHENTICATE: six words.
struct fp_lib_identify_data_t {
  int32_t match_result;  // 1 or 2 match (2: no template update), else -(bit set)
  int32_t score;
  int32_t index;
  int32_t predict_result;  // passed through to the statistics
  int32_t coverage;
  int32_t quality;
};
static_assert(sizeof(fp_lib_identify_data_t) == 24);

// TCI_FP_CMD_TA_FEATURE_CONFIG: 72 bytes.
struct fp_cmd_ta_feature_config {
  int32_t cmd_id;  // set by the builder
  int32_t enrol_same_finger_detect;
  int32_t enrol_same_area_detect;
  int32_t enable_direction;
  int32_t value_count;  // 3 with an ini file, else 0
  int32_t enroll_sample_number;
  int32_t verify_anti_water;
  int32_t enroll_challenge_expire_time;
  int32_t reserved[10];
};
static_assert(sizeof(fp_cmd_ta_feature_config) == 72);

// The TA's file-operation record, passed through as it comes.
struct fp_ree_fs_operation {
  uint8_t bytes[660];
};

// The type tag of an upload, passed through to the TA.
typedef int32_t fp_send_data_type_t;

// What a presence check asks.
typedef enum { PRESENT_FINGER_DOWN = 0, PRESENT_NAVIGATION = 1, PRESENT_FINGER_UP = 2 } present_mode_t;

// Finger ids in the answer of TCI_FP_CMD_GET_ENROLLED_FIDS.
inline constexpr int FINGER_MAX_COUNT = 5;
// Largest sensor image the HAL takes from the TA, in bytes.
inline constexpr size_t kFpMaxImageBytes = 16u << 20;

class fpTaCmdProcessor {
 public:
  static constexpr int kBufferSize = 0x40000;

  // Allocates both buffers (kBufferSize each); a failed allocation leaves
  // that buffer to be allocated by the first command that needs it.
  fpTaCmdProcessor();
  virtual ~fpTaCmdProcessor();
  fpTaCmdProcessor(const fpTaCmdProcessor &) = delete;
  fpTaCmdProcessor &operator=(const fpTaCmdProcessor &) = delete;

  // Keep the buffer when it holds n bytes, else replace it by one of n
  // bytes. 0; -12 when that fails (no buffer is left).
  int checkAndAllocCmdBuffer(int n);
  int checkAndAllocRspBuffer(int n);

  // Advances g_cmd_sn (past 100000 it starts again at 0), reports it with
  // driver_update_sn and sends the command built last. The answer copy is
  // emptied first, so parsers see only this command's answer. The
  // transport's result: the TA's response code or -22, -14.
  int sendCmd();
  // Keeps a copy of an answer: 0; -5 when the copy cannot be allocated;
  // -22 for a negative length or null data with a length.
  int getRsp(const char *data, int len);
  // Clears the command buffer (after a command that carried a key).
  void clearCmdBuffer();

  // Builders. Each writes one command into the command buffer (bytes it
  // does not set are 0) and sets its length: 0; -12 when the buffer cannot
  // be allocated (logged); -22 for arguments outside the limits given.
  // The send_ forms build and send (the send result).
  int send_cmd_no_payload(int id);                      // 4 bytes
  int send_cmd_one_par(int id, int p);                  // 8
  int send_cmd_two_para_payload(int id, int a, int b);  // 12
  // 4: n; 8: the n bytes (null data only with n 0).
  int construct_array_para_cmd(int id, const uint8_t *data, uint32_t n);
  int send_cmd_array_para(int id, const uint8_t *data, uint32_t n);
  // 4: value; 8: n; 12: the n bytes. Null data or n 0: -12.
  int construct_finger_read_cmd(int id, uint32_t value, const uint8_t *data, uint32_t n);
  // 8: the 64-bit operation id (16 bytes).
  int constructBeginAuthCmd(int id, uint64_t operation_id);
  // TCI_FP_CMD_LOAD_TEMPLATE. 8: whole_len; 12: n; 16: the n bytes; n + 20.
  int construct_load_template_cmd(const char *data, uint64_t whole_len, uint64_t n);
  // TCI_FP_CMD_SEND_BLOCK. 4: type; 8: whole_len; 12: n; 16: the n bytes; n + 20.
  int construct_send_block_to_ta_cmd(const char *data, uint64_t whole_len, uint64_t n, fp_send_data_type_t type);
  // TCI_FP_CMD_SET_ACTIVE_GROUP. 4: gid; 8: 128-byte text field holding at
  // most the first 127 bytes of dir (null dir: empty); 136 bytes.
  int constructSetActiveGroupCmd(int gid, const char *dir);
  // 4: 69; 8: the token; 81 bytes. Null token: -22.
  int constructAuthorizeEnrolCmd(int id, const hw_auth_token_t *token);
  int constructGidFidCmd(int id, int gid, int fid);  // 12
  // TCI_FP_CMD_INJECT_LOAD. 4: value; 8: n; 12: n bytes (0 to 51200); always 51212 bytes.
  int constructInjectloadCmd(const char *data, int n, int value);
  // TCI_FP_CMD_TA_FEATURE_CONFIG: the record with its id set; 72 bytes. Null: -22.
  int construct_ta_feature_config_cmd(fp_cmd_ta_feature_config *cfg);
  int send_get_subtemplates_id_cmd(int max);  // TCI_FP_CMD_GET_SUBTEMPLATES_ID, 8 bytes
  int constructRelCoordsCmd(int p);           // TCI_FP_CMD_GET_REL_COORDS, 8 bytes
  int constructSetProperityCmd(int tag, int value);  // TCI_FP_CMD_SET_PROPERTY, 12 bytes
  // TCI_FP_CMD_SET_AUTH_TOKEN_KEY. 4: 0; 8: n; 12: the key (1 to 51200 bytes); always 51212 bytes.
  int constructSetAuthTokenKeyCmd(const uint8_t *key, int n);

  // Parsers of the answer to the command sent last. Each first checks that
  // the answer is long enough for what it reads and repeats that command's
  // id; otherwise it logs, writes nothing and returns -5. Pointers handed
  // out point into the answer copy and stay valid until the next send.
  int processNoPayloadRsp(int);
  int process_one_par_rsp(uint32_t *v);  // word at 4
  int processReadRegRsp(int *v);          // word at 4
  // remaining at 4, length at 8, the bytes from 12 (within the answer).
  int process_get_byte_array_rsp(uint8_t **data, uint64_t *len, uint32_t *remaining);
  // length at 4, the bytes from 8 (within the answer).
  int process_get_msg_array_rsp(uint8_t **data, uint64_t *len);
  int process_retrive_bmp_rsp(uint8_t **data, uint64_t *len);
  int processPreEnrollRsp(uint64_t *challenge);  // 64 bits at 8
  int processGetAuthenticatorIdRsp(uint64_t *id);  // 64 bits at 8
  // width at 4, height at 8; -5 also unless both lie in 1 to 65535 and the
  // image of two bytes per pixel stays within kFpMaxImageBytes.
  int processGetImgFormatRsp(int *width, int *height);
  int processGetImageQualityRsp(int *area, int *condition, int *quality);  // 4, 12, 8
  int processGetRelCoordsRsp(int *a, int *b, int *c);                        // 8, 12, 4
  // n (signed) at 4, the n ids from 8. -5 for a negative n; -12 when n
  // exceeds *count (nothing copied); else *count = n and the ids.
  int processGetTemplateIdsRsp(int *count, int *ids);
  // The five ids at 4 and the count at 24 (0 to FINGER_MAX_COUNT, else -5).
  // -12 when the count exceeds capacity; else the first min(5, capacity) ids
  // and the count.
  int processGetEnrolledFidsRsp(int *fids, int capacity, int *count);
  int processEnrollImgRsp(fp_lib_enroll_data_t *d);  // seven words at 8
  // The six words at 4, fid at 28, then the token: its length at 32 (at most
  // 69 bytes, else -5) and its bytes from 36. Also puts the score, the
  // predicted result and the fid into the statistics record.
  int processAuthenticateRsp(fp_lib_identify_data_t *d, int *fid, char *, hw_auth_token_t *token);
  // Judges the 16-bit sum at 4: 0 finger as asked, 11 not (enough), -5 for
  // an unknown mode.
  int processCheckFingerPresentRsp(present_mode_t mode);
  // Logs the HAL's version and the TA's (32 bytes at 4) and driver's (up to
  // 32 bytes at 36) version texts.
  int processGetVersionRsp();
  // Reads the 240-byte TEE information and compares the TA's commit id with
  // the HAL's: 0 equal; -5 different (unless the configuration allows it).
  // The values are written also when the ids differ.
  int process_get_tee_info_rsp(uint32_t *revision, uint32_t *hw_id, uint32_t *sensor_id, int *cac_mode,
                               int *enroll_cnt, int *cal_done);

  int cmd_length() const { return cmd_len; }
  int rsp_length() const { return rsp_len; }

 private:
  // Makes room for a command of total bytes, clears it and writes the id.
  int begin(int32_t id, uint64_t total);
  void put32(int offset, uint32_t v);
  void put64(int offset, uint64_t v);
  void putBytes(int offset, const void *p, size_t n);
  // Whether the answer holds need bytes and repeats the command's id.
  bool answerHolds(uint64_t need, const char *parser);
  uint32_t get32(int offset) const;

  uint8_t *cmd_buf = nullptr;
  int32_t cmd_buf_size = 0;
  int32_t cmd_len = 0;
  uint8_t *rsp_buf = nullptr;
  int32_t rsp_buf_size = 0;
  int32_t rsp_len = 0;
  int32_t sent_id = -1;  // id of the command sent last
};

// The transport's answer callback: processor is the fpTaCmdProcessor.
int taProcessRsp(char *data, int len, void *processor);

// Reports a new sequence number to the device driver before its command is
// sent. The daemon unit defines it (it reaches the driver through the
// current daemon's proxy); without the daemon a default does nothing.
void driver_update_sn(int sn);
