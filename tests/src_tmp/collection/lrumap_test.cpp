#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "collection_test_support.h"
#include "collection/fen_lrumap.h"

namespace {

using namespace coll_test;

// Values are tokens; the callbacks keep the set of live ones and fail on
// request.
struct Callbacks {
  std::map<std::uintptr_t, fen_Uint64> live;  // token -> key
  std::uintptr_t next_token = 0x1000;
  int creates = 0, destroys = 0, faults = 0;
  fen_Result create_result = FEN_OK;
  bool create_leaves_value = false;
  fen_Result destroy_result = FEN_OK;
  std::vector<fen_Uint64> log;  // keys in call order; destroys negated by bit 63
};

fen_Result create(void *arg, fen_Uint64 key, void **value) {
  auto *c = static_cast<Callbacks *>(arg);
  ++c->creates;
  c->log.push_back(key);
  if (*value != nullptr) ++c->faults;  // starts as NULL
  if (c->create_result != FEN_OK && !c->create_leaves_value) return c->create_result;
  std::uintptr_t token = c->next_token += 16;
  c->live[token] = key;
  *value = reinterpret_cast<void *>(token);
  return c->create_result;
}

fen_Result destroy(void *arg, fen_Uint64 key, void *value) {
  auto *c = static_cast<Callbacks *>(arg);
  ++c->destroys;
  c->log.push_back(key | (1ull << 63));
  if (c->destroy_result != FEN_OK) return c->destroy_result;
  auto it = c->live.find(reinterpret_cast<std::uintptr_t>(value));
  if (it == c->live.end() || it->second != key) {
    ++c->faults;  // a dead or foreign value
  } else {
    c->live.erase(it);
  }
  return FEN_OK;
}

std::vector<fen_Uint64> storedKeys(const fen_LruMap &m) {
  std::vector<fen_Uint64> k;
  for (int i = 0; i < m.capacity; ++i)
    if (m.keys[i] != 0) k.push_back(m.keys[i]);
  return k;
}

TEST(LruMap, InitChecksAndSizes) {
  TestEnv env(4 << 20);
  Callbacks cb;
  fen_LruMap m;
  ASSERT_EQ(fen_construct_LruMap(&m, env.get()), FEN_OK);
  struct Case { fen_Int32 capacity; bool callbacks; fen_Result want; } cases[] = {
      {0, true, FEN_ERROR_PARAM},      {-3, true, FEN_ERROR_PARAM}, {5, false, FEN_ERROR_PARAM},
      {65536, true, FEN_ERROR_UNSUPPORTED}, {65535, true, FEN_OK},  {1, true, FEN_OK},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(fen_LruMap_init(&m, c.capacity, create, c.callbacks ? destroy : nullptr, &cb), c.want) << c.capacity;
    EXPECT_EQ(m.keys != nullptr, c.want == FEN_OK);
    EXPECT_EQ(fen_LruMap_recycle(&m), FEN_OK);
  }
  // The storage block plus the arena's tags for it.
  EXPECT_EQ(fen_LruMap_getBufferSize(100), fen_Heap2_getBlockSize(2424));
  EXPECT_EQ(fen_LruMap_getBufferSize(100), 2432u);
  EXPECT_EQ(fen_LruMap_getBufferSize(0), 0u);
  EXPECT_EQ(fen_LruMap_getBufferSize(65536), 0u);
  // A map initialises in exactly its suggested size.
  {
    TestEnv small(fen_LruMap_getBufferSize(100) + FEN_HEAP2_RANGE_OVERHEAD);
    fen_LruMap s;
    ASSERT_EQ(fen_construct_LruMap(&s, small.get()), FEN_OK);
    EXPECT_EQ(fen_LruMap_init(&s, 100, create, destroy, &cb), FEN_OK);
    EXPECT_EQ(fen_destruct_LruMap(&s), FEN_OK);
  }
  EXPECT_EQ(fen_LruMap_get(&m, 5), nullptr);  // no storage
  EXPECT_EQ(fen_destruct_LruMap(&m), FEN_OK);
  EXPECT_EQ(cb.creates, 0);
}

TEST(LruMap, EvictsLeastRecentlyUsed) {
  TestEnv env(1 << 16);
  Callbacks cb;
  fen_LruMap m;
  ASSERT_EQ(fen_construct_LruMap(&m, env.get()), FEN_OK);
  ASSERT_EQ(fen_LruMap_init(&m, 2, create, destroy, &cb), FEN_OK);
  void *v5 = fen_LruMap_get(&m, 5);
  void *v3 = fen_LruMap_get(&m, 3);
  ASSERT_TRUE(v5 && v3);
  EXPECT_EQ(fen_LruMap_get(&m, 5), v5);  // a hit calls nothing
  EXPECT_EQ(cb.creates, 2);
  void *v7 = fen_LruMap_get(&m, 7);
  ASSERT_NE(v7, nullptr);
  EXPECT_EQ(cb.log, (std::vector<fen_Uint64>{5, 3, 3 | (1ull << 63), 7}));
  EXPECT_EQ(storedKeys(m), (std::vector<fen_Uint64>{5, 7}));
  EXPECT_EQ(m.keys[0], 5u);
  EXPECT_EQ(fen_LruMap_get(&m, 0), nullptr);
  EXPECT_EQ(cb.creates, 3);
  EXPECT_EQ(fen_destruct_LruMap(&m), FEN_OK);
  EXPECT_TRUE(cb.live.empty());
  EXPECT_EQ(cb.faults, 0);
}

TEST(LruMap, CallbackFailures) {
  TestEnv env(1 << 16);
  Callbacks cb;
  fen_LruMap m;
  ASSERT_EQ(fen_construct_LruMap(&m, env.get()), FEN_OK);
  ASSERT_EQ(fen_LruMap_init(&m, 2, create, destroy, &cb), FEN_OK);
  void *v1 = fen_LruMap_get(&m, 1);
  ASSERT_NE(fen_LruMap_get(&m, 2), nullptr);
  // A failing destroy leaves the victim in place.
  cb.destroy_result = FEN_ERROR_STATE;
  EXPECT_EQ(fen_LruMap_get(&m, 3), nullptr);
  cb.destroy_result = FEN_OK;
  EXPECT_EQ(storedKeys(m), (std::vector<fen_Uint64>{1, 2}));
  // create fails after the victim (1) was destroyed: 1 is gone for good and a
  // later get of 1 creates it afresh rather than handing out the dead value.
  cb.create_result = FEN_ERROR_MALLOC;
  EXPECT_EQ(fen_LruMap_get(&m, 3), nullptr);
  EXPECT_EQ(storedKeys(m), (std::vector<fen_Uint64>{2}));
  // A value the failing create left behind is destroyed.
  cb.create_leaves_value = true;
  int destroys = cb.destroys;
  EXPECT_EQ(fen_LruMap_get(&m, 4), nullptr);  // the emptied slot is the victim: no destroy for it
  EXPECT_EQ(cb.destroys, destroys + 1);
  cb.create_result = FEN_OK;
  cb.create_leaves_value = false;
  void *again = fen_LruMap_get(&m, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, v1);
  // recycle: a failing destroy stops and keeps the rest.
  cb.destroy_result = 1;  // a status counts as failure too
  EXPECT_EQ(fen_LruMap_recycle(&m), 1u);
  EXPECT_NE(m.keys, nullptr);
  EXPECT_EQ(fen_destruct_LruMap(&m), 1u);
  cb.destroy_result = FEN_OK;
  EXPECT_EQ(fen_destruct_LruMap(&m), FEN_OK);
  EXPECT_TRUE(cb.live.empty());
  EXPECT_EQ(cb.faults, 0);
}

// The model: the slots in recency order from least to most recently used,
// each empty or holding a key. A miss takes the least recently used slot.
struct Model {
  struct Slot { fen_Uint64 key = 0; std::uintptr_t value = 0; };
  std::list<Slot> order;
  explicit Model(int capacity) : order(capacity) {}
};

void checkAgainstModel(const fen_LruMap &m, const Model &model, int step) {
  const auto *nodes = reinterpret_cast<const fen_LruMapNode *>(m.keys + m.capacity + 1);
  // Sorted keys, empty slots first, live keys unique.
  for (int i = 1; i < m.capacity; ++i)
    ASSERT_TRUE(m.keys[i - 1] < m.keys[i] || (m.keys[i - 1] == 0 && m.keys[i] == 0)) << "step " << step;
  // One ring through every slot, from the least recently used.
  int s = nodes[m.head].next;
  auto it = model.order.begin();
  for (int k = 0; k < m.capacity; ++k, ++it) {
    ASSERT_EQ(nodes[nodes[s].next].prev, s);
    ASSERT_EQ(m.keys[s], it->key) << "step " << step << " position " << k;
    if (it->key != 0) {
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(nodes[s].value), it->value);
    }
    if (k == m.capacity - 1) {
      ASSERT_EQ(s, m.head);
    }
    s = nodes[s].next;
  }
}

