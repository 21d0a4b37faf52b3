// NEON intrinsics on every target: the compiler's own on AArch64, SIMDe's
// portable implementation elsewhere (compiled with FMA so that fused
// intrinsics stay fused and results match the device bit for bit).
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
// No MMX registers: clang issues real MMX instructions for the 64-bit forms
// and never empties the x87 stack after them, which breaks long double maths
// later in the thread (GCC maps the 64-bit forms onto SSE registers).
#define SIMDE_X86_MMX_NO_NATIVE
#include <simde/arm/neon.h>
#endif
