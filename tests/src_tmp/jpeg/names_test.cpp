// Texts, file names, directory and file information, and the working
// directory of the JPEG codec's exported helpers.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "io_fixtures.h"
#include "jpeg/fen_file_info.h"
#include "jpeg/fen_file_name.h"

namespace {

using namespace fen_jpeg_test;

struct Names : ::testing::Test {
  void SetUp() override { fen_construct_String(&s, &env.env); }
  void TearDown() override { EXPECT_EQ(fen_destruct_String(&s), FEN_OK); }
  std::string text() const { return s.text != nullptr ? s.text : "<none>"; }
  IoEnv env;
  fen_String s;
};

TEST_F(Names, NamePartsCutAtTheLastSlashAndDot) {
  using Op = fen_Result (*)(fen_String *, const char *);
  struct Case {
    Op op;
    const char *name, *in, *out;
  };
  const Case cases[] = {
      {fen_FileName_dir, "dir", "a/b/c", "a/b"},          {fen_FileName_dir, "dir", "/x", ""},
      {fen_FileName_dir, "dir", "x", ""},                 {fen_FileName_notdir, "notdir", "a/b/", ""},
      {fen_FileName_notdir, "notdir", "abc", "abc"},      {fen_FileName_notdir, "notdir", "a/b.c", "b.c"},
      {fen_FileName_base, "base", "c.tar.gz", "c.tar"},   {fen_FileName_base, "base", "a.b/c", "a.b/c"},
      {fen_FileName_base, "base", ".profile", ""},        {fen_FileName_ext, "ext", "c.tar.gz", "gz"},
      {fen_FileName_ext, "ext", "a.b/c", ""},             {fen_FileName_ext, "ext", "abc", ""},
      {fen_FileName_normalize, "normalize", "a\\b//c/./../d", "a\\b//c/./../d"},
      {fen_FileName_toSystemPath, "system", "C:\\x/..", "C:\\x/.."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.op(&s, c.in), FEN_OK) << c.name << " " << c.in;
    EXPECT_EQ(text(), c.out) << c.name << " " << c.in;
  }
  // The text may be the string's own.
  fen_String_set(&s, "p/q/r.txt");
  EXPECT_EQ(fen_FileName_notdir(&s, s.text), FEN_OK);
  EXPECT_EQ(text(), "r.txt");
  EXPECT_EQ(fen_FileName_dir(&s, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_FileName_isNormalized("a//b"), 1);
}

TEST_F(Names, AbsoluteAndRootNames) {
  struct Case {
    const char *in;
    int abs, root;
  };
  const Case cases[] = {{"C:x", 1, 0},  {"1:/x", 0, 0}, {"/x", 1, 0}, {"", 0, 0}, {"c:", 1, 1},
                        {"C:/", 1, 1},  {"/", 1, 1},    {"//", 1, 0}, {"C:/x", 1, 0}, {"C", 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(fen_FileName_isAbs(c.in), c.abs) << c.in;
    EXPECT_EQ(fen_FileName_isRoot(c.in, &env.env), c.root) << c.in;
  }
  EXPECT_EQ(fen_FileName_isAbs(nullptr), 0);
  EXPECT_EQ(fen_FileName_isRoot(nullptr, &env.env), 0);
}

TEST_F(Names, StringsGrowExactlyAndBorrowedOnesRefuseToGrow) {
  EXPECT_EQ(fen_String_setN(&s, "abc", 10), FEN_OK);
  EXPECT_EQ(text(), "abc");
  EXPECT_EQ(s.capacity, 4);
  EXPECT_EQ(fen_String_add(&s, 'd'), FEN_OK);
  EXPECT_EQ(s.capacity, 5);  // exactly the length + 2 asked for
  EXPECT_EQ(fen_String_setN(&s, "abc", 0), FEN_OK);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(fen_String_setN(&s, "abc", -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_String_set(&s, nullptr), FEN_ERROR_PARAM);
  fen_String_set(&s, "dir");
  EXPECT_EQ(fen_String_safe_append(&s, s.text, "/"), FEN_OK);
  EXPECT_EQ(text(), "dir/");
  EXPECT_EQ(fen_String_append(&s, "x", s.text), FEN_OK);
  EXPECT_EQ(text(), "xdir/");

  char buffer[4] = {'z', 'z', 'z', 'z'};
  fen_String b;
  fen_construct_String(&b, &env.env);
  ASSERT_EQ(fen_String_init(&b, buffer, 4), FEN_OK);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(fen_String_set(&b, "abc"), FEN_OK);
  EXPECT_EQ(fen_String_set(&b, "abcd"), FEN_ERROR_STATE);
  EXPECT_EQ(fen_String_add(&b, 'd'), FEN_ERROR_STATE);
  EXPECT_STREQ(buffer, "abc");
  fen_String_swap(&s, &b);
  EXPECT_EQ(s.text, buffer);
  EXPECT_EQ(b.borrowed, 0);
  fen_String_swap(&s, &b);
  EXPECT_EQ(fen_destruct_String(&b), FEN_OK);  // the caller's buffer is left alone
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(fen_String_init(&s, nullptr, -1), FEN_ERROR_PARAM);

  IoEnv tiny(256);
  fen_String t;
  fen_construct_String(&t, &tiny.env);
  ASSERT_EQ(fen_String_set(&t, "ok"), FEN_OK);
  EXPECT_EQ(fen_String_set(&t, std::string(1000, 'x').c_str()), FEN_ERROR_MALLOC);
  EXPECT_STREQ(t.text, "ok");
  EXPECT_EQ(fen_destruct_String(&t), FEN_OK);
}

TEST_F(Names, DirectoryListsAndPaths) {
  fen_DirInfo d;
  ASSERT_EQ(fen_construct_DirInfo(&d, &env.env), FEN_OK);
  EXPECT_EQ(fen_DirInfo_set(&d, "dir"), FEN_OK);
  EXPECT_STREQ(d.path.text, "dir/");
  EXPECT_EQ(fen_DirInfo_set(&d, "dir/"), FEN_OK);
  EXPECT_STREQ(d.path.text, "dir/");
  EXPECT_EQ(fen_DirInfo_set(&d, ""), FEN_OK);
  EXPECT_STREQ(d.path.text, "");
  ASSERT_EQ(fen_DirInfo_autoAlloc(&d), FEN_OK);
  EXPECT_EQ(d.capacity, 8);
  fen_String_set(&d.names[3], "kept.jpg");
  d.count = 8;
  ASSERT_EQ(fen_DirInfo_autoAlloc(&d), FEN_OK);
  EXPECT_EQ(d.capacity, 16);
  EXPECT_EQ(d.count, 8);
  EXPECT_STREQ(d.names[3].text, "kept.jpg");
  EXPECT_EQ(fen_DirInfo_clear(&d), FEN_OK);
  EXPECT_EQ(d.capacity, 16);

  ASSERT_EQ(fen_DirInfo_init(&d, 1, 4, 8, 32), FEN_OK);
  EXPECT_EQ(d.capacity, 4);
  EXPECT_EQ(d.names[2].capacity, 32);
  d.count = 4;
  EXPECT_EQ(fen_DirInfo_autoAlloc(&d), FEN_OK);
  EXPECT_EQ(d.capacity, 4);  // a fixed list never grows
  EXPECT_EQ(fen_DirInfo_set(&d, "12345678"), FEN_DIRINFO_ERROR_TOO_LONG);
  EXPECT_STREQ(d.path.text, "");
  EXPECT_EQ(fen_DirInfo_set(&d, "1234567"), FEN_OK);
  EXPECT_STREQ(d.path.text, "1234567/");
  EXPECT_EQ(fen_destruct_DirInfo(&d), FEN_OK);
}

struct Query {
  std::string path;
  fen_IntPtr option = 0;
  fen_Int32 answer = 0;
  static fen_Int32 call(void *ctx, const char *path, fen_Int32 *record, fen_IntPtr option) {
    Query *q = static_cast<Query *>(ctx);
    q->path = path;
    q->option = option;
    for (int i = 0; i < FEN_FILEINFO_WORDS; ++i) record[i] = 100 + i;
    return q->answer;
  }
};

TEST_F(Names, FileInformationComesFromTheCallersQuery) {
  EXPECT_EQ(fen_get_file_size("a.jpg", &env.env), 0u);  // no query
  Query q;
  env.env.callbacks.context = &q;
  env.env.callbacks.queryFileInfo = Query::call;
  fen_FileInfo info;
  fen_construct_FileInfo(&info, &env.env);
  ASSERT_EQ(fen_FileInfo_setExt(&info, "pics/a.jpg", 42), FEN_OK);
  EXPECT_STREQ(info.path, "pics/a.jpg");
  EXPECT_EQ(q.path, "pics/a.jpg");
  EXPECT_EQ(q.option, 42);
  EXPECT_EQ(info.info[14], 114);
  EXPECT_EQ(fen_get_file_size("a.jpg", &env.env), 101u);
  q.answer = -1;  // a failing query leaves the words 0
  ASSERT_EQ(fen_FileInfo_set(&info, "b.jpg"), FEN_OK);
  EXPECT_STREQ(info.path, "b.jpg");
  EXPECT_EQ(info.info[1], 0);
  EXPECT_EQ(fen_get_file_size("b.jpg", &env.env), 0u);
  EXPECT_EQ(fen_FileInfo_set(&info, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_FileInfo_clear(&info), FEN_OK);
  EXPECT_EQ(info.path, nullptr);
  EXPECT_EQ(fen_destruct_FileInfo(&info), FEN_OK);
}

// Changes the working directory for one test and restores it.
struct WorkingDirectory : Names {
  void SetUp() override {
    Names::SetUp();
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    char pattern[] = "/tmp/fen_cwd_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(chdir(home), 0);
    std::string cmd = "rm -rf '" + root + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    Names::TearDown();
  }
  char home[PATH_MAX];
  std::string root;
};

TEST_F(WorkingDirectory, LongDirectoriesGrowTheBufferOtherErrorsDoNot) {
  std::string deep = root;
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(40, char('a' + i));  // well past 256 bytes
  ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
  ASSERT_EQ(fen_FileName_setCWD(deep.c_str(), &env.env), FEN_OK);
  ASSERT_EQ(fen_FileName_getCWD(&s), FEN_OK);
  EXPECT_EQ(text(), deep);
  EXPECT_EQ(s.capacity, 512);  // 256 doubled once for 511 bytes
  EXPECT_EQ(fen_FileName_setCWD((root + "/missing").c_str(), &env.env), FEN_ERROR_STATE);
  EXPECT_EQ(fen_FileName_setCWD(nullptr, &env.env), FEN_ERROR_PARAM);

  // A removed working directory cannot be read: no larger buffer helps.
  const std::string gone = root + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(fen_FileName_getCWD(&s), FEN_ERROR_STATE);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(s.capacity, 256);
}

}  // namespace
