#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "fen_random.h"

namespace {

struct EnvFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size()), FEN_OK); }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK); }
  std::vector<fen_Uint8> buf = std::vector<fen_Uint8>(64 * 1024);
  fen_Env env;
};

// A generator seeded for one test, released when the test leaves.
struct Generator : fen_RandomNumber {
  Generator(fen_Env *env, fen_Uint32 seed) {
    EXPECT_EQ(fen_construct_RandomNumber(this, env), FEN_OK);
    EXPECT_EQ(fen_RandomNumber_init(this, seed), FEN_OK);
  }
  ~Generator() { EXPECT_EQ(fen_destruct_RandomNumber(this), FEN_OK); }
};

// The seeding written from its description: a table of 4,096 words from the
// orbit of h -> h (2h + 3) + 1, then 624 table reads indexed by the top 12
// bits of the orbit's continuation.
std::vector<fen_Uint32> referenceSeed(fen_Uint32 seed) {
  auto step = [](fen_Uint64 h) { return (fen_Uint32)((h * (2 * h + 3) + 1) & 0xFFFFFFFFu); };
  std::vector<fen_Uint32> table(4096), state(624);
  fen_Uint32 h = seed;
  for (auto &t : table) {
    fen_Uint32 k = step(h);
    t = (h >> 16) | (k & 0xFFFF0000u);
    h = step(k);
  }
  for (auto &s : state) {
    s = table[h >> 20];
    h = step(h);
  }
  return state;
}

// std::mt19937's state words, from its textual form.
std::vector<fen_Uint32> stateOf(const std::mt19937 &g) {
  std::stringstream ss;
  ss << g;
  std::vector<fen_Uint32> words(624);
  for (auto &w : words) ss >> w;
  return words;
}

using RandomNumber = EnvFixture;

TEST_F(RandomNumber, SeedingFillsTheStateAndFreesTheTable) {
  for (fen_Uint32 seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
    fen_RandomNumber r;
    ASSERT_EQ(fen_construct_RandomNumber(&r, &env), FEN_OK);
    ASSERT_EQ(fen_RandomNumber_init(&r, seed), FEN_OK);
    EXPECT_EQ(r.n, 624);
    EXPECT_EQ(r.a, 0x9908B0DFu);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(std::vector<fen_Uint32>(r.state, r.state + 624), referenceSeed(seed)) << seed;
    EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), fen_Heap2_getBlockSize(624 * 4));
    EXPECT_EQ(fen_Heap2_getMaxUsedSize(&env.heap), (fen_Uint32)fen_RandomNumber_getBufferSize());
    EXPECT_EQ(fen_destruct_RandomNumber(&r), FEN_OK);
  }
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), 0u);
}

TEST_F(RandomNumber, OutputIsMt19937FromTheSameState) {
  Generator r(&env, 7);
  for (std::uint32_t seed : {5489u, 1u, 0xDEADBEEFu}) {
    std::mt19937 g(seed);
    std::vector<fen_Uint32> st = stateOf(g);
    std::copy(st.begin(), st.end(), r.state);
    r.index = 0;
    for (int i = 0; i < 3 * 624 + 5; ++i) ASSERT_EQ(fen_RandomNumber_get(&r), g()) << seed << " draw " << i;
  }
  // Re-seeding replaces the state; equal seeds give equal sequences.
  Generator q(&env, 0);
  ASSERT_EQ(fen_RandomNumber_init(&r, 0), FEN_OK);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(fen_RandomNumber_get(&r), fen_RandomNumber_get(&q));
}

