// Transport to the fingerprint trusted application and the keymaster key.
#define FP_LOG_UNIT " fp_tee_vsee "

#include "fp_tee_vsee.h"

#include <VSEECom.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "fp_log.h"
#include "jni_util.h"

VSEECom_handle *vsee_sessionHandle = nullptr;
uint32_t g_cmd_sn = 0;

namespace {

// The areas of the last send, inside the shared buffer.
unsigned char *vseeCmd = nullptr;
unsigned char *vseeRsp = nullptr;

constexpr const char *kTaDirectories[] = {"/vendor/firmware", "/vendor/firmware_mnt/image", "/firmware/image",
                                          "/etc/firmware"};

constexpr uint32_t kCmdLenOffset = 0;
constexpr uint32_t kCmdSnOffset = 4;
constexpr uint32_t kCmdPayloadOffset = 16;
constexpr uint32_t kRspCodeOffset = 0;
constexpr uint32_t kRspLenOffset = 4;
constexpr uint32_t kRspLogLinesOffset = 64;
constexpr uint32_t kRspLogBytesOffset = 72;
constexpr uint32_t kRspLogTextOffset = 80;

constexpr char kKeymasterDirectory[] = "/system/etc/firmware";
constexpr char kKeymasterName[] = "keymaster";
constexpr char kKeymaster64Name[] = "keymaster64";
constexpr uint32_t kKeymasterBufferSize = 1024;
constexpr uint32_t kKeymasterRequestSize = 64;
constexpr uint32_t kKeymasterAnswerSize = kKeymasterBufferSize - kKeymasterRequestSize;
constexpr uint32_t kKeymasterGetAuthTokenKey = 517;
constexpr uint32_t kAuthenticatorFingerprint = 2;
constexpr uint32_t kKeymasterHeaderSize = 12;  // status, offset, length

uint32_t load32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void store32(unsigned char *p, uint32_t v) { memcpy(p, &v, sizeof v); }

// A key buffer carries its length in front of the key, so that the release
// can clear it.
constexpr size_t kKeyHeader = alignof(max_align_t);

}  // namespace

int32_t tlcFunc(unsigned char *cmd, int len, int (*rsp_cb)(char *data, int len, void *ctx), void *ctx) {
  if (vsee_sessionHandle == nullptr) {
    FP_LOGE("CAN NOT send Vsee CMD, TA is not loaded\n!!!");
    return -22;
  }
  if (static_cast<uint32_t>(len) > kFpTaMaxCmdLen) {
    FP_LOGE("%s error, CMD len %d, but fp_cmd size %d", __PRETTY_FUNCTION__, len, static_cast<int>(kFpTaMaxCmdLen));
    return -14;
  }
  if (cmd == nullptr && len != 0) return -22;
  vseeCmd = vsee_sessionHandle->ion_sbuffer;
  vseeRsp = vseeCmd + kFpTaCmdAreaSize;
  if (len != 0) memcpy(vseeCmd + kCmdPayloadOffset, cmd, static_cast<size_t>(len));
  store32(vseeCmd + kCmdLenOffset, static_cast<uint32_t>(len));
  store32(vseeCmd + kCmdSnOffset, g_cmd_sn);
  FP_LOGD("send cmd_id:%d, cmd_len:%d, sn:%u", len >= 4 ? static_cast<int>(load32(cmd)) : -1, len, g_cmd_sn);

  const int sent = VSEECom_send_cmd(vsee_sessionHandle, vseeCmd, kFpTaCmdAreaSize, vseeRsp, kFpTaRspAreaSize);
  // The command may carry a key: its bytes do not stay in the shared buffer.
  explicit_bzero(vseeCmd + kCmdPayloadOffset, static_cast<size_t>(len));
  if (sent != 0) {
    FP_LOGE("%s send_cmd failed %i", __PRETTY_FUNCTION__, sent);
    return -14;
  }

  const uint32_t log_lines = load32(vseeRsp + kRspLogLinesOffset);
  const uint32_t log_bytes = load32(vseeRsp + kRspLogBytesOffset);
  if (log_lines != 0) {
    FP_LOGD("VSEE TA send %d lines log, %d bytes", static_cast<int>(log_lines), static_cast<int>(log_bytes));
    if (log_bytes <= kFpTaMaxLogLen)
      tee_print_ta_log(reinterpret_cast<const char *>(vseeRsp + kRspLogTextOffset), static_cast<int>(log_bytes));
    else
      FP_LOGE("%s TA log of %u bytes exceeds the log area", __PRETTY_FUNCTION__, log_bytes);
  }

  const int32_t code = static_cast<int32_t>(load32(vseeRsp + kRspCodeOffset));
  const uint32_t rsp_len = load32(vseeRsp + kRspLenOffset);
  FP_LOGD("recv rsp_code:%d, rsp_len:%d", code, static_cast<int>(rsp_len));
  if (code != 0) FP_LOGE("%s get response error %i", __PRETTY_FUNCTION__, code);
  if (rsp_len > kFpTaMaxRspLen) {
    FP_LOGE("%s response length %u exceeds the answer area", __PRETTY_FUNCTION__, rsp_len);
    return -14;
  }
  if (rsp_cb != nullptr)
    rsp_cb(reinterpret_cast<char *>(vseeRsp + kFpTaRspPayloadOffset), static_cast<int>(rsp_len), ctx);
  return code;
}

