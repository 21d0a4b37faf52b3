// Which kernel sets a library's renderer offers: the lens library draws
// RGB888 and BGR888 and no float formats; every other library the reverse.
#pragma once

#include "fen_build_config.h"

#if defined(FEN_BUILD_IS_RECTILINE) && FEN_BUILD_IS_RECTILINE
#define FEN_RENDERER2_KERNELS_RGB888 1
#define FEN_RENDERER2_KERNELS_FLOAT 0
#else
#define FEN_RENDERER2_KERNELS_RGB888 0
#define FEN_RENDERER2_KERNELS_FLOAT 1
#endif
