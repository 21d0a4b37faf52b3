// How the handlers read and write DIAG packets of the factory subsystem:
// bytes 0-3 are the subsystem header, command data starts at byte 4, and
// multi-byte fields are little-endian unless a command says otherwise.
#pragma once

#include <android/log.h>
#include <diagpkt.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kvox {

constexpr uint16_t kFactorySubsysId = 250;
constexpr size_t kDiagHeaderSize = 4;

// Copies the request's header into the response.
inline void copyHeader(uint8_t *rsp, const uint8_t *req) { memcpy(rsp, req, kDiagHeaderSize); }

inline uint16_t getU16Le(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t getU16Be(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline void putU16Le(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t getU32Le(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void putI32Le(uint8_t *p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// True when the request holds at least `need` bytes; otherwise logs
// "request too short: %u" under tag in the system log.
inline bool requestHolds(uint16_t pkt_len, size_t need, const char *tag) {
  if (pkt_len >= need) return true;
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, tag, "request too short: %u", pkt_len);
  return false;
}

// A response of size bytes for code, zero behind the header, whose first
// `copy` bytes are the request's (0: the header stays as allocated); null
// when the library has none.
inline uint8_t *allocResponseQuietly(const uint8_t *req, size_t copy, uint16_t code, size_t size) {
  auto *rsp = static_cast<uint8_t *>(diagpkt_subsys_alloc_v2(kFactorySubsysId, code, static_cast<uint32_t>(size)));
  if (rsp == nullptr) return nullptr;
  // The header stays as the library wrote it unless the request's replaces it.
  const size_t head = size < kDiagHeaderSize ? size : kDiagHeaderSize;
  memset(rsp + head, 0, size - head);
  if (copy > 0) memcpy(rsp, req, copy);
  return rsp;
}

// The same, logging `failure` under tag in the system log when the library
// has no response.
inline uint8_t *allocResponse(const uint8_t *req, size_t copy, uint16_t code, size_t size, const char *tag,
                              const char *failure) {
  uint8_t *rsp = allocResponseQuietly(req, copy, code, size);
  if (rsp == nullptr) __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, tag, "%s", failure);
  return rsp;
}

}  // namespace kvox
