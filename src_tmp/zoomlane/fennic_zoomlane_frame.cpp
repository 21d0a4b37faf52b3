// The zoom preview interface: sensor input, the frame call and the queries.
#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "fen_raw_double.h"
#include "zoomlane/fen_zoomlane_internal.h"
#include "zoomlane/fennic_zoomlane_state.h"

namespace {

typedef fen_ZoomlaneInterface State;

constexpr double kGyroLimit = 3.0;
// Stored order of the IMU axes per code 0x00 .. 0x50: which argument each is.
constexpr int kImuOrder[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

State *stateOf(fennic_Zoomlane *handle) { return handle != nullptr ? *handle : nullptr; }

template <int N>
fen_Result writeSample(State *s, fen_ZoomlaneSampleRing<N> fen_ZoomlaneSensorBank::*ring, fen_Int32 hall_lens,
                       fen_Int64 t, const double *v) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Lock_lock( &s->sensor_lock ), L_EXIT);
  {
    fen_ZoomlaneSensorBank *bank = &s->sensor_banks[s->write_bank];
    fen_ZoomlaneSampleRing<N> *r = hall_lens >= 0 ? (fen_ZoomlaneSampleRing<N> *)&bank->hall[hall_lens] : &(bank->*ring);
    const fen_Int32 slot = r->counter % FEN_ZOOMLANE_RING_SLOTS;
    for (int k = 0; k < N; k++) r->v[k][slot] = r->v[k][slot + FEN_ZOOMLANE_RING_SLOTS] = v[k];
    r->t[slot] = r->t[slot + FEN_ZOOMLANE_RING_SLOTS] = t;
    // Only the newest 128 are ever read: the count may fold back.
    r->counter = r->counter < 0x40000000 ? r->counter + 1 : FEN_ZOOMLANE_RING_SLOTS + (slot + 1) % FEN_ZOOMLANE_RING_SLOTS;
  }
  FEN_CHECK(ret, fen_Lock_unlock( &s->sensor_lock ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result addImu(fennic_Zoomlane *handle, fen_ZoomlaneSampleRing<3> fen_ZoomlaneSensorBank::*ring, bool clamp,
                  fen_Int64 t, double x, double y, double z) {
  FEN_REQUIRE(handle != nullptr, FEN_ERROR_PARAM);
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_STATE);
  const double in[3] = {x, y, z};
  const int *order = kImuOrder[s->imu_code >> 4];
  double v[3];
  for (int k = 0; k < 3; k++) {
    v[k] = in[order[k]] * s->imu_sign[k];
    if (clamp) v[k] = v[k] < -kGyroLimit ? -kGyroLimit : v[k] > kGyroLimit ? kGyroLimit : v[k];
  }
  return writeSample<3>(s, ring, -1, t, v);
}

// Hands the newest (at most 128) samples of a ring, oldest first, to the
// engine and empties the ring.
fen_Result replayRing(fen_Zoomlane *engine, fen_ZoomlaneSampleRing<3> *r,
                      fen_Result (*add)(fen_Zoomlane *, fen_Int64, double, double, double)) {
  fen_Result ret = FEN_OK;
  const fen_Int32 n = r->counter;
  const fen_Int32 m = n < FEN_ZOOMLANE_RING_SLOTS ? n : FEN_ZOOMLANE_RING_SLOTS;
  const fen_Int32 start = (n - m) % FEN_ZOOMLANE_RING_SLOTS;
  r->counter = 0;
  for (fen_Int32 i = start; i < start + m; i++) FEN_CHECK(ret, add( engine, r->t[i], r->v[0][i], r->v[1][i], r->v[2][i] ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result replaySensors(State *s) {
  fen_Result ret = FEN_OK;
  fen_Int32 bank = 0;
  FEN_CHECK(ret, fen_Lock_lock( &s->sensor_lock ), L_EXIT);
  bank = s->write_bank;
  s->write_bank = 1 - bank;
  FEN_CHECK(ret, fen_Lock_unlock( &s->sensor_lock ), L_EXIT);
  // Writers now use the other bank: this one is read without the lock.
  FEN_CHECK(ret, replayRing( &s->engine, &s->sensor_banks[bank].gyro, fen_Zoomlane_addGyroscopeData ), L_EXIT);
  FEN_CHECK(ret, replayRing( &s->engine, &s->sensor_banks[bank].accel, fen_Zoomlane_addAccelerometerData ), L_EXIT);
L_EXIT:
  return ret;
}

// Binds a caller's descriptor (NULL: an empty image).
fen_Result bindImage(fen_Image *img, const fennic_ImageBufferEx *d, fen_Int32 format) {
  if (d == nullptr) return fen_Image_initWithPitch(img, 0, 0, nullptr, format);
  FEN_REQUIRE(d->width >= 0 && d->height >= 0, FEN_ERROR_PARAM);
  return fen_IF_initImageEx(img, d, format);
}

// Zone of a ratio: 0 from R0, 1 from R1, 2 from R2; -1 below R0.
fen_Int32 zoneOf(const State *s, double r) {
  const double *R = s->switching_ratio;
  if (!(r >= R[0])) return -1;
  return r < R[1] ? 0 : r < R[2] ? 1 : 2;
}

// The output shares no byte with a lens image, nor its planes with each
// other. A descriptor that does not bind is left to the frame's own
// refusal.
bool outputApart(const State *s, const fennic_ImageBufferEx *out, const fennic_ImageBufferEx *a,
                 const fennic_ImageBufferEx *b) {
  fen_Image o, in[2];
  fen_construct_Image(&o, nullptr);
  fen_construct_Image(&in[0], nullptr);
  fen_construct_Image(&in[1], nullptr);
  bool apart = true;
  if (!FEN_IS_ERROR(bindImage(&o, out, s->format))) {
    const fennic_ImageBufferEx *lens[2] = {a, b};
    const fen_Image *read[2] = {nullptr, nullptr};
    fen_Int32 n = 0;
    for (const fennic_ImageBufferEx *d : lens)
      if (d != nullptr && !FEN_IS_ERROR(bindImage(&in[n], d, s->format))) read[n] = &in[n], n++;
    fen_Image *written = &o;
    apart = fen_zoomlane::writesApart(&written, 1, read, n);
  }
  return apart;
}

bool sizeMatches(const State *s, const fennic_ImageBufferEx *d) {
  return d == nullptr || d->planes[0] == nullptr || (d->width == s->width && d->height == s->height);
}

// Colour fade of the frame: the intensity to apply, or a negative value
// when no correction is due.
fen_Result fadeIntensity(State *s, double x, double *p_intensity) {
  *p_intensity = -1.0;
  // No frame drawn yet: nothing to fade from.
  if (s->last_ratio == -1.0) return FEN_OK;
  const fen_Int32 z0 = zoneOf(s, s->last_ratio), z1 = zoneOf(s, x);
  FEN_REQUIRE(z0 >= 0 && z1 >= 0, FEN_ERROR_PARAM);
  if (z0 == z1) {
    if (s->ramp_pos > 0) *p_intensity = s->ramp[--s->ramp_pos];
  } else {
    s->ramp_pos = s->ramp_len;
    *p_intensity = s->ramp[s->ramp_len - 1];
  }
  return FEN_OK;
}

fen_Result drawAndFade(State *s, const fennic_ImageBufferEx *out, const fennic_ImageBufferEx *a,
                       const fennic_ImageBufferEx *b, double x) {
  fen_Result ret = FEN_OK;
  const double *R = s->switching_ratio;
  double intensity = -1.0;
  FEN_CHECK_COND(ret, x >= R[0], FEN_ERROR_PARAM, L_EXIT);
  {
    const fen_Int32 pair = x < s->pair_switch_ratio ? 0 : 1;
    const double lo = R[pair], hi = R[pair + 1];
    double v = (x - lo) / (hi - lo);
    if (v > 1.0) v = x / hi;
    FEN_CHECK(ret, bindImage( &s->lens_a_image, a, s->format ), L_EXIT);
    FEN_CHECK(ret, bindImage( &s->lens_b_image, b, s->format ), L_EXIT);
    FEN_CHECK(ret, bindImage( &s->out_image, out, s->format ), L_EXIT);
    FEN_CHECK(ret, fen_Zoomlane_zoom( &s->engine, &s->out_image, &s->lens_a_image, &s->lens_b_image, pair, v ), L_EXIT);
  }
  FEN_CHECK(ret, fadeIntensity( s, x, &intensity ), L_EXIT);
  if (intensity >= 0.0 && s->cc_enabled) {
    FEN_CHECK(ret, fen_ColorCorrection_setIntensity( &s->color_correction, (float)intensity ), L_EXIT);
    FEN_CHECK(ret, fen_ColorCorrection_fit( &s->color_correction, &s->out_image, &s->cc_reference ), L_EXIT);
    FEN_CHECK(ret, fen_ColorCorrection_apply( &s->color_correction, &s->out_image ), L_EXIT);
  }
  FEN_CHECK(ret, fen_Image_copy( &s->cc_reference, &s->out_image ), L_EXIT);
  s->last_ratio = x;
L_EXIT:
  return ret;
}

// Saturating, NaN to 0, as the target's conversion does.
fen_Int32 roundedInt(double v) {
  const double r = fen_RawDouble_round(v);
  if (r != r) return 0;
  return r >= 2147483647.0 ? 0x7FFFFFFF : r <= -2147483648.0 ? (fen_Int32)0x80000000 : (fen_Int32)r;
}

}  // namespace

extern "C" {

fen_Result fennic_Zoomlane_addGyroData(fennic_Zoomlane *handle, fen_Int64 t, double x, double y, double z) {
  return addImu(handle, &fen_ZoomlaneSensorBank::gyro, true, t, x, y, z);
}

fen_Result fennic_Zoomlane_addAccelerometerData(fennic_Zoomlane *handle, fen_Int64 t, double x, double y, double z) {
  return addImu(handle, &fen_ZoomlaneSensorBank::accel, false, t, x, y, z);
}

fen_Result fennic_Zoomlane_addHallData(fennic_Zoomlane *handle, fen_Int64 t, fen_Int32 lens, double x, double y) {
  FEN_REQUIRE(handle != nullptr && lens >= 0 && lens < FEN_ZOOMLANE_MAX_LENSES, FEN_ERROR_PARAM);
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_STATE);
  const double in[2] = {s->hall_code == 0x10 ? y : x, s->hall_code == 0x10 ? x : y};
  const double v[2] = {in[0] * s->hall_sign[0], in[1] * s->hall_sign[1]};
  return writeSample<2>(s, nullptr, lens, t, v);
}

fen_Result fennic_Zoomlane_zoomEx(fennic_Zoomlane *handle, const fennic_ImageBufferEx *output,
                                  const fennic_ImageBufferEx *lens_a, const fennic_ImageBufferEx *lens_b,
                                  double ratio) {
  fen_Result ret = FEN_OK, replay = FEN_OK;
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(s->started, FEN_ERROR_STATE);
  if (output != nullptr) FEN_REQUIRE(outputApart(s, output, lens_a, lens_b), FEN_ERROR_PARAM);
  FEN_REQUIRE(sizeMatches(s, output) && sizeMatches(s, lens_a) && sizeMatches(s, lens_b), FEN_ERROR_PARAM);
  // A failed replay is reported, and the frame still goes on.
  replay = replaySensors(s);
  for (fen_Int32 i = 0; i < s->lens_num; i++)
    FEN_CHECK(ret, fen_Zoomlane_setFrameProperty( &s->engine, i, s->frame_timestamp[i], s->exposure_time[i], s->rs_skew[i] ), L_EXIT);
  FEN_CHECK(ret, drawAndFade( s, output, lens_a, lens_b, ratio ), L_EXIT);
L_EXIT:
  return ret | replay;
}

fen_Result fennic_Zoomlane_getPointAfterZoom(fennic_Zoomlane *handle, fen_Int32 *p_found, double *p_x, double *p_y,
                                             fen_Int32 lens, double x, double y) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && p_found != nullptr && p_x != nullptr && p_y != nullptr, FEN_ERROR_PARAM);
  if (lens < 0 || lens > 2) return FEN_OK;
  const double r = s->last_ratio, *R = s->switching_ratio, m = s->pair_switch_ratio;
  const fen_Renderer2_Params *warp = &s->engine.warp_params, *zoom = &s->engine.zoom_params, *grid = nullptr;
  // Each lens by the grid that draws from it: the narrower lens of a pair
  // through the zoom grid, the wider one through the warp grid (lens 1 is
  // the narrower lens of pair 0 and the wider one of pair 1).
  if (lens == 2 && r >= R[2]) grid = zoom;
  else if (lens == 1 && r >= R[1]) grid = r < m ? zoom : warp;
  else if (lens == 0 && r < m) grid = warp;
  FEN_REQUIRE(grid != nullptr, FEN_ERROR_UNSUPPORTED);
  FEN_REQUIRE(grid->grid.num_x > 0 && grid->grid.num_y > 0, FEN_ERROR_STATE);
  return fen_Renderer2_Params_getDstPointFromSrcPoint(grid, p_found, p_x, p_y, x, y);
}

fen_Result fennic_Zoomlane_getZoomCropCorner(fennic_Zoomlane *handle, fen_Int32 *p_tl_x, fen_Int32 *p_tl_y,
                                             fen_Int32 *p_tr_x, fen_Int32 *p_tr_y, fen_Int32 *p_bl_x,
                                             fen_Int32 *p_bl_y, fen_Int32 *p_br_x, fen_Int32 *p_br_y) {
  State *s = stateOf(handle);
  fen_Int32 *outs[8] = {p_tl_x, p_tl_y, p_tr_x, p_tr_y, p_bl_x, p_bl_y, p_br_x, p_br_y};
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 *o : outs) FEN_REQUIRE(o != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(s->engine.zoom_source == 0 || s->engine.zoom_source == 1, FEN_ERROR_PARAM);
  const fen_Renderer2_Grid &g = (s->engine.zoom_source == 0 ? s->engine.warp_params : s->engine.zoom_params).grid;
  FEN_REQUIRE(g.num_x > 0 && g.num_y > 0, FEN_ERROR_STATE);
  const fen_Int64 nx = g.num_x, ny = g.num_y;
  const fen_Int64 nodes[4] = {0, nx - 1, nx * (ny - 1), nx * ny - 1};
  for (int k = 0; k < 4; k++) {
    *outs[2 * k] = roundedInt(g.p_src_x[nodes[k]]);
    *outs[2 * k + 1] = roundedInt(g.p_src_y[nodes[k]]);
  }
  return FEN_OK;
}

fen_Result fennic_Zoomlane_getFcode(fennic_Zoomlane *handle, fen_Int32 *p_code) {
  fen_Result ret = FEN_OK;
  fen_Int32 e = 0, c = 0;
  FEN_REQUIRE(handle != nullptr, FEN_ERROR_PARAM);
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && p_code != nullptr, FEN_ERROR_STATE);
  FEN_CHECK(ret, fen_Zoomlane_getFailureCode( &s->engine, &e ), L_EXIT);
  FEN_CHECK(ret, fen_ColorCorrection_getFailureCode( &s->color_correction, &c ), L_EXIT);
  *p_code = (e & 3) | ((e & 0x3C) != 0 ? 0x4000 : 0) | ((c & 0x100FF) != 0 ? 0x8000 : 0);
L_EXIT:
  return ret;
}

}  // extern "C"
