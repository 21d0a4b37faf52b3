#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "concurrent/fen_concurrent_linked_queue.h"
#include "concurrent/fen_count_down_latch.h"
#include "concurrent/fen_linked_blocking_queue.h"
#include "concurrent_fixture.h"

namespace {

using fen_test::EnvBuffer;
using Clock = std::chrono::steady_clock;

void *item(uintptr_t v) { return reinterpret_cast<void *>(v); }

TEST(ConcurrentLinkedQueue, BufferSizes) {
  struct Case {
    fen_Int32 capacity, want;
  } cases[] = {
      {0, -1},
      {-3, -1},
      {262145, -1},
      {1, (fen_Int32)fen_Heap2_getBlockSize(24)},
      {262144, (fen_Int32)fen_Heap2_getBlockSize(12 * 262144 + 12)},
  };
  for (const Case &c : cases) EXPECT_EQ(fen_ConcurrentLinkedQueue_getBufferSize(c.capacity), c.want) << c.capacity;
  EnvBuffer eb(1 << 22);
  fen_ConcurrentLinkedQueue q;
  fen_construct_ConcurrentLinkedQueue(&q, &eb.env);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_init(&q, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_init(&q, 262145), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_ConcurrentLinkedQueue_init(&q, 262144), FEN_OK);
  EXPECT_EQ((fen_Int32)eb.used(), fen_ConcurrentLinkedQueue_getBufferSize(262144));
  EXPECT_EQ(fen_destruct_ConcurrentLinkedQueue(&q), FEN_OK);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_offer(&q, item(1)), 0);  // no buffer
  EXPECT_EQ(fen_ConcurrentLinkedQueue_poll(&q), nullptr);
}

TEST(ConcurrentLinkedQueue, CapacityTwoInOrderAndNodeReuse) {
  EnvBuffer eb;
  fen_ConcurrentLinkedQueue q;
  fen_construct_ConcurrentLinkedQueue(&q, &eb.env);
  ASSERT_EQ(fen_ConcurrentLinkedQueue_init(&q, 2), FEN_OK);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_getCapacity(&q), 2);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_offer(&q, nullptr), 0);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_size(&q), 0);
  // Many rounds reuse every node; the counters wrap past 4096 changes.
  for (uintptr_t round = 0; round < 3000; ++round) {
    EXPECT_EQ(fen_ConcurrentLinkedQueue_offer(&q, item(2 * round + 1)), 1);
    EXPECT_EQ(fen_ConcurrentLinkedQueue_offer(&q, item(2 * round + 2)), 1);
    EXPECT_EQ(fen_ConcurrentLinkedQueue_offer(&q, item(99)), 0);
    EXPECT_EQ(fen_ConcurrentLinkedQueue_size(&q), 2);
    EXPECT_EQ(fen_ConcurrentLinkedQueue_poll(&q), item(2 * round + 1));
    EXPECT_EQ(fen_ConcurrentLinkedQueue_size(&q), 1);
    EXPECT_EQ(fen_ConcurrentLinkedQueue_poll(&q), item(2 * round + 2));
    EXPECT_EQ(fen_ConcurrentLinkedQueue_poll(&q), nullptr);
    if (HasFailure()) break;
  }
  EXPECT_EQ(fen_ConcurrentLinkedQueue_recycle(&q), FEN_OK);
  EXPECT_EQ(q.env, &eb.env);
  EXPECT_EQ(eb.used(), 0u);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_getCapacity(nullptr), -1);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_size(nullptr), -1);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_offer(nullptr, item(1)), 0);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_poll(nullptr), nullptr);
  EXPECT_EQ(fen_construct_ConcurrentLinkedQueue(nullptr, &eb.env), FEN_ERROR_PARAM);
}

