// The MidRange camera-path algorithm.
#include "fen_raw_double.h"
#include "ravurezu2/fen_ravurezu2_internal.h"
#include "ravurezu2/fen_ravurezu2_mid_range.h"

using namespace fen_ravurezu2;

namespace {

const fen_Int32 kFilterBytes = 16640;
const fen_Int32 kRingSize = 32;

// By fix level 0..7, at 30 fps.
const double kGain[8] = {1.8, 1.8, 1.8, 1.8, 1.775, 1.75, 1.725, 1.7};
const fen_Int32 kShiftWindow[8] = {9, 9, 9, 9, 10, 10, 11, 11};
const fen_Int32 kRollWindow[8] = {4, 4, 4, 4, 4, 4, 5, 5};

fen_Int32 ringSizeFor(fen_Int32 delay) { return delay + 1 > kRingSize ? delay + 1 : kRingSize; }

double &sampleAt(fen_Ravurezu2_MidRange_Filter *f, fen_Int32 back) {
  return ringSample(f->p_ring, f->size, f->head, back);
}

void setFixLevelParams(fen_Ravurezu2_MidRange *self) {
  const fen_Int32 L = self->fix_level;
  const double f = self->common.fps;
  fen_Ravurezu2_MidRange_Filter *filters[3] = {&self->filter_x, &self->filter_y, &self->filter_z};
  for (fen_Ravurezu2_MidRange_Filter *p : filters) {
    p->gain = kGain[L] * 30.0 / f;
    p->decay = 1.0 - 3.0 / f;
    p->hold_decay = 0.0;
  }
  self->filter_x.num = self->filter_y.num = (fen_Int32)(f * kShiftWindow[L] / 30.0);
  self->filter_z.num = (fen_Int32)(f * kRollWindow[L] / 30.0);
  self->filter_z.hold_decay = 1.0 - 1.5 / f;
}

auto &filter_ = checkedFilter<fen_Ravurezu2_MidRange_Filter, fen_Ravurezu2_MidRange_Filter_process>;
auto &filter_z_ = checkedFilter<fen_Ravurezu2_MidRange_Filter, fen_Ravurezu2_MidRange_Filter_processZ>;

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_MidRange_Filter_getBufferSize(void) { return kFilterBytes; }

fen_Int32 fen_Ravurezu2_MidRange_getBufferSize(fen_Int32 n) {
  if (n < 0 || n > FEN_RAVUREZU2_MAX_DELAY) return 0;
  // A delay beyond the ring's 32 samples lengthens the filters' rings.
  const fen_Int32 longer_ring = 8 * (ringSizeFor(n) - kRingSize);
  return 3 * (kFilterBytes + longer_ring) + simpleEngineBufferSize(n, FEN_RAVUREZU2_MID_RANGE_DELAY_MAX);
}

fen_Result fen_construct_Ravurezu2_MidRange_Filter(fen_Ravurezu2_MidRange_Filter *self, fen_Env *p_env) {
  memset(self, 0, sizeof(*self));
  self->p_env = p_env;
  self->num = 12;
  self->gain = 1.0;
  self->decay = 1.0;
  self->size = kRingSize;
  return FEN_OK;
}

fen_Result fen_destruct_Ravurezu2_MidRange_Filter(fen_Ravurezu2_MidRange_Filter *self) {
  return releaseBlock(self->p_env, &self->p_ring);
}

fen_Result fen_Ravurezu2_MidRange_Filter_init(fen_Ravurezu2_MidRange_Filter *self, double margin) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_destruct_Ravurezu2_MidRange_Filter(self), L_EXIT);
  self->size = ringSizeFor(self->delay);
  FEN_CHECK_VALUE(ret, (self->p_ring = static_cast<double *>(fen_malloc(self->p_env, 8u * (fen_Uint32)self->size))) != NULL,
                  FEN_ERROR_MALLOC, L_EXIT);
  memset(self->p_ring, 0, 8u * (fen_Uint32)self->size);
  self->head = 0;
  self->margin = margin;
  self->held = 0.0;
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_MidRange_Filter_process(fen_Ravurezu2_MidRange_Filter *self, double *p_dst, double src,
                                                double pseudo_center, fen_Int32 is_global_pos_set,
                                                double global_pos) {
  FEN_REQUIRE(self->p_ring != nullptr, FEN_ERROR_STATE);
  const double pos = pseudo_center;
  double out;
  sampleAt(self, 0) = src;
  if (self->is_bypass) {
    out = sampleAt(self, self->delay);
    self->head = (self->head + 1) % self->size;
  } else {
    // Mid-range of the weighted recent samples.
    double c = 0.0;
    if (self->num > 0) {
      double hi = -1e10, lo = 1e10, w = 1.0;
      for (fen_Int32 k = 0; k < self->num; ++k) {
        const double v = sampleAt(self, k) * w;
        if (v > hi) hi = v;
        if (v < lo) lo = v;
        w *= self->decay;
      }
      c = (hi + lo) / 2.0;
    }
    // Near the centre about a third of the mid-range, damped by the held
    // amplitude; towards the margin the position itself, pulling the path back.
    const double abs_c = c < 0 ? -c : c;
    const double decayed = self->held * self->hold_decay;
    self->held = abs_c > decayed ? abs_c : decayed;
    const double t = fabs(pos / self->margin);
    const double e = (fen_RawDouble_exp(self->gain * t) - 1.0) * fabs(self->held / self->margin);
    const double den = e + t > 1e-6 ? e + t : 1e-6;
    out = (c * t / 3.0 + e * pos) / den;
    if (self->is_pull) out += (pos - out) * 0.03125;
    self->head = (self->head + 1) % self->size;
    out = (out + self->prev) / 2.0;
  }
  self->prev = out;
  if (p_dst != nullptr) *p_dst = out;

  // From the slot at the new head backwards.
  self->stddev = ringStddev(self->p_ring, self->size, self->head, self->num_stddev);
  return FEN_OK;
}

