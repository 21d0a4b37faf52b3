// The simulated fingerprint driver behind "/dev/tactra".
#include <device_nodes_test_hooks.h>
#include <string.h>
#include <tactra_driver.h>

#include <set>

#include "sim_nodes.h"

namespace device_nodes_sim {

namespace {

constexpr unsigned long kFaeInfoMask = ~0xFFul;

// The driver's one device, shared by its descriptors.
struct Driver {
  bool level = false;    // the interrupt line
  bool pending = false;  // an interrupt the pollers have not been reset from
  bool cancel = false;
  bool hangup = false;
  bool clock = false;
  std::vector<device_nodes_test::Request> requests;
};

Driver &driver() {
  static Driver d;
  return d;
}

size_t argumentSize(unsigned long request) { return (request >> 16) & 0x3FFF; }

bool known(unsigned long request) {
  static const std::set<unsigned long> kRequests = {
      TACTRA_IOC_INIT,         TACTRA_IOC_REMOVE,         TACTRA_IOC_RESET,        TACTRA_IOC_ENABLE_IRQ,
      TACTRA_IOC_GET_INT_VAL,  TACTRA_IOC_DISABLE_SPI_CLK, TACTRA_IOC_ENABLE_SPI_CLK, TACTRA_IOC_REQUEST_8,
      TACTRA_IOC_NAV_KEY_REPORT, TACTRA_IOC_CANCEL_POLL,  TACTRA_IOC_ENABLE_REPORT_BLANK,
      TACTRA_IOC_UPDATE_DRIVER_SN};
  return kRequests.count(request) != 0 || (request & kFaeInfoMask) == TACTRA_IOC_FAE_INFO;
}

class TactraNode : public Node {
 public:
  int ioctl(unsigned long request, void *arg) override {
    Driver &d = driver();
    device_nodes_test::Request record{request, {}};
    if (arg != nullptr) {
      const auto *p = static_cast<const uint8_t *>(arg);
      record.arg.assign(p, p + argumentSize(request));
    }
    d.requests.push_back(record);
    if (!known(request)) return -ENOTTY;
    switch (request) {
      case TACTRA_IOC_RESET:
        d.level = d.pending = false;
        break;
      case TACTRA_IOC_ENABLE_IRQ:
        d.cancel = false;
        break;
      case TACTRA_IOC_GET_INT_VAL: {
        if (arg == nullptr) return -EFAULT;
        const int32_t level = d.level ? 1 : 0;
        memcpy(arg, &level, sizeof level);
        break;
      }
      case TACTRA_IOC_DISABLE_SPI_CLK:
        d.clock = false;
        break;
      case TACTRA_IOC_ENABLE_SPI_CLK:
        d.clock = true;
        break;
      case TACTRA_IOC_CANCEL_POLL:
        d.cancel = true;
        wakePolls();
        break;
      default:
        break;
    }
    return 0;
  }
  short pollEvents() override {
    const Driver &d = driver();
    return static_cast<short>((d.pending ? POLLIN : 0) | (d.cancel ? POLLERR : 0) | (d.hangup ? POLLHUP : 0));
  }
  void reported(short revents) override {
    if (revents & POLLERR) driver().cancel = false;
    if (revents & POLLHUP) driver().hangup = false;
  }
};

}  // namespace

std::unique_ptr<Node> makeTactraNode() { return std::make_unique<TactraNode>(); }

void resetTactra() { driver() = Driver{}; }

}  // namespace device_nodes_sim

namespace device_nodes_test {

using device_nodes_sim::driver;
using device_nodes_sim::simMutex;

int32_t Request::value() const { return word(0); }

int32_t Request::word(size_t index) const {
  int32_t v = 0;
  if (arg.size() >= 4 * (index + 1)) memcpy(&v, arg.data() + 4 * index, sizeof v);
  return v;
}

std::vector<Request> requests() {
  std::lock_guard<std::mutex> lock(simMutex());
  return driver().requests;
}

std::vector<unsigned long> requestNumbers() {
  std::vector<unsigned long> out;
  for (const Request &r : requests()) out.push_back(r.request);
  return out;
}

void clearRequests() {
  std::lock_guard<std::mutex> lock(simMutex());
  driver().requests.clear();
}

void raiseInterrupt() {
  std::lock_guard<std::mutex> lock(simMutex());
  driver().level = driver().pending = true;
  device_nodes_sim::wakePolls();
}

void setInterruptLevel(bool high) {
  std::lock_guard<std::mutex> lock(simMutex());
  driver().level = high;
}

bool interruptLevel() {
  std::lock_guard<std::mutex> lock(simMutex());
  return driver().level;
}

void unblank() {
  std::lock_guard<std::mutex> lock(simMutex());
  driver().hangup = true;
  device_nodes_sim::wakePolls();
}

bool spiClockOn() {
  std::lock_guard<std::mutex> lock(simMutex());
  return driver().clock;
}

}  // namespace device_nodes_test
