// A RIL API session connected to a daemon peer on a Unix socket in a
// temporary folder or on 127.0.0.1 TCP, with the request-answer steps the
// session tests share.
#pragma once

#include <gtest/gtest.h>
#include <vnril_client/RilApiSession.h>

#include <memory>
#include <string>
#include <thread>

#include "test_daemon.h"
#include "test_events.h"

namespace ril_test {

class Session : public ::testing::TestWithParam<TestDaemon::Transport> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.ok());
    session = GetParam() == TestDaemon::Transport::Unix
                  ? std::make_unique<RilApiSession>(daemon.path())
                  : std::make_unique<RilApiSession>("127.0.0.1", daemon.port());
    ASSERT_EQ(session->initialize([this](Status s) { errors.add(std::to_string(int(s))); }), Status::SUCCESS);
    ASSERT_TRUE(daemon.acceptClient());
  }
  void TearDown() override {
    std::thread peer;
    if (daemon.clientFd() >= 0) peer = std::thread([this] { daemon.serveDisconnect(); });
    EXPECT_EQ(session->deinitialize(), Status::SUCCESS);
    if (peer.joinable()) peer.join();
  }

  // Reads the next request, checks its id and parameters, and answers it.
  void answer(int id, const std::string &params, int32_t error, const std::string &payload) {
    auto r = daemon.readRequest();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(toHex(r->params), toHex(params));
    ASSERT_TRUE(daemon.send(TestDaemon::response(r->token, error, payload)));
  }

  // One round trip: the listener handles records in order, so everything the
  // daemon sent before has been handled when this returns.
  void sync() {
    Events done;
    ASSERT_EQ(session->VoiceRadioTech([&](RIL_Errno, int) { done.add("x"); }), Status::SUCCESS);
    answer(108, "", 0, "");
    ASSERT_TRUE(done.waitFor(1));
  }

  TestDaemon daemon{GetParam()};
  std::unique_ptr<RilApiSession> session;
  Events errors;
  Events results;
};

}  // namespace ril_test
