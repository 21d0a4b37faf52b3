// The model-file box container: files written and read back (plain,
// enciphered without and with a password, inside a larger stream), the
// stored bytes checked against the documented layout with OpenSSL and
// xxHash as references where installed, and damaged, truncated and
// wrong-password files refused with FEN_DNN_ERROR_IO.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "../core/dnn_test_env.h"
#include "box_variants.h"
#include "fen_dnn_box.h"

#ifdef FEN_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif
#ifdef FEN_XXHASH_HEADER
#define XXH_INLINE_ALL
#include FEN_XXHASH_HEADER
#endif

namespace {

const uint8_t kNonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const int kPrefix = 7;  // bytes of another stream before the file

uint64_t le64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

std::vector<uint8_t> weightBytes() {
  std::vector<uint8_t> w(10000);
  std::mt19937 rng(3);
  for (auto &b : w) b = (uint8_t)rng();
  return w;
}

// A small network-like tree, written after kPrefix bytes of "x".
std::vector<uint8_t> writeFile(fen_dnn_Env *env, bool secret, const char *password, const uint8_t *nonce = kNonce) {
  fen_dnn_BoxWriter w;
  fen_dnn_construct_BoxWriter(&w, env);
  std::vector<uint8_t> weights = weightBytes();
  EXPECT_EQ(fen_dnn_BoxWriter_begin(&w, "dnn", secret), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_open(&w, "net"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_text(&w, "name", "main_net"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_open(&w, "layer"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_text(&w, "type", "conv2"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_leaf(&w, "tensor", weights.data(), (int64_t)weights.size()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_close(&w), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_leaf(&w, "empty", nullptr, 0), FEN_DNN_OK);
  // The net is left open: finish closes it.
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, env);
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, env);
  fen_dnn_OStreamByteArray_open(&out, &a);
  fen_dnn_OStream_writeP(&out.base, "xxxxxxx", 1, kPrefix, 0);
  EXPECT_EQ(fen_dnn_BoxWriter_finish(&w, &out.base, password, password ? (int32_t)strlen(password) : 0, nonce),
            FEN_DNN_OK);
  fen_dnn_OStreamByteArray_close(&out);
  std::vector<uint8_t> file(a.data, a.data + a.length);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&a);
  fen_dnn_BoxWriter_cleanup(&w);
  return file;
}

// Opens bytes (starting at offset) and, on success, the tree as text:
// "tag(children...)" with leaf contents' lengths.
struct Opened {
  fen_dnn_Result result;
  std::string tree;
  std::string name;
  std::vector<uint8_t> weights;
};

std::string describe(const fen_dnn_BoxReader &r, int32_t i) {
  std::string s = r.boxes[i].tag;
  if (r.boxes[i].kind == FEN_DNN_BOX_LEAF) return s + ":" + std::to_string(r.boxes[i].length - 24);
  s += "(";
  for (int32_t c = r.boxes[i].first_child; c >= 0; c = r.boxes[c].next) s += describe(r, c) + (r.boxes[c].next >= 0 ? " " : "");
  return s + ")";
}

Opened openFile(fen_dnn_Env *env, std::vector<uint8_t> file, int64_t offset, const char *password,
                const char *root = "dnn") {
  Opened o;
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, env);
  fen_dnn_ByteArray_borrow(&a, file.data(), (int64_t)file.size());
  fen_dnn_IStreamByteArray in;
  fen_dnn_construct_IStreamByteArray(&in, env);
  fen_dnn_IStreamByteArray_open(&in, &a);
  fen_dnn_IStream_seek(&in.base, offset);
  fen_dnn_BoxReader r;
  fen_dnn_construct_BoxReader(&r, env);
  o.result = fen_dnn_BoxReader_open(&r, &in.base, root, password, password ? (int32_t)strlen(password) : 0);
  if (o.result == FEN_DNN_OK) {
    o.tree = describe(r, 0);
    int32_t net = fen_dnn_BoxReader_find(&r, 0, "net", -1);
    fen_dnn_String s;
    fen_dnn_construct_String(&s, env);
    if (fen_dnn_BoxReader_readText(&r, fen_dnn_BoxReader_find(&r, net, "name", -1), &s) == FEN_DNN_OK) o.name = s.buffer;
    fen_dnn_String_cleanup(&s);
    int32_t layer = fen_dnn_BoxReader_find(&r, net, "layer", -1);
    int32_t tensor = fen_dnn_BoxReader_find(&r, layer, "tensor", -1);
    int64_t n = fen_dnn_BoxReader_contentLength(&r, tensor);
    if (n > 0) {
      // Read back to front in pieces, as a lazy loader seeks.
      o.weights.resize((size_t)n);
      for (int64_t at = n; at > 0;) {
        int64_t from = at > 777 ? at - 777 : 0;
        EXPECT_EQ(fen_dnn_BoxReader_read(&r, tensor, from, o.weights.data() + from, at - from), FEN_DNN_OK);
        at = from;
      }
      EXPECT_EQ(fen_dnn_BoxReader_read(&r, tensor, n - 1, o.weights.data(), 2), FEN_DNN_ERROR_PARAM);
    }
  }
  fen_dnn_BoxReader_cleanup(&r);
  fen_dnn_IStreamByteArray_cleanup(&in);
  fen_dnn_ByteArray_cleanup(&a);
  return o;
}


std::string expectedTree(bool secret) {
  std::string t = "dnn(version:8 ";
  if (secret) t += "secret:56 ";
  return t + "net(name:8 layer(type:5 tensor:10000) empty:0) checksum:8)";
}

TEST(DnnBox, RoundTripsEveryVariantInsideALargerStream) {
  DnnTestEnv t;
  for (const BoxVariant &v : kBoxVariants) {
    SCOPED_TRACE(v.label);
    std::vector<uint8_t> file = writeFile(t.get(), v.secret, v.password);
    Opened o = openFile(t.get(), file, kPrefix, v.password);
    ASSERT_EQ(o.result, FEN_DNN_OK);
    EXPECT_EQ(o.tree, expectedTree(v.secret));
    EXPECT_EQ(o.name, "main_net");
    EXPECT_EQ(o.weights, weightBytes());
    // The root length covers the file exactly; nothing of an enciphered
    // file's payload (not even the box tags) shows in the stored bytes.
    EXPECT_EQ(le64(file.data() + kPrefix + 8), file.size() - kPrefix);
    std::string stored(file.begin(), file.end());
    EXPECT_EQ(stored.find("main_net") == std::string::npos, v.secret);
    EXPECT_EQ(stored.find("layer") == std::string::npos, v.secret);
    // Any format is accepted when no root tag is asked for, another one is refused.
    EXPECT_EQ(openFile(t.get(), file, kPrefix, v.password, nullptr).result, FEN_DNN_OK);
    EXPECT_EQ(openFile(t.get(), file, kPrefix, v.password, "recipe").result, FEN_DNN_ERROR_IO);
  }
}

TEST(DnnBox, StoredBytesFollowTheDocumentedLayout) {
  DnnTestEnv t;
  std::vector<uint8_t> file = writeFile(t.get(), true, "pw");
  const uint8_t *f = file.data() + kPrefix;
  size_t n = file.size() - kPrefix;
  EXPECT_EQ(memcmp(f, "dnn\0\0\0\0\0", 8), 0);
  EXPECT_EQ(f[16], 1);  // container
  EXPECT_EQ(memcmp(f + 24, "version\0", 8), 0);
  EXPECT_EQ(le64(f + 32), 32u);
  EXPECT_EQ(f[48], 1);
  EXPECT_EQ(f[52], 1);
  EXPECT_EQ(memcmp(f + 56, "secret\0\0", 8), 0);
  EXPECT_EQ(le64(f + 64), 80u);
  EXPECT_EQ(f[80], 1);  // scheme
  EXPECT_EQ(f[84], 1);  // password needed
  EXPECT_EQ(memcmp(f + 88, kNonce, 16), 0);
  EXPECT_EQ(memcmp(f + n - 32, "checksum", 8), 0);
#ifdef FEN_XXHASH_HEADER
  EXPECT_EQ(le64(f + n - 8), (uint64_t)XXH64(f, n - 32, 0));
#endif
#ifdef FEN_HAVE_OPENSSL
  // key = SHA-256(material || nonce || u32 length || password); the payload
  // is the AES-256-ECB keystream of the counter blocks of file positions.
  // The material and the counter mask as docs/dnn-model-format.md gives them.
  const char kMaterial[] = "fennic dnn model key material 1";
  const uint8_t kMask[16] = {0x5a, 0x3c, 0x96, 0x0f, 0xe1, 0x27, 0x4b, 0xd8, 0x72, 0x1e, 0xa5, 0x69, 0xc3, 0x8d, 0x34, 0xb0};
  std::vector<uint8_t> m(kMaterial, kMaterial + strlen(kMaterial));
  m.insert(m.end(), kNonce, kNonce + 16);
  const uint8_t len[4] = {2, 0, 0, 0};
  m.insert(m.end(), len, len + 4);
  m.push_back('p');
  m.push_back('w');
  uint8_t key[32];
  SHA256(m.data(), m.size(), key);
  std::vector<uint8_t> check(key, key + 32);
  const char label[] = "fen_dnn box key check";
  check.insert(check.end(), label, label + strlen(label));
  uint8_t want_check[32];
  SHA256(check.data(), check.size(), want_check);
  EXPECT_EQ(memcmp(f + 104, want_check, 32), 0);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> plain(f + 136, f + n - 32);
  for (size_t p = 136; p < n - 32; ++p) {
    uint8_t counter[16], ks[16];
    uint64_t block = p / 16;
    for (int i = 0; i < 16; ++i) counter[i] = (uint8_t)((i < 8 ? block >> (8 * i) : 0) ^ kMask[i]);
    int got = 0;
    EVP_EncryptUpdate(ctx, ks, &got, counter, 16);
    plain[p - 136] ^= ks[p % 16];
  }
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(memcmp(plain.data(), "net\0\0\0\0\0", 8), 0);
  EXPECT_EQ(memcmp(plain.data() + 24, "name\0\0\0\0", 8), 0);
  EXPECT_EQ(memcmp(plain.data() + 48, "main_net", 8), 0);
#endif
}

TEST(DnnBox, FreshNoncesGiveDifferentCiphertext) {
  DnnTestEnv t;
  std::vector<uint8_t> a = writeFile(t.get(), true, nullptr, nullptr);
  std::vector<uint8_t> b = writeFile(t.get(), true, nullptr, nullptr);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(memcmp(a.data() + kPrefix + 88, b.data() + kPrefix + 88, 16), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(openFile(t.get(), a, kPrefix, nullptr).result, FEN_DNN_OK);
}

TEST(DnnBox, DamagedTruncatedAndWrongPasswordFilesAreRefused) {
  DnnTestEnv t;
  for (const BoxVariant &v : kBoxVariants) {
    SCOPED_TRACE(v.label);
    std::vector<uint8_t> file = writeFile(t.get(), v.secret, v.password);
    // Every truncation (stepped to keep the test fast) and every bit of a
    // sample of bytes, headers included.
    for (size_t cut = kPrefix; cut < file.size(); cut += (cut < kPrefix + 300 ? 1 : 97)) {
      std::vector<uint8_t> part(file.begin(), file.begin() + cut);
      ASSERT_EQ(openFile(t.get(), part, kPrefix, v.password).result, FEN_DNN_ERROR_IO) << cut;
    }
    for (size_t at = kPrefix; at < file.size(); at += (at < kPrefix + 200 || at + 64 > file.size() ? 1 : 61)) {
      std::vector<uint8_t> bad = file;
      bad[at] ^= (uint8_t)(1u << (at % 8));
      fen_dnn_Result r = openFile(t.get(), bad, kPrefix, v.password).result;
      // Only the checksum box's own reserved word lies outside the sum and is
      // ignored by design.
      size_t q = at - kPrefix, sum_at = file.size() - kPrefix - 32;
      bool ignored = q >= sum_at + 20 && q < sum_at + 24;
      if (!ignored) {
        ASSERT_EQ(r, FEN_DNN_ERROR_IO) << at;
      }
    }
    if (v.password) {
      EXPECT_EQ(openFile(t.get(), file, kPrefix, "open sesamE").result, FEN_DNN_ERROR_IO);
      EXPECT_EQ(openFile(t.get(), file, kPrefix, nullptr).result, FEN_DNN_ERROR_IO);
    } else if (v.secret) {
      // A password given for a file that needs none is ignored.
      EXPECT_EQ(openFile(t.get(), file, kPrefix, "unused").result, FEN_DNN_OK);
    }
    EXPECT_TRUE(t.logged("Cannot read the box file"));
  }
}

TEST(DnnBox, MalformedTreesAndMisuseAreRefused) {
  DnnTestEnv t;
  fen_dnn_BoxWriter w;
  fen_dnn_construct_BoxWriter(&w, t.get());
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, t.get());
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, t.get());
  fen_dnn_OStreamByteArray_open(&out, &a);
  struct Case {
    const char *label;
    fen_dnn_Result (*step)(fen_dnn_BoxWriter *);
    fen_dnn_Result want;
  };
  const Case cases[] = {
      {"finish before begin", [](fen_dnn_BoxWriter *) { return FEN_DNN_OK; }, FEN_DNN_ERROR_STATE},
      {"upper-case tag", [](fen_dnn_BoxWriter *b) { return fen_dnn_BoxWriter_open(b, "Net"); }, FEN_DNN_ERROR_PARAM},
      {"nine-letter tag", [](fen_dnn_BoxWriter *b) { return fen_dnn_BoxWriter_text(b, "ninechars", "x"); },
       FEN_DNN_ERROR_PARAM},
      {"closing the root", [](fen_dnn_BoxWriter *b) { return fen_dnn_BoxWriter_close(b); }, FEN_DNN_ERROR_STATE},
      {"a container on the sixteenth level", [](fen_dnn_BoxWriter *b) {
         fen_dnn_Result r = FEN_DNN_OK;
         for (int i = 0; i < 15; ++i) r |= fen_dnn_BoxWriter_open(b, "deep");
         return r;
       }, FEN_DNN_ERROR_STATE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    bool begin = strcmp(c.label, "finish before begin") != 0;
    if (begin) {
      ASSERT_EQ(fen_dnn_BoxWriter_begin(&w, "dnn", 0), FEN_DNN_OK);
    }
    fen_dnn_Result r = c.step(&w);
    if (begin) {
      EXPECT_EQ(r, c.want);
    }
    EXPECT_EQ(fen_dnn_BoxWriter_finish(&w, &out.base, nullptr, 0, nullptr), c.want);
  }
  // A password on a plain file.
  fen_dnn_BoxWriter_begin(&w, "recipe", 0);
  EXPECT_EQ(fen_dnn_BoxWriter_finish(&w, &out.base, "pw", 2, nullptr), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(a.length, 0);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&a);
  fen_dnn_BoxWriter_cleanup(&w);

  // The deepest tree the writer makes is read; a correctly summed file
  // whose child overruns its parent is refused by the tree walk.
  DnnTestEnv t2;
  fen_dnn_BoxWriter deep;
  fen_dnn_construct_BoxWriter(&deep, t2.get());
  fen_dnn_BoxWriter_begin(&deep, "ranges", 0);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(fen_dnn_BoxWriter_open(&deep, "deep"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_BoxWriter_text(&deep, "range", "bottom"), FEN_DNN_OK);
  fen_dnn_ByteArray d;
  fen_dnn_construct_ByteArray(&d, t2.get());
  fen_dnn_OStreamByteArray dout;
  fen_dnn_construct_OStreamByteArray(&dout, t2.get());
  fen_dnn_OStreamByteArray_open(&dout, &d);
  EXPECT_EQ(fen_dnn_BoxWriter_finish(&deep, &dout.base, nullptr, 0, nullptr), FEN_DNN_OK);
  fen_dnn_OStreamByteArray_close(&dout);
  std::vector<uint8_t> file(d.data, d.data + d.length);
  EXPECT_EQ(openFile(t2.get(), file, 0, nullptr, "ranges").result, FEN_DNN_OK);
#ifdef FEN_XXHASH_HEADER
  struct Patch {
    const char *label;
    size_t at;      // byte to change: a length or kind field
    uint8_t value;
  };
  const Patch patches[] = {
      {"child longer than its parent", 24 + 32 + 24 + 8, 0xF0},
      {"container kind 2", 24 + 32 + 16, 2},
      {"child shorter than a header", 24 + 32 + 8, 3},
      {"version needing a newer reader", 24 + 24 + 4, 2},
  };
  for (const Patch &p : patches) {
    SCOPED_TRACE(p.label);
    std::vector<uint8_t> bad = file;
    bad[p.at] = p.value;
    uint64_t sum = XXH64(bad.data(), bad.size() - 32, 0);
    for (int i = 0; i < 8; ++i) bad[bad.size() - 8 + i] = (uint8_t)(sum >> (8 * i));
    EXPECT_EQ(openFile(t2.get(), bad, 0, nullptr, "ranges").result, FEN_DNN_ERROR_IO);
  }
#endif
  fen_dnn_OStreamByteArray_cleanup(&dout);
  fen_dnn_ByteArray_cleanup(&d);
  fen_dnn_BoxWriter_cleanup(&deep);
}

}  // namespace
