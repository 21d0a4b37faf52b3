#include "fen_syscall.h"

#include <sys/syscall.h>
#include <unistd.h>

extern "C" {

fen_Int32 fen_Syscall_getNumberOfProcessors(fen_Env *) {
  long n = sysconf(_SC_NPROCESSORS_CONF);
  if (n < 1) return 1;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)n;
}

fen_Result fen_Syscall_setThreadAffinityMask(fen_Env *, fen_Uint32 mask) {
  // The 32-bit mask widened to one kernel word: the kernel reads whole
  // words on some 64-bit hosts (and under user-mode emulation), and clears
  // the CPUs above the given length either way.
  unsigned long word = mask;
  if (syscall(SYS_sched_setaffinity, 0, sizeof(word), &word) != 0) return FEN_ERROR_SYSCALL;
  return FEN_OK;
}

}  // extern "C"
