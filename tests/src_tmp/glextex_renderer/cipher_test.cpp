// The shader-text cipher against a reference written from its description,
// its inverse, its key checks, and the shader texts stored enciphered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glextex_renderer/shaders/fen_cipher.h"
#include "glextex_renderer/shaders/fen_shader_text.h"

namespace {

// Reference: the generator, word assembly and Blowfish-style schedule, spelt out.
struct Reference {
  uint32_t P[18];
  uint32_t S[4][256];

  static uint32_t next(uint32_t s) { return (uint32_t)((uint64_t)s * s + s + 1); }
  uint32_t F(uint32_t x) const {
    return ((S[0][x >> 24] + S[1][(x >> 16) & 0xff]) ^ S[2][(x >> 8) & 0xff]) + S[3][x & 0xff];
  }
  void forward(uint32_t &L, uint32_t &R) const {
    for (int i = 0; i < 16; ++i) {
      L ^= P[i];
      R ^= F(L);
      std::swap(L, R);
    }
    std::swap(L, R);
    R ^= P[16];
    L ^= P[17];
  }
  Reference(const std::vector<uint8_t> &key, uint32_t multiplier, uint32_t mask) {
    const size_t len = key.size();
    std::vector<uint32_t> states;
    uint32_t s = next(next((uint32_t)len * multiplier) ^ mask);
    const size_t words = 18 + 1024;
    for (size_t i = 0; i < 4 * words + 1; ++i) {
      states.push_back(s);
      s = next(s);
    }
    std::vector<uint32_t> made(words), gen(words);
    for (size_t w = 0; w < words; ++w) {
      uint32_t g = 0, k = 0;
      for (size_t j = 0; j < 4; ++j) {
        g = g << 8 | states[4 * w + j] >> 24;
        k = k << 8 | key[(4 * w + j) % len];
      }
      gen[w] = g;
      made[w] = g ^ k;
    }
    for (int i = 0; i < 18; ++i) P[i] = made[i];
    for (int i = 0; i < 1024; ++i) S[i / 256][i % 256] = made[18 + i];
    uint32_t L = states[4 * words], R = gen[words - 1];
    for (int i = 0; i < 18; i += 2) {
      forward(L, R);
      P[i] = L;
      P[i + 1] = R;
    }
    for (int i = 0; i < 1024; i += 2) {
      forward(L, R);
      S[i / 256][i % 256] = L;
      S[(i + 1) / 256][(i + 1) % 256] = R;
    }
  }
};

class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fen_construct_Env(&env_, arena_.data(), (fen_Uint32)arena_.size()), FEN_OK); }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env_), FEN_OK); }
  std::vector<unsigned char> arena_ = std::vector<unsigned char>(1 << 16);
  fen_Env env_;
};

const uint32_t kBlocks[][2] = {{0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x01234567u, 0x89ABCDEFu}, {1, 0}, {0, 0x80000000u}};

TEST_F(CipherTest, MatchesReferenceAndInverts) {
  const std::vector<std::vector<uint8_t>> keys = {
      {1, 2, 3, 4},
      {0xff, 0, 0x80, 0x7f, 0x10},
      std::vector<uint8_t>(fen_shader_text::kShaderTextKey, fen_shader_text::kShaderTextKey + 16),
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7},
  };
  fen_Cipher c;
  ASSERT_EQ(fen_construct_Cipher(&c, &env_), FEN_OK);
  EXPECT_EQ(c.rounds, 16u);
  for (const auto &key : keys) {
    SCOPED_TRACE(key.size());
    // Rekeying replaces every subkey and table word.
    ASSERT_EQ(fen_Cipher_init(&c, (fen_Uint32)key.size(), key.data()), FEN_OK);
    Reference ref(key, fen_cipher::kSeedMultiplier, fen_cipher::kSeedMask);
    EXPECT_EQ(0, memcmp(c.subkeys, ref.P, sizeof(ref.P)));
    EXPECT_EQ(0, memcmp(c.tables, ref.S, sizeof(ref.S)));
    for (const auto &b : kBlocks) {
      uint32_t L = b[0], R = b[1], rl = b[0], rr = b[1];
      ASSERT_EQ(fen_Cipher_encipher(&c, &L, &R), FEN_OK);
      ref.forward(rl, rr);
      EXPECT_EQ(L, rl);
      EXPECT_EQ(R, rr);
      EXPECT_FALSE(L == b[0] && R == b[1]);
      ASSERT_EQ(fen_Cipher_decipher(&c, &L, &R), FEN_OK);
      EXPECT_EQ(L, b[0]);
      EXPECT_EQ(R, b[1]);
    }
  }
  EXPECT_EQ(fen_destruct_Cipher(&c), FEN_OK);
  EXPECT_EQ(c.subkeys, nullptr);
  EXPECT_EQ(c.tables, nullptr);
}

