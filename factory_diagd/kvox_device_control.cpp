// Device control handlers.
#include "kvox_device_control.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <device_paths.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "kvox_common_functions.h"
#include "kvox_factory_diagd.h"
#include "kvox_seams.h"

#define LOG_TAG_E(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)

namespace {

using kvox::kDiagHeaderSize;

constexpr uint16_t kSuspendCode = 113;
constexpr uint16_t kShutdownCode = 114;
constexpr uint16_t kDebugOnCode = 115;
constexpr uint16_t kLcdCode = 116;
constexpr uint16_t kChargingOnCode = 121;
constexpr uint16_t kBatteryChargingOnCode = 123;
constexpr uint16_t kSkdCode = 127;

constexpr size_t kShortResponse = kDiagHeaderSize + 1;
constexpr size_t kSkdResponse = kDiagHeaderSize + 2;

constexpr const char *kDiagTag = "Diag_Lib";
constexpr const char *kLcdTag = "kvox_lcd";
constexpr const char *kSuspendTag = "kvox_suspend";
constexpr const char *kDebugOnTag = "kvox_debug_on";

constexpr const char *kInputDevice = "/dev/input/event0";
constexpr const char *kBrightness = "/sys/class/leds/lcd-backlight/brightness";
constexpr const char *kUsbConfigWithAdb = "diag,serial_cdev,rmnet,adb";
constexpr const char *kUsbConfig = "diag,serial_cdev,rmnet";

// Linux input event: 16-byte time stamp (zero), u16 type, u16 code, i32 value.
constexpr size_t kInputEventSize = 24;
constexpr uint16_t kEvSyn = 0;
constexpr uint16_t kEvKey = 1;
constexpr uint16_t kKeyPower = 116;
constexpr long kKeyHoldNs = 100L * 1000 * 1000;

// The 5-byte answer of a request that holds byte 4; null when it does not
// or the response cannot be allocated (the failure line has a trailing
// newline in most tags).
uint8_t *allocShort(const uint8_t *req, uint16_t pkt_len, uint16_t code, const char *tag, bool newline) {
  if (!kvox::requestHolds(pkt_len, kDiagHeaderSize + 1, tag)) return nullptr;
  uint8_t *rsp = kvox::allocResponseQuietly(req, kDiagHeaderSize, code, kShortResponse);
  if (rsp == nullptr) LOG_TAG_E(tag, newline ? "diagpkt_subsys_alloc_v2 failed\n" : "diagpkt_subsys_alloc_v2 failed");
  return rsp;
}

void sendEvent(uint16_t type, uint16_t code, int32_t value) {
  const std::string path = device_paths::resolve(kInputDevice);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOG_TAG_E(kDiagTag, "could not open %s, %s\n", kInputDevice, strerror(errno));
    return;
  }
  int version = 0;
  if (kvox_input_driver_version(fd, &version) != 0) {
    LOG_TAG_E(kDiagTag, "could not get driver version for %s, %s\n", kInputDevice, strerror(errno));
    close(fd);
    return;
  }
  uint8_t event[kInputEventSize] = {0};
  kvox::putU16Le(event + 16, type);
  kvox::putU16Le(event + 18, code);
  kvox::putI32Le(event + 20, value);
  const ssize_t n = write(fd, event, sizeof event);
  if (n < static_cast<ssize_t>(sizeof event)) LOG_TAG_E(kDiagTag, "write event failed, %s\n", strerror(errno));
  close(fd);
}

// Starts the power-key press after delay seconds; false when the thread
// cannot be started (logged with the mirror).
bool startKeyThread(unsigned delay, const char *tag) {
  const int r = kvox_start_thread([delay] {
    kvox_sleep_seconds(delay);
    sendevent_power_key();
  });
  if (r == 0) return true;
  kvox_log_mirror(ANDROID_LOG_ERROR, tag, "thread create failed\n");
  return false;
}

// Codes 121 and 123: one sysfs switch each.
struct ChargingSwitch {
  uint16_t code;
  const char *tag;
  const char *entry;
  const char *path;
  const char *(*value)(uint8_t request);
};

const ChargingSwitch kChargingOn = {kChargingOnCode, "kvox_charging_on", "kvox_charging_on_func \n",
                                    "/sys/class/power_supply/battery/input_suspend",
                                    [](uint8_t r) { return r != 0 ? "0" : "1"; }};
const ChargingSwitch kBatteryChargingOn = {kBatteryChargingOnCode, "kvox_battery_charging_on",
                                           "kvox_battery_charging_on_func",
                                           "/sys/class/power_supply/battery/battery_charging_enabled",
                                           [](uint8_t r) { return r == 1 ? "1" : "0"; }};

