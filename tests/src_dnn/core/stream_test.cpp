// Streams over byte arrays, files and texts across buffer boundaries;
// AES-256 counter-mode views against OpenSSL's AES-ECB of the counter
// blocks (host build); paths, directories and copies in a scratch folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_crypto_stream.h"
#include "fen_dnn_file_sys.h"
#include "fen_dnn_hash.h"
#include "fen_dnn_stream.h"
#include "fen_test_waits.h"

#ifdef FEN_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = (uint8_t)rng();
  return v;
}

std::string scratchDir(const char *name) {
  const char *base = getenv("TMPDIR");
  std::string dir = std::string(base && base[0] ? base : "/tmp") + "/dnn_stream_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::string slurp(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

std::string str(const fen_dnn_String &s) { return fen_dnn_String_getText(&s); }

void spill(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Counts the calls of the file read slot.
struct CountingRead {
  static int calls;
  static int32_t read(void *file, void *buffer, int64_t position, int32_t count) {
    ++calls;
    return fen_dnn_IStreamFileP_read(file, buffer, position, count);
  }
};
int CountingRead::calls = 0;

TEST(DnnStream, FileStreamsAcrossBufferBoundaries) {
  DnnTestEnv t;
  std::string dir = scratchDir("file");
  std::string path = dir + "/data.bin";
  std::vector<uint8_t> bytes = randomBytes(10000, 1);
  spill(path, std::string(bytes.begin(), bytes.end()));

  // Reading 10000 one-byte elements calls the read slot three times.
  fen_dnn_CB_IStreamFile *cb =
      (fen_dnn_CB_IStreamFile *)fen_dnn_Env_installAndGetCB(t.get(), "CB_IStreamFile", fen_dnn_installCB_IStreamFile);
  cb->read = CountingRead::read;
  CountingRead::calls = 0;
  fen_dnn_IStreamFile in;
  fen_dnn_construct_IStreamFile(&in, t.get());
  ASSERT_EQ(fen_dnn_IStreamFile_open(&in, path.c_str()), FEN_DNN_OK);
  std::vector<uint8_t> got(10000);
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, got.data(), 1, 10000, 0), 10000);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(CountingRead::calls, 3);  // 4096, 4096 and the last 1808
  // Random seeks, forward and back by less than a buffer, read the right bytes.
  std::mt19937 rng(2);
  for (int i = 0; i < 300; ++i) {
    int64_t q = rng() % 10000;
    int32_t n = 1 + rng() % 600;
    ASSERT_EQ(fen_dnn_IStream_seek(&in.base, q), FEN_DNN_OK);
    std::vector<uint8_t> part(n);
    int64_t want = std::min<int64_t>(n, 10000 - q);
    ASSERT_EQ(fen_dnn_IStream_readP(&in.base, part.data(), 1, n, 0), want);
    ASSERT_TRUE(std::equal(part.begin(), part.begin() + want, bytes.begin() + q)) << q;
  }
  // getSize keeps the read position.
  fen_dnn_IStream_seek(&in.base, 100);
  EXPECT_EQ(fen_dnn_IStream_getSize(&in.base), 10000);
  uint8_t b = 0;
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, &b, 1, 1, 0), 1);
  EXPECT_EQ(b, bytes[100]);
  // Element reads with swap; size 3 cannot be swapped.
  fen_dnn_IStream_seek(&in.base, 0);
  uint32_t word = 0;
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, &word, 4, 1, 1), 1);
  EXPECT_EQ(word, (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3]);
  uint8_t three[3];
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, three, 3, 1, 1), 0);
  EXPECT_EQ(fen_dnn_IStream_tell(&in.base), 4);
  EXPECT_EQ(fen_dnn_IStreamFile_close(&in), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_IStreamFile_open(&in, (dir + "/missing").c_str()), FEN_DNN_ERROR_IO);
  EXPECT_TRUE(t.logged("Cannot open '" + dir + "/missing'."));
  fen_dnn_IStreamFile_cleanup(&in);

  // Output: a stream opened and closed without writes creates nothing.
  fen_dnn_OStreamFile out;
  fen_dnn_construct_OStreamFile(&out, t.get());
  std::string written = dir + "/out.bin";
  ASSERT_EQ(fen_dnn_OStreamFile_open(&out, written.c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStreamFile_close(&out), FEN_DNN_OK);
  EXPECT_EQ(slurp(written), "<missing>");
  // 10000 bytes, then patching inside the buffer and behind it, and a gap.
  ASSERT_EQ(fen_dnn_OStreamFile_open(&out, written.c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStream_writeP(&out.base, bytes.data(), 1, 10000, 0), FEN_DNN_OK);
  std::string expected(bytes.begin(), bytes.end());
  EXPECT_EQ(fen_dnn_OStream_setPos(&out.base, 9000), FEN_DNN_OK);  // inside the buffer
  EXPECT_EQ(fen_dnn_OStream_writeP(&out.base, "ABCD", 1, 4, 0), FEN_DNN_OK);
  expected.replace(9000, 4, "ABCD");
  EXPECT_EQ(fen_dnn_OStream_setPos(&out.base, 10), FEN_DNN_OK);  // already flushed
  EXPECT_EQ(fen_dnn_OStream_writeP(&out.base, "xy", 1, 2, 0), FEN_DNN_OK);
  expected.replace(10, 2, "xy");
  EXPECT_EQ(fen_dnn_OStream_setPos(&out.base, 10010), FEN_DNN_OK);  // a gap of zeros
  EXPECT_EQ(fen_dnn_OStream_printf(&out.base, "%d%%", 42), FEN_DNN_OK);
  expected += std::string(10, '\0') + "42%";
  EXPECT_EQ(fen_dnn_OStreamFile_close(&out), FEN_DNN_OK);
  EXPECT_EQ(slurp(written), expected);
  // Cancel keeps only what was flushed before.
  ASSERT_EQ(fen_dnn_OStreamFile_open(&out, written.c_str()), FEN_DNN_OK);
  std::vector<uint8_t> big(5000, 'z');
  EXPECT_EQ(fen_dnn_OStream_writeP(&out.base, big.data(), 1, 5000, 0), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStreamFile_cancel(&out), FEN_DNN_OK);
  EXPECT_EQ(slurp(written), std::string(4096, 'z'));
  // A file that cannot be created fails at the first flush.
  ASSERT_EQ(fen_dnn_OStreamFile_open(&out, (dir + "/no/such/dir").c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStream_writeP(&out.base, "a", 1, 1, 0), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStreamFile_close(&out), FEN_DNN_ERROR_IO);
  fen_dnn_OStreamFile_cleanup(&out);
  remove(path.c_str());
  remove(written.c_str());
  rmdir(dir.c_str());
}

// Counts flushes of a byte-array stream.
int g_flushes = 0;
fen_dnn_StreamFlushFn g_inner = nullptr;
fen_dnn_Result countingFlush(void *user, const void *bytes, int64_t position, int32_t count) {
  ++g_flushes;
  return g_inner(user, bytes, position, count);
}

TEST(DnnStream, ByteArrayStreams) {
  DnnTestEnv t;
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, t.get());
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, t.get());
  ASSERT_EQ(fen_dnn_OStreamByteArray_open(&out, &a), FEN_DNN_OK);
  g_inner = out.base.flush;
  out.base.flush = countingFlush;
  g_flushes = 0;
  std::vector<uint8_t> bytes = randomBytes(10000, 3);
  EXPECT_EQ(fen_dnn_OStream_writeP(&out.base, bytes.data(), 1, 10000, 0), FEN_DNN_OK);
  EXPECT_EQ(g_flushes, 2);
  uint16_t shorts[2] = {0x0102, 0x0304};
  EXPECT_EQ(fen_dnn_OStream_writeP(&out.base, shorts, 2, 2, 1), FEN_DNN_OK);
  EXPECT_EQ(shorts[0], 0x0102);  // the source is never modified
  EXPECT_EQ(fen_dnn_OStreamByteArray_close(&out), FEN_DNN_OK);
  EXPECT_EQ(g_flushes, 3);
  ASSERT_EQ(a.length, 10004);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), a.data));
  EXPECT_EQ(a.data[10000], 0x01);
  EXPECT_EQ(a.data[10001], 0x02);

  fen_dnn_IStreamByteArray in;
  fen_dnn_construct_IStreamByteArray(&in, t.get());
  ASSERT_EQ(fen_dnn_IStreamByteArray_open(&in, &a), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_IStream_getSize(&in.base), 10004);
  // fill at the buffer position of a filled buffer does not read again.
  EXPECT_EQ(fen_dnn_IStream_fill(&in.base, 0), 4096);
  EXPECT_EQ(fen_dnn_IStream_fill(&in.base, 0), 4096);
  EXPECT_EQ(fen_dnn_IStream_fill(&in.base, 10004), 0);
  EXPECT_EQ(fen_dnn_IStream_fill(&in.base, 10005), -1);
  // A copy reads on its own.
  fen_dnn_IStream_seek(&in.base, 5000);
  fen_dnn_IStreamByteArray copy;
  fen_dnn_construct_IStreamByteArray(&copy, t.get());
  ASSERT_EQ(fen_dnn_IStream_dup(&in.base, &copy.base), FEN_DNN_OK);
  std::vector<uint8_t> tail(5000);
  EXPECT_EQ(fen_dnn_IStream_readP(&copy.base, tail.data(), 1, 5000, 0), 5000);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.begin() + 5000));
  EXPECT_EQ(fen_dnn_IStream_tell(&in.base), 5000);
  fen_dnn_IStreamByteArray_cleanup(&copy);
  // A closed stream delivers nothing.
  EXPECT_EQ(fen_dnn_IStreamByteArray_open(&in, nullptr), FEN_DNN_OK);
  uint8_t b;
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, &b, 1, 1, 0), 0);
  fen_dnn_ByteArray empty;
  fen_dnn_construct_ByteArray(&empty, t.get());
  fen_dnn_IStreamByteArray_open(&in, &empty);
  EXPECT_EQ(fen_dnn_IStream_getSize(&in.base), 0);
  fen_dnn_IStreamByteArray_cleanup(&in);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_ByteArray_cleanup(&a);
}

