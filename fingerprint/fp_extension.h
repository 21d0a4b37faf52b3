// The extension socket service: factory and tuning tools reach the sensor
// through the local stream socket kFpExtSocketPath. One client is served at
// a time. Each connection first receives a second socket, the report
// channel, by descriptor passing; commands and their replies travel on the
// connection, later results (a captured image, a detected finger,
// authentication results, extended information) on the report channel.
//
// Every word on both channels is a 32-bit little-endian integer; each reply
// starts with kFpExtReplyMarker. Commands run under the daemon lock; the
// request is read whole before it is taken and the reply written after it
// is released, and every read and write on either channel has a time limit
// (kFpExtPeerTimeoutMs), so no peer holds the lock or the worker: a peer
// that runs out of time is dropped. Stopping the worker (goto_idle) wakes
// a report write that waits on a full channel.
//
// A report belongs to the connection it is for: reports 12 and 13 to the
// connection that asked for them (a capture or detection whose connection
// ends is stopped then, and a report it still makes is dropped), the
// asynchronous reports 14 and 15 to a trusted connection only.
//
// Clients are accepted as soon as they connect, and their credentials read:
// at most kFpExtWaitingMax (4) wait, accepted, for their turn, trusted ones
// first; an untrusted one beyond that is closed (its attempt still counts as
// a client waiting). A client refused, or one whose peer has already gone,
// costs the service its credentials and a close, nothing more. Accepting is
// rate-limited to kFpExtAcceptRate (4000) a second, in bursts of
// kFpExtAcceptBurst: a flood of connects costs the service about a tenth of
// a core. A trusted client whose socket record or report channel cannot be
// made takes the descriptors of the last untrusted one waiting, which is
// closed, and, when no descriptor is free (EMFILE, ENFILE), those of the
// connections held for their unread bytes (below); it is made once more.
// An accept that fails, a client whose socket or report channel cannot be
// made (no descriptor or memory free), costs a line and a pause of 10 ms:
// with its descriptor table full the service logs about 100 lines a second
// at under 1 % of a core, the clients wait in the listen queue, and they are
// served once descriptors are free.
//
// A client's report channel stays counted against the service until the
// client reads it or closes its connection, and past the service's
// descriptor limit no descriptor can be sent, a trusted client's neither. So
// the service keeps its end of an untrusted connection that ended with bytes
// unread (shut down both ways: to the peer it has ended as if closed) until
// the peer has read them or gone: an untrusted user id that holds
// kFpExtHeldPerUid (4) of them is refused at the door (credentials and a
// close, nothing more), and all untrusted ones are while the held and the
// untrusted clients taken in reach kFpExtHeldMax (64) together. A user id
// holds 8 at most (3, and the 5 clients taken in before it reached 4).
// Trusted clients are never refused for them; a peer that reads its channel
// holds none. One whose end was closed for a trusted client while its peer
// had not read stays counted against its user id as long as the service
// runs: what the peer holds stays in flight until it reads, and nothing can
// look at it any more. A descriptor send that fails for descriptors in
// flight (of other processes of the service's user) costs a line and the
// pause.
//
// With a listen backlog of 1 the kernel's queue is full under a flood, and
// the connects that block on it get in one for each accept, roughly in the
// order they began to wait. A trusted client's connect therefore gets in
// after one accept for each connect waiting ahead of it, at the accept rate:
// a whole number of rounds of N / 4000 s behind N blocked connects, most
// often one or two (a woken connect that loses the place freed to another
// waits again at the back; measured: 0.26-0.58 s behind 1000 threads,
// 0.5-1.0 s behind 2000, 1.0-2.0 s behind 4000, 2.5-7.7 s behind 10,000). A
// connect with a time limit, retried, gets in once that wait is shorter than
// its limit; a non-blocking connect gets in when it finds the queue free
// between two accepts (0.04 to 0.45 s measured, polling every 10 ms during a
// flood of three connecting processes).
//
// While a client waits, a connection that sent nothing for kFpExtIdleMs
// gives way to it; a connection that waits for the report of its own
// capture or detection is not idle. That is all a trusted connection
// yields. An untrusted connection yields more, in the middle of a request
// too:
//   - to a trusted client at once: once accepted, the trusted client is
//     served within kFpExtIdleMs (3 s) at most, in practice as soon as the
//     command running for the untrusted connection ends (its reply is not
//     sent), however many untrusted processes take turns;
//   - to an untrusted client kFpExtIdleMs (3 s) after one was first seen
//     waiting, however often it sends or however slowly: untrusted clients
//     are served in turn.
// A lone client, trusted or not, is served as long as it likes.
//
// An enrolment or authentication of the framework is not ended by a peer
// that is not trusted: the commands that would stop the worker then close
// the connection instead. When a trusted peer's command ends one, the
// framework receives FINGERPRINT_ERROR_CANCELED, as from cancel.
//
// Commands that capture raw images, change settings or logging, or inject
// images (25, 29, 30, 37) are served only to peers whose user id
// (SO_PEERCRED) is trusted: by default the system user and the user the
// service runs as. Any other command id, and a guarded command from another
// peer, closes the connection without a reply.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "fp_extension_held.h"
#include "fp_extension_socket.h"

