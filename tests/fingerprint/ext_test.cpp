// The extension services: the socket service against real local-socket
// clients (descriptor passing, every command, the report channel, peer
// credentials, bounded requests) and the second service bridge against a
// test-built library that takes the HAL's table and calls back, plus the
// assistant's reports and its settings-file comparison.
#include <VSEECom_test_hooks.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <linux/capability.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ext_peers.h"
#include "fd_receive.h"
#include "fen_test_waits.h"
#include "flow_test_support.h"
#include "fpTac_Impl.h"
#include "fpTa_commandprocessor.h"
#include "fpTac_assistant.h"
#include "fp_ext_svc2_bridge.h"
#include "fp_extension.h"
#include "fp_extension_held.h"
#include "fp_extension_socket.h"
#include "fpdaemon_Impl.h"
#include "fpworker.h"
#include "ini_parser.h"
#include "jni_util.h"
#include "ta_test_support.h"

namespace {

using fp_test::ConfigValue;
using fp_test::eventually;
using fp_test::le;
using fp_test::LogCapture;
using fp_test::TaWorld;

constexpr int64_t kOpened = 0x77777777;
constexpr char kStore[] = "/data/fpdata";
constexpr int32_t kMarker = static_cast<int32_t>(kFpExtReplyMarker);

// A daemon with the HAL open and group 0 set, which creates the extension
// service the configuration asks for.
class ExtBase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(world_.root().host(kStore));
    vseecom_test::setImage(160, 160, 8, image_);
  }
  void TearDown() override {
    delete daemon_;
    delete iniParser::getInstance();
    g_enable_report_auth_result = 0;
    g_enable_report_ext_info = 0;
  }
  fpDameonImpl &open() {
    daemon_ = new fpDameonImpl(nullptr);
    EXPECT_EQ(daemon_->open_hal(), kOpened);
    EXPECT_EQ(daemon_->set_active_group(0, kStore), 0);
    return *daemon_;
  }

  TaWorld world_;
  LogCapture log_;
  ConfigValue raw_images_{"fp_config_feature_enable_get_img_on_release_mode", 1};
  std::vector<uint8_t> image_ = fp_test::patterned(160 * 160);
  fpDameonImpl *daemon_ = nullptr;
};

// --- Socket service ---------------------------------------------------------------

