// Parameter sets: the dictionary text in every form the layer and routine
// defaults use, refusals with their message, writing back, the typed
// readers and normalisation against defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "fen_dnn_params.h"

namespace {

// Expected entry: name, type and its values written as a short text
// (reals with %g, booleans 0/1, texts as they are), joined by '|'.
struct Entry {
  const char *name;
  int32_t type;
  const char *values;
};

std::string valuesOf(const fen_dnn_Param *p) {
  std::string out;
  for (int32_t i = 0; i < p->count; ++i) {
    if (i) out += "|";
    if (p->type == FEN_DNN_PARAM_TEXT || p->type == FEN_DNN_PARAM_TEXTS) {
      out += p->texts[i];
    } else if (p->type != FEN_DNN_PARAM_PARAMS) {
      char buf[40];
      snprintf(buf, sizeof buf, "%.17g", p->reals[i]);
      out += buf;
    }
  }
  return out;
}

struct ParseCase {
  const char *text;
  std::vector<Entry> entries;
};

TEST(DnnParams, ReadsEveryForm) {
  const ParseCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"{}", {}},
      {"{'max_value': -1.0}", {{"max_value", FEN_DNN_PARAM_REAL, "-1"}}},
      {"{'padding': 'valid', 'pads': 0, 'dilations': 1, 'strides': 1, 'has_relu': false, 'relu_max_value': -1.0}",
       {{"padding", FEN_DNN_PARAM_TEXT, "valid"},
        {"pads", FEN_DNN_PARAM_REAL, "0"},
        {"dilations", FEN_DNN_PARAM_REAL, "1"},
        {"strides", FEN_DNN_PARAM_REAL, "1"},
        {"has_relu", FEN_DNN_PARAM_BOOL, "0"},
        {"relu_max_value", FEN_DNN_PARAM_REAL, "-1"}}},
      {"{'ratio': 0.5f}", {{"ratio", FEN_DNN_PARAM_REAL, "0.5"}}},
      {"{'a': 0.f, 'b': 1e-4, 'c': -2.5E+3, 'd': .25, 'e': +3}",
       {{"a", FEN_DNN_PARAM_REAL, "0"},
        {"b", FEN_DNN_PARAM_REAL, "0.0001"},
        {"c", FEN_DNN_PARAM_REAL, "-2500"},
        {"d", FEN_DNN_PARAM_REAL, "0.25"},
        {"e", FEN_DNN_PARAM_REAL, "3"}}},
      {"{'t': True, 'f': False, 'u': TRUE, 'v': FALSE, 'w': true}",
       {{"t", FEN_DNN_PARAM_BOOL, "1"},
        {"f", FEN_DNN_PARAM_BOOL, "0"},
        {"u", FEN_DNN_PARAM_BOOL, "1"},
        {"v", FEN_DNN_PARAM_BOOL, "0"},
        {"w", FEN_DNN_PARAM_BOOL, "1"}}},
      {"{'shape': [1, 3, 224, 224], 'empty': [], 'one': [7,], 'flags': [true, false]}",
       {{"shape", FEN_DNN_PARAM_REALS, "1|3|224|224"},
        {"empty", FEN_DNN_PARAM_REALS, ""},
        {"one", FEN_DNN_PARAM_REALS, "7"},
        {"flags", FEN_DNN_PARAM_BOOLS, "1|0"}}},
      {"{'run_on': ['cpu', 'input_device', 'output_device'],}",
       {{"run_on", FEN_DNN_PARAM_TEXTS, "cpu|input_device|output_device"}}},
      {"{\"dq\": \"it's\", 'esc': 'a\\'b\\\\c'}", {{"dq", FEN_DNN_PARAM_TEXT, "it's"}, {"esc", FEN_DNN_PARAM_TEXT, "a'b\\c"}}},
      {"{'input_num' : 1, 'inputs': {}, 'outputs': {'output_dtype#0': 'float32', 'output_shape#0': [1, 8]}}",
       {{"input_num", FEN_DNN_PARAM_REAL, "1"}, {"inputs", FEN_DNN_PARAM_PARAMS, ""}, {"outputs", FEN_DNN_PARAM_PARAMS, ""}}},
      {"\n{ 'a' :\t1 ,\n 'b':2 , }\n", {{"a", FEN_DNN_PARAM_REAL, "1"}, {"b", FEN_DNN_PARAM_REAL, "2"}}},
  };
  DnnTestEnv env;
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.text);
    fen_dnn_Params p;
    fen_dnn_construct_Params(&p, env.get());
    ASSERT_EQ(fen_dnn_Params_fromText(&p, c.text), FEN_DNN_OK);
    ASSERT_EQ(p.count, (int32_t)c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const fen_dnn_Param *e = p.entries[i];
      EXPECT_STREQ(e->name, c.entries[i].name);
      EXPECT_EQ(fen_dnn_Param_getType(e), c.entries[i].type);
      EXPECT_EQ(valuesOf(e), c.entries[i].values);
      EXPECT_EQ(fen_dnn_Params_find(&p, c.entries[i].name), e);
    }
    // Written back, the text reads as an equal set.
    fen_dnn_String s;
    fen_dnn_construct_String(&s, env.get());
    ASSERT_EQ(fen_dnn_Params_appendToString(&p, &s), FEN_DNN_OK);
    fen_dnn_Params q;
    fen_dnn_construct_Params(&q, env.get());
    ASSERT_EQ(fen_dnn_Params_fromText(&q, fen_dnn_String_getText(&s)), FEN_DNN_OK) << fen_dnn_String_getText(&s);
    EXPECT_TRUE(fen_dnn_Params_equals(&p, &q)) << fen_dnn_String_getText(&s);
    fen_dnn_String_cleanup(&s);
    fen_dnn_Params_cleanup(&q);
    fen_dnn_Params_cleanup(&p);
  }
}

