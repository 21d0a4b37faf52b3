#include "concurrent/fen_pel.h"

#include <algorithm>
#include <string.h>

#include "concurrent/fen_atomic.h"
#include "concurrent/fen_spin.h"
#include "fen_check.h"
#include "fen_libc.h"

namespace {

using Work = fen_PelWork;
using Node = fen_PelWaitNode;
using Slice = fen_PelSlice;
using Priv = fen_PelPrivate;

constexpr fen_Uint32 kSlotMask = FEN_PEL_NUM_WORKS - 1;
static_assert((FEN_PEL_NUM_WORKS & kSlotMask) == 0, "slot count must be a power of two");
constexpr fen_Int32 kStarted = 1;
constexpr fen_Int32 kAll = -1;  // wait for every work enqueued
// A cancelled kernel's slices are set past any end; drivers that claim from
// them find nothing and thieves find nothing to steal.
constexpr fen_Int32 kExhausted = 0x60000000;
static_assert(kExhausted > FEN_PEL_MAX_TASKS, "exhausted mark must exceed every end");

Work *const kTaken = reinterpret_cast<Work *>(1);
Node *const kComplete = reinterpret_cast<Node *>(1);

// The express lane's run word: the run number above kLaneRunShift, then the
// open bit (workers may join), the bit of a caller asleep on the word, and
// the count of workers inside. A worker joins by adding 1 and stays only
// if the word it added to held the open run it had seen; otherwise it takes
// the 1 back at once, so it never works in a run its caller has closed. The
// caller returns once the count is 0, and a caller publishing the next run
// keeps the count, which such a late worker may still hold for a moment.
constexpr fen_Uint32 kLaneCount = 0x3F, kLaneAsleep = 0x40, kLaneOpen = 0x80;
constexpr int kLaneRunShift = 8;
static_assert(FEN_PEL_MAX_WORKERS <= kLaneCount, "every worker fits the lane's count");
// The event in a lane run's context: drivers see a shared counter, and no
// caller holds it as a handle.
constexpr fen_PelEvent kLaneEvent = ~0u;
// How often a caller that cancelled a lane run looks whether its workers
// have left.
constexpr fen_Int64 kDrainSliceNsec = 10000000;

using fen_concurrent::cpuRelax;
using fen_concurrent::futexWait;
using fen_concurrent::futexWakeAll;
using fen_concurrent::ld;
using fen_concurrent::nowNsec;
using fen_concurrent::spinUntil;
using fen_concurrent::st;

// Pause rounds of a thread that finds a pool lock busy before it sleeps in
// the mutex.
constexpr int kSpinRounds = 4000;
// How long a waiting caller polls for a completion before sleeping: it has
// nothing else to run, and waking it costs the completing worker a system
// call and the caller the wake-up.
constexpr fen_Int32 kWaitSpinNsec = 100000;
// A thief leaves a slice whose worker is still at it alone once no more
// than 1/kStealFloorShare of an even slice is left there: the rows it would
// take sit in the owner's cache, and taking them back and forth between
// calls (each worker usually gets the same slice) cost more than the
// imbalance it evens out (measured on the row kernel at 2 and 4 workers).
// A slice without its worker is taken down to the last index, and small
// kernels (under kStealFloorShare indices per worker) are stolen as finely
// as ever. On the express lane, where the run is the only work and its
// caller watches for stalls, a working owner keeps its whole slice: every
// steal there moved rows out of the owner's cache and back on the next
// call, and the row kernel at 2 and 4 workers ran faster with none (its
// owners finish within about a microsecond of each other when none is
// held up, and one held up for kStallNsec has its rest taken as before).
constexpr fen_Int32 kStealFloorShare = 8;
// How long a thief waits for such an owner to claim its next index before
// it takes from the owner's range after all.
constexpr fen_Int32 kStallNsec = 20000;
constexpr int kWatchRounds = 32;
// Pause rounds a thief waits for another one to finish stealing (a steal
// holds lock_steal for a compare-and-swap and a few stores).
constexpr int kStealWaitRounds = 32;

// The pool's locks are held for a few instructions at a time; a thread that
// finds one busy tries again, backing off, for a while before it sleeps in
// the mutex.
fen_Result lockPool(fen_Lock *lock) {
  int pause = 1;
  for (int spent = 0; spent < kSpinRounds; spent += pause) {
    fen_Int32 locked = 0;
    fen_Result r = fen_Lock_tryLock(lock, &locked);
    if (r != FEN_OK) return r;
    if (locked) return FEN_OK;
    for (int i = 0; i < pause; ++i) cpuRelax();
    if (pause < 64) pause *= 2;
  }
  return fen_Lock_lock(lock);
}

fen_Pel *pelOf(Priv *p) { return reinterpret_cast<fen_Pel *>(reinterpret_cast<char *>(p) - offsetof(fen_Pel, p)); }

bool isStarted(const Priv *p) { return (ld(&p->state) & kStarted) != 0; }

Work *slotOf(Priv *p, fen_PelEvent ev) { return &p->works[ev & kSlotMask]; }

// A slot is in use while its handle's low bits name it.
bool inUse(Priv *p, const Work *w) {
  return (ld(&w->event) & kSlotMask) == (fen_Uint32)(w - p->works);
}

bool isComplete(const Work *w) { return ld(&w->waiters) == kComplete; }

bool isTaken(const Work *w) { return ld(&w->next) == kTaken; }

// The caller's worker id: a background worker's own, 0 for any other thread
// when the caller joins, otherwise -1 (the thread only waits).
fen_Int32 workerIdOf(Priv *p) {
  const fen_Uint64 self = fen_Thread_getId();
  const fen_PelWorkerEntry *beg = p->worker_table, *end = beg + p->num_remote_workers;
  const fen_PelWorkerEntry *it =
      std::lower_bound(beg, end, self, [](const fen_PelWorkerEntry &e, fen_Uint64 id) { return e.thread_id < id; });
  if (it != end && it->thread_id == self) return it->worker_id;
  return p->params.caller_joins ? 0 : -1;
}

// ---------------------------------------------------------------- ready list

// Under lock_ready_list.
void readyAppend(Priv *p, Work *w) {
  st(&w->next, (Work *)nullptr);
  if (p->ready_head == nullptr) {
    st(&p->ready_head, w);
  } else {
    st(&p->ready_tail->next, w);
  }
  p->ready_tail = w;
}

// Under lock_ready_list: takes w off the ready list wherever it stands.
void readyUnlink(Priv *p, Work *w) {
  Work *prev = nullptr;
  for (Work *x = p->ready_head; x != nullptr && x != w; x = ld(&x->next)) prev = x;
  if (prev == nullptr && p->ready_head != w) return;  // not on the list yet
  Work *next = ld(&w->next);
  if (prev == nullptr) {
    st(&p->ready_head, next);
  } else {
    st(&prev->next, next);
  }
  if (p->ready_tail == w) p->ready_tail = prev;
  st(&w->next, kTaken);
  __atomic_fetch_add(&p->num_taken, 1, __ATOMIC_ACQ_REL);
}

void prepareSlices(Priv *p, Work *w);
void exhaustAll(Priv *p, Work *w);

// Sleeping workers are woken after the list's lock is given up: woken under
// it, each would find the lock held and sleep again in the mutex, costing
// the attaching thread a second wake-up per worker. A thread that checks
// the list under the lock either sees the work or already waits for the
// signal, so none is lost.
fen_Result attachToReadyList(Priv *p, Work *w) {
  fen_Result ret = FEN_OK;
  bool was_empty;
  FEN_CHECK(ret, lockPool(&p->lock_ready_list), L_end);
  was_empty = p->ready_head == nullptr;
  if (w->num_tasks > 0 && w->f != nullptr) {
    // A kernel's slices are laid before any worker can enter it. One that
    // failed before it started (a failed prerequisite) is cancelled and runs
    // no index; a failure of one of its own indices does not stop the others.
    prepareSlices(p, w);
    if (ld(&w->status) != FEN_OK) {
      __atomic_fetch_or(&w->status, FEN_STATUS_CANCELLED, __ATOMIC_ACQ_REL);
      exhaustAll(p, w);
    }
  }
  st(&w->inside, 1);  // the list's reference
  readyAppend(p, w);
  ret |= fen_Lock_unlock(&p->lock_ready_list);
  if (was_empty) ret |= fen_Condition_signalAll(&p->cond_ready_list_not_empty);
L_end:
  return ret;
}

// ---------------------------------------------------------------- slots

// Under lock_work.
void freeSlot(Priv *p, Work *w) {
  st(&w->event, ld(&w->event) + 1);
  ++p->num_free_works;
}

// Completion of w, under lock_work: waiting works inherit its status and
// become ready when it was their last prerequisite.
fen_Result completeWork(Priv *p, Work *w) {
  fen_Result ret = FEN_OK;
  Node *n = w->waiters;
  while (n != nullptr) {
    Node *next = n->next;
    Work *d = n->work;
    __atomic_fetch_or(&d->status, ld(&w->status), __ATOMIC_ACQ_REL);
    if (--d->pending == 0) {
      st(&d->ready, 1);
      ret |= attachToReadyList(p, d);
    }
    n->next = p->free_nodes;
    p->free_nodes = n;
    n = next;
  }
  w->waiters_tail = nullptr;
  if (w->unheld) p->unheld_status |= ld(&w->status);
  st(&w->waiters, kComplete);
  __atomic_fetch_add(&p->num_completed, 1, __ATOMIC_ACQ_REL);
  ret |= fen_Condition_signalAll(&p->cond_work_complete);
  if (w->refcount == 0) freeSlot(p, w);
  return ret;
}

fen_Result completeWorkLocked(Priv *p, Work *w) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, lockPool(&p->lock_work), L_end);
  ret |= completeWork(p, w);
  ret |= fen_Lock_unlock(&p->lock_work);