// A tool connected to the service: the connection and the report channel.
// Every wait of the client on the service has a time limit (seconds),
// which a signal does not start again.
class Client {
 public:
  explicit Client(const std::string &path, int seconds = 20) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_TRUE(eventually([&] { return connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0; }));
    const timeval limit{seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    report_ = receivePassedFd(fd_);
    EXPECT_GE(report_, 0);
    if (report_ >= 0) setsockopt(report_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() {
    close(fd_);
    if (report_ >= 0) close(report_);
  }
  void send(const std::vector<uint8_t> &bytes) { ASSERT_TRUE(trySend(bytes)); }
  // False when the service has closed the connection.
  bool trySend(const std::vector<uint8_t> &bytes) {
    return ext_peers::sendAll(fd_, bytes.data(), bytes.size());
  }
  // n words from the connection or the report channel; fewer when it ends.
  std::vector<int32_t> words(size_t n, bool report = false) {
    std::vector<int32_t> w(n);
    const size_t got = bytes(reinterpret_cast<uint8_t *>(w.data()), n * 4, report);
    w.resize(got / 4);
    return w;
  }
  std::vector<uint8_t> data(size_t n, bool report = false) {
    std::vector<uint8_t> b(n);
    b.resize(bytes(b.data(), n, report));
    return b;
  }
  // True when the service closed the connection.
  // (A reset counts: the service may close with request words unread.)
  bool closed() {
    char c;
    const ssize_t r = fen_test::recvWithinLimit(fd_, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
  }
  // The peer goes away: every wait on either channel ends, here and in the
  // service.
  void leave() {
    shutdown(fd_, SHUT_RDWR);
    if (report_ >= 0) shutdown(report_, SHUT_RDWR);
  }
  // The bytes the service wrote that wait unread on the connection.
  int unread() {
    int n = 0;
    return ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
  }

 private:
  size_t bytes(uint8_t *p, size_t n, bool report) {
    size_t done = 0;
    while (done < n) {
      const ssize_t r = fen_test::recvWithinLimit(report ? report_ : fd_, p + done, n - done, 0);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }
  int fd_ = -1;
  int report_ = -1;
};

// Runs call on its own thread: true when it returned within limit. When it
// did not, release() must end the wait it hangs in, so that the test goes on.
bool returnsWithin(std::chrono::milliseconds limit, const std::function<void()> &call,
                   const std::function<void()> &release) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  if (!in_time) release();
  runner.join();
  return in_time;
}

// Waits (at most 20 s) until value() stays the same for 300 ms.
void waitSteady(const std::function<long()> &value) {
  long last = value();
  for (int i = 0; i < 66; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long now = value();
    if (now == last) return;
    last = now;
  }
}

std::vector<uint8_t> repeated(const std::vector<uint8_t> &frame, int times) {
  std::vector<uint8_t> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), frame.begin(), frame.end());
  return all;
}

void record(const fingerprint_msg_t *msg, void *) { fp_test::Messages::record(msg); }

class SocketService : public ExtBase {
 protected:
  void TearDown() override {
    ExtBase::TearDown();
    fpExtension::set_trusted_uids({1000, getuid()});
  }
  std::string path() { return world_.root().host(kFpExtSocketPath); }
  ConfigValue socket_mode_{"fp_config_feature_enable_ext_svc2", 0};
};

TEST_F(SocketService, TrustedClientGetsEveryReply) {
  fpDameonImpl &d = open();
  ASSERT_NE(d.get_ext_svc(), nullptr);
  EXPECT_EQ(d.get_ext_svc2(), nullptr);
  Client c(path());

  c.send(le({24}));
  EXPECT_EQ(c.words(3), (std::vector<int32_t>{kMarker, 160, 160}));

  c.send(le({29, 6}));
  EXPECT_EQ(c.words(1), (std::vector<int32_t>{kMarker}));
  EXPECT_EQ(c.words(3, true), (std::vector<int32_t>{12, 0, 160 * 160}));
  EXPECT_EQ(c.data(image_.size(), true), image_);

  c.send(le({25, 13, 1}));
  EXPECT_EQ(c.words(1), (std::vector<int32_t>{kMarker}));
  EXPECT_EQ(vseecom_test::properties().back(), std::make_pair(13, 1));

  vseecom_test::setSelfTestResult(6);
  c.send(le({31}));
  EXPECT_EQ(c.words(2), (std::vector<int32_t>{kMarker, 6}));
  c.send(le({32}));
  EXPECT_EQ(c.words(2), (std::vector<int32_t>{kMarker, 0}));

  c.send(le({30, 5026, 0}));
  EXPECT_EQ(c.words(2), (std::vector<int32_t>{kMarker, g_cached_injection_auth_match_fid}));

  // Sub-command 4 with four bytes, an unknown sub-command without data.
  vseecom_test::scriptAnswer(17, 0, le({17, 2, 40, 41}));
  c.send(le({37, 4, 4, 0}));
  EXPECT_EQ(c.words(4), (std::vector<int32_t>{kMarker, 4, 0, 12}));
  EXPECT_EQ(c.data(12), le({2, 40, 41}));
  c.send(le({37, 2, 0}));
  EXPECT_EQ(c.words(4), (std::vector<int32_t>{kMarker, 2, -1, 0}));

  vseecom_test::setFingerOnSensor(1);
  c.send(le({36, 77}));
  EXPECT_EQ(c.words(1), (std::vector<int32_t>{kMarker}));
  EXPECT_EQ(c.words(2, true).at(0), 13);

  // Reports of the assistant: only while their switch is on.
  fpTacAssistant *assistant = d.get_flow()->get_assistant();
  EXPECT_EQ(assistant->report_auth_result(5, 9), 0);
  g_enable_report_auth_result = 1;
  EXPECT_EQ(assistant->report_auth_result(0x1234, 9), 0);
  EXPECT_EQ(c.words(3, true), (std::vector<int32_t>{14, 0x1234, 0}));
  int info[3] = {8, 7, 8};
  assistant->report_ext_info(3, info);
  g_enable_report_ext_info = 1;
  assistant->report_ext_info(4, info);
  EXPECT_EQ(c.words(5, true), (std::vector<int32_t>{15, 4, 8, 7, 8}));
  EXPECT_EQ(d.get_ext_svc()->report_ext_info(4, nullptr), -22);

  // An unknown id closes the connection without a reply; the next client
  // is served.
  c.send(le({99}));
  EXPECT_TRUE(c.closed());
  Client next(path());
  next.send(le({24}));
  EXPECT_EQ(next.words(3), (std::vector<int32_t>{kMarker, 160, 160}));
}

TEST_F(SocketService, UntrustedPeerIsRefusedTheGuardedCommands) {
  fpExtension::set_trusted_uids({getuid() + 1});
  open();
  // Reading commands are served; each guarded one closes the connection.
  for (const std::vector<uint8_t> &guarded :
       {le({29, 6}), le({25, 13, 1}), le({30, 5026, 0}), le({37, 1, 0})}) {
    Client c(path());
    c.send(le({24}));
    EXPECT_EQ(c.words(3), (std::vector<int32_t>{kMarker, 160, 160}));
    const size_t properties = vseecom_test::properties().size();
    c.send(guarded);
    EXPECT_TRUE(c.closed()) << guarded[0];
    EXPECT_EQ(vseecom_test::properties().size(), properties);
  }
  EXPECT_TRUE(log_.error("refused to an untrusted peer"));
}

TEST_F(SocketService, OversizedRequestIsRefusedAndEndsTheConnection) {
  open();
  const int blocks = get_malloc_cnt();
  Client c(path());
  c.send(le({37, 1, static_cast<uint32_t>(kFpExtCmdMaxLength + 1)}));
  EXPECT_EQ(c.words(4), (std::vector<int32_t>{kMarker, 1, -22, 0}));
  EXPECT_TRUE(c.closed());
  Client negative(path());
  negative.send(le({37, 1, 0xFFFFFFFFu}));
  EXPECT_EQ(negative.words(4), (std::vector<int32_t>{kMarker, 1, -22, 0}));
  EXPECT_TRUE(negative.closed());
  EXPECT_EQ(get_malloc_cnt(), blocks);
}

TEST_F(SocketService, DaemonEndsWithAClientConnected) {
  open();
  Client c(path());
  c.send(le({24}));
  EXPECT_EQ(c.words(3).size(), 3u);
  delete daemon_;
  daemon_ = nullptr;
  EXPECT_TRUE(c.closed());
}

TEST_F(SocketService, DaemonEndsWhileACommandWaitsForAFinger) {
  open();
  Client c(path());
  vseecom_test::clearCommands();
  // Service control 112, the finger-detect test, waits for a finger.
  c.send(le({30, 112, 0}));
  ASSERT_TRUE(eventually([] { return fp_test::fingerWaits(1) > 0; }));
  std::atomic<bool> ended{false};
  std::thread closing([&] {
    delete daemon_;
    ended = true;
  });
  for (int i = 0; i < 2000 && !ended; ++i) usleep(1000);
  EXPECT_TRUE(ended.load());
  // Without the fix only a finger ends the wait.
  if (!ended) vseecom_test::setFingerOnSensor(1);
  closing.join();
  daemon_ = nullptr;
}

// A peer that stops in the middle of a request, or reads no replies, or no
// reports, holds no HAL operation: each is dropped after its time limit.
TEST_F(SocketService, StalledRequestHoldsNoOperation) {
  fpDameonImpl &d = open();
  Client c(path());
  c.send(le({36}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the id is read
  EXPECT_TRUE(returnsWithin(std::chrono::seconds(1), [&] { d.cancel(); }, [&] { c.leave(); }));
  // The request is not run; the normal reply goes out and the peer is dropped.
  EXPECT_EQ(c.words(1), (std::vector<int32_t>{kMarker}));
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(log_.error("extension_captureimage error: -110"));
}

TEST_F(SocketService, UnreadRepliesHoldNoOperation) {
  fpDameonImpl &d = open();
  Client c(path());
  c.send(repeated(le({24}), 300));
  waitSteady([&] { return c.unread(); });
  EXPECT_TRUE(returnsWithin(std::chrono::seconds(1), [&] { d.cancel(); }, [&] { c.leave(); }));
  EXPECT_TRUE(eventually([&] { return log_.error("do getsize failed : -110"); }));
}

TEST_F(SocketService, UnreadReportsHoldNoOperation) {
  fpDameonImpl &d = open();
  vseecom_test::setFingerOnSensor(1);
  Client c(path());
  c.send(repeated(le({36, 0}), 100));
  // Replies are read; reports are not.
  std::atomic<long> replies{0};
  std::thread reader([&] {
    while (c.words(1).size() == 1) ++replies;
  });
  waitSteady([&] { return replies.load(); });
  EXPECT_TRUE(returnsWithin(std::chrono::seconds(1), [&] { d.cancel(); }, [&] { c.leave(); }));
  c.leave();
  reader.join();
  EXPECT_LT(replies.load(), 100);
}

// An untrusted command during an authentication is refused and the user's
// authentication goes on to its result; a trusted one may end it, and the
// framework hears so.
TEST_F(SocketService, ExtensionCommandsDoNotEndAnAuthenticationSilently) {
  fpDameonImpl &d = open();
  d.set_notify_callback(record);
  const int fid = fp_test::enrolThroughProxy(*d.get_flow()->get_proxy(), 1);
  for (const bool trusted : {false, true}) {
    fpExtension::set_trusted_uids({trusted ? getuid() : getuid() + 1});
    vseecom_test::setFingerOnSensor(0);
    vseecom_test::clearCommands();
    fp_test::Messages::get().clear();
    Client c(path());
    ASSERT_EQ(d.authenticate(1, 0), 0);
    ASSERT_TRUE(eventually([] { return fp_test::fingerWaits(1) + fp_test::fingerWaits(2) > 0; }));
    c.send(le({24}));
    if (trusted) {
      EXPECT_EQ(c.words(3), (std::vector<int32_t>{kMarker, 160, 160}));
      EXPECT_TRUE(fp_test::Messages::get().waitFor(fp_test::error(FINGERPRINT_ERROR_CANCELED), std::chrono::seconds(5)));
    } else {
      EXPECT_TRUE(c.closed());
      vseecom_test::setFingerOnSensor(1);
      EXPECT_TRUE(fp_test::Messages::get().waitFor(fp_test::authenticated(fid), std::chrono::seconds(5)));
    }
    d.cancel();
  }
  EXPECT_TRUE(log_.error("refused while an enrolment or authentication runs"));
}

// One client at a time: one that sits idle gives way to the next.
TEST_F(SocketService, IdleClientGivesWayToTheNext) {
  open();
  fpExtension::set_trusted_uids({getuid() + 1});
  Client idle(path());
  fpExtension::set_trusted_uids({getuid()});
  Client next(path(), 5);
  next.send(le({24}));
  EXPECT_EQ(next.words(3), (std::vector<int32_t>{kMarker, 160, 160}));
  EXPECT_TRUE(idle.closed());
}

// --- Reports reach the peer entitled to them ------------------------------------

// A capture that waits for a finger on behalf of a trusted tool.
void waitingCapture(Client &tool) {
  vseecom_test::setFingerOnSensor(0);
  vseecom_test::clearCommands();
  tool.send(le({29, 0}));
  EXPECT_EQ(tool.words(1), (std::vector<int32_t>{kMarker}));
  EXPECT_TRUE(eventually([] { return fp_test::fingerWaits(1) + fp_test::fingerWaits(2) > 0; }));
}

// The first report on the channel of peer is the answer to its own
// detection: no report meant for another was left there before it.
void expectOnlyItsOwnReport(Client &peer) {
  peer.send(le({36, 0}));
  EXPECT_EQ(peer.words(1), (std::vector<int32_t>{kMarker}));
  EXPECT_EQ(peer.words(1, true), (std::vector<int32_t>{kFpExtReportFingerDetected}));
}

// A second capture asked while the first still runs, waiting for a finger
// or just handed to the worker, stops the first before it takes the new
// mode: the worker reads no mode while it is written (the thread sanitizer
// build sees that), and the first ends without an image (or is not run),
// whatever the second asks. Only the second brings an image.
TEST_F(SocketService, SecondCaptureStopsTheFirstBeforeTheModeChanges) {
  open();
  for (const bool first_waits : {true, false}) {
    Client tool(path());
    if (first_waits) {
      waitingCapture(tool);
      tool.send(le({29, 6}));  // no finger waits
    } else {
      vseecom_test::setFingerOnSensor(0);
      tool.send(le({29, 0, 29, 6}));
      EXPECT_EQ(tool.words(1), (std::vector<int32_t>{kMarker}));
    }
    EXPECT_EQ(tool.words(1), (std::vector<int32_t>{kMarker}));
    int stopped = 0;
    std::vector<int32_t> report = tool.words(2, true);
    for (; stopped < 2 && report.size() == 2 && report[0] == kFpExtReportImage && report[1] != 0; ++stopped)
      report = tool.words(2, true);
    EXPECT_EQ(stopped, first_waits ? 1 : std::min(stopped, 1)) << first_waits;
    EXPECT_EQ(report, (std::vector<int32_t>{kFpExtReportImage, 0})) << first_waits;
    EXPECT_EQ(tool.words(1, true), (std::vector<int32_t>{160 * 160}));
    EXPECT_EQ(tool.data(image_.size(), true), image_);
    vseecom_test::setFingerOnSensor(1);
    expectOnlyItsOwnReport(tool);
  }
}

// A tool that leaves with its capture still waiting: the capture ends
// with it (the worker, without navigation, goes idle), and the next peer,
// trusted or not, gets nothing of it at the next touch.
TEST_F(SocketService, CaptureOfADepartedToolReachesNoLaterPeer) {
  fpDameonImpl &d = open();
  for (const bool next_trusted : {false, true}) {
    fpExtension::set_trusted_uids({getuid()});
    {
      Client tool(path());
      waitingCapture(tool);
    }
    fpExtension::set_trusted_uids({next_trusted ? getuid() : getuid() + 1});
    Client next(path());
    EXPECT_TRUE(eventually([&] { return d.get_worker()->is_thread_idle(); }));
    vseecom_test::setFingerOnSensor(1);
    expectOnlyItsOwnReport(next);
  }
}

// The stop waits for the worker's task: on the worker a capture never
// outlives its tool. One that still does (here the capture task run off the
// worker while the tool's own capture is pending, so it is the tool's, and
// held by the application inside the capture until a later peer is
// connected) ends with the image: its report is dropped, not written to
// that peer, trusted or not.
TEST_F(SocketService, CaptureThatOutlivesItsToolReachesNoLaterPeer) {
  fpDameonImpl &d = open();
  for (const bool next_trusted : {false, true}) {
    fpExtension::set_trusted_uids({getuid()});
    log_.clear();
    socket_connection_t record{};
    record.owner = d.get_ext_svc();
    record.capture_mode = 6;  // no finger waits
    record.passed_fd = -1;
    std::thread capture;
    {
      Client tool(path());
      waitingCapture(tool);
      vseecom_test::holdNextCommand(TCI_FP_CMD_CAPTURE_IMAGE);
      capture = std::thread([&] { fpExtension::capture_image_func(&record); });
      EXPECT_TRUE(vseecom_test::waitForHeldCommand());
    }
    fpExtension::set_trusted_uids({next_trusted ? getuid() : getuid() + 1});
    Client next(path());
    EXPECT_TRUE(eventually([&] { return d.get_worker()->is_thread_idle(); }));
    vseecom_test::releaseHeldCommand();
    capture.join();
    EXPECT_TRUE(log_.error("report 12 dropped")) << next_trusted;
    vseecom_test::setFingerOnSensor(1);
    expectOnlyItsOwnReport(next);
  }
}

// A tool that waits for its image on the report channel, sending nothing,
// is not idle: an untrusted client that waits meanwhile does not take its
// place, and gets none of its image.
TEST_F(SocketService, ToolWaitingForItsImageKeepsIt) {
  open();
  Client tool(path());
  waitingCapture(tool);
  fpExtension::set_trusted_uids({getuid() + 1});
  std::unique_ptr<Client> attacker;
  std::thread connecting([&] { attacker = std::make_unique<Client>(path()); });
  // Past the time an idle connection gives way in.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFpExtIdleMs + 1000));
  vseecom_test::setFingerOnSensor(1);
  EXPECT_EQ(tool.words(3, true), (std::vector<int32_t>{kFpExtReportImage, 0, 160 * 160}));
  EXPECT_EQ(tool.data(image_.size(), true), image_);
  tool.leave();
  connecting.join();
  expectOnlyItsOwnReport(*attacker);
}

// Authentication results and extended information that a trusted tool
// asked for reach no untrusted peer that connects after it.
TEST_F(SocketService, AsynchronousReportsReachOnlyTrustedPeers) {
  fpDameonImpl &d = open();
  d.set_notify_callback(record);
  const int fid = fp_test::enrolThroughProxy(*d.get_flow()->get_proxy(), 1);
  {
    Client tool(path());
    for (uint32_t tag : {5018u, 5020u}) {
      tool.send(le({30, tag, 1}));
      EXPECT_EQ(tool.words(2), (std::vector<int32_t>{kMarker, 0})) << tag;
    }
  }
  fpExtension::set_trusted_uids({getuid() + 1});
  Client attacker(path());
  vseecom_test::setFingerOnSensor(0);
  vseecom_test::clearCommands();
  fp_test::Messages::get().clear();
  ASSERT_EQ(d.authenticate(1, 0), 0);
  ASSERT_TRUE(eventually([] { return fp_test::fingerWaits(1) + fp_test::fingerWaits(2) > 0; }));
  vseecom_test::setFingerOnSensor(1);
  EXPECT_TRUE(fp_test::Messages::get().waitFor(fp_test::authenticated(fid), std::chrono::seconds(5)));
  ASSERT_TRUE(eventually([&] { return !d.user_operation_running(); }));
  int info[3] = {8, 7, 8};
  EXPECT_EQ(d.get_flow()->get_assistant()->report_ext_info(4, info), 0);
  expectOnlyItsOwnReport(attacker);
}

// An untrusted peer that keeps sending requests cannot keep a trusted tool
// in the listen queue: the tool is served within the give-way time and a
// margin (its wait for the report channel has that limit).
TEST_F(SocketService, UntrustedPeerCannotKeepAToolOut) {
  open();
  fpExtension::set_trusted_uids({getuid() + 1});
  Client attacker(path());
  fpExtension::set_trusted_uids({getuid()});
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  std::thread sending([&] {
    while (!stop && attacker.trySend(le({24})) && attacker.words(3).size() == 3) {
      ++served;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  ASSERT_TRUE(eventually([&] { return served.load() > 0; }));
  {
    Client tool(path(), kFpExtIdleMs / 1000 + 3);
    tool.send(le({24}));
    EXPECT_EQ(tool.words(3), (std::vector<int32_t>{kMarker, 160, 160}));
  }
  stop = true;
  attacker.leave();
  sending.join();
  EXPECT_TRUE(log_.error("untrusted connection gives way to a waiting client"));
}

// --- Report channels left unread ----------------------------------------------------

// A connection to the service (once its socket is there) whose report
// channel has come, left unread in the connection, or -1 when the service
// closed it without one (or nothing came within 5 s).
int connectForChannel(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = ext_peers::address(path.c_str());
  int unread = 0;
  if (eventually([&] { return connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0; }) &&
      ext_peers::waitFor(fd, POLLIN, 5000) && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
    return fd;
  close(fd);
  return -1;
}

// A connection that holds its report channel unread and has ended on the
// service's side (the service closed its end of the channel), or -1.
int holdChannel(const std::string &path) {
  const int fd = connectForChannel(path);
  const int channel = fd >= 0 ? receivePassedFd(fd, MSG_PEEK | MSG_CMSG_CLOEXEC) : -1;
  const bool ended = channel >= 0 && shutdown(fd, SHUT_WR) == 0 && ext_peers::waitFor(channel, POLLIN, 5000);
  if (channel >= 0) close(channel);
  if (ended) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int openDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
}

// An untrusted peer that holds kFpExtHeldPerUid report channels unread is
// refused at the door, until it reads one or closes a connection; a
// trusted tool is served meanwhile. The service's ends it kept are closed
// when the service ends.
TEST_F(SocketService, UnreadChannelsRefuseOnlyTheirUntrustedHolder) {
  fpExtension::set_trusted_uids({getuid() + 1});
  const int descriptors = openDescriptors();
  open();
  std::vector<int> held;
  for (int i = 0; i < kFpExtHeldPerUid; ++i) {
    held.push_back(holdChannel(path()));
    ASSERT_GE(held.back(), 0) << i;
  }
  EXPECT_EQ(connectForChannel(path()), -1) << "refused while it holds " << kFpExtHeldPerUid;
  fpExtension::set_trusted_uids({getuid()});
  {
    Client tool(path(), 5);
    tool.send(le({24}));
    EXPECT_EQ(tool.words(3), (std::vector<int32_t>{kMarker, 160, 160}));
  }
  fpExtension::set_trusted_uids({getuid() + 1});
  EXPECT_EQ(connectForChannel(path()), -1);
  // Read (the connection stays), or gone: each frees a place.
  const int channel = receivePassedFd(held[0]);
  EXPECT_GE(channel, 0);
  close(channel);
  held.push_back(holdChannel(path()));
  EXPECT_GE(held.back(), 0) << "served once it read its channel";
  EXPECT_EQ(connectForChannel(path()), -1);
  close(std::exchange(held[1], -1));
  held.push_back(holdChannel(path()));
  EXPECT_GE(held.back(), 0) << "served once it closed a connection";
  EXPECT_EQ(connectForChannel(path()), -1);
  delete daemon_;
  daemon_ = nullptr;
  for (int fd : held)
    if (fd >= 0) close(fd);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_FALSE(log_.error("send fd to cmd_socket error"));
}

// --- Who is served first -------------------------------------------------------------

// The untrusted side are processes of another user id (ext_peers.h), forked
// before the daemon starts; the test process is a trusted tool.
using ext_peers::Behaviour;
using ext_peers::PeerProcess;
using ext_peers::Step;
using ext_peers::ToolConnect;

// What the service promises a trusted tool, with a margin for slow hosts.
constexpr int kToolBoundMs = kFpExtIdleMs + 500;

class ServedFirst : public SocketService {
 protected:
  void SetUp() override {
    SocketService::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "peers of another user id need root";
  }
  PeerProcess &peer(Behaviour behaviour, std::vector<Step> script = {}, int threads = 1) {
    peers_.push_back(std::make_unique<PeerProcess>(path(), behaviour, std::move(script), threads));
    return *peers_.back();
  }
  // Starts the peers and waits until one of them is served and then
  // settle_ms, for the others to connect.
  void attack(int settle_ms = 500) {
    for (auto &p : peers_) p->start();
    bool served = false;
    for (int i = 0; i < 250 && !served; ++i)
      for (auto &p : peers_) served = served || p->next(20) == ext_peers::kEventServed;
    ASSERT_TRUE(served);
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  }
  std::vector<std::unique_ptr<PeerProcess>> peers_;
};

struct TurnsCase {
  int peers;
  ToolConnect connect;
};

class TakingTurns : public ServedFirst, public ::testing::WithParamInterface<TurnsCase> {};

// Untrusted peers that take turns, each reconnecting the moment it is
// dropped, keep no tool out, however it connects.
TEST_P(TakingTurns, KeepNoToolOut) {
  for (int i = 0; i < GetParam().peers; ++i) peer(Behaviour::kTakeTurns);
  open();
  attack();
  const int64_t after = ext_peers::toolServedAfter(path(), GetParam().connect, kToolBoundMs);
  EXPECT_GE(after, 0) << "not served within " << kToolBoundMs << " ms";
  EXPECT_TRUE(log_.error("untrusted connection gives way to a waiting client at once: it is trusted"));
}

INSTANTIATE_TEST_SUITE_P(SocketService, TakingTurns,
                         ::testing::Values(TurnsCase{6, ToolConnect::kBlocking}, TurnsCase{6, ToolConnect::kTimeLimited},
                                           TurnsCase{3, ToolConnect::kNonBlocking}));

// Requests sent in parts, each part just within the time limit (a request
// takes 3.8 s), hold the service no longer: the untrusted connection gives
// way in the middle of one. The tool comes as the first request begins.
TEST_F(ServedFirst, SlowRequestsInPartsKeepNoToolOut) {
  peer(Behaviour::kRequestsInParts);
  peer(Behaviour::kRequestsInParts);
  open();
  attack(0);
  EXPECT_GE(ext_peers::toolServedAfter(path(), ToolConnect::kBlocking, kToolBoundMs), 0);
  EXPECT_TRUE(log_.error("untrusted connection gives way to a waiting client"));
}

// The process's (the service's) processor time so far, in ms.
double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct FloodCase {
  int processes;
  int threads;  // of each process, each looping connect and close
  ToolConnect connect;
  int retry_ms;  // how soon the tool tries again after a connect that failed
};

class ConnectFlood : public ServedFirst, public ::testing::WithParamInterface<FloodCase> {};

// Peers that connect and close as fast as they can neither keep a tool out
// nor keep the service busy: not a few processes, whose connects the tool
// meets in the listen queue, nor a thousand threads blocked in connect,
// each of which the kernel lets in ahead of a tool that comes after them.
TEST_P(ConnectFlood, KeepsNoToolOutAndCostsLittle) {
  const FloodCase c = GetParam();
  for (int i = 0; i < c.processes; ++i) peer(Behaviour::kConnectAndClose, {}, c.threads);
  open();
  for (auto &p : peers_) p->start();
  // Until every thread waits in connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(300 + c.threads / 2));
  for (auto &p : peers_) p->drain();
  const double cpu_before = cpuMs();
  const int64_t wall_before = ext_peers::nowMs();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t after = ext_peers::toolServedAfter(path(), c.connect, kToolBoundMs, c.retry_ms);
  // One busy core would be 1.
  const double share = (cpuMs() - cpu_before) / static_cast<double>(ext_peers::nowMs() - wall_before);
  int connects = 0;
  for (auto &p : peers_) connects += p->drain();
  RecordProperty("tool_ms", static_cast<int>(after));
  RecordProperty("service_share_percent", static_cast<int>(share * 100));
  RecordProperty("connects", connects);
  EXPECT_GT(connects, 50);  // the flood runs
  EXPECT_LT(share, 0.25) << connects << " connects";
  EXPECT_GE(after, 0) << "not served within " << kToolBoundMs << " ms, " << connects << " connects";
}

INSTANTIATE_TEST_SUITE_P(SocketService, ConnectFlood,
                         ::testing::Values(FloodCase{3, 1, ToolConnect::kBlocking, 100},
                                           FloodCase{3, 1, ToolConnect::kNonBlocking, 10},
                                           FloodCase{1, 1000, ToolConnect::kBlocking, 100},
                                           FloodCase{1, 1000, ToolConnect::kTimeLimited, 100}));

// --- A full descriptor table ---------------------------------------------------------

// The limit on descriptor numbers that leaves exactly free of them free:
// the (free + 1)-th lowest free number.
rlim_t limitLeaving(int free) {
  std::vector<int> taken = {open("/dev/null", O_RDONLY | O_CLOEXEC)};
  while (static_cast<int>(taken.size()) <= free && taken.back() >= 0)
    taken.push_back(fcntl(taken.front(), F_DUPFD_CLOEXEC, 0));
  const int highest = taken.back();
  for (int fd : taken)
    if (fd >= 0) close(fd);
  return static_cast<rlim_t>(std::max(0, highest));
}

// The process's limit on descriptors is set to files while it lives.
class FileLimit {
 public:
  explicit FileLimit(rlim_t files) {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = std::min(files, limit.rlim_max);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
  FileLimit(const FileLimit &) = delete;
  FileLimit &operator=(const FileLimit &) = delete;

 private:
  rlimit old_{};
};

// While it lives, the calling thread has neither CAP_SYS_ADMIN nor
// CAP_SYS_RESOURCE in effect, nor has any thread it starts: the service
// runs so on a phone, and the kernel lets a process with either one pass
// descriptors past its descriptor limit. dropped() is false where the
// thread's capabilities cannot be changed.
class WithoutDescriptorOverride {
 public:
  WithoutDescriptorOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct less[2];
    memcpy(less, saved_, sizeof less);
    for (int cap : {CAP_SYS_ADMIN, CAP_SYS_RESOURCE}) less[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = syscall(SYS_capset, &header_, less) == 0;
  }
  ~WithoutDescriptorOverride() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutDescriptorOverride(const WithoutDescriptorOverride &) = delete;
  WithoutDescriptorOverride &operator=(const WithoutDescriptorOverride &) = delete;
  bool dropped() const { return dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Descriptors in flight of the process's user past its limit of limit
// descriptors, while it lives: passed on socket pairs that never read them
// by the calling thread, which may (it keeps CAP_SYS_ADMIN). sent() tells
// how many went.
class InFlight {
 public:
  explicit InFlight(int limit) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    extension_socket *sender = nullptr;
    for (int r = -EAGAIN; sent_ <= limit && r == -EAGAIN;) {
      // A pair takes what fits in its send buffer.
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
      readers_.push_back(pair[1]);
      sender = extension_socket_from_sockfd(pair[0]);
      if (sender == nullptr) {
        close(pair[0]);
        break;
      }
      senders_.push_back(sender);
      while (sent_ <= limit && (r = extension_socket_send_fd(sender, null)) == 0) ++sent_;
    }
    close(null);
  }
  ~InFlight() {
    for (extension_socket *s : senders_) remove_extension_socket(s);
    for (int fd : readers_) close(fd);
  }
  InFlight(const InFlight &) = delete;
  InFlight &operator=(const InFlight &) = delete;
  int sent() const { return sent_; }

 private:
  std::vector<extension_socket *> senders_;
  std::vector<int> readers_;
  int sent_ = 0;
};

// The kernel counts descriptors in flight per user, across processes: the
// tests that put many in flight, or that fail when others have, hold one
// name of the abstract socket namespace while they run (bound by one socket
// at a time, gone with it, no file written), so that two runs of this suite
// at once (the host's and the emulated one) do not disturb each other.
// Alone, taking it costs nothing; behind another run it waits up to two
// minutes.
class InFlightTurn {
 public:
  InFlightTurn() {
    static const char kName[] = "fen_fp_ext_descriptors_in_flight";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, kName, sizeof kName - 1);
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kName - 1);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (const int64_t end = ext_peers::nowMs() + 120000; fd_ >= 0 && !taken_;) {
      taken_ = bind(fd_, reinterpret_cast<const sockaddr *>(&addr), len) == 0;
      if (!taken_ && (errno != EADDRINUSE || ext_peers::nowMs() >= end)) break;
      if (!taken_) ext_peers::sleepMs(20);
    }
  }
  ~InFlightTurn() {
    if (fd_ >= 0) close(fd_);  // which frees the name
  }
  InFlightTurn(const InFlightTurn &) = delete;
  InFlightTurn &operator=(const InFlightTurn &) = delete;
  bool taken() const { return taken_; }

 private:
  int fd_ = -1;
  bool taken_ = false;
};

struct FullTableCase {
  int free;           // descriptors left free to the service; -1: free ones
                      // left, but descriptors in flight past its limit
  const char *fails;  // what cannot be made then, as the line logged says
};

class FullTable : public SocketService, public ::testing::WithParamInterface<FullTableCase> {};

// The service's descriptor table is full (the test process is client and
// service: its limit goes down to the lowest free numbers) for a second,
// while three processes connect: two that wait to be served and reconnect
// when closed, one that closes at once. Each failure is logged, and the
// door or the service thread pauses after it: a few lines a second at most,
// not one for each time the listener is readable. The tool is served once
// descriptors are free again. So too when descriptors of the service's
// user in flight, past its limit of 1024 (it runs without the capabilities
// that lift it), keep it from passing any.
TEST_P(FullTable, CostsFewLinesAndServesTheToolOnceDescriptorsAreFree) {
  const FullTableCase c = GetParam();
  std::vector<std::unique_ptr<PeerProcess>> flood;
  for (Behaviour b : {Behaviour::kTakeTurns, Behaviour::kTakeTurns, Behaviour::kConnectAndClose})
    flood.push_back(std::make_unique<PeerProcess>(path(), b, std::vector<Step>{}, 1, ext_peers::PeerUser::kOwn));
  constexpr rlim_t kServiceLimit = 1024;
  std::optional<InFlightTurn> turn;
  std::optional<FileLimit> limit;
  if (c.free < 0) {
    if (geteuid() != 0) GTEST_SKIP() << "the service's threads drop their capabilities as root only";
    ASSERT_TRUE(turn.emplace().taken()) << "other runs hold descriptors in flight";
    limit.emplace(kServiceLimit);
    const WithoutDescriptorOverride service;
    if (!service.dropped()) GTEST_SKIP() << "the service's threads cannot drop CAP_SYS_ADMIN and CAP_SYS_RESOURCE";
    open();
  } else {
    open();
  }
  {
    Client first(path());
    first.send(le({24}));
    ASSERT_EQ(first.words(3).size(), 3u);
  }
  // Until the service has closed that connection.
  waitSteady([] { return static_cast<long>(limitLeaving(0)); });
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &normal), 0);
  rlimit full = normal;
  if (c.free >= 0) full.rlim_cur = limitLeaving(c.free);
  log_.clear();
  const double cpu_before = cpuMs();
  const int64_t wall_before = ext_peers::nowMs();
  std::optional<InFlight> in_flight;
  if (c.free < 0) {
    in_flight.emplace(kServiceLimit);
    ASSERT_GT(in_flight->sent(), static_cast<int>(kServiceLimit));
  } else {
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  }
  for (auto &p : flood) p->start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<android_log_test::Record> lines = log_.records();
  const double seconds = (ext_peers::nowMs() - wall_before) / 1e3;
  const double share = (cpuMs() - cpu_before) / 1e3 / seconds;
  in_flight.reset();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);
  // Served, the peers would take turns with the tool.
  flood.clear();
  const int64_t after = ext_peers::toolServedAfter(path(), ToolConnect::kBlocking, 20000);
  const int failures = static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto &r) {
    return r.text.find(c.fails) != std::string::npos;
  }));
  const double per_second = lines.size() / seconds;
  RecordProperty("lines_per_second", static_cast<int>(per_second));
  RecordProperty("service_share_permille", static_cast<int>(share * 1000));
  RecordProperty("tool_ms", static_cast<int>(after));
  const std::string shortage = c.free < 0 ? "descriptors in flight" : std::to_string(c.free) + " free";
  printf("%s: %.0f lines a second (%d of them \"%s\"), %.2f %% of a core; tool served after %d ms\n",
         shortage.c_str(), per_second, failures, c.fails, share * 100, static_cast<int>(after));
  EXPECT_GT(failures, 0) << "the failure is logged";
  // At 4000 accepts a second, a line for each would be thousands.
  EXPECT_LE(per_second, 500) << lines.size() << " lines in " << seconds << " s";
  EXPECT_GE(after, 0) << "the tool is served once descriptors are free";
}

INSTANTIATE_TEST_SUITE_P(SocketService, FullTable,
                         ::testing::Values(FullTableCase{0, "create cmd socket error, retry"},
                                           FullTableCase{1, "cmd socket of an accepted client"},
                                           FullTableCase{3, "socketpair error,retry"},
                                           FullTableCase{5, "data_socket create error,retry"},
                                           FullTableCase{-1, "send fd to cmd_socket error,retry"}));

// --- Descriptors in flight ----------------------------------------------------------

class DescriptorsInFlight : public ServedFirst, public ::testing::WithParamInterface<Behaviour> {};

// One untrusted process keeps every report channel it is passed unread, up
// to ext_peers::kHeldMost, past the service's limit of 1024 descriptors,
// keeping its sockets with their sending side (or both sides) shut down.
// The service's threads run without the capabilities that lift the kernel's
// limit on descriptors in flight. It holds a few, and the trusted tool is
// served within the give-way time: no descriptor send fails.
TEST_P(DescriptorsInFlight, UnreadChannelsKeepNoToolOut) {
  const InFlightTurn turn;
  ASSERT_TRUE(turn.taken()) << "other runs hold descriptors in flight";
  PeerProcess &attacker = peer(GetParam());
  const FileLimit limit(1024);
  {
    const WithoutDescriptorOverride service;
    if (!service.dropped()) GTEST_SKIP() << "the service's threads cannot drop CAP_SYS_ADMIN and CAP_SYS_RESOURCE";
    open();
  }
  attacker.start();
  // Until it holds no more (nothing new for 500 ms).
  int held = 0;
  for (const int64_t end = ext_peers::nowMs() + 30000;
       ext_peers::nowMs() < end && attacker.next(500) == ext_peers::kEventHeld;)
    ++held;
  const int64_t after = ext_peers::toolServedAfter(path(), ToolConnect::kBlocking, kToolBoundMs);
  RecordProperty("held", held);
  RecordProperty("tool_ms", static_cast<int>(after));
  printf("held %d unread; tool served after %d ms\n", held, static_cast<int>(after));
  EXPECT_GE(after, 0) << "not served within " << kToolBoundMs << " ms, " << held << " channels held";
  EXPECT_LE(held, kFpExtHeldPerUid + kFpExtWaitingMax);
  EXPECT_EQ(log_.count(FP_TAG_ERR, "send fd to cmd_socket error"), 0);
}

INSTANTIATE_TEST_SUITE_P(SocketService, DescriptorsInFlight,
                         ::testing::Values(Behaviour::kHoldChannels, Behaviour::kHoldChannelsShutBoth),
                         [](const ::testing::TestParamInfo<Behaviour> &info) {
                           return info.param == Behaviour::kHoldChannels ? "SendingSideShut" : "BothSidesShut";
                         });

struct NearlyFullCase {
  int free;       // descriptors left free to the service
  Behaviour untrusted;
  int peers;      // untrusted peers of that behaviour
};

class NearlyFullTable : public ServedFirst, public ::testing::WithParamInterface<NearlyFullCase> {};

// The service's descriptor table is nearly full while untrusted peers hold
// descriptors of it, and a trusted tool of its own process connects:
//   - five peers take turns, four of them accepted and waiting (1 or 2
//     free: too few for a client's socket record besides its accepted
//     socket): the tool's first connection takes the descriptors of the
//     last one waiting, and is served;
//   - one peer keeps its report channels unread, so that the service holds
//     its ends (5 free: too few for the tool's report channel): the tool
//     takes the descriptors of those held, and is served. What that peer
//     holds stays in flight: it is refused still once the tool has left.
TEST_P(NearlyFullTable, TrustedClientIsServed) {
  const NearlyFullCase c = GetParam();
  for (int i = 0; i < c.peers; ++i) peer(c.untrusted);
  std::optional<PeerProcess> tool;
  tool.emplace(path(), Behaviour::kScript, std::vector<Step>{Step{{24, 0}, 1, 3, 0, 0}}, 1, ext_peers::PeerUser::kOwn);
  open();
  int held = 0;
  if (c.untrusted == Behaviour::kTakeTurns) {
    attack();
  } else {
    for (auto &p : peers_) p->start();
    // Until it holds no more (nothing new for 500 ms).
    for (const int64_t end = ext_peers::nowMs() + 30000;
         ext_peers::nowMs() < end && peers_.front()->next(500) == ext_peers::kEventHeld;)
      ++held;
    ASSERT_GE(held, kFpExtHeldPerUid);
  }
  waitSteady([] { return static_cast<long>(limitLeaving(0)); });
  {
    const FileLimit full(limitLeaving(c.free));
    tool->start();
    EXPECT_GE(tool->waitForEvent(ext_peers::kEventServed, kToolBoundMs), 0) << c.free << " free";
    std::vector<int32_t> reply;
    for (int i = 0; i < 3; ++i) reply.push_back(tool->next(kToolBoundMs));
    EXPECT_EQ(reply, (std::vector<int32_t>{kMarker, 160, 160})) << c.free << " free";
  }
  if (held == 0) return;
  EXPECT_TRUE(log_.error("connections held for their unread bytes closed for a trusted client"));
  // Once the tool has gone, the peer would be served at once.
  tool.reset();
  EXPECT_EQ(peers_.front()->waitForEvent(ext_peers::kEventHeld, 1000), -1) << "held " << held;
}

INSTANTIATE_TEST_SUITE_P(SocketService, NearlyFullTable,
                         ::testing::Values(NearlyFullCase{1, Behaviour::kTakeTurns, 1 + kFpExtWaitingMax},
                                           NearlyFullCase{2, Behaviour::kTakeTurns, 1 + kFpExtWaitingMax},
                                           NearlyFullCase{5, Behaviour::kHoldChannels, 1}));

// A lone untrusted peer is served as before, as long as it likes.
TEST_F(ServedFirst, LoneUntrustedPeerIsServed) {
  const int32_t m = ext_peers::kMarker;
  PeerProcess &lone = peer(Behaviour::kScript, {{{24}, 1, 3, 0, 0},
                                                {{26}, 1, 4, 0, 0},
                                                {{31}, 1, 2, 0, 0},
                                                {{32}, 1, 2, 0, 0},
                                                {{36, 0}, 2, 1, 2, 0},
                                                {{24}, 1, 3, 0, kFpExtIdleMs + 300}});
  open();
  vseecom_test::setSelfTestResult(6);
  vseecom_test::setFingerOnSensor(1);
  lone.start();
  std::vector<int32_t> got;
  for (int32_t w; got.size() < 18 && (w = lone.next(kFpExtIdleMs + 5000)) != -1;) got.push_back(w);
  ASSERT_EQ(got.size(), 18u);
  // The quality as a trusted tool gets it.
  Client tool(path());
  tool.send(le({26}));
  const std::vector<int32_t> quality = tool.words(4);
  const std::vector<int32_t> expected = {ext_peers::kEventServed, m, 160, 160, quality[0], quality[1], quality[2],
                                         quality[3], m, 6, m, 0, m, kFpExtReportFingerDetected, got[14], m, 160, 160};
  EXPECT_EQ(got, expected);
}

// Two untrusted peers are both served, in turn, also when one of them sends
// its requests in parts.
TEST_F(ServedFirst, TwoUntrustedPeersAreServedInTurn) {
  PeerProcess &slow = peer(Behaviour::kRequestsInParts);
  PeerProcess &other = peer(Behaviour::kTakeTurns);
  open();
  slow.start();
  ASSERT_NE(slow.waitForEvent(ext_peers::kEventServed, 5000), -1);
  // Its give-way time ends in the middle of its second request.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t start = ext_peers::nowMs();
  other.start();
  const int64_t other_served = other.waitForEvent(ext_peers::kEventServed, kToolBoundMs);
  ASSERT_NE(other_served, -1);
  EXPECT_LE(other_served - start, kToolBoundMs);
  EXPECT_NE(slow.waitForEvent(ext_peers::kEventServed, kToolBoundMs), -1);
  EXPECT_TRUE(log_.error("untrusted connection gives way to a waiting client after"));
}

// What the peer of a connection does with the bytes and the descriptor the
// service passed it, and whether the service's end stays held.
struct HeldCase {
  const char *name;
  void (*peer)(int &fd);  // -1 in fd once it closed it
  bool held;
};

// The service's end of a connection stays held while its peer has not read
// what it was sent, a passed descriptor among it: after a shutdown too, of
// either side; it is closed once the peer has read or closed. Entries are
// looked at only when a count reaches its limit, those of one uid by
// held_by, all of them at most once a sweep time by held. Released, an
// entry whose peer had not read stays counted.
TEST(ExtensionHeldChannels, HoldsWhatThePeerHasNotRead) {
  const HeldCase cases[] = {
      {"reads",
       [](int &fd) {
         close(receivePassedFd(fd));
         char byte;
         EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "the end follows";
       },
       false},
      {"closes", [](int &fd) { close(std::exchange(fd, -1)); }, false},
      {"leaves it unread", [](int &) {}, true},
      {"shuts down its sending side", [](int &fd) { shutdown(fd, SHUT_WR); }, true},
      {"shuts down both sides", [](int &fd) { shutdown(fd, SHUT_RDWR); }, true},
  };
  for (const HeldCase &c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2], passed[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, passed), 0);
    extension_socket *service = extension_socket_from_sockfd(pair[0]);
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(extension_socket_send_fd(service, passed[0]), 0);
    close(passed[0]);
    fpExtHeldChannels held;
    ASSERT_EQ(send(pair[1], "request", 7, 0), 7);
    ASSERT_TRUE(held.keep(service->fd, 7));
    service->fd = -1;
    remove_extension_socket(service);
    // As if the service had closed the connection.
    EXPECT_EQ(send(pair[1], "x", 1, MSG_NOSIGNAL), -1);
    c.peer(pair[1]);
    EXPECT_EQ(held.held_by(7, 2), 1u) << "below the limit, not looked at";
    EXPECT_EQ(held.held_by(8, 0), 0u);
    EXPECT_EQ(held.held(1, 1000, 100), c.held ? 1u : 0u);
    EXPECT_EQ(held.held_by(7, 1), c.held ? 1u : 0u);
    // The descriptor passed is the last one of its socket's other end.
    EXPECT_EQ(send(passed[1], "x", 1, MSG_NOSIGNAL), c.held ? 1 : -1);
    // Released, its end is closed; one whose peer had not read stays
    // counted, looked at no more, and what it holds stays in flight.
    EXPECT_EQ(held.release(), c.held ? 1u : 0u);
    EXPECT_EQ(held.held_by(7, 1), c.held ? 1u : 0u);
    EXPECT_EQ(held.held(1, 5000, 100), c.held ? 1u : 0u);
    EXPECT_EQ(send(passed[1], "x", 1, MSG_NOSIGNAL), c.held ? 1 : -1);
    EXPECT_EQ(held.release(), 0u);
    held.close_all();
    EXPECT_EQ(held.held_by(7, 0), 0u);
    if (pair[1] >= 0) close(pair[1]);
    EXPECT_EQ(send(passed[1], "x", 1, MSG_NOSIGNAL), -1) << "closed with the list";
    close(passed[1]);
  }
  // A connection whose peer has read everything is not held.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  fpExtHeldChannels held;
  EXPECT_FALSE(held.keep(pair[0], 7));
  EXPECT_FALSE(held.keep(-1, 7));
  // All entries are looked at once a sweep time at most.
  ASSERT_EQ(send(pair[0], "ab", 2, 0), 2);
  ASSERT_TRUE(held.keep(pair[0], 7));
  char two[2];
  EXPECT_EQ(read(pair[1], two, 2), 2);
  EXPECT_EQ(held.held(1, 1000, 100), 0u);
  int again[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, again), 0);
  ASSERT_EQ(send(again[0], "a", 1, 0), 1);
  ASSERT_TRUE(held.keep(again[0], 8));
  EXPECT_EQ(read(again[1], two, 1), 1);
  EXPECT_EQ(held.held(1, 1099, 100), 1u) << "looked at less than 100 ms before";
  EXPECT_EQ(held.held(2, 1100, 100), 1u) << "below the limit";
  EXPECT_EQ(held.held(1, 1100, 100), 0u);
  close(pair[1]);
  close(again[1]);
}

