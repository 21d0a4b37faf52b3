// Clients of the extension socket service for the tests of who is served
// first: untrusted peers as processes of another user id, and a trusted
// tool with each way of connecting.
//
// A peer process is forked before the daemon starts its threads and waits
// for start(). It runs with the effective user id kUntrustedUid, which is
// what SO_PEERCRED reports of its connections, and keeps the file system
// user id, so that it reaches the socket in the test's folder (or, asked
// to, with the test's own user id, which needs no root). It uses
// system calls only, and tells the test what it received through an event
// pipe, one 32-bit word at a time. It runs until it is killed. No wait of a
// peer or of the tool ends at a signal (fen_test_waits.h).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fd_receive.h"
#include "fen_test_waits.h"

namespace ext_peers {

inline constexpr uid_t kUntrustedUid = 9999;
inline constexpr int32_t kMarker = 0x00C03D06;
// Events: the peer received the report channel (the service took its
// connection), one more connect of a flood, and one more report channel
// held unread.
inline constexpr int32_t kEventServed = 1;
inline constexpr int32_t kEventConnected = 2;
inline constexpr int32_t kEventHeld = 3;
// How many report channels a peer that holds them unread keeps at most.
inline constexpr int kHeldMost = 1100;

inline int64_t nowMs() { return fen_test::monotonicMs(); }

inline void sleepMs(int ms) { fen_test::sleepFor(ms); }

inline sockaddr_un address(const char *path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  return addr;
}

// Waits up to ms for events on fd: true when one came (hang-up included).
inline bool waitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return fen_test::pollFor(&p, 1, ms) > 0;
}

// Reads exactly n bytes from a socket or pipe, each within ms: false when
// it ends or the time runs out.
inline bool readAll(int fd, void *buf, size_t n, int ms) {
  auto *p = static_cast<uint8_t *>(buf);
  for (size_t done = 0; done < n;) {
    if (!waitFor(fd, POLLIN, ms)) return false;
    const ssize_t r = read(fd, p + done, n - done);
    if (r <= 0 && !(r < 0 && (errno == EAGAIN || errno == EINTR))) return false;
    if (r > 0) done += static_cast<size_t>(r);
  }
  return true;
}

