// Feeds arbitrary command data to the secure-data provisioning handler
// (code 125) through the DIAG stand-in, against scripted binder services
// whose reply lengths come from the input too.
#include <binder/Parcel.h>
#include <binder/binder_test_hooks.h>
#include <diag_lsm.h>
#include <diag_test_hooks.h>

#include <stdint.h>

#include <vector>

#include "kvox_factory_diagd.h"

namespace {

// Reply shape of the security service's code 2: stated length and bytes sent.
int32_t g_stated = 0;
size_t g_sent = 0;

bool setUp() {
  using android::Parcel;
  diag_disable_console = 1;
  // Secure boot reported as enabled, so HDCP requests reach the parts.
  binder_test::addService("wexl.alipay", [](uint32_t code, const Parcel &, Parcel *reply) {
    reply->writeInt32(0);
    if (code == 9) {
      const uint8_t words[12] = {0x40};
      reply->write(words, sizeof words);
    }
    return android::NO_ERROR;
  });
  // Provisioning answers a non-zero status: a success would flush the file
  // systems on every run.
  binder_test::addService("wexl.fty.sec", [](uint32_t code, const Parcel &, Parcel *reply) {
    reply->writeInt32(code == 1 ? 1 : 0);
    if (code == 2) {
      reply->writeInt32(g_stated);
      const std::vector<uint8_t> bytes(g_sent, 0x5A);
      reply->write(bytes.data(), bytes.size());
    }
    return android::NO_ERROR;
  });
  kvox_rdata_cmd_register();
  diag_test::deliver({0x80, 250, 125, 0, 1, 0});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size < 2) return 0;
  g_stated = static_cast<int32_t>(data[0]) * 8 - 16;
  g_sent = static_cast<size_t>(data[1]) * 8;
  std::vector<uint8_t> packet = {0x80, 250, 125, 0};
  packet.insert(packet.end(), data + 2, data + size);
  diag_test::deliver(packet);
  return 0;
}