TEST(ExtensionSocket, PathLimitAndCancel) {
  const std::string long_path = "/tmp/" + std::string(103, 'x');
  ASSERT_EQ(long_path.size(), 108u);
  errno = 0;
  EXPECT_EQ(extension_socket_create(long_path.c_str()), nullptr);
  EXPECT_EQ(errno, EOVERFLOW);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  extension_socket *s = extension_socket_from_sockfd(pair[0]);
  ASSERT_NE(s, nullptr);
  int32_t word = 0;
  EXPECT_EQ(extension_socket_get(s, &word, 0), 0);
  EXPECT_EQ(extension_socket_cancel(s), 0);
  EXPECT_EQ(extension_socket_get(s, &word, sizeof word), kExtSocketCancelled);
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(extension_socket_write_byte_array(s, bytes, 3), 0);
  uint8_t got[7];
  EXPECT_EQ(read(pair[1], got, 7), 7);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 7), (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3}));
  close(pair[1]);
  EXPECT_EQ(extension_socket_get(s, &word, sizeof word), 1);
  EXPECT_NE(extension_socket_put(s, &word, sizeof word), 0);  // no SIGPIPE
  remove_extension_socket(s);
}

// The accepted connection is a blocking socket: a write that finds some
// room must still not wait past its time limit for the rest.
#ifndef sigev_notify_thread_id  // the C library's name for it, where it lacks one
#define sigev_notify_thread_id _sigev_un._tid
#endif

