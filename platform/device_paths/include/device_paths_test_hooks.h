// Test hooks of the device path table.
#pragma once

#include <string>

namespace device_paths_test {

// Moves the device tree below root ("" restores the real paths).
void setRoot(const std::string &root);
std::string root();

}  // namespace device_paths_test
