// Inside the device-node stand-in: the simulated nodes behind descriptors.
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

namespace device_nodes_sim {

// Serialises the simulated nodes and the test hooks.
std::mutex &simMutex();

// One open descriptor of a simulated node. Every call comes with the mutex
// held; failures answer -errno.
class Node {
 public:
  virtual ~Node() = default;
  virtual int ioctl(unsigned long request, void *arg) = 0;
  virtual ssize_t write(const void *, size_t) { return -EINVAL; }
  // The conditions (POLLIN, POLLERR, POLLHUP) that hold now.
  virtual short pollEvents() { return 0; }
  // A poll reported these conditions.
  virtual void reported(short) {}
};

// A new descriptor's node for the fixed path; null when the path is not
// simulated.
std::unique_ptr<Node> makeNode(const std::string &path);
std::unique_ptr<Node> makeTactraNode();
std::unique_ptr<Node> makeUinputNode();
// Wakes every simulated poll so that it looks at the nodes again.
void wakePolls();
// Fresh node states (mutex held).
void resetTactra();
void resetUinput();

// The system calls, with the path resolved through the device path table.
int sysOpen(const char *path, int flags);

// The simulated calls.
int simOpen(const char *path, int flags);
int simClose(int fd);
int simIoctl(int fd, unsigned long request, void *arg);
ssize_t simWrite(int fd, const void *data, size_t size);
int simPoll(struct pollfd *fds, nfds_t count, int timeout_ms);
// Clears the descriptor table, failures and poll counters (mutex held).
void resetNodes();

}  // namespace device_nodes_sim
