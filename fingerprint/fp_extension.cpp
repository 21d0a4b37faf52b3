#define FP_LOG_UNIT "fp_extension "
#include "fp_extension.h"

#include <device_paths.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "fpTac_Impl.h"
#include "fpTestIntfTaImpl.h"
#include "fp_config.h"
#include "fp_log.h"
#include "fp_pipe.h"
#include "fpdaemon_Impl.h"
#include "fpworker.h"
#include "jni_util.h"

namespace {

constexpr int kServiceEnding = -2016;
constexpr uid_t kSystemUid = 1000;
// How often a connection that waits for its own report looks whether the
// report went out, while a client waits to connect (ms).
constexpr int kOwnTaskPollMs = 100;
// How long the door pauses after its wait or an accept failed, and the
// service thread after it could not make a client's report channel (ms):
// a failure that lasts, a full descriptor table, costs a line each time,
// at most 100 a second.
constexpr int kDoorErrorPauseMs = 10;
// How often at most the door looks at every connection held for its unread
// bytes, while all of them together refuse untrusted clients (ms).
constexpr int kHeldSweepMs = 100;

void pause_after_error() { usleep(kDoorErrorPauseMs * 1000); }

// True for the errors of a call that found no descriptor or memory free, or
// (a descriptor send) too many descriptors of the service in flight.
bool out_of_resources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == ETOOMANYREFS;
}

std::mutex g_trusted_lock;
std::vector<uid_t> g_trusted_uids = {kSystemUid, getuid()};

struct Command {
  int32_t id;
  int (fpExtension::*handler)(socket_connection_t *);
  const char *failure;  // logged before the error code
  bool guarded;         // only for trusted peers
  int request_words;    // words after the id (37: the header)
  const char *read_failure;  // logged before the error of reading them, or null
};

// Settings (25), raw images (29), service control with its logging tags
// (30) and image injection (37) are guarded.
constexpr Command kCommands[] = {
    {24, &fpExtension::do_get_size_cmd, "do getsize failed : ", false, 0, nullptr},
    {25, &fpExtension::do_set_property_cmd, "", true, 2, "extension_set_properity fpe_socket_read error: "},
    {26, &fpExtension::do_get_image_quality_cmd, "do getImagequality  failed : ", false, 0, nullptr},
    {29, &fpExtension::do_capture_raw_image_cmd, "do capture raw image  failed : ", true, 1,
     "extension_captureimage error: "},
    {30, &fpExtension::do_tool_control_cmd, "do capture tool control  failed : ", true, 2,
     "extension_tool_control fpe_socket_read error: "},
    {31, &fpExtension::do_self_test_cmd, "do_self_test_cmd failed : ", false, 0, nullptr},
    {32, &fpExtension::do_check_board_cmd, "do_check_board_cmd failed : ", false, 0, nullptr},
    {36, &fpExtension::do_finger_detect_test, "do_finger_detect_test failed : ", false, 1,
     "extension_captureimage error: "},
    {37, &fpExtension::do_cmd_ext, "do_cmd_ext failed : ", true, 2, nullptr},
};