// A timer signal to the calling thread every interval_us, whose handler
// does not restart calls (libFuzzer's -timeout installs one so): each ends
// a blocking call of the thread with EINTR.
class TimerSignals {
 public:
  explicit TimerSignals(long interval_us) {
    struct sigaction sa{};
    sa.sa_handler = [](int) { signals_.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_);
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGALRM;
    ev.sigev_notify_thread_id = static_cast<pid_t>(gettid());
    EXPECT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &timer_), 0);
    const itimerspec every{{0, interval_us * 1000}, {0, interval_us * 1000}};
    EXPECT_EQ(timer_settime(timer_, 0, &every, nullptr), 0);
  }
  ~TimerSignals() {
    timer_delete(timer_);
    // A signal still pending is dropped before the old action returns.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &ignore, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }
  TimerSignals(const TimerSignals &) = delete;
  TimerSignals &operator=(const TimerSignals &) = delete;
  static int count() { return signals_.load(); }

 private:
  static inline std::atomic<int> signals_{0};
  timer_t timer_{};
  struct sigaction old_{};
};

struct InterruptedCase {
  int limit_ms;  // the socket's receive time limit, 0 for none
  int send_ms;   // when the descriptor is sent, -1 never
};

// A client's wait for its report channel that timer signals interrupt every
// 2 ms goes on: it gets the descriptor, and a receive time limit still ends
// it (started again at each signal, it would never end).
TEST(ExtensionSocket, ReceiveThatSignalsInterruptGetsItsDescriptor) {
  for (const InterruptedCase c : {InterruptedCase{0, 200}, InterruptedCase{20000, 200}, InterruptedCase{300, -1}}) {
    SCOPED_TRACE(c.limit_ms);
    int pair[2], passed[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(pipe2(passed, O_CLOEXEC), 0);
    const timeval limit{c.limit_ms / 1000, (c.limit_ms % 1000) * 1000};
    ASSERT_EQ(setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    extension_socket *service = extension_socket_from_sockfd(pair[1]);
    ASSERT_NE(service, nullptr);
    std::thread sender([&] {
      if (c.send_ms < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.send_ms));
      EXPECT_EQ(extension_socket_send_fd(service, passed[0]), 0);
    });
    int got = -1, signals = 0;
    EXPECT_TRUE(returnsWithin(
        std::chrono::seconds(20),
        [&] {
          const int before = TimerSignals::count();
          TimerSignals timer(2000);
          got = receivePassedFd(pair[0]);
          signals = TimerSignals::count() - before;
        },
        [&] { shutdown(pair[0], SHUT_RDWR); }));
    sender.join();
    EXPECT_GT(signals, 0) << "the wait was interrupted";
    if (c.send_ms < 0) {
      EXPECT_EQ(got, -1);
    } else {
      ASSERT_GE(got, 0);
      // It is the pipe's read end.
      EXPECT_EQ(write(passed[1], "x", 1), 1);
      char byte = 0;
      EXPECT_EQ(read(got, &byte, 1), 1);
      EXPECT_EQ(byte, 'x');
      close(got);
    }
    remove_extension_socket(service);
    for (int fd : {pair[0], passed[0], passed[1]}) close(fd);
  }
}

TEST(ExtensionSocket, TimedWriteOnABlockingSocketEnds) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  extension_socket *s = extension_socket_from_sockfd(pair[0]);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) & ~O_NONBLOCK), 0);
  const std::vector<uint8_t> big(4 << 20, 7);
  int r = 0;
  EXPECT_TRUE(returnsWithin(
      std::chrono::seconds(5), [&] { r = extension_socket_put_timed(s, big.data(), big.size(), 200); },
      [&] { shutdown(pair[1], SHUT_RDWR); }));
  EXPECT_EQ(r, kExtSocketTimedOut);
  close(pair[1]);
  remove_extension_socket(s);
}