int taOpen() {
  int r = -1;
  for (const char *dir : kTaDirectories) {
    FP_LOGD("%s open TA %s/%s\n", __PRETTY_FUNCTION__, dir, kFpTaName);
    r = VSEECom_start_app(&vsee_sessionHandle, dir, kFpTaName, kFpTaSharedBufferSize);
    if (r == 0) break;
    FP_LOGE("%s start_app failed: %i", __PRETTY_FUNCTION__, r);
  }
  if (r != 0) return r;
  VSEECom_app_info info = {};
  r = VSEECom_get_app_info(vsee_sessionHandle, &info);
  if (r != 0) {
    FP_LOGE("Error to get app info\n");
    return r;
  }
  FP_LOGD("%s", info.is_64bit != 0 ? "64bit VSEE TA!\n" : "32bit VSEE TA!\n");
  FP_LOGD("%s open vsee TA OK! %s-%s", __PRETTY_FUNCTION__, __DATE__, __TIME__);
  return 0;
}

void taClose() {
  FP_LOGD("%s Close VSEE TA %s\n", __PRETTY_FUNCTION__, kFpTaName);
  if (vsee_sessionHandle != nullptr) {
    const int r = VSEECom_shutdown_app(&vsee_sessionHandle);
    if (r != 0) FP_LOGE("%s shutdown_app failed: %i", __PRETTY_FUNCTION__, r);
  }
  vsee_sessionHandle = nullptr;
  vseeCmd = vseeRsp = nullptr;
}

int fp_vsee_km_get_encapsulated_key(uint8_t **key, uint32_t *key_len) {
  if (key == nullptr || key_len == nullptr) return -22;
  *key = nullptr;
  *key_len = 0;
  VSEECom_handle *km = nullptr;
  int r = VSEECom_start_app(&km, kKeymasterDirectory, kKeymasterName, kKeymasterBufferSize);
  if (r != 0) {
    FP_LOGI("%s Open vsee %s failed, try open %s now", __PRETTY_FUNCTION__, kKeymasterName, kKeymaster64Name);
    r = VSEECom_start_app(&km, kKeymasterDirectory, kKeymaster64Name, kKeymasterBufferSize);
    if (r != 0) {
      FP_LOGE("%s start_vsee %s failed again: %i", __PRETTY_FUNCTION__, kKeymaster64Name, r);
      return r;
    }
  }
  unsigned char *request = km->ion_sbuffer;
  unsigned char *answer = request + kKeymasterRequestSize;
  store32(request, kKeymasterGetAuthTokenKey);
  store32(request + 4, kAuthenticatorFingerprint);
  r = VSEECom_send_cmd(km, request, kKeymasterRequestSize, answer, kKeymasterAnswerSize);
  if (r != 0) {
    // The answer area holds nothing of this request.
    FP_LOGE("%s failed to send key auth token key command: %d", __PRETTY_FUNCTION__, r);
  } else if (const int32_t status = static_cast<int32_t>(load32(answer)); status != 0) {
    FP_LOGE("%s KEYMASTER_GET_AUTH_TOKEN_KEY returned status=%d", __PRETTY_FUNCTION__, status);
    r = -14;
  } else {
    const uint64_t offset = load32(answer + 4), len = load32(answer + 8);
    if (len == 0 || offset < kKeymasterHeaderSize || offset + len > kKeymasterAnswerSize) {
      FP_LOGE("%s key offset %u and length %u lie outside the answer", __PRETTY_FUNCTION__,
              static_cast<unsigned>(offset), static_cast<unsigned>(len));
      r = -14;
    } else if (auto *block = static_cast<uint8_t *>(malloc(kKeyHeader + len)); block == nullptr) {
      FP_LOGE("%s malloc encapsulated key buffer failed!", __PRETTY_FUNCTION__);
      r = -12;
    } else {
      const size_t n = len;
      memcpy(block, &n, sizeof n);
      memcpy(block + kKeyHeader, answer + offset, n);
      *key = block + kKeyHeader;
      *key_len = static_cast<uint32_t>(n);
    }
  }
  explicit_bzero(km->ion_sbuffer, kKeymasterBufferSize);
  VSEECom_shutdown_app(&km);
  return r;
}

void fp_vsee_km_release_encapsulated_key(uint8_t *key) {
  if (key == nullptr) return;
  uint8_t *block = key - kKeyHeader;
  size_t n;
  memcpy(&n, block, sizeof n);
  explicit_bzero(key, n);
  free(block);
}