const Command *find_command(int32_t id) {
  for (const Command &c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}

// The peer's user and process ids (-1 when unknown) and whether it is
// trusted.
bool peer_is_trusted(int fd, uid_t *uid, pid_t *pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  *uid = static_cast<uid_t>(-1);
  *pid = -1;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  *pid = cred.pid;
  for (uid_t trusted : fpExtension::trusted_uids())
    if (trusted == cred.uid) return true;
  return false;
}

// True when the peer has already closed its end: a connect that was given
// up leaves such a connection behind.
bool peer_gone(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) != 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The door's accept credit, kept in nanoseconds: each accept spends one
// accept's share of a second at kFpExtAcceptRate, time earns it back, up to
// kFpExtAcceptBurst accepts.
class AcceptCredit {
 public:
  explicit AcceptCredit(int64_t now) : at_(now) {}
  void refill(int64_t now) {
    credit_ = std::min(kFull, credit_ + (now - at_));
    at_ = now;
  }
  bool take() {
    if (credit_ < kCost) return false;
    credit_ -= kCost;
    return true;
  }
  bool ready() const { return credit_ >= kCost; }
  // How long until the next two accepts may be made, the most the listen
  // queue holds: a door that waits for credit wakes once for both.
  int64_t wait_ns() const { return std::max<int64_t>(0, 2 * kCost - credit_); }

 private:
  static constexpr int64_t kCost = 1000000000 / kFpExtAcceptRate;
  static constexpr int64_t kFull = kCost * kFpExtAcceptBurst;
  int64_t credit_ = kFull;
  int64_t at_;
};

// Consumes the bytes that wait in the non-blocking pipe end fd.
void drain(int fd) {
  char bytes[16];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

// Sets the reply words after the marker.
void set_reply(socket_connection_t *conn, std::initializer_list<int32_t> words) {
  fp_ext_exchange_t &x = conn->exchange;
  x.reply_count = 0;
  for (int32_t w : words) x.reply[x.reply_count++] = w;
}

}  // namespace

void fpExtension::set_trusted_uids(const std::vector<uid_t> &uids) {
  std::lock_guard<std::mutex> guard(g_trusted_lock);
  g_trusted_uids = uids;
}

std::vector<uid_t> fpExtension::trusted_uids() {
  std::lock_guard<std::mutex> guard(g_trusted_lock);
  return g_trusted_uids;
}

fpExtension::fpExtension(thread_task *worker, fpTacImpl *flow, fpDameonImpl *daemon)
    : worker(worker), test_intf(flow != nullptr ? flow->get_test_intf() : nullptr), daemon(daemon) {
  FP_LOGD("constructure invoked");
  connection.owner = this;
  connection.passed_fd = -1;
  if (!fp_pipe_open(notice)) FP_LOGE("notice pipe error %d", -errno);
  thread_started = pthread_create(&thread, nullptr, thread_main, this) == 0;
  if (!thread_started) FP_LOGE("extension thread not started");
}

fpExtension::~fpExtension() {
  FP_LOGD("~fpExtension invoked");
  {
    std::lock_guard<std::mutex> guard(mutex);
    exit_flag = 1;
    for (extension_socket *s : {listener, connection.cmd_socket, connection.report_socket})
      if (s != nullptr) extension_socket_cancel(s);
    fp_pipe_signal(notice[1], 1);
  }
  // A command may be waiting on the sensor (the finger-detect service
  // control waits for a finger): the stop status ends that wait, and keeps
  // a later one from starting, until the thread is gone.
  fpTacImpl *flow = daemon != nullptr ? daemon->get_flow() : nullptr;
  if (flow != nullptr) flow->set_stop_status(true);
  if (thread_started) pthread_join(thread, nullptr);
  if (flow != nullptr) flow->set_stop_status(false);
  // A capture or detection task still refers to the connection record.
  if (daemon != nullptr && worker != nullptr) daemon->goto_idle();
  for (int fd : notice)
    if (fd >= 0) close(fd);
  delete test_intf;
}

bool fpExtension::try_exit() {
  std::lock_guard<std::mutex> guard(mutex);
  return exit_flag != 0;
}

void *fpExtension::thread_main(void *self) {
  static_cast<fpExtension *>(self)->serve();
  return nullptr;
}

void fpExtension::serve() {
  FP_LOGD("extension_worker running . . . ");
  const std::string dir = device_paths::resolve(kFpExtSocketDir);
  if (access(dir.c_str(), F_OK) != 0) {
    FP_LOGE("/data/tactra dir is not exist, create it");
    mkdir(dir.c_str(), 0770);
    if (access(dir.c_str(), F_OK) != 0) FP_LOGE(" dir /data/tactra create failed, can't use extension service");
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    listener = extension_socket_create(device_paths::resolve(kFpExtSocketPath).c_str());
  }
  if (listener == nullptr) FP_LOGE_BARE("create the_socket fail");
  const bool door_started = listener != nullptr && notice[0] >= 0 &&
                            pthread_create(&door_thread, nullptr, door_main, this) == 0;
  if (listener != nullptr && !door_started) FP_LOGE("door thread not started");
  while (door_started) {
    if (try_exit()) {
      FP_LOGE("try_exit ");
      break;
    }
    if (!take_next()) {
      FP_LOGE("try_exit ");
      break;
    }
    int pair[2];
    extension_socket *report = nullptr;
    const char *failure = open_report_channel(pair, &report);
    // What untrusted clients hold is a trusted one's.
    if (failure != nullptr && connection.peer_trusted && make_room_for_trusted(errno))
      failure = open_report_channel(pair, &report);
    if (failure != nullptr) {
      FP_LOGE("%s", failure);
      drop_connection();
      pause_after_error();
      continue;
    }
    {
      std::lock_guard<std::mutex> reports(report_lock);
      std::lock_guard<std::mutex> guard(mutex);
      connection.report_socket = report;
      connection.generation = ++generations;
    }
    const int sent = extension_socket_send_fd(connection.cmd_socket, pair[1]);
    // The client holds its own copy now; without ours a client that goes
    // away makes report writes fail instead of filling the channel.
    close(pair[1]);
    if (sent != 0) {
      FP_LOGE("send fd to cmd_socket error,retry ");
      drop_connection();
      // A client that left costs nothing more; a kernel out of memory does.
      if (out_of_resources(-sent)) pause_after_error();
      continue;
    }
    const int r = socket_handler(&connection);
    drop_connection();
    if (r == kServiceEnding) break;
  }
  FP_LOGE("Connection lost");
  drop_connection();
  if (door_started) {
    {
      // The door also ends when the service thread does.
      std::lock_guard<std::mutex> guard(mutex);
      exit_flag = 1;
      extension_socket_cancel(listener);
    }
    pthread_join(door_thread, nullptr);
  }
  std::lock_guard<std::mutex> guard(mutex);
  for (const Waiting &w : waiting) remove_extension_socket(w.socket);
  waiting.clear();
  held.close_all();
  remove_extension_socket(listener);
  listener = nullptr;
}

const char *fpExtension::open_report_channel(int pair[2], extension_socket **report) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "socketpair error,retry ";
  *report = extension_socket_from_sockfd(pair[0]);
  if (*report != nullptr) return nullptr;
  const int err = errno;
  close(pair[0]);
  close(pair[1]);
  errno = err;
  return "data_socket create error,retry ";
}

