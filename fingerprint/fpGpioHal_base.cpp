// Device-driver interface: defaults and cancel machinery.
#define FP_LOG_UNIT " fpGpioHal_base "

#include "fpGpioHal_base.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "fp_log.h"

namespace {

constexpr int kCancelFailed = -507;

}  // namespace

fpGpioHalBase::fpGpioHalBase() = default;

fpGpioHalBase::fpGpioHalBase(fpTaEntryProxy *proxy) : proxy(proxy) {
  // Non-blocking: a clear without a pending cancel returns at once, and a
  // full pipe already holds a cancel.
  if (pipe2(cancel_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    cancel_fds[0] = cancel_fds[1] = -1;
    FP_LOGE("pipe cancel_fds error!!!!!!!!!!!!!!!!!!!!!!!!!!");
  }
}

fpGpioHalBase::~fpGpioHalBase() {
  for (int fd : cancel_fds)
    if (fd >= 0) close(fd);
}

int fpGpioHalBase::WaitForGpioIrq() { return 0; }
int fpGpioHalBase::IOCtrlInit() { return 0; }
int fpGpioHalBase::ChipGpioReset() { return 0; }
int fpGpioHalBase::DisableSPICLK() { return 0; }
int fpGpioHalBase::EnableSPICLK() { return 0; }

int fpGpioHalBase::CancelWaitFingerDown() {
  const char byte = 1;
  const ssize_t n = cancel_fds[1] >= 0 ? write(cancel_fds[1], &byte, 1) : -1;
  if (n == 1 || (n < 0 && errno == EAGAIN)) return 0;
  FP_LOGE("%s write failed %i", __PRETTY_FUNCTION__, static_cast<int>(n));
  return kCancelFailed;
}

int fpGpioHalBase::Copy_fae_info_to_driver(unsigned, void *) { return 0; }
int fpGpioHalBase::Remove() { return 0; }
int fpGpioHalBase::NavigationKeyReport(tactra_key_event, int) { return 0; }
int fpGpioHalBase::click_key(unsigned, int) { return 0; }
int fpGpioHalBase::get_screen_status() { return 1; }
int fpGpioHalBase::InitInputDev() { return 0; }
void fpGpioHalBase::EnableRportBlankOn() {}
int fpGpioHalBase::UpdateDriverSn(int) { return 0; }
int fpGpioHalBase::SetCPUBoost(bool) { return 0; }

int fpGpioHalBase::CancelClear() {
  char byte;
  const ssize_t n = cancel_fds[0] >= 0 ? read(cancel_fds[0], &byte, 1) : -1;
  if (n == 1 || (n < 0 && errno == EAGAIN)) return 0;
  FP_LOGE("%s read failed %i", __PRETTY_FUNCTION__, static_cast<int>(n));
  return kCancelFailed;
}

void fpGpioHalBase::LockPollMutex() { poll_mutex.lock(); }
void fpGpioHalBase::UnLockPollMutex() { poll_mutex.unlock(); }