// Producers offer (producer, sequence) values; consumers poll. Every value
// arrives exactly once and each consumer sees each producer's values in order.
template <typename Offer, typename Poll>
void mpmcStress(Offer offer, Poll poll, int producers, int consumers, int per_producer) {
  std::vector<std::atomic<int>> seen(producers * per_producer);
  std::atomic<int> received{0};
  std::atomic<bool> order_ok{true};
  const int total = producers * per_producer;
  std::vector<std::thread> ts;
  for (int p = 0; p < producers; ++p)
    ts.emplace_back([&, p] {
      for (int s = 0; s < per_producer; ++s) {
        void *v = item(((uintptr_t)p << 20 | (uintptr_t)s) + 1);
        while (!offer(v)) std::this_thread::yield();
      }
    });
  for (int c = 0; c < consumers; ++c)
    ts.emplace_back([&] {
      std::vector<int> last(producers, -1);
      while (received.load() < total) {
        void *v = poll();
        if (v == nullptr) {
          std::this_thread::yield();
          continue;
        }
        uintptr_t x = reinterpret_cast<uintptr_t>(v) - 1;
        int p = (int)(x >> 20), s = (int)(x & 0xFFFFF);
        if (s <= last[p]) order_ok = false;
        last[p] = s;
        seen[p * per_producer + s].fetch_add(1);
        received.fetch_add(1);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_TRUE(order_ok.load());
  int wrong = 0;
  for (auto &s : seen) wrong += s.load() != 1;
  EXPECT_EQ(wrong, 0);
}

TEST(ConcurrentLinkedQueue, MultiProducerMultiConsumer) {
  EnvBuffer eb;
  fen_ConcurrentLinkedQueue q;
  fen_construct_ConcurrentLinkedQueue(&q, &eb.env);
  ASSERT_EQ(fen_ConcurrentLinkedQueue_init(&q, 8), FEN_OK);
  mpmcStress([&](void *v) { return fen_ConcurrentLinkedQueue_offer(&q, v) == 1; },
             [&] { return fen_ConcurrentLinkedQueue_poll(&q); }, 4, 4, 2500 * fen_test::kStressScale);
  EXPECT_EQ(fen_ConcurrentLinkedQueue_size(&q), 0);
  EXPECT_EQ(fen_destruct_ConcurrentLinkedQueue(&q), FEN_OK);
}

struct BlockingFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(fen_construct_LinkedBlockingQueue(&q, &eb.env), FEN_OK); }
  void TearDown() override { EXPECT_EQ(fen_destruct_LinkedBlockingQueue(&q), FEN_OK); }
  EnvBuffer eb;
  fen_LinkedBlockingQueue q;
};

TEST_F(BlockingFixture, CapacityOneEdgeCases) {
  EXPECT_EQ(fen_LinkedBlockingQueue_put(&q, item(1)), 0);  // not initialised
  EXPECT_EQ(fen_LinkedBlockingQueue_poll(&q), nullptr);
  EXPECT_EQ(fen_LinkedBlockingQueue_init(&q, 0), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_LinkedBlockingQueue_init(&q, 1), FEN_OK);
  EXPECT_EQ((fen_Int32)eb.used(), fen_LinkedBlockingQueue_getBufferSize(1));
  EXPECT_EQ(fen_LinkedBlockingQueue_getCapacity(&q), 1);
  EXPECT_EQ(fen_LinkedBlockingQueue_offer(&q, nullptr), 0);
  EXPECT_EQ(fen_LinkedBlockingQueue_put(&q, item(0xA)), 1);
  EXPECT_EQ(fen_LinkedBlockingQueue_offer(&q, item(0xB)), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(fen_LinkedBlockingQueue_offerMillis(&q, item(0xB), 50), 0);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(49));
  EXPECT_EQ(fen_LinkedBlockingQueue_size(&q), 1);
  EXPECT_EQ(fen_destruct_LinkedBlockingQueue(&q), FEN_ERROR_STATE);  // keeps the item
  EXPECT_EQ(fen_LinkedBlockingQueue_init(&q, 3), FEN_ERROR_STATE);
  EXPECT_EQ(fen_LinkedBlockingQueue_poll(&q), item(0xA));
  EXPECT_EQ(fen_LinkedBlockingQueue_poll(&q), nullptr);
  t0 = Clock::now();
  EXPECT_EQ(fen_LinkedBlockingQueue_pollMillis(&q, -7), nullptr);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(40));
  EXPECT_EQ(fen_LinkedBlockingQueue_pollMillis(&q, 20), nullptr);
  struct Null {
    fen_Int32 got, want;
  } nulls[] = {
      {fen_LinkedBlockingQueue_getCapacity(nullptr), -1}, {fen_LinkedBlockingQueue_size(nullptr), -1},
      {fen_LinkedBlockingQueue_put(nullptr, item(1)), 0}, {fen_LinkedBlockingQueue_offer(nullptr, item(1)), 0},
      {fen_LinkedBlockingQueue_offerMillis(nullptr, item(1), 1), 0},
  };
  for (const Null &n : nulls) EXPECT_EQ(n.got, n.want);
  EXPECT_EQ(fen_LinkedBlockingQueue_take(nullptr), nullptr);
  EXPECT_EQ(fen_LinkedBlockingQueue_init(nullptr, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_LinkedBlockingQueue_recycle(&q), FEN_OK);
  EXPECT_EQ(eb.used(), 0u);
}

// More rounds than nodes: each node is handed out in turn while free.
TEST_F(BlockingFixture, NodesCycleWithoutReuseInUse) {
  ASSERT_EQ(fen_LinkedBlockingQueue_init(&q, 3), FEN_OK);
  uintptr_t next_in = 1, next_out = 1;
  for (int round = 0; round < 20; ++round) {
    int fill = 1 + round % 3;
    for (int i = 0; i < fill; ++i) ASSERT_EQ(fen_LinkedBlockingQueue_put(&q, item(next_in++)), 1);
    for (int i = 0; i < fill; ++i) ASSERT_EQ(fen_LinkedBlockingQueue_take(&q), item(next_out++));
  }
  EXPECT_EQ(fen_LinkedBlockingQueue_size(&q), 0);
}

// A full queue blocks put until a take makes room; an empty one blocks take.
TEST_F(BlockingFixture, PutAndTakeBlockUntilTheOtherSideMoves) {
  ASSERT_EQ(fen_LinkedBlockingQueue_init(&q, 1), FEN_OK);
  std::atomic<int> stage{0};
  std::thread consumer([&] {
    EXPECT_EQ(fen_LinkedBlockingQueue_take(&q), item(1));  // waits for the first put
    stage = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stage = 2;
    EXPECT_EQ(fen_LinkedBlockingQueue_take(&q), item(2));
    EXPECT_EQ(fen_LinkedBlockingQueue_pollMillis(&q, 5000), item(3));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fen_LinkedBlockingQueue_put(&q, item(1)), 1);
  EXPECT_EQ(fen_LinkedBlockingQueue_put(&q, item(2)), 1);
  EXPECT_EQ(fen_LinkedBlockingQueue_put(&q, item(3)), 1);  // waits for room
  EXPECT_GE(stage.load(), 2);
  consumer.join();
}

TEST_F(BlockingFixture, MultiProducerMultiConsumer) {
  ASSERT_EQ(fen_LinkedBlockingQueue_init(&q, 4), FEN_OK);
  // Timed offers and polls, falling back to the blocking forms.
  mpmcStress(
      [&](void *v) {
        return fen_LinkedBlockingQueue_offerMillis(&q, v, 1) == 1 || fen_LinkedBlockingQueue_put(&q, v) == 1;
      },
      [&] { return fen_LinkedBlockingQueue_pollMillis(&q, 1); }, 3, 3, 1500 * fen_test::kStressScale);
  EXPECT_EQ(fen_LinkedBlockingQueue_size(&q), 0);
}

struct LatchFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(fen_construct_CountDownLatch(&latch, &eb.env), FEN_OK); }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_CountDownLatch(&latch), FEN_OK);
    EXPECT_EQ(eb.used(), 0u);
  }
  fen_Int32 count() {
    fen_Int32 c = -1;
    EXPECT_EQ(fen_CountDownLatch_getCount(&latch, &c), FEN_OK);
    return c;
  }
  EnvBuffer eb;
  fen_CountDownLatch latch;
};