TEST(DnnStream, TextStreamsEscapeZeroAndFF) {
  DnnTestEnv t;
  fen_dnn_String s;
  fen_dnn_construct_String(&s, t.get());
  fen_dnn_OStreamString out;
  fen_dnn_construct_OStreamString(&out, t.get());
  EXPECT_EQ(fen_dnn_OStreamString_open(&out, nullptr), FEN_DNN_ERROR_PARAM);
  ASSERT_EQ(fen_dnn_OStreamString_open(&out, &s), FEN_DNN_OK);
  const uint8_t raw[] = {0x00, 0x41, 0xFF};
  fen_dnn_OStream_writeP(&out.base, raw, 1, 3, 0);
  EXPECT_EQ(fen_dnn_OStreamString_close(&out), FEN_DNN_OK);
  EXPECT_EQ(std::string(fen_dnn_String_getText(&s)), "\xFF\xFE\x41\xFF\xFF");
  fen_dnn_IStreamString in;
  fen_dnn_construct_IStreamString(&in, t.get());
  fen_dnn_IStreamString_open(&in, fen_dnn_String_getText(&s));
  EXPECT_EQ(in.length, 3);
  uint8_t back[3];
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, back, 1, 3, 0), 3);
  EXPECT_EQ(memcmp(back, raw, 3), 0);

  // Overwriting a flushed part in the middle keeps the tail.
  ASSERT_EQ(fen_dnn_OStreamString_open(&out, &s), FEN_DNN_OK);
  fen_dnn_OStream_writeP(&out.base, "abcd", 1, 4, 0);
  fen_dnn_OStream_flush(&out.base);
  fen_dnn_OStream_setPos(&out.base, 1);
  fen_dnn_OStream_writeP(&out.base, "XY", 1, 2, 0);
  fen_dnn_OStream_flush(&out.base);
  EXPECT_EQ(std::string(fen_dnn_String_getText(&s)), "aXYd");
  // A gap beyond the end is escaped zeros; bytes cross the 4096 buffer.
  fen_dnn_OStream_setPos(&out.base, 6);
  std::vector<uint8_t> bytes = randomBytes(9000, 4);
  fen_dnn_OStream_writeP(&out.base, bytes.data(), 1, (int64_t)bytes.size(), 0);
  EXPECT_EQ(fen_dnn_OStreamString_close(&out), FEN_DNN_OK);
  fen_dnn_IStreamString_open(&in, fen_dnn_String_getText(&s));
  ASSERT_EQ(in.length, 9006);
  std::vector<uint8_t> all(9006);
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, all.data(), 1, 9006, 0), 9006);
  EXPECT_EQ(std::string(all.begin(), all.begin() + 6), std::string("aXYd\0\0", 6));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + 6));
  // Backwards again.
  fen_dnn_IStream_seek(&in.base, 7000);
  fen_dnn_IStream_seek(&in.base, 10);
  uint8_t b;
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, &b, 1, 1, 0), 1);
  EXPECT_EQ(b, bytes[4]);
  fen_dnn_IStreamString_cleanup(&in);
  fen_dnn_OStreamString_cleanup(&out);
  fen_dnn_String_cleanup(&s);
}

