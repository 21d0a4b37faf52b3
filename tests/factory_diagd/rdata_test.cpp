// Secure-data provisioning (code 125) through the DIAG stand-in against
// scripted binder services. The secure-boot flag lives for the process:
// this program has its own, and its tests run in order.
#include <binder/Parcel.h>
#include <binder/binder_test_hooks.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "diagd_handler_support.h"
#include "kvox_rdata_cmd.h"

namespace {

using android::Parcel;
using android::status_t;
using diag_test::Outcome;
using diagd_test::i32At;

void putU32(std::vector<uint8_t> &v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A code-125 request: sub-command, two spare bytes (or the length T), data.
std::vector<uint8_t> request(uint16_t sub, const std::vector<uint8_t> &data = {}, uint16_t word6 = 0) {
  const uint8_t head[] = {0x80, 250, 125, 0, static_cast<uint8_t>(sub), static_cast<uint8_t>(sub >> 8),
                          static_cast<uint8_t>(word6), static_cast<uint8_t>(word6 >> 8)};
  std::vector<uint8_t> p(sizeof head + data.size());
  std::copy(std::begin(head), std::end(head), p.begin());
  std::copy(data.begin(), data.end(), p.begin() + sizeof head);
  return p;
}

struct Part {
  uint32_t type;
  std::vector<uint8_t> bytes;
  uint32_t length;  // as stated in the request
};

std::vector<uint8_t> hdcpRequest(const std::vector<Part> &parts) {
  std::vector<uint8_t> data;
  for (const Part &p : parts) {
    putU32(data, p.type);
    putU32(data, p.length);
    data.insert(data.end(), p.bytes.begin(), p.bytes.end());
  }
  return request(2, data);
}

std::vector<uint8_t> bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// The data parcel the security service must see for HDCP: the key blob's
// length and bytes (padded to four), then the companion's first 16 bytes.
std::vector<uint8_t> hdcpParcel(const std::vector<uint8_t> &key, const std::vector<uint8_t> &companion) {
  std::vector<uint8_t> p;
  putU32(p, static_cast<uint32_t>(key.size()));
  p.insert(p.end(), key.begin(), key.end());
  p.resize((p.size() + 3) / 4 * 4, 0);
  p.insert(p.end(), companion.begin(), companion.begin() + 16);
  return p;
}

struct Call {
  std::string service;
  uint32_t code;
  std::vector<uint8_t> data;
};

class Rdata : public diagd_test::Registered {
 protected:
  void SetUp() override {
    Registered::SetUp();
    binder_test::reset();
    calls_.clear();
    // The payment service answers code 9 with the status and words, codes 6
    // and 7 with their scripted status.
    binder_test::addService("wexl.alipay", [this](uint32_t code, const Parcel &data, Parcel *reply) -> status_t {
      record("wexl.alipay", code, data);
      if (transaction_result_ != android::NO_ERROR) return transaction_result_;
      reply->writeInt32(status_[code]);
      if (code == 9) reply->write(words_.data(), words_.size());
      return android::NO_ERROR;
    });
    // The security service answers code 1 with its status and code 2 with
    // the status, the length and the wireless-charging bytes.
    binder_test::addService("wexl.fty.sec", [this](uint32_t code, const Parcel &data, Parcel *reply) -> status_t {
      record("wexl.fty.sec", code, data);
      if (transaction_result_ != android::NO_ERROR) return transaction_result_;
      reply->writeInt32(status_[code]);
      if (code == 2) {
        reply->writeInt32(wc_length_);
        reply->write(wc_.data(), wc_.size());
      }
      return android::NO_ERROR;
    });
  }
  void record(const std::string &service, uint32_t code, const Parcel &data) {
    calls_.push_back({service, code, std::vector<uint8_t>(data.data(), data.data() + data.dataSize())});
  }
  std::vector<uint8_t> secureState(uint8_t first_status_byte) {
    words_ = bytes(12, 0x10);
    words_[0] = first_status_byte;
    const auto d = diag_test::deliver(request(1));
    EXPECT_EQ(d.outcome, Outcome::response);
    return d.response;
  }
  int32_t result(const std::vector<uint8_t> &req, size_t size) {
    const auto d = diag_test::deliver(req);
    EXPECT_EQ(d.outcome, Outcome::response);
    if (d.response.size() != size) {
      ADD_FAILURE() << "response of " << d.response.size() << " bytes";
      return INT32_MIN;
    }
    // The header stays as allocated.
    EXPECT_EQ(std::vector<uint8_t>(d.response.begin(), d.response.begin() + 4),
              (std::vector<uint8_t>{0x80, 250, 125, 0}));
    last_ = d.response;
    return i32At(d.response, 4);
  }

  std::vector<Call> calls_;
  std::map<uint32_t, int32_t> status_;
  std::vector<uint8_t> words_;
  std::vector<uint8_t> wc_;
  int32_t wc_length_ = 0;
  status_t transaction_result_ = android::NO_ERROR;
  std::vector<uint8_t> last_;
};

const std::vector<uint8_t> kKey = bytes(5, 0xA0);         // not a multiple of four
const std::vector<uint8_t> kCompanion = bytes(20, 0x30);  // longer than the 16 bytes sent

TEST_F(Rdata, HdcpIsRefusedUntilSecureBootIsReported) {
  EXPECT_EQ(result(hdcpRequest({{0, kKey, 5}, {1, kCompanion, 20}}), 16), 1);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(binder_test::lookups("wexl.fty.sec"), 0);
}

TEST_F(Rdata, SecureStateSetsTheFlag) {
  struct Case {
    uint8_t first_byte;
    int32_t service_status;
    status_t transaction;
    bool service;
    int32_t result;
    int32_t hdcp_result;  // a following HDCP request (1: refused)
  };
  const Case cases[] = {
      {0x41, 0, android::NO_ERROR, true, 2, 1},           // low bits set: not enabled
      {0x40, 0, android::NO_ERROR, true, 2, 2},           // enabled
      {0x40, 3, android::NO_ERROR, true, 0, 2},           // failed query: flag unchanged
      {0x00, 0, android::DEAD_OBJECT, true, 0, 2},
      {0x3F, 0, android::NO_ERROR, true, 2, 1},
      {0x00, 0, android::NO_ERROR, false, 0, 1},  // no service: flag unchanged
  };
  for (const Case &c : cases) {
    status_[9] = c.service_status;
    transaction_result_ = c.transaction;
    if (!c.service) binder_test::removeService("wexl.alipay");
    const auto rsp = secureState(c.first_byte);
    ASSERT_EQ(rsp.size(), 20u);
    EXPECT_EQ(i32At(rsp, 4), c.result) << int(c.first_byte);
    if (c.result == 2) {
      EXPECT_EQ(std::vector<uint8_t>(rsp.begin() + 8, rsp.end()), words_);
    }
    transaction_result_ = android::NO_ERROR;
    EXPECT_EQ(result(hdcpRequest({{0, kKey, 5}, {1, kCompanion, 20}}), 16), c.hdcp_result) << int(c.first_byte);
  }
  EXPECT_TRUE(logged("hdcpprov", "Get bind service wexl.alipay failed"));
  EXPECT_TRUE(logged("hdcpprov", "Secure boot enabled"));
}

TEST_F(Rdata, HdcpProvisioningSendsBothPartsThenConfirms) {
  secureState(0x40);
  calls_.clear();
  const auto parcel = hdcpParcel(kKey, kCompanion);
  // Either order of the parts gives the same parcel.
  for (bool key_first : {true, false}) {
    const Part key{0, kKey, 5}, companion{1, kCompanion, 20};
    calls_.clear();
    EXPECT_EQ(result(hdcpRequest(key_first ? std::vector<Part>{key, companion} : std::vector<Part>{companion, key}), 16),
              2);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].code, 1u);
    EXPECT_EQ(calls_[1].code, 2u);
    for (const Call &call : calls_) {
      EXPECT_EQ(call.service, "wexl.fty.sec");
      EXPECT_EQ(call.data, parcel);
    }
  }
  // The service's own status comes back unchanged; code 2 is still sent.
  status_[1] = 7;
  calls_.clear();
  EXPECT_EQ(result(hdcpRequest({{0, kKey, 5}, {1, kCompanion, 20}}), 16), 7);
  EXPECT_EQ(calls_.size(), 2u);
  status_[1] = 0;
  transaction_result_ = android::DEAD_OBJECT;
  EXPECT_EQ(result(hdcpRequest({{0, kKey, 5}, {1, kCompanion, 20}}), 16), -13);
  transaction_result_ = android::NO_ERROR;
}

