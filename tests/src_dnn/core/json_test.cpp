// JSON: the value tree, the reader's dialect and its messages, the writer's
// compact and pretty forms checked against Python's json module (a real
// peer, run as a process), round trips of random trees, and the event
// parser over chunks.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_json.h"

namespace {

struct Doc {
  fen_dnn_Json json;
  explicit Doc(fen_dnn_Env *env) { fen_dnn_construct_Json(&json, env); }
  ~Doc() { fen_dnn_Json_cleanup(&json); }
};

std::string write(fen_dnn_Env *env, const fen_dnn_Json *v, int pretty, int raw, fen_dnn_Result *ret = nullptr) {
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env);
  fen_dnn_Result r = fen_dnn_Json_writeString(v, &s, pretty, raw);
  if (ret) *ret = r;
  std::string out = fen_dnn_String_getText(&s);
  fen_dnn_String_cleanup(&s);
  return out;
}

// Deep equality: types, member order and keys, numbers bit for bit.
bool same(const fen_dnn_Json *a, const fen_dnn_Json *b, std::string *why) {
  if (a->type != b->type) return *why = "type", false;
  switch (a->type) {
    case FEN_DNN_JSON_TYPE_ARRAY:
    case FEN_DNN_JSON_TYPE_OBJECT: {
      if (fen_dnn_Json_getNum(a) != fen_dnn_Json_getNum(b)) return *why = "count", false;
      const fen_dnn_Json *x = fen_dnn_Json_getNum(a) ? fen_dnn_Json_getFront(a) : nullptr;
      const fen_dnn_Json *y = fen_dnn_Json_getNum(b) ? fen_dnn_Json_getFront(b) : nullptr;
      for (; x; x = fen_dnn_Json_getNext(x), y = fen_dnn_Json_getNext(y)) {
        if (a->type == FEN_DNN_JSON_TYPE_OBJECT && std::string(fen_dnn_Json_getKey(x)) != fen_dnn_Json_getKey(y)) {
          return *why = std::string("key ") + fen_dnn_Json_getKey(x), false;
        }
        if (!same(x, y, why)) return false;
      }
      return true;
    }
    case FEN_DNN_JSON_TYPE_STRING:
      return std::string(a->value.text) == b->value.text || (*why = std::string("text ") + a->value.text, false);
    case FEN_DNN_JSON_TYPE_NUMBER:
      return memcmp(&a->value.number, &b->value.number, 8) == 0 ||
             (*why = "number " + std::to_string(a->value.number), false);
    case FEN_DNN_JSON_TYPE_BOOLEAN:
      return a->value.boolean == b->value.boolean || (*why = "bool", false);
    default:
      return true;
  }
}