TEST_F(CipherTest, KeyLengthsAndState) {
  const uint8_t key[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  struct Case {
    fen_Uint32 length;
    fen_Result result;
  };
  const Case cases[] = {{0, FEN_ERROR_PARAM}, {3, FEN_ERROR_PARAM}, {4, FEN_OK}, {16, FEN_OK}, {17, FEN_ERROR_PARAM}};
  fen_Cipher c;
  fen_construct_Cipher(&c, &env_);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.length);
    EXPECT_EQ(fen_Cipher_init(&c, k.length, key), k.result);
    uint32_t L = 5, R = 6;
    EXPECT_EQ(fen_Cipher_encipher(&c, &L, &R), k.result == FEN_OK ? FEN_OK : FEN_ERROR_STATE);
    if (k.result != FEN_OK) {
      EXPECT_TRUE(L == 5 && R == 6);
    }
  }
  EXPECT_EQ(fen_Cipher_init(&c, 4, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Cipher_init(nullptr, 4, key), FEN_ERROR_PARAM);
  uint32_t L = 0;
  EXPECT_EQ(fen_Cipher_decipher(&c, &L, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Cipher_memClear(&c), FEN_OK);

  // Two ciphers with the same key agree.
  fen_Cipher a, b;
  fen_construct_Cipher(&a, &env_);
  fen_construct_Cipher(&b, &env_);
  ASSERT_EQ(fen_Cipher_init(&a, 7, key), FEN_OK);
  ASSERT_EQ(fen_Cipher_init(&b, 7, key), FEN_OK);
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t al = i * 0x9E3779B9u, ar = ~i, bl = al, br = ar;
    fen_Cipher_encipher(&a, &al, &ar);
    fen_Cipher_encipher(&b, &bl, &br);
    EXPECT_TRUE(al == bl && ar == br);
  }
  fen_destruct_Cipher(&a);
  fen_destruct_Cipher(&b);

  // An arena too small for the tables.
  std::vector<unsigned char> small(1024);
  fen_Env tight;
  ASSERT_EQ(fen_construct_Env(&tight, small.data(), (fen_Uint32)small.size()), FEN_OK);
  fen_construct_Cipher(&c, &tight);
  EXPECT_EQ(fen_Cipher_init(&c, 4, key), FEN_ERROR_MALLOC);
  EXPECT_EQ(c.subkeys, nullptr);
  EXPECT_EQ(fen_destruct_Env(&tight), FEN_OK);
}

// A text the compiler enciphers; its plain form must not reach the program.
constexpr auto kStored = fen_shader_text::store(
    "#version 300 es\n// marker: q7Zr-plain-shader-text-must-not-appear\nvoid main() {}\n");
constexpr auto kEmpty = fen_shader_text::store("");
constexpr auto kSeven = fen_shader_text::store("1234567");

TEST_F(CipherTest, StoredTextsDecipher) {
  struct Case {
    const fen_Uint32 *words;
    fen_Uint32 length;
    std::string plain;
  };
  const Case cases[] = {
      // Assembled at run time, so that the test's own copy does not hold the marker whole.
      {kStored.words, kStored.length,
       std::string("#version 300 es\n// marker: q7Zr-plain-") + "shader-text-must-not-appear\nvoid main() {}\n"},
      {kEmpty.words, kEmpty.length, ""},
      {kSeven.words, kSeven.length, "1234567"},
  };
  for (const Case &c : cases) {
    char *text = nullptr;
    ASSERT_EQ(fen_shader_text::readWords(c.words, c.length, &env_, &text), FEN_OK);
    EXPECT_EQ(std::string(text), c.plain);
    EXPECT_EQ(fen_free(&env_, text), FEN_OK);
  }
  char *text = nullptr;
  EXPECT_EQ(fen_shader_text::read(kStored, &env_, &text), FEN_OK);
  EXPECT_EQ(fen_free(&env_, text), FEN_OK);
  EXPECT_EQ(fen_shader_text::readWords(nullptr, 1, &env_, &text), FEN_ERROR_PARAM);

  // The stored words differ from the plain bytes, and the program file does
  // not carry the plain text.
  EXPECT_NE(kStored.words[0], 0x23766572u);  // "#ver"
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.find(std::string("q7Zr-plain-") + "shader-text"), std::string::npos);
}

}  // namespace