// --- Second service bridge ----------------------------------------------------------

class Bridge : public ExtBase {
 protected:
  // Places lib where the HAL looks for the service library.
  void install(const char *lib, const char *folder = "/vendor/lib64") {
    const std::string dir = world_.root().host(folder);
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(lib, dir + "/" + kFpExtSvc2LibName);
    lib_path_ = dir + "/" + kFpExtSvc2LibName;
  }
  template <typename T>
  T sym(const char *name) {
    void *h = dlopen(lib_path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << name;
    void *p = h != nullptr ? dlsym(h, name) : nullptr;
    if (h != nullptr) dlclose(h);
    return reinterpret_cast<T>(p);
  }
  std::string lib_path_;
};

TEST_F(Bridge, LibraryGetsTheTableAndCallsBack) {
  install(FP_TEST_SVC2_LIB, "/system/lib64");
  fpDameonImpl &d = open();
  fpExtSvc2Bridge *bridge = d.get_ext_svc2();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(d.get_ext_svc(), nullptr);
  EXPECT_TRUE(bridge->library_loaded());
  EXPECT_TRUE(log_.info("fpExtSvc2 add to system manager success"));
  ASSERT_EQ(sym<fpExtSvc2Api *(*)()>("svc2_test_api")(), &fp_ext_svc2_api_inst);
  EXPECT_EQ(fp_ext_svc2_api_inst.bridge, bridge);
  auto call = sym<int (*)(int (*)(fpExtSvc2Api *))>("svc2_test_call");

  static int width, height;
  width = height = 0;
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->get_size(&width, &height); }), 0);
  EXPECT_EQ(width * 1000 + height, 160160);
  vseecom_test::setSelfTestResult(6);
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->sensor_self_test(); }), 6);
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->sensor_check_board(); }), 0);
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->set_property(13, 2); }), 0);
  EXPECT_EQ(vseecom_test::properties().back(), std::make_pair(13, 2));
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->svc_ctrl(5026, 0); }), g_cached_injection_auth_match_fid);
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->ext_cmd_int(nullptr, 0); }), -22);

  // The command length bounds what is read: a length word beyond it is
  // refused.
  vseecom_test::scriptAnswer(17, 0, le({17, 2, 40, 41}));
  static std::vector<uint8_t> cmd;
  cmd = le({4, 4, 0});
  static signed char *out;
  static int out_len;
  EXPECT_EQ(call([](fpExtSvc2Api *api) {
              return api->ext_cmd(reinterpret_cast<signed char *>(cmd.data()), 12, &out, &out_len);
            }),
            0);
  ASSERT_EQ(out_len, 12);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), le({2, 40, 41}));
  free(out);
  for (int len : {11, 7}) {
    static int cmd_len;
    cmd_len = len;
    EXPECT_EQ(call([](fpExtSvc2Api *api) {
                return api->ext_cmd(reinterpret_cast<signed char *>(cmd.data()), cmd_len, &out, &out_len);
              }),
              -22)
        << len;
  }

  // Reports through the library's callbacks.
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->capture_raw_image(6); }), 0);
  std::vector<char> got;
  ASSERT_TRUE(eventually([&] { return sym<int (*)(std::vector<char> *)>("svc2_test_image")(&got) == 0; }));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), image_);
  vseecom_test::setFingerOnSensor(1);
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->finger_detect_test(); }), 0);
  EXPECT_TRUE(eventually([&] { return sym<int (*)()>("svc2_test_finger_value")() != -100; }));

  auto ext_info_of = sym<void (*)(std::vector<int> *)>("svc2_test_ext_info");
  auto ext_info = [&] {
    std::vector<int> block;
    ext_info_of(&block);
    return block;
  };
  fpTacAssistant *assistant = d.get_flow()->get_assistant();
  assistant->report_auth_result(0x55, 3);
  EXPECT_TRUE(ext_info().empty());
  g_enable_report_auth_result = 1;
  assistant->report_auth_result(0x55, 3);
  EXPECT_EQ(ext_info(), (std::vector<int>{100, 8, 0x55, 3}));
  int none[1] = {0};
  g_enable_report_ext_info = 1;
  assistant->report_ext_info(7, none);
  EXPECT_EQ(ext_info(), (std::vector<int>{7, 0}));

  delete daemon_;
  daemon_ = nullptr;
  EXPECT_EQ(fp_ext_svc2_api_inst.bridge, nullptr);
  EXPECT_EQ(fp_ext_svc2_api_inst.ext_info, nullptr);
  EXPECT_EQ(ext_get_size(&width, &height), -2);
  EXPECT_EQ(ext_sensor_check_board(), -2);
  EXPECT_EQ(ext_cancel(), -2);
}

