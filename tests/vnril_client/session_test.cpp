// The RIL API session against a daemon peer on a Unix socket in a temporary
// folder and on 127.0.0.1 TCP: every request's parameters and decoding,
// argument checks, indications and the loss of the connection.
#include <gtest/gtest.h>
#include <string.h>
#include <vni/ril/logger/logger_test_hooks.h>
#include <vnril_client/RilApiSession.h>

#include <algorithm>
#include <thread>

#include "session_fixture.h"

using namespace ril_test;

namespace {

// The wire form of a GSM cell information record, built by hand.
std::string gsmCellInfoWire(int32_t cid) {
  return Wire()
      .be32(1)
      .be32(1)
      .be32(0)
      .be64(5)
      .be32(0)
      .text("310")
      .text("26")
      .be32(1)
      .be32(uint32_t(cid))
      .be32(3)
      .u8(4)
      .text("Long")
      .text("")
      .be32(10)
      .be32(11)
      .be32(12);
}

TEST_P(Session, CellInformation) {
  struct Case {
    const char *name;
    int32_t error;
    std::string payload;
    std::string expected;
  };
  const Case cases[] = {
      {"two records", 0, Wire().be64(2).raw(gsmCellInfoWire(7)).raw(gsmCellInfoWire(8)), "0 2 7 8"},
      {"count 0", 0, Wire().be64(0), "0 0 non-null"},
      {"count unreadable", 0, Wire().be32(0), "66 0 null"},
      {"count beyond the payload", 0, Wire().be64(uint64_t(1) << 40).raw(gsmCellInfoWire(7)), "66 0 null"},
      {"record cut", 0, Wire().be64(2).raw(gsmCellInfoWire(7)).raw(gsmCellInfoWire(8).substr(0, 30)), "0 2 7 0"},
      {"no payload", 5, "", "5 0 null"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Events done;
    ASSERT_EQ(session->getCellInfo([&](RIL_Errno e, const RIL_CellInfo_v12 *records, size_t n) {
      std::string s = std::to_string(int(e)) + " " + std::to_string(n);
      for (size_t i = 0; i < n; ++i) s += " " + std::to_string(records[i].CellInfo.gsm.cellIdentityGsm.cid);
      if (n == 0) s += records ? " non-null" : " null";
      done.add(s);
    }),
              Status::SUCCESS);
    answer(109, "", c.error, c.payload);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.all()[0], c.expected);
  }
}

TEST_P(Session, RegistrationRadioTechAndOperator) {
  const std::string lteIdentity =
      Wire().be32(3).text("001").text("01").be32(9).be32(5).be32(6).be32(7).text("L").text("S").be32(8);
  const std::string voiceWire = Wire().hex("00 01 00 0E").zeros(20).raw(lteIdentity);
  struct Case {
    const char *name;
    int32_t error;
    std::string payload;
    std::string expected;  // error, state, technology, cell type, ci
  };
  const Case cases[] = {
      {"voice", 0, voiceWire, "0 1 14 3 9"},
      {"empty", 3, "", "3 0 0 0 0"},
      {"cut in the identity", 0, voiceWire.substr(0, 30), "0 1 14 3 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Events done;
    ASSERT_EQ(session->getVoiceRegStatus([&](RIL_Errno e, RIL_VoiceRegistrationStateResponse v) {
      done.add(std::to_string(e) + " " + std::to_string(v.regState) + " " + std::to_string(v.rat) + " " +
               std::to_string(v.cellIdentity.cellInfoType) + " " +
               std::to_string(v.cellIdentity.cellInfoType ? v.cellIdentity.cellIdentityLte.ci : 0));
    }),
              Status::SUCCESS);
    answer(20, "", c.error, c.payload);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.all()[0], c.expected);
  }

  Events data;
  ASSERT_EQ(session->getDataRegStatus([&](RIL_Errno e, RIL_DataRegistrationStateResponse d) {
    data.add(std::to_string(e) + " " + std::to_string(d.regState) + " " + std::to_string(d.maxDataCalls) + " " +
             std::to_string(d.nrIndicatorsValid) + std::to_string(d.nrIndicators.isNrAvailable));
  }),
            Status::SUCCESS);
  answer(21, "", 0, Wire().be16(5).be16(20).be32(0).be32(16).be32(0).u8(0).u8(1).u8(0).u8(0).u8(1));
  ASSERT_TRUE(data.waitFor(1));
  EXPECT_EQ(data.all()[0], "0 5 16 11");

  Events tech;
  ASSERT_EQ(session->VoiceRadioTech([&](RIL_Errno e, int t) { tech.add(std::to_string(e) + " " + std::to_string(t)); }),
            Status::SUCCESS);
  answer(108, "", 0, Wire().be32(14));
  ASSERT_EQ(session->VoiceRadioTech([&](RIL_Errno e, int t) { tech.add(std::to_string(e) + " " + std::to_string(t)); }),
            Status::SUCCESS);
  answer(108, "", 4, "");
  ASSERT_TRUE(tech.waitFor(2));
  EXPECT_EQ(tech.all(), (std::vector<std::string>{"0 14", "4 0"}));

  Events names;
  ASSERT_EQ(session->operatorName([&](RIL_Errno e, const char **n) {
    std::string s = std::to_string(e);
    for (int i = 0; i < 3; ++i) s += std::string(" ") + (n[i] ? n[i] : "(null)");
    names.add(s);
  }),
            Status::SUCCESS);
  answer(22, "", 0, Wire().text("Long Name").nullText().text("31026"));
  ASSERT_TRUE(names.waitFor(1));
  EXPECT_EQ(names.all()[0], "0 Long Name (null) 31026");
}

TEST_P(Session, SimRequests) {
  // IMSI: a one-element array of texts goes out.
  auto imsi = [&](RIL_Errno e, const char *text) { results.add(std::to_string(e) + " " + (text ? text : "(null)")); };
  ASSERT_EQ(session->simGetImsiReq("A0000000871002", imsi), Status::SUCCESS);
  answer(11, Wire().be32(1).text("A0000000871002"), 0, Wire().text("310260000000001"));
  ASSERT_EQ(session->simGetImsiReq("A1", imsi), Status::SUCCESS);
  answer(11, Wire().be32(1).text("A1"), 0, Wire().nullText());
  ASSERT_EQ(session->simGetImsiReq("A1", imsi), Status::SUCCESS);
  answer(11, Wire().be32(1).text("A1"), 9, "");
  ASSERT_TRUE(results.waitFor(3));
  EXPECT_EQ(results.all(), (std::vector<std::string>{"0 310260000000001", "0 ", "9 (null)"}));

  // Card status: no parameters at all (exactly 16 bytes on the wire).
  Events card;
  auto onCard = [&](RIL_Errno e, const RIL_CardStatus_v6 *s) {
    card.add(std::to_string(e) + " " +
             (s ? std::to_string(s->numApplications) + " " + (s->applications[0].aid ? s->applications[0].aid : "-")
                : "(null)"));
  };
  const std::string cardWire = Wire()
                                   .be32(1)
                                   .be32(0)
                                   .text("t1")
                                   .nullText()
                                   .be32(1)
                                   .be32(0)
                                   .be32(uint32_t(-1))
                                   .be32(uint32_t(-1))
                                   .be32(1)
                                   .be32(1)
                                   .be32(2)
                                   .be32(5)
                                   .be32(2)
                                   .text("A0000000871002")
                                   .text("USIM")
                                   .be32(0)
                                   .be32(2)
                                   .be32(3)
                                   .text("t3");
  ASSERT_EQ(session->simGetSimStatusReq(onCard), Status::SUCCESS);
  answer(1, "", 0, cardWire);
  EXPECT_EQ(daemon.lastRaw().size(), 16u);
  ASSERT_EQ(session->simGetSimStatusReq(onCard), Status::SUCCESS);
  answer(1, "", 0, cardWire.substr(0, cardWire.size() - 3));  // cut inside the last text
  ASSERT_TRUE(card.waitFor(2));
  EXPECT_EQ(card.all(), (std::vector<std::string>{"0 1 A0000000871002", "66 (null)"}));
}

TEST_P(Session, SimIoChecksItsArgumentsAndNeverLogsThePin) {
  struct Case {
    int32_t command;
    bool path, data, aid;
    bool valid;
  };
  const Case cases[] = {
      {0xB0, true, false, true, true},   {0xB0, true, false, false, false}, {0xB2, false, false, true, false},
      {0xC0, true, false, true, true},   {0xD6, true, false, true, false},  {0xD6, true, true, true, true},
      {0xDC, true, true, false, false},  {0xF2, true, false, false, true},  {0xF2, false, false, false, false},
      {0xA4, true, true, true, false},
  };
  ril_logger_test::capture(true);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    RIL_SIM_IO_v6 io{c.command, 0x6F07, const_cast<char *>(c.path ? "3F00" : nullptr), 0, 0, 9,
                     const_cast<char *>(c.data ? "FFFF" : nullptr), const_cast<char *>("98765"),
                     const_cast<char *>(c.aid ? "A0" : nullptr)};
    Events done;
    Status s = session->simIOReq(io, [&](RIL_Errno e, const RIL_SIM_IO_Response *r) {
      done.add(std::to_string(e) + " " + (r ? std::to_string(r->sw1) + " " + (r->simResponse ? r->simResponse : "-")
                                            : "(null)"));
    });
    if (!c.valid) {
      EXPECT_EQ(s, Status::FAILURE);
      ASSERT_EQ(done.count(), 1u);  // at once, on this thread
      EXPECT_EQ(done.all()[0], "44 (null)");
      continue;
    }
    EXPECT_EQ(s, Status::SUCCESS);
    Marshal expected;
    expected.write(io);
    // The PIN2 travels as the daemon expects it.
    answer(28, std::string(expected.data(), expected.dataSize()), 0, Wire().be32(0x90).be32(0).text("0102"));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(done.all()[0], "0 144 0102");
  }
  const auto lines = ril_logger_test::records();
  ril_logger_test::capture(false);
  EXPECT_FALSE(lines.empty());
  for (const auto &l : lines) {
    EXPECT_EQ(l.text.find("98765"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("39 38 37 36 35"), std::string::npos) << l.text;
  }
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const ril_logger_test::Record &l) {
    return l.tag == "RilApiSession" && l.text.find("simIOReq: [RilApiSessioni::simIOReq]: Invalid Input Arguments.") !=
                                           std::string::npos;
  }));

  // A null application id is refused before anything is sent.
  Events imsi;
  EXPECT_EQ(session->simGetImsiReq(nullptr, [&](RIL_Errno e, const char *t) { imsi.add(std::to_string(e)); }),
            Status::FAILURE);
  EXPECT_EQ(imsi.all(), std::vector<std::string>{"44"});
  EXPECT_FALSE(daemon.readRequest(100));
}

