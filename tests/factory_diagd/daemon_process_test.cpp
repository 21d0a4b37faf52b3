// Runs kvox_factory_diagd as a process on a temporary device root and talks
// to it through the DIAG stand-in's socket transport.
#include <diag_test_hooks.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagd_test_support.h"
#include "fen_test_waits.h"

extern char **environ;

namespace {

using diag_test::Outcome;
using diagd_test::bytesOf;
using diagd_test::i32At;
using diagd_test::packet;
using diagd_test::TempRoot;

constexpr int kConnectTimeoutMs = 20000;  // generous: the daemon may run under qemu

// The daemon, started with the root, the socket and the property file in
// its environment; killed (by its own process id) when the test ends.
class Daemon {
 public:
  Daemon(const TempRoot &root, const std::string &socket_path, const std::string &properties)
      : stdout_path_(root.at("/daemon.out")) {
    const std::string prop_file = root.at("/daemon.prop");
    std::ofstream(prop_file) << properties;
    std::vector<std::string> args;
    std::istringstream emulator(KVOX_TEST_EMULATOR);
    for (std::string word; emulator >> word;) args.push_back(word);
    args.push_back(KVOX_FACTORY_DIAGD_PATH);
    std::vector<std::string> env = {"FEN_DEVICE_ROOT=" + root.path(), "FEN_DIAG_SOCKET=" + socket_path,
                                    "FEN_PROPERTY_FILE=" + prop_file};
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("FEN_", 0) != 0) env.push_back(entry);
    }
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      fen_test::retryOnSignal([&] { return waitpid(pid_, nullptr, 0); });
    }
  }
  // The exit status when the daemon ended within timeout_ms, else -1.
  int waitExit(int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      fen_test::sleepFor(10);
    }
    return -1;
  }
  std::string output() const {
    const auto bytes = TempRoot::readReal(stdout_path_);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string stdout_path_;
};

void pause(int ms) { fen_test::sleepFor(ms); }

// The library serves its socket from its start, so a packet can arrive
// before the tables are registered: ask again until a handler answers.
std::optional<diag_test::Delivery> exchangeWhenRegistered(const std::string &sock,
                                                          const std::vector<uint8_t> &request) {
  for (int waited = 0;; waited += 20) {
    auto d = diag_test::exchange(sock, request, kConnectTimeoutMs);
    if (!d || d->outcome != Outcome::unhandled || waited >= kConnectTimeoutMs) return d;
    pause(20);
  }
}

TEST(DaemonProcess, StartsRegistersAndAnswers) {
  TempRoot root(false);
  root.installShell();
  std::filesystem::create_directories(root.at("/dev"));
  root.writeFile("/data/hello.txt", bytesOf("hello from the phone"));
  const std::string sock = root.at("/dev/diag");
  Daemon daemon(root, sock, "dev.kvox.MMITest=true\nro.product.name=tessam_b\n");

  const auto exec = exchangeWhenRegistered(sock, packet(0, bytesOf("exit 5")));
  ASSERT_TRUE(exec.has_value());
  ASSERT_EQ(exec->outcome, Outcome::response);
  ASSERT_EQ(exec->response.size(), 8u);
  EXPECT_EQ(i32At(exec->response, 4), 5);

  const auto prop = diag_test::exchange(sock, packet(2, bytesOf("ro.product.name")), kConnectTimeoutMs);
  ASSERT_TRUE(prop.has_value());
  ASSERT_EQ(prop->response.size(), 2052u);
  EXPECT_STREQ(reinterpret_cast<const char *>(prop->response.data() + 4), "tessam_b");

  // A device path names the file below the daemon's root.
  const auto file = diag_test::exchange(sock, packet(1, bytesOf("/data/hello.txt")), kConnectTimeoutMs);
  ASSERT_TRUE(file.has_value());
  EXPECT_STREQ(reinterpret_cast<const char *>(file->response.data() + 4), "hello from the phone");

  const auto unknown = diag_test::exchange(sock, packet(3), kConnectTimeoutMs);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->outcome, Outcome::unhandled);

  EXPECT_EQ(daemon.waitExit(0), -1);  // still serving
  EXPECT_NE(daemon.output().find("kvox_diag_init succeeded."), std::string::npos);
}

TEST(DaemonProcess, StaysIdleOutsideTheFactoryStates) {
  TempRoot root(false);
  root.installShell();
  std::filesystem::create_directories(root.at("/dev"));
  const std::string sock = root.at("/dev/diag");
  Daemon daemon(root, sock, "ro.boot.inproductionflag=0\n");
  // Registration would follow the start-up line at once.
  for (int waited = 0; daemon.output().find("kvox_diag_init succeeded.") == std::string::npos; waited += 20) {
    ASSERT_LT(waited, kConnectTimeoutMs);
    pause(20);
  }
  pause(200);
  const auto exec = diag_test::exchange(sock, packet(0, bytesOf("exit 5")), kConnectTimeoutMs);
  ASSERT_TRUE(exec.has_value());
  EXPECT_EQ(exec->outcome, Outcome::unhandled);
  EXPECT_EQ(daemon.waitExit(0), -1);
}

TEST(DaemonProcess, ExitsWithOneWhenDiagCannotStart) {
  TempRoot root(false);
  // The socket's folder does not exist, so the library cannot start.
  Daemon daemon(root, root.at("/missing/diag"), "dev.kvox.MMITest=1\n");
  EXPECT_EQ(daemon.waitExit(kConnectTimeoutMs), 1);
  EXPECT_NE(daemon.output().find("kvox_diag_init() failed."), std::string::npos);
}

}  // namespace
