// Binder parcels (stand-in): a flat buffer of values written and read in
// order. Values are little-endian; write() pads its bytes to a multiple of
// four, as the platform does, and read() skips the same padding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace android {

using status_t = int32_t;

enum : status_t {
  OK = 0,
  NO_ERROR = 0,
  NAME_NOT_FOUND = -2,
  NO_MEMORY = -12,
  BAD_VALUE = -22,
  DEAD_OBJECT = -32,
  NOT_ENOUGH_DATA = -61,
  UNKNOWN_TRANSACTION = -74,
};

class Parcel {
 public:
  status_t writeInt32(int32_t value);
  // Appends len bytes (and zero padding to a multiple of four).
  status_t write(const void *data, size_t len);

  // The next i32, or 0 when fewer than four bytes are left.
  int32_t readInt32() const;
  // NOT_ENOUGH_DATA (and *value unchanged) when fewer than four bytes are left.
  status_t readInt32(int32_t *value) const;
  // Copies the next len bytes; NOT_ENOUGH_DATA (nothing copied, position
  // unchanged) when fewer are left.
  status_t read(void *out, size_t len) const;

  const uint8_t *data() const { return data_.data(); }
  size_t dataSize() const { return data_.size(); }
  size_t dataPosition() const { return pos_; }
  void setDataPosition(size_t pos) const { pos_ = pos <= data_.size() ? pos : data_.size(); }

 private:
  std::vector<uint8_t> data_;
  mutable size_t pos_ = 0;
};

}  // namespace android
