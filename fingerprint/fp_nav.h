// Navigation gestures: turns finger-down, movement and finger-up reports of
// the navigation loop into key presses (click, double click, long press and
// the four directions) through the device-driver object. The key codes are
// gKeys, which gestures are active is gesture_config, the time and count
// thresholds are gesture_config_adjust (fp_config.h, fpTa_entryproxy.h).
//
// The recogniser's state is one process-wide record. The operation thread
// feeds it; the click timer's thread (timer mode, gesture_config_adjust[10]
// 1) delivers a delayed single click. The two are serialised by one lock.
#pragma once

#include <signal.h>
#include <stdint.h>

#include "fp_export.h"

class fpGpioHalBase;

enum navi_event_type { NAVI_FINGER_DOWN = 1, NAVI_FINGER_UP = 2, NAVI_MOVE = 5 };

// Makes the click timer in timer mode (once), applies the far-touch guard
// (a touch that stays within 10 of its start for more than 200 seconds
// drops the event that comes after that moment) and dispatches the event.
// Presses go through hal, which also becomes the click timer's target.
void process_navi_event(int x, int y, int type, fpGpioHalBase *hal);
// The recogniser: type 1 finger down, 2 finger up, 5 movement (x, y summed
// since the last report; x > 0 right, y > 0 up).
void dispatch_move_event(int x, int y, int type, fpGpioHalBase *hal);
// Takes the long-press and double-click times for the next touch.
void init_enhanced_navi_setting();
// The moment (ms) of the last movement report; 0 after a finger-up.
void nav_time_update(uint64_t ms);
uint64_t nav_time_get();
// Wall-clock milliseconds (seconds x 1000 + microseconds / 1000).
uint64_t get_jiffiess_ms();
// The click timer's expiry: presses and releases the click key through the
// target device-driver object when a single click is still pending. The
// value is not used.
void timer_thread(sigval value);
// Withdraws hal as the click timer's target (a pending single click is
// dropped), waiting for a click being delivered through it. The
// device-driver object calls it before it goes.
void navi_release_hal(fpGpioHalBase *hal);

// One press and release of keycode through hal: 0; -22 for a null hal.
FP_EXPORT int report_key_event(int keycode, fpGpioHalBase *hal);
// The driver's navigation event for a key code: 103 (up) 6, 108 (down) 7,
// 106 (right) 8, 105 (left) 9, 28 (enter) 10; any other 0 (logged).
FP_EXPORT int nav_key_switch(int keycode);
