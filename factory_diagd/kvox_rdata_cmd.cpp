// Secure-data provisioning over binder.
#include "kvox_rdata_cmd.h"

#include <android/log.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <unistd.h>

#include <vector>

#include "kvox_factory_diagd.h"

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;

#define LOG_HDCP(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)
#define MIRROR_HDCP(...) kvox_log_mirror(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

namespace {

using kvox::kDiagHeaderSize;

constexpr const char *kTag = "hdcpprov";
constexpr uint16_t kRdataCode = 125;
constexpr size_t kSubCommandHead = kDiagHeaderSize + 2;
constexpr size_t kDataAt = 8;  // request and response data behind the result

constexpr const char *kSecurityService = "wexl.fty.sec";
constexpr const char *kPaymentService = "wexl.alipay";

// Transaction codes.
constexpr uint32_t kProvisionHdcp = 1;
constexpr uint32_t kSecurityCommand = 2;  // HDCP confirmation and the data read
constexpr uint32_t kWriteAli = 6;
constexpr uint32_t kAuthAli = 7;
constexpr uint32_t kSecureStatus = 9;

constexpr int32_t kSuccess = 2;
constexpr int32_t kNotSecure = 1;
constexpr int kBadPart = -11;
constexpr int kNoService = -12;
constexpr int kTransactFailed = -13;

constexpr size_t kStatusWords = 12;
constexpr uint8_t kSecureBootMask = 0x3F;
constexpr size_t kCompanionSize = 16;
constexpr size_t kWcDataMax = 1024;

// Set by sub-command 1, read by sub-command 2; both run on the DIAG thread.
int g_secure_boot = 0;

// The two HDCP parts by type, kept until both are there.
struct HdcpPart {
  bool present = false;
  std::vector<uint8_t> bytes;
};
HdcpPart g_parts[2];

void clearParts() {
  for (HdcpPart &p : g_parts) p = HdcpPart{};
}

sp<IBinder> lookup(const char *name) { return android::defaultServiceManager()->getService(android::String16(name)); }

// Sends code and reads the answer's leading status; false when the
// transaction fails or the answer has no status.
bool call(const sp<IBinder> &service, uint32_t code, const Parcel &data, Parcel *reply, int32_t *status) {
  if (service->transact(code, data, reply, 0) != android::NO_ERROR) return false;
  return reply->readInt32(status) == android::NO_ERROR;
}

void putResult(uint8_t *rsp, int32_t result) { kvox::putI32Le(rsp + kDiagHeaderSize, result); }

void processSecState(const uint8_t * /*req*/, uint16_t /*pkt_len*/, uint8_t *rsp) {
  const sp<IBinder> service = lookup(kPaymentService);
  if (service == nullptr) {
    MIRROR_HDCP("Get bind service %s failed", kPaymentService);
    return;
  }
  Parcel data, reply;
  int32_t status = -1;
  uint8_t words[kStatusWords];
  if (!call(service, kSecureStatus, data, &reply, &status) || status != 0 ||
      reply.read(words, sizeof words) != android::NO_ERROR) {
    MIRROR_HDCP("getSecureStatus failed");
    return;
  }
  putResult(rsp, kSuccess);
  memcpy(rsp + kDataAt, words, sizeof words);
  MIRROR_HDCP("ss=0x%x, 0x%x, 0x%x", kvox::getU32Le(words), kvox::getU32Le(words + 4), kvox::getU32Le(words + 8));
  if ((words[0] & kSecureBootMask) == 0) {
    LOG_HDCP("Secure boot enabled");
    g_secure_boot = 1;
  } else {
    LOG_HDCP("Secure boot not enabled");
    g_secure_boot = 0;
  }
}

struct PartView {
  uint32_t type;
  const uint8_t *data;
  size_t length;
};

// The two parts behind byte 8, each u32 type, u32 length, data; false when
// one runs beyond the request.
bool splitParts(const uint8_t *req, uint16_t pkt_len, PartView (&parts)[2]) {
  size_t at = kDataAt;
  for (PartView &p : parts) {
    if (pkt_len < at + 8) return false;
    p.type = kvox::getU32Le(req + at);
    const uint32_t length = kvox::getU32Le(req + at + 4);
    at += 8;
    if (length > pkt_len - at) return false;
    p.data = req + at;
    p.length = length;
    at += length;
  }
  return true;
}

void processHDCP(const uint8_t *req, uint16_t pkt_len, uint8_t *rsp) {
  if (g_secure_boot == 0) {
    putResult(rsp, kNotSecure);
    return;
  }
  clearParts();
  PartView parts[2];
  if (!splitParts(req, pkt_len, parts)) {
    LOG_HDCP("hdcp parts run beyond the request (%u bytes)", pkt_len);
    putResult(rsp, kBadPart);
    return;
  }
  // Two parts of one type would leave the other missing: nothing would be
  // sent, yet the answer would say success.
  if (parts[0].type == parts[1].type) {
    LOG_HDCP("both hdcp parts have type %u", parts[0].type);
    putResult(rsp, kBadPart);
    return;
  }
  int result = provisionHDCPKEY(parts[0].data, parts[0].length, parts[0].type);
  if (result == 0) {
    result = provisionHDCPKEY(parts[1].data, parts[1].length, parts[1].type);
    if (result == 0) result = kSuccess;
  }
  putResult(rsp, result);
}

void processAli(const uint8_t *req, uint16_t pkt_len, uint8_t *rsp) {
  if (pkt_len < kDataAt) {
    LOG_HDCP("ali request too short: %u", pkt_len);
    return;
  }
  const uint16_t total = kvox::getU16Le(req + kSubCommandHead);
  if (total < kDataAt || total > pkt_len) {
    LOG_HDCP("ali data length %u does not fit the request (%u bytes)", total, pkt_len);
    return;
  }
  const sp<IBinder> service = lookup(kPaymentService);
  if (service == nullptr) {
    MIRROR_HDCP("Get bind service %s failed", kPaymentService);
    return;
  }
  Parcel data;
  data.writeInt32(total - static_cast<int32_t>(kDataAt));
  data.write(req + kDataAt, total - kDataAt);
  Parcel written;
  int32_t status = -1;
  if (!call(service, kWriteAli, data, &written, &status) || status != 0) {
    MIRROR_HDCP("write ali data failed");
    return;
  }
  MIRROR_HDCP("write ali data ok");
  Parcel authenticated;
  if (call(service, kAuthAli, data, &authenticated, &status) && status == 0) {
    MIRROR_HDCP("ali data auth ok");
    putResult(rsp, kSuccess);
  }
}

void processWC(const uint8_t *req, uint16_t pkt_len, uint8_t *rsp) {
  if (pkt_len < kDataAt + 4) {
    LOG_HDCP("wc request too short: %u", pkt_len);
    return;
  }
  const sp<IBinder> service = lookup(kSecurityService);
  if (service == nullptr) {
    MIRROR_HDCP("Get bind service %s failed", kSecurityService);
    return;
  }
  const uint32_t command = kvox::getU32Le(req + kDataAt);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "cmd=%d", static_cast<int>(command));
  memcpy(rsp + kDataAt, req + kDataAt, 4);
  memset(rsp + kDataAt + 4, 0, 4);
  Parcel data, reply;
  data.writeInt32(8);
  data.write(rsp + kDataAt, 8);
  int32_t status = -1;
  if (!call(service, kSecurityCommand, data, &reply, &status) || status != 0) return;
  int32_t length = -1;
  if (reply.readInt32(&length) != android::NO_ERROR) return;
  if (length < 0 || static_cast<size_t>(length) > kWcDataMax) {
    LOG_HDCP("wc data length %d does not fit the response", length);
    return;
  }
  if (reply.read(rsp + kDataAt, static_cast<size_t>(length)) != android::NO_ERROR) return;
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "read wc ok len=%d", length);
  putResult(rsp, kSuccess);
}

