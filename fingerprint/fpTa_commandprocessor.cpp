// Command protocol of the fingerprint trusted application.
#define FP_LOG_UNIT " fpTa_commandprocessor "

#include "fpTa_commandprocessor.h"

#include <limits.h>
#include <string.h>

#include "fp_auth_statistical.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fp_tee_vsee.h"
#include "jni_util.h"

namespace {

constexpr uint32_t kSnWrap = 100000;
constexpr int kGroupDirField = 128;
constexpr int kTokenSize = sizeof(hw_auth_token_t);
constexpr int kFixedPayload = 51200;  // inject-load and key commands
constexpr int kTeeInfoSize = 240;
constexpr int kVersionText = 32;
constexpr int kMaxImageSide = 65535;

// Fields of the TEE information record.
constexpr int kTeeAlgoName = 28;
constexpr int kTeeAlgoVersion = 92;
constexpr int kTeeCommitId = 156;
constexpr int kTeeTextField = 64;
constexpr int kTeeCommitField = 72;

// The text of a fixed field, which need not hold a terminator.
int fieldLen(const uint8_t *p, int field) {
  const void *end = memchr(p, 0, static_cast<size_t>(field));
  return end != nullptr ? static_cast<int>(static_cast<const uint8_t *>(end) - p) : field;
}

}  // namespace

__attribute__((weak)) void driver_update_sn(int) {}

fpTaCmdProcessor::fpTaCmdProcessor() {
  checkAndAllocCmdBuffer(kBufferSize);
  checkAndAllocRspBuffer(kBufferSize);
}

fpTaCmdProcessor::~fpTaCmdProcessor() {
  fp_free(cmd_buf);
  fp_free(rsp_buf);
}

int fpTaCmdProcessor::checkAndAllocCmdBuffer(int n) {
  if (cmd_buf != nullptr && cmd_buf_size >= n) return 0;
  fp_free(cmd_buf);
  cmd_buf_size = 0;
  cmd_buf = static_cast<uint8_t *>(fp_malloc(n > 0 ? static_cast<size_t>(n) : 1));
  if (cmd_buf == nullptr) return -12;
  cmd_buf_size = n;
  return 0;
}

int fpTaCmdProcessor::checkAndAllocRspBuffer(int n) {
  if (rsp_buf != nullptr && rsp_buf_size >= n) return 0;
  fp_free(rsp_buf);
  rsp_buf_size = 0;
  rsp_len = 0;
  rsp_buf = static_cast<uint8_t *>(fp_malloc(n > 0 ? static_cast<size_t>(n) : 1));
  if (rsp_buf == nullptr) return -12;
  rsp_buf_size = n;
  return 0;
}

int fpTaCmdProcessor::sendCmd() {
  g_cmd_sn = g_cmd_sn > kSnWrap ? 0 : g_cmd_sn + 1;
  driver_update_sn(static_cast<int>(g_cmd_sn));
  rsp_len = 0;
  sent_id = -1;
  if (cmd_buf != nullptr && cmd_len >= 4) memcpy(&sent_id, cmd_buf, sizeof sent_id);
  return tlcFunc(cmd_buf, cmd_len, taProcessRsp, this);
}

int fpTaCmdProcessor::getRsp(const char *data, int len) {
  if (len < 0 || (data == nullptr && len != 0)) return -22;
  if (checkAndAllocRspBuffer(len) != 0) return -5;
  if (len != 0) memcpy(rsp_buf, data, static_cast<size_t>(len));
  rsp_len = len;
  return 0;
}

int taProcessRsp(char *data, int len, void *processor) {
  return static_cast<fpTaCmdProcessor *>(processor)->getRsp(data, len);
}

void fpTaCmdProcessor::clearCmdBuffer() {
  if (cmd_buf != nullptr) explicit_bzero(cmd_buf, static_cast<size_t>(cmd_buf_size));
}

// --- Builders ----------------------------------------------------------------

int fpTaCmdProcessor::begin(int32_t id, uint64_t total) {
  if (total > INT_MAX) return -22;
  const int n = static_cast<int>(total);
  if (checkAndAllocCmdBuffer(n) != 0) {
    cmd_len = 0;
    FP_LOGE("alloc memory error, alloc len=%d", n);
    return -12;
  }
  memset(cmd_buf, 0, static_cast<size_t>(n));
  cmd_len = n;
  put32(0, static_cast<uint32_t>(id));
  return 0;
}