TEST_F(Rdata, HdcpPartsAreCheckedBeforeAnythingIsSent) {
  secureState(0x40);
  calls_.clear();
  std::vector<uint8_t> cut = hdcpRequest({{0, kKey, 5}, {1, kCompanion, 20}});
  cut.pop_back();
  struct Case {
    std::vector<uint8_t> req;
    int32_t result;
  };
  const Case cases[] = {
      {hdcpRequest({{2, kKey, 5}, {1, kCompanion, 20}}), -11},             // type 2
      {hdcpRequest({{0, kKey, 5}, {0, kKey, 5}}), -11},                    // one type twice
      {hdcpRequest({{0, kKey, 5}, {1, bytes(15, 1), 15}}), -11},           // companion too short
      {hdcpRequest({{0, {}, 0}, {1, kCompanion, 20}}), -11},               // empty key
      {hdcpRequest({{0, kKey, 500}, {1, kCompanion, 20}}), -11},           // length beyond the packet
      {hdcpRequest({{0, kKey, 5}, {1, kCompanion, 0xFFFFFFF0u}}), -11},
      {hdcpRequest({{0, kKey, 5}}), -11},                                  // second part missing
      {cut, -11},
      {request(2), -11},
  };
  for (const Case &c : cases) EXPECT_EQ(result(c.req, 16), c.result) << testing::PrintToString(c.req);
  EXPECT_TRUE(calls_.empty());
  // A first part that fails decides the answer before the second is looked at.
  EXPECT_EQ(result(hdcpRequest({{1, bytes(3, 1), 3}, {2, kKey, 5}}), 16), -11);
}

