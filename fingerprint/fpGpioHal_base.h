// The device-driver object: the HAL's only path to the fingerprint kernel
// driver. fpGpioHalBase is the interface with neutral defaults and the
// cancel machinery shared by every implementation: a pipe whose pending
// byte wakes (and keeps waking) interrupt waits until it is cleared, and
// the poll lock that orders a cancel against the start of a wait.
#pragma once

#include <mutex>

class fpTaEntryProxy;

// Navigation events the driver reports.
enum tactra_key_event { TACTRA_KEY_UP = 6, TACTRA_KEY_DOWN = 7, TACTRA_KEY_RIGHT = 8, TACTRA_KEY_LEFT = 9, TACTRA_KEY_CLICK = 10 };

class fpGpioHalBase {
 public:
  // Keeps no proxy and makes no cancel pipe.
  fpGpioHalBase();
  // Keeps the proxy (not owned) and makes the cancel pipe (a failure is
  // logged; every cancel then fails with -507).
  explicit fpGpioHalBase(fpTaEntryProxy *proxy);
  virtual ~fpGpioHalBase();
  fpGpioHalBase(const fpGpioHalBase &) = delete;
  fpGpioHalBase &operator=(const fpGpioHalBase &) = delete;

  // In slot order; the defaults of this class.
  virtual int WaitForGpioIrq();   // 0
  virtual int IOCtrlInit();       // 0
  virtual int ChipGpioReset();    // 0
  virtual int DisableSPICLK();    // 0
  virtual int EnableSPICLK();     // 0
  // Leaves one byte in the cancel pipe: 0, or -507 when it cannot be
  // written.
  virtual int CancelWaitFingerDown();
  virtual int Copy_fae_info_to_driver(unsigned n, void *arg);  // 0
  virtual int Remove();                                        // 0
  virtual int NavigationKeyReport(tactra_key_event e, int value);  // 0
  virtual int click_key(unsigned code, int value);             // nothing, 0
  virtual int get_screen_status();                             // 1 (on)
  virtual int InitInputDev();                                  // 0
  virtual void EnableRportBlankOn();                           // nothing
  virtual int UpdateDriverSn(int sn);                          // 0
  virtual int SetCPUBoost(bool on);                            // 0

  // Takes a pending cancel byte back: 0 (also when none is pending: it
  // does not wait), -507 when the pipe cannot be read.
  int CancelClear();
  void LockPollMutex();
  void UnLockPollMutex();

 protected:
  fpTaEntryProxy *proxy = nullptr;
  int cancel_fds[2] = {-1, -1};  // read end, write end (both non-blocking)
  std::mutex poll_mutex;
};