bool fpExtension::take_next() {
  for (;;) {
    {
      std::lock_guard<std::mutex> reports(report_lock);
      std::lock_guard<std::mutex> guard(mutex);
      if (exit_flag != 0) return false;
      if (!waiting.empty()) {
        const Waiting next = waiting.front();
        waiting.pop_front();
        connection.cmd_socket = next.socket;
        connection.peer_trusted = next.trusted;
        connection.peer_uid = next.uid;
        connection.ending = false;
        // Those still waiting count from now. The door keeps the time, and
        // may have room again.
        connection.waiter_since = waiting.empty() ? 0 : extension_socket_now_ms();
        extension_socket_cancel(listener);
        if (!next.trusted)
          FP_LOGE("peer uid %u pid %d is not trusted", static_cast<unsigned>(next.uid), static_cast<int>(next.pid));
        return true;
      }
    }
    pollfd p{notice[0], POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    drain(notice[0]);
  }
}

void *fpExtension::door_main(void *self) {
  static_cast<fpExtension *>(self)->door();
  return nullptr;
}

void fpExtension::door() {
  AcceptCredit credit(now_ns());
  bool queue_empty = true;  // the last accept found nobody; the wait tells
  for (;;) {
    const int64_t now = now_ns();
    credit.refill(now);
    bool room;
    int64_t wake = -1;  // the give-way time (ms)
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (exit_flag != 0) break;
      // Full of trusted clients: the next stays in the listen queue.
      room = waiting.size() < static_cast<size_t>(kFpExtWaitingMax) || !waiting.back().trusted;
      const socket_connection_t &c = connection;
      if (c.cmd_socket != nullptr && !c.peer_trusted && c.waiter_since != 0 && !c.ending) {
        wake = c.waiter_since + kFpExtIdleMs;
        if (now / 1000000 >= wake) {
          if (others_wait()) end_served(false);
          continue;
        }
      }
    }
    // While the queue holds clients, they are taken one after another as
    // long as the credit lasts.
    if (room && !queue_empty && credit.take()) {
      const Accepted a = accept_one();
      // After a failure the client stays in the listen queue: it is tried
      // again after the pause.
      queue_empty = a == Accepted::kNone;
      if (a == Accepted::kFailed) pause_after_error();
      continue;
    }
    const bool may_accept = room && credit.ready();
    int64_t timeout = wake < 0 ? -1 : std::max<int64_t>(0, wake * 1000000 - now);
    if (room && !may_accept) timeout = timeout < 0 ? credit.wait_ns() : std::min(timeout, credit.wait_ns());
    const timespec limit{static_cast<time_t>(timeout / 1000000000), static_cast<long>(timeout % 1000000000)};
    pollfd fds[2] = {{may_accept ? listener->fd : -1, POLLIN, 0}, {listener->pipe_rd, POLLIN, 0}};
    const int n = ppoll(fds, 2, timeout < 0 ? nullptr : &limit, nullptr);
    if (n < 0 && errno != EINTR) {
      FP_LOGE("poll_extension_socket error,retry ");
      usleep(kDoorErrorPauseMs * 1000);
      continue;
    }
    if (n <= 0) continue;
    if (fds[1].revents != 0) drain(listener->pipe_rd);
    if (fds[0].revents != 0) queue_empty = false;
  }
}

