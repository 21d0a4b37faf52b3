// The hardware authentication token that an authenticator (the fingerprint
// trusted application, the gatekeeper) signs with the auth-token key it
// shares with the keymaster: a packed 69-byte record.
#pragma once

#include <stdint.h>

#define HW_AUTH_TOKEN_VERSION 0

// Authenticator types (a bit set).
typedef enum {
  HW_AUTH_NONE = 0,
  HW_AUTH_PASSWORD = 1 << 0,
  HW_AUTH_FINGERPRINT = 1 << 1,
  HW_AUTH_ANY = 0xFFFFFFFF,
} hw_authenticator_type_t;

typedef struct __attribute__((__packed__)) {
  uint8_t version;  // HW_AUTH_TOKEN_VERSION
  uint64_t challenge;
  uint64_t user_id;           // the secure user id
  uint64_t authenticator_id;  // the authenticator's id of its current enrolments
  uint32_t authenticator_type;  // one hw_authenticator_type_t, network byte order
  uint64_t timestamp;           // milliseconds, network byte order
  uint8_t hmac[32];             // HMAC-SHA256 with the auth-token key over the bytes before it
} hw_auth_token_t;

#ifdef __cplusplus
static_assert(sizeof(hw_auth_token_t) == 69, "the token is 69 bytes");
#endif
