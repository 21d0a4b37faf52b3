// fen_VIRoreTeam: helpers held on the pool's workers, one claim word per
// run, spin-then-futex waits.
#include "fen_virore_grid_team.h"

#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "concurrent/fen_atomic.h"
#include "concurrent/fen_spin.h"
#include "fen_libc.h"

using fen_concurrent::cpuRelax;
using fen_concurrent::futexWait;
using fen_concurrent::futexWakeAll;
using fen_concurrent::ld;
using fen_concurrent::nowNsec;
using fen_concurrent::st;

namespace {

// The claim word: run tag (24 bits), index count (20 bits), next index (20
// bits). A helper claims by compare-and-swap, so an index is only ever
// claimed for the run that published it: a helper that read the word of an
// earlier run fails its swap once the caller has published a new one. The
// caller publishes the next run only after every index of the current one
// has finished, so a successful claim also pins the run's fn and arg.
constexpr int kNextBits = 20, kCountBits = 20;
constexpr fen_Uint64 kFieldMask = (1u << 20) - 1;
static_assert(FEN_VIRORE_TEAM_MAX_COUNT == kFieldMask, "count field");

fen_Uint64 claimWord(fen_Uint64 tag, fen_Uint64 count, fen_Uint64 next) {
  return (tag << (kNextBits + kCountBits)) | (count << kNextBits) | next;
}
fen_Int32 countOf(fen_Uint64 w) { return (fen_Int32)((w >> kNextBits) & kFieldMask); }
fen_Int32 nextOf(fen_Uint64 w) { return (fen_Int32)(w & kFieldMask); }

// How long a helper polls for the next run before it sleeps: well past the
// caller's serial work between two evaluations (tens of microseconds), as
// a wake-up costs about as much again.
constexpr fen_Int64 kHelperSpinNsec = 300000;
// How long the caller polls for the stragglers of a run before it yields
// its processor between looks.
constexpr fen_Int64 kCallerSpinNsec = 200000;
// A helper with no run for this long leaves; the team carries on with
// fewer members.
constexpr fen_Int64 kIdleLimitNsec = 2000000000;
constexpr fen_Int64 kSleepSliceNsec = 100000000;
constexpr int kRoundsPerClockRead = 32;

}  // namespace

struct fen_VIRoreTeam {
  // Read by every member at every claim.
  alignas(64) fen_Uint64 claim;
  // Written once per run by the caller, read after a successful claim.
  alignas(64) fen_VIRoreTeamFn fn;
  void *arg;
  fen_Int32 members;
  fen_Int32 quit;     // atomic: helpers leave
  fen_Int32 stopped;  // caller only: no further runs
  fen_Int32 timeout_msec;
  fen_Uint64 tag;     // caller only: the current run's tag
  fen_Env *env;
  fen_Pel *pel;
  fen_PelEvent event;
  void *block;        // the arena block the team sits in
  // Written by members as they finish indices.
  alignas(64) fen_Int32 done;
  fen_Result status;
  // Written as helpers arrive, sleep and wake.
  alignas(64) fen_Uint32 futex;  // bumped at every run and at quit
  fen_Int32 sleepers;
  fen_Int32 joined;
};