L_end:
  return ret;
}

// ---------------------------------------------------------------- slices

void setSlice(Slice *s, fen_Int32 next, fen_Int32 end) {
  st(&s->end, end);
  st(&s->next, next);
}

fen_Int32 remaining(const Slice *s) { return ld(&s->end) - ld(&s->next); }

// The exhausted word of a kernel: one bit per slice, set by the slice's
// worker once it has nothing left there and cleared before it installs a
// stolen range. A thief reads the word before the slices, whose lines the
// workers write at every index: once every other bit is set it is done
// without touching them. A bit read stale only hides a range from thieves
// for a moment; its owner runs it either way.
fen_Uint32 sliceBit(fen_Int32 k) { return 1u << k; }
fen_Uint32 allSlices(fen_Int32 c) { return c >= 32 ? ~0u : sliceBit(c) - 1; }
static_assert(FEN_PEL_MAX_WORKERS <= 32, "one exhausted bit per slice");

// A kernel of n indices over a chunk of slices: all in slice 0 with the
// shared counter, else the even split.
void laySlices(Priv *p, Slice *chunk, fen_Int32 n) {
  const fen_Int32 c = p->params.num_cores;
  if (p->params.shared_counter) {
    setSlice(&chunk[0], 0, n);
    for (fen_Int32 k = 1; k < c; ++k) setSlice(&chunk[k], 0, 0);
    return;
  }
  const fen_Int32 q = n / c, r = n % c;
  fen_Int32 acc = 0, start = 0;
  for (fen_Int32 k = 0; k < c; ++k) {
    acc += r;
    fen_Int32 size = q;
    if (acc >= c) {
      acc -= c;
      ++size;
    }
    setSlice(&chunk[k], start, start + size);
    start += size;
  }
}

// Under lock_ready_list, as the kernel is attached.
void prepareSlices(Priv *p, Work *w) {
  Slice *chunk = p->free_slices;
  setSlice(&w->spare_slice, 0, w->num_tasks);
  st(&w->exhausted, 0u);
  if (chunk == nullptr) return;  // every chunk busy: all workers share the spare slice
  memcpy(&p->free_slices, static_cast<const void *>(chunk), sizeof(Slice *));
  w->slices = chunk;
  laySlices(p, chunk, w->num_tasks);
}

void returnSlices(Priv *p, Work *w) {
  if (w->slices == nullptr) return;
  memcpy(static_cast<void *>(w->slices), &p->free_slices, sizeof(Slice *));
  p->free_slices = w->slices;
  w->slices = nullptr;
}

// What a thief does once only ranges that working owners hold are left:
// leave them, wait beside them (taking from an owner that stalls), or take
// from them at once (a stall was seen already).
enum class Held { kLeave, kWatch, kTake };

struct Runner {
  Priv *p;
  Work *w;
  fen_PelContext ctx;
  fen_Uint32 mask;
  fen_Int32 bound;
  fen_Result result;
  Held held_ranges;

  void run(Slice *s) {
    fen_Int32 end = ld(&s->end);
    if (ld(&s->next) < end) result |= w->f(&ctx, w->kernel_arg, &s->next, end, mask, &bound);
  }

  // Own slice first, then steal half of the largest remaining slice until
  // nothing is left. A guest (a second thread acting as an id already
  // inside) never installs into the shared slice of its id.
  void runStealing(fen_Int32 id) {
    Slice *own = &w->slices[id];
    const bool guest = __atomic_exchange_n(&own->busy, 1, __ATOMIC_ACQ_REL) != 0;
    if (!guest) {
      run(own);
      st(&own->next, w->num_tasks);
      __atomic_fetch_or(&w->exhausted, sliceBit(id), __ATOMIC_RELEASE);
    }
    steal(id, own, guest);
    if (!guest) st(&own->busy, 0);
  }

