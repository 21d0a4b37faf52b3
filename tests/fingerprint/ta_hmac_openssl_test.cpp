// The simulated applications' token signature checked against OpenSSL's
// HMAC-SHA256 (host only).
#include <VSEECom_test_hooks.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stddef.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> opensslHmac(const std::vector<uint8_t> &key, const uint8_t *data, size_t len) {
  std::vector<uint8_t> out(32);
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, len, out.data(), &n);
  out.resize(n);
  return out;
}

TEST(TaSignature, HmacSha256AsOpenSsl) {
  std::mt19937 rng(67);
  // Key lengths around the block size (a longer key is hashed first) and
  // message lengths around the padding boundaries.
  for (size_t key_len : {1u, 32u, 64u, 65u, 200u}) {
    for (size_t len : {0u, 1u, 37u, 55u, 56u, 63u, 64u, 119u, 120u, 1000u}) {
      std::vector<uint8_t> key(key_len), data(len);
      for (auto &b : key) b = static_cast<uint8_t>(rng());
      for (auto &b : data) b = static_cast<uint8_t>(rng());
      EXPECT_EQ(vseecom_test::hmacSha256(key, data.data(), len), opensslHmac(key, data.data(), len))
          << key_len << " " << len;
    }
  }
}

TEST(TaSignature, TokensCarryTheKeymasterKeysHmac) {
  vseecom_test::reset();
  const hw_auth_token_t token = vseecom_test::makeAuthToken(0x1234, HW_AUTH_PASSWORD);
  const auto mac = opensslHmac(vseecom_test::keymasterKey(), reinterpret_cast<const uint8_t *>(&token),
                               offsetof(hw_auth_token_t, hmac));
  EXPECT_EQ(std::vector<uint8_t>(token.hmac, token.hmac + 32), mac);
}

}  // namespace
