// The capacitive sensor (sensor type 0): the finger waits and the presence
// check on top of the capture flow of tactraBasic, and the navigation loop.
#pragma once

#include "fp_sensor_basic.h"

class tactraCapacity : public tactraBasic {
 public:
  using tactraBasic::tactraBasic;

  // Sleeps in the interrupt wait until a finger lies on the sensor: 0;
  // -2016 when stopped; -2 when a TA command cannot be sent; a failed
  // presence answer (-5). Interrupts without a valid status are counted
  // in the statistics record and waited through; a screen change restarts
  // the wait.
  int CaptureWaitFingerDown() override;
  // 0 once the finger is lifted; -2016 when stopped; TA failures. Chips
  // with an interrupt for the lift sleep in the interrupt wait, the others
  // look every 10 ms.
  int CaptureWaitFingerUp() override;
  // 0 finger as asked, 11 not (enough), -2016 when stopped (nothing sent),
  // -2 when a TA command cannot be sent, -5 for an unknown mode or answer.
  int check_finger_present_status(int mode) override;
  // Runs until cancelled (-2016) or a finger wait fails (its result):
  // turns touches and movements into navigation key presses.
  int nav_loop() override;

  // The navigation's finger-down wait: 0, -2016, -2.
  int NavWaitFingerDown();
  // With navigation off while the screen is off: deep sleep and one
  // interrupt wait (its result). Otherwise 0.
  int NavWaitScreenOn();
  // The interrupt-driven lift wait: 0 once lifted, -2016, or a failed
  // command's result.
  int finger_up_wait_irq();

 private:
  // Reads the interrupt status register: whether the interrupt is genuine
  // (also when the register cannot be read). Counts and logs the others.
  bool interrupt_genuine(int reg);
  // Resets the chip between SPI clock off and on.
  void reset_chip();
  // Whether this chip signals the lift by interrupt.
  bool lift_by_interrupt() const;
  bool nav_screen_off();
};
