// The bounded text buffer: conversions against the C library's snprintf
// where the two agree, the layout rules where they differ, and the room and
// error rules.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "vistarc4/fen_msg.h"

namespace {

struct Buffer {
  char text[64];
  fen_Msg msg;
  explicit Buffer(int size = 64) { fen_construct_Msg(&msg, text, size); }
};

// Formats the C library renders the same way.
TEST(Msg, MatchesSnprintf) {
  struct Case {
    const char *format;
    long long v;
  };
  const Case cases[] = {{"%d", -42},   {"%5d", -42},  {"%-5d|", -42}, {"%05d", -42}, {"%+d", 7},  {"% d", 7},
                        {"%+ d", 7},   {"%i", 0},     {"%u", 42},     {"%8u", 9},    {"%o", 8},   {"%#o", 8},
                        {"%#o", 0},    {"%x", 255},   {"%X", 255},    {"%#x", 31},   {"%-05d|", 3}};
  for (const Case &c : cases) {
    Buffer b;
    char want[64];
    snprintf(want, sizeof want, c.format, (int)c.v);
    ASSERT_EQ(fen_Msg_sprintf(&b.msg, c.format, (int)c.v), FEN_OK) << c.format;
    EXPECT_STREQ(b.text, want) << c.format;
  }
  Buffer b;
  ASSERT_EQ(fen_Msg_sprintf(&b.msg, "%lld %hhd %hd %s %c %% %-4s|", -5LL, 300, 70000, "ab", 'z', "q"), FEN_OK);
  EXPECT_STREQ(b.text, "-5 44 4464 ab z % q   |");
  // On a 64-bit target "l" reads a long.
  Buffer l;
  ASSERT_EQ(fen_Msg_sprintf(&l.msg, "%ld %lu", (long)-3000000000LL * (sizeof(long) == 8), 7UL), FEN_OK);
  EXPECT_EQ(std::string(l.text), sizeof(long) == 8 ? "-3000000000 7" : "0 7");
}

// Hexadecimal and octal widths are minimum digit counts after the prefix.
TEST(Msg, DigitFieldsAndPointers) {
  struct Case {
    const char *format;
    unsigned v;
    const char *want;
  };
  const Case cases[] = {{"%4x", 31, "001f"}, {"%#6x", 31, "0x001f"}, {"%#x", 0, "0x0"}, {"%#o", 8, "010"},
                        {"%-4x|", 31, "001f|"}};
  for (const Case &c : cases) {
    Buffer b;
    ASSERT_EQ(fen_Msg_sprintf(&b.msg, c.format, c.v), FEN_OK) << c.format;
    EXPECT_STREQ(b.text, c.want) << c.format;
  }
  Buffer p;
  int x;
  ASSERT_EQ(fen_Msg_sprintf(&p.msg, "%p", (void *)&x), FEN_OK);
  char want[32];
  snprintf(want, sizeof want, "0x%llx", (unsigned long long)(uintptr_t)&x);
  EXPECT_STREQ(p.text, want);
  Buffer n;
  ASSERT_EQ(fen_Msg_sprintf(&n.msg, "%s", (const char *)nullptr), FEN_OK);
  EXPECT_STREQ(n.text, "(null)");
}

TEST(Msg, FailuresLeaveTheText) {
  struct Case {
    const char *format;
    fen_Result want;
  };
  const Case cases[] = {{"%.3f", FEN_ERROR_PARAM}, {"%hs", FEN_ERROR_PARAM}, {"%llc", FEN_ERROR_PARAM},
                        {"%hhp", FEN_ERROR_PARAM}, {"%q", FEN_ERROR_PARAM},  {"%", FEN_ERROR_PARAM}};
  for (const Case &c : cases) {
    Buffer b;
    ASSERT_EQ(fen_Msg_sprintf(&b.msg, "keep"), FEN_OK);
    EXPECT_EQ(fen_Msg_sprintf(&b.msg, c.format, 1.5), c.want) << c.format;
    EXPECT_STREQ(b.text, "keep") << c.format;
    EXPECT_EQ(fen_Msg_len(&b.msg), 4);
  }
  Buffer z;
  ASSERT_EQ(fen_Msg_sprintf(&z.msg, "ab"), FEN_OK);
  EXPECT_EQ(fen_Msg_sprintf(&z.msg, "x%cy", 0), FEN_ERROR_PARAM);
  EXPECT_STREQ(z.text, "ab");
  // Room: a buffer of size 1 holds only the empty string.
  Buffer one(1);
  EXPECT_EQ(fen_Msg_sprintf(&one.msg, "a"), FEN_ERROR_UNSUPPORTED);
  EXPECT_STREQ(one.text, "");
  Buffer eight(8);
  ASSERT_EQ(fen_Msg_sprintf(&eight.msg, "abc"), FEN_OK);
  EXPECT_EQ(fen_Msg_sprintf(&eight.msg, "%d", 12345), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_Msg_sprintf(&eight.msg, "%40s", "x"), FEN_ERROR_UNSUPPORTED);
  EXPECT_STREQ(eight.text, "abc");
  ASSERT_EQ(fen_Msg_sprintf(&eight.msg, "%d", 1234), FEN_OK);
  EXPECT_STREQ(eight.text, "abc1234");
  fen_Msg none;
  fen_construct_Msg(&none, nullptr, 8);
  EXPECT_EQ(fen_Msg_sprintf(&none, "a"), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_Msg_len(&none), 0);
}

TEST(Msg, RemoveAndLines) {
  Buffer b;
  ASSERT_EQ(fen_Msg_sprintf(&b.msg, "abcdef"), FEN_OK);
  fen_Msg_remove(&b.msg, 1, 3);
  ASSERT_EQ(fen_Msg_sprintf(&b.msg, "g"), FEN_OK);
  EXPECT_STREQ(b.text, "adefg");
  fen_Msg_remove(&b.msg, -4, 100);
  EXPECT_STREQ(b.text, "");
  fen_Msg_remove(&b.msg, 3, 1);
  ASSERT_EQ(fen_Msg_sprintf(&b.msg, "ab\ncd"), FEN_OK);
  EXPECT_EQ(fen_Msg_lineNum(&b.msg), 2);
  EXPECT_EQ(fen_Msg_indexAtLine(&b.msg, 0), 0);
  EXPECT_EQ(fen_Msg_indexAtLine(&b.msg, 1), 3);
  EXPECT_EQ(fen_Msg_indexAtLine(&b.msg, 2), -1);
  EXPECT_EQ(fen_Msg_indexAtLine(&b.msg, -1), -1);
  fen_Msg_clear(&b.msg);
  EXPECT_EQ(fen_Msg_len(&b.msg), 0);
  EXPECT_EQ(fen_Msg_lineNum(&b.msg), 1);
}

}  // namespace