#ifdef FEN_HAVE_OPENSSL
// The keystream byte at position p, from the counter block of p / 16.
std::vector<uint8_t> referenceKeystream(const uint8_t key[32], int64_t from, int64_t to) {
  std::vector<uint8_t> out;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (int64_t block = from / 16; block * 16 < to; ++block) {
    uint8_t counter[16], ks[16];
    for (int i = 0; i < 16; ++i) counter[i] = (uint8_t)((i < 8 ? (uint64_t)block >> (8 * i) : 0) ^ fen_dnn_cryptoCounterMask[i]);
    int n = 0;
    EVP_EncryptUpdate(ctx, ks, &n, counter, 16);
    for (int i = 0; i < 16; ++i) {
      int64_t p = block * 16 + i;
      if (p >= from && p < to) out.push_back(ks[i]);
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}
#endif

TEST(DnnStream, CounterModeViewsRoundTripAtRandomOffsets) {
  DnnTestEnv t;
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(7 * i + 1);
  fen_dnn_ByteArray a;
  fen_dnn_construct_ByteArray(&a, t.get());
  fen_dnn_OStreamByteArray target;
  fen_dnn_construct_OStreamByteArray(&target, t.get());
  ASSERT_EQ(fen_dnn_OStreamByteArray_open(&target, &a), FEN_DNN_OK);
  // Five plain bytes, then an enciphered section of 9000 bytes, then plain again.
  fen_dnn_OStream_writeP(&target.base, "head!", 1, 5, 0);
  fen_dnn_OStreamCrypto view;
  fen_dnn_construct_OStreamCrypto(&view, t.get());
  EXPECT_EQ(fen_dnn_OStreamCrypto_begin(&view, nullptr, key), FEN_DNN_ERROR_PARAM);
  ASSERT_EQ(fen_dnn_OStreamCrypto_begin(&view, &target.base, key), FEN_DNN_OK);
  std::vector<uint8_t> plain = randomBytes(9000, 5);
  EXPECT_EQ(fen_dnn_OStream_writeP(&view.base, plain.data(), 1, 9000, 0), FEN_DNN_OK);
  // Patching enciphered bytes by position.
  EXPECT_EQ(fen_dnn_OStream_setPos(&view.base, 5 + 100), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStream_writeP(&view.base, "PATCH", 1, 5, 0), FEN_DNN_OK);
  memcpy(plain.data() + 100, "PATCH", 5);
  EXPECT_EQ(fen_dnn_OStream_setPos(&view.base, 5 + 9000), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStreamCrypto_end(&view), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_OStream_tell(&target.base), 9005);
  fen_dnn_OStream_writeP(&target.base, "tail", 1, 4, 0);
  EXPECT_EQ(fen_dnn_OStreamByteArray_close(&target), FEN_DNN_OK);
  ASSERT_EQ(a.length, 9009);
  EXPECT_EQ(memcmp(a.data, "head!", 5), 0);
  EXPECT_EQ(memcmp(a.data + 9005, "tail", 4), 0);
  EXPECT_NE(memcmp(a.data + 5, plain.data(), 9000), 0);

#ifdef FEN_HAVE_OPENSSL
  // The ciphertext is the plaintext XOR AES-ECB of the counter blocks of the
  // absolute positions.
  std::vector<uint8_t> ks = referenceKeystream(key, 5, 9005);
  ASSERT_EQ(ks.size(), 9000u);
  for (int i = 0; i < 9000; ++i) ASSERT_EQ(a.data[5 + i], plain[i] ^ ks[i]) << i;
#endif

  // Reading at random offsets through an input view.
  fen_dnn_IStreamByteArray source;
  fen_dnn_construct_IStreamByteArray(&source, t.get());
  fen_dnn_IStreamByteArray_open(&source, &a);
  fen_dnn_IStream_seek(&source.base, 5);
  fen_dnn_IStreamCrypto in;
  fen_dnn_construct_IStreamCrypto(&in, t.get());
  ASSERT_EQ(fen_dnn_IStreamCrypto_begin(&in, &source.base, key), FEN_DNN_OK);
  std::vector<uint8_t> got(9000);
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, got.data(), 1, 9000, 0), 9000);
  EXPECT_EQ(got, plain);
  std::mt19937 rng(6);
  for (int i = 0; i < 200; ++i) {
    int64_t q = 5 + rng() % 9000;
    int32_t n = 1 + rng() % 300;
    int64_t want = std::min<int64_t>(n, 9005 - q);
    std::vector<uint8_t> part(n);
    ASSERT_EQ(fen_dnn_IStream_seek(&in.base, q), FEN_DNN_OK);
    ASSERT_EQ(fen_dnn_IStream_readP(&in.base, part.data(), 1, want, 0), want);
    ASSERT_TRUE(std::equal(part.begin(), part.begin() + want, plain.begin() + (q - 5))) << q;
  }
  fen_dnn_IStream_seek(&in.base, 9005);
  EXPECT_EQ(fen_dnn_IStreamCrypto_end(&in), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_IStream_tell(&source.base), 9005);
  char tail[4];
  EXPECT_EQ(fen_dnn_IStream_readP(&source.base, tail, 1, 4, 0), 4);
  EXPECT_EQ(memcmp(tail, "tail", 4), 0);
  // A closed view delivers nothing and says why.
  uint8_t b;
  EXPECT_EQ(fen_dnn_IStream_readP(&in.base, &b, 1, 1, 0), 0);
  EXPECT_TRUE(t.logged("'NULL == self->from' causes 'return FEN_DNN_ERROR_STATE'."));
  EXPECT_EQ(fen_dnn_IStreamCrypto_begin(&in, nullptr, key), FEN_DNN_ERROR_PARAM);

  // The same plaintext at position 0 and at 16 gives other ciphertext.
  fen_dnn_ByteArray c0, c16;
  fen_dnn_construct_ByteArray(&c0, t.get());
  fen_dnn_construct_ByteArray(&c16, t.get());
  for (fen_dnn_ByteArray *c : {&c0, &c16}) {
    fen_dnn_OStreamByteArray_open(&target, c);
    if (c == &c16) fen_dnn_OStream_writeP(&target.base, plain.data(), 1, 16, 0);
    fen_dnn_OStreamCrypto_begin(&view, &target.base, key);
    fen_dnn_OStream_writeP(&view.base, plain.data(), 1, 64, 0);
    fen_dnn_OStreamCrypto_end(&view);
    fen_dnn_OStreamByteArray_close(&target);
  }
  EXPECT_NE(memcmp(c0.data, c16.data + 16, 64), 0);
  // clear drops what was not flushed and leaves the target alone.
  fen_dnn_OStreamByteArray_open(&target, &c0);
  fen_dnn_OStreamCrypto_begin(&view, &target.base, key);
  fen_dnn_OStream_writeP(&view.base, plain.data(), 1, 64, 0);
  EXPECT_EQ(fen_dnn_OStreamCrypto_clear(&view), FEN_DNN_OK);
  fen_dnn_OStreamByteArray_close(&target);
  EXPECT_EQ(c0.length, 0);

  fen_dnn_IStreamCrypto_cleanup(&in);
  fen_dnn_OStreamCrypto_cleanup(&view);
  fen_dnn_IStreamByteArray_cleanup(&source);
  fen_dnn_OStreamByteArray_cleanup(&target);
  for (fen_dnn_ByteArray *c : {&a, &c0, &c16}) fen_dnn_ByteArray_cleanup(c);
}

