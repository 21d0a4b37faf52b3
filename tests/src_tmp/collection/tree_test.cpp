#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "collection/fen_set.h"
#include "collection/fen_treemap.h"
#include "collection/fen_treeset.h"
#include "collection_test_support.h"

namespace {

using namespace coll_test;

struct TreeTest : ::testing::Test {
  void SetUp() override { g_tracked = TrackedCounts{}; }
  void TearDown() override { EXPECT_EQ(g_tracked.faults, 0); }
};

std::int32_t valueAt(const fen_RedBlackTreeNode *n) {
  std::int32_t v;
  memcpy(&v, FEN_RED_BLACK_TREE_ELEMENT(n), 4);
  return v;
}
std::int32_t trackedAt(const fen_RedBlackTreeNode *n) {
  return static_cast<const Tracked *>(FEN_RED_BLACK_TREE_ELEMENT(n))->value;
}

fen_Int32 byTrackedValue(const void *a, const void *b) {
  std::int32_t x = static_cast<const Tracked *>(a)->value, y = static_cast<const Tracked *>(b)->value;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Checks the red-black rules, parent links and order below n; returns the
// black height, appending the values in order.
int checkRedBlack(const fen_RedBlackTreeNode *n, const fen_RedBlackTreeNode *parent, std::int32_t (*value)(const fen_RedBlackTreeNode *),
                  std::vector<std::int32_t> *out) {
  if (n == nullptr) return 1;
  EXPECT_EQ(n->parent, parent);
  EXPECT_TRUE(n->color == 0 || n->color == 1);
  if (n->color == 1) {
    EXPECT_FALSE(n->left != nullptr && n->left->color == 1) << "red node with a red child";
    EXPECT_FALSE(n->right != nullptr && n->right->color == 1) << "red node with a red child";
  }
  int l = checkRedBlack(n->left, n, value, out);
  out->push_back(value(n));
  int r = checkRedBlack(n->right, n, value, out);
  EXPECT_EQ(l, r) << "black heights differ";
  return l + (n->color == 0 ? 1 : 0);
}

std::vector<std::int32_t> checkTree(const fen_RedBlackTree &t, std::int32_t (*value)(const fen_RedBlackTreeNode *)) {
  std::vector<std::int32_t> in_order;
  if (t.root != nullptr) {
    EXPECT_EQ(t.root->color, 0) << "red root";
  }
  checkRedBlack(t.root, nullptr, value, &in_order);
  EXPECT_EQ(static_cast<int>(in_order.size()), t.count);
  return in_order;
}

TEST_F(TreeTest, RedBlackTreeSmallCase) {
  TestEnv env(1 << 14);
  fen_RedBlackTree t, c;
  ASSERT_EQ(fen_construct_RedBlackTree(&t, env.get(), 4), FEN_OK);
  for (std::int32_t v : {5, 3, 8, 1, 4}) ASSERT_EQ(fen_RedBlackTree_insert(&t, &v, 0), FEN_OK);
  EXPECT_EQ(checkTree(t, valueAt), (std::vector<std::int32_t>{1, 3, 4, 5, 8}));
  fen_RedBlackTreeIterator it;
  ASSERT_EQ(fen_RedBlackTree_iterator(&t, &it), FEN_OK);
  std::vector<std::int32_t> seen;
  while (fen_RedBlackTreeIterator_hasNext(&it)) seen.push_back(valueAt(fen_RedBlackTreeIterator_next(&it)));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 3, 4, 5, 8}));
  EXPECT_EQ(fen_RedBlackTreeIterator_next(&it), nullptr);
  // A copy has the same shape and colours.
  ASSERT_EQ(fen_construct_RedBlackTree(&c, env.get(), 4), FEN_OK);
  ASSERT_EQ(fen_RedBlackTree_copy(&c, &t), FEN_OK);
  std::function<void(const fen_RedBlackTreeNode *, const fen_RedBlackTreeNode *)> same = [&](auto *a, auto *b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) return;
    EXPECT_EQ(valueAt(a), valueAt(b));
    EXPECT_EQ(a->color, b->color);
    same(a->left, b->left);
    same(a->right, b->right);
  };
  same(t.root, c.root);
  EXPECT_EQ(c.count, 5);
  // Deleting 5 (two children) keeps its node, now holding 4.
  std::int32_t five = 5, four = 4;
  auto *node5 = static_cast<std::int32_t *>(fen_RedBlackTree_get(&t, &five));
  ASSERT_EQ(fen_RedBlackTree_delete(&t, &five), FEN_OK);
  EXPECT_EQ(*node5, 4);
  EXPECT_EQ(fen_RedBlackTree_get(&t, &four), node5);
  EXPECT_EQ(fen_RedBlackTree_delete(&t, &five), FEN_ERROR_PARAM);
  EXPECT_EQ(checkTree(t, valueAt), (std::vector<std::int32_t>{1, 3, 4, 8}));
  EXPECT_EQ(fen_destruct_RedBlackTree(&t), FEN_OK);
  EXPECT_EQ(fen_destruct_RedBlackTree(&c), FEN_OK);
}

