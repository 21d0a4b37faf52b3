// The TrialError search: candidates simulate the coming look-ahead frames,
// correct their targets from the margins they violate and try again.
#include "fen_raw_double.h"
#include "ravurezu2/fen_ravurezu2_internal.h"
#include "ravurezu2/fen_ravurezu2_trial_error_internal.h"

namespace fen_ravurezu2 {

namespace {

const fen_Int32 kAllInside = 1024;
const fen_Int32 kMaxIterations = 64;

auto &filter_ = checkedFilter<fen_Ravurezu2_TrialError_Filter, fen_Ravurezu2_TrialError_Filter_process>;

fen_Result simulateFrame(TrialState *t) {
  return fen_Ravurezu2_Common_deshakeWithPreprocess(&t->common, &filter_, &t->filters.x, &filter_, &t->filters.y,
                                                    &filter_, &t->filters.z);
}

struct TrialResult {
  fen_Int32 n;  // frames the path stayed inside (1024: all)
  double score;
  double res_x, res_y, res_z;  // target corrections
  TrialState first;            // the state after the trial's first frame
};

// The distance a unit change of target travels through a ramp of R frames
// in n + 1 frames.
double rampDivisor(fen_Int32 n, fen_Int32 R) {
  if (n + 1 < R) return (double)(n + 2) * (n + 1) / (2.0 * R);
  return (n + 2) - (R + 1) / 2.0;
}

double correction(double amount, double scale, fen_Int32 n, fen_Int32 R) {
  return amount == 0 ? 0.0 : scale * amount / rampDivisor(n, R);
}

bool timeIsUp(const fen_Ravurezu2_TrialError *engine) {
  fen_Int32 limit = engine->time_budget_usec;
  if (limit < 0) limit = frameTimeBudgetUsec(engine->common.fps);
  return limit > 0 && fen_Timer_get(const_cast<fen_Timer *>(&engine->timer)) > limit;
}

// Roll correction at the failing frame: towards the global horizon when it
// is known, else against the tilt of the crop edges on the violated sides.
double rollCorrection(const Candidate *c, const TrialState &t, const TrialResult &r) {
  const double scale = c->work.gain * c->work.roll_gain;
  const fen_Int32 R = t.filters.z.num_ramp;
  const fen_Ravurezu2_Common_FrameData *failing = dataAt(&t.common, -t.common.delay_num);
  if (failing->global_pos.is_roll_set) return correction(t.common.roll_left - failing->global_pos.roll, scale, r.n, R);

  const fen_RectFloat64 &o = t.common.out_rect;
  double x[4], y[4];
  const double cx[4] = {o.left, o.right, o.left, o.right}, cy[4] = {o.top, o.top, o.bottom, o.bottom};
  for (int k = 0; k < 4; ++k) fen_Mvec8Real_trans2DReal(&t.common.mvec, &x[k], &y[k], cx[k], cy[k]);
  const double left = fen_RawDouble_atan2(x[0] - x[2], y[2] - y[0]);
  const double top = fen_RawDouble_atan2(y[1] - y[0], x[1] - x[0]);
  const double right = fen_RawDouble_atan2(x[1] - x[3], y[3] - y[1]);
  const double bottom = fen_RawDouble_atan2(y[3] - y[2], x[3] - x[2]);
  double hi = 0.0, lo = 0.0;
  auto collect = [&](double a) {
    if (a > hi) hi = a;
    if (a < lo) lo = a;
  };
  if (r.res_x > 0) collect(right);
  if (r.res_x < 0) collect(left);
  if (r.res_y > 0) collect(bottom);
  if (r.res_y < 0) collect(top);
  if (hi * lo == 0) return correction(hi + lo, scale, r.n, R);
  return correction(t.common.roll_left, scale, r.n, R);  // edges tilted both ways
}

double score(const fen_Ravurezu2_TrialError *engine, const TrialState &t, fen_Int32 n) {
  const fen_Ravurezu2_TrialError_Filters &f = t.filters;
  const double rpl = engine->roll_penalty_length;
  if (engine->is_nearly_still) {
    const double r = rpl * f.z.pos_minus_output;
    return -(f.x.residual * f.x.residual + f.y.residual * f.y.residual) - r * r;
  }
  if (n < engine->search_length) {
    fen_RectFloat64 m;
    fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(&t.common.mvec, &t.common.in_rect, &t.common.out_rect, &m);
    double s = m.left < 1e30 ? m.left : 1e30;
    if (m.top < s) s = m.top;
    if (m.right < s) s = m.right;
    if (m.bottom < s) s = m.bottom;
    return s;
  }
  const double dx = t.common.is_tx_global_pos_set ? f.x.global_pos_minus_output : f.x.pos_minus_output;
  const double dy = t.common.is_ty_global_pos_set ? f.y.global_pos_minus_output : f.y.pos_minus_output;
  const double dr = rpl * (t.common.is_roll_global_pos_set ? f.z.global_pos_minus_output : f.z.pos_minus_output);
  return -(dx * dx + dy * dy) - dr * dr;
}

// One trial on a copy of the working state: simulates frames until the crop
// leaves the input area, the budget runs out or the look-ahead is covered.
fen_Result tryThis(Candidate *c, TrialResult *r) {
  fen_Result ret = FEN_OK;
  const fen_Ravurezu2_TrialError *engine = c->engine;
  TrialState t = c->work;
  r->res_x = r->res_y = r->res_z = 0.0;
  if (engine->delay0 < 0) {
    r->n = kAllInside;
    r->first = t;
  } else {
    c->count += 1;
    FEN_CHECK(ret, simulateFrame(&t), L_FAILED);
    r->first = t;
    for (fen_Int32 j = 0;; ++j) {
      if (!isConfined(&t.common, &t.common.mvec)) {
        fen_RectFloat64 m;
        r->n = j;
        FEN_CHECK(ret, fen_Ravurezu2_Common_calcPseudoCroppingMargin(&t.common, &m), L_FAILED);
        if (m.left < 0 || m.right < 0)
          r->res_x = correction((m.left < 0 ? m.left : 0) - (m.right < 0 ? m.right : 0), c->work.gain, j,
                                t.filters.x.num_ramp);
        if (m.top < 0 || m.bottom < 0)
          r->res_y = correction((m.top < 0 ? m.top : 0) - (m.bottom < 0 ? m.bottom : 0), c->work.gain, j,
                                t.filters.y.num_ramp);
        break;
      }
      if (timeIsUp(engine) || c->count >= engine->budget) {
        r->n = j;
        break;
      }
      if (j == engine->delay0) {
        r->n = kAllInside;
        break;
      }
      FEN_CHECK(ret, fen_Ravurezu2_Common_addMvec8Real(&t.common, nullptr), L_FAILED);
      c->count += 1;
      FEN_CHECK(ret, simulateFrame(&t), L_FAILED);
    }
  }
  {
    const fen_Ravurezu2_TrialError_Filters &w = c->work.filters;
    if (r->n < kAllInside &&
        (w.z.is_restart || r->res_x * w.x.adjustment < 0 || r->res_y * w.y.adjustment < 0))
      r->res_z = rollCorrection(c, t, *r);
  }
  r->score = score(engine, t, r->n);
  return ret;
L_FAILED:
  r->n = kAllInside;
  r->res_x = r->res_y = r->res_z = 0.0;
  return ret;
}

void applyCorrection(fen_Ravurezu2_TrialError_Filter *f, double amount, fen_Int32 depth) {
  if (!f->is_restart) {
    if (amount != 0) {
      f->is_restart = 1;
      f->num_ramp = depth;
    }
  } else {
    f->adjustment += amount;
  }
}

fen_Result task_change_motion_func(void *arg, const fen_PelContext *ctx) {
  return changeMotion(static_cast<Candidate *>(arg));
}

const fen_PelKernel kTaskChangeMotion = fen_PelKernelFor<task_change_motion_func>();
const fen_PelKernel *const task_change_motion = &kTaskChangeMotion;
const fen_Int32 NUM_EVENT = FEN_RAVUREZU2_TRIAL_ERROR_NUM_EVENT;

}  // namespace

fen_Result changeMotion(Candidate *c) {
  fen_Result ret = FEN_OK;
  const fen_Int32 budget = c->engine->budget;
  // The trial result lives with the candidate's task, not in shared storage.
  TrialResult r;
  for (fen_Int32 it = 0; it < kMaxIterations; ++it) {
    if (!((c->best_result > 0 ? c->best_result : 0) + c->count < budget)) break;
    FEN_CHECK(ret, tryThis(c, &r), L_EXIT);
    if (r.n > c->best_result || (r.n == c->best_result && r.score > c->best_score)) {
      c->best_result = r.n;
      c->best_score = r.score;
      c->best = r.first;
    }
    if (r.res_x == 0 && r.res_y == 0) break;
    applyCorrection(&c->work.filters.x, r.res_x, c->work.depth);
    applyCorrection(&c->work.filters.y, r.res_y, c->work.depth);
    applyCorrection(&c->work.filters.z, r.res_z, c->work.depth);
  }
L_EXIT:
  return ret;
}

fen_Result runCandidates(fen_Ravurezu2_TrialError *self, Candidate *candidates) {
  fen_Result ret = FEN_OK;
  Candidate *arg = candidates;
  fen_PelEvent a_event[NUM_EVENT] = {};
  fen_Int32 i = 0;
  if (self->common.p_pel == nullptr) {
    for (i = 0; i < NUM_EVENT; ++i) FEN_CHECK(ret, task_change_motion_func( arg + i, NULL ), L_EXIT);
    goto L_EXIT;
  }
  for (i = 0; i < NUM_EVENT; ++i)
    FEN_CHECK(ret, fen_Pel_enqueueTask( self->common.p_pel, task_change_motion, arg + i, 0, NULL, a_event + i ),
              L_EXIT_QUEUED);
  FEN_CHECK(ret, fen_Pel_waitForEvents( self->common.p_pel, NUM_EVENT, a_event ), L_EXIT_RELEASE);
  goto L_EXIT_RELEASE;
L_EXIT_QUEUED:
  // The candidates live in the caller's frame: the tasks already queued must
  // have run before it returns.
  if (i > 0) FEN_CHECK(ret, fen_Pel_waitForEvents( self->common.p_pel, i, a_event ), L_EXIT_RELEASE);
L_EXIT_RELEASE:
  for (i = 0; i < NUM_EVENT; ++i) {
    if (a_event[i] == 0) continue;
    FEN_CHECK(ret, fen_Pel_releaseEvent( self->common.p_pel, a_event[i] ), L_NEXT_EVENT);
  L_NEXT_EVENT:;
  }
L_EXIT:
  return ret;
}

}  // namespace fen_ravurezu2