struct SubCommand {
  uint16_t id;
  size_t response_size;
  void (*run)(const uint8_t *req, uint16_t pkt_len, uint8_t *rsp);
};

constexpr SubCommand kSubCommands[] = {
    {1, 20, processSecState},
    {2, 16, processHDCP},
    {3, 16, processAli},
    {4, kDataAt + kWcDataMax, processWC},
};

}  // namespace

int provisionHDCPKEY(const uint8_t *data, size_t length, uint32_t type) {
  if (type > 1 || data == nullptr || length == 0) return kBadPart;
  if (type == 1 && length < kCompanionSize) return kBadPart;
  g_parts[type].present = true;
  g_parts[type].bytes.assign(data, data + length);
  if (!g_parts[0].present || !g_parts[1].present) return 0;

  sp<IBinder> service = lookup(kSecurityService);
  if (service == nullptr) {
    sleep(1);
    service = lookup(kSecurityService);
  }
  if (service == nullptr) {
    LOG_HDCP("Can't find binder service %s", kSecurityService);
    return kNoService;
  }
  Parcel parts;
  parts.writeInt32(static_cast<int32_t>(g_parts[0].bytes.size()));
  parts.write(g_parts[0].bytes.data(), g_parts[0].bytes.size());
  parts.write(g_parts[1].bytes.data(), kCompanionSize);
  Parcel reply;
  const status_t sent = service->transact(kProvisionHdcp, parts, &reply, 0);
  int32_t status = 0;
  const status_t read = sent == android::NO_ERROR ? reply.readInt32(&status) : sent;
  if (read != android::NO_ERROR) {
    LOG_HDCP("transact return %d", read);
    return kTransactFailed;
  }
  LOG_HDCP("transact exec return %d", status);
  Parcel ignored;
  service->transact(kSecurityCommand, parts, &ignored, 0);
  if (status != 0) return status;
  sync();
  clearParts();
  return 0;
}

void *kvox_rdata_cmd_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  if (!kvox::requestHolds(pkt_len, kSubCommandHead, kTag)) return nullptr;
  const uint16_t sub = kvox::getU16Le(req + kDiagHeaderSize);
  MIRROR_HDCP("kvox_rdata_cmd_func sub_cmd1=0x%x\n", sub);
  for (const SubCommand &s : kSubCommands) {
    if (s.id != sub) continue;
    uint8_t *rsp = kvox::allocResponseQuietly(req, 0, kRdataCode, s.response_size);
    if (rsp == nullptr) {
      MIRROR_HDCP("diagpkt_subsys_alloc_v2 failed\n");
      return nullptr;
    }
    s.run(req, pkt_len, rsp);
    return rsp;
  }
  MIRROR_HDCP("Not support sub_cmd1=0x%x", sub);
  return nullptr;
}

void kvox_rdata_cmd_register() { diagpkt_tbl_reg(&kvox_single_table<kRdataCode, kvox_rdata_cmd_func>::table); }