void fpTaCmdProcessor::put32(int offset, uint32_t v) { memcpy(cmd_buf + offset, &v, sizeof v); }
void fpTaCmdProcessor::put64(int offset, uint64_t v) { memcpy(cmd_buf + offset, &v, sizeof v); }
void fpTaCmdProcessor::putBytes(int offset, const void *p, size_t n) {
  if (n != 0) memcpy(cmd_buf + offset, p, n);
}

int fpTaCmdProcessor::send_cmd_no_payload(int id) {
  const int r = begin(id, 4);
  return r != 0 ? r : sendCmd();
}

int fpTaCmdProcessor::send_cmd_one_par(int id, int p) {
  const int r = begin(id, 8);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(p));
  return sendCmd();
}

int fpTaCmdProcessor::send_cmd_two_para_payload(int id, int a, int b) {
  const int r = begin(id, 12);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(a));
  put32(8, static_cast<uint32_t>(b));
  return sendCmd();
}

int fpTaCmdProcessor::construct_array_para_cmd(int id, const uint8_t *data, uint32_t n) {
  if (data == nullptr && n != 0) return -22;
  const int r = begin(id, static_cast<uint64_t>(n) + 8);
  if (r != 0) return r;
  put32(4, n);
  putBytes(8, data, n);
  return 0;
}

int fpTaCmdProcessor::send_cmd_array_para(int id, const uint8_t *data, uint32_t n) {
  const int r = construct_array_para_cmd(id, data, n);
  return r != 0 ? r : sendCmd();
}

int fpTaCmdProcessor::construct_finger_read_cmd(int id, uint32_t value, const uint8_t *data, uint32_t n) {
  if (data == nullptr || n == 0) return -12;
  const int r = begin(id, static_cast<uint64_t>(n) + 12);
  if (r != 0) return r;
  put32(4, value);
  put32(8, n);
  putBytes(12, data, n);
  return 0;
}

int fpTaCmdProcessor::constructBeginAuthCmd(int id, uint64_t operation_id) {
  const int r = begin(id, 16);
  if (r != 0) return r;
  put64(8, operation_id);
  return 0;
}

int fpTaCmdProcessor::construct_load_template_cmd(const char *data, uint64_t whole_len, uint64_t n) {
  if ((data == nullptr && n != 0) || n > UINT32_MAX) return -22;
  const int r = begin(TCI_FP_CMD_LOAD_TEMPLATE, n + 20);
  if (r != 0) return r;
  put32(8, static_cast<uint32_t>(whole_len));
  put32(12, static_cast<uint32_t>(n));
  putBytes(16, data, n);
  return 0;
}

int fpTaCmdProcessor::construct_send_block_to_ta_cmd(const char *data, uint64_t whole_len, uint64_t n,
                                                     fp_send_data_type_t type) {
  if ((data == nullptr && n != 0) || n > UINT32_MAX) return -22;
  const int r = begin(TCI_FP_CMD_SEND_BLOCK, n + 20);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(type));
  put32(8, static_cast<uint32_t>(whole_len));
  put32(12, static_cast<uint32_t>(n));
  putBytes(16, data, n);
  return 0;
}

int fpTaCmdProcessor::constructSetActiveGroupCmd(int gid, const char *dir) {
  const int r = begin(TCI_FP_CMD_SET_ACTIVE_GROUP, 8 + kGroupDirField);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(gid));
  if (dir != nullptr) putBytes(8, dir, strnlen(dir, kGroupDirField - 1));
  return 0;
}

int fpTaCmdProcessor::constructAuthorizeEnrolCmd(int id, const hw_auth_token_t *token) {
  if (token == nullptr) return -22;
  const int r = begin(id, 8 + kTokenSize + 4);
  if (r != 0) return r;
  put32(4, kTokenSize);
  putBytes(8, token, kTokenSize);
  return 0;
}

int fpTaCmdProcessor::constructGidFidCmd(int id, int gid, int fid) {
  const int r = begin(id, 12);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(gid));
  put32(8, static_cast<uint32_t>(fid));
  return 0;
}

int fpTaCmdProcessor::constructInjectloadCmd(const char *data, int n, int value) {
  if (n < 0 || n > kFixedPayload || (data == nullptr && n != 0)) return -22;
  const int r = begin(TCI_FP_CMD_INJECT_LOAD, 12 + kFixedPayload);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(value));
  put32(8, static_cast<uint32_t>(n));
  putBytes(12, data, static_cast<size_t>(n));
  return 0;
}

