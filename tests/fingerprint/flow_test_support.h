// Helpers of the operation-flow tests: a recorder of the messages the HAL
// reports, and a finger that answers the sensor's waits (lifted when the HAL
// waits for an empty sensor, put down when it waits for a finger).
#pragma once

#include <VSEECom_test_hooks.h>
#include <hardware/fingerprint.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace fp_test {

// A message as four integers: the type, then (code) for errors and acquired
// messages, (fid, gid, count) for enrolling, removed and enumerating
// messages (samples or templates remaining), (fid, gid) for authenticated.
using Flat = std::array<int, 4>;

inline Flat flat(const fingerprint_msg_t &m) {
  switch (m.type) {
    case FINGERPRINT_ERROR:
      return {m.type, m.data.error, 0, 0};
    case FINGERPRINT_ACQUIRED:
      return {m.type, m.data.acquired.acquired_info, 0, 0};
    case FINGERPRINT_TEMPLATE_ENROLLING:
      return {m.type, int(m.data.enroll.finger.fid), int(m.data.enroll.finger.gid), int(m.data.enroll.samples_remaining)};
    case FINGERPRINT_TEMPLATE_REMOVED:
      return {m.type, int(m.data.removed.finger.fid), int(m.data.removed.finger.gid),
              int(m.data.removed.remaining_templates)};
    case FINGERPRINT_TEMPLATE_ENUMERATING:
      return {m.type, int(m.data.enumerated.finger.fid), int(m.data.enumerated.finger.gid),
              int(m.data.enumerated.remaining_templates)};
    case FINGERPRINT_AUTHENTICATED:
      return {m.type, int(m.data.authenticated.finger.fid), int(m.data.authenticated.finger.gid), 0};
    default:
      return {m.type, 0, 0, 0};
  }
}

inline Flat acquired(int code) { return {FINGERPRINT_ACQUIRED, code, 0, 0}; }
inline Flat error(int code) { return {FINGERPRINT_ERROR, code, 0, 0}; }
inline Flat enrolling(int fid, int remaining) { return {FINGERPRINT_TEMPLATE_ENROLLING, fid, 0, remaining}; }
inline Flat authenticated(int fid) { return {FINGERPRINT_AUTHENTICATED, fid, 0, 0}; }
inline Flat removed(int fid, int remaining) { return {FINGERPRINT_TEMPLATE_REMOVED, fid, 0, remaining}; }
inline Flat enumerating(int fid, int remaining) { return {FINGERPRINT_TEMPLATE_ENUMERATING, fid, 0, remaining}; }

// Every message reported since the last clear, with the thread it came on.
class Messages {
 public:
  static Messages &get() {
    static Messages m;
    return m;
  }
  static void record(const fingerprint_msg_t *msg) {
    Messages &m = get();
    std::lock_guard<std::mutex> lock(m.mutex_);
    m.msgs_.push_back(*msg);
    m.threads_.push_back(std::this_thread::get_id());
    m.cond_.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    msgs_.clear();
    threads_.clear();
  }
  std::vector<fingerprint_msg_t> raw() {
    std::lock_guard<std::mutex> lock(mutex_);
    return msgs_;
  }
  std::vector<Flat> flats() {
    std::vector<Flat> out;
    for (const auto &m : raw()) out.push_back(flat(m));
    return out;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // Waits (at most limit) until a message equal to want has arrived.
  bool waitFor(const Flat &want, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, limit, [&] {
      for (const auto &m : msgs_)
        if (flat(m) == want) return true;
      return false;
    });
  }
  // Waits until some message is not an acquired message.
  bool waitForResult() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto &m : msgs_)
        if (m.type != FINGERPRINT_ACQUIRED) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<fingerprint_msg_t> msgs_;
  std::vector<std::thread::id> threads_;
};

// The natives of the Java daemon class, as the class declares them.
inline std::vector<std::pair<std::string, std::string>> daemonNatives() {
  return {
      {"nativeAuthenticate", "(JI)I"},     {"nativeStopAuthentication", "()I"},
      {"nativeEnroll", "([BII)I"},         {"nativeSetActiveGroup", "(I[B)I"},
      {"nativePreEnroll", "()J"},          {"nativePostEnroll", "()I"},
      {"nativeStopEnrollment", "()I"},     {"nativeRemove", "(II)I"},
      {"nativeGetAuthenticatorId", "()J"}, {"nativeOpenHal", "()I"},
      {"nativeCloseHal", "()I"},           {"nativeInit", "(Lcom/fp/FingerprintDaemon/FingerprintDaemonNative;)V"},
      {"nativeGetEnrolledFids", "()[I"},   {"nativeServiceControl", "(II)I"},
  };
}

// Waits (at most 20 s) until cond holds, polling.
inline bool eventually(const std::function<bool()> &cond) {
  for (int i = 0; i < 20000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The number of finger waits (command 6) of the given mode received since
// the last clear of the command record.
inline int fingerWaits(uint32_t mode) {
  int n = 0;
  for (const auto &c : vseecom_test::commands())
    if (c.id() == 6 && c.word(4) == mode) ++n;
  return n;
}

// A finger on its own thread that lifts when the HAL waits for the finger to
// leave (wait mode 0) and comes back when it waits for a finger (modes 1
// and 2), as a user tapping the sensor.
class TappingFinger {
 public:
  explicit TappingFinger(int finger) : finger_(finger) {
    vseecom_test::setFingerOnSensor(finger_);
    thread_ = std::thread([this] { run(); });
  }
  ~TappingFinger() {
    stop_ = true;
    thread_.join();
  }
  void set(int finger) { finger_ = finger; }

 private:
  void run() {
    size_t seen = 0;
    while (!stop_) {
      const auto cmds = vseecom_test::commands();
      if (cmds.size() < seen) seen = 0;  // the record was cleared
      for (; seen < cmds.size(); ++seen) {
        if (cmds[seen].id() != 6) continue;
        const uint32_t mode = cmds[seen].word(4);
        if (mode == 0) vseecom_test::setFingerOnSensor(0);
        if (mode == 1 || mode == 2) vseecom_test::setFingerOnSensor(finger_);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  std::atomic<int> finger_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace fp_test
