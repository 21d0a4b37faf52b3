// Drives the fingerprint HAL's factory services with random input, as their
// real peers do: a local client of the extension socket writes a frame of
// commands and reads the replies and the report channel; a service library
// calls the second bridge's entry points and receives its callbacks; the
// product's ini file, with any contents, goes through the HAL's parser.
// Besides the sanitizers' checks, a model of the wire protocol predicts the
// whole reply stream from the frame, the report channel keeps its framing,
// the bridge's results and output buffers are the documented ones, and the
// ini look-ups stay inside the caller's buffer with a terminated answer.
#include <VSEECom_test_hooks.h>
#include <device_nodes_test_hooks.h>
#include <device_paths_test_hooks.h>
#include <ctype.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fpTac_Impl.h"
#include "fpTac_assistant.h"
#include "fp_config.h"
#include "fp_ext_svc2_bridge.h"
#include "fd_receive.h"
#include "fp_extension.h"
#include "fp_fuzz.h"
#include "fpdaemon_Impl.h"
#include "fpworker.h"
#include "ini_parser.h"

namespace {

constexpr char kStore[] = "/data/fpdata";
constexpr char kIniPath[] = "/system/data/fuzz.ini";
constexpr int32_t kMarker = static_cast<int32_t>(kFpExtReplyMarker);
constexpr int kSensorSide = 160;
constexpr int kImageRoom = 76800;  // get_retrive_img_buffer_size()

std::string g_root;
fpDameonImpl *g_daemon = nullptr;
// Made beside the socket service so that one process serves both; it shares
// the flow's test interface, which the socket service owns, so it is never
// destroyed (it stays reachable from here).
fpExtSvc2Bridge *g_bridge = nullptr;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void setConfig(const char *name, int32_t value) {
  fp_config_item_t *e = fp_system_config_table;
  while (e->name != nullptr && strcmp(e->name, name) != 0) ++e;
  check(e->name != nullptr);
  e->value = value;
}

// The library's side of the bridge: callbacks that check what they get.
struct ExtInfoExpectation {
  bool active = false;
  std::thread::id thread;
  int subid = 0;
  std::vector<uint8_t> bytes;
  int calls = 0;
} g_ext_info;

void onFingerDetected(int) {}

// The framework's side: results and errors of its operations.
std::atomic<int> g_outcomes{0};
void onNotify(const fingerprint_msg_t *msg, void *) {
  if (msg->type == FINGERPRINT_ERROR || msg->type == FINGERPRINT_AUTHENTICATED) ++g_outcomes;
}

void onImageCaptured(int, char *image, int length) {
  check(length >= 0 && length <= kImageRoom);
  check(length == 0 || image != nullptr);
  unsigned sum = 0;
  for (int i = 0; i < length; ++i) sum += static_cast<uint8_t>(image[i]);
  (void)sum;
}

void onExtInfo(int *block, int length) {
  check(block != nullptr && length >= 8);
  if (!g_ext_info.active || std::this_thread::get_id() != g_ext_info.thread) return;
  ++g_ext_info.calls;
  const int n = static_cast<int>(g_ext_info.bytes.size());
  check(length == n + 8);
  check(block[0] == g_ext_info.subid);
  if (n > 0) {
    check(block[1] == n);
    check(memcmp(block + 2, g_ext_info.bytes.data(), static_cast<size_t>(n)) == 0);
  } else {
    check(block[1] == 0);
  }
}

void tearDown() {
  fp_ext_svc2_api_inst.bridge = nullptr;
  delete g_daemon;
  delete iniParser::getInstance();
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

void setUp() {
  g_root = fpFuzzDeviceTree("/tmp/fp-ext-fuzz.XXXXXX");
  std::filesystem::create_directories(g_root + kStore);
  std::filesystem::create_directories(g_root + "/system/data");
  vseecom_test::reset();
  device_nodes_test::simulate(true);
  vseecom_test::setInterruptLine([] { device_nodes_test::raiseInterrupt(); });
  std::vector<uint8_t> image(kSensorSide * kSensorSide);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + i / 251);
  vseecom_test::setImage(kSensorSide, kSensorSide, 8, image);
  setConfig("fp_config_feature_enable_ext_svc2", 0);
  setConfig("fp_config_feature_enable_get_img_on_release_mode", 1);
  g_daemon = new fpDameonImpl(nullptr);
  if (g_daemon->open_hal() != 0x77777777 || g_daemon->set_active_group(0, kStore) != 0) abort();
  if (g_daemon->get_ext_svc() == nullptr) abort();
  g_daemon->set_notify_callback(onNotify);
  g_bridge = new fpExtSvc2Bridge(g_daemon->get_worker(), g_daemon->get_flow(), g_daemon);
  fp_ext_svc2_api_inst.finger_detected = onFingerDetected;
  fp_ext_svc2_api_inst.image_captured = onImageCaptured;
  fp_ext_svc2_api_inst.ext_info = onExtInfo;
  atexit(tearDown);
}

struct Input : FpFuzzInput {
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // A value with the edges well represented.
  int32_t wild() {
    switch (byte() & 7) {
      case 0: return 0;
      case 1: return -1;
      case 2: return INT_MIN;
      case 3: return INT_MAX;
      case 4: return byte();
      case 5: return -static_cast<int32_t>(byte());
      default: return static_cast<int32_t>(word());
    }
  }
};

// A service-control tag. The finger-detect test (112) waits for a finger
// until another thread cancels it, as it should; no finger comes here.
int32_t serviceTag(Input &in) {
  const int32_t tag = in.wild();
  return tag == 112 ? 111 : tag;
}

void put(std::vector<uint8_t> &v, int32_t w) {
  const size_t at = v.size();
  v.resize(at + 4);
  memcpy(v.data() + at, &w, 4);
}

// --- Socket service ----------------------------------------------------------------

// A frame of a few commands: mostly known ids with plausible requests, some
// wild words; the frame may end anywhere.
std::vector<uint8_t> makeFrame(Input &in) {
  static const int32_t kIds[] = {24, 25, 26, 29, 30, 31, 32, 36, 37, 37};
  std::vector<uint8_t> f;
  const int count = 1 + in.byte() % 5;
  for (int c = 0; c < count; ++c) {
    const uint8_t sel = in.byte();
    const int32_t id = (sel & 0xF0) == 0xF0 ? in.wild() : kIds[sel % 10];
    put(f, id);
    switch (id) {
      case 25:
        put(f, in.wild());
        put(f, in.wild());
        break;
      case 30:
        put(f, serviceTag(in));
        put(f, in.wild());
        break;
      case 29:
        // The capture modes that neither wait for a finger nor retrieve
        // one in a loop keep an input short; the others are stopped by the
        // next command that idles the worker.
        put(f, (sel & 8) != 0 ? in.wild() : 6);
        break;
      case 36:
        put(f, in.wild());
        break;
      case 37: {
        const int32_t sub = (sel & 8) != 0 ? in.wild() : ((sel & 4) != 0 ? 1 : 4);
        std::vector<uint8_t> body;
        if (sub == 1) {
          put(body, in.wild());
          put(body, in.wild());
          put(body, (sel & 2) != 0 ? in.wild() : static_cast<int32_t>(in.n < 64 ? in.n : 64));
        }
        const std::vector<uint8_t> rest = in.take(in.byte());
        body.insert(body.end(), rest.begin(), rest.end());
        put(f, sub);
        // The body's size, a size near it or a wild one.
        const uint8_t how = in.byte() & 7;
        const int32_t size = static_cast<int32_t>(body.size());
        put(f, how == 0 ? in.wild() : how == 1 ? size + static_cast<int8_t>(in.byte()) : size);
        f.insert(f.end(), body.begin(), body.end());
        break;
      }
      default:
        break;
    }
  }
  if ((in.byte() & 3) == 0 && !f.empty()) f.resize(in.byte() % f.size());
  return f;
}

struct Stream {
  const std::vector<uint8_t> &b;
  size_t at = 0;
  size_t left() const { return b.size() - at; }
  // The next n words into w when they are all there; else the stream is
  // used up (the service's read of them meets the end).
  bool words(int32_t *w, size_t n) {
    if (left() < 4 * n) {
      at = b.size();
      return false;
    }
    memcpy(w, b.data() + at, 4 * n);
    at += 4 * n;
    return true;
  }
  int32_t word() {
    int32_t w = 0;
    check(words(&w, 1));
    return w;
  }
};

// The result the factory interface gives for an injected image or an
// unknown sub-command (sub-command 4 asks the trusted application).
int32_t modelExtResult(int32_t sub, const uint8_t *data, int32_t n) {
  if (sub != 1) return -1;
  if (n < 12) return -22;
  int32_t len;
  memcpy(&len, data + 8, 4);
  return len < 0 || len > n - 12 ? -22 : 0;
}

// The reply of a successful sub-command 4: count, then count template ids.
void checkTemplateList(const uint8_t *out, uint32_t len) {
  check(out != nullptr && len >= 4 && len % 4 == 0);
  int32_t count;
  memcpy(&count, out, 4);
  check(count >= 0 && static_cast<uint32_t>(count) == len / 4 - 1);
}

// Replays the frame as the service reads it and checks every reply word
// that the protocol fixes; the replies must end where the model ends.
void checkReplies(const std::vector<uint8_t> &frame, const std::vector<uint8_t> &replies, bool trusted) {
  Stream f{frame}, r{replies};
  for (;;) {
    int32_t id;
    if (!f.words(&id, 1)) break;
    const bool known = id == 24 || id == 25 || id == 26 || (id >= 29 && id <= 32) || id == 36 || id == 37;
    const bool guarded = id == 25 || id == 29 || id == 30 || id == 37;
    if (!known || (guarded && !trusted)) break;
    check(r.word() == kMarker);
    int32_t req[2];
    switch (id) {
      case 24:
        check(r.word() == kSensorSide);
        check(r.word() == kSensorSide);
        break;
      case 25:
        f.words(req, 2);
        break;
      case 26:
        for (int i = 0; i < 3; ++i) r.word();
        break;
      case 29:
      case 36:
        f.words(req, 1);
        break;
      case 30: {
        const bool read = f.words(req, 2);
        const int32_t result = r.word();
        if (!read) check(result == -1);
        break;
      }
      case 31:
      case 32:
        r.word();
        break;
      case 37: {
        if (!f.words(req, 2)) {
          // The header met the end: sub-command 0, the read's result 1.
          check(r.word() == 0 && r.word() == 1 && r.word() == 0);
          break;
        }
        const int32_t sub = req[0], n = req[1];
        check(r.word() == sub);
        const int32_t result = r.word();
        const int32_t out_len = r.word();
        if (n < 0 || n > kFpExtCmdMaxLength) {
          check(result == -22 && out_len == 0);
          check(r.left() == 0);
          return;
        }
        if (f.left() < static_cast<size_t>(n)) {
          f.at = frame.size();
          check(result == 1 && out_len == 0);
          break;
        }
        const uint8_t *data = frame.data() + f.at;
        f.at += static_cast<size_t>(n);
        if (sub == 4) {
          check(result == 0 || result == -2 || result == -12 || result == -22);
          if (result == 0) {
            check(r.left() >= static_cast<size_t>(out_len));
            checkTemplateList(replies.data() + r.at, static_cast<uint32_t>(out_len));
            r.at += static_cast<size_t>(out_len);
          } else {
            check(out_len == 0);
          }
        } else {
          check(result == modelExtResult(sub, data, n) && out_len == 0);
        }
        break;
      }
    }
  }
  check(r.left() == 0);
}

// The report channel: whole reports, in the framing of each kind; the
// reports this client caused at connection time come first, as sent; an
// untrusted client receives no asynchronous report.
void checkReports(const std::vector<uint8_t> &reports, const std::vector<uint8_t> &first, bool trusted) {
  check(reports.size() >= first.size());
  check(first.empty() || memcmp(reports.data(), first.data(), first.size()) == 0);
  Stream r{reports};
  while (r.left() > 0) {
    const int32_t id = r.word();
    switch (id) {
      case kFpExtReportImage:
        if (r.word() == 0) {
          const int32_t len = r.word();
          check(len >= 0 && len <= kImageRoom && r.left() >= static_cast<size_t>(len));
          r.at += static_cast<size_t>(len);
        }
        break;
      case kFpExtReportFingerDetected:
        r.word();
        break;
      case kFpExtReportAuthResult:
        check(trusted);
        r.word();
        r.word();
        break;
      case kFpExtReportExtInfo: {
        check(trusted);
        r.word();
        const int32_t len = r.word();
        if (len > 0) {
          check(r.left() >= static_cast<size_t>(len));
          r.at += static_cast<size_t>(len);
        }
        break;
      }
      default:
        check(false);
    }
  }
}

// How long the client waits for the service at most (ms): with the
// fuzzer's timer signal too, every wait goes on with the time left.
constexpr int kClientWaitMs = 20000;

int connectClient(int *report) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (g_root + kFpExtSocketPath).c_str());
  // The listener exists once the service thread has started. A connect
  // that a signal ended is tried again.
  for (int i = 0; connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0; ++i) {
    check(i < 5000);
    usleep(1000);
  }
  // A service that stops answering fails its client instead of hanging it.
  const timeval limit{kClientWaitMs / 1000, 0};
  check(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0);
  *report = receivePassedFd(fd);
  check(*report >= 0);
  return fd;
}