TEST(DnnParams, NestedSetsAndTextsRoundTrip) {
  DnnTestEnv env;
  fen_dnn_Params p;
  fen_dnn_construct_Params(&p, env.get());
  ASSERT_EQ(fen_dnn_Params_fromText(&p, "{'o': {'k': {'deep': [0.1, 1e300, -5e-324]}, 'q': 'x\\'y'}}"), FEN_DNN_OK);
  const fen_dnn_Param *o = fen_dnn_Params_find(&p, "o");
  ASSERT_EQ(fen_dnn_Param_getType(o), FEN_DNN_PARAM_PARAMS);
  const fen_dnn_Param *k = fen_dnn_Params_find(o->params, "k");
  const fen_dnn_Param *deep = fen_dnn_Params_find(k->params, "deep");
  ASSERT_EQ(deep->count, 3);
  EXPECT_EQ(deep->reals[0], 0.1);
  EXPECT_EQ(deep->reals[1], 1e300);
  EXPECT_EQ(deep->reals[2], -5e-324);
  EXPECT_STREQ(fen_dnn_Param_getText(fen_dnn_Params_find(o->params, "q")), "x'y");
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env.get());
  ASSERT_EQ(fen_dnn_Params_appendToString(&p, &s), FEN_DNN_OK);
  EXPECT_STREQ(fen_dnn_String_getText(&s), "{'o': {'k': {'deep': [0.1, 1e+300, -5e-324]}, 'q': 'x\\'y'}}");
  fen_dnn_Params c;
  fen_dnn_construct_Params(&c, env.get());
  ASSERT_EQ(fen_dnn_Params_copy(&c, &p), FEN_DNN_OK);
  EXPECT_TRUE(fen_dnn_Params_equals(&c, &p));
  fen_dnn_String_cleanup(&s);
  fen_dnn_Params_cleanup(&c);
  fen_dnn_Params_cleanup(&p);
}

