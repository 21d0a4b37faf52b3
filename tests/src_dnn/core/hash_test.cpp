// Hashes against their published vectors and reference implementations:
// SHA-256 (FIPS 180-4 examples), XXH64 (the distribution's xxHash library),
// MurmurHash64B and MurmurHash2A (the published reference functions) and
// SipHash-2-4 (the published vectors under the reference key).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include FEN_XXHASH_HEADER

#include "dnn_test_env.h"
#include "fen_dnn_hash.h"
#include "fen_dnn_hash_test_hooks.h"

namespace {

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(DnnSha256, MatchesPublishedDigestsInOneGoAndInPieces) {
  DnnTestEnv t(2 << 20);
  struct Case {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the two-block padding path.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      // 55 bytes: the one-block path; 64 bytes: a whole block.
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  fen_dnn_Sha256 sha;
  fen_dnn_construct_Sha256(&sha, t.get());
  for (const Case &c : cases) {
    uint8_t out[32];
    ASSERT_EQ(fen_dnn_Sha256_hash(&sha, out, c.message.data(), (uint32_t)c.message.size()), FEN_DNN_OK);
    EXPECT_EQ(hex(out, 32), c.digest) << c.message.size();
    ASSERT_EQ(fen_dnn_Sha256_start(&sha), FEN_DNN_OK);
    const size_t steps[] = {1, 3, 60};
    for (size_t at = 0, i = 0; at < c.message.size(); ++i) {
      size_t step = std::min(c.message.size() - at, steps[i % 3]);
      fen_dnn_Sha256_add(&sha, c.message.data() + at, (uint32_t)step);
      at += step;
    }
    fen_dnn_Sha256_finish(&sha, out);
    EXPECT_EQ(hex(out, 32), c.digest) << "in pieces, " << c.message.size();
  }
  EXPECT_EQ(fen_dnn_Sha256_cleanup(&sha), FEN_DNN_OK);
  EXPECT_EQ(sha.initialised, 0);
}

// One add of 2^29 bytes: its 2^32 bits still count (digest of 512 MiB of
// zero bytes, from sha256sum). The zero pages are mapped, never written.
// The count is plain 64-bit arithmetic; the emulated target build leaves
// the half-gigabyte out for time.
TEST(DnnSha256, OneAddOf512MiBCountsEveryBit) {
#ifdef __aarch64__
  GTEST_SKIP() << "host build only";
#endif
  DnnTestEnv t;
  const size_t size = size_t(1) << 29;
  void *zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  fen_dnn_Sha256 sha;
  fen_dnn_construct_Sha256(&sha, t.get());
  uint8_t out[32];
  ASSERT_EQ(fen_dnn_Sha256_hash(&sha, out, zeros, (uint32_t)size), FEN_DNN_OK);
  EXPECT_EQ(sha.bit_count, uint64_t(1) << 32);
  EXPECT_EQ(hex(out, 32), "9acca8e8c22201155389f65abbf6bc9723edc7384ead80503839f49dcc56d767");
  munmap(zeros, size);
  fen_dnn_Sha256_cleanup(&sha);
}

TEST(DnnXxh64, AgreesWithTheXxHashLibraryOnRandomInputs) {
  DnnTestEnv t;
  fen_dnn_Xxh64 x;
  fen_dnn_construct_Xxh64(&x, t.get());
  ASSERT_EQ(fen_dnn_Xxh64_init(&x), FEN_DNN_OK);
  void *first_state = x.cb_obj;
  ASSERT_EQ(fen_dnn_Xxh64_init(&x), FEN_DNN_OK);
  EXPECT_NE(x.cb_obj, nullptr);
  EXPECT_EQ(fen_dnn_Env_find(t.get(), "CB_Xxh64"), x.cb);
  (void)first_state;
  std::mt19937_64 rng(9);
  for (int round = 0; round < 300; ++round) {
    size_t n = round < 100 ? (size_t)round : (size_t)(rng() % 5000);
    std::vector<uint8_t> data(n);
    for (uint8_t &b : data) b = (uint8_t)rng();
    uint64_t seed = round % 3 == 0 ? 0 : rng();
    x.cb->start(x.cb_obj, seed);
    // Feed in uneven pieces.
    for (size_t at = 0; at < n;) {
      size_t step = std::min(n - at, (size_t)(1 + rng() % 70));
      x.cb->add(x.cb_obj, data.data() + at, step);
      at += step;
    }
    uint8_t out[8], again[8];
    x.cb->finish(x.cb_obj, out);
    x.cb->finish(x.cb_obj, again);
    uint64_t got = 0;
    for (int i = 7; i >= 0; --i) got = got << 8 | out[i];
    ASSERT_EQ(got, (uint64_t)XXH64(data.data(), n, seed)) << n << " " << seed;
    ASSERT_EQ(memcmp(out, again, 8), 0);
  }
  EXPECT_EQ(fen_dnn_Xxh64_cleanup(&x), FEN_DNN_OK);
}

// The published reference functions, written from their published form.
uint64_t referenceMurmur64B(const void *key, int len, uint64_t seed) {
  const uint32_t m = 0x5bd1e995;
  const int r = 24;
  uint32_t h1 = uint32_t(seed) ^ len;
  uint32_t h2 = uint32_t(seed >> 32);
  const uint8_t *data = (const uint8_t *)key;
  auto word = [&]() {
    uint32_t k;
    memcpy(&k, data, 4);
    data += 4;
    return k;
  };
  while (len >= 8) {
    uint32_t k1 = word();
    k1 *= m; k1 ^= k1 >> r; k1 *= m; h1 *= m; h1 ^= k1; len -= 4;
    uint32_t k2 = word();
    k2 *= m; k2 ^= k2 >> r; k2 *= m; h2 *= m; h2 ^= k2; len -= 4;
  }
  if (len >= 4) {
    uint32_t k1 = word();
    k1 *= m; k1 ^= k1 >> r; k1 *= m; h1 *= m; h1 ^= k1; len -= 4;
  }
  switch (len) {
    case 3: h2 ^= data[2] << 16; [[fallthrough]];
    case 2: h2 ^= data[1] << 8; [[fallthrough]];
    case 1: h2 ^= data[0]; h2 *= m;
  }
  h1 ^= h2 >> 18; h1 *= m; h2 ^= h1 >> 22; h2 *= m; h1 ^= h2 >> 17; h1 *= m; h2 ^= h1 >> 19; h2 *= m;
  return (uint64_t)h1 << 32 | h2;
}

#define mmix(h, k) { k *= m; k ^= k >> r; k *= m; h *= m; h ^= k; }
uint32_t referenceMurmur2A(const void *key, int len, uint32_t seed) {
  const uint32_t m = 0x5bd1e995;
  const int r = 24;
  uint32_t l = len;
  const uint8_t *data = (const uint8_t *)key;
  uint32_t h = seed;
  while (len >= 4) {
    uint32_t k;
    memcpy(&k, data, 4);
    mmix(h, k);
    data += 4;
    len -= 4;
  }
  uint32_t t = 0;
  switch (len) {
    case 3: t ^= data[2] << 16; [[fallthrough]];
    case 2: t ^= data[1] << 8; [[fallthrough]];
    case 1: t ^= data[0];
  }
  mmix(h, t);
  mmix(h, l);
  h ^= h >> 13; h *= m; h ^= h >> 15;
  return h;
}
#undef mmix

TEST(DnnMurmur, AgreesWithTheReferenceFunctionsOnEveryShortLength) {
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = (uint8_t)(i * 37 + 11);
  for (int len = 0; len <= 17; ++len) {
    EXPECT_EQ(fen_dnn_hash64(bytes, len), referenceMurmur64B(bytes, len, 0x12345678)) << len;
    EXPECT_EQ(fen_dnn_hash32(bytes, len), referenceMurmur2A(bytes, len, 0x12345678)) << len;
    EXPECT_EQ(fen_dnn_hash64Seeded(0xABCDEF0123456789ull, bytes, len),
              referenceMurmur64B(bytes, len, 0xABCDEF0123456789ull)) << len;
  }
}

TEST(DnnSipHash, MatchesThePublishedVectors) {
  // Outputs of SipHash-2-4 for the key 00..0f and the messages 00, 00 01, ...
  // as published with the reference implementation (little-endian bytes).
  static const uint8_t kVectors[17][8] = {
      {0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72}, {0xfd, 0x67, 0xdc, 0x93, 0xc5, 0x39, 0xf8, 0x74},
      {0x5a, 0x4f, 0xa9, 0xd9, 0x09, 0x80, 0x6c, 0x0d}, {0x2d, 0x7e, 0xfb, 0xd7, 0x96, 0x66, 0x67, 0x85},
      {0xb7, 0x87, 0x71, 0x27, 0xe0, 0x94, 0x27, 0xcf}, {0x8d, 0xa6, 0x99, 0xcd, 0x64, 0x55, 0x76, 0x18},
      {0xce, 0xe3, 0xfe, 0x58, 0x6e, 0x46, 0xc9, 0xcb}, {0x37, 0xd1, 0x01, 0x8b, 0xf5, 0x00, 0x02, 0xab},
      {0x62, 0x24, 0x93, 0x9a, 0x79, 0xf5, 0xf5, 0x93}, {0xb0, 0xe4, 0xa9, 0x0b, 0xdf, 0x82, 0x00, 0x9e},
      {0xf3, 0xb9, 0xdd, 0x94, 0xc5, 0xbb, 0x5d, 0x7a}, {0xa7, 0xad, 0x6b, 0x22, 0x46, 0x2f, 0xb3, 0xf4},
      {0xfb, 0xe5, 0x0e, 0x86, 0xbc, 0x8f, 0x1e, 0x75}, {0x90, 0x3d, 0x84, 0xc0, 0x27, 0x56, 0xea, 0x14},
      {0xee, 0xf2, 0x7a, 0x8e, 0x90, 0xca, 0x23, 0xf7}, {0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1},
      {0xdb, 0x9b, 0xc2, 0x57, 0x7f, 0xcc, 0x2a, 0x3f},
  };
  uint8_t key[16], message[16];
  for (int i = 0; i < 16; ++i) key[i] = message[i] = (uint8_t)i;
  for (int len = 0; len <= 16; ++len) {
    uint64_t expected = 0;
    for (int i = 7; i >= 0; --i) expected = expected << 8 | kVectors[len][i];
    EXPECT_EQ(fen_dnn_siphash64Keyed(key, message, len), expected) << len;
    // The engine's own key is one fixed constant; both names give its hash.
    EXPECT_EQ(fen_dnn_siphash64(message, len), fen_dnn_siphash64Keyed(fen_dnn_siphashKey, message, len));
    EXPECT_EQ(fen_dnn_siphashInt64(message, len), fen_dnn_siphash64(message, len));
  }
}

}  // namespace
