// The two system calls the worker pools need: how many processors there are
// and which of them the calling thread may run on.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

// sysconf(_SC_NPROCESSORS_CONF), at least 1. env is not used (may be NULL).
FEN_API fen_Int32 fen_Syscall_getNumberOfProcessors(fen_Env *env);

// Pins the calling thread to the CPUs whose bits are set in mask (bit i is
// CPU i) through sched_setaffinity with pid 0. env is not used (may be NULL).
// FEN_OK, or FEN_ERROR_SYSCALL when the kernel refuses the mask (no set bit
// names a CPU this process may use, or the call is not permitted); the
// thread's affinity is then unchanged.
FEN_API fen_Result fen_Syscall_setThreadAffinityMask(fen_Env *env, fen_Uint32 mask);

FEN_EXTERN_C_END
