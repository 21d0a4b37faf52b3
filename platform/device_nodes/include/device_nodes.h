// Calls on device nodes: the fingerprint driver's node and the kernel's
// uinput node. They go through one table so that tests can stand simulated
// nodes in for the kernel's (device_nodes_test_hooks.h); on the device the
// table holds the system calls themselves.
#pragma once

#include <poll.h>
#include <sys/types.h>

struct device_node_ops {
  // open(2) of a fixed device path (resolved through the device path table).
  int (*open)(const char *path, int flags);
  int (*close)(int fd);
  // ioctl(2). arg is the request's argument: a pointer, or for requests
  // that take a number by value that number.
  int (*ioctl)(int fd, unsigned long request, void *arg);
  ssize_t (*write)(int fd, const void *data, size_t size);
  // poll(2) over device nodes and any other descriptors.
  int (*poll)(struct pollfd *fds, nfds_t count, int timeout_ms);
};

// The table in use. Failures answer -1 with errno set, as the system calls.
const device_node_ops &device_nodes();
