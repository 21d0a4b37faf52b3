// Binder objects (stand-in): a service reached by transactions.
#pragma once

#include <binder/Parcel.h>

#include <stdint.h>

#include <memory>
#include <string>

namespace android {

template <typename T>
using sp = std::shared_ptr<T>;

// Service names as the service manager keeps them.
class String16 {
 public:
  String16(const char *text) : text_(text != nullptr ? text : "") {}  // NOLINT: implicit as on the platform
  const std::string &string() const { return text_; }

 private:
  std::string text_;
};

class IBinder {
 public:
  virtual ~IBinder() = default;
  // Sends code with data; the service's answer lands in reply (read from
  // its start). NO_ERROR when the transaction was carried out, whatever
  // status the answer itself holds; DEAD_OBJECT when the service is gone,
  // UNKNOWN_TRANSACTION when it does not serve code.
  virtual status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags = 0) = 0;
};

}  // namespace android
