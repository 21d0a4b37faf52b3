// The screen monitor.
#define FP_LOG_UNIT "screen_monitor "

#include "screen_monitor.h"

#include <device_paths.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "fp_config_external.h"
#include "fp_log.h"
#include "fp_pipe.h"

namespace {

constexpr int kReadBytes = 16;

void close_pipe(int fds[2]) {
  if (fds[0] >= 0) {
    close(fds[0]);
    close(fds[1]);
  }
  fds[0] = fds[1] = -1;
}

void drain(int fd, char *buf, size_t size) {
  while (read(fd, buf, size) > 0) {
  }
}

}  // namespace

screen_monitor::screen_monitor() = default;

screen_monitor::~screen_monitor() {
  if (started) {
    if (running) request_exit_event_loop();
    pthread_join(thread, nullptr);
  }
  if (watch_fd >= 0) inotify_rm_watch(inotify_fd, watch_fd);
  if (epoll_fd >= 0) close(epoll_fd);
  close_pipe(notify_fds);
  close_pipe(exit_fds);
  if (inotify_fd >= 0) close(inotify_fd);
  inotify_fd = watch_fd = epoll_fd = -1;
  registered = 0;
  FP_LOGD("exit from ~screen_monitor");
}

int screen_monitor::get_current_brightness() {
  const char *file = brightness_file != nullptr ? brightness_file : "";
  const int fd = open(device_paths::resolve(file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FP_LOGE(" open file %s failed, errno:%d, reason:%s ", file, errno, strerror(errno));
    return -2;
  }
  char text[kReadBytes + 1] = {};
  const ssize_t n = read(fd, text, kReadBytes);
  close(fd);
  // An empty file (one being rewritten) tells nothing about the screen.
  if (n <= 0) {
    FP_LOGE(" read file %s failed ", file);
    return -1;
  }
  const int brightness = atoi(text);
  FP_LOGD(" brightness %d, brightness_buff:%s", brightness, text);
  return brightness != screen_off_value ? 1 : 0;
}

int screen_monitor::register_event(int fd) {
  epoll_event ev = {};
  ev.events = EPOLLIN | EPOLLWAKEUP;
  ev.data.fd = fd;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    FP_LOGE("screen_monitor_register_event failed; errno=%d\n", errno);
    return -1;
  }
  ++registered;
  return 0;
}

int screen_monitor::init_screen_monitor() {
  FP_LOGD("screen_off_value: %d, brightness_file: %s", screen_off_value,
          brightness_file != nullptr ? brightness_file : "(null)");
  const int state = get_current_brightness();
  if (state < 0) {
    FP_LOGE("get_current_brightness failed, reason=%d\n", state);
    return -1;
  }
  screen_state = state;
  inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    FP_LOGE("inotify_init failed: %d", errno);
    return -1;
  }
  watch_fd = inotify_add_watch(inotify_fd, device_paths::resolve(brightness_file).c_str(), IN_MODIFY);
  if (watch_fd < 0) {
    FP_LOGE("inotify_add_watch failed: %d", errno);
    return -1;
  }
  epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) {
    FP_LOGE("epoll_create failed; errno=%d\n", errno);
    return -1;
  }
  // Neither end blocks: a full notification pipe already holds a change for
  // the poller, and the monitor thread must never stall on it.
  if (!fp_pipe_open(notify_fds)) {
    FP_LOGE("pipe notify_fds error!");
    return -1;
  }
  if (!fp_pipe_open(exit_fds)) {
    FP_LOGE("pipe cancel_fds error!");
    return -1;
  }
  if (register_event(inotify_fd) != 0 || register_event(exit_fds[0]) != 0) {
    FP_LOGE("register uevent events failed\n");
    return -1;
  }
  return 0;
}

int screen_monitor::start_monitor() {
  if (started || registered != 2) return -22;
  // Running before the thread exists, so that a destructor that follows at
  // once still stops and joins it.
  running = 1;
  const int r = pthread_create(&thread, nullptr, event_loop_entry, this);
  if (r != 0) {
    running = 0;
    return r;
  }
  started = true;
  return 0;
}

void *screen_monitor::event_loop_entry(void *self) {
  static_cast<screen_monitor *>(self)->monitor_event_loop();
  return nullptr;
}

void screen_monitor::monitor_event_loop() {
  epoll_event events[2];
  while (running) {
    const int n = epoll_wait(epoll_fd, events, registered, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      FP_LOGE("monitor_event_loop: epoll_wait failed, exit");
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == inotify_fd) {
        process_screen_event();
      } else if (events[i].data.fd == exit_fds[0]) {
        FP_LOGI("recv exit event loop request, exit . . .");
        running = 0;
      }
    }
  }
  FP_LOGI("exit from monitor_event_loop");
}

void screen_monitor::process_screen_event() {
  // Drained before the file is read: a change written after the read then
  // leaves an event behind instead of being drained unseen.
  drain(inotify_fd, event_buf, sizeof event_buf);
  const int brightness = get_current_brightness();
  if (brightness < 0 || (brightness != 0) == (screen_state != 0)) return;
  FP_LOGD("screen change to %d", brightness);
  screen_state = brightness;
  notify_screen_state_changed(brightness != 0);
}

int screen_monitor::get_screen_state() { return screen_state != 0 ? 1 : 0; }

int screen_monitor::clear_screen_state_change_event() {
  // Called by the waiting thread: a buffer of its own.
  char buf[16];
  if (notify_fds[0] >= 0) drain(notify_fds[0], buf, sizeof buf);
  return 0;
}

int screen_monitor::notify_screen_state_changed(bool on) {
  const ssize_t n = fp_pipe_signal(notify_fds[1], on ? 1 : 0);
  if (n == 1) return 0;
  FP_LOGE("%s write notify screen state change event failed %i", __PRETTY_FUNCTION__, static_cast<int>(n));
  return -5;
}

int screen_monitor::request_exit_event_loop() {
  const ssize_t n = fp_pipe_signal(exit_fds[1], 1);
  if (n == 1) return 0;
  FP_LOGE("%s write failed %i", __PRETTY_FUNCTION__, static_cast<int>(n));
  return -5;
}
