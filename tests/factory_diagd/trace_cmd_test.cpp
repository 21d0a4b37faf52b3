// Traceability record through its DIAG window, on a plain file standing
// for the partition. The record is loaded once per process, so the first
// test runs before any partition exists.
#include <diag_test_hooks.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagd_test_support.h"
#include "kvox_factory_diagd.h"
#include "kvox_trace_cmd.h"

namespace {

using diag_test::Outcome;
using diagd_test::packet;
using diagd_test::TempRoot;

constexpr const char *kPartition = "/dev/block/bootdevice/by-name/traceability";

// The check value as described: the covered runs, in order, through a
// CRC-16 (polynomial 0x1021, start 0xACE0) whose input byte is added into
// the low eight bits of the register. Written over one bit at a time of a
// 17-bit dividend to stay apart from the daemon's loop.
uint16_t referenceCheck(const std::vector<uint8_t> &record) {
  static const int runs[][2] = {{36, 15},   {611, 15},  {626, 14}, {51, 6},    {57, 6},
                                {1470, 16}, {1056, 4},  {1060, 16}, {230, 3},  {233, 20},
                                {1076, 10}, {1086, 384}, {599, 6},  {605, 6}};
  uint32_t reg = 0xACE0;
  for (const auto &run : runs) {
    for (int i = run[0]; i < run[0] + run[1]; ++i) {
      reg ^= record[i];
      for (int bit = 0; bit < 8; ++bit) {
        reg <<= 1;
        if (reg & 0x10000u) reg ^= 0x11021u;
      }
    }
  }
  return static_cast<uint16_t>(reg);
}

std::vector<uint8_t> windowRequest(uint16_t code, uint16_t address, uint8_t length,
                                   const std::vector<uint8_t> &data = {}) {
  std::vector<uint8_t> payload(3 + data.size());
  payload[0] = static_cast<uint8_t>(address >> 8);
  payload[1] = static_cast<uint8_t>(address);
  payload[2] = length;
  std::copy(data.begin(), data.end(), payload.begin() + 3);
  return packet(code, payload);
}

class Trace : public testing::Test {
 protected:
  void SetUp() override {
    diag_test::reset();
    kvox_trace_cmd_register();
  }
  // Puts a partition holding record (and `tail` bytes beyond it) in place
  // and loads it as the daemon's copy.
  void installPartition(const std::vector<uint8_t> &record, size_t tail = 0) {
    std::vector<uint8_t> image = record;
    const auto extra = diagd_test::patternBytes(tail, 99);
    image.insert(image.end(), extra.begin(), extra.end());
    root_.writeFile(kPartition, image);
    ASSERT_EQ(trace_load_all(), 0);
  }
  std::vector<uint8_t> partition() const { return root_.readFile(kPartition); }
  TempRoot root_;
};

TEST_F(Trace, AMissingPartitionFailsBothCodes) {
  testing::internal::CaptureStderr();
  const auto read = diag_test::deliver(windowRequest(119, 0, 4));
  ASSERT_EQ(read.outcome, Outcome::response);
  std::vector<uint8_t> expected = windowRequest(119, 0, 4);
  expected.push_back(0);
  EXPECT_EQ(read.response, expected);
  const auto write = diag_test::deliver(windowRequest(120, 0, 1, {'x'}));
  ASSERT_EQ(write.outcome, Outcome::response);
  EXPECT_EQ(write.response.size(), 8u);
  EXPECT_EQ(write.response[7], 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error: failed to open "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root_.at(kPartition)));
}

TEST_F(Trace, CheckValueVectors) {
  struct Case {
    uint8_t fill;
    int poke_at;  // -1: none
    uint8_t poke;
    uint16_t expected;
  };
  const Case cases[] = {{0x00, -1, 0, 0x0CEA}, {0xFF, -1, 0, 0x41AB}, {0x00, 36, 0x41, 0x5CB0}};
  for (const Case &c : cases) {
    std::vector<uint8_t> record(kTraceRecordSize, c.fill);
    if (c.poke_at >= 0) record[c.poke_at] = c.poke;
    installPartition(record);
    uint16_t check = 0;
    EXPECT_EQ(trace_verify_data(&check), 0);
    EXPECT_EQ(check, c.expected);
    EXPECT_EQ(referenceCheck(record), c.expected);
    EXPECT_EQ(trace_verify_data(nullptr), 0);
  }
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const auto record = diagd_test::patternBytes(kTraceRecordSize, seed);
    installPartition(record);
    uint16_t check = 0;
    trace_verify_data(&check);
    EXPECT_EQ(check, referenceCheck(record)) << seed;
  }
}

TEST_F(Trace, ReadsTheWindow) {
  const auto record = diagd_test::patternBytes(kTraceRecordSize, 7);
  installPartition(record, 100);
  struct Case {
    uint16_t address;
    uint8_t length;
    bool ok;
  };
  const Case cases[] = {{0, 1, true},     {8924, 1, true}, {8924, 2, false}, {0, 0, false},
                        {100, 255, true}, {8670, 255, true}, {8671, 255, false}, {0xFFFF, 1, false}};
  for (const Case &c : cases) {
    const auto request = windowRequest(119, c.address, c.length);
    const auto d = diag_test::deliver(request);
    ASSERT_EQ(d.outcome, Outcome::response);
    std::vector<uint8_t> expected = request;
    if (c.ok)
      expected.insert(expected.end(), record.begin() + 67 + c.address, record.begin() + 67 + c.address + c.length);
    else
      expected.push_back(0);
    EXPECT_EQ(d.response, expected) << c.address << "+" << int(c.length);
  }
  EXPECT_EQ(diag_test::deliver(packet(119, {0, 0})).outcome, Outcome::noResponse);
}

TEST_F(Trace, WritesStoreTheCheckValueAndTheWholeRecord) {
  std::vector<uint8_t> model = diagd_test::patternBytes(kTraceRecordSize, 11);
  installPartition(model, 64);
  const auto installed = partition();
  const auto tail = std::vector<uint8_t>(installed.begin() + kTraceRecordSize, installed.end());
  struct Case {
    uint16_t address;
    std::vector<uint8_t> data;
    int extra_bytes;  // request length beyond n + 7
    bool written;
  };
  const Case cases[] = {
      {0, diagd_test::bytesOf("HELLO"), 0, true},
      {36 - 67 + 1100, diagd_test::bytesOf("SN0123456789"), 0, true},
      {8920, {1, 2, 3, 4, 5}, 0, true},
      {8921, {1, 2, 3, 4, 5}, 0, false},                 // runs past the window
      {1600, diagd_test::bytesOf("abc"), 1, false},      // one byte longer than n + 7
      {1600, {}, 0, false},                              // n = 0
      {611 - 67, diagd_test::bytesOf("covered-run"), 0, true},
      {987, {0xAA, 0xBB}, 0, true},                      // the check value's own bytes
  };
  for (const Case &c : cases) {
    auto request = windowRequest(120, c.address, static_cast<uint8_t>(c.data.size()), c.data);
    for (int i = 0; i < c.extra_bytes; ++i) request.push_back('!');
    const auto d = diag_test::deliver(request);
    ASSERT_EQ(d.outcome, Outcome::response);
    ASSERT_EQ(d.response.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(d.response.begin(), d.response.begin() + 7),
              std::vector<uint8_t>(request.begin(), request.begin() + 7));
    EXPECT_EQ(d.response[7], c.written ? 1 : 0) << c.address;
    if (c.written) {
      std::copy(c.data.begin(), c.data.end(), model.begin() + 67 + c.address);
      const uint16_t check = referenceCheck(model);
      model[1054] = static_cast<uint8_t>(check);
      model[1055] = static_cast<uint8_t>(check >> 8);
    }
    const auto image = partition();
    ASSERT_EQ(image.size(), kTraceRecordSize + tail.size());
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + kTraceRecordSize), model) << c.address;
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + kTraceRecordSize, image.end()), tail);
  }
  // A write outside every run saves the check value a plain save stores.
  const auto before = partition();
  ASSERT_EQ(diag_test::deliver(windowRequest(120, 0, 1, {'Z'})).response[7], 1);
  const auto after = partition();
  EXPECT_EQ(after[1054], before[1054]);
  EXPECT_EQ(after[1055], before[1055]);
}

