// The TrialError search shared between the engine and its candidate tasks
// (internal linkage only).
#pragma once

#include "ravurezu2/fen_ravurezu2_trial_error.h"

namespace fen_ravurezu2 {

// The frame's own time budget: 0.8 of a frame interval in microseconds.
inline fen_Int32 frameTimeBudgetUsec(double fps) { return (fen_Int32)(800000.0 / fps); }

// What one candidate works on: the path state, its filters and the gains.
struct TrialState {
  fen_Ravurezu2_Common common;
  fen_Ravurezu2_TrialError_Filters filters;
  double roll_gain;
  double gain;
  fen_Int32 depth;  // ramp length of a corrected target
};

// One candidate of a frame's search. Its task writes only this record and
// the frame ring `p_frames` that its copies of the common state point to.
struct Candidate {
  fen_Ravurezu2_TrialError *engine;  // read only while the tasks run
  TrialState work;                   // the targets being tried
  TrialState best;                   // the state after the first frame of the best trial
  fen_Int32 best_result;             // frames the best trial stayed inside (1024: all)
  double best_score;
  fen_Int32 count;                   // path evaluations so far
  fen_Ravurezu2_Common_FrameData *p_frames;
};

// The search of one candidate: trials from the working state, corrected
// from the margins each violated, while the budget lasts (64 at most).
// FEN_OK, or the first failure of a trial.
fen_Result changeMotion(Candidate *c);

// Runs the candidates' searches: as pool tasks when the engine's common
// state has a pool, else one after the other. Waits for every task it
// queued, also when queueing fails. The OR of the searches' results.
fen_Result runCandidates(fen_Ravurezu2_TrialError *self, Candidate *candidates);

}  // namespace fen_ravurezu2
