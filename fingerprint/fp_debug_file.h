// Files the HAL keeps beside others' files: those it writes into its debug
// directory (statistics, images, the log), which lies in shared storage,
// and the template helper files next to the templates. Other apps may plant
// links or special files in the HAL's way there.
#pragma once

#include <sys/types.h>

#include <string>

// Opens host_path with access (O_RDONLY, O_WRONLY or O_RDWR, optionally
// O_APPEND) relative to its folder, itself opened with
// O_DIRECTORY|O_NOFOLLOW, and with O_NOFOLLOW. With create a missing file
// is made with O_EXCL and mode (*created, when given, tells whether it
// was); an existing file must be a regular file with one link. The
// descriptor (blocking, close-on-exec, at offset 0), or -1 with errno
// (ENOENT for a missing file without create, ELOOP for a link, EPERM for
// anything but a plain file).
int fp_open_plain_file(const std::string &host_path, int access, bool create, mode_t mode, bool *created = nullptr);

// Opens host_path for writing as fp_open_plain_file does, creating it with
// mode when missing; an existing file is truncated (unless append) and,
// with narrow, given mode. The descriptor, or -1 with errno as above,
// nothing changed then.
int fp_open_debug_file(const std::string &host_path, mode_t mode, bool append, bool narrow);