TEST_F(LatchFixture, CountsDownAndWakesEveryWaiter) {
  EXPECT_EQ(fen_CountDownLatch_init(&latch, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_CountDownLatch_await(&latch), FEN_ERROR_STATE);
  ASSERT_EQ(fen_CountDownLatch_init(&latch, 2), FEN_OK);
  EXPECT_EQ((fen_Int32)eb.used(), fen_CountDownLatch_getBufferSize());
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&, i] {
      EXPECT_EQ(i ? fen_CountDownLatch_await(&latch) : fen_CountDownLatch_awaitMillis(&latch, 10000), FEN_OK);
      woken.fetch_add(1);
    });
  EXPECT_EQ(fen_CountDownLatch_countDown(&latch), FEN_OK);
  EXPECT_EQ(count(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(fen_CountDownLatch_countDown(&latch), FEN_OK);
  for (auto &t : ts) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(fen_CountDownLatch_countDown(&latch), FEN_OK);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(fen_CountDownLatch_await(&latch), FEN_OK);
}

TEST_F(LatchFixture, TimesOutAndRejectsNull) {
  ASSERT_EQ(fen_CountDownLatch_init(&latch, 1), FEN_OK);
  auto t0 = Clock::now();
  EXPECT_EQ(fen_CountDownLatch_awaitMillis(&latch, 30), FEN_ERROR_TIMEOUT);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(29));
  fen_Int32 c;
  struct Case {
    fen_Result got, want;
  } cases[] = {
      {fen_CountDownLatch_getCount(&latch, nullptr), FEN_ERROR_PARAM},
      {fen_CountDownLatch_getCount(nullptr, &c), FEN_ERROR_PARAM},
      {fen_CountDownLatch_countDown(nullptr), FEN_ERROR_PARAM},
      {fen_CountDownLatch_await(nullptr), FEN_ERROR_PARAM},
      {fen_CountDownLatch_awaitMillis(nullptr, 1), FEN_ERROR_PARAM},
      {fen_CountDownLatch_init(nullptr, 1), FEN_ERROR_PARAM},
      {fen_CountDownLatch_recycle(nullptr), FEN_ERROR_PARAM},
      {fen_destruct_CountDownLatch(nullptr), FEN_ERROR_PARAM},
      {fen_construct_CountDownLatch(nullptr, &eb.env), FEN_ERROR_PARAM},
  };
  for (const Case &k : cases) EXPECT_EQ(k.got, k.want);
  EXPECT_EQ(fen_CountDownLatch_recycle(&latch), FEN_OK);
  EXPECT_EQ(latch.env, &eb.env);
  EXPECT_EQ(count(), 0);
}

// Many threads count down at once: exactly the initial count is consumed.
TEST_F(LatchFixture, ConcurrentCountDown) {
  const int kThreads = 4, kEach = 200 * fen_test::kStressScale;
  ASSERT_EQ(fen_CountDownLatch_init(&latch, kThreads * kEach - 7), FEN_OK);
  std::thread waiter([&] { EXPECT_EQ(fen_CountDownLatch_await(&latch), FEN_OK); });
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(fen_CountDownLatch_countDown(&latch), FEN_OK);
    });
  for (auto &t : ts) t.join();
  waiter.join();
  EXPECT_EQ(count(), 0);
}

}  // namespace