fen_Result fen_Ravurezu2_MidRange_Filter_processZ(fen_Ravurezu2_MidRange_Filter *self, double *p_dst, double src,
                                                 double pseudo_center, fen_Int32 is_global_pos_set,
                                                 double global_pos) {
  fen_Ravurezu2_MidRange_Filter_process(self, p_dst, src, pseudo_center, is_global_pos_set, global_pos);
  return FEN_OK;
}

fen_Result fen_construct_Ravurezu2_MidRange(fen_Ravurezu2_MidRange *self, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, constructEngine(self, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Ravurezu2_MidRange_Filter(&self->filter_x, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Ravurezu2_MidRange_Filter(&self->filter_y, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Ravurezu2_MidRange_Filter(&self->filter_z, p_env), L_EXIT);
  self->fix_level = 4;
L_EXIT:
  return ret;
}

fen_Result fen_destruct_Ravurezu2_MidRange(fen_Ravurezu2_MidRange *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_destruct_Ravurezu2_Common(&self->common), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Ravurezu2_MidRange_Filter(&self->filter_x), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Ravurezu2_MidRange_Filter(&self->filter_y), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Ravurezu2_MidRange_Filter(&self->filter_z), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_MidRange_setFrameRate(fen_Ravurezu2_MidRange *self, double fps) {
  return storeFrameRate(self, fps, setFixLevelParams);
}

fen_Result fen_Ravurezu2_MidRange_setFixLevel(fen_Ravurezu2_MidRange *self, fen_Int32 level) {
  return storeLevel(self, &fen_Ravurezu2_MidRange::fix_level, level, setFixLevelParams);
}

fen_Result fen_Ravurezu2_MidRange_setNoMovementLevel(fen_Ravurezu2_MidRange *self, fen_Int32 level) {
  return storeLevel(self, &fen_Ravurezu2_MidRange::no_movement_level, level,
                    setNoMovementThresholds<fen_Ravurezu2_MidRange>);
}

fen_Result fen_Ravurezu2_MidRange_init(fen_Ravurezu2_MidRange *self, fen_Int32 in_width, fen_Int32 in_height,
                                       fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num) {
  fen_Result ret = FEN_OK;
  double margin;
  self->filter_x.delay = self->filter_y.delay = self->filter_z.delay = delay_num;
  FEN_CHECK(ret,
            initCommon(self, in_width, in_height, out_width, out_height, delay_num, FEN_RAVUREZU2_MID_RANGE_DELAY_MAX),
            L_EXIT);
  margin = out_height < out_width ? (in_width - out_width) / 2.0 : (in_height - out_height) / 2.0;
  FEN_CHECK(ret, fen_Ravurezu2_MidRange_Filter_init(&self->filter_x, margin), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_MidRange_Filter_init(&self->filter_y, margin), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_MidRange_Filter_init(&self->filter_z, FEN_RAW_DOUBLE_PI / 16), L_EXIT);
  setFixLevelParams(self);
  self->filter_x.num_stddev = self->filter_y.num_stddev = self->filter_z.num_stddev =
      (fen_Int32)(self->common.fps * 16.0 / 30.0);
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_MidRange_deshake(fen_Ravurezu2_MidRange *self, fen_Mvec8Real *p_dst,
                                          const fen_Mvec8Real *p_mvec_src) {
  fen_Result ret = FEN_OK;
  const fen_Ravurezu2_MidRange_Filter saved_x = self->filter_x, saved_y = self->filter_y, saved_z = self->filter_z;
  fen_Ravurezu2_Common common0;
  if (p_mvec_src == nullptr) goto L_OUTPUT;
  self->filter_x.is_bypass = self->filter_y.is_bypass = self->filter_z.is_bypass = 0;
  self->filter_z.is_pull = 0;
  FEN_CHECK(ret, fen_Ravurezu2_Common_addMvec8Real( &self->common, p_mvec_src ), L_EXIT);
  common0 = self->common;
  FEN_CHECK(ret, fen_Ravurezu2_Common_deshake( &self->common, &filter_, &self->filter_x, &filter_, &self->filter_y, &filter_z_, &self->filter_z ), L_EXIT);
  {
    const Stillness st = stillness(self->filter_x.stddev, self->filter_y.stddev, self->filter_z.stddev,
                                   self->threshold_x, self->threshold_y, self->threshold_roll);
    const bool still = st.still, small = st.nearly_still;
    if (still || small) {
      // Again from the same start, passing the delayed motion through.
      self->common = common0;
      self->filter_x = saved_x;
      self->filter_y = saved_y;
      self->filter_z = saved_z;
      self->filter_x.is_bypass = self->filter_y.is_bypass = still;
      self->filter_z.is_pull = small;
      FEN_CHECK(ret, fen_Ravurezu2_Common_deshake( &self->common, &filter_, &self->filter_x, &filter_, &self->filter_y, &filter_z_, &self->filter_z ), L_EXIT);
    }
  }
  FEN_CHECK(ret, fen_Ravurezu2_Common_confine( &self->common, 0.1 ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Common_finalizeFrame( &self->common ), L_EXIT);
L_OUTPUT:
  *p_dst = self->common.mvec;
L_EXIT:
  return ret;
}

}  // extern "C"
