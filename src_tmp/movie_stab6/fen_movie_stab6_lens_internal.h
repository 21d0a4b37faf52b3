// Radial look-ups of the lens tables, shared by the lens routines and the
// per-frame geometry.
#pragma once

#include "movie_stab6/fen_movie_stab6_lens.h"

namespace fen_movie_stab6 {

// The table interpolated at index g (NaN and negatives read index 0; an index
// at or beyond the last entry reads the last entry); 1 for a lens without
// tables.
double lookupIndex(const fen_MovieStab6_Lens *p_lens, const double *table, double g);

// The table at radius r in input pixels: r clamped to num_table, index
// zoom_inv r.
double lookupRadius(const fen_MovieStab6_Lens *p_lens, const double *table, double r);

}  // namespace fen_movie_stab6
