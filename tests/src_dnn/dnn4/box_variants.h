// The three ways a model file is stored, shared by the file tests.
#pragma once

#include <string.h>

#include <cstdint>

struct BoxVariant {
  const char *label;
  bool secret;
  const char *password;
};
inline constexpr BoxVariant kBoxVariants[] = {
    {"plain", false, nullptr},
    {"secret without password", true, nullptr},
    {"secret with password", true, "open sesame"},
};

inline int32_t passwordLength(const char *password) { return password ? (int32_t)strlen(password) : 0; }
