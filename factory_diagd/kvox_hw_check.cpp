// Hardware presence checks.
#include "kvox_hw_check.h"

#include <android/log.h>
#include <device_paths.h>
#include <sensors_hal.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kvox_factory_diagd.h"

#define LOG_TAG_E(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)

namespace {

using kvox::kDiagHeaderSize;

constexpr uint16_t kEmmcCode = 124;
constexpr uint16_t kSimCode = 126;
constexpr uint16_t kSensorsCode = 122;
constexpr uint16_t kSmartPaCode = 130;

constexpr const char *kDiagTag = "Diag_Lib";
constexpr const char *kSimTag = "kvox_sim_cmd";
constexpr const char *kSmartPaTag = "kvox_smartpa_cmd";

constexpr size_t kLongResponse = kDiagHeaderSize + 2;

uint8_t *allocAnswer(const uint8_t *req, uint16_t code, size_t size, const char *tag, const char *failure) {
  uint8_t *rsp = kvox::allocResponseQuietly(req, kDiagHeaderSize, code, size);
  if (rsp == nullptr) LOG_TAG_E(tag, "%s", failure);
  return rsp;
}

// Request byte 4 when it lies in lo..hi; -1 (after "command not used")
// for another value or a request without it.
int selector(const uint8_t *req, uint16_t pkt_len, uint8_t lo, uint8_t hi, const char *tag) {
  if (!kvox::requestHolds(pkt_len, kDiagHeaderSize + 1, tag)) return -1;
  const uint8_t value = req[kDiagHeaderSize];
  if (value >= lo && value <= hi) return value;
  LOG_TAG_E(tag, "command not used\n");
  return -1;
}

// ---- Sensors ----

struct SensorCheck {
  int32_t type;
  const char *found;
};

// By check index; indexes 6 and 7 have no sensor.
constexpr SensorCheck kSensorChecks[] = {
    {1, "accel_pres is ok"}, {4, "gyro_pres is ok"}, {2, "mag_pres is ok"},
    {6, "bar_pres is ok"},   {8, "prox_pres is ok"}, {5, "light_pres is ok"},
};
constexpr size_t kSensorChecked = sizeof kSensorChecks / sizeof kSensorChecks[0];
constexpr uint8_t kSensorIndexes = 8;

bool g_present[kSensorChecked] = {};
const sensor_t *g_sensor_list = nullptr;
int g_sensor_count = 0;

void kvox_sensor_init() {
  LOG_TAG_E(kDiagTag, "%s Starting\n", __func__);
  sensors_hal *hal = sensors_hal::get_instance();
  if (hal == nullptr) {
    LOG_TAG_E(kDiagTag, "ERROR: Unable to initialize sensors HAL!");
    return;
  }
  g_sensor_count = hal->get_sensors_list(&g_sensor_list);
  if (g_sensor_list == nullptr || g_sensor_count < 0) g_sensor_count = 0;
  LOG_TAG_E(kDiagTag, "sensor_count=%d", g_sensor_count);
  LOG_TAG_E(kDiagTag, "%s Finish\n", __func__);
}

void start_check() {
  kvox_sensor_init();
  for (int i = 0; i < g_sensor_count; ++i) {
    const sensor_t &s = g_sensor_list[i];
    LOG_TAG_E(kDiagTag, "kvox_sensor_check SENSOR: sensor(%s), type(%d) success\n",
              s.name != nullptr ? s.name : "", s.type);
    for (size_t c = 0; c < kSensorChecked; ++c) {
      if (kSensorChecks[c].type != s.type) continue;
      g_present[c] = true;
      LOG_TAG_E(kDiagTag, "%s", kSensorChecks[c].found);
    }
  }
}

// ---- Storage ----

constexpr const char *kPartitions = "/proc/partitions";

// Calls visit(name, blocks) for every parsed line of the partition table;
// false when the table cannot be opened.
template <typename Visit>
bool forEachPartition(Visit visit) {
  FILE *f = fopen(device_paths::resolve(kPartitions).c_str(), "re");
  if (f == nullptr) return false;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    const size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    char major[8], minor[8], size[32], name[16];
    if (sscanf(line, "%7s %7s %31s %15s\n", major, minor, size, name) != 4) continue;
    visit(name, strtoull(size, nullptr, 10));
  }
  fclose(f);
  return true;
}

constexpr unsigned long long kGiBBlocks = 0x100000;  // 1 KiB blocks

// An eMMC size class: exactly the 4 GiB range, else the size in GiB
// rounded to the nominal 8, 16 or 32.
struct SizeBand {
  unsigned long long low, high;
  int answer;
};
constexpr SizeBand kEmmcBands[] = {{6, 8, 8}, {12, 16, 16}, {25, 32, 32}};

// UFS classes by the summed size in GiB: below each limit its class.
struct ClassLimit {
  unsigned long long below;
  int answer;
};
constexpr ClassLimit kUfsClasses[] = {{8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 7}, {256, 8}};
constexpr const char *kUfsDisks[] = {"sda", "sdb", "sdc", "sdd", "sde", "sdf", "sdg"};

// ---- Status files ----

constexpr const char *kCardDetect = "/sys/module/sdhci_vmsx/parameters/detect_status";

struct I2cCheck {
  const char *entry;
  const char *path;
  const char *nok;
  const char *ok;
};
// By request byte 4 - 1.
constexpr I2cCheck kI2cChecks[] = {
    {"read_smartpa \n", "/sys/class/i2c_check/audio_smpart_pa/status", "smart i2c is nok\n", "smart i2c is ok\n"},
    {"read_vibrator \n", "/sys/class/i2c_check/viber_aw8695/status", "vibrator i2c is nok\n", "vibrator i2c is ok\n"},
};