class fpDameonImpl;
class fpExtension;
class fpTacImpl;
class fpTestIntf;
class thread_task;

inline constexpr char kFpExtSocketDir[] = "/data/tactra";
inline constexpr char kFpExtSocketPath[] = "/data/tactra/socket";
inline constexpr uint32_t kFpExtReplyMarker = 0x00C03D06;
// The largest request body command 37 accepts (bytes).
inline constexpr int32_t kFpExtCmdMaxLength = 256 * 1024;
// How long one request, one reply or one report may take to move (ms).
inline constexpr int kFpExtPeerTimeoutMs = 2000;
// How long a report write may still take once the worker is being stopped
// (ms): a reading client receives its report, one that reads nothing holds
// the stop no longer.
inline constexpr int kFpExtHeldReportMs = 250;
// How long a connection may sit without a request while another client
// waits, and how long an untrusted one may go on once a client waits (ms).
inline constexpr int kFpExtIdleMs = 3000;
// How many accepted clients wait for their turn at most.
inline constexpr int kFpExtWaitingMax = 4;
// How many connections an untrusted user id may hold with bytes unread (the
// report channel among them) before the door refuses it, and how many all
// untrusted ones may, with the untrusted clients taken in (see above).
inline constexpr int kFpExtHeldPerUid = 4;
inline constexpr int kFpExtHeldMax = 64;
// How many clients are accepted a second at most, and in a burst.
inline constexpr int kFpExtAcceptRate = 4000;
inline constexpr int kFpExtAcceptBurst = 8;
// The report words on the report channel.
enum : int32_t {
  kFpExtReportImage = 12,
  kFpExtReportFingerDetected = 13,
  kFpExtReportAuthResult = 14,
  kFpExtReportExtInfo = 15,
};

// One request as read from the connection, and the reply it gets.
struct fp_ext_exchange_t {
  int32_t words[2];    // the request words after the id (37: sub-command, n)
  int read_result;     // 0 when the whole request was read, else the read's
  int end_connection;  // non-zero: the connection ends after the reply
  uint8_t *data;       // 37: the n request bytes (fp_malloc), or null
  int32_t reply[4];    // the reply words after the marker
  int reply_count;
  uint8_t *out;        // 37: bytes after the reply words (malloc), or null
  uint32_t out_len;
};

