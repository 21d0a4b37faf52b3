// NEON intrinsics on every target: the compiler's own on AArch64, SIMDe's
// portable implementation elsewhere (compiled with FMA so that fused
// intrinsics stay fused and results match the device bit for bit).
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif
