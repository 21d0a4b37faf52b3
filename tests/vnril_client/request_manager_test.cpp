// The transport against a daemon peer on a real Unix socket: request
// framing, matching of out-of-order responses by token, records split over
// reads or packed into one, indications, and the loss of the connection.
#include <gtest/gtest.h>
#include <string.h>
#include <vni/ril/logger/logger_test_hooks.h>
#include <vnril_client/RequestManager.h>

#include <algorithm>
#include <map>
#include <regex>
#include <thread>

#include "fen_test_waits.h"
#include "test_daemon.h"
#include "test_events.h"

using namespace ril_test;

namespace {

std::string native32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
std::string native64(uint64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); }

int connectTo(const TestDaemon &daemon) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, daemon.path().c_str(), sizeof a.sun_path - 1);
  if (fen_test::retryOnSignal([&] { return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a); }) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A manager connected to a fresh daemon; the daemon answers the
// disconnection request when the manager goes (unless it closed already).
class Connected : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.ok());
    fd = connectTo(daemon);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(daemon.acceptClient());
    manager = std::make_unique<RequestManager>(fd, [this](Status s) { errors.add(std::to_string(int(s))); });
  }
  void TearDown() override { disconnect(); }
  void disconnect() {
    if (!manager) return;
    std::thread peer;
    if (daemon.clientFd() >= 0) peer = std::thread([this] { daemon.serveDisconnect(); });
    manager.reset();
    if (peer.joinable()) peer.join();
    close(fd);
  }
  // A callback that reports "<tag> <error> <first int of the payload or ->".
  RequestManager::ResponseCallback reporter(const std::string &tag) {
    return [this, tag](RIL_Errno error, std::shared_ptr<Marshal> record) {
      std::string payload = "null";
      int32_t v;
      if (record) payload = record->read(v) == Marshal::Success ? std::to_string(v) : "-";
      responses.add(tag + " " + std::to_string(int(error)) + " " + payload);
    };
  }

  TestDaemon daemon{TestDaemon::Transport::Unix};
  int fd = -1;
  std::unique_ptr<RequestManager> manager;
  Events errors;
  Events responses;
};

TEST_F(Connected, RequestFraming) {
  struct Case {
    const char *name;
    int id;
    std::function<std::unique_ptr<Marshal>()> params;
    std::string paramBytes;
  };
  const Case cases[] = {
      {"no parameters", 109, [] { return std::unique_ptr<Marshal>(); }, ""},
      {"empty parameters", 20, [] { return std::make_unique<Marshal>(); }, ""},
      {"the value 1002", 227,
       [] {
         auto m = std::make_unique<Marshal>();
         m->write(int32_t(1002));
         return m;
       },
       Wire().hex("00 00 03 EA")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(manager->issueRequest(c.id, c.params(), reporter(c.name)), Status::SUCCESS);
    auto r = daemon.readRequest();
    ASSERT_TRUE(r);
    const std::string expected =
        Wire().be32(uint32_t(12 + c.paramBytes.size())).raw(native32(c.id)).raw(native64(r->token)).raw(c.paramBytes);
    EXPECT_EQ(toHex(daemon.lastRaw()), toHex(expected));
    EXPECT_EQ(r->id, c.id);
    ASSERT_TRUE(daemon.send(TestDaemon::response(r->token, 0)));
  }
  ASSERT_TRUE(responses.waitFor(3));
}

TEST_F(Connected, ResponsesOutOfOrderSplitAndPacked) {
  std::map<int, uint64_t> tokens;
  for (int id : {1, 2, 3, 4}) {
    ASSERT_EQ(manager->issueRequest(id, nullptr, reporter("r" + std::to_string(id))), Status::SUCCESS);
    auto r = daemon.readRequest();
    ASSERT_TRUE(r);
    tokens[r->id] = r->token;
  }
  EXPECT_EQ(std::set<uint64_t>({tokens[1], tokens[2], tokens[3], tokens[4]}).size(), 4u);

  // 3 first, split over three reads; then 1 and 4 in one write; 2 last.
  const std::string third = TestDaemon::response(tokens[3], 0, Wire().be32(33));
  ASSERT_TRUE(daemon.send(third.substr(0, 3)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(daemon.send(third.substr(3, 9)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(daemon.send(third.substr(12)));
  ASSERT_TRUE(responses.waitFor(1));
  ASSERT_TRUE(daemon.send(TestDaemon::response(tokens[1], 0, Wire().be32(11)) +
                          TestDaemon::response(tokens[4], 7, Wire().be32(44))));
  ASSERT_TRUE(responses.waitFor(3));
  ASSERT_TRUE(daemon.send(TestDaemon::response(tokens[2], 2)));
  ASSERT_TRUE(responses.waitFor(4));
  EXPECT_EQ(responses.all(), (std::vector<std::string>{"r3 0 33", "r1 0 11", "r4 7 44", "r2 2 -"}));
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(Connected, IndicationsAndStrayRecords) {
  ril_logger_test::capture(true);
  Events indications;
  EXPECT_TRUE(manager->hasValidIndicationHandler(1002));
  ASSERT_EQ(manager->registerIndicationHandler(1002,
                                               [&](std::shared_ptr<Marshal> record) {
                                                 int32_t v = -1;
                                                 record->read(v);
                                                 indications.add(std::to_string(v));
                                               }),
            Status::SUCCESS);
  EXPECT_FALSE(manager->hasValidIndicationHandler(1002));
  EXPECT_TRUE(manager->hasValidIndicationHandler(1035));

  ASSERT_EQ(manager->issueRequest(5, nullptr, reporter("r5")), Status::SUCCESS);
  auto r = daemon.readRequest();
  ASSERT_TRUE(r);
  // An unknown token, an unregistered indication and an unknown parcel type
  // change nothing; the indication and the real response still arrive.
  const std::string stray = TestDaemon::response(r->token + 1, 0) + TestDaemon::indication(1035, Wire().be32(1)) +
                            TestDaemon::record(Wire().be32(5).be32(1));
  const std::string indication = TestDaemon::indication(1002, Wire().be32(77));
  ASSERT_TRUE(daemon.send(stray + indication.substr(0, 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(daemon.send(indication.substr(5) + TestDaemon::response(r->token, 0, Wire().be32(55))));
  ASSERT_TRUE(responses.waitFor(1));
  ASSERT_TRUE(indications.waitFor(1));
  EXPECT_EQ(indications.all(), std::vector<std::string>{"77"});
  EXPECT_EQ(responses.all(), std::vector<std::string>{"r5 0 55"});

  const std::string missing = "Cannot find request with token " + std::to_string(r->token + 1);
  const auto lines = ril_logger_test::records();
  ril_logger_test::capture(false);
  // Source file, line, thread name, process and thread ids, function.
  const std::regex line("\\[RequestManager\\.cpp: [0-9]+\\] \\[[^(]*\\([0-9]+,[0-9]+\\)\\] handleResponse: " + missing);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const ril_logger_test::Record &l) {
    return l.level == 2 && l.tag == "RequestManager" && std::regex_match(l.text, line);
  }));
}

TEST_F(Connected, PeerCloseFailsEveryPendingRequestOnce) {
  // Two requests wait for their responses ...
  for (int id : {1, 2}) {
    ASSERT_EQ(manager->issueRequest(id, nullptr, reporter("r" + std::to_string(id))), Status::SUCCESS);
    ASSERT_TRUE(daemon.readRequest());
  }
  // ... one is stuck in a write the daemon never reads, one is queued.
  auto big = std::make_unique<Marshal>();
  big->write(std::string(4 << 20, 'x'));
  ASSERT_EQ(manager->issueRequest(3, std::move(big), reporter("r3")), Status::SUCCESS);
  ASSERT_EQ(manager->issueRequest(4, nullptr, reporter("r4")), Status::SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  daemon.closeClient();

  ASSERT_TRUE(responses.waitFor(4));
  ASSERT_TRUE(errors.waitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto got = responses.all();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"r1 39 null", "r2 39 null", "r3 39 null", "r4 39 null"}));
  EXPECT_EQ(errors.all(), std::vector<std::string>{"2"});
  EXPECT_TRUE(manager->isSocketErrorDetected());
  EXPECT_EQ(manager->issueRequest(6, nullptr, reporter("r6")), Status::FAILURE);
  disconnect();
  EXPECT_EQ(responses.count(), 4u);
  EXPECT_EQ(errors.count(), 1u);
}

TEST_F(Connected, OversizedRecordEndsTheConnection) {
  ASSERT_EQ(manager->issueRequest(1, nullptr, reporter("r1")), Status::SUCCESS);
  auto r = daemon.readRequest();
  ASSERT_TRUE(r);
  ASSERT_TRUE(daemon.send(TestDaemon::record(std::string(RequestManager::kMaxRecordLength + 1, '\0'))));
  ASSERT_TRUE(responses.waitFor(1));
  ASSERT_TRUE(errors.waitFor(1));
  EXPECT_EQ(responses.all(), std::vector<std::string>{"r1 39 null"});
  EXPECT_EQ(errors.all(), std::vector<std::string>{"2"});
  // The answer that comes too late finds nobody.
  daemon.send(TestDaemon::response(r->token, 0));
  daemon.closeClient();
  disconnect();
  EXPECT_EQ(responses.count(), 1u);
}

TEST_F(Connected, DisconnectionIsSilent) {
  ASSERT_EQ(manager->issueRequest(1, nullptr, reporter("r1")), Status::SUCCESS);
  ASSERT_TRUE(daemon.readRequest());
  ril_logger_test::capture(true);
  disconnect();
  const auto lines = ril_logger_test::records();
  ril_logger_test::capture(false);
  EXPECT_EQ(responses.all(), std::vector<std::string>{"r1 39 null"});
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const ril_logger_test::Record &l) {
    return l.text.find("operator(): Disconnection request successful.") != std::string::npos;
  }));
}

TEST_F(Connected, DaemonThatNeverClosesDoesNotHoldTheDestructor) {
  auto start = std::chrono::steady_clock::now();
  manager.reset();  // the daemon reads nothing and never closes
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, RequestManager::kDisconnectWait);
  EXPECT_LT(took, RequestManager::kDisconnectWait + std::chrono::seconds(3));
  auto r = daemon.readRequest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, RequestManager::kDisconnectRequest);
  EXPECT_EQ(errors.count(), 0u);
  close(fd);
}

TEST(RequestManagerWithoutSocket, FailsAtOnce) {
  Events errors;
  RequestManager manager(-1, [&](Status s) { errors.add(std::to_string(int(s))); });
  ASSERT_TRUE(errors.waitFor(1));
  EXPECT_EQ(errors.all(), std::vector<std::string>{"2"});
  EXPECT_EQ(manager.issueRequest(1, nullptr, [](RIL_Errno, std::shared_ptr<Marshal>) { FAIL(); }), Status::FAILURE);
}

TEST(RequestManagerBuffer, HexDump) {
  const unsigned char bytes[] = {0x00, 0x0C, 0xAB, 0xFF};
  std::string out = "> ";
  printBuffer(bytes, sizeof bytes, out);
  EXPECT_EQ(out, "> 00 0C AB FF ");
}

}  // namespace
