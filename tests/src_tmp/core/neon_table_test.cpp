// The table look-up of the NEON header gives the device's bytes on every
// target: lane i is t[idx[i]] for an index below 16, else 0.
#include <gtest/gtest.h>

#include <stdint.h>

#include "fen_neon.h"

TEST(NeonTable, EveryIndexInEveryLane) {
  uint8_t table[16];
  for (int k = 0; k < 16; k++) table[k] = (uint8_t)(0xA5 ^ (k * 37));
  const uint8x16_t t = vld1q_u8(table);
  for (int base = 0; base < 256; base++) {
    uint8_t idx[16], got[16];
    for (int lane = 0; lane < 16; lane++) idx[lane] = (uint8_t)(base + lane * 17);
    vst1q_u8(got, vqtbl1q_u8(t, vld1q_u8(idx)));
    for (int lane = 0; lane < 16; lane++)
      ASSERT_EQ(got[lane], idx[lane] < 16 ? table[idx[lane]] : 0) << "index " << (int)idx[lane] << " lane " << lane;
  }
}