struct socket_connection_t {
  extension_socket *cmd_socket;     // the accepted connection
  extension_socket *report_socket;  // the service's end of the report channel
  int32_t capture_mode;             // set by command 29, the worker stopped
  fpExtension *owner;
  int passed_fd;     // the service's copy of the client's report end, -1
  bool peer_trusted; // the peer's uid is one of the trusted ones
  uid_t peer_uid;    // the peer's uid (SO_PEERCRED), -1 when unknown
  uint64_t generation;   // numbers the connections from 1 (report_lock)
  int64_t waiter_since;  // when a client was first seen waiting, or 0 (mutex)
  bool ending;           // it gives way now, mid-request too (mutex)
  fp_ext_exchange_t exchange;       // the command being served
};

class fpExtension {
 public:
  // Starts the service thread. None of the three is owned; the flow's test
  // interface is, and is destroyed with the service.
  fpExtension(thread_task *worker, fpTacImpl *flow, fpDameonImpl *daemon);
  // Wakes every wait of the service thread, also a command's wait on the
  // sensor, and joins it (a connected client is dropped), then destroys the
  // test interface.
  virtual ~fpExtension();
  fpExtension(const fpExtension &) = delete;
  fpExtension &operator=(const fpExtension &) = delete;

  // The user ids whose connections may run the guarded commands (default:
  // the system user 1000 and getuid()). Read at each connection.
  static void set_trusted_uids(const std::vector<uid_t> &uids);
  static std::vector<uid_t> trusted_uids();

  bool try_exit();
  // The command loop of one client: 0 when the client went away, sent an
  // unknown or refused command, or the wait ended; -2016 when the service
  // is ending; else the error that ended the connection.
  int socket_handler(socket_connection_t *conn);

  // Command handlers, run under the daemon lock on the request in
  // conn->exchange (read whole before): they fill in its reply, which the
  // command loop writes after the lock is released. 0.
  int do_get_size_cmd(socket_connection_t *conn);
  int do_set_property_cmd(socket_connection_t *conn);
  int do_get_image_quality_cmd(socket_connection_t *conn);
  int do_capture_raw_image_cmd(socket_connection_t *conn);
  int do_tool_control_cmd(socket_connection_t *conn);
  int do_self_test_cmd(socket_connection_t *conn);
  int do_check_board_cmd(socket_connection_t *conn);
  int do_finger_detect_test(socket_connection_t *conn);
  int do_cmd_ext(socket_connection_t *conn);

  // Report 14 (fid, auth_time) and report 15 (subid, info[0] = n, then n
  // bytes) on the report channel of a trusted connection: 0 when sent or
  // when no trusted client is connected (nothing is sent then), else the
  // write error; -22 for a null info.
  int report_auth_result(int fid, int auth_time);
  int report_ext_info(int subid, int *info);

  // Worker tasks (the argument is the connection record): report 12 with
  // the captured image, report 13 with the detection value, each to the
  // connection that queued the task only.
  static void capture_image_func(void *conn);
  static void finger_detect_func(void *conn);

  // While held (calls nest), a report write may take kFpExtHeldReportMs
  // more at most: the daemon holds reports while it stops the worker. A report that cannot be written whole ends the connection
  // (the channel's framing is lost).
  void hold_reports(bool hold);

 private:
  // A client accepted that waits for its turn.
  struct Waiting {
    extension_socket *socket;
    bool trusted;
    uid_t uid;
    pid_t pid;
  };

