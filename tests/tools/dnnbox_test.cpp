// dnnbox run as a process (under the emulator in the cross build): listing,
// converting plain -> secret -> plain back to the very bytes the engine's
// writer made (a plain file has one byte form), refusals that leave no OUT,
// passwords only from files; and the box-copying walk on a tree deeper than
// the writer allows.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../src_dnn/core/dnn_test_env.h"
#include "fen_dnn_box.h"
#include "fen_test_process.h"

#ifdef FEN_XXHASH_HEADER
#define XXH_INLINE_ALL
#include FEN_XXHASH_HEADER
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Build = std::function<void(fen_dnn_BoxWriter *)>;

Bytes readBytes(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void writeBytes(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }
void writeBytes(const fs::path &p, const Bytes &b) {
  std::ofstream(p, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
}
bool contains(const Bytes &b, const std::string &s) {
  return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
}

// A plain file made by the engine's writer.
Bytes plainFile(const char *root, const Build &build) {
  DnnTestEnv env(8 << 20);
  fen_dnn_BoxWriter w;
  fen_dnn_construct_BoxWriter(&w, env.get());
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, env.get());
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, env.get());
  EXPECT_EQ(fen_dnn_BoxWriter_begin(&w, root, 0), FEN_DNN_OK);
  build(&w);
  fen_dnn_OStreamByteArray_open(&out, &a);
  EXPECT_EQ(fen_dnn_BoxWriter_finish(&w, &out.base, nullptr, 0, nullptr), FEN_DNN_OK);
  fen_dnn_OStreamByteArray_close(&out);
  Bytes file(a.data, a.data + a.length);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&a);
  fen_dnn_BoxWriter_cleanup(&w);
  return file;
}

Bytes randomBytes(size_t n) {
  Bytes b(n);
  std::mt19937 rng(7);
  for (auto &x : b) x = (uint8_t)rng();
  return b;
}

// A network-like tree with payload leaves named like the root's own
// leaves, which must be copied like any other.
void network(fen_dnn_BoxWriter *w) {
  static const Bytes weights = randomBytes(70000);
  fen_dnn_BoxWriter_open(w, "net");
  fen_dnn_BoxWriter_text(w, "name", "main_net");
  fen_dnn_BoxWriter_open(w, "layer");
  fen_dnn_BoxWriter_text(w, "type", "conv2");
  fen_dnn_BoxWriter_leaf(w, "version", "\x07", 1);
  fen_dnn_BoxWriter_open(w, "weight");
  fen_dnn_BoxWriter_leaf(w, "tensor", weights.data(), (int64_t)weights.size());
  fen_dnn_BoxWriter_close(w);
  fen_dnn_BoxWriter_close(w);
  fen_dnn_BoxWriter_open(w, "empty");
  fen_dnn_BoxWriter_close(w);
  fen_dnn_BoxWriter_leaf(w, "checksum", nullptr, 0);
  fen_dnn_BoxWriter_close(w);
  fen_dnn_BoxWriter_text(w, "net_tail", "after the net");
}

void binlib(fen_dnn_BoxWriter *w) {
  fen_dnn_BoxWriter_open(w, "library");
  fen_dnn_BoxWriter_text(w, "name", "routines");
  fen_dnn_BoxWriter_text(w, "arch", "aarch64");
  fen_dnn_BoxWriter_leaf(w, "code", "\x1f\x20\x03\xd5", 4);
  fen_dnn_BoxWriter_close(w);
}

// The deepest tree the writer makes: containers down to the fifteenth
// level, a leaf on the sixteenth.
void deepest(fen_dnn_BoxWriter *w) {
  for (int level = 2; level < FEN_DNN_BOX_MAX_DEPTH; ++level) fen_dnn_BoxWriter_open(w, "level");
  fen_dnn_BoxWriter_text(w, "deep", "");
}

class Dnnbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "dnnbox_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string &name) const { return dir_ / name; }

  // Runs dnnbox with args; its exit status, its output in out_ and err_.
  int run(const std::vector<std::string> &args) {
    const std::string out = at("stdout.txt"), err = at("stderr.txt");
    const int status = fen_test::runProgram(FEN_TEST_EMULATOR, FEN_DNNBOX_PATH, args, out, err);
    EXPECT_NE(status, -1) << "dnnbox did not start";
    if (status == -1) return -1;
    const Bytes o = readBytes(out), e = readBytes(err);
    out_.assign(o.begin(), o.end());
    err_.assign(e.begin(), e.end());
    fs::remove(out);
    fs::remove(err);
    return status;
  }

  fs::path dir_;
  std::string out_, err_;
};