int fpTaCmdProcessor::construct_ta_feature_config_cmd(fp_cmd_ta_feature_config *cfg) {
  if (cfg == nullptr) return -22;
  cfg->cmd_id = TCI_FP_CMD_TA_FEATURE_CONFIG;
  const int r = begin(TCI_FP_CMD_TA_FEATURE_CONFIG, sizeof *cfg);
  if (r != 0) return r;
  putBytes(0, cfg, sizeof *cfg);
  return 0;
}

int fpTaCmdProcessor::send_get_subtemplates_id_cmd(int max) {
  const int r = begin(TCI_FP_CMD_GET_SUBTEMPLATES_ID, 8);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(max));
  return sendCmd();
}

int fpTaCmdProcessor::constructRelCoordsCmd(int p) {
  const int r = begin(TCI_FP_CMD_GET_REL_COORDS, 8);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(p));
  return 0;
}

int fpTaCmdProcessor::constructSetProperityCmd(int tag, int value) {
  const int r = begin(TCI_FP_CMD_SET_PROPERTY, 12);
  if (r != 0) return r;
  put32(4, static_cast<uint32_t>(tag));
  put32(8, static_cast<uint32_t>(value));
  return 0;
}

int fpTaCmdProcessor::constructSetAuthTokenKeyCmd(const uint8_t *key, int n) {
  if (key == nullptr || n < 1 || n > kFixedPayload) return -22;
  const int r = begin(TCI_FP_CMD_SET_AUTH_TOKEN_KEY, 12 + kFixedPayload);
  if (r != 0) return r;
  put32(8, static_cast<uint32_t>(n));
  putBytes(12, key, static_cast<size_t>(n));
  return 0;
}

// --- Parsers -----------------------------------------------------------------

uint32_t fpTaCmdProcessor::get32(int offset) const {
  uint32_t v;
  memcpy(&v, rsp_buf + offset, sizeof v);
  return v;
}

bool fpTaCmdProcessor::answerHolds(uint64_t need, const char *parser) {
  if (rsp_buf != nullptr && rsp_len >= 4 && static_cast<uint64_t>(rsp_len) >= need &&
      static_cast<int32_t>(get32(0)) == sent_id)
    return true;
  FP_LOGE("%s: answer of %d bytes does not fit command %d", parser, rsp_len, sent_id);
  return false;
}

int fpTaCmdProcessor::processNoPayloadRsp(int) { return 0; }

int fpTaCmdProcessor::process_one_par_rsp(uint32_t *v) {
  if (!answerHolds(8, __func__)) return -5;
  *v = get32(4);
  return 0;
}

int fpTaCmdProcessor::processReadRegRsp(int *v) {
  if (!answerHolds(8, __func__)) return -5;
  *v = static_cast<int>(get32(4));
  return 0;
}

int fpTaCmdProcessor::process_get_byte_array_rsp(uint8_t **data, uint64_t *len, uint32_t *remaining) {
  if (!answerHolds(12, __func__) || get32(8) > static_cast<uint32_t>(rsp_len - 12)) return -5;
  *remaining = get32(4);
  *len = get32(8);
  *data = rsp_buf + 12;
  return 0;
}

int fpTaCmdProcessor::process_get_msg_array_rsp(uint8_t **data, uint64_t *len) {
  if (!answerHolds(8, __func__) || get32(4) > static_cast<uint32_t>(rsp_len - 8)) return -5;
  *len = get32(4);
  *data = rsp_buf + 8;
  return 0;
}

int fpTaCmdProcessor::process_retrive_bmp_rsp(uint8_t **data, uint64_t *len) {
  return process_get_msg_array_rsp(data, len);
}

int fpTaCmdProcessor::processPreEnrollRsp(uint64_t *challenge) {
  if (!answerHolds(16, __func__)) return -5;
  memcpy(challenge, rsp_buf + 8, sizeof *challenge);
  return 0;
}

int fpTaCmdProcessor::processGetAuthenticatorIdRsp(uint64_t *id) {
  if (!answerHolds(16, __func__)) return -5;
  memcpy(id, rsp_buf + 8, sizeof *id);
  return 0;
}

