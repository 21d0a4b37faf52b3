// Helpers shared by the engine's sources.
#pragma once

#include "movie_stab6/fen_movie_stab6.h"

namespace fen_movie_stab6 {

inline fen_MovieStab6_LensSlot *currentSlot(fen_MovieStab6 *self) { return &self->each_lens[self->id_lens]; }

// The identity scaled by s about the pixel (ox, oy).
inline fen_Result scaledAbout(fen_Mvec8Real *p_out, double s, double ox, double oy) {
  fen_Mvec8Real z;
  fen_Mvec8Real_setIdentity(&z);
  z.m[0] = z.m[4] = s;
  return fen_Ravurezu2_Util_Mvec8Real_changeOrigin(p_out, &z, -ox, -oy);
}

}  // namespace fen_movie_stab6
