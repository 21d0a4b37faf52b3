#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "collection_test_support.h"
#include "collection/fen_arraylist.h"

namespace {

using namespace coll_test;

struct ArrayListTest : ::testing::Test {
  void SetUp() override { g_tracked = TrackedCounts{}; }
  void TearDown() override { EXPECT_EQ(g_tracked.faults, 0); }
};

std::int32_t at(const fen_ArrayList &l, int i) { return static_cast<const std::int32_t *>(l.storage)[i]; }
const Tracked &tat(const fen_ArrayList &l, int i) { return static_cast<const Tracked *>(l.storage)[i]; }

TEST_F(ArrayListTest, CapacityFollowsCount) {
  // A list grown by `from` adds, then resized to `to`.
  struct Case { int from, cap_from, to, cap_to; } cases[] = {
      {1, 4, 1, 4},   {5, 8, 5, 8}, {0, 0, 8, 16}, {10, 16, 4, 16},
      {10, 16, 3, 4}, {8, 8, 0, 4}, {1, 4, 0, 4},  {9, 16, 17, 32},
  };
  for (const Case &c : cases) {
    TestEnv env(1 << 16);
    fen_ArrayList l;
    ASSERT_EQ(fen_construct_ArrayList(&l, env.get(), 4), FEN_OK);
    for (std::int32_t i = 0; i < c.from; ++i) ASSERT_EQ(fen_ArrayList_add(&l, &i), FEN_OK);
    EXPECT_EQ(l.capacity, c.cap_from) << c.from;
    ASSERT_EQ(fen_ArrayList_resize(&l, c.to), FEN_OK);
    EXPECT_EQ(l.capacity, c.cap_to) << c.from << " -> " << c.to;
    EXPECT_EQ(l.count, c.to);
    for (int i = 0; i < std::min(c.from, c.to); ++i) EXPECT_EQ(at(l, i), i);
    EXPECT_EQ(fen_ArrayList_clear(&l), FEN_OK);
    EXPECT_EQ(l.storage, nullptr);
    EXPECT_EQ(l.capacity, 0);
    EXPECT_EQ(fen_destruct_ArrayList(&l), FEN_OK);
  }
}

TEST_F(ArrayListTest, ParameterErrorsChangeNothing) {
  TestEnv env(1 << 14);
  fen_ArrayList l, other;
  ASSERT_EQ(fen_construct_ArrayList(&l, env.get(), 4), FEN_OK);
  ASSERT_EQ(fen_construct_ArrayList(&other, env.get(), 8), FEN_OK);
  EXPECT_EQ(fen_construct_ArrayList(&other, env.get(), 0), FEN_ERROR_PARAM);
  std::int32_t v = 7;
  ASSERT_EQ(fen_ArrayList_add(&l, &v), FEN_OK);
  EXPECT_EQ(fen_ArrayList_insert(&l, 2, &v), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ArrayList_insert(&l, -1, &v), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ArrayList_insert(&l, 1, &v), FEN_OK);  // index = count appends
  EXPECT_EQ(fen_ArrayList_erase(&l, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ArrayList_erase(&l, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ArrayList_resize(&l, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ArrayList_copy(&l, &other), FEN_ERROR_PARAM);  // element sizes differ
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(fen_ArrayList_erase(&l, 0), FEN_OK);
  EXPECT_EQ(fen_ArrayList_erase(&l, 0), FEN_OK);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.capacity, 4);
  EXPECT_EQ(fen_destruct_ArrayList(&l), FEN_OK);
  EXPECT_EQ(fen_destruct_ArrayList(&other), FEN_OK);
}

// Random operations against std::vector with callbacks that count live
// elements; the list must match the model after every step.
TEST_F(ArrayListTest, MatchesVectorModel) {
  TestEnv env(1 << 20);
  std::mt19937 rng(1234);
  fen_ArrayList l, copy;
  ASSERT_EQ(fen_construct_ArrayList(&l, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_ArrayList_setElementFunc(&l, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
  ASSERT_EQ(fen_construct_ArrayList(&copy, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_ArrayList_setElementFunc(&copy, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
  std::vector<std::int32_t> model;
  for (int step = 0; step < kSteps; ++step) {
    int op = rng() % 100;
    std::int32_t v = static_cast<std::int32_t>(rng());
    int n = static_cast<int>(model.size());
    if (op < 35) {
      Tracked t = tracked(v);
      ASSERT_EQ(fen_ArrayList_add(&l, &t), FEN_OK);
      model.push_back(v);
    } else if (op < 55) {
      int i = rng() % (n + 1);
      Tracked t = tracked(v);
      ASSERT_EQ(fen_ArrayList_insert(&l, i, &t), FEN_OK);
      model.insert(model.begin() + i, v);
    } else if (op < 60 && n > 0) {
      // Adding an element of the list itself, while the storage may move.
      int i = rng() % n, at_index = rng() % (n + 1);
      ASSERT_EQ(fen_ArrayList_insert(&l, at_index, &tat(l, i)), FEN_OK);
      model.insert(model.begin() + at_index, model[i]);
    } else if (op < 85 && n > 0) {
      int i = rng() % n;
      ASSERT_EQ(fen_ArrayList_erase(&l, i), FEN_OK);
      model.erase(model.begin() + i);
    } else if (op < 92) {
      int m = rng() % 40;
      ASSERT_EQ(fen_ArrayList_resize(&l, m), FEN_OK);
      if (m > n) {
        for (int k = n; k < m; ++k) model.push_back(0);  // init sets 0
      } else {
        model.resize(m);
      }
    } else if (op < 97) {
      ASSERT_EQ(fen_ArrayList_copy(&copy, &l), FEN_OK);
      ASSERT_EQ(copy.count, l.count);
      for (int k = 0; k < copy.count; ++k) ASSERT_EQ(tat(copy, k).value, model[k]);
    } else {
      ASSERT_EQ(fen_ArrayList_clear(&l), FEN_OK);
      model.clear();
    }
    ASSERT_EQ(l.count, static_cast<int>(model.size()));
    for (int k = 0; k < l.count; ++k) ASSERT_EQ(tat(l, k).value, model[k]) << "step " << step;
    if (l.storage != nullptr) {
      ASSERT_TRUE(isPowerOfTwo(l.capacity));
      ASSERT_GE(l.capacity, std::max(4, l.count));
      ASSERT_LE(l.capacity, std::max(4, 4 * l.count));
    }
    ASSERT_EQ(g_tracked.live, l.count + copy.count);
  }
  EXPECT_EQ(fen_destruct_ArrayList(&l), FEN_OK);
  EXPECT_EQ(fen_destruct_ArrayList(&copy), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

TEST_F(ArrayListTest, GrowthFailureEmptiesAndStaysUsable) {
  TestEnv env(1 << 16);
  fen_ArrayList l;
  ASSERT_EQ(fen_construct_ArrayList(&l, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_ArrayList_setElementFunc(&l, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
  for (int i = 0; i < 8; ++i) {
    Tracked t = tracked(i);
    ASSERT_EQ(fen_ArrayList_add(&l, &t), FEN_OK);
  }
  {
    ArenaFiller fill(env.get(), 0);
    int frees = g_tracked.frees;
    Tracked t = tracked(8);
    EXPECT_EQ(fen_ArrayList_add(&l, &t), FEN_ERROR_MALLOC);
    EXPECT_EQ(g_tracked.frees - frees, 8);  // every element released once
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.storage, nullptr);
    EXPECT_EQ(g_tracked.live, 0);
  }
  Tracked t = tracked(42);
  ASSERT_EQ(fen_ArrayList_add(&l, &t), FEN_OK);
  EXPECT_EQ(tat(l, 0).value, 42);
  EXPECT_EQ(fen_destruct_ArrayList(&l), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

}  // namespace
