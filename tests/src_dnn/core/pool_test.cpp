// Object pools and scopes.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dnn_test_env.h"

namespace {

std::vector<int> g_destroyed;

fen_dnn_Result recordCleanup(void *self) {
  g_destroyed.push_back(*static_cast<int *>(self));
  return FEN_DNN_OK;
}
int g_next = 0;
fen_dnn_Result numbered(void *self, fen_dnn_Env *) {
  *static_cast<int *>(self) = ++g_next;
  return g_next == 2 ? FEN_DNN_ERROR : FEN_DNN_OK;
}

TEST(DnnFactory, ChunksGrowByAQuarterOfTheCapacity) {
  DnnTestEnv t;
  fen_dnn_Factory pool;
  fen_dnn_construct_Factory(&pool, t.get());
  pool.element_size = 24;
  struct Step {
    int creates;
    int capacity;
  } steps[] = {{1, 16}, {16, 16}, {17, 32}, {64, 64}, {65, 80}, {128, 128}, {129, 160}};
  std::vector<void *> objects;
  for (const Step &s : steps) {
    while ((int)objects.size() < s.creates) objects.push_back(fen_dnn_Factory_create(&pool));
    EXPECT_EQ(pool.capacity, s.capacity) << s.creates;
  }
  EXPECT_EQ(pool.in_use, 129);
  // The next object handed out is the one returned last.
  void *last = objects.back();
  EXPECT_EQ(fen_dnn_Factory_destroy(&pool, last), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Factory_create(&pool), last);
  // Ownership covers the object area only.
  fen_dnn_FactoryChunk *chunk = pool.chunks;
  EXPECT_FALSE(fen_dnn_Factory_owns(&pool, chunk));
  EXPECT_TRUE(fen_dnn_Factory_owns(&pool, (uint8_t *)chunk + 16));
  EXPECT_FALSE(fen_dnn_Factory_owns(&pool, chunk->end));
  EXPECT_TRUE(fen_dnn_Factory_owns(&pool, chunk->end - 1));

  EXPECT_EQ(fen_dnn_Factory_cleanup(&pool), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Factory_init(&pool, 4), FEN_DNN_ERROR_STATE);
  for (void *o : objects) fen_dnn_Factory_free(&pool, o);
  EXPECT_EQ(fen_dnn_Factory_init(&pool, 4), FEN_DNN_OK);
  EXPECT_EQ(pool.capacity, 4);
  EXPECT_EQ(fen_dnn_Factory_cleanup(&pool), FEN_DNN_OK);

  pool.element_size = 0;
  EXPECT_EQ(fen_dnn_Factory_create(&pool), nullptr);
}

// Releasing what the pool did not hand out is refused and changes nothing:
// afterwards every object is still handed out once.
TEST(DnnFactory, RefusesReleasesOfObjectsItDidNotHandOut) {
  DnnTestEnv t;
  fen_dnn_Factory pool;
  fen_dnn_construct_Factory(&pool, t.get());
  pool.element_size = 24;
  pool.destruct = recordCleanup;
  std::vector<void *> objects;
  for (int i = 0; i < 20; ++i) objects.push_back(fen_dnn_Factory_create(&pool));  // two chunks
  void *released = objects.back();
  objects.pop_back();
  ASSERT_EQ(fen_dnn_Factory_free(&pool, released), FEN_DNN_OK);
  uint64_t outside[3] = {};
  fen_dnn_FactoryChunk *chunk = pool.chunks;
  struct Case {
    const char *name;
    void *address;
  } cases[] = {
      {"released already", released},
      {"never handed out", (uint8_t *)chunk + 16},
      {"inside an object", (uint8_t *)objects[0] + 8},
      {"chunk header", chunk},
      {"end of a chunk", chunk->end},
      {"outside every chunk", outside},
  };
  g_destroyed.clear();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fen_dnn_Factory_free(&pool, c.address), FEN_DNN_ERROR_PARAM);
    EXPECT_EQ(fen_dnn_Factory_destroy(&pool, c.address), FEN_DNN_ERROR_PARAM);
    EXPECT_EQ(pool.in_use, 19);
  }
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_TRUE(t.logged("causes 'return FEN_DNN_ERROR_PARAM'"));
  std::set<void *> handed(objects.begin(), objects.end());
  for (int i = 0; i < 40; ++i) {
    void *o = fen_dnn_Factory_alloc(&pool);
    ASSERT_TRUE(handed.insert(o).second) << "handed out twice: " << o;
  }
  for (void *o : handed) ASSERT_EQ(fen_dnn_Factory_free(&pool, o), FEN_DNN_OK);
  EXPECT_EQ(pool.in_use, 0);
  EXPECT_EQ(fen_dnn_Factory_cleanup(&pool), FEN_DNN_OK);
}

TEST(DnnScope, ClearsNewestFirstUnlessReversed) {
  DnnTestEnv t;
  for (bool reversed : {false, true}) {
    fen_dnn_Scope scope = {nullptr, t.get()};
    g_destroyed.clear();
    for (int v = 1; v <= 3; ++v) {
      int *p = (int *)fen_dnn_Scope_createArray(&scope, nullptr, recordCleanup, sizeof(int), 1);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(*p, 0);
      *p = v;
    }
    if (reversed) fen_dnn_Scope_reverse(&scope);
    EXPECT_EQ(fen_dnn_Scope_clear(&scope), FEN_DNN_OK);
    EXPECT_EQ(g_destroyed, reversed ? std::vector<int>({1, 2, 3}) : std::vector<int>({3, 2, 1}));
  }
}

TEST(DnnScope, FailedConstructorCleansEveryElementAndCreateNeedsBothFunctions) {
  DnnTestEnv t;
  fen_dnn_Scope scope = {nullptr, t.get()};
  g_destroyed.clear();
  g_next = 0;
  EXPECT_EQ(fen_dnn_Scope_createArray(&scope, numbered, recordCleanup, sizeof(int), 3), nullptr);
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(scope.head, nullptr);
  EXPECT_EQ(fen_dnn_Scope_createArray(&scope, nullptr, nullptr, 0, 3), nullptr);

  static int destroyed_objects = 0;
  auto create = [](fen_dnn_Env *env) -> void * { return fen_dnn_Env_malloc(env, 16); };
  auto destroy = [](fen_dnn_Env *env, void *o) -> fen_dnn_Result {
    ++destroyed_objects;
    return fen_dnn_Env_free(env, o);
  };
  EXPECT_EQ(fen_dnn_Scope_create(&scope, create, nullptr), nullptr);
  void *o = fen_dnn_Scope_create(&scope, create, destroy);
  ASSERT_NE(o, nullptr);
  void *a = fen_dnn_Scope_allocArray(&scope, 8, 2);
  EXPECT_EQ(fen_dnn_Scope_find(&scope, o)->element_size, 0);
  EXPECT_EQ(fen_dnn_Scope_erase(&scope, fen_dnn_Scope_find(&scope, o)), FEN_DNN_OK);
  EXPECT_EQ(destroyed_objects, 1);
  EXPECT_EQ(fen_dnn_Scope_find(&scope, a), scope.head);
  EXPECT_EQ(fen_dnn_Scope_clear(&scope), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Scope_erase(&scope, nullptr), FEN_DNN_OK);
}

}  // namespace