// Reads both channels until the service closes the connection, so that a
// report never waits on a full channel; the report channel is read to its
// end after the worker has been stopped.
void exchange(int fd, int report, const std::vector<uint8_t> &frame, std::vector<uint8_t> &replies,
              std::vector<uint8_t> &reports) {
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t n =
        fen_test::retryOnSignal([&] { return send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL); });
    check(n > 0);
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  uint8_t buf[65536];
  bool cmd_open = true, report_open = true;
  while (cmd_open || report_open) {
    if (!cmd_open) {
      // The connection is gone: stop a capture still waiting for a finger.
      g_daemon->goto_idle();
      g_daemon->get_worker()->resume_thread();
    }
    pollfd fds[2] = {{cmd_open ? fd : -1, POLLIN, 0}, {report_open ? report : -1, POLLIN, 0}};
    check(fen_test::pollFor(fds, 2, kClientWaitMs) > 0);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = fen_test::retryOnSignal([&] { return recv(fds[i].fd, buf, sizeof buf, 0); });
      if (got <= 0) {
        (i == 0 ? cmd_open : report_open) = false;
        continue;
      }
      std::vector<uint8_t> &to = i == 0 ? replies : reports;
      to.insert(to.end(), buf, buf + got);
    }
  }
}

void driveSocket(Input &in) {
  const bool trusted = (in.byte() & 7) != 0;
  if (!trusted) fpExtension::set_trusted_uids({getuid() + 1});
  vseecom_test::setFingerOnSensor(in.byte() & 1);
  int report = -1;
  const int fd = connectClient(&report);
  // Reports sent while this client is connected reach its channel first,
  // when it is trusted.
  std::vector<uint8_t> first;
  fpExtension *svc = g_daemon->get_ext_svc();
  if ((in.byte() & 1) != 0) {
    const int32_t fid = in.wild(), time = in.wild();
    check(svc->report_auth_result(fid, time) == 0);
    if (trusted)
      for (int32_t w : {static_cast<int32_t>(kFpExtReportAuthResult), fid, time}) put(first, w);
  }
  if ((in.byte() & 1) != 0) {
    const int32_t subid = in.wild();
    const bool negative = (in.byte() & 3) == 0;
    std::vector<uint8_t> bytes = in.take(in.byte());
    const int32_t n = negative ? -1 - static_cast<int32_t>(bytes.size()) : static_cast<int32_t>(bytes.size());
    std::vector<int> info(1 + (bytes.size() + 3) / 4);
    info[0] = n;
    if (!bytes.empty()) memcpy(info.data() + 1, bytes.data(), bytes.size());
    check(svc->report_ext_info(subid, info.data()) == 0);
    if (trusted) {
      for (int32_t w : {static_cast<int32_t>(kFpExtReportExtInfo), subid, n}) put(first, w);
      if (n > 0) first.insert(first.end(), bytes.begin(), bytes.end());
    }
  }
  const std::vector<uint8_t> frame = makeFrame(in);
  std::vector<uint8_t> replies, reports;
  exchange(fd, report, frame, replies, reports);
  close(fd);
  close(report);
  checkReplies(frame, replies, trusted);
  checkReports(reports, first, trusted);
  fpExtension::set_trusted_uids({1000, getuid()});
}

