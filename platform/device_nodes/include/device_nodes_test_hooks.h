// Test hooks of the device-node calls.
//
// With simulation on, "/dev/tactra" opens the simulated fingerprint driver
// and "/dev/uinput" a simulated uinput device that records what it is
// given; every other path and descriptor still reaches the system, so that
// a poll can mix simulated nodes with pipes and files.
//
// The simulated driver is one device shared by every descriptor opened on
// it. Its interrupt line rises with raiseInterrupt (a poll of the node then
// reports it readable) and falls with TACTRA_IOC_RESET; TACTRA_IOC_GET_INT_VAL
// answers its level. TACTRA_IOC_CANCEL_POLL makes the node report an error
// condition to the next poll (TACTRA_IOC_ENABLE_IRQ withdraws a cancel no
// poll has seen); unblank makes it report a hang-up once. Every request is
// recorded with the bytes of its argument.
//
// A simulated uinput device takes the device record (struct
// uinput_user_dev) before UI_DEV_CREATE and input events after it, as the
// kernel's does; UI_DEV_DESTROY always succeeds.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace device_nodes_test {

// Switches the simulated nodes on (fresh state) or off (the system calls).
void simulate(bool on);

// --- Both nodes ---------------------------------------------------------------

// Every later open of the fixed path fails with error (0: opens work again).
void failOpen(const std::string &path, int error);
// Every later request with this number fails with error (0: works again).
void failRequest(unsigned long request, int error);
// Descriptors of the simulated node at the fixed path open now.
int openNodes(const std::string &path);

// --- The fingerprint driver --------------------------------------------------------

struct Request {
  unsigned long request;
  std::vector<uint8_t> arg;  // the argument's bytes as the driver read them
  // The first 32-bit word of the argument (0 without one).
  int32_t value() const;
  int32_t word(size_t index) const;
};
// Every request since the last clear, oldest first.
std::vector<Request> requests();
// The request numbers alone.
std::vector<unsigned long> requestNumbers();
void clearRequests();

// Raises the interrupt line.
void raiseInterrupt();
// Sets the line's level without an interrupt event.
void setInterruptLevel(bool high);
bool interruptLevel();
// The next poll of the node reports a hang-up (a frame-buffer unblank).
void unblank();
// Whether the SPI clock is on (after the last enable or disable request).
bool spiClockOn();
// Polls that included the node, since simulate(true).
int pollCalls();
// Waits until count polls that include the node are asleep; false when
// that has not happened within timeout_ms (a safety limit).
bool waitForSleepingPolls(int count, int timeout_ms = 20000);

// --- uinput ------------------------------------------------------------------------

struct UinputDevice {
  bool written = false;  // the device record arrived
  std::string name;
  uint16_t bustype = 0, vendor = 0, product = 0, version = 0;
  uint32_t ff_effects_max = 0;
  bool axes_zero = true;  // every absolute-axis value 0
  std::vector<int> ev_bits, key_bits;
  bool created = false, destroyed = false;
};
// The device opened last (default values before any).
UinputDevice uinputDevice();

struct InputEvent {
  uint16_t type;
  uint16_t code;
  int32_t value;
  bool operator==(const InputEvent &o) const { return type == o.type && code == o.code && value == o.value; }
};
// Every event written to a created device since the last clear.
std::vector<InputEvent> inputEvents();
// The key events alone, as (code, value).
std::vector<std::pair<int, int>> keyEvents();
void clearInputEvents();
// Waits until at least count events have arrived; false after timeout_ms.
bool waitForInputEvents(size_t count, int timeout_ms = 20000);
// The next count writes to a uinput device fail with error.
void failUinputWrites(int count, int error);

}  // namespace device_nodes_test