namespace {

// Claims and runs indices of the published run until none is left. The
// caller's member runs this too.
void work(fen_VIRoreTeam *t, fen_Int32 member) {
  fen_Uint64 w = ld(&t->claim);
  while (nextOf(w) < countOf(w)) {
    if (!__atomic_compare_exchange_n(&t->claim, &w, w + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
    const fen_Result r = t->fn(t->arg, nextOf(w), member);
    if (r != FEN_OK) __atomic_fetch_or(&t->status, r, __ATOMIC_RELAXED);
    __atomic_fetch_add(&t->done, 1, __ATOMIC_RELEASE);
    w = ld(&t->claim);
  }
}

bool hasWork(const fen_VIRoreTeam *t) {
  const fen_Uint64 w = ld(&t->claim);
  return nextOf(w) < countOf(w);
}

// Waits for a run or quit; false when the idle limit passed first.
bool awaitRun(fen_VIRoreTeam *t) {
  const fen_Int64 start = nowNsec();
  for (;;) {
    for (int i = 0; i < kRoundsPerClockRead; ++i) {
      if (ld(&t->quit) || hasWork(t)) return true;
      cpuRelax();
    }
    const fen_Int64 idle = nowNsec() - start;
    if (idle >= kIdleLimitNsec) return false;
    if (idle < kHelperSpinNsec) continue;
    // Announce the sleep, then look again: the caller bumps the word after
    // publishing and wakes when it sees a sleeper, so either this look sees
    // the run or the wait returns at once or is woken.
    __atomic_fetch_add(&t->sleepers, 1, __ATOMIC_SEQ_CST);
    const fen_Uint32 seen = __atomic_load_n(&t->futex, __ATOMIC_SEQ_CST);
    if (!ld(&t->quit) && !hasWork(t)) futexWait(&t->futex, seen, kSleepSliceNsec);
    __atomic_fetch_sub(&t->sleepers, 1, __ATOMIC_SEQ_CST);
  }
}

fen_Result helperBody(void *arg, fen_Int32, const fen_PelContext *) {
  fen_VIRoreTeam *t = static_cast<fen_VIRoreTeam *>(arg);
  const fen_Int32 member = __atomic_add_fetch(&t->joined, 1, __ATOMIC_ACQ_REL);
  if (member >= t->members) return FEN_OK;
  while (!ld(&t->quit) && awaitRun(t)) work(t, member);
  return FEN_OK;
}

fen_Result helperDriver(const fen_PelContext *ctx, void *arg, fen_Int32 *next, fen_Int32 end, fen_Uint32 mask,
                        fen_Int32 *bound) {
  return fen_PelDrive<helperBody>(ctx, arg, next, end, mask, bound);
}

const fen_PelKernel kHelperKernel = {helperDriver, {.each = helperBody}, FEN_PEL_MODE_EACH};

void wake(fen_VIRoreTeam *t) {
  __atomic_fetch_add(&t->futex, 1u, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&t->sleepers, __ATOMIC_SEQ_CST) > 0) futexWakeAll(&t->futex);
}

// Helpers leave; returns the wait for their tasks.
fen_Result dismiss(fen_VIRoreTeam *t) {
  if (t->stopped) return FEN_OK;
  t->stopped = 1;
  st(&t->quit, 1);
  wake(t);
  fen_Result ret = fen_Pel_waitForEvents(t->pel, 1, &t->event);
  ret |= fen_Pel_releaseEvent(t->pel, t->event);
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_VIRoreTeam_start(fen_VIRoreTeam **team, fen_Env *env, fen_Pel *pel) {
  if (team == nullptr) return FEN_ERROR_PARAM;
  *team = nullptr;
  const fen_Int32 members = fen_Pel_getNumberOfWorkers(pel);
  if (pel == nullptr || members < 2) return FEN_ERROR_PARAM;
  fen_PelParams params;
  fen_Result ret = fen_Pel_getParams(pel, &params);
  if (FEN_IS_ERROR(ret)) return ret;
  void *block = fen_malloc(env, (fen_Uint32)(sizeof(fen_VIRoreTeam) + 64));
  if (block == nullptr) return FEN_ERROR_MALLOC;
  void *aligned = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(block) + 63) & ~(uintptr_t)63);
  memset(aligned, 0, sizeof(fen_VIRoreTeam));
  fen_VIRoreTeam *t = new (aligned) fen_VIRoreTeam();
  t->members = members;
  t->timeout_msec = params.timeout_msec > 0 ? params.timeout_msec : 3000;
  t->env = env;
  t->pel = pel;
  t->block = block;
  // One task per worker: each worker's own slice then holds one, so every
  // background worker joins at once; the task left in the caller's slice
  // runs when the caller waits at the stop and leaves at once.
  ret = fen_Pel_enqueueKernel(pel, &kHelperKernel, t, members, 0, nullptr, &t->event);
  if (FEN_IS_ERROR(ret)) {
    fen_free(env, block);
    return ret;
  }
  *team = t;
  return FEN_OK;
}

fen_Int32 fen_VIRoreTeam_getMembers(const fen_VIRoreTeam *team) {
  return team != nullptr && !team->stopped ? team->members : 0;
}

fen_Result fen_VIRoreTeam_run(fen_VIRoreTeam *t, fen_VIRoreTeamFn fn, void *arg, fen_Int32 count) {
  if (t == nullptr || fn == nullptr || count < 0 || count > FEN_VIRORE_TEAM_MAX_COUNT) return FEN_ERROR_PARAM;
  if (t->stopped) return FEN_ERROR_STATE;
  if (count == 0) return FEN_OK;
  t->fn = fn;
  t->arg = arg;
  st(&t->done, 0);
  st(&t->status, (fen_Result)FEN_OK);
  t->tag = (t->tag + 1) & ((1u << 24) - 1);
  st(&t->claim, claimWord(t->tag, (fen_Uint64)count, 0));
  wake(t);
  work(t, 0);
  // Every index is claimed; wait for the ones still running elsewhere.
  if (ld(&t->done) != count) {
    const fen_Int64 start = nowNsec(), limit = (fen_Int64)t->timeout_msec * 1000000;
    fen_Int32 rounds = 0;
    while (ld(&t->done) != count) {
      if (++rounds < kRoundsPerClockRead) {
        cpuRelax();
        continue;
      }
      rounds = 0;
      const fen_Int64 waited = nowNsec() - start;
      if (waited > limit) {
        // The straggler may still write what the run's indices write: the
        // stop returns only once no helper runs.
        (void)dismiss(t);
        return FEN_ERROR_TIMEOUT;
      }
      if (waited > kCallerSpinNsec) sched_yield();
    }
  }
  return ld(&t->status);
}

fen_Result fen_VIRoreTeam_stop(fen_VIRoreTeam **team) {
  if (team == nullptr) return FEN_ERROR_PARAM;
  fen_VIRoreTeam *t = *team;
  if (t == nullptr) return FEN_OK;
  const fen_Result ret = dismiss(t);
  fen_Env *env = t->env;
  void *block = t->block;
  t->~fen_VIRoreTeam();
  fen_free(env, block);
  *team = nullptr;
  return ret;
}

}  // extern "C"
