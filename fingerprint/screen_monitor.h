// The screen monitor: watches the display's brightness file (the process's
// brightness_file, a device path) with inotify on a thread of its own and
// writes each change of the screen between on and off as one byte (1 on,
// 0 off) into a notification pipe, whose read end the device driver's
// interrupt wait polls.
//
// The event-loop thread alone writes the state and the notification pipe;
// other threads read the state (an atomic word) and poll the pipe's read
// end. The exit pipe is the only way to stop the thread.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

class screen_monitor {
 public:
  // Every descriptor -1, counts 0.
  screen_monitor();
  // Stops and joins a started thread, removes the watch and closes every
  // descriptor.
  virtual ~screen_monitor();
  screen_monitor(const screen_monitor &) = delete;
  screen_monitor &operator=(const screen_monitor &) = delete;

  // Reads the present state, then makes the inotify watch, the epoll set,
  // the notification and exit pipes (read ends non-blocking) and registers
  // the watch and the exit pipe. 0, or -1 on any failure (logged; the
  // monitor is then unusable and must not be started).
  int init_screen_monitor();
  // Starts the event loop after a successful init: the thread-creation
  // result (0, or an error number). A second start is refused (-22).
  int start_monitor();
  // 1 when the screen is on, else 0.
  int get_screen_state();
  // 1 on, 0 off (the brightness differs from / equals screen_off_value),
  // -1 when the file is empty or cannot be read, -2 when it cannot be
  // opened.
  int get_current_brightness();
  int get_notify_change_fd() const { return notify_fds[0]; }
  // Drains the notification pipe: 0.
  int clear_screen_state_change_event();
  // Writes one byte (1 on, 0 off) into the notification pipe: 0, or -5.
  int notify_screen_state_changed(bool on);
  // Writes one byte into the exit pipe: 0, or -5.
  int request_exit_event_loop();

 private:
  static void *event_loop_entry(void *self);
  void monitor_event_loop();
  void process_screen_event();
  int register_event(int fd);

  int inotify_fd = -1;
  int watch_fd = -1;
  int epoll_fd = -1;
  int registered = 0;
  std::atomic<uint8_t> running{0};
  int exit_fds[2] = {-1, -1};
  int notify_fds[2] = {-1, -1};
  char event_buf[64] = {};
  std::atomic<int32_t> screen_state{0};
  pthread_t thread{};
  bool started = false;
};
