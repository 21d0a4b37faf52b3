#include "fen_dnn_byte_array.h"

namespace {

// Lead-byte forms of UTF-8 by sequence length: the lead byte's marker bits
// and the bits it carries.
struct Utf8Form {
  uint32_t limit;   // code points below this fit
  uint8_t marker;
  uint8_t payload;  // mask of the lead byte's value bits
};

const Utf8Form kForms[] = {
    {0x80u, 0x00, 0x7F}, {0x800u, 0xC0, 0x1F}, {0x10000u, 0xE0, 0x0F},
    {0x200000u, 0xF0, 0x07}, {0x4000000u, 0xF8, 0x03}, {0x80000000u, 0xFC, 0x01},
};

}  // namespace

int32_t fen_dnn_utf32From8(uint32_t *out, const uint8_t *bytes) {
  uint8_t lead = bytes[0];
  int32_t n = 0;
  for (int32_t i = 0; i < 6; ++i) {
    uint8_t mask = (uint8_t)~kForms[i].payload;
    if ((lead & mask) == kForms[i].marker) {
      n = i + 1;
      break;
    }
  }
  if (n == 0) return 0;
  uint32_t c = lead & kForms[n - 1].payload;
  for (int32_t i = 1; i < n; ++i) {
    // A terminator inside the sequence ends the text: nothing past it is read.
    if (bytes[i] == 0) return 0;
    c = c << 6 | (bytes[i] & 0x3Fu);
  }
  if (out) *out = c;
  return n;
}

int32_t fen_dnn_utf8From32(uint8_t *out, uint32_t c) {
  int32_t n = 0;
  while (n < 6 && c >= kForms[n].limit) ++n;
  if (n == 6) return 0;
  n += 1;
  if (out) {
    for (int32_t i = n - 1; i > 0; --i, c >>= 6) out[i] = (uint8_t)(0x80 | (c & 0x3F));
    out[0] = (uint8_t)(kForms[n - 1].marker | c);
  }
  return n;
}

int32_t fen_dnn_utf32From16(uint32_t *out, const uint16_t *units) {
  if (units[0] >= 0xD800 && units[0] <= 0xDBFF) {
    if (out) *out = 0x10000u + ((uint32_t)(units[0] & 0x3FF) << 10) + (units[1] & 0x3FFu);
    return 2;
  }
  if (out) *out = units[0];
  return 1;
}

int32_t fen_dnn_utf16From32(uint16_t *out, uint32_t c) {
  if (c <= 0xFFFF) {
    if (out) out[0] = (uint16_t)c;
    return 1;
  }
  if (c > 0x10FFFF) return 0;
  if (out) {
    out[0] = (uint16_t)(0xD800 + ((c - 0x10000) >> 10));
    out[1] = (uint16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  return 2;
}