fpExtension::Accepted fpExtension::accept_one() {
  const int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return Accepted::kNone;
    FP_LOGE("create cmd socket error, retry ");
    return Accepted::kFailed;
  }
  // What is refused costs no more than reading the credentials and closing.
  Waiting client{nullptr, false, 0, 0};
  client.trusted = peer_is_trusted(fd, &client.uid, &client.pid);
  if (!client.trusted) {
    std::unique_lock<std::mutex> guard(mutex);
    const bool holds = holds_too_many(client.uid);
    if (holds || waiting.size() >= static_cast<size_t>(kFpExtWaitingMax)) {
      // Its attempt still counts as a client waiting, unless it is refused
      // until it reads what it holds.
      if (!holds) note_waiter(extension_socket_now_ms());
      guard.unlock();
      close(fd);
      return Accepted::kClient;
    }
  }
  if (peer_gone(fd)) {
    close(fd);
    return Accepted::kClient;
  }
  client.socket = extension_socket_adopt(fd);
  // What untrusted clients hold is a trusted one's.
  if (client.socket == nullptr && client.trusted && make_room_for_trusted(errno))
    client.socket = extension_socket_adopt(fd);
  if (client.socket == nullptr) {
    const int err = errno;
    close(fd);
    FP_LOGE("cmd socket of an accepted client not made, client closed %d", -err);
    return Accepted::kFailed;
  }
  std::lock_guard<std::mutex> guard(mutex);
  admit(client, extension_socket_now_ms());
  return Accepted::kClient;
}

void fpExtension::admit(const Waiting &client, int64_t now) {
  if (client.trusted) {
    // Behind the trusted ones, ahead of the untrusted; the last untrusted
    // one makes room when the list is full.
    if (waiting.size() >= static_cast<size_t>(kFpExtWaitingMax)) drop_last_untrusted();
    auto at = std::find_if(waiting.begin(), waiting.end(), [](const Waiting &w) { return !w.trusted; });
    waiting.insert(at, client);
  } else if (waiting.size() < static_cast<size_t>(kFpExtWaitingMax)) {
    waiting.push_back(client);
  } else {
    remove_extension_socket(client.socket);
  }
  note_waiter(now);
  if (client.trusted && connection.cmd_socket != nullptr && !connection.peer_trusted && !connection.ending)
    end_served(true);
}

bool fpExtension::drop_last_untrusted() {
  if (waiting.empty() || waiting.back().trusted) return false;
  remove_extension_socket(waiting.back().socket);
  waiting.pop_back();
  return true;
}

bool fpExtension::make_room_for_trusted(int err) {
  std::lock_guard<std::mutex> guard(mutex);
  const bool dropped = drop_last_untrusted();
  const size_t closed = err == EMFILE || err == ENFILE ? held.release() : 0;
  if (closed != 0) FP_LOGE("%zu connections held for their unread bytes closed for a trusted client", closed);
  return dropped || closed != 0;
}

bool fpExtension::holds_too_many(uid_t uid) {
  // Each untrusted client taken in may still leave its channel unread.
  const size_t taken = static_cast<size_t>(std::count_if(waiting.begin(), waiting.end(),
                                                         [](const Waiting &w) { return !w.trusted; })) +
                       (connection.cmd_socket != nullptr && !connection.peer_trusted ? 1 : 0);
  const size_t room = static_cast<size_t>(kFpExtHeldMax) - std::min<size_t>(taken, kFpExtHeldMax);
  return held.held_by(uid, kFpExtHeldPerUid) >= static_cast<size_t>(kFpExtHeldPerUid) ||
         held.held(room, extension_socket_now_ms(), kHeldSweepMs) >= room;
}

void fpExtension::note_waiter(int64_t now) {
  if (connection.cmd_socket == nullptr) {
    fp_pipe_signal(notice[1], 1);
    return;
  }
  if (connection.waiter_since == 0) {
    connection.waiter_since = now;
    fp_pipe_signal(notice[1], 1);
  }
}

bool fpExtension::others_wait() {
  const size_t before = waiting.size();
  waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                               [](const Waiting &w) {
                                 if (!peer_gone(w.socket->fd)) return false;
                                 remove_extension_socket(w.socket);
                                 return true;
                               }),
                waiting.end());
  // Only a list that was full can have closed a client.
  if (waiting.empty() && before < static_cast<size_t>(kFpExtWaitingMax)) connection.waiter_since = 0;
  return connection.waiter_since != 0;
}