TEST_F(Dnnbox, ListsThePlainFileBoxForBox) {
  const Bytes file = plainFile("dnn", [](fen_dnn_BoxWriter *w) {
    fen_dnn_BoxWriter_open(w, "net");
    fen_dnn_BoxWriter_text(w, "name", "main_net");
    fen_dnn_BoxWriter_leaf(w, "tensor", "\0\1\2\3\4", 5);
  });
  writeBytes(at("net.dnn"), file);
  // Lengths by the documented layout: 24-byte headers, 8-byte version and
  // checksum contents.
  const std::string expected =
      "dnn 173\n"
      "  version 32 leaf 8\n"
      "  net 85\n"
      "    name 32 leaf 8 \"main_net\"\n"
      "    tensor 29 leaf 5\n"
      "  checksum 32 leaf 8\n";
  for (const char *command : {(const char *)"list", (const char *)nullptr}) {
    std::vector<std::string> args = {at("net.dnn")};
    if (command) args.insert(args.begin(), command);
    EXPECT_EQ(run(args), 0) << err_;
    EXPECT_EQ(out_, expected);
  }
}

TEST_F(Dnnbox, ConvertsToSecretAndBackToTheSameBytes) {
  struct Case {
    const char *root;
    Build build;
    const char *password_line;     // the password file when enciphering; nullptr: none
    const char *in_password_line;  // the one deciphering
  };
  const Case cases[] = {
      {"dnn", network, "open sesame\nsecond line is not the password\n", "open sesame\r\n"},
      {"binlib", binlib, "x", "x\n"},
      {"recipe", [](fen_dnn_BoxWriter *) {}, nullptr, nullptr},
      {"profile", deepest, "deep", "deep"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    const Bytes plain = plainFile(c.root, c.build);
    writeBytes(at("plain"), plain);
    std::vector<std::string> encipher = {"convert", at("plain"), at("secret"), "--secret"};
    std::vector<std::string> decipher = {"convert", at("secret"), at("again")};
    if (c.password_line) {
      writeBytes(at("pw"), std::string(c.password_line));
      writeBytes(at("in_pw"), std::string(c.in_password_line));
      encipher.insert(encipher.end(), {"--password-file", at("pw")});
      decipher.insert(decipher.end(), {"-I", at("in_pw")});
    }
    ASSERT_EQ(run(encipher), 0) << err_;
    const Bytes secret = readBytes(at("secret"));
    // The secret leaf follows the version leaf; the payload shows no tag.
    ASSERT_GT(secret.size(), 56u + 8u);
    EXPECT_EQ(std::string(secret.begin() + 56, secret.begin() + 63), std::string("secret\0", 7));
    EXPECT_EQ(secret.size(), plain.size() + FEN_DNN_BOX_HEADER_SIZE + FEN_DNN_BOX_SECRET_SIZE);
    for (const char *tag : {"main_net", "library", "level"}) EXPECT_FALSE(contains(secret, tag)) << tag;

    ASSERT_EQ(run({"list", at("secret")}), c.password_line ? 2 : 0) << err_;
    ASSERT_EQ(run(decipher), 0) << err_;
    EXPECT_TRUE(readBytes(at("again")) == plain);

    // A fresh nonce each time.
    ASSERT_EQ(run(encipher), 0) << err_;
    const Bytes second = readBytes(at("secret"));
    EXPECT_FALSE(std::equal(second.begin() + 88, second.begin() + 104, secret.begin() + 88));
  }
  // Nothing but the files named: no temporary file stays behind.
  for (const auto &e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == "plain" || name == "secret" || name == "again" || name == "pw" || name == "in_pw") << name;
  }
}

