// Builds expected wire bytes by hand, independently of Marshal: big-endian
// integers, length-prefixed texts and hex strings as the protocol states.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

namespace ril_test {

class Wire {
 public:
  Wire &u8(uint8_t v) {
    bytes_.push_back(char(v));
    return *this;
  }
  Wire &be16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  Wire &be32(uint32_t v) { return be16(uint16_t(v >> 16)).be16(uint16_t(v)); }
  Wire &be64(uint64_t v) { return be32(uint32_t(v >> 32)).be32(uint32_t(v)); }
  Wire &raw(std::string_view s) {
    bytes_.append(s);
    return *this;
  }
  Wire &text(std::string_view s) { return be32(uint32_t(s.size())).raw(s); }
  Wire &nullText() { return be32(0xFFFFFFFFu); }
  Wire &zeros(size_t n) {
    bytes_.append(n, '\0');
    return *this;
  }
  // Hex byte pairs separated by blanks, e.g. "00 01 0E".
  Wire &hex(std::string_view h) {
    for (size_t i = 0; i < h.size();) {
      if (h[i] == ' ') {
        ++i;
        continue;
      }
      bytes_.push_back(char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
    return *this;
  }
  const std::string &bytes() const { return bytes_; }
  operator std::string() const { return bytes_; }

 private:
  std::string bytes_;
};

inline std::string toHex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace ril_test