  void steal(fen_Int32 id, Slice *own, bool guest) {
    const fen_Int32 c = p->params.num_cores;
    Slice *slices = w->slices;
    const fen_Uint32 all = allSlices(c);
    const fen_Int32 n = w->num_tasks;
    fen_Int32 floor = n < c * kStealFloorShare || held_ranges == Held::kTake ? 0
                      : w == &p->lane                                   ? n / c + 1
                                                                        : n / (c * kStealFloorShare);
    for (;;) {
      const fen_Uint32 done = ld(&w->exhausted) | sliceBit(id);
      if (done == all) return;
      Slice *victim = nullptr, *held = nullptr;
      fen_Int32 best = 0;
      for (fen_Int32 k = id + 1; k < id + c; ++k) {
        const fen_Int32 at = k < c ? k : k - c;
        if ((done & sliceBit(at)) != 0) continue;
        Slice *s = &slices[at];
        fen_Int32 left = remaining(s);
        if (left <= best) continue;
        if (left <= floor && ld(&s->busy) != 0) {
          held = s;
        } else {
          best = left;
          victim = s;
        }
      }
      if (victim == nullptr) {
        if (held == nullptr || held_ranges == Held::kLeave) return;
        // Only ranges left to their working owners: watch one until its
        // range is claimed, and if its owner claims nothing for a while
        // (preempted, or a long index), take from it after all. The owner's
        // line is read only every kWatchRounds pauses, so that its claims
        // seldom miss.
        for (fen_Int32 seen = ld(&held->next); remaining(held) > 0; seen = ld(&held->next)) {
          int round = 0;
          if (!spinUntil([&] { return ++round % kWatchRounds == 0 && ld(&held->next) != seen; }, kStallNsec)) {
            floor = 0;
            break;
          }
        }
        continue;
      }
      // A thief that finds another one stealing waits on the flag alone for
      // a moment, then looks again: the slices change meanwhile, and a thief
      // preempted while it steals must not hold the others back when
      // nothing is left.
      if (ld(&p->stealing) != 0) {
        for (int i = 0; i < kStealWaitRounds && ld(&p->stealing) != 0; ++i) cpuRelax();
        continue;
      }
      fen_Int32 locked = 0;
      if (fen_Lock_tryLock(&p->lock_steal, &locked) != FEN_OK) return;
      if (!locked) {
        cpuRelax();
        continue;
      }
      st(&p->stealing, 1);
      fen_Int32 v = ld(&victim->next);
      const fen_Int32 e = ld(&victim->end);
      Slice local;
      Slice *mine = nullptr;
      for (int attempt = 0; attempt < 3 && v < e; ++attempt) {
        const fen_Int32 mid = (fen_Int32)(((fen_Int64)v + e + 1) >> 1);
        if (__atomic_compare_exchange_n(&victim->next, &v, mid, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
          mine = guest ? &local : own;
          if (!guest) __atomic_fetch_and(&w->exhausted, ~sliceBit(id), __ATOMIC_ACQ_REL);
          setSlice(mine, v, mid);
          break;
        }
      }
      st(&p->stealing, 0);
      fen_Lock_unlock(&p->lock_steal);
      if (mine != nullptr) {
        run(mine);
        if (!guest) {
          st(&own->next, w->num_tasks);
          __atomic_fetch_or(&w->exhausted, sliceBit(id), __ATOMIC_RELEASE);
        }
      }
    }
  }
};

void exhaust(Slice *s) { st(&s->next, kExhausted); }

// Under lock_ready_list: no further index of w is claimed.
void exhaustAll(Priv *p, Work *w) {
  exhaust(&w->spare_slice);
  st(&w->exhausted, ~0u);
  if (w->slices != nullptr)
    for (fen_Int32 k = 0; k < p->params.num_cores; ++k) exhaust(&w->slices[k]);
}

// For a kernel whose slices are laid: no index left to claim (read without a
// lock; a steal in flight may hide a range, which its thief still runs).
// Worker id's own slice is read first: it usually answers.
bool kernelExhausted(Priv *p, Work *w, fen_Int32 id) {
  if (w->slices == nullptr) return remaining(&w->spare_slice) <= 0;
  const fen_Int32 c = p->params.num_cores;
  const fen_Uint32 done = ld(&w->exhausted);
  if ((done & allSlices(c)) == allSlices(c)) return true;
  for (fen_Int32 k = 0; k < c; ++k) {
    const fen_Int32 at = (id + k) % c;
    if ((done & sliceBit(at)) == 0 && remaining(&w->slices[at]) > 0) return false;
  }
  return true;
}

// Runs w's driver as worker id. Called with no pool lock held. A thief that
// does not watch leaves owners their last ranges (the lane's workers: its
// caller watches).
fen_Result runWork(Priv *p, Work *w, fen_Int32 id, fen_Uint32 kernel_mask, fen_Uint32 task_mask,
                   Held held_ranges = Held::kWatch) {
  Runner r{p, w, {pelOf(p), id, w->num_tasks, ld(&w->event)}, 0, 1, FEN_OK, held_ranges};
  r.mask = w->num_tasks == 0 ? task_mask : kernel_mask;
  if (r.mask != 0) r.bound = fen_Syscall_setThreadAffinityMask(p->env, r.mask) == FEN_OK;
  if (w->num_tasks == 0) {
    Slice one = {0, 1, 0, {}};
    r.run(&one);
  } else if (w->slices == nullptr) {
    r.run(&w->spare_slice);
  } else if (p->params.shared_counter) {
    const fen_Int32 c = p->params.num_cores;
    for (fen_Int32 k = 0; k < c; ++k) r.run(&w->slices[(id + k) % c]);
  } else {
    r.runStealing(id);
  }
  return r.result;
}

// ---------------------------------------------------------------- express lane

// Where the lane's slice chunk starts: the last whole chunk of the slices.
fen_Int32 laneChunk(fen_Int32 workers) { return (FEN_PEL_NUM_SLICES / workers - 1) * workers; }

fen_Uint32 *laneWord(Priv *p) { return reinterpret_cast<fen_Uint32 *>(&p->lane.inside); }
fen_Uint32 runOf(fen_Uint32 word) { return word >> kLaneRunShift; }

// Whether the lane holds an open run this worker has not looked at yet. A
// sequentially consistent read: a worker going to sleep counts itself a
// sleeper first and then reads, a caller publishes and then reads the
// sleepers, so one of the two sees the other.
bool laneOffers(Priv *p, fen_Uint32 seen) {
  const fen_Uint32 word = __atomic_load_n(laneWord(p), __ATOMIC_SEQ_CST);
  return (word & kLaneOpen) != 0 && runOf(word) != seen;
}

// The last worker out of a closed run wakes its caller if it sleeps.
void leaveLane(Priv *p) {
  const fen_Uint32 v = __atomic_sub_fetch(laneWord(p), 1u, __ATOMIC_ACQ_REL);
  if ((v & kLaneCount) == 0 && (v & kLaneAsleep) != 0) futexWakeAll(laneWord(p));
}

// Joins the lane's open run as worker id unless this worker looked at it
// already (*seen becomes its number either way, so a run is looked at
// once). The lines the worker reads first in the run (the kernel's fields
// and its own slice, both written by the caller as it published) are
// fetched while the join's add waits for the run word.
bool joinLane(Priv *p, fen_Int32 id, fen_Uint32 *seen) {
  fen_Uint32 *word = laneWord(p);
  const fen_Uint32 v = ld(word);
  if ((v & kLaneOpen) == 0 || runOf(v) == *seen) return false;
  *seen = runOf(v);
  __builtin_prefetch(&p->lane.f, 0);
  __builtin_prefetch(&p->slices[laneChunk(p->params.num_cores) + id], 1);
  const fen_Uint32 was = __atomic_fetch_add(word, 1u, __ATOMIC_ACQ_REL);
  if ((was & kLaneOpen) != 0 && runOf(was) == *seen) return true;
  leaveLane(p);
  return false;
}

// A worker inside the lane's run: the kernel's results are its caller's.
void workOnLane(Priv *p, fen_Int32 id, fen_Uint32 kernel_mask, fen_Uint32 task_mask) {
  const fen_Result r = runWork(p, &p->lane, id, kernel_mask, task_mask, Held::kLeave);
  if (r != FEN_OK) __atomic_fetch_or(&p->lane.status, r, __ATOMIC_ACQ_REL);
  leaveLane(p);
}

// ---------------------------------------------------------------- worker loop

bool listDone(Priv *p, fen_Int32 n, const fen_PelEvent *list) {
  if (n == kAll) return ld(&p->num_taken) == ld(&p->num_enqueued);
  for (fen_Int32 i = 0; i < n; ++i) {
    Work *w = slotOf(p, list[i]);
    if (inUse(p, w) && !isTaken(w)) return false;
  }
  return true;
}

// Whether w is one of the listed works.
bool listed(Priv *p, const Work *w, fen_Int32 n, const fen_PelEvent *list) {
  for (fen_Int32 i = 0; i < n; ++i)
    if (slotOf(p, list[i]) == w && ld(&w->event) == list[i]) return true;
  return false;
}

// ---------------------------------------------------------------- joining

// Enters w if it is still ready. Its inside count only rises while above 0
// (the ready list holds one), so a work already completed, or a reused slot
// not yet ready, is never entered; a stale head pointer is harmless.
bool join(Work *w) {
  fen_Int32 v = ld(&w->inside);
  while (v > 0)
    if (__atomic_compare_exchange_n(&w->inside, &v, v + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return true;
  return false;
}

// Completes w once nobody is inside and it is off the list.
fen_Result finishWork(Priv *p, Work *w) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, lockPool(&p->lock_ready_list), L_end);
  returnSlices(p, w);
  ret |= fen_Lock_unlock(&p->lock_ready_list);
  ret |= completeWorkLocked(p, w);
L_end:
  return ret;
}

// Drops one reference to w; the last one completes it.
fen_Result leave(Priv *p, Work *w) {
  if (__atomic_fetch_sub(&w->inside, 1, __ATOMIC_ACQ_REL) != 1) return FEN_OK;
  return finishWork(p, w);
}

// Takes w off the ready list unless another thread did or is about to, and
// drops the list's reference. *mine: this call took it. Of the threads that
// leave a kernel together only the first takes the ready list's lock.
fen_Result retire(Priv *p, Work *w, bool *mine) {
  fen_Result ret = FEN_OK;
  *mine = false;
  // Read before the exchange: the leavers of a kernel find it set, and the
  // line stays shared until the work is taken off.
  if (isTaken(w) || ld(&w->retiring) != 0 || __atomic_exchange_n(&w->retiring, 1, __ATOMIC_ACQ_REL) != 0)
    return FEN_OK;
  FEN_CHECK(ret, lockPool(&p->lock_ready_list), L_end);
  if (!isTaken(w)) {
    readyUnlink(p, w);
    *mine = true;
  }
  ret |= fen_Lock_unlock(&p->lock_ready_list);
  if (*mine) ret |= leave(p, w);
L_end:
  return ret;
}

struct WorkerIds {
  fen_Int32 id;
  fen_Uint32 kernel_mask, task_mask;
};

// Works on w, which the caller has entered, then leaves it. A task (or a
// work with nothing to run) runs once, on the thread that takes it off the
// list; a kernel is shared by every worker that enters it and taken off by
// the first to leave, or by one that finds no index left. A thread that
// waits for w (awaited) lets the others leave first for a moment, so that
// it completes w itself: the pool's locks and lists stay in its cache and
// the workers leave with one atomic decrement each.
fen_Result workOn(Priv *p, Work *w, const WorkerIds &me, bool awaited) {
  fen_Result ret = FEN_OK;
  bool runs = true, mine = false;
  const bool kernel = w->num_tasks > 0 && w->f != nullptr;
  if (!kernel) {
    ret |= retire(p, w, &mine);
    runs = mine;
  } else if (kernelExhausted(p, w, me.id)) {
    runs = false;  // every index is claimed: running now would only delay the completion
  }
  if (runs && w->f != nullptr && !FEN_IS_ERROR(ret)) {
    if (!kernel && ld(&w->status) != FEN_OK) {
      __atomic_fetch_or(&w->status, FEN_STATUS_CANCELLED, __ATOMIC_ACQ_REL);
    } else {
      const fen_Result r = runWork(p, w, me.id, me.kernel_mask, me.task_mask);
      if (r != FEN_OK) __atomic_fetch_or(&w->status, r, __ATOMIC_ACQ_REL);
    }
  }
  if (kernel) ret |= retire(p, w, &mine);
  if (kernel && awaited) spinUntil([&] { return ld(&w->inside) == 1; }, kWaitSpinNsec);
  ret |= leave(p, w);
  return ret;
}

// No ready work: polls briefly, then sleeps until a work is attached (a
// background worker) or for the wait's time-out (a caller). false ends the
// worker loop, with *ret holding why.
bool idle(Priv *p, fen_Int32 n, const fen_PelEvent *list, fen_Uint32 lane_seen, fen_Result *ret) {
  const bool arrived = spinUntil([&] {
    if (ld(&p->ready_head) != nullptr) return true;
    return n == 0 ? laneOffers(p, lane_seen) : listDone(p, n, list) || !isStarted(p);
  }, n != 0 ? kWaitSpinNsec : p->spin_nsec);
  if (arrived) return true;
  fen_Result r = lockPool(&p->lock_ready_list);
  if (r != FEN_OK) {
    *ret |= r;
    return false;
  }
  // Everything is checked again under the lock before sleeping: between the
  // spin and the lock a listed work may have been attached and taken by
  // another worker, and taking a work signals nobody.
  bool go_on = true;
  if (p->ready_head != nullptr || (n != 0 && listDone(p, n, list))) {
    r = FEN_OK;
  } else if (n == 0) {
    // A lane run published before the count rose is seen here; one
    // published after it finds a sleeper and signals under this lock.
    __atomic_fetch_add(&p->lane.sleepers, 1, __ATOMIC_SEQ_CST);
    if (!laneOffers(p, lane_seen)) r = fen_Condition_await(&p->cond_ready_list_not_empty);
    __atomic_fetch_sub(&p->lane.sleepers, 1, __ATOMIC_SEQ_CST);
  } else if (!isStarted(p)) {
    go_on = false;
  } else {
    r = fen_Condition_awaitMillis(&p->cond_ready_list_not_empty, p->params.timeout_msec);
    if (r == FEN_ERROR_TIMEOUT && listDone(p, n, list)) r = FEN_OK, go_on = false;  // taken as the time ran out
  }
  r |= fen_Lock_unlock(&p->lock_ready_list);
  if (r != FEN_OK) {
    *ret |= r;
    return false;
  }
  return go_on;
}

// n 0: a background worker until terminated; n > 0: a caller until the
// listed works are taken; kAll: a caller until every work is taken.
fen_Uint32 kernelMaskOf(const Priv *p, fen_Int32 id) {
  const fen_PelParams &pp = p->params;
  return pp.bind_each_worker ? 1u << p->cpu_list[id % FEN_PEL_CPU_LIST_LENGTH] : pp.affinity_mask;
}

fen_Result workerFunc(Priv *p, fen_Int32 id, fen_Int32 n, const fen_PelEvent *list) {
  const WorkerIds me = {id, kernelMaskOf(p, id), p->params.affinity_mask};
  fen_Result ret = FEN_OK;
  // The work this thread last left: it had no index left, and a thread
  // leaving it was about to take it off the list, so entering it again
  // would only write the line the others join and leave on.
  const Work *left = nullptr;
  fen_PelEvent left_event = 0;
  // The last lane run this worker looked at. Only background workers join
  // the lane: a waiting caller acts as the worker id of the lane's caller.
  fen_Uint32 lane_seen = 0;
  if (me.kernel_mask != 0) fen_Syscall_setThreadAffinityMask(p->env, me.kernel_mask);
  for (;;) {
    if (n != 0 && listDone(p, n, list)) break;
    Work *w = ld(&p->ready_head);
    if (w == &p->lane) break;  // the pool stops
    if (n == 0 && joinLane(p, id, &lane_seen)) {
      workOnLane(p, id, me.kernel_mask, me.task_mask);
      continue;
    }
    if (w == nullptr) {
      if (!idle(p, n, list, lane_seen, &ret)) break;
      continue;
    }
    if (w == left && ld(&w->event) == left_event) {
      cpuRelax();
      continue;
    }
    if (!join(w)) continue;
    left = w;
    left_event = ld(&w->event);
    ret |= workOn(p, w, me, n == kAll || (n > 0 && listed(p, w, n, list)));
    if (FEN_IS_ERROR(ret)) break;
  }
  return ret;
}

fen_Int32 workerThread(void *arg) {
  Priv *p = static_cast<Priv *>(arg);
  const fen_Int32 id = __atomic_fetch_add(&p->start_counter, 1, __ATOMIC_ACQ_REL);
  fen_PelWorkerEntry &entry = p->worker_table[p->params.caller_joins ? id - 1 : id];
  entry.thread_id = fen_Thread_getId();
  entry.worker_id = id;
  __atomic_fetch_add(&p->num_registered, 1, __ATOMIC_RELEASE);
  if (p->params.on_worker_start != nullptr) p->params.on_worker_start(p->params.hook_arg);
  fen_Result r = workerFunc(p, id, 0, nullptr);
  if (p->params.on_worker_exit != nullptr) p->params.on_worker_exit(p->params.hook_arg);
  return (fen_Int32)r;
}

// ---------------------------------------------------------------- enqueue

// Removes w's wait nodes from the prerequisites of the list (they are the
// last node of each list, appended under the lock still held).
void unlinkWaitNodes(Priv *p, Work *w, fen_Int32 n, const fen_PelEvent *list) {
  for (fen_Int32 i = 0; i < n; ++i) {
    Work *pre = slotOf(p, list[i]);
    Node *tail = pre->waiters_tail;
    if (!inUse(p, pre) || isComplete(pre) || tail == nullptr || tail->work != w) continue;
    Node *prev = nullptr;
    for (Node *x = pre->waiters; x != tail; x = x->next) prev = x;
    if (prev == nullptr) {
      pre->waiters = nullptr;
    } else {
      prev->next = nullptr;
    }
    pre->waiters_tail = prev;
    tail->next = p->free_nodes;
    p->free_nodes = tail;
  }
}

fen_Result enqueue(Priv *p, fen_PelDriver f, bool user, void *kernel_arg, fen_Int32 num_tasks, fen_Int32 n,
                   const fen_PelEvent *list, fen_PelEvent *event) {
  fen_Result ret = FEN_OK;
  fen_Uint32 c;
  Work *w;
  bool attach;
  FEN_CHECK(ret, lockPool(&p->lock_work), L_end);
  while (p->num_free_works == 0) {
    FEN_CHECK_COND(ret, isStarted(p), FEN_ERROR_STATE, L_unlock);
    const fen_Int32 id = workerIdOf(p);
    Work *head = ld(&p->ready_head);  // a hint: only lock_work is held
    if (id >= 0 && head != nullptr) {
      FEN_CHECK_COND(ret, head != &p->lane, FEN_ERROR_STATE, L_unlock);
      const fen_PelEvent h = ld(&head->event);
      FEN_CHECK(ret, fen_Lock_unlock(&p->lock_work), L_end);
      FEN_CHECK(ret, workerFunc(p, id, 1, &h), L_end);
      FEN_CHECK(ret, lockPool(&p->lock_work), L_end);
    } else {
      FEN_CHECK(ret, fen_Condition_awaitMillis(&p->cond_work_complete, p->params.timeout_msec), L_unlock);
    }
  }
  c = p->event_cursor;
  while (c == 0 || inUse(p, slotOf(p, c))) ++c;
  w = slotOf(p, c);
  st(&w->event, c);
  --p->num_free_works;
  p->event_cursor = c + 1;
  st(&w->next, (Work *)nullptr);
  st(&w->status, FEN_OK);
  w->refcount = 0;
  w->pending = 0;
  st(&w->inside, 0);
  st(&w->retiring, 0);
  w->waiters = nullptr;
  w->waiters_tail = nullptr;
  w->f = f;
  w->kernel_arg = kernel_arg;
  w->num_tasks = num_tasks;
  w->slices = nullptr;
  w->user = user;
  w->unheld = event == nullptr;
  st(&w->ready, 0);
  for (fen_Int32 i = 0; i < n; ++i) {
    Work *pre = slotOf(p, list[i]);
    if (!inUse(p, pre) || isComplete(pre)) continue;
    if (pre->waiters_tail != nullptr && pre->waiters_tail->work == w) continue;  // listed twice
    Node *node = p->free_nodes;
    if (node == nullptr) {
      unlinkWaitNodes(p, w, i, list);
      freeSlot(p, w);
      FEN_CHECK_COND(ret, false, FEN_ERROR_STATE, L_unlock);
    }
    p->free_nodes = node->next;
    node->next = nullptr;
    node->work = w;
    if (pre->waiters_tail == nullptr) {
      pre->waiters = node;
    } else {
      pre->waiters_tail->next = node;
    }
    pre->waiters_tail = node;
    ++w->pending;
  }
  __atomic_fetch_add(&p->num_enqueued, 1, __ATOMIC_ACQ_REL);
  if (event != nullptr) {
    *event = c;
    w->refcount = 1;
  }
  attach = !user && w->pending == 0;
  if (attach) st(&w->ready, 1);
  FEN_CHECK(ret, fen_Lock_unlock(&p->lock_work), L_end);
  if (user) {
    FEN_CHECK(ret, lockPool(&p->lock_ready_list), L_end);
    st(&w->next, kTaken);
    __atomic_fetch_add(&p->num_taken, 1, __ATOMIC_ACQ_REL);
    ret |= fen_Lock_unlock(&p->lock_ready_list);
  } else if (attach) {
    ret |= attachToReadyList(p, w);
  }
  return ret;
L_unlock:
  fen_Lock_unlock(&p->lock_work);
L_end:
  return ret;
}

// ---------------------------------------------------------------- waiting

// Whether the caller may help as worker id, with or without lock_work: the
// id's holder is one atomic word, so an execute's caller takes and gives
// back its id without the lock. Only the holder counts its nesting.
bool enterAssist(Priv *p, fen_Int32 id, fen_UintPtr self) {
#if FEN_BUILD_PEL_ASSIST == FEN_PEL_ASSIST_PER_WORKER
  fen_UintPtr *owner = &p->assist_owner[id];
  fen_UintPtr none = 0;
  if (__atomic_load_n(owner, __ATOMIC_SEQ_CST) != self &&
      !__atomic_compare_exchange_n(owner, &none, self, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return false;
  st(&p->assist_depth[id], ld(&p->assist_depth[id]) + 1);
  return true;
#elif FEN_BUILD_PEL_ASSIST == FEN_PEL_ASSIST_ONE_THREAD
  (void)id, (void)self;
  fen_Int32 idle = 0;
  return __atomic_compare_exchange_n(&p->assist_busy, &idle, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
#else
  (void)p, (void)id, (void)self;
  return true;
#endif
}

void leaveAssist(Priv *p, fen_Int32 id) {
#if FEN_BUILD_PEL_ASSIST == FEN_PEL_ASSIST_PER_WORKER
  const fen_Int32 depth = ld(&p->assist_depth[id]) - 1;
  st(&p->assist_depth[id], depth);
  if (depth == 0) __atomic_store_n(&p->assist_owner[id], (fen_UintPtr)0, __ATOMIC_SEQ_CST);
#elif FEN_BUILD_PEL_ASSIST == FEN_PEL_ASSIST_ONE_THREAD
  (void)id;
  __atomic_store_n(&p->assist_busy, 0, __ATOMIC_SEQ_CST);
#else
  (void)p, (void)id;
#endif
}

bool waitDone(Priv *p, fen_Int32 n, const fen_PelEvent *list);

// The caller stops acting as worker id (with or without lock_work). A
// waiter that was refused meanwhile may have seen the last completion
// before this and now sleeps for one that may never come (nobody else runs
// its work when the pool has one worker): the count of leaves tells a
// polling waiter to look again, and a sleeping one is woken under lock_work
// while any work is unfinished. A waiter reads the count before it asks for
// the id, and the id is given back before the count rises, so a refused
// waiter always sees the rise.
fen_Result leaveAssistAndWake(Priv *p, fen_Int32 id) {
  leaveAssist(p, id);
  __atomic_fetch_add(&p->assist_leaves, 1u, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&p->num_completed, __ATOMIC_SEQ_CST) == __atomic_load_n(&p->num_enqueued, __ATOMIC_SEQ_CST))
    return FEN_OK;
  fen_Result ret = lockPool(&p->lock_work);
  if (ret == FEN_OK) {
    ret = fen_Condition_signalAll(&p->cond_work_complete);
    ret |= fen_Lock_unlock(&p->lock_work);
  }
  return ret;
}

// Runs workerFunc as the caller's worker id when the build lets it help.
// Under lock_work, which is released meanwhile. false when it did not help.
bool assist(Priv *p, fen_Int32 id, fen_Int32 n, const fen_PelEvent *list, fen_Result *r) {
  if (id < 0 || !enterAssist(p, id, fen_Thread_getId())) return false;
  fen_Lock_unlock(&p->lock_work);
  *r = workerFunc(p, id, n, list);
  // Every listed work is taken; the last worker inside completes it under
  // lock_work, so the caller polls for that before it takes the lock.
  if (*r == FEN_OK) spinUntil([&] { return waitDone(p, n, list); }, kWaitSpinNsec);
  *r |= leaveAssistAndWake(p, id);
  *r |= lockPool(&p->lock_work);
  return true;
}

// The works a wait covers: the listed ones, or every slot for kAll.
template <typename Visit>
void forEachTarget(Priv *p, fen_Int32 n, const fen_PelEvent *list, Visit visit) {
  if (n == kAll) {
    for (Work &w : p->works)
      if (inUse(p, &w)) visit(&w);
  } else {
    for (fen_Int32 i = 0; i < n; ++i) {
      Work *w = slotOf(p, list[i]);
      if (inUse(p, w)) visit(w);
    }
  }
}

bool waitDone(Priv *p, fen_Int32 n, const fen_PelEvent *list) {
  if (n == kAll) return ld(&p->num_completed) == ld(&p->num_enqueued);
  bool done = true;
  forEachTarget(p, n, list, [&](Work *w) { done = done && isComplete(w); });
  return done;
}


// Under lock_work, after a wait timed out: the unfinished works of the wait
// are cancelled. Kernels being run get their slices exhausted, so no further
// index is claimed; works on the ready list that no worker has entered are
// taken off and completed here, so the cancellation does not depend on a
// free worker. Works still waiting for prerequisites never run their driver
// once cancelled. The call returns once no work of the wait is running.
fen_Result cancelAndDrain(Priv *p, fen_Int32 n, const fen_PelEvent *list) {
  fen_Result ret = FEN_OK;
  for (;;) {
    Work *untouched[64];
    int num_untouched = 0;
    bool running = false;
    FEN_CHECK(ret, lockPool(&p->lock_ready_list), L_end);
    if ((ret |= lockPool(&p->lock_steal)) == FEN_OK) {
      forEachTarget(p, n, list, [&](Work *w) {
        if (isComplete(w) || w->user) return;
        __atomic_fetch_or(&w->status, FEN_STATUS_CANCELLED, __ATOMIC_ACQ_REL);
        exhaustAll(p, w);
        if (!ld(&w->ready)) return;
        // On the list (attached: the list holds a reference): taken off here;
        // whoever is inside completes it, else it is completed below.
        if (!isTaken(w) && ld(&w->inside) > 0 && num_untouched < 64) {
          readyUnlink(p, w);
          untouched[num_untouched++] = w;
          return;
        }
        running = true;
      });
      ret |= fen_Lock_unlock(&p->lock_steal);
    }
    ret |= fen_Lock_unlock(&p->lock_ready_list);
    for (int i = 0; i < num_untouched; ++i) {
      if (__atomic_fetch_sub(&untouched[i]->inside, 1, __ATOMIC_ACQ_REL) == 1)
        ret |= finishWork(p, untouched[i]);
      else
        running = true;
    }
    if (!running || !isStarted(p) || FEN_IS_ERROR(ret)) break;
    // A work attached meanwhile is taken off on the next round.
    fen_Result r = fen_Condition_awaitMillis(&p->cond_work_complete, 10);
    if (r != FEN_OK && r != FEN_ERROR_TIMEOUT) ret |= r;
  }
L_end:
  return ret;
}

// Under lock_work.
fen_Result changeReferenceLocked(Priv *p, fen_PelEvent event, int delta) {
  Work *w = slotOf(p, event);
  if (event == 0 || ld(&w->event) != event || w->refcount < 1) return FEN_ERROR_STATE;
  if ((w->refcount += delta) == 0 && isComplete(w)) {
    freeSlot(p, w);
    return fen_Condition_signalAll(&p->cond_work_complete);  // an enqueue may wait for the slot
  }
  return FEN_OK;
}

// After a wait or a direct run: a joining caller that may have been bound
// gets its own mask back.
void restoreCallerAffinity(Priv *p) {
  if (p->params.caller_joins && (p->params.bind_each_worker || p->params.affinity_mask)) {
    const fen_Uint32 m = p->params.caller_affinity_mask;
    fen_Syscall_setThreadAffinityMask(p->env, m != 0 ? m : 0xFFFFFFFFu);
  }
}

// Waits for the listed works (n of them, or kAll). With `release`, the
// caller's reference to the single listed work is dropped before the lock
// is given up.
fen_Result waitImpl(Priv *p, fen_Int32 n, const fen_PelEvent *list, bool release = false) {
  fen_Result ret = FEN_OK;
  bool timed_out = false;
  const fen_Int32 id = workerIdOf(p);
  FEN_CHECK(ret, lockPool(&p->lock_work), L_end);
  for (;;) {
    if (waitDone(p, n, list)) break;
    fen_Result r = FEN_OK;
    // Read before asking for the id: a holder that refuses it counts its
    // leave after giving the id back. Only other helpers' leaves are news:
    // a caller that helped has counted its own leave (and those of runs
    // nested in its help), and no other thread gave its id back meanwhile,
    // so the count is read again.
    fen_Uint32 leaves = __atomic_load_n(&p->assist_leaves, __ATOMIC_SEQ_CST);
    if (assist(p, id, n, list, &r)) {
      if (r != FEN_OK) {
        timed_out = r == FEN_ERROR_TIMEOUT;
        ret |= r;
        break;
      }
      leaves = __atomic_load_n(&p->assist_leaves, __ATOMIC_SEQ_CST);
    }
    if (waitDone(p, n, list)) break;
    if (!isStarted(p)) {
      ret |= FEN_ERROR_STATE;
      break;
    }
    // Completions count up under lock_work: polling the counter keeps the
    // waiter off the cache lines the workers write. A helper leaving lets
    // this caller help in its place.
    const fen_Int32 completed = ld(&p->num_completed);
    ret |= fen_Lock_unlock(&p->lock_work);
    spinUntil([&] { return ld(&p->num_completed) != completed || ld(&p->assist_leaves) != leaves; }, kWaitSpinNsec);
    FEN_CHECK(ret, lockPool(&p->lock_work), L_end);
    if (waitDone(p, n, list)) break;
    if (ld(&p->num_completed) != completed || ld(&p->assist_leaves) != leaves) continue;
    r = fen_Condition_awaitMillis(&p->cond_work_complete, p->params.timeout_msec);
    if (r == FEN_ERROR_TIMEOUT && waitDone(p, n, list)) break;  // completed as the time ran out
    if (r != FEN_OK) {
      timed_out = r == FEN_ERROR_TIMEOUT;
      ret |= r;
      break;
    }
  }
  if (timed_out) ret |= cancelAndDrain(p, n, list);
  if (n != kAll) {
    forEachTarget(p, n, list, [&](Work *w) {
      if (isComplete(w)) ret |= ld(&w->status);
    });
  } else {
    ret |= p->unheld_status;
    p->unheld_status = FEN_OK;
  }
  if (release) ret |= changeReferenceLocked(p, list[0], -1);
  ret |= fen_Lock_unlock(&p->lock_work);
L_end:
  restoreCallerAffinity(p);
  return ret;
}

// ---------------------------------------------------------------- inline runs

fen_Result runInline(const fen_PelKernel *k, void *arg, fen_Int32 num_tasks, bool task) {
  if (k == nullptr) return FEN_OK;
  const fen_PelContext ctx = {nullptr, 0, task ? 0 : num_tasks, 0};
  fen_Result ret = FEN_OK;
  switch (k->mode) {
    case FEN_PEL_MODE_ONCE: ret = k->body.once(arg, &ctx); break;
    case FEN_PEL_MODE_EACH:
      if (!task)
        for (fen_Int32 i = 0; i < num_tasks; ++i) ret |= k->body.each(arg, i, &ctx);
      break;
    case FEN_PEL_MODE_RANGE:
      if (!task && num_tasks >= 1) ret = k->body.range(arg, 0, num_tasks, &ctx);
      break;
    default: break;
  }
  return ret;
}

fen_Result checkEnqueueArgs(const fen_PelKernel *kernel, fen_Int32 num_tasks, fen_Int32 n, const fen_PelEvent *list) {
  if (num_tasks < 0 || num_tasks > FEN_PEL_MAX_TASKS || n < 0) return FEN_ERROR_PARAM;
  if (kernel != nullptr && kernel->f == nullptr) return FEN_ERROR_PARAM;
  if (list == nullptr && n != 0) return FEN_ERROR_PARAM;
  return FEN_OK;
}

// ---------------------------------------------------------------- life cycle

fen_Result stopWorkers(Priv *p) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, lockPool(&p->lock_ready_list), L_end);
  ret |= fen_Condition_signalAll(&p->cond_ready_list_not_empty);
  st(&p->ready_head, &p->lane);  // queued works are dropped
  p->ready_tail = &p->lane;
  ret |= fen_Lock_unlock(&p->lock_ready_list);
  for (fen_Int32 i = 0; i < p->num_remote_workers; ++i) FEN_CHECK(ret, fen_Thread_join(&p->threads[i]), L_end);
L_end:
  return ret;
}

fen_Result recycleParts(Priv *p) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Condition_recycle(&p->cond_work_complete), L_end);
  FEN_CHECK(ret, fen_Condition_recycle(&p->cond_ready_list_not_empty), L_end);
  FEN_CHECK(ret, fen_Lock_recycle(&p->lock_steal), L_end);
  FEN_CHECK(ret, fen_Lock_recycle(&p->lock_ready_list), L_end);
  FEN_CHECK(ret, fen_Lock_recycle(&p->lock_work), L_end);