TEST(DnnParams, RefusesMalformedText) {
  const struct {
    const char *text;
    const char *reason;
  } cases[] = {
      {"{", "text expected"},
      {"{'a' 1}", "':' expected"},
      {"{'a': }", "value expected"},
      {"{'a': 1 'b': 2}", "',' or '}' expected"},
      {"{'a': [1, 'x']}", "mixed list"},
      {"{'a': [1, [2]]}", "nested list"},
      {"{'a': [1, 2}", "',' or ']' expected"},
      {"{'a': 'open}", "unterminated text"},
      {"{'a': 1, 'a': 2}", "repeated name"},
      {"{'a': tru}", "value expected"},
      {"{'a': 1.5x}", "malformed number"},
      {"{'a': 0x10}", "value expected"},
      {"{'a': inf}", "value expected"},
      {"{'a': 1e999}", "number out of range"},
      {"{'a': 1}}", "text after the closing '}'"},
      {"[1]", "'{' expected"},
      {"{a: 1}", "text expected"},
      {"{,}", "text expected"},
  };
  DnnTestEnv env;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    fen_dnn_Params p;
    fen_dnn_construct_Params(&p, env.get());
    fen_dnn_Params_addReal(&p, "stale", 1);
    env.lines().clear();
    EXPECT_EQ(fen_dnn_Params_fromText(&p, c.text), FEN_DNN_ERROR_PARAM);
    EXPECT_EQ(p.count, 0);
    EXPECT_TRUE(env.logged(std::string(c.reason) + " (" + c.text + ").\n"));
    EXPECT_TRUE(env.logged("Failed to parse parameters at "));
    fen_dnn_Params_cleanup(&p);
  }
  // Nesting is bounded.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "{'a': ";
  deep += "1";
  for (int i = 0; i < 100; ++i) deep += "}";
  fen_dnn_Params p;
  fen_dnn_construct_Params(&p, env.get());
  EXPECT_EQ(fen_dnn_Params_fromText(&p, deep.c_str()), FEN_DNN_ERROR_PARAM);
  EXPECT_TRUE(env.logged("too deeply nested"));
  fen_dnn_Params_cleanup(&p);
}

TEST(DnnParams, TypedReaders) {
  DnnTestEnv env;
  fen_dnn_Params p;
  fen_dnn_construct_Params(&p, env.get());
  ASSERT_EQ(fen_dnn_Params_fromText(&p, "{'one': 3.9, 'two': [1, -2.7], 'three': [4, 5, 6], 'five': [1, 2, 3, 4, 5], "
                                        "'empty': [], 't': 'x', 'b': true}"),
            FEN_DNN_OK);
  // name, n, int32 result by truncation with the last value repeated
  const struct {
    const char *name;
    std::vector<int32_t> ints;
  } reads[] = {{"one", {3, 3, 3}}, {"two", {1, -2, -2, -2}}, {"five", {1, 2, 3}}, {"b", {1, 1}}};
  for (const auto &r : reads) {
    std::vector<int32_t> out(r.ints.size());
    std::vector<float> f(r.ints.size());
    EXPECT_EQ(fen_dnn_Params_parseInt32s(&p, out.data(), (int32_t)out.size(), r.name), FEN_DNN_OK) << r.name;
    EXPECT_EQ(out, r.ints) << r.name;
    EXPECT_EQ(fen_dnn_Params_parseFloat32s(&p, f.data(), (int32_t)f.size(), r.name), FEN_DNN_OK);
  }
  float f2[3];
  fen_dnn_Params_parseFloat32s(&p, f2, 3, "two");
  EXPECT_EQ(f2[1], -2.7f);
  EXPECT_EQ(f2[2], -2.7f);
  // pads with n = 4: one value everywhere, two or three values mirrored, four or more taken
  const struct {
    const char *name;
    std::vector<int32_t> pads;
  } pads[] = {{"one", {3, 3, 3, 3}}, {"two", {1, -2, 1, -2}}, {"three", {4, 5, 4, 5}}, {"five", {1, 2, 3, 4}}};
  for (const auto &c : pads) {
    int32_t out[4];
    EXPECT_EQ(fen_dnn_Params_parsePads(&p, out, 4, c.name), FEN_DNN_OK);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), c.pads) << c.name;
  }
  int32_t count = 0, vals[4];
  EXPECT_EQ(fen_dnn_Params_parseVarInt32s(&p, &count, vals, 4, "five"), FEN_DNN_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(fen_dnn_Params_parseVarInt32s(&p, &count, vals, 4, "two"), FEN_DNN_OK);
  EXPECT_EQ(count, 2);
  for (const char *bad : {"missing", "empty", "t"}) {
    env.lines().clear();
    EXPECT_EQ(fen_dnn_Params_parseInt32s(&p, vals, 2, bad), FEN_DNN_ERROR_PARAM) << bad;
    EXPECT_EQ(fen_dnn_Params_parsePads(&p, vals, 4, bad), FEN_DNN_ERROR_PARAM) << bad;
    EXPECT_EQ(fen_dnn_Params_parseVarInt32s(&p, &count, vals, 4, bad), FEN_DNN_ERROR_PARAM) << bad;
    EXPECT_EQ(fen_dnn_Params_parseFloat32s(&p, f2, 1, bad), FEN_DNN_ERROR_PARAM) << bad;
    EXPECT_TRUE(env.logged("causes 'return FEN_DNN_ERROR_PARAM'"));
  }
  fen_dnn_Params_cleanup(&p);
}

