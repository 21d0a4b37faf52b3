// Test hooks of the log stand-in: capture what the code under test logs.
#pragma once

#include <string>
#include <vector>

namespace android_log_test {

struct Record {
  int buffer;  // log_id_t
  int priority;
  std::string tag;
  std::string text;
};

// Starts keeping every record (clearing earlier ones); stops with false.
void capture(bool on);
// Records kept since capture(true), oldest first.
std::vector<Record> records();
void clear();

}  // namespace android_log_test
