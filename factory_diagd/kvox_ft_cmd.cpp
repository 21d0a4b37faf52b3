// Remote command, property and file pickup handlers.
#include "kvox_ft_cmd.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <device_paths.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <string>

#include "kvox_common_functions.h"
#include "kvox_factory_diagd.h"

#define LOG_FT(...) __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, "kvox_ft_cmd", __VA_ARGS__)

namespace {

using kvox::kDiagHeaderSize;

constexpr uint16_t kExecCode = 0;
constexpr uint16_t kPickupCode = 1;
constexpr uint16_t kGetpropCode = 2;
constexpr uint16_t kPickupV2Code = 17;

constexpr size_t kCommandMax = 1024;  // text and terminator
constexpr size_t kPropNameMax = 32;   // name and terminator
constexpr size_t kBlockSize = 2048;
constexpr size_t kPickupV2Head = kDiagHeaderSize + 2;  // header and block index

const diag_cmd_entry kFtCmdEntries[] = {
    {kExecCode, kExecCode, kvox_ft_cmd_exec_func},
    {kPickupCode, kPickupCode, kvox_ft_cmd_pickup_func},
    {kGetpropCode, kGetpropCode, kvox_ft_cmd_getprop_func},
    {kPickupV2Code, kPickupV2Code, kvox_ft_cmd_pickup_v2_func},
};
const diag_cmd_table kFtCmdTable = kvox_cmd_table(kFtCmdEntries);

// Common entry checks of the shell and file handlers: the gate, then the
// fixed part of the request.
bool acceptRequest(uint16_t pkt_len, size_t fixed_len) {
  if (!kvox_factory_gate_open()) {
    LOG_FT("factory gate closed, request refused");
    return false;
  }
  if (pkt_len < fixed_len) {
    LOG_FT("request too short: %u", pkt_len);
    return false;
  }
  return true;
}

uint8_t *allocResponse(const uint8_t *req, uint16_t code, size_t size) {
  return kvox::allocResponse(req, kDiagHeaderSize, code, size, "kvox_ft_cmd", "diagpkt_subsys_alloc_v2 failed");
}

// Block `index` (2048 bytes) of the file at the device path `path` into
// dst; returns the count read, 0 when the file cannot be opened or read.
size_t readBlock(const char *path, uint16_t index, uint8_t *dst) {
  const std::string real = device_paths::resolve(path);
  FILE *f = fopen(real.c_str(), "rb");
  if (f == nullptr) {
    LOG_FT("open %s failed", path);
    return 0;
  }
  size_t n = 0;
  if (fseeko(f, static_cast<off_t>(index) * static_cast<off_t>(kBlockSize), SEEK_SET) == 0)
    n = fread(dst, 1, kBlockSize, f);
  fclose(f);
  return n;
}

// The file pickups: path from byte `path_at`, block index from `index`,
// count (when `count_at` is not 0) and data placed in a response of
// `data_at` + 2048 bytes.
struct Pickup {
  uint16_t code;
  size_t path_at;
  size_t count_at;
  size_t data_at;
};

void *pickup(const Pickup &p, const uint8_t *req, uint16_t pkt_len, uint16_t index) {
  const size_t path_len = pkt_len - p.path_at;
  auto *path = static_cast<char *>(malloc(path_len + 1));
  if (path == nullptr) {
    LOG_FT("malloc path failed");
    return nullptr;
  }
  memcpy(path, req + p.path_at, path_len);
  path[path_len] = '\0';
  LOG_FT("path %s", path);
  uint8_t *rsp = allocResponse(req, p.code, p.data_at + kBlockSize);
  if (rsp != nullptr) {
    const size_t n = readBlock(path, index, rsp + p.data_at);
    if (p.count_at != 0) kvox::putU16Le(rsp + p.count_at, static_cast<uint16_t>(n));
  }
  free(path);
  return rsp;
}

}  // namespace

void *kvox_ft_cmd_exec_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_FT("kvox_ft_cmd_exec_func");
  if (!acceptRequest(pkt_len, kDiagHeaderSize)) return nullptr;
  const size_t text_len = pkt_len - kDiagHeaderSize;
  if (text_len >= kCommandMax) {
    LOG_FT("command too long: %zu", text_len);
    return nullptr;
  }
  char command[kCommandMax] = {0};
  memcpy(command, req + kDiagHeaderSize, text_len);
  LOG_FT("command %s", command);
  uint8_t *rsp = allocResponse(req, kExecCode, kDiagHeaderSize + 4);
  if (rsp == nullptr) return nullptr;
  const int result = execute_command(command);
  LOG_FT("result %d", result);
  kvox::putI32Le(rsp + kDiagHeaderSize, result);
  return rsp;
}

void *kvox_ft_cmd_pickup_func(const void *req_pkt, uint16_t pkt_len) {
  LOG_FT("kvox_ft_cmd_pickup_func");
  if (!acceptRequest(pkt_len, kDiagHeaderSize)) return nullptr;
  constexpr Pickup kHead{kPickupCode, kDiagHeaderSize, 0, kDiagHeaderSize};
  return pickup(kHead, static_cast<const uint8_t *>(req_pkt), pkt_len, 0);
}

void *kvox_ft_cmd_pickup_v2_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_FT("kvox_ft_cmd_pickup_v2_func");
  if (!acceptRequest(pkt_len, kPickupV2Head)) return nullptr;
  constexpr Pickup kBlock{kPickupV2Code, kPickupV2Head, kDiagHeaderSize, kPickupV2Head};
  return pickup(kBlock, req, pkt_len, kvox::getU16Le(req + kDiagHeaderSize));
}

void *kvox_ft_cmd_getprop_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_FT("kvox_ft_cmd_getprop_func");
  if (pkt_len < kDiagHeaderSize) {
    LOG_FT("request too short: %u", pkt_len);
    return nullptr;
  }
  if (pkt_len > kDiagHeaderSize + kPropNameMax - 1) {
    LOG_FT("prop_name too long");
    return nullptr;
  }
  char name[kPropNameMax] = {0};
  memcpy(name, req + kDiagHeaderSize, pkt_len - kDiagHeaderSize);
  LOG_FT("prop_name=%s", name);
  uint8_t *rsp = allocResponse(req, kGetpropCode, kDiagHeaderSize + kBlockSize);
  if (rsp == nullptr) return nullptr;
  property_get(name, reinterpret_cast<char *>(rsp + kDiagHeaderSize), nullptr);
  return rsp;
}

void kvox_ft_cmd_register() { diagpkt_tbl_reg(&kFtCmdTable); }
