// Helpers shared by the camera-path algorithms (internal linkage only).
#pragma once

#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "fen_raw_double.h"
#include "ravurezu2/fen_ravurezu2_common.h"

namespace fen_ravurezu2 {

// Element i of the frame ring relative to its head: 0 the newest frame, 1
// the slot of the next one, -delay_num the frame leaving the delay line.
inline fen_Ravurezu2_Common_FrameData *dataAt(const fen_Ravurezu2_Common *c, fen_Int32 i) {
  return fen_ring::at(&c->buffer_mvec, i);
}

// Camera speeds below which the view counts as still, in radians per second,
// by no-movement level 0..7.
extern const double kNoMovementTable[8];

// Frame rates the filters can be sized for: the line fit needs two samples
// (1 fps) and its ring must fit the arena share of the buffer-size formulas.
inline bool isFrameRateValid(double fps) { return fps >= 1.0 && fps <= 960.0; }
inline bool isLevelValid(fen_Int32 level) { return level >= 0 && level <= 7; }

// The focal length used for a requested one: a positive finite value as it
// is, anything else 0.8 times the larger input side once the sizes are
// known (-1 before, which init resolves).
inline double resolveFocalLength(double f_len, fen_Int32 in_width, fen_Int32 in_height) {
  if (f_len > 0.0 && isfinite(f_len)) return f_len;
  if (in_width < 1 || in_height < 1) return -1.0;
  return 0.8 * (double)(in_width > in_height ? in_width : in_height);
}

// Sample `back` frames before slot `head` of a filter's ring of `size`.
inline double &ringSample(double *ring, fen_Int32 size, fen_Int32 head, fen_Int64 back) {
  const fen_Int64 k = ((fen_Int64)head - back) % size;
  return ring[k < 0 ? k + size : k];
}

// Population standard deviation of the n samples from slot `head` backwards
// (the ring wraps, so samples may count again); 0 for n below 1.
inline double ringStddev(double *ring, fen_Int32 size, fen_Int32 head, fen_Int32 n) {
  if (n < 1) return 0.0;
  double sum = 0.0, sum2 = 0.0;
  for (fen_Int32 k = 0; k < n; ++k) sum += ringSample(ring, size, head, k);
  const double mean = sum / n;
  for (fen_Int32 k = 0; k < n; ++k) {
    const double d = ringSample(ring, size, head, k) - mean;
    sum2 += d * d;
  }
  return fen_RawDouble_sqrt(sum2 / n);
}

// Returns an arena block and clears the pointer once the arena took it.
template <typename T>
fen_Result releaseBlock(fen_Env *p_env, T **pp) {
  fen_Result ret = FEN_OK;
  if (*pp != nullptr) {
    FEN_CHECK(ret, fen_free(p_env, *pp), L_EXIT);
    *pp = nullptr;
  }
L_EXIT:
  return ret;
}

// The no-movement thresholds of an engine from its level: the table's
// speed v per frame, v f_len / fps pixels on x and y, v / fps radians in roll.
template <typename Engine>
void setNoMovementThresholds(Engine *self) {
  const double v = kNoMovementTable[self->no_movement_level];
  self->threshold_x = self->threshold_y = v * self->common.f_len / self->common.fps;
  self->threshold_roll = v / self->common.fps;
}

// The engines' setters: a rate outside 1 to 960 fps or a level outside 0
// to 7 is refused (FEN_ERROR_PARAM, nothing changed); otherwise it is
// stored and derive(self) works out what depends on it.
template <typename Engine, typename Derive>
fen_Result storeFrameRate(Engine *self, double fps, Derive derive) {
  FEN_REQUIRE(isFrameRateValid(fps), FEN_ERROR_PARAM);
  self->common.fps = fps;
  derive(self);
  return FEN_OK;
}
template <typename Engine, typename Derive>
fen_Result storeLevel(Engine *self, fen_Int32 Engine::*field, fen_Int32 level, Derive derive) {
  FEN_REQUIRE(isLevelValid(level), FEN_ERROR_PARAM);
  self->*field = level;
  derive(self);
  return FEN_OK;
}
template <typename Engine>
void nothingDerived(Engine *) {}

// A per-axis callback over a filter's own step, reporting its failure.
template <typename Filter, fen_Result (*Step)(Filter *, double *, double, double, fen_Int32, double)>
fen_Result checkedFilter(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                         double global_pos) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, Step(static_cast<Filter *>(p_filter), p_dst, src, pos, is_global_pos_set, global_pos), L_EXIT);
L_EXIT:
  return ret;
}

