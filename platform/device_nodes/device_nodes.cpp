// The table of device-node calls: the system calls, or the simulated nodes.
#include <device_nodes.h>
#include <device_nodes_test_hooks.h>
#include <device_paths.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "sim_nodes.h"

namespace device_nodes_sim {

int sysOpen(const char *path, int flags) { return ::open(device_paths::resolve(path).c_str(), flags); }

}  // namespace device_nodes_sim

namespace {

int sysIoctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }

const device_node_ops kSystem = {device_nodes_sim::sysOpen, ::close, sysIoctl, ::write, ::poll};
const device_node_ops kSimulated = {device_nodes_sim::simOpen, device_nodes_sim::simClose, device_nodes_sim::simIoctl,
                                    device_nodes_sim::simWrite, device_nodes_sim::simPoll};

std::atomic<const device_node_ops *> g_ops{&kSystem};

}  // namespace

const device_node_ops &device_nodes() { return *g_ops.load(); }

namespace device_nodes_test {

void simulate(bool on) {
  {
    std::lock_guard<std::mutex> lock(device_nodes_sim::simMutex());
    device_nodes_sim::resetNodes();
    device_nodes_sim::resetTactra();
    device_nodes_sim::resetUinput();
  }
  g_ops = on ? &kSimulated : &kSystem;
}

}  // namespace device_nodes_test
