// Rows shared out to homes: each worker takes its own home's rows from the
// front, then the fullest home's from the back, and every row goes out
// once, alone or under racing claims.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "fen_dnn_dnn_routine_row_claims.h"

namespace {

using namespace fen_dnn_neon;

struct Claim {
  int64_t r0, r1;
};

std::vector<Claim> claimAll(uint64_t *words, int32_t homes, int32_t h, int32_t unit) {
  std::vector<Claim> out;
  Claim c;
  while (claimRows(words, homes, h, unit, &c.r0, &c.r1)) out.push_back(c);
  return out;
}

TEST(RowClaims, OwnHomeFromTheFrontThenTheFullestFromTheBack) {
  std::vector<uint64_t> words(kRowClaimWords, 0);
  // 3 homes of 10 rows: [0, 3), [3, 6), [6, 10).
  resetRowClaims(words.data(), 3, 10);
  Claim c{-1, -1};
  ASSERT_TRUE(claimRows(words.data(), 3, 1, 2, &c.r0, &c.r1));
  EXPECT_EQ(c.r0, 3);
  EXPECT_EQ(c.r1, 5);
  ASSERT_TRUE(claimRows(words.data(), 3, 1, 2, &c.r0, &c.r1));
  EXPECT_EQ(c.r0, 5);
  EXPECT_EQ(c.r1, 6);
  // Home 1 is used up: the back of home 2 (4 rows left against 3), of
  // home 0 (3 against 2), the last 2 of home 2 and the last row of home 0.
  const std::vector<Claim> want = {{8, 10}, {1, 3}, {6, 8}, {0, 1}};
  for (const Claim &w : want) {
    ASSERT_TRUE(claimRows(words.data(), 3, 1, 2, &c.r0, &c.r1));
    EXPECT_EQ(c.r0, w.r0);
    EXPECT_EQ(c.r1, w.r1);
  }
  c = {-7, -7};
  EXPECT_FALSE(claimRows(words.data(), 3, 0, 2, &c.r0, &c.r1));
  EXPECT_EQ(c.r0, -7);
  EXPECT_EQ(c.r1, -7);
}

TEST(RowClaims, HomesOfWorkerIndices) {
  EXPECT_EQ(rowHome(0, 4), 0);
  EXPECT_EQ(rowHome(3, 4), 3);
  EXPECT_EQ(rowHome(37, 32), 5);
  EXPECT_EQ(rowHome(-2, 4), 0);
  EXPECT_EQ(rowHome(5, 0), 0);
}

// Every row exactly once: homes larger and smaller than the unit, more
// homes than rows, and one home whose worker never comes.
TEST(RowClaims, EveryRowOnceUnderRacingClaims) {
  const struct {
    int32_t homes, workers, unit;
    int64_t total;
  } cases[] = {{4, 4, 1, 5000}, {4, 3, 3, 4001}, {7, 7, 16, 333}, {32, 32, 1, 20}, {2, 2, 5, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE("homes " + std::to_string(c.homes) + " total " + std::to_string(c.total));
    std::vector<uint64_t> words(kRowClaimWords, 0);
    resetRowClaims(words.data(), c.homes, c.total);
    std::vector<std::atomic<int>> hits((size_t)c.total);
    std::atomic<bool> go{false};
    std::vector<std::future<void>> done;
    for (int32_t w = 0; w < c.workers; ++w) {
      done.push_back(std::async(std::launch::async, [&, w] {
        while (!go.load()) std::this_thread::yield();
        for (const Claim &k : claimAll(words.data(), c.homes, w, c.unit)) {
          EXPECT_LE(k.r1 - k.r0, c.unit);
          for (int64_t r = k.r0; r < k.r1; ++r) hits[(size_t)r].fetch_add(1);
        }
      }));
    }
    go.store(true);
    for (auto &f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    for (int64_t r = 0; r < c.total; ++r) ASSERT_EQ(hits[(size_t)r].load(), 1) << "row " << r;
  }
}

}  // namespace