// --- Second bridge -------------------------------------------------------------------

void bridgeExtCmd(Input &in) {
  const fpExtSvc2Api &api = fp_ext_svc2_api_inst;
  int32_t cmd_len = in.wild();
  if (cmd_len > 4096) cmd_len %= 4097;
  // The command block holds exactly cmd_len bytes.
  const size_t size = cmd_len > 0 ? static_cast<size_t>(cmd_len) : 0;
  auto *cmd = static_cast<signed char *>(malloc(size));
  const std::vector<uint8_t> bytes = in.take(size);
  memset(cmd, 0, size);
  if (!bytes.empty()) memcpy(cmd, bytes.data(), bytes.size());
  const uint8_t mode = in.byte();
  if (size >= 8 && (mode & 1) != 0) {
    // A length word near the limit that cmd_len sets (on either side),
    // sometimes with a sub-command this side knows.
    const int32_t n = cmd_len - 8 - static_cast<int8_t>(in.byte());
    memcpy(cmd + 4, &n, 4);
    if ((mode & 2) != 0) {
      const int32_t sub = (mode & 4) != 0 ? 1 : 4;
      memcpy(cmd, &sub, 4);
    }
  }
  signed char *out = reinterpret_cast<signed char *>(1);
  int out_len = -7;
  const bool null_out = (mode & 0xF0) == 0xF0;
  const int r = api.ext_cmd(cmd, cmd_len, null_out ? nullptr : &out, &out_len);
  int32_t header[2] = {0, 0};
  if (size >= 8) memcpy(header, cmd, 8);
  if (null_out || cmd_len < 8 || header[1] < 0 || header[1] > cmd_len - 8) {
    check(r == -22);
  } else if (header[0] == 4) {
    check(r == 0 || r == -2 || r == -12 || r == -22);
    if (r == 0) {
      checkTemplateList(reinterpret_cast<uint8_t *>(out), static_cast<uint32_t>(out_len));
      free(out);
    } else {
      check(out == nullptr && out_len == 0);
    }
  } else {
    check(r == modelExtResult(header[0], reinterpret_cast<uint8_t *>(cmd) + 8, header[1]));
    check(out == nullptr && out_len == 0);
  }
  free(cmd);
}

