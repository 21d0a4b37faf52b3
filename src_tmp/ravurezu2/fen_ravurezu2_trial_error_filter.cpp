// The TrialError per-axis filter: a least-squares line fit over the
// per-frame motions around the frame leaving the delay line, and a ramp of
// the output towards a target.
#include "fen_raw_double.h"
#include "ravurezu2/fen_ravurezu2_internal.h"
#include "ravurezu2/fen_ravurezu2_trial_error.h"

namespace {

// Samples enter the fit in Q15 (times 32768, truncated to an integer). A
// per-frame motion beyond 2^17 pixels or radians is clamped first, so that
// no sum of the fit can overflow; real motions are far below it.
const double kSampleLimit = 131072.0;

fen_Int64 toFixed(double sample) {
  if (!(sample == sample)) return 0;
  if (sample > kSampleLimit) sample = kSampleLimit;
  if (sample < -kSampleLimit) sample = -kSampleLimit;
  return (fen_Int64)(sample * 32768.0);
}

double &sampleAt(fen_Ravurezu2_TrialError_Filter *f, fen_Int64 back) {
  return fen_ravurezu2::ringSample(f->p_ring, f->size, f->head, back);
}

fen_Result releaseRing(fen_Ravurezu2_TrialError_Filter *self) {
  return fen_ravurezu2::releaseBlock(self->p_env, &self->p_ring);
}

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_TrialError_Filter_getBufferSize(fen_Int32 n) { return 8 * (n > 65 ? n : 65) + 16456; }

fen_Result fen_construct_Ravurezu2_TrialError_Filter(fen_Ravurezu2_TrialError_Filter *self, fen_Env *p_env) {
  memset(self, 0, sizeof(*self));
  self->p_env = p_env;
  self->num_fit = 65;
  self->num_ramp = 2;
  self->size = -1;
  return FEN_OK;
}

fen_Result fen_destruct_Ravurezu2_TrialError_Filter(fen_Ravurezu2_TrialError_Filter *self) {
  return releaseRing(self);
}

fen_Result fen_Ravurezu2_TrialError_Filter_init(fen_Ravurezu2_TrialError_Filter *self, double value) {
  fen_Result ret = FEN_OK;
  const fen_Int64 size = (fen_Int64)(self->delay > self->num_fit ? self->delay : self->num_fit) + 9;
  fen_Int64 sx = 0, sxx = 0;
  FEN_CHECK_COND(ret, self->num_fit >= 2 && self->delay >= 0 && size <= 0x10000000, FEN_ERROR_PARAM, L_EXIT);
  if (self->p_ring != nullptr && self->size != size) FEN_CHECK(ret, releaseRing(self), L_EXIT);
  self->size = (fen_Int32)size;
  if (self->p_ring == nullptr) {
    FEN_CHECK_VALUE(ret,
                    (self->p_ring = static_cast<double *>(fen_malloc(self->p_env, 8u * (fen_Uint32)size))) != NULL,
                    FEN_ERROR_MALLOC, L_EXIT);
    memset(self->p_ring, 0, 8u * (fen_Uint32)size);
  }
  self->head = 0;
  self->is_restart = 0;
  self->value = 0.0;
  self->start = 0.0;

  // The fit window ends half a fit before the newest sample where the delay
  // allows, centring it on the frame that leaves the delay line.
  self->abscissa = self->delay;
  self->offset = 0;
  if (self->num_fit / 2 < self->delay) {
    self->offset = (self->delay - self->num_fit / 2) / 2;
    self->abscissa = self->delay - self->offset;
  }
  for (fen_Int32 k = 0; k < self->num_fit; ++k) {
    const fen_Int64 a = (fen_Int64)self->abscissa - k;
    sx += a;
    sxx += a * a;
  }
  self->n = self->num_fit;
  self->sxx = sxx;
  self->neg_sx = -sx;
  self->det = self->n * sxx - sx * sx;
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_TrialError_Filter_clear(fen_Ravurezu2_TrialError_Filter *self) {
  if (self->p_ring != nullptr) memset(self->p_ring, 0, 8u * (fen_Uint32)self->size);
  self->value = 0.0;
  self->start = 0.0;
  self->head = 0;
  self->is_restart = 0;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_TrialError_Filter_preprocess(fen_Ravurezu2_TrialError_Filter *self, double src, double pos,
                                                     fen_Int32 is_global_pos_set, double global_pos) {
  FEN_REQUIRE(self->p_ring != nullptr, FEN_ERROR_STATE);
  if (self->count == 0)
    for (fen_Int32 i = 0; i < self->size; ++i) self->p_ring[i] = src;
  sampleAt(self, 0) = src;
  if (self->count < self->delay) {
    self->head = (self->head + 1) % self->size;
    self->count += 1;
    return FEN_OK;
  }

  // The line through the window, read at abscissa 0.
  fen_Int64 sy = 0, sxy = 0;
  for (fen_Int32 k = 0; k < self->num_fit; ++k) {
    const fen_Int64 y = toFixed(sampleAt(self, (fen_Int64)self->offset + k));
    sy += y;
    sxy += y * ((fen_Int64)self->abscissa - k);
  }
  self->fit = ((double)sy * (double)self->sxx + (double)sxy * (double)self->neg_sx) / ((double)self->det * 32768.0);

  self->stddev = fen_ravurezu2::ringStddev(self->p_ring, self->size, self->head, self->num_stddev);
  if (self->count == self->delay) self->value = self->fit;
  self->count += 1;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_TrialError_Filter_process(fen_Ravurezu2_TrialError_Filter *self, double *p_dst, double src,
                                                  double pos, fen_Int32 is_global_pos_set, double global_pos) {
  FEN_REQUIRE(self->p_ring != nullptr, FEN_ERROR_STATE);
  const double e = sampleAt(self, self->delay);
  if (self->is_restart) {
    self->start = self->value;
    self->target = self->fit + self->adjustment;
    self->step = 1;
    self->is_restart = 0;
  } else if (self->step < self->num_ramp) {
    self->step += 1;  // beyond the ramp the step no longer matters
  }
  const double h =
      self->step < self->num_ramp ? self->start + (self->target - self->start) * self->step / self->num_ramp
                                  : self->target;
  self->value = h;
  self->residual = e - h;
  self->pos_minus_output = pos - h;
  self->global_pos_minus_output = global_pos - h;
  if (p_dst != nullptr) *p_dst = h;
  self->head = (self->head + 1) % self->size;
  return FEN_OK;
}

}  // extern "C"
