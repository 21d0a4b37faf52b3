// Helpers shared by the engine's sources.
#pragma once

#include "zoomlane/fen_zoomlane.h"

namespace fen_zoomlane {

// Waits for the alignment tasks of the last round (none queued: FEN_OK).
fen_Result waitForTasks(fen_Zoomlane *self);
// The first-sample check of the sensor and frame calls: hands every lens's
// detector lens 0's gyroscope offset once all offsets are set.
fen_Result checkFirstSample(fen_Zoomlane *self);
// The zoom by s about the image centre.
void zoomAbout(fen_Mvec8Real *m, double s, fen_Int32 width, fen_Int32 height);
bool isFrameImage(const fen_Zoomlane *self, const fen_Image *img);
// Length of a lens's angle-of-view segment after its distortion correction.
fen_Result segmentLength(fen_Zoomlane_Lens *lens, double *p_len);
// Clock arithmetic on the caller's int64 times, modulo 2^64 as the target
// adds: offsets and timestamps may be anywhere in the range.
inline fen_Int64 timeSum(fen_Int64 a, fen_Int64 b) { return (fen_Int64)((fen_Uint64)a + (fen_Uint64)b); }
inline fen_Int64 timeDiff(fen_Int64 a, fen_Int64 b) { return (fen_Int64)((fen_Uint64)a - (fen_Uint64)b); }

}  // namespace fen_zoomlane
