// What the handlers do to the phone beyond files and properties: threads
// that outlive their request, waits, powering off and checking input
// devices. Tests replace these through kvox_seams_test_hooks.h so that
// nothing they run powers off or needs a real input device.
#pragma once

#include <functional>

// Runs task on a new detached thread. 0, or -1 when the thread cannot be
// started (the task is then dropped).
int kvox_start_thread(std::function<void()> task);

// Waits the given number of seconds (on through signals).
void kvox_sleep_seconds(unsigned seconds);

// Powers the phone off (reboot with LINUX_REBOOT_CMD_POWER_OFF). Returns
// only when that fails: -1. While the device path table points at a test
// folder it never powers off and returns -1.
int kvox_power_off();

// Stores the input driver version of the open device fd (EVIOCGVERSION).
// 0, or -1 with errno set when fd is not an input device.
int kvox_input_driver_version(int fd, int *version);
