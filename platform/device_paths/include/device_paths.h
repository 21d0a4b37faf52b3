// Fixed device paths (/dev, /sys, /proc, /data, /sdcard, /vendor, /mnt,
// partitions under /dev/block) are reached through this table, so that
// tests can move the whole device tree into a temporary folder.
#pragma once

#include <string>

namespace device_paths {

// The path at which the fixed path `fixed` (absolute, as on the device) is
// found: the fixed path itself on the device, below the test root when one
// is set (the FEN_DEVICE_ROOT environment variable at start-up, or the test
// hook). A relative path is returned unchanged.
std::string resolve(const std::string &fixed);

}  // namespace device_paths
