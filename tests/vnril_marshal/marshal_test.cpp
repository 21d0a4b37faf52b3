// The Marshal buffer: wire forms of integers, texts, fixed arrays and
// arrays, and the results and cursor positions of short or bad input.
#include <gtest/gtest.h>
#include <marshal/ril_codecs.h>

#include <functional>

#include "wire_bytes.h"

using ril_test::toHex;
using ril_test::Wire;

namespace {

Marshal reading(const std::string &bytes) {
  Marshal m;
  m.setData(bytes);
  return m;
}

struct WriteCase {
  const char *name;
  std::function<Marshal::Result(Marshal &)> write;
  Marshal::Result result;
  std::string expected;
};

TEST(MarshalWrite, WireForms) {
  static const char fourDigits[4] = {'1', '2', '3', '4'};
  static const char shortMnc[4] = {'2', '6', '\0', '\0'};
  static const char *const texts[] = {"a", nullptr};
  const WriteCase cases[] = {
      {"int 1", [](Marshal &m) { return m.write(int32_t(1)); }, Marshal::Success, Wire().hex("00 00 00 01")},
      {"int -2", [](Marshal &m) { return m.write(int32_t(-2)); }, Marshal::Success, Wire().hex("FF FF FF FE")},
      {"uint64 1", [](Marshal &m) { return m.write(uint64_t(1)); }, Marshal::Success,
       Wire().hex("00 00 00 00 00 00 00 01")},
      {"int16", [](Marshal &m) { return m.write(int16_t(0x0102)); }, Marshal::Success, Wire().hex("01 02")},
      {"char", [](Marshal &m) { return m.write('A'); }, Marshal::Success, Wire().hex("41")},
      {"enum", [](Marshal &m) { return m.write(RIL_PINSTATE_DISABLED); }, Marshal::Success,
       Wire().hex("00 00 00 03")},
      {"empty text", [](Marshal &m) { return m.write(""); }, Marshal::Success, Wire().hex("00 00 00 00")},
      {"null text", [](Marshal &m) { return m.write(static_cast<const char *>(nullptr)); }, Marshal::Success,
       Wire().hex("FF FF FF FF")},
      {"text", [](Marshal &m) { return m.write(std::string("ab")); }, Marshal::Success, Wire().text("ab")},
      {"bytes with NUL", [](Marshal &m) { return m.write("a\0b", 3); }, Marshal::Success,
       Wire().hex("00 00 00 03 61 00 62")},
      {"fixed array without NUL", [](Marshal &m) { return m.write(fourDigits); }, Marshal::Success,
       Wire().text("1234")},
      {"fixed array with NUL", [](Marshal &m) { return m.write(shortMnc); }, Marshal::Success, Wire().text("26")},
      {"array of texts", [](Marshal &m) { return m.write(texts); }, Marshal::Success,
       Wire().be32(2).text("a").nullText()},
      {"null array", [](Marshal &m) { return m.write(static_cast<const char *const *>(nullptr), 3); },
       Marshal::Success, Wire().nullText()},
      // The length is refused before any byte is looked at.
      {"text of 2^31 bytes", [](Marshal &m) { return m.write("x", size_t(1) << 31); }, Marshal::Failure, ""},
      {"two items", [](Marshal &m) { return Marshal::Result(m.write(int32_t(7)) | m.write("z")); }, Marshal::Success,
       Wire().be32(7).text("z")},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    Marshal m;
    EXPECT_EQ(c.write(m), c.result);
    EXPECT_EQ(toHex(std::string(m.data(), m.dataSize())), toHex(c.expected));
  }
}

TEST(MarshalRead, Integers) {
  Marshal m = reading(Wire().hex("00 00 01"));
  int32_t v = 42;
  EXPECT_EQ(m.read(v), Marshal::NotEnoughBytes);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(m.dataAvail(), 3u);

  Marshal m64 = reading(Wire().hex("00 00 00 00 00 00 01"));
  uint64_t w = 9;
  EXPECT_EQ(m64.read(w), Marshal::NotEnoughBytes);
  EXPECT_EQ(w, 9u);

  Marshal ok = reading(Wire().hex("FF FF FF FE 01 02 03 04 05 06 07 08 41"));
  int32_t i;
  uint64_t u;
  char c;
  ASSERT_EQ(ok.read(i), Marshal::Success);
  ASSERT_EQ(ok.read(u), Marshal::Success);
  ASSERT_EQ(ok.read(c), Marshal::Success);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, 0x0102030405060708u);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(ok.read(c), Marshal::NotEnoughBytes);
  EXPECT_EQ(ok.dataAvail(), 0u);
  EXPECT_EQ(ok.dataSize(), 13u);
}