TEST(DnnStream, StringsReadFromStreamsFilesAndCipherText) {
  DnnTestEnv t;
  fen_dnn_Env *env = t.get();
  std::string dir = scratchDir("strings");
  std::string path = dir + "/text.txt";
  std::string content;
  for (int i = 0; i < 1500; ++i) content += "line " + std::to_string(i) + "\n";
  spill(path, content);
  fen_dnn_String s;
  fen_dnn_construct_String(&s, env);
  fen_dnn_String_setN(&s, "[]", -1);
  EXPECT_EQ(fen_dnn_String_insertLoad(&s, 1, path.c_str(), 5000, -1), FEN_DNN_OK);
  EXPECT_EQ(str(s), "[" + content.substr(5000) + "]");
  fen_dnn_String_setN(&s, "", -1);
  EXPECT_EQ(fen_dnn_String_insertLoad(&s, 0, path.c_str(), 10, 20), FEN_DNN_OK);
  EXPECT_EQ(str(s), content.substr(10, 20));
  EXPECT_EQ(fen_dnn_String_insertLoad(&s, 0, path.c_str(), (int64_t)content.size() - 5, 20), FEN_DNN_ERROR_IO);
  EXPECT_EQ(fen_dnn_String_insertLoad(&s, 0, (dir + "/missing").c_str(), 0, 1), FEN_DNN_ERROR_IO);

  // Enciphered with the SHA-256 of the key text, deciphered by insertDecrypt.
  const char *secret = "secret key text";
  uint8_t key[32];
  fen_dnn_Sha256 sha;
  fen_dnn_construct_Sha256(&sha, env);
  ASSERT_EQ(fen_dnn_Sha256_hash(&sha, key, secret, (uint32_t)strlen(secret)), FEN_DNN_OK);
  fen_dnn_Sha256_cleanup(&sha);
  fen_dnn_ByteArray cipher;
  fen_dnn_construct_ByteArray(&cipher, env);
  fen_dnn_OStreamByteArray out;
  fen_dnn_construct_OStreamByteArray(&out, env);
  fen_dnn_OStreamByteArray_open(&out, &cipher);
  fen_dnn_OStreamCrypto view;
  fen_dnn_construct_OStreamCrypto(&view, env);
  fen_dnn_OStreamCrypto_begin(&view, &out.base, key);
  fen_dnn_OStream_writeP(&view.base, content.data(), 1, (int64_t)content.size(), 0);
  fen_dnn_OStreamCrypto_cleanup(&view);
  fen_dnn_OStreamByteArray_cleanup(&out);
  fen_dnn_String_setN(&s, "", -1);
  EXPECT_EQ(fen_dnn_String_insertDecrypt(&s, 0, cipher.data, (int32_t)cipher.length, secret, (int32_t)strlen(secret)),
            FEN_DNN_OK);
  EXPECT_EQ(str(s), content);
  // Without a key the bytes are taken as they are.
  fen_dnn_String_setN(&s, "", -1);
  EXPECT_EQ(fen_dnn_String_insertDecrypt(&s, 0, "plain", 5, nullptr, 0), FEN_DNN_OK);
  EXPECT_EQ(str(s), "plain");
  fen_dnn_ByteArray_cleanup(&cipher);
  fen_dnn_String_cleanup(&s);
  remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(DnnFileSys, PathsNormaliseJoinAndRelativise) {
  DnnTestEnv t;
  fen_dnn_FileSys *fs = t.get()->file_sys;
  ASSERT_NE(fs, nullptr);
  fen_dnn_String out;
  fen_dnn_construct_String(&out, t.get());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string w = cwd;
  if (w == "/") w = "";
  struct Case {
    const char *path;
    std::string normalised;
  } norms[] = {
      {"a//b/./c/../d/", w + "/a/b/d"}, {"\\x\\y", "/x/y"}, {"/..", ""}, {"/", ""}, {"/a/b/../../../c", "/c"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const Case &c : norms) {
    fen_dnn_FileSys_normalize(fs, &out, c.path);
    EXPECT_EQ(str(out), c.normalised) << c.path;
  }
  // The path may lie inside out.
  fen_dnn_String_setN(&out, "/p/q/../r", -1);
  fen_dnn_FileSys_normalize(fs, &out, fen_dnn_String_getText(&out));
  EXPECT_EQ(str(out), "/p/r");
  struct Part {
    int which;  // 0 dir, 1 notdir, 2 base, 3 ext
    const char *path;
    const char *expected;
  } parts[] = {
      {0, "/a/b/c", "/a/b"}, {0, "/file", ""},          {1, "/a/b/c", "c"},   {2, "/d.x/name", "/d.x/name"},
      {3, "/d.x/name", ""},  {2, "/d/name.tar.gz", "/d/name.tar"}, {3, "/d/name.tar.gz", "gz"},
  };
  for (const Part &p : parts) {
    if (p.which == 0) fen_dnn_FileSys_dir(fs, &out, p.path);
    if (p.which == 1) fen_dnn_FileSys_notdir(fs, &out, p.path);
    if (p.which == 2) fen_dnn_FileSys_base(fs, &out, p.path);
    if (p.which == 3) fen_dnn_FileSys_ext(fs, &out, p.path);
    EXPECT_EQ(str(out), p.expected) << p.which << " " << p.path;
  }
  EXPECT_STREQ(fen_dnn_FileSys_join(fs, &out, "", "file"), "/file");
  fen_dnn_String_setN(&out, "dir", -1);
  EXPECT_STREQ(fen_dnn_FileSys_join(fs, &out, fen_dnn_String_getText(&out), "x"), "dir/x");
  EXPECT_EQ(fen_dnn_FileSys_join(fs, &out, nullptr, "x"), nullptr);
  EXPECT_EQ(str(out), "dir/x");
  struct Rel {
    const char *path, *dir, *expected;
  } rels[] = {{"/a/b/c", "/a", "b/c"}, {"/a/x", "/a/b/c", "../../x"}, {"/a/b", "/", "a/b"},
              {"/a", "/a", ""},        {"/a", "/a/b", "../"},        {"/q", "/a", "../q"}};
  for (const Rel &r : rels) {
    EXPECT_EQ(fen_dnn_FileSys_relpath(fs, &out, r.path, r.dir), FEN_DNN_OK);
    EXPECT_EQ(str(out), r.expected) << r.path << " against " << r.dir;
  }
  fen_dnn_FileSys_relpath(fs, &out, (w + "/k").c_str(), nullptr);
  EXPECT_EQ(str(out), "k");
  struct Norm {
    const char *text;
    int expected;
  } tests[] = {{"/a/b", 1}, {"/a/.b", 1}, {"/a/b.c", 1}, {"/a/b/", 0}, {"/a//b", 0}, {"/a/./b", 0},
               {"/a/../b", 0}, {"a/b", 0}, {"/a\\b", 0}, {"/", 0}, {"", 0}};
  for (const Norm &n : tests) EXPECT_EQ(fen_dnn_FileSysTool_isNormalized(n.text), n.expected) << n.text;
  fen_dnn_String_cleanup(&out);
}

// Copies in a child process that a time limit ends: a copy that loops
// through a link fails the test in seconds instead of filling the disk
// (what it wrote stays for the checks that follow).
fen_dnn_Result copyWithinSeconds(fen_dnn_FileSys *fs, const std::string &from, const std::string &to) {
  constexpr unsigned kSeconds = 5;
  int result[2];
  if (pipe(result) != 0) return FEN_DNN_ERROR;
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    alarm(kSeconds);
    const fen_dnn_Result r = fen_dnn_FileSys_copy(fs, from.c_str(), to.c_str());
    _exit(write(result[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
  }
  close(result[1]);
  fen_dnn_Result r = FEN_DNN_ERROR;
  const bool answered =
      child > 0 && fen_test::retryOnSignal([&] { return read(result[0], &r, sizeof r); }) == ssize_t(sizeof r);
  close(result[0]);
  int status = 0;
  if (child > 0) fen_test::retryOnSignal([&] { return waitpid(child, &status, 0); });
  if (!answered) ADD_FAILURE() << "copy " << from << " -> " << to << " did not end within " << kSeconds << " s";
  return answered ? r : FEN_DNN_ERROR;
}

TEST(DnnFileSys, TreesAreCreatedCopiedAndRemoved) {
  DnnTestEnv t;
  fen_dnn_FileSys *fs = t.get()->file_sys;
  std::string root = scratchDir("tree");
  // mkdir through a regular file fails and creates nothing below it.
  spill(root + "/plain", "0123456789");
  EXPECT_EQ(fen_dnn_FileSys_mkdir(fs, (root + "/plain/b/c").c_str()), FEN_DNN_ERROR_IO);
  EXPECT_EQ(fen_dnn_FileSys_isDir(fs, (root + "/plain/b").c_str()), 0);
  ASSERT_EQ(fen_dnn_FileSys_mkdir(fs, (root + "/src/a/b").c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_FileSys_isDir(fs, (root + "/src/a/b").c_str()), 1);
  EXPECT_EQ(fen_dnn_FileSys_mkdir(fs, (root + "/src/a/b").c_str()), FEN_DNN_OK);  // already there
  std::vector<uint8_t> big = randomBytes(10000, 7);
  spill(root + "/src/a/b/big.bin", std::string(big.begin(), big.end()));
  spill(root + "/src/top.txt", "top");
  spill(root + "/src/empty", "");
  // A link back up the tree must not make the copy loop.
  ASSERT_EQ(symlink((root + "/src").c_str(), (root + "/src/a/up").c_str()), 0);
  ASSERT_EQ(symlink((root + "/src/top.txt").c_str(), (root + "/src/tl").c_str()), 0);
  EXPECT_EQ(fen_dnn_FileSys_getFileSize(fs, (root + "/plain").c_str()), 10);
  EXPECT_EQ(fen_dnn_FileSys_getFileSize(fs, (root + "/src").c_str()), -1);
  EXPECT_EQ(fen_dnn_FileSys_getFileSize(fs, (root + "/src/tl").c_str()), -1);
  EXPECT_EQ(fen_dnn_FileSys_isFile(fs, (root + "/src/tl").c_str()), 1);
  EXPECT_EQ(fen_dnn_FileSys_isLink(fs, (root + "/src/tl").c_str()), 1);

  ASSERT_EQ(copyWithinSeconds(fs, root + "/src", root + "/dst"), FEN_DNN_OK);
  EXPECT_EQ(slurp(root + "/dst/a/b/big.bin"), std::string(big.begin(), big.end()));
  EXPECT_EQ(slurp(root + "/dst/top.txt"), "top");
  EXPECT_EQ(slurp(root + "/dst/tl"), "top");
  EXPECT_EQ(slurp(root + "/dst/empty"), "");
  EXPECT_EQ(fen_dnn_FileSys_isDir(fs, (root + "/dst/a/up").c_str()), 0);
  ASSERT_EQ(copyWithinSeconds(fs, root + "/src", root + "/src/a/inner"), FEN_DNN_ERROR_PARAM);
  // The same destination reached through links: to the source, into it,
  // and from a linked source.
  ASSERT_EQ(symlink((root + "/src").c_str(), (root + "/alias").c_str()), 0);
  ASSERT_EQ(symlink((root + "/src/a").c_str(), (root + "/into").c_str()), 0);
  struct Copy {
    const char *from, *to;
  } intoItself[] = {{"/src", "/alias/inner"}, {"/src", "/into/b/deeper/inner"}, {"/alias", "/src/inner"},
                    {"/src", "/alias"}};
  for (const Copy &c : intoItself) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    ASSERT_EQ(copyWithinSeconds(fs, root + c.from, root + c.to), FEN_DNN_ERROR_PARAM);
  }
  EXPECT_EQ(fen_dnn_FileSys_isDir(fs, (root + "/src/inner").c_str()), 0);
  EXPECT_EQ(fen_dnn_FileSys_isDir(fs, (root + "/src/a/b/deeper").c_str()), 0);
  // A linked source copied elsewhere is fine.
  ASSERT_EQ(copyWithinSeconds(fs, root + "/alias", root + "/dst2"), FEN_DNN_OK);
  EXPECT_EQ(slurp(root + "/dst2/top.txt"), "top");
  EXPECT_EQ(fen_dnn_FileSys_copy(fs, (root + "/missing").c_str(), (root + "/x").c_str()), FEN_DNN_ERROR_IO);
  EXPECT_TRUE(t.logged("' does not exist or not a file or directory."));
  EXPECT_EQ(fen_dnn_FileSys_rename(fs, (root + "/dst/top.txt").c_str(), (root + "/dst/moved").c_str()), FEN_DNN_OK);
  EXPECT_EQ(slurp(root + "/dst/moved"), "top");

  // Dir lists names and full paths.
  fen_dnn_Dir dir;
  fen_dnn_construct_Dir(&dir, t.get());
  fen_dnn_String name, full;
  fen_dnn_construct_String(&name, t.get());
  fen_dnn_construct_String(&full, t.get());
  EXPECT_EQ(fen_dnn_Dir_read(&dir, &name, &full), FEN_DNN_ERROR_STATE);
  ASSERT_EQ(fen_dnn_Dir_open(&dir, (root + "/dst/a/b/").c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dir_read(&dir, &name, &full), 1u);
  EXPECT_EQ(str(name), "big.bin");
  EXPECT_EQ(str(full), root + "/dst/a/b/big.bin");
  EXPECT_EQ(fen_dnn_Dir_read(&dir, &name, &full), 0u);
  fen_dnn_Dir_cleanup(&dir);
  fen_dnn_String_cleanup(&name);
  fen_dnn_String_cleanup(&full);

  // Removing the copy keeps the source the link points at.
  EXPECT_EQ(fen_dnn_FileSys_remove(fs, (root + "/src/a/up").c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_FileSys_isDir(fs, (root + "/src").c_str()), 1);
  EXPECT_EQ(fen_dnn_FileSys_remove(fs, (root + "/missing").c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_FileSys_remove(fs, root.c_str()), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_FileSys_isDir(fs, root.c_str()), 0);
}

TEST(DnnFileSys, LibrariesAreSearchedInOrder) {
  DnnTestEnv t;
  std::vector<std::string> tried;
  fen_dnn_CB_Dll *cb = (fen_dnn_CB_Dll *)fen_dnn_Env_allocAndInsert(t.get(), "CB_Dll", sizeof(fen_dnn_CB_Dll), 1);
  static std::vector<std::string> *g_tried;
  g_tried = &tried;
  cb->create = fen_dnn_create_DllP;
  cb->destroy = fen_dnn_destroy_DllP;
  cb->getExt = fen_dnn_DllP_getExt;
  cb->find = fen_dnn_DllP_find;
  cb->close = fen_dnn_DllP_close;
  cb->open = [](void *, const char *path) -> fen_dnn_Result {
    g_tried->push_back(path);
    return FEN_DNN_ERROR_IO;
  };
  fen_dnn_Dll dll;
  fen_dnn_construct_Dll(&dll, t.get());
  fen_dnn_Dll_addLibDir(&dll, "/d1");
  fen_dnn_Dll_addLibDir(&dll, "/d2");
  EXPECT_EQ(fen_dnn_Dll_open(&dll, "libx"), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(tried, (std::vector<std::string>{"/d1/libx.so", "/d2/libx.so", "libx.so"}));
  tried.clear();
  EXPECT_EQ(fen_dnn_Dll_openPath(&dll, "/abs", "libx.so", nullptr), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(tried, (std::vector<std::string>{"/abs/libx.so"}));
  EXPECT_EQ(fen_dnn_Dll_setDescription(&dll, "described"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Dll_cleanup(&dll), FEN_DNN_OK);
}

}  // namespace
