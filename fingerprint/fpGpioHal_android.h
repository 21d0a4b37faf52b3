// The device-driver object of this product: the fingerprint driver's node
// kDevFile, the virtual key device and the screen monitor.
//
// WaitForGpioIrq runs on the operation thread; CancelWaitFingerDown and
// CancelClear come from the cancelling thread through the proxy's
// set_stop_status under the poll lock; click_key may also come from the
// navigation's click timer thread (the key device has a lock of its own).
#pragma once

#include <mutex>

#include "fpGpioHal_base.h"
#include "fp_export.h"

class fpInput;
class screen_monitor;

// "/dev/tactra".
FP_EXPORT extern const char kDevFile[];

class fpGpioHalAndroid : public fpGpioHalBase {
 public:
  // Opens kDevFile read-write (a failure is logged and leaves the
  // descriptor negative: every request then fails, and an interrupt wait
  // ends only by a cancel or a screen change) and sends TACTRA_IOC_REMOVE
  // and request 8.
  explicit fpGpioHalAndroid(fpTaEntryProxy *proxy);
  // Withdraws the object from the navigation's click timer, deletes the key
  // device and the screen monitor and closes the node.
  ~fpGpioHalAndroid() override;

  // Sleeps until the sensor's interrupt: 0 (also when the line is already
  // high, without sleeping); -2016 when the proxy's stop flag is set or a
  // cancel wakes the wait (a cancel byte left in the pipe keeps ending
  // every wait until cleared); 2018 when the screen turned on or off (a
  // frame-buffer unblank or the screen monitor); a negative errno when the
  // poll fails.
  int WaitForGpioIrq() override;
  // TACTRA_IOC_INIT, then TACTRA_IOC_ENABLE_IRQ: the first negative result,
  // else the second request's result.
  int IOCtrlInit() override;
  int ChipGpioReset() override;   // TACTRA_IOC_RESET: its result
  int DisableSPICLK() override;   // TACTRA_IOC_DISABLE_SPI_CLK
  int EnableSPICLK() override;    // TACTRA_IOC_ENABLE_SPI_CLK
  // TACTRA_IOC_CANCEL_POLL, then the cancel byte: 0, or -507.
  int CancelWaitFingerDown() override;
  // Request TACTRA_IOC_FAE_INFO | n with the caller's 8 bytes: its result;
  // -22 for n above 255 (it would change the request's size field).
  int Copy_fae_info_to_driver(unsigned n, void *arg) override;
  int Remove() override;  // TACTRA_IOC_REMOVE: its result
  // Sends the event (one outside 6 to 10 is logged and sent all the same): 0.
  int NavigationKeyReport(tactra_key_event e, int value) override;
  // A key event through the virtual key device (made on first use): 0, or
  // -2 without a device. Nothing (0) when so configured while no finger is
  // enrolled.
  int click_key(unsigned code, int value) override;
  // The screen monitor's state; without one the frame-buffer blank file:
  // 0 when it reads "panel_power_on = 0", 1 for any other text, -1 when it
  // cannot be opened.
  int get_screen_status() override;
  // With navigation on and no key device yet: makes the key device and,
  // when the product names a brightness file, a started screen monitor. 0.
  int InitInputDev() override;
  // TACTRA_IOC_ENABLE_REPORT_BLANK with 1 when navigation stops while the
  // screen is off, else 0.
  void EnableRportBlankOn() override;
  int UpdateDriverSn(int sn) override;  // TACTRA_IOC_UPDATE_DRIVER_SN: 0
  int SetCPUBoost(bool on) override;    // -22: not supported

  // Polls the node, the cancel pipe and the screen monitor with the SPI
  // clock off; called with the poll lock held, which it releases before it
  // sleeps. -4 stopped, 11 screen change, 0 interrupt, -11 nothing ready,
  // a negative errno when the poll fails.
  int IrqPoll();
  int CPUBoostInit();  // -22

 private:
  // One request with a 32-bit argument: the driver's answer (-1 on failure).
  int request(unsigned long number, int32_t value = 0);
  // The interrupt line's level (a failed read counts as low).
  bool interrupt_level();

  int file_descriptor_ = -1;
  std::mutex input_mutex;  // the key device
  fpInput *input = nullptr;
  screen_monitor *monitor = nullptr;
};
