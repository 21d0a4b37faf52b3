#include "fp_debug_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes fd keeping errno: -1.
int fail(int fd, int err) {
  if (fd >= 0) close(fd);
  errno = err;
  return -1;
}

}  // namespace

int fp_open_plain_file(const std::string &host_path, int access, bool create, mode_t mode, bool *created) {
  if (created != nullptr) *created = false;
  const size_t slash = host_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  if (name.empty()) return fail(-1, EISDIR);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return -1;
  const int flags = access | O_NOFOLLOW | O_CLOEXEC;
  int fd = create ? openat(dir_fd, name.c_str(), flags | O_CREAT | O_EXCL, mode) : -1;
  if (fd >= 0 && created != nullptr) *created = true;
  if (fd < 0 && (!create || errno == EEXIST)) {
    // Not blocking: a planted FIFO would hold the open until a peer came.
    fd = openat(dir_fd, name.c_str(), flags | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) fd = fail(fd, EPERM);
    if (fd >= 0 && fcntl(fd, F_SETFL, access & O_APPEND) != 0) fd = fail(fd, errno);
  }
  const int err = errno;
  close(dir_fd);
  errno = err;
  return fd;
}

int fp_open_debug_file(const std::string &host_path, mode_t mode, bool append, bool narrow) {
  bool created = false;
  int fd = fp_open_plain_file(host_path, O_WRONLY | (append ? O_APPEND : 0), true, mode, &created);
  // Emptied last, so a failure before it leaves the file as it was.
  if (fd >= 0 && !created && ((narrow && fchmod(fd, mode) != 0) || (!append && ftruncate(fd, 0) != 0)))
    fd = fail(fd, errno);
  return fd;
}
