// Test hooks of the RIL logger stand-in: capture what the code under test logs.
#pragma once

#include <string>
#include <vector>

namespace ril_logger_test {

struct Record {
  int level;
  std::string tag;
  std::string text;
};

// Starts keeping every line (clearing earlier ones); stops with false.
void capture(bool on);
// Lines kept since capture(true), oldest first.
std::vector<Record> records();
void clear();

}  // namespace ril_logger_test