inline bool sendAll(int fd, const void *buf, size_t n) {
  const auto *p = static_cast<const uint8_t *>(buf);
  for (size_t done = 0; done < n;) {
    const ssize_t r = fen_test::retryOnSignal([&] { return send(fd, p + done, n - done, MSG_NOSIGNAL); });
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// One command of a scripted peer: the request words, how many reply words
// (marker included) and report words it brings, and a pause before it (ms).
struct Step {
  int32_t request[2];
  int request_words;
  int reply_words;
  int report_words;
  int pause_ms;
};

enum class Behaviour {
  // Sends 24 every 0.9 s and reconnects the moment it is dropped.
  kTakeTurns,
  // Sends each command 36 in three parts 1.9 s apart, each transfer just
  // within its time limit; reconnects when dropped.
  kRequestsInParts,
  // Connects and closes again, as fast as it can, on each of its threads:
  // connects that block while the listen queue is full wait in the kernel
  // ahead of a tool that comes later.
  kConnectAndClose,
  // Runs the script once, writing every word it receives as an event, then
  // stays connected.
  kScript,
  // Keeps the report channels it is passed unread, up to kHeldMost: each
  // time its channel has come, it shuts down the sending side of the
  // connection (or, kHoldChannelsShutBoth, both sides), keeps the socket
  // and connects again; a connection closed without one it closes.
  kHoldChannels,
  kHoldChannelsShutBoth,
};

// Whose user id a peer process runs with.
enum class PeerUser {
  kUntrusted,  // kUntrustedUid (the test runs as root)
  kOwn,        // the test's own, which the service trusts by default
};

class PeerProcess {
 public:
  PeerProcess(const std::string &path, Behaviour behaviour, std::vector<Step> script = {}, int threads = 1,
              PeerUser user = PeerUser::kUntrusted) {
    int events[2], go[2];
    const pid_t parent = getpid();
    if (pipe2(events, O_CLOEXEC) != 0) return;
    if (pipe2(go, O_CLOEXEC) != 0) {
      close(events[0]);
      close(events[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(events[0]);
      close(go[1]);
      fcntl(events[1], F_SETFL, O_NONBLOCK);
      events_ = events[1];
      endWithParent(parent);
      char byte;
      if (fen_test::retryOnSignal([&] { return read(go[0], &byte, 1); }) != 1) _exit(0);
      // The effective id is what the service sees; with the file system id
      // kept at the test's own, the socket's folder stays reachable.
      if (user == PeerUser::kUntrusted) {
        if (setresuid(static_cast<uid_t>(-1), kUntrustedUid, static_cast<uid_t>(-1)) != 0) _exit(3);
        setfsuid(getuid());
        // A change of user clears the parent-death signal.
        endWithParent(parent);
      }
      if (behaviour == Behaviour::kConnectAndClose) flood(path.c_str(), threads);
      if (behaviour == Behaviour::kHoldChannels || behaviour == Behaviour::kHoldChannelsShutBoth)
        holdChannels(path.c_str(), behaviour == Behaviour::kHoldChannels ? SHUT_WR : SHUT_RDWR);
      run(path.c_str(), behaviour, script);
      _exit(0);
    }
    close(events[1]);
    close(go[0]);
    events_ = events[0];
    go_ = go[1];
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      fen_test::retryOnSignal([&] { return waitpid(pid_, nullptr, 0); });
    }
    if (events_ >= 0) close(events_);
    if (go_ >= 0) close(go_);
  }
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  void start() {
    const char byte = 1;
    (void)!write(go_, &byte, 1);  // a peer that does not start sends no events
  }
  // The next event within ms, or -1.
  int32_t next(int ms) {
    int32_t word = -1;
    return readAll(events_, &word, sizeof word, ms) ? word : -1;
  }
  // Waits up to ms for the event word: the time it came (nowMs), or -1.
  int64_t waitForEvent(int32_t word, int ms) {
    const int64_t end = nowMs() + ms;
    for (int64_t left = ms; left > 0; left = end - nowMs())
      if (next(static_cast<int>(left)) == word) return nowMs();
    return -1;
  }
  // The events that wait, counted, without waiting.
  int drain() {
    int n = 0;
    while (next(0) != -1) ++n;
    return n;
  }

 private:
  void event(int32_t word) { (void)!write(events_, &word, sizeof word); }

  // The peer is killed when the test process (parent) ends, also when it
  // has ended already.
  static void endWithParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
  }

  // At least files descriptors, as far as the hard limit allows.
  static void raiseFileLimit(rlim_t files) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max(limit.rlim_cur, std::min(limit.rlim_max, files));
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  // A connected socket once the service's socket accepts connects (it may
  // not exist yet), or -1.
  static int connectTo(const char *path) {
    const sockaddr_un addr = address(path);
    for (;;) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) return fd;
      close(fd);
      sleepMs(20);
    }
  }

  [[noreturn]] void connectAndClose(const char *path) {
    for (;;) {
      close(connectTo(path));
      event(kEventConnected);
    }
  }

  // Runs connectAndClose on threads threads, this one among them.
  [[noreturn]] void flood(const char *path, int threads) {
    // Each thread holds a descriptor.
    raiseFileLimit(static_cast<rlim_t>(2 * threads + 64));
    // Lives as long as the threads: this function never returns.
    struct Args {
      PeerProcess *self;
      const char *path;
    } args{this, path};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    for (int i = 1; i < threads; ++i) {
      pthread_t t;
      if (pthread_create(&t, &attr, [](void *a) -> void * {
            auto *p = static_cast<Args *>(a);
            p->self->connectAndClose(p->path);
          }, &args) != 0)
        _exit(4);
    }
    connectAndClose(path);
  }

  // A channel comes with one byte; a connection the service refuses is
  // closed without one.
  [[noreturn]] void holdChannels(const char *path, int how) {
    raiseFileLimit(kHeldMost + 64);
    for (int held = 0; held < kHeldMost;) {
      const int fd = connectTo(path);
      int unread = 0;
      if (waitFor(fd, POLLIN, 5000) && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
        shutdown(fd, how);
        ++held;
        event(kEventHeld);
      } else {
        close(fd);
      }
    }
    for (;;) sleepMs(1000);
  }

  void run(const char *path, Behaviour behaviour, const std::vector<Step> &script) {
    for (;;) {
      const int fd = connectTo(path);
      const int report = receivePassedFd(fd);
      if (report >= 0) {
        event(kEventServed);
        converse(fd, report, behaviour, script);
        close(report);
      }
      close(fd);
    }
  }

  // Returns when the service drops the connection.
  void converse(int fd, int report, Behaviour behaviour, const std::vector<Step> &script) {
    const int32_t size[1] = {24};
    const int32_t detect[2] = {36, 0};
    int32_t reply[8];
    switch (behaviour) {
      case Behaviour::kTakeTurns:
        for (;;) {
          if (!sendAll(fd, size, sizeof size) || !readAll(fd, reply, 12, 5000)) return;
          event(24);
          // Sleeps, but notices at once that it was dropped.
          if (waitFor(fd, POLLIN, 900)) return;
        }
      case Behaviour::kRequestsInParts:
        // The id within its time limit, then the word within its own.
        for (;;) {
          const int cuts[4] = {0, 2, 5, 8};
          for (int part = 0; part < 3; ++part) {
            if (!sendAll(fd, reinterpret_cast<const uint8_t *>(detect) + cuts[part], cuts[part + 1] - cuts[part]))
              return;
            if (part < 2 && waitFor(fd, POLLIN, 1900)) return;
          }
          if (!readAll(fd, reply, 4, 5000)) return;
          event(36);
        }
      case Behaviour::kScript:
        for (const Step &step : script) {
          sleepMs(step.pause_ms);
          if (!sendAll(fd, step.request, step.request_words * sizeof(int32_t))) return;
          if (!readAll(fd, reply, step.reply_words * sizeof(int32_t), 5000)) return;
          for (int i = 0; i < step.reply_words; ++i) event(reply[i]);
          if (!readAll(report, reply, step.report_words * sizeof(int32_t), 5000)) return;
          for (int i = 0; i < step.report_words; ++i) event(reply[i]);
        }
        waitFor(fd, POLLIN, -1);
        return;
      case Behaviour::kConnectAndClose:
      case Behaviour::kHoldChannels:
      case Behaviour::kHoldChannelsShutBoth:
        return;
    }
  }

  pid_t pid_ = -1;
  int events_ = -1;
  int go_ = -1;
};

