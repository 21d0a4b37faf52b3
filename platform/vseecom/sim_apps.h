// Inside the secure-environment stand-in: the simulated applications behind
// the sessions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vseecom_sim {

// Serialises the client calls and the test hooks.
std::mutex &simMutex();

// One simulated trusted application.
class App {
 public:
  virtual ~App() = default;
  // Reads the command at cmd and writes the answer into rsp (both inside
  // the session's shared buffer).
  virtual void run(const uint8_t *cmd, uint32_t cmd_len, uint8_t *rsp, uint32_t rsp_len) = 0;
  // The session ends; its shared buffer is still readable.
  virtual void shutdown(const uint8_t *buffer, size_t size) {}
};

// The application of that name, or null when the stand-in has none.
std::unique_ptr<App> makeApp(const std::string &name);
std::unique_ptr<App> makeFpVault();
std::unique_ptr<App> makeKeymaster();

// Resets of the application worlds (called by vseecom_test::reset, which
// holds the mutex).
void resetFpVault();
void resetKeymaster();
// The keymaster's key (mutex held).
const std::vector<uint8_t> &keymasterKeyLocked();

void sha256(const uint8_t *data, size_t len, uint8_t out[32]);
void hmacSha256(const uint8_t *key, size_t key_len, const uint8_t *data, size_t len, uint8_t out[32]);

// Little-endian words in byte buffers.
inline uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vseecom_sim
