// Secure-environment client library stand-in: sessions over simulated
// applications.
#include <VSEECom.h>
#include <VSEECom_test_hooks.h>
#include <device_paths.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>

#include "sim_apps.h"

namespace {

constexpr char kFpVault[] = "fpvault64";
// The command id: the first word after the command area's header.
constexpr uint32_t kCmdIdOffset = 16;
// The longest a held command waits for its release (ms).
constexpr int kHoldLimitMs = 30000;

struct Session {
  VSEECom_handle handle;  // first: the caller reads the buffer through it
  size_t size;
  std::string name;
  std::unique_ptr<vseecom_sim::App> app;
};

struct SendFailure {
  int count = 0;
  int error = 0;
};

// A command to the fingerprint application held before it is carried out.
struct Hold {
  bool armed = false;    // the next command with id is held
  uint32_t id = 0;
  bool waiting = false;  // a command is held now
  std::condition_variable changed;
};

struct SessionState {
  std::vector<Session *> sessions;
  std::vector<vseecom_test::StartCall> starts;
  std::map<std::string, int> start_failures;
  std::map<std::string, SendFailure> send_failures;
  int app_info_failure = 0;
  bool is_64bit = true;
  Hold hold;
};

SessionState &state() {
  static SessionState s;
  return s;
}

Session *findSession(const VSEECom_handle *handle) {
  for (Session *s : state().sessions)
    if (&s->handle == handle) return s;
  return nullptr;
}

bool inside(const Session *s, const void *p, uint32_t len) {
  const auto *b = s->handle.ion_sbuffer;
  const auto *q = static_cast<const unsigned char *>(p);
  return q >= b && q <= b + s->size && len <= static_cast<size_t>(b + s->size - q);
}

int startLocked(VSEECom_handle **handle, const char *path, const char *appname, uint32_t sb_length) {
  if (handle == nullptr || path == nullptr || appname == nullptr || appname[0] == '\0' || sb_length == 0)
    return -EINVAL;
  auto failure = state().start_failures.find(appname);
  if (failure != state().start_failures.end()) return failure->second;
  struct stat st;
  const std::string file = device_paths::resolve(std::string(path) + "/" + appname);
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -ENOENT;
  std::unique_ptr<vseecom_sim::App> app = vseecom_sim::makeApp(appname);
  if (!app) return -EIO;
  auto *s = new Session{};
  s->handle.ion_sbuffer = static_cast<unsigned char *>(calloc(sb_length, 1));
  if (s->handle.ion_sbuffer == nullptr) {
    delete s;
    return -ENOMEM;
  }
  s->size = sb_length;
  s->name = appname;
  s->app = std::move(app);
  state().sessions.push_back(s);
  *handle = &s->handle;
  return 0;
}

}  // namespace

extern "C" int VSEECom_start_app(VSEECom_handle **handle, const char *path, const char *appname,
                                 uint32_t sb_length) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  const int r = startLocked(handle, path, appname, sb_length);
  state().starts.push_back({path != nullptr ? path : "", appname != nullptr ? appname : "", sb_length, r});
  return r;
}

extern "C" int VSEECom_shutdown_app(VSEECom_handle **handle) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  if (handle == nullptr) return -EINVAL;
  Session *s = findSession(*handle);
  if (s == nullptr) return -EINVAL;
  s->app->shutdown(s->handle.ion_sbuffer, s->size);
  auto &all = state().sessions;
  for (auto it = all.begin(); it != all.end(); ++it)
    if (*it == s) {
      all.erase(it);
      break;
    }
  free(s->handle.ion_sbuffer);
  delete s;
  *handle = nullptr;
  return 0;
}

extern "C" int VSEECom_get_app_info(VSEECom_handle *handle, VSEECom_app_info *info) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  if (info == nullptr || findSession(handle) == nullptr) return -EINVAL;
  if (state().app_info_failure != 0) return state().app_info_failure;
  memset(info, 0, sizeof *info);
  info->is_64bit = state().is_64bit ? 1 : 0;
  return 0;
}

extern "C" int VSEECom_send_cmd(VSEECom_handle *handle, const void *send_buf, uint32_t send_len, void *rsp_buf,
                                uint32_t rsp_len) {
  std::unique_lock<std::mutex> lock(vseecom_sim::simMutex());
  Session *s = findSession(handle);
  if (s == nullptr || send_buf == nullptr || rsp_buf == nullptr || !inside(s, send_buf, send_len) ||
      !inside(s, rsp_buf, rsp_len))
    return -EINVAL;
  SendFailure &failure = state().send_failures[s->name];
  if (failure.count > 0) {
    --failure.count;
    return failure.error;
  }
  Hold &hold = state().hold;
  if (hold.armed && s->name == kFpVault && send_len >= kCmdIdOffset + 4 &&
      vseecom_sim::get32(static_cast<const uint8_t *>(send_buf) + kCmdIdOffset) == hold.id) {
    hold.armed = false;
    hold.waiting = true;
    hold.changed.notify_all();
    // The lock is given up meanwhile: other commands and the hooks go on.
    // A test that never releases it still ends: the hold lapses.
    if (!hold.changed.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs), [&] { return !hold.waiting; }))
      hold.waiting = false;
    if (findSession(handle) != s) return -EINVAL;
  }
  s->app->run(static_cast<const uint8_t *>(send_buf), send_len, static_cast<uint8_t *>(rsp_buf), rsp_len);
  return 0;
}

namespace vseecom_sim {

std::mutex &simMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<App> makeApp(const std::string &name) {
  static const struct {
    const char *name;
    std::unique_ptr<App> (*make)();
  } kApps[] = {{"fpvault64", makeFpVault}, {"keymaster", makeKeymaster}, {"keymaster64", makeKeymaster}};
  for (const auto &a : kApps)
    if (name == a.name) return a.make();
  return nullptr;
}

}  // namespace vseecom_sim

namespace vseecom_test {

void reset() {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  SessionState &s = state();
  s.starts.clear();
  s.start_failures.clear();
  s.send_failures.clear();
  s.app_info_failure = 0;
  s.is_64bit = true;
  s.hold.armed = s.hold.waiting = false;
  s.hold.changed.notify_all();
  vseecom_sim::resetFpVault();
  vseecom_sim::resetKeymaster();
}

std::vector<StartCall> startCalls() {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  return state().starts;
}

int openSessions() {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  return static_cast<int>(state().sessions.size());
}

void failStart(const std::string &name, int error) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  if (error == 0)
    state().start_failures.erase(name);
  else
    state().start_failures[name] = error;
}

void failAppInfo(int error) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  state().app_info_failure = error;
}

void set64Bit(bool is_64bit) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  state().is_64bit = is_64bit;
}

void failSends(const std::string &name, int count, int error) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  state().send_failures[name] = {count, error};
}

void holdNextCommand(uint32_t id) {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  state().hold.armed = true;
  state().hold.id = id;
}

bool waitForHeldCommand(int timeout_ms) {
  std::unique_lock<std::mutex> lock(vseecom_sim::simMutex());
  Hold &hold = state().hold;
  return hold.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return hold.waiting; });
}

void releaseHeldCommand() {
  std::lock_guard<std::mutex> lock(vseecom_sim::simMutex());
  Hold &hold = state().hold;
  hold.armed = hold.waiting = false;
  hold.changed.notify_all();
}

}  // namespace vseecom_test