TEST_F(RandomNumber, IntegerRangesFollowTheirDrawRules) {
  Generator r(&env, 99), shadow(&env, 99);
  struct Case { fen_Int32 min, max; } cases[] = {
      {0, 8}, {0, 10}, {-5, 3}, {5, 5}, {7, 2}, {-2000000000, 2000000000}, {INT32_MIN, INT32_MAX}, {0, 0x40000000}};
  for (auto c : cases) {
    for (int i = 0; i < 2000; ++i) {
      fen_Int32 v = fen_RandomNumber_nextInt32(&r, c.min, c.max);
      fen_Int64 range = (fen_Int64)c.max - c.min;
      fen_Uint32 raw = fen_RandomNumber_get(&shadow);
      if (range <= 0) {
        ASSERT_EQ((fen_Uint32)v, raw);  // an empty range gives the raw output
        continue;
      }
      ASSERT_GE(v, c.min);
      ASSERT_LT(v, c.max);
      fen_Uint32 v31 = raw >> 1;
      if (range < (1LL << 31) && (range & (range - 1)) == 0) {
        ASSERT_EQ(v, c.min + (fen_Int32)((v31 * (fen_Uint64)range) >> 31));  // top bits
      } else if (range < (1LL << 31)) {
        // Draws from the incomplete last block are rejected.
        fen_Uint64 limit = ((1ULL << 31) / range) * range;
        while (v31 >= limit) v31 = fen_RandomNumber_get(&shadow) >> 1;
        ASSERT_EQ(v, c.min + (fen_Int32)(v31 % range));
      } else {
        while ((fen_Int32)raw < c.min || (fen_Int32)raw >= c.max) raw = fen_RandomNumber_get(&shadow);
        ASSERT_EQ(v, (fen_Int32)raw);
      }
    }
  }
}

TEST_F(RandomNumber, FloatsCoverTheirIntervals) {
  Generator r(&env, 3), shadow(&env, 3);
  for (int i = 0; i < 1000; ++i) {
    fen_Uint32 v = fen_RandomNumber_get(&shadow) >> 8;
    EXPECT_EQ(fen_RandomNumber_nextFloat32(&r), (float)((double)v / 16777215.0));
    v = fen_RandomNumber_get(&shadow) >> 8;
    EXPECT_EQ(fen_RandomNumber_nextFloat32ex(&r), (float)std::ldexp((double)v, -24));
    fen_Uint64 p = fen_RandomNumber_get(&shadow), q = fen_RandomNumber_get(&shadow);
    fen_Uint64 m = (p << 21) | (q >> 11);
    EXPECT_EQ(fen_RandomNumber_nextFloat64(&r), (double)m / 9007199254740991.0);
    p = fen_RandomNumber_get(&shadow), q = fen_RandomNumber_get(&shadow);
    m = (p << 21) | (q >> 11);
    EXPECT_EQ(fen_RandomNumber_nextFloat64ex(&r), std::ldexp((double)m, -53));
  }
  // An all-zero state yields zero outputs, so 0 occurs in every form.
  std::fill(r.state, r.state + 624, 0u);
  r.index = 0;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fen_RandomNumber_nextFloat64(&r), 0.0);
}

TEST_F(RandomNumber, ShortArenaAndUninitialisedGenerator) {
  fen_Env small;
  std::vector<fen_Uint8> b(8192);
  ASSERT_EQ(fen_construct_Env(&small, b.data(), (fen_Uint32)b.size()), FEN_OK);
  fen_RandomNumber r;
  ASSERT_EQ(fen_construct_RandomNumber(&r, &small), FEN_OK);
  EXPECT_EQ(fen_RandomNumber_get(&r), 0u);
  EXPECT_EQ(fen_RandomNumber_init(&r, 1), FEN_ERROR_MALLOC);
  EXPECT_EQ(r.state, nullptr);
  EXPECT_EQ(fen_Heap2_getUsedSize(&small.heap), 0u);
  EXPECT_EQ(fen_destruct_RandomNumber(&r), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&small), FEN_OK);

  // A buffer of exactly the suggested size (plus the range overhead) seeds.
  std::vector<fen_Uint8> exact(fen_RandomNumber_getBufferSize() + FEN_HEAP2_RANGE_OVERHEAD);
  ASSERT_EQ(fen_construct_Env(&small, exact.data(), (fen_Uint32)exact.size()), FEN_OK);
  ASSERT_EQ(fen_construct_RandomNumber(&r, &small), FEN_OK);
  EXPECT_EQ(fen_RandomNumber_init(&r, 1), FEN_OK);
  EXPECT_EQ(fen_destruct_RandomNumber(&r), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&small), FEN_OK);
  EXPECT_EQ(fen_construct_RandomNumber(nullptr, &env), FEN_ERROR_PARAM);
}

}  // namespace
