// Strings, text lists, dtype names, byte arrays and the text encodings.
#include <gtest/gtest.h>

#include <codecvt>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_byte_array.h"
#include "fen_dnn_string.h"

namespace {

struct Str {
  fen_dnn_String s;
  explicit Str(fen_dnn_Env *env) { fen_dnn_construct_String(&s, env); }
  ~Str() { fen_dnn_String_cleanup(&s); }
  std::string text() const { return std::string(fen_dnn_String_getText(&s), (size_t)fen_dnn_String_getLength(&s)); }
};

TEST(DnnString, CapacityGrowthAndBorrowedBuffers) {
  DnnTestEnv t;
  Str a(t.get());
  EXPECT_EQ(fen_dnn_String_insert(&a.s, 0, "abc", -1), FEN_DNN_OK);
  EXPECT_EQ(a.s.capacity, 8);
  EXPECT_EQ(fen_dnn_String_getLength(&a.s), 3);
  EXPECT_EQ(a.s.buffer[3], '\0');
  fen_dnn_String_insert(&a.s, 99, "d", -1);
  fen_dnn_String_insert(&a.s, -1, "_", -1);
  EXPECT_EQ(a.text(), "_abcd");

  Str b(t.get());
  std::vector<int> capacities;
  for (int i = 0; i < 60; ++i) {
    fen_dnn_String_insertChar(&b.s, 1000, 'x');
    if (capacities.empty() || capacities.back() != b.s.capacity) capacities.push_back(b.s.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{8, 16, 24, 32, 48, 64}));
  EXPECT_EQ(fen_dnn_String_insertChar(&b.s, 0, '\0'), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_String_getLength(&b.s), 60);

  char buffer[16];
  Str c(t.get());
  fen_dnn_String_init(&c.s, 16, buffer);
  EXPECT_EQ(fen_dnn_String_insert(&c.s, 0, "123456789012345", -1), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_String_insert(&c.s, 15, "6", -1), FEN_DNN_ERROR_MALLOC);
  EXPECT_EQ(c.text(), "123456789012345");
  EXPECT_EQ(fen_dnn_String_alloc(&c.s, 32), FEN_DNN_ERROR_STATE);
  fen_dnn_String_erase(&c.s, 5, 100);
  EXPECT_EQ(fen_dnn_String_appendf(&c.s, "%s", "abcdefghijklmnop"), FEN_DNN_OK);
  EXPECT_EQ(c.text(), "12345abcdefghij");
  fen_dnn_String_init(&c.s, 0, nullptr);
}

TEST(DnnString, CountedTextIsReadNoFurtherThanItsCount) {
  DnnTestEnv t;
  Str s(t.get());
  // Exactly the bytes given, no terminator: a box's text as it is read in.
  const std::string word = "layer_name";
  std::vector<char> bytes(word.begin(), word.end());
  EXPECT_EQ(fen_dnn_String_setN(&s.s, bytes.data(), (int32_t)bytes.size()), FEN_DNN_OK);
  EXPECT_EQ(s.text(), word);
  EXPECT_EQ(fen_dnn_String_insert(&s.s, 5, bytes.data(), 3), FEN_DNN_OK);
  EXPECT_EQ(s.text(), "layerlay_name");
  // A NUL inside the count still ends the text.
  bytes[4] = '\0';
  EXPECT_EQ(fen_dnn_String_setN(&s.s, bytes.data(), (int32_t)bytes.size()), FEN_DNN_OK);
  EXPECT_EQ(s.text(), "laye");
}

TEST(DnnString, BytesBeforeTheBufferAreNotScannedForATerminator) {
  DnnTestEnv t;
  // Bytes without a NUL in the heap just in front of the String's buffer:
  // whether they overlap it follows from their count alone.
  const int64_t n = 20;
  uint8_t *bytes = (uint8_t *)fen_dnn_Env_malloc(t.get(), n);
  ASSERT_NE(bytes, nullptr);
  memset(bytes, 'A', (size_t)n);
  Str s(t.get());
  ASSERT_EQ(fen_dnn_String_alloc(&s.s, 64), FEN_DNN_OK);
  ASSERT_GT((uint8_t *)s.s.buffer, bytes);
  EXPECT_FALSE(fen_dnn_String_ownsBytes(&s.s, bytes, n));
  EXPECT_TRUE(fen_dnn_String_ownsBytes(&s.s, s.s.buffer + 63, 1));
  EXPECT_FALSE(fen_dnn_String_ownsBytes(&s.s, s.s.buffer + 64, 1));
  EXPECT_TRUE(fen_dnn_String_ownsBytes(&s.s, s.s.buffer - 3, 4));
  EXPECT_FALSE(fen_dnn_String_ownsBytes(&s.s, s.s.buffer - 3, 3));
  EXPECT_EQ(fen_dnn_String_appendBase64Enc(&s.s, bytes, n, 0), FEN_DNN_OK);
  EXPECT_EQ(s.text(), "QUFBQUFBQUFBQUFBQUFBQUFBQUE=");
  EXPECT_EQ(fen_dnn_String_insert(&s.s, 0, (const char *)bytes, 2), FEN_DNN_OK);
  EXPECT_EQ(s.text().substr(0, 4), "AAQU");
  fen_dnn_Env_free(t.get(), bytes);
}

TEST(DnnString, EditingOperations) {
  DnnTestEnv t;
  Str s(t.get());
  fen_dnn_String_insert(&s.s, 0, "abcde", -1);
  EXPECT_EQ(fen_dnn_String_setN(&s.s, s.s.buffer + 2, -1), FEN_DNN_OK);
  EXPECT_EQ(s.text(), "cde");
  fen_dnn_String_insert(&s.s, 1, s.s.buffer, 2);  // part of itself
  EXPECT_EQ(s.text(), "ccdde");
  fen_dnn_String_erase(&s.s, 3, 1);
  fen_dnn_String_erase(&s.s, 0, -1);
  EXPECT_EQ(s.text(), "ccdde");
  fen_dnn_String_setN(&s.s, " \t a b \n", -1);
  fen_dnn_String_strip(&s.s, nullptr);
  EXPECT_EQ(s.text(), "a b");
  fen_dnn_String_setN(&s.s, " \t\n ", -1);
  fen_dnn_String_strip(&s.s, nullptr);
  EXPECT_EQ(s.text(), "");
  fen_dnn_String_capitalize(&s.s, "");
  EXPECT_EQ(s.text(), "");
  fen_dnn_String_toUpper(&s.s, "a1b");
  EXPECT_EQ(s.text(), "A1B");
  fen_dnn_String_toLower(&s.s, s.s.buffer);
  EXPECT_EQ(s.text(), "a1b");
  fen_dnn_String_capitalize(&s.s, "hello World");
  EXPECT_EQ(s.text(), "Hello World");
  EXPECT_EQ(fen_dnn_String_sprintf(&s.s, "%s-%d", s.s.buffer, 7), FEN_DNN_OK);
  EXPECT_EQ(s.text(), "Hello World-7");
  std::string longer(5000, 'q');
  fen_dnn_String_appendf(&s.s, "%s", longer.c_str());
  EXPECT_EQ(fen_dnn_String_getLength(&s.s), 5013);

  fen_dnn_Scope scope = {nullptr, t.get()};
  EXPECT_STREQ(fen_dnn_String__sprintfAndGet(&scope, "%d+%d", 2, 3), "2+3");
  EXPECT_EQ(fen_dnn_Scope_clear(&scope), FEN_DNN_OK);
}

TEST(DnnTexts, ListOperations) {
  DnnTestEnv t;
  fen_dnn_Texts texts;
  fen_dnn_construct_Texts(&texts, t.get());
  for (const char *x : {"conv", "conv2d", "relu"}) fen_dnn_Texts_insertN(&texts, x, -1, texts.length);
  EXPECT_EQ(fen_dnn_Texts_findBestMatch(&texts, "conv2d_1", 0), 1);
  EXPECT_EQ(fen_dnn_Texts_find(&texts, "relu"), 2);
  EXPECT_EQ(fen_dnn_Texts_find(&texts, nullptr), -1);
  EXPECT_EQ(fen_dnn_Texts_calcLenMax(&texts), 6);
  fen_dnn_Texts_pushBackf(&texts, "%s_%d", "pool", 4);
  EXPECT_STREQ((const char *)texts.items[3], "pool_4");
  EXPECT_EQ(fen_dnn_Texts_set(&texts, 0, "abc"), FEN_DNN_OK);
  t.lines().clear();
  EXPECT_EQ(fen_dnn_Texts_set(&texts, 4, "x"), FEN_DNN_ERROR_PARAM);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_NE(t.lines()[0].find("'i_index < 0 || fen_dnn_Texts_getNum(self) <= i_index' causes 'return "
                              "FEN_DNN_ERROR_PARAM'.\n"),
            std::string::npos);
  fen_dnn_sortPtrArray(texts.items, texts.length, fen_dnn_Texts__cmp);
  EXPECT_STREQ((const char *)texts.items[0], "abc");
  EXPECT_STREQ((const char *)texts.items[3], "relu");
  fen_dnn_Texts_erase(&texts, 0);
  fen_dnn_Texts_erase(&texts, 9);
  Str joined(t.get());
  fen_dnn_Texts_join(&texts, &joined.s, ",");
  EXPECT_EQ(joined.text(), "conv2d,pool_4,relu");
  fen_dnn_Texts copy;
  fen_dnn_construct_Texts(&copy, t.get());
  fen_dnn_Texts_copy(&copy, &texts);
  fen_dnn_Texts_join(&copy, &joined.s, nullptr);
  EXPECT_EQ(joined.text(), "conv2dpool_4relu");
  fen_dnn_Texts_cleanup(&copy);

  fen_dnn_Texts_clear(&texts);
  for (const char *x : {"ab", "ab"}) fen_dnn_Texts_insertN(&texts, x, -1, texts.length);
  EXPECT_EQ(fen_dnn_Texts_findBestMatch(&texts, "ab", 0), -1);
  EXPECT_EQ(fen_dnn_Texts_findBestMatch(&texts, "ab", 1), 0);
  fen_dnn_Texts_clear(&texts);
  fen_dnn_Texts_insertN(&texts, "x", -1, 0);
  EXPECT_EQ(fen_dnn_Texts_findBestMatch(&texts, "abc", 1), -1);
  fen_dnn_Texts_cleanup(&texts);
  // Arrays of Texts follow the object convention: destroying them frees every text.
  fen_dnn_Texts *lists = FEN_DNN_CREATE_ARRAY(t.get(), Texts, 2);
  ASSERT_NE(lists, nullptr);
  fen_dnn_Texts_insertN(&lists[1], "kept", -1, 0);
  EXPECT_EQ(FEN_DNN_DESTROY_ARRAY(t.get(), Texts, lists, 2), FEN_DNN_OK);
}

TEST(DnnDType, NamesAndValues) {
  EXPECT_EQ(fen_dnn_TextToDType("FLOAT32"), FEN_DNN_DTYPE_FLOAT32);
  EXPECT_EQ(fen_dnn_TextToDType("float"), FEN_DNN_DTYPE_NONE);
  EXPECT_EQ(fen_dnn_TextToDType(nullptr), FEN_DNN_DTYPE_NONE);
  EXPECT_STREQ(fen_dnn_DTypeToText(0x1234), "none");
  EXPECT_STREQ(fen_dnn_DTypeToText(FEN_DNN_DTYPE_QINT8), "qint8");
  EXPECT_EQ(fen_dnn_DType_isValid(0), 1);
  EXPECT_EQ(fen_dnn_DType_isValid(3), 0);
  // Every name maps back to its value; the low byte is the element size.
  for (int32_t v : {0x1, 0x2, 0x4, 0x8, 0x101, 0x102, 0x104, 0x108, 0x1102, 0x1104, 0x1108, 0x3001, 0x3004, 0x3101,
                    0x3104, 0x10001, 0x10004, 0x11104}) {
    EXPECT_EQ((int32_t)fen_dnn_TextToDType(fen_dnn_DTypeToText(v)), v);
  }
}

TEST(DnnByteArray, GrowthInsertOverwriteRemove) {
  DnnTestEnv t;
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, t.get());
  std::vector<int64_t> capacities;
  for (int i = 0; i < 40; ++i) {
    fen_dnn_ByteArray_appendUint8(&a, (uint8_t)i);
    if (capacities.empty() || capacities.back() != a.capacity) capacities.push_back(a.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int64_t>{8, 16, 32, 64}));
  // Inserting part of itself inserts the bytes as they were before the move.
  EXPECT_EQ(fen_dnn_ByteArray_insert(&a, 1, a.data + 2, 3), FEN_DNN_OK);
  EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + 6), (std::vector<uint8_t>{0, 2, 3, 4, 1, 2}));
  fen_dnn_ByteArray_remove(&a, 1, 4);
  EXPECT_EQ(a.length, 40);
  // Overwriting past the end leaves a zero gap, whatever the block held.
  fen_dnn_ByteArray_resize(&a, 60);
  memset(a.data + 40, 0xEE, 20);
  fen_dnn_ByteArray_resize(&a, 40);
  const uint8_t tail[] = {7, 7};
  EXPECT_EQ(fen_dnn_ByteArray_overwrite(&a, 50, tail, 2), FEN_DNN_OK);
  EXPECT_EQ(a.length, 52);
  for (int i = 40; i < 50; ++i) EXPECT_EQ(a.data[i], 0) << i;
  EXPECT_EQ(a.data[51], 7);
  EXPECT_EQ(fen_dnn_ByteArray_overwrite(&a, 0, a.data + 49, 2), FEN_DNN_OK);
  EXPECT_EQ(a.data[0], 0);
  EXPECT_EQ(a.data[1], 7);
  EXPECT_EQ(a.length, 52);

  uint8_t block[4] = {1, 2, 3, 4};
  fen_dnn_ByteArray b;
  fen_dnn_construct_ByteArray(&b, t.get());
  EXPECT_EQ(fen_dnn_ByteArray_borrow(&b, block, 4), FEN_DNN_OK);
  EXPECT_EQ(b.length, 4);
  EXPECT_EQ(fen_dnn_ByteArray_resize(&b, 5), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(b.length, 4);
  EXPECT_EQ(fen_dnn_ByteArray_appendUint8(&b, 9), FEN_DNN_ERROR_STATE);
  fen_dnn_ByteArray_cleanup(&b);
  fen_dnn_ByteArray_cleanup(&a);

  uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(fen_dnn_swapEndian(words, 4, 2), FEN_DNN_OK);
  EXPECT_EQ(std::vector<uint8_t>(words, words + 8), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
  EXPECT_EQ(fen_dnn_swapEndian(words, 3, 2), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_swapEndian(words, 3, 0), FEN_DNN_OK);
}

// Base64 written bit by bit from RFC 4648, without line breaks.
std::string referenceBase64(const std::vector<uint8_t> &in) {
  static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, have = 0;
  for (uint8_t b : in) {
    bits = bits << 8 | b;
    have += 8;
    while (have >= 6) {
      out += alphabet[(bits >> (have - 6)) & 63];
      have -= 6;
    }
  }
  if (have > 0) out += alphabet[(bits << (6 - have)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

std::vector<uint8_t> decode(fen_dnn_Env *env, const char *text) {
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, env);
  EXPECT_EQ(fen_dnn_ByteArray_appendBase64Dec(&a, text), FEN_DNN_OK);
  std::vector<uint8_t> out(a.data, a.data + a.length);
  fen_dnn_ByteArray_cleanup(&a);
  return out;
}

TEST(DnnBase64, RoundTripsAgreesWithTheRfcAndWraps) {
  DnnTestEnv t(4 << 20);
  std::mt19937 rng(1);
  for (int n : {0, 1, 2, 3, 4, 56, 57, 58, 114, 1000, 5000}) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes) b = (uint8_t)rng();
    Str plain(t.get()), wrapped(t.get());
    EXPECT_EQ(fen_dnn_String_appendBase64Enc(&plain.s, bytes.data(), n, 0), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_String_appendBase64Enc(&wrapped.s, bytes.data(), n, 1), FEN_DNN_OK);
    std::string ref = referenceBase64(bytes);
    EXPECT_EQ(plain.text(), ref) << n;
    std::string ref_wrapped;
    for (size_t i = 0; i < ref.size(); i += 76) {
      ref_wrapped += ref.substr(i, 76);
      if (i + 76 <= ref.size()) ref_wrapped += "\r\n";
    }
    EXPECT_EQ(wrapped.text(), ref_wrapped) << n;
    EXPECT_EQ(decode(t.get(), wrapped.text().c_str()), bytes) << n;
  }
  struct Case {
    const char *text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"TWFu", {0x4D, 0x61, 0x6E}},
      {"TQ==", {0x4D}},
      {"TQ", {}},
      {"TQ==TWE=", {0x4D, 0x4D, 0x61}},
      {"TWFu\r\nTWFu", {0x4D, 0x61, 0x6E, 0x4D, 0x61, 0x6E}},
      {"TWFu TWFu", {0x4D, 0x61, 0x6E}},
      {"TWFu-_==", {0x4D, 0x61, 0x6E}},
  };
  for (const Case &c : cases) EXPECT_EQ(decode(t.get(), c.text), c.bytes) << c.text;

  // set replaces, also when the text lies in the array's own block.
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, t.get());
  const char text[] = "QUJD";
  fen_dnn_ByteArray_insert(&a, 0, text, sizeof(text));
  EXPECT_EQ(fen_dnn_ByteArray_setBase64Dec(&a, (const char *)a.data), FEN_DNN_OK);
  EXPECT_EQ(std::string((const char *)a.data, (size_t)a.length), "ABC");
  fen_dnn_ByteArray_cleanup(&a);
}

