// Test hooks of the daemon's seams.
#pragma once

namespace kvox_seams_test {

// The next count kvox_start_thread calls fail.
void failThreadStarts(int count);
// Waits until every thread started by kvox_start_thread has ended; false
// after timeout_ms.
bool waitThreadsIdle(int timeout_ms);
// kvox_sleep_seconds returns at once while skip is set.
void skipSleeps(bool skip);
// kvox_power_off calls since the last reset.
int powerOffCalls();
// Accepts plain files and pipes as input devices (version 0x10001).
void acceptPlainInputFiles(bool accept);
// No failures, no calls counted, sleeps wait, plain files refused.
void reset();

}  // namespace kvox_seams_test
