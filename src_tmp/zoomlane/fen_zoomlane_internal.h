// Helpers shared by the engine's sources.
#pragma once

#include "core/fen_wrap.h"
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

}  // namespace fen_zoomlane