TEST(DnnPercent, EncodesAndDecodes) {
  DnnTestEnv t;
  struct Case {
    const char *text;
    const char *set;
    const char *encoded;
  } cases[] = {
      {"a b", nullptr, "a%20b"},
      {"\xC3\xA9~", nullptr, "%C3%A9~"},
      {"\"%#<>`{}\t\x1b", nullptr, "%22%25%23%3C%3E%60%7B%7D%09%1B"},
      {"a/b", "/", "a%2Fb"},
      {"", nullptr, ""},
  };
  for (const Case &c : cases) {
    Str s(t.get());
    EXPECT_EQ(fen_dnn_String_appendPercentEnc(&s.s, c.text, c.set), FEN_DNN_OK);
    EXPECT_EQ(s.text(), c.encoded);
    Str back(t.get());
    fen_dnn_String_appendPercentDec(&back.s, s.text().c_str());
    EXPECT_EQ(back.text(), c.text);
  }
  struct Dec {
    const char *text;
    const char *decoded;
  } decs[] = {{"%41", "A"}, {"%4", "%4"}, {"%zz!", "%zz!"}, {"a+b%2b", "a+b+"}, {"%e9", "\xE9"}};
  for (const Dec &d : decs) {
    Str s(t.get());
    fen_dnn_String_setPercentDec(&s.s, d.text);
    EXPECT_EQ(s.text(), d.decoded) << d.text;
  }
  // Long input crosses the 4096-byte staging block; a text of the String itself.
  Str big(t.get());
  std::string spaces(3000, ' ');
  fen_dnn_String_setPercentEnc(&big.s, spaces.c_str(), nullptr);
  EXPECT_EQ(fen_dnn_String_getLength(&big.s), 9000);
  fen_dnn_String_setPercentDec(&big.s, big.s.buffer);
  EXPECT_EQ(big.text(), spaces);
}

