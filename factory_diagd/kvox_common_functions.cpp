// Shell, process and file helpers.
#include "kvox_common_functions.h"

#include <android/log.h>
#include <device_paths.h>
#include <selinux/selinux.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

constexpr const char *kCommonTag = "kvox_common_functions";
constexpr const char *kBackupTag = "kvox_nv_bk";
constexpr const char *kShell = "/vendor/bin/sh";
constexpr size_t kLineMax = 256;
constexpr size_t kPathMax = 1025;
// Only the daemon and the tools it runs read the directories it makes.
constexpr mode_t kDirMode = 0700;

// The two process runners differ in how they start the child and in what
// they log; everything else is one path.
struct RunStyle {
  const char *tag;
  bool use_vfork;        // the shell runner: the child only execs
  bool with_error_text;  // failure lines carry strerror
  bool report_exec;      // log "Failed to exec" when the program cannot run
};

constexpr RunStyle kShellStyle{kCommonTag, true, true, false};
constexpr RunStyle kExecStyle{kBackupTag, false, false, true};

void logFailure(const RunStyle &s, const char *what, int err) {
  if (s.with_error_text)
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, s.tag, "%s: %s", what, strerror(err));
  else
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, s.tag, "%s", what);
}

int waitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if ((status & 0x7f) != 0) return -1;
  return (status >> 8) & 0xff;
}

// Runs program with argv in context and returns its exit status or -1.
int runInContext(const RunStyle &s, const char *program, char *const argv[], const char *context) {
  if (setexeccon(context) != 0) {
    logFailure(s, "Failed to setexeccon", errno);
    return -1;
  }
  // The forked child must not log (another thread may hold the log's lock
  // at the fork), so it hands an exec failure to the parent through a pipe
  // that the successful exec closes.
  int report[2] = {-1, -1};
  if (s.report_exec && pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;

  pid_t pid = s.use_vfork ? vfork() : fork();
  if (pid == 0) {
    execv(program, argv);
    if (report[1] >= 0) {
      const int err = errno;
      ssize_t ignored = write(report[1], &err, sizeof err);
      (void)ignored;
    }
    _exit(1);
  }
  int result = -1;
  if (pid < 0) {
    logFailure(s, "Failed to fork", errno);
  }
  if (report[1] >= 0) close(report[1]);
  if (pid > 0) {
    if (report[0] >= 0) {
      int err = 0;
      ssize_t r;
      while ((r = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
      }
      if (r > 0) logFailure(s, "Failed to exec", err);
    }
    result = waitForChild(pid);
  }
  if (report[0] >= 0) close(report[0]);
  if (setexeccon(nullptr) != 0) {
    logFailure(s, "Failed to setexeccon", errno);
    return -1;
  }
  return result;
}

}  // namespace

int execute_command_context(const char *command_line, const char *context) {
  if (command_line == nullptr) return -1;
  const std::string shell = device_paths::resolve(kShell);
  const char *argv[] = {kShell, "-c", command_line, nullptr};
  return runInContext(kShellStyle, shell.c_str(), const_cast<char *const *>(argv), context);
}

int execute_command(const char *command_line) { return execute_command_context(command_line, nullptr); }

int fork_execv_context(char *const argv[], const char *context) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  for (char *const *a = argv; *a != nullptr; ++a)
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, kBackupTag, "%s", *a);
  return runInContext(kExecStyle, argv[0], argv, context);
}

int write_file(const char *path, const char *value) {
  if (path == nullptr || value == nullptr) return -1;
  char line[kLineMax];
  const int n = snprintf(line, sizeof line, "%s\n", value);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return -1;
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t written = write(fd, line, static_cast<size_t>(n));
  close(fd);
  return written <= 0 ? -1 : 0;
}

int mkdir_parents(const char *path) {
  if (path == nullptr) return 0;
  char prefix[kPathMax] = {0};
  size_t used = 0;
  if (path[0] == '/') prefix[used++] = '/';
  const char *p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const size_t len = strcspn(p, "/");
    if (used + len + 2 > kPathMax) {
      __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, kBackupTag, "Invalid path specified: too long");
      return 1;
    }
    memcpy(prefix + used, p, len);
    used += len;
    prefix[used++] = '/';
    prefix[used] = '\0';
    p += len;
    struct stat st;
    if (stat(prefix, &st) != 0) {
      const int r = mkdir(prefix, kDirMode);
      if (r != 0) {
        __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_ERROR, kBackupTag, "mkdir failed for %s, %s", prefix,
                                strerror(errno));
        return r;
      }
    }
  }
  return 0;
}
