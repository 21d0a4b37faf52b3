// Test hooks of the camera-path smoother (tests only; production code never
// includes this header).
#pragma once

#include "ravurezu2/fen_ravurezu2_trial_error_internal.h"

// TrialError's time budget per frame's search, in microseconds: -1 the
// frame's own (int(800000 / fps), the default), 0 none (the search is then
// bounded by the evaluation budget alone and its result depends on nothing
// but the input), above 0 that many.
inline void fen_Ravurezu2_test_setTimeBudget(fen_Int32 usec) {
  __atomic_store_n(&fen_ravurezu2::g_time_budget_usec, usec, __ATOMIC_RELAXED);
}
