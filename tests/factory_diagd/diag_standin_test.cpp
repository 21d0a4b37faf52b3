// The DIAG library stand-in itself: dispatch by subsystem and code range,
// what a new response holds, and release of responses not returned.
#include <diag_lsm.h>
#include <diag_test_hooks.h>
#include <gtest/gtest.h>

#include <vector>

#include "diagd_test_support.h"

namespace {

using diag_test::Outcome;
using diagd_test::packet;

// Answers with a 6-byte response whose byte 4 names the handler and byte 5
// the request's length; allocates a spare response it never returns.
template <uint8_t Id>
void *answer(const void *req, uint16_t len) {
  diagpkt_subsys_alloc_v2(250, 999, 64);
  auto *rsp = static_cast<uint8_t *>(diagpkt_subsys_alloc_v2(250, static_cast<const uint8_t *>(req)[2], 6));
  if (rsp == nullptr) return nullptr;
  rsp[4] = Id;
  rsp[5] = static_cast<uint8_t>(len);
  return rsp;
}

void *silent(const void *, uint16_t) { return nullptr; }

const diag_cmd_entry kFirst[] = {{10, 20, answer<1>}, {30, 30, silent}};
const diag_cmd_entry kSecond[] = {{15, 40, answer<2>}};
const diag_cmd_table kFirstTable = {1, 0x80, 250, 2, 0, kFirst};
const diag_cmd_table kSecondTable = {1, 0x80, 250, 1, 0, kSecond};
const diag_cmd_table kOtherSubsystem = {1, 0x80, 251, 1, 0, kSecond};

TEST(DiagStandIn, DispatchesByRangeInRegistrationOrder) {
  diag_test::reset();
  diag_test::setInitResult(false);
  EXPECT_FALSE(Diag_LSM_Init(nullptr));
  diag_test::setInitResult(true);
  EXPECT_TRUE(Diag_LSM_Init(nullptr));
  diagpkt_tbl_reg(&kFirstTable);
  diagpkt_tbl_reg(&kSecondTable);
  diagpkt_tbl_reg(&kOtherSubsystem);
  diagpkt_tbl_reg(nullptr);
  EXPECT_EQ(diag_test::tables().size(), 3u);

  struct Case {
    uint16_t code;
    Outcome outcome;
    uint8_t handler;
  };
  const Case cases[] = {{9, Outcome::unhandled, 0},  {10, Outcome::response, 1}, {20, Outcome::response, 1},
                        {21, Outcome::response, 2}, {30, Outcome::noResponse, 0}, {40, Outcome::response, 2},
                        {41, Outcome::unhandled, 0}};
  for (const Case &c : cases) {
    const auto d = diag_test::deliver(packet(c.code, {7, 7}));
    ASSERT_EQ(d.outcome, c.outcome) << c.code;
    if (c.outcome != Outcome::response) continue;
    // Header as allocated (0x80, 250, code), zeros, then the handler's bytes.
    const std::vector<uint8_t> expected = {0x80, 250, static_cast<uint8_t>(c.code), 0, c.handler, 6};
    EXPECT_EQ(d.response, expected) << c.code;
  }
  diag_test::failAllocations(2);
  EXPECT_EQ(diag_test::deliver(packet(10)).outcome, Outcome::noResponse);
  EXPECT_EQ(diag_test::deliver(packet(10)).outcome, Outcome::response);
  EXPECT_EQ(diag_test::deliver(std::vector<uint8_t>(70000, 0)).outcome, Outcome::unhandled);
  diag_test::reset();
  EXPECT_EQ(diag_test::deliver(packet(10)).outcome, Outcome::unhandled);
}

}  // namespace
