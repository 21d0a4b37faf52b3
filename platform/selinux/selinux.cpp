// SELinux stand-in: keeps the per-thread exec context and a record of calls
// so that tests can check that a context is set and restored.
#include <selinux/selinux.h>
#include <selinux/selinux_test_hooks.h>

#include <errno.h>

#include <mutex>

namespace {

std::mutex g_mutex;
int g_failures = 0;
int g_successes_before_failure = 0;
std::vector<std::optional<std::string>> g_calls;
thread_local std::optional<std::string> t_context;

}  // namespace

extern "C" int setexeccon(const char *context) {
  std::optional<std::string> next;
  if (context != nullptr) next = context;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(next);
    if (g_successes_before_failure > 0) {
      --g_successes_before_failure;
    } else if (g_failures > 0) {
      --g_failures;
      errno = EACCES;
      return -1;
    }
  }
  t_context = next;
  return 0;
}

namespace selinux_test {

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failures = 0;
  g_successes_before_failure = 0;
  g_calls.clear();
}

void failCalls(int count, int after) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failures = count;
  g_successes_before_failure = after;
}

std::vector<std::optional<std::string>> calls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls;
}

std::optional<std::string> current() { return t_context; }

}  // namespace selinux_test
