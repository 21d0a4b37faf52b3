// The fingerprint daemon: the one object behind the HAL device operations
// and the JNI natives. It owns the worker thread, the operation flow and
// the daemon lock, and turns every request into one of two shapes:
// - queued: take the lock, stop the worker (goto_idle), hand the worker a
//   one-shot task, resume it, release the lock, return 0; results reach the
//   caller only as fingerprint messages;
// - synchronous: take the lock, stop the worker, run the flow on the
//   caller's thread, resume the worker, release the lock, return the
//   flow's result.
// A new queued operation always stops the previous one first (the proxy's
// stop flag), so the newest request wins. Tasks on the worker never take
// the lock, which is what lets goto_idle wait for them.
#pragma once

#include <hardware/fingerprint.h>
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fp_export.h"

class fpExtSvc2Bridge;
class fpExtension;
class fpTacImpl;
class thread_task;

// Twenty match outcomes (1 recognised, 0 rejected, the latest in bit 0)
// that make the daemon dump its state into the log.
inline constexpr uint32_t kFpMatchDumpPattern = 0xB6A58;
inline constexpr uint32_t kFpMatchRecordMask = 0xFFFFF;
// The group and store path enumerate sets up when no group was set.
inline constexpr char kFpDefaultStorePath[] = "/data/vendor_de/0/fpdata";

class fpDameonImpl;
// The instance created last, by either entry layer.
extern fpDameonImpl *gp_daemon_instance;
// 1 normal HAL mode, 0 factory mode (fp_hal.cpp): written by the HAL's
// entry points, read when a daemon opens the HAL.
extern std::atomic<int32_t> g_hal_normal_mode;

typedef void (*fp_notify_cb_t)(const fingerprint_msg_t *msg, void *env);

class fpDameonImpl {
 public:
  // java_vm: null for the HAL, the process's VM for JNI (the worker then
  // attaches to it). Creates the worker and the flow, which starts the TA.
  explicit fpDameonImpl(void *java_vm);
  // Stops and joins the worker, then destroys the flow (closing the TA).
  virtual ~fpDameonImpl();
  fpDameonImpl(const fpDameonImpl &) = delete;
  fpDameonImpl &operator=(const fpDameonImpl &) = delete;

  // 0x77777777 opened, 0 failed; starts navigation when configured.
  int64_t open_hal();
  int32_t close_hal();
  uint64_t pre_enroll();
  int32_t post_enroll();  // 0
  // Queued (0). A null hat queues an all-zero token.
  int32_t enroll(const hw_auth_token_t *hat, int gid, int timeout);
  int32_t authenticate(uint64_t operation_id, int gid);
  // Sets group 0 at kFpDefaultStorePath first when no group was set.
  int32_t enumerate();
  int32_t delete_fid(int gid, int fid);
  int32_t finger_detect(void (*cb)(int));
  // Sends error 5 on the caller's thread, then stops the running operation:
  // 0.
  int32_t cancel();
  uint64_t get_authenticator_id();
  int32_t get_enrolled_fids(int *fids, int capacity, int *count);
  // -22 for a null or unwritable path (nothing else happens); else the
  // flow's result.
  int32_t set_active_group(int gid, const char *path);
  int32_t push_gain_shift_pixctl(int gain, int shift, int pixctl, char *buf, int size);
  int32_t service_control(int tag, int value);
  // Hands msg to the notify callback with a JNI environment valid on the
  // calling thread (null for the HAL). 0.
  int32_t notify(const fingerprint_msg_t *msg);
  void set_notify_callback(fp_notify_cb_t cb) { notify_cb.store(cb); }
  void lock_mutex() { lock.lock(); }
  void unlock_mutex() { lock.unlock(); }
  // Raises the stop flag, waits until the worker is idle, lowers the flag.
  // Report writes of the extension service are held meanwhile, so that a
  // peer that reads no reports cannot keep the worker busy. Inside an
  // InterruptNotice on this thread, an enrolment or authentication that
  // this ends is reported to the framework as FINGERPRINT_ERROR_CANCELED.
  void goto_idle();
  // True from the framework's enroll or authenticate until that operation
  // ended or was stopped.
  bool user_operation_running() const { return user_op.load() != 0; }
  // While one exists on a thread, goto_idle there tells the framework of
  // the enrolment or authentication it ends (the commands of the extension
  // socket and the calls of the second bridge's library). Any number of
  // threads may hold one at a time, and they nest.
  class InterruptNotice {
   public:
    explicit InterruptNotice(fpDameonImpl &daemon);
    ~InterruptNotice();
    InterruptNotice(const InterruptNotice &) = delete;
    InterruptNotice &operator=(const InterruptNotice &) = delete;

   private:
    fpDameonImpl &daemon_;
  };
  // Creates the extension socket service or, with
  // "fp_config_feature_enable_ext_svc2", the second service bridge; once.
  void create_ext_svc();
  void dump_system();

  fpTacImpl *get_flow() const { return flow; }
  thread_task *get_worker() const { return worker; }
  // True on the worker thread, which therefore cannot destroy the daemon.
  bool on_worker_thread() const;
  // The extension service that exists (null for the other, or both before
  // create_ext_svc).
  fpExtension *get_ext_svc() const { return ext_svc; }
  fpExtSvc2Bridge *get_ext_svc2() const { return ext_svc2; }
  // Set to 1 by the highest real-time signal; the next authenticate
  // republishes the device properties and clears it.
  std::atomic<int32_t> start_svc2_flag{0};

  // Worker tasks (the argument is the daemon).
  static void enroll_callback(void *daemon);
  static void authenticate_function(void *daemon);
  static void enumerate_function(void *daemon);
  static void delete_fid_callback(void *daemon);
  static void finger_detect_function(void *daemon);
  static void navigation(void *daemon);

 private:
  typedef void (*task_fn)(void *);
  // Stops the worker, queues task, resumes: under the lock.
  void queue(task_fn task);
  // True when this thread holds an InterruptNotice of this daemon.
  bool inside_notice();

  hw_auth_token_t auth_token{};
  int32_t mgid = 0;
  int32_t mfid = 0;
  int32_t cached_gid = 0;
  char cached_path[4096] = {};
  int32_t mtimeout = 0;
  uint64_t operation_id = 0;
  fpTacImpl *flow = nullptr;
  std::atomic<fp_notify_cb_t> notify_cb{nullptr};
  void (*finger_detect_cb)(int) = nullptr;
  thread_task *worker = nullptr;
  fpExtension *ext_svc = nullptr;
  fpExtSvc2Bridge *ext_svc2 = nullptr;
  JavaVM *java_vm;
  std::mutex lock;
  std::atomic<uint8_t> set_active_group_invoked{0};  // read by dump_system on the worker
  // 1 enrolment, 2 authentication queued for the framework, 0 none.
  std::atomic<int32_t> user_op{0};
  // The threads inside an InterruptNotice, one entry per notice (the
  // library's threads call the bridge at any time, ext_cancel without the
  // daemon lock).
  std::mutex notice_lock;
  std::vector<std::thread::id> notice_threads;
};

// Publishes the commit id, the hardware id and the TEE platform.
void set_dev_property(fpDameonImpl *daemon);
// The name of a service-control tag ("unknown tag" for others).
const char *get_tag_desc(int tag);
// Dumps the state when the last twenty match outcomes spell
// kFpMatchDumpPattern.
void process_match_record_pattern();