TEST_F(TreeTest, RedBlackTreeFreeSeesRemovedElement) {
  TestEnv env(1 << 14);
  fen_RedBlackTree t;
  ASSERT_EQ(fen_construct_RedBlackTree(&t, env.get(), sizeof(Tracked)), FEN_OK);
  static std::vector<std::int32_t> freed;
  freed.clear();
  auto freeRecord = [](void *e) -> fen_Result {
    freed.push_back(static_cast<Tracked *>(e)->value);
    return trackedFree(e);
  };
  ASSERT_EQ(fen_RedBlackTree_setElementFunc(&t, nullptr, trackedInit, freeRecord, trackedCopy, byTrackedValue), FEN_OK);
  for (std::int32_t v : {5, 3, 8, 1, 4}) {
    Tracked e = tracked(v);
    ASSERT_EQ(fen_RedBlackTree_insert(&t, &e, 0), FEN_OK);
  }
  Tracked five = tracked(5);
  ASSERT_EQ(fen_RedBlackTree_delete(&t, &five), FEN_OK);
  EXPECT_EQ(freed, (std::vector<std::int32_t>{4}));
  EXPECT_EQ(g_tracked.live, 4);
  EXPECT_EQ(fen_destruct_RedBlackTree(&t), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

// Random inserts (with and without replacing), deletes, lookups and copies
// against std::map, checking the red-black rules after every step.
TEST_F(TreeTest, TreeSetMatchesStdSet) {
  TestEnv env(1 << 20);
  std::mt19937 rng(3);
  fen_TreeSet s, copy;
  ASSERT_EQ(fen_construct_TreeSet(&s, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_TreeSet_setElementFunc(&s, nullptr, trackedInit, trackedFree, trackedCopy, byTrackedValue), FEN_OK);
  ASSERT_EQ(fen_construct_TreeSet(&copy, env.get(), sizeof(Tracked)), FEN_OK);
  std::set<std::int32_t> model;
  for (int step = 0; step < kSteps; ++step) {
    int op = rng() % 100;
    Tracked e = tracked(static_cast<std::int32_t>(rng() % 300) - 150);
    if (op < 45) {
      ASSERT_EQ(fen_TreeSet_add(&s, &e), FEN_OK);
      model.insert(e.value);
    } else if (op < 55) {
      ASSERT_EQ(fen_RedBlackTree_insert(&s.tree, &e, 1), FEN_OK);
      model.insert(e.value);
    } else if (op < 90) {
      ASSERT_EQ(fen_TreeSet_remove(&s, &e), model.count(e.value) ? FEN_OK : FEN_ERROR_PARAM);
      model.erase(e.value);
    } else if (op < 98) {
      ASSERT_EQ(fen_TreeSet_contains(&s, &e), model.count(e.value) ? 1 : 0);
    } else {
      ASSERT_EQ(fen_TreeSet_copy(&copy, &s), FEN_OK);
      ASSERT_EQ(checkTree(copy.tree, trackedAt), std::vector<std::int32_t>(model.begin(), model.end()));
    }
    ASSERT_EQ(checkTree(s.tree, trackedAt), std::vector<std::int32_t>(model.begin(), model.end())) << "step " << step;
    ASSERT_EQ(g_tracked.live, s.tree.count + copy.tree.count);
  }
  fen_TreeSetIterator it;
  ASSERT_EQ(fen_TreeSet_iterator(&s, &it), FEN_OK);
  for (std::int32_t v : model) ASSERT_EQ(static_cast<Tracked *>(fen_TreeSetIterator_next(&it))->value, v);
  EXPECT_EQ(fen_TreeSetIterator_next(&it), nullptr);
  EXPECT_EQ(fen_destruct_TreeSet(&s), FEN_OK);
  EXPECT_EQ(fen_destruct_TreeSet(&copy), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

TEST_F(TreeTest, ArenaExhaustion) {
  TestEnv env(1 << 16);
  fen_RedBlackTree t, c;
  ASSERT_EQ(fen_construct_RedBlackTree(&t, env.get(), sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_RedBlackTree_setElementFunc(&t, nullptr, trackedInit, trackedFree, trackedCopy, byTrackedValue), FEN_OK);
  ASSERT_EQ(fen_construct_RedBlackTree(&c, env.get(), sizeof(Tracked)), FEN_OK);
  for (int i = 0; i < 20; ++i) {
    Tracked e = tracked(i);
    ASSERT_EQ(fen_RedBlackTree_insert(&t, &e, 0), FEN_OK);
  }
  {
    ArenaFiller fill(env.get(), 200);  // room for a few nodes, not twenty
    Tracked e = tracked(99);
    fen_Result r = FEN_OK;
    while (r == FEN_OK) r = fen_RedBlackTree_insert(&t, &e, 0), e.value++;
    EXPECT_EQ(r, FEN_ERROR_MALLOC);
    int count = t.count;
    e.value--;
    EXPECT_EQ(fen_RedBlackTree_get(&t, &e), nullptr);
    checkTree(t, trackedAt);
    // A copy that runs out of nodes leaves the destination empty.
    EXPECT_EQ(fen_RedBlackTree_copy(&c, &t), FEN_ERROR_MALLOC);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.root, nullptr);
    EXPECT_EQ(t.count, count);
    EXPECT_EQ(g_tracked.live, count);
  }
  EXPECT_EQ(fen_destruct_RedBlackTree(&t), FEN_OK);
  EXPECT_EQ(fen_destruct_RedBlackTree(&c), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

TEST_F(TreeTest, TreeMapEdgeCases) {
  TestEnv env(1 << 14);
  fen_TreeMap m;
  ASSERT_EQ(fen_construct_TreeMap(&m, env.get(), 4, 8), FEN_OK);
  std::int32_t k = 7;
  std::int64_t a = 0xAAAA, b = 0xBBBB;
  ASSERT_EQ(fen_TreeMap_put(&m, &k, &a), FEN_OK);  // scratch allocated on first use
  ASSERT_EQ(fen_TreeMap_put(&m, &k, &b), FEN_OK);
  EXPECT_EQ(m.tree.count, 1);
  void *got = fen_TreeMap_get(&m, &k);
  ASSERT_NE(got, nullptr);
  std::int64_t v;
  memcpy(&v, got, 8);
  EXPECT_EQ(v, b);
  ASSERT_EQ(fen_TreeMap_remove(&m, &k), FEN_OK);
  EXPECT_EQ(fen_TreeMap_get(&m, &k), nullptr);
  EXPECT_EQ(fen_TreeMap_remove(&m, &k), FEN_ERROR_PARAM);
  for (std::int32_t key : {9, -4, 2}) ASSERT_EQ(fen_TreeMap_put(&m, &key, &a), FEN_OK);
  fen_TreeMapIterator it;
  ASSERT_EQ(fen_TreeMap_iterator(&m, &it), FEN_OK);
  std::vector<std::int32_t> keys;
  void *kp, *vp;
  while (fen_TreeMapIterator_next(&it, &kp, &vp) == FEN_OK) {
    keys.push_back(*static_cast<std::int32_t *>(kp));
    EXPECT_EQ(static_cast<char *>(vp), static_cast<char *>(kp) + 4);
  }
  EXPECT_EQ(keys, (std::vector<std::int32_t>{-4, 2, 9}));
  EXPECT_EQ(kp, nullptr);
  EXPECT_EQ(vp, nullptr);
  EXPECT_EQ(fen_TreeMapIterator_next(&it, &kp, &vp), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_TreeMap(&m), FEN_OK);
}

fen_Int32 compareInt64(const void *a, const void *b) {
  std::int64_t x, y;
  memcpy(&x, a, 8);
  memcpy(&y, b, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// 8-byte keys with a comparison, Tracked values with counted callbacks.
TEST_F(TreeTest, TreeMapMatchesStdMap) {
  TestEnv env(1 << 20);
  std::mt19937_64 rng(17);
  fen_TreeMap m, copy;
  ASSERT_EQ(fen_construct_TreeMap(&m, env.get(), 8, sizeof(Tracked)), FEN_OK);
  ASSERT_EQ(fen_TreeMap_init(&m), FEN_OK);
  ASSERT_EQ(fen_TreeMap_setKeyFunc(&m, nullptr, nullptr, nullptr, nullptr, compareInt64), FEN_OK);
  ASSERT_EQ(fen_TreeMap_setValueFunc(&m, nullptr, trackedInit, trackedFree, trackedCopy), FEN_OK);
  ASSERT_EQ(fen_construct_TreeMap(&copy, env.get(), 8, sizeof(Tracked)), FEN_OK);
  std::map<std::int64_t, std::int32_t> model;
  for (int step = 0; step < kSteps; ++step) {
    int op = rng() % 100;
    std::int64_t key = (static_cast<std::int64_t>(rng() % 200) - 100) << 40;  // beyond 32 bits
    Tracked value = tracked(static_cast<std::int32_t>(rng()));
    if (op < 45) {
      ASSERT_EQ(fen_TreeMap_put(&m, &key, &value), FEN_OK);
      model[key] = value.value;
    } else if (op < 75) {
      ASSERT_EQ(fen_TreeMap_remove(&m, &key), model.count(key) ? FEN_OK : FEN_ERROR_PARAM);
      model.erase(key);
    } else if (op < 97) {
      auto *got = static_cast<Tracked *>(fen_TreeMap_get(&m, &key));
      auto found = model.find(key);
      if (found == model.end()) {
        ASSERT_EQ(got, nullptr);
      } else {
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->value, found->second);
      }
    } else {
      ASSERT_EQ(fen_TreeMap_copy(&copy, &m), FEN_OK);
      // The copy answers for itself after the original changes.
      ASSERT_EQ(copy.tree.count, static_cast<int>(model.size()));
    }
    ASSERT_EQ(m.tree.count, static_cast<int>(model.size()));
    ASSERT_EQ(g_tracked.live, m.tree.count + copy.tree.count);
    fen_TreeMapIterator it;
    fen_TreeMap_iterator(&m, &it);
    void *kp, *vp;
    for (auto &[k, v] : model) {
      ASSERT_EQ(fen_TreeMapIterator_next(&it, &kp, &vp), FEN_OK);
      std::int64_t stored_key;
      memcpy(&stored_key, kp, 8);
      ASSERT_EQ(stored_key, k);
      ASSERT_EQ(static_cast<Tracked *>(vp)->value, v) << "step " << step;
    }
    ASSERT_FALSE(fen_TreeMapIterator_hasNext(&it));
  }
  // Entries of the copy belong to the copy.
  fen_TreeMapIterator it;
  fen_TreeMap_iterator(&copy, &it);
  void *kp, *vp;
  while (fen_TreeMapIterator_next(&it, &kp, &vp) == FEN_OK)
    EXPECT_EQ(*reinterpret_cast<fen_TreeMap **>(static_cast<char *>(kp) - 8), &copy);
  EXPECT_EQ(fen_destruct_TreeMap(&m), FEN_OK);
  EXPECT_EQ(fen_destruct_TreeMap(&copy), FEN_OK);
  EXPECT_EQ(g_tracked.live, 0);
}

// ---- fen_Set --------------------------------------------------------------

fen_Int32 compareInts(const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Checks heights, balance, parents and order; returns the height.
int checkAvl(const fen_SetNode *n, const fen_SetNode *parent, std::vector<int> *out) {
  if (n == nullptr) return 0;
  EXPECT_EQ(n->parent, parent);
  int l = checkAvl(n->left, n, out);
  out->push_back(*static_cast<int *>(n->value));
  int r = checkAvl(n->right, n, out);
  EXPECT_LE(std::abs(l - r), 1) << "unbalanced";
  EXPECT_EQ(n->height, 1 + std::max(l, r));
  return 1 + std::max(l, r);
}

TEST(Set, InsertOrderHeightAndReplace) {
  TestEnv env(1 << 14);
  fen_Set s;
  ASSERT_EQ(fen_construct_Set(&s, env.get()), FEN_OK);
  s.compare = compareInts;
  ASSERT_EQ(fen_Container_init(&s.container, 1, 40, 0), FEN_OK);
  int values[8] = {1, 2, 3, 4, 5, 6, 7, 7};
  for (int i = 0; i < 7; ++i) ASSERT_NE(fen_Set_insert(&s, &values[i]), nullptr);
  EXPECT_EQ(s.root->height, 3);
  fen_SetNode *seven = fen_Set_find(&s, &values[6]);
  EXPECT_EQ(fen_Set_insert(&s, &values[7]), seven);  // equal: pointer replaced, same node
  EXPECT_EQ(seven->value, &values[7]);
  EXPECT_EQ(s.count, 7);
  std::vector<int> seen;
  for (fen_SetNode *n = fen_Set_getFront(&s); n != nullptr; n = fen_SetIterator_getNext(n))
    seen.push_back(*static_cast<int *>(n->value));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  int absent = 9;
  EXPECT_EQ(fen_Set_find(&s, &absent), nullptr);
  EXPECT_EQ(fen_destruct_Set(&s), FEN_OK);
}

TEST(Set, ExhaustedPoolLeavesSetUnchanged) {
  TestEnv env(1 << 14);
  fen_SetFactory pool;
  ASSERT_EQ(fen_construct_SetFactory(&pool, env.get()), FEN_OK);
  ASSERT_EQ(fen_Factory_init(&pool, 0, 40, 2), FEN_OK);
  fen_Set s;
  ASSERT_EQ(fen_construct_Set(&s, env.get()), FEN_OK);
  s.compare = compareInts;
  ASSERT_EQ(fen_Container_setFactory(&s.container, &pool), FEN_OK);
  int v[3] = {1, 2, 3};
  ASSERT_NE(fen_Set_insert(&s, &v[0]), nullptr);
  ASSERT_NE(fen_Set_insert(&s, &v[1]), nullptr);
  EXPECT_EQ(fen_Set_insert(&s, &v[2]), nullptr);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(fen_Set_find(&s, &v[2]), nullptr);
  EXPECT_EQ(fen_destruct_Set(&s), FEN_OK);
  EXPECT_EQ(fen_destruct_Factory(&pool), FEN_OK);
}

TEST(Set, MatchesStdSetAndKeepsNodeAddresses) {
  TestEnv env(1 << 18);
  std::mt19937 rng(8);
  static int pool_values[400];
  for (int i = 0; i < 400; ++i) pool_values[i] = i;
  fen_Set s;
  ASSERT_EQ(fen_construct_Set(&s, env.get()), FEN_OK);
  s.compare = compareInts;
  ASSERT_EQ(fen_Container_init(&s.container, 1, 40, 0), FEN_OK);
  std::map<int, fen_SetNode *> model;  // value -> its node
  for (int step = 0; step < kSteps; ++step) {
    int *v = &pool_values[rng() % 400];
    if (rng() % 100 < 55) {
      fen_SetNode *n = fen_Set_insert(&s, v);
      ASSERT_NE(n, nullptr);
      auto found = model.find(*v);
      if (found != model.end()) {
        ASSERT_EQ(found->second, n);
      }
      model[*v] = n;
    } else {
      fen_SetNode *n = fen_Set_find(&s, v);
      auto found = model.find(*v);
      ASSERT_EQ(n, found == model.end() ? nullptr : found->second);
      if (n != nullptr) {
        ASSERT_EQ(fen_Set_erase(&s, n), FEN_OK);
        model.erase(found);
      }
    }
    std::vector<int> in_order;
    checkAvl(s.root, nullptr, &in_order);
    std::vector<int> want;
    for (auto &[value, node] : model) {
      want.push_back(value);
      ASSERT_EQ(*static_cast<int *>(node->value), value) << "a node moved, step " << step;
    }
    ASSERT_EQ(in_order, want);
    ASSERT_EQ(s.count, static_cast<int>(model.size()));
  }
  EXPECT_EQ(fen_Set_clear(&s), FEN_OK);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.container.pool->in_use, 0);
  EXPECT_EQ(fen_destruct_Set(&s), FEN_OK);
}

}  // namespace
