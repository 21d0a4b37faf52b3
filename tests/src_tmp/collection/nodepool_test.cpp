#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include "collection/fen_list.h"
#include "collection_test_support.h"

namespace {

using namespace coll_test;

TEST(Factory, NonGrowablePoolReusesFreedObjects) {
  TestEnv env(1 << 14);
  fen_Factory f;
  ASSERT_EQ(fen_construct_Factory(&f, env.get()), FEN_OK);
  ASSERT_EQ(fen_Factory_init(&f, 0, 20, 3), FEN_OK);
  EXPECT_EQ(f.object_size, 24);
  void *a = fen_Factory_alloc(&f), *b = fen_Factory_alloc(&f), *c = fen_Factory_alloc(&f);
  ASSERT_TRUE(a && b && c);
  // Handed out from the chunk's last object backwards.
  EXPECT_EQ(static_cast<char *>(a) - static_cast<char *>(b), 24);
  EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(c), 24);
  EXPECT_EQ(fen_Factory_alloc(&f), nullptr);
  EXPECT_EQ(fen_Factory_init(&f, 1, 8, 0), FEN_ERROR_STATE);  // objects handed out
  EXPECT_EQ(fen_Factory_free(&f, b), FEN_OK);
  EXPECT_EQ(fen_Factory_alloc(&f), b);
  // Addresses that are no object of the pool are refused.
  std::uint64_t foreign[4];
  EXPECT_EQ(fen_Factory_free(&f, foreign), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Factory_free(&f, static_cast<char *>(a) + 8), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Factory_free(&f, static_cast<char *>(a) + 24), FEN_ERROR_PARAM);  // past the chunk
  EXPECT_EQ(fen_Factory_free(&f, nullptr), FEN_OK);
  EXPECT_EQ(f.in_use, 3);
  for (void *p : {a, b, c}) EXPECT_EQ(fen_Factory_free(&f, p), FEN_OK);
  EXPECT_EQ(fen_Factory_init(&f, 0, 0, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_Factory(&f), FEN_OK);
}

TEST(Factory, GrowableChunksEightThenDoubling) {
  TestEnv env(1 << 16);
  fen_Factory f;
  ASSERT_EQ(fen_construct_Factory(&f, env.get()), FEN_OK);
  ASSERT_EQ(fen_Factory_init(&f, 1, 16, 0), FEN_OK);
  struct Step { int allocs, total; } steps[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}};
  std::vector<void *> objects;
  for (const Step &s : steps) {
    while (static_cast<int>(objects.size()) < s.allocs) objects.push_back(fen_Factory_alloc(&f));
    EXPECT_EQ(f.total, s.total) << s.allocs;
  }
  // Every object of every chunk is recognised as the pool's own.
  std::sort(objects.begin(), objects.end());
  EXPECT_EQ(std::unique(objects.begin(), objects.end()), objects.end());
  for (void *p : objects) ASSERT_EQ(fen_Factory_free(&f, p), FEN_OK);
  EXPECT_EQ(f.in_use, 0);
  EXPECT_EQ(fen_destruct_Factory(&f), FEN_OK);
}

TEST(Factory, PreallocationThenGrowthRecognisesEveryObject) {
  for (int initial : {1, 3, 8, 9, 12, 20}) {
    TestEnv env(1 << 16);
    fen_Factory f;
    ASSERT_EQ(fen_construct_Factory(&f, env.get()), FEN_OK);
    ASSERT_EQ(fen_Factory_init(&f, 1, 8, initial), FEN_OK);
    std::vector<void *> objects;
    for (int i = 0; i < 5 * initial + 40; ++i) objects.push_back(fen_Factory_alloc(&f));
    for (void *p : objects) ASSERT_EQ(fen_Factory_free(&f, p), FEN_OK) << initial;
    EXPECT_EQ(fen_destruct_Factory(&f), FEN_OK);
  }
}

TEST(Container, OwnedAndBorrowedPools) {
  TestEnv env(1 << 16);
  fen_Container owner, borrower;
  ASSERT_EQ(fen_construct_Container(&owner, env.get()), FEN_OK);
  ASSERT_EQ(fen_construct_Container(&borrower, env.get()), FEN_OK);
  EXPECT_EQ(fen_Container_init(&owner, 0, 0, 0), FEN_OK);  // no pool wanted
  EXPECT_EQ(owner.pool, nullptr);
  ASSERT_EQ(fen_Container_init(&owner, 1, 24, 4), FEN_OK);
  ASSERT_NE(owner.pool, nullptr);
  EXPECT_EQ(owner.owned, 1);
  ASSERT_EQ(fen_Container_setFactory(&borrower, owner.pool), FEN_OK);
  EXPECT_EQ(owner.pool->ref_count, 2);
  EXPECT_EQ(borrower.owned, 0);
  fen_Factory *pool = owner.pool;
  EXPECT_EQ(fen_destruct_Factory(pool), FEN_ERROR_STATE);  // still referred to
  // The owner lets go first: the pool lives on for the borrower, and goes
  // with it (the environment's leak check sees it).
  EXPECT_EQ(fen_destruct_Container(&owner), FEN_OK);
  EXPECT_EQ(pool->ref_count, 1);
  void *o = fen_Factory_alloc(pool);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(fen_Factory_free(pool, o), FEN_OK);
  EXPECT_EQ(fen_destruct_Container(&borrower), FEN_OK);
  // A pool of the caller's own is never freed by the containers.
  fen_Factory mine;
  ASSERT_EQ(fen_construct_Factory(&mine, env.get()), FEN_OK);
  ASSERT_EQ(fen_Factory_init(&mine, 1, 24, 2), FEN_OK);
  ASSERT_EQ(fen_Container_setFactory(&borrower, &mine), FEN_OK);
  EXPECT_EQ(fen_Container_recycle(&borrower), FEN_OK);
  EXPECT_EQ(mine.ref_count, 0);
  EXPECT_EQ(fen_destruct_Factory(&mine), FEN_OK);
}