TEST_P(Session, Indications) {
  Events network, tech, cells;
  // Network state: request 227 carrying 1002; the handler works once the
  // daemon has accepted.
  ASSERT_EQ(session->registerVoiceNetworkStateIndicationHandler([&] { network.add("changed"); }), Status::SUCCESS);
  auto r = daemon.readRequest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 227);
  EXPECT_EQ(toHex(daemon.lastRaw()), toHex(Wire()
                                               .hex("00 00 00 10")
                                               .raw(std::string(reinterpret_cast<const char *>(&r->id), 4))
                                               .raw(std::string(reinterpret_cast<const char *>(&r->token), 8))
                                               .hex("00 00 03 EA")));
  ASSERT_TRUE(daemon.send(TestDaemon::response(r->token, 0)));

  // Radio technology: the daemon refuses the first registration.
  auto onTech = [&](int t) { tech.add(std::to_string(t)); };
  ASSERT_EQ(session->registerVoiceRadioTechIndicationHandler(onTech), Status::SUCCESS);
  answer(227, Wire().be32(1035), 2, "");
  // Cell information.
  ASSERT_EQ(session->registerCellInfoIndicationHandler([&](const RIL_CellInfo_v12 *records, size_t n) {
    cells.add(std::to_string(n) + " " + std::to_string(records[0].CellInfo.gsm.cellIdentityGsm.cid));
  }),
            Status::SUCCESS);
  answer(227, Wire().be32(1036), 0, "");

  // Registered already: nothing goes out, and the next request is the next
  // thing the daemon sees.
  sync();
  ASSERT_EQ(session->registerVoiceNetworkStateIndicationHandler([&] { network.add("twice"); }), Status::SUCCESS);
  ASSERT_EQ(session->registerVoiceRadioTechIndicationHandler(onTech), Status::SUCCESS);
  answer(227, Wire().be32(1035), 0, "");
  sync();

  ASSERT_TRUE(daemon.send(TestDaemon::indication(1002) + TestDaemon::indication(1036, Wire().be64(0)) +
                          TestDaemon::indication(1036, Wire().be64(1).raw(gsmCellInfoWire(42))) +
                          TestDaemon::indication(1035, Wire().be32(20)) + TestDaemon::indication(1035)));
  ASSERT_TRUE(network.waitFor(1));
  ASSERT_TRUE(cells.waitFor(1));
  ASSERT_TRUE(tech.waitFor(1));
  // Everything above came in one write: one more round trip flushes the listener.
  sync();
  EXPECT_EQ(network.all(), std::vector<std::string>{"changed"});
  EXPECT_EQ(cells.all(), std::vector<std::string>{"1 42"});
  EXPECT_EQ(tech.all(), std::vector<std::string>{"20"});
}