// Every call of the library that stops the worker ends a running
// authentication: the framework hears so at once; a call that leaves the
// worker alone lets the authentication go on to its result.
TEST_F(Bridge, LibraryCallsDoNotEndAnAuthenticationSilently) {
  install(FP_TEST_SVC2_LIB);
  fpDameonImpl &d = open();
  ASSERT_NE(d.get_ext_svc2(), nullptr);
  d.set_notify_callback(record);
  const int fid = fp_test::enrolThroughProxy(*d.get_flow()->get_proxy(), 1);
  auto call = sym<int (*)(int (*)(fpExtSvc2Api *))>("svc2_test_call");
  static std::vector<uint8_t> cmd;
  cmd = le({2, 0});
  struct Case {
    const char *name;
    int (*call)(fpExtSvc2Api *);
  };
  const Case stopping[] = {
      {"get_size", [](fpExtSvc2Api *api) { int w, h; return api->get_size(&w, &h); }},
      {"get_img_quality", [](fpExtSvc2Api *api) { int a, c, q; return api->get_img_quality(&a, &c, &q); }},
      {"set_property", [](fpExtSvc2Api *api) { return api->set_property(13, 2); }},
      {"sensor_self_test", [](fpExtSvc2Api *api) { return api->sensor_self_test(); }},
      {"sensor_check_board", [](fpExtSvc2Api *api) { return api->sensor_check_board(); }},
      {"finger_detect_test", [](fpExtSvc2Api *api) { return api->finger_detect_test(); }},
      {"cancel", [](fpExtSvc2Api *api) { return api->cancel(); }},
      {"capture_raw_image", [](fpExtSvc2Api *api) { return api->capture_raw_image(6); }},
      {"ext_cmd", [](fpExtSvc2Api *api) {
         signed char *out = nullptr;
         int out_len = 0;
         return api->ext_cmd(reinterpret_cast<signed char *>(cmd.data()), 8, &out, &out_len);
       }},
      {"ext_cmd_int", [](fpExtSvc2Api *api) { return api->ext_cmd_int(nullptr, 0); }},
      {"svc_ctrl", [](fpExtSvc2Api *api) { return api->svc_ctrl(5011, 0); }},
  };
  auto authenticating = [&] {
    vseecom_test::setFingerOnSensor(0);
    vseecom_test::clearCommands();
    fp_test::Messages::get().clear();
    EXPECT_EQ(d.authenticate(1, 0), 0);
    return eventually([] { return fp_test::fingerWaits(1) + fp_test::fingerWaits(2) > 0; });
  };
  for (const Case &c : stopping) {
    ASSERT_TRUE(authenticating()) << c.name;
    call(c.call);
    EXPECT_TRUE(fp_test::Messages::get().waitFor(fp_test::error(FINGERPRINT_ERROR_CANCELED), std::chrono::seconds(5)))
        << c.name;
    // Once: the task the call started, or the next one, is not the
    // framework's.
    call([](fpExtSvc2Api *api) { return api->cancel(); });
    d.cancel();
    const std::vector<fp_test::Flat> m = fp_test::Messages::get().flats();
    EXPECT_EQ(std::count(m.begin(), m.end(), fp_test::error(FINGERPRINT_ERROR_CANCELED)), 2) << c.name;
  }
  ASSERT_TRUE(authenticating());
  EXPECT_EQ(call([](fpExtSvc2Api *api) { return api->svc_ctrl(5026, 0); }), g_cached_injection_auth_match_fid);
  vseecom_test::setFingerOnSensor(1);
  EXPECT_TRUE(fp_test::Messages::get().waitFor(fp_test::authenticated(fid), std::chrono::seconds(5)));
  EXPECT_EQ(fp_test::Messages::get().waitFor(fp_test::error(FINGERPRINT_ERROR_CANCELED), std::chrono::milliseconds(0)),
            false);
  d.cancel();
}

