#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "collection_test_support.h"
#include "collection/fen_arraydeque.h"

namespace {

using namespace coll_test;

struct ArrayDequeTest : ::testing::Test {
  void SetUp() override { g_tracked = TrackedCounts{}; }
  void TearDown() override { EXPECT_EQ(g_tracked.faults, 0); }
};

std::int32_t firstOf(const fen_ArrayDeque &d) { return *static_cast<std::int32_t *>(fen_ArrayDeque_getFirst(&d)); }
std::int32_t lastOf(const fen_ArrayDeque &d) { return *static_cast<std::int32_t *>(fen_ArrayDeque_getLast(&d)); }

TEST_F(ArrayDequeTest, GrowsKeepingOrder) {
  TestEnv env(1 << 14);
  fen_ArrayDeque d;
  ASSERT_EQ(fen_construct_ArrayDeque(&d, env.get(), 4), FEN_OK);
  EXPECT_EQ(fen_ArrayDeque_getFirst(&d), nullptr);
  EXPECT_EQ(fen_ArrayDeque_getLast(&d), nullptr);
  EXPECT_EQ(fen_ArrayDeque_popLast(&d), FEN_ERROR_STATE);
  EXPECT_EQ(fen_ArrayDeque_popFirst(&d), FEN_ERROR_STATE);
  for (std::int32_t v : {1, 2, 3}) ASSERT_EQ(fen_ArrayDeque_addLast(&d, &v), FEN_OK);
  std::int32_t zero = 0, four = 4;
  ASSERT_EQ(fen_ArrayDeque_addFirst(&d, &zero), FEN_OK);
  EXPECT_EQ(d.capacity, 4);
  EXPECT_EQ(firstOf(d), 0);
  EXPECT_EQ(lastOf(d), 3);
  ASSERT_EQ(fen_ArrayDeque_addLast(&d, &four), FEN_OK);
  EXPECT_EQ(d.capacity, 8);
  for (std::int32_t want = 0; want <= 4; ++want) {
    EXPECT_EQ(firstOf(d), want);
    ASSERT_EQ(fen_ArrayDeque_popFirst(&d), FEN_OK);
  }
  EXPECT_EQ(fen_ArrayDeque_getFirst(&d), nullptr);
  EXPECT_EQ(fen_destruct_ArrayDeque(&d), FEN_OK);
}

TEST_F(ArrayDequeTest, SteadyRingNeverReallocates) {
  TestEnv env(1 << 14);
  fen_ArrayDeque d;
  ASSERT_EQ(fen_construct_ArrayDeque(&d, env.get(), 4), FEN_OK);
  std::int32_t v = 0;
  ASSERT_EQ(fen_ArrayDeque_addLast(&d, &v), FEN_OK);
  void *storage = d.storage;
  for (v = 1; v <= 100; ++v) {
    ASSERT_EQ(fen_ArrayDeque_addLast(&d, &v), FEN_OK);
    ASSERT_EQ(fen_ArrayDeque_popFirst(&d), FEN_OK);
    ASSERT_EQ(d.storage, storage);
    ASSERT_EQ(d.capacity, 4);
    ASSERT_LT(d.begin, d.capacity);
    ASSERT_EQ(firstOf(d), v);
  }
  EXPECT_EQ(fen_destruct_ArrayDeque(&d), FEN_OK);
}

// Random operations at both ends against std::deque, with counted callbacks
// (the copy runs through the callback) and without (byte copies, which take
// the wrapped and unwrapped paths of the growth).
TEST_F(ArrayDequeTest, MatchesDequeModel) {
  for (bool callbacks : {true, false}) {
    TestEnv env(1 << 20);
    std::mt19937 rng(99);
    fen_ArrayDeque d, copy;
    ASSERT_EQ(fen_construct_ArrayDeque(&d, env.get(), sizeof(Tracked)), FEN_OK);
    ASSERT_EQ(fen_construct_ArrayDeque(&copy, env.get(), sizeof(Tracked)), FEN_OK);
    if (callbacks) {
      ASSERT_EQ(fen_ArrayDeque_setElementFunc(&d, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
      ASSERT_EQ(fen_ArrayDeque_setElementFunc(&copy, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
    }
    std::deque<std::int32_t> model;
    for (int step = 0; step < kSteps; ++step) {
      int op = rng() % 100;
      Tracked t = tracked(static_cast<std::int32_t>(rng()));
      // Lean towards growth early, towards balance later.
      int bias = step < kSteps / 3 ? 60 : 45;
      if (op < bias / 2) {
        ASSERT_EQ(fen_ArrayDeque_addLast(&d, &t), FEN_OK);
        model.push_back(t.value);
      } else if (op < bias) {
        ASSERT_EQ(fen_ArrayDeque_addFirst(&d, &t), FEN_OK);
        model.push_front(t.value);
      } else if (op < 72) {
        ASSERT_EQ(fen_ArrayDeque_popFirst(&d), model.empty() ? FEN_ERROR_STATE : FEN_OK);
        if (!model.empty()) model.pop_front();
      } else if (op < 97) {
        ASSERT_EQ(fen_ArrayDeque_popLast(&d), model.empty() ? FEN_ERROR_STATE : FEN_OK);
        if (!model.empty()) model.pop_back();
      } else if (op < 99) {
        ASSERT_EQ(fen_ArrayDeque_copy(&copy, &d), FEN_OK);
        ASSERT_EQ(copy.end - copy.begin, static_cast<int>(model.size()));
        if (!model.empty()) {
          EXPECT_EQ(static_cast<Tracked *>(fen_ArrayDeque_getFirst(&copy))->value, model.front());
          EXPECT_EQ(static_cast<Tracked *>(fen_ArrayDeque_getLast(&copy))->value, model.back());
        }
      } else {
        ASSERT_EQ(fen_ArrayDeque_clear(&d), FEN_OK);
        model.clear();
      }
      ASSERT_EQ(d.end - d.begin, static_cast<int>(model.size()));
      if (d.storage != nullptr) {
        ASSERT_TRUE(isPowerOfTwo(d.capacity));
        ASSERT_LE(0, d.begin);
        ASSERT_LT(d.begin, d.capacity);
        ASSERT_LE(d.end - d.begin, d.capacity);
      }
      const Tracked *s = static_cast<const Tracked *>(d.storage);
      for (int i = 0; i < static_cast<int>(model.size()); ++i)
        ASSERT_EQ(s[(d.begin + i) % d.capacity].value, model[i]) << "step " << step;
      if (callbacks) {
        ASSERT_EQ(g_tracked.live, (d.end - d.begin) + (copy.end - copy.begin));
      }
    }
    EXPECT_EQ(fen_destruct_ArrayDeque(&d), FEN_OK);
    EXPECT_EQ(fen_destruct_ArrayDeque(&copy), FEN_OK);
    EXPECT_EQ(g_tracked.live, 0);
  }
}

// Adding an element that lives in the full deque itself (rotating it with
// addLast(getFirst()) or addFirst(getLast())) copies the element as it was,
// although the growth frees the storage it lives in; with the ring starting
// at every slot, through the callbacks and by byte copies.
TEST_F(ArrayDequeTest, AddsAnElementOfTheFullDequeItself) {
  for (bool callbacks : {true, false}) {
    for (bool at_end : {true, false}) {
      for (int start = 0; start < 8; ++start) {
        SCOPED_TRACE(testing::Message() << "callbacks " << callbacks << " at_end " << at_end << " start " << start);
        TestEnv env(1 << 14);
        fen_ArrayDeque d;
        ASSERT_EQ(fen_construct_ArrayDeque(&d, env.get(), sizeof(Tracked)), FEN_OK);
        if (callbacks) ASSERT_EQ(fen_ArrayDeque_setElementFunc(&d, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
        std::deque<std::int32_t> model;
        // Fill 8 slots with the ring's first element at slot `start`.
        for (int i = 0; i < 8 + start; ++i) {
          Tracked t = tracked(1000 + i);
          ASSERT_EQ(fen_ArrayDeque_addLast(&d, &t), FEN_OK);
          model.push_back(t.value);
          if (i < start) {
            ASSERT_EQ(fen_ArrayDeque_popFirst(&d), FEN_OK);
            model.pop_front();
          }
        }
        ASSERT_EQ(d.end - d.begin, d.capacity);
        for (int round = 0; round < 3; ++round) {  // each round starts full and doubles
          const void *e = at_end ? fen_ArrayDeque_getFirst(&d) : fen_ArrayDeque_getLast(&d);
          if (at_end) {
            ASSERT_EQ(fen_ArrayDeque_addLast(&d, e), FEN_OK);
            model.push_back(model.front());
          } else {
            ASSERT_EQ(fen_ArrayDeque_addFirst(&d, e), FEN_OK);
            model.push_front(model.back());
          }
          while (d.end - d.begin < d.capacity) {
            Tracked t = tracked(2000 + static_cast<std::int32_t>(model.size()));
            ASSERT_EQ(fen_ArrayDeque_addLast(&d, &t), FEN_OK);
            model.push_back(t.value);
          }
        }
        const Tracked *s = static_cast<const Tracked *>(d.storage);
        for (int i = 0; i < static_cast<int>(model.size()); ++i)
          ASSERT_EQ(s[(d.begin + i) % d.capacity].value, model[i]) << i;
        EXPECT_EQ(fen_destruct_ArrayDeque(&d), FEN_OK);
        EXPECT_EQ(g_tracked.faults, 0);
        g_tracked = TrackedCounts{};
      }
    }
  }
}

TEST_F(ArrayDequeTest, GrowthFailureEmptiesAndStaysUsable) {
  TestEnv env(1 << 16);
  fen_ArrayDeque d;
  ASSERT_EQ(fen_construct_ArrayDeque(&d, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_ArrayDeque_setElementFunc(&d, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
  for (int i = 0; i < 4; ++i) {
    Tracked t = tracked(i);
    ASSERT_EQ(fen_ArrayDeque_addFirst(&d, &t), FEN_OK);
  }
  {
    ArenaFiller fill(env.get(), 0);
    Tracked t = tracked(9);
    EXPECT_EQ(fen_ArrayDeque_addLast(&d, &t), FEN_ERROR_MALLOC);
    EXPECT_EQ(g_tracked.live, 0);
    EXPECT_EQ(d.capacity, 0);
    EXPECT_EQ(fen_ArrayDeque_getLast(&d), nullptr);
  }
  Tracked t = tracked(5);
  ASSERT_EQ(fen_ArrayDeque_addLast(&d, &t), FEN_OK);
  EXPECT_EQ(static_cast<Tracked *>(fen_ArrayDeque_getFirst(&d))->value, 5);
  EXPECT_EQ(fen_destruct_ArrayDeque(&d), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

}  // namespace
