// The capacitive sensor: finger waits and the presence check.
#define FP_LOG_UNIT "fp_sensor_capacity "

#include "fp_sensor_capacity.h"

#include <unistd.h>

#include "fpGpioHal_base.h"
#include "fpTa_commandprocessor.h"
#include "fpTa_entryproxy.h"
#include "fp_auth_statistical.h"
#include "fp_config_external.h"
#include "fp_log.h"

namespace {

constexpr int kStopped = -2016;
constexpr int kScreenOn = 2018;
constexpr int kNotEnoughFinger = 11;
constexpr int kWaitModeFingerUp = 0;
constexpr int kWaitModeFingerDown = 1;
constexpr int kRegCaptureStatus = 0x18;
constexpr useconds_t kLiftPollUs = 10000;

// Chips that raise an interrupt when the finger is lifted, from a chip
// revision on.
struct LiftInterruptChip {
  uint32_t hardware_id;
  uint32_t min_revision;
};
constexpr LiftInterruptChip kLiftInterruptChips[] = {
    {kFpChipHwIdUpright, 0},
    {kFpChipHwIdTurned, 23},
};

}  // namespace

void tactraCapacity::reset_chip() {
  gpio->DisableSPICLK();
  gpio->ChipGpioReset();
  gpio->EnableSPICLK();
}

bool tactraCapacity::interrupt_genuine(int reg) {
  int value = 0;
  if (processor->read_register(reg, &value) != 0) return true;
  if (value == 1 || value == 3 || value == 0x81) return true;
  ++get_big_data_result()->int_exception_cnt;
  if (reg == kRegCaptureStatus)
    FP_LOGE("INT EXCEPTION occurred!, reg_0x18:0x%x", value);
  else
    FP_LOGE("INT EXCEPTION occurred!");
  return false;
}

bool tactraCapacity::lift_by_interrupt() const {
  for (const LiftInterruptChip &c : kLiftInterruptChips)
    if (proxy->get_chip_hardware_id() == c.hardware_id && proxy->get_chip_revision() >= c.min_revision) return true;
  return false;
}

int tactraCapacity::CaptureWaitFingerDown() {
  for (;;) {
    reset_chip();
    gpio->SetCPUBoost(false);
    if (processor->send_cmd_one_par(TCI_FP_CMD_WAIT_FOR_FINGER, kWaitModeFingerDown) != 0) {
      FP_LOGE("send TCI_FP_CMD_WAIT_FOR_FINGER error!");
      return -2;
    }
    const int r = gpio->WaitForGpioIrq();
    if (r == kScreenOn) continue;
    if (r == kStopped) return kStopped;
    if (!interrupt_genuine(kRegCaptureStatus)) continue;
    if (processor->send_cmd_no_payload(TCI_FP_CMD_CHECK_FINGER_PRESENT) != 0) {
      FP_LOGE("send ta cmd error: TCI_FP_CMD_CHECK_FINGER_PRESENT");
      return -2;
    }
    const int present = processor->processCheckFingerPresentRsp(PRESENT_FINGER_DOWN);
    if (present != kNotEnoughFinger) return present;
  }
}

int tactraCapacity::check_finger_present_status(int mode) {
  reset_chip();
  if (proxy->get_stop_status()) {
    FP_LOGD("check_finger_present_status is stopped by upper!!");
    return kStopped;
  }
  if (processor->send_cmd_no_payload(TCI_FP_CMD_WAKEUP) != 0) return -2;
  if (processor->send_cmd_no_payload(TCI_FP_CMD_CHECK_FINGER_PRESENT) != 0) {
    FP_LOGE("send ta cmd error: TCI_FP_CMD_CHECK_FINGER_PRESENT");
    return -2;
  }
  if (mode < PRESENT_FINGER_DOWN || mode > PRESENT_FINGER_UP) {
    FP_LOGE("CheckFingerPresent arg error!:%d", mode);
    return -5;
  }
  return processor->processCheckFingerPresentRsp(static_cast<present_mode_t>(mode));
}

int tactraCapacity::CaptureWaitFingerUp() {
  int r = check_finger_present_status(PRESENT_FINGER_UP);
  if (r <= 0) return r;
  if (lift_by_interrupt()) return finger_up_wait_irq();
  while (r == kNotEnoughFinger) {
    usleep(kLiftPollUs);
    r = check_finger_present_status(PRESENT_FINGER_UP);
  }
  return r;
}

int tactraCapacity::finger_up_wait_irq() {
  for (;;) {
    reset_chip();
    int r = processor->send_cmd_one_par(TCI_FP_CMD_WAIT_FOR_FINGER, kWaitModeFingerUp);
    if (r != 0) return r;
    if (gpio->WaitForGpioIrq() == kStopped) return kStopped;
    r = processor->send_cmd_no_payload(TCI_FP_CMD_CHECK_FINGER_PRESENT);
    if (r != 0) return r;
    if (processor->processCheckFingerPresentRsp(PRESENT_FINGER_UP) == 0) {
      FP_LOGD("wait for finger up irq OK!!!");
      return 0;
    }
  }
}