TEST_P(Session, ConnectionLossAndReinitialize) {
  Events done;
  auto onTech = [&](RIL_Errno e, int) { done.add(std::to_string(e)); };
  ASSERT_EQ(session->VoiceRadioTech(onTech), Status::SUCCESS);
  ASSERT_EQ(session->VoiceRadioTech(onTech), Status::SUCCESS);
  ASSERT_TRUE(daemon.readRequest());
  ASSERT_TRUE(daemon.readRequest());
  daemon.closeClient();
  ASSERT_TRUE(done.waitFor(2));
  ASSERT_TRUE(errors.waitFor(1));
  EXPECT_EQ(done.all(), (std::vector<std::string>{"39", "39"}));
  EXPECT_EQ(errors.all(), std::vector<std::string>{"2"});
  // Requests are refused until the session is set up again.
  EXPECT_EQ(session->VoiceRadioTech(onTech), Status::FAILURE);
  EXPECT_EQ(session->initialize(nullptr), Status::FAILURE);

  ASSERT_EQ(session->reinitialize([this](Status s) { errors.add(std::to_string(int(s))); }), Status::SUCCESS);
  ASSERT_TRUE(daemon.acceptClient());
  ASSERT_EQ(session->VoiceRadioTech(onTech), Status::SUCCESS);
  answer(108, "", 0, Wire().be32(3));
  ASSERT_TRUE(done.waitFor(3));
  EXPECT_EQ(done.all()[2], "0");
  EXPECT_EQ(errors.count(), 1u);
}