L_end:
  return ret;
}

void buildCpuList(Priv *p, fen_Int32 count) {
  fen_Uint32 mask = p->params.affinity_mask;
  if (mask == 0) mask = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
  int len = 0;
  for (int bit = 31; bit >= 0; --bit)
    if (mask & (1u << bit)) p->cpu_list[len++] = (fen_Uint8)bit;
  for (int k = len; k < FEN_PEL_CPU_LIST_LENGTH; ++k) p->cpu_list[k] = p->cpu_list[k - len];
}

void resetWorks(Priv *p) {
  const fen_Int32 c = p->params.num_cores;
  for (fen_Uint32 i = 0; i < FEN_PEL_NUM_WORKS; ++i) {
    memset(&p->works[i], 0, sizeof(Work));
    p->works[i].event = i + 1;
  }
  p->num_free_works = FEN_PEL_NUM_WORKS;
  p->event_cursor = 0;
  p->num_enqueued = p->num_taken = p->num_completed = 0;
  p->unheld_status = FEN_OK;
  for (fen_Int32 i = 0; i < FEN_PEL_NUM_WAIT_NODES; ++i)
    p->nodes[i].next = i + 1 < FEN_PEL_NUM_WAIT_NODES ? &p->nodes[i + 1] : nullptr;
  p->free_nodes = &p->nodes[0];
  // The last chunk is the lane's; the others are linked free.
  const fen_Int32 chunks = laneChunk(c) / c;
  static_assert(FEN_PEL_NUM_SLICES / FEN_PEL_MAX_WORKERS >= 2, "a chunk for the lane and one for the list");
  memset(p->slices, 0, sizeof(p->slices));
  for (fen_Int32 k = 0; k < chunks; ++k) {
    Slice *next = k + 1 < chunks ? &p->slices[(k + 1) * c] : nullptr;
    memcpy(static_cast<void *>(&p->slices[k * c]), &next, sizeof(next));
  }
  p->free_slices = &p->slices[0];
  memset(&p->lane, 0, sizeof(p->lane));
  p->lane.event = kLaneEvent;
  p->lane.slices = &p->slices[laneChunk(c)];
  p->ready_head = p->ready_tail = nullptr;
  memset(p->assist_depth, 0, sizeof(p->assist_depth));
  memset(p->assist_owner, 0, sizeof(p->assist_owner));
  p->assist_busy = 0;
}