TEST_F(Rdata, HdcpLooksForTheServiceTwice) {
  secureState(0x40);
  // Found at the second look, one second later.
  binder_test::addService(
      "wexl.fty.sec", [](uint32_t, const Parcel &, Parcel *reply) { return reply->writeInt32(0); }, 1);
  EXPECT_EQ(result(hdcpRequest({{0, kKey, 5}, {1, kCompanion, 20}}), 16), 2);
  EXPECT_EQ(binder_test::lookups("wexl.fty.sec"), 2);
  binder_test::removeService("wexl.fty.sec");
  EXPECT_EQ(result(hdcpRequest({{0, kKey, 5}, {1, kCompanion, 20}}), 16), -12);
  EXPECT_TRUE(logged("hdcpprov", "Can't find binder service wexl.fty.sec"));
}

TEST_F(Rdata, PaymentDataIsWrittenThenAuthenticated) {
  const std::vector<uint8_t> payment = bytes(9, 0x50);
  std::vector<uint8_t> parcel;
  putU32(parcel, 9);
  parcel.insert(parcel.end(), payment.begin(), payment.end());
  parcel.resize(16, 0);
  struct Case {
    int32_t write_status, auth_status;
    int32_t result;
    std::vector<uint32_t> codes;
  };
  const Case cases[] = {{0, 0, 2, {6, 7}}, {0, 1, 0, {6, 7}}, {4, 0, 0, {6}}};
  for (const Case &c : cases) {
    status_[6] = c.write_status;
    status_[7] = c.auth_status;
    calls_.clear();
    EXPECT_EQ(result(request(3, payment, 8 + 9), 16), c.result);
    ASSERT_EQ(calls_.size(), c.codes.size());
    for (size_t i = 0; i < calls_.size(); ++i) {
      EXPECT_EQ(calls_[i].code, c.codes[i]);
      EXPECT_EQ(calls_[i].data, parcel);
    }
  }
  // Lengths that do not fit the packet are refused unsent.
  calls_.clear();
  for (uint16_t total : {0, 7, 18, 0xFFFF}) EXPECT_EQ(result(request(3, payment, total), 16), 0) << total;
  EXPECT_TRUE(calls_.empty());
  status_[6] = status_[7] = 0;
  EXPECT_EQ(result(request(3, {}, 8), 16), 2);  // no data at all
}

TEST_F(Rdata, WirelessChargingDataIsRead) {
  struct Case {
    int32_t status;
    int32_t length;
    size_t sent;
    int32_t result;
  };
  const Case cases[] = {{0, 10, 10, 2}, {0, 1024, 1024, 2}, {0, 0, 0, 2}, {0, 1025, 1025, 0},
                        {0, 20, 12, 0},  {0, -1, 0, 0},       {5, 10, 10, 0}};
  for (const Case &c : cases) {
    status_[2] = c.status;
    wc_length_ = c.length;
    wc_ = bytes(c.sent, 0x61);
    calls_.clear();
    std::vector<uint8_t> command;
    putU32(command, 0x01020304);
    EXPECT_EQ(result(request(4, command), 1032), c.result) << c.length;
    ASSERT_EQ(calls_.size(), 1u);
    std::vector<uint8_t> parcel;
    putU32(parcel, 8);
    putU32(parcel, 0x01020304);
    putU32(parcel, 0);
    EXPECT_EQ(calls_[0].data, parcel);
    if (c.result == 2) {
      EXPECT_EQ(std::vector<uint8_t>(last_.begin() + 8, last_.begin() + 8 + c.sent), wc_);
    }
  }
  calls_.clear();
  EXPECT_EQ(result(request(4, {1, 2}), 1032), 0);  // no whole command word
  EXPECT_TRUE(calls_.empty());
}

TEST_F(Rdata, UnknownSubCommandsAndFailedAllocationsGetNoResponse) {
  EXPECT_EQ(diag_test::deliver(request(9)).outcome, Outcome::noResponse);
  EXPECT_EQ(diag_test::deliver({0x80, 250, 125, 0, 1}).outcome, Outcome::noResponse);
  EXPECT_TRUE(logged("hdcpprov", "Not support sub_cmd1=0x9"));
  diag_test::failAllocations(1);
  EXPECT_EQ(diag_test::deliver(request(1)).outcome, Outcome::noResponse);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(logged("hdcpprov", "diagpkt_subsys_alloc_v2 failed\n"));
}

}  // namespace