TEST_P(Session, ResponsesOutOfOrderAndSplit) {
  Events done;
  std::vector<TestDaemon::Request> requests;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(session->VoiceRadioTech([&, i](RIL_Errno e, int t) {
      done.add(std::to_string(i) + ":" + std::to_string(e) + ":" + std::to_string(t));
    }),
              Status::SUCCESS);
    auto r = daemon.readRequest();
    ASSERT_TRUE(r);
    requests.push_back(*r);
  }
  const std::string last = TestDaemon::response(requests[2].token, 0, Wire().be32(32));
  ASSERT_TRUE(daemon.send(last.substr(0, 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(daemon.send(last.substr(2) + TestDaemon::response(requests[0].token, 1, Wire().be32(30)).substr(0, 7)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(daemon.send(TestDaemon::response(requests[0].token, 1, Wire().be32(30)).substr(7) +
                          TestDaemon::response(requests[1].token, 0, Wire().be32(31))));
  ASSERT_TRUE(done.waitFor(3));
  EXPECT_EQ(done.all(), (std::vector<std::string>{"2:0:32", "0:1:30", "1:0:31"}));
}

TEST_P(Session, OversizedRecordEndsTheConnection) {
  Events done;
  ASSERT_EQ(session->VoiceRadioTech([&](RIL_Errno e, int) { done.add(std::to_string(e)); }), Status::SUCCESS);
  ASSERT_TRUE(daemon.readRequest());
  ASSERT_TRUE(daemon.send(TestDaemon::record(std::string(8193, '\1'))));
  ASSERT_TRUE(done.waitFor(1));
  ASSERT_TRUE(errors.waitFor(1));
  EXPECT_EQ(done.all(), std::vector<std::string>{"39"});
  EXPECT_EQ(errors.all(), std::vector<std::string>{"2"});
  daemon.closeClient();
}

TEST_P(Session, DeinitializeDoesNotWaitForeverForTheDaemon) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session->deinitialize(), Status::SUCCESS);  // the daemon never answers nor closes
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(4));
  auto r = daemon.readRequest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 217);
  EXPECT_EQ(errors.count(), 0u);
  daemon.closeClient();
}