// Worker count from the parameters (Algorithms of the pool's start).
fen_Result chooseWorkerCount(fen_PelParams *pp, fen_Env *env) {
  fen_Int32 count = pp->num_cores > 0 ? pp->num_cores : fen_Syscall_getNumberOfProcessors(env);
#if FEN_BUILD_PEL_REFUSE_EXCESS_WORKERS
  if (count - (pp->caller_joins ? 1 : 0) > FEN_PEL_MAX_THREADS) return FEN_ERROR_PARAM;
  count = std::max(count, 1);
#else
  if (count > FEN_PEL_MAX_THREADS) {
    pp->affinity_mask = 0;
    pp->caller_affinity_mask = 0;
    pp->bind_each_worker = 0;
  }
  count = std::clamp(count, 1, (fen_Int32)FEN_PEL_MAX_THREADS);
#endif
  pp->num_cores = count;
  return FEN_OK;
}

// Adds (+1) or drops (-1) a reference through a handle that must name its
// slot's current work exactly. Dropping the last reference of a complete
// work frees the slot.
fen_Result changeReference(Priv *p, fen_PelEvent event, int delta) {
  if (!isStarted(p)) return FEN_ERROR_STATE;
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, lockPool(&p->lock_work), L_end);
  ret |= changeReferenceLocked(p, event, delta);
  ret |= fen_Lock_unlock(&p->lock_work);
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_Pel_getBufferSize(void) {
  return 4 * fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT) + 2 * fen_Condition_getBufferSize() +
         FEN_PEL_MAX_THREADS * fen_Thread_getBufferSize();
}