inline double widthOf(const fen_RectFloat64 &r) { return r.right - r.left; }
inline double heightOf(const fen_RectFloat64 &r) { return r.bottom - r.top; }

// Shift of a homography: (m2 / m8, m5 / m8).
inline double shiftX(const fen_Mvec8Real &m) { return m.m[2] / m.m[8]; }
inline double shiftY(const fen_Mvec8Real &m) { return m.m[5] / m.m[8]; }

// The pure camera rotation with H's roll and shift (in place allowed).
void makeItRotation(const fen_Ravurezu2_Common *c, fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src);

// Whether the output polygon mapped through m stays inside the input polygon.
bool isConfined(const fen_Ravurezu2_Common *c, const fen_Mvec8Real *m);

// The camera's stillness from the spreads of the x, y and roll filters
// against the no-movement thresholds: still when every spread is below its
// threshold, nearly still when below four times it.
struct Stillness {
  bool still, nearly_still;
};
inline Stillness stillness(double spread_x, double spread_y, double spread_roll, double threshold_x,
                           double threshold_y, double threshold_roll) {
  return {spread_x < threshold_x && spread_y < threshold_y && spread_roll < threshold_roll,
          spread_x < 4 * threshold_x && spread_y < 4 * threshold_y && spread_roll < 4 * threshold_roll};
}

// The inverse zoom of the frame leaving the delay line and of the one before.
inline double outputInvZoom(const fen_Ravurezu2_Common *c, fen_Int32 older = 0) {
  return dataAt(c, -c->delay_num - older)->inv_zoom;
}

// Construct of an engine that is `common` followed by plain records: the
// whole engine zeroed, the common state constructed, 30 fps, p_env stored.
template <typename Engine>
fen_Result constructEngine(Engine *self, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  memset(self, 0, sizeof(*self));
  FEN_CHECK(ret, fen_construct_Ravurezu2_Common(&self->common, p_env), L_EXIT);
  self->common.fps = 30.0;
  self->p_env = p_env;
L_EXIT:
  return ret;
}

// Init of the common state of such an engine for a delay, keeping num_mvec
// look-ahead frames.
template <typename Engine>
fen_Result initCommon(Engine *self, fen_Int32 in_width, fen_Int32 in_height, fen_Int32 out_width,
                      fen_Int32 out_height, fen_Int32 delay_num, fen_Int32 num_mvec) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, delay_num >= 0 && delay_num <= FEN_RAVUREZU2_MAX_DELAY, FEN_ERROR_PARAM, L_EXIT);
  self->common.delay_num = delay_num;
  FEN_CHECK(ret, fen_destruct_Ravurezu2_Common(&self->common), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Common_init(&self->common, in_width, in_height, out_width, out_height, num_mvec),
            L_EXIT);
L_EXIT:
  return ret;
}

// Buffer size of an engine with no arrays of its own: the common state for
// max(n, num_mvec) frames plus 16384; 0 for n outside 0..FEN_RAVUREZU2_MAX_DELAY.
inline fen_Int32 simpleEngineBufferSize(fen_Int32 n, fen_Int32 num_mvec) {
  if (n < 0 || n > FEN_RAVUREZU2_MAX_DELAY) return 0;
  return fen_Ravurezu2_Common_getBufferSize(n > num_mvec ? n : num_mvec) + 16384;
}

}  // namespace fen_ravurezu2
