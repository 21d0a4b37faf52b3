#include <device_paths.h>
#include <device_paths_test_hooks.h>

#include <stdlib.h>

#include <mutex>

namespace {

std::mutex g_mutex;

std::string &rootRef() {
  static std::string r = [] {
    const char *env = getenv("FEN_DEVICE_ROOT");
    return std::string(env != nullptr ? env : "");
  }();
  return r;
}

}  // namespace

namespace device_paths {

std::string resolve(const std::string &fixed) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string &r = rootRef();
  if (r.empty() || fixed.empty() || fixed[0] != '/') return fixed;
  return r + fixed;
}

}  // namespace device_paths

namespace device_paths_test {

void setRoot(const std::string &root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  rootRef() = root;
}

std::string root() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return rootRef();
}

}  // namespace device_paths_test