// The standard library's converters serve as the reference (deprecated,
// but complete, and they need no locale data at run time).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::vector<uint8_t> referenceUtf8(const std::u32string &points) {
  std::wstring_convert<std::codecvt_utf8<char32_t>, char32_t> conv;
  std::string out = conv.to_bytes(points);
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> referenceUtf16le(const std::u32string &points) {
  std::wstring_convert<std::codecvt_utf16<char32_t, 0x10FFFF, std::little_endian>, char32_t> conv;
  std::string out = conv.to_bytes(points);
  return std::vector<uint8_t>(out.begin(), out.end());
}
#pragma GCC diagnostic pop

TEST(DnnUtf, ConversionsAgreeWithTheStandardConverters) {
  std::vector<uint32_t> points = {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0xE9, 0x20AC, 0x1F600};
  std::mt19937 rng(2);
  for (int i = 0; i < 300; ++i) {
    uint32_t c = rng() % 0x110000;
    if (c < 0xD800 || c > 0xDFFF) points.push_back(c);
  }
  std::vector<uint8_t> utf8, utf16le;
  for (uint32_t c : points) {
    uint8_t b[6];
    int n = fen_dnn_utf8From32(b, c);
    EXPECT_EQ(fen_dnn_utf8From32(nullptr, c), n);
    utf8.insert(utf8.end(), b, b + n);
    uint16_t u[2];
    int m = fen_dnn_utf16From32(u, c);
    for (int k = 0; k < m; ++k) {
      utf16le.push_back((uint8_t)u[k]);
      utf16le.push_back((uint8_t)(u[k] >> 8));
    }
  }
  std::u32string text(points.begin(), points.end());
  EXPECT_EQ(utf8, referenceUtf8(text));
  EXPECT_EQ(utf16le, referenceUtf16le(text));
  // And back.
  std::vector<uint32_t> from8, from16;
  utf8.push_back(0);
  for (size_t i = 0; utf8[i];) {
    uint32_t c;
    int n = fen_dnn_utf32From8(&c, &utf8[i]);
    ASSERT_GT(n, 0);
    from8.push_back(c);
    i += (size_t)n;
  }
  std::vector<uint16_t> units(utf16le.size() / 2);
  memcpy(units.data(), utf16le.data(), utf16le.size());
  for (size_t i = 0; i < units.size();) {
    uint32_t c;
    i += (size_t)fen_dnn_utf32From16(&c, &units[i]);
    from16.push_back(c);
  }
  EXPECT_EQ(from8, points);
  EXPECT_EQ(from16, points);

  uint16_t pair[2];
  EXPECT_EQ(fen_dnn_utf16From32(pair, 0x10000), 2);
  EXPECT_EQ(pair[0], 0xD800);
  EXPECT_EQ(pair[1], 0xDC00);
  EXPECT_EQ(fen_dnn_utf16From32(nullptr, 0x110000), 0);
  const uint8_t lone[] = {0x80, 0};
  const uint8_t four[] = {0xF0, 0x90, 0x80, 0x80, 0};
  const uint8_t cut[] = {0xE2, 0x82, 0};
  uint32_t c = 0;
  EXPECT_EQ(fen_dnn_utf32From8(&c, lone), 0);
  EXPECT_EQ(fen_dnn_utf32From8(&c, four), 4);
  EXPECT_EQ(c, 0x10000u);
  EXPECT_EQ(fen_dnn_utf32From8(nullptr, cut), 0);
  const uint8_t ff[] = {0xFF, 0};
  EXPECT_EQ(fen_dnn_utf32From8(nullptr, ff), 0);
  EXPECT_EQ(fen_dnn_utf8From32(nullptr, 0x80000000u), 0);
  EXPECT_EQ(fen_dnn_utf8From32(nullptr, 0x7FFFFFFFu), 6);
}

}  // namespace
