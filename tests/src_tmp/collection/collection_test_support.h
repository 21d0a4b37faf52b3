// Shared fixtures of the container tests: an environment over a buffer the
// test owns, and element callbacks that count live elements and catch use of
// a released slot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fen_env.h"

namespace coll_test {

// An environment over a 16-byte aligned buffer; on destruction it checks
// that every block went back to the arena.
class TestEnv {
 public:
  explicit TestEnv(size_t bytes) : buf_(bytes + 16) {
    auto *base = reinterpret_cast<fen_Uint8 *>((reinterpret_cast<uintptr_t>(buf_.data()) + 15) & ~uintptr_t(15));
    EXPECT_EQ(fen_construct_Env(&env_, base, static_cast<fen_Uint32>(bytes)), FEN_OK);
  }
  ~TestEnv() { EXPECT_EQ(fen_destruct_Env(&env_), FEN_OK) << "arena blocks left in use"; }
  fen_Env *get() { return &env_; }
  fen_Uint32 used() const { return fen_Heap2_getUsedSize(&env_.heap); }

 private:
  std::vector<fen_Uint8> buf_;
  fen_Env env_;
};

// Takes blocks until the arena cannot give `keep_free` more bytes; frees them
// on destruction.
class ArenaFiller {
 public:
  ArenaFiller(fen_Env *env, fen_Uint32 keep_free) : env_(env) {
    for (fen_Uint32 size = 1u << 20; size >= 16; size /= 2)
      while (fen_Heap2_getFreeSize(&env->heap) > keep_free + size + 64) blocks_.push_back(fen_malloc(env, size));
  }
  ~ArenaFiller() { release(); }
  void release() {
    for (void *p : blocks_) EXPECT_EQ(fen_free(env_, p), FEN_OK);
    blocks_.clear();
  }

 private:
  fen_Env *env_;
  std::vector<void *> blocks_;
};

// An element whose slot state the callbacks verify.
struct Tracked {
  std::uint32_t state;
  std::int32_t value;
};
constexpr std::uint32_t kLive = 0x11BE11BEu;
constexpr std::uint32_t kDead = 0xDEADDEADu;

struct TrackedCounts {
  int live = 0, inits = 0, frees = 0, copies = 0, faults = 0;
  fen_Result free_result = FEN_OK;  // what free returns
};
inline TrackedCounts g_tracked;

inline fen_Result trackedInit(void *e, void *) {
  auto *t = static_cast<Tracked *>(e);
  t->state = kLive;
  t->value = 0;
  ++g_tracked.live;
  ++g_tracked.inits;
  return FEN_OK;
}
inline fen_Result trackedFree(void *e) {
  auto *t = static_cast<Tracked *>(e);
  if (t->state != kLive) ++g_tracked.faults;
  t->state = kDead;
  --g_tracked.live;
  ++g_tracked.frees;
  return g_tracked.free_result;
}
inline fen_Result trackedCopy(void *d, const void *s) {
  auto *dst = static_cast<Tracked *>(d);
  auto *src = static_cast<const Tracked *>(s);
  if (dst->state != kLive || src->state != kLive) ++g_tracked.faults;
  dst->value = src->value;
  ++g_tracked.copies;
  return FEN_OK;
}
inline Tracked tracked(std::int32_t v) { return Tracked{kLive, v}; }

inline bool isPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Fewer random steps under qemu.
#if defined(__aarch64__)
constexpr int kSteps = 2000;
#else
constexpr int kSteps = 6000;
#endif

}  // namespace coll_test
