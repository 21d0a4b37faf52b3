// Android system properties, cutils interface (stand-in).
#pragma once

#include <stdint.h>

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of key (or default_value when unset) into value, which
// holds PROPERTY_VALUE_MAX bytes. Returns the length copied.
int property_get(const char *key, char *value, const char *default_value);
// Sets key to value. 0 on success, negative on failure (key too long, value
// of PROPERTY_VALUE_MAX bytes or more).
int property_set(const char *key, const char *value);
// "1", "y", "yes", "on", "true" are true; "0", "n", "no", "off", "false"
// false; anything else gives default_value.
int8_t property_get_bool(const char *key, int8_t default_value);
int32_t property_get_int32(const char *key, int32_t default_value);
int64_t property_get_int64(const char *key, int64_t default_value);

#ifdef __cplusplus
}
#endif
