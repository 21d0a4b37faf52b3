// Files the HAL writes into its debug directory (statistics, images, the
// log). That directory lies in shared storage, where other apps may plant
// links or special files in the HAL's way.
#pragma once

#include <sys/types.h>

#include <string>

// Opens host_path for writing: relative to its folder, itself opened with
// O_DIRECTORY|O_NOFOLLOW, and with O_NOFOLLOW. A missing file is made with
// O_EXCL and mode; an existing one must be a regular file with one link,
// and is then truncated (unless append) and, with narrow, given mode. The
// descriptor (blocking, close-on-exec), or -1 with errno (ELOOP for a link,
// EPERM for anything but a plain file), nothing changed then.
int fp_open_debug_file(const std::string &host_path, mode_t mode, bool append, bool narrow);
