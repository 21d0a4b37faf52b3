// Descriptors of simulated nodes, failure injection and the poll that mixes
// simulated nodes with the system's descriptors.
#include <device_nodes_test_hooks.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <vector>

#include "sim_nodes.h"

namespace device_nodes_sim {

namespace {

struct Descriptor {
  std::string path;
  std::shared_ptr<Node> node;
};

struct State {
  std::map<int, Descriptor> descriptors;  // by the eventfd that stands for the node
  std::map<std::string, int> open_failures;
  std::map<unsigned long, int> request_failures;
  std::set<int> waiters;  // eventfds of the polls asleep now
  int poll_calls = 0;
  int sleeping = 0;
  std::condition_variable sleeping_changed;
};

State &state() {
  static State s;
  return s;
}

std::shared_ptr<Node> findLocked(int fd) {
  auto it = state().descriptors.find(fd);
  return it != state().descriptors.end() ? it->second.node : nullptr;
}

int failed(int error) {
  errno = error;
  return -1;
}

}  // namespace

std::mutex &simMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<Node> makeNode(const std::string &path) {
  if (path == "/dev/tactra") return makeTactraNode();
  if (path == "/dev/uinput") return makeUinputNode();
  return nullptr;
}

void wakePolls() {
  const uint64_t one = 1;
  for (int w : state().waiters) (void)!::write(w, &one, sizeof one);
}

void resetNodes() {
  State &s = state();
  for (auto &d : s.descriptors) ::close(d.first);
  s.descriptors.clear();
  s.open_failures.clear();
  s.request_failures.clear();
  s.poll_calls = 0;
}

int simOpen(const char *path, int flags) {
  if (path == nullptr) return failed(EFAULT);
  std::lock_guard<std::mutex> lock(simMutex());
  auto failure = state().open_failures.find(path);
  if (failure != state().open_failures.end()) return failed(failure->second);
  std::unique_ptr<Node> node = makeNode(path);
  if (!node) return sysOpen(path, flags);
  // A real descriptor stands for the node, so that its number is unique.
  const int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return -1;
  state().descriptors[fd] = {path, std::move(node)};
  return fd;
}

int simClose(int fd) {
  std::lock_guard<std::mutex> lock(simMutex());
  state().descriptors.erase(fd);
  return ::close(fd);
}

int simIoctl(int fd, unsigned long request, void *arg) {
  std::lock_guard<std::mutex> lock(simMutex());
  std::shared_ptr<Node> node = findLocked(fd);
  if (!node) return ::ioctl(fd, request, arg);
  const int r = node->ioctl(request, arg);
  auto failure = state().request_failures.find(request);
  if (failure != state().request_failures.end()) return failed(failure->second);
  return r < 0 ? failed(-r) : r;
}

ssize_t simWrite(int fd, const void *data, size_t size) {
  std::lock_guard<std::mutex> lock(simMutex());
  std::shared_ptr<Node> node = findLocked(fd);
  if (!node) return ::write(fd, data, size);
  const ssize_t r = node->write(data, size);
  return r < 0 ? failed(static_cast<int>(-r)) : r;
}

int simPoll(struct pollfd *fds, nfds_t count, int timeout_ms) {
  State &s = state();
  const int waiter = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (waiter < 0) return -1;
  std::vector<std::shared_ptr<Node>> nodes(count);
  std::vector<pollfd> sys(count + 1);
  bool any_node = false;
  {
    std::lock_guard<std::mutex> lock(simMutex());
    for (nfds_t i = 0; i < count; ++i) {
      nodes[i] = findLocked(fds[i].fd);
      any_node = any_node || nodes[i] != nullptr;
    }
    s.waiters.insert(waiter);
    if (any_node) ++s.poll_calls;
  }
  const auto conditions = [&](nfds_t i) {
    return static_cast<short>(nodes[i]->pollEvents() & (fds[i].events | POLLERR | POLLHUP));
  };
  int result = -1;
  for (;;) {
    bool ready = false;
    bool sleeps = false;
    {
      std::lock_guard<std::mutex> lock(simMutex());
      for (nfds_t i = 0; i < count; ++i) {
        if (nodes[i]) {
          ready = ready || conditions(i) != 0;
          sys[i] = {-1, 0, 0};
        } else {
          sys[i] = fds[i];
        }
      }
      sys[count] = {waiter, POLLIN, 0};
      sleeps = any_node && !ready && timeout_ms != 0;
      if (sleeps) {
        ++s.sleeping;
        s.sleeping_changed.notify_all();
      }
    }
    const int r = ::poll(sys.data(), count + 1, ready ? 0 : timeout_ms);
    const int err = errno;
    std::lock_guard<std::mutex> lock(simMutex());
    if (sleeps) --s.sleeping;
    if (r < 0) {
      errno = err;
      break;
    }
    const bool woken = sys[count].revents != 0;
    if (woken) {
      uint64_t n;
      (void)!::read(waiter, &n, sizeof n);
    }
    // A node changed and nothing else is ready: look at the nodes again.
    if (!ready && woken && r == 1) continue;
    result = 0;
    for (nfds_t i = 0; i < count; ++i) {
      if (nodes[i]) {
        fds[i].revents = conditions(i);
        if (fds[i].revents != 0) nodes[i]->reported(fds[i].revents);
      } else {
        fds[i].revents = sys[i].revents;
      }
      if (fds[i].revents != 0) ++result;
    }
    if (result != 0 || timeout_ms >= 0) break;
  }
  {
    std::lock_guard<std::mutex> lock(simMutex());
    s.waiters.erase(waiter);
  }
  ::close(waiter);
  return result;
}

}  // namespace device_nodes_sim

namespace device_nodes_test {

using device_nodes_sim::simMutex;
using device_nodes_sim::state;

void failOpen(const std::string &path, int error) {
  std::lock_guard<std::mutex> lock(simMutex());
  if (error == 0)
    state().open_failures.erase(path);
  else
    state().open_failures[path] = error;
}

void failRequest(unsigned long request, int error) {
  std::lock_guard<std::mutex> lock(simMutex());
  if (error == 0)
    state().request_failures.erase(request);
  else
    state().request_failures[request] = error;
}

int openNodes(const std::string &path) {
  std::lock_guard<std::mutex> lock(simMutex());
  int n = 0;
  for (const auto &d : state().descriptors) n += d.second.path == path ? 1 : 0;
  return n;
}

int pollCalls() {
  std::lock_guard<std::mutex> lock(simMutex());
  return state().poll_calls;
}

bool waitForSleepingPolls(int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(simMutex());
  return state().sleeping_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                           [&] { return state().sleeping >= count; });
}

}  // namespace device_nodes_test
