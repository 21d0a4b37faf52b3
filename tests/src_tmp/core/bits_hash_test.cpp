#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fen_bits.h"
#include "fen_hash.h"

namespace {

TEST(Bits, IntegerSquareRootIsTheFloorOfTheRoot) {
  struct Case { fen_Int32 x, root; } cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {17, 4},
      {46340 * 46340 - 1, 46339}, {46340 * 46340, 46340}, {2147483647, 46340}, {-1, 0}, {INT32_MIN, 0}};
  for (auto c : cases) EXPECT_EQ(fen_isqrt(c.x), c.root) << c.x;
  // Every root boundary r^2 - 1, r^2 over the whole range, and a stride.
  for (fen_Int64 r = 1; r <= 46340; ++r) {
    ASSERT_EQ(fen_isqrt((fen_Int32)(r * r)), r);
    ASSERT_EQ(fen_isqrt((fen_Int32)(r * r - 1)), r - 1);
  }
  for (fen_Int64 x = 0; x <= INT32_MAX; x += 65537) {
    fen_Int64 r = (fen_Int64)std::sqrt((double)x);
    ASSERT_EQ(fen_isqrt((fen_Int32)x), r) << x;
  }
}

TEST(Bits, ByteSwapsReverseInPlace) {
  fen_Uint8 b[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(fen_swapbo2(b + 1), FEN_OK);  // unaligned
  EXPECT_EQ(std::vector<fen_Uint8>(b, b + 9), (std::vector<fen_Uint8>{0, 2, 1, 3, 4, 5, 6, 7, 8}));
  fen_Uint8 c[4] = {1, 2, 3, 4};
  EXPECT_EQ(fen_swapbo4(c), FEN_OK);
  EXPECT_EQ(std::vector<fen_Uint8>(c, c + 4), (std::vector<fen_Uint8>{4, 3, 2, 1}));
  fen_Uint64 v = 0x0102030405060708ULL;
  EXPECT_EQ(fen_swapbo8(&v), FEN_OK);
  EXPECT_EQ(v, 0x0807060504030201ULL);
  EXPECT_EQ(fen_swapbo2(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_swapbo4(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_swapbo8(nullptr), FEN_ERROR_PARAM);
}

TEST(Bits, CopyAndFill) {
  std::vector<fen_Uint8> src(100), dst(100, 0xEE);
  for (int i = 0; i < 100; ++i) src[i] = (fen_Uint8)(i * 7);
  EXPECT_EQ(fen_8bit_memcpy(dst.data() + 1, src.data() + 3, 50), FEN_OK);
  EXPECT_EQ(dst[0], 0xEE);
  EXPECT_EQ(0, std::memcmp(dst.data() + 1, src.data() + 3, 50));
  EXPECT_EQ(dst[51], 0xEE);
  EXPECT_EQ(fen_8bit_memset(dst.data() + 10, 0x1234, 5), FEN_OK);
  for (int i = 10; i < 15; ++i) EXPECT_EQ(dst[i], 0x34);
  EXPECT_EQ(dst[15], src[17]);
  // Overlapping regions (outside the contract) still copy what was there.
  EXPECT_EQ(fen_8bit_memcpy(src.data() + 1, src.data(), 10), FEN_OK);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(src[i], (fen_Uint8)((i - 1) * 7));
  EXPECT_EQ(fen_8bit_memcpy(nullptr, nullptr, 0), FEN_OK);
  EXPECT_EQ(fen_8bit_memset(nullptr, 0, 0), FEN_OK);
  EXPECT_EQ(fen_8bit_memcpy(nullptr, src.data(), 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_8bit_memset(nullptr, 0, 1), FEN_ERROR_PARAM);
}

fen_Uint32 hash32(const std::string &s, fen_Uint32 seed) {
  fen_Uint32 h = seed;
  EXPECT_EQ(fen_fasthash32(&h, s.data(), (fen_Uint32)s.size()), FEN_OK);
  return h;
}

TEST(Hash, Murmur3x86_32PublishedVectors) {
  struct Case { std::string data; fen_Uint32 seed, hash; } cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xFFFFFFFF, 0x81F16F39},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
      {std::string("\0\0\0", 3), 0, 0x85F0B427},
      {std::string("\0\0", 2), 0, 0x30F4C306},
      {std::string("\0", 1), 0, 0x514E28B7},
      {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
      {"\x21\x43\x65\x87", 0, 0xF55B516B},
      {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
      {"\x21\x43\x65", 0, 0x7E4A8634},
      {"\x21\x43", 0, 0xA0F7B07A},
      {"\x21", 0, 0x72661CF4},
      {"abc", 0, 0xB3DD93FA},
      {"a", 0x9747B28C, 0x7FA09EA6},
      {"ab", 0x9747B28C, 0x74875592},
      {"abc", 0x9747B28C, 0xC84A62DD},
      {"abcd", 0x9747B28C, 0xF0478627},
      {"aaaa", 0x9747B28C, 0x5A97808A},
      {"Hello, world!", 0x9747B28C, 0x24884CBA},
      {"\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80", 0x9747B28C, 0xD58063C1},
      {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
  };
  for (const auto &c : cases) EXPECT_EQ(hash32(c.data, c.seed), c.hash) << c.data << " seed " << c.seed;
  EXPECT_EQ(fen_fasthash32(nullptr, "a", 1), FEN_ERROR_PARAM);
  fen_Uint32 h = 0;
  EXPECT_EQ(fen_fasthash32(&h, nullptr, 1), FEN_ERROR_PARAM);
}

// The hash suite's verification: hash the prefixes 0, 0..1, ..., 0..254 of
// the bytes 0..255 with seeds 256 - length, then hash the concatenated
// results with seed 0; the first result word is the verification value.
template <typename Hash>
fen_Uint32 verification(int hash_bytes, Hash hash) {
  std::vector<fen_Uint8> key(256), hashes(256 * hash_bytes);
  for (int i = 0; i < 256; ++i) {
    key[i] = (fen_Uint8)i;
    hash(key.data(), i, 256u - i, hashes.data() + i * hash_bytes);
  }
  std::vector<fen_Uint8> out(hash_bytes);
  hash(hashes.data(), (int)hashes.size(), 0, out.data());
  return out[0] | (out[1] << 8) | (out[2] << 16) | ((fen_Uint32)out[3] << 24);
}

void storeLE(fen_Uint32 v, fen_Uint8 *out) {
  for (int i = 0; i < 4; ++i) out[i] = (fen_Uint8)(v >> (8 * i));
}

TEST(Hash, Murmur3SuiteVerificationValues) {
  EXPECT_EQ(verification(4, [](const fen_Uint8 *d, int n, fen_Uint32 seed, fen_Uint8 *out) {
              fen_Uint32 h = seed;
              fen_fasthash32(&h, d, (fen_Uint32)n);
              storeLE(h, out);
            }),
            0xB0F57EE3u);
  EXPECT_EQ(verification(16, [](const fen_Uint8 *d, int n, fen_Uint32 seed, fen_Uint8 *out) {
              fen_Uint32 h[4] = {seed, seed, seed, seed};
              fen_fasthash128(h, d, (fen_Uint32)n);
              for (int i = 0; i < 4; ++i) storeLE(h[i], out + 4 * i);
            }),
            0xB3ECE62Au);
}

TEST(Hash, Murmur3x86_128LanesStartFromTheirOwnWords) {
  // Zero bytes: the result depends only on the start words; equal start
  // words give equal lane results before the cross additions mix them.
  fen_Uint32 zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(fen_fasthash128(zero, nullptr, 0), FEN_OK);
  for (fen_Uint32 w : zero) EXPECT_EQ(w, 0u);
  // Distinct start words give a result other than the one-seed form.
  const char *text = "The quick brown fox jumps over the lazy dog";
  fen_Uint32 same[4] = {1, 1, 1, 1}, distinct[4] = {1, 2, 3, 4};
  fen_fasthash128(same, text, 43);
  fen_fasthash128(distinct, text, 43);
  EXPECT_NE(std::vector<fen_Uint32>(same, same + 4), std::vector<fen_Uint32>(distinct, distinct + 4));
  EXPECT_EQ(fen_fasthash128(nullptr, text, 1), FEN_ERROR_PARAM);
}

}  // namespace
