// Feeds arbitrary command data to the daemon's handlers through the DIAG
// stand-in, the way the daemon registers them, on a temporary device root:
// the property and traceability handlers and those with side effects
// (power, USB mode, display, charging switches, hardware checks, flag files,
// the tuning partition check). The device files they read and write are
// plain files below the root. Threads the handlers would start are refused
// and their waits skipped, so every input runs to its answer at once and
// nothing powers off.
//
// Left out: the shell and file pickup handlers (0, 1, 17), the audio loop
// (118, whose only action is launching the audio test tool through the
// shell) and the EFS backup (512, which runs rm and tar); the secure-data
// handler (125) has its own target against scripted binder services.
#include <cutils/properties_test_hooks.h>
#include <device_paths_test_hooks.h>
#include <diag_lsm.h>
#include <diag_test_hooks.h>

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvox_factory_diagd.h"
#include "kvox_seams_test_hooks.h"
#include "kvox_trace_cmd.h"

namespace {

std::string g_root;

void removeRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

void put(const std::string &device_path, const std::string &bytes) {
  const std::filesystem::path real = g_root + device_path;
  std::filesystem::create_directories(real.parent_path());
  std::ofstream(real, std::ios::binary) << bytes;
}

bool setUp() {
  char tmpl[] = "/tmp/diagd-fuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  g_root = tmpl;
  atexit(removeRoot);
  put("/dev/block/bootdevice/by-name/traceability", std::string(kTraceRecordSize, '\0'));
  put("/dev/block/bootdevice/by-name/tunning", std::string(512, '\x5A'));
  put("/proc/partitions", "major minor  #blocks  name\n\n 179 0 15267840 mmcblk0\n   8 0 124485632 sda\n");
  put("/sys/class/leds/lcd-backlight/brightness", "255\n");
  put("/sys/class/power_supply/battery/input_suspend", "0\n");
  put("/sys/class/power_supply/battery/battery_charging_enabled", "1\n");
  put("/sys/module/sdhci_vmsx/parameters/detect_status", "1\n");
  put("/sys/class/i2c_check/audio_smpart_pa/status", "ok\n");
  put("/sys/class/i2c_check/viber_aw8695/status", "0\n");
  std::filesystem::create_directories(g_root + "/oempersist");
  device_paths_test::setRoot(g_root);
  diag_disable_console = 1;
  properties_test::seed("ro.product.name", "velkar_d");
  properties_test::seed("dev.kvox.MMITest", "true");
  kvox_seams_test::failThreadStarts(INT_MAX);
  kvox_seams_test::skipSleeps(true);
  if (kvox_factory_diagd_start() != 0) abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size < 1) return 0;
  static const uint16_t kCodes[] = {2, 113, 114, 115, 116, 119, 120, 121, 122, 123, 124, 126, 127, 130, 768};
  const uint16_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  std::vector<uint8_t> packet = {0x80, 250, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
  packet.insert(packet.end(), data + 1, data + size);
  diag_test::deliver(packet);
  return 0;
}