TEST_F(Trace, FailedSaveKeepsTheMemoryCopyAndAllocationFailureWritesNothing) {
  const auto record = diagd_test::patternBytes(kTraceRecordSize, 21);
  installPartition(record);

  diag_test::failAllocations(1);
  EXPECT_EQ(diag_test::deliver(windowRequest(120, 10, 2, {'n', 'o'})).outcome, Outcome::noResponse);
  EXPECT_EQ(partition(), record);
  const auto unchanged = diag_test::deliver(windowRequest(119, 10, 2));
  EXPECT_EQ(std::vector<uint8_t>(unchanged.response.begin() + 7, unchanged.response.end()),
            std::vector<uint8_t>(record.begin() + 77, record.begin() + 79));

  std::filesystem::remove(root_.at(kPartition));
  testing::internal::CaptureStderr();
  const auto d = diag_test::deliver(windowRequest(120, 10, 2, {'o', 'k'}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error: failed to open "), std::string::npos);
  EXPECT_EQ(d.response[7], 0);
  EXPECT_FALSE(std::filesystem::exists(root_.at(kPartition)));
  const auto read = diag_test::deliver(windowRequest(119, 10, 2));
  EXPECT_EQ(std::vector<uint8_t>(read.response.begin() + 7, read.response.end()), diagd_test::bytesOf("ok"));
}

}  // namespace
