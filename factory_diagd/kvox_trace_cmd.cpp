// Traceability record and its DIAG window.
#include "kvox_trace_cmd.h"

#include <android/log.h>
#include <device_paths.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kvox_factory_diagd.h"

#define LOG_TRACE(...) __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, "kvox_trace_cmd", __VA_ARGS__)

namespace {

using kvox::kDiagHeaderSize;

constexpr const char *kPartition = "/dev/block/bootdevice/by-name/traceability";
constexpr uint16_t kReadCode = 119;
constexpr uint16_t kWriteCode = 120;
constexpr size_t kWindowStart = 67;  // record offset of DIAG address 0
constexpr size_t kWindowSize = kTraceRecordSize - kWindowStart;
constexpr size_t kRequestHead = 7;  // header, address, length
constexpr size_t kCheckOffset = 1054;

constexpr uint16_t kCrcInit = 0xACE0;
constexpr uint16_t kCrcPoly = 0x1021;

struct Run {
  uint16_t offset;
  uint16_t length;
};

// The record bytes the check value covers, in the order they enter it.
constexpr Run kCheckedRuns[] = {
    {36, 15},  {611, 15},  {626, 14},   {51, 6},     {57, 6},   {1470, 16}, {1056, 4},
    {1060, 16}, {230, 3},  {233, 20},   {1076, 10},  {1086, 384}, {599, 6},  {605, 6},
};

uint8_t g_record[kTraceRecordSize];
bool g_loaded = false;

const diag_cmd_entry kTraceEntries[] = {
    {kReadCode, kReadCode, kvox_read_trace_func},
    {kWriteCode, kWriteCode, kvox_write_trace_func},
};
const diag_cmd_table kTraceTable = kvox_cmd_table(kTraceEntries);

int openPartition(const std::string &path, int flags) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fprintf(stderr, "error: failed to open %s: %s\n", path.c_str(), strerror(errno));
  return fd;
}

// Moves size bytes between the record and the partition (to the partition
// when writing); every short transfer is an error.
bool transfer(int fd, const std::string &path, uint8_t *data, size_t size, bool writing) {
  while (size > 0) {
    errno = 0;
    const ssize_t r = writing ? write(fd, data, size) : read(fd, data, size);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      fprintf(stderr, "error: failed to %s %s: %s\n", writing ? "write" : "read", path.c_str(),
              errno != 0 ? strerror(errno) : "end of partition");
      return false;
    }
    data += r;
    size -= static_cast<size_t>(r);
  }
  return true;
}

bool seekPartition(int fd, const std::string &path, size_t offset) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  fprintf(stderr, "error: failed to seek %s: %s\n", path.c_str(), strerror(errno));
  return false;
}

bool ensureLoaded() {
  if (!g_loaded && trace_load_all() == 0) g_loaded = true;
  return g_loaded;
}

// Window request fields, valid once the request holds its 7-byte head.
struct Window {
  uint16_t address;
  uint8_t length;
  bool fits() const { return length != 0 && static_cast<size_t>(address) + length <= kWindowSize; }
};

Window readWindow(const uint8_t *req) { return {kvox::getU16Be(req + kDiagHeaderSize), req[kDiagHeaderSize + 2]}; }

bool hasWindowHead(uint16_t pkt_len) {
  if (pkt_len >= kRequestHead) return true;
  LOG_TRACE("request too short: %u\n", pkt_len);
  return false;
}

// The responses copy the request's header, address and length.
uint8_t *allocResponse(const uint8_t *req, uint16_t code, size_t size) {
  return kvox::allocResponse(req, kRequestHead, code, size, "kvox_trace_cmd", "diagpkt_subsys_alloc_v2 failed\n");
}

}  // namespace