// Up to 10 bytes of path with the last byte read replaced by a terminator;
// the count read (<= 0 when nothing could be read).
int read_string(const char *path, char (&text)[11]) {
  memset(text, 0, sizeof text);
  const int fd = open(device_paths::resolve(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, 10);
  LOG_TAG_E(kSmartPaTag, "size=%d", static_cast<int>(n));
  close(fd);
  if (n > 0) text[n - 1] = '\0';
  return static_cast<int>(n);
}

}  // namespace

int get_emmc_capacity() {
  int answer = 0;
  bool decided = false;
  forEachPartition([&](const char *name, unsigned long long blocks) {
    if (decided || strcmp(name, "mmcblk0") != 0) return;
    decided = true;
    if (blocks >= 0x400000 && blocks <= 0x4FFFFF) {
      answer = 4;
      return;
    }
    const unsigned long long g = blocks / kGiBBlocks;
    answer = static_cast<int>(g);
    for (const SizeBand &b : kEmmcBands)
      if (g >= b.low && g <= b.high) answer = b.answer;
  });
  return answer;
}

int get_ufs_capacity() {
  unsigned long long sum = 0;
  forEachPartition([&](const char *name, unsigned long long blocks) {
    for (const char *disk : kUfsDisks)
      if (strcmp(name, disk) == 0) sum += blocks / kGiBBlocks;
  });
  for (const ClassLimit &c : kUfsClasses)
    if (sum < c.below) return c.answer;
  return static_cast<int>(sum);
}

void *kvox_sensors_check_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TAG_E(kDiagTag, "kvox_sensors_check_func Start.\n");
  const int index = selector(req, pkt_len, 0, kSensorIndexes - 1, kDiagTag);
  if (index < 0) return nullptr;
  uint8_t *rsp = allocAnswer(req, kSensorsCode, kLongResponse, kDiagTag, "diagpkt_subsys_alloc_v2 failed\n");
  if (rsp == nullptr) return nullptr;
  rsp[4] = static_cast<uint8_t>(index);
  if (static_cast<size_t>(index) < kSensorChecked) {
    start_check();
    rsp[5] = g_present[index] ? 1 : 0;
  }
  LOG_TAG_E(kDiagTag, "kvox_sensors_check_func Finish.\n");
  return rsp;
}

void *kvox_emmc_cmd_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TAG_E(kDiagTag, "kvox_emmc_cmd_func \n");
  const int what = selector(req, pkt_len, 1, 3, kDiagTag);
  if (what < 0) return nullptr;
  uint8_t *rsp = allocAnswer(req, kEmmcCode, kLongResponse, kDiagTag, "diagpkt_subsys_alloc_v2 failed\n");
  if (rsp == nullptr) return nullptr;
  rsp[4] = static_cast<uint8_t>(what);
  if (what == 1) rsp[5] = static_cast<uint8_t>(get_ufs_capacity());
  if (what == 2) rsp[5] = static_cast<uint8_t>(get_emmc_capacity());
  return rsp;
}

void *kvox_sim_cmd_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TAG_E(kSimTag, "kvox_sim_cmd_func");
  if (!kvox::requestHolds(pkt_len, kDiagHeaderSize, kSimTag)) return nullptr;
  uint8_t *rsp = allocAnswer(req, kSimCode, kDiagHeaderSize + 1, kSimTag, "diagpkt_subsys_alloc_v2 failed");
  if (rsp == nullptr) return nullptr;
  uint8_t status = 2;
  const int fd = open(device_paths::resolve(kCardDetect).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char c = 0;
    if (read(fd, &c, 1) == 1 && (c == '0' || c == '1')) status = static_cast<uint8_t>(c - '0');
    close(fd);
  }
  rsp[4] = status;
  return rsp;
}

void *kvox_smartpa_cmd_func(const void *req_pkt, uint16_t pkt_len) {
  const auto *req = static_cast<const uint8_t *>(req_pkt);
  LOG_TAG_E(kSmartPaTag, "kvox_smartpa_cmd_func \n");
  const int what = selector(req, pkt_len, 1, 2, kSmartPaTag);
  if (what < 0) return nullptr;
  uint8_t *rsp = allocAnswer(req, kSmartPaCode, kLongResponse, kSmartPaTag, "diagpkt_subsys_alloc_v2 failed\n");
  if (rsp == nullptr) return nullptr;
  const I2cCheck &check = kI2cChecks[what - 1];
  rsp[4] = static_cast<uint8_t>(what);
  LOG_TAG_E(kSmartPaTag, "%s", check.entry);
  char text[11];
  const int ret = read_string(check.path, text);
  if (ret <= 0) {
    LOG_TAG_E(kSmartPaTag, "ret=%d\n", ret);
    rsp[5] = 0xFF;
  } else if (strcmp(text, "0") == 0) {
    LOG_TAG_E(kSmartPaTag, "%s", check.nok);
    rsp[5] = 0;
  } else {
    LOG_TAG_E(kSmartPaTag, "%s", check.ok);
    rsp[5] = 1;
  }
  return rsp;
}

void kvox_emmc_cmd_register() { diagpkt_tbl_reg(&kvox_single_table<kEmmcCode, kvox_emmc_cmd_func>::table); }
void kvox_sim_cmd_register() { diagpkt_tbl_reg(&kvox_single_table<kSimCode, kvox_sim_cmd_func>::table); }
void kvox_sensors_check_register() {
  diagpkt_tbl_reg(&kvox_single_table<kSensorsCode, kvox_sensors_check_func>::table);
}
void kvox_smartpa_cmd_register() {
  diagpkt_tbl_reg(&kvox_single_table<kSmartPaCode, kvox_smartpa_cmd_func>::table);
}
