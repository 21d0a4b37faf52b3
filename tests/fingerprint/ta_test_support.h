// Helpers of the trusted-application tests: a device tree that holds the
// simulated fingerprint and keymaster applications, and byte helpers.
#pragma once

#include <VSEECom_test_hooks.h>
#include <device_nodes_test_hooks.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fpTaProxy.h"
#include "fp_test_support.h"

namespace fp_test {

constexpr char kTaDir[] = "/vendor/firmware";
constexpr char kKeymasterDir[] = "/system/etc/firmware";

// A fresh simulated environment in a temporary device tree: the
// fingerprint application in kTaDir, the keymaster under its first name, and
// the simulated driver and uinput nodes; the sensor's interrupt line is
// wired to the driver.
class TaWorld {
 public:
  TaWorld() {
    vseecom_test::reset();
    device_nodes_test::simulate(true);
    vseecom_test::setInterruptLine([] { device_nodes_test::raiseInterrupt(); });
    install(kTaDir, "fpvault64");
    install(kKeymasterDir, "keymaster");
  }
  ~TaWorld() {
    vseecom_test::setInterruptLine(nullptr);
    device_nodes_test::simulate(false);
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

// n bytes of a pattern without short period.
inline std::vector<uint8_t> patterned(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return v;
}

// Enrols the finger on the sensor in group 0 straight through an opened
// proxy (8 samples, as the simulated application asks): its new fid. The
// command record is emptied afterwards.
inline int enrolThroughProxy(fpTaProxy &p, int finger) {
  const uint64_t challenge = p.pre_enroll();
  const hw_auth_token_t token = vseecom_test::makeAuthToken(challenge);
  EXPECT_EQ(p.authorize_enrol(&token), 0);
  EXPECT_EQ(p.start_enroll(0), 0);
  vseecom_test::setFingerOnSensor(finger);
  fp_lib_enroll_data_t d = {};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.enroll_img(&d), 0);
  int fid = 0;
  EXPECT_EQ(p.enrol_store_template(0, &fid), 0);
  EXPECT_EQ(p.finish_enroll(), 0);
  vseecom_test::clearCommands();
  return fid;
}

}  // namespace fp_test