TEST(DnnParams, AddEraseSet) {
  DnnTestEnv env;
  fen_dnn_Params p;
  fen_dnn_construct_Params(&p, env.get());
  const int32_t ints[] = {4, 5};
  const double reals[] = {0.5, 1.5, 2.5};
  EXPECT_EQ(fen_dnn_Params_addReal(&p, "r", 1), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_addInt32s(&p, "r", 2, ints), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_addBool(&p, "b", 1), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_addText(&p, "t", "x"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_addText(&p, "t", "y"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_addText(&p, "r", "z"), FEN_DNN_ERROR_STATE);
  ASSERT_NE(fen_dnn_Params_addParams(&p, "n"), nullptr);
  EXPECT_EQ(fen_dnn_Params_addReal(fen_dnn_Params_addParams(&p, "n"), "k", 2), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_setReals(&p, "s", 3, reals), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_setReals(&p, "b", 1, reals), FEN_DNN_OK);
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env.get());
  fen_dnn_Params_appendToString(&p, &s);
  EXPECT_STREQ(fen_dnn_String_getText(&s), "{'r': [1, 4, 5], 'b': [0.5], 't': ['x', 'y'], 'n': {'k': 2}, 's': [0.5, 1.5, 2.5]}");
  EXPECT_EQ(fen_dnn_Params_erase(&p, "t"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_erase(&p, "absent"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Params_find(&p, "t"), nullptr);
  EXPECT_EQ(p.count, 4);
  fen_dnn_String_cleanup(&s);
  fen_dnn_Params_cleanup(&p);
}

TEST(DnnParams, NormalizeAgainstDefaultsAndRecipes) {
  const struct {
    const char *given;
    const char *defaults;
    const char *expected;
  } cases[] = {
      // unknown names removed, missing ones added in the defaults' order
      {"{'max_value': 6, 'bogus': 1}", "{'max_value': -1.0}", "{'max_value': 6}"},
      {"{}", "{'padding': 'valid', 'pads': 0, 'has_relu': false}", "{'padding': 'valid', 'pads': 0, 'has_relu': false}"},
      // another type is replaced by the default; a list and a scalar of one kind are the same
      {"{'has_relu': 1, 'pads': [1, 2]}", "{'pads': 0, 'has_relu': false}", "{'pads': [1, 2], 'has_relu': false}"},
      {"{'dtype': 3}", "{'dtype': 'generic', 'shape': [1]}", "{'dtype': 'generic', 'shape': [1]}"},
      // a default given as a set with a 'default' entry
      {"{}", "{'mode': {'default': 'nearest', 'choices': ['nearest', 'bilinear']}}", "{'mode': 'nearest'}"},
      {"{'mode': 'bilinear'}", "{'mode': {'default': 'nearest'}}", "{'mode': 'bilinear'}"},
      {"{'a': 1}", "", "{}"},
      // 'type' admits a number beside the default's text (clip)
      {"{'max_value': 6}", "{'max_value': {'default': 'inf', 'type': 'number'}, 'min_value': {'default': '-inf', 'type': 'number'}}",
       "{'max_value': 6, 'min_value': '-inf'}"},
      {"{'max_value': 'inf', 'min_value': [0]}", "{'max_value': {'default': 'inf', 'type': 'number'}, 'min_value': {'default': '-inf', 'type': 'number'}}",
       "{'max_value': 'inf', 'min_value': [0]}"},
      {"{'max_value': true}", "{'max_value': {'default': 'inf', 'type': 'number'}}", "{'max_value': 'inf'}"},
      // 'alias' names a second key (permute's order for dims)
      {"{'axis': 1, 'order': [2, 0, 1]}", "{'axis': -1, 'dims': {'default': [0], 'alias': 'order'}}",
       "{'axis': 1, 'dims': [2, 0, 1]}"},
      {"{'dims': [1, 0], 'order': [2, 0, 1]}", "{'axis': -1, 'dims': {'default': [0], 'alias': 'order'}}",
       "{'dims': [1, 0], 'axis': -1}"},
      {"{'perm': [1], 'order': 'x'}", "{'dims': {'default': [0], 'alias': ['perm', 'order']}}", "{'dims': [1]}"},
      {"{'order': 'x'}", "{'dims': {'default': [0], 'alias': ['perm', 'order']}}", "{'dims': [0]}"},
  };
  DnnTestEnv env;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    fen_dnn_Params p, d;
    fen_dnn_construct_Params(&p, env.get());
    fen_dnn_construct_Params(&d, env.get());
    ASSERT_EQ(fen_dnn_Params_fromText(&p, c.given), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Params_fromText(&d, c.defaults), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Params_normalize(&p, &d), FEN_DNN_OK);
    fen_dnn_String s;
    fen_dnn_construct_String(&s, env.get());
    fen_dnn_Params_appendToString(&p, &s);
    EXPECT_STREQ(fen_dnn_String_getText(&s), c.expected);
    fen_dnn_String_cleanup(&s);
    fen_dnn_Params_cleanup(&p);
    fen_dnn_Params_cleanup(&d);
  }
  // Malformed descriptions are refused and change nothing.
  for (const char *defaults : {"{'a': {'default': 1, 'type': 'numbr'}}", "{'a': {'default': 1, 'alias': 2}}"}) {
    fen_dnn_Params p, d;
    fen_dnn_construct_Params(&p, env.get());
    fen_dnn_construct_Params(&d, env.get());
    ASSERT_EQ(fen_dnn_Params_fromText(&p, "{'b': 1}"), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_Params_fromText(&d, defaults), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_Params_normalize(&p, &d), FEN_DNN_ERROR_PARAM) << defaults;
    EXPECT_NE(fen_dnn_Params_find(&p, "b"), nullptr);
    fen_dnn_Params_cleanup(&p);
    fen_dnn_Params_cleanup(&d);
  }
  fen_dnn_Params r, d;
  fen_dnn_construct_Params(&r, env.get());
  fen_dnn_construct_Params(&d, env.get());
  ASSERT_EQ(fen_dnn_Params_fromText(&r, "{'cache': [8192], 'task_ops': [32768, 4], 'run_on': ['cpu', 'input_device'], 'x': []}"),
            FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Params_setDefaultFromRecipe(&d, &r), FEN_DNN_OK);
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env.get());
  fen_dnn_Params_appendToString(&d, &s);
  EXPECT_STREQ(fen_dnn_String_getText(&s), "{'cache': 8192, 'task_ops': 32768, 'run_on': 'cpu'}");
  fen_dnn_String_cleanup(&s);
  fen_dnn_Params_cleanup(&r);
  fen_dnn_Params_cleanup(&d);
}

}  // namespace
