// DIAG packet library: start-up and console switch (stand-in).
//
// Transport of this stand-in: when the environment variable FEN_DIAG_SOCKET
// names a path, Diag_LSM_Init listens on a Unix stream socket at that path
// (a test puts it under its temporary device root) and serves it on the
// library's own dispatch thread, one request at a time. Each request is a
// u32 little-endian length followed by the packet; each answer is one
// outcome byte (0 a response follows, 1 the handler sent no response, 2 no
// handler is registered for the packet), a u32 little-endian length and the
// response bytes (length 0 unless the outcome is 0). A connection may carry
// any number of requests. Without FEN_DIAG_SOCKET nothing listens; tests
// deliver packets in-process through <diag_test_hooks.h>.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the library ready. init_params is unused (callers pass NULL).
// Returns true when ready; false when the test hook says so or when the
// socket named by FEN_DIAG_SOCKET cannot be bound. Calling it again after a
// success changes nothing and returns true.
bool Diag_LSM_Init(unsigned char *init_params);

// 0: the caller mirrors its log lines to standard output; anything else:
// it does not. Starts at 0.
extern int diag_disable_console;

#ifdef __cplusplus
}
#endif