void fpExtension::end_served(bool trusted_waits) {
  if (trusted_waits)
    FP_LOGE("untrusted connection gives way to a waiting client at once: it is trusted");
  else
    FP_LOGE("untrusted connection gives way to a waiting client after %d ms", kFpExtIdleMs);
  connection.ending = true;
  // Wakes whatever wait the service thread is in on the connection.
  extension_socket_cancel(connection.cmd_socket);
}

bool fpExtension::ending(const socket_connection_t *conn) {
  std::lock_guard<std::mutex> guard(mutex);
  return exit_flag != 0 || conn->ending;
}

void fpExtension::drop_connection() {
  // Wakes a report write blocked on a client that stopped reading.
  hold_reports(true);
  extension_socket *cmd, *report;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> reports(report_lock);
    std::lock_guard<std::mutex> guard(mutex);
    cmd = connection.cmd_socket;
    report = connection.report_socket;
    generation = report != nullptr ? connection.generation : 0;
    // An untrusted peer that left bytes unread (its report channel among
    // them, perhaps) keeps them in flight as long as it keeps its socket:
    // the service's end is kept until the peer has read or gone, counted by
    // the door from the moment the connection ends.
    if (cmd != nullptr && !connection.peer_trusted && held.keep(cmd->fd, connection.peer_uid)) cmd->fd = -1;
    connection.cmd_socket = nullptr;
    connection.report_socket = nullptr;
    connection.peer_trusted = false;
    report_broken = false;
  }
  hold_reports(false);
  remove_extension_socket(cmd);
  remove_extension_socket(report);
  // A capture that nobody will receive must not take the next touch.
  stop_task_of(generation);
}

void fpExtension::stop_task_of(uint64_t generation) {
  if (generation == 0 || daemon == nullptr || worker == nullptr || task_owner.load() != generation) return;
  daemon->lock_mutex();
  // Checked again under the lock: another operation may have ended it and
  // queued its own task, which is not to be stopped.
  if (task_owner.load() == generation) {
    FP_LOGE("the task of a connection that ended is stopped");
    daemon->goto_idle();
    worker->resume_thread();
  }
  daemon->unlock_mutex();
}

bool fpExtension::wait_for_request(socket_connection_t *conn) {
  extension_socket *cmd = conn->cmd_socket;
  // Once a client waits, the idle time counts.
  int64_t idle_until = extension_socket_now_ms() + kFpExtIdleMs;
  for (;;) {
    const int64_t now = extension_socket_now_ms();
    const bool waits_for_report = task_owner.load() == conn->generation;
    if (waits_for_report) idle_until = now + kFpExtIdleMs;
    bool other_waits;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (conn->ending) return false;
      other_waits = conn->waiter_since != 0;
    }
    if (other_waits && now >= idle_until) {
      std::lock_guard<std::mutex> guard(mutex);
      if (!others_wait()) continue;
      FP_LOGE("connection idle for %d ms gives way to a waiting client", kFpExtIdleMs);
      return false;
    }
    const int timeout = !other_waits ? -1 : waits_for_report ? kOwnTaskPollMs : static_cast<int>(idle_until - now);
    // The door tells of a client that waits.
    pollfd fds[3] = {{cmd->fd, POLLIN, 0}, {cmd->pipe_rd, POLLIN, 0}, {other_waits ? -1 : notice[0], POLLIN, 0}};
    const int n = poll(fds, 3, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A cancel comes first: requests already queued are not served then.
    if (fds[1].revents != 0) {
      char byte;
      if (read(cmd->pipe_rd, &byte, 1) < 0) FP_LOGE("cancel pipe read error %d", -errno);
      return false;
    }
    if (fds[2].revents != 0) drain(notice[0]);
    if ((fds[0].revents & POLLIN) != 0) return true;
    if (fds[0].revents != 0) return false;
  }
}

