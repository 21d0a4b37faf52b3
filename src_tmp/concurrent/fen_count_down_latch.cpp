#include "concurrent/fen_count_down_latch.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

namespace {

constexpr fen_Int32 kForever = -1;

fen_Result awaitImpl(fen_CountDownLatch *latch, fen_Int32 timeout) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Lock_lock(&latch->_lock), L_end);
  // Tested under the lock, so the last countDown's broadcast cannot fall
  // between the test and the wait.
  while (__atomic_load_n(&latch->count, __ATOMIC_SEQ_CST) > 0) {
    fen_Result r = timeout == kForever ? fen_Condition_await(&latch->_condition)
                                       : fen_Condition_awaitMillis(&latch->_condition, timeout);
    if (FEN_IS_ERROR(r)) {
      // Counted down as the time ran out: not a failure.
      if (__atomic_load_n(&latch->count, __ATOMIC_SEQ_CST) > 0) ret |= r;
      break;
    }
  }
  ret |= fen_Lock_unlock(&latch->_lock);
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_CountDownLatch_getBufferSize(void) {
  return fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT) + fen_Condition_getBufferSize();
}

fen_Result fen_construct_CountDownLatch(fen_CountDownLatch *latch, fen_Env *env) {
  FEN_REQUIRE(latch != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(latch);
  latch->env = env;
  fen_construct_Lock(&latch->_lock, env);
  fen_construct_Condition(&latch->_condition, env);
  return FEN_OK;
}

fen_Result fen_CountDownLatch_init(fen_CountDownLatch *latch, fen_Int32 count) {
  FEN_REQUIRE(latch != nullptr && count >= 0, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_CountDownLatch_recycle(latch), L_end);
  __atomic_store_n(&latch->count, count, __ATOMIC_SEQ_CST);
  FEN_CHECK(ret, fen_Lock_init(&latch->_lock, FEN_LOCK_TYPE_REENTRANT), L_end);
  FEN_CHECK(ret, fen_Condition_init(&latch->_condition, &latch->_lock), L_end);
L_end:
  return ret;
}

fen_Result fen_CountDownLatch_recycle(fen_CountDownLatch *latch) {
  FEN_REQUIRE(latch != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Env *env = latch->env;
  FEN_CHECK(ret, fen_destruct_CountDownLatch(latch), L_end);
  fen_construct_CountDownLatch(latch, env);
L_end:
  return ret;
}

fen_Result fen_destruct_CountDownLatch(fen_CountDownLatch *latch) {
  FEN_REQUIRE(latch != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_destruct_Lock(&latch->_lock), L_end);
  FEN_CHECK(ret, fen_destruct_Condition(&latch->_condition), L_end);
  FEN_ZERO_OBJECT(latch);
L_end:
  return ret;
}

fen_Result fen_CountDownLatch_countDown(fen_CountDownLatch *latch) {
  FEN_REQUIRE(latch != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Int32 c = __atomic_load_n(&latch->count, __ATOMIC_SEQ_CST);
  do {
    if (c <= 0) return FEN_OK;
  } while (!__atomic_compare_exchange_n(&latch->count, &c, c - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
  if (c == 1) {
    FEN_CHECK(ret, fen_Lock_lock(&latch->_lock), L_end);
    ret |= fen_Condition_signalAll(&latch->_condition);
    ret |= fen_Lock_unlock(&latch->_lock);
  }
L_end:
  return ret;
}

fen_Result fen_CountDownLatch_await(fen_CountDownLatch *latch) {
  FEN_REQUIRE(latch != nullptr, FEN_ERROR_PARAM);
  return awaitImpl(latch, kForever);
}

fen_Result fen_CountDownLatch_awaitMillis(fen_CountDownLatch *latch, fen_Int32 timeout_ms) {
  FEN_REQUIRE(latch != nullptr, FEN_ERROR_PARAM);
  return awaitImpl(latch, timeout_ms < 0 ? 0 : timeout_ms);
}

fen_Result fen_CountDownLatch_getCount(fen_CountDownLatch *latch, fen_Int32 *count) {
  FEN_REQUIRE(latch != nullptr && count != nullptr, FEN_ERROR_PARAM);
  *count = __atomic_load_n(&latch->count, __ATOMIC_SEQ_CST);
  return FEN_OK;
}

}  // extern "C"
