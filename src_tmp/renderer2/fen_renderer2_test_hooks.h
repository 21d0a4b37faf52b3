// Test hooks of the cell kernels (tests only; production code never
// includes this header).
#pragma once

#include "renderer2/fen_renderer2_bilinear.h"

// 1: every 8-bit kernel draws by its pixel path alone; 0: blocks where the
// block conditions hold (the default).
inline void fen_Renderer2_test_setPixelPathOnly(int on) {
  __atomic_store_n(&fen_renderer2::g_pixel_path_only, on, __ATOMIC_RELAXED);
}

// 1: the block path runs its scalar form instead of its vector form.
inline void fen_Renderer2_test_setScalarBlocks(int on) {
  __atomic_store_n(&fen_renderer2::g_scalar_blocks, on, __ATOMIC_RELAXED);
}