int fpTaCmdProcessor::processGetImgFormatRsp(int *width, int *height) {
  if (!answerHolds(12, __func__)) return -5;
  const int32_t w = static_cast<int32_t>(get32(4)), h = static_cast<int32_t>(get32(8));
  FP_LOGD("processGetImgFormatRsp Width: %d, Height: %d", w, h);
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 2 > kFpMaxImageBytes) {
    FP_LOGE("image format %d x %d refused", w, h);
    return -5;
  }
  *width = w;
  *height = h;
  return 0;
}

int fpTaCmdProcessor::processGetImageQualityRsp(int *area, int *condition, int *quality) {
  if (!answerHolds(16, __func__)) return -5;
  *area = static_cast<int>(get32(4));
  *quality = static_cast<int>(get32(8));
  *condition = static_cast<int>(get32(12));
  return 0;
}

int fpTaCmdProcessor::processGetRelCoordsRsp(int *a, int *b, int *c) {
  if (!answerHolds(16, __func__)) return -5;
  *c = static_cast<int>(get32(4));
  *a = static_cast<int>(get32(8));
  *b = static_cast<int>(get32(12));
  return 0;
}

int fpTaCmdProcessor::processGetTemplateIdsRsp(int *count, int *ids) {
  if (!answerHolds(8, __func__)) return -5;
  const int32_t n = static_cast<int32_t>(get32(4));
  if (n < 0) {
    FP_LOGE("negative sub template count:%d", n);
    return -5;
  }
  if (n > *count) {
    FP_LOGE("input mem too short, can't hold the return sub templates id:%d", n);
    return -12;
  }
  if (!answerHolds(8 + 4 * static_cast<uint64_t>(n), __func__)) return -5;
  *count = n;
  if (n != 0) memcpy(ids, rsp_buf + 8, 4 * static_cast<size_t>(n));
  return 0;
}

int fpTaCmdProcessor::processGetEnrolledFidsRsp(int *fids, int capacity, int *count) {
  if (!answerHolds(28, __func__)) return -5;
  const int32_t n = static_cast<int32_t>(get32(24));
  if (fp_debug_log_enabled()) {
    FP_LOGD("iArrayCap:%d", capacity);
    if (capacity > FINGER_MAX_COUNT)
      FP_LOGD("WARNING: iArrayCap:%d exceed FINGER_MAX_COUNT:%d", capacity, FINGER_MAX_COUNT);
    FP_LOGD("get fids cnt:%d--> fid[5] = %d, %d, %d, %d, %d", n, get32(4), get32(8), get32(12), get32(16), get32(20));
  }
  if (n < 0 || n > FINGER_MAX_COUNT) {
    FP_LOGE("enrolled fid count %d out of range", n);
    return -5;
  }
  if (n > capacity) {
    FP_LOGE("input mem too short, can't hold the enrolled fids:%d", n);
    return -12;
  }
  const int copy = capacity < FINGER_MAX_COUNT ? capacity : FINGER_MAX_COUNT;
  memcpy(fids, rsp_buf + 4, 4 * static_cast<size_t>(copy));
  *count = n;
  return 0;
}

int fpTaCmdProcessor::processEnrollImgRsp(fp_lib_enroll_data_t *d) {
  if (!answerHolds(8 + sizeof *d, __func__)) return -5;
  memcpy(d, rsp_buf + 8, sizeof *d);
  FP_LOGD("processEnrollImgRsp,LastProgress=%d, TotalEnrollCnt = %d, CurEnrollCnt=%d,enroll_result=%d",
          d->last_progress, d->total_cnt, d->enrolled_cnt, d->enroll_result);
  return 0;
}

int fpTaCmdProcessor::processAuthenticateRsp(fp_lib_identify_data_t *d, int *fid, char *, hw_auth_token_t *token) {
  if (!answerHolds(36, __func__)) return -5;
  const uint32_t n = get32(32);
  if (n > static_cast<uint32_t>(kTokenSize) || !answerHolds(36 + static_cast<uint64_t>(n), __func__)) {
    FP_LOGE("token length %u refused", n);
    return -5;
  }
  memcpy(d, rsp_buf + 4, sizeof *d);
  *fid = static_cast<int>(get32(28));
  if (n != 0) memcpy(token, rsp_buf + 36, n);
  big_data_result_t *stats = get_big_data_result();
  stats->score = d->score;
  stats->predict_result = d->predict_result;
  stats->fid = static_cast<uint32_t>(*fid);
  FP_LOGD("processAuthenticateRsp,score=%d, index = %d, coverage=%d,quality=%d", d->score, d->index, d->coverage,
          d->quality);
  FP_LOGD("matched Fid: 0x%x", static_cast<unsigned>(*fid));
  return 0;
}