void *switchCharging(const ChargingSwitch &s, const uint8_t *req, uint16_t pkt_len) {
  LOG_TAG_E(s.tag, "%s", s.entry);
  uint8_t *rsp = allocShort(req, pkt_len, s.code, s.tag, true);
  if (rsp == nullptr) return nullptr;
  if (write_file(device_paths::resolve(s.path).c_str(), s.value(req[kDiagHeaderSize])) != 0) {
    LOG_TAG_E(s.tag, "failed to switch %s", s.path);
    rsp[kDiagHeaderSize] = 1;
  }
  return rsp;
}

// Code 127: the pass flag files.
constexpr const char *kFlagFiles[] = {"/oempersist/FT.txt", "/oempersist/MMI.txt"};
constexpr uint8_t kFlagRead = 1;
constexpr uint8_t kFlagWrite = 0;
// Other processes read the flags; only the daemon writes them.
constexpr mode_t kFlagMode = 0644;

void readFlag(const char *path, uint8_t *rsp) {
  FILE *f = fopen(device_paths::resolve(path).c_str(), "rbe");
  if (f == nullptr) {
    LOG_TAG_E(kDiagTag, "failed to open TXT, error: %s\n", strerror(errno));
    return;
  }
  char data[2] = {0, 0};
  if (fread(data, 1, 1, f) == 1) {
    rsp[4] = 1;
    LOG_TAG_E(kDiagTag, "data = %s\n", data);
    rsp[5] = data[0] == '1' ? 1 : 0;
  } else {
    LOG_TAG_E(kDiagTag, "read fail (%s)\n", ferror(f) ? strerror(errno) : "end of file");
  }
  fclose(f);
}

void writeFlag(const char *path, uint8_t value, uint8_t *rsp) {
  const int fd = open(device_paths::resolve(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFlagMode);
  if (fd < 0) {
    LOG_TAG_E(kDiagTag, "failed to open TXT, error: %s\n", strerror(errno));
    return;
  }
  if (fchmod(fd, kFlagMode) != 0) LOG_TAG_E(kDiagTag, "failed to chmod");
  const char text[] = {value == 1 ? '1' : '0', '\r', '\n'};
  if (write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text))
    rsp[4] = 1;
  else
    LOG_TAG_E(kDiagTag, "write fail (%s)\n", strerror(errno));
  close(fd);
}

}  // namespace

void sendevent_power_key() {
  sendEvent(kEvKey, kKeyPower, 1);
  sendEvent(kEvSyn, 0, 0);
  struct timespec hold = {0, kKeyHoldNs};
  while (nanosleep(&hold, &hold) != 0 && errno == EINTR) {
  }
  sendEvent(kEvKey, kKeyPower, 0);
  sendEvent(kEvSyn, 0, 0);
}

int is_lcd_on() {
  const std::string path = device_paths::resolve(kBrightness);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[5] = {0};
  ssize_t ret = -1;
  if (fd >= 0) {
    ret = read(fd, buf, 4);
    close(fd);
  }
  if (ret <= 0) {
    LOG_TAG_E(kLcdTag, "ret=%d\n", static_cast<int>(ret));
    return -1;
  }
  buf[ret - 1] = '\0';  // the line feed
  LOG_TAG_E(kLcdTag, "buf:%s", buf);
  return strcmp(buf, "0") == 0 ? 0 : 1;
}

void *kvox_suspend_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TAG_E(kSuspendTag, "kvox_suspend_func\n");
  uint8_t *rsp = allocShort(req, pkt_len, kSuspendCode, kSuspendTag, true);
  if (rsp == nullptr) return nullptr;
  // Each thread gets its own delay, so a later request cannot change it.
  if (!startKeyThread(req[kDiagHeaderSize], kSuspendTag)) rsp[kDiagHeaderSize] = 1;
  return rsp;
}

void *kvox_shutdown_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  kvox_log_mirror(ANDROID_LOG_ERROR, kDiagTag, "kvox_shutdown_func\n");
  uint8_t *rsp = allocShort(req, pkt_len, kShutdownCode, kDiagTag, true);
  if (rsp == nullptr) return nullptr;
  const unsigned delay = req[kDiagHeaderSize];
  printf("before thread_create delay: %d\n", static_cast<int>(delay));
  fflush(stdout);
  const int r = kvox_start_thread([delay] {
    kvox_sleep_seconds(delay);
    kvox_power_off();
  });
  if (r != 0) {
    printf("thread create failed\n");
    fflush(stdout);
  }
  return rsp;
}