const char *const kTexts[] = {"", "plain", "quote\" back\\ slash/", "tab\tnl\ncr\rff\fbs\b", "ctl\x01\x1f",
                              "pct %s %d", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80 emoji", "\xe2\x82\xac"};
const double kNumbers[] = {0, 3, -2147483648.0, 2147483648.0, 0.5, 0.1, 0.1234567, 1.0 / 3, -1e-300, 1e300,
                           123456789012345.0, 4.9e-324};

void fillRandom(fen_dnn_Json *v, std::mt19937 &rng, int depth) {
  int kind = depth > 3 ? 2 + rng() % 4 : rng() % 6;
  if (kind <= 1) {
    int n = rng() % 5;
    for (int i = 0; i < n; ++i) {
      fen_dnn_Json *child;
      if (kind == 0) {
        child = fen_dnn_Json_append(v, FEN_DNN_JSON_TYPE_NULL);
      } else {
        std::string key = std::string(kTexts[rng() % 9]) + std::to_string(i);
        child = fen_dnn_Json_add(v, key.c_str(), FEN_DNN_JSON_TYPE_NULL);
      }
      fillRandom(child, rng, depth + 1);
    }
    if (n == 0) fen_dnn_Json_setType(v, kind);
  } else if (kind == 2) {
    fen_dnn_Json_setText(v, "%s", kTexts[rng() % 9]);
  } else if (kind == 3) {
    double x = rng() % 2 ? kNumbers[rng() % 12] : std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    fen_dnn_Json_setReal(v, x);
  } else if (kind == 4) {
    fen_dnn_Json_setBool(v, rng() % 2);
  } else {
    fen_dnn_Json_setType(v, FEN_DNN_JSON_TYPE_NULL);
  }
}

std::string tempFile(const std::string &bytes, int i) {
  const char *base = getenv("TMPDIR");
  std::string path = std::string(base && base[0] ? base : "/tmp") + "/dnn_json_" + std::to_string(getpid()) + "_" +
                     std::to_string(i) + ".json";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

// The interpreter itself, asked once: "python3" on PATH may be a shell shim
// that costs a dozen forks per call. Empty when python3 cannot be run.
const std::string &python() {
  static const std::string path = [] {
    std::string found;
    FILE *p = popen("python3 -c \"import sys,json;sys.stdout.write(sys.executable)\" 2>/dev/null", "r");
    if (!p) return found;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) found.append(buffer, n);
    if (pclose(p) != 0 || found.find_first_of("\"'$`\\") != std::string::npos) found.clear();
    return found;
  }();
  return path;
}

// Python loads every file, checks they are equal and prints the value in
// its own compact form; false when python3 cannot be run.
bool pythonCanonical(const std::vector<std::string> &texts, std::string *out) {
  std::string command =
      "'" + python() + "' -c \"import json,sys;vs=[json.load(open(f,encoding='utf-8')) for f in sys.argv[1:]];"
      "assert all(v==vs[0] for v in vs);sys.stdout.write(json.dumps(vs[0],ensure_ascii=False,separators=(',',':')))\"";
  std::vector<std::string> files;
  for (size_t i = 0; i < texts.size(); ++i) files.push_back(tempFile(texts[i], (int)i));
  for (const std::string &f : files) command += " " + f;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return false;
  char buffer[4096];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out->append(buffer, n);
  int status = pclose(p);
  for (const std::string &f : files) remove(f.c_str());
  return status == 0;
}

bool pythonReachable() { return !python().empty(); }

TEST(DnnJson, WrittenTextsParseInPythonAndReadBackEqual) {
  if (!pythonReachable()) GTEST_SKIP() << "python3 is not reachable from this test";
  DnnTestEnv t(8 << 20);
  std::mt19937 rng(11);
#ifdef __aarch64__
  const int kTrees = 8;
#else
  const int kTrees = 20;
#endif
  for (int tree = 0; tree < kTrees; ++tree) {
    SCOPED_TRACE(tree);
    Doc original(t.get());
    fen_dnn_Json_add(&original.json, "seed", FEN_DNN_JSON_TYPE_NUMBER);
    fillRandom(fen_dnn_Json_add(&original.json, "tree", FEN_DNN_JSON_TYPE_NULL), rng, 0);
    std::vector<std::string> texts;
    for (int pretty = 0; pretty < 2; ++pretty) {
      for (int raw = 0; raw < 2; ++raw) {
        fen_dnn_Result r;
        texts.push_back(write(t.get(), &original.json, pretty, raw, &r));
        ASSERT_EQ(r, FEN_DNN_OK);
        Doc back(t.get());
        ASSERT_EQ(fen_dnn_Json_readString(&back.json, texts.back().c_str()), FEN_DNN_OK) << texts.back();
        std::string why;
        EXPECT_TRUE(same(&original.json, &back.json, &why)) << why << "\n" << texts.back();
      }
    }
    std::string canonical;
    ASSERT_TRUE(pythonCanonical(texts, &canonical)) << texts[0];
    Doc fromPython(t.get());
    ASSERT_EQ(fen_dnn_Json_readString(&fromPython.json, canonical.c_str()), FEN_DNN_OK) << canonical;
    std::string why;
    EXPECT_TRUE(same(&original.json, &fromPython.json, &why)) << why << "\n" << canonical;
  }
  // Non-finite numbers: Python takes them, and they read back.
  Doc special(t.get());
  fen_dnn_Json_setReal(fen_dnn_Json_append(&special.json, FEN_DNN_JSON_TYPE_NUMBER), NAN);
  fen_dnn_Json_setReal(fen_dnn_Json_append(&special.json, FEN_DNN_JSON_TYPE_NUMBER), INFINITY);
  fen_dnn_Json_setReal(fen_dnn_Json_append(&special.json, FEN_DNN_JSON_TYPE_NUMBER), -INFINITY);
  std::string text = write(t.get(), &special.json, 0, 0);
  EXPECT_EQ(text, "[NaN,Infinity,-Infinity]");
  std::string canonical;
  EXPECT_TRUE(pythonCanonical({text}, &canonical));
  EXPECT_EQ(canonical, "[NaN,Infinity,-Infinity]");
  Doc back(t.get());
  ASSERT_EQ(fen_dnn_Json_readString(&back.json, text.c_str()), FEN_DNN_OK);
  EXPECT_TRUE(isnan(fen_dnn_Json_getReal(fen_dnn_Json_get(&back.json, 0))));
  EXPECT_EQ(fen_dnn_Json_getReal(fen_dnn_Json_get(&back.json, 1)), INFINITY);
  EXPECT_EQ(fen_dnn_Json_getReal(fen_dnn_Json_get(&back.json, 2)), -INFINITY);
}

TEST(DnnJson, ReaderDialect) {
  DnnTestEnv t;
  struct Case {
    const char *text;
    const char *compact;  // written back with raw 1
  } cases[] = {
      {"{'a': (1, 2,), 'b': TRUE, 'c': None,}", "{\"a\":[1,2],\"b\":true,\"c\":null}"},
      {"[1, 2)", "[1,2]"},
      {"(1, 2]", "[1,2]"},
      {"{'a': 1, 'a': 2}", "{\"a\":2}"},
      {"{'x': 1, 'a': 2, 'x': 3}", "{\"a\":2,\"x\":3}"},
      {"'abc'", "\"abc\""},
      {"'abc", "\"abc\""},
      {"\"\\u00e9\"", "\"\xc3\xa9\""},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      {"12abc", "12"},
      {"0x10", "16"},
      {" \n\t[ FALSE , null,'it', \"s\" ] trailing text", "[false,null,\"it\",\"s\"]"},
      {"\"a\\/b\\'c\\\"\"", "\"a/b'c\\\"\""},
      {"{\"k\":{\"n\":[[],{}]}}", "{\"k\":{\"n\":[[],{}]}}"},
  };
  for (const Case &c : cases) {
    Doc d(t.get());
    fen_dnn_Result r = fen_dnn_Json_readString(&d.json, c.text);
    EXPECT_EQ(r, FEN_DNN_OK) << c.text;
    EXPECT_EQ(write(t.get(), &d.json, 0, 1), c.compact) << c.text;
  }
  struct Bad {
    const char *text;
    const char *message;  // NULL: no message
  } bads[] = {
      {"[1 2]", "Invalid number.\n"},
      {"{1: 2}", "Invalid number.\n"},
      {"nul", "Unknown json token \"nul\"\n"},
      {"", nullptr},
      {"   ", nullptr},
      {"[1,", nullptr},
      {"]", "Invalid ']'.\n"},
      {"{'a' 1}", "Invalid number.\n"},
      {"{'a':1:}", "Invalid ':'.\n"},
      {"[,]", "Invalid ','.\n"},
      {"['a':1]", "Invalid ':'.\n"},
      {"{'a':1 'b'}", "Invalid string.\n"},
      {"[} ", "Invalid '}'.\n"},
      {"{[", "Invalid '['.\n"},
      {"{(", "Invalid '('.\n"},
      {"{{", "Invalid '{'.\n"},
      {"{true}", "Invalid 'true'.\n"},
      {"{false}", "Invalid 'false'.\n"},
      {"{null}", "Invalid 'null'.\n"},
  };
  for (const Bad &b : bads) {
    t.lines().clear();
    Doc d(t.get());
    EXPECT_EQ(fen_dnn_Json_readString(&d.json, b.text), FEN_DNN_ERROR_STATE) << b.text;
    if (b.message) {
      ASSERT_EQ(t.lines().size(), 1u) << b.text;
      EXPECT_EQ(t.lines()[0].substr(t.lines()[0].find("Error: ") + 7), b.message) << b.text;
      EXPECT_EQ(t.lines()[0].substr(0, 20), "fen_dnn_json_reader:");
    } else {
      EXPECT_TRUE(t.lines().empty()) << b.text;
    }
  }
  // Bad escapes are logged and end the string; the read goes on.
  struct Escape {
    const char *text, *value, *message;
  } escapes[] = {
      {"'ab\\qcd'", "ab", "Unknown escape '\\q'.\n"},
      {"'a\\u12G4'", "a", "Invalid utf16 expression.\n"},
      {"'a\\u12'", "a", "'send<s+6 || s[0]!='\\\\' || s[1]!='u'' causes 'return FEN_DNN_ERROR_PARAM'.\n"},
      {"'a\\ud83dxxxxxx'", "a", "'send<s+6 || s[0]!='\\\\' || s[1]!='u'' causes 'return FEN_DNN_ERROR_PARAM'.\n"},
      // A lead unit with a partner that is no trail unit.
      {"'a\\ud800\\u0041'", "a", "Invalid utf16 expression.\n"},
      {"'a\\udbff\\ud800b'", "a", "Invalid utf16 expression.\n"},
  };
  for (const Escape &e : escapes) {
    t.lines().clear();
    Doc d(t.get());
    EXPECT_EQ(fen_dnn_Json_readString(&d.json, e.text), FEN_DNN_OK) << e.text;
    EXPECT_STREQ(fen_dnn_Json_getText(&d.json), e.value);
    ASSERT_EQ(t.lines().size(), 1u) << e.text;
    EXPECT_EQ(t.lines()[0].substr(t.lines()[0].find("Error: ") + 7), e.message) << e.text;
  }
  // Nesting beyond the limit is refused, not a stack overflow.
  std::string deep(100000, '[');
  Doc d(t.get());
  EXPECT_EQ(fen_dnn_Json_readString(&d.json, deep.c_str()), FEN_DNN_ERROR_STATE);
}

TEST(DnnJson, WriterForms) {
  DnnTestEnv t;
  struct Num {
    double v;
    const char *text;
  } nums[] = {{3.0, "3"}, {-2147483648.0, "-2147483648"}, {2147483648.0, "2147483648"}, {0.5, "0.5"},
              {0.1234567, "0.1234567"}, {0.1, "0.1"}, {1e300, "1e+300"}, {-0.0, "-0.0"}, {0.0, "0"}};
  for (const Num &n : nums) {
    Doc d(t.get());
    fen_dnn_Json_setReal(&d.json, n.v);
    EXPECT_EQ(write(t.get(), &d.json, 0, 0), n.text);
    // Read back bit for bit (the sign of zero included).
    Doc back(t.get());
    ASSERT_EQ(fen_dnn_Json_readString(&back.json, n.text), FEN_DNN_OK) << n.text;
    EXPECT_EQ(memcmp(&back.json.value.number, &n.v, 8), 0) << n.text;
  }
  Doc s(t.get());
  fen_dnn_Json_setText(&s.json, "%s", "\xc3\xa9");
  EXPECT_EQ(write(t.get(), &s.json, 0, 0), "\"\\u00e9\"");
  EXPECT_EQ(write(t.get(), &s.json, 0, 1), "\"\xc3\xa9\"");
  fen_dnn_Json_setText(&s.json, "%s", "ok\xc3");  // cut sequence
  fen_dnn_Result r;
  EXPECT_EQ(write(t.get(), &s.json, 0, 0, &r), "\"ok\"");
  EXPECT_EQ(r, FEN_DNN_ERROR_STATE);

  Doc o(t.get());
  fen_dnn_Json_setType(&o.json, FEN_DNN_JSON_TYPE_OBJECT);
  EXPECT_EQ(write(t.get(), &o.json, 0, 0), "{}");
  EXPECT_EQ(write(t.get(), &o.json, 1, 0), "{}\n");
  fen_dnn_Json_setType(&o.json, FEN_DNN_JSON_TYPE_ARRAY);
  EXPECT_EQ(write(t.get(), &o.json, 0, 0), "[]");
  fen_dnn_Json_setReal(fen_dnn_Json_add(&o.json, "a", FEN_DNN_JSON_TYPE_NUMBER), 1);
  fen_dnn_Json_setReal(fen_dnn_Json_add(&o.json, "bb", FEN_DNN_JSON_TYPE_NUMBER), 2);
  EXPECT_EQ(write(t.get(), &o.json, 1, 0), "{\n    \"a\"  : 1, \n    \"bb\" : 2\n}\n");
  EXPECT_EQ(write(t.get(), &o.json, 0, 0), "{\"a\":1,\"bb\":2}");
  Doc x(t.get());
  fen_dnn_Json_setReal(fen_dnn_Json_append(fen_dnn_Json_add(&x.json, "x", FEN_DNN_JSON_TYPE_ARRAY), FEN_DNN_JSON_TYPE_NUMBER), 1);
  EXPECT_EQ(write(t.get(), &x.json, 1, 0), "{\n    \"x\" : [\n        1\n    ]}\n");
  // Keys are escaped like strings.
  Doc k(t.get());
  fen_dnn_Json_setBool(fen_dnn_Json_add(&k.json, "k\"\n", FEN_DNN_JSON_TYPE_BOOLEAN), 1);
  EXPECT_EQ(write(t.get(), &k.json, 0, 0), "{\"k\\\"\\n\":true}");
}

TEST(DnnJson, ValueTree) {
  DnnTestEnv t;
  fen_dnn_Env *env = t.get();
  Doc root(env);
  EXPECT_STREQ(fen_dnn_JsonTypeToString(6), "Unknown type.");
  EXPECT_STREQ(fen_dnn_JsonTypeToString(FEN_DNN_JSON_TYPE_BOOLEAN), "boolean");
  ASSERT_NE(fen_dnn_Json_add(&root.json, "a", FEN_DNN_JSON_TYPE_NUMBER), nullptr);
  EXPECT_EQ(root.json.type, FEN_DNN_JSON_TYPE_OBJECT);
  EXPECT_EQ(root.json.flags, FEN_DNN_JSON_LINK_FACTORY | FEN_DNN_JSON_OWN_FACTORY);
  EXPECT_EQ(fen_dnn_Json_getNum(&root.json), 1);
  // b, a, b again: order a, b.
  Doc o(env);
  fen_dnn_Json_add(&o.json, "b", FEN_DNN_JSON_TYPE_NULL);
  fen_dnn_Json_add(&o.json, "a", FEN_DNN_JSON_TYPE_NULL);
  fen_dnn_Json *b2 = fen_dnn_Json_add(&o.json, "b", FEN_DNN_JSON_TYPE_STRING);
  EXPECT_EQ(fen_dnn_Json_getNum(&o.json), 2);
  EXPECT_STREQ(fen_dnn_Json_getKey(fen_dnn_Json_getFront(&o.json)), "a");
  EXPECT_EQ(fen_dnn_Json_getBack(&o.json), b2);
  EXPECT_EQ(b2->index, 1);
  EXPECT_EQ(fen_dnn_Json_getPrev(fen_dnn_Json_getFront(&o.json)), nullptr);
  EXPECT_EQ(fen_dnn_Json_getNext(b2), nullptr);
  // getn with and without the type check.
  fen_dnn_Json_setText(fen_dnn_Json_add(&o.json, "layers", FEN_DNN_JSON_TYPE_NULL), "%s", "x");
  t.lines().clear();
  EXPECT_EQ(fen_dnn_Json_getn(&o.json, 1, FEN_DNN_JSON_TYPE_ARRAY, "layers", nullptr), nullptr);
  EXPECT_TRUE(t.logged("'i_type!=(fen_dnn_Int32)fen_dnn_Json_getType(json)' causes 'json=NULL'."));
  EXPECT_NE(fen_dnn_Json_getn(&o.json, 0, FEN_DNN_JSON_TYPE_ARRAY, "layers", nullptr), nullptr);
  EXPECT_EQ(fen_dnn_Json_getn(&o.json, 0, 0, "layers", "deeper", nullptr), nullptr);
  EXPECT_EQ(fen_dnn_Json_getn(&o.json, 0, 0, nullptr), &o.json);
  // Append on a string drops the text.
  Doc s(env);
  fen_dnn_Json_setText(&s.json, "%s", "text");
  ASSERT_NE(fen_dnn_Json_append(&s.json, FEN_DNN_JSON_TYPE_BOOLEAN), nullptr);
  EXPECT_EQ(s.json.type, FEN_DNN_JSON_TYPE_ARRAY);
  EXPECT_EQ(fen_dnn_Json_getNum(&s.json), 1);
  t.lines().clear();
  EXPECT_EQ(fen_dnn_Json_erase(&s.json, 1), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Json_erase(&s.json, -1), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(t.logged("'NULL == child' causes 'return FEN_DNN_ERROR_STATE'."));
  EXPECT_EQ(fen_dnn_Json_erase(&o.json, 5), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Json_erase(&s.json, 0), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Json_getNum(&s.json), 0);
  EXPECT_EQ(fen_dnn_Json_getFront(&s.json), nullptr);
  // Front of a number is refused with a message.
  Doc n(env);
  fen_dnn_Json_setReal(&n.json, 1.5);
  t.lines().clear();
  EXPECT_EQ(fen_dnn_Json_getFront(&n.json), nullptr);
  EXPECT_TRUE(t.logged("Not an array or an object."));
  EXPECT_EQ(fen_dnn_Json_getText(&n.json), nullptr);
  EXPECT_EQ(fen_dnn_Json_getBool(&n.json), 0);
  // 64-bit integers keep every digit.
  fen_dnn_Json_setUint64(&n.json, UINT64_MAX);
  EXPECT_STREQ(fen_dnn_Json_getText(&n.json), "18446744073709551615");
  EXPECT_EQ(fen_dnn_Json_getUint64(&n.json), UINT64_MAX);
  fen_dnn_Json_setUint64(&n.json, 0);
  EXPECT_STREQ(fen_dnn_Json_getText(&n.json), "0");
  // Percent signs are stored as they are; the arguments may be the old text.
  fen_dnn_Json_setText(&n.json, "%s", "100% %d");
  EXPECT_STREQ(fen_dnn_Json_getText(&n.json), "100% %d");
  fen_dnn_Json_setText(&n.json, "%s!", fen_dnn_Json_getText(&n.json));
  EXPECT_STREQ(fen_dnn_Json_getText(&n.json), "100% %d!");
  // Inserting in front renumbers, removal too.
  Doc a(env);
  for (int i = 0; i < 4; ++i) fen_dnn_Json_setReal(fen_dnn_Json_append(&a.json, FEN_DNN_JSON_TYPE_NUMBER), i);
  fen_dnn_Json *first = fen_dnn_JsonArray_insert(a.json.value.array, fen_dnn_Json_get(&a.json, 0), FEN_DNN_JSON_TYPE_NULL);
  EXPECT_EQ(first->index, 0);
  EXPECT_EQ(fen_dnn_Json_get(&a.json, 4)->index, 4);
  EXPECT_EQ(fen_dnn_JsonArray_erase(a.json.value.array, first), FEN_DNN_OK);
  EXPECT_EQ(write(env, &a.json, 0, 0), "[0,1,2,3]");
  EXPECT_EQ(fen_dnn_Json_remove(&o.json, "a"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Json_remove(&o.json, "missing"), FEN_DNN_OK);
  EXPECT_EQ(write(env, &o.json, 0, 0), "{\"b\":\"\",\"layers\":\"x\"}");
  // A copy is deep and independent.
  Doc c(env);
  EXPECT_EQ(fen_dnn_Json_copy(&c.json, &o.json), FEN_DNN_OK);
  fen_dnn_Json_remove(&o.json, "b");
  EXPECT_EQ(write(env, &c.json, 0, 0), "{\"b\":\"\",\"layers\":\"x\"}");
}

struct Events {
  std::vector<std::string> seen;
  static fen_dnn_Result arrayBegin(void *u, const char *key) { return add(u, std::string("[") + (key ? key : "")); }
  static fen_dnn_Result arrayEnd(void *u) { return add(u, "]"); }
  static fen_dnn_Result objectBegin(void *u, const char *key) { return add(u, std::string("{") + (key ? key : "")); }
  static fen_dnn_Result objectEnd(void *u) { return add(u, "}"); }
  static fen_dnn_Result string(void *u, const char *key, const char *text) {
    return add(u, std::string(key ? key : "") + "=s:" + text);
  }
  static fen_dnn_Result number(void *u, const char *key, double v) {
    char text[32];
    snprintf(text, sizeof(text), "%g", v);
    return add(u, std::string(key ? key : "") + "=n:" + text);
  }
  static fen_dnn_Result boolean(void *u, const char *key, int32_t v) {
    return add(u, std::string(key ? key : "") + (v ? "=true" : "=false"));
  }
  static fen_dnn_Result null(void *u, const char *key) { return add(u, std::string(key ? key : "") + "=null"); }
  static fen_dnn_Result add(void *u, const std::string &e) {
    static_cast<Events *>(u)->seen.push_back(e);
    return FEN_DNN_OK;
  }
};

TEST(DnnJson, EventParserOverChunks) {
  DnnTestEnv t;
  fen_dnn_JsonParser p;
  fen_dnn_construct_JsonParser(&p, t.get());
  Events events;
  p.onArrayBegin = Events::arrayBegin;
  p.onArrayEnd = Events::arrayEnd;
  p.onObjectBegin = Events::objectBegin;
  p.onObjectEnd = Events::objectEnd;
  p.onString = Events::string;
  p.onNumber = Events::number;
  p.onBoolean = Events::boolean;
  p.onNull = Events::null;
  p.user = &events;
  ASSERT_EQ(fen_dnn_JsonParser_start(&p), FEN_DNN_OK);
  int32_t used = -1;
  EXPECT_EQ(fen_dnn_JsonParser_run(&p, &used, "[1,", 3), 1u);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(fen_dnn_JsonParser_run(&p, &used, "2] tail", 7), FEN_DNN_OK);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"[", "=n:1", "=n:2", "]"}));

  // A document fed one byte at a time, with lines counted.
  std::string doc = "{\"a\" : [true, false, null, \"t\\u00e9\\n\"],\n \"b\": {\"c\": -1.5e3}}";
  events.seen.clear();
  fen_dnn_JsonParser_start(&p);
  fen_dnn_Result r = 1;
  for (size_t i = 0; i < doc.size() && r == 1; ++i) r = fen_dnn_JsonParser_run(&p, nullptr, &doc[i], 1);
  EXPECT_EQ(r, FEN_DNN_OK);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"{", "[a", "=true", "=false", "=null", "=s:t\xc3\xa9\n", "]", "{b",
                                                   "c=n:-1500", "}", "}"}));
  // A token longer than the buffer, in small chunks, grows the buffer.
  std::string longText(5000, 'x');
  std::string longDoc = "[\"" + longText + "\", 12345678901234567890]";
  events.seen.clear();
  fen_dnn_JsonParser_start(&p);
  r = 1;
  for (size_t at = 0; at < longDoc.size() && r == 1; at += 100) {
    r = fen_dnn_JsonParser_run(&p, nullptr, longDoc.data() + at, (int32_t)std::min<size_t>(100, longDoc.size() - at));
  }
  EXPECT_EQ(r, FEN_DNN_OK);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"[", "=s:" + longText, "=n:1.23457e+19", "]"}));
  struct Bad {
    const char *text;
    const char *message;
  } bads[] = {
      {"]]", "L1: a value is expected but \"]\" apeears."},
      {"[1\n 2]", "L2: a comma \",\" or a right brace \"]\" is expected but \"2\" apperas."},
      {"{1:2}", "L1: an object key is exptected but \"1\" appears."},
      {"{\"a\" 2}", "L1: a colon \":\" is expected but \"2\" appears."},
      {"{\"a\":2 3}", "L1: a comma \",\" or a right brace \"}\" is expected but \"3\" appears."},
      {"[]]", nullptr},
  };
  for (const Bad &b : bads) {
    fen_dnn_JsonParser_start(&p);
    r = fen_dnn_JsonParser_run(&p, &used, b.text, (int32_t)strlen(b.text));
    if (b.message) {
      EXPECT_EQ(r, FEN_DNN_ERROR_STATE) << b.text;
      EXPECT_STREQ(fen_dnn_String_getText(&p.message), b.message);
    } else {
      EXPECT_EQ(r, FEN_DNN_OK) << b.text;  // the value ends before the extra bracket
      EXPECT_EQ(used, 2);
    }
  }
  fen_dnn_JsonParser_finish(&p);
  fen_dnn_JsonParser_cleanup(&p);
}

}  // namespace