void driveBridge(Input &in) {
  const fpExtSvc2Api &api = fp_ext_svc2_api_inst;
  check(api.bridge == g_bridge);
  // Sometimes the framework authenticates meanwhile: a call that ends it
  // tells the framework before it returns.
  const bool authenticating = (in.byte() & 3) == 0;
  if (authenticating) {
    g_outcomes = 0;
    check(g_daemon->authenticate(1, 0) == 0);
  }
  const int calls = 1 + in.byte() % 4;
  for (int c = 0; c < calls; ++c) {
    switch (in.byte() % 11) {
      case 0:
        bridgeExtCmd(in);
        break;
      case 1: {
        int w = -1, h = -1;
        check(api.get_size(&w, &h) == 0 && w == kSensorSide && h == kSensorSide);
        break;
      }
      case 2: {
        int a = 0, b = 0, q = 0;
        api.get_img_quality(&a, &b, &q);
        break;
      }
      case 3: {
        const int32_t tag = in.wild(), value = in.wild();
        api.set_property(tag, value);
        break;
      }
      case 4:
        api.sensor_self_test();
        api.sensor_check_board();
        break;
      case 5:
        check(api.capture_raw_image(in.wild()) == 0);
        break;
      case 6:
        check(api.finger_detect_test() == 0);
        break;
      case 7:
        check(api.cancel() == 0);
        break;
      case 8: {
        int words[4] = {};
        check(api.ext_cmd_int(words, in.wild()) == -22);
        break;
      }
      case 9: {
        // The library's report of extended information: a length word and
        // exactly that many bytes (none for a length of 0 or below).
        g_ext_info.subid = in.wild();
        g_ext_info.bytes = in.take(in.byte());
        const bool negative = (in.byte() & 3) == 0;
        std::vector<int> info(1 + (g_ext_info.bytes.size() + 3) / 4);
        info[0] = negative ? in.wild() | INT_MIN : static_cast<int>(g_ext_info.bytes.size());
        if (negative) g_ext_info.bytes.clear();
        if (!g_ext_info.bytes.empty()) memcpy(info.data() + 1, g_ext_info.bytes.data(), g_ext_info.bytes.size());
        g_ext_info.thread = std::this_thread::get_id();
        g_ext_info.calls = 0;
        g_ext_info.active = true;
        check(g_bridge->report_ext_info(g_ext_info.subid, info.data()) == 0);
        g_ext_info.active = false;
        check(g_ext_info.calls == 1);
        break;
      }
      case 10: {
        const int32_t tag = serviceTag(in), value = in.wild();
        api.svc_ctrl(tag, value);
        break;
      }
    }
    if (authenticating && !g_daemon->user_operation_running()) check(g_outcomes > 0);
  }
  if (authenticating) g_daemon->cancel();
}

