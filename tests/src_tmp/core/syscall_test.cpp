#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "fen_syscall.h"
#include "fen_test_cpus.h"

namespace {

// Restores the thread's affinity when a test leaves.
struct AffinityGuard {
  AffinityGuard() { EXPECT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0); }
  ~AffinityGuard() { sched_setaffinity(0, sizeof(saved), &saved); }
  cpu_set_t saved;
};

TEST(Syscall, ProcessorCountIsTheConfiguredCountAndAtLeastOne) {
  long expected = sysconf(_SC_NPROCESSORS_CONF);
  fen_Int32 n = fen_Syscall_getNumberOfProcessors(nullptr);
  EXPECT_GE(n, 1);
  EXPECT_EQ(n, expected < 1 ? 1 : expected);
}

// What a mask reads back as is the kernel's: its CPUs that this process may
// use (its cpuset, not the mask the thread started with); a mask holding none
// of them is refused and leaves the affinity.
TEST(Syscall, AffinityReadsBackThroughTheKernel) {
  AffinityGuard guard;
  const cpu_set_t permitted = fen_test::permittedCpusBelow32();
  ASSERT_GT(CPU_COUNT(&permitted), 0);

  for (int cpu = 0; cpu < 32; ++cpu) {
    cpu_set_t before, now;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    if (!CPU_ISSET(cpu, &permitted)) {
      EXPECT_EQ(fen_Syscall_setThreadAffinityMask(nullptr, 1u << cpu), FEN_ERROR_SYSCALL) << cpu;
      ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
      EXPECT_TRUE(CPU_EQUAL(&now, &before)) << cpu;
      continue;
    }
    ASSERT_EQ(fen_Syscall_setThreadAffinityMask(nullptr, 1u << cpu), FEN_OK) << cpu;
    ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1) << cpu;
    EXPECT_TRUE(CPU_ISSET(cpu, &now)) << cpu;
  }
  // Every bit set: the bits of CPUs the process may not use are dropped.
  ASSERT_EQ(fen_Syscall_setThreadAffinityMask(nullptr, 0xFFFFFFFFu), FEN_OK);
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) EXPECT_EQ(CPU_ISSET(cpu, &now) != 0, CPU_ISSET(cpu, &permitted) != 0) << cpu;
}

TEST(Syscall, EmptyMaskIsRefusedAndLeavesTheAffinity) {
  AffinityGuard guard;
  EXPECT_EQ(fen_Syscall_setThreadAffinityMask(nullptr, 0), FEN_ERROR_SYSCALL);
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
  EXPECT_TRUE(CPU_EQUAL(&now, &guard.saved));
}

}  // namespace