void fpExtension::read_request(socket_connection_t *conn, int32_t id) {
  fp_ext_exchange_t &x = conn->exchange;
  const Command *command = find_command(id);
  x.read_result = extension_socket_get_timed(conn->cmd_socket, x.words,
                                             static_cast<size_t>(command->request_words) * sizeof(int32_t),
                                             kFpExtPeerTimeoutMs);
  if (x.read_result != 0) {
    if (command->read_failure != nullptr) FP_LOGE("%s%d", command->read_failure, x.read_result);
    if (id == 37) {
      FP_LOGE("do_cmd_ext,recv error=%d", x.read_result);
      FP_LOGE("do_cmd_ext error: %d", x.read_result);
    }
    // The reply echoes no part of a request that did not arrive whole.
    x.words[0] = x.words[1] = 0;
    x.end_connection = x.read_result;
    return;
  }
  if (id != 37) return;
  const int32_t length = x.words[1];
  if (length < 0 || length > kFpExtCmdMaxLength) {
    // A request whose body stays unread ends the connection after the reply.
    FP_LOGE("do_cmd_ext length %d refused", length);
    x.read_result = x.end_connection = -22;
  } else if (length > 0 && (x.data = static_cast<uint8_t *>(fp_malloc(static_cast<size_t>(length)))) == nullptr) {
    FP_LOGE("do_cmd_ext error: %d", -12);
    x.read_result = x.end_connection = -12;
  } else if (length > 0) {
    x.read_result = extension_socket_get_timed(conn->cmd_socket, x.data, static_cast<size_t>(length),
                                               kFpExtPeerTimeoutMs);
    if (x.read_result != 0) {
      FP_LOGE("do_cmd_ext,recv error2=%d", x.read_result);
      FP_LOGE("do_cmd_ext error: %d", x.read_result);
      x.end_connection = x.read_result;
    }
  }
}

int fpExtension::send_reply(socket_connection_t *conn) {
  fp_ext_exchange_t &x = conn->exchange;
  int32_t buf[5];
  buf[0] = static_cast<int32_t>(kFpExtReplyMarker);
  for (int i = 0; i < x.reply_count; ++i) buf[i + 1] = x.reply[i];
  int r = extension_socket_put_timed(conn->cmd_socket, buf, static_cast<size_t>(x.reply_count + 1) * sizeof(int32_t),
                                     kFpExtPeerTimeoutMs);
  if (r == 0 && x.out_len != 0 && x.out != nullptr) {
    r = extension_socket_put_timed(conn->cmd_socket, x.out, x.out_len, kFpExtPeerTimeoutMs);
    if (r != 0) FP_LOGE("extension_socket_put error2: %d", r);
  }
  return r;
}

int fpExtension::socket_handler(socket_connection_t *conn) {
  while (wait_for_request(conn)) {
    if (try_exit()) {
      FP_LOGE("socket_handler shouldExit3");
      return kServiceEnding;
    }
    int32_t id = 0;
    const int got = extension_socket_get_timed(conn->cmd_socket, &id, sizeof id, kFpExtPeerTimeoutMs);
    if (got != 0) {
      FP_LOGE("extension_socket_get failed with error %d", got);
      return got;
    }
    const Command *command = find_command(id);
    if (command == nullptr) {
      FP_LOGE("Unknown extension");
      return 0;
    }
    if (command->guarded && !conn->peer_trusted) {
      FP_LOGE("command %d refused to an untrusted peer", id);
      return 0;
    }
    fp_ext_exchange_t &x = conn->exchange;
    x = fp_ext_exchange_t{};
    read_request(conn, id);
    // A connection that gave way in the middle of its request runs nothing
    // more.
    if (ending(conn)) {
      fp_free(x.data);
      x.data = nullptr;
      return try_exit() ? kServiceEnding : 0;
    }
    bool refused = false;
    if (daemon != nullptr) {
      daemon->lock_mutex();
      // Every unguarded command stops the worker.
      refused = !conn->peer_trusted && daemon->user_operation_running();
      if (!refused) {
        fpDameonImpl::InterruptNotice notice(*daemon);
        (this->*command->handler)(conn);
      }
      daemon->unlock_mutex();
    } else {
      (this->*command->handler)(conn);
    }
    // A connection that gave way meanwhile gets no reply.
    const bool gave_way = !refused && ending(conn);
    int r = 0;
    if (refused)
      FP_LOGE("command %d refused while an enrolment or authentication runs", id);
    else if (!gave_way)
      r = send_reply(conn);
    fp_free(x.data);
    free(x.out);  // the test interface allocates it with malloc
    x.data = nullptr;
    x.out = nullptr;
    if (gave_way) return try_exit() ? kServiceEnding : 0;
    if (refused) return 0;
    if (r != 0) {
      FP_LOGE("%s%d", command->failure, r);
      return r;
    }
    if (x.end_connection != 0) return x.end_connection;
  }
  return 0;
}

template <typename Call>
void fpExtension::idle(Call call) {
  const bool stop = daemon != nullptr && worker != nullptr;
  if (stop) daemon->goto_idle();
  if (test_intf != nullptr) call();
  if (stop) worker->resume_thread();
}

