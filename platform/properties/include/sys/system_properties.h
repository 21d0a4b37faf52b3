// Android system properties, bionic interface (stand-in).
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value (PROP_VALUE_MAX bytes at most) and returns its length; an
// unset property gives "" and 0.
int __system_property_get(const char *name, char *value);
// 0 on success, -1 on failure.
int __system_property_set(const char *key, const char *value);

#ifdef __cplusplus
}
#endif
