// Fixtures of the factory daemon tests: a temporary device root and DIAG
// packets of subsystem 250.
#pragma once

#include <device_paths_test_hooks.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace diagd_test {

// A temporary folder standing for the device's file system, removed with
// everything below it at the end. The device path table points at it while
// it lives (when `install` is true).
class TempRoot {
 public:
  explicit TempRoot(bool install = true) : install_(install) {
    char tmpl[] = "/tmp/diagd.XXXXXX";
    const char *made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
    if (install_) device_paths_test::setRoot(path_);
  }
  ~TempRoot() {
    if (install_) device_paths_test::setRoot("");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot &) = delete;
  TempRoot &operator=(const TempRoot &) = delete;

  const std::string &path() const { return path_; }
  // The real path of a device path below this root.
  std::string at(const std::string &device_path) const { return path_ + device_path; }

  // Puts the host shell where the daemon looks for the vendor shell.
  void installShell() const {
    std::filesystem::create_directories(at("/vendor/bin"));
    std::filesystem::create_symlink("/bin/sh", at("/vendor/bin/sh"));
  }

  void writeFile(const std::string &device_path, const std::vector<uint8_t> &bytes) const {
    const std::string real = at(device_path);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    std::ofstream out(real, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<uint8_t> readFile(const std::string &device_path) const { return readReal(at(device_path)); }

  static std::vector<uint8_t> readReal(const std::string &real) {
    std::ifstream in(real, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  bool install_;
  std::string path_;
};

// A subsystem-250 request for code with payload behind the header.
inline std::vector<uint8_t> packet(uint16_t code, const std::vector<uint8_t> &payload = {}) {
  std::vector<uint8_t> p(4 + payload.size());
  p[0] = 0x80;
  p[1] = 250;
  p[2] = static_cast<uint8_t>(code);
  p[3] = static_cast<uint8_t>(code >> 8);
  std::copy(payload.begin(), payload.end(), p.begin() + 4);
  return p;
}

inline std::vector<uint8_t> bytesOf(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline int32_t i32At(const std::vector<uint8_t> &v, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(v[at]) | (static_cast<uint32_t>(v[at + 1]) << 8) |
                              (static_cast<uint32_t>(v[at + 2]) << 16) | (static_cast<uint32_t>(v[at + 3]) << 24));
}

// Deterministic bytes for file contents.
inline std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto &b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

}  // namespace diagd_test