TEST(LruMap, MatchesRecencyModelWithFailingCallbacks) {
  for (int capacity : {1, 2, 3, 8, 61}) {
    TestEnv env(1 << 16);
    Callbacks cb;
    std::mt19937_64 rng(capacity);
    std::vector<fen_Uint64> pool;
    for (int i = 0; i < 2 * capacity + 2; ++i) pool.push_back(rng() | 1);
    pool.push_back(~0ull);
    pool.push_back(1);
    fen_LruMap m;
    ASSERT_EQ(fen_construct_LruMap(&m, env.get()), FEN_OK);
    ASSERT_EQ(fen_LruMap_init(&m, capacity, create, destroy, &cb), FEN_OK);
    Model model(capacity);
    for (int step = 0; step < kSteps; ++step) {
      fen_Uint64 key = pool[rng() % pool.size()];
      cb.create_result = rng() % 10 == 0 ? FEN_ERROR_MALLOC : FEN_OK;
      cb.destroy_result = rng() % 10 == 0 ? FEN_ERROR_STATE : FEN_OK;
      // A leftover value is destroyed through the same callback.
      cb.create_leaves_value = cb.destroy_result == FEN_OK && rng() % 2;
      void *got = fen_LruMap_get(&m, key);
      auto hit = std::find_if(model.order.begin(), model.order.end(), [&](auto &s) { return s.key == key; });
      if (hit != model.order.end()) {
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(got), hit->value);
        model.order.splice(model.order.end(), model.order, hit);
      } else {
        Model::Slot &victim = model.order.front();
        if (victim.key != 0 && cb.destroy_result != FEN_OK) {
          ASSERT_EQ(got, nullptr);
        } else if (cb.create_result != FEN_OK) {
          ASSERT_EQ(got, nullptr);
          victim = Model::Slot{};
        } else {
          ASSERT_NE(got, nullptr);
          victim = Model::Slot{key, reinterpret_cast<std::uintptr_t>(got)};
          model.order.splice(model.order.end(), model.order, model.order.begin());
        }
      }
      checkAgainstModel(m, model, step);
      size_t stored = std::count_if(model.order.begin(), model.order.end(), [](auto &s) { return s.key != 0; });
      ASSERT_EQ(cb.live.size(), stored);
    }
    cb.destroy_result = FEN_OK;
    EXPECT_EQ(fen_destruct_LruMap(&m), FEN_OK);
    EXPECT_TRUE(cb.live.empty());
    EXPECT_EQ(cb.faults, 0);
  }
}

}  // namespace
