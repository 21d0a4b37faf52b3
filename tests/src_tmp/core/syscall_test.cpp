#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

#include "fen_syscall.h"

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

TEST(Syscall, AffinityReadsBackThroughTheKernel) {
  AffinityGuard guard;
  std::vector<int> allowed;
  for (int cpu = 0; cpu < 32; ++cpu)
    if (CPU_ISSET(cpu, &guard.saved)) allowed.push_back(cpu);
  ASSERT_FALSE(allowed.empty());

  fen_Uint32 all = 0;
  for (int cpu : allowed) {
    all |= 1u << cpu;
    ASSERT_EQ(fen_Syscall_setThreadAffinityMask(nullptr, 1u << cpu), FEN_OK) << cpu;
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1) << cpu;
    EXPECT_TRUE(CPU_ISSET(cpu, &now)) << cpu;
  }
  // A mask of every allowed CPU; bits of CPUs the process may not use are
  // dropped by the kernel.
  ASSERT_EQ(fen_Syscall_setThreadAffinityMask(nullptr, 0xFFFFFFFFu), FEN_OK);
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
  for (int cpu = 0; cpu < 32; ++cpu) EXPECT_EQ(CPU_ISSET(cpu, &now) != 0, ((all >> cpu) & 1u) != 0) << cpu;
}

TEST(Syscall, EmptyMaskIsRefusedAndLeavesTheAffinity) {
  AffinityGuard guard;
  EXPECT_EQ(fen_Syscall_setThreadAffinityMask(nullptr, 0), FEN_ERROR_SYSCALL);
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
  EXPECT_TRUE(CPU_EQUAL(&now, &guard.saved));
}

}  // namespace