std::vector<void *> forward(const fen_List &l) {
  std::vector<void *> v;
  for (fen_ListNode *n = l.first; n != nullptr; n = n->next) v.push_back(n->value);
  return v;
}
std::vector<void *> backward(const fen_List &l) {
  std::vector<void *> v;
  for (fen_ListNode *n = l.last; n != nullptr; n = n->prev) v.insert(v.begin(), n->value);
  return v;
}

TEST(List, MatchesStdListModel) {
  TestEnv env(1 << 18);
  std::mt19937 rng(5);
  fen_ListFactory pool;
  ASSERT_EQ(fen_construct_ListFactory(&pool, env.get()), FEN_OK);
  ASSERT_EQ(fen_Factory_init(&pool, 1, 24, 0), FEN_OK);
  fen_List a, b;
  ASSERT_EQ(fen_construct_List(&a, env.get()), FEN_OK);
  ASSERT_EQ(fen_construct_List(&b, env.get()), FEN_OK);
  EXPECT_EQ(fen_List_insert(&a, nullptr, nullptr), nullptr);  // no pool yet
  ASSERT_EQ(fen_Container_setFactory(&a.container, &pool), FEN_OK);
  ASSERT_EQ(fen_Container_setFactory(&b.container, &pool), FEN_OK);
  std::list<void *> ma, mb;
  auto nodeAt = [](fen_List &l, int k) {
    fen_ListNode *n = l.first;
    while (k-- > 0) n = n->next;
    return n;
  };
  for (int step = 0; step < kSteps; ++step) {
    int op = rng() % 100;
    void *v = reinterpret_cast<void *>(static_cast<std::uintptr_t>(rng() % 50));
    int n = static_cast<int>(ma.size());
    if (op < 45) {
      int k = rng() % (n + 1);  // k == n: at the end
      fen_ListNode *before = k == n ? nullptr : nodeAt(a, k);
      fen_ListNode *node = fen_List_insert(&a, v, before);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->value, v);
      ma.insert(std::next(ma.begin(), k), v);
    } else if (op < 80 && n > 0) {
      int k = rng() % n;
      ASSERT_EQ(fen_List_erase(&a, nodeAt(a, k)), FEN_OK);
      ma.erase(std::next(ma.begin(), k));
    } else if (op < 90) {
      fen_ListNode *found = fen_List_find(&a, v);
      auto it = std::find(ma.begin(), ma.end(), v);
      if (it == ma.end()) {
        ASSERT_EQ(found, nullptr);
      } else {
        ASSERT_EQ(found, nodeAt(a, static_cast<int>(std::distance(ma.begin(), it))));
      }
    } else if (op < 98) {
      ASSERT_EQ(fen_List_swap(&a, &b), FEN_OK);
      std::swap(ma, mb);
    } else {
      ASSERT_EQ(fen_List_clear(&a), FEN_OK);
      ma.clear();
    }
    ASSERT_EQ(a.count, static_cast<int>(ma.size()));
    ASSERT_EQ(forward(a), std::vector<void *>(ma.begin(), ma.end()));
    ASSERT_EQ(backward(a), forward(a));
    ASSERT_EQ(pool.in_use, a.count + b.count);
  }
  EXPECT_EQ(fen_destruct_List(&a), FEN_OK);
  EXPECT_EQ(fen_destruct_List(&b), FEN_OK);
  EXPECT_EQ(pool.in_use, 0);
  EXPECT_EQ(fen_destruct_Factory(&pool), FEN_OK);
}

TEST(List, ExhaustedPoolLeavesListUnchanged) {
  TestEnv env(1 << 14);
  fen_List l;
  ASSERT_EQ(fen_construct_List(&l, env.get()), FEN_OK);
  ASSERT_EQ(fen_Container_init(&l.container, 0, 24, 2), FEN_OK);
  int x, y, z;
  fen_ListNode *nx = fen_List_insert(&l, &x, nullptr);
  fen_ListNode *ny = fen_List_insert(&l, &y, nx);  // before the first: becomes first
  ASSERT_TRUE(nx && ny);
  EXPECT_EQ(l.first, ny);
  EXPECT_EQ(fen_List_insert(&l, &z, nullptr), nullptr);
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(fen_List_find(&l, &z), nullptr);
  EXPECT_EQ(fen_destruct_List(&l), FEN_OK);
}

}  // namespace
