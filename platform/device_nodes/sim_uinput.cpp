// The simulated uinput node: a virtual input device per descriptor that
// records its set-up and the events written to it.
#include <device_nodes_test_hooks.h>
#include <linux/uinput.h>
#include <string.h>

#include <chrono>
#include <condition_variable>

#include "sim_nodes.h"

namespace device_nodes_sim {

namespace {

struct Sink {
  std::shared_ptr<device_nodes_test::UinputDevice> last;
  std::vector<device_nodes_test::InputEvent> events;
  int write_failures = 0;
  int write_error = 0;
  std::condition_variable events_changed;
};

Sink &sink() {
  static Sink s;
  return s;
}

int number(void *arg) { return static_cast<int>(reinterpret_cast<uintptr_t>(arg)); }

class UinputNode : public Node {
 public:
  UinputNode() : device_(std::make_shared<device_nodes_test::UinputDevice>()) { sink().last = device_; }

  int ioctl(unsigned long request, void *arg) override {
    device_nodes_test::UinputDevice &d = *device_;
    switch (request) {
      case UI_SET_EVBIT:
        if (d.created) return -EINVAL;
        d.ev_bits.push_back(number(arg));
        return 0;
      case UI_SET_KEYBIT:
        if (d.created) return -EINVAL;
        d.key_bits.push_back(number(arg));
        return 0;
      case UI_DEV_CREATE:
        if (!d.written || d.created) return -EINVAL;
        d.created = true;
        return 0;
      case UI_DEV_DESTROY:
        d.created = false;
        d.destroyed = true;
        return 0;
      default:
        return -ENOTTY;
    }
  }

  ssize_t write(const void *data, size_t size) override {
    Sink &s = sink();
    if (s.write_failures > 0) {
      --s.write_failures;
      return -s.write_error;
    }
    device_nodes_test::UinputDevice &d = *device_;
    if (!d.created) {
      if (size != sizeof(uinput_user_dev)) return -EINVAL;
      uinput_user_dev u;
      memcpy(&u, data, sizeof u);
      d.written = true;
      d.name.assign(u.name, strnlen(u.name, sizeof u.name));
      d.bustype = u.id.bustype;
      d.vendor = u.id.vendor;
      d.product = u.id.product;
      d.version = u.id.version;
      d.ff_effects_max = u.ff_effects_max;
      d.axes_zero = true;
      for (int i = 0; i < ABS_CNT; ++i)
        d.axes_zero = d.axes_zero && u.absmax[i] == 0 && u.absmin[i] == 0 && u.absfuzz[i] == 0 && u.absflat[i] == 0;
      return static_cast<ssize_t>(size);
    }
    if (size == 0 || size % sizeof(input_event) != 0) return -EINVAL;
    for (size_t off = 0; off < size; off += sizeof(input_event)) {
      input_event e;
      memcpy(&e, static_cast<const uint8_t *>(data) + off, sizeof e);
      s.events.push_back({e.type, e.code, e.value});
    }
    s.events_changed.notify_all();
    return static_cast<ssize_t>(size);
  }

 private:
  std::shared_ptr<device_nodes_test::UinputDevice> device_;
};

}  // namespace

std::unique_ptr<Node> makeUinputNode() { return std::make_unique<UinputNode>(); }

void resetUinput() {
  Sink &s = sink();
  s.last.reset();
  s.events.clear();
  s.write_failures = 0;
}

}  // namespace device_nodes_sim

namespace device_nodes_test {

using device_nodes_sim::simMutex;
using device_nodes_sim::sink;

UinputDevice uinputDevice() {
  std::lock_guard<std::mutex> lock(simMutex());
  return sink().last ? *sink().last : UinputDevice{};
}

std::vector<InputEvent> inputEvents() {
  std::lock_guard<std::mutex> lock(simMutex());
  return sink().events;
}

std::vector<std::pair<int, int>> keyEvents() {
  std::vector<std::pair<int, int>> keys;
  for (const InputEvent &e : inputEvents())
    if (e.type == EV_KEY) keys.emplace_back(e.code, e.value);
  return keys;
}

void clearInputEvents() {
  std::lock_guard<std::mutex> lock(simMutex());
  sink().events.clear();
}

bool waitForInputEvents(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(simMutex());
  return sink().events_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                        [&] { return sink().events.size() >= count; });
}

void failUinputWrites(int count, int error) {
  std::lock_guard<std::mutex> lock(simMutex());
  sink().write_failures = count;
  sink().write_error = error;
}

}  // namespace device_nodes_test
