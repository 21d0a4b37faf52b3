// The virtual key device.
#define FP_LOG_UNIT "fp_input "

#include "fp_input.h"

#include <device_nodes.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <string.h>

#include "fp_config.h"
#include "fp_log.h"

namespace {

constexpr char kUinputPath[] = "/dev/uinput";
constexpr char kDeviceName[] = "uinput-tactra";

void *by_value(int v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

}  // namespace

fpInput::fpInput() { init(gKeys, 7); }

fpInput::~fpInput() {
  if (deinit() != 0 && fd >= 0) device_nodes().close(fd);
}

int fpInput::init(int32_t *keys, int32_t count) {
  const device_node_ops &dev = device_nodes();
  // A device already made goes first: its descriptor is not lost.
  if (deinit() != 0) return 0;
  if (count >= 1)
    for (int32_t i = 0; i < count; ++i) FP_LOGD("      pKeyArray[%d]:%d", i, keys[i]);
  fd = dev.open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    FP_LOGE("%s open error:  %d, reason:%s", __PRETTY_FUNCTION__, errno, strerror(errno));
    fd = -1;
    return 0;
  }
  bool ok = true;
  if (count >= 1) {
    if (dev.ioctl(fd, UI_SET_EVBIT, by_value(EV_KEY)) < 0) {
      FP_LOGE("%s ioctl error: %d, reason:%s", __PRETTY_FUNCTION__, errno, strerror(errno));
      ok = false;
    }
    for (int32_t i = 0; ok && i < count; ++i) {
      if (dev.ioctl(fd, UI_SET_KEYBIT, by_value(keys[i])) < 0) {
        FP_LOGE("%s ioctl error:%d, reason:%s", __PRETTY_FUNCTION__, errno, strerror(errno));
        ok = false;
      }
    }
  }
  if (ok) {
    uinput_user_dev record;
    memset(&record, 0, sizeof record);
    strncpy(record.name, kDeviceName, sizeof record.name - 1);
    record.id.bustype = BUS_VIRTUAL;
    record.id.vendor = 1;
    record.id.product = 1;
    record.id.version = 1;
    if (dev.write(fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
      FP_LOGE("%s write error: %d, reason:%s", __PRETTY_FUNCTION__, errno, strerror(errno));
      ok = false;
    } else if (dev.ioctl(fd, UI_DEV_CREATE, nullptr) < 0) {
      FP_LOGE("%s ioctl error:%d, reason:%s", __PRETTY_FUNCTION__, errno, strerror(errno));
      ok = false;
    }
  }
  if (!ok) deinit();
  return 0;
}

int fpInput::deinit() {
  if (fd < 0) return 0;
  const device_node_ops &dev = device_nodes();
  if (dev.ioctl(fd, UI_DEV_DESTROY, nullptr) < 0) {
    FP_LOGE("error: ioctl, errno:%d, reason:%s", errno, strerror(errno));
    return -1;
  }
  dev.close(fd);
  fd = -1;
  return 0;
}

int fpInput::write_event(uint16_t type, uint16_t code, int32_t value) {
  input_event e;
  memset(&e, 0, sizeof e);
  e.type = type;
  e.code = code;
  e.value = value;
  return static_cast<int>(device_nodes().write(fd, &e, sizeof e));
}

int fpInput::report_key(uint32_t code, int value) {
  const int r = write_event(EV_KEY, static_cast<uint16_t>(code), value);
  if (r < 0) FP_LOGE("%s error: write %d", __PRETTY_FUNCTION__, r);
  return r;
}

int fpInput::report_sync() {
  const int r = write_event(EV_SYN, SYN_REPORT, 0);
  if (r < 0) FP_LOGE("%s error: write %d", __PRETTY_FUNCTION__, r);
  return r;
}

int fpInput::click_key(fpGpioHalBase *, int32_t code, int value) {
  if (fd < 0) {
    FP_LOGE("%s error: write %d, input system not init", __PRETTY_FUNCTION__, code);
    return -2;
  }
  report_key(static_cast<uint32_t>(code), value);
  report_sync();
  return 0;
}
