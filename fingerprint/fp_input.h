// The virtual key device "uinput-tactra" through which navigation gestures
// reach Android as key presses.
#pragma once

#include <stdint.h>

class fpGpioHalBase;

class fpInput {
 public:
  // Builds the device with the navigation keys (init(gKeys, 7)).
  fpInput();
  // Destroys the device and closes its descriptor (also when the kernel
  // refused to destroy it).
  virtual ~fpInput();
  fpInput(const fpInput &) = delete;
  fpInput &operator=(const fpInput &) = delete;

  // Opens "/dev/uinput", enables key events and each of the count keys
  // (count < 1: none), writes the device record and creates the device,
  // after destroying one made before. Always 0; a failure is logged and
  // leaves no device.
  int init(int32_t *keys, int32_t count);
  // Destroys and closes the device: 0; -1 when the kernel refuses to
  // destroy it (the descriptor then stays open).
  int deinit();
  // One key event / one synchronisation. The write's result (-1 on failure).
  int report_key(uint32_t code, int value);
  int report_sync();
  // A key event and a synchronisation: 0 (write failures are logged); -2
  // without a device. The device-driver object is not used.
  int click_key(fpGpioHalBase *hal, int32_t code, int value);

  bool ready() const { return fd >= 0; }

 private:
  int write_event(uint16_t type, uint16_t code, int32_t value);

  int fd = -1;  // the uinput descriptor (-1: none)
};
