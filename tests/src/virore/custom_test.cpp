// The library's own memory and string functions: every alignment and length
// around the word and 32-byte steps against a byte-wise model, with guard
// bytes around the destination, and the differences from the C library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fen_custom.h"

namespace {

constexpr int kGuard = 16;
constexpr uint8_t kFill = 0xA5;

TEST(Custom, MemcpyAndMemsetEveryAlignmentAndLength) {
  alignas(16) uint8_t src[160], dst[160 + 2 * kGuard];
  for (int k = 0; k < 160; ++k) src[k] = (uint8_t)(k * 37 + 11);
  for (int doff = 0; doff < 4; ++doff)
    for (int soff = 0; soff < 4; ++soff)
      for (int len = -1; len <= 100; ++len) {
        SCOPED_TRACE(testing::Message() << doff << " " << soff << " " << len);
        memset(dst, kFill, sizeof dst);
        uint8_t *d = dst + kGuard + doff;
        ASSERT_EQ(fen_custom_memcpy(d, src + soff, len), d);
        for (int k = 0; k < (int)sizeof dst; ++k) {
          int at = k - kGuard - doff;
          ASSERT_EQ(dst[k], at >= 0 && at < len ? src[soff + at] : kFill) << k;
        }
        if (soff != 0) continue;
        memset(dst, kFill, sizeof dst);
        fen_custom_memset(d, 0x1234 + len, len);
        for (int k = 0; k < (int)sizeof dst; ++k) {
          int at = k - kGuard - doff;
          ASSERT_EQ(dst[k], at >= 0 && at < len ? (uint8_t)(0x34 + len) : kFill) << k;
        }
      }
  EXPECT_EQ(fen_custom_memcpy(nullptr, src, 4), nullptr);
  EXPECT_EQ(fen_custom_memset(nullptr, 0, 4), nullptr);
}

TEST(Custom, MemcmpIsUnsigned) {
  const uint8_t a[] = {0x61, 0x80}, b[] = {0x61, 0x01};
  EXPECT_EQ(fen_custom_memcmp(a, b, 2), 1);
  EXPECT_EQ(fen_custom_memcmp(b, a, 2), -1);
  EXPECT_EQ(fen_custom_memcmp(a, b, 1), 0);
  EXPECT_EQ(fen_custom_memcmp(a, b, 0), 0);
  EXPECT_EQ(fen_custom_memcmp(a, b, -5), 0);
  EXPECT_EQ(fen_custom_memcmp(nullptr, b, 2), -1);
  EXPECT_EQ(fen_custom_memcmp(a, nullptr, 2), 1);
}

struct TextCase {
  const char *a, *b;
  int cmp, icmp;
};

TEST(Custom, StringComparisons) {
  const char high[] = {'a', (char)0xE9, 0};
  const TextCase cases[] = {
      {"abc", "abc", 0, 0},   {"ABC", "abd", -1, -1}, {"Z", "a", -1, 1},     {"abc", "ab", 1, 1},
      {"", "", 0, 0},         {"", "a", -1, -1},      {high, "az", 1, 1},    {"[", "{", -1, -1},
      {"YUV420", "yuv420", -1, 0}, {nullptr, "", 0, 0}, {nullptr, "a", -1, -1},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "NULL") << " / " << c.b);
    EXPECT_EQ(fen_custom_strcmp(c.a, c.b), c.cmp);
    EXPECT_EQ(fen_custom_strcmp(c.b, c.a), -c.cmp);
    EXPECT_EQ(fen_custom_stricmp(c.a, c.b), c.icmp);
    EXPECT_EQ(fen_custom_stricmp(c.b, c.a), -c.icmp);
  }
}

TEST(Custom, LengthCopyAndSearch) {
  EXPECT_EQ(fen_custom_strlen(nullptr), 0);
  EXPECT_EQ(fen_custom_strlen(""), 0);
  EXPECT_EQ(fen_custom_strlen("YUV420_SEMIPLANAR"), 17);

  char buf[8];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(fen_custom_strcpy(buf, "abc"), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');
  EXPECT_EQ(fen_custom_strcpy(buf, nullptr), buf);

  const char *abca = "abca";
  EXPECT_EQ(fen_custom_strchr(abca, 'a'), abca);
  EXPECT_EQ(fen_custom_strrchr(abca, 'a'), abca + 3);
  EXPECT_EQ(fen_custom_strchr(abca, 'c'), abca + 2);
  EXPECT_EQ(fen_custom_strrchr(abca, 'b'), abca + 1);
  EXPECT_EQ(fen_custom_strchr(abca, 'z'), nullptr);
  EXPECT_EQ(fen_custom_strrchr(abca, 'z'), nullptr);
  EXPECT_EQ(fen_custom_strchr("abc", 0), nullptr);
  EXPECT_EQ(fen_custom_strrchr("abc", 0), nullptr);
  EXPECT_EQ(fen_custom_strchr("", 'a'), nullptr);
  EXPECT_EQ(fen_custom_strrchr(nullptr, 'a'), nullptr);
  EXPECT_EQ(fen_custom_strchr(abca, 'a' + 256), abca) << "compared as char";
}

}  // namespace
