// Client library of the secure execution environment: loads a trusted
// application from a firmware directory into the environment, opens a
// session with a shared buffer and runs commands in the application.
//
// A command and its answer travel through the session's shared buffer: the
// caller writes the command into one part of it and names another part for
// the answer; VSEECom_send_cmd returns when the application has written its
// answer there. What the bytes mean is agreed between the caller and the
// application.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One session. Its first member is the session's shared buffer (of the size
// asked for at start); the library keeps the rest of the session behind it.
struct VSEECom_handle {
  unsigned char *ion_sbuffer;
};

// What VSEECom_get_app_info tells about the loaded application.
struct VSEECom_app_info {
  uint8_t is_64bit;  // non-zero for a 64-bit application
  uint8_t reserved[31];
};

// Loads the application `appname` from the directory `path` and opens a
// session with a zeroed shared buffer of sb_length bytes. 0 with *handle
// set; otherwise *handle is left unchanged and the result is -EINVAL (null
// argument, empty name or zero size), -ENOENT (no such application in that
// directory), -ENOMEM or -EIO (the environment refused to start it).
int VSEECom_start_app(struct VSEECom_handle **handle, const char *path, const char *appname, uint32_t sb_length);

// Closes the session and frees its shared buffer; *handle becomes null. 0,
// or -EINVAL for a null or unknown session (nothing changes).
int VSEECom_shutdown_app(struct VSEECom_handle **handle);

// Fills info for the session's application. 0, -EINVAL for null arguments
// or an unknown session, -EIO when the environment does not answer.
int VSEECom_get_app_info(struct VSEECom_handle *handle, struct VSEECom_app_info *info);

// Runs one command: the application reads send_len bytes at send_buf and
// writes its answer into the rsp_len bytes at rsp_buf. Both areas must lie
// inside the session's shared buffer. 0 when the application has answered;
// -EINVAL for an unknown session or areas outside the buffer (nothing is
// run); -EIO when the call into the environment failed (the answer area is
// then left as it was).
int VSEECom_send_cmd(struct VSEECom_handle *handle, const void *send_buf, uint32_t send_len, void *rsp_buf,
                     uint32_t rsp_len);

#ifdef __cplusplus
}
#endif
