#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fen_env.h"

namespace {

struct EnvFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(fen_construct_Env(&env, heap, sizeof heap), FEN_OK); }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK); }
  alignas(16) fen_Uint8 heap[4096];
  fen_Env env;
};

void *val(intptr_t v) { return reinterpret_cast<void *>(v); }

fen_Int32 djb2x(const std::string &s) {
  uint32_t h = 5381;
  for (unsigned char c : s) h = (h * 33u) ^ c;
  return static_cast<fen_Int32>(h);
}

fen_EnvDictent *parentOf(const fen_EnvDictent *e) {
  return reinterpret_cast<fen_EnvDictent *>(e->parent & ~uintptr_t(3));
}
int balanceOf(const fen_EnvDictent *e) { return (e->parent & 3) == 3 ? -1 : int(e->parent & 3); }

// Checks order, parent links and AVL balance; returns the subtree height.
int verify(const fen_EnvDictent *e, const fen_EnvDictent *parent, int *count) {
  if (e == nullptr) return 0;
  EXPECT_EQ(parentOf(e), parent);
  ++*count;
  if (e->left) {
    EXPECT_TRUE(e->left->hash < e->hash || (e->left->hash == e->hash && strcmp(e->left->key, e->key) < 0));
  }
  if (e->right) {
    EXPECT_TRUE(e->right->hash > e->hash || (e->right->hash == e->hash && strcmp(e->right->key, e->key) > 0));
  }
  int hl = verify(e->left, e, count);
  int hr = verify(e->right, e, count);
  EXPECT_EQ(balanceOf(e), hr - hl);
  return 1 + std::max(hl, hr);
}

TEST_F(EnvFixture, SixteenKeysThenFull) {
  std::vector<std::string> keys;
  for (int i = 0; i < 17; ++i) keys.push_back("key" + std::to_string(i));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fen_Env_set(&env, keys[i].c_str(), val(i + 1)), FEN_OK);
  EXPECT_EQ(fen_Env_set(&env, keys[16].c_str(), val(99)), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Env_set(&env, keys[3].c_str(), val(33)), FEN_OK);  // overwrite while full
  EXPECT_EQ(fen_Env_get(&env, keys[3].c_str(), nullptr), val(33));
  EXPECT_EQ(fen_Env_unset(&env, keys[0].c_str()), FEN_OK);
  EXPECT_EQ(fen_Env_set(&env, keys[16].c_str(), val(99)), FEN_OK);
  EXPECT_EQ(fen_Env_get(&env, keys[16].c_str(), nullptr), val(99));
  EXPECT_EQ(fen_Env_get(&env, keys[0].c_str(), val(-1)), val(-1));
}

TEST_F(EnvFixture, NullAndAbsentKeys) {
  EXPECT_EQ(fen_Env_get(&env, nullptr, val(7)), val(7));
  EXPECT_EQ(fen_Env_get(&env, "absent", val(8)), val(8));
  EXPECT_EQ(fen_Env_set(&env, nullptr, val(1)), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Env_unset(&env, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Env_unset(&env, "absent"), FEN_OK);
}

TEST_F(EnvFixture, EqualHashesAreBothKept) {
  // Find two printable two-byte keys whose hashes collide.
  std::map<fen_Int32, std::string> seen;
  std::string a, b;
  for (int c1 = 33; c1 < 127 && a.empty(); ++c1)
    for (int c2 = 33; c2 < 127 && a.empty(); ++c2) {
      std::string s = {char(c1), char(c2)};
      auto [it, fresh] = seen.emplace(djb2x(s), s);
      if (!fresh) {
        a = it->second;
        b = s;
      }
    }
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(fen_Env_set(&env, a.c_str(), val(1)), FEN_OK);
  EXPECT_EQ(fen_Env_set(&env, b.c_str(), val(2)), FEN_OK);
  EXPECT_EQ(fen_Env_get(&env, a.c_str(), nullptr), val(1));
  EXPECT_EQ(fen_Env_get(&env, b.c_str(), nullptr), val(2));
  EXPECT_EQ(fen_Env_unset(&env, a.c_str()), FEN_OK);
  EXPECT_EQ(fen_Env_get(&env, b.c_str(), nullptr), val(2));
}

TEST_F(EnvFixture, RandomSequenceMatchesModel) {
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) pool.push_back("k" + std::to_string(i * 7919 % 1000));
  std::map<std::string, intptr_t> model;
  std::mt19937 rng(12345);
  for (int step = 0; step < 20000; ++step) {
    const std::string &k = pool[rng() % pool.size()];
    if (rng() % 3) {
      intptr_t v = step + 1;
      fen_Result r = fen_Env_set(&env, k.c_str(), val(v));
      if (model.count(k) || model.size() < 16) {
        ASSERT_EQ(r, FEN_OK);
        model[k] = v;
      } else {
        ASSERT_EQ(r, FEN_ERROR_STATE);
      }
    } else {
      ASSERT_EQ(fen_Env_unset(&env, k.c_str()), FEN_OK);
      model.erase(k);
    }
    int count = 0;
    verify(env.registry.dict_root, nullptr, &count);
    ASSERT_EQ(count, static_cast<int>(model.size()));
    for (auto &[key, v] : model) ASSERT_EQ(fen_Env_get(&env, key.c_str(), nullptr), val(v));
  }
}

TEST_F(EnvFixture, TickAdvancesAndAllocationFormsShareTheArena) {
  fen_Int64 t0 = fen_Env_getTick(&env);
  fen_Int64 t1 = fen_Env_getTick(&env);
  EXPECT_GT(t0, 0);
  EXPECT_GE(t1, t0);
  void *p = fen_malloc(&env, 10);
  void *q = fen_Env_malloc(&env, 10);
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), 64u);
  EXPECT_EQ(fen_free(&env, p), FEN_OK);
  EXPECT_EQ(fen_Env_free(&env, q), FEN_OK);
}

TEST(Env, SwapExchangesContents) {
  alignas(16) static fen_Uint8 ha[1024], hb[2048];
  fen_Env a, b;
  ASSERT_EQ(fen_construct_Env(&a, ha, sizeof ha), FEN_OK);
  ASSERT_EQ(fen_construct_Env(&b, hb, sizeof hb), FEN_OK);
  fen_Uint8 *a_beg = a.heap.beg;
  fen_swap_Env(&a, &b);
  EXPECT_EQ(b.heap.beg, a_beg);
  fen_swap_Env(&a, &b);
  EXPECT_EQ(a.heap.beg, a_beg);
  void *p = fen_malloc(&a, 16);
  EXPECT_NE(p, nullptr);
  fen_free(&a, p);
  EXPECT_EQ(fen_destruct_Env(&a), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&b), FEN_OK);
}

TEST(Env, ConstructOverBadBufferReportsTheArena) {
  fen_Env e;
  EXPECT_EQ(fen_construct_Env(&e, nullptr, 64), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_malloc(&e, 8), nullptr);
}

}  // namespace
