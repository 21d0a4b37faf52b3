#include <gtest/gtest.h>

#include <random>
#include <set>

#include "collection/fen_priorityqueue.h"
#include "collection_test_support.h"

namespace {

using namespace coll_test;

struct PriorityQueueTest : ::testing::Test {
  void SetUp() override { g_tracked = TrackedCounts{}; }
  void TearDown() override { EXPECT_EQ(g_tracked.faults, 0); }
};

// Orders Tracked elements by value (the state word comes first, so the
// default comparison would not do).
fen_Int32 byValue(const void *a, const void *b) {
  std::int32_t x = static_cast<const Tracked *>(a)->value, y = static_cast<const Tracked *>(b)->value;
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST_F(PriorityQueueTest, DefaultComparisonUsesFirstWord) {
  TestEnv env(1 << 14);
  fen_PriorityQueue q;
  ASSERT_EQ(fen_construct_PriorityQueue(&q, env.get(), 8), FEN_OK);
  EXPECT_EQ(fen_PriorityQueue_front(&q), nullptr);
  for (std::int32_t v : {5, 9, 7}) {
    std::int32_t e[2] = {v, -v};
    ASSERT_EQ(fen_PriorityQueue_add(&q, e), FEN_OK);
  }
  auto *front = static_cast<std::int32_t *>(fen_PriorityQueue_front(&q));
  EXPECT_EQ(front[0], 9);
  EXPECT_EQ(front[1], -9);
  ASSERT_EQ(fen_PriorityQueue_pop(&q), FEN_OK);
  EXPECT_EQ(static_cast<std::int32_t *>(fen_PriorityQueue_front(&q))[0], 7);
  ASSERT_EQ(fen_PriorityQueue_pop(&q), FEN_OK);
  ASSERT_EQ(fen_PriorityQueue_pop(&q), FEN_OK);
  EXPECT_EQ(fen_PriorityQueue_pop(&q), FEN_ERROR_STATE);
  // An element of the queue itself cannot be added: the sift would overwrite it.
  std::int32_t e[2] = {1, 1};
  ASSERT_EQ(fen_PriorityQueue_add(&q, e), FEN_OK);
  EXPECT_EQ(fen_PriorityQueue_add(&q, fen_PriorityQueue_front(&q)), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_PriorityQueue(&q), FEN_OK);
}

TEST_F(PriorityQueueTest, GenericMatchesMultisetModel) {
  TestEnv env(1 << 20);
  std::mt19937 rng(7);
  fen_PriorityQueue q;
  ASSERT_EQ(fen_construct_PriorityQueue(&q, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_PriorityQueue_setElementFunc(&q, nullptr, trackedInit, trackedFree, trackedCopy, byValue), FEN_OK);
  std::multiset<std::int32_t> model;
  for (int step = 0; step < kSteps; ++step) {
    int op = rng() % 100;
    if (op < 55) {
      Tracked t = tracked(static_cast<std::int32_t>(rng() % 200) - 100);
      ASSERT_EQ(fen_PriorityQueue_add(&q, &t), FEN_OK);
      model.insert(t.value);
    } else if (op < 98) {
      ASSERT_EQ(fen_PriorityQueue_pop(&q), model.empty() ? FEN_ERROR_STATE : FEN_OK);
      if (!model.empty()) model.erase(std::prev(model.end()));
    } else {
      ASSERT_EQ(fen_PriorityQueue_clear(&q), FEN_OK);
      model.clear();
    }
    ASSERT_EQ(q.list.count, static_cast<int>(model.size()));
    ASSERT_EQ(g_tracked.live, q.list.count);
    const Tracked *s = static_cast<const Tracked *>(q.list.storage);
    for (int i = 1; i < q.list.count; ++i) ASSERT_LE(s[i].value, s[(i - 1) / 2].value) << "heap order, step " << step;
    if (!model.empty()) {
      ASSERT_EQ(s[0].value, *model.rbegin());
    }
  }
  EXPECT_EQ(fen_destruct_PriorityQueue(&q), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

TEST_F(PriorityQueueTest, GenericGrowthFailureEmpties) {
  TestEnv env(1 << 16);
  fen_PriorityQueue q;
  ASSERT_EQ(fen_construct_PriorityQueue(&q, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_PriorityQueue_setElementFunc(&q, nullptr, trackedInit, trackedFree, trackedCopy, byValue), FEN_OK);
  for (int i = 0; i < 4; ++i) {
    Tracked t = tracked(i);
    ASSERT_EQ(fen_PriorityQueue_add(&q, &t), FEN_OK);
  }
  ArenaFiller fill(env.get(), 0);
  Tracked t = tracked(4);
  EXPECT_EQ(fen_PriorityQueue_add(&q, &t), FEN_ERROR_MALLOC);
  EXPECT_EQ(q.list.count, 0);
  EXPECT_EQ(g_tracked.live, 0);
  fill.release();
  EXPECT_EQ(fen_PriorityQueue_add(&q, &t), FEN_OK);
  EXPECT_EQ(fen_destruct_PriorityQueue(&q), FEN_OK);
}

// One body for both integer queues.
template <typename Q, typename T>
struct IntApi {
  fen_Result (*construct)(Q *, fen_Env *);
  fen_Result (*destruct)(Q *);
  fen_Result (*clear)(Q *);
  fen_Result (*setCapacity)(Q *, fen_Int32);
  fen_Result (*add)(Q *, T);
  T (*remove)(Q *);
  fen_Result (*removeX)(Q *, T);
};

const IntApi<fen_PriorityQueueInt32, fen_Int32> kInt32 = {
    fen_construct_PriorityQueueInt32,   fen_destruct_PriorityQueueInt32, fen_PriorityQueueInt32_clear,
    fen_PriorityQueueInt32_setCapacity, fen_PriorityQueueInt32_add,      fen_PriorityQueueInt32_remove,
    fen_PriorityQueueInt32_removeX};
const IntApi<fen_PriorityQueueInt64, fen_Int64> kInt64 = {
    fen_construct_PriorityQueueInt64,   fen_destruct_PriorityQueueInt64, fen_PriorityQueueInt64_clear,
    fen_PriorityQueueInt64_setCapacity, fen_PriorityQueueInt64_add,      fen_PriorityQueueInt64_remove,
    fen_PriorityQueueInt64_removeX};

template <typename Q, typename T>
void edgeCases(const IntApi<Q, T> &api) {
  TestEnv env(1 << 18);
  Q q;
  ASSERT_EQ(api.construct(&q, env.get()), FEN_OK);
  for (T v : {1, 3, 2, 3}) ASSERT_EQ(api.add(&q, v), FEN_OK);
  EXPECT_EQ(q.capacity, 4096);
  for (T want : {3, 3, 2, 1, -1}) EXPECT_EQ(api.remove(&q), want);
  EXPECT_EQ(api.removeX(nullptr, 1), FEN_ERROR_PARAM);
  // The 4097th add grows by one step and keeps the heap.
  for (T v = 0; v < 4097; ++v) ASSERT_EQ(api.add(&q, (v * 7919) % 4099), FEN_OK);
  EXPECT_EQ(q.capacity, 8192);
  EXPECT_EQ(api.removeX(&q, 5000), FEN_ERROR_NOTFOUND);
  EXPECT_EQ(q.size, 4097);
  T last = q.a[q.size - 1];
  ASSERT_EQ(api.removeX(&q, last), FEN_OK);
  EXPECT_EQ(q.size, 4096);
  T prev = api.remove(&q);
  while (q.size > 0) {
    T v = api.remove(&q);
    ASSERT_LE(v, prev);
    prev = v;
  }
  ASSERT_EQ(api.clear(&q), FEN_OK);
  ASSERT_EQ(api.setCapacity(&q, 10), FEN_OK);
  EXPECT_EQ(q.capacity, 10);
  for (T v = 0; v < 11; ++v) ASSERT_EQ(api.add(&q, v), FEN_OK);
  EXPECT_EQ(q.capacity, 4106);
  // A full array that cannot grow keeps its values.
  ASSERT_EQ(api.clear(&q), FEN_OK);
  ASSERT_EQ(api.setCapacity(&q, 2), FEN_OK);
  ASSERT_EQ(api.add(&q, 4), FEN_OK);
  ASSERT_EQ(api.add(&q, 6), FEN_OK);
  {
    ArenaFiller fill(env.get(), 0);
    EXPECT_EQ(api.add(&q, 9), FEN_ERROR_MALLOC);
    EXPECT_EQ(api.setCapacity(&q, 100), FEN_ERROR_MALLOC);
  }
  EXPECT_EQ(q.size, 2);
  EXPECT_EQ(api.remove(&q), 6);
  EXPECT_EQ(api.remove(&q), 4);
  EXPECT_EQ(api.destruct(&q), FEN_OK);
}

template <typename Q, typename T>
void matchesModel(const IntApi<Q, T> &api, T scale) {
  TestEnv env(1 << 18);
  std::mt19937_64 rng(11);
  Q q;
  ASSERT_EQ(api.construct(&q, env.get()), FEN_OK);
  std::multiset<T> model;
  for (int step = 0; step < kSteps; ++step) {
    int op = rng() % 100;
    T v = static_cast<T>(static_cast<std::int64_t>(rng() % 64) - 32) * scale;
    if (op < 50) {
      ASSERT_EQ(api.add(&q, v), FEN_OK);
      model.insert(v);
    } else if (op < 75) {
      T got = api.remove(&q);
      if (model.empty()) {
        ASSERT_EQ(got, -1);
      } else {
        ASSERT_EQ(got, *model.rbegin());
        model.erase(std::prev(model.end()));
      }
    } else {
      auto it = model.find(v);
      ASSERT_EQ(api.removeX(&q, v), it == model.end() ? FEN_ERROR_NOTFOUND : FEN_OK);
      if (it != model.end()) model.erase(it);
    }
    ASSERT_EQ(q.size, static_cast<int>(model.size()));
    for (int i = 1; i < q.size; ++i) ASSERT_LE(q.a[i], q.a[(i - 1) / 2]) << "heap order, step " << step;
    ASSERT_EQ(std::multiset<T>(q.a, q.a + q.size), model);
  }
  EXPECT_EQ(api.destruct(&q), FEN_OK);
}

TEST(PriorityQueueInt, EdgeCases) {
  edgeCases(kInt32);
  edgeCases(kInt64);
}

TEST(PriorityQueueInt, MatchesMultisetModel) {
  matchesModel(kInt32, fen_Int32{1 << 24});
  matchesModel(kInt64, fen_Int64{1} << 56);
}

}  // namespace
