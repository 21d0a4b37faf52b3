// Command-line parser: usage and help texts laid out by hand from the
// layout rules, option and argument forms, the first-error text, refused
// definitions, and the text-to-integer checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_cli_parser.h"

namespace {

struct Parser {
  fen_dnn_CliParser p;
  explicit Parser(fen_dnn_Env *env, const char *description = "Converts a model.",
                  const char *epilog = "See the manual.") {
    fen_dnn_construct_CliParser(&p, env);
    EXPECT_EQ(fen_dnn_CliParser_init(&p, "tool", description, epilog, FEN_DNN_TRUE), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_CliParser_opt(&p, 'o', "--output", "FILE", 1, "output file"), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_CliParser_opt(&p, 'v', nullptr, nullptr, 0, "verbose"), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_CliParser_opt(&p, 0, "level", "N", 1, "level of detail"), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_CliParser_opt(&p, 'p', "pair", "X", 2, "a pair"), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_CliParser_opt(&p, 'q', nullptr, nullptr, 0, nullptr), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_CliParser_arg(&p, "INPUT", 1, "input file"), FEN_DNN_OK);
    EXPECT_EQ(fen_dnn_CliParser_arg(&p, "EXTRA", FEN_DNN_CLI_PARSER_NARGS_GE0, "more inputs"), FEN_DNN_OK);
  }
  ~Parser() { EXPECT_EQ(fen_dnn_CliParser_cleanup(&p), FEN_DNN_OK); }
  fen_dnn_Result parse(std::vector<const char *> args) {
    args.insert(args.begin(), "tool");
    return fen_dnn_CliParser_parse(&p, (int32_t)args.size(), args.data());
  }
  std::string error() const { return fen_dnn_String_getText(&p.error_text); }
  std::vector<std::string> positional() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < p.args.length; ++i) out.push_back((const char *)p.args.items[i]);
    return out;
  }
  // "letter-or-name=value,value" per parsed option.
  std::vector<std::string> options() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < p.opts.length; ++i) {
      auto *o = (fen_dnn_CliParserOpt *)p.opts.items[i];
      std::string s = o->letter ? std::string(1, (char)o->letter) : std::string(o->name);
      for (int32_t k = 0; k < o->nargs; ++k) s += (k ? "," : "=") + std::string(o->values[k]);
      out.push_back(s);
    }
    return out;
  }
};