// --- Ini parser -------------------------------------------------------------------------

bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string &t) {
  size_t a = 0, b = t.size();
  while (a < b && blank(t[a])) ++a;
  while (b > a && blank(t[b - 1])) --b;
  return t.substr(a, b - a);
}

bool sameText(const std::string &a, const char *b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// What the parser keeps of a file: the pieces a 1024-byte line reader
// gives, each up to its first NUL and trimmed; those that start with '#' or
// are shorter than 3 characters are dropped, and a piece is kept only while
// it fits with its line feed into one byte more than the file's size.
std::vector<std::string> modelKept(const std::string &file) {
  std::vector<std::string> kept;
  size_t used = 0, at = 0;
  while (at < file.size()) {
    size_t end = at;
    while (end < file.size() && end - at < 1023 && file[end] != '\n') ++end;
    if (end < file.size() && end - at < 1023) ++end;  // the line feed
    const std::string piece = trimmed(std::string(file.c_str() + at, strnlen(file.c_str() + at, end - at)));
    at = end;
    if (piece.size() < 3 || piece[0] == '#' || used + piece.size() + 1 > file.size() + 1) continue;
    kept.push_back(piece);
    used += piece.size() + 1;
  }
  return kept;
}

// The value of key in section over the kept lines; found or not.
bool modelLookUp(const std::vector<std::string> &kept, const char *section, const char *key, std::string *value) {
  bool inside = false;
  for (const std::string &piece : kept) {
    // Carriage returns end lines too; the empty lines they add count for
    // nothing.
    size_t from = 0;
    while (from <= piece.size()) {
      size_t to = piece.find_first_of("\r", from);
      if (to == std::string::npos) to = piece.size();
      std::string line;
      bool dq = false, sq = false;
      for (size_t i = from; i < to; ++i) {
        const char c = piece[i];
        if (c == '"' && !sq) dq = !dq;
        else if (c == '\'' && !dq) sq = !sq;
        else if ((c == '#' || c == ';') && !dq && !sq) break;
        line += c;
      }
      from = to + 1;
      line = trimmed(line);
      if (line.empty() || line.size() > 1023) continue;
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        if (inside) return false;
        inside = sameText(trimmed(line.substr(1, line.size() - 2)), section);
      } else if (inside && line.find('=') != std::string::npos) {
        const size_t eq = line.find('=');
        if (!sameText(trimmed(line.substr(0, eq)), key)) continue;
        *value = trimmed(line.substr(eq + 1));
        return !value->empty();
      }
    }
  }
  return false;
}

