// Test hooks of the camera-path smoother (tests only; production code never
// includes this header).
#pragma once

#include "ravurezu2/fen_ravurezu2.h"
#include "ravurezu2/fen_ravurezu2_trial_error_internal.h"

// TrialError's time budget per frame's search of this instance, in
// microseconds: -1 the frame's own (int(800000 / fps), the default), 0 none
// (the search is then bounded by the evaluation budget alone and its result
// depends on nothing but the input), above 0 that many. Kept by the facade
// for every TrialError engine it builds.
inline void fen_Ravurezu2_test_setTimeBudget(fen_Ravurezu2 *r, fen_Int32 usec) {
  r->trial_error_time_budget_usec = usec;
  if (r->is_constructed && r->alg_type == FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR) r->engine.trial_error.time_budget_usec = usec;
}