int fpTaCmdProcessor::processCheckFingerPresentRsp(present_mode_t mode) {
  if (!answerHolds(6, __func__)) return -5;
  int16_t sum;
  memcpy(&sum, rsp_buf + 4, sizeof sum);
  switch (mode) {
    case PRESENT_FINGER_DOWN:
      if (sum > 6) return 0;
      FP_LOGD("check finger present status: finger didn't touch enough! wait finger down again! sum:%d", sum);
      return 11;
    case PRESENT_NAVIGATION:
      if (sum > 1) return 0;
      FP_LOGD("check navigation present status: finger didn't touch enough! wait finger down again! sum:%d", sum);
      return 11;
    case PRESENT_FINGER_UP:
      if (sum == 0) return 0;
      FP_LOGD("check finger present status: finger still touch sensor! wait finger up again! sum:%d", sum);
      return 11;
  }
  FP_LOGE("CheckFingerPresent arg error!:%d", static_cast<int>(mode));
  return -5;
}

int fpTaCmdProcessor::processGetVersionRsp() {
  if (!answerHolds(4 + kVersionText, __func__)) return -5;
  const int dr = rsp_len - 36 < kVersionText ? rsp_len - 36 : kVersionText;
  FP_LOGI("processGetVersionRsp CA-Version: %s", kFpHalVersion);
  FP_LOGI("processGetVersionRsp TA-Version: %.*s", fieldLen(rsp_buf + 4, kVersionText), rsp_buf + 4);
  FP_LOGI("processGetVersionRsp Dr-Version: %.*s", fieldLen(rsp_buf + 36, dr), rsp_buf + 36);
  return 0;
}

int fpTaCmdProcessor::process_get_tee_info_rsp(uint32_t *revision, uint32_t *hw_id, uint32_t *sensor_id,
                                               int *cac_mode, int *enroll_cnt, int *cal_done) {
  if (!answerHolds(kTeeInfoSize, __func__)) return -5;
  *revision = get32(4);
  *hw_id = get32(8);
  *sensor_id = get32(12);
  *cac_mode = static_cast<int>(get32(228));
  *enroll_cnt = static_cast<int>(get32(232));
  *cal_done = static_cast<int>(get32(236));
  const uint8_t *commit = rsp_buf + kTeeCommitId;
  const int commit_len = fieldLen(commit, kTeeCommitField);
  FP_LOGI("FEATURE_TEE_STORAGE  : %d", static_cast<int>(get32(16)));
  FP_LOGI("FEATURE_SEC_PAY      : %d", static_cast<int>(get32(20)));
  FP_LOGI("FEATURE_HW_AUTH      : %d", static_cast<int>(get32(24)));
  FP_LOGI("ALGO NAME            : %.*s", fieldLen(rsp_buf + kTeeAlgoName, kTeeTextField), rsp_buf + kTeeAlgoName);
  FP_LOGI("ALGO VERSION         : %.*s", fieldLen(rsp_buf + kTeeAlgoVersion, kTeeTextField),
          rsp_buf + kTeeAlgoVersion);
  FP_LOGI("CHIP REVISION        : 0x%x", *revision);
  FP_LOGI("CHIP HARDWARE ID     : 0x%x", *hw_id);
  FP_LOGI("CHIP SENSOR ID       : 0x%x", *sensor_id);
  FP_LOGI("TA COMMIT ID         : %.*s", commit_len, commit);
  FP_LOGI("CAC MODE             : 0x%x", static_cast<unsigned>(*cac_mode));
  FP_LOGI("ENROLL_CNT           : %d", *enroll_cnt);
  FP_LOGI("CAL_DATA_INIT_DONE   : %d", *cal_done);
  const bool same = commit_len < kTeeCommitField && static_cast<size_t>(commit_len) == strlen(kFpBuildCommitId) &&
                    memcmp(commit, kFpBuildCommitId, static_cast<size_t>(commit_len)) == 0;
  if (same) return 0;
  if (get_fp_config_feature_donot_req_ta_ca_cmtid_match()) {
    FP_LOGI("TA CA commit id is not equal, we can debug this version");
    return 0;
  }
  FP_LOGE("TA CA commit id is not equal, can't use fingerprint");
  return -5;
}