// The library's threads call at any time (ext_cancel without the daemon
// lock): a call that ends on one thread leaves the notice of a call still
// running on another in force.
TEST_F(ExtBase, InterruptNoticeOfOneThreadOutlivesAnother) {
  fpDameonImpl &d = open();
  d.set_notify_callback(record);
  vseecom_test::setFingerOnSensor(0);
  vseecom_test::clearCommands();
  fp_test::Messages::get().clear();
  ASSERT_EQ(d.authenticate(1, 0), 0);
  ASSERT_TRUE(eventually([] { return fp_test::fingerWaits(1) + fp_test::fingerWaits(2) > 0; }));
  std::promise<void> first_holds, second_holds, first_left;
  std::thread first([&] {
    {
      fpDameonImpl::InterruptNotice notice(d);
      first_holds.set_value();
      second_holds.get_future().wait();
    }
    first_left.set_value();
  });
  std::thread second([&] {
    first_holds.get_future().wait();
    fpDameonImpl::InterruptNotice notice(d);
    second_holds.set_value();
    first_left.get_future().wait();
    d.goto_idle();
    d.get_worker()->resume_thread();
  });
  first.join();
  second.join();
  EXPECT_TRUE(fp_test::Messages::get().waitFor(fp_test::error(FINGERPRINT_ERROR_CANCELED), std::chrono::seconds(5)));
  EXPECT_FALSE(d.user_operation_running());
}

