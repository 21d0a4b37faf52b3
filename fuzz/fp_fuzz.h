// Shared by the fingerprint fuzzers: the simulated device tree and a
// reader of the fuzz input.
#pragma once

#include <device_paths_test_hooks.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A new temporary device tree (made from tmpl, a mkdtemp pattern) that
// holds the fingerprint and keymaster applications; the device paths point
// into it. Its host folder.
inline std::string fpFuzzDeviceTree(const char *tmpl) {
  std::string root = tmpl;
  if (mkdtemp(root.data()) == nullptr) abort();
  for (const char *app : {"/vendor/firmware/fpvault64", "/system/etc/firmware/keymaster"}) {
    const std::filesystem::path p = root + app;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "app";
  }
  device_paths_test::setRoot(root);
  return root;
}

// Reads the fuzz input front to back, giving zeros once it is used up.
struct FpFuzzInput {
  const uint8_t *p;
  size_t n;
  // Up to four bytes, little-endian.
  uint32_t word() {
    uint32_t v = 0;
    const size_t k = n < 4 ? n : 4;
    memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  std::vector<uint8_t> take(size_t k) {
    k = k < n ? k : n;
    std::vector<uint8_t> v(p, p + k);
    p += k;
    n -= k;
    return v;
  }
};