  static void *thread_main(void *self);
  void serve();
  // Waits for the next accepted client and makes it the connection (its
  // report channel not yet set up): false when the service ends.
  bool take_next();
  static void *door_main(void *self);
  // The door thread: accepts clients as they come, and ends the untrusted
  // connection being served when it is to give way (see the top of this
  // file).
  void door();
  // What accept_one did.
  enum class Accepted {
    kClient,  // took a client from the listen queue (or found it gone)
    kNone,    // the listen queue was empty (or a client gave up its connect)
    kFailed,  // the accept, or the client's socket record, failed (logged):
              // no descriptor or memory free, most likely
  };
  // Accepts the next client of the listen queue and places it among those
  // waiting, or closes it.
  Accepted accept_one();
  // Places an accepted client among those waiting, or closes it (mutex).
  void admit(const Waiting &client, int64_t now);
  // Closes the last client waiting when it is untrusted: true then (mutex).
  bool drop_last_untrusted();
  // A trusted client's descriptors could not be made (errno err): the last
  // untrusted client waiting is closed, and with no descriptor free
  // (EMFILE, ENFILE) the connections held for their unread bytes are too
  // (takes the mutex). True when anything was closed.
  bool make_room_for_trusted(int err);
  // Makes a report channel: the service's end in *report, the client's in
  // pair[1]. Null, or (errno set, nothing left open) the line to log.
  static const char *open_report_channel(int pair[2], extension_socket **report);
  // True when an untrusted client of uid is to be refused for the
  // connections held with bytes unread (mutex).
  bool holds_too_many(uid_t uid);
  // A client came: the service thread learns of it, and the time it began
  // to wait is kept (mutex).
  void note_waiter(int64_t now);
  // True when a client waits for the connection being served to give way:
  // the waiting ones whose peer left are closed first (mutex).
  bool others_wait();
  // The connection being served gives way now, in the middle of a request
  // too: to a trusted client, or at the end of its give-way time (mutex).
  void end_served(bool trusted_waits);
  // True when the connection is to end now: it gives way, or the service
  // ends.
  bool ending(const socket_connection_t *conn);
  void drop_connection();
  // Stops the capture or detection that the connection numbered
  // generation queued, when the worker still runs it (under the daemon lock).
  void stop_task_of(uint64_t generation);
  // Waits for the next request: true when one is there; false when the
  // peer left, the wait was cancelled or failed, or the connection gives
  // way to a client that waits (see the top of this file).
  bool wait_for_request(socket_connection_t *conn);
  // Reads the rest of the request of command id into conn->exchange.
  void read_request(socket_connection_t *conn, int32_t id);
  // Writes the prepared reply: 0 or the write's error.
  int send_reply(socket_connection_t *conn);
  // Runs call with the worker stopped (goto_idle, then resume_thread).
  template <typename Call>
  void idle(Call call);
  // Stops the worker and hands it task on conn as its one-shot task, owned
  // by conn's generation; a capture_mode given becomes conn's once the
  // worker is stopped.
  void queue(void (*task)(void *), socket_connection_t *conn, const int32_t *capture_mode = nullptr);
  // The task that owner queued has ended.
  void end_task(uint64_t owner);
  // Writes the words, then (when bytes is not null) the byte array, on the
  // report channel under report_lock, when the connected client is the one
  // it is for: the connection numbered owner, or (owner 0, an asynchronous
  // report) a trusted one. 0 when nothing is sent.
  int put_report(const int32_t *words, int count, const void *bytes, int length, uint64_t owner);

  pthread_t thread{};
  std::mutex mutex;  // exit flag, listener, connection's socket pointers, waiting
  int32_t exit_flag = 0;
  socket_connection_t connection{};
  extension_socket *listener = nullptr;
  std::deque<Waiting> waiting;  // trusted ones first, each part in order of arrival
  fpExtHeldChannels held;       // (mutex) untrusted connections ended with bytes unread
  // The door wakes the service thread through it: a client waits, or the
  // service ends.
  int notice[2] = {-1, -1};
  pthread_t door_thread{};
  thread_task *worker;
  fpTestIntf *test_intf;
  fpDameonImpl *daemon;
  std::mutex report_lock;  // one report at a time, and the report socket's life
  bool report_broken = false;  // under report_lock: a report went out in part
  uint64_t generations = 0;    // under report_lock: connections so far
  // The generation of the connection whose capture or detection the worker
  // holds (set under the daemon lock, cleared by the task), 0 for none.
  std::atomic<uint64_t> task_owner{0};
  std::mutex hold_lock;        // the two below
  int reports_held = 0;
  bool report_writing = false;
  std::atomic<int64_t> report_deadline{0};  // of the report being written
  bool thread_started = false;
};
