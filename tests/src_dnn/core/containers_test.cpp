// Arrays, lists, bit sets and the pointer sort; ordered sets and
// dictionaries checked against std containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_array.h"
#include "fen_dnn_dict.h"
#include "fen_dnn_string.h"

namespace {

void *P(intptr_t v) { return (void *)v; }
intptr_t V(const void *p) { return (intptr_t)p; }

int32_t compareInts(const void *key, const void *element) {
  intptr_t a = V(key), b = V(element);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int g_compares = 0;
int32_t countingCompare(const void *a, const void *b) {
  ++g_compares;
  return compareInts(a, b);
}

TEST(DnnArray, GrowthInsertEraseSearchCopy) {
  DnnTestEnv t;
  fen_dnn_Array a;
  fen_dnn_construct_Array(&a, t.get());
  const int expected_capacity[] = {4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 16, 16, 16, 16, 24};
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(fen_dnn_Array_insert(&a, P(i + 1), 1000), FEN_DNN_OK);
    EXPECT_EQ(a.capacity, expected_capacity[i]) << i;
  }
  EXPECT_EQ(fen_dnn_Array_insert(&a, P(100), -3), FEN_DNN_OK);
  EXPECT_EQ(V(a.items[0]), 100);
  EXPECT_EQ(a.length, 18);
  EXPECT_EQ(fen_dnn_Array_erase(&a, a.length), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Array_erase(&a, -1), FEN_DNN_OK);
  EXPECT_EQ(a.length, 18);
  EXPECT_EQ(fen_dnn_Array_erase(&a, 0), FEN_DNN_OK);
  EXPECT_EQ(a.items[17], nullptr);
  EXPECT_EQ(V(a.items[0]), 1);
  EXPECT_EQ(fen_dnn_Array_search(&a, -5, -1, nullptr, P(17)), 16);
  EXPECT_EQ(fen_dnn_Array_search(&a, 0, 5, nullptr, P(17)), -1);
  EXPECT_EQ(fen_dnn_Array_search(&a, 0, -1, compareInts, P(3)), 2);

  fen_dnn_Array b;
  fen_dnn_construct_Array(&b, t.get());
  EXPECT_EQ(fen_dnn_Array_copy(&b, &a), FEN_DNN_OK);
  EXPECT_EQ(b.length, 17);
  fen_dnn_Array_reverse(&b);
  EXPECT_EQ(V(b.items[0]), 17);
  fen_dnn_Array empty;
  fen_dnn_construct_Array(&empty, t.get());
  fen_dnn_Array c;
  fen_dnn_construct_Array(&c, t.get());
  EXPECT_EQ(fen_dnn_Array_copy(&c, &empty), FEN_DNN_OK);
  EXPECT_EQ(c.length, 0);
  EXPECT_EQ(c.capacity, 4);
  fen_dnn_Array_swap(&b, &c);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(c.length, 17);
  for (fen_dnn_Array *x : {&a, &b, &c}) fen_dnn_Array_cleanup(x);
}

TEST(DnnSort, SortsLikeStdSortAndStopsEarly) {
  std::mt19937 rng(3);
  for (int n : {0, 1, 2, 3, 12, 13, 100, 1000}) {
    std::vector<void *> items;
    for (int i = 0; i < n; ++i) items.push_back(P((intptr_t)(rng() % 50)));
    std::vector<void *> expected = items;
    std::sort(expected.begin(), expected.end(), [](void *x, void *y) { return V(x) < V(y); });
    g_compares = 0;
    EXPECT_EQ(fen_dnn_sortPtrArray(items.data(), n, countingCompare), FEN_DNN_OK);
    EXPECT_EQ(items, expected) << n;
    if (n < 2) {
      EXPECT_EQ(g_compares, 0);
    }
  }
  // Two elements in the wrong order: one pass that swaps, one that does not.
  void *two[] = {P(2), P(1)};
  g_compares = 0;
  fen_dnn_sortPtrArray(two, 2, countingCompare);
  EXPECT_EQ(g_compares, 2);
  EXPECT_EQ(V(two[0]), 1);
}

TEST(DnnList, InsertsEraseAndPools) {
  DnnTestEnv t;
  fen_dnn_List list;
  fen_dnn_construct_List(&list, t.get());
  fen_dnn_ListNode *b = fen_dnn_List_insert(&list, P(2), nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(list.flags, FEN_DNN_POOL_ATTACHED | FEN_DNN_POOL_OWNED);
  fen_dnn_List_insert(&list, P(3), nullptr);
  fen_dnn_List_insert(&list, P(1), list.head);
  std::vector<intptr_t> forward, backward;
  for (fen_dnn_ListNode *n = list.head; n; n = n->next) forward.push_back(V(n->data));
  for (fen_dnn_ListNode *n = list.tail; n; n = n->prev) backward.push_back(V(n->data));
  EXPECT_EQ(forward, (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(backward, (std::vector<intptr_t>{3, 2, 1}));
  EXPECT_EQ(fen_dnn_List_find(&list, P(2)), b);
  fen_dnn_List_erase(&list, b);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(fen_dnn_List_find(&list, P(2)), nullptr);

  fen_dnn_ListFactory shared;
  fen_dnn_construct_ListFactory(&shared, t.get());
  fen_dnn_List other;
  fen_dnn_construct_List(&other, t.get());
  EXPECT_EQ(fen_dnn_List_init(&other, &shared), FEN_DNN_OK);
  fen_dnn_List_insert(&other, P(9), nullptr);

  // A node moves between two lists of one pool without being freed.
  fen_dnn_List third;
  fen_dnn_construct_List(&third, t.get());
  EXPECT_EQ(fen_dnn_List_init(&third, &shared), FEN_DNN_OK);
  fen_dnn_ListNode *moved = fen_dnn_List_insert(&other, P(8), other.head);
  ASSERT_EQ(fen_dnn_List_unlink(&other, moved), moved);
  EXPECT_EQ(other.count, 1);
  EXPECT_EQ(V(other.head->data), 9);
  EXPECT_EQ(fen_dnn_List_link(&third, moved, P(7), nullptr), moved);
  EXPECT_EQ(third.head, moved);
  EXPECT_EQ(third.count, 1);
  EXPECT_EQ(V(moved->data), 7);
  EXPECT_EQ(fen_dnn_List_cleanup(&third), FEN_DNN_OK);
  fen_dnn_List_swap(&list, &other);
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(other.count, 2);
  EXPECT_EQ(fen_dnn_List_cleanup(&other), FEN_DNN_OK);
  EXPECT_EQ(other.env_or_pool, t.get());
  EXPECT_EQ(fen_dnn_List_cleanup(&list), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_ListFactory_cleanup(&shared), FEN_DNN_OK);

  fen_dnn_Container holder;
  fen_dnn_construct_Container(&holder, t.get());
  EXPECT_EQ(holder.object_size, 56);
  EXPECT_EQ(fen_dnn_Container_init(&holder, nullptr), FEN_DNN_OK);
  EXPECT_EQ(holder.owns, 1);
  EXPECT_EQ(fen_dnn_Container_init(&holder, &shared), FEN_DNN_OK);
  EXPECT_EQ(holder.owns, 0);
  EXPECT_EQ(fen_dnn_Container_cleanup(&holder), FEN_DNN_OK);
}

fen_dnn_BitSet makeBits(fen_dnn_Env *env, int num, std::initializer_list<int> on) {
  fen_dnn_BitSet s;
  fen_dnn_construct_BitSet(&s, env);
  fen_dnn_BitSet_alloc(&s, num);
  for (int i : on) s.data[i >> 3] |= (uint8_t)(1 << (i & 7));
  s.num = num;
  return s;
}

std::set<int> bitsOf(const fen_dnn_BitSet &s) {
  std::set<int> out;
  for (int i = 0; i < s.num; ++i) {
    if (s.data[i >> 3] >> (i & 7) & 1) out.insert(i);
  }
  return out;
}

TEST(DnnBitSet, GrowthOperationsAndText) {
  DnnTestEnv t;
  fen_dnn_BitSet s;
  fen_dnn_construct_BitSet(&s, t.get());
  EXPECT_EQ(fen_dnn_BitSet_alloc(&s, 1), FEN_DNN_OK);
  EXPECT_EQ(s.capacity, 64);
  EXPECT_EQ(fen_dnn_BitSet_alloc(&s, 64), FEN_DNN_OK);
  EXPECT_EQ(s.capacity, 64);
  EXPECT_EQ(fen_dnn_BitSet_alloc(&s, 65), FEN_DNN_OK);
  EXPECT_EQ(s.capacity, 72);
  fen_dnn_BitSet_cleanup(&s);

  fen_dnn_BitSet a = makeBits(t.get(), 3, {0, 2});
  fen_dnn_BitSet b = makeBits(t.get(), 20, {2, 10, 19});
  fen_dnn_BitSet d;
  fen_dnn_construct_BitSet(&d, t.get());
  struct Case {
    fen_dnn_Result (*op)(fen_dnn_BitSet *, const fen_dnn_BitSet *, const fen_dnn_BitSet *);
    int num;
    std::set<int> bits;
  } cases[] = {{fen_dnn_BitSet_setUnion, 20, {0, 2, 10, 19}},
               {fen_dnn_BitSet_setIntersection, 3, {2}},
               {fen_dnn_BitSet_setDifference, 3, {0}}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.op(&d, &a, &b), FEN_DNN_OK);
    EXPECT_EQ(d.num, c.num);
    EXPECT_EQ(bitsOf(d), c.bits);
    // The destination may be either operand.
    for (int which = 0; which < 2; ++which) {
      fen_dnn_BitSet x = makeBits(t.get(), 3, {0, 2});
      fen_dnn_BitSet y = makeBits(t.get(), 20, {2, 10, 19});
      EXPECT_EQ(which ? c.op(&y, &x, &y) : c.op(&x, &x, &y), FEN_DNN_OK);
      EXPECT_EQ(bitsOf(which ? y : x), c.bits);
      fen_dnn_BitSet_cleanup(&x);
      fen_dnn_BitSet_cleanup(&y);
    }
  }
  fen_dnn_BitSet ten = makeBits(t.get(), 10, {0, 9});
  fen_dnn_String text;
  fen_dnn_construct_String(&text, t.get());
  EXPECT_EQ(fen_dnn_BitSet_toText(&ten, &text), FEN_DNN_OK);
  EXPECT_STREQ(fen_dnn_String_getText(&text), "10000000 01");
  for (fen_dnn_BitSet *x : {&a, &b, &d, &ten}) fen_dnn_BitSet_cleanup(x);
  fen_dnn_String_cleanup(&text);
}

// Every node's height is right and both sides differ by at most one.
int checkAvl(const fen_dnn_SetNode *n, const fen_dnn_SetNode *parent) {
  if (!n) return 0;
  EXPECT_EQ(n->parent, parent);
  int l = checkAvl(n->left, n), r = checkAvl(n->right, n);
  EXPECT_LE(std::abs(l - r), 1);
  EXPECT_EQ(n->height, 1 + std::max(l, r));
  return 1 + std::max(l, r);
}

TEST(DnnSet, ShapeBoundsAndAddressOrder) {
  DnnTestEnv t;
  fen_dnn_Set s;
  fen_dnn_construct_Set(&s, t.get());
  s.compare = compareInts;
  for (int v : {1, 2, 3}) fen_dnn_Set_insert(&s, P(v));
  EXPECT_EQ(V(s.root->element), 2);
  EXPECT_EQ(s.root->height, 2);
  EXPECT_EQ(s.root->left->height, 1);
  EXPECT_EQ(s.root->right->height, 1);
  fen_dnn_Set_erase(&s, fen_dnn_Set_find(&s, P(1)));
  fen_dnn_Set_insert(&s, P(4));
  fen_dnn_Set_insert(&s, P(6));
  fen_dnn_Set_erase(&s, fen_dnn_Set_find(&s, P(3)));
  // {2, 4, 6}
  EXPECT_EQ(V(fen_dnn_Set_lowerBound(&s, P(5))->element), 6);
  EXPECT_EQ(V(fen_dnn_Set_upperBound(&s, P(4))->element), 6);
  EXPECT_EQ(fen_dnn_Set_upperBound(&s, P(6)), nullptr);
  EXPECT_EQ(fen_dnn_Set_lowerBound(&s, P(7)), nullptr);
  fen_dnn_SetIterator *node = fen_dnn_Set_find(&s, P(4));
  EXPECT_EQ(fen_dnn_Set_insert(&s, P(4)), node);
  EXPECT_EQ(s.count, 3);
  fen_dnn_Set_cleanup(&s);

  int x = 1, y = 1;
  fen_dnn_Set byAddress;
  fen_dnn_construct_Set(&byAddress, t.get());
  fen_dnn_Set_insert(&byAddress, &x);
  EXPECT_NE(fen_dnn_Set_find(&byAddress, &x), nullptr);
  EXPECT_EQ(fen_dnn_Set_find(&byAddress, &y), nullptr);
  fen_dnn_Set_cleanup(&byAddress);
}

TEST(DnnSet, RandomOperationsMatchStdSet) {
  DnnTestEnv t(8 << 20);
  fen_dnn_Set s;
  fen_dnn_construct_Set(&s, t.get());
  s.compare = compareInts;
  std::set<intptr_t> model;
  std::mt19937 rng(11);
  for (int step = 0; step < 6000; ++step) {
    intptr_t v = 1 + (intptr_t)(rng() % 700);
    if (rng() % 3) {
      ASSERT_NE(fen_dnn_Set_insert(&s, P(v)), nullptr);
      model.insert(v);
    } else {
      fen_dnn_Set_erase(&s, fen_dnn_Set_find(&s, P(v)));
      model.erase(v);
    }
    if (step % 250 == 0) {
      checkAvl(s.root, nullptr);
      std::vector<intptr_t> walk, back;
      for (auto *n = fen_dnn_Set_getFront(&s); n; n = fen_dnn_SetIterator_getNext(n)) walk.push_back(V(n->element));
      for (auto *n = fen_dnn_Set_getBack(&s); n; n = fen_dnn_SetIterator_getPrev(n)) back.push_back(V(n->element));
      ASSERT_EQ(walk, std::vector<intptr_t>(model.begin(), model.end()));
      ASSERT_EQ(back, std::vector<intptr_t>(model.rbegin(), model.rend()));
      ASSERT_EQ(s.count, (int)model.size());
      auto lb = model.lower_bound(v), ub = model.upper_bound(v);
      auto *l = fen_dnn_Set_lowerBound(&s, P(v));
      auto *u = fen_dnn_Set_upperBound(&s, P(v));
      EXPECT_EQ(l ? V(l->element) : -1, lb == model.end() ? -1 : *lb);
      EXPECT_EQ(u ? V(u->element) : -1, ub == model.end() ? -1 : *ub);
    }
  }
  checkAvl(s.root, nullptr);

  // Set operations against std algorithms, with the destination as operand.
  fen_dnn_Set other, dst;
  fen_dnn_construct_Set(&other, t.get());
  fen_dnn_construct_Set(&dst, t.get());
  other.compare = compareInts;
  std::set<intptr_t> other_model;
  for (int i = 0; i < 300; ++i) {
    intptr_t v = 1 + (intptr_t)(rng() % 700);
    fen_dnn_Set_insert(&other, P(v));
    other_model.insert(v);
  }
  auto contents = [](const fen_dnn_Set &x) {
    std::set<intptr_t> out;
    for (auto *n = fen_dnn_Set_getFront(&x); n; n = fen_dnn_SetIterator_getNext(n)) out.insert(V(n->element));
    return out;
  };
  std::set<intptr_t> uni, inter, diff;
  std::set_union(model.begin(), model.end(), other_model.begin(), other_model.end(), std::inserter(uni, uni.end()));
  std::set_intersection(model.begin(), model.end(), other_model.begin(), other_model.end(),
                        std::inserter(inter, inter.end()));
  std::set_difference(model.begin(), model.end(), other_model.begin(), other_model.end(), std::inserter(diff, diff.end()));
  EXPECT_EQ(fen_dnn_Set_setIntersection(&dst, &s, &other), FEN_DNN_OK);
  EXPECT_EQ(contents(dst), inter);
  EXPECT_EQ(fen_dnn_Set_setDifference(&dst, &s, &other), FEN_DNN_OK);
  EXPECT_EQ(contents(dst), diff);
  EXPECT_EQ(fen_dnn_Set_setUnion(&other, &s, &other), FEN_DNN_OK);
  EXPECT_EQ(contents(other), uni);
  EXPECT_EQ(fen_dnn_Set_setUnion(&dst, nullptr, &s), FEN_DNN_ERROR_PARAM);
  for (fen_dnn_Set *x : {&s, &other, &dst}) fen_dnn_Set_cleanup(x);
}

std::vector<uint64_t> keysOf(const fen_dnn_Dict &d) {
  std::vector<uint64_t> keys;
  for (auto *it = fen_dnn_Dict_getFront(&d); it; it = fen_dnn_DictIterator_getNext(it)) {
    keys.push_back(fen_dnn_DictIterator_entry(it)->key);
  }
  return keys;
}

TEST(DnnDict, BucketsOrderAndLimits) {
  DnnTestEnv t;
  fen_dnn_Dict d;
  fen_dnn_construct_Dict(&d, t.get());
  EXPECT_EQ(d.hash, fen_dnn_Dict_hashText);
  fen_dnn_Dict_insertP(&d, 5, P(1));
  EXPECT_EQ(d.bucket_word & FEN_DNN_DICT_BUCKET_MASK, 64u);
  fen_dnn_Dict_insertP(&d, 5, P(2));
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(V(fen_dnn_DictIterator_entry(fen_dnn_Dict_findP(&d, 5))->value), 2);

  for (int bits : {0, 1}) {
    EXPECT_EQ(fen_dnn_Dict_init(&d, nullptr, bits), FEN_DNN_OK);
    for (uint64_t k : {7u, 2u, 9u, 4u, 1u}) fen_dnn_Dict_insertP(&d, k, nullptr);
    std::vector<uint64_t> expected = bits ? std::vector<uint64_t>{2, 4, 1, 7, 9} : std::vector<uint64_t>{1, 2, 4, 7, 9};
    EXPECT_EQ(keysOf(d), expected);
    std::vector<uint64_t> backwards;
    for (auto *it = fen_dnn_Dict_getBack(&d); it; it = fen_dnn_DictIterator_getPrev(it)) {
      backwards.push_back(fen_dnn_DictIterator_entry(it)->key);
    }
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);
  }
  t.lines().clear();
  EXPECT_EQ(fen_dnn_Dict_init(&d, nullptr, 30), FEN_DNN_ERROR_PARAM);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_NE(t.lines()[0].find("fen_dnn_dict.cpp:"), std::string::npos);
  EXPECT_NE(t.lines()[0].find(":Error: '30 <= i_set_num_bitsize' causes 'return FEN_DNN_ERROR_PARAM'.\n"),
            std::string::npos);
  EXPECT_EQ(fen_dnn_Dict_init(&d, nullptr, -1), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_Dict_insertP(&d, 3, nullptr) != nullptr, true);
  EXPECT_EQ(fen_dnn_Dict_cleanup(&d), FEN_DNN_OK);
  EXPECT_EQ(d.env_or_pool, t.get());
}

TEST(DnnDict, RandomOperationsMatchStdMapAndSetOperations) {
  DnnTestEnv t(8 << 20);
  fen_dnn_DictFactory shared;
  fen_dnn_construct_DictFactory(&shared, t.get());
  EXPECT_EQ(fen_dnn_DictFactory_init(&shared, 8), FEN_DNN_OK);
  fen_dnn_Dict a, b, dst;
  for (fen_dnn_Dict *x : {&a, &b, &dst}) fen_dnn_construct_Dict(x, t.get());
  ASSERT_EQ(fen_dnn_Dict_init(&a, &shared, 2), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Dict_init(&b, &shared, 1), FEN_DNN_OK);
  std::map<uint64_t, intptr_t> ma, mb;
  std::mt19937_64 rng(5);
  for (int step = 0; step < 4000; ++step) {
    uint64_t key = rng() % 500 * 0x9E3779B97F4A7C15ull;
    bool to_a = rng() % 2;
    fen_dnn_Dict &d = to_a ? a : b;
    auto &m = to_a ? ma : mb;
    if (rng() % 4) {
      ASSERT_NE(fen_dnn_Dict_insertP(&d, key, P(step)), nullptr);
      m[key] = step;
    } else {
      fen_dnn_Dict_erase(&d, fen_dnn_Dict_findP(&d, key));
      m.erase(key);
    }
  }
  auto asMap = [](const fen_dnn_Dict &d) {
    std::map<uint64_t, intptr_t> out;
    for (auto *it = fen_dnn_Dict_getFront(&d); it; it = fen_dnn_DictIterator_getNext(it)) {
      out[fen_dnn_DictIterator_entry(it)->key] = V(fen_dnn_DictIterator_entry(it)->value);
    }
    return out;
  };
  EXPECT_EQ(asMap(a), ma);
  EXPECT_EQ(a.count, (int)ma.size());

  std::map<uint64_t, intptr_t> uni = ma, inter, diff;
  for (auto &[k, v] : mb) uni[k] = v;
  for (auto &[k, v] : ma) (mb.count(k) ? inter : diff)[k] = v;
  EXPECT_EQ(fen_dnn_Dict_setIntersection(&dst, &a, &b), FEN_DNN_OK);
  EXPECT_EQ(asMap(dst), inter);
  EXPECT_EQ(fen_dnn_Dict_setDifference(&dst, &a, &b), FEN_DNN_OK);
  EXPECT_EQ(asMap(dst), diff);
  EXPECT_EQ(fen_dnn_Dict_copy(&dst, &a), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dict_setUnion(&dst, &b, &dst), FEN_DNN_OK);
  std::map<uint64_t, intptr_t> uni_b_first = mb;
  for (auto &[k, v] : ma) uni_b_first[k] = v;
  EXPECT_EQ(asMap(dst), uni_b_first);
  EXPECT_EQ(fen_dnn_Dict_setUnion(&a, &a, &b), FEN_DNN_OK);
  EXPECT_EQ(asMap(a), uni);
  EXPECT_EQ(fen_dnn_Dict_setDifference(&dst, &a, nullptr), FEN_DNN_ERROR_PARAM);
  for (fen_dnn_Dict *x : {&a, &b, &dst}) EXPECT_EQ(fen_dnn_Dict_cleanup(x), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_DictFactory_cleanup(&shared), FEN_DNN_OK);
}

}  // namespace