void fpExtension::queue(void (*task)(void *), socket_connection_t *conn, const int32_t *capture_mode) {
  if (daemon == nullptr || worker == nullptr) return;
  daemon->goto_idle();
  // The task that the worker ran until now may still have read the mode.
  if (capture_mode != nullptr) conn->capture_mode = *capture_mode;
  task_owner = conn->generation;
  worker->set_thread_task(task, conn);
  if (worker->resume_thread() != 0) {
    // Never run: nothing is pending for the connection.
    worker->set_thread_task(nullptr, nullptr);
    task_owner = 0;
  }
}

void fpExtension::end_task(uint64_t owner) {
  uint64_t expected = owner;
  task_owner.compare_exchange_strong(expected, 0);
}

int fpExtension::do_get_size_cmd(socket_connection_t *conn) {
  int width = 0, height = 0;
  idle([&] { test_intf->do_get_size_cmd(&width, &height); });
  set_reply(conn, {width, height});
  return 0;
}

int fpExtension::do_set_property_cmd(socket_connection_t *conn) {
  const fp_ext_exchange_t &x = conn->exchange;
  if (x.read_result == 0) {
    int r = 0;
    idle([&] { r = test_intf->do_set_property_cmd(x.words[0], x.words[1]); });
    if (r != 0) FP_LOGE("set_properity error: %d", r);
  }
  set_reply(conn, {});
  return 0;
}

int fpExtension::do_get_image_quality_cmd(socket_connection_t *conn) {
  int area = 0, condition = 0, quality = 0;
  idle([&] { test_intf->do_get_image_quality_cmd(&area, &condition, &quality); });
  set_reply(conn, {area, condition, quality});
  return 0;
}

int fpExtension::do_capture_raw_image_cmd(socket_connection_t *conn) {
  const fp_ext_exchange_t &x = conn->exchange;
  if (x.read_result == 0) {
    FP_LOGD("capture image mode:%d", x.words[0]);
    queue(capture_image_func, conn, &x.words[0]);
  }
  set_reply(conn, {});
  return 0;
}

int fpExtension::do_tool_control_cmd(socket_connection_t *conn) {
  const fp_ext_exchange_t &x = conn->exchange;
  int32_t result = -1;
  if (x.read_result == 0 && daemon != nullptr) {
    FP_LOGD("extension_tool_control tag: %d, value: %d", x.words[0], x.words[1]);
    // Service control takes the daemon lock itself.
    daemon->unlock_mutex();
    result = daemon->service_control(x.words[0], x.words[1]);
    daemon->lock_mutex();
  }
  set_reply(conn, {result});
  return 0;
}

int fpExtension::do_self_test_cmd(socket_connection_t *conn) {
  int result = 0;
  idle([&] { test_intf->do_selftest_cmd(&result); });
  set_reply(conn, {result});
  return 0;
}

int fpExtension::do_check_board_cmd(socket_connection_t *conn) {
  int result = -1;
  idle([&] { test_intf->do_checkboard_cmd(&result); });
  set_reply(conn, {result});
  return 0;
}

int fpExtension::do_finger_detect_test(socket_connection_t *conn) {
  const fp_ext_exchange_t &x = conn->exchange;
  if (x.read_result == 0) {
    FP_LOGD("dummy value:%d", x.words[0]);
    queue(finger_detect_func, conn);
  }
  set_reply(conn, {});
  return 0;
}

int fpExtension::do_cmd_ext(socket_connection_t *conn) {
  fp_ext_exchange_t &x = conn->exchange;
  int32_t result = x.read_result != 0 ? x.read_result : -1;
  if (x.read_result == 0) {
    idle([&] { result = test_intf->do_ext_cmd(x.words[0], x.words[1], x.data, &x.out, &x.out_len); });
    FP_LOGD(" do_ext_cmd result=%d,output_len=%d,output_data=%p", result, static_cast<int>(x.out_len),
            static_cast<void *>(x.out));
  }
  set_reply(conn, {x.words[0], result, static_cast<int32_t>(x.out_len)});
  return 0;
}

