// Property stand-in: one in-memory store per process.
#include <cutils/properties.h>
#include <cutils/properties_test_hooks.h>
#include <sys/system_properties.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <mutex>

namespace {

std::mutex g_mutex;

// A program started by a test (a daemon run as a process) gets its start-up
// properties from the "key=value" lines of the file that FEN_PROPERTY_FILE
// names, as the system would give them from its property files.
std::map<std::string, std::string> loadPropertyFile() {
  std::map<std::string, std::string> s;
  const char *path = getenv("FEN_PROPERTY_FILE");
  if (path == nullptr) return s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) continue;
    s[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

std::map<std::string, std::string> &store() {
  static std::map<std::string, std::string> s = loadPropertyFile();
  return s;
}

// The stored value or nullopt; copies under the lock.
std::optional<std::string> lookup(const char *key) {
  if (key == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = store().find(key);
  if (it == store().end()) return std::nullopt;
  return it->second;
}

int copyOut(const std::string &v, char *out) {
  size_t n = v.size() < PROPERTY_VALUE_MAX - 1 ? v.size() : PROPERTY_VALUE_MAX - 1;
  memcpy(out, v.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

extern "C" {

int property_get(const char *key, char *value, const char *default_value) {
  if (value == nullptr) return 0;
  auto v = lookup(key);
  if (v && !v->empty()) return copyOut(*v, value);
  if (default_value != nullptr) return copyOut(default_value, value);
  value[0] = '\0';
  return 0;
}

int property_set(const char *key, const char *value) {
  if (key == nullptr || key[0] == '\0') return -EINVAL;
  if (value == nullptr) value = "";
  if (strlen(value) >= PROPERTY_VALUE_MAX) return -EINVAL;
  std::lock_guard<std::mutex> lock(g_mutex);
  store()[key] = value;
  return 0;
}

int8_t property_get_bool(const char *key, int8_t default_value) {
  auto v = lookup(key);
  if (!v) return default_value;
  for (const char *t : {"1", "y", "yes", "on", "true"})
    if (*v == t) return 1;
  for (const char *f : {"0", "n", "no", "off", "false"})
    if (*v == f) return 0;
  return default_value;
}

int64_t property_get_int64(const char *key, int64_t default_value) {
  auto v = lookup(key);
  if (!v || v->empty()) return default_value;
  errno = 0;
  char *end = nullptr;
  long long r = strtoll(v->c_str(), &end, 0);
  if (errno != 0 || end == v->c_str() || *end != '\0') return default_value;
  return r;
}

int32_t property_get_int32(const char *key, int32_t default_value) {
  int64_t r = property_get_int64(key, INT64_MIN);
  if (r == INT64_MIN || r < INT32_MIN || r > INT32_MAX) return default_value;
  return static_cast<int32_t>(r);
}

int __system_property_get(const char *name, char *value) {
  if (value == nullptr) return 0;
  auto v = lookup(name);
  if (!v) {
    value[0] = '\0';
    return 0;
  }
  return copyOut(*v, value);
}

int __system_property_set(const char *key, const char *value) { return property_set(key, value) == 0 ? 0 : -1; }

}  // extern "C"

namespace properties_test {

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  store().clear();
}

void seed(const std::string &key, const std::string &value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  store()[key] = value;
}

std::optional<std::string> value(const std::string &key) { return lookup(key.c_str()); }

std::map<std::string, std::string> all() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return store();
}

}  // namespace properties_test