TEST_P(Session, SecondInitializeFails) {
  EXPECT_EQ(session->initialize(nullptr), Status::FAILURE);
  Events done;
  ASSERT_EQ(session->VoiceRadioTech([&](RIL_Errno e, int t) { done.add(std::to_string(t)); }), Status::SUCCESS);
  answer(108, "", 0, Wire().be32(1));
  ASSERT_TRUE(done.waitFor(1));
}

INSTANTIATE_TEST_SUITE_P(Transports, Session,
                         ::testing::Values(TestDaemon::Transport::Unix, TestDaemon::Transport::Tcp),
                         [](const auto &info) { return info.param == TestDaemon::Transport::Unix ? "Unix" : "Tcp"; });

TEST(SessionSetUp, FailuresLeaveNoConnection) {
  // A path of 108 characters does not fit the address.
  RilApiSession longPath(std::string(108, 'p'));
  EXPECT_EQ(longPath.initialize(nullptr), Status::FAILURE);
  // Nobody listens at this path or this loopback port.
  RilApiSession nobody("/nonexistent-rild-socket");
  EXPECT_EQ(nobody.initialize(nullptr), Status::FAILURE);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
  close(s);  // the port is free again and refuses connections
  RilApiSession closedPort("127.0.0.1", ntohs(a.sin_port));
  EXPECT_EQ(closedPort.initialize(nullptr), Status::FAILURE);

  // Without a transport every request fails at once and calls nothing.
  bool called = false;
  EXPECT_EQ(nobody.simGetImsiReq(nullptr, [&](RIL_Errno, const char *) { called = true; }), Status::FAILURE);
  EXPECT_EQ(nobody.getCellInfo([&](RIL_Errno, const RIL_CellInfo_v12 *, size_t) { called = true; }), Status::FAILURE);
  EXPECT_EQ(nobody.registerVoiceNetworkStateIndicationHandler([&] { called = true; }), Status::FAILURE);
  EXPECT_FALSE(called);
  EXPECT_EQ(nobody.deinitialize(), Status::SUCCESS);
}

}  // namespace
