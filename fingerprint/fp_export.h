// Marks what the fingerprint library exports to its hosts and to factory
// tools; everything else stays inside the library.
#pragma once

#define FP_EXPORT __attribute__((visibility("default")))