fen_Result fen_construct_Pel(fen_Pel *pel, fen_Env *env) {
  FEN_REQUIRE(pel != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  Priv *p = &pel->p;
  FEN_ZERO_OBJECT(pel);
  p->env = env;
  FEN_CHECK(ret, fen_construct_Lock(&p->lock_work, env), L_end);
  FEN_CHECK(ret, fen_construct_Lock(&p->lock_ready_list, env), L_end);
  FEN_CHECK(ret, fen_construct_Lock(&p->lock_steal, env), L_end);
  FEN_CHECK(ret, fen_construct_Condition(&p->cond_ready_list_not_empty, env), L_end);
  FEN_CHECK(ret, fen_construct_Condition(&p->cond_work_complete, env), L_end);
  for (fen_Thread &t : p->threads) FEN_CHECK(ret, fen_construct_Thread(&t, env), L_end);
  FEN_CHECK(ret, fen_Pel_resetParams(&pel->params), L_end);
L_end:
  return ret;
}

fen_Result fen_Pel_resetParams(fen_PelParams *params) {
  FEN_REQUIRE(params != nullptr, FEN_ERROR_PARAM);
  params->num_cores = 0;
  params->affinity_mask = 0;
  params->caller_affinity_mask = 0;
  params->caller_joins = 1;
  params->bind_each_worker = 0;
  params->shared_counter = 0;
  params->timeout_msec = 3000;
  return FEN_OK;
}

fen_Result fen_Pel_init(fen_Pel *pel) {
  FEN_REQUIRE(pel != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  Priv *p = &pel->p;
  fen_PelParams pp = pel->params;
  FEN_CHECK(ret, fen_Pel_recycle(pel), L_end);
  FEN_CHECK(ret, chooseWorkerCount(&pp, p->env), L_end);
  p->params = pp;
  p->num_remote_workers = pp.num_cores - (pp.caller_joins ? 1 : 0);
  p->spin_nsec = fen_concurrent::idleSpinNsec(pp.num_cores, pp.affinity_mask);
  memset(p->cpu_list, 0, sizeof(p->cpu_list));
  if (FEN_BUILD_PEL_ALWAYS_CPU_LIST || pp.bind_each_worker || pp.affinity_mask) buildCpuList(p, pp.num_cores);
  resetWorks(p);
  FEN_CHECK(ret, fen_Lock_init(&p->lock_work, FEN_LOCK_TYPE_REENTRANT), L_parts);
  FEN_CHECK(ret, fen_Lock_init(&p->lock_ready_list, FEN_LOCK_TYPE_REENTRANT), L_parts);
  FEN_CHECK(ret, fen_Lock_init(&p->lock_steal, FEN_LOCK_TYPE_REENTRANT), L_parts);
  FEN_CHECK(ret, fen_Condition_init(&p->cond_ready_list_not_empty, &p->lock_ready_list), L_parts);
  FEN_CHECK(ret, fen_Condition_init(&p->cond_work_complete, &p->lock_work), L_parts);
  p->num_registered = 0;
  p->start_counter = pp.caller_joins ? 1 : 0;
  for (fen_Int32 i = 0; i < p->num_remote_workers; ++i) {
    fen_Result r = fen_Thread_start(&p->threads[i], workerThread, p);
    if (r != FEN_OK) {
      ret |= r;
      p->num_remote_workers = i;  // only these are joined
      ret |= stopWorkers(p);
      goto L_parts;
    }
  }
  while (__atomic_load_n(&p->num_registered, __ATOMIC_ACQUIRE) < p->num_remote_workers) {
  }
  std::sort(p->worker_table, p->worker_table + p->num_remote_workers,
            [](const fen_PelWorkerEntry &a, const fen_PelWorkerEntry &b) { return a.thread_id < b.thread_id; });
  st(&p->state, kStarted);
  return FEN_OK;
L_parts:
  ret |= recycleParts(p);
L_end:
  return ret;
}

fen_Result fen_Pel_getParams(fen_Pel *pel, fen_PelParams *params) {
  FEN_REQUIRE(params != nullptr, FEN_ERROR_PARAM);
  if (pel != nullptr && isStarted(&pel->p)) {
    *params = pel->p.params;
    return FEN_OK;
  }
  fen_Pel_resetParams(params);
  params->num_cores = 1;
  return FEN_OK;
}

fen_Int32 fen_Pel_getNumberOfWorkers(fen_Pel *pel) {
  return pel != nullptr && isStarted(&pel->p) ? pel->p.params.num_cores : 1;
}

fen_Result fen_Pel_recycle(fen_Pel *pel) {
  FEN_REQUIRE(pel != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  Priv *p = &pel->p;
  if (!isStarted(p)) return FEN_OK;
  st(&p->state, 0);
  FEN_CHECK(ret, stopWorkers(p), L_end);
  FEN_CHECK(ret, recycleParts(p), L_end);
L_end:
  return ret;
}

fen_Result fen_destruct_Pel(fen_Pel *pel) {
  FEN_REQUIRE(pel != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  Priv *p = &pel->p;
  FEN_CHECK(ret, fen_Pel_recycle(pel), L_end);
  for (fen_Thread &t : p->threads) FEN_CHECK(ret, fen_destruct_Thread(&t), L_end);
  FEN_CHECK(ret, fen_destruct_Condition(&p->cond_work_complete), L_end);
  FEN_CHECK(ret, fen_destruct_Condition(&p->cond_ready_list_not_empty), L_end);
  FEN_CHECK(ret, fen_destruct_Lock(&p->lock_steal), L_end);
  FEN_CHECK(ret, fen_destruct_Lock(&p->lock_ready_list), L_end);
  FEN_CHECK(ret, fen_destruct_Lock(&p->lock_work), L_end);
  FEN_ZERO_OBJECT(pel);
L_end:
  return ret;
}

namespace {

// A caller about to run work as worker id holds the id as a helping waiter
// does, so no other thread runs as that id meanwhile. *held: it may.
fen_Result holdWorkerId(Priv *p, fen_Int32 id, bool *held) {
  *held = enterAssist(p, id, fen_Thread_getId());
  return FEN_OK;
}

// Gives the id back; a waiter it kept from helping is woken.
fen_Result releaseWorkerId(Priv *p, fen_Int32 id) {
  const fen_Result ret = leaveAssistAndWake(p, id);
  restoreCallerAffinity(p);
  return ret;
}

// An execute that one worker would run alone (a pool of one, or a single
// index) runs at once on a caller that may act as a worker (id): no slot,
// no ready list, no hand-over to wake. Which worker runs an index is not
// observable; results, cancelling and time-outs are those of a run the
// caller helps with and finishes itself. *taken: the run happened here
// (otherwise the caller goes another way).
fen_Result runDirect(Priv *p, fen_Int32 id, fen_PelDriver f, void *kernel_arg, fen_Int32 num_tasks, bool *taken) {
  fen_Result ret = holdWorkerId(p, id, taken);
  if (*taken) {
    const fen_PelContext ctx = {pelOf(p), id, num_tasks, 0};
    const fen_Uint32 mask = kernelMaskOf(p, id);
    fen_Int32 next = 0, bound = 1;
    if (mask != 0) bound = fen_Syscall_setThreadAffinityMask(p->env, mask) == FEN_OK;
    if (ret == FEN_OK) ret = f(&ctx, kernel_arg, &next, num_tasks, mask, &bound);
    ret |= releaseWorkerId(p, id);
  }
  return ret;
}

// Past its time-out a lane run is cancelled as a listed work is: no
// further index is claimed. lock_steal keeps a thief from installing a
// range after the slices were exhausted.
fen_Result cancelLane(Priv *p) {
  const fen_Result ret = lockPool(&p->lock_steal);
  __atomic_fetch_or(&p->lane.status, FEN_STATUS_CANCELLED, __ATOMIC_ACQ_REL);
  exhaustAll(p, &p->lane);
  return ret == FEN_OK ? fen_Lock_unlock(&p->lock_steal) : ret;
}

// While indices of the lane's closed run are left, its caller (worker id)
// polls the run word for the last worker out and, every kWatchRounds
// rounds, each slice for progress: once an owner claims nothing for
// kStallNsec (preempted, or a long index) the caller takes from the
// working owners at once, halving as in a small kernel (a watching thief
// would first wait beside the owner's range as long again). The caller
// does not watch while it steals: it
// would see the last owner finish only through that owner's slice and
// exhausted bit, two hand-overs later than through the count. Returns once
// nobody is inside or every index is claimed.
fen_Result watchLane(Priv *p, fen_Int32 id) {
  Work *lane = &p->lane;
  const fen_Uint32 *word = laneWord(p);
  const fen_Int32 c = p->params.num_cores;
  fen_Int32 seen[FEN_PEL_MAX_WORKERS];
  fen_Int64 since[FEN_PEL_MAX_WORKERS];
  const fen_Int64 start = nowNsec();
  for (fen_Int32 k = 0; k < c; ++k) seen[k] = -1, since[k] = start;
  for (int round = 1;; ++round) {
    if ((ld(word) & kLaneCount) == 0) return FEN_OK;
    cpuRelax();
    if (round % kWatchRounds != 0) continue;
    const fen_Uint32 done = ld(&lane->exhausted);
    const fen_Int64 now = nowNsec();
    bool left = false, stalled = false;
    for (fen_Int32 k = 0; k < c; ++k) {
      if ((done & sliceBit(k)) != 0 || remaining(&lane->slices[k]) <= 0) continue;
      left = true;
      const fen_Int32 next = ld(&lane->slices[k].next);
      if (next != seen[k]) {
        seen[k] = next;
        since[k] = now;
      } else if (now - since[k] >= kStallNsec) {
        stalled = true;
      }
    }
    if (!left) return FEN_OK;
    if (!stalled) continue;
    bool held = false;
    fen_Result ret = holdWorkerId(p, id, &held);
    if (!held) return ret;  // another thread acts as this worker: the plain wait covers the run
    const fen_Result r = runWork(p, lane, id, kernelMaskOf(p, id), p->params.affinity_mask, Held::kTake);
    if (r != FEN_OK) __atomic_fetch_or(&lane->status, r, __ATOMIC_ACQ_REL);
    ret |= releaseWorkerId(p, id);
    if (ret != FEN_OK) return ret;
  }
}

// Waits, after closing the lane's run, until no worker is inside: polls
// briefly, then sleeps on the run word, which the last worker out wakes.
// With no worker out for timeout_msec the run is cancelled (the result gets
// FEN_ERROR_TIMEOUT) and the wait goes on until the indices being run end,
// so that none runs once the call has returned.
fen_Result awaitLane(Priv *p) {
  fen_Uint32 *word = laneWord(p);
  if (spinUntil([&] { return (ld(word) & kLaneCount) == 0; }, kWaitSpinNsec)) return FEN_OK;
  fen_Result ret = FEN_OK;
  const fen_Int64 deadline = nowNsec() + (fen_Int64)p->params.timeout_msec * 1000000;
  bool cancelled = false;
  for (;;) {
    const fen_Uint32 v = __atomic_or_fetch(word, kLaneAsleep, __ATOMIC_ACQ_REL);
    if ((v & kLaneCount) == 0) break;
    const fen_Int64 left = deadline - nowNsec();
    if (!cancelled && left <= 0) {
      ret |= FEN_ERROR_TIMEOUT | cancelLane(p);
      cancelled = true;
      continue;
    }
    futexWait(word, v, cancelled ? kDrainSliceNsec : left);
  }
  return ret;
}

// An execute over several workers whose caller may act as a worker (id),
// while no other execute uses the lane: the kernel is laid into the lane's
// slices and published with a new run number; polling workers join by
// adding to the run word, sleeping ones are woken through the ready list's
// condition. The caller runs its own slice and steals like any worker (but
// leaves working owners their ranges), gives its id back, closes the run,
// then watches for stalled owners while it waits for the workers inside.
// No slot is taken, so fen_Pel_finish does not wait for lane runs; its
// caller does. *taken: the run happened here.
fen_Result runOnLane(Priv *p, fen_Int32 id, fen_PelDriver f, void *kernel_arg, fen_Int32 num_tasks, bool *taken) {
  fen_Result ret = FEN_OK;
  Work *lane = &p->lane;
  fen_Uint32 *word = laneWord(p);
  fen_Int32 free_lane = 0;
  *taken = false;
  if (ld(&lane->lane_owned) != 0 ||
      !__atomic_compare_exchange_n(&lane->lane_owned, &free_lane, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return FEN_OK;
  ret = holdWorkerId(p, id, taken);
  if (*taken) {
    lane->f = f;
    lane->kernel_arg = kernel_arg;
    lane->num_tasks = num_tasks;
    st(&lane->status, FEN_OK);
    st(&lane->exhausted, 0u);
    laySlices(p, lane->slices, num_tasks);
    // A compare-and-swap also orders the publication before the read of the
    // sleepers, as the sleepers' count is raised before they look.
    fen_Uint32 v = ld(word), next;
    do {
      fen_Uint32 run = (runOf(v) + 1) & (~0u >> kLaneRunShift);
      if (run == 0) run = 1;  // a worker that never looked has seen run 0
      next = run << kLaneRunShift | kLaneOpen | (v & kLaneCount);
    } while (!__atomic_compare_exchange_n(word, &v, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
    if (__atomic_load_n(&lane->sleepers, __ATOMIC_SEQ_CST) > 0) {
      fen_Result r = lockPool(&p->lock_ready_list);
      if (r == FEN_OK) {
        r = fen_Condition_signalAll(&p->cond_ready_list_not_empty);
        r |= fen_Lock_unlock(&p->lock_ready_list);
      }
      ret |= r;
    }
    const fen_Result r = runWork(p, lane, id, kernelMaskOf(p, id), p->params.affinity_mask, Held::kLeave);
    if (r != FEN_OK) __atomic_fetch_or(&lane->status, r, __ATOMIC_ACQ_REL);
    ret |= releaseWorkerId(p, id);
    if ((__atomic_and_fetch(word, ~kLaneOpen, __ATOMIC_ACQ_REL) & kLaneCount) != 0) {
      ret |= watchLane(p, id);
      if ((ld(word) & kLaneCount) != 0) ret |= awaitLane(p);
    }
    ret |= ld(&lane->status);
  }
  st(&lane->lane_owned, 0);
  return ret;
}

}  // namespace

fen_Result fen_Pel_execute(fen_Pel *pel, const fen_PelKernel *kernel, void *kernel_arg, fen_Int32 num_tasks) {
  fen_Result ret = checkEnqueueArgs(kernel, num_tasks, 0, nullptr);
  fen_PelEvent ev = 0;
  if (ret != FEN_OK) return ret;
  if (pel == nullptr) return runInline(kernel, kernel_arg, num_tasks, false);
  FEN_CHECK_COND(ret, isStarted(&pel->p), FEN_ERROR_STATE, L_end);
  if (num_tasks == 0 || kernel == nullptr) return FEN_OK;
  {
    Priv *p = &pel->p;
    const fen_Int32 id = workerIdOf(p);
    bool taken = false;
    if (id >= 0) {
      const bool alone = p->params.num_cores == 1 || num_tasks == 1;
      ret = (alone ? runDirect : runOnLane)(p, id, kernel->f, kernel_arg, num_tasks, &taken);
      if (taken || ret != FEN_OK) return ret;
    }
  }
  // The reference is held through the wait so the work's result can be read.
  FEN_CHECK(ret, enqueue(&pel->p, kernel->f, false, kernel_arg, num_tasks, 0, nullptr, &ev), L_end);
  ret |= waitImpl(&pel->p, 1, &ev, true);
L_end:
  return ret;
}

fen_Result fen_Pel_enqueueKernel(fen_Pel *pel, const fen_PelKernel *kernel, void *kernel_arg, fen_Int32 num_tasks,
                                 fen_Int32 num_events_in_wait_list, const fen_PelEvent *event_wait_list,
                                 fen_PelEvent *event) {
  fen_Result ret = checkEnqueueArgs(kernel, num_tasks, num_events_in_wait_list, event_wait_list);
  if (ret != FEN_OK) return ret;
  if (pel == nullptr) return runInline(kernel, kernel_arg, num_tasks, false);
  if (!isStarted(&pel->p)) return FEN_ERROR_STATE;
  const bool runs = kernel != nullptr && (num_tasks > 0 || kernel->mode == FEN_PEL_MODE_ONCE);
  return enqueue(&pel->p, runs ? kernel->f : nullptr, false, kernel_arg, num_tasks, num_events_in_wait_list,
                 event_wait_list, event);
}

fen_Result fen_Pel_enqueueTask(fen_Pel *pel, const fen_PelKernel *kernel, void *kernel_arg,
                               fen_Int32 num_events_in_wait_list, const fen_PelEvent *event_wait_list,
                               fen_PelEvent *event) {
  fen_Result ret = checkEnqueueArgs(kernel, 0, num_events_in_wait_list, event_wait_list);
  if (ret != FEN_OK) return ret;
  if (pel == nullptr) return runInline(kernel, kernel_arg, 0, true);
  if (!isStarted(&pel->p)) return FEN_ERROR_STATE;
  const bool runs = kernel != nullptr && kernel->mode == FEN_PEL_MODE_ONCE;
  return enqueue(&pel->p, runs ? kernel->f : nullptr, false, kernel_arg, 0, num_events_in_wait_list,
                 event_wait_list, event);
}

fen_Result fen_Pel_waitForEvents(fen_Pel *pel, fen_Int32 num_events_in_wait_list,
                                 const fen_PelEvent *event_wait_list) {
  FEN_REQUIRE(num_events_in_wait_list >= 1 && event_wait_list != nullptr, FEN_ERROR_PARAM);
  if (pel == nullptr) return FEN_OK;
  if (!isStarted(&pel->p)) return FEN_ERROR_STATE;
  return waitImpl(&pel->p, num_events_in_wait_list, event_wait_list);
}

fen_Result fen_Pel_finish(fen_Pel *pel) {
  if (pel == nullptr) return FEN_OK;
  if (!isStarted(&pel->p)) return FEN_ERROR_STATE;
  return waitImpl(&pel->p, kAll, nullptr);
}

fen_Result fen_Pel_retainEvent(fen_Pel *pel, fen_PelEvent event) {
  if (pel == nullptr) return FEN_OK;
  return changeReference(&pel->p, event, +1);
}

fen_Result fen_Pel_releaseEvent(fen_Pel *pel, fen_PelEvent event) {
  if (pel == nullptr || event == 0) return FEN_OK;
  return changeReference(&pel->p, event, -1);
}

#if FEN_BUILD_PEL_USER_EVENTS
fen_Result fen_Pel_createUserEvent(fen_Pel *pel, fen_PelEvent *event) {
  FEN_REQUIRE(event != nullptr, FEN_ERROR_PARAM);
  if (pel == nullptr) return FEN_OK;
  if (!isStarted(&pel->p)) return FEN_ERROR_STATE;
  return enqueue(&pel->p, nullptr, true, nullptr, 0, 0, nullptr, event);
}

fen_Result fen_Pel_setUserEventStatus(fen_Pel *pel, fen_PelEvent event, fen_Result status) {
  FEN_REQUIRE(status != FEN_STATUS_UNFINISHED, FEN_ERROR_PARAM);
  if (pel == nullptr) return FEN_OK;
  Priv *p = &pel->p;
  if (!isStarted(p)) return FEN_ERROR_STATE;
  fen_Result ret = FEN_OK;
  Work *w = slotOf(p, event);
  FEN_CHECK(ret, lockPool(&p->lock_work), L_end);
  if (inUse(p, w) && !isComplete(w)) {
    if (!w->user) {
      ret |= FEN_ERROR_PARAM;
    } else {
      st(&w->status, status);
      ret |= completeWork(p, w);
    }
  }
  ret |= fen_Lock_unlock(&p->lock_work);
L_end:
  return ret;
}
#endif

fen_Result fen_Pel_getEventInfo(fen_Pel *pel, fen_PelEvent event, fen_Uint32 param_name, void *param_value) {
  FEN_REQUIRE(param_name == FEN_PEL_EVENT_COMMAND_EXECUTION_STATUS && param_value != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Result value = 0;
  Priv *p;
  Work *w;
  if (pel == nullptr) goto L_write;
  p = &pel->p;
  FEN_CHECK_COND(ret, isStarted(p), FEN_ERROR_STATE, L_write);
  w = slotOf(p, event);
  FEN_CHECK(ret, lockPool(&p->lock_work), L_write);
  if (event == 0 || !inUse(p, w)) {
    ret |= FEN_ERROR_STATE;
  } else {
    value = isComplete(w) ? ld(&w->status) : FEN_STATUS_UNFINISHED;
  }
  ret |= fen_Lock_unlock(&p->lock_work);
  if (FEN_IS_ERROR(ret)) return ret;
L_write:
  memcpy(param_value, &value, sizeof(value));
  return ret;
}

fen_Result fen_Pel_getEventProfilingInfo(fen_Pel *pel, fen_PelEvent event, fen_Uint32 param_name,
                                         void *param_value) {
  FEN_REQUIRE(param_name < FEN_PEL_NUM_PROFILING_COMMAND && param_value != nullptr, FEN_ERROR_PARAM);
  const fen_Uint64 zero = 0;
  memcpy(param_value, &zero, sizeof(zero));
  return FEN_OK;
}

}  // extern "C"
