// The simulated keymaster: hands out its auth-token key.
#include <VSEECom_test_hooks.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "sim_apps.h"

namespace vseecom_sim {

namespace {

constexpr uint32_t kGetAuthTokenKey = 517;
constexpr uint32_t kFingerprintAuthenticator = 2;
constexpr uint32_t kKeyOffset = 12;
constexpr size_t kKeySize = 32;
constexpr uint32_t kStatusUnsupported = 0xFFFFFFFFu;  // -1

struct KeymasterState {
  std::vector<uint8_t> key;
  vseecom_test::KeymasterAnswer answer;
  std::vector<std::vector<uint8_t>> requests;
  bool key_left = false;

  void reset() {
    std::random_device rd;
    key.resize(kKeySize);
    for (uint8_t &b : key) b = static_cast<uint8_t>(rd());
    answer = {};
    requests.clear();
    key_left = false;
  }
};

KeymasterState &km() {
  static KeymasterState s = [] {
    KeymasterState k;
    k.reset();
    return k;
  }();
  return s;
}

class Keymaster : public App {
 public:
  void run(const uint8_t *cmd, uint32_t cmd_len, uint8_t *rsp, uint32_t rsp_len) override {
    KeymasterState &s = km();
    s.requests.emplace_back(cmd, cmd + std::min<uint32_t>(cmd_len, 64));
    if (rsp_len < kKeyOffset) return;
    const bool known = cmd_len >= 8 && get32(cmd) == kGetAuthTokenKey && get32(cmd + 4) == kFingerprintAuthenticator;
    const bool fits = rsp_len >= kKeyOffset + s.key.size();
    put32(rsp, !known || !fits ? kStatusUnsupported : s.answer.status);
    put32(rsp + 4, s.answer.offset.value_or(kKeyOffset));
    put32(rsp + 8, s.answer.length.value_or(static_cast<uint32_t>(s.key.size())));
    if (known && fits) memcpy(rsp + kKeyOffset, s.key.data(), s.key.size());
  }

  void shutdown(const uint8_t *buffer, size_t size) override {
    const std::vector<uint8_t> &key = km().key;
    if (std::search(buffer, buffer + size, key.begin(), key.end()) != buffer + size) km().key_left = true;
  }
};

}  // namespace

std::unique_ptr<App> makeKeymaster() { return std::make_unique<Keymaster>(); }

void resetKeymaster() { km().reset(); }

const std::vector<uint8_t> &keymasterKeyLocked() { return km().key; }

}  // namespace vseecom_sim

namespace vseecom_test {

std::vector<uint8_t> keymasterKey() {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  return vseecom_sim::km().key;
}

void scriptKeymaster(const KeymasterAnswer &answer) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  vseecom_sim::km().answer = answer;
}

std::vector<std::vector<uint8_t>> keymasterRequests() {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  return vseecom_sim::km().requests;
}

bool keyLeftInKeymasterBuffer() {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  return vseecom_sim::km().key_left;
}

std::vector<uint8_t> hmacSha256(const std::vector<uint8_t> &key, const uint8_t *data, size_t len) {
  std::vector<uint8_t> out(32);
  vseecom_sim::hmacSha256(key.data(), key.size(), data, len, out.data());
  return out;
}

}  // namespace vseecom_test
