// The TrialError engine: set-up and the per-frame step around the search.
#include "fen_raw_double.h"
#include "ravurezu2/fen_ravurezu2_internal.h"
#include "ravurezu2/fen_ravurezu2_position_checker.h"
#include "ravurezu2/fen_ravurezu2_trial_error_internal.h"

using namespace fen_ravurezu2;

namespace {

const fen_Int32 kBudget[8] = {1, 64, 128, 192, 256, 384, 512, 1073741824};
const fen_Int32 kAllInside = 1024;

// Path evaluations per candidate: the fix level's.
void setBudget(fen_Ravurezu2_TrialError *self) { self->budget = kBudget[self->fix_level]; }

fen_Int32 delay0For(fen_Int32 delay_num) {
  return delay_num - 1 < FEN_RAVUREZU2_TRIAL_ERROR_MAX_DELAY0 ? delay_num - 1 : FEN_RAVUREZU2_TRIAL_ERROR_MAX_DELAY0;
}

// Frame slots of the longest ring any algorithm keeps for the delay n
// (max(num_mvec, n) + 2; PositionChecker keeps the most look-ahead of the
// others): the candidates copy whichever ring the common state has, and it
// survives a switch of algorithm.
fen_Int64 longestRingFor(fen_Int32 n) {
  fen_Int64 slots = (fen_Int64)n + delay0For(n);
  if (slots < FEN_RAVUREZU2_POSITION_CHECKER_DELAY_MAX) slots = FEN_RAVUREZU2_POSITION_CHECKER_DELAY_MAX;
  return slots + 2;
}

void forEachFilter(fen_Ravurezu2_TrialError *self, void (*fn)(fen_Ravurezu2_TrialError_Filter *, fen_Int32),
                   fen_Int32 value) {
  fn(&self->filters.x, value);
  fn(&self->filters.y, value);
  fn(&self->filters.z, value);
}

// The filters' preprocess as a per-axis callback (it writes no output).
fen_Result preprocessStep(fen_Ravurezu2_TrialError_Filter *f, double *p_dst, double src, double pos,
                          fen_Int32 is_global_pos_set, double global_pos) {
  return fen_Ravurezu2_TrialError_Filter_preprocess(f, src, pos, is_global_pos_set, global_pos);
}
auto &filter_preprocess_ = checkedFilter<fen_Ravurezu2_TrialError_Filter, preprocessStep>;

fen_Result releaseCandidateFrames(fen_Ravurezu2_TrialError *self) {
  const fen_Result ret = releaseBlock(self->p_env, &self->p_candidate_frames);
  if (self->p_candidate_frames == nullptr) self->candidate_ring_size = 0;
  return ret;
}

// One frame ring per candidate, as long as the common state's.
fen_Result allocateCandidateFrames(fen_Ravurezu2_TrialError *self) {
  fen_Result ret = FEN_OK;
  const fen_Int32 slots = self->common.buffer_mvec.size;
  const fen_Int64 bytes =
      (fen_Int64)FEN_RAVUREZU2_TRIAL_ERROR_NUM_EVENT * slots * (fen_Int64)sizeof(fen_Ravurezu2_Common_FrameData);
  if (self->p_candidate_frames != nullptr && self->candidate_ring_size == slots) goto L_EXIT;
  FEN_CHECK(ret, releaseCandidateFrames(self), L_EXIT);
  FEN_CHECK_COND(ret, bytes > 0 && bytes <= 0xFFFFFFFFll, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK_VALUE(ret,
                  (self->p_candidate_frames = static_cast<fen_Ravurezu2_Common_FrameData *>(
                       fen_malloc(self->p_env, (fen_Uint32)bytes))) != NULL,
                  FEN_ERROR_MALLOC, L_EXIT);
  self->candidate_ring_size = slots;
L_EXIT:
  return ret;
}

// The six candidates of a frame: the same state with different targets on x
// and y (keep, none, restart at the current value, the line fit, twice and
// half the line fit); the roll target of all six levels out 1/32 of the roll
// against the global horizon.
void prepareCandidates(fen_Ravurezu2_TrialError *self, Candidate *c, fen_Int32 depth) {
  const size_t ring_bytes = (size_t)self->candidate_ring_size * sizeof(fen_Ravurezu2_Common_FrameData);
  const double roll_fit = (self->common.roll - dataAt(&self->common, 0)->global_pos.roll) / 32.0;
  for (fen_Int32 i = 0; i < FEN_RAVUREZU2_TRIAL_ERROR_NUM_EVENT; ++i) {
    Candidate &k = c[i];
    k.engine = self;
    k.p_frames = self->p_candidate_frames + (size_t)i * self->candidate_ring_size;
    memcpy(k.p_frames, self->common.buffer_mvec.p_data, ring_bytes);
    k.work.common = self->common;
    k.work.common.buffer_mvec.p_data = k.p_frames;
    k.work.filters = self->filters;
    k.work.roll_gain = self->roll_gain;
    k.work.gain = self->gain;
    k.work.depth = depth;
    k.best_result = -1;
    k.best_score = -1e20;
    k.count = 0;
    fen_Ravurezu2_TrialError_Filter *fx = &k.work.filters.x, *fy = &k.work.filters.y, *fz = &k.work.filters.z;
    fz->fit = roll_fit;
    switch (i) {
      case 0: fx->fit = fx->value; fy->fit = fy->value; break;
      case 1: fx->fit = 0.0; fy->fit = 0.0; break;
      case 2: fx->fit = fx->value; fy->fit = fy->value; break;
      case 3: break;
      case 4: fx->fit *= 2.0; fy->fit *= 2.0; break;
      default: fx->fit *= 0.5; fy->fit *= 0.5; break;
    }
    if (i != 0) {
      fx->is_restart = fy->is_restart = fz->is_restart = 1;
      fx->num_ramp = fy->num_ramp = fz->num_ramp = depth;
    }
  }
}

// The candidate with the longest stay inside, then the best score; earlier
// candidates win exact ties. -1 when none evaluated a path.
fen_Int32 chooseCandidate(const Candidate *c) {
  fen_Int32 chosen = -1, result = -1;
  double best = -1e20;
  for (fen_Int32 i = 0; i < FEN_RAVUREZU2_TRIAL_ERROR_NUM_EVENT; ++i) {
    if (c[i].best_result > result || (c[i].best_result == result && c[i].best_score > best)) {
      chosen = i;
      result = c[i].best_result;
      best = c[i].best_score;
    }
  }
  return chosen;
}

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_TrialError_getBufferSize(fen_Int32 n) {
  if (n < 0 || n > FEN_RAVUREZU2_MAX_DELAY) return 0;
  const fen_Int64 frames = FEN_RAVUREZU2_TRIAL_ERROR_NUM_EVENT * longestRingFor(n) *
                           (fen_Int64)sizeof(fen_Ravurezu2_Common_FrameData);
  const fen_Int64 size = 3 * (fen_Int64)fen_Ravurezu2_TrialError_Filter_getBufferSize(n) +
                         fen_Ravurezu2_Common_getBufferSize(n + (delay0For(n) > 0 ? delay0For(n) : 0)) + 16384 +
                         fen_Heap2_getBlockSize((fen_Uint32)frames);
  return size > 0x7FFFFFFF ? 0 : (fen_Int32)size;
}

fen_Result fen_construct_Ravurezu2_TrialError(fen_Ravurezu2_TrialError *self, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, constructEngine(self, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Ravurezu2_TrialError_Filter(&self->filters.x, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Ravurezu2_TrialError_Filter(&self->filters.y, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Ravurezu2_TrialError_Filter(&self->filters.z, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Timer(&self->timer, p_env), L_EXIT);
  self->gain = 0.3;
  self->roll_gain = 0.3;
  self->fix_level = 4;
  setBudget(self);
  self->time_budget_usec = -1;
L_EXIT:
  return ret;
}

fen_Result fen_destruct_Ravurezu2_TrialError(fen_Ravurezu2_TrialError *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_destruct_Ravurezu2_Common(&self->common), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Ravurezu2_TrialError_Filter(&self->filters.x), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Ravurezu2_TrialError_Filter(&self->filters.y), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Ravurezu2_TrialError_Filter(&self->filters.z), L_EXIT);
  FEN_CHECK(ret, releaseCandidateFrames(self), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Timer(&self->timer), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_TrialError_setFrameRate(fen_Ravurezu2_TrialError *self, double fps) {
  return storeFrameRate(self, fps, setBudget);
}

fen_Result fen_Ravurezu2_TrialError_setFixLevel(fen_Ravurezu2_TrialError *self, fen_Int32 level) {
  return storeLevel(self, &fen_Ravurezu2_TrialError::fix_level, level, setBudget);
}

fen_Result fen_Ravurezu2_TrialError_setNoMovementLevel(fen_Ravurezu2_TrialError *self, fen_Int32 level) {
  return storeLevel(self, &fen_Ravurezu2_TrialError::no_movement_level, level,
                    setNoMovementThresholds<fen_Ravurezu2_TrialError>);
}

fen_Result fen_Ravurezu2_TrialError_init(fen_Ravurezu2_TrialError *self, fen_Int32 in_width, fen_Int32 in_height,
                                         fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, delay_num >= 0 && delay_num <= FEN_RAVUREZU2_MAX_DELAY, FEN_ERROR_PARAM, L_EXIT);
  self->search_length = (fen_Int32)(delay_num * 0.7);
  self->filters.x.delay = self->filters.y.delay = self->filters.z.delay = delay_num;
  self->delay0 = delay0For(delay_num);
  self->ramp_length = (fen_Int32)(self->delay0 * 0.5) > 1 ? (fen_Int32)(self->delay0 * 0.5) : 1;
  forEachFilter(self, [](fen_Ravurezu2_TrialError_Filter *f, fen_Int32 v) { f->num_ramp = v; }, self->ramp_length);
  FEN_CHECK(ret, initCommon(self, in_width, in_height, out_width, out_height, delay_num, self->delay0 + delay_num),
            L_EXIT);

  forEachFilter(self, [](fen_Ravurezu2_TrialError_Filter *f, fen_Int32 v) { f->num_fit = v; },
                (fen_Int32)(self->common.fps * 65.0 / 30.0));
  FEN_CHECK(ret, fen_Ravurezu2_TrialError_Filter_init(&self->filters.x, 0.0), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_TrialError_Filter_init(&self->filters.y, 0.0), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_TrialError_Filter_init(&self->filters.z, 0.0), L_EXIT);

  setNoMovementThresholds(self);
  forEachFilter(self, [](fen_Ravurezu2_TrialError_Filter *f, fen_Int32 v) { f->num_stddev = v; },
                (fen_Int32)(self->common.fps * 16.0 / 30.0));
  setBudget(self);
  self->roll_penalty_length = 2.0 * fen_RawDouble_hypot(out_width, out_height);
  self->is_still = self->is_nearly_still = 0;
  self->still_run = 0;
  self->still_roll_reference = 0.0;
  self->last_result = kAllInside;
  FEN_CHECK(ret, fen_Timer_init(&self->timer), L_EXIT);
  // Coming in through a switch of algorithm, the path is already full: the
  // search runs at once.
  self->num_frames = self->common.is_switching ? delay_num : 0;
  FEN_CHECK(ret, allocateCandidateFrames(self), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_TrialError_runTimer(fen_Ravurezu2_TrialError *self) { return fen_Timer_run(&self->timer); }

fen_Result fen_Ravurezu2_TrialError_deshake(fen_Ravurezu2_TrialError *self, fen_Mvec8Real *p_dst,
                                            const fen_Mvec8Real *p_mvec_src) {
  fen_Result ret = FEN_OK;
  fen_Ravurezu2_Common common0;
  Candidate candidates[FEN_RAVUREZU2_TRIAL_ERROR_NUM_EVENT];
  fen_Ravurezu2_TrialError_Filters &f = self->filters;
  fen_Int32 depth, chosen;
  if (p_mvec_src == nullptr) {
    *p_dst = self->common.mvec;
    goto L_EXIT;
  }
  FEN_CHECK(ret, fen_Timer_run( &self->timer ), L_EXIT);
  common0 = self->common;
  FEN_CHECK(ret, fen_Ravurezu2_Common_addMvec8Real( &self->common, p_mvec_src ), L_EXIT);
  FEN_CHECK(ret,
            fen_Ravurezu2_Common_deshakePreprocess( &self->common, &filter_preprocess_, &self->filters.x, &filter_preprocess_, &self->filters.y, &filter_preprocess_, &self->filters.z ),
            L_EXIT);
  if (self->num_frames < self->common.delay_num) {
    // The filters are still filling: only keep the crop inside.
    FEN_CHECK(ret, fen_Ravurezu2_Common_confine( &self->common, 0.1 ), L_EXIT);
    goto L_FINISH;
  }
  FEN_CHECK_COND(ret, self->p_candidate_frames != nullptr && self->candidate_ring_size == self->common.buffer_mvec.size,
                 FEN_ERROR_STATE, L_EXIT);

  {
    const Stillness st =
        stillness(f.x.stddev, f.y.stddev, f.z.stddev, self->threshold_x, self->threshold_y, self->threshold_roll);
    self->is_still = st.still;
    self->is_nearly_still = st.nearly_still;
  }
  f.x.adjustment = f.y.adjustment = f.z.adjustment = 0.0;
  {
    // Ramp depth: short after a frame whose chosen path soon left the area.
    const fen_Int32 last = self->last_result;
    const fen_Int32 L = last >= self->search_length || self->search_length <= 0
                            ? last
                            : (fen_Int32)((fen_Int64)last * last / self->search_length);
    depth = L > 1 ? L : 1;
    if (depth > self->ramp_length) depth = self->ramp_length;
  }
  prepareCandidates(self, candidates, depth);
  FEN_CHECK(ret, runCandidates(self, candidates), L_EXIT);

  chosen = chooseCandidate(candidates);
  if (chosen >= 0) {
    fen_Ravurezu2_Common_FrameData *own_frames = self->common.buffer_mvec.p_data;
    self->common = candidates[chosen].best.common;
    self->common.buffer_mvec.p_data = own_frames;
    self->filters = candidates[chosen].best.filters;
    self->last_result = candidates[chosen].best_result;
  } else {
    self->last_result = -1;
  }

  if (self->last_result == kAllInside && self->is_still && fabs(f.x.residual) < 4 * self->threshold_x &&
      fabs(f.y.residual) < 4 * self->threshold_y &&
      fabs(f.z.pos_minus_output - self->still_roll_reference) < 0.005) {
    // The camera stands still: keep the previous frame's view.
    FEN_CHECK(ret, fen_Ravurezu2_Common_forceNoMotion( &self->common, &common0 ), L_EXIT);
    self->common.failure_code |= FEN_RAVUREZU2_FAILURE_STILL;
    if (self->still_run == 0) self->still_roll_reference = f.z.pos_minus_output;
    self->still_run += 1;
  } else {
    self->still_run = 0;
    if (self->last_result < 1) FEN_CHECK(ret, fen_Ravurezu2_Common_confine( &self->common, 0.1 ), L_EXIT);
  }
L_FINISH:
  FEN_CHECK(ret, fen_Ravurezu2_Common_finalizeFrame( &self->common ), L_EXIT);
  *p_dst = self->common.mvec;
  self->num_frames += 1;
L_EXIT:
  ret |= fen_Timer_stop(&self->timer);
  return ret;
}

}  // extern "C"
