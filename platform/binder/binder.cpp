// Binder stand-in: parcels and a service manager of scripted services.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/binder_test_hooks.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace android {

namespace {

constexpr size_t kAlign = 4;

size_t padded(size_t len) { return (len + kAlign - 1) / kAlign * kAlign; }

}  // namespace

status_t Parcel::writeInt32(int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  return NO_ERROR;
}

status_t Parcel::write(const void *data, size_t len) {
  if (data == nullptr && len != 0) return BAD_VALUE;
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (len != 0) data_.insert(data_.end(), bytes, bytes + len);
  data_.resize(data_.size() + (padded(len) - len), 0);
  return NO_ERROR;
}

status_t Parcel::readInt32(int32_t *value) const {
  if (value == nullptr) return BAD_VALUE;
  if (data_.size() - pos_ < 4) return NOT_ENOUGH_DATA;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
  pos_ += 4;
  *value = static_cast<int32_t>(u);
  return NO_ERROR;
}

int32_t Parcel::readInt32() const {
  int32_t v = 0;
  readInt32(&v);
  return v;
}

status_t Parcel::read(void *out, size_t len) const {
  if (out == nullptr && len != 0) return BAD_VALUE;
  if (data_.size() - pos_ < len) return NOT_ENOUGH_DATA;
  if (len != 0) memcpy(out, data_.data() + pos_, len);
  pos_ += len;
  pos_ += std::min(padded(len) - len, data_.size() - pos_);
  return NO_ERROR;
}

namespace {

struct Service {
  binder_test::Handler handler;
  int hidden_lookups = 0;
};

std::mutex g_mutex;
std::map<std::string, Service> g_services;
std::map<std::string, int> g_lookups;

// A scripted service: each transaction goes to the handler that is
// registered under its name at that moment.
class ScriptedBinder : public IBinder {
 public:
  explicit ScriptedBinder(std::string name) : name_(std::move(name)) {}

  status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t /*flags*/) override {
    binder_test::Handler handler;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = g_services.find(name_);
      if (it == g_services.end()) return DEAD_OBJECT;
      handler = it->second.handler;
    }
    Parcel scratch;
    Parcel *answer = reply != nullptr ? reply : &scratch;
    data.setDataPosition(0);
    const status_t r = handler(code, data, answer);
    answer->setDataPosition(0);
    return r;
  }

 private:
  std::string name_;
};

class ServiceManager : public IServiceManager {
 public:
  sp<IBinder> getService(const String16 &name) const override {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_lookups[name.string()];
    auto it = g_services.find(name.string());
    if (it == g_services.end()) return nullptr;
    if (it->second.hidden_lookups > 0) {
      --it->second.hidden_lookups;
      return nullptr;
    }
    return std::make_shared<ScriptedBinder>(name.string());
  }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
  static const sp<IServiceManager> manager = std::make_shared<ServiceManager>();
  return manager;
}

}  // namespace android

namespace binder_test {

void addService(const std::string &name, Handler handler, int hidden_lookups) {
  std::lock_guard<std::mutex> lock(android::g_mutex);
  android::g_services[name] = android::Service{std::move(handler), hidden_lookups};
}

void removeService(const std::string &name) {
  std::lock_guard<std::mutex> lock(android::g_mutex);
  android::g_services.erase(name);
}

int lookups(const std::string &name) {
  std::lock_guard<std::mutex> lock(android::g_mutex);
  auto it = android::g_lookups.find(name);
  return it == android::g_lookups.end() ? 0 : it->second;
}

void reset() {
  std::lock_guard<std::mutex> lock(android::g_mutex);
  android::g_services.clear();
  android::g_lookups.clear();
}

}  // namespace binder_test
