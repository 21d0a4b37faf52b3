// Helpers of the fingerprint HAL tests: a device tree in a temporary folder,
// captured log lines and temporary values of the configuration table.
#pragma once

#include <android/log_test_hooks.h>
#include <device_paths_test_hooks.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fp_config.h"
#include "fp_log.h"

// ThreadSanitizer does not know the threads on which the C library runs
// timer notifications; the tests that let a timer fire skip under it (gcc
// says so by __SANITIZE_THREAD__, clang by __has_feature).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FP_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(FP_TEST_UNDER_TSAN)
#define SKIP_FIRING_UNDER_TSAN() GTEST_SKIP() << "timer notification threads are unknown to ThreadSanitizer"
#else
#define SKIP_FIRING_UNDER_TSAN() (void)0
#endif

namespace fp_test {

// Moves the device tree into a new temporary folder for the object's life.
class DeviceRoot {
 public:
  DeviceRoot() {
    char tmpl[] = "/tmp/fp_test_XXXXXX";
    root_ = mkdtemp(tmpl);
    device_paths_test::setRoot(root_);
  }
  ~DeviceRoot() {
    device_paths_test::setRoot("");
    std::filesystem::remove_all(root_);
  }
  DeviceRoot(const DeviceRoot &) = delete;
  DeviceRoot &operator=(const DeviceRoot &) = delete;

  const std::string &root() const { return root_; }
  // Where a device path lies on this machine.
  std::string host(const std::string &device_path) const { return root_ + device_path; }
  // Writes a file at a device path, making its folders.
  void write(const std::string &device_path, const std::string &bytes) const {
    std::filesystem::create_directories(std::filesystem::path(host(device_path)).parent_path());
    std::ofstream(host(device_path), std::ios::binary) << bytes;
  }
  std::string read(const std::string &device_path) const {
    std::ifstream in(host(device_path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string &device_path) const { return std::filesystem::exists(host(device_path)); }

 private:
  std::string root_;
};

// Keeps the log lines written during the object's life.
class LogCapture {
 public:
  LogCapture() { android_log_test::capture(true); }
  ~LogCapture() { android_log_test::capture(false); }
  std::vector<android_log_test::Record> records() const { return android_log_test::records(); }
  // Lines with the tag whose text contains part.
  int count(const std::string &tag, const std::string &part) const {
    const auto r = records();
    return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const android_log_test::Record &x) {
      return x.tag == tag && x.text.find(part) != std::string::npos;
    }));
  }
  bool error(const std::string &part) const { return count(FP_TAG_ERR, part) > 0; }
  bool info(const std::string &part) const { return count(FP_TAG_INFO, part) > 0; }
  bool debug(const std::string &part) const { return count(FP_TAG_DEBUG, part) > 0; }
  void clear() const { android_log_test::clear(); }
};

// Sets a configuration entry for the object's life.
class ConfigValue {
 public:
  ConfigValue(const char *name, int32_t value) {
    for (entry_ = fp_system_config_table; entry_->name != nullptr; ++entry_)
      if (strcmp(entry_->name, name) == 0) break;
    EXPECT_NE(entry_->name, nullptr) << name;
    old_ = entry_->value;
    entry_->value = value;
  }
  ~ConfigValue() { entry_->value = old_; }
  ConfigValue(const ConfigValue &) = delete;
  ConfigValue &operator=(const ConfigValue &) = delete;

 private:
  fp_config_item_t *entry_;
  int32_t old_;
};

// Debug lines on for the object's life.
class DebugLog {
 public:
  DebugLog() { enable_logd_in_release_mode = 1; }
  ~DebugLog() { enable_logd_in_release_mode = 0; }
};

// Every test has a time limit: one that hangs in a wait on a daemon, a
// cancel or a socket ends the test program with its name within
// kTestTimeLimit, not at the CTest limit. An alarm, not a thread: tests fork
// children that must start without other threads (an emulator cannot fork
// a process that has them), and a fork does not inherit the alarm.
inline constexpr unsigned kTestTimeLimit = 120;  // seconds

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  Watchdog() {
    struct sigaction sa = {};
    sa.sa_handler = expired;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
  }
  void OnTestStart(const ::testing::TestInfo &info) override {
    snprintf(name(), kNameRoom, "%s.%s did not end within %u s\n", info.test_suite_name(), info.name(),
             kTestTimeLimit);
    alarm(kTestTimeLimit);
  }
  void OnTestEnd(const ::testing::TestInfo &) override { alarm(0); }

 private:
  static constexpr size_t kNameRoom = 512;
  static char *name() {
    static char text[kNameRoom];
    return text;
  }
  // Only async-signal-safe calls.
  static void expired(int) {
    const ssize_t n = write(2, name(), strlen(name()));
    (void)n;
    _exit(1);
  }
};

inline bool installWatchdog() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}
inline const bool kWatchdogInstalled = installWatchdog();

}  // namespace fp_test