TEST_F(Bridge, LoadFailuresLeaveTheBridgeWithoutLibrary) {
  // No library in either folder.
  {
    fpExtSvc2Bridge bridge;
    EXPECT_FALSE(bridge.library_loaded());
    EXPECT_TRUE(log_.error("can't start ext_svc2 service"));
    EXPECT_TRUE(log_.error("DO NOT supports ext service"));
    // Without a daemon.
    EXPECT_EQ(ext_sensor_check_board(), -1);
    EXPECT_EQ(ext_get_size(nullptr, nullptr), -1);
    EXPECT_EQ(ext_capture_raw_image(1), 0);
    EXPECT_TRUE(log_.error("daemon_instance is NULL"));
  }
  EXPECT_EQ(ext_sensor_check_board(), -2);

  install(FP_TEST_SVC2_WITHOUT_INIT_LIB);
  void *handle = nullptr;
  EXPECT_EQ(load_ext_svc2_lib(&fp_ext_svc2_api_inst, &handle), -22);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(dlopen(lib_path_.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // closed again

  std::filesystem::remove(lib_path_);
  install(FP_TEST_SVC2_LIB);
  setenv("FP_TEST_SVC2_ADD_RESULT", "3", 1);
  EXPECT_EQ(load_ext_svc2_lib(&fp_ext_svc2_api_inst, &handle), -1);
  unsetenv("FP_TEST_SVC2_ADD_RESULT");
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(fp_ext_svc2_api_inst.finger_detected, nullptr);  // no table handed over
}

// --- Assistant ------------------------------------------------------------------------

TEST_F(ExtBase, SettingsFileComparisonOnlyReportsMissingFingers) {
  fpDameonImpl &d = open();
  fpTaProxy &proxy = *d.get_flow()->get_proxy();
  const int first = fp_test::enrolThroughProxy(proxy, 1);
  const int second = fp_test::enrolThroughProxy(proxy, 2);
  vseecom_test::setFingerOnSensor(0);
  char listed[128];
  snprintf(listed, sizeof listed, "<fingerprints><fingerprint fingerId=\"%d\" /></fingerprints>", first);
  world_.root().write("/data/system/users/0/settings_fingerprint.xml", listed);
  const std::string before = world_.root().read("/data/system/users/0/settings_fingerprint.xml");
  log_.clear();
  d.get_flow()->get_assistant()->sync_fp_with_xml(0);
  char missing[64];
  snprintf(missing, sizeof missing, "found a misSync fid:%x,", second);
  EXPECT_EQ(log_.count(FP_TAG_ERR, "found a misSync fid"), 1);
  EXPECT_TRUE(log_.error(missing));
  EXPECT_EQ(world_.root().read("/data/system/users/0/settings_fingerprint.xml"), before);
  int fids[20], count = 0;
  EXPECT_EQ(d.get_enrolled_fids(fids, 20, &count), 0);
  EXPECT_EQ(count, 2);

  log_.clear();
  d.get_flow()->get_assistant()->sync_fp_with_xml(9);
  EXPECT_TRUE(log_.error("get_fp_list_from_xml error:-2"));
}

TEST_F(ExtBase, InjectionEnrolmentAndAuthentication) {
  fpDameonImpl &d = open();
  fpTacImpl &flow = *d.get_flow();
  fpTaProxy &proxy = *flow.get_proxy();
  EXPECT_EQ(flow.injection_enroll(0), -22);
  EXPECT_EQ(flow.injection_enroll(0x10), -22);
  const hw_auth_token_t token = vseecom_test::makeAuthToken(proxy.pre_enroll());
  ASSERT_EQ(proxy.authorize_enrol(&token), 0);
  ASSERT_EQ(flow.injection_enroll(1), 0);
  vseecom_test::setFingerOnSensor(3);
  // Seven steps remain after the first image, none after the eighth (the
  // template is stored then).
  std::vector<int> remaining;
  for (int i = 0; i < 8; ++i) remaining.push_back(flow.injection_enroll(4 | 1));
  EXPECT_EQ(remaining, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(flow.injection_enroll(2), 0);
  const int fid = flow.injection_enroll(3);
  EXPECT_NE(fid, 0);
  EXPECT_EQ(flow.get_authenticator_id(), proxy.get_authenticator_id());
  int fids[20], count = 0;
  EXPECT_EQ(proxy.get_enrolled_fids(fids, 20, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(fids[0], fid);

  // The same finger matches without any message; another does not.
  fp_test::Messages::get().clear();
  const int matched = flow.injection_authenticate(0, 1);
  EXPECT_TRUE(matched == 1 || matched == 2) << matched;
  EXPECT_EQ(g_cached_injection_auth_match_fid, fid);
  vseecom_test::setFingerOnSensor(4);
  const size_t properties = vseecom_test::properties().size();
  const int rejected = flow.injection_authenticate(1, 1);
  EXPECT_NE(rejected, 1);
  EXPECT_NE(rejected, 2);
  EXPECT_EQ(g_cached_injection_auth_match_fid, -1);
  EXPECT_TRUE(log_.info("Clear the template fifo!!"));
  EXPECT_EQ(vseecom_test::properties().size(), properties + 1);
  EXPECT_TRUE(fp_test::Messages::get().flats().empty());
}

// The framework's finger-detect callback may throw: the worker, and with it
// the daemon, goes on.
TEST_F(ExtBase, ThrowingFingerDetectCallbackLeavesTheDaemonRunning) {
  fpDameonImpl &d = open();
  vseecom_test::setFingerOnSensor(1);
  static std::atomic<int> value;
  value = -100;
  ASSERT_EQ(d.finger_detect([](int) { throw std::runtime_error("the UI is gone"); }), 0);
  EXPECT_TRUE(eventually([&] { return log_.error("finger_detected ,exception when notify to UI"); }));
  ASSERT_EQ(d.finger_detect([](int r) { value = r; }), 0);
  EXPECT_TRUE(eventually([] { return value.load() != -100; }));
}

TEST_F(ExtBase, InfoReporterRefuses) {
  fpTacAssistant *assistant = open().get_flow()->get_assistant();
  EXPECT_EQ(fp_ext_info_reporter::construct_send_fid_msg(assistant, 1, 2, 3), -1);
  EXPECT_EQ(fp_ext_info_reporter::construct_send_coordinate_msg(assistant, 1, 2), -22);
  g_enable_report_ext_info = 1;
  EXPECT_EQ(fp_ext_info_reporter::construct_send_authenticate_msg(assistant, 1, 2, 3, 4, 5, 6), -22);
  EXPECT_TRUE(log_.error("fp_ext_info_reporter do not support report ext info in release mode"));
}

}  // namespace
