// The state behind a fennic_Zoomlane handle.
#pragma once

#include "zoomlane/fen_color_correction.h"
#include "zoomlane/fen_zoomlane.h"
#include "zoomlane/fennic_zoomlane.h"

#define FEN_ZOOMLANE_RING_SLOTS 128

// One sensor's samples: every slot stored twice (s and s + 128) so that any
// run of up to 128 samples reads from one start index.
template <int N>
struct fen_ZoomlaneSampleRing {
  double v[N][2 * FEN_ZOOMLANE_RING_SLOTS];
  fen_Int64 t[2 * FEN_ZOOMLANE_RING_SLOTS];
  fen_Int32 counter;  // samples written since the last replay
};

typedef struct fen_ZoomlaneSensorBank {
  fen_ZoomlaneSampleRing<3> gyro;
  fen_ZoomlaneSampleRing<3> accel;
  fen_ZoomlaneSampleRing<2> hall[FEN_ZOOMLANE_MAX_LENSES];
} fen_ZoomlaneSensorBank;

struct fen_ZoomlaneInterface {
  fen_Env env;
  fen_Int32 mode;
  fen_Int32 format;
  fen_Int32 width, height;
  fen_Int32 fit_width, fit_height;
  fen_Image lens_a_image, lens_b_image, out_image;
  fen_Pel pel;
  double last_ratio;  // -1: no frame yet
  fen_Zoomlane engine;
  fen_ColorCorrection color_correction;
  fen_ZoomlaneSensorBank sensor_banks[2];
  fen_Int32 write_bank;
  fen_Lock sensor_lock;
  fen_Int32 imu_code, imu_sign[3];
  fen_Int32 hall_code, hall_sign[2];
  fen_Int32 lens_num;
  double lens_coeffs[FEN_ZOOMLANE_MAX_LENSES][4];
  double lens_angle[FEN_ZOOMLANE_MAX_LENSES];
  fen_Int32 lens_angle_type[FEN_ZOOMLANE_MAX_LENSES];
  fen_Int64 rs_skew[FEN_ZOOMLANE_MAX_LENSES];
  fen_Int64 exposure_time[FEN_ZOOMLANE_MAX_LENSES];
  fen_Int64 frame_timestamp[FEN_ZOOMLANE_MAX_LENSES];
  fen_Int64 hall_timestamp_offset[5];
  double hall_coeff[6];
  double switching_ratio[FEN_ZOOMLANE_MAX_LENSES];
  double pair_switch_ratio;
  double tele_alone_ratio[2];  // two lenses, three lenses
  fen_Int32 started;  // 1 after a start that succeeded
  fen_Int32 cc_enabled;
  fen_Image cc_reference;  // the previous output frame
  fen_Int32 ramp_len;
  fen_Int32 ramp_pos;
  double *ramp;
};