// How a trusted tool connects.
enum class ToolConnect {
  kBlocking,     // one connect that waits as long as it takes
  kTimeLimited,  // connect and the report channel within 2 s each, retried
  kNonBlocking,  // a non-blocking connect, retried (every 100 ms by default)
};

// Milliseconds from a tool's first connect until its command 24 was
// answered (160 by 160), or -1 when that did not happen within limit_ms. A
// connect that fails at once is tried again after retry_ms.
inline int64_t toolServedAfter(const std::string &path, ToolConnect how, int limit_ms, int retry_ms = 100) {
  const sockaddr_un addr = address(path.c_str());
  const int64_t start = nowMs(), end = start + limit_ms;
  auto left = [&] { return static_cast<int>(std::max<int64_t>(1, end - nowMs())); };
  int fd = -1, report = -1;
  while (report < 0 && nowMs() < end) {
    if (fd >= 0) close(fd);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (how == ToolConnect::kNonBlocking ? SOCK_NONBLOCK : 0), 0);
    const int wait_ms = how == ToolConnect::kTimeLimited ? std::min(2000, left()) : left();
    const timeval limit{wait_ms / 1000, (wait_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
      // A time limit that ran out, or a signal, is retried at once.
      if (how == ToolConnect::kNonBlocking || (errno != EAGAIN && errno != EINTR)) sleepMs(retry_ms);
      continue;
    }
    if (waitFor(fd, POLLIN, how == ToolConnect::kTimeLimited ? std::min(2000, left()) : left()))
      report = receivePassedFd(fd);
  }
  int32_t reply[3] = {};
  const int32_t size[1] = {24};
  const bool served = report >= 0 && sendAll(fd, size, sizeof size) && readAll(fd, reply, sizeof reply, left()) &&
                      reply[0] == kMarker && reply[1] == 160 && reply[2] == 160;
  const int64_t after = nowMs() - start;
  if (fd >= 0) close(fd);
  if (report >= 0) close(report);
  return served && after <= limit_ms ? after : -1;
}

}  // namespace ext_peers
