// Feeds arbitrary command data to the property and traceability handlers
// through the DIAG stand-in, on a temporary device root with a plain file
// standing for the traceability partition. The shell and file pickup
// handlers are left out: running and opening what the packet names is
// their job.
#include <cutils/properties_test_hooks.h>
#include <device_paths_test_hooks.h>
#include <diag_test_hooks.h>

#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvox_factory_diagd.h"
#include "kvox_trace_cmd.h"

namespace {

std::string g_root;

void removeRoot() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

bool setUp() {
  char tmpl[] = "/tmp/diagd-fuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  g_root = tmpl;
  atexit(removeRoot);
  const std::string &root = g_root;
  std::filesystem::create_directories(root + "/dev/block/bootdevice/by-name");
  std::ofstream(root + "/dev/block/bootdevice/by-name/traceability", std::ios::binary)
      << std::string(kTraceRecordSize, '\0');
  device_paths_test::setRoot(root);
  properties_test::seed("ro.product.name", "velkar_d");
  kvox_ft_cmd_register();
  kvox_trace_cmd_register();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size < 1) return 0;
  static const uint16_t kCodes[] = {2, 119, 120};
  const uint16_t code = kCodes[data[0] % 3];
  std::vector<uint8_t> packet = {0x80, 250, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
  packet.insert(packet.end(), data + 1, data + size);
  diag_test::deliver(packet);
  return 0;
}
