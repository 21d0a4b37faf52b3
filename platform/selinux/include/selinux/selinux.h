// SELinux process attributes (stand-in): the exec context of the calling
// thread, applied to the programs it starts next.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets the context that the calling thread's next exec runs in; NULL
// returns to the default (the policy's transition). 0 on success, -1 with
// errno set on failure.
int setexeccon(const char *context);

#ifdef __cplusplus
}
#endif
