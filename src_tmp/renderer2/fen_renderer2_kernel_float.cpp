// Cell kernels of the 32-bit float formats (FLOAT, YUV32F422_PLANAR).
#include "renderer2/fen_renderer2_scalar.h"

FEN_RENDERER2_DEFINE_SCALAR_SET_(Float, fen_renderer2::FloatFormat)
FEN_RENDERER2_DEFINE_SCALAR_SET_(Yuv32f422Planar, fen_renderer2::Yuv32f422PlanarFormat)