void *kvox_debug_on_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TAG_E(kDebugOnTag, "kvox_debug_on_func");
  uint8_t *rsp = allocShort(req, pkt_len, kDebugOnCode, kDebugOnTag, false);
  if (rsp == nullptr) return nullptr;
  const char *config = req[kDiagHeaderSize] == 1 ? kUsbConfigWithAdb : kUsbConfig;
  if (property_set("sys.usb.config", config) != 0) {
    LOG_TAG_E(kDebugOnTag, "failed to set usb config");
    rsp[kDiagHeaderSize] = 1;
    return rsp;
  }
  kvox_sleep_seconds(1);
  char state[PROPERTY_VALUE_MAX] = {0};
  property_get("sys.usb.state", state, "");
  if (strcmp(state, config) != 0) {
    LOG_TAG_E(kDebugOnTag, "failed to make usb state changed, current: %s", state);
    rsp[kDiagHeaderSize] = 1;
  }
  return rsp;
}

void *kvox_lcd_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  __android_log_print(ANDROID_LOG_INFO, kLcdTag, "kvox_lcd_func\n");
  uint8_t *rsp = allocShort(req, pkt_len, kLcdCode, kLcdTag, true);
  if (rsp == nullptr) return nullptr;
  const uint8_t want = req[kDiagHeaderSize];
  if (want != 0 && want != 1) return rsp;
  const int state = is_lcd_on();
  const bool press = want == 1 ? state != 1 : state == 1;
  if (press && !startKeyThread(0, kLcdTag)) rsp[kDiagHeaderSize] = 1;
  return rsp;
}

void *kvox_charging_on_func(const void *req_pkt, uint16_t pkt_len) {
  return switchCharging(kChargingOn, static_cast<const uint8_t *>(req_pkt), pkt_len);
}

void *kvox_battery_charging_on_func(const void *req_pkt, uint16_t pkt_len) {
  return switchCharging(kBatteryChargingOn, static_cast<const uint8_t *>(req_pkt), pkt_len);
}

void *kvox_skd_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  if (!kvox::requestHolds(pkt_len, kDiagHeaderSize + 2, kDiagTag)) return nullptr;
  uint8_t *rsp = kvox::allocResponseQuietly(req, 0, kSkdCode, kSkdResponse);
  if (rsp == nullptr) {
    LOG_TAG_E(kDiagTag, "diagpkt_subsys_alloc_v2 failed\n");
    return nullptr;
  }
  const uint8_t selector = req[4];
  const uint8_t operation = req[5];
  const char *path = selector < 2 ? kFlagFiles[selector] : nullptr;
  if (operation == kFlagRead) {
    LOG_TAG_E(kDiagTag, "*****read flag*****\n");
    LOG_TAG_E(kDiagTag, "req->ft_mmi = %d\n", selector);
    if (path == nullptr)
      LOG_TAG_E(kDiagTag, "failed to open TXT, error: %s\n", strerror(EINVAL));
    else
      readFlag(path, rsp);
  } else if (operation == kFlagWrite) {
    // A write request without its value byte counts as a bad value.
    const uint8_t value = pkt_len > kDiagHeaderSize + 2 ? req[6] : 0xFF;
    LOG_TAG_E(kDiagTag, "*****write flag*****\n");
    LOG_TAG_E(kDiagTag, "req->ft_mmi = %d\n", selector);
    LOG_TAG_E(kDiagTag, "req->w_data = %d\n", value);
    if (value > 1)
      LOG_TAG_E(kDiagTag, "data error!\n");
    else if (path == nullptr)
      LOG_TAG_E(kDiagTag, "failed to open TXT, error: %s\n", strerror(EINVAL));
    else
      writeFlag(path, value, rsp);
  }
  return rsp;
}

void kvox_suspend_register() { diagpkt_tbl_reg(&kvox_single_table<kSuspendCode, kvox_suspend_func>::table); }
void kvox_shutdown_register() { diagpkt_tbl_reg(&kvox_single_table<kShutdownCode, kvox_shutdown_func>::table); }
void kvox_debug_on_register() { diagpkt_tbl_reg(&kvox_single_table<kDebugOnCode, kvox_debug_on_func>::table); }
void kvox_lcd_register() { diagpkt_tbl_reg(&kvox_single_table<kLcdCode, kvox_lcd_func>::table); }
void kvox_charging_on_register() {
  diagpkt_tbl_reg(&kvox_single_table<kChargingOnCode, kvox_charging_on_func>::table);
}
void kvox_battery_charging_on_register() {
  diagpkt_tbl_reg(&kvox_single_table<kBatteryChargingOnCode, kvox_battery_charging_on_func>::table);
}
void kvox_skd_register() { diagpkt_tbl_reg(&kvox_single_table<kSkdCode, kvox_skd_func>::table); }