TEST_F(Dnnbox, RefusesWithoutLeavingOut) {
  writeBytes(at("plain"), plainFile("dnn", network));
  writeBytes(at("pw"), std::string("right\n"));
  writeBytes(at("wrong"), std::string("wrong\n"));
  writeBytes(at("kept"), std::string("an older OUT"));
  ASSERT_EQ(run({"convert", at("plain"), at("secret"), "--secret", "-P", at("pw")}), 0) << err_;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;  // part of the message on stderr
  };
  const Case cases[] = {
      {{"convert", at("secret"), at("out"), "--in-password-file", at("wrong")}, 2, "cannot read"},
      {{"convert", at("secret"), at("out")}, 2, "wrong or missing password"},
      {{"convert", at("secret"), at("kept"), "-I", at("wrong")}, 2, "cannot read"},
      {{"convert", at("missing"), at("out")}, 2, "cannot open"},
      {{"convert", at("plain"), at("out"), "-P", at("pw")}, 1, "needs --secret"},
      {{"convert", at("plain"), at("out"), "--secret", "-P", at("missing")}, 1, "password file"},
      {{"convert", at("plain")}, 1, "IN and OUT"},
      {{"list", at("plain"), "--secret"}, 1, "for convert only"},
      // A misspelt command is named as such, not taken for list's FILE.
      {{"conver", at("plain"), at("out")}, 1, "unknown command 'conver'"},
      // A password on the command line is not an option any more.
      {{"convert", at("secret"), at("out"), "-p", "right"}, 1, "Unknown option"},
      {{"list", at("secret"), "--password", "right"}, 1, "Unknown option"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
    EXPECT_EQ(err_.find("right"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(at("out")));
  }
  const Bytes kept = readBytes(at("kept"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older OUT");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);
}

#ifdef FEN_XXHASH_HEADER
// The deepest tree with its leaf turned into an empty container: a reader
// takes it (no child sits deeper than sixteen levels), the writer does not.
Bytes tooDeepFile() {
  Bytes file = plainFile("ranges", deepest);
  const size_t leaf = file.size() - 32 - FEN_DNN_BOX_HEADER_SIZE;
  EXPECT_EQ(std::string(file.begin() + leaf, file.begin() + leaf + 4), "deep");
  file[leaf + 16] = FEN_DNN_BOX_CONTAINER;
  const uint64_t sum = XXH64(file.data(), file.size() - 32, 0);
  for (int i = 0; i < 8; ++i) file[file.size() - 8 + i] = (uint8_t)(sum >> (8 * i));
  return file;
}

TEST_F(Dnnbox, RefusesATreeDeeperThanTheWriterAllows) {
  const Bytes file = tooDeepFile();
  DnnTestEnv env(4 << 20);
  fen_dnn_ByteArray source, target;
  fen_dnn_construct_ByteArray(&source, env.get());
  fen_dnn_construct_ByteArray(&target, env.get());
  fen_dnn_ByteArray_insert(&source, 0, file.data(), (int64_t)file.size());
  fen_dnn_IStreamByteArray in;
  fen_dnn_construct_IStreamByteArray(&in, env.get());
  fen_dnn_IStreamByteArray_open(&in, &source);
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, env.get());
  fen_dnn_OStreamByteArray_open(&out, &target);
  fen_dnn_BoxReader reader;
  fen_dnn_construct_BoxReader(&reader, env.get());
  fen_dnn_BoxWriter writer;
  fen_dnn_construct_BoxWriter(&writer, env.get());

  EXPECT_EQ(fen_dnn_BoxReader_copyTo(&reader, &writer), FEN_DNN_ERROR_PARAM);  // nothing open
  ASSERT_EQ(fen_dnn_BoxReader_open(&reader, &in.base, nullptr, nullptr, 0), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxReader_copyTo(&reader, &writer), FEN_DNN_ERROR_PARAM);  // nothing begun
  ASSERT_EQ(fen_dnn_BoxWriter_begin(&writer, "ranges", 1), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxReader_copyTo(&reader, &writer), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_BoxWriter_finish(&writer, &out.base, nullptr, 0, nullptr), FEN_DNN_ERROR_STATE);
  fen_dnn_OStreamByteArray_close(&out);
  EXPECT_EQ(target.length, 0);

  fen_dnn_BoxWriter_cleanup(&writer);
  fen_dnn_BoxReader_cleanup(&reader);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_IStreamByteArray_cleanup(&in);
  fen_dnn_ByteArray_cleanup(&target);
  fen_dnn_ByteArray_cleanup(&source);

  writeBytes(at("deep"), file);
  EXPECT_EQ(run({"list", at("deep")}), 0) << err_;
  EXPECT_EQ(run({"convert", at("deep"), at("out")}), 2);
  EXPECT_NE(err_.find("deeper than the writer allows"), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(at("out")));
}
#endif

}  // namespace