TEST(MarshalRead, AllocatedTexts) {
  struct Case {
    const char *name;
    std::string wire;
    Marshal::Result result;
    const char *expected;  // text after the read; "<kept>" keeps the sentinel
    size_t availAfter;
  };
  const Case cases[] = {
      {"empty", Wire().be32(0), Marshal::Success, "", 0},
      {"null", Wire().nullText(), Marshal::Success, nullptr, 0},
      {"text", Wire().text("hello").be32(1), Marshal::Success, "hello", 4},
      {"length -2", Wire().be32(uint32_t(-2)).raw("abc"), Marshal::Failure, "<kept>", 3},
      {"10 said, 6 there", Wire().be32(10).raw("abcdef"), Marshal::NotEnoughBytes, "<kept>", 6},
      {"length missing", Wire().hex("00 00"), Marshal::NotEnoughBytes, "<kept>", 2},
      {"huge length, few bytes", Wire().be32(0x7FFFFFFF).raw("ab"), Marshal::NotEnoughBytes, "<kept>", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Marshal m = reading(c.wire);
    char sentinel[] = "sentinel";
    char *text = sentinel;
    EXPECT_EQ(m.read(text), c.result);
    EXPECT_EQ(m.dataAvail(), c.availAfter);
    if (c.expected == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else if (std::string(c.expected) == "<kept>") {
      EXPECT_EQ(text, sentinel);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.expected);
      delete[] text;
    }
  }
}

TEST(MarshalRead, RawBytesAndStdString) {
  Marshal m = reading("abcdef");
  char out[8] = {};
  EXPECT_EQ(m.read(static_cast<char *>(nullptr), 2), Marshal::Failure);
  EXPECT_EQ(m.read(out, 0), Marshal::Success);
  EXPECT_EQ(m.read(out, 4), Marshal::Success);
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(m.read(out, 3), Marshal::NotEnoughBytes);
  EXPECT_EQ(m.dataAvail(), 2u);

  struct Case {
    std::string wire;
    Marshal::Result result;
    std::string expected;
  };
  const Case cases[] = {
      {Wire().text("imsi"), Marshal::Success, "imsi"},
      {Wire().nullText(), Marshal::Success, "before"},
      {Wire().be32(5).raw("ab"), Marshal::NotEnoughBytes, "before"},
      {Wire().hex("00"), Marshal::NotEnoughBytes, "before"},
  };
  for (const Case &c : cases) {
    Marshal s = reading(c.wire);
    std::string out = "before";
    EXPECT_EQ(s.read(out), c.result);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MarshalRead, FixedArrays) {
  // Four digits into a 4-byte array keep three and skip the fourth, so the
  // next field still reads right.
  Marshal digits = reading(Wire().text("1234").be32(7));
  char mnc[4] = "xx";
  int32_t next = 0;
  ASSERT_EQ(digits.read(mnc), Marshal::Success);
  ASSERT_EQ(digits.read(next), Marshal::Success);
  EXPECT_STREQ(mnc, "123");
  EXPECT_EQ(next, 7);

  // 600 bytes into 512 keep 511 and skip 89.
  std::string longName(600, 'n');
  longName[510] = 'k';
  longName[511] = 's';
  Marshal name = reading(Wire().text(longName).be32(9));
  char alpha[kRilOperatorNameBytes];
  ASSERT_EQ(name.read(alpha), Marshal::Success);
  ASSERT_EQ(name.read(next), Marshal::Success);
  EXPECT_EQ(std::string(alpha), longName.substr(0, 511));
  EXPECT_EQ(next, 9);

  struct Case {
    const char *name;
    std::string wire;
    Marshal::Result result;
    const char *expected;
  };
  const Case cases[] = {
      {"length -1", Wire().nullText(), Marshal::Success, ""},
      {"length 0", Wire().be32(0), Marshal::Success, ""},
      {"length -2", Wire().be32(uint32_t(-2)), Marshal::Failure, "old"},
      {"kept bytes missing", Wire().be32(3).raw("12"), Marshal::NotEnoughBytes, "old"},
      {"skipped bytes missing", Wire().be32(6).raw("12345"), Marshal::NotEnoughBytes, "123"},
      {"length missing", Wire().hex("00 00 00"), Marshal::NotEnoughBytes, "old"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Marshal m = reading(c.wire);
    char text[4] = "old";
    EXPECT_EQ(m.read(text), c.result);
    EXPECT_STREQ(text, c.expected);
  }
}

TEST(MarshalRead, BoundedEnumerations) {
  struct Case {
    uint32_t wire;
    Marshal::Result result;
  };
  const Case cases[] = {{0, Marshal::Success}, {5, Marshal::Success}, {6, Marshal::Failure},
                        {0xFFFFFFFFu, Marshal::Failure}};
  for (const Case &c : cases) {
    Marshal m = reading(Wire().be32(c.wire));
    RIL_PinState pin = RIL_PINSTATE_DISABLED;
    EXPECT_EQ(m.read(pin), c.result);
    EXPECT_EQ(pin, c.result == Marshal::Success ? RIL_PinState(c.wire) : RIL_PINSTATE_DISABLED);
    EXPECT_EQ(m.dataAvail(), 0u);  // the value is consumed either way
  }
}

}  // namespace
