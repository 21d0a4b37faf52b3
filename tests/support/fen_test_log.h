// Lines the code under test prints through fen_eprintf, captured from the
// log stand-in while an object of this type lives.
#pragma once

#include <android/log_test_hooks.h>

#include <string>
#include <vector>

#include "core/fen_eprintf.h"

namespace fen_test {

struct LogCapture {
  LogCapture() {
    fen_eflush();
    android_log_test::capture(true);
  }
  ~LogCapture() {
    fen_eflush();
    android_log_test::capture(false);
  }
  LogCapture(const LogCapture &) = delete;
  // Lines since the capture started or was last cleared.
  std::vector<std::string> lines() {
    fen_eflush();
    std::vector<std::string> out;
    for (auto &r : android_log_test::records()) out.push_back(r.text);
    return out;
  }
  void clear() { android_log_test::clear(); }
  // Lines that contain `part`.
  int count(const std::string &part) {
    int n = 0;
    for (auto &l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }
};

}  // namespace fen_test
