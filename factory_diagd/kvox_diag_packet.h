// How the handlers read and write DIAG packets of the factory subsystem:
// bytes 0-3 are the subsystem header, command data starts at byte 4, and
// multi-byte fields are little-endian unless a command says otherwise.
#pragma once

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

inline void putI32Le(uint8_t *p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace kvox