int fpExtension::put_report(const int32_t *words, int count, const void *bytes, int length, uint64_t owner) {
  std::lock_guard<std::mutex> guard(report_lock);
  extension_socket *s = connection.report_socket;
  if (s == nullptr) return 0;
  if (owner != 0 ? owner != connection.generation : !connection.peer_trusted) {
    FP_LOGE("report %d dropped: the connected client is not the one it is for", words[0]);
    return 0;
  }
  if (report_broken) return -32;
  // One write for the whole report, so that its time limit is the report's.
  std::vector<uint8_t> buf(static_cast<size_t>(count) * sizeof(int32_t));
  memcpy(buf.data(), words, buf.size());
  if (bytes != nullptr) {
    const uint8_t *len = reinterpret_cast<const uint8_t *>(&length);
    buf.insert(buf.end(), len, len + sizeof length);
    if (length > 0) buf.insert(buf.end(), static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
  }
  {
    std::lock_guard<std::mutex> hold(hold_lock);
    report_deadline = extension_socket_now_ms() + (reports_held > 0 ? kFpExtHeldReportMs : kFpExtPeerTimeoutMs);
    report_writing = true;
  }
  const int r = extension_socket_put_until(s, buf.data(), buf.size(), &report_deadline);
  {
    std::lock_guard<std::mutex> hold(hold_lock);
    report_writing = false;
    extension_socket_clear_cancel(s);
  }
  if (r != 0) {
    // The client cannot tell where the next report starts: it is let go.
    report_broken = true;
    std::lock_guard<std::mutex> guard_socket(mutex);
    if (connection.cmd_socket != nullptr) extension_socket_cancel(connection.cmd_socket);
  }
  return r;
}

void fpExtension::hold_reports(bool hold) {
  std::lock_guard<std::mutex> guard(hold_lock);
  reports_held += hold ? 1 : -1;
  // While a write is under way its socket stays (put_report holds
  // report_lock); the cancel makes it look at the nearer deadline.
  if (hold && report_writing) {
    const int64_t held = extension_socket_now_ms() + kFpExtHeldReportMs;
    if (held < report_deadline.load()) report_deadline = held;
    extension_socket_cancel(connection.report_socket);
  }
}

void fpExtension::capture_image_func(void *arg) {
  auto *conn = static_cast<socket_connection_t *>(arg);
  fpExtension *self = conn->owner;
  const uint64_t owner = self->task_owner.load();
  const int size = get_retrive_img_buffer_size();
  auto *buf = static_cast<uint8_t *>(fp_malloc(static_cast<size_t>(size)));
  fp_capture_image_data data{-16, 0, buf};
  if (buf == nullptr) {
    data.result = -12;
  } else {
    memset(buf, 0, static_cast<size_t>(size));
    if (self->test_intf != nullptr) self->test_intf->capture_image_func(conn->capture_mode, &data);
  }
  FP_LOGD("fp_svc_passive_rpt socket mode img captured result = %d, img_len=%d", data.result, data.len);
  const int length = data.len < 0 ? 0 : data.len > size ? size : data.len;
  if (data.result != 0) FP_LOGE("capture_result error:%d", data.result);
  const int32_t words[2] = {kFpExtReportImage, data.result};
  const int r = self->put_report(words, 2, data.result == 0 ? buf : nullptr, length, owner);
  if (r != 0) FP_LOGE("socket_write failed for %s %d", "void capture_image_func(void*)", r);
  fp_free(buf);
  self->end_task(owner);
}

void fpExtension::finger_detect_func(void *arg) {
  auto *conn = static_cast<socket_connection_t *>(arg);
  fpExtension *self = conn->owner;
  const uint64_t owner = self->task_owner.load();
  int value = -1;
  if (self->test_intf != nullptr) self->test_intf->finger_detect_func(0, &value);
  FP_LOGD("fp_svc_passive_rpt socket mode finger detected :%d", value);
  const int32_t words[2] = {kFpExtReportFingerDetected, value};
  const int r = self->put_report(words, 2, nullptr, 0, owner);
  if (r != 0) FP_LOGE("socket_write failed for %s %d", "void finger_detect_func(void*)", r);
  self->end_task(owner);
}

int fpExtension::report_auth_result(int fid, int auth_time) {
  FP_LOGD("fp_svc_passive_rpt socket mode auth_result,fid:%d, auth_time:%d", fid, auth_time);
  const int32_t words[3] = {kFpExtReportAuthResult, fid, auth_time};
  const int r = put_report(words, 3, nullptr, 0, 0);
  if (r != 0) FP_LOGE("extension_socket_put error: %d", r);
  return r;
}

int fpExtension::report_ext_info(int subid, int *info) {
  if (info == nullptr) return -22;
  const int length = info[0];
  FP_LOGD("fp_svc_passive_rpt socket mode report_ext_info,subid:%d, additional_len:%d", subid, length);
  const int32_t words[2] = {kFpExtReportExtInfo, subid};
  const int r = put_report(words, 2, info + 1, length, 0);
  if (r != 0) FP_LOGE("extension_socket_put error1: %d", r);
  return r;
}
