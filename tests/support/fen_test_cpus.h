// The CPUs a thread of this process may be bound to, for tests that set
// affinity masks. The kernel keeps, of a requested mask, the CPUs that are
// online and in the process's cpuset, whatever mask the thread had before
// (taskset narrows only the starting mask): a one-CPU request succeeds
// exactly for those.
#pragma once

#include <sched.h>

#include <thread>

namespace fen_test {

// Probed on a thread of its own: the caller's mask is left as it was.
inline cpu_set_t permittedCpus() {
  cpu_set_t permitted;
  CPU_ZERO(&permitted);
  std::thread([&permitted] {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) == 0) CPU_SET(cpu, &permitted);
    }
  }).join();
  return permitted;
}

// What the kernel makes of a request for every CPU of a 32-bit mask.
inline cpu_set_t permittedCpusBelow32() {
  cpu_set_t s = permittedCpus();
  for (int cpu = 32; cpu < CPU_SETSIZE; ++cpu) CPU_CLR(cpu, &s);
  return s;
}

}  // namespace fen_test
