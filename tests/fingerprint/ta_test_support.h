// Helpers of the trusted-application tests: a device tree that holds the
// simulated fingerprint and keymaster applications, and byte helpers.
#pragma once

#include <VSEECom_test_hooks.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fp_test_support.h"

namespace fp_test {

constexpr char kTaDir[] = "/vendor/firmware";
constexpr char kKeymasterDir[] = "/system/etc/firmware";

// A fresh simulated environment in a temporary device tree: the
// fingerprint application in kTaDir and the keymaster under its first name.
class TaWorld {
 public:
  TaWorld() {
    vseecom_test::reset();
    install(kTaDir, "fpvault64");
    install(kKeymasterDir, "keymaster");
  }
  void install(const std::string &dir, const std::string &name) { root_.write(dir + "/" + name, "app"); }
  void remove(const std::string &dir, const std::string &name) { std::filesystem::remove(root_.host(dir + "/" + name)); }
  DeviceRoot &root() { return root_; }

 private:
  DeviceRoot root_;
};

// Little-endian words as bytes.
inline std::vector<uint8_t> le(std::initializer_list<uint32_t> words) { return vseecom_test::words(words); }

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<uint8_t> bytesOf(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(b, b + n);
}

// The commands received since the last clear, by id.
inline std::vector<uint32_t> commandIds() {
  std::vector<uint32_t> ids;
  for (const auto &c : vseecom_test::commands()) ids.push_back(c.id());
  return ids;
}

}  // namespace fp_test
