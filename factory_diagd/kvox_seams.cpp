// Threads, power-off and the input device check of the handlers.
#include "kvox_seams.h"

#include <android/log.h>
#include <device_paths.h>
#include <linux/input.h>
#include <linux/reboot.h>

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "kvox_seams_test_hooks.h"

namespace {

constexpr int kPlainFileVersion = 0x10001;

std::mutex g_mutex;
std::condition_variable g_idle;
int g_running = 0;
int g_start_failures = 0;
int g_power_off_calls = 0;
bool g_accept_plain_files = false;
bool g_skip_sleeps = false;

}  // namespace

int kvox_start_thread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_start_failures > 0) {
      --g_start_failures;
      return -1;
    }
    ++g_running;
  }
  auto body = [task = std::move(task)] {
    task();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_running == 0) g_idle.notify_all();
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error &) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_running == 0) g_idle.notify_all();
    return -1;
  }
  return 0;
}

void kvox_sleep_seconds(unsigned seconds) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_skip_sleeps) return;
  }
  struct timespec ts = {static_cast<time_t>(seconds), 0};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int kvox_power_off() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_power_off_calls;
  }
  // A device tree moved into a folder means a test runs us.
  if (device_paths::resolve("/") != "/") {
    __android_log_print(ANDROID_LOG_ERROR, "Diag_Lib", "power-off suppressed below %s",
                        device_paths::resolve("/").c_str());
    return -1;
  }
  reboot(LINUX_REBOOT_CMD_POWER_OFF);
  return -1;
}

int kvox_input_driver_version(int fd, int *version) {
  if (ioctl(fd, EVIOCGVERSION, version) == 0) return 0;
  const int err = errno;
  bool plain = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    struct stat st;
    plain = g_accept_plain_files && fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
  }
  if (plain) {
    *version = kPlainFileVersion;
    return 0;
  }
  errno = err;
  return -1;
}

namespace kvox_seams_test {

void failThreadStarts(int count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_start_failures = count;
}

bool waitThreadsIdle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_running == 0; });
}

void skipSleeps(bool skip) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_skip_sleeps = skip;
}

int powerOffCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_power_off_calls;
}

void acceptPlainInputFiles(bool accept) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_accept_plain_files = accept;
}

void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_start_failures = 0;
  g_power_off_calls = 0;
  g_accept_plain_files = false;
  g_skip_sleeps = false;
}

}  // namespace kvox_seams_test
