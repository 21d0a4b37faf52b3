#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

#include "collection/fen_linkedlist.h"
#include "collection_test_support.h"

namespace {

using namespace coll_test;

struct LinkedListTest : ::testing::Test {
  void SetUp() override { g_tracked = TrackedCounts{}; }
  void TearDown() override { EXPECT_EQ(g_tracked.faults, 0); }
};

std::vector<std::int32_t> contents(fen_LinkedList *l) {
  std::vector<std::int32_t> v(l->count);
  if (l->count > 0) {
    EXPECT_EQ(fen_LinkedList_toArray(l, v.data()), FEN_OK);
  }
  return v;
}

// The values walking back from the last node.
std::vector<std::int32_t> backward(const fen_LinkedList &l) {
  std::vector<std::int32_t> v;
  const auto *base = static_cast<const fen_Uint8 *>(l.nodes.storage);
  for (fen_Int32 i = l.ends[1]; i != -1;) {
    const auto *node = reinterpret_cast<const fen_LinkedListNode *>(base + (size_t)i * l.nodes.element_size);
    std::int32_t value;
    memcpy(&value, reinterpret_cast<const fen_Uint8 *>(node) + 24, 4);
    v.insert(v.begin(), value);
    i = node->prev;
  }
  return v;
}

TEST_F(LinkedListTest, EraseThroughIteratorAndReuse) {
  TestEnv env(1 << 14);
  fen_LinkedList l;
  fen_LinkedListIterator it;
  ASSERT_EQ(fen_construct_LinkedList(&l, env.get(), 4), FEN_OK);
  ASSERT_EQ(fen_LinkedList_init(&l), FEN_OK);
  for (std::int32_t v : {'A', 'B', 'C'}) ASSERT_EQ(fen_LinkedList_add(&l, &v), FEN_OK);
  ASSERT_EQ(fen_LinkedList_first(&l, &it), FEN_OK);
  std::vector<std::int32_t> seen;
  while (fen_LinkedListIterator_hasNext(&it)) seen.push_back(*static_cast<std::int32_t *>(fen_LinkedListIterator_next(&it)));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{'A', 'B', 'C'}));
  EXPECT_EQ(fen_LinkedListIterator_next(&it), nullptr);  // past the last: nothing, iterator kept
  ASSERT_EQ(fen_LinkedList_first(&l, &it), FEN_OK);
  EXPECT_EQ(fen_LinkedList_erase(&l, &it), FEN_ERROR_STATE);
  fen_LinkedListIterator_next(&it);
  fen_LinkedListIterator_next(&it);  // on B
  ASSERT_EQ(fen_LinkedList_erase(&l, &it), FEN_OK);
  EXPECT_EQ(*static_cast<std::int32_t *>(static_cast<void *>(static_cast<fen_Uint8 *>(l.nodes.storage) + it.index * l.nodes.element_size + 24)), 'A');
  EXPECT_EQ(contents(&l), (std::vector<std::int32_t>{'A', 'C'}));
  std::int32_t d = 'D';
  ASSERT_EQ(fen_LinkedList_add(&l, &d), FEN_OK);
  EXPECT_EQ(l.nodes.count, 3);  // B's slot reused
  EXPECT_EQ(l.ends[1], 1);
  // Insert before the first node: it becomes first, nothing before it.
  std::int32_t z = 'Z';
  ASSERT_EQ(fen_LinkedList_first(&l, &it), FEN_OK);
  fen_LinkedListIterator_next(&it);
  ASSERT_EQ(fen_LinkedList_insert(&l, &it, &z), FEN_OK);
  EXPECT_EQ(contents(&l), (std::vector<std::int32_t>{'Z', 'A', 'C', 'D'}));
  ASSERT_EQ(fen_LinkedList_first(&l, &it), FEN_OK);
  fen_LinkedListIterator_next(&it);
  EXPECT_FALSE(fen_LinkedListIterator_hasPrev(&it));
  // At -1 an insert appends; every node stays linked and counted.
  ASSERT_EQ(fen_LinkedList_last(&l, &it), FEN_OK);
  std::int32_t e = 'E';
  ASSERT_EQ(fen_LinkedList_insert(&l, &it, &e), FEN_OK);
  EXPECT_EQ(contents(&l), (std::vector<std::int32_t>{'Z', 'A', 'C', 'D', 'E'}));
  EXPECT_EQ(backward(l), contents(&l));
  // Erase everything, then one add: exactly that element, both ways.
  ASSERT_EQ(fen_LinkedList_first(&l, &it), FEN_OK);
  while (fen_LinkedListIterator_hasNext(&it)) {
    fen_LinkedListIterator_next(&it);
    ASSERT_EQ(fen_LinkedList_erase(&l, &it), FEN_OK);
  }
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(fen_LinkedList_toArray(&l, &d), FEN_ERROR_STATE);
  ASSERT_EQ(fen_LinkedList_add(&l, &z), FEN_OK);
  EXPECT_EQ(contents(&l), (std::vector<std::int32_t>{'Z'}));
  EXPECT_EQ(backward(l), contents(&l));
  EXPECT_EQ(fen_LinkedList_toArray(&l, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_LinkedList_first(&l, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_LinkedList(&l), FEN_OK);
}

// Random adds, inserts and erases at random positions against std::list,
// with counted callbacks and a free that sometimes fails.
TEST_F(LinkedListTest, MatchesStdListModel) {
  TestEnv env(1 << 20);
  std::mt19937 rng(21);
  fen_LinkedList l;
  ASSERT_EQ(fen_construct_LinkedList(&l, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_LinkedList_init(&l), FEN_OK);
  ASSERT_EQ(fen_LinkedList_setElementFunc(&l, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
  std::list<std::int32_t> model;
  auto iteratorAt = [&](int k) {  // on the k-th node (k = -1: before the first)
    fen_LinkedListIterator it;
    fen_LinkedList_first(&l, &it);
    for (int i = 0; i <= k; ++i) fen_LinkedListIterator_next(&it);
    return it;
  };
  for (int step = 0; step < kSteps; ++step) {
    int op = rng() % 100;
    int n = static_cast<int>(model.size());
    Tracked t = tracked(static_cast<std::int32_t>(rng() % 1000));
    if (op < 30) {
      ASSERT_EQ(fen_LinkedList_add(&l, &t), FEN_OK);
      model.push_back(t.value);
    } else if (op < 55) {
      int k = static_cast<int>(rng() % (n + 1)) - 1;
      fen_LinkedListIterator it = iteratorAt(k);
      ASSERT_EQ(fen_LinkedList_insert(&l, &it, &t), FEN_OK);
      if (k == -1) {
        model.push_back(t.value);
      } else {
        model.insert(std::next(model.begin(), k), t.value);
      }
    } else if (op < 60 && n > 0) {
      // An element of the list itself, while the node array may move.
      fen_LinkedListIterator it = iteratorAt(static_cast<int>(rng() % n));
      void *element = static_cast<fen_Uint8 *>(l.nodes.storage) + (size_t)it.index * l.nodes.element_size + 24;
      std::int32_t v = static_cast<Tracked *>(element)->value;
      ASSERT_EQ(fen_LinkedList_add(&l, element), FEN_OK);
      model.push_back(v);
    } else if (op < 95 && n > 0) {
      int k = static_cast<int>(rng() % n);
      fen_LinkedListIterator it = iteratorAt(k);
      bool fail = rng() % 8 == 0;
      g_tracked.free_result = fail ? FEN_ERROR_STATE : FEN_OK;
      ASSERT_EQ(fen_LinkedList_erase(&l, &it), fail ? FEN_ERROR_STATE : FEN_OK);
      g_tracked.free_result = FEN_OK;
      EXPECT_EQ(it.index, k == 0 ? -1 : iteratorAt(k - 1).index);
      model.erase(std::next(model.begin(), k));
    } else if (op < 98 && n > 0) {
      ASSERT_EQ(fen_LinkedList_clear(&l), FEN_OK);  // releases every element
      ASSERT_EQ(g_tracked.live, 0);
      ASSERT_EQ(fen_LinkedList_setElementFunc(&l, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
      model.clear();
    }
    ASSERT_EQ(l.count, static_cast<int>(model.size()));
    ASSERT_EQ(g_tracked.live, l.count) << "step " << step;
    std::vector<std::int32_t> got;
    fen_LinkedListIterator it;
    fen_LinkedList_first(&l, &it);
    while (fen_LinkedListIterator_hasNext(&it))
      got.push_back(static_cast<Tracked *>(fen_LinkedListIterator_next(&it))->value);
    ASSERT_EQ(got, std::vector<std::int32_t>(model.begin(), model.end())) << "step " << step;
  }
  EXPECT_EQ(fen_destruct_LinkedList(&l), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

TEST_F(LinkedListTest, NodeArrayGrowthFailureKeepsTheList) {
  TestEnv env(1 << 16);
  fen_LinkedList l;
  ASSERT_EQ(fen_construct_LinkedList(&l, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_LinkedList_init(&l), FEN_OK);
  ASSERT_EQ(fen_LinkedList_setElementFunc(&l, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
  for (int i = 0; i < 4; ++i) {
    Tracked t = tracked(i);
    ASSERT_EQ(fen_LinkedList_add(&l, &t), FEN_OK);
  }
  {
    ArenaFiller fill(env.get(), 0);
    Tracked t = tracked(4);
    EXPECT_EQ(fen_LinkedList_add(&l, &t), FEN_ERROR_MALLOC);
    EXPECT_EQ(l.count, 4);
    EXPECT_EQ(g_tracked.live, 4);
    // An erased slot is reused without growing.
    fen_LinkedListIterator it;
    fen_LinkedList_first(&l, &it);
    fen_LinkedListIterator_next(&it);
    ASSERT_EQ(fen_LinkedList_erase(&l, &it), FEN_OK);
    ASSERT_EQ(fen_LinkedList_add(&l, &t), FEN_OK);
  }
  EXPECT_EQ(fen_destruct_LinkedList(&l), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

}  // namespace