int trace_load_data(size_t offset, size_t size) {
  if (offset > kTraceRecordSize || size > kTraceRecordSize - offset) return -1;
  const std::string path = device_paths::resolve(kPartition);
  const int fd = openPartition(path, O_RDONLY);
  if (fd < 0) return -1;
  const bool ok = seekPartition(fd, path, offset) && transfer(fd, path, g_record + offset, size, false);
  close(fd);
  return ok ? 0 : -1;
}

int trace_load_all() { return trace_load_data(0, kTraceRecordSize); }

int trace_verify_data(uint16_t *out) {
  uint16_t c = kCrcInit;
  for (const Run &run : kCheckedRuns) {
    for (size_t i = run.offset; i < static_cast<size_t>(run.offset) + run.length; ++i) {
      c ^= g_record[i];  // the byte enters the low eight bits of the register
      for (int bit = 0; bit < 8; ++bit)
        c = (c & 0x8000) != 0 ? static_cast<uint16_t>((c << 1) ^ kCrcPoly) : static_cast<uint16_t>(c << 1);
    }
  }
  if (out != nullptr) *out = c;
  return 0;
}

int trace_save_all() {
  uint16_t check = 0;
  trace_verify_data(&check);
  g_record[kCheckOffset] = static_cast<uint8_t>(check);
  g_record[kCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
  const std::string path = device_paths::resolve(kPartition);
  const int fd = openPartition(path, O_WRONLY);
  if (fd < 0) return -1;
  bool ok = seekPartition(fd, path, 0) && transfer(fd, path, g_record, kTraceRecordSize, true);
  if (ok && fsync(fd) != 0) {
    fprintf(stderr, "error: failed to sync %s: %s\n", path.c_str(), strerror(errno));
    ok = false;
  }
  if (close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}

void *kvox_read_trace_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TRACE("kvox_read_trace_func\n");
  if (!hasWindowHead(pkt_len)) return nullptr;
  const Window w = readWindow(req);
  LOG_TRACE("addr = %d\n", w.address);
  LOG_TRACE("len = %d\n", w.length);
  const bool ok = w.fits() && ensureLoaded();
  if (!ok) LOG_TRACE("read_trace_parti failed \n");
  uint8_t *rsp = allocResponse(req, kReadCode, ok ? kRequestHead + w.length : kRequestHead + 1);
  if (rsp == nullptr) return nullptr;
  if (ok) memcpy(rsp + kRequestHead, g_record + kWindowStart + w.address, w.length);
  return rsp;
}

void *kvox_write_trace_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TRACE("kvox_write_trace_func\n");
  if (!hasWindowHead(pkt_len)) return nullptr;
  const Window w = readWindow(req);
  const size_t text_len = pkt_len - kRequestHead;
  LOG_TRACE("addr = %d\n", w.address);
  LOG_TRACE("text_len = %zu\n", text_len);
  uint8_t *rsp = allocResponse(req, kWriteCode, kRequestHead + 1);
  if (rsp == nullptr) return nullptr;
  if (text_len != w.length) {
    LOG_TRACE("text_len != req->len \n");
    return rsp;
  }
  if (!w.fits()) {
    LOG_TRACE("len or add is not allow \n");
    return rsp;
  }
  if (!ensureLoaded()) {
    LOG_TRACE("read_trace_parti failed \n");
    return rsp;
  }
  auto *text = static_cast<char *>(malloc(text_len + 1));
  if (text == nullptr) {
    LOG_TRACE("malloc command failed\n");
    return rsp;
  }
  memcpy(text, req + kRequestHead, text_len);
  text[text_len] = '\0';
  LOG_TRACE("text = %.*s\n", static_cast<int>(text_len), text);
  memcpy(g_record + kWindowStart + w.address, text, text_len);
  free(text);
  if (trace_save_all() == 0) {
    LOG_TRACE("Success to write trace data.");
    rsp[kRequestHead] = 1;
  }
  return rsp;
}

void kvox_trace_cmd_register() { diagpkt_tbl_reg(&kTraceTable); }