TEST(CliParser, UsageAndHelpTexts) {
  DnnTestEnv env;
  Parser t(env.get());
  const std::string usage = "usage: tool [-h] [-o FILE] [-v] [--level N] [-p X] [-q] INPUT [EXTRA [EXTRA ...]]";
  ASSERT_EQ(usage.size(), 81u);  // too long for one line: the positional part moves down
  EXPECT_STREQ(fen_dnn_CliParser_getUsage(&t.p),
               "usage: tool [-h] [-o FILE] [-v] [--level N] [-p X] [-q]\n"
               "            INPUT [EXTRA [EXTRA ...]]");
  EXPECT_STREQ(fen_dnn_CliParser_getHelp(&t.p),
               "usage: tool [-h] [-o FILE] [-v] [--level N] [-p X] [-q]\n"
               "            INPUT [EXTRA [EXTRA ...]]\n"
               "\n"
               "Converts a model.\n"
               "\n"
               "positional arguments:\n"
               "  INPUT                 input file\n"
               "  EXTRA                 more inputs\n"
               "\n"
               "optional arguments:\n"
               "  -h, --help            show this help message and exit.\n"
               "  -o FILE, --output FILE\n"
               "                        output file\n"
               "  -v                    verbose\n"
               "  --level N             level of detail\n"
               "  -p X, --pair X        a pair\n"
               "  -q\n"
               "\n"
               "See the manual.\n");
  // Built once: later definitions do not show.
  fen_dnn_CliParser_opt(&t.p, 'z', nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(std::string(fen_dnn_CliParser_getUsage(&t.p)).find("-z"), std::string::npos);
}

TEST(CliParser, NarrowLinesWrap) {
  DnnTestEnv env;
  Parser t(env.get(), "The quick brown fox jumps over the lazy dog.\nA second line.", nullptr);
  t.p.line_width = 40;
  t.p.help_column = 12;
  EXPECT_STREQ(fen_dnn_CliParser_getUsage(&t.p),
               "usage: tool [-h] [-o FILE] [-v]\n"
               "            [--level N] [-p X] [-q]\n"
               "            INPUT [EXTRA [EXTRA ...]]");
  std::string help = fen_dnn_CliParser_getHelp(&t.p);
  // A blank that fits stays at the line end; a blank at a break is dropped.
  EXPECT_NE(help.find("\n\nThe quick brown fox jumps over the lazy \ndog.\nA second line.\n\n"), std::string::npos)
      << help;
  EXPECT_NE(help.find("\n  -h, --help\n            show this help message and \n            exit.\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("\n  INPUT     input file\n"), std::string::npos) << help;
}

TEST(CliParser, OptionForms) {
  DnnTestEnv env;
  Parser t(env.get());
  struct Case {
    std::vector<const char *> args;
    std::vector<std::string> options;
    std::vector<std::string> positional;
  };
  const Case cases[] = {
      {{"-ofile", "in"}, {"o=file"}, {"in"}},
      {{"-o=file", "in"}, {"o=file"}, {"in"}},
      {{"-o", "file", "in"}, {"o=file"}, {"in"}},
      {{"--output=file", "in"}, {"o=file"}, {"in"}},
      {{"--output", "file", "in"}, {"o=file"}, {"in"}},
      {{"-vqh", "in"}, {"v", "q", "h"}, {"in"}},
      {{"-vofile", "in", "more", "-"}, {"v", "o=file"}, {"in", "more", "-"}},
      {{"in", "--", "-x", "-v"}, {"v"}, {"in", "-x"}},
      {{"--pair", "-a", "--b", "in", "--level=3"}, {"p=-a,--b", "level=3"}, {"in"}},
      {{"-p", "1", "2", "in"}, {"p=1,2"}, {"in"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(t.parse(c.args), FEN_DNN_OK) << c.args[0] << ": " << t.error();
    EXPECT_EQ(t.options(), c.options) << c.args[0];
    EXPECT_EQ(t.positional(), c.positional) << c.args[0];
    EXPECT_EQ(t.error(), "");
  }
  t.p.options_first = 1;
  EXPECT_EQ(t.parse({"in", "-v", "x"}), FEN_DNN_OK);
  EXPECT_EQ(t.positional(), (std::vector<std::string>{"in", "-v", "x"}));
}

TEST(CliParser, UserErrorsKeepTheFirst) {
  DnnTestEnv env;
  Parser t(env.get());
  struct Case {
    std::vector<const char *> args;
    const char *error;
  };
  const Case cases[] = {
      {{"--nope", "-z", "in"}, "Unknown option '--nope'."},
      {{"-vz", "in"}, "Unknown option '-z'."},
      {{"--help=1", "in"}, "Too many arguments for option '--help=1'."},
      {{"--pair=1", "in"}, "Too few arguments for option '--pair=1'."},
      {{"in", "--pair", "1"}, "Too few arguments for option '--pair'."},
      {{"in", "-pq"}, "Too few arguments for option '-p'."},
      {{"in", "-o"}, "Too few arguments for option '-o'."},
      {{"-v"}, "Too few arguments."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(t.parse(c.args), FEN_DNN_ERROR_PARAM) << c.error;
    EXPECT_EQ(t.error(), c.error);
  }
  // Later arguments are still parsed.
  EXPECT_EQ(t.parse({"--nope", "-v", "in"}), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(t.options(), std::vector<std::string>{"v"});

  fen_dnn_CliParser p;
  fen_dnn_construct_CliParser(&p, env.get());
  fen_dnn_CliParser_init(&p, "x", nullptr, nullptr, FEN_DNN_FALSE);
  fen_dnn_CliParser_arg(&p, "A", 1, nullptr);
  fen_dnn_CliParser_arg(&p, "B", FEN_DNN_CLI_PARSER_NARGS_0OR1, nullptr);
  const char *too_many[] = {"x", "1", "2", "3"};
  EXPECT_EQ(fen_dnn_CliParser_parse(&p, 4, too_many), FEN_DNN_ERROR_PARAM);
  EXPECT_STREQ(fen_dnn_String_getText(&p.error_text), "Too many arguments.");
  EXPECT_EQ(fen_dnn_CliParser_parse(&p, 2, too_many), FEN_DNN_OK);
  EXPECT_STREQ(fen_dnn_CliParser_getHelp(&p), "usage: x A [B]\n\npositional arguments:\n  A\n  B\n");
  fen_dnn_CliParser_cleanup(&p);
}

TEST(CliParser, RefusedDefinitions) {
  DnnTestEnv env;
  Parser t(env.get());
  struct Case {
    int32_t letter;
    const char *name, *metavar;
    int32_t nargs;
    const char *logged;
  };
  const Case cases[] = {
      {'h', nullptr, nullptr, 0, "'-h' is already defined."},
      {0, "--help", nullptr, 0, "'--help' is already defined."},
      {'-', nullptr, nullptr, 0, "'-' == i_short_name"},
      {0, nullptr, nullptr, 0, "0 == i_short_name && NULL == i_long_name"},
      {'n', nullptr, "N", -1, "i_nargs < 0"},
      {'n', nullptr, nullptr, 1, "0 < i_nargs && (NULL == i_metavar || !*i_metavar)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(fen_dnn_CliParser_opt(&t.p, c.letter, c.name, c.metavar, c.nargs, nullptr), FEN_DNN_ERROR_PARAM);
    EXPECT_TRUE(env.logged(c.logged)) << c.logged;
  }
  EXPECT_EQ(t.p.opt_defs.length, 6);
  EXPECT_EQ(fen_dnn_CliParser_arg(&t.p, "MORE", 1, nullptr), FEN_DNN_ERROR_STATE);
  EXPECT_TRUE(env.logged("Cannot add an argument definition when the last argument is not definitive."));
  EXPECT_EQ(fen_dnn_CliParser_arg(&t.p, nullptr, 1, nullptr), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_CliParser_arg(&t.p, "N", 2, nullptr), FEN_DNN_ERROR_PARAM);
  fen_dnn_CliParserOpt opt;
  fen_dnn_construct_CliParserOpt(&opt, env.get());
  fen_dnn_CliParserDef none = {0, nullptr, "", 0, ""};
  EXPECT_EQ(fen_dnn_CliParserOpt_init(&opt, &none), FEN_DNN_ERROR_PARAM);
}

TEST(CliParser, TextToIntegers) {
  struct One {
    const char *text;
    fen_dnn_Bool ok;
    int32_t value;
  };
  const One ones[] = {
      {" 42 ", 1, 42},       {"-0x10", 1, -16},        {"010", 1, 8},   {"0", 1, 0},
      {"+7", 1, 7},          {"4294967297", 1, 1},     {"0x", 0, 0},    {"12a", 0, 0},
      {"", 0, 0},            {"08", 0, 0},             {"1 2", 0, 0},   {"0XfF", 1, 255},
  };
  for (const One &c : ones) {
    int32_t v = 99;
    EXPECT_EQ(fen_dnn_isTextInt32(&v, c.text), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  struct List {
    const char *text;
    char separator;
    fen_dnn_Bool ok;
    std::vector<int32_t> values;
  };
  const List lists[] = {
      {"1,2, 3", ',', 1, {1, 2, 3}},
      {"1 2 3", 0, 1, {1, 2, 3}},
      {"10 , 0x20 ,", ',', 1, {10, 32}},
      {"", ',', 1, {}},
      {"1;2", ',', 0, {}},
      {"1,,2", ',', 0, {1}},
  };
  for (const List &c : lists) {
    int32_t values[8] = {}, count = -1;
    EXPECT_EQ(fen_dnn_isTextInt32s(values, &count, c.text, 8, c.separator), c.ok) << c.text;
    EXPECT_EQ(std::vector<int32_t>(values, values + count), c.values) << c.text;
  }
  int32_t two[2], count = 0;
  EXPECT_EQ(fen_dnn_isTextInt32s(two, &count, "5,6,7", 2, ','), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(two[1], 6);
}

}  // namespace
