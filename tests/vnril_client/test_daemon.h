// A RIL daemon peer for the tests, on a real socket: a Unix-domain socket in
// a temporary folder or TCP on 127.0.0.1 (an ephemeral port). The test
// thread drives it step by step; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "../vnril_marshal/wire_bytes.h"
#include "fen_test_waits.h"

namespace ril_test {

constexpr int kWaitMs = 5000;

class TestDaemon {
 public:
  enum class Transport { Unix, Tcp };

  struct Request {
    int32_t id;
    uint64_t token;
    std::string params;
  };

  explicit TestDaemon(Transport transport) : transport_(transport) {
    if (transport == Transport::Unix) {
      const char *tmp = getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rild_XXXXXX";
      dir_ = mkdtemp(pattern.data()) ? pattern : "";
      path_ = dir_ + "/rild";
      listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
      ok_ = !dir_.empty() && bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    } else {
      listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = 0;
      socklen_t len = sizeof a;
      ok_ = bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) == 0;
      port_ = ntohs(a.sin_port);
    }
    ok_ = ok_ && listen(listenFd_, 4) == 0;
  }

  ~TestDaemon() {
    closeClient();
    if (listenFd_ >= 0) close(listenFd_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  bool ok() const { return ok_; }
  Transport transport() const { return transport_; }
  const std::string &path() const { return path_; }
  unsigned short port() const { return port_; }

  bool acceptClient() {
    pollfd p{listenFd_, POLLIN, 0};
    if (fen_test::pollFor(&p, 1, kWaitMs) != 1) return false;
    clientFd_ = fen_test::retryOnSignal([&] { return accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC); });
    return clientFd_ >= 0;
  }

  // Exactly n bytes from the client, or nothing when they do not come in time.
  std::optional<std::string> readBytes(size_t n, int timeoutMs = kWaitMs) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                         .count());
      pollfd p{clientFd_, POLLIN, 0};
      if (left <= 0 || fen_test::pollFor(&p, 1, left) != 1) return std::nullopt;
      char buf[4096];
      ssize_t got = fen_test::retryOnSignal([&] { return read(clientFd_, buf, std::min(sizeof buf, n - out.size())); });
      if (got <= 0) return std::nullopt;
      out.append(buf, size_t(got));
    }
    return out;
  }

  // One framed request: big-endian length, native id and token, parameters.
  std::optional<Request> readRequest(int timeoutMs = kWaitMs) {
    auto head = readBytes(4, timeoutMs);
    if (!head) return std::nullopt;
    const auto *b = reinterpret_cast<const unsigned char *>(head->data());
    uint32_t length = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    if (length < 12) return std::nullopt;
    auto body = readBytes(length, timeoutMs);
    if (!body) return std::nullopt;
    Request r;
    memcpy(&r.id, body->data(), 4);
    memcpy(&r.token, body->data() + 4, 8);
    r.params = body->substr(12);
    lastRaw_ = *head + *body;
    return r;
  }
  // The bytes of the last request as they came, length prefix included.
  const std::string &lastRaw() const { return lastRaw_; }

  static std::string record(const std::string &body) { return Wire().be32(uint32_t(body.size())).raw(body); }
  static std::string response(uint64_t token, int32_t error, const std::string &payload = "") {
    return record(Wire().be32(0).be64(token).be32(uint32_t(error)).raw(payload));
  }
  static std::string indication(int32_t id, const std::string &payload = "") {
    return record(Wire().be32(1).be32(uint32_t(id)).raw(payload));
  }

  bool send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = fen_test::retryOnSignal(
          [&] { return ::send(clientFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL); });
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Answers the disconnection request and closes, as the daemon does.
  bool serveDisconnect() {
    for (;;) {
      auto r = readRequest();
      if (!r) return false;
      if (r->id == 217) {
        bool sent = send(response(r->token, 0));
        closeClient();
        return sent;
      }
    }
  }

  void closeClient() {
    if (clientFd_ >= 0) close(clientFd_);
    clientFd_ = -1;
  }
  int clientFd() const { return clientFd_; }

 private:
  Transport transport_;
  std::string dir_;
  std::string path_;
  unsigned short port_ = 0;
  int listenFd_ = -1;
  int clientFd_ = -1;
  bool ok_ = false;
  std::string lastRaw_;
};

}  // namespace ril_test