bool terminatedWithin(const char *out, int out_size) {
  return out_size >= 1 && memchr(out, '\0', static_cast<size_t>(out_size)) != nullptr;
}

void driveIni(Input &in) {
  // A fresh parser, so that its read-once answers come from this file.
  delete iniParser::getInstance();
  iniParser *ini = iniParser::getInstance();
  // The file: the input's text, repeated up to a chosen size (which may
  // cross the parser's limit).
  std::string text;
  {
    const std::vector<uint8_t> unit = in.take(in.word() % 2048);
    const size_t target = (in.byte() & 7) == 0 ? in.word() % 60000 : unit.size();
    while (!unit.empty() && text.size() < target) text.append(unit.begin(), unit.end());
    if (text.size() > target) text.resize(target);
    std::ofstream(g_root + kIniPath, std::ios::binary | std::ios::trunc) << text;
  }
  const bool loaded = ini->ini_file_load(kIniPath);
  check(loaded == (text.size() <= static_cast<size_t>(iniParser::kMaxFileSize)));
  const bool valid = ini->is_ini_file_valid();
  const std::vector<std::string> kept = loaded ? modelKept(text) : std::vector<std::string>();
  check(valid == !kept.empty());

  static const char *const kKeys[] = {"navigator", "left_key_code", "long_press_threshold", "dclick_threshold",
                                      "same_finger_on_enroll_msg_code", "enroll_sample_number", "a", ""};
  const int lookups = 1 + in.byte() % 4;
  for (int l = 0; l < lookups; ++l) {
    const uint8_t sel = in.byte();
    std::string key_text, section_text, def_text;
    const char *key = nullptr;
    if ((sel & 7) != 7) {
      key = kKeys[(sel & 7)];
    } else {
      const std::vector<uint8_t> k = in.take(in.byte() % 24);
      key_text.assign(k.begin(), k.end());
      key_text = key_text.c_str();
      key = key_text.c_str();
    }
    const char *section = kFpIniSection;
    if ((sel & 0x18) == 0x18) {
      const std::vector<uint8_t> s = in.take(in.byte() % 24);
      section_text.assign(s.begin(), s.end());
      section = (section_text = section_text.c_str()).c_str();
    }
    const char *def = nullptr;
    if ((sel & 0x20) != 0) {
      const std::vector<uint8_t> d = in.take(in.byte() % 40);
      def_text.assign(d.begin(), d.end());
      def = (def_text = def_text.c_str()).c_str();
    }
    int out_size = static_cast<int8_t>(in.byte());
    if (out_size > 100) out_size = 100;
    // The answer's buffer holds exactly out_size bytes.
    char *out = static_cast<char *>(malloc(out_size > 0 ? static_cast<size_t>(out_size) : 0));
    const bool str = (sel & 0x40) != 0;
    const int found = str ? ini->get_str_value(section, key, out, out_size, def)
                          : ini->iniGetValue(section, key, out, out_size, def);
    check(found == 0 || found == 1);
    if (out_size >= 1) {
      check(terminatedWithin(out, out_size));
      if (key == nullptr || key[0] == '\0') {
        check(found == 0 && out[0] == '\0');
      } else if (found == 1) {
        check(valid && (str || out_size == 1 || out[0] != '\0'));
      } else if (def == nullptr) {
        check(out[0] == '\0');
      } else {
        // A loaded file without any significant line may count as no text.
        check(strncmp(out, def, static_cast<size_t>(out_size - 1)) == 0 || (!valid && out[0] == '\0'));
      }
    } else {
      check(found == 0);
    }
    free(out);
    if (loaded && key != nullptr && key[0] != '\0' && section != nullptr) {
      // Against the model, with room for any value.
      std::string want;
      const bool has = modelLookUp(kept, section, key, &want);
      std::vector<char> room(iniParser::kMaxLine + 1);
      check(ini->iniGetValue(section, key, room.data(), static_cast<int>(room.size()), nullptr) == (has ? 1 : 0));
      check(want == (has ? room.data() : ""));
    }
    char value[64];
    const int def_int = in.wild();
    if (ini->iniGetValue(section, key, value, sizeof value, nullptr) == 0)
      check(ini->get_int_value(section, key, def_int) == def_int);
  }

  // The read-once answers keep their first value whatever default follows.
  const int32_t d1 = in.wild(), d2 = in.wild();
  check(ini->get_finger_down_msg_code(d1) == ini->get_finger_down_msg_code(d2));
  check(ini->get_same_finger_msg_type(d1) == ini->get_same_finger_msg_type(d2));
  const bool b = ini->get_navigator_cfg(d1 & 1);
  check(ini->get_navigator_cfg(!b) == b);
  ini->get_same_area_msg_code(d1);
  ini->get_same_finger_msg_code(d2);
  ini->get_authenticate_first_enter_no_wait_up_cfg(d1 & 1);
  ini->get_clear_enroll_progress_on_duplicate_cfg(d2 & 1);
  ini->dump_user_cfg_file();

  // The navigation settings the file may carry: thresholds within their
  // range whatever the file says. Restored afterwards for the next input.
  int32_t keys[7], gestures[11];
  memcpy(keys, gKeys, sizeof keys);
  memcpy(gestures, gesture_config_adjust, sizeof gestures);
  ini->config_navigator_parameter();
  check(gesture_config_adjust[0] >= 0 && gesture_config_adjust[0] <= 1000);
  check(gesture_config_adjust[1] >= 0 && gesture_config_adjust[1] <= 1000);
  memcpy(gKeys, keys, sizeof keys);
  memcpy(gesture_config_adjust, gestures, sizeof gestures);

  // The line reader on a text that is not terminated: exactly len bytes.
  const std::vector<uint8_t> raw = in.take(in.byte() * 8);
  char *lines = static_cast<char *>(malloc(raw.size()));
  if (!raw.empty()) memcpy(lines, raw.data(), raw.size());
  // The kept text never holds a NUL (the loader reads lines as strings).
  for (size_t i = 0; i < raw.size(); ++i)
    if (lines[i] == '\0') lines[i] = 'x';
  const int len = static_cast<int>(raw.size());
  int pos = 0;
  char content[iniParser::kMaxLine];
  for (;;) {
    const int before = pos;
    const iniParser::LineType t = iniParser::GetLine(lines, len, &pos, content);
    check(t >= iniParser::kLineEnd && t <= iniParser::kLineIgnored);
    check(memchr(content, '\0', sizeof content) != nullptr);
    if (t == iniParser::kLineEnd) break;
    check(pos > before && pos <= len);
    if (t == iniParser::kLineSection) check(content[0] == '[' && content[strlen(content) - 1] == ']');
    if (t == iniParser::kLineKey) {
      char *k = nullptr, *v = nullptr;
      check(iniParser::GetKeyValue(content, &k, &v));
    }
  }
  free(lines);
  delete ini;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  Input in{{data, size}};
  const uint8_t parts = in.byte();
  if ((parts & 3) != 0) driveSocket(in);
  if ((parts & 4) != 0) driveBridge(in);
  // What the commands may have switched on stays within this input; the
  // parser is replaced only while the worker has nothing to do.
  g_daemon->goto_idle();
  g_daemon->get_worker()->resume_thread();
  if (g_daemon->get_worker()->has_default_task()) g_daemon->service_control(100, 0);
  if ((parts & 8) != 0 || (parts & 7) == 0) driveIni(in);
  vseecom_test::setFingerOnSensor(0);
  g_enable_report_auth_result = 0;
  g_enable_report_ext_info = 0;
  enable_logd_in_release_mode = 0;
  vseecom_test::dropScripts();
  vseecom_test::clearCommands();
  return 0;
}
